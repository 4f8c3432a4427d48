"""Pictures of what an X screen shows, for tests and demos that check or keep them.

ffmpeg's x11grab reads the screen as it is drawn, dialogs over the main window included;
xwd -root reads a window that overlaps another of the same colormap through the lower one,
so such a dialog came out black. The pointer is left out, so that it never lands in a pixel
check. Reading the screen does not fail when a window opens or closes meanwhile.

    width, height, rgb = grab_pixels(display, folder)   # the whole screen, RGB rows
    grab(display, png="/tmp/shot.png")                  # a picture to look at
    grab(display, png=out, window=wid)                  # one window alone"""
import os
import subprocess

from xdisplay import read_ppm

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]


def grab(display, png=None, ppm=None, rgb=None, window=None):
    """Reads one frame of what display (":N") shows and writes it as each of png (a
    picture), ppm (binary P6) and rgb (raw 24-bit pixels, a row after another) that is
    given. window (an X window id): only that window's inside, read from the window itself
    as xwd -id reads it."""
    args = FFMPEG + ["-f", "x11grab", "-draw_mouse", "0"]
    if window is not None:
        args += ["-window_id", str(int(str(window), 0))]
    args += ["-i", display]
    outputs = [(png, ["-f", "image2"]), (ppm, ["-c:v", "ppm", "-f", "image2"]),
               (rgb, ["-f", "rawvideo", "-pix_fmt", "rgb24"])]
    if not any(path for path, _ in outputs):
        raise ValueError("grab: no output asked for")
    for path, kind in outputs:
        if path:
            folder = os.path.dirname(path)
            if folder:
                os.makedirs(folder, exist_ok=True)
            args += ["-map", "0:v", "-frames:v", "1"] + kind + [path]
    subprocess.run(args, check=True)


def grab_pixels(display, folder, png=None, window=None):
    """(width, height, rgb bytes) of what display shows (or window, as grab() reads it),
    through a scratch file in folder; png: the same frame also kept as a picture there."""
    os.makedirs(folder, exist_ok=True)
    ppm = os.path.join(folder, "screen-%d.ppm" % os.getpid())
    grab(display, png=png, ppm=ppm, window=window)
    try:
        return read_ppm(ppm)
    finally:
        os.remove(ppm)
