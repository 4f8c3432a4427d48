#!/usr/bin/python3
"""The preferences pane end to end (see viewer_setup_base.py): signed in as a user whose
computer is set up, the application menu's Preferences opens the pane; each box clicked
writes its field with its kind to the shared preferences (plistlib) before the fake suite
hears its signal, and so does each box toggled through its accessibility action; the animations box runs gsettings (a recording stub); the slider's
position becomes seconds. Back returns to the host list; the menu opens the pane again
with the boxes as they were left, and so does the next start of the program. A gsettings
that hangs leaves the pane working and is stopped when its time is up. A remembered
file-transfer login's password that an older program left in the preference file moves to
the keyring.

usage: viewer_prefs.py VIEWER AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import viewer_setup_base as base  # noqa: E402
from scratchsession import has_default_route  # noqa: E402
from children import kill_group  # noqa: E402
from viewersession import wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)

PREFERENCES = "Preferences…"
BOXES = ("disableSleepMode", "disableAnimationDuringSession", "showDesktopNotifications",
         "shouldLaunchHalvaneWithSystem")


class Preferences(base.SettingsTestCase):
    prefix = "halvane-viewer-prefs-"
    viewer = VIEWER
    artifacts = ARTIFACTS
    aes_key = AES_KEY
    authorization = AUTHORIZATION
    user_type = "User"
    hosts = [base.host("Lab Box", "1")]

    def click(self, name):
        x, y = self.tree.centre(name)
        self.xdotool("mousemove", "--sync", x, y, "click", 1)

    def open_preferences(self):
        self.open_from_menu(PREFERENCES)
        self.tree.find("disableSleepMode", "the preferences pane\n" + self.diagnostics())

    def check_left_as_set(self):
        for name in BOXES:
            self.assertTrue(self.checked(name), name)
        self.assertFalse(self.checked("lockOnSessionEnd"))
        slider = self.tree.find("inActivityTimeoutSliderViewer").get_value_iface()
        self.assertEqual(slider.get_current_value(), 3)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_boxes_slider_back_and_reopen(self):
        # Every box starts off; the program keeps states it finds.
        prefs = self.signed_in_prefs(ConfiguredState=True, isServiceEnabled=True,
                                     hostID="host-token", HostDescription="Lab Box",
                                     sleepEnabled=0, disableAnimationCheckboxState=0,
                                     StartSuiteWhileRestart=0,
                                     UserLevelNotificationIsActive=False,
                                     inactivityTimeOut=1800)
        self.start_program(prefs)
        self.wait_host_list()
        self.open_preferences()
        # A set-up computer of a user: the box that lets people log in to it shows.
        self.tree.find("allowMacLogin", self.diagnostics())
        self.screenshot("prefs-opened")
        for name in BOXES:
            self.assertFalse(self.checked(name), name)

        # The start-up told the suite the sleep state too: the click's is the next one.
        told = len(self.suite("sleepState"))
        self.click("disableSleepMode")
        sleep = wait_until(lambda: self.suite("sleepState")[told:],
                           "sleepState\n" + self.diagnostics())
        self.assertEqual(sleep[0]["userInfo"], {"sleep": {"kind": "s", "value": "1"}})
        # The file was written before the signal went out.
        self.assertEqual(self.read_plist(".HostPref.plist").get("sleepEnabled"), 1)

        self.click("disableAnimationDuringSession")
        wait_until(lambda: self.stub_calls(), "gsettings\n" + self.diagnostics())
        self.assertEqual(self.stub_calls(), [{"name": "gsettings", "argv": [
            "set", "org.gnome.desktop.interface", "enable-animations", "false"]}])

        self.click("showDesktopNotifications")
        wait_until(lambda: self.read_plist(".HostPref.plist").get(
            "UserLevelNotificationIsActive") is True, "the notifications box\n" +
            self.diagnostics())

        told = len(self.suite("SUITELAUNCH"))
        self.click("shouldLaunchHalvaneWithSystem")
        launch = wait_until(lambda: self.suite("SUITELAUNCH")[told:], "SUITELAUNCH\n" +
                            self.diagnostics())
        self.assertEqual(launch[0]["userInfo"], {"suite_launch": {"kind": "b", "value": True}})

        # The same boxes through their accessibility action (toggle, never a click): the
        # file and the suite hear it as they hear the mouse. Off, then on again.
        for on in (False, True):
            told_sleep = len(self.suite("sleepState"))
            told_launch = len(self.suite("SUITELAUNCH"))
            self.do_action("disableSleepMode", "Toggle")
            sleep = wait_until(lambda: self.suite("sleepState")[told_sleep:],
                               "sleepState by the toggle action\n" + self.diagnostics())
            self.assertEqual(sleep[0]["userInfo"],
                             {"sleep": {"kind": "s", "value": "1" if on else "0"}})
            self.assertEqual(self.read_plist(".HostPref.plist").get("sleepEnabled"), int(on))
            self.do_action("shouldLaunchHalvaneWithSystem", "Toggle")
            launch = wait_until(lambda: self.suite("SUITELAUNCH")[told_launch:],
                                "SUITELAUNCH by the toggle action\n" + self.diagnostics())
            self.assertEqual(launch[0]["userInfo"],
                             {"suite_launch": {"kind": "b", "value": on}})
            self.assertEqual(self.read_plist(".HostPref.plist").get("StartSuiteWhileRestart"),
                             int(on))
            self.assertEqual(self.checked("disableSleepMode"), on)
        # The lock box by its action alone: the viewer file follows.
        self.do_action("lockOnSessionEnd", "Toggle")
        wait_until(lambda: self.read_plist(".ViewerPref.plist").get("isLockOnSessionEnd") == 1,
                   "the lock box by the toggle action\n" + self.diagnostics())
        self.do_action("lockOnSessionEnd", "Toggle")
        wait_until(lambda: self.read_plist(".ViewerPref.plist").get("isLockOnSessionEnd") == 0,
                   "the lock box off again\n" + self.diagnostics())

        # The slider moved three steps: two hours.
        x, y = self.tree.centre("inActivityTimeoutSliderViewer")
        self.xdotool("mousemove", "--sync", x, y, "click", 1)
        self.xdotool("key", "Home", "Right", "Right", "Right")
        wait_until(lambda: self.read_plist(".HostPref.plist").get("inactivityTimeOut") == 7200,
                   "the time-out\n" + self.diagnostics())
        self.assertEqual(self.tree.description("minutesLabelViewer"), "2 hours")

        stored = self.read_plist(".HostPref.plist")
        # The older fields are integers 1/0, the newer Booleans.
        kinds = {"sleepEnabled": 1, "disableAnimationCheckboxState": 1,
                 "UserLevelNotificationIsActive": True, "StartSuiteWhileRestart": 1,
                 "inactivityTimeOut": 7200}
        for name, value in kinds.items():
            self.assertEqual(stored.get(name), value, name)
            self.assertIs(type(stored.get(name)), type(value), name)
        self.screenshot("prefs-changed")

        # Back to the list; the menu brings the pane back as it was left.
        self.click("backButton")
        wait_until(lambda: self.tree.gone("disableSleepMode"), "the host list\n" +
                   self.diagnostics())
        self.open_preferences()
        self.check_left_as_set()

        # The next start reads them from the file.
        before = self.log().count("hostList: updated")
        kill_group(self.program)
        err = open(self.stderr_path, "a")
        self.files.append(err)
        self.program = self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=err)
        wait_until(lambda: self.log().count("hostList: updated") > before,
                   "the host list again\n" + self.diagnostics())
        self.open_preferences()
        self.check_left_as_set()
        self.screenshot("prefs-reopened")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_hung_gsettings_leaves_the_pane_working(self):
        # gsettings records its call, then waits on a FIFO that nobody writes.
        stub = os.path.join(self.dir, "stubs", "gsettings")
        fifo = os.path.join(self.dir, "never")
        os.mkfifo(fifo)
        os.remove(stub)
        with open(stub, "w") as f:
            f.write("#!/bin/sh\necho \"$$\" >> %s\nexec cat %s\n" % (
                os.path.join(self.dir, "hung.pids"), fifo))
        os.chmod(stub, 0o755)
        prefs = self.signed_in_prefs(ConfiguredState=True, isServiceEnabled=True,
                                     hostID="host-token", HostDescription="Lab Box",
                                     disableAnimationCheckboxState=0,
                                     UserLevelNotificationIsActive=False)
        self.start_program(prefs)
        self.wait_host_list()
        self.open_preferences()
        self.click("disableAnimationDuringSession")
        pids = wait_until(lambda: open(os.path.join(self.dir, "hung.pids")).read().split()
                          if os.path.exists(os.path.join(self.dir, "hung.pids")) else None,
                          "gsettings started\n" + self.diagnostics())
        # While it hangs, the pane still takes clicks.
        self.click("showDesktopNotifications")
        wait_until(lambda: self.read_plist(".HostPref.plist").get(
            "UserLevelNotificationIsActive") is True, "the notifications box while gsettings "
            "hangs\n" + self.diagnostics())
        self.assertTrue(self.checked("disableAnimationDuringSession"))
        # Its time up, it is stopped.
        wait_until(lambda: "Preferences: gsettings did not end in time and was stopped" in
                   self.log(), "gsettings stopped\n" + self.diagnostics())
        wait_until(lambda: not os.path.exists("/proc/%s" % pids[0]), "gsettings gone")

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_a_transfer_login_password_moves_to_the_keyring(self):
        machine = "M-Lab Box"
        password = "ft-pw-in-clear-7"
        prefs = self.signed_in_prefs(
            sleepEnabled=0,
            FTAuthCreds={machine: {"hostusername": "labuser", "hostPassword": password}})
        self.start_program(prefs)
        self.wait_host_list()
        self.open_preferences()
        self.click("disableSleepMode")  # a write, if start-up made none
        wait_until(lambda: self.read_plist(".HostPref.plist").get("sleepEnabled") == 1,
                   "the sleep box\n" + self.diagnostics())
        found = wait_until(lambda: self.run_tool("secret-tool", "lookup", "service",
                                                 "com.halvane.Viewer", "item",
                                                 "FTAuthCreds." + machine).stdout,
                           "the password in the keyring\n" + self.diagnostics())
        self.assertEqual(found, password)
        self.assertEqual(self.read_plist(".HostPref.plist").get("FTAuthCreds"),
                         {machine: {"hostusername": "labuser"}})
        for name in (".HostPref.plist", ".ViewerPref.plist"):
            if os.path.exists(self.path(name)):
                with open(self.path(name), "rb") as f:
                    self.assertNotIn(password.encode(), f.read())
        self.assertNotIn(password, self.log())


if __name__ == "__main__":
    unittest.main()
