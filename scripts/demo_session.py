#!/usr/bin/python3
"""Runs one HalvaneView session with sample parameters in a scratch root, prints its log
lines and the notifications it posts, and ends it the way the main program would."""
import json
import os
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


def main():
    view = sys.argv[1]
    root = tempfile.mkdtemp(prefix="halvane-demo-")
    env = dict(os.environ, HALVANE_ROOT=root,
               HALVANE_BUNDLE_PATH="/Library/Application Support/HLVViewForMac/HalvaneView.app")
    if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
        env["QT_QPA_PLATFORM"] = "offscreen"

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def posted(name, obj, info):
        print("  notification  %s %s" % (name, json.dumps({str(k): str(v) for k, v in info.items()})))

    bus.add_signal_receiver(posted, signal_name="Posted", dbus_interface=IFACE, path=PATH)
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()

    params = {
        "host_name": "Demo%20Host", "user_name": "demo@example.com", "password": "demo-password",
        "host_key": "demo-key", "session_type": "2", "viewer_token": "demo-token",
        "proxy_topic": "demo-topic", "connection_broker": "localhost", "host_ip": "127.0.0.2",
        "host_os": "1", "host_version": "7.6.25", "owner_topicid": "owner", "host_machineid": "DEMO-1",
        "host_osversion": "10.0.19045", "host_publicip": "", "hostOsname": "demo",
        "hostOspass": "demo-os-password", "host_proxies": [], "host_withproxy": "",
    }
    print("Starting HalvaneView (root %s)" % root)
    proc = subprocess.Popen([view, "-"], env=env, stdin=subprocess.PIPE)
    proc.stdin.write(json.dumps(params).encode())
    proc.stdin.close()

    log_path = os.path.join(root, "Library/Application Support/HLVViewForMac/HalvaneView7.log")
    shown = 0
    deadline = time.time() + 4
    while time.time() < deadline:
        time.sleep(0.25)
        try:
            text = open(log_path, encoding="utf-8").read()
        except FileNotFoundError:
            continue
        for line in text.splitlines()[shown:]:
            if line:
                print("  log  " + line)
        shown = len(text.splitlines())

    print("Ending the session as the main program does (HalvaneConnectionAborted)")
    msg = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
    msg.append("HalvaneConnectionAborted", "", dbus.Dictionary({"hostName": "Demo Host"}, signature="sv"),
               signature="ssa{sv}")
    bus.send_message(msg)
    status = proc.wait(timeout=10)
    time.sleep(0.3)
    print("HalvaneView exited with status %d" % status)


if __name__ == "__main__":
    main()
