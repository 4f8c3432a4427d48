#!/usr/bin/python3
"""A scripted raw server on loopback (standard library only), for the TLS and WebSocket
handshake tests: it answers with what a real server must not send, and it records what
the client sent, so that a test can prove that no request byte left the client.

    ws_raw_tls_server.py --mode M [--cert C --key K] [--tls1-only] [--no-tls]

Listens on 127.0.0.1 at a port the OS picks and prints "PORT <n>" as its first line of
standard output. Modes:

    record        after the TLS handshake, read and count bytes until the client leaves
    echo          after the TLS handshake, send back every byte read
    bad-accept    answer the opening request with 101 and a wrong Sec-WebSocket-Accept
    http10        answer "HTTP/1.0 101" with the right accept value
    status403     answer "HTTP/1.1 403 Forbidden"
    long-status   send 300 bytes of status line without a line end
    many-headers  answer 101 with the right accept value and 200 further header lines
    eof           read the opening request and close without answering
    early-frame   answer 101 with the right accept value and, in the same write, a text
                  frame "early"; then read until the client leaves
    reserved-opcode  answer 101 with the right accept value and a frame of opcode 3
                  carrying "abc"; then read until the client leaves
    proxy-long-status  (use with --no-tls) read a request head and answer 300 bytes of
                  status line without a line end

--tls1-only serves TLS 1.0 only (at security level 0, which OpenSSL needs for it).

When a connection has ended, one JSON line goes to standard output:
    {"event": "connection", "tls": "ok" | "error" | "none", "reason": <TLS error or null>,
     "bytes": <application bytes received>, "first_line": <first request line or null>,
     "tail_hex": <the bytes received after the request head (in record and echo modes:
                  every byte), in hex, the first 64 KiB>}
"""

import argparse
import base64
import hashlib
import json
import socket
import ssl
import sys
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_HEAD = 64 * 1024

lock = threading.Lock()


def emit(record):
    with lock:
        print(json.dumps(record), flush=True)


def read_head(conn, state):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < MAX_HEAD:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
        state["bytes"] += len(chunk)
    if data and state["first_line"] is None:
        state["first_line"] = data.split(b"\r\n", 1)[0].decode("latin-1")
    head, sep, tail = data.partition(b"\r\n\r\n")
    state["tail"] += tail
    return head + sep


def accept_for(head):
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip().decode("latin-1")
            digest = hashlib.sha1((key + GUID).encode("latin-1")).digest()
            return base64.b64encode(digest).decode("ascii")
    return ""


def drain(conn, state, echo=False):
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return
        state["bytes"] += len(chunk)
        if len(state["tail"]) < MAX_HEAD:
            state["tail"] += chunk[:MAX_HEAD - len(state["tail"])]
        if echo:
            conn.sendall(chunk)


def serve(conn, mode, state):
    if mode in ("record", "echo"):
        drain(conn, state, echo=(mode == "echo"))
        return
    head = read_head(conn, state)
    if not head:
        return
    accept = accept_for(head)
    upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
    if mode == "bad-accept":
        wrong = base64.b64encode(hashlib.sha1(b"not the key").digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                      "Sec-WebSocket-Accept: " + wrong + "\r\n\r\n").encode())
    elif mode == "http10":
        conn.sendall(("HTTP/1.0 101 Switching Protocols\r\n" + upgrade +
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
    elif mode == "status403":
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    elif mode in ("long-status", "proxy-long-status"):
        conn.sendall(b"HTTP/1.1 200 " + b"x" * 300)
    elif mode == "many-headers":
        extra = "".join("X-Filler-%d: %d\r\n" % (i, i) for i in range(200))
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                      "Sec-WebSocket-Accept: " + accept + "\r\n" + extra + "\r\n").encode())
    elif mode == "eof":
        return
    elif mode == "early-frame":
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode() +
                     b"\x81\x05early")
    elif mode == "reserved-opcode":
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode() +
                     b"\x83\x03abc")
    drain(conn, state)


def handle(raw, args, context):
    record = {"event": "connection", "tls": "none", "reason": None, "bytes": 0,
              "first_line": None}
    conn = raw
    state = {"bytes": 0, "first_line": None, "tail": b""}
    try:
        if context is not None:
            try:
                conn = context.wrap_socket(raw, server_side=True)
                record["tls"] = "ok"
            except (ssl.SSLError, OSError) as e:
                record["tls"] = "error"
                record["reason"] = str(e)
                return
        serve(conn, args.mode, state)
    except (ssl.SSLError, OSError) as e:
        if record["reason"] is None:
            record["reason"] = str(e)
    finally:
        record["bytes"] = state["bytes"]
        record["first_line"] = state["first_line"]
        record["tail_hex"] = state["tail"].hex()
        try:
            conn.close()
        except OSError:
            pass
        emit(record)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tls1-only", action="store_true")
    parser.add_argument("--no-tls", action="store_true")
    args = parser.parse_args()

    context = None
    if not args.no_tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if args.tls1_only:
            context.set_ciphers("DEFAULT@SECLEVEL=0")
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=handle, args=(raw, args, context), daemon=True).start()


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is deprecated: we serve it on purpose
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
