#!/usr/bin/python3
"""This computer set up as an always-on host, end to end (see viewer_setup_base.py): signed
in, the configure strip under the host list opens the set-up pane; Enable Now registers the
computer with the fake back end (configureClients, then update_host_info), writes the shared
preferences (kinds checked with plistlib), tells the fake suite and returns to the host list.

User: the pane's checks refuse a key that does not match its confirmation and a name an
online computer of the account has (an offline one's name is free) before anything is sent.
SuperAdmin: no key fields; the group drop-down offers "Default" first and never the
recently accessed group; a name the back end calls taken shows its message and the suite
hears "notconfigured"; the next try registers, keeps the chosen group in the defaults and
derives the personal key from the host's topic.
Refresh: a computer set up already; a re-run that fails shows why and keeps the earlier
set-up whole.

usage: viewer_setup.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR CASE"""
import json
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import viewer_setup_base as base  # noqa: E402
from atspitree import walk  # noqa: E402
from scratchsession import has_default_route  # noqa: E402
from viewersession import wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

HOST_TOKEN = "host-token-1"
HOST_TOPIC = "hosttopic42"
TAKEN = "A computer with this name already exists. Please try a different name."


def form(body):
    return dict(urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True))


def registered(token=HOST_TOKEN, topic=HOST_TOPIC):
    return base.envelope(json.dumps({"access_token": token, "proxy_topic": topic}))


class SetUpBase(base.SettingsTestCase):
    prefix = "halvane-viewer-setup-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    aes_key = AES_KEY
    authorization = AUTHORIZATION

    def open_setup_pane(self):
        self.start_program(self.signed_in_prefs())
        self.wait_host_list()
        self.tree.press("configureNowButton")
        self.tree.find("computerNameTextField", self.diagnostics())
        self.screenshot("setup-pane-" + self.user_type.replace(" ", "").lower())

    def error_text(self):
        nodes = self.tree.find_all("errorLabel")
        return nodes[0].get_description() if nodes else ""

    def check_back_at_the_list(self):
        # The pane gives way to the host list a little after the set-up (3 s).
        wait_until(lambda: self.tree.gone("computerNameTextField"),
                   "the host list back\n" + self.diagnostics())
        self.screenshot("setup-done-" + self.user_type.replace(" ", "").lower())


class User(SetUpBase):
    user_type = "User"
    hosts = [base.host("Lab Box", "1"), base.host("Old Mac", "0")]
    script = {base.CONFIGURE: [registered()], base.UPDATE: [{"body": "OK"}]}

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_first_set_up_registers_records_and_tells_the_suite(self):
        self.open_setup_pane()
        # A key that does not match its confirmation: nothing is sent.
        self.type_into("computerNameTextField", "Old Mac")
        self.type_into("personalKeyTextField", "good-key")
        self.type_into("confirmKeyTextField", "good-kex")
        self.tree.press("enableNowButton")
        wait_until(lambda: "match" in self.error_text().lower(),
                   "the mismatch message\n" + self.diagnostics())
        # The name of an online computer of the account is in use.
        self.type_into("computerNameTextField", "lab box")
        self.type_into("confirmKeyTextField", "good-key")
        self.tree.press("enableNowButton")
        wait_until(lambda: "in use" in self.error_text(), "the in-use message\n" +
                   self.diagnostics())
        self.screenshot("setup-name-in-use")
        self.assertFalse(self.calls(base.CONFIGURE))

        # An offline computer's name is free.
        self.type_into("computerNameTextField", "Old Mac")
        self.xdotool("key", "Return")  # Return in a field is Enable Now
        wait_until(lambda: self.suite("EnableAction"), "EnableAction\n" + self.diagnostics())

        configure = self.calls(base.CONFIGURE)
        self.assertEqual(len(configure), 1)
        values = form(configure[0]["body"])
        self.assertEqual({k: v for k, v in values.items() if k != "os"}, {
            "token": base.TOKEN, "topic_id": base.TOPIC, "app_pwd": "app pw&1",
            "id": base.THIS_COMPUTER, "version": base.VERSION, "trust_token": "trust-1",
            "host_description": "Old Mac"})
        update = self.calls(base.UPDATE)
        self.assertEqual(len(update), 1)
        self.assertEqual(form(update[0]["body"])["token"], HOST_TOKEN)

        # The set-up is recorded as done after the suite has been told; the pane gives way
        # to the host list after that.
        self.check_back_at_the_list()
        prefs = self.read_plist(".HostPref.plist")
        expected = {"hostID": HOST_TOKEN, "ProxyTopicHost": HOST_TOPIC,
                    "HostDescription": "Old Mac", "hostKey": "good-key",
                    "confirmhostKey": "good-key", "ConfiguredState": True,
                    "isServiceEnabled": True, "isPersonalKeySet": False,
                    "loggedInHostIDS": [{base.EMAIL: HOST_TOKEN}]}
        for name, value in expected.items():
            self.assertEqual(prefs.get(name), value, name)
            self.assertIs(type(prefs.get(name)), type(value), name)
        # The suite read the service switched on when it heard the signal.
        enable = self.suite("EnableAction")[0]
        self.assertIs(enable["prefs"].get("isServiceEnabled"), True)
        self.assertFalse(self.suite("ENABELE_BOTH_HOST"))
        self.assertIs(self.defaults().get("selfHostDisabled"), False)
        self.assertNotIn("good-key", self.log())
        self.assertNotIn("app pw&1", self.log())


