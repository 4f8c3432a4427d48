#!/usr/bin/python3
"""A proxy saved in the proxy window reaches the next HalvaneView. The window runs on an X
server of its own (Xvfb) and is typed into with xdotool: a manual proxy (tinyproxy on
loopback, asking for a user name and password) with its password. The preference file then
holds "proxySettings" and the session program's "ProxySettings" list, neither with the
password, which secret-tool finds in gnome-keyring under the proxy's address, port and
user. HalvaneView, started with a proxy variable set (its rule for when a proxy is in
force), takes its relay link through tinyproxy with those credentials and the session is
paired at the relay.

usage: proxy_session.py PROXY_WINDOW HALVANEVIEW FAKE_HOST BROKER_AUTH RELAY_AUTH"""
import json
import os
import plistlib
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from programs import ProgramsTestCase, popen  # noqa: E402
from scratchsession import scratch_env, start_bus, start_keyring  # noqa: E402
from viewersession import wait_until  # noqa: E402

WINDOW = sys.argv.pop(1)
VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BROKER_AUTH = sys.argv.pop(1)
RELAY_AUTH = sys.argv.pop(1)
PEERS = os.path.join(HERE, "..", "peers")
FOLDER = "Library/Application Support/HLVViewForMac"
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_NAME = "Studio"
USER = "alice"
PASSWORD = "s3cret-pw"  # tinyproxy takes no blanks in it
NO_PROXY_VARS = ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy",
                 "ALL_PROXY", "no_proxy", "NO_PROXY")


