#!/usr/bin/python3
"""HalvaneViewer's host list end to end: the real program signs in (as in viewer_signin.py)
with an account whose broker is a scripted TLS broker started here; the broker sees the
host-list socket, pushes a list of hosts in two groups (the groups come from the fake back
end) and the window shows them. A presence change gives one banner at a recording
notification daemon, a broker with a certificate for another name signs the program out
with the certificate failure, and after the user signs out the socket is closed and what
the broker still pushes changes nothing.

usage: viewer_hostlist.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from scratchsession import (broker_control, groups_script, has_default_route,  # noqa: E402
                            start_account_backend, start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
EMAIL = "hosts@example.com"
PASSWORD = "hosts-password-1"
TOPIC = "topic lab/1"

GROUPS = [{"team_name": "Lab", "team_id": "7"}, {"team_name": "Office", "team_id": "8"}]


def host(name, machine, group, status="1"):
    # An empty close time keeps the host out of "recently accessed".
    return {"host_name": name, "machine_id": machine, "host_status": status,
            "group_info": group, "host_os": "Linux", "viewer_session_close_time": ""}


HOSTS = [host("lab-one", "m-1", "7"), host("lab-two", "m-2", "7"),
         host("office-one", "m-3", "8"), host("loose-one", "m-4", "")]
# Default, Lab and Office.
SHOWN = "hostList: updated, 3 groups, 4 computers"
OFFLINE = {"type": "incremental_host_details",
           "host_details": [host("lab-two", "m-2", "7", status="0")]}


class ViewerHostList(ViewerTestCase):
    prefix = "halvane-viewer-hostlist-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(PEERS,
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "READY")
        # Banners are shown only when the user turned them on before.
        self.write_plist(".HostPref.plist", {"UserLevelNotificationIsActive": True})

    def start_broker(self, cert="server"):
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": HOSTS}}]}]}
        port, self.control_path, self.broker_log = start_broker(
            self.dir, self.spawn, AUTHORIZATION, script, cert)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Sub User", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=groups_script(GROUPS))

    def broker_events(self, event=None):
        return [e for e in read_jsonl(self.broker_log) if event is None or e["event"] == event]

    def control(self, command):
        """Runs one command at the broker; the number of connections it reached."""
        return broker_control(self.control_path, command)

    def shown_banners(self):
        return read_jsonl(self.banners)

    def diagnostics(self):
        return ("log:\n" + self.log()[-4000:] + "\nbroker:\n" +
                "\n".join(json.dumps(e) for e in self.broker_events()[-20:]))

    def sign_in_and_see_hosts(self):
        program = self.sign_in(EMAIL, PASSWORD, "hostlist-signin")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        return program

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_hosts_presence_banner_and_sign_out(self):
        self.start_broker()
        program = self.sign_in_and_see_hosts()
        print("screenshot:", self.screenshot("hostlist-shown"))

        requests = self.broker_events("request")
        self.assertEqual(len(requests), 1, self.diagnostics())
        request = requests[0]
        self.assertTrue(request["accepted"], request["reason"])
        query = dict(request["query"])
        prefs = self.read_plist(".HostPref.plist")
        self.assertEqual(query["username"], TOPIC)
        self.assertEqual(query["token"], prefs["viewerToken"])
        self.assertTrue(query["machine_id"].endswith("_S") and len(query["machine_id"]) > 2)
        self.assertIn("Authorization: " + AUTHORIZATION, request["headers"])
        groups = [r for r in self.requests() if "/v1/computer/groups" in r.get("target", "")]
        self.assertTrue(groups, "the account's groups were asked for")
        self.assertNotIn(prefs["viewerToken"], self.log())

        # One host goes offline: exactly one banner, and the window is rebuilt.
        updates = self.log().count(SHOWN)
        self.assertEqual(self.control({"send": OFFLINE}), 1)
        wait_until(self.shown_banners, "the banner\n" + self.diagnostics())
        wait_until(lambda: self.log().count(SHOWN) > updates,
                   "the window after the change\n" + self.diagnostics())
        banners = self.shown_banners()
        self.assertEqual(len(banners), 1, banners)
        self.assertIn("lab-two is Offline", banners[0]["body"])

        # The user signs out from the menu of the signed-in user.
        shown = self.log().count("Login view shown.")
        self.click_log_out()
        wait_until(lambda: self.log().count("Login view shown.") > shown,
                   "the sign-in pane after the sign-out\n" + self.diagnostics())
        self.assertTrue([line for line in self.log().splitlines() if line.endswith(" Logout")],
                        "signed out from the menu\n" + self.diagnostics())
        closed = wait_until(lambda: self.broker_events("closed"),
                            "the socket's close\n" + self.diagnostics())
        self.assertEqual(len(closed), 1)
        self.screenshot("hostlist-signed-out")

        # What the broker pushes now reaches nobody and changes nothing.
        self.assertEqual(self.control({"send": OFFLINE}), 0)
        self.assertEqual(self.control({"send": {"type": "host_details",
                                                "host_details": HOSTS[:1]}}), 0)
        self.assertEqual(self.control({"count": True}), 0)
        self.assertIsNone(program.poll())
        self.assertEqual(len(self.shown_banners()), 1)
        self.assertEqual(len(self.broker_events("request")), 1)
        self.assertFalse(self.read_plist(".HostPref.plist").get("viewerToken"))

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_broker_certificate_for_another_name_signs_out(self):
        self.start_broker(cert="wronghost")
        program = self.sign_in(EMAIL, PASSWORD, "hostlist-wronghost-signin")
        wait_until(lambda: "SSL Certificate validation failed for broker connection"
                   in self.log(), "the certificate failure\n" + self.diagnostics())
        wait_until(lambda: self.log().count("Login view shown.") >= 2,
                   "the sign-in pane after the failure\n" + self.diagnostics())
        self.screenshot("hostlist-wronghost")
        self.assertFalse(self.broker_events("request"), "no handshake got through TLS")
        self.assertFalse(self.read_plist(".HostPref.plist").get("viewerToken"))
        self.assertIsNone(program.poll())
        self.assertEqual(self.shown_banners(), [])


if __name__ == "__main__":
    unittest.main()
