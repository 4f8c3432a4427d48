#!/usr/bin/python3
"""A session started the way the web launcher starts one: the real HalvaneView on an X
server of its own (Xvfb) against the fake host. The personal-key prompt is titled with the
host's name; a key typed into it (xdotool) reaches the host, the launcher hears
"HLVInstallingDone" on the session bus and the progress window shows. Cancel in the prompt
marks the machine's entry of the launcher's list "0" and ends the program with status 0, and
so does closing the prompt from outside (the window manager's WM_DELETE_WINDOW); closing the
key re-entry window that way reports and ends as its Cancel does. A refused key is typed
afresh into an empty entry; the third refusal, and a launch key longer than 15 characters,
show an alert on the screen that the set-up waits for until it is answered.

usage: session_web.py HALVANEVIEW FAKE_HOST"""
import base64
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
from xdisplay import read_ppm  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from demo_pattern import close_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
HOST_NAME = "Studio"
CHALLENGE = 3  # the fake host's default


def close_as_window_manager(display, window):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    assert close_window(display, int(window, 16)), "cannot open " + display


def typed_key(answer):
    """The key a 16-byte challenge answer was made from."""
    out = []
    for b in answer:
        if b == 0:
            break
        out.append(chr((b - CHALLENGE) & 0xFF))
    return "".join(out)


class WebLaunchCase(ProgramsTestCase):
    """The fixture of a web launch: the fake host, an X server and the session program given
    the launcher's record on its standard input, and what the test reads back."""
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

    def launch(self, address, host_log, web=True, key="launched", host_key="typed1",
               show_key=True, major=8, host_args=(), env_extra=None):
        """show_key: the launcher asks for the key in the prompt ("ShowKeyWindow" "1"), else
        the launch key goes to the host as it is; major: the host's protocol (8 a Mac, 7 a
        Windows host); host_args: more of the fake host's options; env_extra: more of the
        session program's environment."""
        root = os.path.join(self.dir, "root")
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", str(major),
                    "--minor", "25", "--key", host_key, "--log", host_log, *host_args],
                   "host.err")
        display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE, DISPLAY=display,
                   QT_QPA_PLATFORM="xcb", **(env_extra or {}))
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": HOST_NAME, "user_name": "ana@example.com", "password": "pw",
                  "host_key": key, "session_type": "2", "viewer_token": "token",
                  "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS,
                  "typeOfLaunch": "Web", "ShowKeyWindow": "1", "sessionIdleTimeout": 45}
        if not show_key:
            launch["ShowKeyWindow"] = "0"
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

    def watch_maps(self, display, window):
        """Starts recording every window mapped on the display (xev on the root window), and
        returns once the recording has begun: it has seen `window` moved by a pixel. A window
        that shows only for a moment is then seen, however late a poll would come."""
        maps = os.path.join(self.dir, "maps.txt")
        self.start(["xev", "-display", display, "-root", "-event", "substructure"], "maps.txt")
        xenv = dict(os.environ, DISPLAY=display)
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True,
                               capture_output=True, text=True, env=xenv).stdout
        x, y = (int(v) for v in re.findall(r"^[XY]=(-?\d+)$", shape, re.M))
        deadline = time.time() + 60
        step = 0
        while time.time() < deadline:
            step ^= 1
            subprocess.run(["xdotool", "windowmove", "--sync", window, str(x + step), str(y)],
                           check=True, env=xenv)
            with open(maps, errors="replace") as f:
                if "ConfigureNotify" in f.read():
                    return maps
            time.sleep(0.1)
        self.fail("xev never recorded the display's windows")

    def was_mapped(self, display, maps, view, title, size, timeout=60):
        """Whether a top-level window of this title and size (width, height) was made and
        mapped since watch_maps began, waiting for one. Closing such a window destroys it, so
        by the time of the look its title may be gone; the size it is made with is left."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(maps, errors="replace") as f:
                text = f.read()
            made = {wid for wid, w, h in re.findall(
                r"CreateNotify event[^\n]*\n\s*parent 0x[0-9a-f]+, window (0x[0-9a-f]+), "
                r"\(-?\d+,-?\d+\), width (\d+), height (\d+)", text)
                if (int(w), int(h)) == size}
            mapped = set(re.findall(r"MapNotify event[^\n]*\n\s*event 0x[0-9a-f]+, "
                                    r"window (0x[0-9a-f]+)", text))
            for wid in made & mapped:
                # Still there: then its title must say so too.
                info = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                                      capture_output=True, text=True)
                if info.returncode != 0 or f'{wid} "{title}"' in info.stdout:
                    return True
            if view.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def dialog(self, display, view, timeout=60):
        """The id of the first shown dialog window (an alert), waiting for one."""
        deadline = time.time() + timeout
        while time.time() < deadline and view.poll() is None:
            tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                                  capture_output=True, text=True).stdout
            for line in tree.splitlines():
                m = re.match(r'\s*(0x[0-9a-f]+) "', line)
                if not m:
                    continue
                kind = subprocess.run(["xprop", "-display", display, "-id", m.group(1),
                                       "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True)
                if "_NET_WM_WINDOW_TYPE_DIALOG" not in kind.stdout:
                    continue
                info = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                                      capture_output=True, text=True).stdout
                if "IsViewable" in info:
                    return m.group(1)
            time.sleep(0.2)
        return None

    def colours_of(self, display, window):
        """How many colours the window shows on the X screen."""
        xwd = os.path.join(self.dir, "alert.xwd")
        ppm = os.path.join(self.dir, "alert.ppm")
        subprocess.run(["xwd", "-silent", "-display", display, "-id", window, "-out", xwd],
                       check=True)
        self.ffmpeg("-i", xwd, "-frames:v", "1", "-c:v", "ppm", "-f", "image2", ppm)
        _, _, rgb = read_ppm(ppm)
        return len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})

    def host_events(self, host_log):
        try:
            with open(host_log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def answered_keys(self, host_log, view, count, timeout=90):
        """The keys of the first `count` links' challenge answers, from the host's summaries,
        waiting for them. The host writes a link's summary once it sees the link close, which
        can be after the program has ended: the program's end is no reason to stop waiting."""
        deadline = time.time() + timeout
        keys = {}
        while time.time() < deadline:
            for e in self.host_events(host_log):
                if e.get("event") == "summary" and e.get("answer_b64"):
                    keys[e["connection"]] = typed_key(base64.b64decode(e["answer_b64"]))
            if len(keys) >= count:
                break
            time.sleep(0.1)
        return [keys[i] for i in sorted(keys)]

    def reports(self, before, names=("stopProgressViewer", "stopProgress")):
        """The program's stop-progress reports since `before`, waiting for the first: its last
        post can still be on its way to us after it has ended."""
        deadline = time.time() + 60
        found = []
        while not found and time.time() < deadline:
            with self.bus.lock:
                found = [info for name, _, info in self.bus.received[before:] if name in names]
            if not found:
                time.sleep(0.05)
        return found

    def ended(self, view):
        try:
            return view.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())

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


