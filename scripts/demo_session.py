#!/usr/bin/python3
"""Runs one HalvaneView session against the local test peers: the fake host listens on
port 5970 of a loopback address of the demo's own (127.A.B.2) and streams the desktop of a host with three monitors (5760x1080: three
ffmpeg test patterns side by side, the middle one moving; a layout with negative origins and
the displays' names), so the View menu offers Monitors and Screen Resolution and the host
answers each switch as a real one would; HalvaneView gets sample
session parameters on standard input and connects over the direct link. Prints what the
program logs and the notifications it posts, then ends the session the way the main
program does. The session's preferences are written beforehand by the main program's
preference managers (halvane-prefs-tool), the two secrets into a keyring of the demo's
own; both files are printed as plistlib reads them, secrets masked.

Before that, the main program's web-service client signs in to a local fake back end (the
calls are printed as the back end recorded them, secrets masked). While the session runs,
the fake host prints every input message it decodes, so typing and clicking in the window
show here; on a virtual screen the demo types and clicks a little itself. The host sets this
computer's clipboard (the demo prints what `xclip -o` reads), and the demo copies a text that
the host then prints as received. The host streams a
tone with its picture: pressing the toolbar's sound button plays it (on a virtual screen the
demo presses it and SDL's "disk" driver keeps what played). On a virtual screen the demo
then chooses View > Monitors > "All Monitors (Multiple Windows)" with xdotool (finding the
items over the accessibility bus) and saves a picture of each monitor's window. Then the host
opens the chat and greets (a person at the host, through the fake host's control socket); on a
virtual screen the demo answers in the chat window, records the session for 5 seconds from the
session menu and prints what ffprobe reads of each movie, and takes a snapshot and prints its
path and size (pictures and movies go to the demo's own Desktop and Documents folders). Last,
the main program's controls gallery is shown on a virtual screen and its picture saved beside
the session window's.

usage: demo_session.py HALVANEVIEW FAKE_HOST PREFS_TOOL SIGNIN_DEMO GALLERY [SECONDS]"""
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gzip
import socket
import struct

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import atspitree  # noqa: E402
import screen  # noqa: E402
from xdisplay import shown_window, start_xvfb, toolbar_button  # noqa: E402
from demo_pattern import free_loopback, make_desktop, three_monitors  # noqa: E402

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"
# Another demo's or test's fake host may hold the port on a fixed address; the session
# would then meet that host, not this demo's.
HOST = free_loopback()
PUBLIC = "203.0.113.10"  # documentation range: only compared, never reached; the prefs tool
                         # stores it as this computer's external address
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PREFS = "Library/Application Support/HLVViewForMac"
SECRET_WORDS = ("password", "token", "secret")

HOST_CLIPBOARD = "Text from the host's clipboard"
DEMO_CLIPBOARD = "Text copied here by the demo"
MONITOR_TITLES = ["Demo Host - Monitor 2 - Left Panel", "Demo Host - Monitor 3 - Right Panel"]


def masked(value, key=""):
    """The value with every secret-looking entry replaced by asterisks."""
    if isinstance(value, dict):
        return {k: masked(v, k) for k, v in value.items()}
    if isinstance(value, list):
        return [masked(v) for v in value]
    if isinstance(value, str) and value and any(w in key.lower() for w in SECRET_WORDS):
        return "*" * 8
    return value


def write_preferences(tool, root, work):
    """Writes the session's preferences through our managers, on a private bus with an
    unlocked keyring of its own (when gnome-keyring is installed), so no real keyring is
    touched. Then prints both files and where the secrets went."""
    env = dict(os.environ, HALVANE_ROOT=root)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(work, "keyring", name.lower())
        os.makedirs(env[name], mode=0o700)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                           text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    keyring = None
    if shutil.which("gnome-keyring-daemon"):
        keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        keyring.stdin.write(b"demo-keyring-password")
        keyring.stdin.close()
        deadline = time.time() + 10
        while time.time() < deadline and "true" not in subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"], env=env, capture_output=True,
                text=True).stdout:
            time.sleep(0.05)
    try:
        written = subprocess.run([tool, "demo"], env=env, capture_output=True, text=True,
                                 timeout=60)
        print("Preferences written through the managers: %s" % written.stdout.strip())
        if written.returncode != 0:
            sys.stderr.write(written.stderr)
            raise SystemExit("halvane-prefs-tool demo failed")
        for name in (".HostPref.plist", ".ViewerPref.plist"):
            with open(os.path.join(root, PREFS, name), "rb") as f:
                content = plistlib.load(f)
            print("%s as plistlib reads it (secrets masked):" % name)
            for line in json.dumps(masked(content), indent=2, sort_keys=True,
                                   default=repr).splitlines():
                print("  " + line)
        back = subprocess.run([tool, "read-secrets"], env=env, capture_output=True,
                              text=True, timeout=60).stdout.splitlines()
        for line in back:
            item, _, value = line.partition("=")
            print("  secret store  %s: %s" % (item, "*" * 8 if value else "(none)"))
    finally:
        for p in (keyring, bus):
            if p:
                p.terminate()
                p.wait()


SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sign_in(tool, root, work):
    """Signs in to the fake back end through the web-service client, as the main program
    will: the tool prints each call as the back end received it and what it decoded."""
    ca = os.path.join(work, "ca")
    subprocess.run([os.path.join(SOURCE, "tests/peers/make_test_ca.sh"), ca], check=True)
    record = os.path.join(work, "backend-requests.jsonl")
    backend = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(SOURCE, "tests/peers/fake_backend.py"),
         "--cert", os.path.join(ca, "server.pem"), "--key", os.path.join(ca, "server.key"),
         "--script", os.path.join(SOURCE, "tests/tools/signin_demo_backend.json"),
         "--record", record], stdout=subprocess.PIPE, text=True)
    try:
        port = backend.stdout.readline().split()[1]
        env = dict(os.environ, HALVANE_ROOT=root,
                   HALVANE_ORIGIN_JSP="https://localhost:%s" % port,
                   HALVANE_CA_FILE=os.path.join(ca, "ca.pem"))
        print("Signing in to the fake back end at https://localhost:%s" % port)
        out = subprocess.run([tool, "--record", record], env=env, capture_output=True,
                             text=True, timeout=120)
        for line in out.stdout.splitlines():
            print("  " + line)
        if out.returncode != 0:
            sys.stderr.write(out.stderr)
            raise SystemExit("halvane-signin-demo failed")
    finally:
        backend.terminate()
        backend.wait()


def start_display(screen="1600x1000x24"):
    """An X server of our own on a free display number; returns (process, ":N")."""
    started = start_xvfb(screen)
    if started is None:
        raise SystemExit("Xvfb did not start")
    return started

def show_gallery(gallery, work):
    """The main program's controls, light and dark, on a virtual screen; saves pictures."""
    for mode in ("light", "dark"):
        xvfb, display = start_display()
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   HALVANE_ROOT=os.path.join(work, "gallery-root"))
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the gallery's palette decides
        proc = subprocess.Popen([gallery] + (["--dark"] if mode == "dark" else []), env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                start_new_session=True)
        try:
            for line in proc.stdout:
                if line.strip() == "ready":
                    break
            png = os.path.join(work, "controls-gallery-%s.png" % mode)
            screen.grab(display, png=png)
            print("The main program's controls (%s): %s" % (mode, png))
        finally:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            xvfb.terminate()
            xvfb.wait()


def choose_multiple_windows(display):
    """View > Monitors > "All Monitors (Multiple Windows)", clicked with xdotool where the
    accessibility bus says the items are. False when the bus cannot be read here."""
    Atspi = accessibility()
    if Atspi is None:
        return False
    missing = atspitree.click_menu_path(
        Atspi, display, ["View", "Monitors", "All Monitors (Multiple Windows)"])
    if missing is not None:
        print("  (the menu item %r did not show)" % missing)
        return False
    return True


