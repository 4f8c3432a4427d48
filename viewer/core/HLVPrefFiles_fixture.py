"""Another program's side of the two preference files, for the viewer's preference tests.

  write-host PATH        a user-preference file with all 96 keys in their kinds, the session
                         program's own keys, unknown keys and both secrets (pre-store form)
  check-host PATH        after our writes: kinds, session and unknown keys intact, no secrets
  write-viewer PATH      a viewer-preference file with every key and the session's own
  check-viewer PATH      after our writes: kinds and the session's keys intact
  set PATH KEY TEXT      sets one text key under the file lock, the way the session does
"""
import datetime
import fcntl
import os
import plistlib
import sys

DATE = datetime.datetime(2024, 1, 2, 3, 4, 5)
CREDS = {"m1": {"hostusername": "admin", "hostPassword": "os-pw"}}

# key -> value, table order; the kind of each value is the kind of the field.
HOST = {
    "viewerToken": "tok-1", "OneTimeToken": "ott", "proxyTopic": "topic-1",
    "connectionBroker": "broker.example.invalid", "UserType": "Sub User",
    "APP_Password": "app-pw", "Password": "cGFzcw==", "trust_token": "trust",
    "account_status": "active", "UserCreationDate": "2020-01-01", "Username": "ann",
    "LoggedInUsername": "ann@example.invalid", "LoggedInPassword": "bG9naW4tcHc=",
    "LastLoggedInUserName": "ann@example.invalid", "loggedInUsers": ["ann", "bob"],
    "loggedInSessionIds": ["123 456 789"], "uniqueId": "aa:bb:cc:dd:ee:ff",
    "sessionId": "987", "InstantUsername": "iu", "InstPassword": "ip",
    "instantActionPwd": "iap", "InstantHostDescription": "ihd", "HalvaneVersion": "7.6.25",
    "HalvaneRelaseDate": "2024-05-01", "HostClientSignature": "sig",
    "IsInstanstAccessEnabled": True, "hostID": "H1", "InstantHostID": "IH1",
    "InstantHostKey": "IK1", "HostDescriptionInstant": "hdi", "FTHostDesc": "desk",
    "ProxyTopicHost": "pth", "InstantHostDecription": "ihdc", "InstantProxyTopic": "ipt",
    "LoggedInState": True, "isServiceEnabled": False, "ConnectionType": "Instant",
    "HostDescription": "My Mac", "HolePunchingIp": "192.0.2.1", "ShowToolbarNewState": 1,
    "hostKey": "hk", "confirmhostKey": "hk", "isPersonalKeySet": True,
    "loggedInHostIDS": [{"ann": "host-token"}], "removeWallpaperCheckBoxState": 1,
    "disableAnimationCheckboxState": 0, "isLockOnSessionEnd": 0,
    "enablingLANCheckBoxState": 1, "UseBlackAndWhiteMenuBarIcon": 0, "sleepEnabled": 1,
    "UserLevelNotificationIsActive": False, "isAutoUpdateState": 1,
    "StartSuiteWhileRestart": 1, "isRemoteCursorInSync": 1, "inactivityTimeOut": 90,
    "instantConnectionBroker": "ib", "displayquality": "Automatic",
    "proxySettings": {"PROXY_TYPE": "MANUAL_PROXY", "PROXY_ADDRESS": "198.51.100.9",
                      "PROXY_PORT": "3128", "PROXY_USERNAME": "pu",
                      "PROXY_PASSWORD": "proxy-pw", "PROXY_AUTHENABLE": "1"},
    "IsMachineAssigned": False, "InstantOTA": "ota", "planDescription": "Ordane",
    "firstName": "Ann", "lastName": "Lee", "bestProxies": ["p1", "p2"],
    "EPassword": "ep", "EUsername": "eu", "isAutoConfigured": False, "RandomId": "r",
    "loginType": "nonSSO", "isSuperAdminConnected": False,
    "shouldSendMailForHostAdded": True, "userSettings": {"is_admin": True, "sso_flag": False},
    "windowsAuthCreds": CREDS, "FTAuthCreds": {"m2": {"hostusername": "ft"}},
    "AllowMacLogin": True, "hideTrayIcon": False, "isFTAllowed": "1",
    "isBlockRemoteInputDisabled": True, "isBlankHostScreenDisabled": False,
    "isRemoteRebootDisabled": True, "AutoInstall": 0, "ComputerSleep": "10",
    "ConfiguredState": True, "DisplaySleep": "5", "IsUserAfter01Aug": True,
    "RememberMe": 1, "HalvanePingToProxyDone": True, "ShowToolbarState": 2,
    "TotalFileSize": 1234567890123, "enablingUDPCheckBoxState": 0, "externalIp": "203.0.113.7",
    "is2FAEnabled": False, "rememberPassword": 0, "shouldRememberPersonalKey": True,
    "personalKeyDict": {"m1": "pk1"}, "hostStateIsConfiguredWhileQuit": False,
}
SESSION_HOST = {
    "SendKeyCombination": True, "VFTProcessID": 4242,
    "ProxySettings": [{"PROXY_TYPE": "MANUAL_PROXY", "PROXY_PORT": "3128"}],
}
UNKNOWN = {"unknownDate": DATE, "unknownData": b"\x00\x01\xff", "unknownReal": 1.5}

