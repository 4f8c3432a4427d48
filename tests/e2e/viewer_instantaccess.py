#!/usr/bin/python3
"""Instant access end to end. HalvaneViewer runs on an X display of its own (private session
bus, unlocked keyring, accessibility bus) against the fake back end, two scripted brokers
(the account's host list and the instant one), the fake host and the fake suite, which
records every notification the program posts.

Connect: signed in, the connect tab's checks refuse a short key; Connect with the partner's
ID and key sends the three calls with their exact bodies (the signature checked with
python's hmac), opens the instant broker socket at its exact address and starts the real
HalvaneView with the session record on its standard input; the session reaches the fake
host with the one-time key, its report ends the busy state and the ID is remembered.
Through the relay: the partner's public address is not this computer's, so the session
program asks the broker for the partner's relay and reaches the fake host there (the relay
logs the paired link and the bytes it carried). File transfer: the helper (a stub under
the helper's name) gets its 18 arguments, the secrets on its standard input, also for a
partner in a session. A partner in a session is refused with its message; Close while the
broker still holds the partner's record ends the attempt with the abort notice, and the
record that comes later starts nothing; Close once the session program was started ends
that session program.

Offer: signed out, the provide tab beside the sign-in pane; Enable Now writes the offer to
the shared preferences (kinds checked with plistlib) and tells the suite; the disable screen
shows the ID and key; Disable Now asks, "Yes" withdraws the offer: the suite hears
DisableAction (isInstantAccess an integer 0) and, this computer being an always-on host
too, EnableAction; the enable screen returns.

usage: viewer_instantaccess.py VIEWER VIEW FAKE_HOST AES_KEY BROKER_AUTHORIZATION
                               SIGNING_KEY RELAY_AUTHORIZATION HOLE_PUNCHING_ID ARTIFACT_DIR"""
import base64
import hashlib
import hmac
import json
import os
import signal
import subprocess
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from instantaccess_a11y import Tree, start_a11y_bus  # noqa: E402
from scratchsession import (PEERS, broker_control, has_default_route,  # noqa: E402
                            make_ca, start_account_backend, start_broker)
from testnet import test_loopback  # noqa: E402
from children import kill_if_ours  # noqa: E402
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
SIGNING_KEY = sys.argv.pop(1)
RELAY_AUTHORIZATION = sys.argv.pop(1)
HOLE_PUNCHING_ID = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

EMAIL = "instant@example.com"
TOKEN = "token-instant-51c2"
TOPIC = "topicinstant"
THIS_COMPUTER = "aa:bb:cc:00:11:22"
VERSION = "7.6.25"
HOST_ADDRESS = test_loopback(17)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.7"  # documentation range: only compared, never reached
OTHER_PUBLIC_ADDRESS = "198.51.100.23"  # a partner behind another network: no direct link

PARTNER_ID = "555666777"
PARTNER_KEY = "4821"
FT_KEY = "48&2@1"  # reserved characters, which the helper gets percent-encoded
FT_KEY_ENCODED = "48%262%401"
CLIENT_ID = "CL-9 1"
NONCE = "n+o/n=ce"
SESSION_TOKEN = "ia-tok&1"
DESCRIPTION = "Partner Desk"
OWNER = "ownr-ia"

JSP = "/hlvnew/api/"
CGI = "/cgi-bin/hlv/"


def envelope(message):
    return [{"body": json.dumps({"status": "OK", "code": 200, "message": message})}]


def form(body):
    return urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)


def signature(unique_id, nonce):
    digest = hmac.new(SIGNING_KEY.encode(), ("%s:%s" % (unique_id, nonce)).encode(),
                      hashlib.sha256).digest()
    return base64.b64encode(digest).decode()


def partner(status, public=PUBLIC_ADDRESS):
    return {"host_name": PARTNER_ID, "machine_id": "M-PARTNER", "host_status": status,
            "host_os": "2", "version": VERSION, "host_os_version": "14.1",
            "host_ip": HOST_ADDRESS, "flag2": public, "username": OWNER,
            "group_info": ""}


