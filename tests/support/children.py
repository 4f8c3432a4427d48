"""Programs a test or a benchmark starts end with it: an interrupted run (Ctrl+C, a killed
runner) must leave nothing holding a fixed address and port for the next run."""
import ctypes
import os
import signal
import subprocess

_PR_SET_PDEATHSIG = 1


def end_with_parent():
    """For Popen's preexec_fn: the child gets SIGKILL when the process that started it
    ends, however it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)


def follow_parent():
    """For a runner that other programs start (a benchmark's runner): it stops, as if
    interrupted, when the program that started it ends, so that its own clean-up runs."""
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)


def popen(args, **kw):
    """subprocess.Popen in a process group of its own (stop it with all it started through
    os.killpg), ended with its starter."""
    kw.setdefault("start_new_session", True)
    kw.setdefault("preexec_fn", end_with_parent)
    return subprocess.Popen(args, **kw)


def kill_group(p):
    """Ends p's process group (p and all it started) and reaps p. The group is signalled only
    while p is not yet reaped: until then its id cannot belong to anybody else, whereas once
    p is reaped (a poll() that saw it end) the id may already lead another test's group (an X
    server, a peer), which must not be killed for ours."""
    if p.returncode is None:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    p.wait()


def kill_if_ours(pid, marker):
    """SIGKILLs the process pid only while it is still the one we mean: its command line holds
    marker (bytes, e.g. the test's own folder; or a tuple of them, any one will do). A helper that another program started is not
    our child, so its id is free for anybody once it ends; killing by the bare id could end
    another test's X server or peer. The check and the kill go through one pidfd, so the
    process checked is the process signalled."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read()
        markers = marker if isinstance(marker, tuple) else (marker,)
        ours = any(m in cmdline for m in markers)
        if ours:
            signal.pidfd_send_signal(fd, signal.SIGKILL)
    except OSError:
        pass
    finally:
        os.close(fd)
