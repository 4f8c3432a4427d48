"""X servers of our own for the programs under test, and reading back what they show.

A display number is picked at random from a high range rather than the first free one: a
stale socket of a killed server, or another run starting its server at the same moment,
would otherwise make a program meet the wrong display."""
import ctypes
import os
import random
import re
import subprocess
import time

from children import end_with_parent


def draw_screen(display):
    """Draws the whole root window of `display` once (black), and waits until the server has
    done it. False when the display cannot be opened."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        return False
    root = xlib.XDefaultRootWindow(connection)
    xlib.XSetWindowBackground(connection, root, 0)
    xlib.XClearWindow(connection, root)
    xlib.XSync(connection, 0)
    xlib.XCloseDisplay(connection)
    return True


def start_xvfb(screen, stderr=subprocess.DEVNULL, drawn=False):
    """(process, ":N") of an Xvfb with one screen of `screen` ("WxHxD"), once it accepts
    clients; None when no display could be had. The server runs in a process group of its
    own, so the caller can end it with everything it started.

    drawn: the whole screen is drawn once before this returns. A fresh Xvfb keeps its screen
    in memory nothing has written yet, so the first window drawn over a part of it pays for
    that memory (about 0.15 s for a 4K window on a virtual machine), where a real display's
    screen is always drawn: a benchmark of what a user waits for asks for this.

    It never resets: by default an X server starts over each time its last client leaves,
    and a client that connects meanwhile (a program starting while a poll by xdotool or
    xwininfo just ended) is turned away: "could not connect to display"."""
    rng = random.Random()
    for _ in range(20):
        number = rng.randrange(1000, 30000)
        read_end, write_end = os.pipe()
        p = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=stderr,
            start_new_session=True, preexec_fn=end_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            ready = f.readline().strip()  # written once the server is ready
        if ready == str(number):
            if drawn:
                draw_screen(f":{number}")
            return p, f":{number}"
        p.wait()  # that display was taken: try another
    return None


def read_ppm(path):
    """(width, height, rgb bytes) of a binary PPM (P6, maxval 255)."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single white space after maxval
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos:]


def find_windows(env, *criteria):
    """The ids `xdotool search` finds for these criteria ([] when none matches). A window
    that closes while xdotool walks the window tree (a tool tip, a menu) makes the walk fail
    with an X error, unlike a search that finds nothing: the walk is then made again."""
    for _ in range(5):
        r = subprocess.run(["xdotool", "search"] + [str(c) for c in criteria], env=env,
                           capture_output=True, text=True)
        if r.returncode == 0 or not r.stderr.strip():
            return r.stdout.split()
        time.sleep(0.1)
    raise AssertionError("xdotool cannot walk the window tree: " + r.stderr)


def shown_window(display, title):
    """(x, y, width, height) on the screen of the first shown top-level window with this
    title, or None."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                          capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
        if not m or m.group(2) != title:
            continue
        info = subprocess.run(["xwininfo", "-display", display, "-id", m.group(1)],
                              capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        fields = [int(re.search(re.escape(key) + r":\s*(-?\d+)", info).group(1))
                  for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
        return tuple(fields)
    return None


def window_viewable(display, wid):
    info = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                          capture_output=True, text=True).stdout
    return "IsViewable" in info


def window_tree(display, wid=None):
    """(depth, id, width, height, x, y) of each window under wid (by default the root), x and
    y on the screen, in the order of xwininfo's tree."""
    where = ["-id", wid] if wid else ["-root"]
    tree = subprocess.run(["xwininfo", "-display", display, *where, "-tree"],
                          capture_output=True, text=True).stdout
    nodes = []
    for line in tree.splitlines():
        m = re.match(r"(\s*)(0x[0-9a-f]+) .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                     line)
        if m:
            nodes.append((len(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4)),
                          int(m.group(5)), int(m.group(6))))
    return nodes


def viewable_places(display, ids, wid=None):
    """{id: (x, y, width, height) on the screen} of those of ids that are viewable.

    The places are read after the map states, never before: a toolkit creates a window where
    it likes (Qt: at 0,0, 100x30), moves it where its layout puts it and only then maps it.
    A place read before the map state may be the one it was created at, where nothing can
    be pressed once it is mapped. wid: a window all of ids are under, to read less."""
    shown = [i for i in ids if window_viewable(display, i)]
    nodes = {n[1]: n for n in window_tree(display, wid)}
    return {i: (nodes[i][4], nodes[i][5], nodes[i][2], nodes[i][3]) for i in shown if i in nodes}


def toolbar_button(display, window, from_right):
    """The centre on the screen of a shown button of a session window's toolbar, counted
    from the right (1: the rightmost), or None. window: (x, y, width, height) of the shown
    window, read afresh by the caller while the window may still be resized. The program
    must run with QT_USE_NATIVE_WINDOWS=1, so that its widgets are X windows of their own:
    the toolbar is the child as wide as the window in a row of its own near the top; its
    buttons are its narrow children."""
    nodes = window_tree(display)
    _, y0, width, _ = window
    for i, (depth, _, w, h, _, y) in enumerate(nodes):
        if abs(w - width) > 2 or h > 60 or not y0 <= y < y0 + 120:
            continue
        children = []
        for node in nodes[i + 1:]:
            if node[0] <= depth:
                break
            children.append(node)
        if not children:
            continue
        direct = min(c[0] for c in children)
        places = viewable_places(display, [c[1] for c in children if c[0] == direct])
        buttons = sorted((p for p in places.values() if p[2] < width / 3), key=lambda p: p[0])
        if len(buttons) >= from_right:
            bx, by, bw, bh = buttons[-from_right]
            return bx + bw // 2, by + bh // 2
    return None


def shown_toolbar_button(display, title, from_right):
    """toolbar_button of the shown top-level window with this title, its place read afresh,
    or None."""
    window = shown_window(display, title)
    return window and toolbar_button(display, window, from_right)
