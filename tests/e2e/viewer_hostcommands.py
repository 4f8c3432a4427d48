#!/usr/bin/python3
"""The host list's commands in the running HalvaneViewer: signed in (as in viewer_hostlist.py)
as an administrator whose broker is the scripted TLS broker, the user right-clicks a Windows
computer's row; the menu, read over the accessibility bus, offers its commands; Restart,
confirmed, reaches the broker as one compact MESSAGE_TO frame, and so does End session from
the in-session row's button. The top bar's add-group button opens the group name dialog,
whose Save sends the new group to the fake back end. On this computer's own row the key
button opens the personal-key window; the new key is stored and goes to the broker.
Rename Computer, from the menu, opens the rename sheet: while it is open the window holds
the broker's changes, which show once it closes; the new name goes to the broker and shows
in the row from then on.

usage: viewer_hostcommands.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR [TESTCLASS]
(one class a run: the accessibility bus of a run is bound to its process)"""
import json
import os
import subprocess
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
THIS_COMPUTER = "this-computer-1"
SAVE = "saveButton"  # the rename sheet's Save button, by its outlet name
TOKEN = "token-hostcommands-1"
AUTO_LOGIN_PATH = "/cgi-bin/hlv/v2/Authenticate_token.cgi"
THIS = {"host_name": "this-one", "machine_id": THIS_COMPUTER, "host_status": "1",
        "group_info": "7", "host_os": "1", "username": "me@example.com",
        "viewer_session_close_time": ""}


def ok(message):
    return {"body": json.dumps({"status": "OK", "code": 200, "message": message})}


def compact(text):
    """The text as a compact JSON writer writes its value."""
    return json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False)


class HostCommandsCase(ViewerTestCase):
    """Signed in as an administrator; the broker sends hosts as the account's computers."""
    prefix = "halvane-viewer-hostcommands-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    hosts = [WINDOWS, INSESSION]

    def setUp(self):
        super().setUp()
        start_a11y_bus(self.env, self.spawn)
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": self.hosts}}]}]}
        self.port, self.control_path, self.broker_log = start_broker(
            self.dir, self.spawn, AUTHORIZATION, script)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD, "token": TOKEN,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % self.port}}]}
        backend = {"/hlvnew/api/v1/computer/groups": [ok(GROUPS)],
                   AUTO_LOGIN_PATH: [{"body": "OK"}],
                   "/hlvnew/api/v1/computer/addGroup": [
                       ok({"group_info": {"team_name": "Home", "team_id": "9"}})]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        self.folder = os.path.join(self.dir, "shots")

    def frames(self):
        return [e["text"] for e in read_jsonl(self.broker_log)
                if e["event"] == "received" and "text" in e]

    def diagnostics(self):
        try:
            with open(os.path.join(self.dir, "viewer.err"), encoding="utf-8", errors="replace") as f:
                err = f.read()[-3000:]
        except OSError:
            err = ""
        return ("log:\n" + self.log()[-4000:] + "\nprogram's output:\n" + err + "\nbroker:\n" +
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

    def start_as_this_computer(self, computers, **host_prefs):
        """The program started signed in before (a sign-in starts this computer's host
        set-up afresh) and set up as a host, with host_prefs added; returns once the window
        shows the broker's `computers` computers."""
        self.write_plist(".HostPref.plist", dict({
            "viewerToken": TOKEN, "proxyTopic": TOPIC,
            "connectionBroker": "localhost:%d" % self.port, "UserType": "Super Admin",
            "loggedInUsers": [EMAIL], "LoggedInState": True, "LoggedInUsername": EMAIL,
            "firstName": "Ada", "lastName": "Admin",
            "userSettings": {"is_admin": False, "sso_flag": False},
            "loginType": "nonSSO", "RememberMe": 1, "uniqueId": THIS_COMPUTER,
            "ProxyTopicHost": "abcdhost-topic", "HostDescription": "this-one"}, **host_prefs))
        self.write_plist(".ViewerPref.plist", {"Username": EMAIL})
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        errors = open(os.path.join(self.dir, "viewer.err"), "w")
        self.files.append(errors)
        self.spawn([self.viewer], stdout=errors, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: "hostList: updated, 2 groups, %d computers" % computers
                       in self.log(), "the hosts in the window")
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, self.diagnostics())) from None

    def open_key_window(self, tree, row):
        """This computer's personal-key window from its row's key button, the first of its
        status column, real under the pointer."""
        hostrows.hover(self.env, row)
        hostrows.click(self.env, hostrows.status_button(self.env, self.folder, row))
        tree.find("personalKeyTextField", "the personal-key window\n" + self.diagnostics())

    def push(self, host):
        """A change of one computer, pushed by the broker."""
        self.assertEqual(broker_control(self.control_path, {"send": {
            "type": "incremental_host_details", "host_details": [host]}}), 1)


