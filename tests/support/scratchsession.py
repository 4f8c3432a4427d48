"""A scratch session for tests and demos that must not touch (or be touched by) the user's
own: home and XDG folders in a temporary folder, a session bus that starts nothing on demand,
an unlocked keyring on it, the fake back end in account mode with a test CA and the broker of
the account's host list behind the same CA."""
import json
import os
import socket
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


def start_broker(folder, spawn, authorization, script, cert="server"):
    """tests/peers/broker.py with the script (a JSON value) and a certificate of make_ca,
    its control channel a UNIX socket in folder. Returns (port, control socket path, log
    path)."""
    ca = make_ca(folder)
    log = os.path.join(folder, "broker.jsonl")
    control = os.path.join(folder, "broker.control")
    path = os.path.join(folder, "broker-script.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(script, f)
    broker = spawn(["/usr/bin/python3", os.path.join(PEERS, "broker.py"),
                    "--cert", os.path.join(ca, cert + ".pem"),
                    "--key", os.path.join(ca, cert + ".key"),
                    "--script", path, "--log", log, "--authorization", authorization,
                    "--control", control], stdout=subprocess.PIPE, text=True)
    return int(broker.stdout.readline().split()[1]), control, log


def broker_control(path, command):
    """Runs one command at the broker's control socket; the number of connections it
    reached."""
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((json.dumps(command) + "\n").encode())
        answer = s.makefile().readline().split()
    if not answer or answer[0] != "OK":
        raise RuntimeError("the broker refused %s: %s" % (json.dumps(command), " ".join(answer)))
    return int(answer[1])


def groups_script(groups):
    """A fake back end script answering the account's groups ("v1/computer/groups")."""
    answer = {"status": "OK", "code": 200, "message": groups}
    return {"/hlvnew/api/v1/computer/groups": [{"body": json.dumps(answer)}]}


def script_backend(env, paths):
    """Sets the answers of these paths at the running fake back end of env (through its
    control path); the other paths keep theirs."""
    import http.client
    import ssl
    import urllib.parse
    origin = urllib.parse.urlsplit(env["HALVANE_ORIGIN_CGI"])
    context = ssl.create_default_context(cafile=env["HALVANE_CA_FILE"])
    conn = http.client.HTTPSConnection(origin.hostname, origin.port, context=context, timeout=30)
    try:
        conn.request("POST", "/__control/script", body=json.dumps(paths))
        answer = conn.getresponse()
        answer.read()
    finally:
        conn.close()
    if answer.status != 200:
        raise RuntimeError("the back end refused the script: %d" % answer.status)
