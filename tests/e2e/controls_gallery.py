#!/usr/bin/python3
"""The main program's controls on a real X server: the gallery program runs on an Xvfb of
its own, in the light and in the dark appearance, and is driven from outside with xdotool
as a person would: the pointer over a rounded button turns it to its hover colour (read
back from a screenshot), a row picked in the filter popover reaches the popover's delegate,
a number field keeps only what its formatter allows, and a sheet's second button answers
1001. The screenshots stay in the artifact folder for people to look at.

usage: controls_gallery.py GALLERY ARTIFACT_DIR"""
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import ProgramsTestCase  # noqa: E402
from screen import grab_pixels  # noqa: E402

GALLERY = sys.argv.pop(1)
ARTIFACTS = sys.argv.pop(1)
SCREEN = "1280x1024x24"
WAIT = 60  # seconds; only stops a broken run from hanging
RESTING_GREY = (220, 220, 220)
RED_601, RED_601_HOVER = (204, 74, 74), (162, 55, 55)
TOLERANCE = 8


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def close(a, b, tolerance=TOLERANCE):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Gallery:
    """The running gallery: its event lines, the widgets it placed, and an X display."""

    def __init__(self, test, display, dark):
        self.test = test
        self.display = display
        self.lines = queue.Queue()
        self.seen = []
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   HALVANE_ROOT=os.path.join(test.dir, "root"))
        env.pop("WAYLAND_DISPLAY", None)
        # The desktop portal must not decide the appearance: the gallery's palette does. A bus
        # that is not there rather than none: with none set, the bus library would start one
        # for the display, and that bus outlives the test.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(test.dir, "no-bus")
        self.stderr = open(os.path.join(test.dir, "gallery.err"), "w")
        test.files.append(self.stderr)
        args = [GALLERY] + (["--dark"] if dark else [])
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True, start_new_session=True)
        test.procs.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()
        self.widgets = {}
        self.facts = {}
        self.colours = {}
        while True:
            line = self.expect(lambda l: True)
            if line == "ready":
                break
            words = line.split(" ")
            if words[0] == "widget":
                self.widgets[words[1]] = tuple(int(v) for v in words[2:6])
            elif words[0] == "color":
                self.colours[words[1]] = hex_colour(words[2])
            else:
                self.facts[words[0]] = words[1:]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def expect(self, match, what="a line"):
        """The next line that match() accepts; lines before it are kept in self.seen."""
        deadline = time.time() + WAIT
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            self.seen.append(line)
            if match(line):
                return line
        self.test.fail(f"no {what}; the gallery said: {self.seen[-20:]}\n" + self.test.diagnostics())

    def centre(self, name):
        x, y, w, h = self.widgets[name]
        return x + w // 2, y + h // 2

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                       env=dict(os.environ, DISPLAY=self.display))

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", 1)

    def screenshot(self, name=None, window=None):
        """The whole screen, or one window's own picture (an alert is read from its window
        to tell when it has painted)."""
        png = os.path.join(ARTIFACTS, name + ".png") if name else None
        return grab_pixels(self.display, self.test.dir, png=png, window=window)

    def pixel(self, screen, x, y):
        width, _, data = screen
        at = (y * width + x) * 3
        return tuple(data[at:at + 3])

    def wait_for_pixel(self, x, y, colour, shot):
        deadline = time.time() + WAIT
        last = None
        while time.time() < deadline:
            last = self.pixel(self.screenshot(), x, y)
            if close(last, colour):
                self.screenshot(shot)
                return
            time.sleep(0.1)
        self.test.fail(f"pixel {x},{y} is {last}, not {colour}\n" + self.test.diagnostics())


