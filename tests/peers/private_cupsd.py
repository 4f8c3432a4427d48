#!/usr/bin/python3
"""A private CUPS server for the tests: its own server root in --dir, listening on a free
loopback port, with raw queues whose output lands in <dir>/out/<queue>.out, byte for byte.

  private_cupsd.py --dir DIR [--printer NAME]... [--default NAME] [--refuse NAME]...

Queues use a small backend of the server's own ("capture:<file>", in <dir>/serverbin) that
writes the job's document to the file; a refused queue rejects every job. Prints
"PORT <n>" once the queues exist (clients use CUPS_SERVER=127.0.0.1:<n>) and runs until it
is terminated or its parent ends; cupsd ends with it.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time

BACKEND = """#!/bin/sh
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Test capture"'; exit 0; }
out="${DEVICE_URI#capture:}"
if [ -n "$6" ]; then cat "$6" > "$out.part"; else cat > "$out.part"; fi
mv "$out.part" "$out"
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--printer", action="append", default=[])
    parser.add_argument("--default")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()
    d = os.path.abspath(args.dir)
    for sub in ("root", "spool", "cache", "state", "tmp", "log", "out", "serverbin/backend"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    os.chmod(os.path.join(d, "out"), 0o777)
    for entry in os.listdir("/usr/lib/cups"):
        link = os.path.join(d, "serverbin", entry)
        if entry != "backend" and not os.path.exists(link):
            os.symlink(os.path.join("/usr/lib/cups", entry), link)
    backend = os.path.join(d, "serverbin/backend/capture")
    with open(backend, "w") as f:
        f.write(BACKEND)
    os.chmod(backend, 0o700)

    port = free_port()
    with open(os.path.join(d, "root/cups-files.conf"), "w") as f:
        f.write("".join("%s %s\n" % kv for kv in [
            ("ServerRoot", d + "/root"), ("RequestRoot", d + "/spool"), ("CacheDir", d + "/cache"),
            ("StateDir", d + "/state"), ("TempDir", d + "/tmp"), ("ServerBin", d + "/serverbin"),
            ("ErrorLog", d + "/log/error_log"), ("AccessLog", d + "/log/access_log"),
            ("PageLog", d + "/log/page_log"), ("FileDevice", "Yes"), ("Sandboxing", "Relaxed")]))
    with open(os.path.join(d, "root/cupsd.conf"), "w") as f:
        f.write("Listen 127.0.0.1:%d\nLogLevel info\nBrowsing No\nDefaultAuthType None\n"
                "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                % port)
    cupsd = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", d + "/root/cupsd.conf",
                              "-s", d + "/root/cups-files.conf"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(*_):
        cupsd.terminate()
        try:
            cupsd.wait(30)
        except subprocess.TimeoutExpired:
            cupsd.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    deadline = time.monotonic() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            if cupsd.poll() is not None or time.monotonic() > deadline:
                print("cupsd did not start", file=sys.stderr, flush=True)
                sys.exit(1)
            time.sleep(0.05)
    env = dict(os.environ, CUPS_SERVER="127.0.0.1:%d" % port)
    for name in args.printer:
        subprocess.run(["lpadmin", "-p", name, "-v", "capture:%s/out/%s.out" % (d, name), "-E"],
                       env=env, check=True)
    if args.default:
        subprocess.run(["lpadmin", "-d", args.default], env=env, check=True)
    for name in args.refuse:
        subprocess.run(["cupsreject", name], env=env, check=True)
    print("PORT %d" % port, flush=True)
    parent = os.getppid()
    while os.getppid() == parent and cupsd.poll() is None:
        time.sleep(0.2)
    stop()


if __name__ == "__main__":
    main()
