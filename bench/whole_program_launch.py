#!/usr/bin/python3
"""Start-up as the user meets it, through both real programs: from the Return that ends the
personal key typed into HalvaneViewer's prompt to the first frame the session program it
starts (HalvaneView) hands to the window system, over the direct link on loopback. The
session program's one-second wait before it connects is inside this span.

Everything runs in a scratch session of its own: an Xvfb, a private session bus with the
accessibility bus and an unlocked keyring on it, the fake back end (signed in with a stored
token), the broker that pushes the account's one computer, and the fake host streaming
STREAM at FPS on a loopback address of its own. HalvaneViewer is started once; then, per
run, the runner double-clicks the computer's row, types the key into the prompt with
xdotool and presses Return, reads the first "show" line of HalvaneView's frame trace
(HALVANE_FRAME_TRACE, which HalvaneView inherits from HalvaneViewer's environment: the
runner checks that it does), waits for the session's report, closes the session window as
a user would and waits for HalvaneView to end.

The span starts at the monotonic clock read just before xdotool is asked to press Return
(xdotool's own start-up is counted against the goal, never for it) and ends at the trace's
time stamp, which is on the same clock. Each run also shows when the session program
started (from /proc, to a clock tick), to tell the main program's share from the session
program's.

usage: whole_program_launch.py [--runs N] VIEWER VIEW FAKE_HOST AES_KEY BROKER_AUTHORIZATION
                               STREAM WIDTH HEIGHT FPS
Prints the load average at the start and the end, each run, the median, and a
machine-readable line "result launch_ms=<median> ..." for the caller ("result ok=0" when no
run was measured)."""
import argparse
import json
import plistlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "scripts"))
from children import follow_parent, kill_group, kill_if_ours, popen  # noqa: E402
from xdisplay import start_xvfb  # noqa: E402
from scratchsession import (groups_script, has_default_route, scratch_env,  # noqa: E402
                            start_account_backend, start_broker, start_bus, start_keyring)
from instantaccess_a11y import start_a11y_bus  # noqa: E402
from demo_pattern import close_window, free_loopback  # noqa: E402
from viewersession import FOLDER, wait_until  # noqa: E402
import hostrows  # noqa: E402

EMAIL = "launch-bench@example.com"
TOKEN = "token-launch-bench"
TOPIC = "topiclaunchbench"
THIS_COMPUTER = "SELF-BENCH"
PUBLIC_ADDRESS = "203.0.113.11"  # documentation range: only compared, never reached
KEY = "Bench-k3y"  # the personal key the fake host demands
AUTO_LOGIN_PATH = "/cgi-bin/hlv/v2/Authenticate_token.cgi"
PROMPT_TITLE = "Viewer"  # the key prompt of a remote-access start
SESSION_TITLE = "HalvaneView"