class ProxySession(ProgramsTestCase):
    prefix = "halvane-e2e-proxy-"

    def setUp(self):
        super().setUp()
        self.env = scratch_env(self.dir)
        for name in NO_PROXY_VARS:
            self.env.pop(name, None)
        self.root = self.env["HALVANE_ROOT"]
        start_bus(self.dir, self.env, self.spawn)
        start_keyring(self.env, self.spawn)
        self.env["DISPLAY"] = self.start_display("1024x768x24")

    def spawn(self, args, **kwargs):
        p = popen(args, env=kwargs.pop("env", self.env), **kwargs)
        self.procs.append(p)
        return p

    def out(self, name):
        f = open(os.path.join(self.dir, name), "w")
        self.files.append(f)
        return f

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True).stdout

    def port_of(self, name, proc, words=("PORT",)):
        def found():
            ports = {}
            for line in self.read(name).splitlines():
                parts = line.split()
                if len(parts) == 2 and parts[0] in words:
                    ports[parts[0]] = int(parts[1])
            return [ports[w] for w in words] if all(w in ports for w in words) else None
        return wait_until(lambda: found() or (proc.poll() is not None and self.fail(
            name + " ended:\n" + self.read(name))), name)

    def save_manual_proxy(self, port):
        # A system proxy in the window's environment, so that passing over the system-proxy
        # button on the way to "manual" shows its values instead of an alert.
        env = dict(self.env, https_proxy="http://corp-proxy.invalid:3128")
        window = self.spawn([WINDOW], env=env, stdout=self.out("window.out"),
                            stderr=subprocess.STDOUT)
        wid = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--pid",
                                              window.pid).split(), "the proxy window")[0]
        self.xdotool("windowfocus", "--sync", wid)
        # The radio buttons: no proxy has the focus; the arrows step to system, then manual.
        self.xdotool("key", "--delay", "100", "Right", "Right")
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", "127.0.0.1")
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", str(port))
        self.xdotool("key", "--delay", "100", "Tab", "space", "Tab")
        self.xdotool("type", "--delay", "20", USER)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", PASSWORD)
        self.xdotool("key", "--delay", "100", "Tab", "space")
        wait_until(lambda: window.poll() is not None,
                   "the window to close after OK\n" + self.read("window.out"))
        self.assertEqual(window.returncode, 0, self.read("window.out"))

    def preferences(self):
        with open(os.path.join(self.root, FOLDER, ".HostPref.plist"), "rb") as f:
            return plistlib.load(f)

    def start_relay_session(self, ca_dir):
        relay_script = os.path.join(self.dir, "relay-script.json")
        with open(relay_script, "w") as f:
            json.dump({"host_wait": 30, "session": [{}]}, f)
        relay = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "relay_proxy.py"),
                            "--cert", os.path.join(ca_dir, "server.pem"),
                            "--key", os.path.join(ca_dir, "server.key"),
                            "--script", relay_script,
                            "--log", os.path.join(self.dir, "relay.jsonl"),
                            "--authorization", RELAY_AUTH],
                           stdout=self.out("relay.out"), stderr=subprocess.STDOUT)
        relay_port, host_port = self.port_of("relay.out", relay, ("PORT", "HOSTPORT"))
        stream = os.path.join(self.dir, "picture.h264")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=10", "-t", "2", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10", "-profile:v",
                        "baseline", "-x264-params", "repeat-headers=1", "-f", "h264", stream],
                       check=True)
        host = self.spawn([FAKE_HOST, "--relay-port", str(host_port), "--major", "7",
                           "--minor", "6", "--key", "secret",
                           "--monitor-text", "1||1||320*240||320*240",
                           "--stream", stream, "--fps", "10", "--repeat", "0",
                           "--log", os.path.join(self.dir, "host.jsonl")],
                          stdout=self.out("host.out"), stderr=subprocess.STDOUT)
        self.port_of("host.out", host)
        broker_script = os.path.join(self.dir, "broker-script.json")
        with open(broker_script, "w") as f:
            json.dump({"connections": [{"steps": [
                {"send": {"type": "host_details", "host_details": [{"host_name": HOST_NAME}]}},
                {"await": {"message_type": "MESSAGE_TO"}},
                {"send": {"type": "BestProxy", "hostdesc": HOST_NAME,
                          "bestproxy": f"localhost:{relay_port}"}}]}]}, f)
        broker = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "broker.py"),
                             "--cert", os.path.join(ca_dir, "server.pem"),
                             "--key", os.path.join(ca_dir, "server.key"),
                             "--script", broker_script,
                             "--log", os.path.join(self.dir, "broker.jsonl"),
                             "--authorization", BROKER_AUTH],
                            stdout=self.out("broker.out"), stderr=subprocess.STDOUT)
        (broker_port,) = self.port_of("broker.out", broker)
        return broker_port

    def relay_paired(self):
        try:
            with open(os.path.join(self.dir, "relay.jsonl")) as f:
                events = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return False
        return any(e.get("event") == "paired" and e.get("link") == "session" for e in events)

    def view_log(self):
        try:
            with open(os.path.join(self.root, FOLDER, "HalvaneView7.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def test_manual_proxy_with_password_reaches_the_session(self):
        proxy = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "http_proxy.py"),
                            "--basic-auth", f"{USER}:{PASSWORD}"],
                           stdout=self.out("proxy.out"), stderr=subprocess.DEVNULL)
        (proxy_port,) = self.port_of("proxy.out", proxy)

        self.save_manual_proxy(proxy_port)
        prefs = self.preferences()
        expected = {"PROXY_TYPE": "MANUAL_PROXY", "PROXY_ADDRESS": "127.0.0.1",
                    "PROXY_PORT": str(proxy_port), "PROXY_USERNAME": USER,
                    "PROXY_AUTHENABLE": "1"}
        self.assertEqual(prefs["proxySettings"], expected)
        self.assertEqual(prefs["ProxySettings"], [expected])
        with open(os.path.join(self.root, FOLDER, ".HostPref.plist"), "rb") as f:
            self.assertNotIn(PASSWORD.encode(), f.read())
        found = subprocess.run(["secret-tool", "lookup", "address", "127.0.0.1",
                                "port", str(proxy_port), "user", USER],
                               env=self.env, capture_output=True, text=True)
        self.assertEqual(found.stdout, PASSWORD)

        # The relay path: no direct link to try first.
        prefs.update({"enablingLANCheckBoxState": 0, "externalIp": "203.0.113.7"})
        with open(os.path.join(self.root, FOLDER, ".HostPref.plist"), "wb") as f:
            plistlib.dump(prefs, f)
        ca_dir = os.path.join(self.dir, "ca")
        subprocess.run(["/bin/bash", os.path.join(PEERS, "make_test_ca.sh"), ca_dir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        broker_port = self.start_relay_session(ca_dir)
        launch = {"host_name": HOST_NAME, "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
                  "host_ip": "192.0.2.9", "host_publicip": "198.51.100.9",
                  "proxy_topic": "ana@example.com",
                  "connection_broker": f"localhost:{broker_port}"}
        env = dict(self.env, HALVANE_BUNDLE_PATH=BUNDLE, QT_QPA_PLATFORM="xcb",
                   HALVANE_CA_FILE=os.path.join(ca_dir, "ca.pem"),
                   https_proxy=f"http://127.0.0.1:{proxy_port}")
        view = self.spawn([VIEW, "-"], env=env, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=self.out("view.err"))
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        wait_until(lambda: self.relay_paired() or (view.poll() is not None and self.fail(
            "the session ended: " + self.view_log()[-3000:] + self.read("view.err")[-2000:])),
            "the session's relay link\n" + self.view_log()[-3000:])
        log = self.view_log()
        self.assertIn("VIEWER connecting with proxy", log)
        self.assertNotIn(PASSWORD, log)


if __name__ == "__main__":
    unittest.main()
