"""The accessibility bus of a scratch session and the controls of our programs on it: found
by their accessible names (their outlet names), pressed, typed into and read as a screen
reader reads them."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspitree import walk  # noqa: E402

WAIT = 90


def start_a11y_bus(env, spawn):
    """at-spi-bus-launcher on the scratch session bus (which starts nothing on demand); the
    programs started afterwards with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 publish their
    widgets there."""
    spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        out = subprocess.run(["dbus-send", "--session", "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                             env=env, capture_output=True, text=True).stdout
        if "true" in out:
            break
        time.sleep(0.05)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env["NO_AT_BRIDGE"] = "0"


class Tree:
    """The accessible objects of one application, searched afresh on every call."""

    def __init__(self, app_name):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        self.Atspi = Atspi
        self.app_name = app_name

    def _app(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and (app.get_name() or "") == self.app_name:
                return app
        return None

    def find_all(self, name, showing=True):
        app = self._app()
        found = []
        for node in walk(app):
            try:
                if node.get_name() != name:
                    continue
                if showing and not node.get_state_set().contains(self.Atspi.StateType.SHOWING):
                    continue
            except Exception:
                continue
            found.append(node)
        return found

    def find(self, name, what=None, bound=WAIT):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            nodes = self.find_all(name)
            if nodes:
                return nodes[0]
            time.sleep(0.1)
        raise AssertionError("no control named %s on screen%s" % (name, "\n" + what if what else ""))

    def gone(self, name):
        return not self.find_all(name)

    def press(self, name):
        node = self.find(name)
        action = node.get_action_iface()
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) in ("Press", "press", "click", "SetFocus"):
                if action.get_action_name(i) != "SetFocus":
                    action.do_action(i)
                    return
        action.do_action(0)

    def description(self, name):
        return self.find(name).get_description() or ""

    def text(self, name):
        node = self.find(name)
        iface = node.get_text_iface()
        if iface is None:
            return node.get_name()
        return iface.get_text(0, iface.get_character_count())

    def enabled(self, name):
        return self.find(name).get_state_set().contains(self.Atspi.StateType.ENABLED)

    def centre(self, name):
        node = self.find(name)
        box = node.get_component_iface().get_extents(self.Atspi.CoordType.SCREEN)
        return box.x + box.width // 2, box.y + box.height // 2
