#!/usr/bin/python3
"""Draws the buttons' small images (resting and hover) as 24x24 PNG files.

Run it again after changing a shape; the PNG files it writes are kept in the tree."""
import math
import struct
import zlib

SIZE = 24
REST = (96, 96, 96)
HOVER = (0, 110, 230)


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def draw(inside, colour):
    """inside(x, y) -> coverage 0..1 at the pixel centre (4x4 supersampled)."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            cover = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4)) / 16
            row.append((*colour, int(round(255 * cover))))
        rows.append(row)
    return rows


def ring(cx, cy, r, w):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2


def add_computer(x, y):  # a screen with a plus beside it
    screen = (2 <= x <= 16 and 4 <= y <= 15) and not (4 <= x <= 14 and 6 <= y <= 13)
    stand = 7 <= x <= 11 and 15 <= y <= 19
    plus = (16 <= x <= 23 and 18.5 <= y <= 20.5) or (18.5 <= x <= 20.5 and 15 <= y <= 23)
    return screen or stand or plus


def edit_group(x, y):  # a pencil on a slant
    u, v = (x - y) / math.sqrt(2), (x + y) / math.sqrt(2)
    return abs(u) <= 2.2 and 6 <= v <= 30


def settings(x, y):  # a toothed wheel
    d = math.hypot(x - 12, y - 12)
    a = math.atan2(y - 12, x - 12)
    tooth = 8.5 + 2.0 * (math.cos(8 * a) > 0.3)
    return 3.5 <= d <= tooth


def help_(x, y):  # a ring with a question mark
    mark = (abs(math.hypot(x - 12, y - 10) - 3.2) <= 1.1 and not (y > 10 and x < 12)) or \
           (11 <= x <= 13 and 12 <= y <= 15) or math.hypot(x - 12, y - 17.5) <= 1.2
    return ring(12, 12, 10, 2)(x, y) or mark


def dropdown(x, y):  # a triangle pointing down
    return 8 <= y <= 16 and abs(x - 12) <= (16 - y) * 0.9


SHAPES = {
    "add_Computer": add_computer,
    "edit_group": edit_group,
    "settings": settings,
    "help": help_,
    "dropdown": dropdown,
}

if __name__ == "__main__":
    for name, shape in SHAPES.items():
        png(f"{name}.png", draw(shape, REST))
        png(f"{name}_hover.png", draw(shape, HOVER))
