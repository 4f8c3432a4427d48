#!/usr/bin/python3
"""A stand-in for the file-transfer helper: records its arguments and the lines of its
standard input, posts the progress reports it is given with its own process id, and stays
alive until it is told to end.

Environment:
  STUB_MORVENAL_RECORD   file to write {"argv": [...], "stdin": [...], "pid": n} to (JSON)
  STUB_MORVENAL_REPORTS  JSON list of userInfo dictionaries to post as "Update_Progress"
                         ("ProcessID" is set to our pid unless the report carries one); a
                         report with "_after": <file> is posted once that file exists (within
                         the bound below; the key itself is not posted), so that a test can step
                         through a transfer
  STUB_MORVENAL_RELEASE  end once this file exists (checked every 50 ms; at most 180 s after
                         the start, which only stops a broken run)
"""
import json
import os
import select
import sys
import time

import dbus

PATH = "/com/halvane/Notifications"
IFACE = "com.halvane.Notifications"


def read_stdin_lines():
    lines = []
    if select.select([sys.stdin], [], [], 0.5)[0]:
        data = sys.stdin.read()
        lines = data.splitlines()
    return lines


def value(v):
    if isinstance(v, bool):
        return dbus.Boolean(v)
    if isinstance(v, int):
        return dbus.Int64(v)
    if isinstance(v, float):
        return dbus.Double(v)
    return dbus.String(v)


def wait_for(path, deadline):
    while path and not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)


def main():
    record = {"argv": sys.argv[1:], "stdin": read_stdin_lines(), "pid": os.getpid()}
    path = os.environ.get("STUB_MORVENAL_RECORD")
    if path:
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
    reports = json.loads(os.environ.get("STUB_MORVENAL_REPORTS", "[]"))
    deadline = time.time() + 180
    if reports:
        bus = dbus.SessionBus()
        for info in reports:
            after = info.pop("_after", None)
            if after:
                bus.flush()
                wait_for(after, deadline)
            info.setdefault("ProcessID", os.getpid())
            msg = dbus.lowlevel.SignalMessage(PATH, IFACE, "Posted")
            msg.append(dbus.String("Update_Progress"), dbus.String(""),
                       dbus.Dictionary({k: value(v) for k, v in info.items()}, signature="sv"),
                       signature="ssa{sv}")
            bus.send_message(msg)
        bus.flush()
    wait_for(os.environ.get("STUB_MORVENAL_RELEASE"), deadline)


if __name__ == "__main__":
    main()