def save_monitor_windows(display, work):
    """Puts the session window and the monitor windows side by side, then saves a picture of
    each; returns their paths."""
    xenv = dict(os.environ, DISPLAY=display)
    titles = ["HalvaneView"] + MONITOR_TITLES
    deadline = time.time() + 30
    while time.time() < deadline and not all(shown_window(display, t) for t in titles):
        time.sleep(0.2)
    x = 0
    for title in titles:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=xenv, capture_output=True, text=True).stdout.split()
        window = shown_window(display, title)
        if not found or not window:
            print("  (no window %r)" % title)
            return []
        subprocess.run(["xdotool", "windowmove", "--sync", found[0], str(x), "0"], env=xenv)
        x += window[2] + 260  # room for the session window's drawer
    time.sleep(2)  # a few frames into the moved windows
    ppm = os.path.join(work, "monitors.ppm")
    screen.grab(display, ppm=ppm)  # one frame for every window
    paths = []
    for n, title in enumerate(titles, start=1):
        wx, wy, ww, wh = shown_window(display, title)
        png = os.path.join(work, "monitor-window-%d.png" % n)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", ppm, "-vf",
                        "crop=%d:%d:%d:%d" % (ww, wh, wx, wy), png], check=True)
        paths.append((title, png))
    return paths


def collab_host_options(work):
    """The fake host's options for the chat step: its control socket."""
    return ["--control", os.path.join(work, "host-control")]


def host_says(work, line, guard=60):
    """Sends one message from the host mid-session (a person at the host); True when sent."""
    deadline = time.time() + guard
    answer = ""
    while time.time() < deadline:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
                c.connect(os.path.join(work, "host-control"))
                c.sendall(line.encode() + b"\n")
                answer = c.makefile().readline().strip()
                if answer == "OK":
                    return True
        except OSError as e:
            answer = str(e)
        time.sleep(0.2)  # no session yet
    print("  (the host answered %r)" % answer)
    return False


def accessibility():
    Atspi = atspitree.load()
    if Atspi is None:
        print("  (the accessibility bus cannot be read: gir1.2-atspi-2.0 is missing)")
    return Atspi


def control(Atspi, name, role=None, guard=60):
    """The program's control of this accessible name (its outlet name), once it is there."""
    deadline = time.time() + guard
    while time.time() < deadline:
        node = atspitree.named(Atspi, name, role)
        if node is not None:
            return node
        time.sleep(0.2)
    print("  (no control %r on the accessibility bus)" % name)
    return None


def press_menu_item(Atspi, title, guard=60):
    deadline = time.time() + guard
    while time.time() < deadline:
        item = control(Atspi, title, "menu item")
        if item is None:
            return False
        try:
            action = item.get_action_iface()
            names = [action.get_action_name(i).lower() for i in range(action.get_n_actions())]
            action.do_action(names.index("press") if "press" in names else 0)
            return True
        except Exception:  # the program was busy and did not answer in time: ask again
            time.sleep(0.2)
    print("  (the menu item %r could not be pressed)" % title)
    return False


def text_of(node):
    try:
        text = node.get_text_iface()
        return text.get_text(0, text.get_character_count()) if text is not None else ""
    except Exception:  # busy: nothing this time
        return ""


def chat_step(work, display, input_log):
    """The host opens the chat and greets; on a virtual screen the demo answers."""
    greeting = "Hello from the demo host! Can you see my screen?"
    print("The host opens the chat and greets: %r" % greeting)
    if not host_says(work, "chat-code=-4"):
        print("  (the host could not send: no session)")
        return
    # The greeting right behind the request: it shows in the window the request opens.
    host_says(work, "chat=" + greeting)
    Atspi = accessibility() if display else None
    conversation = Atspi and control(Atspi, "remoteMsg")
    if display is None:
        print("  Answer in the chat window: the host prints what it receives")
        return
    field = conversation and control(Atspi, "localMsg")
    if field is None:
        return
    deadline = time.time() + 30
    while greeting not in text_of(conversation) and time.time() < deadline:
        time.sleep(0.2)
    print("  The chat window shows: %r" % text_of(conversation).strip())
    answer = "Yes, I can. Thanks!"
    print("  Answering %r in the chat window (xdotool)" % answer)
    xenv = dict(os.environ, DISPLAY=display)
    sent = 0
    for _ in range(10):  # a mapped window may not take keys yet
        try:
            field.get_component_iface().grab_focus()
        except Exception:  # busy: the keys go where the focus is
            pass
        subprocess.run(["xdotool", "type", "--delay", "30", answer], env=xenv)
        subprocess.run(["xdotool", "key", "Return"], env=xenv)
        deadline = time.time() + 5
        while time.time() < deadline and not sent:
            sent = sum(1 for m in decoded(input_log)
                       if m.get("type") == "chat" and m.get("text") == answer + "\n")
            time.sleep(0.2)
        if sent:
            break
    print("  The host received the answer: %s" % ("yes" if sent else "no"))
    print("  The chat window shows: %r" % text_of(conversation).strip())


