#!/usr/bin/python3
"""Draws the session window's toolbar and drawer images (24 x 24 RGBA PNG) into this folder.
Each family has a colour; its hover image is lighter, a "selected" image is outlined. The
pictures are plain on purpose: what the code relies on is their names.

usage: make_images.py   (rewrites the PNG files beside it)"""
import os
import struct
import zlib

SIZE = 24
HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def lighter(c, k=0.45):
    return tuple(int(v + (255 - v) * k) for v in c)


def draw(colour, glyph, outline=False):
    px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            # a rounded square
            dx = max(0, abs(x - 11.5) - 8)
            dy = max(0, abs(y - 11.5) - 8)
            if dx * dx + dy * dy <= 12:
                px[y][x] = colour + (255,)
            if outline and (dx * dx + dy * dy > 5) and (dx * dx + dy * dy <= 12):
                px[y][x] = (20, 20, 20, 255)
    for x, y in glyph:
        if 0 <= x < SIZE and 0 <= y < SIZE:
            px[y][x] = (255, 255, 255, 255)
    return px


def bar(x0, y0, x1, y1):
    return [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)]


def line(x0, y0, x1, y1, w=1):
    n = max(abs(x1 - x0), abs(y1 - y0)) or 1
    pts = set()
    for i in range(n + 1):
        x = round(x0 + (x1 - x0) * i / n)
        y = round(y0 + (y1 - y0) * i / n)
        for a in range(w):
            for b in range(w):
                pts.add((x + a, y + b))
    return sorted(pts)


def digit_bars(n):
    # n short vertical bars: the monitor number at a glance
    return [p for i in range(n) for p in bar(7 + 2 * i, 15, 7 + 2 * i, 18)]


SPEAKER = bar(6, 9, 9, 14) + [(x, y) for x in range(10, 15) for y in range(11 - (x - 9), 13 + (x - 9))]
GLYPHS = {
    "filetransfer-icon": line(6, 9, 17, 9, 2) + line(6, 15, 17, 15, 2) + line(14, 6, 17, 9) + line(6, 15, 9, 18),
    "chat": bar(5, 6, 18, 14) + line(8, 15, 6, 18, 2),
    "sticknote": bar(6, 5, 17, 18),
    "Extended": bar(4, 8, 10, 14) + bar(13, 8, 19, 14),
    "lock": bar(7, 11, 16, 18) + line(9, 6, 9, 10) + line(14, 6, 14, 10) + line(9, 6, 14, 6),
    "blank-host-screen": bar(5, 6, 18, 15) + bar(11, 16, 12, 18),
    "blankhostscreen-select": bar(5, 6, 18, 15) + bar(11, 16, 12, 18),
    "restart": line(7, 7, 16, 7) + line(16, 7, 16, 16) + line(16, 16, 7, 16) + line(7, 16, 7, 11),
    "endsessionNew": line(6, 6, 17, 17, 2) + line(17, 6, 6, 17, 2),
    "systeminfo": bar(11, 6, 12, 7) + bar(11, 10, 12, 18),
    "whiteboard-icon": bar(5, 6, 18, 15) + line(8, 13, 15, 8),
    "enable-sound": SPEAKER + line(17, 8, 17, 15),
    "disable-sound": SPEAKER + line(16, 8, 20, 15) + line(20, 8, 16, 15),
    "quickswitch": line(5, 9, 18, 9) + line(15, 6, 18, 9) + line(18, 14, 5, 14) + line(8, 17, 5, 14),
    "forcequit": line(6, 6, 17, 17, 2) + bar(11, 5, 12, 12),
    "cursor": line(8, 5, 8, 17) + line(8, 5, 16, 13) + line(8, 17, 16, 13),
    "pen": line(7, 17, 17, 7, 2),
    "eraser": bar(7, 9, 16, 15),
    "dropdow-arrow": [(x, y) for y in range(9, 15) for x in range(6 + (y - 9), 18 - (y - 9))],
    "hidetoolbar": line(8, 7, 14, 12) + line(14, 12, 8, 17),
    "showtoolbar": line(15, 7, 9, 12) + line(9, 12, 15, 17),
}
for n in range(1, 6):
    GLYPHS[f"monitor{n}"] = bar(5, 6, 18, 13) + digit_bars(n)
    GLYPHS[f"arrow-monitor{n}"] = bar(5, 6, 18, 13) + digit_bars(n) + line(15, 16, 18, 18)

COLOURS = {
    "enable-sound": (40, 150, 70), "disable-sound": (150, 150, 150),
    "endsessionNew": (200, 50, 50), "blankhostscreen-select": (30, 30, 30),
    "forcequit": (180, 90, 40),
}
DEFAULT = (0, 105, 175)

# The plain image, and the hover name where the drawer has one (note "chat--hover").
HOVER = {"chat": "chat--hover", "blankhostscreen-select": "blankhostscreen-select-hover"}
NO_HOVER = {"enable-sound", "disable-sound", "quickswitch", "forcequit", "cursor", "pen",
            "eraser", "dropdow-arrow", "hidetoolbar", "showtoolbar"}
SELECTED = {"cursor": "cursor-selected", "pen": "pen-selected", "eraser": "eraser-selected",
            "dropdow-arrow": "dropdown-selected"}


def main():
    for name, glyph in GLYPHS.items():
        colour = COLOURS.get(name, DEFAULT)
        png(os.path.join(HERE, name + ".png"), draw(colour, glyph))
        if name not in NO_HOVER:
            hover = HOVER.get(name, name + "-hover")
            png(os.path.join(HERE, hover + ".png"), draw(lighter(colour), glyph))
        if name in SELECTED:
            png(os.path.join(HERE, SELECTED[name] + ".png"), draw(lighter(colour, 0.2), glyph, True))


if __name__ == "__main__":
    main()