def host_list(status, public=PUBLIC_ADDRESS):
    return {"type": "host_details",
            "host_details": [partner("0") | {"host_name": "someone-else"},
                             partner(status, public)]}


# What the viewer's socket asks the instant broker, and what the session program's asks.
VIEWER_QUERY = {"username": PARTNER_ID, "token": SESSION_TOKEN, "machine_id": None}
SESSION_QUERY = {"username": PARTNER_ID, "token": SESSION_TOKEN}


def viewer_connection(steps):
    return {"expect": VIEWER_QUERY, "steps": steps}


def session_connection(steps):
    return {"expect": SESSION_QUERY, "steps": steps}


class InstantAccessBase(ViewerTestCase):
    prefix = "halvane-viewer-instant-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    partner_status = "1"

    def instant_connections(self):
        """The instant broker's connections in order (broker.py's "connections")."""
        return [viewer_connection([{"send": host_list(self.partner_status)}])]

    def setUp(self):
        super().setUp()
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        # The session program, behind a wrapper that keeps the line it is given.
        self.session_input = os.path.join(self.dir, "session-input.json")
        wrapper = os.path.join(bin_dir, "HalvaneView")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nIFS= read -r line\nprintf '%%s\\n' \"$line\" > '%s'\n"
                    "printf '%%s\\n' \"$line\" | exec '%s' \"$@\"\n"
                    % (self.session_input, os.path.abspath(VIEW)))
        os.chmod(wrapper, 0o700)
        self.env["HALVANE_BIN_DIR"] = bin_dir
        self.env["QT_QPA_PLATFORM"] = "xcb"

        account_dir = os.path.join(self.dir, "account-broker")
        instant_dir = os.path.join(self.dir, "instant-broker")
        # One test CA for the back end and both brokers.
        ca = make_ca(self.dir)
        for folder in (account_dir, instant_dir):
            os.makedirs(folder)
            os.symlink(ca, os.path.join(folder, "ca"))
        self.account_port, _, _ = start_broker(account_dir, self.spawn, AUTHORIZATION, {
            "expect": {"username": TOPIC},
            "connections": [{"steps": [{"send": {"type": "host_details", "host_details": []}}]}]})
        self.instant_port, self.instant_control, self.instant_log = start_broker(
            instant_dir, self.spawn, AUTHORIZATION,
            {"connections": self.instant_connections()})
        # The details answer has three fields: the default instant broker is used.
        self.env["HALVANE_BROKER1"] = "localhost:%d" % self.instant_port
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": "unused-password", "token": TOKEN,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % self.account_port}}]}
        backend = {
            "/hlvnew/api/v1/computer/groups": envelope([]),
            "/cgi-bin/hlv/v2/Authenticate_token.cgi": [{"body": "OK"}],
            "/hlvnew/getRemoteIP": [{"body": json.dumps({"remoteIp": PUBLIC_ADDRESS})}],
            JSP + "ota/v1/register": envelope("OK:%s:%s" % (CLIENT_ID, NONCE)),
            JSP + "ota/v1/details": envelope("OK:%s: %s \n" % (DESCRIPTION, SESSION_TOKEN)),
            JSP + "ota/v1/generate": envelope("OK:HostDesc:HOST-ID-1:broker.example:ota-4 "
                                              "pw:d"),
            CGI + "v1/insession_indicator_new.cgi": [{"body": "OK"}],
        }
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=backend)
        start_a11y_bus(self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.suite_log = os.path.join(self.dir, "suite.jsonl")
        suite = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "fake_suite.py"),
                            "--record", self.suite_log, "--prefs", self.path(".HostPref.plist"),
                            "--quiet"], stdout=subprocess.PIPE, text=True)
        self.assertEqual(suite.stdout.readline().strip(), "READY")

    def suite(self, name=None):
        return [e for e in read_jsonl(self.suite_log) if name is None or e["name"] == name]

    def posted(self, name):
        return self.suite(name)

    def call(self, path):
        return [r for r in self.requests() if r.get("target") == path]

    def diagnostics(self):
        try:
            with open(self.path("HalvaneView7.log"), encoding="utf-8", errors="replace") as f:
                view = f.read()[-2000:]
        except OSError:
            view = ""
        try:
            shown = "error line: " + repr(self.tree.find_all("errorLabel") and
                                          self.tree.description("errorLabel"))
        except Exception as error:  # the program may be gone
            shown = repr(error)
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                shown += "\nstandard error:\n" + f.read()[-1500:]
        except (OSError, AttributeError):
            pass
        return (shown + "\nrequests: " + " ".join(r.get("target", "?") for r in self.requests()) +
                "\nlog:\n" + self.log()[-3000:] + "\nsession program:\n" + view + "\nsuite:\n" +
                "\n".join(json.dumps(e)[:300] for e in self.suite()[-8:]) + "\ninstant broker:\n" +
                "\n".join(json.dumps(e)[:300] for e in read_jsonl(self.instant_log)[-6:]))

    def broker_events(self, kind, connection=None):
        return [e for e in read_jsonl(self.instant_log) if e["event"] == kind and
                (connection is None or e.get("connection") == connection)]

    def session_programs(self):
        """Our running copies of the session program (the wrapper execs it): those started
        in this test's scratch root, not another test's running beside this one."""
        ours = ("HALVANE_ROOT=" + self.root).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) != os.path.realpath(VIEW):
                    continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ours not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/stat" % entry) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                        continue
            except OSError:
                continue
            found.append(int(entry))
        return found

    def connect(self, key=PARTNER_KEY, transfer=False):
        """Types the partner's ID and key, picks the kind of connection and presses
        Connect."""
        self.type_into("accessIdComboBox", PARTNER_ID)
        self.type_into("keyTextField", key)
        x, y = self.tree.centre("fileTransferCell" if transfer else "remoteControlCell")
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.tree.press("connectButton")

    def start_program(self, prefs):
        self.write_plist(".HostPref.plist", prefs)
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.stderr_path = os.path.join(self.dir, "viewer.err")
        err = open(self.stderr_path, "w")
        self.files.append(err)
        self.program = self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=err)
        self.tree = Tree("HalvaneViewer")
        return self.program

    def type_into(self, name, text):
        x, y = self.tree.centre(name)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "ctrl+a", "BackSpace")
        if text:
            self.xdotool("type", "--delay", "30", text)

    def signed_in_prefs(self, **more):
        prefs = {"viewerToken": TOKEN, "proxyTopic": TOPIC, "UserType": "Super Admin",
                 "connectionBroker": "localhost:%d" % self.account_port, "firstName": "Ina", "lastName": "Stant",
                 "loggedInUsers": [EMAIL], "LoggedInState": True, "LoggedInUsername": EMAIL,
                 "loginType": "nonSSO", "RememberMe": 1, "uniqueId": THIS_COMPUTER,
                 "HalvaneVersion": VERSION, "userSettings": {"is_admin": False,
                                                             "sso_flag": False},
                 "externalIp": PUBLIC_ADDRESS, "loggedInSessionIds": ["111222333"]}
        prefs.update(more)
        return prefs


