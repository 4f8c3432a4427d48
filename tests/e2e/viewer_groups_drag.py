#!/usr/bin/python3
"""Moving a computer to a group by drag and drop in the running HalvaneViewer: signed in as
an administrator, the user drags a computer's row (xdotool, on Xvfb) onto another group's
row. The fake back end gets the move call with the computer's id and the target group's
name, the pane says "The computers were moved.", and once the broker pushes the changed
list the row shows under its new group. A drop onto the computer's own group asks for
nothing.

usage: viewer_groups_drag.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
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

GROUPS = [{"team_name": "Lab", "team_id": "7"}, {"team_name": "Home office", "team_id": "9"}]
# The groups show by name: Home office (win-one) above Lab (mac-two).
MOVED = {"host_name": "win-one", "machine_id": "m-1", "host_status": "1",
         "group_info": "9", "host_os": "1", "username": "owner@example.com",
         "viewer_session_close_time": ""}
STAYS = {"host_name": "mac-two", "machine_id": "m-2", "host_status": "1",
         "group_info": "7", "host_os": "2", "username": "owner@example.com",
         "viewer_session_close_time": ""}
MOVE = "/hlvnew/api/v1/computer/move"
SHOWN = "hostList: updated, 3 groups, 2 computers"


def ok(message):
    return {"body": json.dumps({"status": "OK", "code": 200, "message": message})}


class ViewerGroupsDrag(ViewerTestCase):
    prefix = "halvane-viewer-groups-drag-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        start_a11y_bus(self.env, self.spawn)
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": [MOVED, STAYS]}}]}]}
        port, self.control_path, self.broker_log = start_broker(
            self.dir, self.spawn, AUTHORIZATION, script)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        backend = {"/hlvnew/api/v1/computer/groups": [ok(GROUPS)],
                   MOVE: [ok("moved")],
                   "/hlvnew/api/emailAlerts/computer/moved": [ok("sent")]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        self.folder = os.path.join(self.dir, "shots")

    def diagnostics(self):
        return ("log:\n" + self.log()[-4000:] + "\nbroker:\n" +
                "\n".join(json.dumps(e)[:300] for e in read_jsonl(self.broker_log)[-8:]))

    def moves(self):
        return [r for r in self.requests() if r.get("target", "").split("?")[0] == MOVE]

    def drag(self, start, end):
        """Presses on start, moves there in small steps (the drag starts past the platform's
        drag distance) and releases on end."""
        hostrows.hover(self.env, start)
        self.xdotool("mousedown", 1)
        x, y = start
        steps = 12
        for i in range(1, steps + 1):
            self.xdotool("mousemove", "--sync", x + (end[0] - x) * i // steps,
                         y + (end[1] - y) * i // steps)
        # One more move on the target, so that it is asked while the pointer rests there.
        self.xdotool("mousemove", "--sync", end[0] + 2, end[1])
        self.xdotool("mousemove", "--sync", end[0], end[1])
        self.xdotool("mouseup", 1)

    def place(self):
        """(group row centres, online row centres), top to bottom."""
        x0, y0, x1, y1 = hostrows.main_area(self.env)
        hostrows.hover(self.env, (x0 + 2, y0 + 2))
        shot = hostrows.Shot(self.env, self.folder)
        area = (x0, y0, x1, y1)
        return hostrows.group_rows(shot, area), hostrows.find_rows(shot, area, "online")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_computer_dragged_onto_another_group_moves_there(self):
        self.sign_in(EMAIL, PASSWORD, "groups-drag-signin")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        tree = Tree("HalvaneViewer")
        hostrows.fit_main_window(self.env)
        hostrows.expand_groups(self.env, self.folder)
        online = hostrows.wait_rows(self.env, self.folder, "online", 2)
        groups, _ = self.place()
        # Home office with win-one, then Lab with mac-two (the empty default group, above
        # them, has no branch arrow).
        self.assertEqual(len(groups), 2, self.diagnostics())
        home, lab = groups
        self.assertTrue(home < online[0][1] < lab < online[1][1], (groups, online))

        # Onto its own group: refused, nothing asked of the back end.
        self.drag(online[0], (online[0][0] + 60, home))
        self.screenshot("groups-drag-own-group")
        # Onto the other group's row: the move call.
        self.drag(online[0], (online[0][0] + 60, lab))
        call = wait_until(self.moves, "the move call\n" + self.diagnostics())
        self.assertEqual(len(call), 1, "the drop onto its own group asked for a move")
        parts = dict(call[0]["parts"])
        self.assertEqual([name for name, _ in call[0]["parts"]],
                         ["group_name", "proxy_topic", "token", "mch"])
        self.assertEqual(parts["group_name"], "Lab")
        self.assertEqual(parts["mch"], "m-1")
        self.assertEqual(parts["proxy_topic"], TOPIC)
        toast = tree.find("HLVToastView", "the toast\n" + self.diagnostics())
        self.assertEqual(toast.get_description(), "The computers were moved.")
        self.screenshot("groups-drag-moved")

        # The broker's update puts the row under its new group; Home office is left empty
        # (no branch arrow).
        moved = dict(MOVED, group_info="7")
        broker_control(self.control_path, {"send": {"type": "host_details",
                                                    "host_details": [moved, STAYS]}})

        def under_lab():
            groups, rows = self.place()
            if len(groups) != 1 or len(rows) != 2:
                return None
            return (groups, rows) if all(y > groups[0] for _, y in rows) else None
        wait_until(under_lab, "both computers under Lab\n" + self.diagnostics())
        self.screenshot("groups-drag-new-place")
        self.assertEqual(len(self.moves()), 1)


if __name__ == "__main__":
    unittest.main()
