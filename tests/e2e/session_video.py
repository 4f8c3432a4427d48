#!/usr/bin/python3
"""HalvaneView shows the host's screen: the real program runs on an X server of its own
(Xvfb, larger than the host's screen) against the fake host over the direct link
(127.0.0.N:5970), which streams a still test pattern made by ffmpeg, at 640x360, 1920x1080
and 3840x2160. What the X server shows is captured from outside the program (ffmpeg's
x11grab), the session window is found on it with xwininfo, and its picture is compared
with ffmpeg's own decode of the same stream.

usage: session_video.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from screen import grab_pixels  # noqa: E402
from xdisplay import shown_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(57)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached
WINDOW_TITLE = "HalvaneView"
# Both sides convert BT.601 limited-range 4:2:0 to RGB, with their own rounding and chroma
# upsampling: a few levels apart in flat areas, more along colour edges.
POINT_TOLERANCE = 12
MEAN_TOLERANCE = 6
# Both painters run here: the OpenGL one on Mesa's software renderer under Xvfb.
PAINTERS = ("software", "gl")
# What the software painter logs once it converts a picture straight into the window.
DIRECT_LINE = "video: pictures at the window's size go straight into its backing store"
# ... and once it has put the window's backing store in memory as the window was shown.
STORE_READY_LINE = "video: the window's backing store is in memory before its first paint"
# Said once a picture of 1920x1080 or more has been converted in bands; the program gives
# half the machine's cores less one, at most three, to helpers.
BANDS_LINE = "video: large pictures are converted in bands on {} threads"
# Said once a picture is converted while the decoder is busy with the next (frames sent as
# fast as they decode): the conversion then takes no helper.
BUSY_DECODER_LINE = ("video: while the decoder is busy, large pictures are converted on the GUI "
                     "thread alone")
# ... and once a frame goes to the X server in bands, each flushed as it is written, while
# the decoder is busy.
HAND_OVER_LINE = "video: while the decoder is busy, frames go to the X server in 8 bands"
# ... and once a frame, at the window's size with nothing over it, goes to the X server whole
# as soon as it is converted, without a repaint of the window.
HAND_OVER_WHOLE_LINE = ("video: new frames go to the X server as soon as they are converted, "
                        "outside the window's repaint")
# ... and once frames go to the decoding thread, the reader reading the next meanwhile.
DECODING_THREAD_LINE = ("video: while the decoder holds frames up, they are decoded on a thread "
                        "of their own as the next is read")
TOUCHED_LINE = "video: the window's backing store was touched on {} threads before its first paint"
BAND_HELPERS = min(max((os.cpu_count() or 1) // 2 - 1, 0), 3)


class SessionVideoTest(ProgramsTestCase):
    prefix = "halvane-e2e-video-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")

    def make_stream(self, width, height, key_every=10, seconds=2):
        """A still colour-bar pattern of `seconds` at ten frames a second, a key frame every
        `key_every` frames, and ffmpeg's decode of its first picture as RGB."""
        stream = os.path.join(self.dir, "bars.h264")
        self.ffmpeg("-f", "lavfi", "-i", f"smptebars=size={width}x{height}:rate=10",
                    "-t", str(seconds),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", str(key_every),
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        reference = os.path.join(self.dir, "reference.rgb")
        self.ffmpeg("-i", stream, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    reference)
        with open(reference, "rb") as f:
            return stream, f.read()

    def write_preferences(self):
        # The direct link is tried when the LAN option is on and the host's public address
        # is this computer's.
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)

    def start_host(self, stream, width, height, fps=10, repeat=0, at_once_every=0):
        log = open(os.path.join(self.dir, "host.log"), "w")
        self.files.append(log)
        p = popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "secret",
             "--monitor-text", f"1||1||{width}*{height}||{width}*{height}",
             "--stream", stream, "--fps", str(fps), "--repeat", str(repeat)]
            + (["--at-once-every", str(at_once_every)] if at_once_every else []),
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p


    def start_view(self, display, painter, trace=None):
        launch = json.dumps({
            "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", HALVANE_VIDEO_PAINTER=painter)
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("HALVANE_FRAME_TRACE", None)
        if trace:
            env["HALVANE_FRAME_TRACE"] = trace
        stderr = open(os.path.join(self.dir, "view.err"), "w")
        self.files.append(stderr)
        p = popen(
            [VIEW, "-"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=stderr, start_new_session=True)
        self.procs.append(p)
        p.stdin.write(launch.encode() + b"\n")
        p.stdin.close()
        return p

    def session_window(self, display):
        """(x, y, width, height) on the screen of the shown session window, or None."""
        return shown_window(display, WINDOW_TITLE)

    def screenshot(self, display):
        """(width, height, rgb bytes) of the whole X screen."""
        return grab_pixels(display, self.dir)

    def compare(self, screen, window, reference, size):
        """None when the window shows the reference picture, else what differs."""
        screen_width, _, pixels = screen
        x0, y0, width, height = window
        # The menu bar and the toolbar sit above the picture: the window is that much taller.
        if width != size[0] or height < size[1]:
            return f"window is {width}x{height}, not {size[0]}x{size[1]} below its bars"
        y0 += height - size[1]

        def shown(x, y):
            at = ((y0 + y) * screen_width + x0 + x) * 3
            return pixels[at:at + 3]

        def expected(x, y):
            at = (y * width + x) * 3
            return reference[at:at + 3]

        # The middle of the seven upper bars and of two lower patches: away from edges,
        # where chroma subsampling blurs colours.
        points = [(int(width * (i + 0.5) / 7), int(height * 0.3)) for i in range(7)]
        points += [(width // 14, int(height * 0.9)), (width // 2, int(height * 0.9))]
        for x, y in points:
            got, want = shown(x, y), expected(x, y)
            if any(abs(a - b) > POINT_TOLERANCE for a, b in zip(got, want)):
                return f"pixel {x},{y}: {tuple(got)} not {tuple(want)}"
        # The whole picture, edges included, on average; at most about 400 rows of it.
        total = 0
        rows = range(0, height, max(1, height // 400))
        for y in rows:
            row = ((y0 + y) * screen_width + x0) * 3
            got = pixels[row:row + width * 3]
            want = reference[y * width * 3:(y + 1) * width * 3]
            total += sum(abs(a - b) for a, b in zip(got, want))
        mean = total / (width * len(rows) * 3)
        if mean > MEAN_TOLERANCE:
            return f"mean difference {mean:.2f} over the picture"
        return None

    def diagnostics(self):
        out = []
        for name in ("view.err", "host.log", "xvfb.err",
                     "root/Library/Application Support/HLVViewForMac/HalvaneView7.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-4000:])
            except FileNotFoundError:
                pass
        return "\n".join(out)

    @staticmethod
    def has_huge_page_mapping(pid, at_least):
        """Whether the process has a mapping of at least `at_least` bytes advised for huge
        pages (the "hg" flag of /proc/PID/smaps)."""
        size = 0
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if line.startswith("Size:"):
                    size = int(line.split()[1]) * 1024
                elif line.startswith("VmFlags:") and " hg" in line and size >= at_least:
                    return True
        return False

    @staticmethod
    def threads_with_policy(pid, policy):
        """The names of the process's threads that run under scheduling `policy` (the
        "policy" field of /proc/PID/task/TID/stat)."""
        names = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue  # the thread ended meanwhile
            # The name, in parentheses, may hold blanks: the fields after it start at state.
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[41 - 3]) == policy:
                names.append(stat[stat.index("(") + 1:stat.rindex(")")])
        return names

    def logged(self, text):
        with open(os.path.join(self.dir, "view.err"), errors="replace") as f:
            return any(text in line for line in f)

    def painter_in_use(self):
        """The painter the program logged that it runs, or None before it said."""
        with open(os.path.join(self.dir, "view.err"), errors="replace") as f:
            for line in f:
                if line.startswith("video painter: "):
                    return line.split()[2]
        return None

    def shows_the_streamed_pattern(self, width, height):
        stream, reference = self.make_stream(width, height)
        self.assertEqual(len(reference), width * height * 3)
        for painter in PAINTERS:
            with self.subTest(painter=painter):
                self.shows_the_pattern_with(painter, stream, reference, width, height)
            self.stop_programs()

    def shows_the_pattern_with(self, painter, stream, reference, width, height, fps=10,
                               repeat=0, trace=None, at_once_every=0):
        self.write_preferences()
        self.start_host(stream, width, height, fps, repeat, at_once_every)
        # A screen larger than the host's, so the window shows it at its own size.
        display = self.start_display(f"{width + 128}x{height + 128}x24")
        self.shown_display = display
        view = self.start_view(display, painter, trace)
        self.shown_view = view

        # The picture arrives once the program has connected and decoded a frame: look at
        # the screen until it shows, the program ends, or it is plainly not coming.
        last = "no session window on the screen"
        deadline = time.time() + 90
        while time.time() < deadline and view.poll() is None:
            window = self.session_window(display)
            if window is not None:
                # The window holds the host's screen at its own size (it fits the X screen)
                # under its bars.
                last = self.compare(self.screenshot(display), window, reference,
                                    (width, height))
                if last is None:
                    # The painter asked for is the one that drew it, and the software one
                    # wrote the picture, which has the window's size, straight into the
                    # window's backing store.
                    self.assertEqual(self.painter_in_use(), painter, self.diagnostics())
                    # The decoder's pictures lie in memory advised for huge pages, whichever
                    # painter shows them (pictures of 2 MiB or more: 1080p and up).
                    if width * height * 3 // 2 >= 2 << 20:
                        self.assertTrue(self.has_huge_page_mapping(view.pid, width * height),
                                        self.diagnostics())
                    if painter == "software":
                        self.assertTrue(self.logged(DIRECT_LINE), self.diagnostics())
                        self.assertTrue(self.logged(STORE_READY_LINE), self.diagnostics())
                        # A store of 8 MiB or more (1080p and up) is touched on every thread
                        # the conversion may use; a smaller one on the GUI thread alone.
                        touched = self.logged(TOUCHED_LINE.format(BAND_HELPERS + 1))
                        if width * height < 1920 * 1080 or BAND_HELPERS == 0:
                            self.assertFalse(self.logged("backing store was touched on"),
                                             self.diagnostics())
                        else:
                            self.assertTrue(touched, self.diagnostics())
                        self.assertTrue(self.logged(HAND_OVER_WHOLE_LINE), self.diagnostics())
                        # In bands from 1080p; smaller ones in one pass, the helpers not worth
                        # waking.
                        banded = self.logged(BANDS_LINE.format(BAND_HELPERS + 1))
                        if width * height < 1920 * 1080:
                            self.assertFalse(banded, self.diagnostics())
                        elif BAND_HELPERS > 0:
                            self.assertTrue(banded, self.diagnostics())
                    return
            time.sleep(0.2)
        self.fail(last + "\n" + self.diagnostics())

    def wait_for_every_frame(self, trace, frames):
        """{event: {frame: nanoseconds}} of the trace once each of `frames` frames received
        has been painted or replaced."""
        deadline = time.time() + 90
        while True:
            events = self.read_trace(trace)
            recv, paint, drop = (events.get(k, {}) for k in ("recv", "paint", "drop"))
            if len(recv) == frames and set(recv) == set(paint) | set(drop):
                return events
            self.assertLess(time.time(), deadline,
                            f"{len(recv)} received, {len(paint)} painted, "
                            f"{len(drop)} replaced\n" + self.diagnostics())
            time.sleep(0.2)

    def frames_sent_in_pairs_are_painted(self, key_every):
        """The host sends every third frame right behind the one before it, long after the
        program's first second and a third of a second after the pair before: the first of
        each pair has not been painted yet when the second comes. It is given a short wait
        for its paint, and is shown, not replaced unseen."""
        # Small pictures: the second of a pair is decoded in a fraction of a millisecond,
        # before the GUI thread has taken the first, which would be replaced without the wait.
        # Nine seconds: on a loaded machine the program may take the first seconds' frames
        # late and all at once, which leaves fewer pairs past its first second to count.
        stream, reference = self.make_stream(256, 144, key_every=key_every, seconds=9)
        frames = 90
        for painter in PAINTERS:
            with self.subTest(painter=painter):
                trace = os.path.join(self.dir, f"trace-{painter}")
                self.shows_the_pattern_with(painter, stream, reference, 256, 144, fps=10,
                                            repeat=1, trace=trace, at_once_every=3)
                events = self.wait_for_every_frame(trace, frames)
                recv, drop = events["recv"], events.get("drop", {})
                first = min(recv.values())
                # Frames are numbered from 1 here and from 0 by the host: frame 3n comes
                # with the one after it. Those of the first second and a bit are left out:
                # then every frame waits for its paint anyway.
                firsts = sorted(seq for seq, at in recv.items()
                                if seq % 3 == 0 and at - first >= 1_200_000_000)
                self.assertGreaterEqual(len(firsts), 15, self.diagnostics())
                replaced = [seq for seq in firsts if seq in drop]
                # A paint later than the wait on a loaded machine may still lose one.
                self.assertLessEqual(len(replaced), len(firsts) // 8,
                                     f"replaced unpainted: {replaced} of {firsts}\n" +
                                     self.diagnostics())
            self.stop_programs()

    def test_a_frame_that_comes_with_the_next_is_painted(self):
        """A frame that finds the one before it not painted yet waits a little for that
        paint instead of replacing it."""
        self.frames_sent_in_pairs_are_painted(key_every=90)

    def test_a_frame_that_comes_with_the_next_key_frame_is_painted(self):
        """At a key frame the program lets go of a frame not painted yet, after the same
        short wait for its paint. The key frames are the host's frames 0, 3, 6...: each
        comes with the frame before it."""
        self.frames_sent_in_pairs_are_painted(key_every=3)

    def test_frames_sent_before_the_window_paints_are_each_painted(self):
        """The host sends its whole stream at once as the session is set up, while the
        window that shows it is still being made and mapped: each frame waits for a paint
        to take the one before it instead of replacing it unseen, for the program's first
        second of frames. The stream has one key frame, since at a key frame the program
        lets go of a frame not yet painted."""
        stream, reference = self.make_stream(640, 360, key_every=20)
        frames = 20  # two seconds at ten frames a second
        for painter in PAINTERS:
            with self.subTest(painter=painter):
                trace = os.path.join(self.dir, f"trace-{painter}")
                self.shows_the_pattern_with(painter, stream, reference, 640, 360, fps=0,
                                            repeat=1, trace=trace)
                # Every frame received ends painted or replaced.
                events = self.wait_for_every_frame(trace, frames)
                recv, paint, drop = (events.get(k, {}) for k in ("recv", "paint", "drop"))
                first = min(recv.values())
                early = sorted(seq for seq, at in drop.items() if at - first < 1_000_000_000)
                self.assertEqual(early, [], f"replaced unpainted within the first second; "
                                            f"{len(paint)} of {frames} painted")
            self.stop_programs()

    def read_trace(self, path):
        """{event: {frame: nanoseconds}} from the program's frame trace."""
        events = {}
        try:
            with open(path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 3 and line.endswith("\n"):
                        events.setdefault(parts[0], {}).setdefault(int(parts[1]), int(parts[2]))
        except FileNotFoundError:
            pass
        return events

    def test_screen_shows_the_streamed_pattern(self):
        self.shows_the_streamed_pattern(640, 360)

    def test_1080p_screen_shows_the_streamed_pattern(self):
        self.shows_the_streamed_pattern(1920, 1080)

    def test_4k_screen_shows_the_streamed_pattern(self):
        self.shows_the_streamed_pattern(3840, 2160)

    def test_1080p_sent_as_fast_as_it_decodes_goes_to_the_server_in_bands(self):
        """A stream sent without pause keeps the decoder busy: frames are decoded on a thread
        of their own while the next is read (the reader yielding its processor), each frame
        is handed to the X server in bands as they are written, and the screen shows the
        picture as before."""
        stream, reference = self.make_stream(1920, 1080)
        self.shows_the_pattern_with("software", stream, reference, 1920, 1080, fps=0, repeat=0)
        self.still_shows_the_pattern_once_logged(DECODING_THREAD_LINE, reference, 1920, 1080)
        # The reader, reading ahead of the decoding thread, no longer takes its processor
        # when woken (the batch policy, SCHED_BATCH = 3), and the decoder's threads keep the
        # usual one.
        deadline = time.time() + 60
        while not self.threads_with_policy(self.shown_view.pid, 3):
            self.assertLess(time.time(), deadline, self.diagnostics())
            time.sleep(0.2)
        self.assertNotIn("videoDecode", self.threads_with_policy(self.shown_view.pid, 3))
        self.still_shows_the_pattern_once_logged(HAND_OVER_LINE, reference, 1920, 1080)

    def test_4k_sent_as_fast_as_it_decodes_leaves_the_decoder_its_cores(self):
        """A 4K stream sent without pause keeps the decoder busy: each picture is converted
        while the next is being decoded, on the GUI thread alone, and the screen shows it as
        before. A machine with fewer than four cores has no helper, and nothing changes."""
        stream, reference = self.make_stream(3840, 2160)
        self.shows_the_pattern_with("software", stream, reference, 3840, 2160, fps=0, repeat=0)
        if BAND_HELPERS == 0:
            self.assertFalse(self.logged(BUSY_DECODER_LINE), self.diagnostics())
            return
        self.still_shows_the_pattern_once_logged(BUSY_DECODER_LINE, reference, 3840, 2160)

    def still_shows_the_pattern_once_logged(self, line, reference, width, height):
        """Waits for the running program to log `line`, then compares the screen again. The
        first second's frames wait for their paints, so the decoder is busy only after."""
        deadline = time.time() + 60
        while not self.logged(line):
            self.assertLess(time.time(), deadline, self.diagnostics())
            time.sleep(0.2)
        display = self.shown_display
        window = self.session_window(display)
        self.assertIsNotNone(window, self.diagnostics())
        self.assertIsNone(self.compare(self.screenshot(display), window, reference, (width, height)),
                          self.diagnostics())


if __name__ == "__main__":
    unittest.main()
