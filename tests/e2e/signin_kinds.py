#!/usr/bin/python3
"""HalvaneViewer signs in with two-step verification and with single sign-on, end to end:
on its own X display, private session bus and keyring, against the fake back end, with a
tray (the StatusNotifierWatcher peer) and a stub browser first on PATH.

- Two-step by SMS: the password sign-in opens the two-step window; a wrong code is sent and
  refused ("Invalid Passcode") with the window still open; the right code signs in. The tray
  item's tooltip follows the sign-in, its menu hides "Launch Halvane" while the window shows,
  and "Check for Updates..." against a newer announced version opens the update window at
  the top right of the screen.
- Single sign-on: the token request carries the encrypted address, the id, os "2" and the
  device name; the browser gets the sign-on page of the token; the token sign-in waits until
  the page's button is pressed, then signs in. A second account with two-step verification
  goes on through "login/v1/twofa" with the app password.
- Single sign-on given up by the back end (504): the attempt ends, nothing is stored.
- Single sign-on reached the long way, signed out: the one-time offer tab, back to the
  sign-in pane, its single sign-on button; the address field holds the last user's address,
  which is replaced by the single sign-on account's.

usage: signin_kinds.py VIEWER AES_KEY ARTIFACT_DIR [CLASS]"""
import collections
import json
import os
import ssl
import subprocess
import sys
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
from scratchsession import has_default_route, start_account_backend  # noqa: E402
from xdisplay import find_windows  # noqa: E402
from viewersession import (ViewerTestCase, described_control, read_jsonl,  # noqa: E402
                           wait_until)
import status_notifier_watcher as tray  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

TWO_STEP = "two.step@example.com"
SSO = "sso.user@example.com"
SSO_TWO_STEP = "sso.two@example.com"
REMEMBERED = "last.user@example.com"
CODE = "246810"
SCREEN = (1280, 800)


def is_black(rgb):
    return max(rgb) < 24


def is_dark(rgb):
    return sum(rgb) < 3 * 110


def is_red(rgb):
    return rgb[0] > 180 and rgb[1] < 90 and rgb[2] < 90


