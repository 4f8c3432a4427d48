#!/usr/bin/python3
"""A session whose host goes away for good, with the real HalvaneView on an X server of its
own (Xvfb) against the fake host over the direct link, read over the accessibility bus:

the fake host is killed mid-session; the program says so to the main program
("ViewerDisConnected"), shows its reconnection banner and tries the direct link and the
launch's relay proxy (which nobody answers) again, each with the waits a user gets, then
shows the alert that it could not connect; it waits for the alert to be answered, posts no
"could not connect" notice (that is for a first connection only), and ends with status 0
once "Ok" is pressed.

The program's waits are its real ones: a reconnection takes a minute or more before the
alert comes, and the test waits for the alert, not for a time.

usage: session_reconnect.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The session test helpers (the accessibility bus, the fake host, the diagnostics); they take
# the two programs from the command line, which this script is given in the same order.
import session_collab as collab  # noqa: E402
import notifybus  # noqa: E402
from testnet import test_loopback  # noqa: E402
from xdisplay import shown_window  # noqa: E402

HOST = "Studio"
UNABLE = "Unable to establish connection to remote machine,try after some time"
BANNER = "Reconnecting to remote computer..."


class SessionReconnectTest(collab.SessionCollabTest):
    prefix = "halvane-e2e-reconnect-"
    test_collaboration_features = None  # the collaboration test runs in its own script

    def setUp(self):
        super().setUp()
        self.bus = notifybus.Bus()

    def tearDown(self):
        self.bus.stop()
        super().tearDown()

    def wait_for(self, what, done, guard=60):
        """done()'s value once it is true; fails after guard seconds or when the program
        has ended."""
        deadline = time.time() + guard
        while time.time() < deadline and self.view.poll() is None:
            value = done()
            if value:
                return value
            time.sleep(0.2)
        value = done()
        if not value:
            self.fail(f"{what} (program ended: {self.view.poll()})\n" + self.diagnostics())
        return value

    def start_session(self, loopback):
        """The fake host and a session with it over the direct link; the launch, as the main
        program gives it for a host with a relay, names one relay proxy that nobody answers.
        Returns the fake host's process."""
        address = test_loopback(loopback)
        self.root = os.path.join(self.dir, "root")
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": collab.PUBLIC_ADDRESS}, f)
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.host_log = os.path.join(self.dir, "host.jsonl")
        stream = os.path.join(self.dir, "pattern.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        host = self.start([collab.FAKE_HOST, "--listen", address, "--port", "5970", "--major",
                           "7", "--minor", "24", "--key", "secret", "--desktop-name", HOST,
                           "--monitor-text", "1||1||320*240||320*240",
                           "--input-log", self.input_log, "--log", self.host_log,
                           "--stream", stream, "--fps", "10", "--repeat", "0"], "host.out")
        self.display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=collab.BUNDLE,
                   DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("WAYLAND_DISPLAY", None)
        for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                     "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        self.view = self.start([collab.VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE)
        # Every member the main program writes (the proxy list is read only from a launch
        # that has them all).
        launch = {"user_name": "ana@example.com", "password": "pw",
                  "holepunching_ip": "hp.example.invalid", "host_key": "secret", "new_user": 0,
                  "session_type": "2", "viewer_token": "token", "proxy_topic": "topic-7",
                  "connection_broker": "broker.example.invalid", "host_ip": address,
                  "host_os": "2", "host_version": "7.6.25", "owner_topicid": "owner-3",
                  "host_machineid": "MID-9", "host_osversion": "14.5", "toolbar_state": 1,
                  "host_name": HOST,
                  # Port 443 of another loopback address of this run: refused at once.
                  "host_proxies": [test_loopback(loopback + 1) + ":443"],
                  "host_withproxy": "withProxy", "host_publicip": collab.PUBLIC_ADDRESS}
        self.view.stdin.write(json.dumps(launch).encode() + b"\n")
        self.view.stdin.close()
        return host

    def set_up_done(self):
        return any(e.get("event") == "step" and e.get("step") == "done"
                   for e in self.records(self.host_log))

    def shown_text(self, text):
        node = self.find(self.app(), text)
        return node is not None and node.get_state_set().contains(collab.Atspi.StateType.SHOWING)

    def test_a_host_gone_for_good_ends_in_the_unable_to_connect_alert(self):
        host = self.start_session(130)
        self.wait_for("the session was not set up", self.set_up_done)
        self.wait_for("no session window", lambda: shown_window(self.display, "HalvaneView"))

        # The host goes away and does not come back.
        os.killpg(host.pid, signal.SIGKILL)
        host.wait()
        self.wait_for("the main program was not told of the lost link",
                      lambda: self.bus.named("ViewerDisConnected"))
        self.wait_for("no reconnection banner", lambda: self.shown_text(BANNER), guard=120)

        # Every path tried again, with the program's own waits: then the alert.
        self.wait_for("no alert", lambda: self.shown_text(UNABLE), guard=400)
        self.assertTrue(self.shown_text("Halvane"), "the alert has no title")
        self.assertIsNone(self.view.poll(), "the program ended before the alert was answered")
        # The notice of a first connection that failed is not posted for a lost session.
        self.assertEqual(self.bus.named("UNABLE_TO_CONNECT"), [])
        self.assertEqual([i for _, _, i in self.bus.named("stopProgressViewer")
                          if str(i.get("id")) == "1"], [])

        self.press(self.control("Ok", "push button"))
        try:
            status = self.view.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end once the alert was answered\n" +
                      self.diagnostics())
        self.assertEqual(status, 0, self.diagnostics())
        log = self.viewer_log()
        self.assertIn("reconnection start", log)
        # The new connection tried the launch's relay proxy too, not the direct link alone.
        self.assertIn("Host's 5 best proxies : (" + test_loopback(131) + ":443)", log)


if __name__ == "__main__":
    unittest.main()
