"""Another program's side of the preference files, for HLVUserPrefManager_test.

  write-all PATH           writes a user-preference file (binary form) with every kind
  check PATH               checks that file after the test's writes, kinds included
  set PATH KEY TEXT        sets one text key under the file lock
  writer PATH PREFIX N     waits for the key "cppStart", then sets PREFIX0..PREFIX<N-1>
"""
import datetime
import fcntl
import os
import plistlib
import sys
import time

DATE = datetime.datetime(2024, 1, 2, 3, 4, 5)

UNKNOWN = {
    "unknownDate": DATE,
    "unknownData": b"\x00\x01\xff",
    "unknownReal": 1.5,
    "unknownArray": [1, "two", False],
}


def write_all(path):
    root = {
        "firstName": "Ann",
        "HalvaneVersion": "7.6.25",
        "externalIp": "203.0.113.7",
        "viewerToken": "tok-1",
        "proxyTopic": "topic-1",
        "connectionBroker": "broker.example.invalid",
        "uniqueId": "U-1",
        "inactivityTimeOut": "900",  # wrong kind: a text
        "enablingLANCheckBoxState": 1,
        "LoggedInState": "YES",  # wrong kind: a text
        "LoggedInUsername": "ann@example.invalid",
        "UserLevelNotificationIsActive": True,
        "VFTProcessID": 4242,
        "UserType": "Sub User",
        "isFTAllowed": "true",
        "isBlankHostScreenDisabled": False,
        "isBlockRemoteInputDisabled": True,
        "isRemoteRebootDisabled": 1,  # a number read as a boolean
        "FTHostDesc": "desk",
        "shouldRememberPersonalKey": True,
        "personalKeyDict": {"m1": "k1"},
        "windowsAuthCreds": {"m1": {"user": "u"}},
        "ProxySettings": [{"PROXY_TYPE": "MANUAL_PROXY", "PROXY_PORT": "3128"}],
    }
    root.update(UNKNOWN)
    with open(path, "wb") as f:
        plistlib.dump(root, f, fmt=plistlib.FMT_BINARY)


def expect(cond, what):
    if not cond:
        sys.exit("check failed: " + what)


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    expect(data.startswith(b"<?xml"), "written as XML")
    root = plistlib.loads(data)
    expect(root["firstName"] == "Zoe", "firstName rewritten")
    expect(root["SendKeyCombination"] is True, "new bool is a bool")
    expect(type(root["VFTProcessID"]) is int and root["VFTProcessID"] == 4242, "int stays int")
    expect(root["UserLevelNotificationIsActive"] is True, "bool stays bool")
    expect(root["isBlankHostScreenDisabled"] is False, "false stays false")
    expect(type(root["enablingLANCheckBoxState"]) is int, "int flag stays int")
    expect(root["LoggedInState"] == "YES", "wrong-kind text kept as text")
    expect(root["inactivityTimeOut"] == "900", "wrong-kind text kept as text")
    expect(type(root["unknownReal"]) is float, "real stays real")
    for key, value in UNKNOWN.items():
        expect(root[key] == value, key + " kept")
    expect(root["personalKeyDict"] == {"m1": "k1"}, "dictionary kept")
    expect(root["ProxySettings"][0]["PROXY_TYPE"] == "MANUAL_PROXY", "array kept")


def locked_update(path, change):
    # The same lock file and atomic replacement as the session program's writes.
    with open(path + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, "rb") as f:
                root = plistlib.load(f)
        except FileNotFoundError:
            root = {}
        change(root)
        tmp = path + ".py.tmp"
        with open(tmp, "wb") as f:
            plistlib.dump(root, f)
        os.replace(tmp, path)


def read_keys(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except Exception:
        return {}


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "write-all":
        write_all(path)
    elif cmd == "check":
        check(path)
    elif cmd == "set":
        key, text = sys.argv[3], sys.argv[4]
        locked_update(path, lambda root: root.__setitem__(key, text))
    elif cmd == "writer":
        prefix, n = sys.argv[3], int(sys.argv[4])
        deadline = time.time() + 30
        while "cppStart" not in read_keys(path):
            if time.time() > deadline:
                sys.exit("no start key")
            time.sleep(0.001)
        for i in range(n):
            locked_update(path, lambda root: root.__setitem__(prefix + str(i), i))
            # A pause between writes, as a real program has: our writer polls the lock,
            # and a loop that takes it back at once would starve it.
            time.sleep(0.01)
    else:
        sys.exit("unknown command")


main()