class ViewerHostCommands(HostCommandsCase):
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

        # The in-session computer's End session button, real under the pointer, and the
        # question before it goes out.
        insession = hostrows.wait_rows(self.env, self.folder, "insession", 1)[0]
        hostrows.click(self.env, hostrows.op_button(self.env, self.folder, insession))
        tree.find("Yes", "the end-session question\n" + self.diagnostics())
        self.screenshot("hostcommands-end-session-question")
        before = len(self.frames())
        tree.press("Yes")
        text = self.wait_frame("MESSAGE_TO", before)
        self.assertEqual(text, compact(text))
        self.assertEqual(json.loads(text), {
            "message_type": "MESSAGE_TO", "to_machine_id": "m-2",
            "to_username": "owner@example.com",
            "message_details": {"type": "EndInsession", "hostdesc": "busy-one"}})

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


class ViewerRename(HostCommandsCase):
    """Rename Computer from the Windows computer's menu. While the sheet is open the computer
    is busy and the window holds the directory's changes; the rename goes to the broker, and
    the list shows the new name once the sheet has closed."""
    prefix = "halvane-viewer-rename-"

    def setUp(self):
        super().setUp()
        # Banners tell the test when the program has taken a pushed change in.
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "peers",
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "READY")
        self.write_plist(".HostPref.plist", {"UserLevelNotificationIsActive": True})

    def banner(self, text):
        return wait_until(lambda: [b for b in read_jsonl(self.banners) if text in b["body"]],
                          "the banner " + text + "\n" + self.diagnostics())

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_the_sheet_holds_directory_changes_and_the_rename_reaches_the_broker(self):
        self.sign_in(EMAIL, PASSWORD, "rename-signin")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        tree = Tree("HalvaneViewer")
        online = self.online_row()
        wait_until(lambda: tree.find_all("win-one", showing=False),
                   "win-one's row\n" + self.diagnostics())

        # The first item of the computer's menu opens the sheet with the current name.
        hostrows.xdotool(self.env, "mousemove", "--sync", online[0], online[1], "click", "3")
        wait_until(lambda: "hostList: menu: " in self.log(),
                   "the computer menu\n" + self.diagnostics())
        self.assertIn("hostList: menu: Rename Computer, ", self.log())
        hostrows.xdotool(self.env, "key", "--delay", "100", "Down", "Return")
        tree.find("newComputerNameTextField", "the rename sheet\n" + self.diagnostics())
        self.assertEqual(tree.text("newComputerNameTextField"), "win-one")
        self.assertFalse(tree.enabled(SAVE))
        updates = self.log().count("hostList: updated, ")

        # The broker reports the computer offline, then a new computer. The directory takes
        # both in one after the other; the second one's banner shows that the first one's
        # update is queued for the window, and a question to the window over the
        # accessibility bus is answered only after the window has seen that update.
        self.push(dict(WINDOWS, host_status="0"))
        self.push({"host_name": "new-one", "machine_id": "m-3", "host_status": "1",
                   "group_info": "7", "host_os": "1", "username": "owner@example.com",
                   "viewer_session_close_time": ""})
        self.banner("new-one is Added")
        self.assertEqual(tree.text("newComputerNameTextField"), "win-one")
        # The window held it: no rebuild, the row as it was, no new row.
        self.assertEqual(self.log().count("hostList: updated, "), updates, self.diagnostics())
        self.assertTrue(tree.find_all("win-one", showing=False))
        self.assertFalse(tree.find_all("new-one", showing=False))
        self.screenshot("rename-sheet-held")

        # The new name, typed over the old one; Save sends it to the broker.
        x, y = tree.centre("newComputerNameTextField")
        hostrows.click(self.env, (x, y))
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "20", "win-two")
        wait_until(lambda: tree.text("newComputerNameTextField") == "win-two" and
                   tree.enabled(SAVE), "Save enabled\n" + self.diagnostics())
        before = len(self.frames())
        tree.press(SAVE)
        text = self.wait_frame("MESSAGE_TO", before)
        self.assertEqual(text, compact(text))
        self.assertEqual(json.loads(text), {
            "message_type": "MESSAGE_TO", "to_machine_id": "m-1",
            "to_username": "owner@example.com",
            "message_details": {"hostdesc": "win-one", "newname": "win-two",
                                "type": "updatename", "viewer_pt": TOPIC}})
        wait_until(lambda: tree.gone("newComputerNameTextField"), "the sheet closed\n" +
                   self.diagnostics())

        # After the sheet: the held changes show at once, with no further word from the
        # broker (the computer offline, the new one), and the row keeps its new name over
        # the directory's old one.
        wait_until(lambda: self.log().count("hostList: updated, ") == updates + 1,
                   "the held update applied\n" + self.diagnostics())
        wait_until(lambda: tree.find_all("win-two", showing=False) and
                   tree.find_all("new-one", showing=False) and
                   not tree.find_all("win-one", showing=False),
                   "the row renamed and the new computer\n" + self.diagnostics())
        hostrows.expand_groups(self.env, self.folder)
        hostrows.wait_rows(self.env, self.folder, "offline", 1)
        self.screenshot("rename-after-sheet")

        # The broker's confirmation of the name rebuilds the window as the directory now
        # stands.
        self.push(dict(WINDOWS, host_name="win-two", host_status="0"))
        wait_until(lambda: self.log().count("hostList: updated, ") > updates + 1,
                   "the window rebuilt\n" + self.diagnostics())
        wait_until(lambda: tree.find_all("win-two", showing=False) and
                   tree.find_all("new-one", showing=False) and
                   not tree.find_all("win-one", showing=False),
                   "the rows after the change\n" + self.diagnostics())
        hostrows.expand_groups(self.env, self.folder)
        hostrows.wait_rows(self.env, self.folder, "offline", 1)
        hostrows.wait_rows(self.env, self.folder, "online", 1)
        self.screenshot("rename-after-change")
        # The new name went out once.
        renames = [t for t in self.frames()
                   if json.loads(t).get("message_details", {}).get("type") == "updatename"]
        self.assertEqual(len(renames), 1)


