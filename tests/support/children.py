"""Programs a test or a benchmark starts end with it: an interrupted run (Ctrl+C, a killed
runner) must leave nothing holding a fixed address and port for the next run."""
import ctypes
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
