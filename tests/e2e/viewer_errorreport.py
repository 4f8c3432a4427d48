#!/usr/bin/python3
"""The error report end to end (see viewer_setup_base.py): signed in, the application menu's
Send error report opens the pane with the account's address filled in; the form typed in
and Send post the request to the fake back end's notify service, whose bytes are checked
against the fixed labels, the separators and the 21-character encoding (the body carries
the typed lines and the newest part of the session program's log); the desktop
notification shows the thanks and the window is back at the host list. A refused report
shows the back end's words and keeps the pane. With the other six logs at 200 MB each the
report carries the newest part of each, exactly as the rule keeps it.

usage: viewer_errorreport.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import viewer_setup_base as base  # noqa: E402
from scratchsession import has_default_route  # noqa: E402
from viewersession import FOLDER, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

SEND_ERROR_REPORT = "Send error report"
DESCRIPTION = "Sessions drop after a minute & the screen stays black (50%+)"
CONTACT = "+1 555 0100"
SESSION_LOG = "session started\nframe decode failed: ünïcödé line\n"
THANKS = "Your error report was sent. Thank you."
ESCAPED = "!*'();:@&+=$,/?%#[] \\"


def encode(text):
    """Exactly the 21 characters the notify service expects escaped; the rest as it is."""
    out = []
    for ch in text:
        if ch in ESCAPED:
            out.append("".join("%%%02X" % b for b in ch.encode("utf-8")))
        else:
            out.append(ch)
    return "".join(out)


class ErrorReport(base.SettingsTestCase):
    prefix = "halvane-viewer-errorreport-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    aes_key = AES_KEY
    authorization = AUTHORIZATION
    user_type = "Super Admin"
    hosts = [base.host("Lab Box", "1")]
    script = {base.NOTIFY: [{"body": "Error: Mailbox unavailable"}, {"body": "OK"}]}

    def error_text(self):
        nodes = self.tree.find_all("errorLabel")
        return nodes[0].get_description() if nodes else ""

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_send_reaches_the_notify_service_and_thanks(self):
        session_log = os.path.join(self.root, FOLDER, "HalvaneView7.log")
        os.makedirs(os.path.dirname(session_log), exist_ok=True)
        with open(session_log, "w", encoding="utf-8") as f:
            f.write(SESSION_LOG)
        self.start_program(self.signed_in_prefs())
        self.wait_host_list()
        self.open_from_menu(SEND_ERROR_REPORT)
        self.tree.find("sendButton", "the error report pane\n" + self.diagnostics())
        self.assertEqual(self.tree.text("emailTextField"), base.EMAIL)
        self.type_into("contactNoTextField", CONTACT)
        self.type_into("messageTextField", DESCRIPTION)
        self.screenshot("errorreport-filled")

        # Refused: the back end's words show and the pane stays.
        self.tree.press("sendButton")
        wait_until(lambda: self.error_text() == "Mailbox unavailable",
                   "the refusal\n" + self.diagnostics())
        self.assertFalse(self.shown_banners())
        self.tree.press("sendButton")
        wait_until(lambda: self.tree.gone("sendButton"), "the host list back\n" +
                   self.diagnostics())
        banners = wait_until(lambda: self.shown_banners(), "the thanks\n" + self.diagnostics())
        self.assertEqual(banners[-1]["body"], THANKS)
        self.screenshot("errorreport-sent")

        requests = self.calls(base.NOTIFY)
        self.assertEqual(len(requests), 2)
        # The same report both times (the main program's log grew in between).
        self.assertEqual(requests[0]["body"].split("\r\n&")[:2],
                         requests[1]["body"].split("\r\n&")[:2])
        self.assertEqual(requests[1]["method"], "POST")
        parts = requests[1]["body"].split("\r\n&")
        self.assertEqual(len(parts), 4, requests[1]["body"][:300])
        self.assertEqual(parts[0], "email=support%40halvane.invalid")
        self.assertEqual(parts[1], "subject=" + encode("Halvane Viewer feedback: ") +
                         encode(DESCRIPTION[:50]) + "...")
        self.assertEqual(parts[3], "user_email=" + encode(base.EMAIL))
        self.assertTrue(parts[2].startswith("content="))
        content = parts[2][len("content="):]
        body = urllib.parse.unquote(content)
        self.assertEqual(encode(body), content)  # escaped once, exactly those characters
        lines = body.split("\n\n")
        released = self.read_plist(".HostPref.plist").get("HalvaneRelaseDate")
        self.assertEqual(lines[0], "<<<Halvane Viewer feedback (Version: %s, Release date: "
                         "%s)>>>" % (self.read_plist(".HostPref.plist").get("HalvaneVersion"),
                                     released))
        for line in ("Proxy: Username: " + base.EMAIL, "Phone number: " + CONTACT,
                     "Technical issue: " + DESCRIPTION, "User type: Super Admin",
                     "Public IP: 203.0.113.7"):
            self.assertIn(line, lines)
        # This computer is not set up: no host description line.
        self.assertNotIn("Host description: ", body)
        self.assertIn("<<<<< Session log >>>>>\n" + SESSION_LOG + "\n<<<<< Session log end >>>>>",
                      body)
        self.assertIn("<<<<< Main program log >>>>>\n", body)


HOST_FOLDER = "Library/Application Support/HLVForMac"
# The logs after the main program's own, in section order, with their markers.
LOGS = [(FOLDER, "HalvaneView7.log", "Session log"),
        (HOST_FOLDER, "HalvaneHost7.log", "Host log"),
        (FOLDER, "HalvaneViewerFileTransfer.log", "File transfer log"),
        (HOST_FOLDER, "HalvaneHostFileTransfer.log", "Host file transfer log"),
        (FOLDER, "HLVViewerFTUtility.log", "Viewer transfer utility log"),
        (HOST_FOLDER, "HLVHostFTUtility.log", "Host transfer utility log")]
BIG = 200 * 1024 * 1024


def kept_count(n):
    return n if n < 100000 else 50000 + n % 50000


def big_log(path, number):
    """A sparse 200 MB log whose last half megabyte is text; returns its kept part."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = "".join("log %d line %07d: newer than the line before\n" % (number, n)
                   for n in range(11000)).encode()
    with open(path, "wb") as f:
        f.truncate(BIG)
        f.seek(BIG)
        f.write(text)
    total = BIG + len(text)
    return text[len(text) - kept_count(total):].decode()


