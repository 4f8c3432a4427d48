#!/usr/bin/python3
"""The clipboard kept in step with the host, both ways: the real HalvaneView on an X server
of its own (Xvfb) against the fake host. Copies are made and read back from outside with
xclip; what the viewer sends is read from the fake host's input log (one decoded message a
line, its bytes in "hex"); the banners go to a notification service of this test's own on a
private bus.

- Two session programs at once, a Mac host 7.6.20 and a Windows host: each host's clipboard
  reaches xclip exactly (the Mac's RTF closed by "}"), neither program sends back what
  either wrote, and the user's next copies reach both, each in its host's form: text, HTML,
  an image shrunk to 1200 pixels, a file manager's copy as paths.
- A Linux host's HTML arrives cut to "<html>" with its text derived, after a plain text
  whose banner the HTML's banner replaces.
- A program that takes the clipboard and never answers a request for it: the session gives up
  on it, sends nothing of it and goes on (the host's next copy is written to the clipboard,
  the user's next copy reaches the host).
- A picture whose preparation is held (the program's preparing thread stopped from the test,
  so that no machine is too fast for it) shows the progress panel, read over the
  accessibility bus, until the picture is sent; the panel's Cancel, clicked with xdotool,
  drops that picture and no later copy.

usage: session_clipboard.py HALVANEVIEW FAKE_HOST"""
import gzip
import json
import os
import plistlib
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from threadhold import ThreadHold  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"
MARKER = "application/x-halvane-session-write"
GUARD = 60  # seconds: only how long a broken run takes to fail
PANEL_TITLE = "Copying to the remote computer"


class Notifications(dbus.service.Object):
    """The desktop's notification service: records every banner with the one it replaces."""

    def __init__(self, conn):
        super().__init__(conn, "/org/freedesktop/Notifications")
        self.banners = []
        self.lock = threading.Lock()

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        with self.lock:
            self.banners.append({"summary": str(summary), "body": str(body),
                                 "replaces": int(replaces)})
            return dbus.UInt32(100 + len(self.banners))

    def seen(self):
        with self.lock:
            return list(self.banners)


def le32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def image_size(data):
    """(width, height) of a TIFF, JPEG or PNG."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    if data[:2] == b"\xff\xd8":
        i = 2
        while i + 9 < len(data):
            if data[i] != 0xFF:
                i += 1
                continue
            marker = data[i + 1]
            if marker in (0xC0, 0xC1, 0xC2):
                h, w = struct.unpack(">HH", data[i + 5:i + 9])
                return w, h
            if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
                i += 2
                continue
            i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
        return None
    if data[:4] in (b"II*\x00", b"MM\x00*"):
        e = "<" if data[:2] == b"II" else ">"
        ifd = struct.unpack(e + "I", data[4:8])[0]
        count = struct.unpack(e + "H", data[ifd:ifd + 2])[0]
        found = {}
        for k in range(count):
            tag, kind, _, value = struct.unpack(e + "HHII", data[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
            if kind == 3:  # SHORT, kept in the first two bytes of the value
                value = struct.unpack(e + "H", data[ifd + 10 + 12 * k:ifd + 12 + 12 * k])[0]
            found[tag] = value
        return found.get(256), found.get(257)
    return None


def png(width, height):
    """A PNG of a colour gradient."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes((x * 255 // width, y * 255 // height, 128))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


# The name (as the kernel keeps it, 15 characters) of the session program's thread that
# prepares copies for the host.
PREPARING_THREAD = "com.halvane.copyPasteOperation"[:15]


def big_png(width, height):
    """A PNG of many pixels that deflates well: each row repeats a short pattern."""
    pattern = bytes((x * 7) & 255 for x in range(width))
    rows = []
    for v in range(256):
        row = bytearray(3 * width)
        row[0::3] = pattern
        row[1::3] = bytes([v]) * width
        row[2::3] = pattern[::-1]
        rows.append(b"\0" + bytes(row))
    packer = zlib.compressobj(6)
    idat = b"".join([packer.compress(rows[y & 255]) for y in range(height)] + [packer.flush()])

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


