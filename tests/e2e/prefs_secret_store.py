#!/usr/bin/python3
"""The preference files and the real Secret Service: a gnome-keyring-daemon, unlocked on
a private session bus, takes both secrets; plistlib finds neither in the file, secret-tool
finds both in the store, and the next read returns them. With no Secret Service on the bus
the writes still happen and the secrets still stay out of the file."""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = sys.argv.pop(1)
HOST = "Library/Application Support/HLVViewForMac/.HostPref.plist"
VIEWER = "Library/Application Support/HLVViewForMac/.ViewerPref.plist"


class PrivateSession:
    """A dbus-daemon of our own, optionally with an unlocked keyring on it."""

    def __init__(self, keyring):
        self.dir = tempfile.mkdtemp(prefix="halvane-keyring-")
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            path = os.path.join(self.dir, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["HALVANE_ROOT"] = os.path.join(self.dir, "root")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, env=self.env, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.keyring = None
        if keyring:
            self.keyring = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env=self.env)
            self.keyring.stdin.write(b"test-password")
            self.keyring.stdin.close()
            # Wait until the service owns its name (bounded by the test's time-out).
            while subprocess.run(
                    ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "string:org.freedesktop.secrets"], env=self.env, capture_output=True,
                    text=True).stdout.find("true") < 0:
                time.sleep(0.05)

    def run(self, *args, **kw):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, **kw)

    def path(self, rel):
        return os.path.join(self.env["HALVANE_ROOT"], rel)

    def close(self):
        for p in (self.keyring, self.bus):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class SecretStoreTest(unittest.TestCase):
    def test_secrets_live_in_the_keyring(self):
        s = PrivateSession(keyring=True)
        try:
            r = s.run(TOOL, "demo")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(s.path(HOST), "rb") as f:
                root = plistlib.load(f)
            self.assertNotIn("LoggedInPassword", root)
            self.assertNotIn("PROXY_PASSWORD", root["proxySettings"])
            self.assertEqual(root["proxySettings"]["PROXY_PORT"], "3128")
            self.assertIs(root["LoggedInState"], True)
            self.assertEqual(root["inactivityTimeOut"], 900)
            self.assertEqual(os.stat(s.path(HOST)).st_mode & 0o777, 0o600)
            with open(s.path(VIEWER), "rb") as f:
                viewer = plistlib.load(f)
            self.assertEqual(type(viewer["isLockOnSessionEnd"]), int)
            for item, want in (("accountPassword", "ZGVtby1wYXNzd29yZA=="),
                               ("proxyPassword", "demo-proxy-password")):
                found = s.run("secret-tool", "lookup", "service", "com.halvane.Viewer",
                              "item", item)
                self.assertEqual(found.stdout, want)
            back = s.run(TOOL, "read-secrets")
            self.assertEqual(back.stdout,
                             "account=ZGVtby1wYXNzd29yZA==\nproxy=demo-proxy-password\n")
        finally:
            s.close()

    def test_without_a_secret_service_writes_go_on(self):
        s = PrivateSession(keyring=False)
        try:
            # No service may be started on this bus: the store's calls must fail.
            s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.dir, "no-bus")
            r = s.run(TOOL, "demo", timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(s.path(HOST), "rb") as f:
                root = plistlib.load(f)
            self.assertNotIn("LoggedInPassword", root)
            self.assertNotIn("PROXY_PASSWORD", root["proxySettings"])
            self.assertEqual(root["viewerToken"], "demo-viewer-token")
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
