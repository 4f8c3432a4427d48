#!/usr/bin/python3
"""A session's end keeps what the user made: the real HalvaneView on Xvfb against the fake
host records the session (Session > Start Recording, clicked with xdotool where the
accessibility bus says the items are), and the session then ends in one of three ways:

- Session > End Session, clicked in the menu as a person would (the item must be enabled
  when the menu opens);
- the host ends it (message "host disabled" through the fake host's control socket);
- a termination signal (SIGTERM).

Each time the program ends with status 0, and the movie in Documents/Halvane was finished
before the process left: ffprobe reads it, and its last box is the fragment index that only
finishing the movie writes.

usage: session_end.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
import atspitree  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(151)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached


def top_level_boxes(path):
    """The types of the movie file's top-level boxes, in order."""
    boxes = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1 and at + 16 <= len(data):
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        if size < 8:
            break
        boxes.append(kind.decode("latin-1"))
        at += size
    return boxes


class SessionEndTest(ProgramsTestCase):
    prefix = "halvane-e2e-end-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.documents = os.path.join(self.dir, "docs")
        self.host_log = os.path.join(self.dir, "host.jsonl")
        self.control = os.path.join(self.dir, "control")
        os.makedirs(self.documents)
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        self.display = self.start_display("1280x900x24")
        self.start_host()
        self.view = self.start_view()

    def make_picture(self):
        stream = os.path.join(self.dir, "picture.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=5", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5",
                    "-x264-params", "repeat-headers=1", "-f", "h264", stream)
        return stream

    def start_host(self):
        out = open(os.path.join(self.dir, "host.out"), "w")
        self.files.append(out)
        self.procs.append(popen(
            [FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "secret", "--monitor-text", "1||1||320*240||320*240",
             "--stream", self.make_picture(), "--fps", "5",
             "--repeat", "0", "--log", self.host_log, "--control", self.control],
            stdout=out, stderr=subprocess.STDOUT, start_new_session=True))

    def start_view(self):
        launch = json.dumps({
            "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-END",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=self.display, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy",
                   XDG_DOCUMENTS_DIR=self.documents,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.pop("WAYLAND_DISPLAY", None)
        err = open(os.path.join(self.dir, "view.err"), "w")
        self.files.append(err)
        p = popen([VIEW, "-"], env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                  stderr=err, start_new_session=True)
        self.procs.append(p)
        p.stdin.write(launch.encode() + b"\n")
        p.stdin.close()
        return p

    def diagnostics(self):
        out = []
        for name in ("view.err", "host.out", "host.jsonl",
                     "root/Library/Application Support/HLVViewForMac/HalvaneView7.log"):
            try:
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-3000:])
            except FileNotFoundError:
                pass
        return "\n".join(out)

    def wait(self, what, predicate, timeout=120):
        # Waits on what the other processes write and show; the bound only ends a broken run.
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.2)
        self.fail(f"{what}: not within {timeout} s\n" + self.diagnostics())

    def setup_done(self):
        try:
            with open(self.host_log) as f:
                return any(json.loads(line).get("step") == "done" for line in f
                           if line.endswith("\n"))
        except FileNotFoundError:
            return False

    # ---- The menus, where the accessibility bus says they are ----

    def click(self, box):
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.display), check=True)

    def choose(self, title):
        """Session > title, once the item shows enabled."""
        self.click(self.wait("the Session menu",
                             lambda: atspitree.shown_menu_item(Atspi, "Session", shown=False)))
        self.click(self.wait(f"{title} shown enabled",
                             lambda: atspitree.shown_menu_item(Atspi, title, enabled=True)))

    # ---- The recording ----

    def movie(self):
        folder = os.path.join(self.documents, "Halvane")
        names = [n for n in os.listdir(folder) if n.endswith(".m4v")] \
            if os.path.isdir(folder) else []
        return os.path.join(folder, names[0]) if len(names) == 1 else None

    def record(self):
        """A recording of a few seconds of the running session."""
        self.wait("the session set up", self.setup_done)
        self.choose("Start Recording")
        movie = self.wait("the movie begun", self.movie)
        # Two whole fragments (a second each) are in the file: pictures are being recorded.
        self.wait("pictures recorded", lambda: top_level_boxes(movie).count("moof") >= 2)
        return movie

    def ended(self):
        self.wait("the program ended", lambda: self.view.poll() is not None)
        self.assertEqual(self.view.returncode, 0, self.diagnostics())

    def check_finished(self, movie):
        boxes = top_level_boxes(movie)
        self.assertEqual(boxes[-1], "mfra", f"{boxes}\n" + self.diagnostics())
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams",
                              "-of", "json", movie], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        video = json.loads(out.stdout)["streams"][0]
        self.assertEqual(video["codec_name"], "h264")
        self.assertGreaterEqual(int(video["nb_read_frames"]), 8)

    def test_end_session_from_the_menu(self):
        movie = self.record()
        self.choose("End Session")
        self.ended()
        self.check_finished(movie)

    def test_the_host_ends_the_session(self):
        movie = self.record()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control)
            s.sendall(b"disabled\n")
            self.assertEqual(s.makefile().readline().strip(), "OK")
        self.ended()
        self.check_finished(movie)

    def test_a_termination_signal_ends_the_session(self):
        movie = self.record()
        self.view.send_signal(signal.SIGTERM)
        self.ended()
        self.check_finished(movie)


if __name__ == "__main__":
    unittest.main(verbosity=2)
