#!/usr/bin/python3
"""The account password and a real Secret Service: gnome-keyring-daemon, unlocked with a
test password on a private session bus, holds it under the schema "com.halvane.Account"
(secret-tool finds it by its user name), neither preference file holds it, and the full
log-out's forget removes it. On a bus with no Secret Service the sign-in is still stored,
with one log line."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = sys.argv.pop(1)
FOLDER = "Library/Application Support/HLVViewForMac"
USER = "demo@halvane.test"
PASSWORD = " pass word+1 "

# A session bus that starts nothing on demand, so that no Secret Service appears by itself.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateSession:
    def __init__(self, keyring):
        self.dir = tempfile.mkdtemp(prefix="halvane-signin-")
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.dir, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["HALVANE_ROOT"] = os.path.join(self.dir, "root")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % self.dir)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, env=self.env, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.keyring = None
        if keyring:
            self.keyring = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=self.env)
            self.keyring.stdin.write(b"test-keyring-password")
            self.keyring.stdin.close()
            while self.run("dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner",
                           "string:org.freedesktop.secrets").stdout.find("true") < 0:
                time.sleep(0.05)  # bounded by the test's time-out

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True)

    def path(self, name):
        return os.path.join(self.env["HALVANE_ROOT"], FOLDER, name)

    def close(self):
        for p in (self.keyring, self.bus):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class AccountPasswordTest(unittest.TestCase):
    def read(self, s, name):
        with open(s.path(name), "rb") as f:
            return f.read()

    def test_password_lives_in_the_keyring_until_log_out(self):
        s = PrivateSession(keyring=True)
        try:
            r = s.run(TOOL, "store", USER, PASSWORD)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            found = s.run("secret-tool", "lookup", "username", USER)
            self.assertEqual(found.returncode, 0, found.stderr)
            self.assertEqual(found.stdout, PASSWORD)
            for name in (".HostPref.plist", ".ViewerPref.plist"):
                self.assertNotIn(PASSWORD.encode(), self.read(s, name))
            host = plistlib.loads(self.read(s, ".HostPref.plist"))
            self.assertEqual(host["LoggedInUsername"], USER)
            self.assertEqual(host["viewerToken"], "tok")
            self.assertIs(host["LoggedInState"], True)
            viewer = plistlib.loads(self.read(s, ".ViewerPref.plist"))
            self.assertEqual(viewer["Username"], USER)
            self.assertEqual(viewer["Password"], "ZGVtb0BoYWx2YW5lLnRlc3Q=")

            r = s.run(TOOL, "forget", USER)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            gone = s.run("secret-tool", "lookup", "username", USER)
            self.assertNotEqual(gone.returncode, 0)
            self.assertEqual(gone.stdout, "")
        finally:
            s.close()

    def test_without_secret_service_the_sign_in_is_stored(self):
        s = PrivateSession(keyring=False)
        try:
            r = s.run(TOOL, "store", USER, PASSWORD)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            host = plistlib.loads(self.read(s, ".HostPref.plist"))
            self.assertEqual(host["LoggedInUsername"], USER)
            self.assertIs(host["LoggedInState"], True)
            self.assertNotIn(PASSWORD.encode(), self.read(s, ".HostPref.plist"))
            log = self.read(s, "Halvane.log").decode()
            self.assertEqual(log.count("Login: no Secret Service took the account password"), 1)
            self.assertNotIn(PASSWORD, log)
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
