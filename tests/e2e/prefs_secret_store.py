#!/usr/bin/python3
"""The preference files and the real Secret Service: a gnome-keyring-daemon, unlocked on
a private session bus, takes both secrets; plistlib finds neither in the file, secret-tool
finds each in its one home (the account's item by user name, the proxy's by address, port
and user), and the next read returns them. The move at start takes the copies that older
versions left under items of their own to those homes, and removes them. With no Secret
Service on the bus the writes still happen and the secrets still stay out of the file."""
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
OLD_ITEMS = ("accountPassword", "proxyPassword")


def old_item(item):
    """The attributes of an item older versions kept a password under."""
    return ("xdg:schema", "com.halvane.Viewer.Secret", "service", "com.halvane.Viewer",
            "item", item)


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
            for attributes, want in (
                    (("username", "demo@example.invalid"), "demo-password"),
                    (("address", "127.0.0.1", "port", "3128", "user", "demo"),
                     "demo-proxy-password")):
                found = s.run("secret-tool", "lookup", *attributes)
                self.assertEqual(found.stdout, want)
            # Nothing under the items older versions used.
            for item in OLD_ITEMS:
                self.assertEqual(s.run("secret-tool", "lookup", *old_item(item)).stdout, "")
            back = s.run(TOOL, "read-secrets")
            self.assertEqual(back.stdout,
                             "account=ZGVtby1wYXNzd29yZA==\nproxy=demo-proxy-password\n")
        finally:
            s.close()

    def test_older_items_move_to_the_one_home_once(self):
        s = PrivateSession(keyring=True)
        try:
            # An older version's copies: the account password (Base64 of "old-pw") and the
            # proxy password under items of their own; the proxy's home already holds a
            # newer password, the account's none.
            for item, secret in (("accountPassword", "b2xkLXB3"), ("proxyPassword", "old-proxy")):
                r = s.run("secret-tool", "store", "--label=old " + item, *old_item(item),
                          input=secret)
                self.assertEqual(r.returncode, 0, r.stderr)
            proxy = ("address", "proxy.lan", "port", "3128", "user", "pu")
            r = s.run("secret-tool", "store", "--label=proxy", "xdg:schema", "com.halvane.Proxy",
                      *proxy, input="home-proxy")
            self.assertEqual(r.returncode, 0, r.stderr)
            os.makedirs(os.path.dirname(s.path(HOST)), mode=0o700)
            with open(s.path(HOST), "wb") as f:
                plistlib.dump({"LoggedInUsername": "ann@example.invalid",
                               "proxySettings": {"PROXY_TYPE": "MANUAL_PROXY",
                                                 "PROXY_ADDRESS": "proxy.lan",
                                                 "PROXY_PORT": "3128", "PROXY_USERNAME": "pu",
                                                 "PROXY_AUTHENABLE": "1"}}, f)

            r = s.run(TOOL, "move-secrets")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(s.run("secret-tool", "lookup", "username",
                                   "ann@example.invalid").stdout, "old-pw")
            self.assertEqual(s.run("secret-tool", "lookup", *proxy).stdout, "home-proxy")
            for item in OLD_ITEMS:
                self.assertEqual(s.run("secret-tool", "lookup", *old_item(item)).stdout, "")
            back = s.run(TOOL, "read-secrets")
            self.assertEqual(back.stdout, "account=b2xkLXB3\nproxy=home-proxy\n")

            # An old item that turns up later is not read again.
            s.run("secret-tool", "store", "--label=old", *old_item("accountPassword"),
                  input="bmV3ZXI=")
            r = s.run(TOOL, "move-secrets")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(s.run("secret-tool", "lookup", "username",
                                   "ann@example.invalid").stdout, "old-pw")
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
