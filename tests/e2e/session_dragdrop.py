#!/usr/bin/python3
"""Files dragged between this computer and a session, with the real HalvaneView on an X server
of its own (Xvfb) against the fake host over the direct link:

- local files dragged from another program's window (halvane-drag-source, a small Qt window
  that drags with the display's own drag protocol while xdotool holds the button) and dropped
  on the session window start the file-transfer helper for the host's kind with exactly the
  dropped files, and the host hears of the drag; for a sub-user without file-transfer rights
  nothing starts;
- a drag the host starts (its drag path sent from the fake host's control socket while the
  button is held in the window) and released outside the window writes the drag file and
  starts the helper for the download.

Stub helpers installed under the helpers' names record their arguments and standard input.

usage: session_dragdrop.py HALVANEVIEW FAKE_HOST DRAG_SOURCE"""
import os
import plistlib
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
DRAG_SOURCE = sys.argv.pop(3)
# The session set-up of the files test (the fake host, the stub helpers, the diagnostics); it
# takes HalvaneView and the fake host from the command line, in this order.
import files  # noqa: E402
from testnet import test_loopback  # noqa: E402
from xdisplay import shown_window  # noqa: E402

SCREEN = (1280, 1024)
HOST_NAME = "Ana's Mac"
PROXY_TOPIC = "topic-7"
OWNER_TOPIC = "owner-3"
BROKER = "broker.example.invalid"
VERSION_ONE_FILE = "7.6.7"   # a Mac host that takes one file at a time
VERSION_MANY = "7.7.0"       # one that takes several at once
PREFERENCES = os.path.join("Library", "Application Support", "HLVViewForMac")