class Connect(InstantAccessBase):

    def start_host(self):
        self.host_log = os.path.join(self.dir, "host.jsonl")
        out = open(os.path.join(self.dir, "host.out"), "w")
        self.files.append(out)
        self.spawn([FAKE_HOST, "--listen", HOST_ADDRESS, "--port", "5970", "--key", PARTNER_KEY,
                    "--major", "7", "--minor", "6", "--monitor-text", "1||1||640*360||640*360",
                    "--log", self.host_log], stdout=out, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.getsize(out.name) > 0, "the fake host's port")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_connect_with_a_one_time_id_and_key(self):
        self.start_host()
        self.start_program(self.signed_in_prefs())
        wait_until(lambda: "hostList: updated" in self.log(), "the host list\n" + self.diagnostics())
        self.tree.press("connectUsingOneTimeIDButton")
        self.tree.find("accessIdComboBox", self.diagnostics())

        # The checks: a three-character key is refused before anything is sent.
        self.type_into("accessIdComboBox", PARTNER_ID)
        self.type_into("keyTextField", "482")
        self.tree.press("connectButton")
        wait_until(lambda: "at least 4" in self.tree.description("errorLabel"),
                   "the short-key message\n" + self.diagnostics())
        self.assertFalse(self.call(JSP + "ota/v1/register"))

        self.type_into("keyTextField", PARTNER_KEY)
        self.xdotool("key", "Return")  # Return in the key field connects with that key
        wait_until(lambda: os.path.exists(self.session_input),
                   "the session program's start\n" + self.diagnostics())
        self.screenshot("instant-connecting")

        register = self.call(JSP + "ota/v1/register")
        self.assertEqual(len(register), 1)
        self.assertEqual(form(register[0]["body"]), [
            ("id", THIS_COMPUTER), ("os", register[0] and form(register[0]["body"])[1][1]),
            ("version", VERSION), ("token", TOKEN), ("proxy_topic", TOPIC)])
        details = self.call(JSP + "ota/v1/details")
        self.assertEqual(len(details), 1)
        self.assertEqual(form(details[0]["body"]), [
            ("client_id", CLIENT_ID), ("client_signature", signature(THIS_COMPUTER, NONCE)),
            ("host_client_id", PARTNER_ID)])
        check = self.call(CGI + "v1/insession_indicator_new.cgi")
        self.assertEqual(len(check), 1)
        self.assertEqual(form(check[0]["body"]), [("token", SESSION_TOKEN),
                                                  ("host_description", DESCRIPTION)])
        requests = [e for e in read_jsonl(self.instant_log) if e["event"] == "request"]
        self.assertEqual(len(requests), 1)
        self.assertEqual(requests[0]["target"],
                         "/proxy/remotehosts?username=%s&action=connect&token=%s"
                         % (PARTNER_ID, urllib.parse.quote(SESSION_TOKEN, safe="")))
        self.assertTrue(requests[0]["accepted"], requests[0])

        with open(self.session_input, encoding="utf-8") as f:
            record = json.loads(f.read())
        expected = {"session_type": "1", "proxy_topic": PARTNER_ID, "host_key": PARTNER_KEY,
                    "user_name": PARTNER_ID, "password": PARTNER_ID,
                    "viewer_token": SESSION_TOKEN,
                    # encoded once more, as the session program expects of it
                    "host_name": "Partner%20Desk",
                    "connection_broker": "localhost:%d" % self.instant_port,
                    "host_ip": HOST_ADDRESS, "host_os": "2", "host_version": VERSION,
                    "owner_topicid": OWNER, "host_machineid": "M-PARTNER",
                    "host_osversion": "14.1", "host_publicip": PUBLIC_ADDRESS}
        for key, value in expected.items():
            self.assertEqual(record.get(key), value, key)
        self.assertIn(record.get("new_user"), (False, 0, "0", "false"))

        # The session reaches the fake host with the one-time key; its report ends the
        # busy state.
        wait_until(lambda: self.posted("stopProgressForInstantAccess"),
                   "the session program's report\n" + self.diagnostics(), bound=120)
        wait_until(lambda: self.tree.enabled("connectButton"), "Connect usable again")
        self.screenshot("instant-session")
        ids = wait_until(lambda: self.read_plist(".HostPref.plist").get("loggedInSessionIds")
                         if len(self.read_plist(".HostPref.plist").get("loggedInSessionIds",
                                                                        [])) == 2 else None,
                         "the remembered IDs")
        self.assertEqual(ids, ["111222333", PARTNER_ID])
        self.assertNotIn(PARTNER_KEY, self.log())
        self.assertNotIn(SESSION_TOKEN, self.log())
        # The attempt ended with the launch: the program left the broker then (the broker
        # keeps a connection open until its client leaves), and nothing of the attempt
        # connects again or aborts the running session.
        closed = wait_until(lambda: self.broker_events("closed", 0),
                            "the attempt's broker socket closed\n" + self.diagnostics())
        self.assertNotEqual(closed[0]["code"], 1006, closed[0])
        self.assertEqual(len(self.broker_events("request")), 1)
        self.assertFalse(self.posted("HalvaneConnectionAborted"))


