#!/usr/bin/python3
"""Removing computers and the account's e-mail alerts in the running HalvaneViewer, signed in
as an administrator (as in viewer_hostcommands.py) against the scripted broker and the fake
back end.

ViewerRemoveComputer: Remove Computer from a row's menu asks first; No sends nothing. Yes
sends the deletion to the CGI script, the removal notice and REMOVE_HOST to the broker, and
the comment deletion to the back end; only the offline computer's removal is followed by the
"removed" e-mail alert, with that computer's name.

ViewerEmailAlerts: the suite's "EMAIL_ALERT" notification, posted on the session bus, reaches
the back end as the alert its "OP" names; an "OP" in lower case sends nothing. Its
"DisableAction" (this computer's host service switched off) makes the host list start its own
broker connection, which, being on already, stays the one, and offers the set-up again.

usage: viewer_hostremove.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR [TESTCLASS]
(one class a run: the accessibility bus of a run is bound to its process)"""
import json
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
# The shared signed-in set-up of the host-list command tests; it takes the program and the
# keys from the command line, which this script is given in the same order.
import viewer_hostcommands as hc  # noqa: E402
import hostrows  # noqa: E402
from instantaccess_a11y import Tree  # noqa: E402
from notifybus import Bus  # noqa: E402
from scratchsession import broker_control, has_default_route, script_backend  # noqa: E402
from viewersession import wait_until  # noqa: E402

OFFLINE = {"host_name": "off-one", "machine_id": "m-3", "host_status": "0",
           "group_info": "7", "host_os": "1", "username": "owner@example.com",
           "viewer_session_close_time": ""}
DELETE_PATH = "/cgi-bin/hlv/v1/delete_host_info.cgi"
COMMENTS_PATH = "/hlvnew/api/computer/comment/delete"
ALERT_PATH = "/hlvnew/api/emailAlerts/computer/"


def fields(entry):
    """The values a request carried: its multipart parts, its JSON object or its form."""
    if "parts" in entry:
        return dict(entry["parts"])
    body = entry.get("body", "")
    try:
        value = json.loads(body)
        if isinstance(value, dict):
            return value
    except ValueError:
        pass
    return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}


class AccountCase(hc.HostCommandsCase):
    hosts = [hc.WINDOWS, OFFLINE]
    shown = "hostList: updated, 2 groups, 2 computers"

    def setUp(self):
        super().setUp()
        # The deletion is taken; the other calls are answered 404, which the program does not
        # look at.
        script_backend(self.env, {DELETE_PATH: [{"body": "OK"}]})

    def calls(self, path):
        return [r for r in self.requests() if r.get("target", "").split("?")[0] == path]

    def alerts(self):
        return [r for r in self.requests()
                if r.get("target", "").split("?")[0].startswith(ALERT_PATH)]

    def signed_in(self, shot):
        self.sign_in(hc.EMAIL, hc.PASSWORD, shot)
        wait_until(lambda: self.shown in self.log(), "the hosts in the window\n" +
                   self.diagnostics())
        return Tree("HalvaneViewer")

    def menu_item(self, row, item):
        """Right-clicks the row and picks item from its menu with the keyboard."""
        menus = self.log().count("hostList: menu: ")
        hostrows.xdotool(self.env, "mousemove", "--sync", row[0], row[1], "click", "3")
        wait_until(lambda: self.log().count("hostList: menu: ") > menus,
                   "the computer menu\n" + self.diagnostics())
        line = self.log().split("hostList: menu: ")[-1].splitlines()[0]
        items = line.split(", ")
        self.assertIn(item, items)
        hostrows.xdotool(self.env, "key", "--delay", "100",
                         *(["Down"] * (items.index(item) + 1)), "Return")


