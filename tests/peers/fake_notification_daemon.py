#!/usr/bin/python3
"""A desktop notification service for the tests, on the bus named by
DBUS_SESSION_BUS_ADDRESS.

Owns org.freedesktop.Notifications and appends every Notify call to the file named by its
first argument as one JSON line {"app", "summary", "body", "actions", "timeout"}. Prints
"READY" once the name is owned and exits when its standard input closes.
"""
import json
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Daemon(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        with open(self.record, "a") as f:
            f.write(json.dumps({"app": str(app), "summary": str(summary), "body": str(body),
                                "actions": [str(a) for a in actions],
                                "replaces": int(replaces), "timeout": int(timeout)}) + "\n")
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "halvane-tests", "1", "1.2")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    daemon = Daemon(bus, sys.argv[1])
    loop = GLib.MainLoop()

    def wait_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_stdin, daemon=True).start()
    print("READY", flush=True)
    loop.run()
    del name, daemon


if __name__ == "__main__":
    main()