class PartnerInSession(InstantAccessBase):
    """Four connections reach the instant broker: three attempts of the viewer (a partner in
    a session; a record held back; a partner to connect to) and the session program of the
    third, which waits for its relay."""

    def instant_connections(self):
        return [viewer_connection([{"send": host_list("2")}]),
                viewer_connection([]),
                viewer_connection([{"send": host_list("1", OTHER_PUBLIC_ADDRESS)}]),
                session_connection([{"send": host_list("1", OTHER_PUBLIC_ADDRESS)}])]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_partner_in_a_session_is_refused_and_close_stops_the_attempt(self):
        self.start_program(self.signed_in_prefs())
        wait_until(lambda: "hostList: updated" in self.log(), "the host list\n" + self.diagnostics())
        self.tree.press("connectUsingOneTimeIDButton")
        self.connect()
        wait_until(lambda: "already in a session" in self.tree.description("errorLabel"),
                   "the in-session message\n" + self.diagnostics())
        self.assertFalse(os.path.exists(self.session_input))

        # Close while the broker holds the partner's record back: the abort notice with
        # the trimmed ID, the socket closed, idle again.
        self.connect()
        wait_until(lambda: self.broker_events("open", 1), "the second attempt's socket\n" +
                   self.diagnostics())
        self.assertTrue(self.tree.enabled("closeButton"))
        self.tree.press("closeButton")
        aborted = wait_until(lambda: self.posted("HalvaneConnectionAborted"), "the abort notice")
        self.assertEqual(aborted[-1]["userInfo"]["hostName"], {"kind": "s", "value": PARTNER_ID})
        wait_until(lambda: self.broker_events("closed", 1), "the socket's end\n" +
                   self.diagnostics())
        wait_until(lambda: self.tree.enabled("connectButton"), "Connect usable again")
        # The record the broker would have sent has nowhere to go: nothing is started.
        self.assertEqual(broker_control(self.instant_control, {"send": host_list("1")}), 0)
        self.assertEqual(self.tree.description("errorLabel"), "")
        self.assertFalse(os.path.exists(self.session_input))

        # Close after the session program was started: it is waiting for the partner's
        # relay (the broker never names one); the abort notice ends it.
        self.connect()
        wait_until(lambda: os.path.exists(self.session_input),
                   "the session program's start\n" + self.diagnostics())
        asked = wait_until(lambda: [e for e in self.broker_events("broker_message", 3)
                                    if e["message_type"] == "MESSAGE_TO"],
                           "the session program asking for the relay\n" + self.diagnostics())
        self.assertEqual(asked[0]["message"]["message_details"]["hostdesc"], PARTNER_ID)
        self.assertTrue(self.session_programs())
        self.tree.press("closeButton")
        wait_until(lambda: len(self.posted("HalvaneConnectionAborted")) == 2,
                   "the second abort notice")
        self.assertEqual(self.posted("HalvaneConnectionAborted")[-1]["userInfo"]["hostName"],
                         {"kind": "s", "value": PARTNER_ID})
        # The session program hears it, reports the abort ("3") and ends.
        report = wait_until(lambda: [e for e in self.suite() if e["name"] in (
            "stopProgressViewer", "stopProgress") and e["userInfo"].get("id") ==
            {"kind": "s", "value": "3"}], "the session program's abort report\n" +
            self.diagnostics())
        wait_until(lambda: not self.session_programs(), "the session program's end")
        self.assertFalse(self.posted("stopProgressForInstantAccess"))
        self.assertTrue(self.tree.enabled("connectButton"))


