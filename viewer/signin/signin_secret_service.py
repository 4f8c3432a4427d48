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
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from scratchsession import start_bus, start_keyring  # noqa: E402

TOOL = sys.argv.pop(1)
FOLDER = "Library/Application Support/HLVViewForMac"
USER = "demo@halvane.test"
PASSWORD = " pass word+1 "


class PrivateSession:
    def __init__(self, keyring):
        self.dir = tempfile.mkdtemp(prefix="halvane-signin-")
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.dir, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["HALVANE_ROOT"] = os.path.join(self.dir, "root")
        self.bus = start_bus(self.dir, self.env, self._spawn)
        self.keyring = start_keyring(self.env, self._spawn) if keyring else None

    def _spawn(self, args, **kwargs):
        return subprocess.Popen(args, env=self.env, **kwargs)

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
