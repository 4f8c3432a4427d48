#!/usr/bin/python3
"""HalvaneViewer signs in end to end: on its own X display, private session bus and unlocked
keyring, an e-mail with blanks around it and a password are typed into the sign-in pane;
the fake back end sees the exact form (its own decryption gives the trimmed name and the
untrimmed password), the preference files get the answer, "ViewerLoggedState" is posted,
the account's rights are asked for and the host list takes the sign-in pane's place. The
log-out from the user's menu takes the password out of the keyring again. Screenshots of
the signed-in and signed-out window stay in the artifact folder.

usage: viewer_signin.py VIEWER AES_KEY ARTIFACT_DIR"""
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from scratchsession import has_default_route, start_account_backend  # noqa: E402
from viewersession import WAIT, ViewerTestCase, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
EMAIL = "user+a.b@example.com"
TYPED_EMAIL = "  " + EMAIL + "  "
PASSWORD = " pa ss/w=rd+1 "

# The characters the back end must receive escaped (the form coder's set).
ESCAPED = "!*'();:@&+=$,/?%#[] \\"


def escape(text):
    return "".join("%%%02X" % b if chr(b) in ESCAPED else chr(b)
                   for b in text.encode("utf-8"))


class ViewerSignIn(ViewerTestCase):
    prefix = "halvane-viewer-signin-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Sub User", "first_name": "Ada", "last_name": "Test"}}]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table)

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

            # The full log-out from the user's menu takes the password out of the keyring.
            shown = self.log().count("Login view shown.")
            self.click_log_out()
            wait_until(lambda: self.log().count("Login view shown.") > shown,
                       "the sign-in pane after the log-out\n" + self.diagnostics())
            self.screenshot("signed-out")
            self.assertEqual(self.read_plist(".HostPref.plist").get("LoggedInUsername"), "")
            # The removal runs off the GUI thread: it is gone soon after, not at once.
            wait_until(lambda: self.run_tool("secret-tool", "lookup", "username",
                                             EMAIL).returncode == 1,
                       "the account password out of the keyring after the log-out")
            gone = self.run_tool("secret-tool", "lookup", "username", EMAIL)
            self.assertEqual((gone.returncode, gone.stdout), (1, ""))
        finally:
            bus.stop()


if __name__ == "__main__":
    unittest.main()