class ConnectThroughRelay(InstantAccessBase):
    """The partner's public address is not this computer's: no direct link. The session
    program lists the partner at the instant broker, asks for its relay and reaches the
    fake host through the relay proxy."""

    def instant_connections(self):
        # The relay and the fake host first: the broker's script names the relay.
        self.start_relay()
        return [viewer_connection([{"send": host_list("1", OTHER_PUBLIC_ADDRESS)}]),
                session_connection([
                    {"send": host_list("1", OTHER_PUBLIC_ADDRESS)},
                    {"await": {"message_type": "MESSAGE_TO"}},
                    {"send": {"type": "BestProxy", "hostdesc": PARTNER_ID,
                              "bestproxy": "localhost:%d" % self.relay_port}}])]

    def start_relay(self):
        ca = make_ca(self.dir)
        script = os.path.join(self.dir, "relay-script.json")
        with open(script, "w") as f:
            json.dump({"host_wait": 60, "session": [{}],
                       "expect": {"username": PARTNER_ID, "machine_id": PARTNER_ID,
                                  "token": SESSION_TOKEN, "token_owner": None}}, f)
        self.relay_log = os.path.join(self.dir, "relay.jsonl")
        relay = self.spawn(["/usr/bin/python3", os.path.join(PEERS, "relay_proxy.py"),
                            "--cert", os.path.join(ca, "server.pem"),
                            "--key", os.path.join(ca, "server.key"), "--script", script,
                            "--log", self.relay_log, "--authorization", RELAY_AUTHORIZATION],
                           stdout=subprocess.PIPE, text=True)
        self.relay_port = int(relay.stdout.readline().split()[1])
        host_port = int(relay.stdout.readline().split()[1])
        self.host_log = os.path.join(self.dir, "host.jsonl")
        out = open(os.path.join(self.dir, "host.out"), "w")
        self.files.append(out)
        self.spawn([FAKE_HOST, "--relay-port", str(host_port), "--key", PARTNER_KEY,
                    "--major", "7", "--minor", "6", "--monitor-text", "1||1||640*360||640*360",
                    "--log", self.host_log], stdout=out, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.getsize(out.name) > 0, "the fake host at the relay")

    def relay_events(self, kind):
        return [e for e in read_jsonl(self.relay_log) if e["event"] == kind]

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_the_session_goes_through_the_broker_and_the_relay(self):
        self.start_program(self.signed_in_prefs())
        wait_until(lambda: "hostList: updated" in self.log(), "the host list\n" + self.diagnostics())
        self.tree.press("connectUsingOneTimeIDButton")
        self.connect()
        wait_until(lambda: os.path.exists(self.session_input),
                   "the session program's start\n" + self.diagnostics())
        with open(self.session_input, encoding="utf-8") as f:
            record = json.loads(f.read())
        self.assertEqual(record.get("host_publicip"), OTHER_PUBLIC_ADDRESS)
        self.assertEqual(record.get("connection_broker"), "localhost:%d" % self.instant_port)

        wait_until(lambda: self.posted("stopProgressForInstantAccess"),
                   "the session program's report\n" + self.diagnostics(), bound=120)
        report = self.posted("stopProgressForInstantAccess")[0]["userInfo"]
        self.assertEqual(report["id"], {"kind": "s", "value": "0"})  # the session is up
        self.assertEqual(report["machine_id"], {"kind": "s", "value": "M-PARTNER"})
        wait_until(lambda: self.tree.enabled("connectButton"), "Connect usable again")
        self.screenshot("instant-relay-session")

        # The session program's own broker socket: the partner's listing, then its request
        # for the partner's relay.
        requests = self.broker_events("request", 1)
        self.assertTrue(requests and requests[0]["accepted"], requests)
        asked = [e for e in self.broker_events("broker_message", 1)
                 if e["message_type"] == "MESSAGE_TO"]
        self.assertEqual(asked[0]["message"]["to_machine_id"], "M-PARTNER")
        self.assertEqual(asked[0]["message"]["to_username"], OWNER)
        self.assertEqual(asked[0]["message"]["message_details"]["hostdesc"], PARTNER_ID)
        # The relay carried the session: the link's query, the pairing with the fake
        # host and the bytes both ways; the host finished its set-up over the relay.
        links = [e for e in self.relay_events("request") if e["link"] == "session"]
        self.assertTrue(links and links[0]["accepted"], links)
        self.assertTrue([e for e in self.relay_events("paired") if e["link"] == "session"])
        self.assertTrue(self.relay_events("viewer_message"))
        self.assertTrue(self.relay_events("host_message"))
        summaries = [e for e in read_jsonl(self.host_log) if e["event"] == "summary"]
        self.assertTrue(summaries and summaries[0]["relay"] and summaries[0]["setup_done"],
                        summaries)
        self.assertNotIn(PARTNER_KEY, self.log())