# An X client that takes the clipboard and then never reads another event, so that every
# request for the clipboard's contents goes unanswered. It says "owned" once it owns it.
SILENT_OWNER = r"""
import ctypes, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
clipboard = x.XInternAtom(d, b"CLIPBOARD", 0)
x.XSetSelectionOwner(d, clipboard, w, 0)
print("owned" if x.XGetSelectionOwner(d, clipboard) == w else "not owned", flush=True)
# Asks the server who owns the clipboard, never handling a request for its contents.
while x.XGetSelectionOwner(d, clipboard) == w:
    time.sleep(0.05)
print("lost", flush=True)
time.sleep(3600)
"""


class Accessibility:
    """The accessibility bus beside a session bus, read with plain D-Bus calls."""

    ACCESSIBLE = "org.a11y.atspi.Accessible"
    STATE_VISIBLE = 30

    def __init__(self, address):
        session = dbus.bus.BusConnection(address)
        if not session.name_has_owner("org.a11y.Bus"):
            # The bus launcher puts its socket under XDG_RUNTIME_DIR: a folder of our own.
            session.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "UpdateActivationEnvironment",
                                  "a{ss}", [{"XDG_RUNTIME_DIR": tempfile.mkdtemp(
                                      prefix="halvane-a11y-")}])
        a11y = session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                     "GetAddress", "", [])
        session.close()
        self.bus = dbus.bus.BusConnection(str(a11y))

    def close(self):
        self.bus.close()

    def _call(self, node, iface, method, signature="", *args):
        return self.bus.call_blocking(node[0], node[1], iface, method, signature, list(args),
                                      timeout=10)

    def _prop(self, node, prop):
        return str(self.bus.call_blocking(node[0], node[1], "org.freedesktop.DBus.Properties",
                                          "Get", "ss", [self.ACCESSIBLE, prop], timeout=10))

    def _children(self, node):
        return [(str(n), str(p)) for n, p in self._call(node, self.ACCESSIBLE, "GetChildren")]

    def window(self, pid, name):
        """The controls of the program pid's top-level window called name, each as
        {"role", "description", "visible", "node"} under its name; None while it has none."""
        try:
            for app in self._children(("org.a11y.atspi.Registry",
                                       "/org/a11y/atspi/accessible/root")):
                owner = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus",
                                               "GetConnectionUnixProcessID", "s", [app[0]])
                if int(owner) != pid:
                    continue
                for top in self._children(app):
                    if self._prop(top, "Name") != name:
                        continue
                    controls = {}
                    todo = self._children(top)
                    while todo:
                        node = todo.pop()
                        states = self._call(node, self.ACCESSIBLE, "GetState")
                        bits = int(states[0]) | (int(states[1]) << 32)
                        controls[self._prop(node, "Name")] = {
                            "role": str(self._call(node, self.ACCESSIBLE, "GetRoleName")),
                            "description": self._prop(node, "Description"),
                            "visible": bool(bits >> self.STATE_VISIBLE & 1), "node": node}
                        todo.extend(self._children(node))
                    return controls
        except dbus.DBusException:
            return None  # the tree changed while it was read
        return None

    def centre(self, node):
        """The control's centre on the screen."""
        x, y, w, h = self._call(node, "org.a11y.atspi.Component", "GetExtents", "u", 0)
        return int(x) + int(w) // 2, int(y) + int(h) // 2


