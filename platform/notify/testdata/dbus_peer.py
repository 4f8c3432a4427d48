#!/usr/bin/python3
"""A second, independent D-Bus client for the notification tests.

Listens for com.halvane.Notifications.Posted signals on the session bus and prints each
as one JSON line, every value with its D-Bus type signature. When it receives a signal
named as its first argument, it answers with a Posted signal of its own that carries a
value of every kind. Prints "READY <unique name>" once its match rule is in place and
exits when its standard input closes.

The GLib main context is driven through ctypes so that nothing beyond python3-dbus (and
the GLib it already links) is needed.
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
    """A value as {"t": signature, "v": plain value}, recursively."""
    if isinstance(v, dbus.Boolean):
        return {"t": "b", "v": bool(v)}
    for cls, sig in ((dbus.Byte, "y"), (dbus.Int16, "n"), (dbus.UInt16, "q"),
                     (dbus.Int32, "i"), (dbus.UInt32, "u"), (dbus.Int64, "x"),
                     (dbus.UInt64, "t")):
        if isinstance(v, cls):
            return {"t": sig, "v": int(v)}
    if isinstance(v, dbus.Double):
        return {"t": "d", "v": float(v)}
    if isinstance(v, dbus.ObjectPath):
        return {"t": "o", "v": str(v)}
    if isinstance(v, dbus.Signature):
        return {"t": "g", "v": str(v)}
    if isinstance(v, dbus.String):
        return {"t": "s", "v": str(v)}
    if isinstance(v, dbus.ByteArray):
        return {"t": "ay", "v": list(bytes(v))}
    if isinstance(v, dbus.Dictionary):
        return {"t": "a{%s}" % v.signature, "v": {str(k): typed(x) for k, x in v.items()}}
    if isinstance(v, dbus.Array):
        return {"t": "a%s" % v.signature, "v": [typed(x) for x in v]}
    if isinstance(v, dbus.Struct):
        return {"t": "(%s)" % (v.signature or ""), "v": [typed(x) for x in v]}
    return {"t": "?", "v": repr(v)}


def payload():
    return dbus.Dictionary({
        "text": dbus.String("h\u00e9llo \"w\u00f6rld\"; $HOME"),
        "int": dbus.Int64(-9007199254740993),
        "real": dbus.Double(2.5),
        "flag": dbus.Boolean(True),
        "off": dbus.Boolean(False),
        "data": dbus.ByteArray(b"\x00\x01\xfe\xff"),
        "list": dbus.Array([dbus.String("a"), dbus.Int64(7),
                            dbus.Dictionary({"k": dbus.Boolean(False)}, signature="sv")],
                           signature="v"),
        "dict": dbus.Dictionary({"inner": dbus.Double(0.125),
                                 "deeper": dbus.Dictionary({"n": dbus.Int64(3)},
                                                           signature="sv")},
                                signature="sv"),
        "empty": dbus.Array([], signature="v"),
        "small": dbus.Int32(42),
        "words": dbus.Array(["x", "y"], signature="s"),
    }, signature="sv")


def main():
    trigger = sys.argv[1] if len(sys.argv) > 1 else None
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def on_message(_conn, msg):
        if (msg.get_type() != dbus.lowlevel.MESSAGE_TYPE_SIGNAL or msg.get_path() != PATH
                or msg.get_interface() != IFACE or msg.get_member() != "Posted"):
            return
        args = msg.get_args_list(byte_arrays=True)
        line = {"sender": msg.get_sender(), "signature": msg.get_signature(),
                "args": [typed(a) for a in args]}
        print(json.dumps(line), flush=True)
        if trigger is not None and len(args) >= 1 and str(args[0]) == trigger:
            out = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
            out.append("peer.posted", "peer-object", payload(), signature="ssa{sv}")
            bus.send_message(out)

    bus.add_message_filter(on_message)
    bus.add_match_string("type='signal',path='%s',interface='%s',member='Posted'" % (PATH, IFACE))
    print("READY %s" % bus.get_unique_name(), flush=True)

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
