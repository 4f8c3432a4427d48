#!/usr/bin/python3
"""The session window's update prompts, drawer and sound button, driven from outside: the
real HalvaneView runs on X servers of its own (Xvfb) against fake hosts of the versions
under test, and xdotool moves and clicks as a person would. What the hosts receive comes
from their input logs; the notices between the programs from the session bus; what the
window shows from screenshots (ffmpeg's x11grab).

- A host of version 8.24 gets the remote-update prompt (a 446 x 80 popup); clicking its
  link "here" asks every session of this user to update its host: a second session, on a
  host of version 8.25 that shows no prompt, sends message 125 to its own host too.
- A host of version 8.26 makes the session post "localUpgrade" for the main program and
  shows no prompt.
- The drawer's Lock button shows its hover picture under the pointer and locks the host;
  the toolbar's sound button turns the host's sound on and shows the "on" picture.
- The drawer's Whiteboard opens the whiteboard's tools: choosing the pen sends the pen's
  state to the host and shows the pen's "selected" picture, the other tools plain.

The widgets are X windows of their own (QT_USE_NATIVE_WINDOWS), so buttons are found by
their places: the drawer is the tool window titled "Toolbar", its buttons top down. What a
button says (its tooltip, which its accessible description follows) and whether it is shown
is read over the accessibility bus (AT-SPI), where each control is named by its outlet.

usage: session_toolbar.py HALVANEVIEW FAKE_HOST"""
import json
import os
import tempfile
import plistlib
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from screen import grab_pixels  # noqa: E402
from xdisplay import (shown_toolbar_button, shown_window, viewable_places,  # noqa: E402
                      window_tree, window_viewable)
from notifybus import Bus  # noqa: E402
import dbus  # noqa: E402
import dbus.bus  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"
PROMPT_TITLE = "HLVRemoteUpdateViewController"
# The pictures' colours (toolbar/images/make_images.py): a drawer picture, its hover
# picture, and the sound button off and on.
DRAWER_BLUE = (0, 105, 175)
DRAWER_HOVER = (114, 172, 211)
SOUND_OFF = (150, 150, 150)
SOUND_ON = (40, 150, 70)
# A whiteboard tool's "selected" picture (the plain one is DRAWER_BLUE).
TOOL_SELECTED = (51, 135, 191)
# The drawer's buttons top down while the host has one monitor (the monitor section hidden).
DRAWER_ORDER = ["End Session", "Restart", "Lock", "Chat", "Leave Note", "File Transfer",
                "Blank Screen", "System Info", "Whiteboard", "Hide Tool Bar"]


def window_id(display, title):
    """The id of the first viewable top-level window with this title, or None."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
        if m and m.group(2) == title and window_viewable(display, m.group(1)):
            return m.group(1)
    return None


def drawer_buttons(display, wid):
    """(x, y, width, height) on the screen of the buttons of the drawer wid, top down: the
    viewable windows under it that have no children of their own, leaving out its scroll
    bars and the splitter's handles (narrow or flat)."""
    nodes = window_tree(display, wid)
    leaves = [node for i, (depth, node, *_) in enumerate(nodes)
              if not (i + 1 < len(nodes) and nodes[i + 1][0] > depth)]
    places = viewable_places(display, leaves, wid)
    return sorted((p for p in places.values() if p[2] >= 40 and p[3] >= 15),
                  key=lambda r: (r[1], r[0]))