def decoded(input_log):
    try:
        with open(input_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]
    except (FileNotFoundError, ValueError):
        return []


def recording_step(movies, seconds=5):
    """Records the session for a few seconds from the session menu; prints what ffprobe
    reads of each movie."""
    Atspi = accessibility()
    if Atspi is None:
        return
    print("Recording the session for %d s (session menu: Start Recording, Stop Recording)"
          % seconds)
    if not press_menu_item(Atspi, "Start Recording"):
        return
    time.sleep(seconds)  # what is recorded: a demo, not a test
    if not press_menu_item(Atspi, "Stop Recording"):
        return
    deadline = time.time() + 60
    summaries = {}
    while time.time() < deadline:
        names = sorted(n for n in os.listdir(movies) if n.endswith(".m4v")) \
            if os.path.isdir(movies) else []
        for name in names:
            if name in summaries:
                continue
            probe = subprocess.run(
                ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json",
                 os.path.join(movies, name)], capture_output=True, text=True)
            if probe.returncode == 0:  # readable once the movie is finished
                summaries[name] = json.loads(probe.stdout)
        if names and len(summaries) == len(names):
            break
        time.sleep(0.3)
    if not summaries:
        print("  (no movie in %s)" % movies)
    for name, probe in summaries.items():
        fmt = probe.get("format", {})
        print("  %s (%d bytes)" % (os.path.join(movies, name), int(fmt.get("size", 0))))
        print("    container %s, major brand %r, duration %.2f s" % (
            fmt.get("format_name"), fmt.get("tags", {}).get("major_brand"),
            float(fmt.get("duration", 0))))
        for st in probe.get("streams", []):
            print("    stream %s: %s %s %sx%s, %s frames, %s fps" % (
                st.get("index"), st.get("codec_type"), st.get("codec_name"), st.get("width"),
                st.get("height"), st.get("nb_frames"), st.get("avg_frame_rate")))


def snapshot_step(desktop):
    """Takes a snapshot from the session menu; prints its path and size."""
    Atspi = accessibility()
    if Atspi is None:
        return
    print("Taking a snapshot (session menu: Take Screenshot)")
    before = set(os.listdir(desktop))
    if not press_menu_item(Atspi, "Take Screenshot"):
        return
    deadline = time.time() + 60
    while time.time() < deadline:
        new = [n for n in os.listdir(desktop) if n.endswith(".png") and n not in before]
        if new:
            path = os.path.join(desktop, new[0])
            time.sleep(0.5)  # written in one go; let it land
            with open(path, "rb") as f:
                head = f.read(24)
            width, height = struct.unpack(">II", head[16:24]) if len(head) == 24 else (0, 0)
            print("  %s: %d bytes, %dx%d" % (path, os.path.getsize(path), width, height))
            return
        time.sleep(0.2)
    print("  (no snapshot on %s)" % desktop)