class ViewerPersonalKey(HostCommandsCase):
    """This computer's own row in the list, set up with a personal key."""
    prefix = "halvane-viewer-personalkey-"
    hosts = [THIS]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_the_rows_key_button_sets_a_new_key(self):
        # Set up as a host with a personal key.
        self.start_as_this_computer(1, isPersonalKeySet=True, hostKey="old-key-1")
        tree = Tree("HalvaneViewer")
        row = self.online_row()
        self.open_key_window(tree, row)
        self.screenshot("personalkey-window")
        before = len(self.frames())
        self.xdotool("type", "--delay", "20", "new-key-1")
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", "new-key-1")
        tree.press("changeButton")
        wait_until(lambda: self.read_plist(".HostPref.plist").get("hostKey") == "new-key-1",
                   "the new key stored\n" + self.diagnostics())
        text = self.wait_frame("MESSAGE_TO", before)
        self.assertEqual(text, compact(text))
        self.assertEqual(json.loads(text), {
            "message_type": "MESSAGE_TO", "to_machine_id": THIS_COMPUTER,
            "to_username": "me@example.com",
            "message_details": {"type": "personalkey", "hostdesc": "this-one",
                                "pkeyset": "bmV3LWtleS0x"}})
        wait_until(lambda: tree.gone("personalKeyTextField"), "the window closed\n" +
                   self.diagnostics())
        # The key never reaches the log, in either form.
        self.assertNotIn("new-key-1", self.log())
        self.assertNotIn("bmV3LWtleS0x", self.log())


