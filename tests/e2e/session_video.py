#!/usr/bin/python3
"""HalvaneView shows the host's screen: the real program runs on an X server of its own
(Xvfb) against the fake host over the direct link (127.0.0.N:5970), which streams a still
test pattern made by ffmpeg. The program's window-dump diagnostic (HALVANE_WINDOW_DUMP)
saves what its session window shows; a few pixels of it are compared with ffmpeg's own
decode of the same stream.

usage: session_video.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = "127.0.0.57"
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached
WIDTH, HEIGHT = 640, 360


def read_ppm(path):
    """(width, height, rgb bytes) of a binary PPM (P6, maxval 255)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single white space after maxval
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos:]


class SessionVideoTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="halvane-e2e-video-")
        self.root = os.path.join(self.dir, "root")
        self.procs = []
        self.files = []

    def tearDown(self):
        # Each program runs in a process group of its own: xvfb-run leaves its X server and
        # the program behind when only the script is ended.
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        for f in self.files:
            f.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def ffmpeg(self, *args):
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
                       + list(args), check=True)

    def make_stream(self):
        """A still colour-bar pattern and ffmpeg's decode of its first picture as RGB."""
        stream = os.path.join(self.dir, "bars.h264")
        self.ffmpeg("-f", "lavfi", "-i", f"smptebars=size={WIDTH}x{HEIGHT}:rate=10", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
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

    def start_host(self, stream):
        log = open(os.path.join(self.dir, "host.log"), "w")
        self.files.append(log)
        p = subprocess.Popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "6", "--key", "secret",
             "--monitor-text", f"1||1||{WIDTH}*{HEIGHT}||{WIDTH}*{HEIGHT}",
             "--stream", stream, "--fps", "10", "--repeat", "0"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p

    def start_view(self, dump):
        launch = json.dumps({
            "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   HALVANE_WINDOW_DUMP=dump, QT_QPA_PLATFORM="xcb")
        env.pop("DISPLAY", None)
        stderr = open(os.path.join(self.dir, "view.err"), "w")
        self.files.append(stderr)
        p = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", VIEW, "-"], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=stderr,
            start_new_session=True)
        self.procs.append(p)
        p.stdin.write(launch.encode())
        p.stdin.close()
        return p

    def wait_for(self, path, view, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path):
                return True
            if view.poll() is not None:
                return False
            time.sleep(0.1)
        return False

    def diagnostics(self):
        out = []
        for name in ("view.err", "host.log",
                     "root/Library/Application Support/HLVViewForMac/HalvaneView7.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-4000:])
            except FileNotFoundError:
                pass
        return "\n".join(out)

    def test_window_shows_the_streamed_pattern(self):
        stream, reference = self.make_stream()
        self.assertEqual(len(reference), WIDTH * HEIGHT * 3)
        self.write_preferences()
        self.start_host(stream)
        dump = os.path.join(self.dir, "window.ppm")
        view = self.start_view(dump)
        self.assertTrue(self.wait_for(dump, view), "no window picture\n" + self.diagnostics())

        width, height, pixels = read_ppm(dump)
        # The window holds the host's screen at its own size (it fits the X screen).
        self.assertEqual((width, height), (WIDTH, HEIGHT), self.diagnostics())
        # The middle of the seven upper bars and of two lower patches: away from edges,
        # where chroma subsampling blurs colours.
        points = [(int(WIDTH * (i + 0.5) / 7), int(HEIGHT * 0.3)) for i in range(7)]
        points += [(WIDTH // 14, int(HEIGHT * 0.9)), (WIDTH // 2, int(HEIGHT * 0.9))]
        for x, y in points:
            shown = pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
            expected = reference[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]
            for got, want in zip(shown, expected):
                self.assertLessEqual(abs(got - want), 12,
                                     f"pixel {x},{y}: {tuple(shown)} not {tuple(expected)}")


if __name__ == "__main__":
    unittest.main()