class FileTransfer(InstantAccessBase):
    """File transfer with a partner in a session: the partner's state plays no part."""
    partner_status = "2"

    def setUp(self):
        super().setUp()
        self.helper_record = os.path.join(self.dir, "helper.jsonl")
        self.helper_pids = []
        os.symlink(os.path.join(PEERS, "stub_helper.py"),
                   os.path.join(self.env["HALVANE_BIN_DIR"], "Morvenal"))
        self.env["STUB_HELPER_RECORD"] = self.helper_record
        self.env["STUB_HELPER_RELEASE"] = os.path.join(self.dir, "helper.release")

    def tearDown(self):
        # The helper runs in a session of its own, out of reach of the program's end.
        helper = os.path.join(self.env["HALVANE_BIN_DIR"], "Morvenal").encode()
        for pid in self.helper_pids:
            kill_if_ours(pid, helper)
        super().tearDown()

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_file_transfer_starts_the_helper_with_its_arguments(self):
        self.start_program(self.signed_in_prefs())
        wait_until(lambda: "hostList: updated" in self.log(), "the host list\n" + self.diagnostics())
        self.tree.press("connectUsingOneTimeIDButton")
        self.connect(key=FT_KEY, transfer=True)
        started = wait_until(lambda: read_jsonl(self.helper_record),
                             "the helper's start\n" + self.diagnostics())
        self.assertEqual(len(started), 1)
        helper = started[0]
        self.helper_pids.append(helper["pid"])
        prefs = self.read_plist(".HostPref.plist")
        lan = "100" if prefs.get("enablingLANCheckBoxState") == 1 else "102"
        self.assertEqual(helper["name"], "Morvenal")
        self.assertEqual(helper["argv"], [
            PARTNER_ID, "-", lan, "-1", DESCRIPTION, HOLE_PUNCHING_ID, "-", HOST_ADDRESS,
            "-1", "1", PARTNER_ID, "-", "localhost:%d" % self.instant_port, "1", OWNER,
            "M-PARTNER", "2", VERSION])
        # The secrets, one a line in their arguments' order: the session token as the
        # back end sent it (blanks kept; its line end cannot travel in a line), the key
        # percent-encoded, the trimmed token.
        self.assertEqual(helper["stdin"], [" %s " % SESSION_TOKEN, FT_KEY_ENCODED, SESSION_TOKEN])
        with open("/proc/%d/cmdline" % helper["pid"], "rb") as f:
            cmdline = f.read().decode()
        for secret in (FT_KEY, FT_KEY_ENCODED, SESSION_TOKEN):
            self.assertNotIn(secret, cmdline)
            self.assertNotIn(secret, self.log())
        self.assertFalse(os.path.exists(self.session_input))
        wait_until(lambda: self.tree.enabled("connectButton"), "Connect usable again")
        self.assertEqual(self.tree.description("errorLabel"), "")
        ids = wait_until(lambda: (lambda v: v if len(v) == 2 else None)(
            self.read_plist(".HostPref.plist").get("loggedInSessionIds", [])),
            "the remembered IDs")
        self.assertEqual(ids, ["111222333", PARTNER_ID])
        self.screenshot("instant-file-transfer")


