"""A base for tests that run our programs and their peers as processes."""
import os
import shutil
import subprocess
import tempfile
import unittest

from children import end_with_parent, kill_group, popen  # noqa: F401 (for the tests)
from xdisplay import start_xvfb

class ProgramsTestCase(unittest.TestCase):
    """Files go under a scratch folder; each program runs in a process group of its own,
    so that nothing it started outlives the test."""

    prefix = "halvane-e2e-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.prefix)
        self.procs = []
        self.files = []

    def stop_programs(self):
        """Ends every program started so far, with all it started."""
        for p in self.procs:
            kill_group(p)
            for pipe in (p.stdin, p.stdout, p.stderr):
                if pipe:
                    pipe.close()
        self.procs = []

    def tearDown(self):
        self.stop_programs()
        for f in self.files:
            f.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def diagnostics(self):
        return ""

    def start_display(self, screen):
        """An X server of our own; its display name once it accepts clients."""
        stderr = open(os.path.join(self.dir, "xvfb.err"), "w")
        self.files.append(stderr)
        started = start_xvfb(screen, stderr)
        if started is None:
            self.fail("Xvfb did not start\n" + self.diagnostics())
        self.procs.append(started[0])
        return started[1]

    def ffmpeg(self, *args):
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
                       + list(args), check=True)
