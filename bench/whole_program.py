#!/usr/bin/python3
"""Part (b) of the video benchmark: the whole HalvaneView program receiving an H.264 stream
from the fake host over the direct link on loopback, shown in a real X window (an Xvfb
server of its own, the xcb platform). HalvaneView writes its frame trace
(HALVANE_FRAME_TRACE) and this script reads it:
  recv <seq> <ns>   the frame's last byte was read
  paint <seq> <ns>  its picture was first painted
  show <seq> <ns>   that paint was flushed to the window system
  gui <seq> <ns>    the GUI thread's time for it (paint start to flushed), a duration
  drop <seq> <ns>   its picture was replaced before it was painted

Per run it prints the window's size, frames painted per second (painted frames between the
first frame received and the last one shown) with the frames replaced unpainted beside it,
the latency from a frame's last byte read to its pixels (or a newer frame's) handed to the
window system, over every frame, the GUI thread's time per painted frame, and the peak
memory of the HalvaneView process (VmHWM, sampled while it runs).

usage: whole_program.py [--screen WxH] [--load] [--title T] HALVANEVIEW FAKE_HOST STREAM
                        WIDTH HEIGHT FPS [FPS ...]
       --screen: the X screen (default: a little larger than the stream, so the window
       shows it at one host pixel per screen pixel); --load: keep every core busy with
       ffmpeg encodes while it runs; FPS 0: as fast as the link takes them. Prints one line
       per FPS and, for each, a machine-readable line "result fps=<n> ..." for the caller."""
import argparse
import json
import os
import plistlib
import shutil
import signal
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from children import end_with_parent, follow_parent  # noqa: E402
from xdisplay import shown_window, start_xvfb  # noqa: E402

# Addresses as the tests take them: run by hand, a benchmark picks its own part of 127/8
# rather than 127.0.0.58, which a program left over from another run may still hold.
if "HALVANE_TEST_NET" not in os.environ:
    os.environ["HALVANE_TEST_NET"] = f"{random.randrange(1, 255)}.{random.randrange(256)}"
from testnet import test_loopback  # noqa: E402

BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(58)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.8"  # documentation range: only compared, never reached
WINDOW_TITLE = "HalvaneView"
NO_SESSION = "no session"  # the run ended before any frame arrived


def own_bus():
    """Run by hand, a runner puts itself on a session bus of its own (the bench already
    runs on one): the programs find their accessibility bus there, touch no desktop
    session, and none starts a bus daemon of its own that would outlive the run."""
    if os.environ.get("HALVANE_BENCH_OWN_BUS"):
        return
    os.environ["HALVANE_BENCH_OWN_BUS"] = "1"
    sys.stdout.flush()
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                   os.path.abspath(sys.argv[0])] + sys.argv[1:])


def vm_hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def cpu_seconds(pid):
    """User plus system CPU time of a process so far, in seconds (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
        return 0.0


def maps_library(pid, name):
    """Whether the process has a library whose file name contains `name` mapped."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return any(name in line for line in f)
    except (FileNotFoundError, ProcessLookupError):
        return False


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def read_trace(path):
    tables = {"recv": {}, "paint": {}, "show": {}, "gui": {}, "drop": {}}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 3:
                continue
            table = tables.get(parts[0])
            if table is not None:
                table.setdefault(int(parts[1]), int(parts[2]))
    return tables


