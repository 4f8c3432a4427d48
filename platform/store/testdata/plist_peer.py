#!/usr/bin/python3
"""An independent property-list reader/writer for the store tests.

  write <xml-path> <binary-path>   write the fixture in both formats
  check <path>                     load a file we wrote and check kinds and values
  hammer <path> <prefix> <rounds>  read-modify-write <prefix><i> under flock on <path>.lock
"""
import datetime
import fcntl
import os
import plistlib
import sys
import time

FIXTURE = {
    "text": "Grüße & <tags>",
    "empty": "",
    "small": 42,
    "negative": -5,
    "large": 2**40 + 7,
    "min64": -(2**63),
    "real": 2.5,
    "yes": True,
    "no": False,
    "when": datetime.datetime(2021, 3, 4, 5, 6, 7),
    "blob": b"\x00\x01\xfe\xff",
    "list": [1, "two", 3.0, False, [], {}],
    "nested": {"inner": {"deep": [{"k": "v"}]}, "count": 3},
    "unknownKey": "kept",
    "LoggedInState": "YES",  # a boolean key stored as text by someone else
}


def write(xml_path, bin_path):
    with open(xml_path, "wb") as f:
        plistlib.dump(FIXTURE, f, fmt=plistlib.FMT_XML)
    with open(bin_path, "wb") as f:
        plistlib.dump(FIXTURE, f, fmt=plistlib.FMT_BINARY)


def expect(cond, what):
    if not cond:
        print("check failed:", what, file=sys.stderr)
        sys.exit(1)


def check(path):
    with open(path, "rb") as f:
        data = plistlib.load(f)
    for key, value in FIXTURE.items():
        expect(key in data, "missing " + key)
        got = data[key]
        # bool is a subclass of int in Python: compare exact types.
        expect(type(got) is type(value), "%s: %r is %s, want %s" % (key, got, type(got), type(value)))
        expect(got == value, "%s: %r != %r" % (key, got, value))
    expect(type(data["written"]) is bool and data["written"] is True, "written")
    expect(type(data["counter"]) is int and data["counter"] == -123456789012, "counter")


def hammer(path, prefix, rounds):
    for i in range(rounds):
        with open(path + ".lock", "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                with open(path, "rb") as f:
                    data = plistlib.load(f)
            except FileNotFoundError:
                data = {}
            data["%s%d" % (prefix, i)] = i
            tmp = "%s.peer-tmp" % path
            with open(tmp, "wb") as f:
                plistlib.dump(data, f)
                f.flush()
                os.fsync(f.fileno())
            os.rename(tmp, path)
        # A pause between writes, as any real program has: waiters poll the lock, so a
        # loop that takes it back at once would only measure how unfair polling is.
        time.sleep(0.01)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "write":
        write(sys.argv[2], sys.argv[3])
    elif cmd == "check":
        check(sys.argv[2])
    elif cmd == "hammer":
        hammer(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(2)
