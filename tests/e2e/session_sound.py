#!/usr/bin/python3
"""The host's sound plays once the toolbar's sound button is pressed: the real HalvaneView
runs on an X server of its own (Xvfb) against the fake host, which serves the sound channel
with ffmpeg-made AAC. xdotool presses the button; SDL's "disk" driver writes what the
session plays to a file, compared with ffmpeg's decode of the same frames. The fake host's
logs show the mute messages, the keep-alives and when the sound channel connected.

The toolbar's buttons are found as X windows of their own (QT_USE_NATIVE_WINDOWS): the
sound button is the left one of the toolbar's two buttons, at the right of its title.

Through the relay the session goes by the scripted broker and relay proxy of tests/peers
(TLS WebSocket, a throw-away test CA): the sound link ("_rs") opens only with the press.

usage: session_sound.py HALVANEVIEW FAKE_HOST BROKER_AUTH RELAY_AUTH
       (the Authorization values the viewer was built to send)"""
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
from programs import ProgramsTestCase, popen  # noqa: E402
from xdisplay import shown_toolbar_button, shown_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BROKER_AUTH = sys.argv.pop(1)
RELAY_AUTH = sys.argv.pop(1)
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
HOST_NAME = "Studio"
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(15)  # the fixed ports 5970 and 5980 need an address of their own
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
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out,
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

    def write_preferences(self, lan=True):
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1 if lan else 0,
                           "externalIp": PUBLIC_ADDRESS}, f)

    def start_host(self, tone, video, sound_faults=()):
        return self.start([FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
                           "--minor", "24", "--key", "secret", "--sound", tone,
                           "--sound-form", "long", *sound_faults,
                           "--monitor-text", "1||1||320*240||320*240",
                           "--stream", video, "--fps", "10", "--repeat", "0",
                           "--log", self.host_log, "--input-log", self.input_log], "host.out")

    def start_view(self, display, broker_port=None, ca_file=None):
        launch = {
            "host_name": HOST_NAME, "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        }
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_USE_NATIVE_WINDOWS="1",
                   SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.played)
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        if broker_port is not None:
            launch.update({"proxy_topic": "ana@example.com",
                           "connection_broker": f"localhost:{broker_port}"})
            env["HALVANE_CA_FILE"] = ca_file
            # Loopback only: no proxy from the environment may take the TLS links elsewhere.
            for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                         "all_proxy", "ALL_PROXY"):
                env.pop(name, None)
        launch = json.dumps(launch)
        p = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.DEVNULL)
        p.stdin.write(launch.encode() + b"\n")
        p.stdin.close()
        return p

    def wait_for_ports(self, path, names, proc, guard=60):
        """The integer after each of names in proc's output file (a peer's "PORT n")."""
        deadline = time.time() + guard
        while time.time() < deadline and proc.poll() is None:
            found = {}
            with open(path, errors="replace") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and parts[0] in names and line.endswith("\n"):
                        found[parts[0]] = int(parts[1])
            if all(n in found for n in names):
                return [found[n] for n in names]
            time.sleep(0.1)
        with open(path, errors="replace") as f:
            self.fail(f"{os.path.basename(path)} did not start:\n" + f.read()[-1500:])

    def start_peer(self, name, program, script, authorization, ca_dir):
        script_path = os.path.join(self.dir, f"{name}-script.json")
        with open(script_path, "w") as f:
            json.dump(script, f)
        proc = self.start(["/usr/bin/python3", os.path.join(PEERS, program),
                           "--cert", os.path.join(ca_dir, "server.pem"),
                           "--key", os.path.join(ca_dir, "server.key"),
                           "--script", script_path,
                           "--log", os.path.join(self.dir, f"{name}.jsonl"),
                           "--authorization", authorization], f"{name}.out")
        return proc, os.path.join(self.dir, f"{name}.out")

    def start_relay_session(self, tone, video):
        """Relay and broker on loopback, the fake host joined to the relay's host side;
        returns the broker's port and the CA file the viewer is to trust."""
        ca_dir = os.path.join(self.dir, "ca")
        subprocess.run(["/bin/bash", os.path.join(PEERS, "make_test_ca.sh"), ca_dir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        relay, relay_out = self.start_peer(
            "relay", "relay_proxy.py", {"host_wait": 30, "session": [{}],
                                        "sound": [{"pair": True}]}, RELAY_AUTH, ca_dir)
        relay_port, host_port = self.wait_for_ports(relay_out, ["PORT", "HOSTPORT"], relay)
        host = self.start([FAKE_HOST, "--relay-port", str(host_port), "--major", "7",
                           "--minor", "24", "--key", "secret", "--sound", tone,
                           "--sound-form", "long",
                           "--monitor-text", "1||1||320*240||320*240",
                           "--stream", video, "--fps", "10", "--repeat", "0",
                           "--log", self.host_log, "--input-log", self.input_log], "host.out")
        self.wait_for_ports(os.path.join(self.dir, "host.out"), ["PORT"], host)
        broker_script = {"connections": [{"steps": [
            {"send": {"type": "host_details", "host_details": [{"host_name": HOST_NAME}]}},
            {"await": {"message_type": "MESSAGE_TO"}},
            {"send": {"type": "BestProxy", "hostdesc": HOST_NAME,
                      "bestproxy": f"localhost:{relay_port}"}}]}]}
        broker, broker_out = self.start_peer("broker", "broker.py", broker_script,
                                             BROKER_AUTH, ca_dir)
        (broker_port,) = self.wait_for_ports(broker_out, ["PORT"], broker)
        return broker_port, os.path.join(ca_dir, "ca.pem")

    def relay_links(self, kind, event="request"):
        return [e for e in self.events(os.path.join(self.dir, "relay.jsonl"), event)
                if e.get("link") == kind]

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

    def sound_button(self, display):
        """The sound button's centre on the screen, or None while it is not shown: the
        left one of the toolbar's two buttons."""
        return shown_toolbar_button(display, WINDOW_TITLE, 2)

    def press_sound(self, display, view):
        """Presses the sound button where it is now shown."""
        x, y = self.wait("no sound button", lambda: self.sound_button(display), view)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       check=True, env=dict(os.environ, DISPLAY=display))

    def played_samples(self):
        # The device (and its file) opens with the first sound the session plays.
        try:
            with open(self.played, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = b""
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
        for path in (log, os.path.join(self.dir, "view.err"), os.path.join(self.dir, "host.out"),
                     os.path.join(self.dir, "relay.out"), os.path.join(self.dir, "broker.out")):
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
        self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)

        # The direct link's sound channel opens with the session; nothing plays yet.
        self.wait("the sound channel did not connect",
                  lambda: self.events(self.host_log, "sound-connected"), view)
        self.wait("no sound button", lambda: self.sound_button(display), view)
        self.assertEqual(self.mutes(), [])
        time.sleep(1)
        before = self.played_samples() if os.path.exists(self.played) else array.array("f")
        self.assertFalse(any(before), "sound played before the button was pressed")

        # First press: "sound on" (mute state 0), and the player starts.
        self.press_sound(display, view)
        self.wait("no sound-on message", lambda: self.mutes() == ["1"], view)
        self.check_played(reference, view)

        # The next presses mute and unmute.
        self.press_sound(display, view)
        self.wait("no mute message", lambda: self.mutes() == ["1", "0"], view)
        self.press_sound(display, view)
        self.wait("no unmute message", lambda: self.mutes() == ["1", "0", "1"], view)
        # The channel is kept alive every five seconds.
        self.wait("no keep-alive", lambda: self.events(self.host_log, "sound-keepalive"), view,
                  guard=30)

    def test_junk_and_short_packets_leave_the_good_sound_playing(self):
        # Junk bytes before every packet; the link's first packets each followed by a body
        # shorter than its packet header.
        tone, reference = self.make_sound()
        self.write_preferences()
        self.start_host(tone, self.make_video(), ("--sound-junk", "7", "--sound-short", "40"))
        display = self.start_display("1280x1024x24")
        view = self.start_view(display)
        self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)
        self.wait("the host sent no short packets",
                  lambda: len(self.events(self.host_log, "sound-short-packet")) == 40, view)
        self.press_sound(display, view)
        self.wait("no sound-on message", lambda: self.mutes() == ["1"], view)
        self.check_played(reference, view)
        # The channel is still read and kept alive: the session and its sound link go on.
        self.wait("no keep-alive", lambda: self.events(self.host_log, "sound-keepalive"), view,
                  guard=30)
        self.assertIsNone(view.poll())
        self.assertEqual(self.events(self.host_log, "sound-closed"), [])

    def test_relay_opens_the_sound_link_with_the_press(self):
        tone, reference = self.make_sound()
        self.write_preferences(lan=False)
        broker_port, ca_file = self.start_relay_session(tone, self.make_video())
        display = self.start_display("1280x1024x24")
        view = self.start_view(display, broker_port, ca_file)
        self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)
        self.wait("the session did not go through the relay",
                  lambda: self.relay_links("session", "paired"), view)
        self.wait("no sound button", lambda: self.sound_button(display), view)

        # Nothing opens the sound link before the press.
        self.assertEqual(self.relay_links("sound"), [], self.diagnostics())
        self.assertEqual(self.events(self.host_log, "sound-connected"), [])
        self.assertEqual(self.mutes(), [])

        # The press: "sound on", then the "_rs" link, its greeting, and the same sound.
        self.press_sound(display, view)
        self.wait("no sound-on message", lambda: self.mutes() == ["1"], view)
        self.wait("the sound link did not reach the host",
                  lambda: self.events(self.host_log, "sound-connected"), view)
        requests = self.relay_links("sound")
        self.assertEqual(len(requests), 1, requests)
        self.assertTrue(requests[0].get("accepted"), requests[0])
        self.assertTrue(self.relay_links("sound", "greeting"))
        self.check_played(reference, view)
        self.wait("no keep-alive on the sound link",
                  lambda: self.events(self.host_log, "sound-keepalive"), view, guard=30)

    def check_played(self, reference, view):
        """The session's played samples are ffmpeg's decode of the host's sound."""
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
        self.assertIsNone(self.unmatched(reference, played),
                          "played samples differ from ffmpeg's decode\n" + self.diagnostics())

    def unmatched(self, reference, played):
        """None when played is ffmpeg's decode in order: stretches of it, each where the
        previous one ended or further on (a loaded machine may let the player run dry, which
        plays silence, or drop its oldest packet), with at most one AAC frame at each break
        that matches neither side. Else what failed."""
        frame = 1024 * 2  # one AAC frame, stereo
        head = 512
        at = None  # where played[k] stands in the reference
        k = 0
        stretches = 0
        while k < len(played):
            if at is not None and abs(reference[at] - played[k]) <= SAMPLE_TOLERANCE:
                k += 1
                at += 1
                continue
            if played[k] == 0.0:  # silence while the player ran dry
                k += 1
                continue
            # A break: the next stretch starts within one frame, at or after the last place.
            found = None
            for skip in range(0, min(frame, len(played) - k - head), 2):
                if all(v == 0.0 for v in played[k + skip:k + skip + head]):
                    break
                # Within a few seconds of the last place: what a run dry or a drop can skip.
                base = at or 0
                window = reference if at is None else reference[base:base + 4 * 2 * RATE]
                start = self.find_in(window, played[k + skip:k + skip + head])
                if start is not None:
                    found = (skip, base + start)
                    break
            if found is None:
                return f"no match for the samples at {k} (after {stretches} stretches)"
            k += found[0]
            at = found[1]
            stretches += 1
        return None


if __name__ == "__main__":
    unittest.main()
