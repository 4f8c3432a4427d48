#!/usr/bin/python3
"""scripts/demo --web: HalvaneView started the way the web launcher starts it. The fake host
streams a test pattern and takes the personal key "demo-key"; the launch asks for the key
in the prompt titled with the host's name. On a screen you type the key; without one the
demo runs on a virtual screen and types it (xdotool), saving pictures of the prompt and of
the progress window. What the program posts on the session bus and what it logs is printed.

usage: demo_web.py HALVANEVIEW FAKE_HOST [SECONDS]"""
import json
import os
import plistlib
import signal
import subprocess
import sys
import tempfile
import time

if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from notifybus import Bus  # noqa: E402
from demo_pattern import free_loopback, make_pattern  # noqa: E402
from screen import grab  # noqa: E402
from xdisplay import start_xvfb  # noqa: E402

# Another demo's or test's fake host may hold the port on a fixed address; the session
# would then meet that host, not this demo's.
HOST = free_loopback()
PUBLIC = "203.0.113.7"
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PREFS = "Library/Application Support/HLVViewForMac"


def find_window(display, title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    found = out.stdout.split()
    return found[0] if found else None


def main():
    view, fake_host = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    work = tempfile.mkdtemp(prefix="halvane-demo-web-")
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, PREFS), exist_ok=True)
    # The direct link: the LAN option on and the host's public address this computer's own.
    with open(os.path.join(root, PREFS, ".HostPref.plist"), "wb") as f:
        plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC}, f)
    stream = os.path.join(work, "pattern.h264")
    make_pattern(stream, 1280, 720)
    host = subprocess.Popen(
        [fake_host, "--listen", HOST, "--port", "5970", "--major", "7", "--minor", "24",
         "--key", "demo-key", "--monitor-text", "1||1||1280*720||1280*720",
         "--stream", stream, "--fps", "30", "--repeat", "0"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    bus = Bus()

    env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE)
    xvfb = None
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        started = start_xvfb("1600x1000x24")
        if started is None:
            raise SystemExit("Xvfb did not start")
        xvfb, env["DISPLAY"] = started
        env["QT_QPA_PLATFORM"] = "xcb"
    params = {
        "host_name": "Demo%20Host", "user_name": "demo@example.com", "password": "demo-password",
        "host_key": "", "session_type": "2", "viewer_token": "demo-token",
        "host_ip": HOST, "host_os": "2", "host_version": "7.6.25", "host_machineid": "DEMO-1",
        "host_publicip": PUBLIC, "typeOfLaunch": "Web", "ShowKeyWindow": "1",
        "sessionIdleTimeout": 30,
    }
    print("Starting HalvaneView as the web launcher does (files under %s)" % work)
    proc = subprocess.Popen([view, "-"], env=env, stdin=subprocess.PIPE, start_new_session=True)
    proc.stdin.write(json.dumps(params).encode())
    proc.stdin.close()
    if xvfb is None:
        print("Type the personal key \"demo-key\" into the prompt \"Demo Host\" and press OK")

    typed = xvfb is None
    seen = 0
    deadline = time.time() + seconds
    while time.time() < deadline and proc.poll() is None:
        time.sleep(0.25)
        with bus.lock:
            fresh = bus.received[seen:]
            seen = len(bus.received)
        for name, _, info in fresh:
            print("  notification  %s %s" % (name, json.dumps({str(k): str(v) for k, v in info.items()})))
        if not typed:
            prompt = find_window(env["DISPLAY"], "Demo Host")
            if prompt:
                typed = True
                grab(env["DISPLAY"], png=os.path.join(work, "key-prompt.png"))
                print("Typing the personal key into the prompt (xdotool)")
                subprocess.run(["xdotool", "windowfocus", "--sync", prompt, "type", "--delay", "50",
                                "demo-key"], env=dict(os.environ, DISPLAY=env["DISPLAY"]))
                subprocess.run(["xdotool", "key", "Return"],
                               env=dict(os.environ, DISPLAY=env["DISPLAY"]))
                time.sleep(0.5)
                grab(env["DISPLAY"], png=os.path.join(work, "progress.png"))

    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    os.killpg(host.pid, signal.SIGTERM)
    host.wait()
    bus.stop()
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
        print("Pictures: %s, %s" % (os.path.join(work, "key-prompt.png"),
                                    os.path.join(work, "progress.png")))
    log = os.path.join(root, PREFS, "HalvaneView7.log")
    if os.path.exists(log):
        print("Session log (last lines):")
        for line in open(log, encoding="utf-8", errors="replace").read().splitlines()[-15:]:
            print("  " + line)
    listing = os.path.join(root, "home/Library/HLVWebLauncher/viewrlist.plist")
    if os.path.exists(listing):
        with open(listing, "rb") as f:
            print("The web launcher's list: %s" % plistlib.load(f))


if __name__ == "__main__":
    main()
