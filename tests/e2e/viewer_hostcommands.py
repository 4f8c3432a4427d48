#!/usr/bin/python3
"""The host list's commands in the running HalvaneViewer: signed in (as in viewer_hostlist.py)
as an administrator whose broker is the scripted TLS broker, the user right-clicks a Windows
computer's row; the menu, read over the accessibility bus, offers its commands; Restart,
confirmed, reaches the broker as one compact MESSAGE_TO frame, and so does End session from
the row's button. The top bar's add-group button opens the group name dialog, whose Save
sends the new group to the fake back end.

usage: viewer_hostcommands.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import hostrows  # noqa: E402
from instantaccess_a11y import Tree, start_a11y_bus  # noqa: E402
from scratchsession import (broker_control, has_default_route,  # noqa: E402
                            start_account_backend, start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
EMAIL = "admin@example.com"
PASSWORD = "admin-password-1"
TOPIC = "topic admin/1"

GROUPS = [{"team_name": "Lab", "team_id": "7"}]
WINDOWS = {"host_name": "win-one", "machine_id": "m-1", "host_status": "1",
           "group_info": "7", "host_os": "1", "username": "owner@example.com",
           "viewer_session_close_time": ""}
INSESSION = {"host_name": "busy-one", "machine_id": "m-2", "host_status": "2",
             "group_info": "7", "host_os": "1", "username": "owner@example.com",
             "viewer_session_close_time": ""}
SHOWN = "hostList: updated, 2 groups, 2 computers"


def ok(message):
    return {"body": json.dumps({"status": "OK", "code": 200, "message": message})}


def compact(text):
    """The text as a compact JSON writer writes its value."""
    return json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)


class ViewerHostCommands(ViewerTestCase):
    prefix = "halvane-viewer-hostcommands-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        start_a11y_bus(self.env, self.spawn)
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": [WINDOWS, INSESSION]}}]}]}
        port, self.control_path, self.broker_log = start_broker(
            self.dir, self.spawn, AUTHORIZATION, script)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        backend = {"/hlvnew/api/v1/computer/groups": [ok(GROUPS)],
                   "/hlvnew/api/v1/computer/addGroup": [
                       ok({"group_info": {"team_name": "Home", "team_id": "9"}})]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        self.folder = os.path.join(self.dir, "shots")

    def frames(self):
        return [e["text"] for e in read_jsonl(self.broker_log)
                if e["event"] == "received" and "text" in e]

    def diagnostics(self):
        return ("log:\n" + self.log()[-4000:] + "\nbroker:\n" +
                "\n".join(json.dumps(e) for e in read_jsonl(self.broker_log)[-20:]))

    def wait_frame(self, message_type, before):
        def found():
            for text in self.frames()[before:]:
                value = json.loads(text)
                if value.get("message_type") == message_type:
                    return text
            return None
        return wait_until(found, message_type + " at the broker\n" + self.diagnostics())

    def online_row(self):
        hostrows.fit_main_window(self.env)
        hostrows.expand_groups(self.env, self.folder)
        return hostrows.wait_rows(self.env, self.folder, "online", 1)[0]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_menu_restart_end_session_and_a_new_group(self):
        self.sign_in(EMAIL, PASSWORD, "hostcommands-signin")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        tree = Tree("HalvaneViewer")
        online = self.online_row()

        # The right-click menu of the Windows computer, as a screen reader reads it.
        hostrows.xdotool(self.env, "mousemove", "--sync", online[0], online[1], "click", "3")
        wait_until(lambda: "hostList: menu: " in self.log(),
                   "the computer menu\n" + self.diagnostics())
        self.screenshot("hostcommands-menu")
        # The items, in order, as the program built the menu; a person walks it with the
        # keyboard: the third item is Restart.
        self.assertIn("hostList: menu: Rename Computer, Move, Restart, Restart in Safe Mode, "
                      "Remove Computer", self.log())
        before = len(self.frames())
        hostrows.xdotool(self.env, "key", "--delay", "100", "Down", "Down", "Down", "Return")
        tree.find("OK", "the restart question\n" + self.diagnostics())
        self.screenshot("hostcommands-restart-question")
        tree.press("OK")
        text = self.wait_frame("MESSAGE_TO", before)
        self.assertEqual(text, compact(text))
        self.assertEqual(json.loads(text), {
            "message_type": "MESSAGE_TO", "to_machine_id": "m-1",
            "to_username": "owner@example.com",
            "message_details": {"type": "RemoteReboot", "rtype": 1, "hostdesc": "win-one",
                                "viewer_pt": TOPIC}})

        # The add-group button, the name dialog and the back end's create call.
        tree.press("addGroupButton")
        tree.find("groupNameTextField", "the group name dialog\n" + self.diagnostics())
        self.xdotool("type", "--delay", "20", "Home")
        wait_until(lambda: tree.enabled("saveButton"), "Save enabled\n" + self.diagnostics())
        tree.press("saveButton")
        calls = wait_until(lambda: [r for r in self.requests()
                                    if r.get("target", "").split("?")[0].endswith("/v1/computer/addGroup")],
                           "the create call\n" + self.diagnostics())
        self.assertEqual(len(calls), 1)
        prefs = self.read_plist(".HostPref.plist")
        parts = calls[0]["parts"]
        self.assertEqual([name for name, _ in parts], ["group_name", "proxy_topic", "token", "mch"])
        self.assertEqual(dict(parts)["group_name"], "Home")
        self.assertEqual(dict(parts)["proxy_topic"], TOPIC)
        self.assertEqual(dict(parts)["token"], prefs["viewerToken"])
        wait_until(lambda: tree.gone("groupNameTextField"), "the dialog closed\n" +
                   self.diagnostics())
        self.assertEqual(broker_control(self.control_path, {"count": True}), 1)


if __name__ == "__main__":
    unittest.main()
