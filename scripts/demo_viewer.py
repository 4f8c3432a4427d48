#!/usr/bin/python3
"""HalvaneViewer signed in to a local fake back end, in a scratch folder of its own, with the
demo account's computers coming from a local broker.

The fake back end answers the sign-in, the account's rights and its groups for the demo
account printed at the start (scripts/demo_accounts.json); the account's broker is
tests/peers/broker.py on loopback, behind the same scratch CA. Once the program has signed
in and opened its host-list socket, the broker sends the account's computers; then, every
few seconds, one computer goes offline or comes back online, and the demo prints each change
it pushes. Banners go to a recording notification service on the scratch bus; the demo
prints them. HalvaneViewer runs with its files, its own session bus and an unlocked keyring
of its own under a temporary folder, so nothing of the user's real setup is read or changed.

One of the computers (scripts/demo_accounts.json, "session") is the fake host on a loopback
address, a host with three monitors (ffmpeg's test patterns side by side, the middle one
moving, named displays at negative and positive origins); it asks for its personal key, which
the demo prints. A double-click on it opens the key prompt, and once the key is given
HalvaneViewer starts the session program (HalvaneView, found beside it through
HALVANE_BIN_DIR), which connects to the fake host over the direct link: the host's public
address in the list is the one the fake back end reports as this computer's.

The same fake host is also an instant partner ("instant"): the connect tab with its printed
one-time ID and key opens a session to it, found through an instant broker of its own. Signed
out, the provide tab's Enable Now offers this computer with an ID and key, and Disable Now
withdraws the offer; the fake suite (tests/peers/fake_suite.py) prints every notification
the program posts to the host-side suite.

With a display, the window opens there: sign in with the printed account, watch the
computers, double-click the printed computer and type its key, close the session window, log
out from the user button at the top right, close the window (or press Ctrl+C) to end.
Without a display (or with HALVANE_DEMO_HEADLESS=1) the demo runs on a virtual screen: it
types the account with xdotool, signs in, waits for the computers, double-clicks the fake
host's row, types the key, checks that the session window shows the pattern, closes it,
connects to the instant partner with its one-time ID and key and closes that session, lets
the presence change twice, logs out, offers this computer with Enable Now and withdraws it,
signs in again with single sign-on (a stub browser presses the sign-on page's button), and
saves a screenshot of each step, printing their paths. The version service announces a newer
version, so the update window opens at the start; the demo closes it. A tray on the scratch
bus shows the program's status item, whose tooltip the demo prints.

usage: demo_viewer.py HALVANEVIEWER HALVANEVIEW FAKE_HOST AES_KEY BROKER_AUTHORIZATION
                      [SCREENSHOT_DIR]"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PEERS = os.path.join(REPO, "tests", "peers")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, PEERS)
from scratchsession import (broker_control, groups_script, has_default_route,  # noqa: E402
                            make_ca, start_account_backend, start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402
import hostrows  # noqa: E402
import status_notifier_watcher as tray  # noqa: E402
from notifybus import Bus  # noqa: E402
from instantaccess_a11y import Tree, start_a11y_bus  # noqa: E402
from xdisplay import shown_window  # noqa: E402
from demo_pattern import (DESKTOP, changed_share, close_window, free_loopback,  # noqa: E402
                          make_desktop, picture_summary, samples, shows_a_picture,
                          three_monitors)

VIEWER, VIEW, FAKE_HOST, AES_KEY, AUTHORIZATION = sys.argv[1:6]
SHOTS = sys.argv[6] if len(sys.argv) > 6 else None
FLIP_EVERY = 3  # seconds between two presence changes
PUBLIC_ADDRESS = "203.0.113.10"  # documentation range: only compared, never reached
PATTERN = DESKTOP  # the fake host's three monitors side by side
SCREEN = (2560, 1440)  # the virtual screen: the list and the session window side by side
SESSION_TITLE = "HalvaneView"
PROMPT_TITLE = "Viewer"  # the key prompt of a remote-access start
STOP_NAMES = ("stopProgress", "stopProgressViewer")  # the session program's "connected"
STATUS = {"0": "offline", "1": "online", "2": "in session"}
OS_NAME = {"1": "Windows", "2": "Mac", "6": "Linux"}
UPDATE_TITLE = "Software Update"
HEADLESS = not os.environ.get("DISPLAY") or os.environ.get("HALVANE_DEMO_HEADLESS") == "1"


class Demo(ViewerTestCase):
    """The scratch session of the end-to-end tests, driven by hand."""

    prefix = "halvane-demo-viewer-"
    viewer = VIEWER

    def __init__(self):
        super().__init__()
        self.artifacts = SHOTS or tempfile.mkdtemp(prefix="halvane-demo-screenshots-")

    def start_display(self, screen):
        # Room for the main window beside a session window that shows the host's screen at
        # its own size.
        return super().start_display("%dx%dx24" % SCREEN)

    def start_host(self, key):
        """The fake host streaming the moving pattern on a loopback address of its own;
        returns the address."""
        address = free_loopback()
        stream = os.path.join(self.dir, "desktop.h264")
        make_desktop(stream)
        self.host_log = os.path.join(self.dir, "fake-host.jsonl")
        output = open(os.path.join(self.dir, "fake-host.out"), "w")
        self.files.append(output)
        self.spawn([FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7",
                    "--minor", "24", "--key", key] + three_monitors() + [
                    "--stream", stream, "--fps", "30", "--repeat", "0", "--log", self.host_log],
                   stdout=output, stderr=subprocess.STDOUT)
        return address

    def start_peers(self):
        with open(os.path.join(HERE, "demo_accounts.json"), encoding="utf-8") as f:
            table = json.load(f)
        groups = table.pop("groups")
        self.hosts = table.pop("hosts")
        for h in self.hosts:
            h.setdefault("viewer_session_close_time", "")  # not "recently accessed"
        flipping = table.pop("flipping")
        self.flipping = next(h for h in self.hosts if h["machine_id"] == flipping)
        session = table.pop("session")
        self.instant = table.pop("instant")
        self.session_host = next(h for h in self.hosts if h["machine_id"] == session["machine_id"])
        self.personal_key = session["personal_key"]
        # The computer is the fake host: its address on the direct link, and as its public
        # address this computer's own (what the back end reports below), which is what lets
        # the session program try the direct link.
        self.session_host["host_ip"] = self.start_host(self.personal_key)
        self.session_host["flag2"] = PUBLIC_ADDRESS
        # HalvaneViewer starts the session program from this folder.
        self.env["HALVANE_BIN_DIR"] = os.path.dirname(os.path.abspath(VIEW))
        account = table["accounts"][0]
        self.sso_email = next(a["email"] for a in table["accounts"] if a.get("sso"))
        topic = account["login"]["proxy_topic"]
        script = {"expect": {"username": topic}, "connections": [
            {"steps": [{"send": {"type": "host_details", "host_details": self.hosts}}]}]}
        port, self.control_path, self.broker_log = start_broker(self.dir, self.spawn,
                                                                AUTHORIZATION, script)
        account["login"]["broker_server"] = "localhost:%d" % port
        table["aes_key"] = AES_KEY
        backend_script = groups_script(groups)
        backend_script["/hlvnew/getRemoteIP"] = [
            {"body": json.dumps({"remoteIp": PUBLIC_ADDRESS})}]
        # Moving a computer to another group by dragging it: the move and its e-mail alert.
        moved = {"status": "OK", "code": 200, "message": "moved"}
        backend_script["/hlvnew/api/v1/computer/move"] = [{"body": json.dumps(moved)}]
        backend_script["/hlvnew/api/emailAlerts/computer/moved"] = [
            {"body": json.dumps(dict(moved, message="sent"))}]
        self.start_instant_partner(backend_script)
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend_script)
        if HEADLESS:
            self.start_tray_and_browser()
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(PEERS,
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        if daemon.stdout.readline().strip() != "READY":
            raise SystemExit("demo: the notification service did not start")
        # Banners are shown only when the user turned them on.
        self.write_plist(".HostPref.plist", {"UserLevelNotificationIsActive": True})
        # No notice about the host's several monitors: the session shows them all at once.
        self.write_plist(".ViewerPref.plist", {"multipleMonitorAlertNO": "YES"})
        print("demo: fake back end at", self.env["HALVANE_ORIGIN_JSP"])
        print("demo: broker at         localhost:%d" % port)
        print("demo: account e-mail:   %s" % account["email"])
        print("demo: account password: %s" % account["password"])
        for other in table["accounts"][1:]:
            if other.get("sso"):
                print("demo: single sign-on:   %s (no password: the back end's sign-on page"
                      % other["email"])
                print("demo:                   opens in the browser; its button finishes the "
                      "sign-in)")
            elif other.get("twofa"):
                print("demo: two-step account: %s, password %s, then the %s code %s"
                      % (other["email"], other["password"], other["twofa"]["kind"],
                         other["twofa"]["code"]))
        print("demo: the version service announces version %s" % table["latest_version"])
        print("demo: scratch folder:   %s" % self.dir)
        names = {g["team_id"]: g["team_name"] for g in groups}
        self.group_names = names
        self.session_group = names.get(self.session_host["group_info"], "Default")
        for h in self.hosts:
            print("demo:   %-8s %-14s %-8s %s" % (names.get(h["group_info"], "Default"),
                                                 h["host_name"], OS_NAME[h["host_os"]],
                                                 STATUS[h["host_status"]]))
        print("demo: %s is the fake host at %s:5970 with three monitors; its"
              % (self.session_host["host_name"], self.session_host["host_ip"]))
        print("demo: personal key:     %s" % self.personal_key)
        print("demo: instant partner:  access ID %s, key %s (the same fake host, reached with"
              % (self.instant["access_id"], self.instant["key"]))
        print("demo:                   a one-time ID through the instant broker at %s)"
              % self.env["HALVANE_BROKER1"])
        return account

    def start_tray_and_browser(self):
        """On the virtual screen: a tray on the scratch bus (the program exports its status
        item to it) and a stub browser first on PATH, which loads the sign-on page and
        presses its button."""
        self.tray_record = os.path.join(self.dir, "tray.jsonl")
        watcher = self.spawn(["/usr/bin/python3", os.path.join(PEERS,
                                                               "status_notifier_watcher.py"),
                              self.tray_record], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
        if watcher.stdout.readline().strip() != "READY":
            raise SystemExit("demo: the tray did not start")
        stub = os.path.join(self.dir, "bin")
        os.makedirs(stub)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/python3 %s \"$@\"\n"
                    % os.path.join(REPO, "tests", "e2e", "signin_stub_browser.py"))
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.env["PATH"] = stub + os.pathsep + self.env["PATH"]
        self.browser_log = os.path.join(self.dir, "browser.log")
        self.env["HALVANE_STUB_BROWSER_LOG"] = self.browser_log
        self.env["HALVANE_STUB_BROWSER_PRESS"] = "1"

    def tooltip(self):
        """The tray item's tooltip, as the tray reads it."""
        item = self.until(lambda: read_jsonl(self.tray_record), "the tray item")[0]
        return tray.item_properties(item)["tooltip"]

    def windows_named(self, title):
        return self.run_tool("xdotool", "search", "--onlyvisible", "--name",
                             "^%s$" % title).stdout.split()

    def start_past_update(self, account):
        """Starts the program; the start-up check finds the announced version, so the update
        window opens first: it is shown, photographed and closed; then the account is typed
        into the sign-in pane. Returns the program's process."""
        self.env["DISPLAY"] = self.start_display(None)
        program = self.spawn([self.viewer], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.until(lambda: "Login view shown." in self.log(), "the sign-in pane")
        print("demo: tray item tooltip: %r" % self.tooltip())
        update = self.until(lambda: self.windows_named(UPDATE_TITLE), "the update window")[0]
        g = self.geometry(update)
        print("demo: the update window offers the newer version, at %d,%d (%dx%d) on the "
              "%dx%d screen" % (g["X"], g["Y"], g["WIDTH"], g["HEIGHT"], *SCREEN))
        time.sleep(1)  # for the screenshot only: the window draws itself
        self.shot("0-update-window")
        close_window(self.env["DISPLAY"], int(update))
        self.until(lambda: not self.windows_named(UPDATE_TITLE), "the update window closed")
        print("demo: closed the update window")
        window = self.until(lambda: self.windows_named("Halvane"), "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.screenshot("1-sign-in")
        self.xdotool("type", "--delay", "20", account["email"])
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", account["password"])
        self.xdotool("key", "Return")
        return program

    def single_sign_on(self, email):
        """Signed out: the single sign-on pane, the address, Sign in; the stub browser opens
        the back end's sign-on page and presses its button, which ends the held sign-in."""
        from viewersession import described_control
        tree = Tree("HalvaneViewer")
        shown = self.log().count("SSO login view shown.")
        tree.press("singleSignOnButton")
        self.until(lambda: self.log().count("SSO login view shown.") > shown,
                   "the single sign-on pane")
        # The field holds the last user's address, which is also its accessible name here:
        # it is found by its description.
        x, y = described_control(tree, "HLVSSOLoginViewController",
                                 "E-mail address of the account")
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "20", email)
        self.shot("sso-pane")
        signed = self.log().count("hostList: registerForNotifications")
        self.xdotool("key", "Return")
        print("demo: single sign-on with %s; the browser gets the sign-on page" % email)
        self.until(lambda: self.log().count("hostList: registerForNotifications") > signed,
                   "the single sign-on to finish")
        calls = [(r.get("method"), r["target"].split("?")[0]) for r in self.requests()
                 if "/api/sso/token" in r.get("target", "")]
        token_get = [path for method, path in calls if method == "GET"][-1]
        sign_in = [path for method, path in calls if method == "POST"][-1]
        print("demo: the program asked for a token: GET %s" % token_get)
        print("demo: its sign-in, POST %s/<token>, waited for the browser"
              % sign_in.rsplit("/", 1)[0])
        with open(self.browser_log, encoding="utf-8") as f:
            opened = [line.strip() for line in f if "/sso/token/" in line]
        print("demo: the browser opened %s/sso/token/<token> and pressed its button"
              % opened[-1].split("/sso/token/")[0])
        self.until(lambda: self.tooltip() != "Sign in to Halvane", "the tray item signed in")
        host = self.read_plist(".HostPref.plist")
        print("demo: signed in with single sign-on as %s (loginType %s); tray item tooltip: %r"
              % (host.get("LoggedInUsername"), host.get("loginType"), self.tooltip()))
        self.shot("sso-signed-in")

    def start_instant_partner(self, backend_script):
        """The instant partner: the fake host again, listed under its one-time ID by a
        broker of its own; the back end's instant-access calls; the fake suite, whose every
        notification is printed."""
        ia = self.instant
        folder = os.path.join(self.dir, "instant-broker")
        os.makedirs(folder)
        os.symlink(make_ca(self.dir), os.path.join(folder, "ca"))
        partner = dict(self.session_host, host_name=ia["access_id"], group_info="")
        port, _, self.instant_log = start_broker(folder, self.spawn, AUTHORIZATION, {
            "expect": {"username": ia["access_id"], "token": ia["token"]},
            "connections": [{"steps": [{"send": {"type": "host_details",
                                                 "host_details": [partner]}}]}]})
        self.env["HALVANE_BROKER1"] = "localhost:%d" % port

        def answer(message):
            return [{"body": json.dumps({"status": "OK", "code": 200, "message": message})}]
        backend_script["/hlvnew/api/ota/v1/register"] = answer(
            "OK:%s:%s" % (ia["client_id"], ia["nonce"]))
        backend_script["/hlvnew/api/ota/v1/details"] = answer(
            "OK:%s:%s" % (ia["partner_name"], ia["token"]))
        backend_script["/cgi-bin/hlv/v1/insession_indicator_new.cgi"] = [{"body": "OK"}]
        backend_script["/hlvnew/api/ota/v1/generate"] = answer("OK:This computer:demo-host-id")
        start_a11y_bus(self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        suite = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "fake_suite.py"),
                            "--prefs", self.path(".HostPref.plist")],
                           stdout=subprocess.PIPE, text=True)
        if suite.stdout.readline().strip() != "READY":
            raise SystemExit("demo: the fake suite did not start")

        def relay():
            for line in suite.stdout:
                entry = json.loads(line)
                info = {k: v["value"] for k, v in entry["userInfo"].items()}
                print("demo: the suite heard %s %s" % (entry["name"], json.dumps(info)))
        threading.Thread(target=relay, daemon=True).start()

    def instant_connect(self):
        """The connect tab: the instant partner's ID and key, Connect, the session window,
        closed again."""
        ia = self.instant
        tree = Tree("HalvaneViewer")
        tree.press("connectUsingOneTimeIDButton")
        for name, text in (("accessIdComboBox", ia["access_id"]), ("keyTextField", ia["key"])):
            x, y = tree.centre(name)
            self.xdotool("mousemove", "--sync", x, y, "click", 1)
            self.xdotool("type", "--delay", "20", text)
        before = self.visible_windows()
        tree.press("connectButton")
        print("demo: typed the one-time ID %s and key, pressed Connect" % ia["access_id"])
        def session_window():
            for w in sorted(self.visible_windows() - before):
                try:
                    pid = self.xdotool("getwindowpid", w).strip()
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if f.read().split(b"\0")[0].endswith(b"HalvaneView"):
                            return w
                except (OSError, subprocess.CalledProcessError):
                    continue
            return None
        window = self.until(session_window, "the instant session's window", bound=120)
        print("demo: the instant session's window is open on the fake host")
        self.until(lambda: tree.enabled("connectButton"), "Connect usable again")
        self.shot("instant-session")
        pid = self.xdotool("getwindowpid", window).strip()
        close_window(self.env["DISPLAY"], int(window))
        self.until(lambda: not process_alive(pid), "the instant session to end")
        print("demo: closed the instant session")
        tree.press("alwaysOnRemoteAccessButton")

    def instant_offer(self):
        """Signed out: the provide tab, Enable Now, the ID and key, Disable Now."""
        tree = Tree("HalvaneViewer")
        tree.press("provideOneTimeAccessButton")
        tree.press("enableNowButton")
        key = self.until(lambda: tree.find_all("keyLabel") and tree.description("keyLabel"),
                         "the one-time key")
        print("demo: Enable Now: this computer is offered as access ID %s with key %s"
              % (tree.description("accessIDLabel"), key))
        time.sleep(1)  # the suite's lines print meanwhile
        self.shot("instant-offer")
        tree.press("disableNowButton")
        tree.press("Yes")
        tree.find("enableNowButton")
        print("demo: Disable Now, confirmed: the offer is withdrawn")
        time.sleep(1)

    def host_setup(self):
        """Signed out: this computer set up as an always-on host. The set-up is offered to
        owners and administrators, so the back end first answers the demo account as an
        owner ("User"); signed in again, the configure strip under the list opens the
        set-up pane, Enable Now registers the computer with the fake back end and the
        suite hears it; then the demo logs out again."""
        import ssl
        import urllib.parse
        import urllib.request

        def control(path, value):
            """Changes the fake back end's answers while it runs."""
            context = ssl.create_default_context(cafile=self.env["HALVANE_CA_FILE"])
            request = urllib.request.Request(self.env["HALVANE_ORIGIN_JSP"] + path,
                                             data=json.dumps(value).encode(), method="POST")
            with urllib.request.urlopen(request, context=context, timeout=30) as answer:
                answer.read()

        with open(os.path.join(HERE, "demo_accounts.json"), encoding="utf-8") as f:
            account = json.load(f)["accounts"][0]
        name, key = "Demo Workstation", "demo-host-key"
        control("/__control/script", {
            "/hlvnew/api/config/v1/configureClients": [{"body": json.dumps({
                "status": "OK", "code": 200, "message": json.dumps({
                    "access_token": "demo-host-token", "proxy_topic": "demo-host-topic"})})}],
            "/cgi-bin/hlv/v1/update_host_info.cgi": [{"body": "OK"}]})
        control("/__control/account", {"email": account["email"],
                                       "login": {"userType": "User"}})
        print("demo: the back end now answers %s as an owner account (\"User\")"
              % account["email"])
        tree = Tree("HalvaneViewer")
        tree.press("alwaysOnRemoteAccessButton")
        x, y = tree.centre("passwordTextField")
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "shift+Tab", "ctrl+a")
        self.xdotool("type", "--delay", "20", account["email"])
        self.xdotool("key", "Tab", "ctrl+a")
        self.xdotool("type", "--delay", "20", account["password"])
        shown = len(self.updates())
        self.xdotool("key", "Return")
        self.until(lambda: [u for u in self.updates()[shown:]
                            if u.endswith(", %d computers" % len(self.hosts))],
                   "the computers after signing in again")
        print("demo: signed in again; the strip under the list offers \"Configure Now\"")
        tree.press("configureNowButton")
        tree.find("computerNameTextField")
        for field, text in (("computerNameTextField", name), ("personalKeyTextField", key),
                            ("confirmKeyTextField", key)):
            x, y = tree.centre(field)
            self.xdotool("mousemove", "--sync", x, y, "click", 1)
            self.xdotool("key", "ctrl+a", "BackSpace")
            self.xdotool("type", "--delay", "20", text)
        self.shot("host-setup")
        tree.press("enableNowButton")
        print("demo: set-up pane: name %r, personal key %r; pressed Enable Now" % (name, key))
        prefs = self.until(lambda: self.read_plist(".HostPref.plist") if self.read_plist(
            ".HostPref.plist").get("ConfiguredState") else None, "the set-up to be recorded")
        for call in self.requests():
            target = call.get("target", "").split("?")[0]
            if target.endswith(("configureClients", "update_host_info.cgi")):
                fields = urllib.parse.parse_qsl(call.get("body", ""), keep_blank_values=True)
                print("demo: the back end got %s: %s" % (target.rsplit("/", 1)[1], ", ".join(
                    "%s=%s" % (k, "<secret>" if k in ("token", "app_pwd", "trust_token")
                               else v) for k, v in fields)))
        print("demo: .HostPref.plist now has " + ", ".join(
            "%s=%r" % (k, prefs.get(k)) for k in ("ConfiguredState", "isServiceEnabled",
                                                  "HostDescription", "ProxyTopicHost")))
        self.until(lambda: tree.gone("computerNameTextField"), "the list after the set-up")
        print("demo: this computer is an always-on host; the window is back at the list")
        self.shot("host-setup-done")
        shown = self.log().count("Login view shown.")
        self.click_log_out()
        tree.press("Yes")  # this computer stays set up: the program asks first
        self.until(lambda: self.log().count("Login view shown.") > shown,
                   "the sign-in pane after the log-out")
        print("demo: logged out again")

    def flip(self):
        """Turns the flipping computer's presence over at the broker; how many sockets got
        it."""
        h = copy.deepcopy(self.flipping)
        h["host_status"] = "0" if h["host_status"] == "1" else "1"
        reached = broker_control(self.control_path, {"send": {
            "type": "incremental_host_details", "host_details": [h]}})
        if reached:
            self.flipping = h
            print("demo: pushed %s is %s (incremental_host_details, host_status %s)"
                  % (h["host_name"], STATUS[h["host_status"]], h["host_status"]))
        return reached

    def print_banners(self, seen):
        banners = read_jsonl(self.banners)
        for b in banners[seen:]:
            print("demo: banner: %s: %s" % (b["summary"], b["body"]))
        return len(banners)

    def shot(self, name):
        print("demo: screenshot", self.screenshot(name))

    def updates(self):
        return [line for line in self.log().splitlines() if "hostList: updated, " in line]

    def open_groups(self, groups):
        """Opens every group of the list with the keyboard, from the last one up, as the
        groups start closed: a click on the first row (Default) gives the list the focus."""
        g = self.geometry(self.xdotool("search", "--onlyvisible", "--name",
                                       "^Halvane$").split()[0])
        self.xdotool("mousemove", "--sync", g["X"] + 60, g["Y"] + 92, "click", 1)
        self.xdotool("key", "End", "Right")
        for _ in range(groups - 2):  # Default holds nothing here
            self.xdotool("key", "Up", "Right")

    def demo_groups(self):
        """Drags the first online computer onto the row of the group below its own, as a
        person moves a computer to another group, and prints the toast the list shows then
        (an account whose role may not move computers starts no drag: nothing shows)."""
        hostrows.fit_main_window(self.env)
        x0, y0, x1, y1 = hostrows.main_area(self.env)
        hostrows.hover(self.env, (x0 + 2, y0 + 2))
        shot = hostrows.Shot(self.env, self.dir)
        online = hostrows.find_rows(shot, (x0, y0, x1, y1), "online")
        below = [y for y in hostrows.group_rows(shot, (x0, y0, x1, y1))
                 if online and y > online[0][1]]
        if not below:
            print("demo: no computer above another group to drag")
            return
        start, end = online[0], (online[0][0] + 60, below[0])
        hostrows.hover(self.env, start)
        self.xdotool("mousedown", 1)
        for i in range(1, 13):
            self.xdotool("mousemove", "--sync", start[0] + (end[0] - start[0]) * i // 12,
                         start[1] + (end[1] - start[1]) * i // 12)
        self.xdotool("mousemove", "--sync", end[0] + 2, end[1])
        self.xdotool("mousemove", "--sync", end[0], end[1])
        self.xdotool("mouseup", 1)
        try:
            toast = Tree("HalvaneViewer").find("HLVToastView", bound=15)
            print("demo: dragged a computer onto another group; the list says: %s"
                  % toast.get_description())
        except AssertionError:
            print("demo: dragged a computer onto another group; no toast (this account's "
                  "role may not move computers)")
        self.shot("2-groups-drag")

    def picture_area(self):
        """Where the session window shows the host's screen (below its bars), or None while
        the window is not shown."""
        window = shown_window(self.env["DISPLAY"], SESSION_TITLE)
        if window is None:
            return None
        x, y, width, height = window
        shown = min(height, PATTERN[1] * width // PATTERN[0])
        return (x, y + height - shown, width, shown)

    def pattern_shown(self):
        """The sampled picture once the session window shows the pattern, else None."""
        area = self.picture_area()
        if area is None:
            return None
        points = samples(hostrows.Shot(self.env, self.dir), area)
        return points if shows_a_picture(points) else None

    def session_row(self):
        """The screen point of the session computer's row: the list shows the groups by name
        (the empty "Default" first) and their computers by name, so its place among the
        online rows follows from the table."""
        online = [h for h in self.hosts if h["host_status"] == "1"]
        online.sort(key=lambda h: (h["group_info"] in self.group_names,
                                   self.group_names.get(h["group_info"], ""), h["host_name"]))
        index = online.index(self.session_host)
        points = hostrows.wait_rows(self.env, self.dir, "online", len(online))
        return points[index]

    def session(self, bus, first):
        """Double-clicks the fake host's row, answers the key prompt, checks that the
        session window shows the moving pattern and closes it. Screenshots are numbered
        from first; returns the next number."""
        name = self.session_host["host_name"]
        # The list's button columns show only in a wider window.
        hostrows.fit_main_window(self.env)
        row = self.session_row()
        hostrows.row_right_edge(self.env, self.dir, row)  # measured before the prompt blocks
        hostrows.double_click(self.env, row)
        prompt = self.until(lambda: hostrows.shown_window(self.env, PROMPT_TITLE),
                            "the personal-key prompt")
        print("demo: double-clicked %s; the personal-key prompt is open" % name)
        # The prompt holds the start: the row stays busy until it is answered.
        self.until(lambda: hostrows.busy(self.env, self.dir, row), "the row busy")
        print("demo: meanwhile the row shows \"Connecting...\" with its close button")
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "20", self.personal_key)
        self.shot("%d-key-prompt" % first)
        self.xdotool("key", "Return")
        print("demo: typed the key; waiting for the session window")
        self.until(self.pattern_shown, "the pattern in the session window", bound=120)
        window = hostrows.shown_window(self.env, SESSION_TITLE)
        # Beside the list rather than over it (there is no window manager to place it),
        # with room at its right for the toolbar's drawer.
        list_x, _, list_width, _ = hostrows.window_geometry(self.env,
                                                            hostrows.main_window(self.env))
        self.xdotool("windowmove", "--sync", window, list_x + list_width + 100, 40)
        self.until(self.pattern_shown, "the pattern in the moved session window")
        pid = self.xdotool("getwindowpid", window).strip()
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        print("demo: HalvaneView runs as %s (its parameters came on standard input)"
              % " ".join([os.path.basename(argv[0])] + argv[1:]))
        first_look = samples(hostrows.Shot(self.env, self.dir), self.picture_area())
        time.sleep(1)  # the pattern moves: a second look a moment later differs
        second_look = samples(hostrows.Shot(self.env, self.dir), self.picture_area())
        colours, dark = picture_summary(second_look)
        print("demo: the session window shows the pattern: %d colours in %d samples, %d%% "
              "dark, %d%% of them changed within a second"
              % (colours, len(second_look), dark * 100,
                 changed_share(first_look, second_look) * 100))
        self.shot("%d-session" % (first + 1))
        def stops():
            return [r for r in bus.received if r[0] in STOP_NAMES
                    and str(r[2].get("hostName")) == name]
        stopped = self.until(stops, "the session program's stopProgress",
                             lambda: "posted: " + ", ".join(r[0] for r in bus.received))
        print("demo: the session program posted %s %s"
              % (stopped[0][0], json.dumps({str(k): str(v) for k, v in stopped[0][2].items()})))
        self.until(lambda: hostrows.idle(self.env, self.dir, row),
                   "the row idle after the session started")
        print("demo: the row of %s is idle again while the session runs" % name)
        seen = len(stops())
        close_window(self.env["DISPLAY"], int(window))
        self.until(lambda: not process_alive(pid), "HalvaneView to end after its window closed")
        self.until(lambda: len(stops()) > seen, "the stopProgress of the closed session")
        print("demo: closed the session window; HalvaneView ended")
        self.shot("%d-session-closed" % (first + 2))
        return first + 3

    def until(self, check, what, more=None, bound=None):
        """wait_until's value; on a time-out the failure carries the logs as they are then
        (and more(), when given)."""
        try:
            return wait_until(check, what, **({"bound": bound} if bound else {}))
        except AssertionError as e:
            raise AssertionError("%s\n%s%s" % (e, more() + "\n" if more else "",
                                                self.diagnostics())) from None

    def diagnostics(self):
        view_log = ""
        try:
            with open(self.path("HalvaneView7.log"), encoding="utf-8", errors="replace") as f:
                view_log = f.read()[-3000:]
        except OSError:
            pass
        return ("log:\n" + self.log()[-3000:] + "\nbroker:\n" +
                "\n".join(json.dumps(e) for e in read_jsonl(self.broker_log)[-10:]) +
                "\nHalvaneView log:\n" + view_log + "\nfake host:\n" +
                "\n".join(json.dumps(e) for e in read_jsonl(self.host_log)[-10:]))

    def headless(self, account):
        program = self.start_past_update(account)
        print("demo: screenshot", os.path.join(self.artifacts, "1-sign-in.png"))
        shown = ", %d computers" % len(self.hosts)
        self.until(lambda: [u for u in self.updates() if u.endswith(shown)],
                   "the computers in the window")
        print("demo: signed in;", self.updates()[-1].split("hostList: ", 1)[1])
        self.until(lambda: self.tooltip() != "Sign in to Halvane", "the tray item signed in")
        print("demo: tray item tooltip: %r" % self.tooltip())
        self.open_groups(int(self.updates()[-1].split("updated, ", 1)[1].split()[0]))
        time.sleep(1)  # for the screenshot only: the list repaints
        self.shot("2-computers")
        self.demo_groups()
        bus = Bus()
        try:
            step = self.session(bus, 3)
        finally:
            bus.stop()
        self.instant_connect()
        banners = 0
        for step in (step, step + 1):
            time.sleep(FLIP_EVERY)
            before = len(self.updates())
            if not self.flip():
                raise SystemExit("demo: the broker has no socket of the program")
            self.until(lambda: len(self.updates()) > before, "the window after the change")
            # The banner may trail the window a little.
            self.until(lambda: len(read_jsonl(self.banners)) > banners, "the banner")
            banners = self.print_banners(banners)
            self.shot("%d-%s-%s" % (step, self.flipping["host_name"],
                                    STATUS[self.flipping["host_status"]]))
        shown = self.log().count("Login view shown.")
        self.click_log_out()
        self.until(lambda: self.log().count("Login view shown.") > shown,
                   "the sign-in pane after the log-out")
        print("demo: logged out")
        self.shot("%d-logged-out" % (step + 1))
        self.instant_offer()
        # Set up as a host, then logged out again: back at the sign-in pane.
        self.host_setup()
        self.single_sign_on(self.sso_email)
        program.terminate()
        program.wait(timeout=30)

    def interactive(self):
        print("demo: sign in with the account above; once the computers show, %s goes"
              % self.flipping["host_name"])
        print("demo: offline and online every %d seconds; log out from the user button at the"
              % FLIP_EVERY)
        print("demo: top right; close the window or press Ctrl+C to end")
        print("demo: to open a session, double-click %s (group %s) and type the personal key"
              % (self.session_host["host_name"], self.session_group))
        print("demo: %s in the prompt: the session window shows the fake host's moving test"
              % self.personal_key)
        print("demo: pattern; close that window to end the session")
        print("demo: instant access: under \"Connect Using One-Time ID\" type %s and %s;"
              % (self.instant["access_id"], self.instant["key"]))
        print("demo: signed out, \"Provide One-Time Access\" and Enable Now show this computer's"
              " ID and key")
        program = self.spawn([self.viewer], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        banners = 0
        next_flip = time.monotonic() + FLIP_EVERY
        try:
            while program.poll() is None:
                time.sleep(0.5)
                banners = self.print_banners(banners)
                if time.monotonic() >= next_flip:
                    next_flip += FLIP_EVERY
                    self.flip()  # reaches nobody until the program has signed in
        except KeyboardInterrupt:
            pass
        seen = [r["target"] for r in self.requests()]
        print("demo: the back end saw", len(seen), "requests:",
              ", ".join(t.split("?")[0] for t in seen) or "none")


def process_alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    if not has_default_route():
        raise SystemExit("demo: this machine has no default route, so HalvaneViewer counts "
                         "itself offline and does not sign in")
    demo = Demo()
    try:
        demo.setUp()
        account = demo.start_peers()
        if os.environ.get("DISPLAY") and os.environ.get("HALVANE_DEMO_HEADLESS") != "1":
            demo.interactive()
        else:
            demo.headless(account)
    except AssertionError as e:  # what wait_until raises when a step never comes
        raise SystemExit("demo: %s" % e)
    finally:
        demo.tearDown()
        if not SHOTS and not os.listdir(demo.artifacts):
            shutil.rmtree(demo.artifacts, ignore_errors=True)


if __name__ == "__main__":
    main()
