#!/usr/bin/python3
"""HalvaneViewer signed in to a local fake back end, in a scratch folder of its own, with the
demo account's computers coming from a local broker.

The fake back end answers the sign-in, the account's rights and its groups for the demo
account printed at the start (scripts/demo_accounts.json); the account's broker is
tests/peers/broker.py on loopback, behind the same scratch CA. Once the program has signed
in and opened its host-list socket, the broker sends the account's computers; then, every
few seconds, one computer goes offline or comes back online, and the demo prints each change
it pushes. Banners go to a recording notification service on the scratch bus; the demo
prints them. HalvaneViewer runs with its files, its own session bus and an unlocked keyring
of its own under a temporary folder, so nothing of the user's real setup is read or changed.

With a display, the window opens there: sign in with the printed account, watch the
computers, log out from the user button at the top right, close the window (or press Ctrl+C)
to end. Without a display (or with HALVANE_DEMO_HEADLESS=1) the demo runs on a virtual
screen: it types the account with xdotool, signs in, waits for the computers, lets the
presence change twice, logs out and saves a screenshot of each step, printing their paths.

usage: demo_viewer.py HALVANEVIEWER AES_KEY BROKER_AUTHORIZATION [SCREENSHOT_DIR]"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PEERS = os.path.join(REPO, "tests", "peers")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from scratchsession import (broker_control, groups_script, has_default_route,  # noqa: E402
                            start_account_backend, start_broker)
from viewersession import ViewerTestCase, read_jsonl, wait_until  # noqa: E402

VIEWER = sys.argv[1]
AES_KEY = sys.argv[2]
AUTHORIZATION = sys.argv[3]
SHOTS = sys.argv[4] if len(sys.argv) > 4 else None
FLIP_EVERY = 3  # seconds between two presence changes
STATUS = {"0": "offline", "1": "online", "2": "in session"}
OS_NAME = {"1": "Windows", "2": "Mac", "6": "Linux"}


class Demo(ViewerTestCase):
    """The scratch session of the end-to-end tests, driven by hand."""

    prefix = "halvane-demo-viewer-"
    viewer = VIEWER

    def __init__(self):
        super().__init__()
        self.artifacts = SHOTS or tempfile.mkdtemp(prefix="halvane-demo-screenshots-")

    def start_peers(self):
        with open(os.path.join(HERE, "demo_accounts.json"), encoding="utf-8") as f:
            table = json.load(f)
        groups = table.pop("groups")
        self.hosts = table.pop("hosts")
        for h in self.hosts:
            h.setdefault("viewer_session_close_time", "")  # not "recently accessed"
        flipping = table.pop("flipping")
        self.flipping = next(h for h in self.hosts if h["machine_id"] == flipping)
        account = table["accounts"][0]
        topic = account["login"]["proxy_topic"]
        script = {"expect": {"username": topic}, "connections": [
            {"steps": [{"send": {"type": "host_details", "host_details": self.hosts}}]}]}
        port, self.control_path, self.broker_log = start_broker(self.dir, self.spawn,
                                                                AUTHORIZATION, script)
        account["login"]["broker_server"] = "localhost:%d" % port
        table["aes_key"] = AES_KEY
        self.record = start_account_backend(self.dir, self.env, self.spawn, table,
                                            script=groups_script(groups))
        self.banners = os.path.join(self.dir, "banners.jsonl")
        daemon = self.spawn(["/usr/bin/python3", os.path.join(PEERS,
                                                              "fake_notification_daemon.py"),
                             self.banners], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        if daemon.stdout.readline().strip() != "READY":
            raise SystemExit("demo: the notification service did not start")
        # Banners are shown only when the user turned them on.
        self.write_plist(".HostPref.plist", {"UserLevelNotificationIsActive": True})
        print("demo: fake back end at", self.env["HALVANE_ORIGIN_JSP"])
        print("demo: broker at         localhost:%d" % port)
        print("demo: account e-mail:   %s" % account["email"])
        print("demo: account password: %s" % account["password"])
        print("demo: scratch folder:   %s" % self.dir)
        names = {g["team_id"]: g["team_name"] for g in groups}
        for h in self.hosts:
            print("demo:   %-8s %-14s %-8s %s" % (names.get(h["group_info"], "Default"),
                                                 h["host_name"], OS_NAME[h["host_os"]],
                                                 STATUS[h["host_status"]]))
        return account

    def flip(self):
        """Turns the flipping computer's presence over at the broker; how many sockets got
        it."""
        h = copy.deepcopy(self.flipping)
        h["host_status"] = "0" if h["host_status"] == "1" else "1"
        reached = broker_control(self.control_path, {"send": {
            "type": "incremental_host_details", "host_details": [h]}})
        if reached:
            self.flipping = h
            print("demo: pushed %s is %s (incremental_host_details, host_status %s)"
                  % (h["host_name"], STATUS[h["host_status"]], h["host_status"]))
        return reached

    def print_banners(self, seen):
        banners = read_jsonl(self.banners)
        for b in banners[seen:]:
            print("demo: banner: %s: %s" % (b["summary"], b["body"]))
        return len(banners)

    def diagnostics(self):
        return ("log:\n" + self.log()[-3000:] + "\nbroker:\n" +
                "\n".join(json.dumps(e) for e in read_jsonl(self.broker_log)[-10:]))

    def shot(self, name):
        print("demo: screenshot", self.screenshot(name))

    def updates(self):
        return [line for line in self.log().splitlines() if "hostList: updated, " in line]

    def open_groups(self, groups):
        """Opens every group of the list with the keyboard, from the last one up, as the
        groups start closed: a click on the first row (Default) gives the list the focus."""
        g = self.geometry(self.xdotool("search", "--onlyvisible", "--name",
                                       "^Halvane$").split()[0])
        self.xdotool("mousemove", "--sync", g["X"] + 60, g["Y"] + 92, "click", 1)
        self.xdotool("key", "End", "Right")
        for _ in range(groups - 2):  # Default holds nothing here
            self.xdotool("key", "Up", "Right")

    def headless(self, account):
        program = self.sign_in(account["email"], account["password"], "1-sign-in")
        print("demo: screenshot", os.path.join(self.artifacts, "1-sign-in.png"))
        shown = ", %d computers" % len(self.hosts)
        wait_until(lambda: [u for u in self.updates() if u.endswith(shown)],
                   "the computers in the window\n" + self.diagnostics())
        print("demo: signed in;", self.updates()[-1].split("hostList: ", 1)[1])
        self.open_groups(int(self.updates()[-1].split("updated, ", 1)[1].split()[0]))
        time.sleep(1)  # for the screenshot only: the list repaints
        self.shot("2-computers")
        banners = 0
        for step in (3, 4):
            time.sleep(FLIP_EVERY)
            before = len(self.updates())
            if not self.flip():
                raise SystemExit("demo: the broker has no socket of the program")
            wait_until(lambda: len(self.updates()) > before,
                       "the window after the change\n" + self.diagnostics())
            # The banner may trail the window a little.
            wait_until(lambda: len(read_jsonl(self.banners)) > banners,
                       "the banner\n" + self.diagnostics())
            banners = self.print_banners(banners)
            self.shot("%d-%s-%s" % (step, self.flipping["host_name"],
                                    STATUS[self.flipping["host_status"]]))
        shown = self.log().count("Login view shown.")
        self.click_log_out()
        wait_until(lambda: self.log().count("Login view shown.") > shown,
                   "the sign-in pane after the log-out\n" + self.diagnostics())
        print("demo: logged out")
        self.shot("5-logged-out")
        program.terminate()
        program.wait(timeout=30)

    def interactive(self):
        print("demo: sign in with the account above; once the computers show, %s goes"
              % self.flipping["host_name"])
        print("demo: offline and online every %d seconds; log out from the user button at the"
              % FLIP_EVERY)
        print("demo: top right; close the window or press Ctrl+C to end")
        program = self.spawn([self.viewer], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        banners = 0
        next_flip = time.monotonic() + FLIP_EVERY
        try:
            while program.poll() is None:
                time.sleep(0.5)
                banners = self.print_banners(banners)
                if time.monotonic() >= next_flip:
                    next_flip += FLIP_EVERY
                    self.flip()  # reaches nobody until the program has signed in
        except KeyboardInterrupt:
            pass
        seen = [r["target"] for r in self.requests()]
        print("demo: the back end saw", len(seen), "requests:",
              ", ".join(t.split("?")[0] for t in seen) or "none")


def main():
    if not has_default_route():
        raise SystemExit("demo: this machine has no default route, so HalvaneViewer counts "
                         "itself offline and does not sign in")
    demo = Demo()
    try:
        demo.setUp()
        account = demo.start_peers()
        if os.environ.get("DISPLAY") and os.environ.get("HALVANE_DEMO_HEADLESS") != "1":
            demo.interactive()
        else:
            demo.headless(account)
    except AssertionError as e:  # what wait_until raises when a step never comes
        raise SystemExit("demo: %s" % e)
    finally:
        demo.tearDown()
        if not SHOTS and not os.listdir(demo.artifacts):
            shutil.rmtree(demo.artifacts, ignore_errors=True)


if __name__ == "__main__":
    main()