class SessionWebTest(WebLaunchCase):
    def test_typed_key_reaches_the_host(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        root, display, view = self.launch(test_loopback(120), host_log)
        prompt = self.window(display, view, HOST_NAME)
        self.assertIsNotNone(prompt, "no key prompt\n" + self.diagnostics())
        self.assertEqual(self.web_list(root).get("inactivityTime"), 2700)
        # The progress window shows from the key's Return until the link's set-up is read,
        # which may be a moment only.
        maps = self.watch_maps(display, prompt)
        self.type_into(display, prompt, ["t", "y", "p", "e", "d", "1", "Return"])
        done = self.bus.wait_for("HLVInstallingDone")
        self.assertTrue(done, "no HLVInstallingDone\n" + self.diagnostics())
        self.assertEqual(str(done[0].get("message")), "version update done")
        # The progress window ("Halvane", made 320 x 90).
        if not self.was_mapped(display, maps, view, "Halvane", (320, 90)):
            with open(maps, errors="replace") as f:
                self.fail("no progress window\n--- windows made and shown\n" + f.read()[-4000:] +
                          self.diagnostics())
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

    def host_answers(self, host_log, view, want, timeout=90, count=1):
        """The host's key answers so far, waiting until `count` have the wanted match."""
        deadline = time.time() + timeout
        answers = []
        while time.time() < deadline and view.poll() is None:
            answers = [bool(e.get("matches")) for e in self.host_events(host_log)
                       if e.get("step") == "answer"]
            if answers.count(want) >= count:
                break
            time.sleep(0.1)
        return answers

    def test_refused_key_is_typed_again_and_reaches_the_host(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        root, display, view = self.launch(test_loopback(122), host_log, web=False)
        self.assertEqual(self.host_answers(host_log, view, False), [False], self.diagnostics())
        window = self.window(display, view, "Halvane")
        self.assertIsNotNone(window, "no key window\n" + self.diagnostics())
        self.type_into(display, window, ["t", "y", "p", "e", "d", "1", "Return"])
        self.assertIn(True, self.host_answers(host_log, view, True),
                      "the host never saw the new key\n" + self.diagnostics())

    def cancel_key_window(self, address, how):
        before = len(self.bus.received)
        root, display, view = self.launch(address, os.path.join(self.dir, "host.jsonl"),
                                          web=False)
        window = self.window(display, view, "Halvane")
        self.assertIsNotNone(window, "no key window\n" + self.diagnostics())
        how(display, window)
        self.assertEqual(self.ended(view), 0, self.diagnostics())
        reports = self.reports(before)
        self.assertTrue(reports, self.diagnostics())
        self.assertEqual(str(reports[0].get("id")), "5")

    def test_cancel_in_the_key_window_reports_and_ends(self):
        self.cancel_key_window(test_loopback(123),
                               lambda display, window: self.type_into(display, window, ["Escape"]))

    def test_closing_the_key_window_by_hand_reports_and_ends(self):
        self.cancel_key_window(test_loopback(124), close_as_window_manager)

    def test_refused_keys_are_typed_afresh_until_the_limit_is_told(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        before = len(self.bus.received)
        root, display, view = self.launch(test_loopback(125), host_log, web=False)
        for typed, refused in (("wrong1", 1), ("wrong2", 2)):
            self.assertEqual(self.host_answers(host_log, view, False, count=refused),
                             [False] * refused, self.diagnostics())
            window = self.window(display, view, "Halvane")
            self.assertIsNotNone(window, "no key window\n" + self.diagnostics())
            self.type_into(display, window, list(typed) + ["Return"])
        self.assertEqual(self.host_answers(host_log, view, False, count=3), [False] * 3,
                         self.diagnostics())
        # The third refusal: the alert is on the screen and the program waits for it.
        alert = self.dialog(display, view)
        self.assertIsNotNone(alert, "no alert\n" + self.diagnostics())
        self.assertGreater(self.colours_of(display, alert), 2, "the alert is not drawn")
        self.assertIsNone(view.poll(), "the program ended before the alert was answered")
        self.type_into(display, alert, ["Return"])
        self.assertEqual(self.ended(view), 0, self.diagnostics())
        reports = self.reports(before)
        self.assertTrue(reports, self.diagnostics())
        self.assertEqual(str(reports[0].get("id")), "2")
        # Each key went out as typed, never after the one refused before it.
        self.assertEqual(self.answered_keys(host_log, view, 3), ["launched", "wrong1", "wrong2"],
                         self.diagnostics())

    def test_a_long_launch_key_is_told_before_it_is_sent(self):
        host_log = os.path.join(self.dir, "host.jsonl")
        long_key = "abcdefghijklmnopq"  # 17 characters; the answer carries the first 16
        root, display, view = self.launch(test_loopback(126), host_log, web=False, key=long_key,
                                          host_key=long_key[:16])
        alert = self.dialog(display, view)
        self.assertIsNotNone(alert, "no alert\n" + self.diagnostics())
        self.assertGreater(self.colours_of(display, alert), 2, "the alert is not drawn")
        steps = [e.get("step") for e in self.host_events(host_log)]
        self.assertIn("challenge", steps, self.diagnostics())
        self.assertNotIn("answer", steps, "the key went out before the alert was answered")
        self.type_into(display, alert, ["Return"])
        self.assertIn(True, self.host_answers(host_log, view, True),
                      "the host never saw the key\n" + self.diagnostics())

    def cancel_prompt(self, address, how):
        root, display, view = self.launch(address, os.path.join(self.dir, "h.jsonl"))
        prompt = self.window(display, view, HOST_NAME)
        self.assertIsNotNone(prompt, "no key prompt\n" + self.diagnostics())
        how(display, prompt)
        self.assertEqual(self.ended(view), 0, self.diagnostics())
        self.assertEqual(self.web_list(root).get("MID-9"), "0")

    def test_cancel_marks_the_machine_closed_and_exits(self):
        self.cancel_prompt(test_loopback(121),
                           lambda display, window: self.type_into(display, window, ["Escape"]))

    def test_closing_the_prompt_by_hand_marks_the_machine_closed_and_exits(self):
        self.cancel_prompt(test_loopback(127), close_as_window_manager)


if __name__ == "__main__":
    unittest.main()
