#!/usr/bin/python3
"""Typing into the session window reaches the host as the host's kind expects it: the real
HalvaneView runs on an X server of its own (Xvfb) against the fake host, keys are typed
from outside with xdotool under layouts set with setxkbmap, and the fake host's input log
(one decoded message per line) is compared with the expected messages. One table of
host x layout x keys drives it; each host is one session, the layouts change within it.

usage: session_keyboard.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"

# host name -> (host_os, host_version, host_osversion, protocol major, the host's loopback
# address: the fixed port 5970 needs one of its own per session). A Windows host names its
# OS version: only one above 6.0 speaks the extended set-up the fake host runs.
HOSTS = {
    "mac 7.6.25": ("2", "7.6.25", "", 8, test_loopback(59)),
    "mac 7.6.21": ("2", "7.6.21", "", 8, test_loopback(60)),
    "linux": ("6", "1.0.0", "", 8, test_loopback(61)),
    "windows": ("1", "8.0.1", "10.0", 8, test_loopback(62)),
}

# (host, layout, variant, xdotool keys, expected messages). A message is "+61" for a press
# of keysym 0x61, "-61" for its release, "@code" when a key code travels, "5:" before a
# newer Mac's form, "#50" for a single byte.
TABLE = [
    ("mac 7.6.25", "us", "", ["a"], ["5:+61@666", "5:-61@666"]),
    ("mac 7.6.25", "de", "", ["dead_acute", "e"], ["+0@24", "-0@24", "+e9@14", "-e9@14"]),
    ("mac 7.6.25", "us", "", ["KP_Multiply"], ["5:+2a@67", "5:-2a@67"]),
    ("mac 7.6.21", "us", "", ["b"], ["+62", "-62"]),
    ("linux", "us", "", ["KP_Add"], ["+ffab@69", "-2b"]),
    # xdotool lets go of a chord's modifiers before its key.
    ("windows", "us", "", ["a", "shift+a"], ["+61", "-61", "+ffe1", "+41", "-ffe1", "-61"]),
    ("windows", "us", "", ["Caps_Lock", "a", "Caps_Lock"], ["+ffe5", "+41", "-41", "-ffe5"]),
    # Keypad * travels raw between two queued keys and keeps its place.
    ("windows", "us", "", ["2", "KP_Multiply", "3"],
     ["+32", "-32", "+ffaa@67", "-2a", "+33", "-33"]),
    ("windows", "us", "", ["super+l"], ["+ffe9", "#51", "-ffe9", "-6c"]),
    ("windows", "us", "", ["ctrl+alt+Delete"], ["+ffe3", "+ffe7", "#50", "-ffe3", "-ffe7", "-ffff"]),
]


def render(m):
    if m["type"] == "key":
        code = f"@{m['code']}" if m["code"] else ""
        form = "5:" if m["form"] == 5 else ""
        sign = "+" if m["pressed"] == 1 else "-"
        return f"{form}{sign}{m['keysym']:x}{code}"
    return f"#{m['byte']:x}"


class SessionKeyboardTest(ProgramsTestCase):
    prefix = "halvane-e2e-keys-"

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "w")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out,
                  start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def run_session(self, host, rows):
        os_code, version, os_version, major, address = HOSTS[host]
        root = os.path.join(self.dir, host.replace(" ", "_"))
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        input_log = os.path.join(self.dir, f"{host}.input.jsonl")
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", str(major),
                    "--minor", "25", "--key", "secret", "--input-log", input_log],
                   f"{host}.host.log")
        display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE, DISPLAY=display,
                   QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], f"{host}.view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": os_code, "host_version": version, "host_machineid": "MID-9",
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS}
        if os_version:
            launch["host_osversion"] = os_version
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        window = self.wait_for_window(display, view)
        xenv = dict(os.environ, DISPLAY=display)
        self.wait_until_keys_arrive(display, window, input_log, view, xenv)
        for _, layout, variant, keys, want in rows:
            args = ["setxkbmap", "-display", display, layout] + (["-variant", variant] if variant else [])
            subprocess.run(args, check=True, env=xenv)
            before = len(self.messages(input_log))
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, env=xenv)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "20"] + keys,
                           check=True, env=xenv)
            got = self.wait_for(input_log, before + len(want), view)
            self.assertEqual(got[before:], want,
                             f"{host} {layout}({variant}) {keys}\n" + self.diagnostics(host))
        view.send_signal(signal.SIGTERM)

    def wait_until_keys_arrive(self, display, window, input_log, view, xenv):
        # A mapped window may not take keys yet (focus, grab, the session's set-up on a
        # loaded machine): tap Shift until its press and release reach the host, so that no
        # row's first key is lost.
        subprocess.run(["setxkbmap", "-display", display, "us"], check=True, env=xenv)
        for _ in range(20):
            before = len(self.messages(input_log))
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, env=xenv)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "shift"], check=True, env=xenv)
            if len(self.wait_for(input_log, before + 2, view, guard=5)) >= before + 2:
                return
        self.fail("no probe key reached the host\n" + self.diagnostics(""))

    def wait_for_window(self, display, view):
        deadline = time.time() + 60
        while time.time() < deadline and view.poll() is None:
            tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                                  capture_output=True, text=True).stdout
            for line in tree.splitlines():
                m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
                if m and m.group(2) == WINDOW_TITLE:
                    info = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                                          capture_output=True, text=True).stdout
                    if "IsViewable" in info:
                        return m.group(1)
            time.sleep(0.2)
        self.fail(f"no session window (view ended: {view.poll()})\n" + self.diagnostics(""))

    def messages(self, path):
        try:
            with open(path) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [render(m) for m in lines if m["type"] in ("key", "byte")]

    def wait_for(self, path, count, view, guard=30):
        # Waits on the log itself (another process writes it); the bound is only a guard.
        deadline = time.time() + guard
        got = self.messages(path)
        while len(got) < count and time.time() < deadline and view.poll() is None:
            time.sleep(0.05)
            got = self.messages(path)
        return got

    def diagnostics(self, host=""):
        out = []
        for name in os.listdir(self.dir):
            log = os.path.join(self.dir, name, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
            if os.path.isfile(log):
                with open(log, errors="replace") as f:
                    out.append(f"--- {name} session log\n" + f.read()[-3000:])
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path) and (not host or name.startswith(host)):
                with open(path, errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-3000:])
        return "\n".join(out)

    def test_keys_reach_the_host_as_its_kind_expects(self):
        for host in HOSTS:
            rows = [r for r in TABLE if r[0] == host]
            with self.subTest(host=host):
                self.run_session(host, rows)
                self.stop_programs()


if __name__ == "__main__":
    unittest.main()