class SessionClipboardTest(ProgramsTestCase):
    prefix = "halvane-e2e-clipboard-"

    def setUp(self):
        super().setUp()
        # A bus of our own, where our notification service is the only one.
        bus = popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                    stdout=subprocess.PIPE, start_new_session=True)
        self.procs.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        DBusGMainLoop(set_as_default=True)
        self.conn = dbus.bus.BusConnection(self.bus_address)
        self.conn.set_exit_on_disconnect(False)
        self.name = dbus.service.BusName("org.freedesktop.Notifications", self.conn,
                                         do_not_queue=True)
        self.notifications = Notifications(self.conn)
        self.loop = GLib.MainLoop()
        self.loop_thread = threading.Thread(target=self.loop.run, daemon=True)
        self.loop_thread.start()
        self.display = self.start_display("1280x1024x24")
        self.xenv = dict(os.environ, DISPLAY=self.display)
        # The server answers -displayfd once it listens and has set up its screen and
        # devices, so a client is taken from then on: no waiting. Should one be refused
        # anyway, the failure says whether the server is still running and what the client
        # was told.
        probe = subprocess.run(["xdpyinfo"], env=self.xenv, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        if probe.returncode != 0:
            server = self.procs[-1].poll()
            self.fail(f"display {self.display} refused a client: {probe.stderr.strip()}; "
                      f"its server {'runs' if server is None else f'ended with {server}'}\n"
                      + self.diagnostics())

    def tearDown(self):
        self.loop.quit()
        self.loop_thread.join(timeout=5)
        # The name goes while its bus is still there.
        self.notifications.remove_from_connection()
        del self.name
        self.conn.close()
        self.stop_programs()
        super().tearDown()

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "a")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    # ---- the programs

    def session(self, name, os_code, version, os_version, address, sends=(), env_extra=None,
                host_extra=()):
        """A fake host and the session program connected to it; (view, input log)."""
        root = os.path.join(self.dir, name)
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS,
                           "UserLevelNotificationIsActive": True}, f)
        input_log = os.path.join(self.dir, f"{name}.input.jsonl")
        args = [FAKE_HOST, "--listen", address, "--port", "5970", "--major", "8", "--minor",
                "25", "--key", "secret", "--input-log", input_log]
        for send in sends:
            args += ["--send", send]
        args += list(host_extra)
        self.start(args, f"{name}.host.log")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address, **(env_extra or {}))
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], f"{name}.view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": name, "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": os_code, "host_version": version, "host_machineid": "MID-" + name,
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS}
        if os_version:
            launch["host_osversion"] = os_version
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        return view, input_log

    # ---- the clipboard from outside

    def copy(self, target, data):
        """A copy by another program: xclip owns the clipboard until the next one."""
        path = os.path.join(self.dir, f"copy-{time.monotonic_ns()}")
        with open(path, "wb") as f:
            f.write(data)
        self.start(["xclip", "-selection", "clipboard", "-t", target, "-i", path], "xclip.log",
                   env=self.xenv).wait()

    def read(self, target):
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                           capture_output=True, env=self.xenv, timeout=30)
        return r.stdout if r.returncode == 0 else None

    def wait_clipboard(self, target, want, views):
        deadline = time.time() + GUARD
        got = None
        while time.time() < deadline and all(v.poll() is None for v in views):
            got = self.read(target)
            if got == want:
                return
            time.sleep(0.1)
        self.fail(f"{target}: {got!r}, not {want!r}\n" + self.diagnostics())

    # ---- what the host received

    def clipboard_messages(self, path):
        try:
            with open(path) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [bytes.fromhex(m["hex"]) for m in lines if m.get("byte") in (0x70, 0x23, 0xCC)]

    def wait_messages(self, path, count, views):
        deadline = time.time() + GUARD
        got = self.clipboard_messages(path)
        while len(got) < count and time.time() < deadline and all(v.poll() is None for v in views):
            time.sleep(0.05)
            got = self.clipboard_messages(path)
        self.assertGreaterEqual(len(got), count, f"{path}\n" + self.diagnostics())
        return got

    def typed(self, wire):
        self.assertEqual(wire[0], 0x70)
        code, length = le32(wire, 1), le32(wire, 5)
        self.assertEqual(len(wire), 9 + length)
        self.assertEqual(wire[9:11], b"\x1f\x8b")
        return code, gzip.decompress(wire[9:])

    def untyped(self, wire, kind=0x70):
        self.assertEqual(wire[0], kind)
        self.assertEqual(len(wire), 5 + le32(wire, 1))
        return wire[5:]

    def wait_banner(self, count):
        deadline = time.time() + GUARD
        while time.time() < deadline and len(self.notifications.seen()) < count:
            time.sleep(0.05)
        banners = self.notifications.seen()
        self.assertGreaterEqual(len(banners), count, self.diagnostics())
        return banners

    def diagnostics(self):
        out = []
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            log = os.path.join(path, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
            for p in (path, log):
                if os.path.isfile(p) and not os.path.basename(p).startswith("copy-"):
                    with open(p, errors="replace") as f:
                        out.append(f"--- {p}\n" + f.read()[-3000:])
        return "\n".join(out)

    def panel_windows(self):
        """The shown X windows that carry the progress panel's title."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{PANEL_TITLE}$"],
                           capture_output=True, text=True, env=self.xenv)
        return r.stdout.split()

    def wait_for(self, what, condition, views):
        deadline = time.time() + GUARD
        while time.time() < deadline and all(v.poll() is None for v in views):
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail(what + "\n" + self.diagnostics())

    # ---- the tests

    def test_two_programs_send_the_users_copies_and_never_each_others(self):
        rtf = b"{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Rich \\b text"
        mac, mac_log = self.session("mac", "2", "7.6.20", "", test_loopback(63),
                                    ["clipboard-typed=4000:" + gzip.compress(rtf).hex()])
        self.wait_clipboard("text/rtf", rtf + b"}", [mac])
        self.wait_clipboard("UTF8_STRING", b"Rich text", [mac])
        self.assertIn(MARKER.encode(), self.read("TARGETS"))
        self.assertEqual(self.wait_banner(1)[0]["body"], "Clipboard Transfer Complete")

        windows, win_log = self.session("windows", "1", "8.0.1", "10.0", test_loopback(64),
                                        ["clipboard=Hello from Windows"])
        views = [mac, windows]
        self.wait_clipboard("UTF8_STRING", b"Hello from Windows", views)

        # The user's copy: the first clipboard message either host gets.
        self.copy("UTF8_STRING", "user copy \u00e9".encode())
        first_mac = self.wait_messages(mac_log, 1, views)[0]
        self.assertEqual(self.typed(first_mac), (4003, "user copy \u00e9".encode()))
        first_win = self.wait_messages(win_log, 1, views)[0]
        self.assertEqual(self.untyped(first_win), "user copy \u00e9".encode())

        self.copy("text/html", b"<p>a <b>page</b></p>")
        self.assertEqual(self.typed(self.wait_messages(mac_log, 2, views)[1]),
                         (4001, b"<p>a <b>page</b></p>"))

        self.copy("image/png", png(2400, 1600))
        code, image = self.typed(self.wait_messages(mac_log, 3, views)[2])
        self.assertEqual(code, 4005)
        self.assertEqual(image_size(image), (1200, 800))
        self.assertLessEqual(len(image), 1048576)

        self.copy("text/uri-list", b"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n")
        self.assertEqual(self.untyped(self.wait_messages(mac_log, 4, views)[3], 0x23),
                         b"/tmp/a.txt\n/tmp/b c.txt")
        # The Windows host took no HTML nor image: its second message is the file list.
        self.assertEqual(self.untyped(self.wait_messages(win_log, 2, views)[1], 0x23),
                         b"/tmp/a.txt\n/tmp/b c.txt")
        for view in views:
            view.send_signal(signal.SIGTERM)

    def test_a_linux_hosts_html_arrives_from_its_start_and_its_banner_replaces_the_last(self):
        html = b"<html><body><b>Bold</b> and text</body></html>"
        control = os.path.join(self.dir, "linux.control")
        view, log = self.session("linux", "6", "1.0.3", "", test_loopback(65),
                                 ["clipboard-typed=4003:" + gzip.compress(b"first text").hex()],
                                 host_extra=["--control", control])
        # Each copy once the one before is written: a newer copy takes the place of one still
        # waiting, which then shows no banner.
        self.wait_clipboard("UTF8_STRING", b"first text", [view])
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(GUARD)
            s.connect(control)
            s.sendall(b"clipboard-typed=4001:" + gzip.compress(
                b"Version:0.9\r\nStartHTML:0000000105\r\n" + html).hex().encode() + b"\n")
            self.assertEqual(s.makefile().readline().strip(), "OK")
        self.wait_clipboard("text/html", html, [view])
        self.wait_clipboard("UTF8_STRING", b"Bold and text", [view])
        banners = self.wait_banner(2)
        self.assertEqual([b["body"] for b in banners], ["Clipboard Transfer Complete"] * 2)
        self.assertEqual(banners[0]["replaces"], 0)
        self.assertEqual(banners[1]["replaces"], 101)
        # Nothing went back: the first message the host gets is the user's copy.
        self.copy("UTF8_STRING", b"to linux")
        self.assertEqual(self.typed(self.wait_messages(log, 1, [view])[0]), (4003, b"to linux"))
        view.send_signal(signal.SIGTERM)


    def test_a_slow_copy_shows_the_progress_panel_until_it_is_sent_and_its_cancel_drops_it(self):
        a11y = Accessibility(self.bus_address)
        self.addCleanup(a11y.close)
        # A 7.24 host streaming a small picture all along, as a real one does: a link that
        # stays silent for long is taken for lost, and a slow run here takes its time.
        stream = os.path.join(self.dir, "pattern.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=5", "-t", "2", "-c:v",
                    "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5", "-x264-params",
                    "repeat-headers=1", "-f", "h264", stream)
        view, log = self.session("panel", "2", "7.6.20", "", test_loopback(66),
                                 ["clipboard-typed=4003:" + gzip.compress(b"host text").hex()],
                                 env_extra={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"},
                                 host_extra=["--major", "7", "--minor", "24", "--stream", stream,
                                             "--fps", "5", "--repeat", "0"])
        # The session is up once the host's clipboard has been written.
        self.wait_clipboard("UTF8_STRING", b"host text", [view])
        self.copy("UTF8_STRING", b"ready")
        self.assertEqual(self.typed(self.wait_messages(log, 1, [view])[0]), (4003, b"ready"))

        # The panel shows when a picture's preparation has taken 2 seconds. The thread that
        # prepares copies is held while the picture is copied, so the preparation lasts as
        # long as the test wants, on any machine; it is idle now (the last copy was sent).
        picture = big_png(2400, 2400)
        with ThreadHold(view.pid, PREPARING_THREAD) as held:
            self.copy("image/png", picture)
            shown = self.wait_for("no progress panel", self.panel_windows, [view])
            controls = self.wait_for(
                "the panel's controls are not on the accessibility bus",
                lambda: a11y.window(view.pid, "HLVCopyPasteLoadingPanelWindowController"), [view])
            self.assertEqual(controls["Preparing the copied content\u2026"]["role"], "label")
            self.assertEqual(controls["progressIndicator"]["role"], "progress bar")
            self.assertEqual(controls["progressIndicator"]["description"],
                             "Preparing the copied content")
            self.assertEqual(controls["closeButton"]["role"], "push button")
            self.assertEqual(controls["closeButton"]["description"],
                             "Cancel sending the copied content")
            self.assertTrue(all(c["visible"] for c in controls.values()), controls)
            # Nothing is sent while it is being prepared, and the panel stays.
            self.assertEqual(len(self.clipboard_messages(log)), 1)
            self.assertEqual(self.panel_windows(), shown)
            held.release()
            # It goes once the picture is sent.
            code, image = self.typed(self.wait_messages(log, 2, [view])[1])
            self.assertEqual((code, image_size(image)), (4005, (1200, 1200)))
            self.wait_for("the panel stayed after the send",
                          lambda: not self.panel_windows(), [view])
            self.assertNotIn(shown[0], self.panel_windows())

        # Again, and Cancel while it is held: that picture is never sent, the next copy is.
        with ThreadHold(view.pid, PREPARING_THREAD) as held:
            self.copy("image/png", picture)
            self.wait_for("no progress panel for the second picture", self.panel_windows,
                          [view])
            button = self.wait_for(
                "no Cancel on the accessibility bus",
                lambda: (a11y.window(view.pid, "HLVCopyPasteLoadingPanelWindowController")
                         or {}).get("closeButton"), [view])
            x, y = a11y.centre(button["node"])
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                           env=self.xenv, check=True)
            self.wait_for("the panel stayed after its Cancel", lambda: not self.panel_windows(),
                          [view])
            held.release()
        self.wait_for("the view did not log the cancel", lambda: "sending cancelled" in
                      self.view_log("panel"), [view])
        self.copy("UTF8_STRING", b"after the cancel")
        third = self.wait_messages(log, 3, [view])[2]
        self.assertEqual(self.typed(third), (4003, b"after the cancel"))
        view.send_signal(signal.SIGTERM)

    def test_an_owner_that_never_answers_holds_up_nothing(self):
        control = os.path.join(self.dir, "silent.control")
        view, log = self.session("silent", "2", "7.6.20", "", test_loopback(67),
                                 ["clipboard-typed=4003:" + gzip.compress(b"host text").hex()],
                                 host_extra=["--control", control])
        self.wait_clipboard("UTF8_STRING", b"host text", [view])
        self.wait_for("the clipboard watch never started",
                      lambda: "clipboard watch started" in self.view_log("silent"), [view])
        owner = self.start(["/usr/bin/python3", "-c", SILENT_OWNER], "silent-owner.log",
                           env=self.xenv, stdout=subprocess.PIPE)
        self.assertEqual(owner.stdout.readline().strip(), b"owned")
        # The session asks the silent owner for its contents, gets no answer and gives up...
        self.wait_for("the silent owner's copy was not given up",
                      lambda: "the clipboard's owner did not answer" in self.view_log("silent"),
                      [view])
        # ... and goes on: it writes the host's next copy to this desktop's clipboard...
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(GUARD)
            s.connect(control)
            s.sendall(b"clipboard-typed=4003:" + gzip.compress(b"host, meanwhile").hex().encode()
                      + b"\n")
            self.assertEqual(s.makefile().readline().strip(), "OK")
        # Read once the session owns the clipboard: a read while the silent owner still does
        # would wait for an answer that never comes.
        readable, _, _ = select.select([owner.stdout], [], [], GUARD)
        self.assertTrue(readable, "the session never took the clipboard from the silent owner\n"
                        + self.diagnostics())
        self.assertEqual(owner.stdout.readline().strip(), b"lost")
        self.wait_clipboard("UTF8_STRING", b"host, meanwhile", [view])
        # ... and sends the user's next copy; nothing of the silent one ever went.
        self.copy("UTF8_STRING", b"after the silent one")
        self.assertEqual(self.typed(self.wait_messages(log, 1, [view])[0]),
                         (4003, b"after the silent one"))
        self.assertEqual(len(self.clipboard_messages(log)), 1)
        self.assertIsNone(view.poll())
        view.send_signal(signal.SIGTERM)

    def view_log(self, name):
        path = os.path.join(self.dir, name, "Library/Application Support/HLVViewForMac",
                            "HalvaneView7.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""


if __name__ == "__main__":
    unittest.main()