class Offer(InstantAccessBase):

    def test_enable_now_shows_the_key_and_disable_now_withdraws_it(self):
        # Signed out, on an always-on host whose host service runs.
        self.start_program({"uniqueId": THIS_COMPUTER, "HalvaneVersion": VERSION,
                            "ConfiguredState": True, "isServiceEnabled": True,
                            "hostID": "always-on-token"})
        wait_until(lambda: "Login view shown." in self.log(), "the sign-in pane")
        self.tree.press("provideOneTimeAccessButton")
        self.tree.press("enableNowButton")
        key = wait_until(lambda: self.tree.find_all("keyLabel") and
                         self.tree.description("keyLabel"), "the one-time key\n" +
                         self.diagnostics())
        self.assertEqual(self.tree.description("accessIDLabel"), CLIENT_ID)
        self.assertTrue(1000 <= int(key) <= 9999, key)
        self.screenshot("instant-offer")

        generate = self.call(JSP + "ota/v1/generate")
        self.assertEqual(len(generate), 1)
        self.assertEqual(form(generate[0]["body"]), [
            ("client_id", CLIENT_ID), ("client_signature", signature(THIS_COMPUTER, NONCE)),
            ("mac_id", THIS_COMPUTER)])
        prefs = self.read_plist(".HostPref.plist")
        expected = {"InstantUsername": CLIENT_ID, "HostDescriptionInstant": CLIENT_ID,
                    "sessionId": CLIENT_ID, "HostClientSignature": signature(THIS_COMPUTER, NONCE),
                    "instantConnectionBroker": "broker.example", "InstantOTA": "ota-4 pw",
                    "IsInstanstAccessEnabled": True, "InstantHostID": "HOST-ID-1",
                    "InstantHostDescription": "HostDesc", "InstantProxyTopic": CLIENT_ID,
                    "Password": base64.b64encode(b"pw:d").decode(), "instantActionPwd": "pw:d",
                    "InstantHostKey": key}
        for name, value in expected.items():
            self.assertEqual(prefs.get(name), value, name)
            self.assertIs(type(prefs.get(name)), type(value), name)
        # The host service already runs: the suite is told to serve both.
        both = wait_until(lambda: self.posted("ENABELE_BOTH_HOST"), "ENABELE_BOTH_HOST")
        self.assertEqual(both[0]["userInfo"], {"CONNECTION_TYPE": {"kind": "s",
                                                                   "value": "Instant"}})
        self.assertEqual(both[0]["prefs"]["InstantHostKey"], key)
        self.assertFalse(self.posted("EnableAction"))

        # Disable Now asks first (the user switched the offer on); "Yes" withdraws it.
        self.tree.press("disableNowButton")
        self.tree.press("Yes")
        wait_until(lambda: self.posted("EnableAction"), "EnableAction\n" + self.diagnostics())
        names = [e["name"] for e in self.suite() if e["name"] in ("DisableAction", "EnableAction")]
        self.assertEqual(names, ["DisableAction", "EnableAction"])
        self.assertEqual(self.posted("DisableAction")[0]["userInfo"],
                         {"isInstantAccess": {"kind": "x", "value": 0}})
        prefs = self.read_plist(".HostPref.plist")
        self.assertIs(prefs.get("IsInstanstAccessEnabled"), False)
        self.assertIs(prefs.get("isServiceEnabled"), True)
        for name in ("InstantUsername", "HostDescriptionInstant", "InstantHostKey",
                     "InstantHostID"):
            self.assertEqual(prefs.get(name), "", name)
        self.assertEqual(prefs.get("hostID"), "always-on-token")
        self.tree.find("enableNowButton", self.diagnostics())
        self.screenshot("instant-withdrawn")


if __name__ == "__main__":
    unittest.main()
