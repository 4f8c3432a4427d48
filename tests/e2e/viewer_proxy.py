#!/usr/bin/python3
"""The proxy window and the update check reached from the main window's application menu,
on a desktop with no tray (Xvfb runs none), in the running HalvaneViewer (see
viewer_setup_base.py). The window's radio buttons are chosen through their accessibility
action (a toggle, never a click) as well as with the mouse: choosing "manual" opens its
fields, and OK stores what is shown; the system proxy is the one the desktop's settings
(GSettings) name.

usage: viewer_proxy.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import subprocess
import sys
import unittest
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import viewer_setup_base as base  # noqa: E402
from scratchsession import has_default_route  # noqa: E402
from viewersession import wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

PROXY = "Proxy Settings…"
UPDATES = "Check for Updates…"
VERSION_PATH = "/hlvnew/api/v1/getOSVersion/mac"
ENTRY = ("serverFieldValue", "portFieldValue", "proxyServerRequiresPassword")


class ProxyFromTheMenu(base.SettingsTestCase):
    prefix = "halvane-viewer-proxy-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    aes_key = AES_KEY
    authorization = AUTHORIZATION
    user_type = "User"
    hosts = [base.host("Lab Box", "1")]
    # The same version as the program's: the check answers that it is up to date.
    script = {VERSION_PATH: [{"body": json.dumps({"versionNumber": base.VERSION})}] * 4}

    def click(self, name):
        x, y = self.tree.centre(name)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)

    def proxy_settings(self):
        return self.read_plist(".HostPref.plist").get("proxySettings", {})

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_menu_opens_the_proxy_window_and_its_choices_act_by_any_means(self):
        # The desktop's own proxy, set by hand in its settings (GSettings' key file store).
        config = self.env.setdefault("XDG_CONFIG_HOME", os.path.join(self.dir, "config"))
        os.makedirs(os.path.join(config, "glib-2.0", "settings"), exist_ok=True)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write("[system/proxy]\nmode='manual'\n\n"
                    "[system/proxy/https]\nhost='proxy.desk'\nport=8080\n")
        self.env["GSETTINGS_BACKEND"] = "keyfile"
        self.start_program(self.signed_in_prefs())
        self.wait_host_list()
        self.open_from_menu(PROXY)
        self.tree.find("noProxyRadioBtn", "the proxy window\n" + self.diagnostics())
        wait_until(lambda: self.proxy_settings().get("PROXY_TYPE") == "NO_PROXY",
                   "the first opening's default\n" + self.diagnostics())
        self.assertTrue(self.checked("noProxyRadioBtn"))
        for name in ENTRY:
            self.assertFalse(self.tree.enabled(name), name)

        # Manual through the radio button's own action: its fields open.
        self.do_action("manualProxyRadioBtn", "Toggle")
        wait_until(lambda: self.tree.enabled("serverFieldValue"),
                   "the manual fields after the toggle action\n" + self.diagnostics())
        self.assertTrue(self.checked("manualProxyRadioBtn"))
        self.assertFalse(self.checked("noProxyRadioBtn"))
        self.type_into("serverFieldValue", "proxy.example")
        self.type_into("portFieldValue", "3128")
        self.do_action("proxyServerRequiresPassword", "Toggle")
        wait_until(lambda: self.tree.enabled("usernameFieldValue") and
                   self.checked("proxyServerRequiresPassword"),
                   "the password box by its action\n" + self.diagnostics())
        self.type_into("usernameFieldValue", "ana")
        self.screenshot("proxy-manual")
        self.tree.press("okAction")
        stored = wait_until(lambda: self.proxy_settings().get("PROXY_TYPE") == "MANUAL_PROXY" and
                            self.proxy_settings(), "manual saved\n" + self.diagnostics())
        self.assertEqual(stored, {"PROXY_TYPE": "MANUAL_PROXY", "PROXY_ADDRESS": "proxy.example",
                                  "PROXY_PORT": "3128", "PROXY_USERNAME": "ana",
                                  "PROXY_AUTHENABLE": "1"})
        wait_until(lambda: self.tree.gone("okAction"), "the window closed\n" + self.diagnostics())

        # Opened again: what is stored shows; the mouse chooses no proxy and OK stores it.
        self.open_from_menu(PROXY)
        self.tree.find("manualProxyRadioBtn", self.diagnostics())
        wait_until(lambda: self.checked("manualProxyRadioBtn") and
                   self.tree.text("serverFieldValue") == "proxy.example",
                   "the stored manual proxy shown\n" + self.diagnostics())
        self.click("noProxyRadioBtn")
        wait_until(lambda: not self.tree.enabled("serverFieldValue"),
                   "the fields closed by the click\n" + self.diagnostics())
        self.assertEqual(self.tree.text("serverFieldValue"), "")
        self.tree.press("okAction")
        wait_until(lambda: self.proxy_settings() == {"PROXY_TYPE": "NO_PROXY"},
                   "no proxy saved\n" + self.diagnostics())

        # The system proxy, chosen by its action: the desktop's settings name it.
        self.open_from_menu(PROXY)
        self.tree.find("autoProxyRadioBtn", self.diagnostics())
        self.do_action("autoProxyRadioBtn", "Toggle")
        wait_until(lambda: self.tree.text("serverFieldValue") == "proxy.desk" and
                   self.tree.text("portFieldValue") == "8080",
                   "the desktop's proxy shown\n" + self.diagnostics())
        self.assertFalse(self.tree.enabled("serverFieldValue"))
        self.screenshot("proxy-system")
        self.tree.press("okAction")
        wait_until(lambda: self.proxy_settings() == {"PROXY_TYPE": "AUTO_PROXY",
                                                     "PROXY_ADDRESS": "proxy.desk",
                                                     "PROXY_PORT": "8080"},
                   "the system proxy saved\n" + self.diagnostics())

        # The update check from the same menu: the back end is asked for its version.
        # (The start-up check asked once already.)
        wait_until(lambda: self.calls(VERSION_PATH), "the start-up check\n" + self.diagnostics())
        asked = len(self.calls(VERSION_PATH))
        self.open_from_menu(UPDATES)
        wait_until(lambda: len(self.calls(VERSION_PATH)) > asked,
                   "the version request\n" + self.diagnostics())

    def secret(self, *attributes):
        return subprocess.run(["secret-tool", "lookup", *attributes], env=self.env,
                              capture_output=True, text=True).stdout

    def test_start_moves_the_older_password_items_to_their_one_home(self):
        # An older version kept both passwords under items of its own: the account's as
        # Base64 ("b2xkLXB3" is "old-pw"), the proxy's as typed.
        old = ("xdg:schema", "com.halvane.Viewer.Secret", "service", "com.halvane.Viewer", "item")
        for item, secret in (("accountPassword", "b2xkLXB3"), ("proxyPassword", "old-proxy")):
            r = subprocess.run(["secret-tool", "store", "--label=old", *old, item], env=self.env,
                               input=secret, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.start_program(self.signed_in_prefs(proxySettings={
            "PROXY_TYPE": "MANUAL_PROXY", "PROXY_ADDRESS": "proxy.example", "PROXY_PORT": "3128",
            "PROXY_USERNAME": "ana", "PROXY_AUTHENABLE": "1"}))
        proxy = ("address", "proxy.example", "port", "3128", "user", "ana")
        wait_until(lambda: self.secret(*proxy) == "old-proxy" and
                   self.secret("username", base.EMAIL) == "old-pw" and
                   not self.secret(*old, "accountPassword") and
                   not self.secret(*old, "proxyPassword"),
                   "both passwords in their homes, the old items gone\n" + self.diagnostics())
        self.assertNotIn("PROXY_PASSWORD", self.proxy_settings())


if __name__ == "__main__":
    unittest.main()
