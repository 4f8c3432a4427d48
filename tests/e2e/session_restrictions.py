#!/usr/bin/python3
"""What the web launcher's restriction list takes away from a session it started: the real
HalvaneView, launched from the web on Xvfb against the fake host, with the launcher's list
("viewrlist.plist") rewritten between the rows of one table while the session runs (the
program reads the list anew at every question).

For each row the menus are opened with xdotool where the accessibility bus shows them, and
their items read: Actions > Blank Host Screen, Actions > Block Remote Input, Actions >
Power Options > Restart and Restart in Safe Mode (a Windows host) and Session > File Transfer
are enabled exactly when the row allows them. Then each feature is asked for anyway where a
click reaches it without a menu: the drawer's Restart, Blank Screen and File Transfer buttons
(and Block Remote Input from the menu when it is enabled), followed by the drawer's Lock.
The send queue keeps its order, so once the lock has reached the host, so has everything
asked for before it: the host's input log then holds a restart, a blank-screen and a
block-input message exactly for the allowed features, and the file-transfer helper (a stub)
was started exactly when file transfer is allowed, the host then hearing of it. Text copied
in another program (xclip) reaches the host only when file transfer is allowed.

Each session starts with the host's saved choices blank, block and lock-on-end on: the
session sends the blank and block choices only when the list allows them, before the
lock-on-end message that follows them.

usage: session_restrictions.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import session_web  # noqa: E402  (takes the program arguments)
from testnet import test_loopback  # noqa: E402
from children import kill_if_ours  # noqa: E402
import atspitree  # noqa: E402

STUB = os.path.join(HERE, "..", "peers", "stub_helper.py")
MACHINE = "MID-9"  # the fixture's machine id
ALL = frozenset({"ft", "reboot", "bhs", "bri"})
NONE = frozenset()

# User value and keys of the list -> the features left to the user.
ROWS = {
    "sub-user, no keys": ({"User": "Sub User"}, NONE),
    "sub-user, keys false": ({"User": "Sub User", "ftDisabled": False, "rebootDisabled": False,
                              "bhsDisabled": False, "briDisabled": False}, NONE),
    "sub-user, restart and input blocking only": (
        {"User": "Sub User", "rebootDisabled": True, "briDisabled": True, "bhsDisabled": False},
        frozenset({"reboot", "bri"})),
    "sub-user, keys true": ({"User": "Sub User", "ftDisabled": True, "rebootDisabled": True,
                             "bhsDisabled": True, "briDisabled": True}, ALL),
    "another user, no keys": ({"User": "Admin User"}, ALL),
    "no user": ({"ftDisabled": False}, ALL),
}

# Each feature's menu items (a Windows host's: restart in safe mode is one of them).
ITEMS = {"ft": ["File Transfer"], "reboot": ["Restart", "Restart in Safe Mode"],
         "bhs": ["Blank Host Screen"], "bri": ["Block Remote Input"]}

# Message type bytes as the host reads them.
BLANK, BLOCK, LOCK, POWER, LOCK_ON_END, FILE_LINK, COPY = 0x09, 0x80, 0x51, 0x79, 0x7C, 0x0E, 0x70


class SessionRestrictionsTest(session_web.WebLaunchCase):
    prefix = "halvane-e2e-restrictions-"

    def setUp(self):
        super().setUp()
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        shutil.copyfile(STUB, os.path.join(self.bin, "Morvenal"))
        os.chmod(os.path.join(self.bin, "Morvenal"), 0o755)
        self.record = os.path.join(self.dir, "helpers.jsonl")
        self.release = os.path.join(self.dir, "release")
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.root = os.path.join(self.dir, "root")

    def tearDown(self):
        # The helper runs apart from the program's process group: told to end, and ended
        # should it linger, before its folder goes.
        open(self.release, "w").close()
        self.stop_programs()
        for pid in self.helper_processes():
            kill_if_ours(pid, (self.bin + "/").encode())
        super().tearDown()

    # ---- The files the launcher and the earlier sessions left ----

    def list_path(self):
        return os.path.join(self.root, "home/Library/HLVWebLauncher/viewrlist.plist")

    def write_list(self, row):
        """The row's User and keys, replacing the last row's; what the program wrote into the
        list stays. Replaced whole, as the launcher's writes are."""
        path = self.list_path()
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        try:
            with open(path, "rb") as f:
                content = plistlib.load(f)
        except FileNotFoundError:
            content = {}
        for key in ("User", "ftDisabled", "rebootDisabled", "bhsDisabled", "briDisabled"):
            content.pop(key, None)
        content.update(ROWS[row][0])
        fd, scratch = tempfile.mkstemp(dir=os.path.dirname(path))
        with os.fdopen(fd, "wb") as f:
            plistlib.dump(content, f)
        os.replace(scratch, path)

    def save_choices(self):
        """The host's saved session choices, all on (the viewer folder's preferences, where a
        session program installed there keeps them)."""
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".ViewerPref.plist"), "wb") as f:
            plistlib.dump({"viewerPreference": {MACHINE: {
                "blankHostScreen": 1, "blockRemoteInput": 1, "lockOnSessionEnd": 1}}}, f)

    def make_picture(self):
        stream = os.path.join(self.dir, "picture.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=5", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5",
                    "-x264-params", "repeat-headers=1", "-f", "h264", stream)
        return stream

    def start_session(self, address, first_row):
        self.write_list(first_row)
        self.save_choices()
        host_args = ["--monitor-text", "1||1||320*240||320*240", "--stream", self.make_picture(),
                     "--fps", "5", "--repeat", "0",
                     "--input-log", self.input_log]
        env = {"HALVANE_BIN_DIR": self.bin, "STUB_HELPER_RECORD": self.record,
               "STUB_HELPER_RELEASE": self.release, "SDL_AUDIODRIVER": "dummy",
               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}
        _, self.display, self.view = self.launch(
            address, os.path.join(self.dir, "host.jsonl"), key="secret", host_key="secret",
            show_key=False, major=7, host_args=host_args, env_extra=env)

    # ---- What the host and the helper saw ----

    def sent(self, byte):
        return [m for m in self.host_events(self.input_log) if m.get("byte") == byte]

    def helpers(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def helper_processes(self):
        """Processes running our stub helper (its path is on their command line)."""
        mine = os.path.join(self.bin, "Morvenal").encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if mine in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    @staticmethod
    def helpers_of_this_user():
        """Whether any process of this user runs under the helper's name, as the program
        looks for one before it starts its own."""
        for entry in os.listdir("/proc"):
            try:
                if not entry.isdigit() or os.stat(f"/proc/{entry}").st_uid != os.getuid():
                    continue
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().strip() == "Morvenal":
                        return True
            except OSError:
                pass
        return False

    def wait(self, what, predicate, bound=120):
        # Waits on what the other processes write and show; the bound only ends a broken run.
        deadline = time.time() + bound
        while time.time() < deadline and self.view.poll() is None:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        value = predicate()
        if not value:
            self.fail(f"{what} (program ended: {self.view.poll()})\n" + self.diagnostics())
        return value

    # ---- The menus and the drawer, where the accessibility bus says they are ----

    def node(self, name, role, shown=True):
        def match(n):
            if n.get_name() != name or n.get_role_name() != role:
                return False
            if not shown:
                return True
            states = n.get_state_set()
            return (states.contains(Atspi.StateType.SHOWING) and
                    n.get_extents(Atspi.CoordType.SCREEN).width > 0)
        return atspitree.find(Atspi, match)

    def click(self, node):
        box = node.get_extents(Atspi.CoordType.SCREEN)
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.display), check=True)

    def open_menu(self, path, shown_item):
        """Clicks the menu titles of path in turn, each once it shows; returns once
        shown_item shows."""
        for n, title in enumerate(path):
            self.click(self.wait(f"the menu {title}",
                                 lambda t=title, n=n: self.node(t, "menu item", shown=n > 0)))
        return self.wait(f"the item {shown_item}", lambda: self.node(shown_item, "menu item"))

    def close_menus(self, title, item):
        """Closes the menu bar's menu title (and its submenus) by clicking its title again, as
        a person does; returns once item no longer shows."""
        self.click(self.wait(f"the menu {title}", lambda: self.node(title, "menu item", False)))
        self.wait(f"the menu {title} closed", lambda: self.node(item, "menu item") is None)

    @staticmethod
    def enabled(node):
        return node.get_state_set().contains(Atspi.StateType.ENABLED)

    def menu_states(self):
        """The titles of the restricted features' items that the menus offer as they open."""
        shown = [self.open_menu(["Actions"], "Blank Host Screen"),
                 self.node("Block Remote Input", "menu item"),
                 self.open_menu(["Power Options"], "Restart"),
                 self.node("Restart in Safe Mode", "menu item")]
        offered = {n.get_name() for n in shown if self.enabled(n)}
        self.close_menus("Actions", "Blank Host Screen")
        ft = self.open_menu(["Session"], "File Transfer")
        if self.enabled(ft):
            offered.add("File Transfer")
        self.close_menus("Session", "File Transfer")
        return offered

    def press(self, outlet):
        self.click(self.wait(f"the drawer's {outlet}", lambda: self.node(outlet, "push button")))

    # ---- The rows ----

    def check_row(self, row):
        self.write_list(row)
        allowed = ROWS[row][1]
        self.assertEqual(self.menu_states(), {t for f in allowed for t in ITEMS[f]},
                         f"{row}: the menus' items")

        self.check_copy(row, "ft" in allowed)
        before = {b: len(self.sent(b)) for b in (POWER, BLANK, BLOCK, LOCK, FILE_LINK)}
        helpers_before = len(self.helpers())
        if "bri" in allowed:
            self.click(self.open_menu(["Actions"], "Block Remote Input"))
        if "ft" in allowed:
            # A helper already running (another test's, on a shared machine) would be asked
            # to come forward in place of ours.
            self.wait("no other file-transfer helper", lambda: not self.helpers_of_this_user())
        for outlet in ("restartToolBtn", "blankScreenBtn", "ftToolBtn"):
            self.press(outlet)
        self.press("lockToolBtn")
        self.wait(f"{row}: the lock at the host", lambda: len(self.sent(LOCK)) > before[LOCK])

        got = {name: len(self.sent(b)) - before[b]
               for name, b in (("reboot", POWER), ("bhs", BLANK), ("bri", BLOCK))}
        want = {name: int(name in allowed) for name in got}
        self.assertEqual(got, want, f"{row}: messages at the host\n" + self.diagnostics())
        if "reboot" in allowed:
            self.assertEqual(self.sent(POWER)[-1].get("hex"), "7931", "a restart")

        if "ft" in allowed:
            self.wait(f"{row}: the file-transfer helper",
                      lambda: len(self.helpers()) > helpers_before)
            self.wait(f"{row}: the host told of the transfer",
                      lambda: len(self.sent(FILE_LINK)) > before[FILE_LINK])
            # Ended before the next row, which would else find it running.
            open(self.release, "w").close()
            self.wait("the helper ended", lambda: not self.helper_processes())
            os.remove(self.release)
        else:
            # The helper is started on the press itself, before the lock was sent.
            self.assertEqual((self.helper_processes(), len(self.helpers())),
                             ([], helpers_before), f"{row}: a helper was started")

    def refusals(self):
        """How often the session log says a copy was kept from the host by the list."""
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac",
                           "HalvaneView7.log")
        try:
            with open(log, errors="replace") as f:
                return f.read().count("Content Copy/Paste from VtoH not allowed in AppLauncher")
        except FileNotFoundError:
            return 0

    def check_copy(self, row, allowed):
        """A copy made in another program here reaches the host only when file transfer is
        allowed. A refused copy is dropped where it would be sent, as the log tells."""
        sent, refused = len(self.sent(COPY)), self.refusals()
        path = os.path.join(self.dir, "copied.txt")
        with open(path, "w") as f:
            f.write(f"copied in the row {row}")
        self.start(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", path],
                   "xclip.err", env=dict(os.environ, DISPLAY=self.display)).wait()
        if allowed:
            self.wait(f"{row}: the copy at the host", lambda: len(self.sent(COPY)) > sent)
        else:
            self.wait(f"{row}: the copy refused", lambda: self.refusals() > refused)
            self.assertEqual(len(self.sent(COPY)), sent, f"{row}: the copy reached the host")

    def check_start(self, allowed):
        """The saved choices the session sent as it began, before their lock-on-end."""
        self.wait("the saved lock-on-end at the host", lambda: self.sent(LOCK_ON_END))
        events = self.host_events(self.input_log)
        upto = next(i for i, m in enumerate(events) if m.get("byte") == LOCK_ON_END)
        sent = [m.get("hex") for m in events[:upto] if m.get("byte") in (BLANK, BLOCK)]
        want = (["0909010000"] if "bhs" in allowed else []) + \
            (["800001"] if "bri" in allowed else [])
        self.assertEqual(sent, want, "the saved choices sent\n" + self.diagnostics())

    def run_rows(self, address, rows):
        self.start_session(address, rows[0])
        self.check_start(ROWS[rows[0]][1])
        for row in rows:
            with self.subTest(row=row):
                self.check_row(row)
        self.assertIsNone(self.view.poll(), "the session ended\n" + self.diagnostics())

    def test_a_restricted_sub_user(self):
        self.run_rows(test_loopback(132), ["sub-user, no keys", "sub-user, keys false",
                                           "sub-user, restart and input blocking only"])

    def test_an_allowed_user(self):
        self.run_rows(test_loopback(133), ["sub-user, keys true", "another user, no keys",
                                           "no user"])


if __name__ == "__main__":
    unittest.main()
