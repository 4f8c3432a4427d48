"""Pieces of the viewer demo's session step: the fake host's moving test pattern and address,
a look at what the session window shows, and closing a window the way a window manager's
close button does."""
import ctypes
import ctypes.util
import random
import socket
import subprocess

HOST_PORT = 5970  # the direct link's port is fixed: the host needs an address of its own


def free_loopback():
    """A loopback address 127.A.B.2 on which the fixed port is free (A.B picked at random,
    so a test run or another demo using the port elsewhere is not met)."""
    rng = random.Random()
    for _ in range(50):
        address = "127.%d.%d.2" % (rng.randrange(1, 255), rng.randrange(0, 256))
        with socket.socket() as s:
            try:
                s.bind((address, HOST_PORT))
            except OSError:
                continue
        return address
    raise SystemExit("demo: no loopback address with port %d free" % HOST_PORT)


# A host with three monitors: monitor 1 in the middle, the others at negative and positive
# origins, each with the display's name; all of them in one picture to begin with.
LAYOUT = ("0*0*1920*1080||-1920*0*1920*1080||1920*0*1920*1080||"
          "Studio Display||Left Panel||Right Panel")
RESOLUTIONS = "1920*1080*12*1,1280*720*3*1||1920*1080*12*2,1280*1024*7*2||1920*1080*12*3"
ALL_MONITORS = "3||0||5760*1080||" + RESOLUTIONS
DESKTOP = (5760, 1080)


def three_monitors():
    """The fake host's options for that host: what it announces, the layout it sends, and
    its answer to each monitor switch, as a real one answers."""
    return ["--monitor-text", ALL_MONITORS, "--send", "screen-crop=" + LAYOUT,
            "--on-dimensions", LAYOUT, "--on-switch", "0=" + ALL_MONITORS,
            "--on-switch", "1=3||1||1920*1080||" + RESOLUTIONS,
            "--on-switch", "2=3||2||1920*1080||" + RESOLUTIONS.split("||", 1)[1],
            "--on-switch", "3=3||3||1920*1080||" + RESOLUTIONS.rsplit("||", 1)[1]]


def make_desktop(path, seconds=10):
    """Three monitors side by side as one 5760x1080 H.264 stream: colour bars, a moving
    pattern and colour ramps."""
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=30",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                    "-f", "lavfi", "-i", "rgbtestsrc=size=1920x1080:rate=30",
                    "-filter_complex", "[0][1][2]hstack=inputs=3", "-t", str(seconds),
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "30",
                    "-preset", "veryfast", "-x264-params", "repeat-headers=1", "-f", "h264",
                    path], check=True)


def make_pattern(path, width, height, seconds=10):
    """A moving test pattern (ffmpeg's testsrc2) as an H.264 stream the fake host can send."""
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=30" % (width, height),
                    "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0",
                    "-g", "30", "-x264-params", "repeat-headers=1", "-f", "h264", path],
                   check=True)


def samples(shot, area, across=96, down=54):
    """The colours of a grid of points inside area (x, y, width, height) of a screenshot
    (hostrows.Shot)."""
    screen_width, screen_height, pixels = shot.width, shot.height, shot.rgb
    x0, y0, width, height = area
    out = []
    for j in range(down):
        y = min(screen_height - 1, y0 + (2 * j + 1) * height // (2 * down))
        for i in range(across):
            x = min(screen_width - 1, x0 + (2 * i + 1) * width // (2 * across))
            at = (y * screen_width + x) * 3
            out.append(tuple(pixels[at:at + 3]))
    return out


def picture_summary(points):
    """(distinct colours at 4 bits a channel, share of near-black points) of sampled points."""
    distinct = {(r >> 4, g >> 4, b >> 4) for r, g, b in points}
    dark = sum(1 for p in points if max(p) < 24)
    return len(distinct), dark / max(1, len(points))


def shows_a_picture(points, least_colours=24, most_dark=0.6):
    """Whether the sampled points look like the colourful pattern rather than a blank,
    black or single-colour window."""
    colours, dark = picture_summary(points)
    return colours >= least_colours and dark <= most_dark


def changed_share(before, after, step=24):
    """The share of sampled points whose colour moved by more than step in some channel."""
    moved = sum(1 for a, b in zip(before, after) if any(abs(x - y) > step for x, y in zip(a, b)))
    return moved / max(1, len(before))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    """Asks the window's program to close it (WM_DELETE_WINDOW), as a window manager's close
    button does: the program runs its own close path. False when the display cannot be
    opened."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return False
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.display = dpy
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)
    return True