class ViewerPersonalKeyFlows(HostCommandsCase):
    """This computer's row for an administrator who never chose a key: the key button is
    there all the same and opens the window in its set mode. Escape closes the window and
    frees the row (its key button opens it again); the menu of another computer, opened
    while the window is open, does not change which computer the new key goes to."""
    prefix = "halvane-viewer-personalkey-flows-"
    OFFLINE = {"host_name": "away-one", "machine_id": "m-9", "host_status": "0",
               "group_info": "7", "host_os": "1", "username": "owner@example.com",
               "viewer_session_close_time": ""}
    hosts = [THIS, OFFLINE]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_escape_frees_the_row_and_the_key_goes_to_this_computer(self):
        self.start_as_this_computer(2, isPersonalKeySet=False)
        tree = Tree("HalvaneViewer")
        row = self.online_row()
        offline = hostrows.wait_rows(self.env, self.folder, "offline", 1)[0]

        # No key chosen yet: the window offers to set one.
        self.open_key_window(tree, row)
        wait_until(lambda: tree.find_all("setButton"), "the set mode\n" + self.diagnostics())
        self.assertFalse(tree.find_all("changeButton"))
        self.screenshot("personalkey-flows-set-mode")
        self.xdotool("key", "Escape")
        wait_until(lambda: tree.gone("personalKeyTextField"),
                   "the window closed by Escape\n" + self.diagnostics())
        # The row is free again: its key button is back and opens the window once more.
        hostrows.hover(self.env, (row[0] + 40, row[1]))
        self.open_key_window(tree, row)
        before = len(self.frames())
        self.xdotool("type", "--delay", "20", "new-key-2")
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", "new-key-2")
        # The other computer's menu, opened and dismissed while the window waits.
        hostrows.xdotool(self.env, "mousemove", "--sync", offline[0], offline[1], "click", "3")
        wait_until(lambda: "hostList: menu: " in self.log(),
                   "the other computer's menu\n" + self.diagnostics())
        hostrows.xdotool(self.env, "key", "Escape")
        tree.press("setButton")
        wait_until(lambda: self.read_plist(".HostPref.plist").get("hostKey") == "new-key-2",
                   "the new key stored\n" + self.diagnostics())
        text = self.wait_frame("MESSAGE_TO", before)
        sent = json.loads(text)
        self.assertEqual(sent["to_machine_id"], THIS_COMPUTER)
        self.assertEqual(sent["message_details"]["hostdesc"], "this-one")
        self.assertEqual(sent["message_details"]["pkeyset"], "bmV3LWtleS0y")
        wait_until(lambda: tree.gone("personalKeyTextField"), "the window closed\n" +
                   self.diagnostics())
        self.assertTrue(self.read_plist(".HostPref.plist").get("isPersonalKeySet"))
        self.assertEqual(len([t for t in self.frames()[before:]
                              if json.loads(t).get("message_type") == "MESSAGE_TO"]), 1)


class ViewerPersonalKeyHoldsUpdates(HostCommandsCase):
    """While this computer's personal-key window is open the list is not rebuilt under it;
    a computer the broker reports offline meanwhile shows offline once the window closes,
    with no further word from the broker."""
    prefix = "halvane-viewer-personalkey-holds-"
    AWAY = {"host_name": "busy-two", "machine_id": "m-8", "host_status": "2",
            "group_info": "7", "host_os": "1", "username": "owner@example.com",
            "viewer_session_close_time": ""}
    hosts = [THIS, AWAY]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_change_while_the_window_is_open_shows_when_it_closes(self):
        self.start_as_this_computer(2, isPersonalKeySet=True, hostKey="old-key-1")
        tree = Tree("HalvaneViewer")
        row = self.online_row()
        hostrows.wait_rows(self.env, self.folder, "insession", 1)
        self.open_key_window(tree, row)

        # The other computer leaves its session and goes offline while the window is open.
        self.push(dict(self.AWAY, host_status="0"))
        wait_until(lambda: "hostList: an update waits for the rows in use" in self.log(),
                   "the update held\n" + self.diagnostics())
        self.assertEqual(hostrows.rows(self.env, self.folder, "offline"), [])
        sends = len(read_jsonl(self.broker_log))

        # The window closes without a new key: the held update shows at once.
        self.xdotool("key", "Escape")
        wait_until(lambda: tree.gone("personalKeyTextField"),
                   "the window closed by Escape\n" + self.diagnostics())
        hostrows.wait_rows(self.env, self.folder, "offline", 1)
        self.assertEqual(hostrows.rows(self.env, self.folder, "insession"), [])
        self.screenshot("personalkey-holds-after")
        self.assertFalse([e for e in read_jsonl(self.broker_log)[sends:]
                          if e["event"] in ("sent", "send")],
                         "the broker sent nothing more\n" + self.diagnostics())


if __name__ == "__main__":
    unittest.main()