def process_alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def started_boottime_ns(pid):
    """When the process started, on the boot-time clock (to a clock tick), or None."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[19]) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def load_average():
    """The 1, 5 and 15 minute load averages, as the kernel gives them."""
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def first_show(trace, after_ns):
    """The time stamp of the first "show" line at or after after_ns, or None."""
    try:
        with open(trace, errors="replace") as f:
            times = [int(p[2]) for p in (line.split() for line in f)
                     if len(p) >= 3 and p[0] == "show" and int(p[2]) >= after_ns]
    except (OSError, ValueError):
        return None
    return min(times) if times else None


class Launch:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="halvane-bench-launch-")
        self.procs = []
        self.files = []
        self.sessions = set()  # the session programs seen

    def spawn(self, argv, **kw):
        kw.setdefault("env", self.env)
        p = popen(argv, **kw)
        self.procs.append(p)
        return p

    def path(self, name):
        return os.path.join(self.env["HALVANE_ROOT"], FOLDER, name)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def diagnostics(self):
        return ("main program's log:\n" + self.read("Halvane.log")[-2500:] +
                "\nsession program's log:\n" + self.read("HalvaneView7.log")[-2500:])

    def until(self, check, what, bound=120):
        try:
            return wait_until(check, what, bound)
        except AssertionError as e:
            raise AssertionError("%s\n%s" % (e, self.diagnostics())) from None

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def write_plist(self, name, values):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(os.open(self.path(name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
                  "wb") as f:
            plistlib.dump(values, f)

    def start(self):
        a = self.args
        self.env = scratch_env(self.dir)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("HALVANE_WINDOW_DUMP", None)
        start_bus(self.dir, self.env, self.spawn)
        # The accessibility bus and the keyring look for the bus in the runner's own
        # environment too.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        start_a11y_bus(self.env, self.spawn)
        start_keyring(self.env, self.spawn)
        xvfb_err = open(os.path.join(self.dir, "xvfb.err"), "w")
        self.files.append(xvfb_err)
        # Room for the session window at one host pixel per screen pixel.
        started = start_xvfb("%dx%dx24" % (max(1280, a.width + 128), max(800, a.height + 128)),
                             xvfb_err, drawn=True)
        if started is None:
            raise AssertionError("Xvfb did not start")
        self.procs.append(started[0])
        self.env["DISPLAY"] = started[1]

        # The fake host on a loopback address of its own, streaming again and again.
        address = free_loopback()
        self.host_log = os.path.join(self.dir, "host.jsonl")
        host_out = open(os.path.join(self.dir, "host.out"), "w+")
        self.files.append(host_out)
        host = self.spawn([a.fake_host, "--listen", address, "--port", "5970", "--major", "7",
                           "--minor", "6", "--key", KEY,
                           "--monitor-text", "1||1||%d*%d||%d*%d" % (a.width, a.height,
                                                                     a.width, a.height),
                           "--stream", a.stream, "--fps", str(a.fps), "--repeat", "0",
                           "--log", self.host_log],
                          stdout=host_out, stderr=subprocess.STDOUT)
        # It listens once it has read the stream.
        self.until(lambda: host.poll() is not None or "PORT " in open(host_out.name).read(),
                   "the fake host's port")
        if host.poll() is not None:
            raise AssertionError("the fake host ended:\n" + open(host_out.name).read()[-1500:])

        computer = {"host_name": "bench-host", "machine_id": "M-BENCH", "host_status": "1",
                    "group_info": "", "host_os": "1", "flag1": "0", "flag3": "0",
                    "flag2": PUBLIC_ADDRESS, "host_ip": address, "username": "bnch-topic",
                    "version": "7.6.25", "host_os_version": "10.0",
                    "viewer_session_close_time": ""}
        script = {"expect": {"username": TOPIC},
                  "connections": [{"steps": [{"send": {"type": "host_details",
                                                       "host_details": [computer]}}]}]}
        port, _, _ = start_broker(self.dir, self.spawn, a.authorization, script)
        table = {"aes_key": a.aes_key, "accounts": [
            {"email": EMAIL, "password": "unused-password", "token": TOKEN,
             "login": {"userType": "Super Admin", "proxy_topic": TOPIC,
                       "broker_server": "localhost:%d" % port}}]}
        backend = groups_script([])
        backend[AUTO_LOGIN_PATH] = [{"body": "OK"}]
        # This computer's public address is the computer's own: the direct link is tried.
        backend["/hlvnew/getRemoteIP"] = [{"body": json.dumps({"remoteIp": PUBLIC_ADDRESS})}]
        start_account_backend(self.dir, self.env, self.spawn, table, script=backend)

        # Signed in before (a stored token), the direct link on.
        self.write_plist(".HostPref.plist", {
            "viewerToken": TOKEN, "proxyTopic": TOPIC,
            "connectionBroker": "localhost:%d" % port, "UserType": "Super Admin",
            "firstName": "Bench", "lastName": "Launch", "loggedInUsers": [EMAIL],
            "LoggedInState": True, "LoggedInUsername": EMAIL, "loginType": "nonSSO",
            "RememberMe": 1, "uniqueId": THIS_COMPUTER,
            "userSettings": {"is_admin": False, "sso_flag": False},
            "enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS})
        self.write_plist(".ViewerPref.plist", {"Username": EMAIL})

        # The session program beside the main program; the trace goes to the main
        # program's environment only, and reaches the session program through it.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(a.view), os.path.join(bin_dir, "HalvaneView"))
        self.env["HALVANE_BIN_DIR"] = bin_dir
        self.trace = os.path.join(self.dir, "trace.txt")
        self.viewer = self.spawn([a.viewer], env=dict(self.env, HALVANE_FRAME_TRACE=self.trace),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.until(lambda: "hostList: updated" in self.read("Halvane.log") and
                   ", 1 computers" in self.read("Halvane.log"), "the computer in the list")
        hostrows.fit_main_window(self.env)
        self.row = hostrows.wait_rows(self.env, self.dir, "online", 1)[0]
        hostrows.row_right_edge(self.env, self.dir, self.row)  # measured before any prompt

    def row_idle(self):
        self.xdotool("windowraise", hostrows.main_window(self.env))
        return hostrows.idle(self.env, self.dir, self.row)

    def session_programs(self):
        """The pids of the running HalvaneView processes the main program started."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv0 = f.read().split(b"\0")[0]
            except OSError:
                continue
            if (int(fields[1]) == self.viewer.pid and argv0.endswith(b"/HalvaneView") and
                    fields[0] not in "ZX"):
                found.append(int(entry))
        return found

    def inherited_trace(self, pid):
        """Whether the session program's environment names the trace."""
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                return ("HALVANE_FRAME_TRACE=" + self.trace).encode() in f.read().split(b"\0")
        except OSError:
            return False

    def measure(self):
        """One start: (key typed -> first frame shown, key typed -> session program
        started) in ms; the second is None when the start could not be read."""
        if self.session_programs():
            raise AssertionError("a session program from the last run still runs")
        hostrows.double_click(self.env, self.row)
        prompt = self.until(lambda: hostrows.shown_window(self.env, PROMPT_TITLE),
                            "the personal-key prompt")
        self.xdotool("windowfocus", "--sync", prompt)
        self.xdotool("type", "--delay", "20", KEY)
        boot_offset = (time.clock_gettime_ns(time.CLOCK_BOOTTIME) -
                       time.clock_gettime_ns(time.CLOCK_MONOTONIC))
        typed = time.clock_gettime_ns(time.CLOCK_MONOTONIC)  # the trace's clock
        self.xdotool("key", "Return")
        pid = self.until(self.session_programs, "the session program")[0]
        self.sessions.add(pid)
        if not self.inherited_trace(pid):
            raise AssertionError("the session program did not inherit HALVANE_FRAME_TRACE")
        shown = self.until(lambda: first_show(self.trace, typed), "the first frame shown")
        started = started_boottime_ns(pid)
        started_ms = (started - boot_offset - typed) / 1e6 if started is not None else None
        # Ended as a user ends it: the window closed, the program gone; the row idle again
        # before the next start.
        window = self.until(lambda: hostrows.shown_window(self.env, SESSION_TITLE),
                            "the session window")
        close_window(self.env["DISPLAY"], int(window))
        self.until(lambda: not process_alive(pid), "HalvaneView to end after its window closed")
        self.until(self.row_idle, "the row idle after the session")
        return (shown - typed) / 1e6, started_ms

    def stop(self):
        # A session program runs in a session of its own, out of the main program's
        # process group: an interrupted run ends it by itself (only while its command line
        # still names this run's folder, so that a reused id is left alone).
        if getattr(self, "viewer", None) is not None and self.viewer.returncode is None:
            self.sessions.update(self.session_programs())
        for pid in self.sessions:
            kill_if_ours(pid, self.dir.encode())
        for p in reversed(self.procs):
            kill_group(p)
            for pipe in (p.stdin, p.stdout, p.stderr):
                if pipe:
                    pipe.close()
        for f in self.files:
            f.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    follow_parent()
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    for name in ("viewer", "view", "fake_host", "aes_key", "authorization", "stream"):
        parser.add_argument(name)
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    parser.add_argument("fps")
    args = parser.parse_args()
    title = "(b) key typed -> first painted frame, LAN"
    if not has_default_route():
        print("  %s: not measured (no default route: HalvaneViewer counts itself offline)"
              % title)
        print("result ok=0")
        return 0
    # A machine busy with other work stretches every step: say how busy it was.
    print("    load average at start: %s" % load_average())
    bench = Launch(args)
    spans = []
    try:
        bench.start()
        for run in range(args.runs):
            span, started = bench.measure()
            spans.append(span)
            print("    run %d: key typed -> first painted frame %7.1f ms   (session program "
                  "started after %s)" % (run + 1, span,
                                         "%.0f ms" % started if started is not None else "?"))
            sys.stdout.flush()
    except AssertionError as e:
        print("    %s" % str(e).replace("\n", "\n    "))
    finally:
        bench.stop()
        print("    load average at end: %s" % load_average())
    if not spans:
        print("  %s: failed" % title)
        print("result ok=0")
        return 0
    median = statistics.median(spans)
    print("  %s: median %.1f ms over %d runs (%s)"
          % (title, median, len(spans), ", ".join("%.1f" % s for s in spans)))
    print("result ok=1 launch_ms=%.1f runs=%d min_ms=%.1f max_ms=%.1f"
          % (median, len(spans), min(spans), max(spans)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