class ViewerRemoveComputer(AccountCase):
    prefix = "halvane-viewer-hostremove-"

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_removal_announces_and_alerts_only_for_an_offline_computer(self):
        tree = self.signed_in("hostremove-signin")
        online = self.online_row()
        prefs = self.read_plist(".HostPref.plist")

        # Declined: nothing goes out.
        self.menu_item(online, "Remove Computer")
        tree.find("No", "the removal question\n" + self.diagnostics())
        self.screenshot("hostremove-question")
        frames = len(self.frames())
        tree.press("No")
        wait_until(lambda: tree.gone("No"), "the question closed\n" + self.diagnostics())

        # The online computer: deletion, the broker's two messages, the comments; no alert.
        self.menu_item(online, "Remove Computer")
        tree.find("Yes", "the removal question\n" + self.diagnostics())
        tree.press("Yes")
        deletions = wait_until(lambda: self.calls(DELETE_PATH),
                               "the deletion\n" + self.diagnostics())
        self.assertEqual(len(deletions), 1, "the declined question sent nothing")
        self.assertEqual(fields(deletions[0]), {"token": prefs["viewerToken"],
                                                "host_description": "win-one", "action": "4"})
        notice = json.loads(self.wait_frame("MESSAGE_TO", frames))
        self.assertEqual(notice, {
            "message_type": "MESSAGE_TO", "to_machine_id": "m-1",
            "to_username": "owner@example.com",
            "message_details": {"machine_id": "m-1", "hostdesc": "win-one",
                                "type": "HostRemoved", "viewer_pt": hc.TOPIC}})
        removal = self.wait_frame("REMOVE_HOST", frames)
        self.assertEqual(removal, hc.compact(removal))
        self.assertEqual(json.loads(removal), {"message_type": "REMOVE_HOST",
                                               "details": {"machine_id": "m-1"}})
        comments = wait_until(lambda: self.calls(COMMENTS_PATH),
                              "the comment deletion\n" + self.diagnostics())
        # Each value travels escaped with the reserved-character encoding, which the back
        # end undoes itself.
        escaped = lambda value: urllib.parse.quote(value, safe="")  # noqa: E731
        self.assertEqual(fields(comments[0]), {"token": escaped(prefs["viewerToken"]),
                                               "username": escaped(hc.EMAIL),
                                               "machineId": "m-1"})

        # The offline computer: the same, and a second later its "removed" alert.
        offline = hostrows.wait_rows(self.env, self.folder, "offline", 1)[0]
        frames = len(self.frames())
        self.menu_item(offline, "Remove Computer")
        tree.find("Yes", "the removal question\n" + self.diagnostics())
        tree.press("Yes")
        removal = self.wait_frame("REMOVE_HOST", frames)
        self.assertEqual(json.loads(removal)["details"], {"machine_id": "m-3"})
        wait_until(lambda: len(self.calls(COMMENTS_PATH)) == 2,
                   "the second comment deletion\n" + self.diagnostics())
        alerts = wait_until(self.alerts, "the e-mail alert\n" + self.diagnostics())
        # The online computer's removal, a second earlier, sent none.
        self.assertEqual(len(alerts), 1, json.dumps(alerts))
        self.assertEqual(alerts[0]["target"].split("?")[0], ALERT_PATH + "removed")
        self.assertEqual(fields(alerts[0]), {"token": prefs["viewerToken"],
                                             "proxy_topic": hc.TOPIC,
                                             "computer_name": "off-one",
                                             "viewer_pt": hc.TOPIC})
        self.assertEqual(len(self.calls(DELETE_PATH)), 2)


class ViewerEmailAlerts(AccountCase):
    prefix = "halvane-viewer-emailalerts-"

    def setUp(self):
        super().setUp()
        self.bus = Bus()
        self.addCleanup(self.bus.stop)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_the_suites_alerts_reach_the_back_end(self):
        self.signed_in("emailalerts-signin")
        prefs = self.read_plist(".HostPref.plist")
        # Ignored: the event in lower case. The rename that follows is the first alert.
        self.bus.post("EMAIL_ALERT", {"OP": "rename", "host_name": "x", "viewer_pt": "vp"})
        self.bus.post("EMAIL_ALERT", {"OP": "RENAME", "host_name": "new-name",
                                      "host_old_name": "old-name", "viewer_pt": "vp-1"})
        alerts = wait_until(self.alerts, "the rename alert\n" + self.diagnostics())
        self.assertEqual(len(alerts), 1, json.dumps(alerts))
        self.assertEqual(alerts[0]["target"].split("?")[0], ALERT_PATH + "renamed")
        self.assertEqual(fields(alerts[0]), {"token": prefs["viewerToken"],
                                             "proxy_topic": hc.TOPIC,
                                             "computer_name": "old-name",
                                             "new_computer_name": "new-name",
                                             "viewer_pt": "vp-1"})
        self.bus.post("EMAIL_ALERT", {"OP": "RESTART", "host_name": "lab-pc"})
        wait_until(lambda: any(r["target"].startswith(ALERT_PATH + "restarted")
                               for r in self.alerts()),
                   "the restart alert\n" + self.diagnostics())
        # Two alerts in all: the lower-case event, posted first, sent none.
        self.assertEqual([r["target"].split("?")[0] for r in self.alerts()],
                         [ALERT_PATH + "renamed", ALERT_PATH + "restarted"])
        restart = self.alerts()[1]
        self.assertEqual(fields(restart), {"token": prefs["viewerToken"],
                                           "proxy_topic": hc.TOPIC,
                                           "computer_name": "lab-pc"})

        # The host service went off: the host list asks for its connection again (one is on,
        # so it stays the only one), and the set-up strip is offered.
        tree = Tree("HalvaneViewer")
        starts = self.log().count("hostListManager: initiateConnection")
        self.bus.post("DisableAction", {})
        wait_until(lambda: self.log().count("hostListManager: initiateConnection") > starts,
                   "the host list's connection asked for\n" + self.diagnostics())
        tree.find("configureNowButton", "the set-up strip\n" + self.diagnostics())
        self.screenshot("emailalerts-disable-action")
        self.assertEqual(broker_control(self.control_path, {"count": True}), 1)


if __name__ == "__main__":
    unittest.main()
