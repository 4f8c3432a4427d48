#!/usr/bin/python3
"""Clipboard content a hostile host sends, through the real HalvaneView on an X server of its
own (Xvfb) against the fake host:

- a 48-byte RTFD whose document entry is smaller than its own header and whose file claims
  4096 bytes (or nearly 2 GB) is refused whole: no RTF reaches the clipboard, nothing of the
  session's memory with it, and the session goes on;
- an RTFD of one picture referenced 20 000 times: the session keeps running, its memory
  stays within a few hundred MB of where it was, and the document's text reaches the
  clipboard;
- a flood of large HTML (about 6 MB each, a few KB on the wire) with a copy made here during
  it: the host's newest copy reaches the clipboard within seconds of its arrival, the user's
  copy reaches the host within seconds, the clipboard ends with the host's last copy, and the
  session's memory stays within a few hundred MB.

The session's memory is its resident size (VmRSS), sampled all along. The sanitizer build's
quarantine of freed memory is kept small for the session program, so that what is measured
is what the program holds.

usage: session_clipboard_flood.py HALVANEVIEW FAKE_HOST"""
import gzip
import json
import os
import plistlib
import random
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from xdisplay import shown_window  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
WINDOW_TITLE = "HalvaneView"
GUARD = 120  # seconds: only how long a broken run takes to fail
MEMORY_BOUND_MB = 400  # "within a few hundred MB"


def u32(value):
    return struct.pack("<I", value)


def flat_rtfd(files):
    """A flat RTFD: "rtfd", version 0, a folder of the given files."""
    out = b"rtfd" + u32(0) + u32(3) + u32(len(files))
    for name, _ in files:
        out += u32(len(name)) + name
    for _, data in files:
        out += u32(8 + len(data))
    for _, data in files:
        out += u32(1) + u32(len(data)) + data
    return out


def short_entry_rtfd(claim):
    """48 bytes: a folder of one entry "TXT.rtf" of size 0, then a file header claiming
    `claim` bytes, then a few bytes of RTF."""
    data = (b"rtfd" + u32(0) + u32(3) + u32(1) + u32(7) + b"TXT.rtf" + u32(0)
            + u32(1) + u32(claim) + b"{\\rtf1 x}")
    assert len(data) == 48
    return data


def noise_png(width, height, seed):
    """A PNG of noise, which does not compress."""
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(3 * width) for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def vm_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


