#!/usr/bin/python3
"""HalvaneViewer's file transfer from the host list end to end: the real program signs in
(as in viewer_hostlist.py), the broker pushes the account's computers, and the "Files"
button of an online computer's row starts the file-transfer helper, here the stub
tests/peers/stub_morvenal.py installed as "Morvenal" in a scratch HALVANE_BIN_DIR. The stub
records what it was given and posts the progress reports the test scripts; a second stub,
started by the test as another helper would be, adds a second transfer. The floating
progress window is found on the X screen and checked there: where it stands, its rows,
what its close buttons post on the session bus, rows going after their helpers end and the
window closing with its last row. A second "Files" press while the helper runs shows the
already-running alert, starts nothing and leaves the row idle.

usage: viewer_filetransfer.py VIEWER AES_KEY BROKER_AUTHORIZATION HOLE_PUNCHING_ID ARTIFACT_DIR"""
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import hostrows  # noqa: E402
from notifybus import Bus  # noqa: E402
from screen import grab_pixels  # noqa: E402
from scratchsession import (groups_script, has_default_route, start_account_backend,  # noqa: E402
                            start_broker)
from viewersession import ViewerTestCase, wait_until  # noqa: E402
from xdisplay import find_windows, window_viewable  # noqa: E402
from children import kill_if_ours  # noqa: E402

VIEWER = sys.argv.pop(1)
AES_KEY = sys.argv.pop(1)
AUTHORIZATION = sys.argv.pop(1)
HOLE_PUNCHING_ID = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
STUB = os.path.join(PEERS, "stub_morvenal.py")

EMAIL = "files@example.com"
PASSWORD = "files-password-1"
TOPIC = "topic files/1"
# Typed into the key prompt; "@" is one of the characters the helper gets encoded.
KEY = "Fk@7734q"
KEY_ENCODED = "Fk%407734q"
OTHER_KEY = "Zq9-1122"
FT_HOST_DESC = "lab-pc (earlier transfer)"

GROUPS = [{"team_name": "Lab", "team_id": "7"}]
WIDTH, ROW = 370, 55  # the progress window's width and the height of one of its rows


def host(name, machine, **fields):
    # Windows computers of the default group (shown open) that ask for their personal key;
    # an empty close time keeps them out of "recently accessed".
    record = {"host_name": name, "machine_id": machine, "host_status": "1", "group_info": "",
              "host_os": "1", "viewer_session_close_time": "", "flag1": "1", "flag3": "0",
              "version": "7.1.4", "host_ip": "192.0.2.33", "username": "owner-" + machine}
    record.update(fields)
    return record


HOSTS = [host("Lab PC/2", "m-1"), host("lab-three", "m-3"), host("lab-four", "m-4")]
SHOWN = " groups, 3 computers"


def encoded(text):
    return "".join("%%%02X" % ord(c) if c in "!*'();:@&+=$,/?%#[] \\" else c for c in text)


def windows_by_stacking(display):
    """(id, x, y, width, height) of the root's children, top of the stack first."""
    out = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)",
                     line)
        if m:
            found.append((m.group(1), int(m.group(6)), int(m.group(7)), int(m.group(2)),
                          int(m.group(3))))
    return found


def stub_running(pid):
    """Whether the process runs (neither gone nor a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def helpers_running(folder):
    """Our processes whose command name is the helper's, started from folder."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid != os.getuid():
                continue
            with open("/proc/%s/comm" % entry) as f:
                if f.read().strip() != "Morvenal" or not stub_running(int(entry)):
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if os.path.join(folder, "Morvenal").encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids

# The file-transfer key prompt's title: the helper that the connection starts.
PROMPT_TITLE = "^Morvenal$"


def tool_tip(env, window):
    """Whether the window is a tool tip (a row's, shown while the pointer rests on it)."""
    kind = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=env,
                          capture_output=True, text=True).stdout
    return "_NET_WM_WINDOW_TYPE_TOOLTIP" in kind


