#!/usr/bin/python3
"""A real HTTP proxy (tinyproxy) on loopback, for the CONNECT tunnel tests.

    http_proxy.py [--basic-auth USER:PASSWORD]

Starts tinyproxy in the foreground on 127.0.0.1 at a free port, waits until it accepts
connections and prints "PORT <n>" as its first line of standard output. With
--basic-auth the proxy asks for those credentials (answering 407 without them).
tinyproxy ends with this program (it is told so by the kernel when its parent dies).
"""

import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def start(directory, auth):
    port = free_port()
    config = os.path.join(directory, "tinyproxy.conf")
    lines = [
        "Port %d" % port,
        "Listen 127.0.0.1",
        "Timeout 30",
        "MaxClients 20",
        "LogLevel Critical",
        "Allow 127.0.0.1",
        "DisableViaHeader Yes",
    ]
    if auth:
        user, _, password = auth.partition(":")
        lines.append("BasicAuth %s %s" % (user, password))
    with open(config, "w") as f:
        f.write("\n".join(lines) + "\n")
    child = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdout=sys.stderr,
                             stderr=sys.stderr, preexec_fn=die_with_parent)
    # A loaded machine may take a while to start it; the bound only stops a broken run.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if child.poll() is not None:
            return None, None
        if accepts(port):
            return child, port
        time.sleep(0.05)
    child.kill()
    child.wait()
    return None, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--basic-auth")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        child = port = None
        for _ in range(5):  # another program may take the free port first
            child, port = start(directory, args.basic_auth)
            if child:
                break
        if not child:
            print("ERROR tinyproxy did not start", flush=True)
            return 1

        def stop(*_):
            child.terminate()

        signal.signal(signal.SIGTERM, stop)
        print("PORT %d" % port, flush=True)
        child.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
