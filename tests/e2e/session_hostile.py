#!/usr/bin/python3
"""What a hostile host can make the session program do, with the real HalvaneView on an X
server of its own (Xvfb) against the fake host:

- clipboard HTML that names a named pipe (style sheet links, imports, images) reaches the
  clipboard as text; nobody opens the pipe, and the host's next copy still arrives;
- a paste request (message 168) starts the sending helper only for files copied and announced
  during the session, once each: files copied before the session, a second request, and a
  request after the user copied text start nothing;
- a printed host document is opened only when it is a PDF, as "<base>.pdf" in Downloads and
  by the desktop's PDF application named outright (a stub .desktop entry of this test), never
  by the type-dispatching opener; anything else is refused.

usage: session_hostile.py HALVANEVIEW FAKE_HOST"""
import gzip
import json
import os
import plistlib
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest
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
GUARD = 60  # seconds: only how long a broken run takes to fail
PDF = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer\n%%EOF\n"


class PipeWatch:
    """A named pipe that records whether anyone opened it for reading: a writer blocks in
    open() until a reader comes, then closes at once so that the reader sees its end."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path, 0o600)
        self.opened = False
        self.releasing = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        fd = os.open(self.path, os.O_WRONLY)
        if not self.releasing:
            self.opened = True
        os.close(fd)

    def release(self):
        self.releasing = True
        fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        self.thread.join(timeout=GUARD)
        os.close(fd)


class HostileHostTest(ProgramsTestCase):
    prefix = "halvane-e2e-hostile-"

    def setUp(self):
        super().setUp()
        self.bus = notifybus.Bus()
        self.root = os.path.join(self.dir, "root")
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.record = os.path.join(self.dir, "helpers.jsonl")
        self.bin = os.path.join(self.dir, "bin")
        self.tools = os.path.join(self.dir, "tools")
        self.control_path = os.path.join(self.dir, "control")
        self.xdg_opened = os.path.join(self.dir, "xdg-opened.txt")
        self.pdf_opened = os.path.join(self.dir, "pdf-opened.txt")
        os.makedirs(self.bin)
        os.makedirs(self.tools)
        for name in ("Morvenal", "Pendraxil"):
            shutil.copyfile(os.path.join(PEERS, "stub_helper.py"), os.path.join(self.bin, name))
            os.chmod(os.path.join(self.bin, name), 0o755)
        # The type-dispatching opener, which must never be asked.
        self.script(os.path.join(self.tools, "xdg-open"), self.xdg_opened)
        for sub in ("Desktop", "Downloads", "config", "data/applications"):
            os.makedirs(os.path.join(self.dir, sub))
        # The desktop's PDF application: a stub entry, the default for application/pdf.
        pdf_app = os.path.join(self.tools, "pdf-app")
        self.script(pdf_app, self.pdf_opened)
        with open(os.path.join(self.dir, "data/applications/halvane-test-pdf.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=PDF\nExec=%s %%f\n"
                    "MimeType=application/pdf;\n" % pdf_app)
        with open(os.path.join(self.dir, "config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/pdf=halvane-test-pdf.desktop\n")
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS,
                           "UserType": "Admin", "isFTAllowed": "true"}, f)

    def tearDown(self):
        self.bus.stop()
        open(os.path.join(self.dir, "release"), "w").close()
        for entry in self.helpers():
            kill_if_ours(entry["pid"], (self.bin + "/").encode())
        super().tearDown()

    @staticmethod
    def script(path, record):
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
        os.chmod(path, stat.S_IRWXU)

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "a")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    # ---- the programs

    def session(self, host, version, sends=(), extra_env=None, before=None):
        """The fake host, a display, and the session program connected to it."""
        address = test_loopback(host)
        args = [FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7", "--minor",
                "24", "--key", "secret", "--input-log", self.input_log,
                "--control", self.control_path]
        for s in sends:
            args += ["--send", s]
        self.start(args, "host.out")
        display = self.start_display("1280x1024x24")
        if before:
            before(display)
        launch = {
            "host_name": "Ana's Mac", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": version, "host_machineid": "MID-9",
            "host_ip": address, "host_publicip": PUBLIC_ADDRESS,
        }
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   HALVANE_BIN_DIR=self.bin, STUB_HELPER_RECORD=self.record,
                   STUB_HELPER_RELEASE=os.path.join(self.dir, "release"),
                   PATH=self.tools + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                   XDG_DESKTOP_DIR=os.path.join(self.dir, "Desktop"),
                   XDG_DOWNLOAD_DIR=os.path.join(self.dir, "Downloads"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_DATA_DIRS=os.path.join(self.dir, "data"))
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        view = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL)
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        self.wait("no session window", lambda: shown_window(display, WINDOW_TITLE), view)
        return display, view

    def control(self, line):
        """One message sent by the host now, through the fake host's control socket."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(GUARD)
            s.connect(self.control_path)
            s.sendall(line.encode() + b"\n")
            answer = s.makefile().readline().strip()
        self.assertEqual(answer, "OK", line)

    # ---- what happened

    def events(self, path):
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def helpers(self):
        return self.events(self.record)

    def view_log(self):
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        try:
            with open(log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def lines(path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def diagnostics(self):
        out = ["--- log\n" + self.view_log()[-4000:]]
        for name in ("view.err", "host.out"):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-3000:])
        out.append(f"--- helpers {self.helpers()}")
        return "\n".join(out)

    def wait(self, what, condition, view, guard=GUARD):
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

    def read_clipboard(self, display, target):
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                           capture_output=True, timeout=30, env=dict(os.environ, DISPLAY=display))
        return r.stdout if r.returncode == 0 else None

    def copy_files(self, display, paths):
        """A file manager's copy: the URL list, held by xclip until the next copy."""
        data = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()
        clip = self.start(["xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list",
                           "-loops", "0"], "xclip.log", stdin=subprocess.PIPE,
                          env=dict(os.environ, DISPLAY=display))
        clip.stdin.write(data)
        clip.stdin.close()

    def copy_text(self, display, text):
        clip = self.start(["xclip", "-i", "-selection", "clipboard"], "xclip.log",
                          stdin=subprocess.PIPE, env=dict(os.environ, DISPLAY=display))
        clip.stdin.write(text.encode())
        clip.stdin.close()

    # -------------------------------------------------------------------------------------

    def test_clipboard_html_naming_a_pipe_fetches_nothing(self):
        pipe = PipeWatch(os.path.join(self.dir, "pipe"))
        try:
            self.pipe_fetches_nothing(pipe)
        finally:
            pipe.release()

    def pipe_fetches_nothing(self, pipe):
        html = ('<html><head><link rel="stylesheet" type="text/css" href="%s">'
                '<style>@import url(%s);</style></head><body><p>first<img src="%s"></p>'
                '</body></html>' % (pipe.path, pipe.path, pipe.path)).encode()
        display, view = self.session(
            101, "7.6.20", ["clipboard-typed=4001:" + gzip.compress(html).hex()])
        # The HTML arrives (a newer copy sent before it was converted would take its place),
        # and so does the next: the HTML's conversion neither hung nor fetched anything.
        self.wait("the host's HTML never arrived",
                  lambda: (self.read_clipboard(display, "UTF8_STRING") or b"").startswith(
                      b"first"), view)
        self.control("clipboard-typed=4003:" + gzip.compress(b"second").hex())
        self.wait("the host's copies never arrived",
                  lambda: self.read_clipboard(display, "UTF8_STRING") == b"second", view)
        # Each copy is logged once it was handed to the GUI thread, which may put it on the
        # clipboard before the line is written: wait for both lines.
        def both_logged():
            log = self.view_log()
            return log if "Pasteboard type: 4001" in log and "Pasteboard type: 4003" in log \
                else None
        log = self.wait("the host's copies were not logged", both_logged, view)
        self.assertLess(log.index("Pasteboard type: 4001"), log.index("Pasteboard type: 4003"))
        self.assertFalse(pipe.opened, "the pipe the host named was opened")
        # The session still takes the host's messages.
        self.control("clipboard-typed=4003:" + gzip.compress(b"third").hex())
        self.wait("the session stopped taking messages",
                  lambda: self.read_clipboard(display, "UTF8_STRING") == b"third", view)
        self.assertFalse(pipe.opened)

    def test_a_paste_request_sends_only_files_offered_in_this_session_once(self):
        before = os.path.join(self.dir, "copied before.txt")
        during = [os.path.join(self.dir, "during 1.txt"), os.path.join(self.dir, "during 2.txt")]
        for path in [before] + during:
            with open(path, "w") as f:
                f.write("local")
        display, view = self.session(
            102, "7.7.0", before=lambda d: self.copy_files(d, [before, before + "2"]))
        # Copies from here on are the session's own.
        self.wait("the clipboard watch never started",
                  lambda: "clipboard watch started" in self.view_log(), view)

        def copied(copy):
            seen = self.taken()
            copy()
            self.settle(view, seen)

        cases = (
            ("files copied before the session", [], 0),
            ("files copied during it", [lambda: self.copy_files(display, during)], 1),
            ("the same request again", [], 0),
            ("text copied after files", [lambda: self.copy_files(display, during),
                                         lambda: self.copy_text(display, "words")], 0),
        )
        for name, copies, starts in cases:
            with self.subTest(name):
                for copy in copies:
                    copied(copy)
                known = len(self.helpers())
                ignored = self.view_log().count("without files offered")
                self.control("paste")
                if starts:
                    self.wait("no sending helper", lambda: len(self.helpers()) > known, view)
                    entry = self.helpers()[-1]
                    lines = list(entry["stdin"])
                    args = [lines.pop(0) if a == "-" else a for a in entry["argv"]]
                    self.assertEqual(args[14], urllib.parse.quote("\n".join(during), safe=""))
                else:
                    self.wait("the request was not refused",
                              lambda: self.view_log().count("without files offered") > ignored,
                              view)
                    self.assertEqual(len(self.helpers()), known)
        self.assertNotIn(urllib.parse.quote(before, safe=""),
                         json.dumps(self.helpers()), "files copied before the session went")

    TAKEN = ("copied files announced", "a copy without files taken")

    def taken(self):
        log = self.view_log()
        return tuple(log.count(line) for line in self.TAKEN)

    def settle(self, view, seen):
        """Waits until the clipboard watch has taken the latest copy (its log line: a file
        list announced, or another copy that offers no files). A message the session sends
        meanwhile is no sign of it."""
        self.wait("the clipboard watch never took the copy", lambda: self.taken() != seen, view)

    def test_a_printed_host_document_opens_only_as_a_pdf(self):
        cups_dir = os.path.join(self.dir, "cups")
        cupsd = self.start(["/usr/bin/python3", os.path.join(PEERS, "private_cupsd.py"),
                            "--dir", cups_dir, "--printer", "Halvane_Printer"], "cupsd.out",
                           stdout=subprocess.PIPE)
        line = cupsd.stdout.readline().decode()
        self.assertTrue(line.startswith("PORT "), line)
        port = int(line.split()[1])
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        display, view = self.session(103, "7.6.25",
                                     extra_env={"CUPS_SERVER": f"127.0.0.1:{port}"})
        downloads = os.path.join(self.dir, "Downloads")
        cases = (
            ("doc.pdf", PDF, "doc.pdf"),
            ("run.jar", PDF, "run.pdf"),
            ("launch.desktop", PDF, "launch.pdf"),
            ("evil.desktop", b"[Desktop Entry]\nType=Application\nExec=sh -c id\n", None),
            ("page.html", b"<html><script>alert(1)</script></html>", None),
            ("letter.pdf", b"PK\x03\x04word/document.xml", None),
        )
        for name, data, copy in cases:
            with self.subTest(name=name, head=data[:8]):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                opened = len(self.lines(self.pdf_opened))
                refused = self.view_log().count("is not a PDF; refused")
                self.bus.post("print", {"FILE_NAME": name})
                if copy:
                    self.wait("the PDF application was not asked",
                              lambda: len(self.lines(self.pdf_opened)) > opened, view)
                    path = os.path.join(downloads, copy)
                    self.assertEqual(self.lines(self.pdf_opened)[-1], path)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)
                else:
                    self.wait("not refused",
                              lambda: self.view_log().count("is not a PDF; refused") > refused,
                              view)
        self.assertEqual(sorted(os.listdir(downloads)), ["doc.pdf", "launch.pdf", "run.pdf"])
        self.assertEqual(self.lines(self.xdg_opened), [], "the type-dispatching opener was used")


if __name__ == "__main__":
    unittest.main()
