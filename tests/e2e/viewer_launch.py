#!/usr/bin/python3
"""From the host list to a running session, end to end. HalvaneViewer starts on an X display
of its own (private session bus, unlocked keyring) with the preference files a signed-in
program leaves behind: it signs in again with the stored token at the fake back end, a
scripted broker pushes the account's computers (every system, presence and flag pair, this
computer, several groups) and the list shows them. A double click on an online computer
opens the personal-key prompt; the typed key starts the real HalvaneView with "-" alone on
its command line, which connects to the fake host over the direct link. The row shows
"Connecting..." until the session program reports, and its close button stops the start,
which ends that HalvaneView. Of two computers of one name, each row's close button ends
its own start and each session's report frees its own row. Offline, in-session rows and
this computer start nothing. A
computer login ticked "Remember" goes to the keyring, never to the preference files or the
log. A server error to the sign-in with the token signs the program out. Screenshots stay
in the artifact folder.

usage: viewer_launch.py VIEWER VIEW FAKE_HOST AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import hostrows  # noqa: E402
from screen import grab  # noqa: E402
from scratchsession import (broker_control, groups_script, has_default_route,  # noqa: E402
                            start_account_backend, start_broker)
from testnet import test_loopback  # noqa: E402
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

EMAIL = "launch@example.com"
TOKEN = "token-launch-7f3a9c"
TOPIC = "topiclaunch"
THIS_COMPUTER = "SELF-0001"
HOST_ADDRESS = test_loopback(16)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.9"  # documentation range: only compared, never reached
KEY = "k3y-Launch"  # the personal key the fake host demands
OWNER = "ownr-topic"  # the computers' owner topic: its first four characters are the
OWNER_KEY = "ownr"    # automatic key sent with a computer login
LOGIN_USER = "winuser"
LOGIN_PASSWORD = "Login-Pass-9"
AUTO_LOGIN_PATH = "/cgi-bin/hlv/v2/Authenticate_token.cgi"

GROUPS = [{"team_name": "Lab", "team_id": "7"}, {"team_name": "Office", "team_id": "8"},
          {"team_name": "Studio", "team_id": "9"}]


def host(name, machine, group, os_, status, flag1="0", flag3="0"):
    # An empty close time keeps the host out of "recently accessed".
    return {"host_name": name, "machine_id": machine, "host_status": status,
            "group_info": group, "host_os": os_, "flag1": flag1, "flag3": flag3,
            "flag2": PUBLIC_ADDRESS, "host_ip": HOST_ADDRESS, "username": OWNER,
            "version": "7.6.25", "host_os_version": "10.0", "viewer_session_close_time": ""}


# Every system ("1" Windows, "2" macOS, "6" Linux), presence and flag pair, this computer.
KEY_HOST = host("key-win", "M-KEY", "7", "1", "1")  # 00: the key is asked for
LOGIN_HOST = host("login-mac", "M-LOGIN", "7", "2", "1", "1", "1")  # 11: key or login
HOSTS = [
    KEY_HOST,
    LOGIN_HOST,
    host("keyonly-linux", "M-K10", "8", "6", "1", "1", "0"),
    host("auth-win", "M-K01", "8", "1", "1", "0", "1"),
    host("off-win", "M-OFF1", "7", "1", "0"),
    host("off-mac", "M-OFF2", "8", "2", "0", "1", "1"),
    host("off-linux", "M-OFF6", "9", "6", "0", "0", "1"),
    host("busy-win", "M-SES1", "9", "1", "2"),
    host("busy-linux", "M-SES6", "", "6", "2", "1", "0"),
    host("this-mac", THIS_COMPUTER, "", "2", "1"),
]
COUNTS = {"online": 5, "offline": 3, "insession": 2}
SHOWN = "hostList: updated, 4 groups, %d computers" % len(HOSTS)


class ViewerLaunchBase(ViewerTestCase):
    prefix = "halvane-viewer-launch-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    # The account's computers the broker pushes, and the pane's log line once it shows them.
    hosts = HOSTS
    shown_line = SHOWN
    # The back end's answers to the sign-in with the stored token.
    auto_login = [{"body": "OK"}]

    def setUp(self):
        super().setUp()
        self.shots = os.path.join(self.dir, "shots")
        # The session program is found next to the main program.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(VIEW), os.path.join(bin_dir, "HalvaneView"))
        self.env["HALVANE_BIN_DIR"] = bin_dir
        self.env["QT_QPA_PLATFORM"] = "xcb"
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": self.hosts}}]}]}
        port, self.control_path, self.broker_log = start_broker(
            self.dir, self.spawn, AUTHORIZATION, script)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": "unused-password", "token": TOKEN,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        backend = groups_script(GROUPS)
        backend[AUTO_LOGIN_PATH] = self.auto_login
        # This computer's public address: the computers' own, so the direct link is tried.
        backend["/hlvnew/getRemoteIP"] = [{"body": json.dumps({"remoteIp": PUBLIC_ADDRESS})}]
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        self.write_signed_in(port)

    def write_signed_in(self, port):
        """The preference files as a sign-in leaves them (and the direct link on)."""
        self.write_plist(".HostPref.plist", {
            "viewerToken": TOKEN, "proxyTopic": TOPIC,
            "connectionBroker": "localhost:%d" % port, "UserType": "Super Admin",
            "firstName": "Lana", "lastName": "Launch", "loggedInUsers": [EMAIL],
            "LoggedInState": True, "LoggedInUsername": EMAIL, "loginType": "nonSSO",
            "RememberMe": 1, "uniqueId": THIS_COMPUTER,
            "userSettings": {"is_admin": False, "sso_flag": False},
            "enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS})
        self.write_plist(".ViewerPref.plist", {"Username": EMAIL})

    def broker_events(self, event=None):
        return [e for e in read_jsonl(self.broker_log) if event is None or e["event"] == event]

    def diagnostics(self):
        try:
            with open(self.path("HalvaneView7.log"), encoding="utf-8", errors="replace") as f:
                view = f.read()[-3000:]
        except OSError:
            view = ""
        return ("log:\n" + self.log()[-3000:] + "\nsession program's log:\n" + view +
                "\nbroker:\n" +
                "\n".join(json.dumps(e)[:300] for e in self.broker_events()[-6:]))

    def start_viewer(self):
        """The program on a display of its own, once its list shows every computer; its
        main window made wide enough for the button columns."""
        self.start_program()
        wait_until(lambda: self.shown_line in self.log(),
                   "the hosts in the window\n" + self.diagnostics())
        self.window = hostrows.fit_main_window(self.env)
        return self.program

    def watch_bus(self):
        """The notifications posted on the test's bus, watched until the test ends (and
        stopped before the bus goes)."""
        from notifybus import Bus
        self.bus = Bus()
        return self.bus

    def tearDown(self):
        if getattr(self, "bus", None):
            self.bus.stop()
        super().tearDown()

    def start_program(self):
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.program = self.spawn([self.viewer], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    # --- the session programs the main program started

    def session_programs(self, alive=True):
        """{pid: argv} of the HalvaneView processes the main program started (those still
        running when alive)."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = [a.decode() for a in f.read().split(b"\0")[:-1]]
            except OSError:
                continue
            if int(fields[1]) != self.program.pid or not argv:
                continue
            if not argv[0].endswith("/HalvaneView") or (alive and fields[0] in "ZX"):
                continue
            found[int(entry)] = argv
        return found

    def prompt(self):
        """The shown personal-key prompt's window id (its title is the connection type)."""
        return wait_until(lambda: hostrows.shown_window(self.env, "Viewer"),
                          "the personal-key prompt\n" + self.diagnostics())

    def prompt_shot(self, window, name):
        """The prompt alone."""
        grab(self.env["DISPLAY"], png=os.path.join(self.artifacts, name + ".png"),
             window=window)

    def logs(self):
        """Every log the two programs wrote, as one text."""
        folder = os.path.dirname(self.path("Halvane.log"))
        text = ""
        for name in sorted(os.listdir(folder)):
            if name.endswith(".log"):
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    text += f.read()
        return text

    def start_host(self):
        """The fake host on the computers' LAN address; each link waits for self.release."""
        self.release = os.path.join(self.dir, "release")
        self.host_log = os.path.join(self.dir, "host.jsonl")
        out = open(os.path.join(self.dir, "host.out"), "w")
        self.files.append(out)
        self.spawn([FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--key", KEY,
                    "--major", "7", "--minor", "6", "--monitor-text", "1||1||640*360||640*360",
                    "--hold-until", self.release, "--log", self.host_log],
                   stdout=out, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.getsize(out.name) > 0, "the fake host's port")

    def host_events(self, event=None):
        return [e for e in read_jsonl(self.host_log) if event is None or e["event"] == event]


