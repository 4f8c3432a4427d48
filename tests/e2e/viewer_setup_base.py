"""HalvaneViewer's settings panes run for real: the program signed in by its stored token on
an X display of its own (private session bus, unlocked keyring, accessibility bus) against
the fake back end, the scripted broker of the account's host list, the fake host-side
suite (which records every notification the program posts) and a desktop notification
service. Outside commands the panes run (gsettings) are stubs first on PATH that record
how they were called. The panes are opened as a person opens them: the application menu,
the configure strip under the host list."""
import json
import os
import plistlib
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from atspitree import walk  # noqa: E402
from instantaccess_a11y import Tree, start_a11y_bus  # noqa: E402
from scratchsession import (PEERS, make_ca, start_account_backend,  # noqa: E402
                            start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

EMAIL = "setup@example.com"
TOKEN = "token-setup-7a1"
TOPIC = "topicsetup"
THIS_COMPUTER = "aa:bb:cc:00:11:33"
VERSION = "7.6.25"
APP_MENU = "Halvane"

JSP = "/hlvnew/api/"
CGI = "/cgi-bin/hlv/"
CONFIGURE = JSP + "config/v1/configureClients"
UPDATE = CGI + "v1/update_host_info.cgi"
NOTIFY = "/cgi-bin/Notify_unicode"


def envelope(message, status="OK"):
    return {"body": json.dumps({"status": status, "code": 200, "message": message})}


def host(name, status, group="", machine=None):
    return {"host_name": name, "machine_id": machine or "M-" + name, "host_status": status,
            "host_os": "2", "version": VERSION, "host_os_version": "14.1",
            "host_ip": "192.0.2.10", "flag2": "203.0.113.9", "username": EMAIL,
            "group_info": group, "viewer_session_close_time": ""}


class SettingsTestCase(ViewerTestCase):
    """Subclasses set viewer, artifacts, user_type, groups (the account's groups), hosts
    (the broker's list) and script (more paths of the fake back end)."""

    user_type = "User"
    groups = []
    hosts = []
    script = {}

    def setUp(self):
        super().setUp()
        self.env["QT_QPA_PLATFORM"] = "xcb"
        # Outside commands: recorders first on PATH.
        stubs = os.path.join(self.dir, "stubs")
        os.makedirs(stubs)
        for name in ("gsettings",):
            os.symlink(os.path.join(PEERS, "argv_recorder.py"), os.path.join(stubs, name))
        self.stub_log = os.path.join(self.dir, "stubs.jsonl")
        self.env["HALVANE_STUB_LOG"] = self.stub_log
        self.env["PATH"] = stubs + os.pathsep + self.env.get("PATH", "")

        broker_dir = os.path.join(self.dir, "broker")
        os.makedirs(broker_dir)
        os.symlink(make_ca(self.dir), os.path.join(broker_dir, "ca"))
        self.broker_port, _, self.broker_log = start_broker(broker_dir, self.spawn, self.authorization, {
            "expect": {"username": TOPIC},
            "connections": [{"steps": [{"send": {"type": "host_details",
                                                 "host_details": self.hosts}}]}]})
        table = {"aes_key": self.aes_key, "accounts": [
            {"email": EMAIL, "password": "unused-password", "token": TOKEN,
             "login": {"userType": self.user_type, "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % self.broker_port}}]}
        backend = {JSP + "v1/computer/groups": [envelope(self.groups)],
                   "/cgi-bin/hlv/v2/Authenticate_token.cgi": [{"body": "OK"}],
                   "/hlvnew/getRemoteIP": [{"body": json.dumps({"remoteIp": "203.0.113.7"})}]}
        backend.update(self.script)
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        start_a11y_bus(self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.suite_log = os.path.join(self.dir, "suite.jsonl")
        suite = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "fake_suite.py"),
                            "--record", self.suite_log, "--prefs", self.path(".HostPref.plist"),
                            "--quiet"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(suite.stdout.readline().strip(), "READY")
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(PEERS,
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "READY")

    # ---- what the peers saw ----

    def suite(self, name=None):
        return [e for e in read_jsonl(self.suite_log) if name is None or e["name"] == name]

    def calls(self, path):
        return [r for r in self.requests() if r.get("target", "").split("?")[0] == path]

    def stub_calls(self):
        return read_jsonl(self.stub_log)

    def shown_banners(self):
        return read_jsonl(self.banners)

    def defaults(self):
        """The program's own defaults (the standard suite's file)."""
        folder = os.path.join(self.root, "home", "Library", "Preferences")
        merged = {}
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            return merged
        for name in names:
            if not name.startswith("HalvaneViewer") or not name.endswith(".plist"):
                continue
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    merged.update(plistlib.load(f))
            except (OSError, plistlib.InvalidFileException):
                pass
        return merged

    def diagnostics(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                err = f.read()[-1500:]
        except (OSError, AttributeError):
            err = ""
        return ("requests: " + " ".join(r.get("target", "?") for r in self.requests()) +
                "\nsuite: " + " ".join(e["name"] for e in self.suite()) +
                "\nstandard error:\n" + err + "\nlog:\n" + self.log()[-3000:])

    # ---- the program ----

    def signed_in_prefs(self, **more):
        prefs = {"viewerToken": TOKEN, "proxyTopic": TOPIC, "UserType": self.user_type,
                 "connectionBroker": "localhost:%d" % self.broker_port, "firstName": "Seth",
                 "lastName": "Up", "loggedInUsers": [EMAIL], "LoggedInState": True,
                 "LoggedInUsername": EMAIL, "loginType": "nonSSO", "RememberMe": 1,
                 "uniqueId": THIS_COMPUTER, "HalvaneVersion": VERSION,
                 "userSettings": {"is_admin": self.user_type == "Super Admin",
                                  "sso_flag": False},
                 "externalIp": "203.0.113.7", "APP_Password": "app pw&1",
                 "trust_token": "trust-1"}
        prefs.update(more)
        return prefs

    def start_program(self, prefs):
        self.write_plist(".HostPref.plist", prefs)
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.stderr_path = os.path.join(self.dir, "viewer.err")
        err = open(self.stderr_path, "w")
        self.files.append(err)
        self.program = self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=err)
        self.tree = Tree("HalvaneViewer")
        return self.program

    def wait_host_list(self):
        """Until the broker's computers are in the window (with the account's groups)."""
        shown = ", %d computers" % len(self.hosts)
        wait_until(lambda: [line for line in self.log().splitlines()
                            if "hostList: updated, " in line and line.endswith(shown) and
                            ", 0 groups" not in line],
                   "the host list\n" + self.diagnostics())

    def type_into(self, name, text):
        x, y = self.tree.centre(name)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.xdotool("type", "--delay", "30", text)

    def open_from_menu(self, item):
        """The application menu's item, as a person picks it: the menu bar's title opens
        the menu, then the item is chosen in it."""
        tree = self.tree
        Atspi = tree.Atspi

        def menu_title():
            for node in walk(tree._app()):
                try:
                    if (node.get_role() == Atspi.Role.MENU_ITEM and
                            node.get_name() == APP_MENU and
                            node.get_parent().get_role() == Atspi.Role.MENU_BAR):
                        return node
                except Exception:
                    continue
            return None

        title = wait_until(menu_title, "the menu bar's %s menu\n%s" % (APP_MENU,
                                                                    self.diagnostics()))
        x, y = self.box_centre(title)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        entry = wait_until(lambda: self.showing_menu_item(item),
                           "the menu's item %s\n%s" % (item, self.diagnostics()))
        x, y = self.box_centre(entry)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)

    def showing_menu_item(self, item):
        Atspi = self.tree.Atspi
        for node in walk(self.tree._app()):
            try:
                if (node.get_role() == Atspi.Role.MENU_ITEM and node.get_name() == item and
                        node.get_state_set().contains(Atspi.StateType.SHOWING)):
                    return node
            except Exception:
                continue
        return None

    def box_centre(self, node):
        box = node.get_component_iface().get_extents(self.tree.Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2

    def do_action(self, name, action_name):
        """Runs the control's own accessibility action of that name (case aside), as a
        screen reader or switch device does: no pointer, no key."""
        node = self.tree.find(name, self.diagnostics())
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        for i, found in enumerate(names):
            if found.lower() == action_name.lower():
                action.do_action(i)
                return
        raise AssertionError("%s offers no action %s, only %s" % (name, action_name, names))

    def checked(self, name):
        return self.tree.find(name).get_state_set().contains(self.tree.Atspi.StateType.CHECKED)
