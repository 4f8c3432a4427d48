#!/usr/bin/python3
"""Chat, whiteboard, recording, snapshot and its upload, and the health window through the real
HalvaneView on an X server of its own (Xvfb) against the fake host. A person at the host is
the fake host's control socket: mid-session it asks for the chat window, types and greets,
floods it with texts and closes the chat; the viewer's side is typed with xdotool, and what
each side shows is read over the accessibility bus (each control's accessible name is its
outlet name), as are the session menu's items pressed. The host answers the web session id
request, which sends the snapshot to a fake object store (each signature checked by
botocore) and reports it to the fake back end, and it sends its information texts while the
health window is open. What the host received comes from its input log (decoded message by
message); the movie is read with ffprobe, the snapshot with the PNG header, the banners from
a notification service on the test's bus.

usage: session_collab.py HALVANEVIEW FAKE_HOST"""
import json
import os
import plistlib
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402
from programs import ProgramsTestCase, popen  # noqa: E402
from xdisplay import shown_window  # noqa: E402

import gi  # noqa: E402
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

VIEW = sys.argv.pop(1)
FAKE_HOST = sys.argv.pop(1)
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PUBLIC_ADDRESS = "203.0.113.7"
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
DESKTOP_NAME = "Studio Mac"
WEB_ID = "web-77"
IDENTITY = "ident-7"
BUCKET = "bucket-1"
REGION = "eu-west-1"
ACCESS_KEY = "AKIDTEST"
SECRET_KEY = "secret/key+1"
STATIC_INFO = {"system_details": {"model": "Mac mini", "os": "macOS 14.5"}}
DYNAMIC_INFO = {"cpu": {"usage": "37 percent"}}


def length_message(type_byte, body):
    return (bytes([type_byte]) + struct.pack(">I", len(body)) + body).hex()


