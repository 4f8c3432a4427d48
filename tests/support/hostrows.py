"""The host list's rows and their controls on the X screen of a running HalvaneViewer, for
end-to-end tests and demos that drive the list with xdotool.

The main window opens at the size the user left it at (on a fresh account one that shows
every column) and only the first group starts expanded: call fit_main_window(env) and
expand_groups(env, folder) once the list is shown, before anything else here, so that rows
sit where the helpers expect them.

    fit_main_window(env)                           # 1000x640 by default
    expand_groups(env, folder)                     # every group with computers open
    online = wait_rows(env, folder, "online", 3)   # icon centres, top to bottom
    double_click(env, online[0])                   # starts a session (or asks for the key)
    wait_busy(env, folder, online[0])              # "Connecting..." and its close button
    click(env, status_button(env, folder, online[0]))  # the "close" button: stops it

Rows are found by their computer icons, which the program draws itself in the colour of
the computer's presence (offline grey, in session orange, online green): a body in a light
tint of it and a small dot of it at the lower right. A point is (x, y) on the screen; env
is the environment of the program (its DISPLAY); folder a scratch folder for screenshots.
The list must fit in the window without a scroll bar. Every wait polls the screen until
its condition holds, so a loaded machine only makes it slower; the bound stops a broken
run. A modal prompt (the personal key) takes the pointer: hovering does nothing then. A
session window may open over the list: raise the main window (xdotool windowraise) before
looking at the rows again."""
import re
import subprocess

from viewersession import WAIT, wait_until
from screen import grab_pixels
from xdisplay import find_windows

STATES = {"offline": (150, 150, 150), "insession": (230, 140, 30), "online": (40, 160, 70)}
# The icons' body: their colour made 1.6 times lighter.
BODIES = {"offline": (240, 240, 240), "insession": (255, 206, 146), "online": (65, 255, 112)}
GROUP = (248, 248, 248)  # a group row
GROUP_HOVERED = (225, 232, 242)  # a group row under the pointer (or last under it)
HOVERED = (235, 240, 248)  # a hovered computer row
SELECTED = (200, 220, 245)  # a selected computer row
OPERATION_WIDTH = 260  # the second column, the row's operation buttons
STATUS_WIDTH = 160  # the third column, the last one: "more" / "close" and the like


class Shot:
    """One screenshot of the whole screen."""

    def __init__(self, env, folder):
        self.width, self.height, self.rgb = grab_pixels(env["DISPLAY"], folder)

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return (-1000, -1000, -1000)
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def xdotool(env, *args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True,
                          text=True, check=True).stdout


def main_window(env):
    """The id of the shown main window ("Halvane")."""
    return wait_until(lambda: find_windows(env, "--onlyvisible", "--name", "^Halvane$"),
                      "the main window")[0]


