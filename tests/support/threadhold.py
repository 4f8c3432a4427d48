"""Holds one thread of a child process still while the rest of it runs on, so that a test can
keep a piece of background work from finishing until it has seen what the program shows
meanwhile, without counting on how long that work takes.

    with ThreadHold(view.pid, "com.halvane.cop"):   # the thread's name, as in /proc
        ...  # work queued for that thread waits; the other threads go on
    # released: the thread runs again and picks up what was queued

The thread is taken with ptrace (seize and interrupt: only that thread stops, the process
gets no signal) and let go by detaching. The process must be a child (or a later
descendant) of the test, which the kernel's ptrace restriction asks for. Hold the thread
while it is idle: one stopped while it holds a lock that another thread needs stalls that
one too."""
import ctypes
import os

PTRACE_DETACH = 17
PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000  # __WALL: wait for a thread that is not the process's leader

_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.restype = ctypes.c_long
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def _ptrace(request, tid):
    if _libc.ptrace(request, tid, None, None) == -1:
        error = ctypes.get_errno()
        raise OSError(error, "ptrace(%#x, %d): %s" % (request, tid, os.strerror(error)))


def thread_ids(pid, name):
    """The ids of the process's threads called name (at most 15 characters, as the kernel
    keeps them)."""
    found = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().rstrip("\n") == name[:15]:
                    found.append(int(tid))
        except OSError:
            continue
    return found


class ThreadHold:
    """The one thread of pid called name, stopped from entry to exit of the with block."""

    def __init__(self, pid, name):
        tids = thread_ids(pid, name)
        if len(tids) != 1:
            raise AssertionError("%d threads called %s in process %d" % (len(tids), name, pid))
        self.tid = tids[0]
        self.held = False

    def __enter__(self):
        _ptrace(PTRACE_SEIZE, self.tid)
        try:
            _ptrace(PTRACE_INTERRUPT, self.tid)
            _, status = os.waitpid(self.tid, WALL)
            if not os.WIFSTOPPED(status):
                raise AssertionError("thread %d did not stop: status %#x" % (self.tid, status))
        except BaseException:
            self.release()
            raise
        self.held = True
        return self

    def release(self):
        """Lets the thread run again (detaching also ends the stop); once only."""
        try:
            _ptrace(PTRACE_DETACH, self.tid)
        except OSError:
            pass  # the process has gone
        self.held = False

    def __exit__(self, *exc):
        if self.held:
            self.release()
        return False