class ViewerLaunch(ViewerLaunchBase):

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_sign_in_list_prompt_start_abort_and_follow_up(self):
        bus = self.watch_bus()
        self.start_host()
        self.start_viewer()

        # Signed in again with the stored token alone.
        requests = self.requests()
        auto = [r for r in requests if r.get("target") == AUTO_LOGIN_PATH]
        self.assertEqual(len(auto), 1, self.diagnostics())
        self.assertEqual(auto[0]["method"], "POST")
        self.assertEqual(auto[0]["body"], "token=" + TOKEN)
        self.assertFalse([r for r in requests if r.get("target", "").endswith("validateLogin")])
        self.assertIn("Auto login", self.log())
        self.assertTrue(self.read_plist(".HostPref.plist").get("LoggedInState"))
        request = self.broker_events("request")[0]
        self.assertEqual(dict(request["query"])["token"], TOKEN)

        # The list: every computer once, by presence, in its group.
        self.assertEqual(hostrows.expand_groups(self.env, self.shots), 3)
        shown = {state: hostrows.wait_rows(self.env, self.shots, state, n)
                 for state, n in COUNTS.items()}
        self.screenshot("launch-list")
        self.assertEqual(len(hostrows.group_rows(hostrows.Shot(self.env, self.shots),
                                                 hostrows.main_area(self.env))), 4)
        # Rows top to bottom: Default (this computer, busy-linux), Lab (key-win, login-mac,
        # off-win), Office, Studio.
        this_computer, key_row, login_row = shown["online"][0], shown["online"][1], \
            shown["online"][2]
        self.assertLess(shown["insession"][0][1], key_row[1])
        self.assertLess(key_row[1], login_row[1])
        hostrows.columns(self.env, self.shots, key_row)  # measured before any prompt

        # Offline, in session and this computer: a double click starts nothing. The prompt
        # of the next double click shows these were handled (events arrive in order). This
        # computer's row keeps what it showed (its personal-key button), and no more.
        mine = hostrows.row_controls(self.env, self.shots, this_computer)
        for point in (shown["offline"][0], shown["insession"][1], this_computer):
            hostrows.double_click(self.env, point)
        hostrows.double_click(self.env, key_row)
        prompt = self.prompt()
        self.assertEqual(self.session_programs(False), {})
        self.assertEqual(hostrows.row_controls(self.env, self.shots, this_computer), mine)
        self.prompt_shot(prompt, "launch-prompt")

        # The key, then the session program with "-" alone, held by the host.
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "30", KEY)
        self.xdotool("key", "Return")
        first = wait_until(self.session_programs, "the session program\n" + self.diagnostics())
        (pid, argv), = first.items()
        self.assertEqual(argv, [os.path.join(self.env["HALVANE_BIN_DIR"], "HalvaneView"), "-"])
        wait_until(lambda: self.host_events("step"),
                   "the session program at the host\n" + self.diagnostics())
        hostrows.wait_busy(self.env, self.shots, key_row)
        self.screenshot("launch-connecting")
        # A push from the broker rebuilds the list: the row stays busy.
        updates = self.log().count(SHOWN)
        # (the session program has a broker link of its own too)
        self.assertGreaterEqual(broker_control(self.control_path, {"send": {
            "type": "incremental_host_details", "host_details": [KEY_HOST]}}), 1)
        wait_until(lambda: self.log().count(SHOWN) > updates, "the list rebuilt")
        self.assertTrue(hostrows.busy(self.env, self.shots, key_row))

        # Its close button stops the start and ends that session program.
        hostrows.click(self.env, hostrows.status_button(self.env, self.shots, key_row))
        aborted = bus.wait_for("HalvaneConnectionAborted", timeout=60)
        self.assertEqual([str(a.get("hostName")) for a in aborted], ["key-win"])
        wait_until(lambda: pid not in self.session_programs(), "the aborted program's end")
        wait_until(lambda: hostrows.idle(self.env, self.shots, key_row), "the row idle")

        # Again, with the host answering: connected, reported, and the row idle again.
        with open(self.release, "w"):
            pass
        # A session program started by the main program reports as "stopProgressViewer";
        # "stopProgress" is the other form: the row listens to both.
        def reports():
            return bus.named("stopProgress") + bus.named("stopProgressViewer")
        before = len(reports())
        hostrows.double_click(self.env, key_row)
        prompt = self.prompt()
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "30", KEY)
        self.xdotool("key", "Return")
        second = wait_until(self.session_programs, "the second session program")
        self.assertNotIn(pid, second)
        done = wait_until(lambda: [e for e in self.host_events("summary")
                                   if e.get("reached") == "done"],
                          "the session set up at the host\n" + self.diagnostics())
        self.assertEqual(done[0]["result"], 0)
        report = wait_until(lambda: reports()[before:],
                            "the session program's report\n" + self.diagnostics())[0][2]
        self.assertEqual((str(report["hostName"]), str(report["id"])), ("key-win", "0"))
        self.screenshot("launch-connected")
        # The session window may cover the list: the main window back on top.
        def idle_on_top():
            self.xdotool("windowraise", self.window)
            return hostrows.idle(self.env, self.shots, key_row)
        wait_until(idle_on_top, "the row idle after the report")
        self.screenshot("launch-idle-again")

        logs = self.logs()
        for secret in (KEY, TOKEN):
            self.assertNotIn(secret, logs)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_remembered_computer_login_goes_to_the_keyring_only(self):
        self.start_viewer()
        hostrows.expand_groups(self.env, self.shots)
        online = hostrows.wait_rows(self.env, self.shots, "online", COUNTS["online"])
        hostrows.double_click(self.env, online[2])  # login-mac: key or computer login
        prompt = self.prompt()
        self.xdotool("windowfocus", "--sync", prompt)
        # Past the key field and its help button to the advanced button, which opens the
        # login fields with the user name focused.
        self.xdotool("key", "Tab", "Tab", "space")
        self.xdotool("type", "--delay", "30", LOGIN_USER)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "30", LOGIN_PASSWORD)
        self.xdotool("key", "Tab", "space")  # "Remember"
        self.prompt_shot(prompt, "launch-login-prompt")
        self.xdotool("key", "Return")

        item = ["service", "com.halvane.Viewer", "item", "windowsAuthCreds." + LOGIN_HOST[
            "machine_id"]]
        found = wait_until(lambda: self.run_tool("secret-tool", "lookup", *item).stdout,
                           "the login in the keyring\n" + self.diagnostics())
        self.assertEqual(found, LOGIN_PASSWORD)
        started = wait_until(self.session_programs, "the session program")
        self.assertEqual(list(started.values()),
                         [[os.path.join(self.env["HALVANE_BIN_DIR"], "HalvaneView"), "-"]])
        creds = self.read_plist(".HostPref.plist").get("windowsAuthCreds")
        self.assertEqual(creds, {LOGIN_HOST["machine_id"]: {"hostusername": LOGIN_USER}})
        for name in (".HostPref.plist", ".ViewerPref.plist"):
            with open(self.path(name), "rb") as f:
                self.assertNotIn(LOGIN_PASSWORD.encode(), f.read())
        self.assertNotIn(LOGIN_PASSWORD, self.logs())


