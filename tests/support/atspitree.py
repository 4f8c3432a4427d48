"""A running program's controls as the accessibility bus (AT-SPI) shows them, for scripts
that drive the program with xdotool where the bus says a control is.

A program that is busy does not answer the bus in time: every look-up here then finds
nothing and the caller asks again, so only the bound of its wait ends a broken run."""
import os
import subprocess
import time
import warnings

APP = "HalvaneView"


def load():
    """The Atspi bindings, or None when they are not installed (gir1.2-atspi-2.0)."""
    warnings.filterwarnings("ignore", category=DeprecationWarning)  # the bindings' old names
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        return Atspi
    except (ImportError, ValueError):
        return None


def walk(node, depth=0, limit=40):
    """node and every node under it, depth first. A node that goes away while it is read
    ends only its own branch."""
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def apps(Atspi, name=APP):
    """The desktop's applications of this name (the program's process name)."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            yield app


def find(Atspi, match, app=APP):
    """The first node of the program's tree for which match(node) holds, or None (also when
    the program did not answer)."""
    try:
        for top in apps(Atspi, app):
            for node in walk(top):
                if match(node):
                    return node
    except Exception:  # the program was busy and did not answer in time
        return None
    return None


def named(Atspi, name, role=None, app=APP):
    """The program's control of this accessible name (and role name), or None."""
    return find(Atspi, lambda n: n.get_name() == name and
                (role is None or n.get_role_name() == role), app)


def shown_menu_item(Atspi, title, shown=True, app=APP, enabled=False):
    """The screen extents of the program's menu item of this title, or None. shown: only
    while it is on the screen (the items of a closed menu are in the tree too); enabled:
    only once it can be chosen."""
    def match(n):
        if n.get_role_name() != "menu item" or n.get_name() != title:
            return False
        states = n.get_state_set()
        if enabled and not states.contains(Atspi.StateType.ENABLED):
            return False
        if not shown:
            return True
        return (states.contains(Atspi.StateType.SHOWING) and
                n.get_extents(Atspi.CoordType.SCREEN).width > 0)
    node = find(Atspi, match, app)
    try:
        return node.get_extents(Atspi.CoordType.SCREEN) if node is not None else None
    except Exception:  # gone meanwhile
        return None


def click_menu_path(Atspi, display, titles, app=APP, bound=60):
    """Clicks the program's menu items one after another with xdotool, each once it shows
    (the first, a menu bar's title, is looked for whether or not the bus calls it showing).
    None once all were clicked, else the title of the first one that did not show within
    bound seconds."""
    env = dict(os.environ, DISPLAY=display)
    for n, title in enumerate(titles):
        deadline = time.monotonic() + bound
        box = shown_menu_item(Atspi, title, n > 0, app)
        while box is None and time.monotonic() < deadline:
            time.sleep(0.2)
            box = shown_menu_item(Atspi, title, n > 0, app)
        if box is None:
            return title
        subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                        str(box.y + box.height // 2), "click", "1"], env=env)
    return None
