#!/usr/bin/python3
"""The update window's three buttons in the running HalvaneViewer (Xvfb, the accessibility
bus). The back end offers a newer version, so the start-up check opens the window; each
later "localUpgrade" on the session bus checks again and opens it again.
- Update now: "StartDownlad" on the session bus, the "UPDATING" banner, the window closes.
- Download: the viewer's installer download opens in the browser (a stub on PATH), the window
  closes.
- Later: the popover of reminder choices; "2 Days", the second, writes the reminder file and
  closes the popover and the window.

usage: viewer_update.py VIEWER AES_KEY ARTIFACT_DIR"""
import glob
import os
import plistlib
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from atspitree import walk  # noqa: E402
from instantaccess_a11y import Tree, start_a11y_bus  # noqa: E402
from notifybus import Bus  # noqa: E402
from scratchsession import start_account_backend  # noqa: E402
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
DOWNLOAD = "https://download.example.test"


class ViewerUpdateWindow(ViewerTestCase):
    prefix = "halvane-viewer-update-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        start_a11y_bus(self.env, self.spawn)
        self.bus = Bus()
        self.addCleanup(self.bus.stop)
        table = {"aes_key": AES_KEY, "accounts": [], "latest_version": "999.0"}
        self.record = start_account_backend(self.dir, self.env, self.spawn, table)
        self.env["HALVANE_ORIGIN_DOWNLOAD"] = DOWNLOAD
        # The browser: a stub first on PATH that notes what it is asked to open.
        stub = os.path.join(self.dir, "bin")
        os.makedirs(stub)
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexec /usr/bin/python3 %s \"$@\"\n"
                    % os.path.join(HERE, "signin_stub_browser.py"))
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.env["PATH"] = stub + os.pathsep + self.env["PATH"]
        self.browser_log = os.path.join(self.dir, "browser.log")
        self.env["HALVANE_STUB_BROWSER_LOG"] = self.browser_log
        # Banners, as a notification daemon receives them.
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "peers",
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "READY")

    def opened(self):
        try:
            with open(self.browser_log, encoding="utf-8") as f:
                return f.read().split()
        except OSError:
            return []

    def extents_of(self, tree, name):
        box = tree.find(name).get_component_iface().get_extents(tree.Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def names(self, tree):
        """What the program shows over the accessibility bus, by role and name."""
        out = []
        for node in walk(tree._app()):
            try:
                out.append("%s:%s" % (node.get_role_name(), node.get_name()))
            except Exception:
                continue
        return out

    def window_shown(self, tree, shot):
        tree.find("updateButton", "the update window\n" + self.diagnostics())
        self.screenshot(shot)

    def window_closed(self, tree):
        wait_until(lambda: tree.gone("updateButton"), "the update window closed\n" +
                   self.diagnostics())

    def check_again(self):
        """Another program of the service asks for a check."""
        self.bus.post("localUpgrade", {})

    def test_update_now_download_and_later(self):
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        self.spawn([self.viewer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tree = Tree("HalvaneViewer")

        # Update now, on the window the start-up check opened.
        self.window_shown(tree, "update-at-start")
        tree.press("updateButton")
        self.assertEqual(len(self.bus.wait_for("StartDownlad")), 1)
        wait_until(lambda: [b for b in read_jsonl(self.banners)
                            if "Downloading the latest version" in b["body"]],
                   "the updating banner\n" + self.diagnostics())
        self.window_closed(tree)

        # Download, on the window the next check opens.
        self.check_again()
        self.window_shown(tree, "update-again")
        tree.press("downloadButton")
        wait_until(lambda: DOWNLOAD + "/downloads/hlv/autoupdate/HalvaneViewer.dmg"
                   in self.opened(), "the download page\n" + self.diagnostics())
        self.window_closed(tree)
        self.assertEqual(len(self.bus.named("StartDownlad")), 1)

        # Later: the reminder choices; "2 Days" is recorded and everything closes.
        self.check_again()
        self.window_shown(tree, "update-later")
        # A click, as a person makes it: the popover takes the pointer from there.
        before = self.visible_windows()
        x, y = tree.centre("laterButton")
        self.xdotool("mousemove", "--sync", x, y, "click", "1")
        wait_until(lambda: self.visible_windows() - before, "the reminder choices\n" +
                   self.diagnostics())
        # The popover of choices, a row of 30 pixels each, opens under the button; it is not
        # on the accessibility bus, so the second row ("2 Days") is clicked where it is
        # drawn.
        left, top, width, height = self.extents_of(tree, "laterButton")
        self.screenshot("update-reminder-choices")
        self.xdotool("mousemove", "--sync", left + 40, top + height + 30 + 15, "click", "1")
        wait_until(lambda: "Update date is updated in updatedate.xml file" in self.log(),
                   "the reminder written\n" + self.diagnostics())
        self.window_closed(tree)
        files = glob.glob(os.path.join(self.root, "**", "updatedate.xml"), recursive=True)
        self.assertEqual(len(files), 1, files)
        with open(files[0], "rb") as f:
            archive = plistlib.load(f)
        self.assertIn("$objects", archive)
        self.assertEqual(self.opened(), [DOWNLOAD + "/downloads/hlv/autoupdate/HalvaneViewer.dmg"])


if __name__ == "__main__":
    unittest.main()