class Accessibility:
    """The accessibility bus of this test's session bus, read with plain D-Bus calls."""

    ACCESSIBLE = "org.a11y.atspi.Accessible"
    STATE_VISIBLE = 30

    def __init__(self):
        session = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        if not session.name_has_owner("org.a11y.Bus"):
            # The bus launcher puts its socket under XDG_RUNTIME_DIR (else in the home
            # folder, which other runs share): a folder of this session's own. It outlives
            # the test, as the launcher does.
            runtime = tempfile.mkdtemp(prefix="halvane-a11y-")
            session.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                  "a{ss}", [{"XDG_RUNTIME_DIR": runtime}])
        address = session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                        "GetAddress", "", [])
        session.close()
        self.bus = dbus.bus.BusConnection(str(address))

    def close(self):
        self.bus.close()

    def _call(self, name, path, iface, method, *args):
        return self.bus.call_blocking(name, path, iface, method, "", list(args), timeout=10)

    def _children(self, name, path):
        return [(str(n), str(p)) for n, p in self._call(name, path, self.ACCESSIBLE, "GetChildren")]

    def _prop(self, name, path, prop):
        return str(self.bus.call_blocking(name, path, "org.freedesktop.DBus.Properties", "Get",
                                          "ss", [self.ACCESSIBLE, prop], timeout=10))

    def _find(self, pid, outlet):
        """The node (bus name, path) of the control named outlet in the program pid."""
        for name, path in self._children("org.a11y.atspi.Registry",
                                         "/org/a11y/atspi/accessible/root"):
            owner = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus",
                                           "GetConnectionUnixProcessID", "s", [name])
            if int(owner) != pid:
                continue
            todo = [(name, path)]
            while todo:
                node = todo.pop()
                if self._prop(*node, "Name") == outlet:
                    return node
                todo.extend(self._children(*node))
        return None

    def control(self, pid, outlet):
        """{"description", "visible"} of the control named outlet in the program pid, or
        None while it has none."""
        try:
            node = self._find(pid, outlet)
            if node is None:
                return None
            states = self._call(*node, self.ACCESSIBLE, "GetState")
            bits = int(states[0]) | (int(states[1]) << 32)
            return {"description": self._prop(*node, "Description"),
                    "visible": bool(bits >> self.STATE_VISIBLE & 1)}
        except dbus.DBusException:
            return None  # the tree changed while it was read

    def extents(self, pid, outlet):
        """(x, y, width, height) on the screen of the shown control named outlet, or None."""
        try:
            node = self._find(pid, outlet)
            if node is None:
                return None
            box = tuple(int(v) for v in self.bus.call_blocking(
                *node, "org.a11y.atspi.Component", "GetExtents", "u", [0], timeout=10))
            return box if box[2] > 0 and box[3] > 0 else None
        except dbus.DBusException:
            return None


