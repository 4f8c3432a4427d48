#!/usr/bin/python3
"""A hostile host's video: HalvaneView on Xvfb against the fake host over the direct link.
The host announces a 1280x720 desktop and streams a test pattern of that size; then, through
its control socket, a libx264 stream of 64x64 whose sequence parameter sets declare 1000 x
1000 macroblocks (16000x16000 coded) cropped back to 64x64; then a key frame of another
pattern at 1280x720. The session goes on, its memory stays near where it was, and the key
frame after the hostile stream is shown.

usage: session_hostile_video.py HALVANEVIEW FAKE_HOST"""
import json
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from directsession import (BUNDLE, VIEW_LOG, allow_direct_link, launch_text,  # noqa: E402
                           pattern_stream, start_view, tails)
from h264 import rewrite_sps, split_nals  # noqa: E402
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from screen import grab_pixels  # noqa: E402
from xdisplay import shown_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
HOST_ADDRESS = test_loopback(183)  # the fixed port 5970 needs an address of its own
WINDOW_TITLE = "HalvaneView"
WIDTH, HEIGHT = 1280, 720
# One picture of the hostile size is 384 MB; the program may still grow a little as it
# runs.
MEMORY_GROWTH = 50 << 20
# Both sides convert BT.601 limited-range 4:2:0 to RGB with their own rounding.
POINT_TOLERANCE = 12
GUARD = 90  # seconds any one step may take on a loaded machine


def access_units(stream):
    """The access units of an Annex-B stream without B-frames: a new one at each parameter
    set or access unit delimiter after a slice, and at each slice whose first macroblock
    is 0. Each NAL unit behind a 4-byte start code; a list of NAL units per access unit."""
    units, current, slice_seen = [], [], False
    for nal in split_nals(stream):
        kind = nal[0] & 0x1f
        is_slice = kind in (1, 5)
        starts_unit = (nal[1] & 0x80) if is_slice else kind in (6, 7, 8, 9)
        if starts_unit and slice_seen:
            units.append(current)
            current, slice_seen = [], False
        current.append(nal)
        slice_seen = slice_seen or is_slice
    if current:
        units.append(current)
    return units


def frame_message(nals):
    """A type-64 frame message of one packet: the Annex-B access unit of these NAL units."""
    body = b"".join(b"\x00\x00\x00\x01" + nal for nal in nals)
    header = (1).to_bytes(4, "little") + len(body).to_bytes(4, "little")
    header += len(body).to_bytes(4, "little") + bytes(36)
    return bytes([64]) + header + body


