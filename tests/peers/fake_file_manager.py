#!/usr/bin/python3
"""A file manager for the tests, on the bus named by DBUS_SESSION_BUS_ADDRESS.

Owns org.freedesktop.FileManager1 and reports one open window per folder given with
--open FOLDER (property "OpenWindowsWithLocations", a{sas} of file: URLs). Reads commands
from standard input, one a line:

  paste FOLDER   reads the clipboard's copied files (x-special/gnome-copied-files, else
                 text/uri-list, through xclip) and copies each file into FOLDER, as a file
                 manager's Paste does; prints "PASTED <path>" per file, or "PASTE-EMPTY".
  open FOLDER    adds a window showing FOLDER.

Prints "READY" once the name is owned and exits when its standard input closes.
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import urllib.parse

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.FileManager1"
PROPS = "org.freedesktop.DBus.Properties"


class FileManager(dbus.service.Object):
    def __init__(self, bus, folders):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.folders = list(folders)

    def windows(self):
        return dbus.Dictionary(
            {"/org/halvane/FakeWindow/%d" % i: dbus.Array(
                ["file://" + urllib.parse.quote(os.path.abspath(f))], signature="s")
             for i, f in enumerate(self.folders)}, signature="sas")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        if iface == IFACE and prop == "OpenWindowsWithLocations":
            return self.windows()
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return {"OpenWindowsWithLocations": self.windows()} if iface == IFACE else {}

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        for uri in uris:
            self.folders.append(urllib.parse.unquote(urllib.parse.urlparse(uri).path))


def clipboard_files():
    for target in ("x-special/gnome-copied-files", "text/uri-list"):
        try:
            out = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                                 capture_output=True, timeout=30).stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            continue
        urls = [line.strip() for line in out.splitlines()
                if line.strip().startswith("file://")]
        if urls:
            return [urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in urls]
    return []


def paste(folder):
    files = clipboard_files()
    if not files:
        print("PASTE-EMPTY", flush=True)
        return
    for f in files:
        dest = os.path.join(folder, os.path.basename(f))
        shutil.copyfile(f, dest)
        print("PASTED " + dest, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--open", action="append", default=[])
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    manager = FileManager(bus, args.open)
    loop = GLib.MainLoop()

    def commands():
        for line in sys.stdin:
            word, _, rest = line.strip().partition(" ")
            if word == "paste":
                paste(rest)
            elif word == "open":
                GLib.idle_add(lambda f=rest: manager.folders.append(f) and False)
        GLib.idle_add(loop.quit)

    threading.Thread(target=commands, daemon=True).start()
    print("READY", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
