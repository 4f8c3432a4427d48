#!/usr/bin/python3
"""The host-side suite as our programs meet it: it listens on the session bus and reads the
shared preference file, and does nothing else. Tests and the demo use it as a recorder.

    fake_suite.py [--record R] [--prefs P] [--quiet]

Prints "READY" once it listens, then one JSON line per notification our programs post (the
D-Bus signal Posted(s name, s object, a{sv} userInfo) on /com/halvane/Notifications,
interface com.halvane.Notifications):
    {"name", "object", "userInfo": {key: {"kind": "s"|"x"|"b"|"d"|"a{sv}"|"av", "value"}},
     "sender_uid"}
The kind is the D-Bus type the value travelled as, so a test can tell an integer from a
Boolean. With --record R the same lines are appended to R (flushed at once). With --prefs P,
every "EnableAction", "DisableAction" and "ENABELE_BOTH_HOST" line gets "prefs": the keys
of the shared preference file P that the suite reads for its service ("isServiceEnabled",
"IsInstanstAccessEnabled", "ConfiguredState"...), as plistlib reads them at that moment.
--quiet: nothing on standard output but "READY" (the record file still gets every line).
Ends on SIGTERM or SIGINT.
"""

import argparse
import json
import os
import plistlib
import signal
import sys

import dbus
import dbus.bus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"
SERVICE_KEYS = ("isServiceEnabled", "IsInstanstAccessEnabled", "ConfiguredState",
                "ConnectionType", "InstantUsername", "InstantHostKey", "InstantHostID",
                "HostDescriptionInstant", "hostID")


def kind_of(value):
    if isinstance(value, dbus.Boolean):
        return "b", bool(value)
    if isinstance(value, (dbus.Int64, dbus.Int32, dbus.Int16, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return "x", int(value)
    if isinstance(value, dbus.Double):
        return "d", float(value)
    if isinstance(value, dbus.Dictionary):
        return "a{sv}", {str(k): describe(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, list)):
        return "av", [describe(v) for v in value]
    return "s", str(value)


def describe(value):
    kind, plain = kind_of(value)
    return {"kind": kind, "value": plain}


def read_prefs(path):
    try:
        with open(path, "rb") as f:
            data = plistlib.load(f)
    except Exception as error:  # the suite copes with a file being rewritten
        return {"error": str(error)}
    return {k: data[k] for k in SERVICE_KEYS if k in data}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record")
    parser.add_argument("--prefs")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    record = open(args.record, "a", encoding="utf-8") if args.record else None

    def on_posted(name, obj, info, sender=None):
        uid = None
        try:
            uid = int(bus.get_unix_user(sender)) if sender else None
        except dbus.DBusException:
            pass
        entry = {"name": str(name), "object": str(obj),
                 "userInfo": {str(k): describe(v) for k, v in info.items()},
                 "sender_uid": uid}
        if args.prefs and str(name) in ("EnableAction", "DisableAction", "ENABELE_BOTH_HOST"):
            entry["prefs"] = read_prefs(args.prefs)
        line = json.dumps(entry, sort_keys=True, default=str)
        if record:
            record.write(line + "\n")
            record.flush()
        if not args.quiet:
            print(line, flush=True)

    bus.add_signal_receiver(on_posted, signal_name="Posted", dbus_interface=IFACE, path=PATH,
                            sender_keyword="sender")
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda *_: loop.quit() or False)
    # A round trip first: once it answers, the match rule is in place.
    bus.get_unix_user("org.freedesktop.DBus")
    print("READY", flush=True)
    loop.run()
    if record:
        record.close()


if __name__ == "__main__":
    sys.exit(main())