class SuperAdmin(SetUpBase):
    user_type = "Super Admin"
    groups = [{"team_name": "Lab", "team_id": "7"}, {"team_name": "Home", "team_id": "9"}]
    hosts = [base.host("Lab Box", "1", "7")]
    script = {base.CONFIGURE: [base.envelope(json.dumps({"error": 1})), registered()],
              base.UPDATE: [{"body": "OK"}]}

    def combo(self):
        """The group drop-down: over the accessibility bus a drop-down is named by the
        group it shows, so it is found by its kind (the pane has one)."""
        Atspi = self.tree.Atspi
        for node in walk(self.tree._app()):
            try:
                if (node.get_role() == Atspi.Role.COMBO_BOX and
                        node.get_state_set().contains(Atspi.StateType.SHOWING)):
                    return node
            except Exception:
                continue
        return None

    def group_names(self):
        combo = self.combo()
        if combo is None:
            return []
        Atspi = self.tree.Atspi
        return [n.get_name() for n in walk(combo)
                if n.get_role() in (Atspi.Role.LIST_ITEM, Atspi.Role.MENU_ITEM)]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_group_drop_down_name_taken_then_registered(self):
        self.open_setup_pane()
        # An administrator's key comes from the host's topic: no key fields.
        self.assertTrue(self.tree.gone("personalKeyTextField"))
        self.assertTrue(self.tree.gone("confirmKeyTextField"))
        names = wait_until(lambda: self.group_names() if len(self.group_names()) >= 3 else None,
                           "the groups in the drop-down", bound=60) if self.combo() else None
        self.assertTrue(names, "the groups in the drop-down: %r\n%s" % (self.group_names(),
                                                                        self.diagnostics()))
        self.assertEqual(names[0], "Default")
        self.assertEqual(sorted(names[1:]), ["Home", "Lab"])
        self.assertNotIn("Recently Accessed", names)

        # Lab chosen as a person chooses it: the drop-down opened, the row clicked.
        x, y = self.box_centre(self.combo())
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        Atspi = self.tree.Atspi

        def lab_row():
            for n in walk(self.combo()):
                if (n.get_name() == "Lab" and n.get_role() in (Atspi.Role.LIST_ITEM,
                                                               Atspi.Role.MENU_ITEM) and
                        n.get_state_set().contains(Atspi.StateType.SHOWING)):
                    box = n.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
                    if box.width > 0:
                        return n
            return None
        row = wait_until(lab_row, "the drop-down's rows\n" + self.diagnostics())
        rx, ry = self.box_centre(row)
        self.xdotool("mousemove", "--sync", rx, ry, "click", 1)
        wait_until(lambda: self.combo().get_name() == "Lab", "Lab chosen\n" + self.diagnostics())

        self.type_into("computerNameTextField", "Admin Desk")
        self.tree.press("enableNowButton")
        wait_until(lambda: self.error_text() == TAKEN, "the name-taken message\n" +
                   self.diagnostics())
        wait_until(lambda: self.suite("notconfigured"), "notconfigured\n" + self.diagnostics())
        self.assertIs(self.read_plist(".HostPref.plist").get("ConfiguredState"), False)
        self.screenshot("setup-name-taken")

        self.type_into("computerNameTextField", "Admin Desk 2")
        self.tree.press("enableNowButton")
        wait_until(lambda: self.suite("EnableAction"), "EnableAction\n" + self.diagnostics())
        self.check_back_at_the_list()
        self.assertEqual(len(self.calls(base.CONFIGURE)), 2)
        self.assertEqual(form(self.calls(base.CONFIGURE)[1]["body"])["host_description"],
                         "Admin Desk 2")
        prefs = self.read_plist(".HostPref.plist")
        self.assertIs(prefs.get("ConfiguredState"), True)
        self.assertEqual(prefs.get("hostID"), HOST_TOKEN)
        # The derived key: the first four characters of the host's topic.
        self.assertEqual(prefs.get("hostKey"), HOST_TOPIC[:4])
        self.assertEqual(prefs.get("confirmhostKey"), HOST_TOPIC[:4])
        defaults = self.defaults()
        self.assertEqual(defaults.get("configureGroupName"), "Lab")
        self.assertIs(defaults.get("selfHostDisabled"), False)



