#!/usr/bin/python3
"""A session started the way the web launcher starts one: the real HalvaneView on an X
server of its own (Xvfb) against the fake host. The personal-key prompt is titled with the
host's name; a key typed into it (xdotool) reaches the host, the launcher hears
"HLVInstallingDone" on the session bus and the progress window shows. Cancel in the prompt
marks the machine's entry of the launcher's list "0" and ends the program with status 0.

usage: session_web.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from notifybus import Bus  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
HOST_NAME = "Studio"


class SessionWebTest(ProgramsTestCase):
    prefix = "halvane-e2e-web-"
    bus = None

    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "w")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out,
                  start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def launch(self, address, host_log, web=True):
        root = os.path.join(self.dir, "root")
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", "8",
                    "--minor", "25", "--key", "typed1", "--log", host_log], "host.err")
        display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE, DISPLAY=display,
                   QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": HOST_NAME, "user_name": "ana@example.com", "password": "pw",
                  "host_key": "launched", "session_type": "2", "viewer_token": "token",
                  "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS,
                  "typeOfLaunch": "Web", "ShowKeyWindow": "1", "sessionIdleTimeout": 45}
        if not web:
            for key in ("typeOfLaunch", "ShowKeyWindow", "sessionIdleTimeout"):
                del launch[key]
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        return root, display, view

    def window(self, display, view, title, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline and view.poll() is None:
            tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                                  capture_output=True, text=True).stdout
            for line in tree.splitlines():
                m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
                if m and m.group(2) == title:
                    info = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                                          capture_output=True, text=True).stdout
                    if "IsViewable" in info:
                        return m.group(1)
            time.sleep(0.2)
        return None

    def web_list(self, root):
        path = os.path.join(root, "home/Library/HLVWebLauncher/viewrlist.plist")
        with open(path, "rb") as f:
            return plistlib.load(f)

    def diagnostics(self):
        out = []
        for base, _, names in os.walk(self.dir):
            for name in names:
                if name.endswith((".err", ".log", ".jsonl")):
                    with open(os.path.join(base, name), errors="replace") as f:
                        out.append(f"--- {name}\n" + f.read()[-3000:])
        return "\n".join(out)

    def type_into(self, display, window, keys):
        xenv = dict(os.environ, DISPLAY=display)
        subprocess.run(["setxkbmap", "-display", display, "us"], check=True, env=xenv)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, env=xenv)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "30"] + keys,
                       check=True, env=xenv)

    def test_typed_key_reaches_the_host(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        root, display, view = self.launch(test_loopback(63), host_log)
        prompt = self.window(display, view, HOST_NAME)
        self.assertIsNotNone(prompt, "no key prompt\n" + self.diagnostics())
        self.assertEqual(self.web_list(root).get("inactivityTime"), 2700)
        self.type_into(display, prompt, ["t", "y", "p", "e", "d", "1", "Return"])
        done = self.bus.wait_for("HLVInstallingDone")
        self.assertTrue(done, "no HLVInstallingDone\n" + self.diagnostics())
        self.assertEqual(str(done[0].get("message")), "version update done")
        self.assertIsNotNone(self.window(display, view, "Halvane"),
                             "no progress window\n" + self.diagnostics())
        deadline = time.time() + 60
        matched = False
        while time.time() < deadline and not matched and view.poll() is None:
            try:
                with open(host_log) as f:
                    events = [json.loads(line) for line in f if line.endswith("\n")]
            except FileNotFoundError:
                events = []
            matched = any(e.get("step") == "answer" and e.get("matches") for e in events)
            time.sleep(0.1)
        self.assertTrue(matched, "the host never saw the typed key\n" + self.diagnostics())

    def host_answers(self, host_log, view, want, timeout=90):
        """The host's key answers so far, waiting until one has the wanted match."""
        deadline = time.time() + timeout
        answers = []
        while time.time() < deadline and view.poll() is None:
            try:
                with open(host_log) as f:
                    events = [json.loads(line) for line in f if line.endswith("\n")]
            except FileNotFoundError:
                events = []
            answers = [bool(e.get("matches")) for e in events if e.get("step") == "answer"]
            if want in answers:
                break
            time.sleep(0.1)
        return answers

    def test_refused_key_is_typed_again_and_reaches_the_host(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        root, display, view = self.launch(test_loopback(65), host_log, web=False)
        self.assertEqual(self.host_answers(host_log, view, False), [False], self.diagnostics())
        window = self.window(display, view, "Halvane")
        self.assertIsNotNone(window, "no key window\n" + self.diagnostics())
        self.type_into(display, window, ["t", "y", "p", "e", "d", "1", "Return"])
        self.assertIn(True, self.host_answers(host_log, view, True),
                      "the host never saw the new key\n" + self.diagnostics())

    def test_cancel_in_the_key_window_reports_and_ends(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        before = len(self.bus.received)
        root, display, view = self.launch(test_loopback(66), host_log, web=False)
        window = self.window(display, view, "Halvane")
        self.assertIsNotNone(window, "no key window\n" + self.diagnostics())
        self.type_into(display, window, ["Escape"])
        try:
            status = view.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())
        self.assertEqual(status, 0, self.diagnostics())
        # The program's last post can still be on its way to us after it has ended.
        deadline = time.time() + 60
        reports = []
        while not reports and time.time() < deadline:
            with self.bus.lock:
                reports = [info for name, _, info in self.bus.received[before:]
                           if name in ("stopProgressViewer", "stopProgress")]
            if not reports:
                time.sleep(0.05)
        self.assertTrue(reports, self.diagnostics())
        self.assertEqual(str(reports[0].get("id")), "5")

    def test_cancel_marks_the_machine_closed_and_exits(self):
        root, display, view = self.launch(test_loopback(64), os.path.join(self.dir, "h.jsonl"))
        prompt = self.window(display, view, HOST_NAME)
        self.assertIsNotNone(prompt, "no key prompt\n" + self.diagnostics())
        self.type_into(display, prompt, ["Escape"])
        try:
            status = view.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())
        self.assertEqual(status, 0, self.diagnostics())
        self.assertEqual(self.web_list(root).get("MID-9"), "0")


if __name__ == "__main__":
    unittest.main()
