"""A session bus of our own that starts nothing on demand, and an unlocked keyring on it,
for tests and demos that must not touch (or be touched by) the user's session."""
import os
import subprocess
import time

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