class ErrorReportBigLogs(base.SettingsTestCase):
    prefix = "halvane-viewer-errorreport-big-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    aes_key = AES_KEY
    authorization = AUTHORIZATION
    user_type = "User"
    hosts = [base.host("Lab Box", "1")]
    script = {base.NOTIFY: [{"body": "OK"}]}

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_big_logs_send_the_newest_part_of_each(self):
        expected = {}
        for number, (folder, name, marker) in enumerate(LOGS):
            expected[marker] = big_log(os.path.join(self.root, folder, name), number)
        self.start_program(self.signed_in_prefs())
        self.wait_host_list()
        self.open_from_menu(SEND_ERROR_REPORT)
        self.tree.find("sendButton", "the error report pane\n" + self.diagnostics())
        self.type_into("messageTextField", "Big logs")
        self.tree.press("sendButton")
        wait_until(lambda: self.tree.gone("sendButton"), "the host list back\n" +
                   self.diagnostics())
        requests = self.calls(base.NOTIFY)
        self.assertEqual(len(requests), 1)
        parts = requests[0]["body"].split("\r\n&")
        self.assertTrue(parts[2].startswith("content="))
        body = urllib.parse.unquote(parts[2][len("content="):])
        for marker, tail in expected.items():
            start = "<<<<< %s >>>>>\n" % marker
            end = "\n<<<<< %s end >>>>>\n" % marker
            self.assertIn(start, body)
            section = body[body.index(start) + len(start):body.index(end)]
            self.assertEqual(len(section), len(tail), marker)
            self.assertEqual(section, tail, marker)
        # The main program's own log, written while it ran, is there too.
        start = "<<<<< Main program log >>>>>\n"
        section = body[body.index(start) + len(start):
                       body.index("\n<<<<< Main program log end >>>>>\n")]
        self.assertIn("Clicked Send Error Report Action", section)


if __name__ == "__main__":
    unittest.main()
