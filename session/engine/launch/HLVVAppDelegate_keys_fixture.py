"""Another program's side of the saved keys and the web launcher's list, for
HLVVAppDelegate_web_test.

  seed PATH                      host preferences with remembering on and saved keys
  has-key PATH ID KEY            personalKeyDict[ID] is KEY, the other saved key kept
  no-key PATH ID                 ID is in neither personalKeyDict nor windowsAuthCreds
  list PATH KEY VALUE            the launcher's list holds KEY = VALUE
  no-list-key PATH KEY           the launcher's list has no KEY
"""
import plistlib
import sys


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def expect(cond, what):
    if not cond:
        print("fixture: " + what, file=sys.stderr)
        sys.exit(1)


def main(argv):
    cmd, path = argv[1], argv[2]
    if cmd == "seed":
        root = {
            "shouldRememberPersonalKey": True,
            "personalKeyDict": {"M-other": "kept-key", "M-1": "old-key"},
            "windowsAuthCreds": {"M-1": {"user": "u"}, "M-other": {"user": "v"}},
        }
        with open(path, "wb") as f:
            plistlib.dump(root, f, fmt=plistlib.FMT_BINARY)
    elif cmd == "has-key":
        keys = load(path).get("personalKeyDict", {})
        expect(keys.get(argv[3]) == argv[4], "saved key for " + argv[3])
        expect(keys.get("M-other") == "kept-key", "other key kept")
    elif cmd == "no-key":
        root = load(path)
        expect(argv[3] not in root.get("personalKeyDict", {}), "key removed")
        expect(argv[3] not in root.get("windowsAuthCreds", {}), "credentials removed")
        expect("M-other" in root.get("personalKeyDict", {}), "other key kept")
        expect("M-other" in root.get("windowsAuthCreds", {}), "other credentials kept")
    elif cmd == "list":
        root = load(path)
        value = root.get(argv[3])
        expect(str(value) == argv[4], "%s is %r" % (argv[3], value))
    elif cmd == "no-list-key":
        expect(argv[3] not in load(path), "no key " + argv[3])
    else:
        expect(False, "unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
