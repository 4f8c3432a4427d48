#!/usr/bin/python3
"""A tray for the tests: the StatusNotifierWatcher of the freedesktop status-item protocol,
on the bus named by DBUS_SESSION_BUS_ADDRESS, with a host registered, so that programs see a
tray and export their items to it.

    status_notifier_watcher.py RECORD

Owns org.kde.StatusNotifierWatcher (object /StatusNotifierWatcher), appends every item
registration to RECORD as one JSON line {"service", "sender"} and prints "READY" once the
name is owned; exits when its standard input closes.

Imported, it also reads an item the way a tray does: item_properties() (the tooltip's
title, the icon, the menu path), menu_layout() (the entries' labels, visibility and
enabled state, after the item was told the menu is about to show) and click() (an
entry activated).
"""
import json
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"

# Readers that build a proxy from the introspection data (Qt's among them) only see
# properties declared there.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="data" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name or its object path; the path lives on the sender.
        name = str(service) if not str(service).startswith("/") else str(sender) + str(service)
        self.items.append(name)
        with open(self.record, "a") as f:
            f.write(json.dumps({"service": str(service), "sender": str(sender)}) + "\n")
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="",
                         out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._properties()[str(name)]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties()


def _item_object(bus, registered):
    """(bus name, object path) of a registration as recorded."""
    service, sender = registered["service"], registered["sender"]
    if service.startswith("/"):
        return sender, service
    return service, "/StatusNotifierItem"


def item_properties(registered):
    bus = dbus.SessionBus()
    name, path = _item_object(bus, registered)
    props = dbus.Interface(bus.get_object(name, path), PROPS).GetAll(ITEM)
    tooltip = props.get("ToolTip")
    return {"tooltip": str(tooltip[2]) if tooltip else "",
            "status": str(props.get("Status", "")),
            "menu": str(props.get("Menu", "")),
            "icon_pixmaps": len(props.get("IconPixmap", [])),
            "name": name}


def _entries(layout):
    out = []
    for child in layout[2]:
        ident, values, _ = child
        label = str(values.get("label", ""))
        if str(values.get("type", "")) == "separator":
            label = "-"
        out.append({"id": int(ident), "label": label.replace("_", ""),
                    "visible": bool(values.get("visible", True)),
                    "enabled": bool(values.get("enabled", True))})
    return out


def menu_layout(registered):
    """The menu's entries as the tray would show them now (asks the item to validate them
    first, as a tray does before it opens the menu)."""
    bus = dbus.SessionBus()
    props = item_properties(registered)
    menu = dbus.Interface(bus.get_object(props["name"], props["menu"]), MENU)
    try:
        menu.AboutToShow(dbus.Int32(0))
    except dbus.DBusException:
        pass
    menu.Event(dbus.Int32(0), "opened", dbus.String("", variant_level=1), dbus.UInt32(0))
    _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"))
    return _entries(layout)


def click(registered, label):
    bus = dbus.SessionBus()
    props = item_properties(registered)
    menu = dbus.Interface(bus.get_object(props["name"], props["menu"]), MENU)
    for entry in menu_layout(registered):
        if entry["label"] == label:
            menu.Event(dbus.Int32(entry["id"]), "clicked", dbus.String("", variant_level=1),
                       dbus.UInt32(0))
            return True
    return False


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher = Watcher(bus, sys.argv[1])
    loop = GLib.MainLoop()

    def wait_stdin():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_stdin, daemon=True).start()
    print("READY", flush=True)
    loop.run()
    del name, watcher


if __name__ == "__main__":
    main()
