#!/usr/bin/python3
"""A scripted HTTPS web back end on loopback, for tests and the demo.

    fake_backend.py --cert C --key K --script S --record R [--host 127.0.0.1]

Listens on a port the OS picks and prints "PORT <n>" as its first line of standard output.

The script S is JSON: {"<path>": [response, ...], ...}. Requests are routed by path (the
query is ignored for routing); each request takes the next response of its path and the
last one repeats. A path that is not listed gets 404. A response is an object:
    status   HTTP status (default 200)
    headers  [[name, value], ...] sent in order (Content-Length is added when absent)
    body     text (UTF-8) or body_b64 (bytes in Base64)
    drop     true: close the connection without answering
    hold     true: never answer; the connection stays open until the client leaves

Every request is appended to R (JSON lines) before it is answered, exactly as received:
    {"method", "target" (path with query), "version", "headers" (["Name: value", ...] in
     order, names as sent), "body_b64", "body" (UTF-8 text, undecodable bytes replaced)}
A connection whose TLS handshake fails is recorded as {"tls_error": "<reason>"}, so that
tests can tell "refused" from "never arrived".
"""

import argparse
import base64
import json
import socket
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 16 * 1024 * 1024


class Script:
    def __init__(self, routes):
        self._routes = routes
        self._used = {}
        self._lock = threading.Lock()

    def next_response(self, path):
        with self._lock:
            answers = self._routes.get(path)
            if not answers:
                return {"status": 404, "body": "not found"}
            index = self._used.get(path, 0)
            self._used[path] = index + 1
            return answers[min(index, len(answers) - 1)]


class Recorder:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, entry):
        with self._lock:
            self._file.write(json.dumps(entry) + "\n")
            self._file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeBackend"
    sys_version = ""

    def setup(self):
        # The handshake happens here rather than in accept() so that a refused handshake
        # is recorded and does not stop the server.
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            self.server.recorder.write({"tls_error": str(e)})
            self.handshake_failed = True
        else:
            self.handshake_failed = False
        super().setup()

    def handle(self):
        if self.handshake_failed:
            return
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError):
            pass

    def log_message(self, fmt, *args):
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            return b""
        if n < 0 or n > MAX_BODY:
            return b""
        return self.rfile.read(n)

    def _serve(self):
        body = self._read_body()
        self.server.recorder.write({
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": ["%s: %s" % (k, v) for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "body": body.decode("utf-8", "replace"),
        })
        path = urllib.parse.urlsplit(self.path).path
        answer = self.server.script.next_response(path)
        if answer.get("drop"):
            self.close_connection = True
            self.request.shutdown(socket.SHUT_RDWR)
            return
        if answer.get("hold"):
            # Wait for the client to give up; read() returns when it closes.
            self.close_connection = True
            try:
                self.rfile.read(1)
            except OSError:
                pass
            return
        if "body_b64" in answer:
            payload = base64.b64decode(answer["body_b64"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        self.send_response_only(answer.get("status", 200))
        headers = answer.get("headers", [])
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, script, recorder):
        super().__init__(address, Handler)
        self.context = context
        self.script = script
        self.recorder = recorder

    def get_request(self):
        sock, addr = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    with open(args.script, encoding="utf-8") as f:
        script = Script(json.load(f))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    server = Server((args.host, 0), context, script, Recorder(args.record))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
