#!/usr/bin/python3
"""Part (c) of the video benchmark: a host with three monitors side by side (one 5760x1080
picture), shown by the whole HalvaneView program on an X server of its own, first in one
window (all monitors in one picture), then in split mode ("All Monitors (Multiple
Windows)", chosen with xdotool where the accessibility bus says the menu items are): the
session window shows monitor 1 and two monitor windows show monitors 2 and 3.

It reads HalvaneView's frame trace (HALVANE_FRAME_TRACE, see whole_program.py): a monitor
window's "show" lines carry its monitor number as a fourth field, the session window's
have none. For each phase and window it counts the frames handed to the window system per
second and the latency from a frame's last byte read to its pixels shown, and prints the
split/one-window ratio of the slowest window's rate (goal >= 0.85), with a machine-readable
line "result ratio=<n> ..." for the caller.

usage: whole_program_split.py HALVANEVIEW FAKE_HOST STREAM FPS [SECONDS]"""
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_program import (BUNDLE, HOST_ADDRESS, PUBLIC_ADDRESS, own_bus,  # noqa: E402
                           percentile, start_display, view_environment, wait_for_port)
import atspitree  # noqa: E402  (whole_program put tests/support on the path)
from children import end_with_parent  # noqa: E402
from xdisplay import shown_window  # noqa: E402

SCREEN = "6300x1300"
LAYOUT = ("0*0*1920*1080||-1920*0*1920*1080||1920*0*1920*1080||"
          "MAIN||LEFT||RIGHT")
ALL_MONITORS = "3||0||5760*1080||1920*1080*12*1||1920*1080*12*2||1920*1080*12*3"
MONITOR_TITLES = ["Bench - Monitor 2 - LEFT", "Bench - Monitor 3 - RIGHT"]


def read_shows(path):
    """recv: {seq: ns}; show: {tag: {seq: ns}} (tag 0: the session window)."""
    recv, show = {}, {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            if parts[0] == "recv":
                recv.setdefault(int(parts[1]), int(parts[2]))
            elif parts[0] == "show":
                tag = int(parts[3]) if len(parts) > 3 else 0
                show.setdefault(tag, {}).setdefault(int(parts[1]), int(parts[2]))
    return recv, show


def phase(recv, shows, start_ns, end_ns):
    """(fps, latency median ms, p99 ms, frames) of one window between two times."""
    seqs = [s for s, t in shows.items() if start_ns <= t < end_ns and s in recv]
    span = (end_ns - start_ns) / 1e9
    latencies = [(shows[s] - recv[s]) / 1e6 for s in seqs]
    return (len(seqs) / span if span > 0 else 0.0, percentile(latencies, 0.5),
            percentile(latencies, 0.99), len(seqs))


def choose_multiple_windows(display):
    Atspi = atspitree.load()
    return Atspi is not None and atspitree.click_menu_path(
        Atspi, display, ["View", "Monitors", "All Monitors (Multiple Windows)"]) is None


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


def main():
    own_bus()
    view, fake_host, stream, fps = sys.argv[1:5]
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 5.0
    work = tempfile.mkdtemp(prefix="halvane-bench-split-")
    procs = []
    try:
        display = start_display(work, procs, SCREEN)
        if display is None:
            print("  (c) Xvfb did not start")
            return
        root = os.path.join(work, "root")
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        with open(os.path.join(folder, ".ViewerPref.plist"), "wb") as f:
            plistlib.dump({"shouldShowShortcutOverlay": True, "multipleMonitorAlertNO": "YES"}, f)
        host_log = open(os.path.join(work, "host.log"), "w")
        procs.append(subprocess.Popen(
            [fake_host, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "24", "--key", "bench-key", "--monitor-text", ALL_MONITORS,
             "--send", "screen-crop=" + LAYOUT, "--on-dimensions", LAYOUT,
             "--on-switch", "0=" + ALL_MONITORS,
             "--stream", stream, "--fps", fps, "--repeat", "0"],
            stdout=host_log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_parent))
        host_log.flush()
        if not wait_for_port(host_log.name, procs[-1]):
            print("  (c) fake host did not start")
            return
        trace = os.path.join(work, "trace.txt")
        env = view_environment(root, trace, display)
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        launch = json.dumps({
            "host_name": "Bench", "user_name": "bench@example.com", "password": "pw",
            "host_key": "bench-key", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-SPLIT",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        view_proc = subprocess.Popen([view, "-"], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, "view.err"), "w"),
                                     start_new_session=True, preexec_fn=end_with_parent)
        procs.append(view_proc)
        view_proc.stdin.write(launch.encode())
        view_proc.stdin.close()

        def shown_tags():
            if not os.path.exists(trace):
                return {}
            return {tag: len(s) for tag, s in read_shows(trace)[1].items()}

        deadline = time.time() + 60
        while time.time() < deadline and shown_tags().get(0, 0) < 30:
            time.sleep(0.1)
        if shown_tags().get(0, 0) < 30:
            print("  (c) whole program: no frames shown in one window")
            return
        one_start = now_ns()
        time.sleep(seconds)
        one_end = now_ns()

        if not choose_multiple_windows(display):
            print("  (c) whole program: split mode could not be chosen")
            return
        deadline = time.time() + 60
        while time.time() < deadline and not (
                all(shown_window(display, t) for t in MONITOR_TITLES)
                and all(shown_tags().get(tag, 0) >= 10 for tag in (2, 3))):
            time.sleep(0.1)
        if not all(shown_tags().get(tag, 0) >= 10 for tag in (2, 3)):
            print("  (c) whole program: the monitor windows showed no frames (windows "
                  f"{[bool(shown_window(display, t)) for t in MONITOR_TITLES]}, frames shown "
                  f"per window {shown_tags()})")
            return
        time.sleep(1.0)  # past the switch
        split_start = now_ns()
        time.sleep(seconds)
        split_end = now_ns()

        recv, show = read_shows(trace)
        one = phase(recv, show.get(0, {}), one_start, one_end)
        print(f"  (c) whole program, host at {fps} fps, one window 5760x1080: "
              f"{one[0]:6.1f} fps shown   latency median {one[1]:6.2f} ms  p99 {one[2]:6.2f} ms")
        split = {}
        for tag, name in ((0, "session window, monitor 1"), (2, "monitor window 2"),
                          (3, "monitor window 3")):
            split[tag] = phase(recv, show.get(tag, {}), split_start, split_end)
            r = split[tag]
            print(f"  (c) whole program, split mode, {name:27}: {r[0]:6.1f} fps shown   "
                  f"latency median {r[1]:6.2f} ms  p99 {r[2]:6.2f} ms")
        slowest = min(r[0] for r in split.values())
        ratio = slowest / one[0] if one[0] > 0 else 0.0
        worst_median = max(r[1] for r in split.values())
        print(f"  (c) split / one window: slowest window {ratio:.2f}x; "
              f"latency median {worst_median:.2f} ms against {one[1]:.2f} ms")
        print(f"result ratio={ratio:.3f} one_fps={one[0]:.2f} split_fps={slowest:.2f} "
              f"one_median_ms={one[1]:.2f} split_median_ms={worst_median:.2f}")
    finally:
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