def wait_for_port(path, proc, timeout=120):
    """Whether `proc` printed its "PORT <n>" line into the file `path` in time."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        with open(path, errors="replace") as f:
            if any(line.startswith("PORT ") and line.endswith("\n") for line in f):
                return True
        time.sleep(0.02)
    return False


def default_screen(width, height):
    return f"{width + 128}x{height + 128}"


def start_display(work, procs, screen):
    """An X server of our own at `screen` (WxH); its display name once it accepts clients."""
    started = start_xvfb(f"{screen}x24", open(os.path.join(work, "xvfb.err"), "w"), drawn=True)
    if started is None:
        return None
    procs.append(started[0])
    return started[1]

def start_load(procs):
    """Encodes that keep every core busy until killed."""
    cores = os.cpu_count() or 2
    for _ in range(2):
        procs.append(subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=60", "-c:v", "libx264", "-preset", "medium",
             "-threads", str(cores), "-f", "null", "-"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=end_with_parent))


def window_size(display):
    """(width, height) of the shown session window, or None."""
    shown = shown_window(display, WINDOW_TITLE)
    return shown[2:] if shown else None


def view_environment(root, trace, display):
    env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE,
               HALVANE_FRAME_TRACE=trace, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("HALVANE_WINDOW_DUMP", None)
    return env


def wait_for_stream(view_proc, events, trace, host_log, view_err, display):
    """Samples the viewer's peak memory and its window's size until the host has sent the
    whole stream and the trace has been still for a while; returns a dict or None."""
    peak = 0
    window = None
    deadline = time.time() + 120
    stream_done_at = None
    last_size, still_since = -1, time.time()
    # CPU time from the first frame received on, so that start-up is not counted per frame.
    cpu_start = None
    cpu_end = 0.0
    while time.time() < deadline and view_proc.poll() is None:
        peak = max(peak, vm_hwm_kb(view_proc.pid))
        if cpu_start is None and last_size > 0:
            cpu_start = cpu_seconds(view_proc.pid)
        if window is None and last_size > 0:
            window = window_size(display)
        if stream_done_at is None and os.path.exists(events):
            with open(events, errors="replace") as f:
                if "stream-end" in f.read():
                    stream_done_at = time.time()
        size = os.path.getsize(trace) if os.path.exists(trace) else 0
        if size != last_size:
            last_size, still_since = size, time.time()
        # A busy machine may hold the program back for a while: only a long stillness ends it.
        if stream_done_at is not None and time.time() - still_since > 5.0:
            break
        # The time of the last frame's work, not of the idle wait that ends the run.
        if size != 0 and time.time() - still_since < 0.1:
            cpu_end = cpu_seconds(view_proc.pid)
        time.sleep(0.02)
    peak = max(peak, vm_hwm_kb(view_proc.pid))
    web_engine = maps_library(view_proc.pid, "libQt6WebEngineCore")
    if window is None and view_proc.poll() is None:
        window = window_size(display)
    if stream_done_at is None:
        host_log.seek(0)
        print(f"    stream did not end; host log tail:\n{host_log.read()[-1500:]}")
        with open(view_err, errors="replace") as f:
            # The relay attempts of a failed direct link repeat themselves: once is enough.
            lines, seen = [], set()
            for line in f.read().splitlines():
                if line not in seen:
                    seen.add(line)
                    lines.append(line)
            print("    view stderr (each line once):\n" + "\n".join(lines)[-3000:])
        log = os.path.join(os.path.dirname(view_err), "root", "Library", "Application Support",
                           "HLVViewForMac", "HalvaneView7.log")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                text = f.read()
                cut = text.find("HLVVIEWER: for old broadCastMessage")
                print("    session log:\n" + (text[:cut] if cut > 0 else text)[-4000:])
        if not os.path.exists(trace) or os.path.getsize(trace) == 0:
            return NO_SESSION
        return None
    outcome = read_trace(trace)
    outcome["peak"] = peak
    outcome["cpu"] = max(0.0, cpu_end - cpu_start) if cpu_start is not None else 0.0
    outcome["web_engine"] = web_engine
    outcome["window"] = window
    outcome["painter"] = "unknown"
    with open(view_err, errors="replace") as f:
        for line in f:
            if line.startswith("video painter: "):
                outcome["painter"] = line[len("video painter: "):].strip()
    return outcome


def run(view, fake_host, stream, width, height, fps, screen, load):
    work = tempfile.mkdtemp(prefix="halvane-bench-")
    procs = []
    try:
        display = start_display(work, procs, screen)
        if display is None:
            print("    Xvfb did not start")
            return None
        root = os.path.join(work, "root")
        folder = os.path.join(root, "Library/Application Support/HLVViewForMac")
        os.makedirs(folder)
        # The direct link is chosen when the LAN option is on and the host's public address
        # is this computer's.
        with open(os.path.join(folder, ".HostPref.plist"), "wb") as f:
            plistlib.dump({"enablingLANCheckBoxState": 1, "externalIp": PUBLIC_ADDRESS}, f)
        host_log = open(os.path.join(work, "host.log"), "w+")
        events = os.path.join(work, "host-events.jsonl")
        host = subprocess.Popen(
            [fake_host, "--listen", HOST_ADDRESS, "--port", "5970", "--major", "7",
             "--minor", "6", "--key", "bench-key",
             "--monitor-text", f"1||1||{width}*{height}||{width}*{height}",
             "--stream", stream, "--fps", str(fps), "--repeat", "1", "--log", events],
            stdout=host_log, stderr=subprocess.STDOUT, start_new_session=True,
            preexec_fn=end_with_parent)
        procs.append(host)
        # The host listens once it has read its stream, which takes a while for a large one
        # on a busy machine: the session starts only then.
        if not wait_for_port(host_log.name, host):
            host_log.seek(0)
            print(f"    fake host did not start:\n{host_log.read()[-1500:]}")
            return None
        if load:
            start_load(procs)

        trace = os.path.join(work, "trace.txt")
        launch = json.dumps({
            "host_name": "Bench", "user_name": "bench@example.com", "password": "pw",
            "host_key": "bench-key", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-B",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        view_err = open(os.path.join(work, "view.err"), "w")
        started_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC)  # the trace's clock
        view_proc = subprocess.Popen([view, "-"], env=view_environment(root, trace, display),
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=view_err, start_new_session=True,
                                     preexec_fn=end_with_parent)
        procs.append(view_proc)
        view_proc.stdin.write(launch.encode())
        view_proc.stdin.close()

        outcome = wait_for_stream(view_proc, events, trace, host_log,
                                  os.path.join(work, "view.err"), display)
        if isinstance(outcome, dict):
            outcome["started_ns"] = started_ns
        return outcome
    finally:
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(label, fps, outcome, title="(b) whole program"):
    if not isinstance(outcome, dict):
        print(f"  {title}, host {label:>9}: failed")
        print(f"result fps={fps} ok=0")
        return
    recv, show, gui, drop = outcome["recv"], outcome["show"], outcome["gui"], outcome["drop"]
    if len(recv) < 2 or not show:
        print(f"  {title}, host {label:>9}: {len(recv)} received, {len(show)} shown")
        print(f"result fps={fps} ok=0")
        return
    first = min(recv.values())
    end = max(show.values())
    span = (end - first) / 1e9
    painted = [s for s in recv if s in show]
    throughput = len(painted) / span if span > 0 else float("nan")
    # Every frame's latency: until its own pixels, or a newer frame's that replaced them,
    # reached the window system.
    shown_order = sorted(show.items())
    latencies = []
    unseen = 0
    for seq, received in sorted(recv.items()):
        times = [t for s, t in shown_order if s >= seq and t >= received]
        if times:
            latencies.append((min(times) - received) / 1e6)
        else:
            unseen += 1
    median = statistics.median(latencies) if latencies else float("nan")
    p99 = percentile(latencies, 0.99)
    gui_ms = [v / 1e6 for v in gui.values()]
    gui_median = statistics.median(gui_ms) if gui_ms else float("nan")
    gui_p99 = percentile(gui_ms, 0.99)
    window = outcome["window"]
    window_text = f"{window[0]}x{window[1]}" if window else "unknown"
    peak = outcome["peak"]
    cpu_ms = outcome["cpu"] * 1000 / len(painted) if painted else float("nan")
    # Start-up: the session program started -> its first frame handed to the window system.
    start_ms = ((min(show.values()) - outcome["started_ns"]) / 1e6
                if "started_ns" in outcome else float("nan"))
    print(f"  {title}, host {label:>9}, window {window_text}, painter {outcome['painter']}: "
          f"{len(recv)} received, "
          f"{len(painted)} painted, {len(drop)} replaced unpainted, {unseen} never shown; "
          f"{throughput:7.1f} fps painted   latency median {median:6.2f} ms  p99 {p99:6.2f} ms"
          f"   GUI thread per frame median {gui_median:5.2f} ms  p99 {gui_p99:5.2f} ms   "
          f"peak RSS {peak / 1024.0:6.1f} MB   CPU per painted frame {cpu_ms:5.2f} ms   "
          f"started to first frame {start_ms:6.1f} ms"
          f"{'   web engine loaded' if outcome['web_engine'] else ''}")
    print(f"result fps={fps} ok=1 throughput={throughput:.3f} median_ms={median:.3f} "
          f"p99_ms={p99:.3f} gui_median_ms={gui_median:.3f} gui_p99_ms={gui_p99:.3f} "
          f"peak_kb={peak} received={len(recv)} painted={len(painted)} dropped={len(drop)} "
          f"window={window_text} cpu_ms={cpu_ms:.3f} web_engine={int(outcome['web_engine'])} "
          f"start_ms={start_ms:.1f}")


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--screen")
    parser.add_argument("--load", action="store_true")
    parser.add_argument("--title", default="(b) whole program")
    parser.add_argument("view")
    parser.add_argument("fake_host")
    parser.add_argument("stream")
    parser.add_argument("width", type=int)
    parser.add_argument("height", type=int)
    return parser, parser.parse_known_args(argv)


def with_retries(measure, attempts=3):
    """A run where the session never came up (the program gave up on the link before the
    host was ready: the host's set-up of a large stream can be slow on a busy machine) is
    a failed set-up, not a measurement: it is tried again, and said so."""
    for attempt in range(attempts):
        outcome = measure()
        if outcome != NO_SESSION:
            return outcome
        if attempt + 1 < attempts:
            print("    the session did not come up: run again")
    return None


def main():
    own_bus()
    follow_parent()
    parser, (args, rates) = parse(sys.argv[1:])
    if not rates:
        parser.print_usage()
        return 2
    screen = args.screen or default_screen(args.width, args.height)
    for fps in rates:
        label = "as fast" if float(fps) == 0 else f"at {fps} fps"
        outcome = with_retries(lambda: run(args.view, args.fake_host, args.stream, args.width,
                                           args.height, fps, screen, args.load))
        report(label, fps, outcome, title=args.title)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
