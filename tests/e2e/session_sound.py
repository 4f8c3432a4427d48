#!/usr/bin/python3
"""The host's sound plays once the toolbar's sound button is pressed: the real HalvaneView
runs on an X server of its own (Xvfb) against the fake host, which serves the sound channel
with ffmpeg-made AAC. xdotool presses the button; SDL's "disk" driver writes what the
session plays to a file, compared with ffmpeg's decode of the same frames. The fake host's
logs show the mute messages, the keep-alives and when the sound channel connected.

The toolbar's buttons are found as X windows of their own (QT_USE_NATIVE_WINDOWS): the
sound button is the left one of the toolbar's two buttons, at the right of its title.

usage: session_sound.py HALVANEVIEW FAKE_HOST"""
import array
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
from programs import ProgramsTestCase  # noqa: E402
from xdisplay import shown_window, toolbar_button  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(58)  # the fixed ports 5970 and 5980 need an address of their own
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"
RATE = 44100
# The same libavcodec decodes on both sides: the samples agree but for float rounding.
SAMPLE_TOLERANCE = 1e-4


class SessionSoundTest(ProgramsTestCase):
    prefix = "halvane-e2e-sound-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.host_log = os.path.join(self.dir, "host.jsonl")
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.played = os.path.join(self.dir, "played.f32")

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "w")
        self.files.append(out)
        p = subprocess.Popen(args, stdout=kw.pop("stdout", out), stderr=out,
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def make_sound(self):
        tone = os.path.join(self.dir, "tone.aac")
        self.ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={RATE}:duration=60",
                    "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", tone)
        reference = os.path.join(self.dir, "reference.f32")
        self.ffmpeg("-i", tone, "-f", "f32le", "-ac", "2", reference)
        with open(reference, "rb") as f:
            samples = array.array("f")
            samples.frombytes(f.read())
        return tone, samples

    def make_video(self):
        """A picture for the session window, streamed with the sound as a host does."""
        stream = os.path.join(self.dir, "picture.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        return stream

    def write_preferences(self):
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)

    def start_host(self, tone, video):
        return self.start([FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
                           "--minor", "6", "--key", "secret", "--sound", tone,
                           "--sound-form", "long",
                           "--monitor-text", "1||1||320*240||320*240",
                           "--stream", video, "--fps", "10", "--repeat", "0",
                           "--log", self.host_log, "--input-log", self.input_log], "host.out")

    def start_view(self, display):
        launch = json.dumps({
            "host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_USE_NATIVE_WINDOWS="1",
                   SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.played)
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        p = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.DEVNULL)
        p.stdin.write(launch.encode() + b"\n")
        p.stdin.close()
        return p

    def events(self, path, kind=None):
        try:
            with open(path) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in lines if kind is None or e.get("event", e.get("type")) == kind]

    def mutes(self):
        """The sound-on digits of the mute messages the host received, in order."""
        return [chr(m["hex"][2:4] and int(m["hex"][2:4], 16))
                for m in self.events(self.input_log)
                if m.get("byte") == 0x42 and len(m.get("hex", "")) >= 4]

    def wait(self, what, condition, view, guard=60):
        # Waits on what the other processes write; the bound is only a guard.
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

    def sound_button(self, display, window):
        """The sound button's centre on the screen, or None while it is not shown: the
        left one of the toolbar's two buttons."""
        return toolbar_button(display, window, 2)

    def press(self, display, point):
        x, y = point
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       check=True, env=dict(os.environ, DISPLAY=display))

    def played_samples(self):
        with open(self.played, "rb") as f:
            data = f.read()
        samples = array.array("f")
        samples.frombytes(data[: len(data) // 4 * 4])
        return samples

    def find_in(self, reference, block):
        """Where block starts in reference (a whole stereo frame), or None."""
        first = block[0]
        for start in range(0, len(reference) - len(block), 2):
            if abs(reference[start] - first) > SAMPLE_TOLERANCE:
                continue
            if all(abs(reference[start + k] - block[k]) <= SAMPLE_TOLERANCE
                   for k in range(0, len(block))):
                return start
        return None

    def diagnostics(self):
        out = []
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        for path in (log, os.path.join(self.dir, "view.err"), os.path.join(self.dir, "host.out")):
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    text = f.read()
                marked = [line for line in text.splitlines()
                          if re.search("reconnection start|Unknown|fail|refused", line, re.I)]
                out.append(f"--- {os.path.basename(path)}\n" + "\n".join(marked[:20])
                           + "\n...\n" + text[-2000:])
        kinds = {}
        for e in self.events(self.host_log):
            kinds[e.get("event")] = kinds.get(e.get("event"), 0) + 1
        out.append(f"--- host events {kinds}")
        out.append(f"--- input {self.events(self.input_log)[-20:]}")
        return "\n".join(out)

    def test_sound_button_plays_the_hosts_sound_and_mutes_it(self):
        tone, reference = self.make_sound()
        self.write_preferences()
        self.start_host(tone, self.make_video())
        display = self.start_display("1280x1024x24")
        view = self.start_view(display)
        window = self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)

        # The direct link's sound channel opens with the session; nothing plays yet.
        self.wait("the sound channel did not connect",
                  lambda: self.events(self.host_log, "sound-connected"), view)
        button = self.wait("no sound button", lambda: self.sound_button(display, window), view)
        self.assertEqual(self.mutes(), [])
        time.sleep(1)
        before = self.played_samples() if os.path.exists(self.played) else array.array("f")
        self.assertFalse(any(before), "sound played before the button was pressed")

        # First press: "sound on" (mute state 0), and the player starts.
        self.press(display, button)
        self.wait("no sound-on message", lambda: self.mutes() == ["1"], view)
        # Two seconds of sound after the first sample.
        block = 2 * RATE  # one second, stereo

        def enough():
            s = self.played_samples()
            nonzero = next((i for i, v in enumerate(s) if v != 0.0), None)
            return nonzero is not None and len(s) - nonzero >= 3 * block and (s, nonzero)

        samples, first = self.wait("the session played no sound", enough, view)
        # Past the decoder's first frames, where a decode that starts mid-stream differs.
        start = first - first % 2 + 8 * 1024 * 2
        played = samples[start:start + block]
        at = self.find_in(reference, played[:4096])
        self.assertIsNotNone(at, "the played samples are not in ffmpeg's decode\n"
                             + self.diagnostics())
        mismatched = sum(1 for k in range(len(played))
                         if abs(reference[at + k] - played[k]) > SAMPLE_TOLERANCE)
        self.assertEqual(mismatched, 0, "played samples differ from ffmpeg's decode")

        # The next presses mute and unmute.
        self.press(display, button)
        self.wait("no mute message", lambda: self.mutes() == ["1", "0"], view)
        self.press(display, button)
        self.wait("no unmute message", lambda: self.mutes() == ["1", "0", "1"], view)
        # The channel is kept alive every five seconds.
        self.wait("no keep-alive", lambda: self.events(self.host_log, "sound-keepalive"), view,
                  guard=30)


if __name__ == "__main__":
    unittest.main()