def print_input(path, shown):
    """Prints the input messages the fake host decoded since the last call."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = [l for l in f.read().splitlines()]
    except FileNotFoundError:
        return shown
    for line in lines[shown:]:
        if line:
            print("  host received  " + line)
    return len(lines)


def main():
    view, fake_host, prefs_tool, signin_tool, gallery = sys.argv[1:6]
    seconds = float(sys.argv[6]) if len(sys.argv) > 6 else 15
    work = tempfile.mkdtemp(prefix="halvane-demo-")
    root = os.path.join(work, "root")
    sign_in(signin_tool, root, work)

    stream = os.path.join(work, "desktop.h264")
    make_desktop(stream)

    # The host's sound: a tone, sent as a Windows host of this version sends it.
    tone = os.path.join(work, "tone.aac")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=60",
                    "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", tone], check=True)

    # The direct link is chosen when the LAN option is on and the host's public address is
    # this computer's own: both are among the preferences the tool writes.
    prefs = os.path.join(root, PREFS)
    write_preferences(prefs_tool, root, work)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def posted(name, obj, info):
        print("  notification  %s %s" % (name, json.dumps({str(k): str(v) for k, v in info.items()})))

    bus.add_signal_receiver(posted, signal_name="Posted", dbus_interface=IFACE, path=PATH)
    threading.Thread(target=GLib.MainLoop().run, daemon=True).start()

    input_log = os.path.join(work, "host-input.jsonl")
    host = subprocess.Popen(
        [fake_host, "--listen", HOST, "--port", "5970", "--major", "7", "--minor", "24",
         "--key", "demo-key"] + three_monitors() + [
         "--stream", stream, "--fps", "30", "--repeat", "0", "--input-log", input_log,
         *collab_host_options(work),
         "--sound", tone, "--sound-form", "long",
         # The host's clipboard, as a newer Mac host sends it: plain text, gzip-packed.
         "--send", "clipboard-typed=4003:" + gzip.compress(HOST_CLIPBOARD.encode()).hex()],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    # Its first line is its port once it listens, or why it could not.
    started = host.stdout.readline().strip()
    if not started.startswith("PORT "):
        host.wait()
        raise SystemExit("demo: the fake host did not start: " + started)

    params = {
        "host_name": "Demo%20Host", "user_name": "demo@example.com", "password": "demo-password",
        "host_key": "demo-key", "session_type": "2", "viewer_token": "demo-token",
        "proxy_topic": "demo-topic", "connection_broker": "localhost", "host_ip": HOST,
        "host_os": "2", "host_version": "7.6.25", "owner_topicid": "owner",
        "host_machineid": "DEMO-1", "host_osversion": "14.2.1", "host_publicip": PUBLIC,
        "hostOsname": "demo", "hostOspass": "demo-os-password",
    }
    env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE)
    # Snapshots and movies go to folders of the demo's own.
    desktop = os.path.join(work, "Desktop")
    documents = os.path.join(work, "Documents")
    os.makedirs(desktop)
    os.makedirs(documents)
    env["XDG_DESKTOP_DIR"] = desktop
    env["XDG_DOCUMENTS_DIR"] = documents
    command = [view, "-"]
    shot = None
    xvfb = None
    played = None
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        # No screen here: run on a virtual one and save what the window shows, and what
        # the session plays. Native widget windows let xdotool find the toolbar's buttons.
        shot = os.path.join(work, "session-window.ppm")
        played = os.path.join(work, "played.f32")
        env["HALVANE_WINDOW_DUMP"] = shot
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_USE_NATIVE_WINDOWS"] = "1"
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = played
        # Wide enough for the three monitors' windows side by side.
        xvfb, env["DISPLAY"] = start_display("6400x1300x24")
        # The menus are found over the accessibility bus.
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.a11y.Status", "IsEnabled", "<true>"], capture_output=True)
        with open(os.path.join(prefs, ".ViewerPref.plist"), "rb") as f:
            viewer_prefs = plistlib.load(f)
        # No notice about the host's several monitors, no switching hint: the demo clicks on.
        viewer_prefs.update({"multipleMonitorAlertNO": "YES", "shouldShowShortcutOverlay": True})
        with open(os.path.join(prefs, ".ViewerPref.plist"), "wb") as f:
            plistlib.dump(viewer_prefs, f)
    print("Starting HalvaneView against the fake host at %s:5970 (files under %s)" % (HOST, work))
    proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, start_new_session=True)
    proc.stdin.write(json.dumps(params).encode())
    proc.stdin.close()

    log_path = os.path.join(prefs, "HalvaneView7.log")
    shown = 0
    inputs = 0
    typed = xvfb is None  # on a real screen the user types; on a virtual one the demo does
    copied = xvfb is None  # and copies
    sounded = xvfb is None  # likewise for the sound button
    started = time.time()
    deadline = started + seconds
    while time.time() < deadline and proc.poll() is None:
        time.sleep(0.25)
        inputs = print_input(input_log, inputs)
        if not sounded and time.time() - started > seconds / 4:
            window = shown_window(env["DISPLAY"], "HalvaneView")
            button = window and toolbar_button(env["DISPLAY"], window, 2)
            if button:
                sounded = True
                print("Pressing the toolbar's sound button (xdotool): the host's tone plays")
                subprocess.run(["xdotool", "mousemove", "--sync", str(button[0]), str(button[1]),
                                "click", "1"], env=dict(os.environ, DISPLAY=env["DISPLAY"]))
        if not typed and time.time() - started > seconds / 2:
            typed = True
            xenv = dict(os.environ, DISPLAY=env["DISPLAY"])
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^HalvaneView$"],
                                   env=xenv, capture_output=True, text=True).stdout.split()
            if found:
                print("Typing \"hi\" and clicking in the session window (xdotool)")
                subprocess.run(["xdotool", "windowfocus", "--sync", found[0], "type", "--delay",
                                "50", "hi"], env=xenv)
                subprocess.run(["xdotool", "mousemove", "--window", found[0], "200", "200",
                                "click", "1"], env=xenv)
        if not copied and time.time() - started > seconds * 0.6:
            copied = True
            xenv = dict(os.environ, DISPLAY=env["DISPLAY"])
            # The host sent its clipboard once the session was up; a slow start may still
            # be writing it, so the demo reads again for a few seconds.
            until = time.time() + 10
            while True:
                here = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=xenv,
                                      capture_output=True, text=True).stdout
                if here == HOST_CLIPBOARD or time.time() > until:
                    break
                time.sleep(0.2)
            print("This computer's clipboard (xclip -o), as the host set it: %r" % here)
            print("Copying %r here (xclip): the host receives it" % DEMO_CLIPBOARD)
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=DEMO_CLIPBOARD,
                           env=xenv, text=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            # The session sends it within about a second: type code, length, gzip.
            until = time.time() + 10
            received = None
            while received is None and time.time() < until:
                time.sleep(0.2)
                try:
                    with open(input_log, encoding="utf-8") as f:
                        sent = [json.loads(l) for l in f if l.endswith("\n")]
                except FileNotFoundError:
                    sent = []
                for m in sent:
                    if m.get("byte") == 0x70:
                        wire = bytes.fromhex(m["hex"])
                        received = (int.from_bytes(wire[1:5], "little"),
                                    gzip.decompress(wire[9:]).decode("utf-8", "replace"))
            if received:
                print("The host received this computer's clipboard: type %d, %r" % received)
            else:
                print("The host received no clipboard from this computer")
        try:
            lines = open(log_path, encoding="utf-8").read().splitlines()
        except FileNotFoundError:
            continue
        for line in lines[shown:]:
            if line:
                print("  log  " + line)
        shown = len(lines)

    monitor_pictures = []
    if xvfb and proc.poll() is None:
        print("Choosing View > Monitors > All Monitors (Multiple Windows) (xdotool)")
        if choose_multiple_windows(env["DISPLAY"]):
            monitor_pictures = save_monitor_windows(env["DISPLAY"], work)
        inputs = print_input(input_log, inputs)

    if proc.poll() is None:
        chat_step(work, env["DISPLAY"] if xvfb else None, input_log)
        inputs = print_input(input_log, inputs)
    if xvfb and proc.poll() is None:
        recording_step(os.path.join(documents, "Halvane"))
        snapshot_step(desktop)
        inputs = print_input(input_log, inputs)

    print("Ending the session as the main program does (HalvaneConnectionAborted)")
    msg = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
    msg.append("HalvaneConnectionAborted", "",
               dbus.Dictionary({"hostName": "Demo Host"}, signature="sv"), signature="ssa{sv}")
    bus.send_message(msg)
    try:
        status = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        status = proc.wait()
    os.killpg(host.pid, signal.SIGTERM)
    host.wait()
    print_input(input_log, inputs)
    if xvfb:
        xvfb.terminate()
        xvfb.wait()
    time.sleep(0.3)
    print("HalvaneView exited with status %d" % status)
    if played and os.path.exists(played):
        size = os.path.getsize(played)
        with open(played, "rb") as f:
            data = f.read()
        loud = sum(1 for i in range(0, len(data) - 3, 4) if data[i:i + 4] != b"\0\0\0\0")
        print("The session played %.1f s of sound, %.1f s of it the host's tone: %s"
              % (size / 8 / 44100, loud / 2 / 44100, played))
    if shot and os.path.exists(shot):
        png = shot[:-4] + ".png"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", shot, png])
        print("What the session window showed: %s" % png)
    for title, png in monitor_pictures:
        print("%s: %s" % (title, png))
    show_gallery(gallery, work)


if __name__ == "__main__":
    main()
    sys.stdout.flush()
    # The bus bindings are not safe to tear down with the interpreter: leave at once.
    os._exit(0)