class Refresh(SetUpBase):
    """This computer is set up already and its host service is on. A re-run of the set-up
    that fails (here the name is taken) shows why and leaves the earlier set-up whole: still
    configured, its name, key and host token kept, and the suite hears nothing."""
    user_type = "User"
    hosts = [base.host("Lab Box", "1")]
    script = {base.UPDATE: [{"body": "Error: Host description not available"}]}

    def signed_in_prefs(self, **more):
        return super().signed_in_prefs(
            ConfiguredState=True, isServiceEnabled=True, hostID="host-token-old",
            ProxyTopicHost="topic-old", HostDescription="Old Name", hostKey="old-key-1",
            confirmhostKey="old-key-1", loggedInHostIDS=[{base.EMAIL: "host-token-old"}],
            **more)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_failed_refresh_keeps_the_earlier_set_up(self):
        self.open_setup_pane()
        for n, message in enumerate((TAKEN,), start=1):
            self.type_into("computerNameTextField", "New Name %d" % n)
            self.type_into("personalKeyTextField", "new-key-1")
            self.type_into("confirmKeyTextField", "new-key-1")
            self.tree.press("enableNowButton")
            wait_until(lambda: len(self.calls(base.UPDATE)) == n and
                       self.error_text() == message and self.tree.enabled("enableNowButton"),
                       "the message %r\n%s" % (message, self.diagnostics()))
            self.screenshot("setup-refresh-failed-%d" % n)
            prefs = self.read_plist(".HostPref.plist")
            self.assertIs(prefs.get("ConfiguredState"), True)
            self.assertIs(prefs.get("isServiceEnabled"), True)
            self.assertEqual(prefs.get("HostDescription"), "Old Name")
            self.assertEqual(prefs.get("hostKey"), "old-key-1")
            self.assertEqual(prefs.get("hostID"), "host-token-old")
            self.assertEqual(prefs.get("loggedInHostIDS"), [{base.EMAIL: "host-token-old"}])
            self.assertEqual(form(self.calls(base.UPDATE)[-1]["body"])["token"],
                             "host-token-old")
        self.assertFalse(self.calls(base.CONFIGURE))
        self.assertFalse(self.suite("notconfigured"))
        self.assertFalse(self.suite("EnableAction"))
        self.assertFalse(self.suite("DisableAction"))
        self.assertNotIn("new-key-1", self.log())


if __name__ == "__main__":
    case = sys.argv.pop(1)
    unittest.main(argv=[sys.argv[0], case])
