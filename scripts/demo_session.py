#!/usr/bin/python3
"""Runs one HalvaneView session against the local test peers: the fake host listens on
127.0.0.2:5970 and streams a moving test pattern made by ffmpeg; HalvaneView gets sample
session parameters on standard input and connects over the direct link. Prints what the
program logs and the notifications it posts, then ends the session the way the main
program does. The session's preferences are written beforehand by the main program's
preference managers (halvane-prefs-tool), the two secrets into a keyring of the demo's
own; both files are printed as plistlib reads them, secrets masked.

usage: demo_session.py HALVANEVIEW FAKE_HOST PREFS_TOOL [SECONDS]"""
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

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"
HOST = "127.0.0.2"
PUBLIC = "203.0.113.10"  # documentation range: only compared, never reached; the prefs tool
                         # stores it as this computer's external address
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
PREFS = "Library/Application Support/HLVViewForMac"
SECRET_WORDS = ("password", "token", "secret")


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


def main():
    view, fake_host, prefs_tool = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 15
    work = tempfile.mkdtemp(prefix="halvane-demo-")
    root = os.path.join(work, "root")

    stream = os.path.join(work, "pattern.h264")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "10",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "30",
                    "-x264-params", "repeat-headers=1", "-f", "h264", stream], check=True)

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

    host = subprocess.Popen(
        [fake_host, "--listen", HOST, "--port", "5970", "--major", "7", "--minor", "6",
         "--key", "demo-key", "--monitor-text", "1||1||1280*720||1280*720",
         "--stream", stream, "--fps", "30", "--repeat", "0"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    params = {
        "host_name": "Demo%20Host", "user_name": "demo@example.com", "password": "demo-password",
        "host_key": "demo-key", "session_type": "2", "viewer_token": "demo-token",
        "proxy_topic": "demo-topic", "connection_broker": "localhost", "host_ip": HOST,
        "host_os": "2", "host_version": "7.6.25", "owner_topicid": "owner",
        "host_machineid": "DEMO-1", "host_osversion": "14.2.1", "host_publicip": PUBLIC,
        "hostOsname": "demo", "hostOspass": "demo-os-password",
    }
    env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE)
    command = [view, "-"]
    shot = None
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        # No screen here: run on a virtual one and save what the window shows.
        shot = os.path.join(work, "session-window.ppm")
        env["HALVANE_WINDOW_DUMP"] = shot
        env["QT_QPA_PLATFORM"] = "xcb"
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24"] + command
    print("Starting HalvaneView against the fake host at %s:5970 (files under %s)" % (HOST, work))
    proc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, start_new_session=True)
    proc.stdin.write(json.dumps(params).encode())
    proc.stdin.close()

    log_path = os.path.join(prefs, "HalvaneView7.log")
    shown = 0
    deadline = time.time() + seconds
    while time.time() < deadline and proc.poll() is None:
        time.sleep(0.25)
        try:
            lines = open(log_path, encoding="utf-8").read().splitlines()
        except FileNotFoundError:
            continue
        for line in lines[shown:]:
            if line:
                print("  log  " + line)
        shown = len(lines)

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
    time.sleep(0.3)
    print("HalvaneView exited with status %d" % status)
    if shot and os.path.exists(shot):
        png = shot[:-4] + ".png"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", shot, png])
        print("What the session window showed: %s" % png)


if __name__ == "__main__":
    main()
    sys.stdout.flush()
    # The bus bindings are not safe to tear down with the interpreter: leave at once.
    os._exit(0)
