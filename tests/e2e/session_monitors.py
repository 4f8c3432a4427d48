#!/usr/bin/python3
"""A host with three monitors side by side: the real HalvaneView on Xvfb against the fake
host, which streams one 5760x1080 picture of the whole desktop (three ffmpeg test patterns
side by side) and answers the viewer's requests for a monitor, a layout or a resolution as
a real host would. The menus are read over the accessibility bus (each control's
accessible name is its outlet name), the choices are made with xdotool, and the fake host's
input log shows the bytes each choice sent. "All Monitors (Multiple Windows)" opens one
window per monitor: each window's screenshot is compared with its monitor's part of
ffmpeg's decode; the sound button of a monitor window turns the host's sound on and every
window's sound button follows (picture and tooltip); the places the user gave the windows
are saved (read back with plistlib) and the next split session with this host puts the
windows back there.

usage: session_monitors.py HALVANEVIEW FAKE_HOST ARTIFACTS"""
import json
import os
import plistlib
import pty
import subprocess
import sys
import threading
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
import atspitree  # noqa: E402
from screen import grab_pixels  # noqa: E402
from xdisplay import shown_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(58)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached
MACHINE_ID = "MID-MON-3"
SCREEN = (6300, 1300)

# Monitor 1 is the middle one; the layout's origins are negative to its left.
LAYOUT = ("0*0*1920*1080||-1920*0*1920*1080||1920*0*1920*1080||"
          "MAIN-LG||LEFT-DELL||RIGHT-HP")
RESOLUTIONS = "1920*1080*12*1,1280*720*3*1||1920*1080*12*2||1920*1080*12*3"
ALL_MONITORS = f"3||0||5760*1080||{RESOLUTIONS}"
# Where each monitor lies in the whole-desktop picture (after the origin shift).
CROPS = {1: 1920, 2: 0, 3: 3840}
TITLES = {2: "Studio - Monitor 2 - LEFT-DELL", 3: "Studio - Monitor 3 - RIGHT-HP"}
# Where the test puts the windows; the next split session must find them there.
PLACES = {1: (0, 0), 2: (2200, 0), 3: (4150, 0)}
POINT_TOLERANCE = 24
# The sound button's pictures (toolbar/images/make_images.py): off and on.
SOUND_OFF = (150, 150, 150)
SOUND_ON = (40, 150, 70)


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


