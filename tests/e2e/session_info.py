#!/usr/bin/python3
"""The real HalvaneView in a session with the fake host over the direct link (Xvfb, the
accessibility bus): the session menu's "Connection Information" opens the window titled after
the host; it shows the connection type, the host screen's resolution and the session time,
which goes on counting while it is open; its Close button closes it, and the menu opens it
again.

usage: session_info.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The session test helpers (the accessibility bus, the fake host, the diagnostics); they take
# the two programs from the command line, which this script is given in the same order.
import session_collab as collab  # noqa: E402
from testnet import test_loopback  # noqa: E402
from xdisplay import shown_window  # noqa: E402

HOST = "Studio"
TITLE = HOST + " - Connection Details"


class SessionInfoTest(collab.SessionCollabTest):
    prefix = "halvane-e2e-info-"
    test_collaboration_features = None  # the collaboration test runs in its own script

    def label(self, name):
        node = self.control(name)
        return node.get_description() or node.get_name()

    def start_session(self, loopback):
        """The fake host and a session with it; returns the display."""
        address = test_loopback(loopback)
        self.root = os.path.join(self.dir, "root")
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": collab.PUBLIC_ADDRESS}, f)
        self.input_log = os.path.join(self.dir, "input.jsonl")
        stream = os.path.join(self.dir, "pattern.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        self.start([collab.FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7",
                    "--minor", "24", "--key", "secret", "--desktop-name", HOST,
                    "--input-log", self.input_log, "--stream", stream, "--fps", "10",
                    "--repeat", "0"], "host.log")
        display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=collab.BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   TZ="UTC")
        env.pop("WAYLAND_DISPLAY", None)
        for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                     "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        self.view = self.start([collab.VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": HOST, "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
                  "host_ip": address, "host_publicip": collab.PUBLIC_ADDRESS}
        self.view.stdin.write(json.dumps(launch).encode() + b"\n")
        self.view.stdin.close()
        self.wait_until("the session did not start", lambda: self.stream() != "")
        return display

    def test_connection_information(self):
        display = self.start_session(129)
        # The session runs: the menu's item opens the window.
        self.press_menu_item("Connection Information")
        self.wait_until("no connection window", lambda: shown_window(display, TITLE) is not None)
        self.assertEqual(self.label("connectionType"), "LAN CONNECTION")
        # The host's monitor as its set-up describes it.
        self.wait_until("no resolution shown",
                        lambda: self.label("primaryResolution") == "1920 X 1080")
        first = self.label("timerLabel")
        self.assertRegex(first, r"^\d\d:\d\d:\d\d$")

        def seconds(text):
            h, m, s = (int(v) for v in re.match(r"^(\d\d):(\d\d):(\d\d)$", text).groups())
            return h * 3600 + m * 60 + s
        self.wait_until("the session time stood still",
                        lambda: seconds(self.label("timerLabel")) > seconds(first))

        # Close, and the menu brings it back.
        self.press(self.control("closeConnectionDialouge"))
        self.wait_until("the window stayed", lambda: shown_window(display, TITLE) is None)
        self.press_menu_item("Connection Information")
        self.wait_until("the window did not come back",
                        lambda: shown_window(display, TITLE) is not None)
        self.assertEqual(self.label("connectionType"), "LAN CONNECTION")
        self.assertIsNone(self.view.poll(), "the session program ended\n" + self.diagnostics())

if __name__ == "__main__":
    unittest.main()