class ViewerFileTransfer(ViewerTestCase):
    prefix = "halvane-viewer-filetransfer-"
    viewer = VIEWER
    artifacts = ARTIFACTS

    def setUp(self):
        super().setUp()
        self.stub_pids = []
        # The scratch program folder: the helper is the stub, under the helper's name.
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        os.symlink(STUB, os.path.join(self.bin, "Morvenal"))
        self.env["HALVANE_BIN_DIR"] = self.bin
        self.record = os.path.join(self.dir, "helper.json")
        self.release = os.path.join(self.dir, "helper.release")
        self.steps = [os.path.join(self.dir, "helper.step%d" % n) for n in (1, 2)]
        self.env["STUB_MORVENAL_RECORD"] = self.record
        self.env["STUB_MORVENAL_RELEASE"] = self.release
        self.env["STUB_MORVENAL_REPORTS"] = json.dumps([
            {"OP": "RECEIVE", "Percentage": 10, "isCopyAndPaste": 0,
             "FilePath": "/home/lab/report.pdf"},
            {"_after": self.steps[0], "OP": "RECEIVE", "Percentage": 60, "isCopyAndPaste": 0,
             "FilePath": "/home/lab/report.pdf"},
            {"_after": self.steps[1], "OP": "COMPLETE", "Percentage": 100,
             "isCopyAndPaste": 0}])
        # What a transfer under way left in the preferences: the alert names it.
        self.write_plist(".HostPref.plist", {"FTHostDesc": FT_HOST_DESC})
        self.shots = os.path.join(self.dir, "shots")

    def tearDown(self):
        # The helper runs in a session of its own, out of reach of the program's end.
        ours = (os.path.join(self.bin, "Morvenal").encode(), STUB.encode())
        for pid in set(self.stub_pids + helpers_running(self.bin)):
            kill_if_ours(pid, ours)
        super().tearDown()

    def start_peers(self):
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": HOSTS}}]}]}
        port, _, self.broker_log = start_broker(self.dir, self.spawn, AUTHORIZATION, script)
        self.broker = "localhost:%d" % port
        table = {"aes_key": AES_KEY, "accounts": [
            {"email": EMAIL, "password": PASSWORD,
             "login": {"userType": "Sub User", "proxy_topic": TOPIC,
                       "broker_server": self.broker}}]}
        start_account_backend(self.dir, self.env, self.spawn, table,
                              script=groups_script(GROUPS))

    def diagnostics(self):
        return "log:\n" + self.log()[-4000:]

    # ---- the progress window on the screen

    def progress_window(self):
        """(id, x, y, width, height) of the shown progress window, or None."""
        for w in windows_by_stacking(self.env["DISPLAY"]):
            if w[3] == WIDTH and window_viewable(self.env["DISPLAY"], w[0]):
                return w
        return None

    def wait_rows(self, count):
        """The shown progress window once it is count rows high."""
        return wait_until(lambda: (lambda w: w if w and w[4] == ROW * count else None)(
            self.progress_window()), "the progress window with %d rows\n" % count
            + self.diagnostics())

    def row_pixels(self, window, row):
        """The pixels of one row of the window, as a screenshot shows them."""
        shot = hostrows.Shot(self.env, self.shots)
        _, x, y, w, _ = window
        return bytes(b for yy in range(y + row * ROW, y + (row + 1) * ROW)
                     for b in shot.rgb[(yy * shot.width + x) * 3:(yy * shot.width + x + w) * 3])

    def ink(self, shot, window, row, x0, x1):
        """The points of [x0, x1) of the window's row that differ from its background."""
        _, x, y, w, _ = window
        top = y + row * ROW
        background = shot.pixel(x + w - 2, top + 2)
        return [(px, py) for py in range(top + 4, top + ROW - 4) for px in range(x + x0, x + x1)
                if not hostrows.near(shot.pixel(px, py), background, 60)]

    def wait_painted(self, count):
        """The window once it is count rows high and every row shows its texts (a window
        is drawn in one go, so its first texts mean it is all there)."""
        def painted():
            window = self.progress_window()
            if not window or window[4] != ROW * count:
                return None
            shot = hostrows.Shot(self.env, self.shots)
            rows = range(count)
            return window if all(self.ink(shot, window, r, 4, 120) for r in rows) else None
        return wait_until(painted, "the progress window's %d rows drawn\n" % count
                          + self.diagnostics())

    def close_button(self, window, row):
        """The centre of a row's close button: the only ink in the row's right end (the
        texts are left-aligned and short)."""
        ink = self.ink(hostrows.Shot(self.env, self.shots), window, row, WIDTH - 80, WIDTH - 2)
        self.assertTrue(ink, "no close button in row %d" % row)
        xs, ys = [p[0] for p in ink], [p[1] for p in ink]
        return ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)

    def window_screenshot(self, name, window):
        """A screenshot of one window alone once it has been drawn; its path."""
        out = os.path.join(self.artifacts, name + ".png")
        wait_until(lambda: any(grab_pixels(self.env["DISPLAY"], self.dir, png=out,
                                           window=window)[2]),
                   "the window %s drawn" % window)
        return out

    def shown_windows(self, title=""):
        """The ids of the shown windows (of this title, as a pattern)."""
        return set(find_windows(self.env, "--onlyvisible", "--name", title))

    def stacked_above(self, upper, lower):
        order = [int(w[0], 16) for w in windows_by_stacking(self.env["DISPLAY"])]
        return order.index(int(upper, 0)) < order.index(int(lower, 0))

    # ---- the host list

    def press_files(self, point, key):
        """Hovers the row, presses its "Files" button (the second of its operation column)
        and answers the key prompt that the computer asks for; returns the prompt's id."""
        # The prompt is titled with the helper's name. Any other window that shows meanwhile
        # (the row's tool tip) is not it.
        before = self.shown_windows(PROMPT_TITLE)
        # op_button hovers the row only the first time (when it measures the columns).
        hostrows.hover(self.env, (point[0] + 1, point[1]))
        hostrows.hover(self.env, point)
        files = hostrows.op_button(self.env, self.shots, point, 2)
        hostrows.click(self.env, files)
        prompt = wait_until(lambda: list(self.shown_windows(PROMPT_TITLE) - before),
                            "the key prompt\n" + self.diagnostics())[0]
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "30", key)
        self.xdotool("key", "Return")
        return prompt

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_files_button_helper_and_progress_window(self):
        self.start_peers()
        program = self.sign_in(EMAIL, PASSWORD, "filetransfer-signin")
        wait_until(lambda: SHOWN in self.log(), "the hosts in the window\n" + self.diagnostics())
        # Narrower than the screen less the progress window, which then never covers it.
        main = hostrows.fit_main_window(self.env, 900, 640)
        self.screenshot("filetransfer-list")
        online = hostrows.wait_rows(self.env, self.shots, "online", len(HOSTS))

        # "Files" on the first computer: the key prompt, then the helper.
        bus = Bus()
        self.addCleanup(bus.stop)
        self.press_files(online[0], KEY)
        wait_until(lambda: os.path.exists(self.record), "the helper's start\n" + self.diagnostics())
        with open(self.record) as f:
            record = json.load(f)
        pid = record["pid"]
        self.stub_pids.append(pid)
        prefs = self.read_plist(".HostPref.plist")
        token = prefs["viewerToken"]
        self.assertEqual(prefs["proxyTopic"], TOPIC)
        self.assertEqual(prefs["connectionBroker"], self.broker)
        user = encoded(prefs["LoggedInUsername"])
        self.assertEqual(prefs["LoggedInUsername"], EMAIL)
        lan = "100" if prefs.get("enablingLANCheckBoxState") == 1 else "102"
        self.assertEqual(record["argv"], [
            user, user, lan, "-1", encoded("Lab PC/2"), HOLE_PUNCHING_ID, "-", "192.0.2.33",
            "-1", "1", TOPIC, "-", self.broker, "2", "owner-m-1", "m-1", "1", "7.1.4"])
        # The secrets come on standard input, one a line, in their arguments' order.
        self.assertEqual(record["stdin"], [KEY_ENCODED, token])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().decode()
        for secret in (KEY, KEY_ENCODED, token):
            self.assertNotIn(secret, cmdline)
            self.assertNotIn(secret, self.log())
        self.assertEqual(helpers_running(self.bin), [pid])

        # Its first reports open the window: one row, at the top right of the screen and
        # wholly on it, kept above the other windows.
        window = self.wait_painted(1)
        _, x, y, w, h = window
        self.assertEqual((x + w, y), (1280, 0), window)
        self.assertGreaterEqual(y, 0)
        props = subprocess.run(["xprop", "-display", self.env["DISPLAY"], "-id", window[0]],
                               capture_output=True, text=True).stdout
        self.assertIn("_NET_WM_STATE_ABOVE", props)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", props)
        self.assertTrue(self.stacked_above(window[0], main), "the window is above the list")
        self.screenshot("filetransfer-receiving")

        # The next report updates the row in place.
        before = self.row_pixels(window, 0)
        with open(self.steps[0], "w"):
            pass
        wait_until(lambda: self.row_pixels(self.wait_rows(1), 0) != before,
                   "the row's update\n" + self.diagnostics())
        self.screenshot("filetransfer-updated")

        # A second helper's report adds a row under the first; the window grows downwards
        # and stays where it was.
        second_release = os.path.join(self.dir, "second.release")
        second_env = dict(self.env, STUB_MORVENAL_RECORD=os.path.join(self.dir, "second.json"),
                          STUB_MORVENAL_RELEASE=second_release,
                          STUB_MORVENAL_REPORTS=json.dumps([
                              {"OP": "SEND", "Percentage": 25, "isCopyAndPaste": 1,
                               "FilePath": "/home/me/notes.txt"}]))
        second = subprocess.Popen(["/usr/bin/python3", STUB], env=second_env,
                                  stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(second)
        self.stub_pids.append(second.pid)
        window = self.wait_painted(2)
        self.assertEqual((window[1] + window[3], window[2]), (1280, 0), window)
        first_row = self.row_pixels(window, 0)
        # The finished transfer: its row changes again, the second one stays.
        with open(self.steps[1], "w"):
            pass
        wait_until(lambda: self.row_pixels(self.wait_rows(2), 0) != first_row,
                   "the finished transfer's row\n" + self.diagnostics())
        self.screenshot("filetransfer-two-rows")

        # Each row's close button asks its own helper, by its process id, to cancel.
        hostrows.click(self.env, self.close_button(window, 0))
        self.assertTrue(bus.wait_for("CANCEL_DRAG_OPERATION_%d" % pid),
                        "the first row's cancel\n" + self.diagnostics())
        self.assertEqual(bus.named("CANCEL_DRAG_OPERATION_%d" % second.pid), [])
        hostrows.click(self.env, self.close_button(window, 1))
        self.assertTrue(bus.wait_for("CANCEL_DRAG_OPERATION_%d" % second.pid),
                        "the second row's cancel\n" + self.diagnostics())
        for name, obj, info in bus.named("CANCEL_DRAG_OPERATION_%d" % pid):
            self.assertEqual((obj, info), ("", {}))
        self.assertIn("File transfer cancelled", self.log())
        # The helpers have not ended: their rows stay.
        self.assertEqual(self.wait_rows(2)[0], window[0])

        # "Files" on another computer while the helper runs: the alert, nothing started,
        # and that row idle again.
        before = self.shown_windows()
        prompt = self.press_files(online[1], OTHER_KEY)
        alert = wait_until(lambda: [w for w in self.shown_windows() - before - {prompt}
                                    if not tool_tip(self.env, w)],
                           "the helper-running alert\n" + self.diagnostics())[0]
        self.screenshot("filetransfer-already-running")
        self.window_screenshot("filetransfer-already-running-alert", alert)
        self.xdotool("windowfocus", "--sync", alert)
        self.xdotool("key", "Return")
        wait_until(lambda: alert not in self.shown_windows(), "the alert's end")
        self.assertTrue(hostrows.wait_until(lambda: hostrows.idle(self.env, self.shots,
                                                                  online[1]),
                                            "the second row idle"))
        self.assertEqual(helpers_running(self.bin), [pid])
        with open(self.record) as f:
            self.assertEqual(json.load(f)["pid"], pid)
        self.assertNotIn(OTHER_KEY, self.log())

        # The first helper ends: its row goes one second later; the window, one row high
        # now, keeps its place.
        released = time.monotonic()
        with open(self.release, "w"):
            pass
        window = self.wait_rows(1)
        self.assertGreaterEqual(time.monotonic() - released, 0.9)
        self.assertFalse(stub_running(pid))
        self.assertEqual((window[1] + window[3], window[2]), (1280, 0), window)
        self.screenshot("filetransfer-one-left")

        # The last helper ends: the window closes with its row; the program goes on.
        released = time.monotonic()
        with open(second_release, "w"):
            pass
        second.wait(timeout=60)
        wait_until(lambda: self.progress_window() is None,
                   "the window's close\n" + self.diagnostics())
        self.assertGreaterEqual(time.monotonic() - released, 0.9)
        self.screenshot("filetransfer-closed")
        self.assertIsNone(program.poll())
        self.assertIn(hostrows.main_window(self.env), self.shown_windows())
        self.assertNotIn("Update_Progress ignored", self.log())


if __name__ == "__main__":
    unittest.main()
