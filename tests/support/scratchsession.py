"""A scratch session for tests and demos that must not touch (or be touched by) the user's
own: home and XDG folders in a temporary folder, a session bus that starts nothing on demand,
an unlocked keyring on it, and the fake back end in account mode with a test CA."""
import json
import os
import subprocess
import time

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(folder, env, spawn):
    """Starts the bus with spawn(args, **popen_args) and sets DBUS_SESSION_BUS_ADDRESS in
    env; returns the bus process."""
    config = os.path.join(folder, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG % folder)
    bus = spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    return bus


def start_keyring(env, spawn, password=b"test-keyring-password", bound=60):
    """gnome-keyring-daemon's secrets on the bus of env, unlocked; returns the process once
    it owns its name (the bound only stops a broken run)."""
    keyring = spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(password)
    keyring.stdin.close()
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        out = subprocess.run(["dbus-send", "--session", "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"],
                             env=env, capture_output=True, text=True).stdout
        if "true" in out:
            return keyring
        time.sleep(0.05)
    raise RuntimeError("the keyring did not start")


def has_default_route():
    """Whether a default route leaves through an interface other than loopback: without
    one the program counts the network as unreachable and its sign-in button does nothing."""
    try:
        with open("/proc/net/route") as f:
            rows = [line.split() for line in f.readlines()[1:]]
    except OSError:
        return False
    return any(len(r) > 1 and r[1] == "00000000" and r[0] != "lo" for r in rows)


def scratch_env(folder):
    """The environment with HOME, the XDG folders and HALVANE_ROOT under folder (and Qt's
    platform left to the display)."""
    env = dict(os.environ)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                 "XDG_CACHE_HOME"):
        path = os.path.join(folder, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    env["HALVANE_ROOT"] = os.path.join(folder, "root")
    env.pop("QT_QPA_PLATFORM", None)
    return env


def make_ca(folder):
    """The test CA and its certificates (tests/peers/make_test_ca.sh) in folder/ca, made
    once; returns that folder."""
    ca = os.path.join(folder, "ca")
    if not os.path.exists(os.path.join(ca, "ca.pem")):
        subprocess.run(["bash", os.path.join(PEERS, "make_test_ca.sh"), ca], check=True,
                       stdout=subprocess.DEVNULL)
    return ca


def start_account_backend(folder, env, spawn, table, script=None):
    """fake_backend.py --accounts with the table (and the script for the other paths, when
    given), behind the CA of make_ca; every service origin and HALVANE_CA_FILE of env point
    at it. Returns the file its requests are recorded in (JSON lines)."""
    ca = make_ca(folder)
    accounts = os.path.join(folder, "accounts.json")
    with open(accounts, "w", encoding="utf-8") as f:
        json.dump(table, f)
    record = os.path.join(folder, "requests.jsonl")
    args = ["/usr/bin/python3", os.path.join(PEERS, "fake_backend.py"),
            "--cert", os.path.join(ca, "server.pem"),
            "--key", os.path.join(ca, "server.key"),
            "--accounts", accounts, "--record", record]
    if script is not None:
        path = os.path.join(folder, "backend-script.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(script, f)
        args += ["--script", path]
    backend = spawn(args, stdout=subprocess.PIPE, text=True)
    origin = "https://localhost:" + backend.stdout.readline().split()[1]
    for name in ("JSP", "CGI", "VERSION", "NEWJSP", "SSO"):
        env["HALVANE_ORIGIN_" + name] = origin
    env["HALVANE_CA_FILE"] = os.path.join(ca, "ca.pem")
    return record
