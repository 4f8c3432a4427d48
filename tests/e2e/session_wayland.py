#!/usr/bin/python3
"""A session on a Wayland desktop: the real HalvaneView on Qt's Wayland platform, on a
headless weston of the test's own (tests/support/weston.py), against the fake host over the
direct link (127.0.0.N:5970), which streams a still colour-bar pattern made by ffmpeg.

The window's frames are painted and handed to the compositor (the program's frame trace
says so, frame by frame), the window shows the pattern (the program's own dump of the
session window, compared with ffmpeg's decode of the stream), and when the host ends the
session the program ends with status 0.

usage: session_wayland.py HALVANEVIEW FAKE_HOST"""
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from directsession import (BUNDLE, VIEW_LOG, allow_direct_link, launch_text,  # noqa: E402
                           pattern_stream, start_view, tails)
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from weston import start_weston  # noqa: E402
from xdisplay import read_ppm  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
HOST_ADDRESS = test_loopback(171)  # the fixed port 5970 needs an address of its own
WIDTH, HEIGHT = 640, 360
# Both sides convert BT.601 limited-range 4:2:0 to RGB, with their own rounding and chroma
# upsampling: a few levels apart in flat areas.
POINT_TOLERANCE = 12


class SessionWaylandTest(ProgramsTestCase):
    prefix = "halvane-e2e-wayland-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.control = os.path.join(self.dir, "control")
        self.trace = os.path.join(self.dir, "trace")
        self.dump = os.path.join(self.dir, "window.ppm")
        self.weston = None

    def tearDown(self):
        super().tearDown()
        if self.weston:
            self.weston.stop()

    def start_host(self, stream):
        allow_direct_link(self.root)
        log = open(os.path.join(self.dir, "host.log"), "w")
        self.files.append(log)
        self.procs.append(popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "secret",
             "--monitor-text", f"1||1||{WIDTH}*{HEIGHT}||{WIDTH}*{HEIGHT}",
             "--stream", stream, "--fps", "10", "--repeat", "0", "--control", self.control],
            stdout=log, stderr=subprocess.STDOUT))

    def start_view(self):
        env = self.weston.client_env()
        env.update(HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   HALVANE_VIDEO_PAINTER="software", HALVANE_FRAME_TRACE=self.trace,
                   HALVANE_WINDOW_DUMP=self.dump, SDL_AUDIODRIVER="dummy")
        err = open(os.path.join(self.dir, "view.err"), "w")
        self.files.append(err)
        return start_view(VIEW, launch_text(HOST_ADDRESS, "MID-WL"), env, err, self.procs)

    def diagnostics(self):
        return tails(self.dir, ("view.err", "host.log", "weston.err", VIEW_LOG), 4000)

    def wait(self, what, predicate, timeout=120):
        # Waits on what the other processes write; the bound only ends a broken run.
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            self.assertIsNone(self.view.poll(), f"the program ended while waiting for {what}\n"
                              + self.diagnostics())
            time.sleep(0.2)
        self.fail(f"{what}: not within {timeout} s\n" + self.diagnostics())

    def shown_frames(self):
        """The frames whose paint the program handed to the compositor."""
        try:
            with open(self.trace) as f:
                return {line.split()[1] for line in f
                        if line.startswith("show ") and line.endswith("\n")}
        except FileNotFoundError:
            return set()

    def differs(self, reference):
        """None when the window's dump shows the reference picture under its bars, else what
        differs."""
        try:
            width, height, pixels = read_ppm(self.dump)
        except (FileNotFoundError, AssertionError, ValueError, IndexError) as e:
            return f"no window dump yet ({e})"
        if width != WIDTH or height < HEIGHT:
            return f"window is {width}x{height}, not {WIDTH}x{HEIGHT} below its bars"
        top = height - HEIGHT
        # The middle of the seven upper bars and of two lower patches: away from edges.
        points = [(int(WIDTH * (i + 0.5) / 7), int(HEIGHT * 0.3)) for i in range(7)]
        points += [(WIDTH // 14, int(HEIGHT * 0.9)), (WIDTH // 2, int(HEIGHT * 0.9))]
        for x, y in points:
            at = ((top + y) * width + x) * 3
            got = pixels[at:at + 3]
            want = reference[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]
            if any(abs(a - b) > POINT_TOLERANCE for a, b in zip(got, want)):
                return f"pixel {x},{y}: {tuple(got)} not {tuple(want)}"
        return None

    def test_a_session_shows_the_host_and_ends_cleanly(self):
        # A still colour-bar pattern of two seconds.
        stream, reference = pattern_stream(self.dir, "bars", "smptebars", f"{WIDTH}x{HEIGHT}",
                                           20, 10)
        err = open(os.path.join(self.dir, "weston.err"), "w")
        self.files.append(err)
        self.weston = start_weston(stderr=err)
        self.assertIsNotNone(self.weston, "weston did not start\n" + self.diagnostics())
        self.start_host(stream)
        self.view = self.start_view()

        # Frames painted and handed to the compositor, more than one: the window lives on.
        self.wait("frames shown on the compositor", lambda: len(self.shown_frames()) >= 3)
        last = []

        def shows_the_pattern():
            last[:] = [self.differs(reference)]
            return last[0] is None
        try:
            self.wait("the pattern in the window", shows_the_pattern)
        except AssertionError:
            self.fail(f"{last}\n" + self.diagnostics())
        with open(os.path.join(self.dir, "view.err"), errors="replace") as f:
            self.assertIn("video painter: software", f.read())

        # The host ends the session: the program finishes and leaves with status 0.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control)
            s.sendall(b"disabled\n")
            self.assertEqual(s.makefile().readline().strip(), "OK")
        try:
            self.view.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())
        self.assertEqual(self.view.returncode, 0, self.diagnostics())


if __name__ == "__main__":
    unittest.main(verbosity=2)
