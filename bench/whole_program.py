#!/usr/bin/python3
"""Part (b) of the video benchmark: the whole HalvaneView program receiving an H.264 stream
from the fake host over the direct link on loopback. HalvaneView writes its frame trace
(HALVANE_FRAME_TRACE: "recv|paint|drop <seq> <ns>") and this script reads it.

Per stream and host rate it prints frames per second (frames received, and frames painted
or dropped as replaced, per second between the first and the last frame received), the
latency added by the program from a frame's last byte received to its paint (median, p99),
and the peak memory of the HalvaneView process (VmHWM, sampled while it runs).

usage: whole_program.py HALVANEVIEW FAKE_HOST STREAM WIDTH HEIGHT FPS [FPS ...]
       (FPS 0: as fast as the link takes them). Prints one line per FPS, and for each a
       machine-readable line "result fps=<n> ..." for the caller."""
import json
import os
import plistlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from testnet import test_loopback  # noqa: E402

BUNDLE = "/Library/Application Support/HLVViewForMac/HalvaneView.app"
HOST_ADDRESS = test_loopback(58)  # the fixed port 5970 needs an address of its own
PUBLIC_ADDRESS = "203.0.113.8"  # documentation range: only compared, never reached


def vm_hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def read_trace(path):
    recv, paint, drop = {}, {}, {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 3:
                continue
            table = {"recv": recv, "paint": paint, "drop": drop}.get(parts[0])
            if table is not None:
                table.setdefault(int(parts[1]), int(parts[2]))
    return recv, paint, drop


def wait_for_stream(view_proc, events, trace, host_log, view_err):
    """Samples the viewer's peak memory until the host has sent the whole stream and the
    trace has been still for a while; returns (recv, paint, drop, peak) or None."""
    peak = 0
    deadline = time.time() + 60
    stream_done_at = None
    last_size, still_since = -1, time.time()
    while time.time() < deadline and view_proc.poll() is None:
        peak = max(peak, vm_hwm_kb(view_proc.pid))
        if stream_done_at is None and os.path.exists(events):
            with open(events, errors="replace") as f:
                if "stream-end" in f.read():
                    stream_done_at = time.time()
        size = os.path.getsize(trace) if os.path.exists(trace) else 0
        if size != last_size:
            last_size, still_since = size, time.time()
        if stream_done_at is not None and time.time() - still_since > 1.0:
            break
        time.sleep(0.02)
    peak = max(peak, vm_hwm_kb(view_proc.pid))
    if stream_done_at is None:
        host_log.seek(0)
        print(f"    stream did not end; host log tail:\n{host_log.read()[-1500:]}")
        with open(view_err, errors="replace") as f:
            print("    view stderr tail:\n" + f.read()[-1500:])
        return None
    recv, paint, drop = read_trace(trace)
    return recv, paint, drop, peak


def run(view, fake_host, stream, width, height, fps, frames_in_stream):
    work = tempfile.mkdtemp(prefix="halvane-bench-")
    procs = []
    try:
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
            stdout=host_log, stderr=subprocess.STDOUT, start_new_session=True)
        procs.append(host)
        time.sleep(0.3)  # the host's listening socket

        trace = os.path.join(work, "trace.txt")
        env = dict(os.environ, HALVANE_ROOT=root, HALVANE_BUNDLE_PATH=BUNDLE,
                   HALVANE_FRAME_TRACE=trace, QT_QPA_PLATFORM="offscreen")
        launch = json.dumps({
            "host_name": "Bench", "user_name": "bench@example.com", "password": "pw",
            "host_key": "bench-key", "session_type": "2", "viewer_token": "token",
            "host_os": "2", "host_version": "7.6.25", "host_machineid": "MID-B",
            "host_ip": HOST_ADDRESS, "host_publicip": PUBLIC_ADDRESS,
        })
        view_err = open(os.path.join(work, "view.err"), "w")
        view_proc = subprocess.Popen([view, "-"], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=view_err,
                                     start_new_session=True)
        procs.append(view_proc)
        view_proc.stdin.write(launch.encode())
        view_proc.stdin.close()

        return wait_for_stream(view_proc, events, trace, host_log,
                               os.path.join(work, "view.err"))
    finally:
        for p in procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(label, fps, outcome, title="(b) whole program"):
    if outcome is None:
        print(f"  {title}, host {label:>9}: failed")
        print(f"result fps={fps} ok=0")
        return
    recv, paint, drop, peak = outcome
    if len(recv) < 2:
        print(f"  {title}, host {label:>9}: no frames received")
        print(f"result fps={fps} ok=0")
        return
    first, last = min(recv.values()), max(recv.values())
    seconds = (last - first) / 1e9
    # Frames the program finished with (painted, or replaced before their paint) over the
    # time frames were arriving; the last frame's paint closes the interval.
    handled = [s for s in recv if s in paint or s in drop]
    end = max([last] + [paint[s] for s in recv if s in paint])
    span = (end - first) / 1e9
    throughput = (len(handled) - 1) / span if span > 0 else float("nan")
    latencies = [(paint[s] - recv[s]) / 1e6 for s in recv if s in paint]
    median = statistics.median(latencies) if latencies else float("nan")
    p99 = percentile(latencies, 0.99)
    print(f"  {title}, host {label:>9}: {len(recv)} received, {len(paint)} painted, "
          f"{len(drop)} replaced unpainted; {throughput:8.1f} fps   added latency median "
          f"{median:6.2f} ms  p99 {p99:6.2f} ms   peak RSS {peak / 1024.0:7.1f} MB")
    print(f"result fps={fps} ok=1 throughput={throughput:.3f} painted_fps="
          f"{(len(paint) - 1) / span if span > 0 else 0:.3f} median_ms={median:.3f} "
          f"p99_ms={p99:.3f} peak_kb={peak} received={len(recv)} painted={len(paint)} "
          f"dropped={len(drop)} recv_seconds={seconds:.3f}")


def main():
    if len(sys.argv) < 7:
        print(__doc__)
        return 2
    view, fake_host, stream = sys.argv[1:4]
    width, height = int(sys.argv[4]), int(sys.argv[5])
    for fps in sys.argv[6:]:
        label = "as fast" if float(fps) == 0 else f"at {fps} fps"
        report(label, fps, run(view, fake_host, stream, width, height, fps, None))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