VIEWER = {
    "Password": "cGFzcw==", "Username": "ann@example.invalid", "displayquality": "Optimize Speed",
    "isLockOnSessionEnd": 1, "isRemoteCursorInSync": 1, "isSoundEnable": 0,
    "uniqueId": "aa:bb:cc:dd:ee:ff",
    "viewerPreference": {"m1": {"blankHostScreen": 1, "blockRemoteInput": 0,
                                "lockOnSessionEnd": 1}},
    "multipleMonitorAlertNO": "YES",
}
SESSION_VIEWER = {"shouldShowShortcutOverlay": True}


def same(a, b):
    """Equal with kinds: True is not 1, 1 is not 1.0."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def expect(cond, what):
    if not cond:
        sys.exit("check failed: " + what)


def create(path):
    """Opened for writing the way the programs create these files: private to the user."""
    return os.fdopen(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb")


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    if cmd == "write-host":
        root = dict(HOST)
        root.update(SESSION_HOST)
        root.update(UNKNOWN)
        with create(path) as f:
            plistlib.dump(root, f, fmt=plistlib.FMT_BINARY)
    elif cmd == "check-host":
        # argv[3:]: keys that the test changed, with their expected text values KEY=TEXT
        root = load(path)
        changed = dict(arg.split("=", 1) for arg in sys.argv[3:])
        expect("LoggedInPassword" not in root, "LoggedInPassword still in the file")
        expect("PROXY_PASSWORD" not in root.get("proxySettings", {}), "PROXY_PASSWORD in file")
        want = dict(HOST)
        del want["LoggedInPassword"]
        want["proxySettings"] = {k: v for k, v in HOST["proxySettings"].items()
                                 if k != "PROXY_PASSWORD"}
        want.update(SESSION_HOST)
        want.update(UNKNOWN)
        want.update(changed)
        for key, value in want.items():
            expect(key in root, "missing " + key)
            expect(same(root[key], value), "kind or value of " + key)
        expect(set(root) == set(want), "extra keys: %s" % (set(root) - set(want)))
        mode = os.stat(path).st_mode & 0o777
        expect(mode & 0o077 == 0, "file readable by others: %o" % mode)
    elif cmd == "write-viewer":
        root = dict(VIEWER)
        root.update(SESSION_VIEWER)
        with create(path) as f:
            plistlib.dump(root, f)
    elif cmd == "check-viewer":
        root = load(path)
        want = dict(VIEWER)
        want.update(SESSION_VIEWER)
        for arg in sys.argv[3:]:
            key, value = arg.split("=", 1)
            want[key] = int(value) if value.lstrip("-").isdigit() else value
        for key, value in want.items():
            expect(key in root and same(root[key], value), "kind or value of " + key)
        expect(set(root) == set(want), "extra keys: %s" % (set(root) - set(want)))
    elif cmd == "set":
        key, text = sys.argv[3], sys.argv[4]
        with open(path + ".lock", "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            root = load(path) if os.path.exists(path) else {}
            root[key] = text
            tmp = path + ".py-tmp"
            with open(tmp, "wb") as f:
                plistlib.dump(root, f)
            os.replace(tmp, path)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
