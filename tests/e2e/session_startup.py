#!/usr/bin/python3
"""HalvaneView's start-up seen from outside: run the real program on the private session
bus of the test run and watch its logs, its exit status and the notifications it posts,
from a second process (this one), the way the main program sees them."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from notifybus import Bus  # noqa: E402

VIEW = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"


def record(**extra):
    base = {
        "host_name": urllib.parse.quote(" Studio Mac "),
        "user_name": "ana@example.com",
        "password": "account-secret",
        "host_key": urllib.parse.quote("key/with=signs"),
        "session_type": "2",
        "viewer_token": "token-secret",
        "host_os": "1",
        "host_version": "7.6.25",
        "host_machineid": "MID-7",
        "hostOspass": "os-secret",
    }
    base.update(extra)
    return json.dumps(base)


class SessionStartupTest(unittest.TestCase):
    bus = None

    @classmethod
    def setUpClass(cls):
        cls.bus = Bus()

    @classmethod
    def tearDownClass(cls):
        cls.bus.stop()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="halvane-e2e-")
        self.env = dict(os.environ, HALVANE_ROOT=self.root, QT_QPA_PLATFORM="offscreen",
                        HALVANE_BUNDLE_PATH=BUNDLE)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, args, stdin_text=None, keep_stdin_open=False):
        p = subprocess.Popen([VIEW] + args, env=self.env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(p)
        if stdin_text is not None:
            p.stdin.write(stdin_text.encode())
            p.stdin.flush()
        if not keep_stdin_open:
            p.stdin.close()
        return p

    def names_since(self, before):
        with self.bus.lock:
            return [r[0] for r in self.bus.received[before:]]

    def wait_names(self, before, wanted, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            names = self.names_since(before)
            if len(names) >= len(wanted):
                return names
            time.sleep(0.05)
        return self.names_since(before)

    def viewer_log(self):
        path = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.viewer_log():
                return True
            time.sleep(0.05)
        return False

    def test_exits_quietly_without_usable_parameters(self):
        cases = [
            ("no argument", [], None),
            ("not percent-encoded JSON", ["%ZZ%7B"], None),
            ("four keys", [urllib.parse.quote(json.dumps({"a": "1", "b": "2", "c": "3", "d": "4"}))], None),
            ("four keys on standard input", ["-"], json.dumps({"a": "1", "b": "2", "c": "3", "d": "4"})),
            ("invalid UTF-8", ["%7B%22a%22%3A%22%FF%22%7D"], None),
        ]
        before = len(self.bus.received)
        for name, args, stdin_text in cases:
            with self.subTest(name):
                p = self.start(args, stdin_text)
                self.assertEqual(p.wait(timeout=60), 0, p.stderr.read().decode(errors="replace"))
        time.sleep(0.2)
        self.assertEqual(len(self.bus.received), before)

    def check_started(self, p):
        self.assertTrue(self.wait_log("HLVViewer : old implementaion"), self.viewer_log())
        self.assertIsNone(p.poll())
        log = self.viewer_log()
        order = ["Accessibility for HLVViewer is enabled", "Viewer STart", "isPowerOptionNeed value:1",
                 "Host : Halvane Version : 7.6.25 ", "calling fetchBucketIdAndAWSId from didfinishlaunch",
                 "Viewer launched Not from web", "HLVViewer : old implementaion"]
        positions = [log.find(" : " + line) for line in order]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(positions, sorted(positions))
        for secret in ("account-secret", "token-secret", "os-secret"):
            self.assertNotIn(secret, log)

    def test_abort_for_this_host_reports_and_ends(self):
        p = self.start(["-"], record())
        self.check_started(p)

        # An abort aimed at another session leaves this one running and silent.
        before = len(self.bus.received)
        self.bus.post("HalvaneConnectionAborted", {"hostName": "Another Mac"})
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        # Our own post comes back to us in the bus's own time, which a loaded machine can
        # stretch past any fixed pause: wait for it.
        self.assertEqual(self.wait_names(before, ["HalvaneConnectionAborted"]),
                         ["HalvaneConnectionAborted"])

        before = len(self.bus.received)
        self.bus.post("HalvaneConnectionAborted", {"hostName": "Studio Mac"})
        self.assertEqual(p.wait(timeout=60), 0)
        # The whole termination: the abort's report, then the sound player and the row.
        names = self.wait_names(before, ["HalvaneConnectionAborted", "stopProgressViewer",
                                         "kHLVSoundPlayerQuit", "CONNECTING_ROW"])
        self.assertEqual(names, ["HalvaneConnectionAborted", "stopProgressViewer",
                                 "kHLVSoundPlayerQuit", "CONNECTING_ROW"])
        reports = self.bus.named("stopProgressViewer")
        self.assertEqual(len(reports), 1)
        info = reports[0][2]
        # The computer's machine id too: the main program tells computers named alike apart.
        self.assertEqual(dict(info), {"hostName": "Studio Mac", "id": "3", "sessionType": "2",
                                      "machine_id": "MID-7"})
        for value in info.values():
            self.assertIsInstance(value, dbus.String)

    def test_termination_signals_run_the_termination_steps(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig.name):
                p = self.start(["-"], record())
                self.check_started(p)
                before = len(self.bus.received)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=60), 0, p.stderr.read().decode(errors="replace"))
                self.assertIn("applicationWillTerminate", self.viewer_log())
                wanted = ["stopProgressViewer", "kHLVSoundPlayerQuit", "CONNECTING_ROW"]
                self.assertEqual(self.wait_names(before, wanted), wanted)
                info = self.bus.named("stopProgressViewer")[-1][2]
                self.assertEqual(info["hostName"], "Studio Mac")
                os.remove(os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log"))

    def test_exactly_five_keys_start_the_session(self):
        five = {"host_name": "Studio Mac", "user_name": "ana@example.com",
                "password": "account-secret", "host_key": "k", "session_type": "2"}
        for name, args, stdin_text in [
                ("argument", [urllib.parse.quote(json.dumps(five))], None),
                ("standard input", ["-"], json.dumps(five))]:
            with self.subTest(name):
                p = self.start(args, stdin_text)
                self.assertTrue(self.wait_log("Viewer launched Not from web"), self.viewer_log())
                self.assertIsNone(p.poll())
                p.kill()
                p.wait()
                os.remove(os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log"))

    def test_standard_input_keeps_percent_signs(self):
        # An instant-access session is aborted by its user name, which is taken as written;
        # the password "50%off" once ended the program silently.
        p = self.start(["-"], record(session_type="1", user_name="ab%41cd", password="50%off",
                                     viewer_token="tok%2Fen", host_name="50%off Mac") + "\n",
                       keep_stdin_open=True)
        self.assertTrue(self.wait_log("HLVViewer : old implementaion"), self.viewer_log())
        self.assertIsNone(p.poll())
        log = self.viewer_log()
        for secret in ("50%off\"", "tok%2Fen", "account-secret"):
            self.assertNotIn(secret, log)

        before = len(self.bus.received)
        self.bus.post("HalvaneConnectionAborted", {"hostName": "abAcd"})
        time.sleep(0.5)
        self.assertIsNone(p.poll())

        self.bus.post("HalvaneConnectionAborted", {"hostName": "ab%41cd"})
        self.assertEqual(p.wait(timeout=60), 0)
        names = self.wait_names(before, ["HalvaneConnectionAborted"] * 2 + [
            "stopProgressViewer", "kHLVSoundPlayerQuit", "CONNECTING_ROW"])
        self.assertEqual(names[2:], ["stopProgressViewer", "kHLVSoundPlayerQuit", "CONNECTING_ROW"])
        # "host_name" is decoded a second time; "50%of" is no escape, so it stays as written.
        info = self.bus.named("stopProgressViewer")[-1][2]
        self.assertEqual(dict(info), {"hostName": "50%off Mac", "id": "3", "sessionType": "1",
                                      "machine_id": "MID-7"})

    def test_writer_that_keeps_standard_input_open_does_not_hold_the_program(self):
        p = self.start(["-"], record() + "\n", keep_stdin_open=True)
        self.check_started(p)
        p.stdin.close()

    def test_percent_encoded_argument_still_works(self):
        p = self.start([urllib.parse.quote(record(host_version="7.4.4"))])
        self.assertTrue(self.wait_log("isPowerOptionNeed value:0"), self.viewer_log())
        self.assertIsNone(p.poll())


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    sys.stdout.flush()
    sys.stderr.flush()
    # The bus bindings are not safe to tear down with the interpreter: leave at once.
    os._exit(0 if result.wasSuccessful() else 1)
