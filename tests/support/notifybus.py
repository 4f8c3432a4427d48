"""The session bus as the main program and the web launcher see it: the notifications our
programs post (D-Bus signals "Posted"), collected on a GLib loop in a thread."""
import os
import threading
import time

import dbus
import dbus.bus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"


class Bus:
    """Collects Posted signals on a GLib loop running in a thread."""

    def __init__(self):
        DBusGMainLoop(set_as_default=True)
        # A connection of its own to this test's bus: libdbus keeps the first session bus's
        # address, and its shared connection would outlive that test's scratch bus.
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        # A scratch bus ends before the programs on it are stopped; losing it must not end
        # this process before it has stopped them.
        self.bus.set_exit_on_disconnect(False)
        self.received = []
        self.lock = threading.Lock()
        self.bus.add_signal_receiver(self._on_posted, signal_name="Posted",
                                     dbus_interface=IFACE, path=PATH)
        self.loop = GLib.MainLoop()
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()

    def _on_posted(self, name, obj, info):
        with self.lock:
            self.received.append((str(name), str(obj), dict(info)))

    def stop(self):
        self.loop.quit()
        self.thread.join(timeout=5)
        self.bus.close()

    def post(self, name, info):
        msg = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
        msg.append(dbus.String(name), dbus.String(""),
                   dbus.Dictionary(info, signature="sv"), signature="ssa{sv}")
        self.bus.send_message(msg)
        self.bus.flush()

    def named(self, name):
        """Every (name, object, userInfo) received under that name, oldest first."""
        with self.lock:
            return [r for r in self.received if r[0] == name]

    def wait_for(self, name, timeout=30):
        """The userInfos of name once one has arrived, or [] after timeout seconds."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [r[2] for r in self.named(name)]
            if found:
                return found
            time.sleep(0.05)
        return []
