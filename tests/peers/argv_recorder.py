#!/usr/bin/python3
"""A stand-in for an outside command (systemctl, pkexec, gsettings, ...): linked under the
command's name into a folder put first on PATH, it appends {"name", "argv"} as one JSON
line to $HALVANE_STUB_LOG and ends with $HALVANE_STUB_STATUS (default 0)."""
import json
import os
import sys


def main():
    record = {"name": os.path.basename(sys.argv[0]), "argv": sys.argv[1:]}
    with open(os.environ["HALVANE_STUB_LOG"], "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")
    return int(os.environ.get("HALVANE_STUB_STATUS", "0"))


if __name__ == "__main__":
    sys.exit(main())
