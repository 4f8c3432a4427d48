#!/usr/bin/python3
"""Preference files for the shell's tests, written and read by plistlib.

  plist_fixture.py write PATH JSON   JSON: {key: {"t": "s"|"i"|"b"|"r", "v": value}}
  plist_fixture.py read PATH         prints the file as the same typed JSON
"""
import json
import plistlib
import sys


def typed(v):
    if isinstance(v, bool):
        return {"t": "b", "v": v}
    if isinstance(v, int):
        return {"t": "i", "v": v}
    if isinstance(v, float):
        return {"t": "r", "v": v}
    if isinstance(v, str):
        return {"t": "s", "v": v}
    return {"t": "?", "v": repr(v)}


def main():
    if sys.argv[1] == "write":
        spec = json.loads(sys.argv[3])
        conv = {"s": str, "i": int, "b": bool, "r": float}
        data = {k: conv[x["t"]](x["v"]) for k, x in spec.items()}
        with open(sys.argv[2], "wb") as f:
            plistlib.dump(data, f, fmt=plistlib.FMT_XML)
    else:
        with open(sys.argv[2], "rb") as f:
            data = plistlib.load(f)
        print(json.dumps({k: typed(v) for k, v in data.items()}))


if __name__ == "__main__":
    main()