class SessionCollabTest(ProgramsTestCase):
    prefix = "halvane-e2e-collab-"

    def start(self, args, name, **kw):
        out = open(os.path.join(self.dir, name), "w")
        self.files.append(out)
        p = popen(args, stdout=kw.pop("stdout", out), stderr=out, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    # ---- what the host received ----
    def stream(self):
        """Every byte the viewer sent once the set-up was done, as hex, in order."""
        try:
            with open(self.input_log) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return ""
        return "".join(m.get("hex", "") for m in lines)

    def wait_until(self, what, done, guard=60):
        deadline = time.time() + guard
        while time.time() < deadline:
            if done():
                return
            if self.view.poll() is not None:
                break
            time.sleep(0.1)
        extra = self.wait_until_msg() if getattr(self, "wait_until_msg", None) else ""
        self.fail(f"{what} {extra}\n" + self.diagnostics())

    def wait_for_sent(self, hexes, after=0):
        """Waits until the stream holds these messages in order, after a position."""
        def found():
            s = self.stream()
            at = after
            for h in hexes:
                at = s.find(h, at)
                if at < 0:
                    return False
                at += len(h)
            return True
        self.wait_until(f"the host did not get {hexes}", found)

    def inputs(self, kind=None):
        """The messages the host decoded, in order (of one type when given)."""
        try:
            with open(self.input_log) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [m for m in lines if kind is None or m.get("type") == kind]

    def chats(self, after=0):
        """The chat messages the viewer sent after the first `after`: codes as numbers,
        texts as text."""
        return [m["code"] if "code" in m else m["text"] for m in self.inputs("chat")[after:]]

    def wait_for_chats(self, want, after=0):
        self.wait_until_msg = lambda: f"chat at the host: {self.chats(after)}"
        self.wait_until(f"the host did not get the chat messages {want}",
                        lambda: self.chats(after)[:len(want)] == want)
        self.wait_until_msg = None

    # ---- a person at the host ----
    def host_says(self, line):
        """Sends one message from the host mid-session (a --send value of the fake host)."""
        answer = []

        def sent():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
                try:
                    c.connect(self.control_path)
                except OSError:
                    return False
                c.sendall((line if isinstance(line, bytes) else line.encode()) + b"\n")
                answer[:] = [c.makefile().readline().strip()]
            return answer[0] == "OK"
        self.wait_until(f"the host could not send {line!r}: {answer}", sent)

    # ---- the accessibility bus ----
    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            if a is not None and a.get_process_id() == self.view.pid:
                return a
        return None

    def find(self, node, name, role=None, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if node.get_name() == name and (role is None or node.get_role_name() == role):
                return node
            for i in range(node.get_child_count()):
                hit = self.find(node.get_child_at_index(i), name, role, depth + 1)
                if hit is not None:
                    return hit
        except gi.repository.GLib.Error:
            return None
        return None

    def control(self, name, role=None):
        found = []

        def look():
            a = self.app()
            hit = self.find(a, name, role) if a is not None else None
            if hit is not None:
                found.append(hit)
            return bool(found)
        self.wait_until(f"no control {name!r} on the accessibility bus", look)
        return found[0]

    def press(self, node):
        """Presses a control. The press is delivered with the request; the answer comes
        once the program has acted on it, and a program busy with it (the health window
        loads the web engine on its first opening) can take longer than the accessibility
        bus waits for an answer. Every caller then waits for what the press does."""
        action = node.get_action_iface()
        self.assertIsNotNone(action)
        names = [action.get_action_name(i).lower() for i in range(action.get_n_actions())]
        try:
            action.do_action(names.index("press") if "press" in names else 0)
        except gi.repository.GLib.Error as e:
            if "Did not receive a reply" not in str(e):
                raise

    def click(self, node, xenv):
        """A real click in the middle of a control, where the accessibility bus says it is."""
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], check=True, env=xenv)

    def press_menu_item(self, title):
        self.press(self.control(title, "menu item"))

    def texts(self, node, depth=0):
        """Every name and text under a node (a web page's cells included)."""
        if node is None or depth > 60:
            return []
        out = []
        try:
            if node.get_name():
                out.append(node.get_name())
            text = node.get_text_iface()
            if text is not None:
                out.append(text.get_text(0, text.get_character_count()))
            for i in range(node.get_child_count()):
                out.extend(self.texts(node.get_child_at_index(i), depth + 1))
        except gi.repository.GLib.Error:
            pass
        return out

    def showing(self, name):
        node = self.find(self.app(), name)
        return node is not None and node.get_state_set().contains(Atspi.StateType.SHOWING)

    # ---- banners ----
    def banners(self):
        try:
            with open(self.banner_log) as f:
                return [json.loads(line)["body"] for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def diagnostics(self):
        out = []
        for sub in ("Documents/Halvane", "Desktop"):
            path = os.path.join(self.dir, sub)
            if os.path.isdir(path):
                out.append(f"--- {sub}: " + ", ".join(
                    f"{n} {os.path.getsize(os.path.join(path, n))}" for n in os.listdir(path)))
        log = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        for path in [log] + [os.path.join(self.dir, n) for n in sorted(os.listdir(self.dir))]:
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    out.append(f"--- {os.path.basename(path)}\n" + f.read()[-12000:])
        return "\n".join(out)

    def start_upload_peers(self):
        """The fake back end (credentials, report) and the fake object store, both HTTPS with
        a test CA made here; returns the environment the viewer needs to reach them."""
        ca_dir = os.path.join(self.dir, "ca")
        subprocess.run(["/bin/bash", os.path.join(PEERS, "make_test_ca.sh"), ca_dir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = os.path.join(self.dir, "backend-script.json")
        answer = {"code": 200, "message": {"identityId": IDENTITY, "bucketId": BUCKET,
                                           "accessKeyId": ACCESS_KEY,
                                           "secretAccessKey": SECRET_KEY, "region": REGION}}
        with open(script, "w") as f:
            json.dump({"/hlvnew/api/s3/user/bucket": [{"body": json.dumps(answer)}],
                       "/hlvnew/api/s3/resource/add": [{"body": json.dumps({"code": 200})}]}, f)
        self.backend_log = os.path.join(self.dir, "backend.jsonl")
        self.store_log = os.path.join(self.dir, "store.jsonl")
        backend = self.start(["/usr/bin/python3", os.path.join(PEERS, "fake_backend.py"),
                              "--cert", os.path.join(ca_dir, "server.pem"),
                              "--key", os.path.join(ca_dir, "server.key"),
                              "--script", script, "--record", self.backend_log],
                             "backend.err", stdout=subprocess.PIPE, text=True)
        store = self.start(["/usr/bin/python3", os.path.join(PEERS, "fake_object_store.py"),
                            "--ca-dir", ca_dir, "--names", f"{BUCKET}.s3.{REGION}.localhost",
                            "--access-key", ACCESS_KEY, "--secret-key", SECRET_KEY,
                            "--record", self.store_log],
                           "store.err", stdout=subprocess.PIPE, text=True)
        ports = []
        for p in (backend, store):
            line = p.stdout.readline().split()
            self.assertEqual(line[:1], ["PORT"], "a peer did not start\n" + self.diagnostics())
            ports.append(int(line[1]))
        return {"HALVANE_ORIGIN_JSP": f"https://localhost:{ports[0]}",
                "HALVANE_OBJECT_STORE_DOMAIN": f"localhost:{ports[1]}",
                "HALVANE_CA_FILE": os.path.join(ca_dir, "ca.pem")}

    def records(self, path):
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def backend_calls(self, target):
        return [r for r in self.records(self.backend_log) if r.get("target") == target]

    def viewer_log(self):
        path = os.path.join(self.root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_collaboration_features(self):
        address = test_loopback(128)
        self.root = os.path.join(self.dir, "root")
        folder = os.path.join(self.root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS,
                           "viewerToken": "tok en+1", "proxyTopic": "ana@example.com"}, f)
        desktop = os.path.join(self.dir, "Desktop")
        documents = os.path.join(self.dir, "Documents")
        os.makedirs(desktop)
        os.makedirs(documents)
        self.input_log = os.path.join(self.dir, "input.jsonl")
        self.banner_log = os.path.join(self.dir, "banners.jsonl")
        self.control_path = os.path.join(self.dir, "host-control")
        daemon = self.start(["/usr/bin/python3", os.path.join(PEERS, "fake_notification_daemon.py"),
                             self.banner_log], "daemon.err", stdout=subprocess.PIPE,
                            stdin=subprocess.PIPE, text=True)
        self.assertEqual(daemon.stdout.readline().strip(), "READY")
        upload_env = self.start_upload_peers()
        stream = os.path.join(self.dir, "pattern.h264")
        self.ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-t", "2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "10",
                    "-profile:v", "baseline", "-x264-params", "repeat-headers=1",
                    "-f", "h264", stream)
        self.start([FAKE_HOST, "--listen", address, "--port", "5970", "--major", "7", "--minor",
                    "24", "--key", "secret", "--desktop-name", DESKTOP_NAME,
                    "--input-log", self.input_log, "--control", self.control_path,
                    "--answer-web-id", WEB_ID,
                    "--host-info-static", json.dumps(STATIC_INFO),
                    "--host-info-dynamic", json.dumps(DYNAMIC_INFO),
                    "--stream", stream, "--fps", "10", "--repeat", "0"],
                   "host.log")
        display = self.start_display("1280x1024x24")
        env = dict(os.environ, HALVANE_ROOT=self.root, HALVANE_BUNDLE_PATH=BUNDLE,
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_DESKTOP_DIR=desktop, XDG_DOCUMENTS_DIR=documents, TZ="UTC",
                   QTWEBENGINE_DISABLE_SANDBOX="1", LIBGL_ALWAYS_SOFTWARE="1",
                   QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
                   # The page's own controls and texts on the accessibility bus.
                   QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY="1", **upload_env)
        env.pop("WAYLAND_DISPLAY", None)
        # Loopback only: no proxy from the environment may take the TLS links elsewhere.
        for name in ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                     "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        self.view = self.start([VIEW, "-"], "view.err", env=env, stdin=subprocess.PIPE)
        launch = {"host_name": "Studio", "user_name": "ana@example.com", "password": "pw",
                  "host_key": "secret", "session_type": "2", "viewer_token": "token",
                  "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-9",
                  "host_ip": address, "host_publicip": PUBLIC_ADDRESS}
        self.view.stdin.write(json.dumps(launch).encode() + b"\n")
        self.view.stdin.close()
        xenv = dict(os.environ, DISPLAY=display)

        # Chat: mid-session the host asks for the chat window (the viewer says so with -1)
        # and greets in the same breath, in one write: the viewer reads the text before its
        # main thread can have made the window.
        def chat(length, body=b""):
            return bytes([11, 0, 0, 0, 0]) + length.to_bytes(4, "big", signed=True) + body
        greeting = b"right behind the request\0"
        self.host_says("raw=" + (chat(-4) + chat(len(greeting), greeting)).hex())
        title = DESKTOP_NAME + " - Chat"
        self.wait_until("no chat window", lambda: shown_window(display, title) is not None)
        self.wait_for_chats([-1])
        # The host's user types: the label shows, and goes with the text, shown trimmed
        # after the host's name.
        self.host_says("chat-code=-5")
        self.wait_until("the typing label did not show", lambda: self.showing("typingLabel"))
        self.host_says("chat=  hello from the host <b>x</b>\n\n")
        conversation = self.control("remoteMsg")

        def shown():
            text = conversation.get_text_iface()
            return text.get_text(0, text.get_character_count())
        self.wait_until_msg = lambda: f"conversation: {shown()!r}"
        self.wait_until("the host's text is not shown", lambda: (
            DESKTOP_NAME + ": hello from the host <b>x</b>") in shown())
        assert shown().startswith(DESKTOP_NAME + ": right behind the request\n"), \
            f"the text sent right behind the chat request is lost: {shown()!r}"
        self.wait_until("the typing label stayed", lambda: not self.showing("typingLabel"))
        # Bytes that are not UTF-8 (Latin-1 here) show as replacement characters.
        self.host_says(b"chat=caf\xe9 au lait")
        self.wait_until("the Latin-1 text is not shown", lambda: (
            DESKTOP_NAME + ": caf\ufffd au lait") in shown())
        wid = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"],
                             capture_output=True, text=True, env=xenv).stdout.split()[0]
        field = self.control("localMsg")
        before = len(self.chats())
        # A mapped window may not take keys yet: type the first letter until the host hears
        # that the viewer's user is typing, then the rest.
        for _ in range(20):
            subprocess.run(["xdotool", "windowactivate", "--sync", wid], env=xenv)
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv)
            field.get_component_iface().grab_focus()
            subprocess.run(["xdotool", "type", "--delay", "50", "h"], check=True, env=xenv)
            deadline = time.time() + 5
            while -5 not in self.chats(before) and time.time() < deadline:
                time.sleep(0.1)
            if -5 in self.chats(before):
                break
        subprocess.run(["xdotool", "type", "--delay", "50", "i"], check=True, env=xenv)
        subprocess.run(["xdotool", "key", "Return"], check=True, env=xenv)
        self.wait_for_chats([-5, "hi\n", -6], before)
        self.wait_until("the viewer's text is not shown",
                        lambda: shown().rstrip().endswith(": hi"))
        # A flood of host texts in one write, a long one among them: the conversation
        # stays within its cap, a long text shows its start, and the last text arrives.
        flood = b"".join(chat(1024, b"%04d" % i + b"f" * 1019 + b"\0") for i in range(300))
        last = b"last of the flood\0"
        flood += chat(20000, b"L" * 19999 + b"\0") + chat(len(last), last)
        self.host_says("raw=" + flood.hex())
        self.wait_until_msg = lambda: f"conversation: {len(shown())} {shown()[-300:]!r}"
        self.wait_until("the flood's last text is not shown",
                        lambda: shown().rstrip().endswith(": last of the flood"))
        count = conversation.get_text_iface().get_character_count()
        assert count <= 256 * 1024, f"the conversation holds {count} characters"
        assert "L" * 8192 in shown() and "L" * 8193 not in shown(), \
            "a long host text shows its first 8 KB only"
        self.wait_until_msg = None
        # The host closes the chat: the window goes, and says so with -2.
        before = len(self.chats())
        self.host_says("chat-code=-2")
        self.wait_until("the chat window stayed", lambda: shown_window(display, title) is None)
        self.wait_for_chats([-2], before)

        # Snapshot from the session menu; a Mac host of 7.6.25 is asked for the web session
        # id once the upload credentials are in, and the host's answer sends the picture to
        # the object store under that id, then reports it to the back end.
        self.wait_until("no upload credentials",
                        lambda: "fetchBucketIdAndAWSId SUCESS" in self.viewer_log())
        self.press_menu_item("Take Screenshot")
        shots = []
        self.wait_until("no snapshot on the desktop", lambda: shots.extend(
            n for n in os.listdir(desktop) if n.endswith(".png")) or bool(shots))
        name = shots[0]
        self.assertRegex(name, r"^Halvane \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d [AP]M\.png$")
        with open(os.path.join(desktop, name), "rb") as f:
            picture = f.read()
        self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
        self.wait_until("the host was not asked for the web session id", lambda: any(
            m.get("name") == "web-id" for m in self.inputs("byte")))
        self.wait_until("no snapshot banner", lambda: any(
            b.endswith("saved on your desktop successfully") and ":" in b for b in self.banners()))
        taken = time.strptime(name[len("Halvane "):-len(".png")], "%Y-%m-%d %I.%M.%S %p")
        key = (f"/{IDENTITY}/{WEB_ID}/Halvane_Connection_{time.strftime('%Y%m%d', taken)}_"
               f"{time.strftime('%H%M%S', taken)}_Snapshot_1.png")
        self.wait_until_msg = lambda: f"store: {self.records(self.store_log)}"
        self.wait_until("the snapshot did not reach the object store",
                        lambda: bool(self.records(self.store_log)))
        put = self.records(self.store_log)[0]
        self.assertEqual(put["path"], key)
        self.assertTrue(put["authorization_ok"], put)
        self.assertEqual(put["body_length"], len(picture))
        self.wait_until_msg = lambda: f"back end: {self.records(self.backend_log)}"
        self.wait_until("the upload was not reported",
                        lambda: bool(self.backend_calls("/hlvnew/api/s3/resource/add")))
        self.wait_until_msg = None
        report = urllib.parse.parse_qs(self.backend_calls("/hlvnew/api/s3/resource/add")[0]["body"])
        self.assertEqual(report["sessionId"], [WEB_ID])
        self.assertEqual(report["identityId"], [IDENTITY])
        self.assertEqual(report["bucketId"], [BUCKET])
        self.assertEqual(report["resourceName"], [key.rsplit("/", 1)[1]])

        self.press_menu_item("Start Recording")
        movies_dir = os.path.join(documents, "Halvane")

        def movie_growing():
            # Each encoded picture reaches the file as it comes: a few pictures in.
            if not os.path.isdir(movies_dir):
                return False
            sizes = [os.path.getsize(os.path.join(movies_dir, n)) for n in os.listdir(movies_dir)]
            return bool(sizes) and max(sizes) > 8 * 1024
        self.wait_until("the recording wrote no pictures", movie_growing)
        self.press_menu_item("Start Recording")  # pressed again while recording: nothing
        self.press_menu_item("Stop Recording")
        self.wait_until("no recording banner", lambda: any(
            b.startswith("Recordings are saved in ") for b in self.banners()))
        movies = [n for n in os.listdir(movies_dir) if n.endswith(".m4v")]
        self.assertEqual(len(movies), 1, movies)
        self.assertRegex(movies[0], r"^Recording_\d{8}_\d{6}\.m4v$")
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json",
             os.path.join(movies_dir, movies[0])], capture_output=True, text=True).stdout)
        self.assertEqual(probe["format"]["tags"]["major_brand"], "qt  ")
        self.assertEqual(probe["streams"][0]["codec_name"], "h264")
        self.assertGreater(float(probe["format"]["duration"]), 0.2)

        # Whiteboard: made off with the pointer chosen; the pen sends its whole state.
        at = len(self.stream())
        self.press_menu_item("Whiteboard")
        off = json.dumps({"state": "0", "tool": "1"}, indent=2).encode()
        self.wait_until("no whiteboard messages", lambda: self.stream().count("81", at) > 0)
        self.wait_until("no whiteboard window",
                        lambda: self.find(self.app(), "HLVViewerWhiteBoardWindow") is not None)
        # A checkable button offers only "toggle" over the bus, which is no click: click it.
        self.click(self.control("penButton"), xenv)
        got = []

        def whiteboard_messages():
            s = bytes.fromhex(self.stream())
            got.clear()
            i = 0
            while True:
                i = s.find(b"\x81\x00\x00", i)
                if i < 0:
                    return got
                n = struct.unpack(">I", s[i + 1:i + 5])[0]
                try:
                    got.append(json.loads(s[i + 5:i + 5 + n]))
                except ValueError:
                    pass
                i += 5 + n
        self.wait_until_msg = lambda: f"whiteboard messages: {got}"
        self.wait_until("no pen state at the host", lambda: {
            "state": "1", "tool": "2", "pen_color": 0, "pen_width": 4} in whiteboard_messages())
        self.assertIn(json.loads(off), got)

        # Health window: opening asks for the dynamic information; the host's texts then
        # reach the page; closing stops them.
        self.press_menu_item("System Information")
        dyn_on = json.dumps({"type": "dynamic", "state": "1"}, indent=2).encode()
        self.wait_for_sent([length_message(250, dyn_on)])
        self.wait_until("no health window",
                        lambda: self.find(self.app(), "HLVHealthCheckWindow") is not None)
        page = []
        self.wait_until_msg = lambda: f"page: {page[-1:]}"

        def page_shows():
            page.append(self.texts(self.find(self.app(), "HLVHealthCheckWindow")))
            joined = "\n".join(page[-1])
            return all(t in joined for t in ("macOS 14.5", "Mac mini", "37 percent"))
        self.wait_until("the host's information is not on the page", page_shows)
        self.wait_until_msg = None
        self.press_menu_item("System Information")
        dyn_off = json.dumps({"type": "dynamic", "state": "0"}, indent=2).encode()
        self.wait_for_sent([length_message(250, dyn_off)])

        # A quit from outside ends the session: the closing byte goes straight onto the
        # link before the program ends (the send queue may still put an acknowledgement or
        # a quality change after it).
        before = len(self.stream())
        self.view.send_signal(signal.SIGTERM)
        self.view.wait(timeout=60)

        def closed():
            s = self.stream()
            return any(s[i:i + 2] == "7b" for i in range(before, len(s) - 1, 2))
        deadline = time.time() + 60
        while not closed() and time.time() < deadline:
            time.sleep(0.1)
        self.assertTrue(closed(), "the host did not get the closing byte: ..."
                        + self.stream()[before:][-80:] + "\n" + self.diagnostics())
        daemon.stdin.close()


if __name__ == "__main__":
    unittest.main()