class HostileVideoTest(ProgramsTestCase):
    prefix = "halvane-e2e-hostile-video-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.control_path = os.path.join(self.dir, "control")
        self.host_events = os.path.join(self.dir, "host-events.jsonl")
        allow_direct_link(self.root)

    def encode(self, name, source, size, frames, key_every):
        """A baseline libx264 stream of `frames` frames at ten a second, and ffmpeg's decode
        of its first picture as RGB."""
        stream, reference = pattern_stream(self.dir, name, source, size, frames, key_every)
        with open(stream, "rb") as f:
            return f.read(), reference

    def diagnostics(self):
        return tails(self.dir, ("view.err", "host.log", VIEW_LOG))

    def control(self, line):
        """One message sent by the host now, through the fake host's control socket."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(GUARD)
            s.connect(self.control_path)
            s.sendall(line.encode() + b"\n")
            answer = s.makefile().readline().strip()
        self.assertEqual(answer, "OK", self.diagnostics())

    def logged(self, text):
        try:
            with open(os.path.join(self.dir, VIEW_LOG), errors="replace") as f:
                return text in f.read()
        except FileNotFoundError:
            return False

    def stream_ended(self):
        try:
            with open(self.host_events) as f:
                return any(json.loads(line).get("event") == "stream-end"
                           for line in f if line.endswith("\n"))
        except FileNotFoundError:
            return False

    @staticmethod
    def resident(pid):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")

    def shows(self, display, reference):
        """None when the session window shows `reference` (WIDTH x HEIGHT, under its bars)
        at the middle of each of the seven upper bars, else what differs."""
        window = shown_window(display, WINDOW_TITLE)
        if window is None:
            return "no session window"
        screen_width, _, pixels = grab_pixels(display, self.dir)
        x0, y0, width, height = window
        if width != WIDTH or height < HEIGHT:
            return f"window is {width}x{height}"
        y0 += height - HEIGHT
        for x, y in [(int(WIDTH * (i + 0.5) / 7), int(HEIGHT * 0.3)) for i in range(7)]:
            at = ((y0 + y) * screen_width + x0 + x) * 3
            got = pixels[at:at + 3]
            want = reference[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]
            if any(abs(a - b) > POINT_TOLERANCE for a, b in zip(got, want)):
                return f"pixel {x},{y}: {tuple(got)} not {tuple(want)}"
        return None

    def wait_until_shown(self, display, view, reference):
        last, deadline = None, time.time() + GUARD
        while time.time() < deadline and view.poll() is None:
            last = self.shows(display, reference)
            if last is None:
                return
            time.sleep(0.2)
        self.fail(f"{last}; program running: {view.poll() is None}\n" + self.diagnostics())

    def test_coded_size_beyond_the_desktop_is_refused_and_the_session_goes_on(self):
        before, before_rgb = self.encode("before", "smptebars", f"{WIDTH}x{HEIGHT}", 10, 10)
        after, after_rgb = self.encode("after", "smptehdbars", f"{WIDTH}x{HEIGHT}", 3, 10)
        hostile, _ = self.encode("hostile", "testsrc2", "64x64", 10, 5)
        # Each sequence parameter set declares 1000 x 1000 macroblocks cropped back to 64x64;
        # the rest of it, the VUI included, is kept bit for bit.
        hostile_units = [[rewrite_sps(nal, mbs=(1000, 1000), crop_to=(64, 64))
                          if nal[0] & 0x1f == 7 else nal
                          for nal in unit] for unit in access_units(hostile)]
        self.assertEqual(sum(1 for u in hostile_units for n in u if n[0] & 0x1f == 7), 2)

        stream = os.path.join(self.dir, "before.h264")
        log = open(os.path.join(self.dir, "host.log"), "w")
        self.files.append(log)
        self.procs.append(popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "secret",
             "--monitor-text", f"1||1||{WIDTH}*{HEIGHT}||{WIDTH}*{HEIGHT}",
             "--stream", stream, "--fps", "10", "--repeat", "1",
             "--control", self.control_path, "--log", self.host_events],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        display = self.start_display(f"{WIDTH + 128}x{HEIGHT + 128}x24")
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb")
        for name in ("HALVANE_WINDOW_DUMP", "WAYLAND_DISPLAY", "HALVANE_FRAME_TRACE"):
            env.pop(name, None)
        stderr = open(os.path.join(self.dir, "view.err"), "w")
        self.files.append(stderr)
        view = start_view(VIEW, launch_text(HOST_ADDRESS, "MID-9"), env, stderr, self.procs)

        # Once the host has sent its whole stream and the window shows it, the memory the
        # session holds for such pictures is in place.
        deadline = time.time() + GUARD
        while not self.stream_ended():
            self.assertIsNone(view.poll(), self.diagnostics())
            self.assertLess(time.time(), deadline, "the stream did not end\n" + self.diagnostics())
            time.sleep(0.2)
        self.wait_until_shown(display, view, before_rgb)
        start = self.resident(view.pid)

        def memory_kept():
            self.assertIsNone(view.poll(), self.diagnostics())
            now = self.resident(view.pid)
            self.assertLess(now - start, MEMORY_GROWTH,
                            f"grew from {start >> 20} MB to {now >> 20} MB\n" + self.diagnostics())

        for unit in hostile_units:
            self.control("raw=" + frame_message(unit).hex())
        deadline = time.time() + GUARD
        while not self.logged("refused: larger than the host's desktop"):
            memory_kept()
            self.assertLess(time.time(), deadline, "no refusal logged\n" + self.diagnostics())
            time.sleep(0.1)
        # What the hostile frames would cost (each picture hundreds of megabytes, seconds of
        # concealment) would show within a few seconds.
        for _ in range(30):
            memory_kept()
            time.sleep(0.1)

        # The next acceptable key frame is shown.
        for unit in access_units(after):
            self.control("raw=" + frame_message(unit).hex())
        self.wait_until_shown(display, view, after_rgb)
        self.assertIsNone(view.poll(), self.diagnostics())
        self.assertLess(self.resident(view.pid) - start, MEMORY_GROWTH, self.diagnostics())


if __name__ == "__main__":
    unittest.main()
