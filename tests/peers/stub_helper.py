#!/usr/bin/python3
"""A stand-in for a file-transfer helper (installed under the helper's name): appends
{"name", "argv", "stdin", "pid"} as one JSON line to $STUB_HELPER_RECORD, reading its
standard input to the end, then stays until $STUB_HELPER_RELEASE exists (when set; at most
180 s, which only stops a broken run)."""
import json
import os
import sys
import time

data = sys.stdin.read()
entry = {"name": os.path.basename(sys.argv[0]), "argv": sys.argv[1:],
         "stdin": data.split("\n")[:-1] if data else [], "pid": os.getpid()}
with open(os.environ["STUB_HELPER_RECORD"], "a") as f:
    f.write(json.dumps(entry) + "\n")
release = os.environ.get("STUB_HELPER_RELEASE")
if release:
    end = time.monotonic() + 180
    while not os.path.exists(release) and time.monotonic() < end:
        time.sleep(0.05)