class SessionDragDrop(files.FilesTest):
    prefix = "halvane-e2e-dragdrop-"

    def start_view(self, display, address, version, extra_env=None):
        launch = {
            "host_name": HOST_NAME, "user_name": "ana@example.com", "password": "p w",
            "host_key": "secret", "session_type": "2", "viewer_token": "token-5",
            "proxy_topic": PROXY_TOPIC, "owner_topicid": OWNER_TOPIC,
            "connection_broker": BROKER, "host_os": "2", "host_version": version,
            "host_machineid": "MID-9", "host_ip": address, "host_publicip": files.PUBLIC_ADDRESS,
        }
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=files.BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   HALVANE_BIN_DIR=self.bin, STUB_HELPER_RECORD=self.record,
                   XDG_DESKTOP_DIR=os.path.join(self.dir, "Desktop"),
                   XDG_DOWNLOAD_DIR=os.path.join(self.dir, "Downloads"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"))
        for name in ("HALVANE_WINDOW_DUMP", "WAYLAND_DISPLAY", "QT_USE_NATIVE_WINDOWS"):
            env.pop(name, None)
        env.update(extra_env or {})
        p = self.start([files.VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.DEVNULL)
        p.stdin.write(files.json.dumps(launch).encode() + b"\n")
        p.stdin.close()
        return p

    def write_preferences(self, user_type="Admin", ft_allowed="true"):
        folder = os.path.join(self.root, PREFERENCES)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": files.PUBLIC_ADDRESS,
                           "UserType": user_type, "isFTAllowed": ft_allowed}, f)

    def reset_run(self):
        """Between two sessions of one test: the programs ended, their records gone."""
        self.stop_programs()
        for path in (self.record, self.input_log, self.host_log, self.defaults_file(),
                     self.drag_file()):
            if os.path.exists(path):
                os.remove(path)

    # ---- what the programs show ----
    def set_up_done(self):
        return any(e.get("event") == "step" and e.get("step") == "done"
                   for e in self.events(self.host_log))

    def inputs(self, kind=None):
        return [e for e in self.events(self.input_log) if kind is None or e.get("type") == kind]

    def defaults_file(self):
        return os.path.join(self.root, "home", "Library", "Preferences", "HalvaneView.plist")

    def defaults(self):
        try:
            with open(self.defaults_file(), "rb") as f:
                return plistlib.load(f)
        except (FileNotFoundError, plistlib.InvalidFileException):
            return {}

    def drag_file(self):
        return os.path.join(self.root, PREFERENCES, "DragFile.txt")

    def session_window(self, display, view):
        """The session window's place, once two looks in a row find it at the same place."""
        last = [None]

        def settled():
            now = shown_window(display, files.WINDOW_TITLE)
            same = now is not None and now == last[0]
            last[0] = now
            return now if same else None
        return self.wait("no settled session window", settled, view)

    @staticmethod
    def outside(window, size):
        """A free spot of the screen of this size, beside the window (top-left corner)."""
        x, y, w, h = window
        width, height = size
        for spot in ((x + w + 20, y), (x, y + h + 20), (x - width - 20, y), (x, y - height - 20)):
            if 0 <= spot[0] and spot[0] + width <= SCREEN[0] and \
                    0 <= spot[1] and spot[1] + height <= SCREEN[1]:
                return spot
        return None

    def pointer(self, display, *steps):
        subprocess.run(["xdotool"] + [str(s) for s in steps], check=True,
                       env=dict(os.environ, DISPLAY=display))

    def move(self, display, x, y):
        self.pointer(display, "mousemove", "--sync", x, y)

    def glide(self, display, start, end, steps=8):
        """The pointer along a line in steps, as a hand moves it: each step a motion event."""
        for i in range(1, steps + 1):
            self.move(display, start[0] + (end[0] - start[0]) * i // steps,
                      start[1] + (end[1] - start[1]) * i // steps)

    def host_says(self, control, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(60)
            s.connect(control)
            s.sendall(line.encode() + b"\n")
            return s.makefile().readline().strip()

    def diagnostics(self):
        return super().diagnostics() + \
            f"\n--- helpers of this user running: {self.running('Morvenal')} Morvenal, " \
            f"{self.running('Pendraxil')} Pendraxil\n--- programs (argv[0], status): " + \
            ", ".join(f"{os.path.basename(str(p.args[0]))} {p.poll()}" for p in self.procs)

    def no_helper_elsewhere(self, view):
        """Waits until no file-transfer helper of this user runs: the session program asks
        the system, and a helper of another session program (a test running beside this
        one) would rightly make it refuse a second transfer with one-file hosts."""
        self.wait("another helper kept running", lambda: self.running("Morvenal") == 0, view,
                  guard=300)

    # ---- dropping local files on the session window ----
    def drop_files(self, paths, display, view):
        """Drags paths from the drag source onto the middle of the session window; the action
        the source was told the drop took."""
        window = self.session_window(display, view)
        spot = self.outside(window, (200, 150))
        self.assertIsNotNone(spot, f"no room beside the session window {window}")
        said = os.path.join(self.dir, "source.out")
        out = open(said, "w")
        self.files.append(out)
        source = self.start([DRAG_SOURCE, str(spot[0]), str(spot[1])] + paths, "source.err",
                            stdout=out, env=dict(os.environ, DISPLAY=display,
                                                 QT_QPA_PLATFORM="xcb"))

        def lines():
            with open(said) as f:
                return f.read().splitlines()
        self.wait("the drag source never showed", lambda: "shown" in lines(), source)
        self.wait("the drag source is not on the screen",
                  lambda: shown_window(display, "Drag source"), source)
        start = (spot[0] + 100, spot[1] + 75)
        target = (window[0] + window[2] // 2, window[1] + window[3] // 2)
        self.move(display, *start)
        self.pointer(display, "mousedown", "1")
        self.glide(display, start, (start[0] + 40, start[1]), steps=4)
        self.wait("the drag did not begin", lambda: "dragging" in lines(), source)
        self.glide(display, (start[0] + 40, start[1]), target)
        # The session window answers each position; the drop waits for its answer. A step
        # more now and then asks again should the answer be late.
        nudge = 0
        deadline = time.time() + 60
        while not any(line.startswith("action ") and line != "action none" for line in lines()):
            self.assertLess(time.time(), deadline, "the session window never took the drag\n" +
                            "\n".join(lines()) + self.diagnostics())
            nudge = 1 - nudge
            self.move(display, target[0] + nudge, target[1])
            time.sleep(0.2)
        self.pointer(display, "mouseup", "1")
        self.wait("the drag never ended",
                  lambda: [line for line in lines() if line.startswith("dropped ")], source)
        return [line for line in lines() if line.startswith("dropped ")][0].split()[1]

    def test_local_files_dropped_on_the_session_start_the_helper_with_just_those_files(self):
        folder = os.path.join(self.dir, "Drop Me")
        os.makedirs(folder)
        dropped = [os.path.join(folder, "a b.txt"), os.path.join(folder, "c&d.txt")]
        for path in dropped + [os.path.join(folder, "left out.txt")]:
            with open(path, "w") as f:
                f.write("local")
        # version, helper, arguments, connection type given, the host's drag message
        for version, helper, count, kind, drag_byte, host in (
                (VERSION_ONE_FILE, "Morvenal", 17, "100", 0x72, 84),
                (VERSION_MANY, "Pendraxil", 20, "102", 0x75, 85)):
            with self.subTest(version=version):
                self.reset_run()
                display, view, _ = self.session(test_loopback(host), version)
                self.wait("the session was not set up", self.set_up_done, view)
                self.no_helper_elsewhere(view)
                self.assertEqual(self.drop_files(dropped, display, view), "copy")
                entry = self.wait("no helper started", lambda: self.helpers(), view)[0]
                self.assertEqual(entry["name"], helper)
                args = self.substituted(entry)
                self.assertEqual(len(args), count)
                self.assertEqual(args[14], urllib.parse.quote("\n".join(dropped), safe=""))
                self.assertEqual((args[0], args[1], args[2], args[4], args[6], args[10],
                                  args[12], args[15], args[16]),
                                 (PROXY_TOPIC, "p%20w", kind, "Ana's%20Mac", "secret",
                                  PROXY_TOPIC, BROKER, "6", OWNER_TOPIC))
                self.assertEqual(entry["argv"][1], "-", "the password is on the command line")
                if helper == "Pendraxil":
                    self.assertEqual(args[17:], ["1", "0", version])
                # The host hears that a drag of this session's kind comes.
                drags = self.wait("the host heard of no drag",
                                  lambda: self.inputs("drag"), view)
                self.assertEqual(drags[0]["byte"], drag_byte)
                if helper == "Pendraxil":
                    self.assertIn("drag-enter", [e.get("name") for e in self.inputs("byte")])
                self.assertEqual(len(self.helpers()), 1)

    def test_a_sub_user_without_file_transfer_drops_nothing(self):
        self.write_preferences(user_type="Sub User", ft_allowed="false")
        path = os.path.join(self.dir, "kept.txt")
        with open(path, "w") as f:
            f.write("local")
        display, view, _ = self.session(test_loopback(86), VERSION_MANY)
        self.wait("the session was not set up", self.set_up_done, view)
        self.assertEqual(self.drop_files([path], display, view), "copy")
        self.wait("the refusal was not logged",
                  lambda: "Drag and Drop not allowed" in self.view_log(), view)
        self.assertEqual(self.helpers(), [])
        self.assertEqual(self.inputs("drag"), [])

    # ---- a drag the host starts, carried out of the window ----
    def test_a_host_drag_released_outside_the_window_starts_the_download_helper(self):
        host_path = "/Users/ana/Report 1.pdf"
        # version, helper, arguments, file-list argument, the host's drag message
        for version, helper, count, listed, drag_byte, host in (
                (VERSION_ONE_FILE, "Morvenal", 17, "xyzDesktop", 0x74, 84),
                (VERSION_MANY, "Pendraxil", 20, "/Users/ana/Report%201.pdf", 0x75, 85)):
            with self.subTest(version=version):
                self.reset_run()
                control = os.path.join(self.dir, "control")
                display, view, _ = self.session(test_loopback(host), version,
                                                host_extra=["--control", control])
                self.wait("the session was not set up", self.set_up_done, view)
                window = self.session_window(display, view)
                inside = (window[0] + window[2] // 2, window[1] + window[3] // 2)
                spot = self.outside(window, (1, 1))
                self.assertIsNotNone(spot, f"no room beside the session window {window}")
                self.move(display, *inside)
                self.pointer(display, "mousedown", "1")
                self.glide(display, inside, (inside[0] + 30, inside[1] + 20), steps=3)
                # The host sees the button held and offers what it drags.
                self.assertEqual(self.host_says(control, "drag-path=" + host_path), "OK")
                self.wait("the host's drag path was not kept",
                          lambda: self.defaults().get("DragFilePath") == host_path, view)
                self.no_helper_elsewhere(view)
                self.glide(display, (inside[0] + 30, inside[1] + 20), spot)
                self.pointer(display, "mouseup", "1")
                entry = self.wait("no helper started", lambda: self.helpers(), view)[0]
                self.assertEqual(entry["name"], helper)
                args = self.substituted(entry)
                self.assertEqual(len(args), count)
                self.assertEqual((args[0], args[1], args[14], args[15], args[16]),
                                 (PROXY_TOPIC, "p%20w", listed, "7", OWNER_TOPIC))
                # The helper finds the host's path in the drag file, in UTF-16.
                with open(self.drag_file(), "rb") as f:
                    self.assertEqual(f.read(), b"\xff\xfe" + host_path.encode("utf-16-le"))
                self.assertNotIn("DragFilePath", self.defaults())
                drags = self.wait("the host heard of no drag", lambda: self.inputs("drag"), view)
                self.assertEqual(drags[0]["byte"], drag_byte)
                if helper == "Pendraxil":
                    self.assertIn("drag-out", [e.get("name") for e in self.inputs("byte")])
                else:
                    # A major-7 host ends its own drag on Escape, pressed and released.
                    self.assertEqual([(e["keysym"], e["pressed"]) for e in self.inputs("key")],
                                     [(0xFF1B, 1), (0xFF1B, 0)])
                self.assertEqual(len(drags), 1)


# The files test's own cases run in their own script.
for _name in [n for n in dir(files.FilesTest) if n.startswith("test_")]:
    if _name not in SessionDragDrop.__dict__:
        setattr(SessionDragDrop, _name, None)

if __name__ == "__main__":
    unittest.main()