class SessionMonitorsTest(ProgramsTestCase):
    prefix = "halvane-e2e-monitors-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.input_log = os.path.join(self.dir, "input.log")
        os.makedirs(ARTIFACTS, exist_ok=True)
        Atspi.init()
        Atspi.get_desktop(0)  # starts the accessibility bus before the program looks for it
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                        "--object-path", "/org/a11y/bus", "--method",
                        "org.freedesktop.DBus.Properties.Set", "org.a11y.Status",
                        "IsEnabled", "<true>"], capture_output=True)

    # ---- Peers and the program ----

    def make_desktop(self):
        """The three monitors' picture and ffmpeg's decode of its first frame as RGB."""
        stream = os.path.join(self.dir, "desktop.h264")
        self.ffmpeg("-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=10",
                    "-f", "lavfi", "-i", "pal75bars=size=1920x1080:rate=10",
                    "-f", "lavfi", "-i", "rgbtestsrc=size=1920x1080:rate=10",
                    "-filter_complex", "[0][1][2]hstack=inputs=3", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        reference = os.path.join(self.dir, "reference.rgb")
        self.ffmpeg("-i", stream, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    reference)
        with open(reference, "rb") as f:
            return stream, f.read()

    def write_preferences(self):
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        # The switching hint was seen before; the several-monitors notice is not wanted.
        with open(os.path.join(folder, ".ViewerPref.plist"), "wb") as f:
            plistlib.dump({"shouldShowShortcutOverlay": True, "multipleMonitorAlertNO": "YES"}, f)

    def start_host(self, stream):
        log = open(os.path.join(self.dir, "host.log"), "a")
        self.files.append(log)
        p = popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "secret", "--monitor-text", ALL_MONITORS,
             "--send", "screen-crop=" + LAYOUT,
             "--on-dimensions", LAYOUT,
             "--on-switch", "0=" + ALL_MONITORS,
             "--on-switch", "2=3||2||1920*1080||1920*1080*12*2,1280*1024*7*2",
             "--on-resolution", "1280*1024*7*2=3||2||1280*1024||1920*1080*12*2,1280*1024*7*2",
             "--stream", stream, "--fps", "10", "--repeat", "0",
             "--input-log", self.input_log],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p

    def start_view(self, display, native=False):
        launch = json.dumps({
            "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": MACHINE_ID,
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        if native:
            # Every widget its own X window, as the headless demo runs it.
            env["QT_USE_NATIVE_WINDOWS"] = "1"
        env.pop("WAYLAND_DISPLAY", None)
        stderr = open(os.path.join(self.dir, "view.err"), "a")
        self.files.append(stderr)
        # Its output goes through a terminal, so that each line arrives as it is written.
        master, terminal = pty.openpty()
        out = open(os.path.join(self.dir, "view.out"), "ab", buffering=0)
        self.files.append(out)
        p = popen([VIEW, "-"], env=env, stdin=subprocess.PIPE, stdout=terminal,
                  stderr=stderr, start_new_session=True)
        os.close(terminal)

        def copy():
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                out.write(data)
            os.close(master)
        threading.Thread(target=copy, daemon=True).start()
        self.procs.append(p)
        p.stdin.write(launch.encode() + b"\n")
        p.stdin.close()
        return p

    def diagnostics(self):
        out = []
        for name in ("view.err", "host.log", "xvfb.err",
                     "root/Library/Application Support/HLVViewForMac/HalvaneView7.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-3000:])
            except FileNotFoundError:
                pass
        return "\n".join(out)

    def wait(self, what, predicate, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.2)
        self.fail(f"{what}: not within {timeout} s\n" + self.diagnostics())

    # ---- The accessibility bus ----

    def app(self):
        return next(atspitree.apps(Atspi), None)

    def node(self, role, name, under=None):
        top = under or self.app()
        if top is None:
            return None
        for n in atspitree.walk(top):
            if n.get_role_name() == role and n.get_name() == name:
                return n
        return None

    def nodes(self, name):
        top = self.app()
        return [n for n in atspitree.walk(top) if n.get_name() == name] if top is not None else []

    def menu(self, name):
        """The items of a popup menu found by its accessible name: [(title, checked)]."""
        popup = self.node("popup menu", name)
        if popup is None:
            return None
        items = []
        for i in range(popup.get_child_count()):
            child = popup.get_child_at_index(i)
            if child.get_role_name() == "separator":
                items.append(("-", False))
            else:
                checked = child.get_state_set().contains(Atspi.StateType.CHECKED)
                items.append((child.get_name(), checked))
        return items

    def click_node(self, node):
        e = node.get_extents(Atspi.CoordType.SCREEN)
        xdotool("mousemove", "--sync", e.x + e.width // 2, e.y + e.height // 2, "click", 1)

    def shown(self, node):
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING)

    def choose(self, submenu, title):
        """View > submenu > title, clicked with xdotool where the accessibility bus says the
        items are. The window may still be moving or resizing after the last choice (a new
        resolution, a new layout): a click on View that missed it opens nothing, so View is
        clicked again at its place as read then, until its menu shows."""
        item = None
        for _ in range(3):
            view = self.wait("the View menu", lambda: self.node("menu item", "View"))
            self.click_node(view)
            deadline = time.time() + 20
            while item is None and time.time() < deadline:
                item = self.visible_item(submenu)
                if item is None:
                    time.sleep(0.2)
            if item is not None:
                break
        if item is None:
            self.fail(f"{submenu} shown: not after three clicks on View\n" + self.diagnostics())
        self.click_node(item)
        choice = self.wait(f"{title} shown", lambda: self.visible_item(title))
        self.click_node(choice)

    def visible_item(self, title):
        n = self.node("menu item", title)
        if n is not None and self.shown(n):
            e = n.get_extents(Atspi.CoordType.SCREEN)
            if e.width > 0 and e.height > 0:
                return n
        return None

    # ---- What the host received ----

    def inputs(self):
        try:
            with open(self.input_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_for_input(self, seen, predicate, what):
        def found():
            new = self.inputs()[seen:]
            return [m for m in new if predicate(m)] or None
        return self.wait(what, found)

    # ---- Screens ----

    def screenshot(self):
        return grab_pixels(self.display, self.dir)

    def save_window(self, screen, window, name):
        """The window's part of the screen as a PPM in the artifacts."""
        screen_width, _, pixels = screen
        x0, y0, width, height = window
        rows = [pixels[((y0 + y) * screen_width + x0) * 3:((y0 + y) * screen_width + x0 + width) * 3]
                for y in range(height)]
        path = os.path.join(ARTIFACTS, name + ".ppm")
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + b"".join(rows))
        return path

    def matches_crop(self, screen, window, reference, crop_x):
        """None when the window's picture is its monitor's part of the reference, else what
        differs. The picture fills the window below its bars, scaled to fit: the bars'
        height is not known from outside, so each possible height is tried."""
        screen_width, _, pixels = screen
        x0, y0, width, height = window

        def shown(x, y):
            at = ((y0 + y) * screen_width + x0 + x) * 3
            return pixels[at:at + 3]

        def expected(x, y):
            at = (y * 5760 + crop_x + x) * 3
            return reference[at:at + 3]

        # Bar centres and flat patches of the three patterns, in monitor pixels.
        points = [(int(1920 * (i + 0.5) / 16), int(1080 * r)) for i in range(16)
                  for r in (0.25, 0.5, 0.85)]
        best = None
        for bars in range(0, 160):
            area_h = height - bars
            if area_h <= 0:
                break
            scale = min(width / 1920, area_h / 1080)
            pw, ph = 1920 * scale, 1080 * scale
            ox, oy = (width - pw) / 2, bars + (area_h - ph) / 2
            worst = 0
            for x, y in points:
                sx, sy = int(ox + x * scale), int(oy + y * scale)
                got, want = shown(sx, sy), expected(x, y)
                worst = max(worst, max(abs(a - b) for a, b in zip(got, want)))
                if worst > POINT_TOLERANCE:
                    break
            if best is None or worst < best[0]:
                best = (worst, bars)
            if worst <= POINT_TOLERANCE:
                return None
        return f"no placement of the picture matches (closest: {best})"

    def window_of(self, title):
        return shown_window(self.display, title)

    def window_id(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display))
        ids = out.stdout.split()
        return ids[0] if ids else None

    # ---- The test ----

    def start_session(self, stream, native=False):
        self.start_host(stream)
        view = self.start_view(self.display, native)
        self.wait("the session's menus on the accessibility bus",
                  lambda: view.poll() is None and self.menu("monitorsMenu")
                  and len(self.menu("monitorsMenu")) == 6)
        return view

    def test_monitor_menus_switches_and_windows(self):
        os.environ["DISPLAY"] = ""
        stream, reference = self.make_desktop()
        self.write_preferences()
        self.display = self.start_display(f"{SCREEN[0]}x{SCREEN[1]}x24")
        os.environ["DISPLAY"] = self.display
        self.start_session(stream)

        # Menus as the host's three monitors and its resolution list give them.
        self.assertEqual([t for t, _ in self.menu("monitorsMenu")],
                         ["Monitor1", "Monitor2", "Monitor3", "-",
                          "All Monitors (One Window)", "All Monitors (Multiple Windows)"])
        self.assertEqual([t for t, _ in self.menu("screenResolutions")],
                         [" 1920 X 1080", " 1280 X 720"])

        # Monitor 2: the switch message, and the host's answer ticks it.
        seen = len(self.inputs())
        self.choose("Monitors", "Monitor2")
        sent = self.wait_for_input(seen, lambda m: "monitor" in m, "the switch to monitor 2")
        self.assertEqual(sent[0]["hex"], "0a0a0000020002")
        self.wait("Monitor2 ticked", lambda: ("Monitor2", True) in (self.menu("monitorsMenu") or []))

        # Monitor 2's resolutions came with the host's answer; choosing one sends message
        # 200 with the request text.
        self.wait("monitor 2's resolutions",
                  lambda: [t for t, _ in self.menu("screenResolutions") or []]
                  == [" 1920 X 1080", " 1280 X 1024"])
        seen = len(self.inputs())
        self.choose("Screen Resolution", " 1280 X 1024")
        sent = self.wait_for_input(seen, lambda m: "resolution" in m, "the resolution request")
        text = b"1280*1024*7*2"
        self.assertEqual(sent[0]["hex"],
                         (bytes([0xC8, 0, 0, 0, len(text), 0xC8, 0, 0, 0]) + text).hex())

        # Every monitor in one picture: monitor 0, and the layout asked for (byte 20).
        seen = len(self.inputs())
        self.choose("Monitors", "All Monitors (One Window)")
        self.wait_for_input(seen, lambda m: m.get("hex") == "14", "the layout request")
        self.assertEqual(self.wait_for_input(seen, lambda m: "monitor" in m, "monitor 0")[0]["hex"],
                         "0a0a0000000000")
        self.wait("One Window ticked",
                  lambda: ("All Monitors (One Window)", True) in (self.menu("monitorsMenu") or []))

        # One window per monitor, each showing its monitor's part of the picture.
        seen = len(self.inputs())
        self.choose("Monitors", "All Monitors (Multiple Windows)")
        for n, title in TITLES.items():
            self.wait(f"window {title}", lambda t=title: self.window_of(t))
        self.wait("Multiple Windows ticked",
                  lambda: ("All Monitors (Multiple Windows)", True) in (self.menu("monitorsMenu") or []))
        self.assertFalse([m for m in self.inputs()[seen:] if "monitor" in m],
                         "the host already sends every monitor: nothing to ask")

        self.place_windows_and_compare(reference)
        self.sound_follows_in_every_window()

        # Back to one window: the monitor windows go, their places are saved.
        self.choose("Monitors", "All Monitors (One Window)")
        self.wait("monitor windows closed",
                  lambda: not self.window_of(TITLES[2]) and not self.window_of(TITLES[3]))
        path = os.path.join(self.root,
                            "Library/Application Support/HLVForMac/SplitWindow_Coordinates.plist")
        with open(path, "rb") as f:
            saved = plistlib.load(f)
        rects = saved[MACHINE_ID]
        self.assertEqual(len(rects), 3)
        for r in rects:
            self.assertEqual(set(r), {"X", "Y", "Width", "Height"})
            self.assertTrue(all(isinstance(v, float) for v in r.values()), r)
        self.assertEqual(rects[1]["X"], PLACES[2][0])
        self.assertEqual(rects[2]["X"], PLACES[3][0])

        # The next session with this host, split at once from the host's whole desktop, puts
        # the windows back where they were left, and they show their monitors.
        self.stop_programs()
        self.display = self.start_display(f"{SCREEN[0]}x{SCREEN[1]}x24")
        os.environ["DISPLAY"] = self.display
        self.start_session(stream)
        self.choose("Monitors", "All Monitors (Multiple Windows)")
        for n in (2, 3):
            self.wait(f"{TITLES[n]} at its saved place",
                      lambda n=n: (self.window_of(TITLES[n]) or (None, None))[:2] == PLACES[n])
        self.place_windows_and_compare(reference, "again-")

    def current_monitor_changes(self):
        """The lines of each change of the current monitor by a monitor window's activation."""
        with open(os.path.join(self.dir, "view.out"), errors="replace") as f:
            return [line.strip() for line in f if line.startswith("current monitor ")]

    def test_split_windows_settle_with_native_widget_windows(self):
        """With every widget its own X window and no window manager, the monitor windows'
        keyboard grabs must not hand the activation back and forth: each activation changes
        the current monitor once, and then nothing changes until the user acts."""
        os.environ["DISPLAY"] = ""
        stream, _ = self.make_desktop()
        self.write_preferences()
        self.display = self.start_display(f"{SCREEN[0]}x{SCREEN[1]}x24")
        os.environ["DISPLAY"] = self.display
        self.start_session(stream, native=True)
        self.choose("Monitors", "All Monitors (Multiple Windows)")
        for title in TITLES.values():
            self.wait(f"window {title}", lambda t=title: self.window_of(t))
        self.wait("Multiple Windows ticked",
                  lambda: ("All Monitors (Multiple Windows)", True) in (self.menu("monitorsMenu") or []))
        # The user puts the keyboard on one monitor window, then on the other: each becomes
        # the current monitor.
        for n in (2, 3):
            before = len(self.current_monitor_changes())
            xdotool("windowfocus", "--sync", self.window_id(TITLES[n]))
            self.wait(f"monitor {n} current",
                      lambda n=n, before=before: self.current_monitor_changes()[before:]
                      and self.current_monitor_changes()[-1].endswith(f"window {n}"))
        settled = len(self.current_monitor_changes())
        # Showing the two windows activated each once; then one change per focus.
        self.assertLessEqual(settled, 6, "the monitor windows trade activation:\n"
                             + "\n".join(self.current_monitor_changes()[-10:]))
        # Time for a trade of activations to show: round trips over the accessibility bus
        # and the X server, a few times over. Nothing changes the current monitor meanwhile.
        for _ in range(5):
            self.menu("monitorsMenu")
            for title in TITLES.values():
                self.window_of(title)
        self.assertEqual(len(self.current_monitor_changes()), settled,
                         "the monitor windows trade activation:\n"
                         + "\n".join(self.current_monitor_changes()[-10:]))

    def sound_buttons(self):
        """{window number: (centre x, centre y, description)} of the shown sound buttons,
        each given to the window whose rectangle holds it."""
        titles = {1: "HalvaneView", 2: TITLES[2], 3: TITLES[3]}
        windows = {n: self.window_of(t) for n, t in titles.items()}
        found = {}
        for node in self.nodes("soundButton"):
            if not self.shown(node):
                continue
            e = node.get_extents(Atspi.CoordType.SCREEN)
            x, y = e.x + e.width // 2, e.y + e.height // 2
            for n, w in windows.items():
                if w and w[0] <= x < w[0] + w[2] and w[1] <= y < w[1] + w[3]:
                    found[n] = (x, y, node.get_description())
        return found

    def sound_pictures(self, buttons, colour):
        """Whether every button's place on the screen shows the picture of this colour."""
        width, _, pixels = self.screenshot()
        for x, y, _ in buttons.values():
            count = 0
            for py in range(y - 10, y + 10):
                for px in range(x - 10, x + 10):
                    at = (py * width + px) * 3
                    count += tuple(pixels[at:at + 3]) == colour
            if count < 20:
                return False
        return True

    def sound_follows_in_every_window(self):
        """The sound button of monitor 2's window turns the host's sound on; the button of
        every window then shows the "on" picture and offers silence."""
        buttons = self.wait("a sound button in each of the three windows",
                            lambda: (lambda b: b if len(b) == 3 else None)(self.sound_buttons()))
        self.assertEqual({d for _, _, d in buttons.values()}, {"Enable Sound"}, buttons)
        self.wait("every sound button off", lambda: self.sound_pictures(buttons, SOUND_OFF))
        seen = len(self.inputs())
        x, y, _ = buttons[2]
        xdotool("mousemove", "--sync", x, y, "click", 1)
        sent = self.wait_for_input(seen, lambda m: m.get("byte") == 0x42, "the sound request")
        self.assertEqual(sent[0]["hex"], "4231")
        self.wait("every window offering silence",
                  lambda: {d for _, _, d in self.sound_buttons().values()} == {"Disable Sound"}
                  and len(self.sound_buttons()) == 3)
        self.wait("every sound button on", lambda: self.sound_pictures(buttons, SOUND_ON))
        # The pointer off the buttons again, so that no hover picture is left for the
        # screenshots that follow.
        xdotool("mousemove", "--sync", 5, SCREEN[1] - 5)

    def place_windows_and_compare(self, reference, prefix=""):
        """Puts the three windows side by side and compares each with its monitor."""
        titles = {1: "HalvaneView", 2: TITLES[2], 3: TITLES[3]}
        for n, (x, y) in PLACES.items():
            wid = self.wait(f"id of {titles[n]}", lambda t=titles[n]: self.window_id(t))
            xdotool("windowmove", "--sync", wid, x, y)
        self.wait("windows where they were put",
                  lambda: all(self.window_of(titles[n]) and self.window_of(titles[n])[:2] == PLACES[n]
                              for n in PLACES))
        last = {}

        def pictures_match():
            screen = self.screenshot()
            for n, title in titles.items():
                window = self.window_of(title)
                last[n] = self.matches_crop(screen, window, reference, CROPS[n])
            if all(v is None for v in last.values()):
                for n, title in titles.items():
                    self.save_window(screen, self.window_of(title), f"{prefix}monitor-{n}")
                return True
            return False
        try:
            self.wait("each window shows its monitor", pictures_match, timeout=90)
        except AssertionError as e:
            self.fail(f"{e}\nper window: {last}")


if __name__ == "__main__":
    unittest.main()
