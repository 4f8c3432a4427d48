#!/usr/bin/python3
"""Runs one HalvaneView session against the local test peers: the fake host listens on
127.0.0.2:5970 and streams a moving test pattern made by ffmpeg; HalvaneView gets sample
session parameters on standard input and connects over the direct link. Prints what the
program logs and the notifications it posts, then ends the session the way the main
program does.

usage: demo_session.py HALVANEVIEW FAKE_HOST [SECONDS]"""
import json
import os
import plistlib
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
PUBLIC = "203.0.113.7"  # documentation range: only compared, never reached
BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"


def main():
    view, fake_host = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 15
    work = tempfile.mkdtemp(prefix="halvane-demo-")
    root = os.path.join(work, "root")

    stream = os.path.join(work, "pattern.h264")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "10",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "30",
                    "-x264-params", "repeat-headers=1", "-f", "h264", stream], check=True)

    # The direct link is chosen when the LAN option is on and the host's public address is
    # this computer's own.
    prefs = os.path.join(root, "Library/Application Support/HLVViewForMac")
    os.makedirs(prefs, mode=0o700)
    with open(os.path.join(prefs, ".HostPref.plist"), "wb") as f:
        plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC}, f)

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