def window_geometry(env, window):
    """(x, y, width, height) of a window on the screen."""
    out = xdotool(env, "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def fit_main_window(env, width=1000, height=640):
    """Resizes the main window so that all three columns show, and waits until it has that
    size; returns its id. The list must fit in the height without a scroll bar."""
    window = main_window(env)
    xdotool(env, "windowsize", "--sync", window, width, height)
    wait_until(lambda: window_geometry(env, window)[2:] == (width, height),
               "the main window at %dx%d" % (width, height))
    return window


def main_area(env):
    """The main window's rectangle (x0, y0, x1, y1) on the screen."""
    x, y, w, h = window_geometry(env, main_window(env))
    return x, y, x + w, y + h


def _component(shot, start, colour, tolerance, seen, limit=600):
    """The 4-connected pixels near colour around start (at most limit of them)."""
    blob, todo = [], [start]
    seen.add(start)
    while todo and len(blob) < limit:
        px, py = todo.pop()
        blob.append((px, py))
        for q in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
            if q not in seen and near(shot.pixel(*q), colour, tolerance):
                seen.add(q)
                todo.append(q)
    return blob


def find_rows(shot, area, state):
    """Icon centres of the rows in state within area, top to bottom. An icon is its body (a
    patch of the state's tint, 8 to 18 pixels wide) with the presence dot in the state's
    colour just below its right end. Only the first 240 pixels of the window are searched:
    the name column's icons sit at its left."""
    colour, body = STATES[state], BODIES[state]
    x0, y0, x1, y1 = area
    x1 = min(x1, x0 + 240)
    seen = set()
    found = []
    for y in range(max(y0, 0), min(y1, shot.height)):
        for x in range(max(x0, 0), min(x1, shot.width)):
            if (x, y) in seen or not near(shot.pixel(x, y), body, 4):
                continue
            blob = _component(shot, (x, y), body, 4, seen)
            xs = [p[0] for p in blob]
            ys = [p[1] for p in blob]
            left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
            if len(blob) < 40 or not 8 <= right - left <= 18 or not 4 <= bottom - top <= 16:
                continue
            dots = sum(1 for dx in range(right - 3, right + 7) for dy in range(bottom, bottom + 12)
                       if near(shot.pixel(dx, dy), colour, 14))
            if dots >= 4:
                found.append(((left + right) // 2, top + 6))
    return sorted(found, key=lambda p: (p[1], p[0]))


def rows(env, folder, state="online", shot=None):
    """Icon centres (screen points) of the rows in state ("online", "offline", "insession")
    in the main window, top to bottom."""
    return find_rows(shot or Shot(env, folder), main_area(env), state)


def wait_rows(env, folder, state, count, bound=WAIT):
    """rows() once exactly count rows in state show."""
    return wait_until(lambda: (lambda r: r if len(r) == count else None)(rows(env, folder, state)),
                      "%d %s rows" % (count, state), bound)


def group_rows(shot, area):
    """The vertical centres of the group rows within area, top to bottom. A group row is a
    branch arrow at the outline's left edge in a row of the group colour (or its hovered
    colour)."""
    x0, y0, x1, y1 = area
    def arrow_line(y):  # some dark pixels, but not a border line across
        dark = sum(1 for x in range(x0 + 3, x0 + 19) if max(shot.pixel(x, y)) < 160)
        return 0 < dark < 12
    dark = [y for y in range(y0, y1) if arrow_line(y)]
    centres, start = [], None
    for i, y in enumerate(dark):
        if start is None:
            start = y
        if i + 1 == len(dark) or dark[i + 1] != y + 1:
            centre = (start + y) // 2
            if y - start <= 12 and all(shot.pixel(x, centre + dy) in (GROUP, GROUP_HOVERED)
                                       for x in (x0 + 22, x1 - 30) for dy in (-12, 12)):
                centres.append(centre)
            start = None
    return centres


def _arrow(shot, x0, y):
    """The pixels of a group row's branch arrow (at the outline's left edge)."""
    return [shot.pixel(x, yy) for x in range(x0 + 2, x0 + 20) for yy in range(y - 7, y + 8)]


def expand_groups(env, folder):
    """Expands every collapsed group: clicks its branch arrow, from the lowest group up (an
    expansion moves only the rows below it), and waits for the arrow to turn after each
    click. A group counts as collapsed when the row below it has no computer icon; a group
    without computers has no arrow and is left alone. Returns the number of groups
    expanded."""
    x0, y0, x1, y1 = main_area(env)
    hover(env, (x0 + 2, y0 + 2))
    shot = Shot(env, folder)
    area = (x0, y0, x1, y1)
    icons = [y for state in STATES for _, y in find_rows(shot, area, state)]
    expanded = 0
    for y in reversed(group_rows(shot, area)):
        if any(y + 15 <= iy <= y + 45 for iy in icons):
            continue
        before = _arrow(shot, x0, y)
        click(env, (x0 + 11, y))
        hover(env, (x0 + 2, y0 + 2))
        wait_until(lambda: _arrow(Shot(env, folder), x0, y) != before,
                   "the group at y=%d expanded" % y)
        expanded += 1
    return expanded


def hover(env, point):
    xdotool(env, "mousemove", "--sync", point[0], point[1])


def double_click(env, point):
    xdotool(env, "mousemove", "--sync", point[0], point[1], "click", "--repeat", "2",
            "--delay", "80", 1)


def click(env, point):
    xdotool(env, "mousemove", "--sync", point[0], point[1], "click", 1)


_right_edges = {}  # (display, main window geometry) -> the rows' right end


def row_right_edge(env, folder, point):
    """The right end of the rows (the outline's viewport). Measured once per display and
    window geometry: hovers the row of point, waits until it is painted as hovered and
    takes the x just past its last hovered pixel. The first call for a window must not
    come while a modal prompt blocks the pointer."""
    key = (env["DISPLAY"], window_geometry(env, main_window(env)))
    if key in _right_edges:
        return _right_edges[key]

    def edge():
        hover(env, (point[0] + 1, point[1]))
        hover(env, point)
        shot = Shot(env, folder)
        x = main_area(env)[2] - 1
        while x > point[0] and not near(shot.pixel(x, point[1] - 12), HOVERED, 3) \
                and not near(shot.pixel(x, point[1] - 12), SELECTED, 3):
            x -= 1
        return x + 1 if x > point[0] + 100 else None
    _right_edges[key] = wait_until(edge, "the row at %s painted as hovered" % (point,))
    return _right_edges[key]


def columns(env, folder, point):
    """(operation column's left x, status column's left x, row's right x) of the row."""
    right = row_right_edge(env, folder, point)
    return right - STATUS_WIDTH - OPERATION_WIDTH, right - STATUS_WIDTH, right


def controls(shot, x0, x1, y):
    """The controls in [x0, x1) on line y: (left, right) runs of pixels unlike the row's
    background (the colour at x1 - 2), at least 16 pixels long, left to right."""
    background = shot.pixel(x1 - 2, y)
    runs, start = [], None
    for x in range(x0, x1):
        differs = not near(shot.pixel(x, y), background, 3)
        if differs and start is None:
            start = x
        elif not differs and start is not None:
            if x - start >= 16:
                runs.append((start, x))
            start = None
    if start is not None and x1 - start >= 16:
        runs.append((start, x1))
    return runs


def _button(env, folder, point, column, n):
    op_x, st_x, right = columns(env, folder, point)
    x0, x1 = (op_x, st_x) if column == 1 else (st_x, right)

    def find():
        runs = controls(Shot(env, folder), x0 + 1, x1, point[1])
        if len(runs) >= n:
            left, end = runs[n - 1]
            return ((left + end) // 2, point[1])
        return None
    return wait_until(find, "button %d of column %d at %s" % (n, column, point))


def op_button(env, folder, point, n=1):
    """The centre of the n-th button (from the left) of the row's operation column; hovers
    the row, which is what makes an idle row's buttons real."""
    columns(env, folder, point)  # measured once per window size, by hovering a row
    hover(env, point)
    return _button(env, folder, point, 1, n)


def status_button(env, folder, point):
    """The centre of the first button of the row's status column: the "✕" of a start under
    way (an idle row has a "more" button there only where its menu has items)."""
    return _button(env, folder, point, 2, 1)


def busy(env, folder, point, shot=None, away=None):
    """Whether the row of point shows a start under way without the pointer on it: a label
    and an indicator in the operation column and a button in the status column. The pointer
    is moved to away (default: the window's top left corner) first. Needs columns()."""
    op_x, st_x, right = columns(env, folder, point)
    x0, y0, _, _ = main_area(env)
    hover(env, away or (x0 + 2, y0 + 2))
    shot = Shot(env, folder)
    labels = controls(shot, op_x + 1, st_x, point[1])
    buttons = controls(shot, st_x + 1, right, point[1])
    return bool(labels) and len(buttons) == 1


def wait_busy(env, folder, point, bound=WAIT):
    """Waits until busy(point) holds."""
    return wait_until(lambda: busy(env, folder, point), "the row at %s busy" % (point,), bound)


def row_controls(env, folder, point):
    """What the row shows in its two button columns with the pointer away, as controls()
    gives it."""
    op_x, st_x, right = columns(env, folder, point)
    x0, y0, _, _ = main_area(env)
    hover(env, (x0 + 2, y0 + 2))
    shot = Shot(env, folder)
    return controls(shot, op_x + 1, right, point[1])


def idle(env, folder, point):
    """Whether the row shows nothing in its two button columns with the pointer away (an
    in-session row shows its painted "End session" button: not idle)."""
    return not row_controls(env, folder, point)


def shown_window(env, title):
    """The id of a shown window with exactly this title, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                          "^" + re.escape(title) + "$"], env=env, capture_output=True,
                         text=True).stdout.split()
    return out[0] if out else None
