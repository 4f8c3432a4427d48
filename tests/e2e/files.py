#!/usr/bin/python3
"""Files and documents across a session, with the real HalvaneView on an X server of its own
(Xvfb) against the fake host:

- host files offered on the clipboard are pasted by the test's python file manager
  (tests/peers/fake_file_manager.py, which also reports its open folder on
  org.freedesktop.FileManager1): the placeholder leaves the folder, the helper for the
  host's kind starts with the paste's arguments (a stub installed under the helper's name
  records its argv and standard input), and the host hears of the paste;
- files copied here (xclip) during the session and pasted on the host start the sending
  helper;
- the toolbar drawer's file-transfer button starts the first helper, and the host hears of
  the transfer afterwards; pressed while the helper runs it asks the helper to come forward;
- a document the host prints comes out of a private CUPS server's raw queue byte for byte
  (tests/peers/private_cupsd.py), and "printerror" says it started.

usage: files.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import re
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from children import kill_if_ours  # noqa: E402
from xdisplay import shown_window  # noqa: E402
import notifybus  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"
PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\n\x00\x01\xfftrailer\n%%EOF\n"


class FilesTest(ProgramsTestCase):
    prefix = "halvane-e2e-files-"

    def setUp(self):
        super().setUp()
        self.bus = notifybus.Bus()
        self.root = os.path.join(self.dir, "root")
        self.host_log = os.path.join(self.dir, "host.jsonl")
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.record = os.path.join(self.dir, "helpers.jsonl")
        self.opened = os.path.join(self.dir, "opened.txt")
        self.bin = os.path.join(self.dir, "bin")
        self.tools = os.path.join(self.dir, "tools")
        os.makedirs(self.bin)
        os.makedirs(self.tools)
        for name in ("Morvenal", "Pendraxil"):
            shutil.copyfile(os.path.join(PEERS, "stub_helper.py"), os.path.join(self.bin, name))
            os.chmod(os.path.join(self.bin, name), 0o755)
        # The desktop's opener, as the session program finds it on PATH.
        with open(os.path.join(self.tools, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.opened)
        os.chmod(os.path.join(self.tools, "xdg-open"), 0o755)
        for sub in ("Desktop", "Downloads", "config", "data"):
            os.makedirs(os.path.join(self.dir, sub))
        self.write_preferences()

    def tearDown(self):
        self.bus.stop()
        # Helpers run in sessions of their own: released, and ended should they linger.
        open(os.path.join(self.dir, "release"), "w").close()
        for entry in self.helpers():
            # Only a stub of this test still running under that id, never a process that
            # took the id over since.
            kill_if_ours(entry["pid"], (self.bin + "/").encode())
        super().tearDown()

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "a")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def write_preferences(self):
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS,
                           "UserType": "Admin", "isFTAllowed": "true"}, f)

    def make_video(self):
        stream = os.path.join(self.dir, "picture.h264")
        if not os.path.exists(stream):
            self.ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-t", "2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                        "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                        "-f", "h264", stream)
        return stream

    def start_host(self, address, sends, extra=()):
        args = [FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7", "--minor", "24",
                "--key", "secret", "--monitor-text", "1||1||320*240||320*240",
                "--stream", self.make_video(), "--fps", "10", "--repeat", "0",
                "--log", self.host_log, "--input-log", self.input_log]
        for s in sends:
            args += ["--send", s]
        args += list(extra)
        return self.start(args, "host.out")

    def start_view(self, display, address, version, extra_env=None):
        launch = {
            "host_name": "Ana's Mac", "user_name": "ana@example.com", "password": "p w",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": version, "host_machineid": "MID-9",
            "host_ip": address, "host_publicip": PUBLIC_ADDRESS,
        }
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_USE_NATIVE_WINDOWS="1",
                   HALVANE_BIN_DIR=self.bin, STUB_HELPER_RECORD=self.record,
                   PATH=self.tools + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                   XDG_DESKTOP_DIR=os.path.join(self.dir, "Desktop"),
                   XDG_DOWNLOAD_DIR=os.path.join(self.dir, "Downloads"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"))
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        p = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                       stdout=subprocess.DEVNULL)
        p.stdin.write(json.dumps(launch).encode() + b"\n")
        p.stdin.close()
        return p

    def events(self, path):
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def sent_hex(self):
        """Everything the viewer sent after the set-up, as one hex text."""
        return "".join(e.get("hex", "") for e in self.events(self.input_log))

    def helpers(self):
        return self.events(self.record)

    def wait(self, what, condition, view, guard=60):
        deadline = time.time() + guard
        while time.time() < deadline and view.poll() is None:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        value = condition()
        if not value:
            self.fail(f"{what} (view ended: {view.poll()})\n" + self.diagnostics())
        return value

    def view_log(self):
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        try:
            with open(log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def diagnostics(self):
        out = []
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        for path in (log, os.path.join(self.dir, "view.err"), os.path.join(self.dir, "fm.out"),
                     os.path.join(self.dir, "xvfb.err")):
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    out.append(f"--- {os.path.basename(path)}\n" + f.read()[-3000:])
        out.append(f"--- input {self.events(self.input_log)[-20:]}")
        out.append(f"--- helpers {self.helpers()}")
        return "\n".join(out)

    def session(self, address, version, sends=(), extra_env=None, host_extra=()):
        self.start_host(address, sends, host_extra)
        display = self.start_display("1280x1024x24")
        view = self.start_view(display, address, version, extra_env)
        window = self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)
        return display, view, window

    @staticmethod
    def substituted(entry):
        lines = list(entry["stdin"])
        return [lines.pop(0) if a == "-" else a for a in entry["argv"]]

    # -------------------------------------------------------------------------------------

    def test_host_files_pasted_by_a_file_manager_start_the_receiving_helper(self):
        folder = os.path.join(self.dir, "Pasted Here")
        os.makedirs(folder)
        for version, helper, message, host in (("7.7.0", "Pendraxil", "7601", 91),
                                               ("7.6.9", "Morvenal", "a8", 92)):
            with self.subTest(version=version):
                display, view, _ = self.session(
                    test_loopback(host), version,
                    ["copied-files=/Users/ana/a b.txt\n/Users/ana/c.txt"])
                fm = self.start(["/usr/bin/python3", os.path.join(PEERS, "fake_file_manager.py"),
                                 "--open", folder], "fm.out", stdin=subprocess.PIPE,
                                env=dict(os.environ, DISPLAY=display))
                # The offer reaches the X clipboard; the file manager pastes it into its folder.
                self.wait("no host files on the clipboard",
                          lambda: self.clipboard_has_offer(display), view)
                fm.stdin.write(f"paste {folder}\n".encode())
                fm.stdin.flush()
                self.wait("no helper started",
                          lambda: [h for h in self.helpers() if h["name"] == helper], view)
                entry = [h for h in self.helpers() if h["name"] == helper][-1]
                args = self.substituted(entry)
                self.assertEqual(args[14], urllib.parse.quote(
                    "/Users/ana/a b.txt\n/Users/ana/c.txt", safe=""))
                self.assertEqual(args[15], urllib.parse.quote(folder, safe=""))
                self.assertEqual(args[1], "p%20w")
                self.assertEqual(entry["argv"][1], "-")
                self.assertEqual(os.listdir(folder), [], "the placeholder stays in the folder")
                self.wait("the host was not told of the paste",
                          lambda: message in self.sent_hex(), view)
                self.stop_programs()
                for path in (self.record, self.input_log, self.host_log):
                    if os.path.exists(path):
                        os.remove(path)

    def clipboard_has_offer(self, display):
        out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                             capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, DISPLAY=display)).stdout
        return "x-special/gnome-copied-files" in out

    def test_files_copied_here_and_pasted_on_the_host_start_the_sending_helper(self):
        local = [os.path.join(self.dir, "report 1.txt"), os.path.join(self.dir, "report 2.txt")]
        for path in local:
            with open(path, "w") as f:
                f.write("local")
        control = os.path.join(self.dir, "control")
        display, view, _ = self.session(test_loopback(93), "7.7.0",
                                        host_extra=["--control", control])
        # What the clipboard held before the watch began is no copy of this session.
        self.wait("the clipboard watch never started",
                  lambda: "clipboard watch started" in self.view_log(), view)
        # Copied in a file manager during the session; the watch tells the host the list.
        clip = subprocess.Popen(["xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list",
                                 "-loops", "0"], stdin=subprocess.PIPE,
                                env=dict(os.environ, DISPLAY=display), start_new_session=True)
        self.procs.append(clip)
        clip.stdin.write("".join("file://" + urllib.parse.quote(p) + "\r\n"
                                 for p in local).encode())
        clip.stdin.close()
        self.wait("the list was not announced",
                  lambda: "copied files announced to the host: 2 file(s)" in self.view_log(),
                  view)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(60)
            s.connect(control)
            s.sendall(b"paste\n")
            self.assertEqual(s.makefile().readline().strip(), "OK")
        self.wait("no sending helper", lambda: self.helpers(), view)
        args = self.substituted(self.helpers()[0])
        self.assertEqual(self.helpers()[0]["name"], "Pendraxil")
        self.assertEqual(args[14], urllib.parse.quote("\n".join(local), safe=""))
        self.assertEqual(args[15], "6")
        self.assertEqual(args[18], "1")
        self.wait("the host was not told", lambda: "76" in self.sent_hex(), view)

    @staticmethod
    def window_nodes(display):
        """(indent, id, width, height, x, y) of every X window, in tree order."""
        tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                              capture_output=True, text=True).stdout
        nodes = []
        for line in tree.splitlines():
            m = re.match(r"(\s*)(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                         line)
            if m:
                nodes.append((len(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4)),
                              int(m.group(5)), int(m.group(6))))
        return nodes

    @staticmethod
    def direct_children(nodes, i):
        inside = []
        for node in nodes[i + 1:]:
            if node[0] <= nodes[i][0]:
                break
            inside.append(node)
        if not inside:
            return []
        depth = min(n[0] for n in inside)
        return [n for n in inside if n[0] == depth]

    def drawer_file_transfer_button(self, display):
        """The drawer's file-transfer button, the last of the six stacked buttons of its
        first section (the program runs with native windows: QT_USE_NATIVE_WINDOWS)."""
        drawer = shown_window(display, "Toolbar")
        if not drawer:
            return None
        x0, y0, w0, h0 = drawer
        nodes = self.window_nodes(display)
        for i, (_, _, _, _, x, y) in enumerate(nodes):
            if not (x0 <= x < x0 + w0 and y0 <= y < y0 + h0):
                continue
            direct = self.direct_children(nodes, i)
            if len(direct) == 6 and len({c[2] for c in direct}) == 1:
                _, _, bw, bh, bx, by = max(direct, key=lambda c: c[5])
                return bx + bw // 2, by + bh // 2
        return None

    def sheet_ok_button(self, display):
        """The print sheet's OK: the right one of the two buttons of its bottom row."""
        sheet = shown_window(display, "Print")
        if not sheet:
            return None
        nodes = self.window_nodes(display)
        for i, node in enumerate(nodes):
            if (node[4], node[5], node[2], node[3]) != sheet:
                continue
            direct = self.direct_children(nodes, i)
            if not direct:
                return None
            bottom = max(c[5] for c in direct)
            row = [c for c in direct if c[5] == bottom]
            if len(row) != 2:
                return None
            _, _, bw, bh, bx, by = max(row, key=lambda c: c[4])
            return bx + bw // 2, by + bh // 2
        return None

    def settled_button(self, display, view):
        """The file-transfer button once two looks in a row find it at the same place."""
        last = [None]

        def settled():
            now = self.drawer_file_transfer_button(display)
            same = now is not None and now == last[0]
            last[0] = now
            return now if same else None
        return self.wait("no file-transfer button", settled, view)

    @staticmethod
    def wait_quietly(condition, guard):
        deadline = time.time() + guard
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.1)
        return condition()

    @staticmethod
    def running(name):
        """Processes of this user whose command name is name."""
        count = 0
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.stat(f"/proc/{pid}").st_uid != os.getuid():
                    continue
                with open(f"/proc/{pid}/comm") as f:
                    count += f.read().strip() == name
            except OSError:
                pass
        return count

    def press(self, display, point):
        x, y = point
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       check=True, env=dict(os.environ, DISPLAY=display))

    def test_the_file_transfer_button_starts_the_helper_then_tells_the_host(self):
        release = os.path.join(self.dir, "release")
        display, view, window = self.session(test_loopback(94), "7.6.25",
                                             extra_env={"STUB_HELPER_RELEASE": release})
        button = self.settled_button(display, view)
        self.press(display, button)
        # A drawer still being placed may move under the pointer: pressed again, at its new
        # place, until the session logs the action.
        for _ in range(3):
            if self.wait_quietly(lambda: "LaunchFileTransferApp" in self.view_log(), 20):
                break
            button = self.settled_button(display, view)
            self.press(display, button)
        self.wait("no helper started", lambda: self.helpers(), view)
        entry = self.helpers()[0]
        self.assertEqual(entry["name"], "Morvenal")
        args = self.substituted(entry)
        self.assertEqual(len(args), 18)
        self.assertEqual((args[0], args[1], args[4], args[9], args[15], args[17]),
                         ("ana@example.com", "p%20w", "Ana's%20Mac", "2", "MID-9", "7.6.25"))
        self.wait("no file-transfer message", lambda: "0e01" in self.sent_hex(), view)
        # Pressed again while the helper runs: nothing starts, and the host hears nothing more.
        # With this session program alone the helper is asked to come forward; other session
        # programs of this user (tests running beside this one) make it the busy alert, which
        # the unit tests cover.
        self.press(display, button)
        line = self.wait("the running helper was not noticed",
                         lambda: re.search(r"Morvenal already runs[^\n]*", self.view_log()), view)
        if "come forward" in line.group(0):
            self.wait("no activation request", lambda: self.bus.named("ActivateFileTransfer"),
                      view)
        self.assertEqual(len(self.helpers()), 1)
        self.assertEqual(self.sent_hex().count("0e01"), 1)

    def test_a_printed_host_document_comes_out_of_the_default_printer(self):
        cups_dir = os.path.join(self.dir, "cups")
        cupsd = self.start(["/usr/bin/python3", os.path.join(PEERS, "private_cupsd.py"),
                            "--dir", cups_dir, "--printer", "Office", "--printer", "Lab",
                            "--default", "Lab"], "cupsd.out", stdout=subprocess.PIPE)
        line = cupsd.stdout.readline().decode()
        self.assertTrue(line.startswith("PORT "), line)
        port = int(line.split()[1])
        # Installed as the organisation edition (BUNDLE): its helper leaves documents in the
        # edition's own folder.
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "doc.pdf"), "wb") as f:
            f.write(PDF)
        display, view, _ = self.session(test_loopback(95), "7.6.25",
                                        extra_env={"CUPS_SERVER": f"127.0.0.1:{port}"})
        self.bus.post("print", {"FILE_NAME": "../doc.pdf"})
        self.bus.post("print", {"FILE_NAME": "doc.pdf"})
        ok = self.wait("no print sheet", lambda: self.sheet_ok_button(display), view)
        self.press(display, ok)
        out = os.path.join(cups_dir, "out", "Lab.out")
        self.wait("nothing printed", lambda: os.path.exists(out), view)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), PDF)
        infos = self.wait("no printerror", lambda: self.bus.wait_for("printerror", 0.1), view)
        self.assertEqual(str(infos[0]["errormsg"]), "Started the document(s) printing process.")
        self.assertFalse(os.path.exists(os.path.join(cups_dir, "out", "Office.out")))
        self.assertFalse(os.path.exists(self.opened))


if __name__ == "__main__":
    import unittest
    unittest.main()
