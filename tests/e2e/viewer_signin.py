#!/usr/bin/python3
"""HalvaneViewer signs in end to end: on its own X display, private session bus and unlocked
keyring, an e-mail with blanks around it and a password are typed into the sign-in pane;
the fake back end sees the exact form (its own decryption gives the trimmed name and the
untrimmed password), the preference files get the answer, "ViewerLoggedState" is posted,
the account's rights are asked for and the host list takes the sign-in pane's place. A
screenshot of the signed-in window stays in the artifact folder.

usage: viewer_signin.py VIEWER AES_KEY ARTIFACT_DIR"""
import json
import os
import plistlib
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from scratchsession import (has_default_route, scratch_env, start_account_backend,  # noqa: E402
                            start_bus, start_keyring)
from programs import ProgramsTestCase  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
FOLDER = "Library/Application Support/HLVViewForMac"
EMAIL = "user+a.b@example.com"
TYPED_EMAIL = "  " + EMAIL + "  "
PASSWORD = " pa ss/w=rd+1 "
WAIT = 90  # bounds only a broken run

# The characters the back end must receive escaped (the form coder's set).
ESCAPED = "!*'();:@&+=$,/?%#[] \\"


def escape(text):
    return "".join("%%%02X" % b if chr(b) in ESCAPED else chr(b)
                   for b in text.encode("utf-8"))


def wait_until(check, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


class ViewerSignIn(ProgramsTestCase):
    prefix = "halvane-viewer-signin-"

    def setUp(self):
        super().setUp()
        self.env = scratch_env(self.dir)
        self.root = self.env["HALVANE_ROOT"]
        start_bus(self.dir, self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        start_keyring(self.env, self.spawn)

        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Sub User", "first_name": "Ada", "last_name": "Test"}}]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table)

    def spawn(self, args, **kwargs):
        p = subprocess.Popen(args, env=self.env, start_new_session=True, **kwargs)
        self.procs.append(p)
        return p

    def run_tool(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def path(self, name):
        return os.path.join(self.root, FOLDER, name)

    def read_plist(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return plistlib.load(f)
        except (OSError, plistlib.InvalidFileException):
            return {}

    def log(self):
        try:
            with open(self.path("Halvane.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def requests(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def diagnostics(self):
        return "log:\n" + self.log()[-4000:]

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        xwd = os.path.join(self.dir, name + ".xwd")
        subprocess.run(["xwd", "-silent", "-display", self.env["DISPLAY"], "-root", "-out", xwd],
                       check=True)
        out = os.path.join(ARTIFACTS, name + ".png")
        self.ffmpeg("-i", xwd, "-frames:v", "1", out)
        return out

    def sign_in(self, email, password, shot):
        """Starts the program on a display of its own and types into its sign-in pane."""
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.spawn([VIEWER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "Login view shown." in self.log(), "the sign-in pane")
        window = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                                 "^Halvane$").split(), "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.screenshot(shot)
        self.xdotool("type", "--delay", "20", email)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", password)
        self.xdotool("key", "Return")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_wrong_password_stores_nothing_and_stays_on_the_pane(self):
        self.sign_in(TYPED_EMAIL, "wrong password", "wrong-password-typed")
        wait_until(lambda: "Login failed" in self.log(),
                   "the failed sign-in\n" + self.diagnostics())
        self.screenshot("wrong-password")
        login = [r for r in self.requests() if r.get("target", "").endswith("validateLogin")]
        self.assertEqual(len(login), 1)
        self.assertEqual(login[0]["decoded"], {"username": EMAIL, "password": "wrong password"})
        host = self.read_plist(".HostPref.plist")
        self.assertNotIn("viewerToken", host)
        self.assertNotIn("LoggedInUsername", host)
        self.assertNotEqual(host.get("LoggedInState"), True)
        self.assertFalse([r for r in self.requests() if "/userType" in r.get("target", "")])
        log = self.log()
        self.assertNotIn("Login success", log)
        self.assertNotIn("wrong password", log)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_sign_in_with_typed_email_and_password(self):
        from notifybus import Bus
        bus = Bus()
        try:
            self.sign_in(TYPED_EMAIL, PASSWORD, "signin-pane")

            login = wait_until(lambda: [r for r in self.requests()
                                        if r.get("target", "").endswith("validateLogin")],
                               "the sign-in request")
            wait_until(lambda: "hostList: registerForNotifications" in self.log(),
                       "the host list after the sign-in\n" + self.diagnostics())
            shot = self.screenshot("signed-in")
            print("screenshot:", shot)
            self.assertTrue(bus.wait_for("ViewerLoggedState", timeout=WAIT) is not None)

            self.assertEqual(len(login), 1)
            request = login[0]
            self.assertEqual(request["method"], "POST")
            self.assertEqual(request["decoded"], {"username": EMAIL, "password": PASSWORD})
            pairs = [pair.split("=", 1) for pair in request["body"].split("&")]
            self.assertEqual([k for k, _ in pairs],
                             ["username", "password", "verify_2fa", "id", "os", "device_name"])
            form = dict(pairs)
            self.assertEqual(form["verify_2fa"], "0")
            self.assertEqual(form["os"], "2")
            # Base64 values and the machine's id arrive escaped, never as raw "+", "/", "=".
            for name in ("username", "password", "id", "device_name"):
                raw = form[name]
                self.assertEqual(raw, escape(urllib.parse.unquote(raw)), name)
            host = self.read_plist(".HostPref.plist")
            self.assertEqual(form["id"], escape(host["uniqueId"]))

            self.assertTrue(host["viewerToken"].startswith("token-0-"))
            self.assertEqual(host["proxyTopic"], "topic-0")
            self.assertEqual(host["connectionBroker"], "localhost")
            self.assertEqual(host["UserType"], "Sub User")
            self.assertEqual(host["firstName"], "Ada")
            self.assertEqual(host["lastName"], "Test")
            self.assertEqual(host["loggedInUsers"], [EMAIL])
            self.assertIs(host["LoggedInState"], True)
            self.assertEqual(host["LoggedInUsername"], EMAIL)
            self.assertNotIn("LastLoggedInUserName", host)
            self.assertEqual(host["loginType"], "nonSSO")
            viewer = self.read_plist(".ViewerPref.plist")
            self.assertEqual(viewer["Username"], EMAIL)
            for name in (".HostPref.plist", ".ViewerPref.plist"):
                with open(self.path(name), "rb") as f:
                    self.assertNotIn(PASSWORD.strip().encode(), f.read())

            rights = [r for r in self.requests() if "/userType" in r.get("target", "")]
            self.assertTrue(rights, "the account's rights were asked for")
            self.assertIn("token=" + urllib.parse.quote(host["viewerToken"]),
                          rights[0]["target"])

            log = self.log()
            self.assertIn("Login clicked.", log)
            self.assertIn("Login success", log)
            self.assertNotIn(PASSWORD.strip(), log)
            self.assertNotIn(host["viewerToken"], log)
            self.assertNotIn("?token", log)
            found = self.run_tool("secret-tool", "lookup", "username", EMAIL)
            self.assertEqual(found.stdout, PASSWORD)
        finally:
            bus.stop()


if __name__ == "__main__":
    unittest.main()