class SessionToolbarTest(ProgramsTestCase):
    prefix = "halvane-e2e-toolbar-"

    def setUp(self):
        super().setUp()
        self.bus = Bus()
        self.a11y = Accessibility()

    def tearDown(self):
        super().tearDown()
        self.a11y.close()
        self.bus.stop()

    def says(self, view, outlet, description, visible=True):
        """Whether the control shows (or not) with this description."""
        control = self.a11y.control(view.pid, outlet)
        return control == {"description": description, "visible": visible}

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "w")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def make_tone(self):
        tone = os.path.join(self.dir, "tone.aac")
        if not os.path.exists(tone):
            self.ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60",
                        "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", tone)
        return tone

    def make_picture(self):
        """A small moving picture the hosts stream all along, as real ones do: a link that
        stays silent for long is taken for lost, and a loaded machine makes this test long."""
        stream = os.path.join(self.dir, "picture.h264")
        if not os.path.exists(stream):
            self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=5", "-t", "2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5",
                        "-x264-params", "repeat-headers=1", "-f", "h264", stream)
        return stream

    def session(self, name, address, major, minor, display, host_os="2"):
        """A fake host of protocol major.minor and a session program showing it on display;
        returns (view process, input log, host log)."""
        root = os.path.join(self.dir, name)
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        input_log = os.path.join(self.dir, f"{name}.input.jsonl")
        host_log = os.path.join(self.dir, f"{name}.host.jsonl")
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", str(major),
                    "--minor", str(minor), "--key", "secret", "--sound", self.make_tone(),
                    "--sound-form", "long", "--monitor-text", "1||1||320*240||320*240",
                    "--stream", self.make_picture(), "--video-form", "63", "--fps", "5",
                    "--repeat", "0",
                    "--log", host_log, "--input-log", input_log], f"{name}.host.out")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE, DISPLAY=display,
                   QT_QPA_PLATFORM="xcb", QT_USE_NATIVE_WINDOWS="1", SDL_AUDIODRIVER="dummy",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], f"{name}.view.err", env=env, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL)
        launch = {"host_name": name, "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": host_os, "host_version": "7.6.25", "host_machineid": f"MID-{name}",
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS}
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        self.views = getattr(self, "views", []) + [view]
        return view, input_log, host_log

    def events(self, path):
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def bytes_of(self, input_log, byte):
        return [m for m in self.events(input_log) if m.get("byte") == byte]

    def wait(self, what, condition, view, guard=60):
        # Waits on what the other processes write and show; the bound is only a guard.
        deadline = time.time() + guard
        while time.time() < deadline and view.poll() is None:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        value = condition()
        if not value:
            self.fail(f"{what} (view ended: {view.poll()})\n" + self.diagnostics())
        return value

    def setup_done(self, host_log):
        return any(e.get("event") == "step" and e.get("step") == "done"
                   for e in self.events(host_log))

    def screenshot(self, display):
        return grab_pixels(display, self.dir)

    def colours_in(self, display, rect):
        """How many pixels of each colour the screen shows inside rect (x, y, w, h)."""
        width, _, pixels = self.screenshot(display)
        x0, y0, w, h = rect
        counts = {}
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                at = (y * width + x) * 3
                c = tuple(pixels[at:at + 3])
                counts[c] = counts.get(c, 0) + 1
        return counts

    def shows(self, display, rect, colour, at_least=20):
        return self.colours_in(display, rect).get(colour, 0) >= at_least

    def shows_near(self, display, rect, colour, at_least=20, tolerance=4):
        """Like shows(), allowing for a picture scaled to the button's icon size."""
        return sum(n for c, n in self.colours_in(display, rect).items()
                   if all(abs(a - b) <= tolerance for a, b in zip(c, colour))) >= at_least

    def xdotool(self, display, *args):
        subprocess.run(["xdotool", *args], check=True, env=dict(os.environ, DISPLAY=display))

    def click(self, display, x, y):
        self.xdotool(display, "mousemove", "--sync", str(x), str(y), "click", "1")

    def diagnostics(self):
        out = []
        for name in sorted(os.listdir(self.dir)):
            log = os.path.join(self.dir, name, "Library/Application Support/HLVViewForMac",
                               "HalvaneView7.log")
            if os.path.isfile(log):
                with open(log, errors="replace") as f:
                    out.append(f"--- {name} session log\n" + f.read()[-2500:])
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path) and name.endswith((".err", ".out", ".jsonl")):
                with open(path, errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-2000:])
        return "\n".join(out)

    def test_update_link_reaches_every_host_and_the_drawer_and_sound_act(self):
        # The second session first, on a display of its own: a host that needs no update.
        other_display = self.start_display("1024x768x24")
        other, other_input, other_host = self.session(
            "Atelier", test_loopback(145), 8, 25, other_display)
        self.wait("the second session's window", lambda: shown_window(other_display, WINDOW_TITLE),
                  other)
        self.wait("the second session's set-up", lambda: self.setup_done(other_host), other)

        display = self.start_display("1280x1024x24")
        view, input_log, host_log = self.session("Studio", test_loopback(144), 8, 24, display)
        window = self.wait("the session window", lambda: shown_window(display, WINDOW_TITLE), view)
        prompt = self.wait("the remote-update prompt", lambda: shown_window(display, PROMPT_TITLE),
                           view)
        self.assertEqual(prompt[2:], (446, 80))
        self.assertIsNone(shown_window(other_display, PROMPT_TITLE), "8.25 shows no prompt")

        # The link "here" sits at (56, 42, 48, 24) in the prompt.
        self.click(display, prompt[0] + 80, prompt[1] + 54)
        self.wait("UpdateVersion on the session bus", lambda: self.bus.named("UpdateVersion"), view)
        self.wait("message 125 at the first host", lambda: self.bytes_of(input_log, 0x7D), view)
        self.wait("message 125 at the second host", lambda: self.bytes_of(other_input, 0x7D),
                  other)
        self.assertEqual(len(self.bus.named("UpdateVersion")), 1)
        for log in (input_log, other_input):
            sent = self.bytes_of(log, 0x7D)
            self.assertEqual(len(sent), 1, log)
            self.assertEqual(sent[0].get("name"), "update")
            self.assertEqual(sent[0].get("hex"), "7d")
        self.assertEqual(len(self.bus.named("localUpgrade")), 0)

        # A click elsewhere closes the prompt.
        self.click(display, window[0] + 40, window[1] + window[3] - 20)
        self.wait("the prompt closed", lambda: shown_window(display, PROMPT_TITLE) is None, view)

        # The drawer: Lock shows its hover picture under the pointer, and locks the host.
        drawer = self.wait("the drawer", lambda: window_id(display, "Toolbar"), view)
        buttons = self.wait("the drawer's buttons",
                            lambda: (lambda b: b if len(b) == len(DRAWER_ORDER) else None)(
                                drawer_buttons(display, drawer)), view)
        lock = buttons[DRAWER_ORDER.index("Lock")]
        # Over its title: the drawer's scroll bar may cover its right end.
        self.xdotool(display, "mousemove", "--sync", str(lock[0] + 50), str(lock[1] + lock[3] // 2))
        self.wait("the Lock button's hover picture",
                  lambda: self.shows(display, lock, DRAWER_HOVER), view)
        self.click(display, lock[0] + 50, lock[1] + lock[3] // 2)
        self.wait("the lock message at the host", lambda: self.bytes_of(input_log, 0x51), view)
        self.xdotool(display, "mousemove", "--sync", str(window[0] + 40), str(window[1] + 200))
        self.wait("the Lock button's plain picture again",
                  lambda: self.shows(display, lock, DRAWER_BLUE), view)

        # The sound button: off until pressed, then on, and the host's sound is asked for.
        sound = self.wait("the sound button",
                          lambda: shown_toolbar_button(display, WINDOW_TITLE, 2), view)
        area = (sound[0] - 12, sound[1] - 12, 24, 24)
        self.wait("the sound-off picture", lambda: self.shows(display, area, SOUND_OFF), view)
        self.wait("the sound button offering sound",
                  lambda: self.says(view, "soundButton", "Enable Sound"), view)
        self.assertTrue(self.says(view, "ctlAltDelButton", "Force Quit"), "a Mac host")
        self.assertTrue(self.says(view, "quickSwitchButton", "Show the next monitor of the host",
                                  visible=False), "one monitor")
        self.click(display, *sound)
        self.wait("the sound-on picture", lambda: self.shows(display, area, SOUND_ON), view)
        self.wait("the sound button offering silence",
                  lambda: self.says(view, "soundButton", "Disable Sound"), view)
        mutes = self.wait("the sound request at the host",
                          lambda: self.bytes_of(input_log, 0x42), view)
        self.assertEqual(mutes[0].get("hex"), "4231")

        # The drawer's Whiteboard opens the whiteboard's tool window; its tool buttons show
        # the picture of their state: choosing the pen shows the pen and its settings button
        # selected, the other tools plain.
        board = buttons[DRAWER_ORDER.index("Whiteboard")]
        self.click(display, board[0] + 50, board[1] + board[3] // 2)
        tools = {}
        for outlet in ("cursorButton", "penButton", "penToolbarButton", "eraserButton"):
            tools[outlet] = self.wait(f"the whiteboard's {outlet}",
                                      lambda o=outlet: self.a11y.extents(view.pid, o), view)
        pen = tools["penButton"]
        self.wait("the plain pen picture", lambda: self.shows_near(display, pen, DRAWER_BLUE),
                  view)
        self.assertFalse(self.shows_near(display, pen, TOOL_SELECTED))

        def pen_state():
            for m in self.bytes_of(input_log, 0x81):
                body = json.loads(bytes.fromhex(m.get("hex", ""))[5:] or b"{}")
                if body.get("state") == "1" and body.get("tool") == "2":
                    return body
            return None
        self.click(display, pen[0] + pen[2] // 2, pen[1] + pen[3] // 2)
        self.assertEqual(self.wait("the pen state at the host", pen_state, view).get("pen_color"),
                         0)
        # The window grows downwards as the whiteboard turns on, and the buttons move with
        # it: their places are read again with each screenshot.
        selected = {"penButton": True, "penToolbarButton": True, "cursorButton": False,
                    "eraserButton": False}

        def near(counts, colour):
            return sum(n for c, n in counts.items()
                       if all(abs(a - b) <= 4 for a, b in zip(c, colour))) >= 20

        def pictures_follow_the_pen():
            boxes = {o: self.a11y.extents(view.pid, o) for o in selected}
            if not all(boxes.values()):
                return False
            width, _, pixels = self.screenshot(display)
            for outlet, on in selected.items():
                x0, y0, w, h = boxes[outlet]
                counts = {}
                for y in range(y0, y0 + h):
                    for x in range(x0, x0 + w):
                        at = (y * width + x) * 3
                        c = tuple(pixels[at:at + 3])
                        counts[c] = counts.get(c, 0) + 1
                if near(counts, TOOL_SELECTED) != on or near(counts, DRAWER_BLUE) == on:
                    return False
            return True
        self.wait("the pen's pictures selected, the other tools' plain",
                  pictures_follow_the_pen, view)

    def test_newer_host_asks_the_main_program_to_look_for_an_update(self):
        # A Linux host: no Ctrl+Alt+Del button either.
        display = self.start_display("1280x1024x24")
        view, _, host_log = self.session("Studio", test_loopback(146), 8, 26, display,
                                         host_os="6")
        self.wait("the session window", lambda: shown_window(display, WINDOW_TITLE), view)
        self.wait("the hidden Ctrl+Alt+Del button",
                  lambda: self.says(view, "ctlAltDelButton", "Force Quit", visible=False), view)
        notes = self.wait("localUpgrade on the session bus",
                          lambda: self.bus.named("localUpgrade"), view)
        self.assertEqual(notes[0][1], "")
        self.assertEqual(dict(notes[0][2]), {})
        self.assertIsNone(shown_window(display, PROMPT_TITLE))


if __name__ == "__main__":
    unittest.main()