class MemoryWatch:
    """The largest resident size of a process, sampled every 50 ms until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.base = vm_rss_kb(pid) or 0
        self.peak = self.base
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            rss = vm_rss_kb(self.pid)
            if rss is None:
                return
            self.peak = max(self.peak, rss)
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join(timeout=GUARD)
        return (self.peak - self.base) // 1024


class ClipboardFloodTest(ProgramsTestCase):
    prefix = "halvane-e2e-clipflood-"

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.dir, "root")
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.control_path = os.path.join(self.dir, "control")
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        # A direct link on the LAN to the fake host.
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS,
                           "UserType": "Admin"}, f)

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "a")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def session(self, host):
        """The fake host (a Mac of 7.6.25: typed clipboard), a display, and the session
        program connected to it with its clipboard watch running."""
        address = test_loopback(host)
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7",
                    "--minor", "25", "--key", "secret", "--input-log", self.input_log,
                    "--control", self.control_path], "host.out")
        self.display = self.start_display("1024x768x24")
        launch = {
            "host_name": "Ana's Mac", "user_name": "ana@example.com", "password": "pw",
            "host_key": "secret", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
            "host_ip": address, "host_publicip": PUBLIC_ADDRESS,
        }
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                   ASAN_OPTIONS=(asan + ":" if asan else "") + "quarantine_size_mb=16")
        env.pop("HALVANE_WINDOW_DUMP", None)
        env.pop("WAYLAND_DISPLAY", None)
        view = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL)
        view.stdin.write(json.dumps(launch).encode() + b"\n")
        view.stdin.close()
        self.view = view
        self.wait("no session window", lambda: shown_window(self.display, WINDOW_TITLE))
        self.wait("the clipboard watch never started",
                  lambda: "clipboard watch started" in self.view_log())
        return view

    # ---- the host's side

    def control(self, lines):
        """Messages sent by the host now, one line each, through the fake host's control
        socket; each must be answered "OK"."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(GUARD)
            s.connect(self.control_path)
            answers = s.makefile()
            for line in lines:
                s.sendall(line.encode() + b"\n")
                answer = answers.readline().strip()
                self.assertEqual(answer, "OK", line[:60])

    @staticmethod
    def typed(code, data):
        return f"clipboard-typed={code}:" + gzip.compress(data, 9).hex()

    def copies_received(self):
        """The typed clipboard messages the host received: (code, payload)."""
        try:
            with open(self.input_log) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        out = []
        for m in lines:
            if m.get("byte") != 0x70:
                continue
            wire = bytes.fromhex(m["hex"])
            code = struct.unpack("<I", wire[1:5])[0]
            out.append((code, gzip.decompress(wire[9:])))
        return out

    # ---- this desktop's side

    def xenv(self):
        return dict(os.environ, DISPLAY=self.display)

    def read(self, target):
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                           capture_output=True, env=self.xenv(), timeout=GUARD)
        return r.stdout if r.returncode == 0 else None

    def targets(self):
        listed = self.read("TARGETS")
        return listed.decode(errors="replace").split() if listed else []

    def copy_here(self, text):
        """A copy by another program: xclip owns the clipboard until the next one."""
        path = os.path.join(self.dir, f"copy-{time.monotonic_ns()}")
        with open(path, "wb") as f:
            f.write(text)
        self.start(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", path],
                   "xclip.log", env=self.xenv()).wait()

    def view_log(self):
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        try:
            with open(log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def diagnostics(self):
        out = ["--- log\n" + self.view_log()[-4000:]]
        for name in ("view.err", "host.out"):
            path = os.path.join(self.dir, name)
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    out.append(f"--- {name}\n" + f.read()[-3000:])
        return "\n".join(out)

    def wait(self, what, condition, guard=GUARD):
        deadline = time.time() + guard
        while time.time() < deadline and self.view.poll() is None:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        value = condition()
        if not value:
            self.fail(f"{what} (view ended: {self.view.poll()})\n" + self.diagnostics())
        return value

    def written(self, code):
        return self.view_log().count(f"Pasteboard type: {code}")

    # -------------------------------------------------------------------------------------

    def test_an_rtfd_entry_smaller_than_its_header_is_refused_whole(self):
        self.session(187)
        for claim in (4096, 0x7FFFFFF0):
            with self.subTest(claim=claim):
                self.control([self.typed(4002, short_entry_rtfd(claim))])
                # The session goes on: it writes the host's next copy.
                self.control([self.typed(4003, b"after %d" % claim)])
                self.wait("the host's next copy never arrived",
                          lambda: self.read("UTF8_STRING") == b"after %d" % claim)
                self.assertIsNone(self.view.poll(), "the session ended")
        # The last RTFD as it stood on the clipboard: put there again and read at once.
        self.control([self.typed(4002, short_entry_rtfd(4096))])
        self.wait("the RTFD never reached the clipboard",
                  lambda: "application/x-halvane-rtfd" in self.targets())
        targets = self.targets()
        self.assertNotIn("text/rtf", targets, "RTF was made of a refused RTFD")
        self.assertNotIn("text/html", targets)
        self.assertNotIn("image/png", targets)
        for target in targets:
            if target in ("TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"):
                continue
            data = self.read(target) or b""
            self.assertLess(len(data), 100, f"{target}: {len(data)} bytes")
        self.assertIsNone(self.view.poll())

    def test_one_picture_referenced_many_times_stays_within_bounds(self):
        view = self.session(188)
        picture = noise_png(400, 400, 7)
        reference = b"{{\\NeXTGraphic pic.png \\width400 \\height400}\\'ac}"
        rtf = (b"{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 The start "
               + reference * 20000 + b" the end of the document.\\par}")
        rtfd = flat_rtfd([(b"TXT.rtf", rtf), (b"pic.png", picture)])
        self.assertGreater(len(rtfd), 1 << 20)
        memory = MemoryWatch(view.pid)
        try:
            self.control([self.typed(4002, rtfd)])

            def text_arrived():
                text = (self.read("UTF8_STRING") or b"").strip()
                return text.startswith(b"The start") and text.endswith(
                    b"the end of the document.")
            self.wait("the document's text never reached the clipboard", text_arrived)
        finally:
            grown = memory.stop()
        self.assertIsNone(view.poll(), "the session ended")
        print(f"pictures: the session grew by {grown} MB at most", file=sys.stderr)
        self.assertLess(grown, MEMORY_BOUND_MB, f"the session grew by {grown} MB")

    def test_a_flood_of_large_html_leaves_the_users_copy_free(self):
        view = self.session(189)
        # Just under the size above which no text is derived: each would be laid out whole.
        paragraph = b"<p>words <b>and</b> <i>more</i> words &amp; signs</p>\n"
        page = b"<html><body>" + paragraph * (5_900_000 // len(paragraph))
        # Compressed once, each ending then finished on a copy of the compressor.
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip
        head = packer.compress(page)
        messages = []
        for i in range(60):
            ending = packer.copy()
            payload = head + ending.compress(b"<p>copy %d</p></body></html>" % i) + ending.flush()
            messages.append("clipboard-typed=4001:" + payload.hex())
        self.assertLess(max(len(m) for m in messages), 64 << 10, "a few KB on the wire")
        memory = MemoryWatch(view.pid)
        try:
            # The first forty, then a message the session logs as it reads it: by then it has
            # taken every copy before it.
            alive = self.view_log().count("session alive message got")
            self.control(messages[:40] + ["alive"])
            self.wait("the session did not read the host's copies",
                      lambda: self.view_log().count("session alive message got") > alive)
            # The newest is on the clipboard within seconds: none waits behind the others.
            self.wait("the host's newest copy did not reach the clipboard in time",
                      lambda: (self.read("UTF8_STRING") or b"").endswith(b"copy 39"), guard=30)
            mine = b"the user's copy during the flood"
            self.copy_here(mine)
            self.wait("the user's copy never reached the host",
                      lambda: (4003, mine) in self.copies_received(), guard=30)
            # The rest of the flood; the clipboard ends with the host's last copy.
            self.control(messages[40:])
            last = b"copy %d" % (len(messages) - 1)
            self.wait("the host's last copy never reached the clipboard",
                      lambda: (self.read("UTF8_STRING") or b"").endswith(last))
        finally:
            grown = memory.stop()
        self.assertIsNone(view.poll(), "the session ended")
        print(f"flood: the session grew by {grown} MB at most", file=sys.stderr)
        self.assertLess(grown, MEMORY_BOUND_MB, f"the session grew by {grown} MB")
        # Host content went back to no host.
        self.assertEqual([c for c in self.copies_received() if c[0] == 4001], [])

if __name__ == "__main__":
    unittest.main()
