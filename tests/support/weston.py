#!/usr/bin/python3
"""A Wayland compositor of our own for the programs under test: Debian's weston on its
headless back end with its CPU (pixman) renderer, in a runtime folder of its own, so that a
program meets Qt's Wayland platform as it does on a Wayland desktop.

As a program: weston.py PROGRAM [ARGS...] runs PROGRAM on such a compositor with
QT_QPA_PLATFORM=wayland; its exit status is the program's."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from children import end_with_parent, kill_group  # noqa: E402

SOCKET_NAME = "halvane-wayland"


class Weston:
    """A running compositor: `display` is the absolute path of its socket, which a client
    takes as WAYLAND_DISPLAY whatever its own XDG_RUNTIME_DIR."""

    def __init__(self, process, runtime):
        self.process = process
        self.runtime = runtime
        self.display = os.path.join(runtime, SOCKET_NAME)

    def client_env(self, env=None):
        """`env` (by default this process's) for a Qt program on this compositor."""
        env = dict(os.environ if env is None else env)
        env.update(WAYLAND_DISPLAY=self.display, QT_QPA_PLATFORM="wayland")
        env.pop("DISPLAY", None)
        return env

    def stop(self):
        kill_group(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)


def start_weston(width=1920, height=1080, stderr=subprocess.DEVNULL):
    """A Weston once it accepts clients, or None when it did not start. It runs in a
    process group of its own (with the shell's helper clients it starts); stop() ends them
    and removes its runtime folder."""
    runtime = tempfile.mkdtemp(prefix="halvane-weston-")
    os.chmod(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DISPLAY", None)
    # No idle time: an idle output is no longer repainted, and a client waiting for its
    # frame callbacks would stop painting.
    p = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--use-pixman", "--no-config",
         f"--socket={SOCKET_NAME}", f"--width={width}", f"--height={height}",
         "--idle-time=0", "--shell=desktop-shell.so"],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
        start_new_session=True, preexec_fn=end_with_parent)
    weston = Weston(p, runtime)
    # The socket is made before the shell is loaded, but nothing a client sends is read
    # until the compositor's loop runs, with the shell in place: a client may connect as
    # soon as the socket is there.
    deadline = time.monotonic() + 60
    while not os.path.exists(weston.display):
        if p.poll() is not None or time.monotonic() > deadline:
            weston.stop()
            return None
        time.sleep(0.05)
    return weston


def main():
    weston = start_weston()
    if weston is None:
        print("weston.py: weston did not start", file=sys.stderr)
        return 1
    try:
        return subprocess.run(sys.argv[1:], env=weston.client_env()).returncode
    finally:
        weston.stop()


if __name__ == "__main__":
    sys.exit(main())