class SignInSession(ViewerTestCase):
    """The program's scratch session with the accounts, the stub browser and the tray."""

    prefix = "halvane-signin-kinds-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": TWO_STEP, "password": "pw 2fa",
             "twofa": {"code": CODE, "kind": "sms", "maskPhoneNum": "********42",
                       "maskEmail": "t***@example.com"}},
            {"email": SSO, "sso": True, "login": {"userType": "Sub User"}},
            {"email": SSO_TWO_STEP, "sso": True,
             "twofa": {"code": CODE, "kind": "email", "maskEmail": "s***@example.com"}}]}
        if "update_window" in self._testMethodName:
            table["latest_version"] = "999.0"  # newer than any build
        self.record = start_account_backend(self.dir, self.env, self.spawn, table)
        # The stub browser, first on PATH.
        stub = os.path.join(self.dir, "bin")
        os.makedirs(stub)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/python3 %s \"$@\"\n"
                    % os.path.join(HERE, "signin_stub_browser.py"))
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.env["PATH"] = stub + os.pathsep + self.env["PATH"]
        self.browser_log = os.path.join(self.dir, "browser.log")
        self.env["HALVANE_STUB_BROWSER_LOG"] = self.browser_log
        # The tray.
        self.tray_record = os.path.join(self.dir, "tray.jsonl")
        watcher = self.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "peers",
                                                               "status_notifier_watcher.py"),
                              self.tray_record], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
        self.assertEqual(watcher.stdout.readline().strip(), "READY")

    def screenshot(self, name):
        """The shared screenshot, whose pixels the checks below read."""
        raw = os.path.join(self.dir, name + ".rgb")
        out = super().screenshot(name, rgb=raw)
        with open(raw, "rb") as f:
            self.frame = f.read()
        return out

    def colours(self, g):
        """The colours of the window with geometry g in the latest screenshot, counted."""
        width = SCREEN[0]
        counts = collections.Counter()
        for y in range(max(g["Y"], 0), min(g["Y"] + g["HEIGHT"], SCREEN[1])):
            row = self.frame[(y * width + max(g["X"], 0)) * 3:
                             (y * width + min(g["X"] + g["WIDTH"], width)) * 3]
            counts.update(tuple(row[i:i + 3]) for i in range(0, len(row), 3))
        return counts

    def shows_dialog(self, g, shot):
        """The two-step window is on screen with its controls: mostly its light background,
        with text on it, and nothing like a black box."""
        self.screenshot(shot)
        counts = self.colours(g)
        total = sum(counts.values())
        background, share = counts.most_common(1)[0]
        dark = sum(n for c, n in counts.items() if is_dark(c))
        black = sum(n for c, n in counts.items() if is_black(c))
        return (min(background) > 200 and share > total // 3 and dark > total // 400
                and black < total // 10) and background

    def start(self, shot, sso=False):
        if sso:
            self.write_plist(".HostPref.plist", {"loginType": "SSO"})
        self.env["DISPLAY"] = self.start_display("%dx%dx24" % SCREEN)
        self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shown = "SSO login view shown." if sso else "Login view shown."
        wait_until(lambda: shown in self.log(), "the sign-in pane\n" + self.diagnostics())
        window = wait_until(lambda: find_windows(self.env, "--onlyvisible", "--name", "^Halvane$"),
                            "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.screenshot(shot)

    def item(self):
        return wait_until(lambda: read_jsonl(self.tray_record), "the tray item")[0]

    def tooltip(self):
        return tray.item_properties(self.item())["tooltip"]

    def focus_window(self, name):
        # A search that finds nothing yet is "not yet", not a failure.
        window = wait_until(lambda: find_windows(self.env, "--onlyvisible", "--name", name),
                            name + "\n" + self.diagnostics())[0]
        self.xdotool("windowfocus", "--sync", window)
        return window

    def control(self, action, token):
        context = ssl.create_default_context(cafile=self.env["HALVANE_CA_FILE"])
        url = "%s/__control/sso/%s/%s" % (self.env["HALVANE_ORIGIN_SSO"], action,
                                          urllib.parse.quote(token, safe=""))
        return urllib.request.urlopen(url, context=context, timeout=60).read()

    def requests_to(self, part):
        return [r for r in self.requests() if part in r.get("target", "")]

    def signed_in(self):
        wait_until(lambda: "hostList: registerForNotifications" in self.log(),
                   "the host list after the sign-in\n" + self.diagnostics())


class SignInKinds(SignInSession):

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_two_step_by_sms_the_tray_item_and_the_update_window(self):
        self.start("two-step-pane")
        self.assertEqual(self.tooltip(), "Sign in to Halvane")
        # The start-up check finds the newer version: the update window, at the top right.
        update = self.focus_window("^Software Update$")
        g = self.geometry(update)
        self.screenshot("update-window-at-start")
        self.assertLessEqual(abs(g["X"] + g["WIDTH"] - 1280), 2, g)
        self.assertLess(g["Y"], 60, g)
        # "Update now" (the focused button) announces the download and closes the window.
        self.xdotool("key", "space")
        wait_until(lambda: "Update Clicked" in self.log(), "the update request")
        wait_until(lambda: not self.run_tool("xdotool", "search", "--onlyvisible", "--name",
                                             "^Software Update$").stdout.split(),
                   "the window closed")
        self.focus_window("^Halvane$")
        self.xdotool("type", "--delay", "20", TWO_STEP)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", "pw 2fa")
        self.xdotool("key", "Return")
        wait_until(lambda: "Two-step verification window shown." in self.log(),
                   "the two-step window\n" + self.diagnostics())
        dialog = self.focus_window("^Two-step verification$")
        g = self.geometry(dialog)
        background = wait_until(lambda: self.shows_dialog(g, "two-step-window"),
                                "the two-step window drawn with its controls")
        # The main window beside it keeps its own look (its blue title strip).
        main = self.geometry(self.xdotool("search", "--onlyvisible", "--name",
                                          "^Halvane$").split()[0])
        strip = self.colours({"X": main["X"], "Y": main["Y"] + 30, "WIDTH": 60, "HEIGHT": 20})
        self.assertGreater(strip.most_common(1)[0][0][2], 150, strip.most_common(3))
        self.xdotool("type", "--delay", "20", "999999")
        self.xdotool("key", "Return")
        wait_until(lambda: len(self.requests_to("validateLogin")) >= 2, "the verify request")
        wrong = self.requests_to("validateLogin")[1]["form"]
        self.assertEqual((wrong["verify_2fa"], wrong["passcode"], wrong["2falogintype"]),
                         ("1", "999999", "sms"))
        self.assertNotIn("resendType", wrong)
        wait_until(lambda: self.log().count("Login failed") >= 1, "the refused code")
        # The window repaints while it is open: the refusal shows, in red.
        wait_until(lambda: self.shows_dialog(g, "two-step-wrong-code")
                   and sum(n for c, n in self.colours(g).items() if is_red(c)) > 20,
                   "the refusal drawn in the two-step window")
        self.assertTrue(self.xdotool("search", "--onlyvisible", "--name",
                                     "^Two-step verification$").split(),
                        "the window stays open after a wrong code")
        self.focus_window("^Two-step verification$")
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "20", CODE)
        self.xdotool("key", "Return")
        self.signed_in()
        # The window is gone and the main window has drawn itself where it was.
        wait_until(lambda: not self.run_tool("xdotool", "search", "--onlyvisible", "--name",
                                             "^Two-step verification$").stdout.split(),
                   "the two-step window closed")

        def repainted():
            self.screenshot("two-step-signed-in")
            counts = self.colours(g)
            total = sum(counts.values())
            black = sum(n for c, n in counts.items() if is_black(c))
            return counts.most_common(1)[0][0] != background and black < total // 10
        wait_until(repainted, "the main window drawn where the two-step window was")
        host = self.read_plist(".HostPref.plist")
        self.assertIs(host["LoggedInState"], True)
        self.assertEqual(host["loginType"], "nonSSO")
        self.assertNotIn(CODE, self.log())
        self.assertNotIn("999999", self.log())

        # The tray item follows the sign-in and validates its menu before it opens.
        wait_until(lambda: self.tooltip() == "Signed in to Halvane", "the signed-in tooltip")
        entries = {e["label"]: e for e in tray.menu_layout(self.item())}
        self.assertFalse(entries["Launch Halvane"]["visible"])
        self.assertTrue(entries["Halvane Web Access"]["enabled"])
        # A "User" on a computer not set up for always-on access, with the window showing.
        self.assertTrue(entries["Enable Halvane"]["visible"])
        self.assertTrue(entries["Enable Halvane"]["enabled"])
        self.assertFalse(entries["Disable Halvane"]["visible"])
        # "Check for Updates..." asks the version service, which announces a newer version.
        self.assertTrue(tray.click(self.item(), "Check for Updates..."))
        self.focus_window("^Software Update$")
        self.assertEqual(len(self.xdotool("search", "--onlyvisible", "--name",
                                          "^Software Update$").split()), 1)
        self.screenshot("update-window-on-demand")
        self.assertEqual(len(self.requests_to("v1/getOSVersion/mac")), 2)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_single_sign_on_released_by_the_browser(self):
        self.env["HALVANE_STUB_BROWSER_PRESS"] = "1"
        self.start("sso-pane", sso=True)
        self.xdotool("type", "--delay", "20", SSO)
        self.xdotool("key", "Return")
        self.signed_in()
        self.screenshot("sso-signed-in")
        token_get = self.requests_to("/api/sso/token?")
        self.assertEqual(len(token_get), 1)
        self.assertEqual(token_get[0]["method"], "GET")
        self.assertEqual(token_get[0]["decoded"], {"username": SSO})
        query = urllib.parse.urlsplit(token_get[0]["target"]).query
        self.assertEqual([p.split("=")[0] for p in query.split("&")],
                         ["email", "id", "os", "device_name"])
        form = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        self.assertEqual(form["os"], "2")
        host = self.read_plist(".HostPref.plist")
        self.assertEqual(form["id"], host["uniqueId"])
        self.assertTrue(form["device_name"])
        sign_in = self.requests_to("/api/sso/token/")
        self.assertEqual(len(sign_in), 1)
        token = urllib.parse.unquote(sign_in[0]["target"].rsplit("/", 1)[1])
        with open(self.browser_log) as f:
            opened = f.read().split()
        self.assertTrue(any(u.endswith("/hlvnew/sso/token/" + token) for u in opened), opened)
        self.assertIs(host["LoggedInState"], True)
        self.assertEqual(host["loginType"], "SSO")
        self.assertEqual(host["LoggedInUsername"], SSO)
        log = self.log()
        self.assertIn("SSO Login clicked.", log)
        self.assertNotIn(token, log)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_single_sign_on_with_two_step_verification(self):
        self.env["HALVANE_STUB_BROWSER_PRESS"] = "1"
        self.start("sso-two-step-pane", sso=True)
        self.xdotool("type", "--delay", "20", SSO_TWO_STEP)
        self.xdotool("key", "Return")
        wait_until(lambda: "Two-step verification window shown." in self.log(),
                   "the two-step window\n" + self.diagnostics())
        dialog = self.focus_window("^Two-step verification$")
        wait_until(lambda: self.shows_dialog(self.geometry(dialog), "sso-two-step-window"),
                   "the two-step window drawn with its controls")
        self.xdotool("type", "--delay", "20", CODE)
        self.xdotool("key", "Return")
        self.signed_in()
        twofa = self.requests_to("login/v1/twofa")
        self.assertEqual(len(twofa), 1)
        self.assertEqual(twofa[0]["decoded"], {"username": SSO_TWO_STEP})
        form = twofa[0]["form"]
        self.assertEqual((form["app_password"], form["passcode"], form["verify_2fa"],
                          form["2falogintype"]), ("app-password-2", CODE, "1", "email"))
        self.assertNotIn("app-password-2", self.log())
        self.assertEqual(self.read_plist(".HostPref.plist")["loginType"], "SSO")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_single_sign_on_given_up_by_the_back_end(self):
        self.start("sso-expire-pane", sso=True)
        self.xdotool("type", "--delay", "20", SSO)
        self.xdotool("key", "Return")
        sign_in = wait_until(lambda: self.requests_to("/api/sso/token/"), "the held sign-in")
        token = urllib.parse.unquote(sign_in[0]["target"].rsplit("/", 1)[1])
        self.screenshot("sso-waiting")
        self.assertEqual(self.control("expire", token), b"released")
        wait_until(lambda: "Login failed" in self.log(), "the expired attempt\n" + self.diagnostics())
        self.screenshot("sso-expired")
        host = self.read_plist(".HostPref.plist")
        self.assertNotEqual(host.get("LoggedInState"), True)
        self.assertNotIn("viewerToken", host)


class SingleSignOnTheLongWay(SignInSession):
    """Driven over the accessibility bus, whose library keeps the first session bus it met
    (and so does every D-Bus user of this process after it): one program run of its own."""

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_single_sign_on_after_the_offer_tab_over_a_remembered_address(self):
        # Also the sign-up strip under the sign-in pane, and About once signed in.
        from atspitree import walk
        from instantaccess_a11y import Tree, start_a11y_bus
        start_a11y_bus(self.env, self.spawn)
        self.env["HALVANE_STUB_BROWSER_PRESS"] = "1"
        self.write_plist(".HostPref.plist", {"LastLoggedInUserName": REMEMBERED})
        self.start("long-way-sign-in-pane")
        tree = Tree("HalvaneViewer")
        # The sign-up strip under the sign-in pane opens the web site's sign-up page.
        tree.press("signupButton")
        wait_until(lambda: os.path.exists(self.browser_log) and "/hlvnew/signup" in
                   open(self.browser_log).read(), "the sign-up page\n" + self.diagnostics())
        tree.press("provideOneTimeAccessButton")
        tree.find("enableNowButton", self.diagnostics())
        self.screenshot("long-way-offer-tab")
        shown = self.log().count("Login view shown.")
        tree.press("alwaysOnRemoteAccessButton")
        wait_until(lambda: self.log().count("Login view shown.") > shown,
                   "the sign-in pane again\n" + self.diagnostics())
        tree.press("singleSignOnButton")
        wait_until(lambda: "SSO login view shown." in self.log(),
                   "the single sign-on pane\n" + self.diagnostics())
        # The field shows the last user's address, and is named by it.
        self.assertTrue(tree.find_all(REMEMBERED))
        x, y = described_control(tree, "HLVSSOLoginViewController",
                                 "E-mail address of the account")
        self.screenshot("long-way-sso-pane")
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "20", SSO)
        self.xdotool("key", "Return")
        self.signed_in()
        self.screenshot("long-way-signed-in")
        token_get = self.requests_to("/api/sso/token?")
        self.assertEqual([r["decoded"] for r in token_get], [{"username": SSO}])
        sign_in = self.requests_to("/api/sso/token/")
        self.assertEqual(len(sign_in), 1)
        token = urllib.parse.unquote(sign_in[0]["target"].rsplit("/", 1)[1])
        with open(self.browser_log) as f:
            self.assertEqual([u.rsplit("/hlvnew/", 1)[1] for u in f.read().split()],
                             ["signup", "sso/token/" + token])
        host = self.read_plist(".HostPref.plist")
        self.assertIs(host["LoggedInState"], True)
        self.assertEqual((host["loginType"], host["LoggedInUsername"]), ("SSO", SSO))
        self.assertFalse(self.requests_to("validateLogin"))

        # About, from the application menu: the program's name and its version line with
        # the release date the start-up stored.
        Atspi = tree.Atspi

        def menu_node(name, in_bar):
            for node in walk(tree._app()):
                try:
                    if node.get_role() != Atspi.Role.MENU_ITEM or node.get_name() != name:
                        continue
                    if in_bar and node.get_parent().get_role() != Atspi.Role.MENU_BAR:
                        continue
                    if not in_bar and not node.get_state_set().contains(
                            Atspi.StateType.SHOWING):
                        continue
                    return node
                except Exception:
                    continue
            return None

        def click(node):
            box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
            self.xdotool("mousemove", "--sync", box.x + box.width // 2,
                         box.y + box.height // 2, "click", "1")

        click(wait_until(lambda: menu_node("Halvane", True), "the application menu\n" +
                         self.diagnostics()))
        click(wait_until(lambda: menu_node("About Halvane", False), "the About item\n" +
                         self.diagnostics()))
        tree.find("versionInfo", "the About window\n" + self.diagnostics())
        self.screenshot("long-way-about")
        release = host["HalvaneRelaseDate"]
        self.assertTrue(release)
        version = tree.description("versionInfo")
        self.assertTrue(version.endswith("(%s)" % release), version)
        self.assertTrue(tree.description("appDisplayName"))


if __name__ == "__main__":
    unittest.main()
