#!/usr/bin/python3
"""HalvaneViewerUninstaller for real on a display of its own, its question answered with
xdotool, the commands it runs recorded by stubs first on PATH and its notice watched on a
bus of its own: Cancel runs nothing; Yes outside the viewer's folder disables the suite's
user service and posts "UNInstallAction"; Yes inside runs the uninstall tool through pkexec
by the tool's real path, and refuses a tool that others could change. Each time the program
ends by itself once its commands are done.

usage: uninstaller.py UNINSTALLER"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from notifybus import Bus  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from scratchsession import scratch_env, start_bus  # noqa: E402
from viewersession import read_jsonl, wait_until  # noqa: E402

PROGRAM = sys.argv.pop(1)
RECORDER = os.path.join(HERE, "..", "peers", "argv_recorder.py")
TOOL = "Applications/HalvaneViewer.app/Contents/Resources/Uninstaller"
VIEWER_BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneViewerUninstaller.app"
SUITE_BUNDLE = "/Library/Application Support/HLVForMac/HalvaneViewerUninstaller.app"
WAIT = 90


class Uninstaller(ProgramsTestCase):
    prefix = "halvane-uninstaller-"

    def setUp(self):
        super().setUp()
        self.env = scratch_env(self.dir)
        self.root = self.env["HALVANE_ROOT"]
        start_bus(self.dir, self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.bus = Bus()
        self.addCleanup(self.bus.stop)
        stubs = os.path.join(self.dir, "stubs")
        os.makedirs(stubs)
        for name in ("systemctl", "pkexec"):
            os.symlink(os.path.abspath(RECORDER), os.path.join(stubs, name))
        self.stub_log = os.path.join(self.dir, "stubs.jsonl")
        self.env["HALVANE_STUB_LOG"] = self.stub_log
        self.env["PATH"] = stubs + os.pathsep + self.env["PATH"]
        self.env["DISPLAY"] = self.start_display("1024x768x24")

    def spawn(self, args, **kwargs):
        p = popen(args, env=self.env, **kwargs)
        self.procs.append(p)
        return p

    def xdotool(self, *args):
        import subprocess
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True).stdout

    def run_answering(self, bundle, key):
        """Starts the program as installed at bundle, answers its question with key and
        returns (exit status, standard output) once it has ended by itself."""
        import subprocess
        self.env["HALVANE_BUNDLE_PATH"] = bundle
        out_path = os.path.join(self.dir, "out-%d.txt" % len(self.procs))
        with open(out_path, "w") as out:
            program = self.spawn([PROGRAM], stdout=out, stderr=subprocess.STDOUT)
        window = wait_until(lambda: self.xdotool("search", "--onlyvisible", "--pid",
                                                 program.pid).split(), "the question")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key)
        status = program.wait(timeout=WAIT)
        with open(out_path) as f:
            return status, f.read()

    def commands(self):
        return [(r["name"], r["argv"]) for r in read_jsonl(self.stub_log)]

    def test_cancel_runs_nothing(self):
        status, out = self.run_answering(SUITE_BUNDLE, "Escape")
        self.assertEqual(status, 0, out)
        self.assertIn("UnInstaller : app ()", out)
        self.assertIn("Bundle path: " + SUITE_BUNDLE, out)
        self.assertEqual(self.commands(), [])
        self.assertEqual(self.bus.named("UNInstallAction"), [])

    def test_yes_outside_the_viewer_folder_unloads_the_suite(self):
        status, out = self.run_answering(SUITE_BUNDLE, "Return")
        self.assertEqual(status, 0, out)
        self.assertEqual(self.commands(), [
            ("systemctl", ["--user", "disable", "--now", "com.Ostrel.HLVSuite.service"])])
        # Posted before the program ended; the signal reaches this test afterwards.
        wait_until(lambda: self.bus.named("UNInstallAction"), "UNInstallAction")

    def test_yes_inside_the_viewer_folder_runs_the_tool_as_administrator(self):
        # The tool stands at its installed place as a link to a program that root owns in a
        # folder only root can change; pkexec gets the real path, not the link.
        tool = os.path.join(self.root, TOOL)
        os.makedirs(os.path.dirname(tool))
        os.symlink("/usr/bin/true", tool)
        status, out = self.run_answering(VIEWER_BUNDLE, "Return")
        self.assertEqual(status, 0, out)
        real = os.path.realpath("/usr/bin/true")
        self.assertEqual(self.commands(), [("pkexec", [real])])
        self.assertIn("Script command pkexec " + real, out)
        self.assertEqual(self.bus.named("UNInstallAction"), [])

    def test_a_tool_others_can_change_is_not_run(self):
        tool = os.path.join(self.root, TOOL)
        os.makedirs(os.path.dirname(tool))
        with open(tool, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(tool, 0o777)
        status, out = self.run_answering(VIEWER_BUNDLE, "Return")
        self.assertEqual(status, 1, out)
        self.assertIn("Error the uninstall tool is not run", out)
        self.assertEqual(self.commands(), [])
        # No mode was changed on the way.
        self.assertEqual(os.stat(tool).st_mode & 0o777, 0o777)

    def test_a_failing_command_is_reported(self):
        self.env["HALVANE_STUB_STATUS"] = "1"
        status, out = self.run_answering(SUITE_BUNDLE, "Return")
        self.assertEqual(status, 1, out)
        self.assertIn("Error systemctl --user disable --now com.Ostrel.HLVSuite.service "
                      "ended with status 1", out)
        wait_until(lambda: self.bus.named("UNInstallAction"), "UNInstallAction")


if __name__ == "__main__":
    unittest.main()
