#!/usr/bin/python3
"""HalvaneViewer's start on a private session bus: the preference files come out of the
start-up with their kinds intact, the program owns its well-known name, and a second start
hands over to the first one and ends with status 0 while the first keeps running."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdisplay import start_xvfb  # noqa: E402
from children import kill_group  # noqa: E402

VIEWER = sys.argv.pop(1)
HOST = "Library/Application Support/HLVViewForMac/.HostPref.plist"
VIEWER_PREFS = "Library/Application Support/HLVViewForMac/.ViewerPref.plist"
NAME = "com.halvane.Viewer"


def wait_until(check, what, bound=60, details=None):
    # Polls a condition; the bound only stops a broken test. details() adds what the
    # programs said, read only when the wait failed.
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what + ("\n" + details() if details else ""))


class ViewerStart(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="halvane-viewer-start-")
        self.env = dict(os.environ)
        self.env["HALVANE_ROOT"] = os.path.join(self.dir, "root")
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.env["HALVANE_ORIGIN_JSP"] = "https://127.0.0.1:9"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.procs = []
        self.xvfb = None

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.bus.terminate()
        self.bus.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        err = open(os.path.join(self.dir, "viewer-%d.err" % len(self.procs)), "w")
        p = subprocess.Popen([VIEWER], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        self.procs.append(p)
        return p

    def said(self):
        """What each started copy of the program wrote on standard error, and whether it
        still runs."""
        out = []
        for i, p in enumerate(self.procs):
            with open(os.path.join(self.dir, "viewer-%d.err" % i), errors="replace") as f:
                out.append("--- viewer %d (exit %s)\n%s" % (i, p.poll(), f.read()[-4000:]))
        if self.xvfb is not None:
            # A negative status is the signal that ended the X server.
            with open(os.path.join(self.dir, "xvfb.err"), errors="replace") as f:
                out.append("--- Xvfb (exit %s)\n%s" % (self.xvfb.poll(), f.read()[-4000:]))
        return "\n".join(out)

    def name_owned(self):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + NAME],
            env=self.env, capture_output=True, text=True).stdout
        return "true" in out

    def read(self, rel):
        try:
            with open(os.path.join(self.env["HALVANE_ROOT"], rel), "rb") as f:
                return plistlib.load(f)
        except (OSError, plistlib.InvalidFileException):
            return {}

    def test_start_up_files_and_one_running_copy(self):
        root = self.env["HALVANE_ROOT"]
        os.makedirs(os.path.dirname(os.path.join(root, HOST)), mode=0o700)
        with open(os.path.join(root, HOST), "wb") as f:
            plistlib.dump({"inactivityTimeOut": 150, "sleepEnabled": 2,
                           "UserLevelNotificationIsActive": True, "uniqueId": "keep-me"}, f)
        with open(os.path.join(root, VIEWER_PREFS), "wb") as f:
            plistlib.dump({"displayquality": "optimize speed"}, f)

        first = self.start()
        wait_until(self.name_owned, "the first copy to own its name")
        wait_until(lambda: self.read(HOST).get("IsMachineAssigned") is False,
                   "the start-up to finish")
        host = self.read(HOST)
        self.assertEqual(host["inactivityTimeOut"], 120)
        self.assertEqual(host["sleepEnabled"], 2)
        self.assertIs(host["UserLevelNotificationIsActive"], True)
        self.assertEqual(host["uniqueId"], "keep-me")
        self.assertEqual(host["isFTAllowed"], "1")
        self.assertIs(host["AllowMacLogin"], False)
        self.assertEqual(host["RememberMe"], 1)
        viewer = self.read(VIEWER_PREFS)
        self.assertEqual(viewer["displayquality"], "Automatic")
        self.assertEqual(viewer["isSoundEnable"], 1)

        second = self.start()
        self.assertEqual(second.wait(timeout=60), 0)
        self.assertIsNone(first.poll(), "the first copy keeps running")
        self.assertTrue(self.name_owned())

    def test_quit_from_the_menu_ends_cleanly(self):
        with open(os.path.join(self.dir, "xvfb.err"), "w") as err:
            display = start_xvfb("1024x768x24", err)
        self.assertIsNotNone(display)
        xvfb, name = display
        self.xvfb = xvfb
        try:
            self.env["DISPLAY"] = name
            self.env.pop("QT_QPA_PLATFORM")
            viewer = self.start()

            def windows():
                return subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."],
                                      env=self.env, capture_output=True, text=True).stdout.split()

            wait_until(lambda: len(windows()) >= 1, "the main window", details=self.said)
            main = windows()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", main], env=self.env)
            subprocess.run(["xdotool", "key", "ctrl+q"], env=self.env)
            wait_until(lambda: len(windows()) >= 2, "the quit confirmation")
            subprocess.run(["xdotool", "key", "Return"], env=self.env)
            # Not an always-on host: the program ends at once, and cleanly (the sanitizers'
            # leak check would change the status).
            self.assertEqual(viewer.wait(timeout=60), 0)
        finally:
            kill_group(xvfb)


if __name__ == "__main__":
    unittest.main()