class ControlsGalleryTest(ProgramsTestCase):
    prefix = "halvane-e2e-gallery-"

    def diagnostics(self):
        try:
            with open(os.path.join(self.dir, "gallery.err"), errors="replace") as f:
                return "--- gallery.err\n" + f.read()[-4000:]
        except FileNotFoundError:
            return ""

    def drive(self, dark):
        mode = "dark" if dark else "light"
        g = Gallery(self, self.start_display(SCREEN), dark)
        self.assertEqual(g.facts["appearance"], [mode])
        g.screenshot(f"gallery-{mode}")

        # Hover: a rounded button turns from its resting colour to its hover colour and back.
        # The grey secondary button's hover colour equals its grey in the dark appearance.
        hover = g.colours["hlvSecondaryButtonHoverColor"]
        targets = [("roundedButton", g.colours["roundedResting"], g.colours["roundedHover"]),
                   ("deleteButton", RED_601, RED_601_HOVER)]
        if not dark:
            targets.append(("secondaryButton", RESTING_GREY, hover))
        for name, resting, hovered in targets:
            x, y, w, h = g.widgets[name]
            sample = (x + 6, y + h // 2)
            g.xdotool("mousemove", "--sync", 1270, 1010)
            g.wait_for_pixel(*sample, resting, f"gallery-{mode}-{name}-resting")
            g.xdotool("mousemove", "--sync", x + w // 2, y + h // 2)
            g.wait_for_pixel(*sample, hovered, f"gallery-{mode}-{name}-hover")
            g.xdotool("mousemove", "--sync", 1270, 1010)
            g.wait_for_pixel(*sample, resting, f"gallery-{mode}-{name}-left")

        # Popover: the filter menu opens below its button; its second row is chosen.
        g.click(*g.centre("filterPopoverButton"))
        words = g.expect(lambda l: l.startswith("popover filterPopoverButton"), "popover").split()
        px, py, pw, ph, rows, row_height = (int(v) for v in words[2:8])
        self.assertGreaterEqual(rows, 2)
        bx, by, bw, bh = g.widgets["filterPopoverButton"]
        self.assertGreaterEqual(py, by + bh - 2, "the popover opens below its button")
        g.screenshot(f"gallery-{mode}-popover")
        g.click(px + pw // 2, py + row_height + row_height // 2)
        g.expect(lambda l: l.startswith("choice list "), "choice from the filter popover")

        # Number field: the letter is refused, the sign and digits are kept.
        g.click(*g.centre("numberField"))
        g.xdotool("type", "--delay", "80", "--", "-12a3")
        g.expect(lambda l: l == "number-field -123", "the number typed")
        self.assertNotIn("number-field -12a", g.seen)
        g.screenshot(f"gallery-{mode}-number")

        # Both alerts; the sheet's second button answers 1001.
        buttons = self.open_alert(g, "sheetButton", "sheet", f"gallery-{mode}-sheet")
        self.assertEqual(sorted(buttons), [0, 1])
        bx, by, bw, bh = buttons[1]
        g.click(bx + bw // 2, by + bh // 2)
        g.expect(lambda l: l.startswith("sheet-response "), "the sheet's answer")
        self.assertIn("sheet-response 1001", g.seen)

        buttons = self.open_alert(g, "alertButton", "modal", f"gallery-{mode}-alert")
        self.assertEqual(sorted(buttons), [0])

    def open_alert(self, g, button, kind, shot):
        """Opens an alert with the gallery's button; its buttons' rectangles by index."""
        g.click(*g.centre(button))
        buttons = {}
        while True:
            line = g.expect(lambda l: l.startswith("alert-"), "the alert")
            words = line.split()
            if words[0] == "alert-visible":
                self.assertEqual(words[1], kind)
                window = int(words[2])
                break
            buttons[int(words[1])] = tuple(int(v) for v in words[2:6])
        # Mapped is not yet painted: wait until the alert shows something.
        deadline = time.time() + WAIT
        while time.time() < deadline:
            picture = g.screenshot(window=window)
            if any(picture[2]):
                break
            time.sleep(0.1)
        else:
            self.fail("the alert was never painted\n" + self.diagnostics())
        g.screenshot(shot)
        g.screenshot(shot + "-window", window=window)
        return buttons

    def test_light(self):
        self.drive(dark=False)

    def test_dark(self):
        self.drive(dark=True)


if __name__ == "__main__":
    unittest.main()
