#!/usr/bin/python3
"""An outside program on the session bus for the notification tests.

Prints every com.halvane.Notifications.Posted signal as one JSON line, each value with
its D-Bus type signature. When it hears the signal named by its first argument it posts,
in order, the notifications listed in the JSON file named by its second argument: a list
of {"name": text, "userInfo": {key: {"t": "s"|"x"|"b"|"d", "v": value}}}. Prints
"READY" once its match rule is in place and exits when its standard input closes.
"""
import ctypes
import json
import os
import sys
import threading

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"


def typed(v):
    if isinstance(v, dbus.Boolean):
        return {"t": "b", "v": bool(v)}
    for cls, sig in ((dbus.Byte, "y"), (dbus.Int32, "i"), (dbus.UInt32, "u"),
                     (dbus.Int64, "x"), (dbus.UInt64, "t")):
        if isinstance(v, cls):
            return {"t": sig, "v": int(v)}
    if isinstance(v, dbus.Double):
        return {"t": "d", "v": float(v)}
    if isinstance(v, dbus.String):
        return {"t": "s", "v": str(v)}
    if isinstance(v, dbus.Dictionary):
        return {"t": "a{%s}" % v.signature, "v": {str(k): typed(x) for k, x in v.items()}}
    if isinstance(v, dbus.Array):
        return {"t": "a%s" % v.signature, "v": [typed(x) for x in v]}
    return {"t": "?", "v": repr(v)}


def value(spec):
    t, v = spec["t"], spec["v"]
    if t == "s":
        return dbus.String(v)
    if t == "x":
        return dbus.Int64(v)
    if t == "b":
        return dbus.Boolean(v)
    if t == "d":
        return dbus.Double(v)
    raise ValueError(t)


def main():
    trigger = sys.argv[1]
    with open(sys.argv[2]) as f:
        posts = json.load(f)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def on_message(_conn, msg):
        if (msg.get_type() != dbus.lowlevel.MESSAGE_TYPE_SIGNAL or msg.get_path() != PATH
                or msg.get_interface() != IFACE or msg.get_member() != "Posted"):
            return
        args = msg.get_args_list()
        print(json.dumps({"name": str(args[0]), "object": str(args[1]),
                          "userInfo": typed(args[2])}), flush=True)
        if str(args[0]) == trigger:
            for p in posts:
                out = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
                info = dbus.Dictionary({k: value(s) for k, s in p["userInfo"].items()},
                                       signature="sv")
                out.append(p["name"], "", info, signature="ssa{sv}")
                bus.send_message(out)

    bus.add_message_filter(on_message)
    bus.add_match_string("type='signal',path='%s',interface='%s',member='Posted'" % (PATH, IFACE))
    print("READY", flush=True)

    def stop_on_eof():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=stop_on_eof, daemon=True).start()
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
    glib.g_main_context_iteration.restype = ctypes.c_int
    while True:
        glib.g_main_context_iteration(None, 1)


if __name__ == "__main__":
    main()
