#!/usr/bin/python3
"""The group windows in the running HalvaneViewer, signed in as an administrator (as in
viewer_groups_drag.py), driven from the rows' menus on Xvfb and over the accessibility bus:
- Move, from a computer's menu: the move window lists the groups; the chosen one and Save
  send the move to the fake back end, and the window closes.
- Delete Group, from a group's menu: the question window; OK sends the deletion and closes.
- Create Group, from a group's menu: the name dialog; the typed name and Save make the group.
- Edit Groups…, from the window's menu: the group editor; a name typed and saved there makes
  the group at the back end, and the editor turns to editing it.
- In the editor: a group's header row opens with its button and shows its computers; one
  chosen there moves into the edited group with the left arrow, and back out into a group
  whose header is chosen with the right arrow (each a move call at the back end).

usage: viewer_groups_windows.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
# The signed-in set-up and helpers of the drag test; it takes the program and the keys from
# the command line, which this script is given in the same order.
import viewer_groups_drag as drag  # noqa: E402
import hostrows  # noqa: E402
from atspitree import walk  # noqa: E402
from instantaccess_a11y import Tree  # noqa: E402
from scratchsession import has_default_route, script_backend  # noqa: E402
from viewersession import wait_until  # noqa: E402

API = "/hlvnew/api/v1/computer/"


class ViewerGroupWindows(drag.ViewerGroupsDrag):
    prefix = "halvane-viewer-group-windows-"
    test_a_computer_dragged_onto_another_group_moves_there = None  # the drag test's own

    def setUp(self):
        super().setUp()
        # The calls of these windows, answered as the back end does.
        script_backend(self.env, {
            API + "deleteGroup": [drag.ok({})],
            API + "addGroup": [drag.ok({"group_info": {"team_name": "Team", "team_id": "12"}})]})

    def calls(self, name):
        return [r for r in self.requests() if r.get("target", "").split("?")[0] == API + name]

    def menu_item(self, point, item):
        """Right-clicks the row at point and picks item from its menu with the keyboard."""
        menus = self.log().count("hostList: menu: ")
        hostrows.xdotool(self.env, "mousemove", "--sync", point[0], point[1], "click", "3")
        wait_until(lambda: self.log().count("hostList: menu: ") > menus,
                   "the menu\n" + self.diagnostics())
        items = self.log().split("hostList: menu: ")[-1].splitlines()[0].split(", ")
        self.assertIn(item, items)
        hostrows.xdotool(self.env, "key", "--delay", "100",
                         *(["Down"] * (items.index(item) + 1)), "Return")

    def click_node(self, node):
        box = node.get_component_iface().get_extents(self.tree.Atspi.CoordType.SCREEN)
        self.xdotool("mousemove", "--sync", box.x + box.width // 2, box.y + box.height // 2,
                     "click", "1")

    def find_cell(self, table, name):
        """The cell of the table (an accessible name) that shows name, or None."""
        for holder in self.tree.find_all(table):
            for node in walk(holder):
                try:
                    if node.get_name() == name:
                        return node
                except Exception:
                    continue
        return None

    def cell(self, table, name):
        """The cell of the table that shows name, once it is there."""
        return wait_until(lambda: self.find_cell(table, name),
                          "%s in %s\n%s" % (name, table, self.diagnostics()))

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_move_delete_and_create_from_the_menus(self):
        self.sign_in(drag.EMAIL, drag.PASSWORD, "group-windows-signin")
        wait_until(lambda: drag.SHOWN in self.log(), "the hosts in the window\n" +
                   self.diagnostics())
        self.tree = Tree("HalvaneViewer")
        hostrows.fit_main_window(self.env)
        hostrows.expand_groups(self.env, self.folder)
        online = hostrows.wait_rows(self.env, self.folder, "online", 2)
        groups, _ = self.place()
        self.assertEqual(len(groups), 2, self.diagnostics())
        lab = groups[1]

        # Move win-one (Home office) to Lab through the move window.
        self.menu_item(online[0], "Move")
        self.tree.find("selectGroupTableView", "the move window\n" + self.diagnostics())
        self.screenshot("group-windows-move")
        self.click_node(self.cell("selectGroupTableView", "Lab"))
        wait_until(lambda: self.tree.enabled("saveButton"), "Save enabled\n" + self.diagnostics())
        self.tree.press("saveButton")
        moves = wait_until(lambda: self.calls("move"), "the move call\n" + self.diagnostics())
        parts = dict(moves[0]["parts"])
        self.assertEqual(parts["group_name"], "Lab")
        self.assertEqual(parts["mch"], "m-1")
        self.assertEqual(parts["proxy_topic"], drag.TOPIC)
        wait_until(lambda: self.tree.gone("selectGroupTableView"), "the move window closed\n" +
                   self.diagnostics())

        # Delete Lab, answering the question window with OK.
        x = online[0][0]
        self.menu_item((x, lab), "Delete Group")
        self.tree.find("okButton", "the delete question\n" + self.diagnostics())
        self.screenshot("group-windows-delete")
        self.tree.press("okButton")
        deletions = wait_until(lambda: self.calls("deleteGroup"), "the deletion\n" +
                               self.diagnostics())
        self.assertEqual(len(deletions), 1)
        self.assertIn("Lab", json.dumps(deletions[0].get("parts") or deletions[0]["body"]))
        wait_until(lambda: self.tree.gone("okButton"), "the question closed\n" +
                   self.diagnostics())

        # Create Group opens the name dialog; the typed name makes the group.
        self.menu_item((x, lab), "Create Group")
        self.tree.find("groupNameTextField", "the group name dialog\n" + self.diagnostics())
        self.xdotool("type", "--delay", "20", "Home 2")
        wait_until(lambda: self.tree.enabled("saveButton"), "Save enabled\n" + self.diagnostics())
        self.tree.press("saveButton")
        made = wait_until(lambda: self.calls("addGroup"), "the create call\n" +
                          self.diagnostics())
        self.assertEqual(dict(made[0]["parts"])["group_name"], "Home 2")
        wait_until(lambda: self.tree.gone("groupNameTextField"), "the dialog closed\n" +
                   self.diagnostics())

        # The window's Edit Groups… opens the group editor, making a group: its name made
        # there turns it to editing that group. The item shows for the account's role when
        # the application menu opens, so the menu is opened first, as a person does.
        Atspi = self.tree.Atspi

        def menu_node(name, in_bar):
            for node in walk(self.tree._app()):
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

        self.click_node(wait_until(lambda: menu_node("Halvane", True),
                                   "the application menu\n" + self.diagnostics()))
        self.click_node(wait_until(lambda: menu_node("Edit Groups\u2026", False),
                                   "the Edit Groups item\n" + self.diagnostics()))
        self.tree.find("listGradientView", "the group editor\n" + self.diagnostics())
        self.screenshot("group-windows-editor")
        self.assertTrue(self.xdotool("search", "--onlyvisible", "--name", "^Create Group$").split())
        self.assertTrue(self.tree.gone("deleteButton"), "a group being made has nothing to delete")
        self.click_node(self.tree.find("groupNameTextField"))
        self.xdotool("type", "--delay", "20", "Team")
        wait_until(lambda: self.tree.enabled("saveButton"), "Save enabled\n" + self.diagnostics())
        self.tree.press("saveButton")
        wait_until(lambda: len(self.calls("addGroup")) == 2, "the editor's create call\n" +
                   self.diagnostics())
        self.assertEqual(dict(self.calls("addGroup")[1]["parts"])["group_name"], "Team")
        self.tree.find("deleteButton", "the editor editing the new group\n" + self.diagnostics())
        self.screenshot("group-windows-editing")

        # The header row's button (the triangle at its right end) closes the open group and
        # opens it again.
        self.cell("availableComputersTableView", "win-one")
        home = self.cell("availableComputersTableView", "Home office")
        box = home.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        button = (box.x + box.width - 17, box.y + box.height // 2)
        self.xdotool("mousemove", "--sync", button[0], button[1], "click", "1")
        wait_until(lambda: not self.find_cell("availableComputersTableView", "win-one"),
                   "Home office closed\n" + self.diagnostics())
        self.assertTrue(self.find_cell("availableComputersTableView", "mac-two"))
        self.screenshot("group-windows-editor-closed")
        self.xdotool("mousemove", "--sync", button[0], button[1], "click", "1")
        computer = self.cell("availableComputersTableView", "win-one")
        self.screenshot("group-windows-editor-open")

        # Chosen on the right, the left arrow moves it into the edited group.
        moved = len(self.calls("move"))
        self.click_node(computer)
        wait_until(lambda: self.tree.enabled("moveLeftButton"), "the left arrow enabled\n" +
                   self.diagnostics())
        self.tree.press("moveLeftButton")
        wait_until(lambda: len(self.calls("move")) == moved + 1, "the move in\n" +
                   self.diagnostics())
        parts = dict(self.calls("move")[-1]["parts"])
        self.assertEqual((parts["group_name"], parts["mch"]), ("Team", "m-1"))
        inside = self.cell("selectedComputersTableView", "win-one")

        # Chosen on the left with a group's header chosen on the right, the right arrow moves
        # it out into that group.
        self.click_node(inside)
        header = self.cell("availableComputersTableView", "Home office")
        box = header.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        self.xdotool("mousemove", "--sync", box.x + 20, box.y + box.height // 2, "click", "1")
        wait_until(lambda: self.tree.enabled("moveRightButton"), "the right arrow enabled\n" +
                   self.diagnostics())
        self.tree.press("moveRightButton")
        wait_until(lambda: len(self.calls("move")) == moved + 2, "the move out\n" +
                   self.diagnostics())
        parts = dict(self.calls("move")[-1]["parts"])
        self.assertEqual((parts["group_name"], parts["mch"]), ("Home office", "m-1"))
        self.screenshot("group-windows-editor-moved")

if __name__ == "__main__":
    unittest.main()
