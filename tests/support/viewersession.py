"""HalvaneViewer run for real in a scratch session: its own X display, private session bus,
unlocked keyring and the fake back end in account mode. The base class starts the program,
types into its sign-in pane and reads what it leaves behind (log, preference files, the back
end's record, screenshots)."""
import json
import os
import plistlib
import subprocess
import time

from atspitree import walk
from programs import ProgramsTestCase, popen
from screen import grab
from scratchsession import scratch_env, start_bus, start_keyring
from xdisplay import find_windows

FOLDER = "Library/Application Support/HLVViewForMac"
WAIT = 90  # bounds only a broken run


def wait_until(check, what, bound=WAIT):
    """check()'s first true value; fails after bound seconds."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def described_control(tree, pane, description, bound=WAIT):
    """The screen centre of the control shown inside pane (a tree of instantaccess_a11y,
    pane an accessible name) whose accessible description is description. An editable combo
    box is found this way: on this desktop its accessible name is its text once it holds one
    (a label names it through a relation), so its outlet name is no use to find it."""
    Atspi = tree.Atspi

    def centre():
        for holder in tree.find_all(pane):
            for node in walk(holder):
                try:
                    if (node.get_description() == description and
                            node.get_state_set().contains(Atspi.StateType.SHOWING)):
                        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
                        return box.x + box.width // 2, box.y + box.height // 2
                except Exception:
                    continue
        return None
    return wait_until(centre, "a control described as %r in %s" % (description, pane), bound)


def read_jsonl(path):
    """The JSON values of a file written one a line by a peer; [] while it does not exist."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


class ViewerTestCase(ProgramsTestCase):
    """Subclasses set viewer (the program) and artifacts (where screenshots go)."""

    viewer = None
    artifacts = None

    def setUp(self):
        super().setUp()
        self.env = scratch_env(self.dir)
        self.root = self.env["HALVANE_ROOT"]
        start_bus(self.dir, self.env, self.spawn)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        start_keyring(self.env, self.spawn)

    def spawn(self, args, **kwargs):
        p = popen(args, env=self.env, **kwargs)
        self.procs.append(p)
        return p

    def run_tool(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def path(self, name):
        return os.path.join(self.root, FOLDER, name)

    def read_plist(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return plistlib.load(f)
        except (OSError, plistlib.InvalidFileException):
            return {}

    def write_plist(self, name, values):
        """Preferences as they stand before the program's first start."""
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(os.open(self.path(name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                  "wb") as f:
            plistlib.dump(values, f)

    def log(self):
        try:
            with open(self.path("Halvane.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def requests(self):
        return read_jsonl(self.record)

    def diagnostics(self):
        return "log:\n" + self.log()[-4000:]

    def screenshot(self, name, rgb=None):
        """What the screen shows, saved as name.png in the artifact folder; its path. With
        rgb, the same frame is also written there as raw 24-bit pixels, a row after another."""
        out = os.path.join(self.artifacts, name + ".png")
        grab(self.env["DISPLAY"], png=out, rgb=rgb)
        return out

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split())
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    def visible_windows(self):
        """The windows on screen."""
        return set(find_windows(self.env, "--onlyvisible", "--name", ""))

    def click_log_out(self):
        """The user's menu (the button at the top right that shows the account) and its
        second row, "Log Out"."""
        main = wait_until(lambda: find_windows(self.env, "--onlyvisible", "--name", "^Halvane$"),
                          "the main window")[0]
        before = self.visible_windows()
        g = self.geometry(main)
        self.xdotool("mousemove", "--sync", g["X"] + g["WIDTH"] - 42, g["Y"] + 38, "click", 1)
        menu = wait_until(lambda: list(self.visible_windows() - before),
                          "the user's menu\n" + self.diagnostics())[0]
        m = self.geometry(menu)
        self.xdotool("mousemove", "--sync", m["X"] + m["WIDTH"] // 2,
                     m["Y"] + m["HEIGHT"] * 3 // 4, "click", 1)

    def sign_in(self, email, password, shot):
        """Starts the program on a display of its own and types into its sign-in pane;
        returns the program's process."""
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        program = self.spawn([self.viewer], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        wait_until(lambda: "Login view shown." in self.log(), "the sign-in pane")
        window = wait_until(lambda: find_windows(self.env, "--onlyvisible", "--name",
                                                 "^Halvane$"), "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.screenshot(shot)
        self.xdotool("type", "--delay", "20", email)
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", password)
        self.xdotool("key", "Return")
        return program
