#!/usr/bin/python3
"""HalvaneViewer signed in to a local fake back end, in a scratch folder of its own.

The fake back end answers the sign-in and the account's rights for the demo account printed
at the start (scripts/demo_accounts.json). HalvaneViewer runs with its files, its own session
bus and an unlocked keyring of its own under a temporary folder, so nothing of the user's
real setup is read or changed.

With a display, the window opens there: sign in with the printed account, log out from the
user button at the top right, close the window (or press Ctrl+C) to end. Without a display
(or with HALVANE_DEMO_HEADLESS=1) the demo runs on a virtual screen: it types the account
with xdotool, signs in, logs out and saves a screenshot of each step, printing their paths.

usage: demo_viewer.py HALVANEVIEWER AES_KEY [SCREENSHOT_DIR]"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from scratchsession import (has_default_route, scratch_env, start_account_backend,  # noqa: E402
                            start_bus, start_keyring)
from xdisplay import start_xvfb  # noqa: E402

VIEWER = sys.argv[1]
AES_KEY = sys.argv[2]
SHOTS = sys.argv[3] if len(sys.argv) > 3 else None
FOLDER = "Library/Application Support/HLVViewForMac"
WAIT = 90

class Demo:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="halvane-demo-viewer-")
        self.procs = []
        self.env = scratch_env(self.dir)
        self.root = self.env["HALVANE_ROOT"]
        self.shots = SHOTS or os.path.join(self.dir, "screenshots")

    def spawn(self, args, **kwargs):
        p = subprocess.Popen(args, env=self.env, start_new_session=True, **kwargs)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def log(self):
        try:
            with open(os.path.join(self.root, FOLDER, "Halvane.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for(self, check, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.1)
        raise SystemExit("demo: timed out waiting for " + what)

    def start_bus_and_keyring(self):
        start_bus(self.dir, self.env, self.spawn)
        if not shutil.which("gnome-keyring-daemon"):
            print("demo: no gnome-keyring-daemon; the password is not kept (one log line)")
            return
        start_keyring(self.env, self.spawn, b"demo-keyring-password")

    def start_backend(self):
        with open(os.path.join(HERE, "demo_accounts.json"), encoding="utf-8") as f:
            table = json.load(f)
        table["aes_key"] = AES_KEY
        self.record = start_account_backend(self.dir, self.env, self.spawn, table)
        origin = self.env["HALVANE_ORIGIN_JSP"]
        account = table["accounts"][0]
        print("demo: fake back end at", origin)
        print("demo: account e-mail:    %s" % account["email"])
        print("demo: account password:  %s" % account["password"])
        print("demo: scratch folder:    %s" % self.dir)
        return account

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        xwd = os.path.join(self.dir, name + ".xwd")
        out = os.path.join(self.shots, name + ".png")
        subprocess.run(["xwd", "-silent", "-display", self.env["DISPLAY"], "-root", "-out", xwd],
                       check=True)
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                        "-i", xwd, "-frames:v", "1", out], check=True)
        print("demo: screenshot", out)

    def headless(self, account):
        started = start_xvfb("1280x800x24")
        if started is None:
            raise SystemExit("demo: Xvfb did not start")
        self.procs.append(started[0])
        self.env["DISPLAY"] = started[1]
        viewer = self.spawn([VIEWER])
        self.wait_for(lambda: self.log().count("Login view shown.") >= 1, "the sign-in pane")
        window = self.wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                                    "^Halvane$").split(), "the main window")[0]
        self.xdotool("windowfocus", "--sync", window)
        self.screenshot("1-sign-in")
        self.xdotool("type", "--delay", "20", account["email"])
        self.xdotool("key", "Tab")
        self.xdotool("type", "--delay", "20", account["password"])
        self.screenshot("2-typed")
        self.xdotool("key", "Return")
        self.wait_for(lambda: "hostList: registerForNotifications" in self.log(),
                      "the signed-in window")
        print("demo: signed in")
        self.screenshot("3-signed-in")
        # The user button sits at the right end of the top bar.
        geometry = dict(line.split("=", 1) for line in
                        self.xdotool("getwindowgeometry", "--shell", window).split())
        x = int(geometry["X"]) + int(geometry["WIDTH"]) - 40
        y = int(geometry["Y"]) + 38
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", 1)
        self.wait_for(lambda: self.log().count("Login view shown.") >= 2, "the log-out")
        print("demo: logged out")
        self.screenshot("4-logged-out")
        viewer.terminate()
        viewer.wait(timeout=30)

    def interactive(self):
        print("demo: sign in with the account above; log out from the user button at the top")
        print("demo: right; close the window or press Ctrl+C to end")
        viewer = self.spawn([VIEWER])
        try:
            viewer.wait()
        except KeyboardInterrupt:
            pass
        seen = [json.loads(line)["target"] for line in open(self.record, encoding="utf-8")]
        print("demo: the back end saw", len(seen), "requests:",
              ", ".join(t.split("?")[0] for t in seen) or "none")


def main():
    if not has_default_route():
        raise SystemExit("demo: this machine has no default route, so HalvaneViewer counts "
                         "itself offline and does not sign in")
    demo = Demo()
    try:
        demo.start_bus_and_keyring()
        account = demo.start_backend()
        if os.environ.get("DISPLAY") and os.environ.get("HALVANE_DEMO_HEADLESS") != "1":
            demo.interactive()
        else:
            demo.headless(account)
    finally:
        demo.close()
        if SHOTS or not os.path.isdir(demo.shots):
            shutil.rmtree(demo.dir, ignore_errors=True)
        else:
            # The screenshots stay; everything else of the scratch folder goes.
            for name in os.listdir(demo.dir):
                if name != "screenshots":
                    shutil.rmtree(os.path.join(demo.dir, name), ignore_errors=True)
                    try:
                        os.remove(os.path.join(demo.dir, name))
                    except OSError:
                        pass


if __name__ == "__main__":
    main()
