#!/usr/bin/python3
"""HalvaneViewer quits cleanly once signed in: the real program signs in against the fake
back end and the scripted broker (its host-list socket open), then Ctrl+Q and "Yes" end it
with status 0 under the sanitizers (a use after free or a leak at exit would change the
status), once plainly and once after the file-transfer progress window was shown. As an
always-on host whose back end never answers the switch-off, the quit shows that it is under
way, waits a bounded time and ends all the same; a second Quit meanwhile is ignored.

usage: viewer_quit.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from notifybus import Bus  # noqa: E402
from scratchsession import (groups_script, has_default_route, start_account_backend,  # noqa: E402
                            start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402
from xdisplay import find_windows, window_viewable  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

EMAIL = "quit@example.com"
PASSWORD = "quit-password-1"
TOPIC = "topic quit/1"
HOSTS = [{"host_name": "lab-one", "machine_id": "m-1", "host_status": "1", "group_info": "",
          "host_os": "1", "viewer_session_close_time": "", "flag1": "1", "flag3": "0",
          "version": "7.1.4", "host_ip": "192.0.2.33", "username": "owner"}]
SHOWN = " groups, 1 computers"
PROGRESS_WIDTH = 370


class QuitBase(ViewerTestCase):
    prefix = "halvane-viewer-quit-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    # The back end's answers to update_host_info (the switch-off of an always-on host).
    update_answers = None

    def start_peers(self):
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": HOSTS}}]}]}
        port, _, self.broker_log = start_broker(self.dir, self.spawn, AUTHORIZATION, script)
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        script = groups_script([{"team_name": "Lab", "team_id": "7"}])
        if self.update_answers is not None:
            script["/cgi-bin/hlv/v1/update_host_info.cgi"] = self.update_answers
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=script)


    def stderr_text(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self):
        return "log:\n" + self.log()[-3000:] + "\nstandard error:\n" + self.stderr_text()[-6000:]

    def signed_in(self):
        """The program started on a display of its own, signed in, its hosts shown; the
        program's process and its main window."""
        self.start_peers()
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.stderr_path = os.path.join(self.dir, "viewer.stderr")
        with open(self.stderr_path, "w") as err:
            program = self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=err)
        wait_until(lambda: "Login view shown." in self.log(), "the sign-in pane")
        window = wait_until(lambda: find_windows(self.env, "--onlyvisible", "--name", "^Halvane$"),
                            "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "20", EMAIL)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", PASSWORD)
        self.xdotool("key", "Return")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        return program, window

    def shown_windows(self):
        def search():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                                 env=self.env, capture_output=True, text=True)
            return (out.returncode == 0 and out.stdout.split()) or None
        return set(wait_until(search, "a list of the shown windows"))

    def quit_with_ctrl_q(self, program, window):
        before = self.shown_windows()
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "ctrl+q")
        # The confirmation is among the windows shown since (which may list more than it:
        # a window opens in steps); Return means "Yes" to it and nothing to the others.
        for shown in wait_until(lambda: sorted(self.shown_windows() - before),
                                "the quit confirmation\n" + self.diagnostics()):
            self.xdotool("windowfocus", "--sync", shown)
            self.xdotool("key", "Return")
        try:
            status = program.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())
        self.assertEqual(status, 0, self.diagnostics())
        self.assertNotIn("ERROR: AddressSanitizer", self.stderr_text())
        self.assertNotIn("runtime error:", self.stderr_text())


class ViewerQuit(QuitBase):
    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_signed_in_quit_ends_cleanly(self):
        program, window = self.signed_in()
        self.quit_with_ctrl_q(program, window)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_quit_after_the_progress_window_ends_cleanly(self):
        program, window = self.signed_in()
        # A process the window follows, as it follows a file-transfer helper.
        helper = self.spawn(["sleep", "600"])
        bus = Bus()
        self.addCleanup(bus.stop)
        bus.post("Update_Progress", {"OP": "RECEIVE", "Percentage": 10, "isCopyAndPaste": 0,
                                     "FilePath": "/home/lab/report.pdf",
                                     "ProcessID": helper.pid})

        def progress_window():
            out = subprocess.run(["xwininfo", "-display", self.env["DISPLAY"], "-root",
                                  "-children"], capture_output=True, text=True).stdout
            for line in out.splitlines():
                parts = line.split()
                if not parts or not parts[0].startswith("0x"):
                    continue
                size = [p for p in parts if "x" in p and "+" in p]
                if size and size[0].startswith("%dx" % PROGRESS_WIDTH) and \
                        window_viewable(self.env["DISPLAY"], parts[0]):
                    return parts[0]
            return None
        wait_until(progress_window, "the progress window\n" + self.diagnostics())
        self.screenshot("quit-progress-window")
        self.quit_with_ctrl_q(program, window)


class ViewerQuitAsHost(QuitBase):
    """This computer is an always-on host; the back end holds every switch-off."""
    update_answers = [{"hold": True}] * 4

    def signed_in(self):
        program, window = super().signed_in()
        # The host service runs: as the set-up leaves the shared file, which the program
        # reads afresh at the quit.
        prefs = self.read_plist(".HostPref.plist")
        prefs.update({"isServiceEnabled": True, "hostID": "host-token-q",
                      "HostDescription": "quit-mac"})
        self.write_plist(".HostPref.plist", prefs)
        return program, window

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_quit_as_a_host_shows_itself_and_ends_without_the_answer(self):
        program, window = self.signed_in()
        before = self.shown_windows()
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "ctrl+q")
        for shown in wait_until(lambda: sorted(self.shown_windows() - before),
                                "the quit confirmation\n" + self.diagnostics()):
            self.xdotool("windowfocus", "--sync", shown)
            self.xdotool("key", "Return")
        # The window says that the program is quitting while it waits for the back end.
        wait_until(lambda: self.run_tool("xdotool", "search", "--name", "quitting").stdout,
                   "the quitting window\n" + self.diagnostics())
        self.screenshot("quit-as-host")
        # A second Quit starts nothing: no second question, no second switch-off.
        self.run_tool("xdotool", "key", "--window", window, "ctrl+q")
        wait_until(lambda: [r for r in read_jsonl(self.record)
                            if r.get("target", "").endswith("/v1/update_host_info.cgi")],
                   "the switch-off call\n" + self.diagnostics())
        try:
            # The back end never answers; the wait for it is bounded by the program's
            # clock (seconds), not by the transfer's time-out (minutes).
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end\n" + self.diagnostics())
        self.assertEqual(status, 0, self.diagnostics())
        self.assertIn("no answer in time", self.log())
        self.assertIn("Terminating HalvaneSuite", self.log())
        self.assertEqual(self.log().count("Quit Halvane from menu"), 1)
        self.assertEqual(len([r for r in read_jsonl(self.record)
                              if r.get("target", "").endswith("/v1/update_host_info.cgi")]), 1)
        self.assertNotIn("ERROR: AddressSanitizer", self.stderr_text())
        self.assertNotIn("runtime error:", self.stderr_text())


if __name__ == "__main__":
    unittest.main()
