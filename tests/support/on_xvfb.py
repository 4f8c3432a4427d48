#!/usr/bin/python3
"""Runs a test program on an X server of its own (Xvfb) instead of the offscreen platform,
so that what it measures of fonts and sizes is what a desktop's X server gives.

usage: on_xvfb.py PROGRAM [ARGS...]   (its exit status is the program's)"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from children import kill_group  # noqa: E402
from xdisplay import start_xvfb  # noqa: E402


def main():
    started = start_xvfb("1920x1080x24")
    if started is None:
        print("on_xvfb: Xvfb did not start", file=sys.stderr)
        return 1
    server, display = started
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        kill_group(server)


if __name__ == "__main__":
    sys.exit(main())
