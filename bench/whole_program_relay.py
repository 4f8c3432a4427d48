#!/usr/bin/python3
"""Part (b) of the video benchmark through the relay: the whole HalvaneView program receiving
an H.264 stream from the fake host, all on loopback with a throw-away test CA:
HalvaneView asks the scripted broker (tests/peers/broker.py, TLS WebSocket) for the host,
the broker answers with a "BestProxy" naming the scripted relay (tests/peers/relay_proxy.py,
TLS WebSocket), and the relay joins the viewer to the fake host waiting on its host side.
Measured as whole_program.py does, from HalvaneView's frame trace, in a real X window
(Xvfb, the xcb platform).

usage: whole_program_relay.py [--screen WxH] [--load] [--title T] HALVANEVIEW FAKE_HOST
                              STREAM WIDTH HEIGHT BROKER_AUTH RELAY_AUTH FPS [FPS ...]
       (the Authorization values the viewer was built to send; FPS 0: as fast as the link
       takes them). Prints one line per FPS and for each a line "result fps=<n> ..." as
       whole_program.py does."""
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import whole_program as wp

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(os.path.dirname(HERE), "tests", "peers")
PYTHON = "/usr/bin/python3"
HOST_NAME = "Bench"


def make_ca(directory):
    subprocess.run(["/bin/bash", os.path.join(PEERS, "make_test_ca.sh"), directory],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(directory, "ca.pem")


def wait_for_lines(path, prefixes, proc, timeout=15):
    """The integer after each of `prefixes` in the output file of `proc`, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        found = {}
        with open(path, errors="replace") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[0] in prefixes and line.endswith("\n"):
                    found[parts[0]] = int(parts[1])
        if all(p in found for p in prefixes):
            return [found[p] for p in prefixes]
        time.sleep(0.02)
    return None


def start_peer(work, procs, name, program, script, authorization, ca_dir):
    script_path = os.path.join(work, f"{name}-script.json")
    with open(script_path, "w") as f:
        json.dump(script, f)
    out_path = os.path.join(work, f"{name}.out")
    out = open(out_path, "w")
    proc = subprocess.Popen(
        [PYTHON, os.path.join(PEERS, program), "--cert", os.path.join(ca_dir, "server.pem"),
         "--key", os.path.join(ca_dir, "server.key"), "--script", script_path,
         "--log", os.path.join(work, f"{name}.jsonl"), "--authorization", authorization],
        stdout=out, stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=wp.end_with_parent)
    procs.append(proc)
    return proc, out_path


def tail(path, n=1500):
    try:
        with open(path, errors="replace") as f:
            return f.read()[-n:]
    except FileNotFoundError:
        return ""


def run(view, fake_host, stream, width, height, fps, broker_auth, relay_auth, screen, load):
    work = tempfile.mkdtemp(prefix="halvane-bench-relay-")
    procs = []
    try:
        display = wp.start_display(work, procs, screen)
        if display is None:
            print("    Xvfb did not start")
            return None
        ca_dir = os.path.join(work, "ca")
        ca_file = make_ca(ca_dir)

        relay, relay_out = start_peer(work, procs, "relay", "relay_proxy.py",
                                      {"session": [{}]}, relay_auth, ca_dir)
        ports = wait_for_lines(relay_out, ["PORT", "HOSTPORT"], relay)
        if ports is None:
            print("    relay did not start:\n" + tail(relay_out))
            return None
        relay_port, host_port = ports

        host_log = open(os.path.join(work, "host.log"), "w+")
        events = os.path.join(work, "host-events.jsonl")
        host = subprocess.Popen(
            [fake_host, "--relay-port", str(host_port), "--major", "7", "--minor", "6",
             "--key", "bench-key", "--monitor-text", f"1||1||{width}*{height}||{width}*{height}",
             "--stream", stream, "--fps", str(fps), "--repeat", "1", "--log", events],
            stdout=host_log, stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=wp.end_with_parent)
        procs.append(host)
        # The host has joined the relay's host side once it prints its port.
        if wait_for_lines(host_log.name, ["PORT"], host) is None:
            print("    fake host did not join the relay:\n" + tail(host_log.name))
            return None

        # The listing names the host; once the viewer asks for it (MESSAGE_TO) the broker
        # names the relay, by the name the test certificate carries.
        broker_script = {"connections": [{"steps": [
            {"send": {"type": "host_details", "host_details": [{"host_name": HOST_NAME}]}},
            {"await": {"message_type": "MESSAGE_TO"}},
            {"send": {"type": "BestProxy", "hostdesc": HOST_NAME,
                      "bestproxy": f"localhost:{relay_port}"}}]}]}
        broker, broker_out = start_peer(work, procs, "broker", "broker.py", broker_script,
                                        broker_auth, ca_dir)
        ports = wait_for_lines(broker_out, ["PORT"], broker)
        if ports is None:
            print("    broker did not start:\n" + tail(broker_out))
            return None
        broker_port = ports[0]

        root = os.path.join(work, "root")
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        # The LAN option off: the viewer goes through the broker and the relay.
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 0, "externalIp": wp.PUBLIC_ADDRESS}, f)

        if load:
            wp.start_load(procs)
        trace = os.path.join(work, "trace.txt")
        env = wp.view_environment(root, trace, display)
        env["HALVANE_CA_FILE"] = ca_file
        # Loopback only: no proxy from the environment may take the TLS links elsewhere.
        for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                     "ALL_PROXY"):
            env.pop(name, None)
        launch = json.dumps({
            "host_name": HOST_NAME, "user_name": "bench@example.com", "password": "pw",
            "host_key": "bench-key", "session_type": "2", "viewer_token": "token",
            "proxy_topic": "bench@example.com", "connection_broker": f"localhost:{broker_port}",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-B",
            "host_ip": wp.HOST_ADDRESS, "host_publicip": wp.PUBLIC_ADDRESS,
        })
        view_err_path = os.path.join(work, "view.err")
        view_err = open(view_err_path, "w")
        view_proc = subprocess.Popen([view, "-"], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=view_err,
                                     start_new_session=True, preexec_fn=wp.end_with_parent)
        procs.append(view_proc)
        view_proc.stdin.write(launch.encode())
        view_proc.stdin.close()

        outcome = wp.wait_for_stream(view_proc, events, trace, host_log, view_err_path,
                                     display)
        if outcome is None:
            print("    relay log tail:\n" + tail(os.path.join(work, "relay.jsonl"), 800))
            print("    broker log tail:\n" + tail(os.path.join(work, "broker.jsonl"), 800))
        return outcome
    finally:
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    wp.own_bus()
    wp.follow_parent()
    parser, (args, rest) = wp.parse(sys.argv[1:])
    if len(rest) < 3:
        parser.print_usage()
        return 2
    broker_auth, relay_auth = rest[:2]
    screen = args.screen or wp.default_screen(args.width, args.height)
    title = args.title if args.title != "(b) whole program" else "(b) relay"
    for fps in rest[2:]:
        label = "as fast" if float(fps) == 0 else f"at {fps} fps"
        outcome = wp.with_retries(
            lambda: run(args.view, args.fake_host, args.stream, args.width, args.height, fps,
                        broker_auth, relay_auth, screen, args.load))
        wp.report(label, fps, outcome, title=title)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