# Two computers of one name, both asking for the key, beside this computer.
TWINS = [host("twin", "M-TWIN-A", "7", "1", "1"), host("twin", "M-TWIN-B", "7", "2", "1"),
         host("this-mac", THIS_COMPUTER, "", "2", "1")]


class ViewerLaunchNamedAlike(ViewerLaunchBase):
    hosts = TWINS
    shown_line = "hostList: updated, 4 groups, 3 computers"

    def start_with_key(self, row, running):
        """Double-clicks the row, types the key into the prompt and returns the pid of the
        session program that starts."""
        hostrows.double_click(self.env, row)
        prompt = self.prompt()
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "30", KEY)
        self.xdotool("key", "Return")
        started = wait_until(lambda: set(self.session_programs()) - set(running),
                             "the session program\n" + self.diagnostics())
        (pid,) = started
        hostrows.wait_busy(self.env, self.shots, row)
        return pid

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_computers_named_alike_are_aborted_and_reported_apart(self):
        bus = self.watch_bus()
        self.start_host()
        self.start_viewer()
        hostrows.expand_groups(self.env, self.shots)
        # Rows top to bottom: Default (this computer), Lab (the two "twin").
        online = hostrows.wait_rows(self.env, self.shots, "online", 3)
        first_row, second_row = online[1], online[2]
        hostrows.columns(self.env, self.shots, first_row)  # measured before any prompt

        # Both start; the host holds both links.
        first = self.start_with_key(first_row, {})
        second = self.start_with_key(second_row, {first: None})
        wait_until(lambda: len(self.host_events("step")) >= 2,
                   "both session programs at the host\n" + self.diagnostics())
        self.screenshot("twins-connecting")

        # The first row's close button ends the first start alone.
        hostrows.click(self.env, hostrows.status_button(self.env, self.shots, first_row))
        aborted = bus.wait_for("HalvaneConnectionAborted", timeout=60)
        self.assertEqual(len(aborted), 1)
        self.assertEqual(str(aborted[0].get("hostName")), "twin")
        first_id = str(aborted[0].get("machine_id"))
        self.assertIn(first_id, ("M-TWIN-A", "M-TWIN-B"))
        reports = lambda: bus.named("stopProgress") + bus.named("stopProgressViewer")  # noqa
        wait_until(lambda: first not in self.session_programs(), "the aborted program's end")
        # The host is let go at once: the second session waits for its answer only so long.
        with open(self.release, "w"):
            pass
        self.assertIn(second, self.session_programs())

        def idle_on_top(row):
            # The second session's window may come up over the list: the main window on top.
            self.xdotool("windowraise", self.window)
            return hostrows.idle(self.env, self.shots, row)
        wait_until(lambda: idle_on_top(first_row), "the first row idle\n" + self.diagnostics())

        # The second session comes up; its report, with its own machine id, frees its row.
        report = wait_until(lambda: [r for r in reports() if str(r[2]["id"]) == "0"],
                            "the second session's report\n" + self.diagnostics())[0][2]
        self.assertEqual(str(report["hostName"]), "twin")
        self.assertEqual({first_id, str(report["machine_id"])}, {"M-TWIN-A", "M-TWIN-B"})
        wait_until(lambda: idle_on_top(second_row), "the second row idle after its report")
        self.screenshot("twins-reported")
        self.assertIn(second, self.session_programs())


class ViewerLaunchTokenRefused(ViewerLaunchBase):
    # A server error page: not a sign-in, whatever its text.
    auto_login = [{"status": 500, "body": "<html><body>Internal Server Error</body></html>"}]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_server_error_to_the_token_sign_in_signs_out(self):
        self.start_program()
        wait_until(lambda: "Login view shown." in self.log() and
                   not self.read_plist(".HostPref.plist").get("LoggedInState"),
                   "the sign-in pane\n" + self.diagnostics())
        self.screenshot("launch-token-refused")
        auto = [r for r in self.requests() if r.get("target") == AUTO_LOGIN_PATH]
        self.assertEqual(len(auto), 1)
        prefs = self.read_plist(".HostPref.plist")
        self.assertFalse(prefs.get("LoggedInState"))
        self.assertFalse(prefs.get("viewerToken"))
        self.assertNotIn("Auto login", self.log())
        self.assertEqual(self.broker_events("request"), [])
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main()
