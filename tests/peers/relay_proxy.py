#!/usr/bin/python3
"""A scripted relay proxy on loopback: the TLS WebSocket server the viewer's relay, ping and
sound links connect to, joined to fake hosts over plain TCP.

    relay_proxy.py --cert C --key K --script S --log L --authorization TOKEN [--host 127.0.0.1]

Prints "PORT <n>" (the WebSocket port) as its first line of standard output and
"HOSTPORT <m>" (the host side) as its second; both ports are picked by the OS.

The host side speaks a private framing so that one fake host serves both transports: on the
direct LAN link it reads and writes the raw byte stream, here it exchanges units, each a
4-byte big-endian length and that many bytes. A fake host connects, sends one unit naming
the kind of link it serves ("session" or "sound") and waits. When a viewer link of that
kind arrives the relay sends the host the unit "paired" and from then on forwards every
binary WebSocket message of the viewer as one unit, and every unit of the host as one
binary message, so that message boundaries (one message per read or write call of the
viewer) survive the trip. When either side ends, the relay ends the other.

Every opening handshake is checked before it is answered:
  - the path is "/proxy/connect";
  - the query names are, in order, "username", "action", "machine_id", ["ping",] "token",
    "auth" and optionally "token_owner" (percent-decoded; "+" is not a blank), with
    "action" "connect_to_host_machine", "auth" "true" and, on a ping link, "ping" "yes";
  - the link's kind: "ping" when the query has "ping" (its machine id must end in "_ping"),
    "sound" when the machine id ends in "_rs", else "session";
  - "Host" names this server's port; "Authorization" equals TOKEN exactly;
  - every member of the script's "expect" equals the decoded query value: "username",
    "token", "machine_id" (without the "_ping" or "_rs" of the ping and sound links),
    "token_owner" (null: there must be none).
A handshake that fails a check is refused with 403 and logged with its reason.

The script S is JSON:
    {"expect": {...}, "host_wait": seconds (default 10),
     "session": [{...}, ...], "ping": [{...}, ...], "sound": [{...}, ...]}
Each list holds one entry per link of that kind, in order; the last repeats. An entry:
    "status": N                 refuse the handshake with HTTP status N
    "pair": bool                join the link to a waiting fake host (default: true for
                                session links, false for ping and sound links); when none
                                comes within host_wait the greeting is
                                "There is some problem." and the link is closed
    "greeting": "..."           the greeting text (default "Connection established with host")
    "no_greeting": true         send no greeting at all
    "close_after_greeting": true  closing handshake (1000) right after the greeting
    "pings": ["...", ...]       after the greeting, one ping per entry carrying that text
    "oversize": N               after the greeting and the pings, one binary message of N
                                bytes (byte i is i % 251), before anything is forwarded
A link that is not paired stays open after its greeting and its messages are logged.

The log L gets one JSON object per line; "link" is the kind, "index" its number within
that kind:
    {"event": "request", "link", "index", "target", "path", "query": [[name, value], ...],
     "headers": ["Name: value", ...], "accepted": bool, "reason": <text or null>}
    ("accepted" means the checks above passed; websockets itself still refuses a request
    that is not a valid WebSocket upgrade.)
    {"event": "greeting", "link", "index", "text"}
    {"event": "paired", "link", "index"}
    {"event": "viewer_message", "link", "index", "size", "b64"}   (binary from the viewer)
    {"event": "viewer_text", "link", "index", "text"}             (text from the viewer)
    {"event": "host_message", "link", "index", "size"}            (forwarded to the viewer)
    {"event": "ping", "link", "index", "b64"} / {"event": "pong", "link", "index", "b64"}
    {"event": "closed", "link", "index", "code": <viewer's close code; 1005 none, 1006 no
     closing handshake>}
"""

import argparse
import asyncio
import base64
import http
import json
import ssl
import struct
import sys
import threading
import urllib.parse

import websockets
from websockets.frames import OP_PING, OP_PONG
from websockets.legacy.server import WebSocketServerProtocol

PATH = "/proxy/connect"
ACTION = "connect_to_host_machine"
WELCOME = "Connection established with host"
PROBLEM = "There is some problem."
MAX_MESSAGE = 16 * 1024 * 1024
MAX_UNIT = 64 * 1024 * 1024


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, **entry):
        with self._lock:
            self._file.write(json.dumps(entry) + "\n")
            self._file.flush()


def split_query(query):
    pairs = []
    if not query:
        return pairs
    for part in query.split("&"):
        name, _, value = part.partition("=")
        pairs.append([urllib.parse.unquote(name), urllib.parse.unquote(value)])
    return pairs


def b64(data):
    return base64.b64encode(data).decode("ascii")


async def read_unit(reader):
    head = await reader.readexactly(4)
    (size,) = struct.unpack(">I", head)
    if size > MAX_UNIT:
        raise ValueError("unit of %d bytes" % size)
    return await reader.readexactly(size)


def write_unit(writer, data):
    writer.write(struct.pack(">I", len(data)) + data)


class Relay:
    def __init__(self, script, log, authorization):
        self.script = script
        self.log = log
        self.authorization = authorization
        self.port = 0
        self.counts = {"session": 0, "ping": 0, "sound": 0}
        self.hosts = {}  # kind -> asyncio.Queue of (reader, writer)

    def waiting(self, kind):
        return self.hosts.setdefault(kind, asyncio.Queue())

    def entry(self, kind, index):
        entries = self.script.get(kind) or [{}]
        return entries[min(index, len(entries) - 1)]

    def classify(self, query):
        names = [n for n, _ in query]
        values = dict(query)
        kind = "ping" if "ping" in values else \
            "sound" if values.get("machine_id", "").endswith("_rs") else "session"
        wanted = ["username", "action", "machine_id", "token", "auth"]
        if kind == "ping":
            wanted.insert(3, "ping")
        if names not in (wanted, wanted + ["token_owner"]):
            return kind, "query names %r" % names
        if values["action"] != ACTION:
            return kind, "action %r" % values["action"]
        if values["auth"] != "true":
            return kind, "auth %r" % values["auth"]
        if kind == "ping" and (values["ping"] != "yes" or
                               not values["machine_id"].endswith("_ping")):
            return kind, "ping link with ping %r, machine_id %r" % (values["ping"],
                                                                    values["machine_id"])
        return kind, None

    def check(self, target, headers):
        parsed = urllib.parse.urlsplit(target)
        query = split_query(parsed.query)
        kind, reason = self.classify(query)
        if reason:
            return kind, reason
        if parsed.path != PATH:
            return kind, "path %r" % parsed.path
        values = dict(query)
        machine = values["machine_id"]
        suffix = {"ping": "_ping", "sound": "_rs"}.get(kind, "")
        values["machine_id"] = machine[:len(machine) - len(suffix)]
        for name, wanted in self.script.get("expect", {}).items():
            if values.get(name) != wanted:
                return kind, "%s is %r, expected %r" % (name, values.get(name), wanted)
        hosts = headers.get_all("Host")
        if len(hosts) != 1 or not hosts[0].endswith(":%d" % self.port) or \
                hosts[0].startswith(":"):
            return kind, "Host %r" % hosts
        if headers.get_all("Authorization") != [self.authorization]:
            return kind, "Authorization %r" % headers.get_all("Authorization")
        return kind, None


def make_protocol(relay):
    class Protocol(WebSocketServerProtocol):
        on_pong = None

        async def read_frame(self, max_size):
            frame = await super().read_frame(max_size)
            if frame.opcode == OP_PONG and self.on_pong:
                self.on_pong(frame.data)
            return frame

        async def process_request(self, path, request_headers):
            kind, reason = relay.check(path, request_headers)
            self.kind = kind
            self.index = relay.counts[kind]
            relay.counts[kind] += 1
            self.entry = relay.entry(kind, self.index)
            status = self.entry.get("status")
            parsed = urllib.parse.urlsplit(path)
            relay.log.write(event="request", link=kind, index=self.index, target=path,
                            path=parsed.path, query=split_query(parsed.query),
                            headers=["%s: %s" % kv for kv in request_headers.raw_items()],
                            accepted=reason is None and status is None, reason=reason)
            if reason is not None:
                return http.HTTPStatus.FORBIDDEN, [], ("refused: %s\n" % reason).encode()
            if status is not None:
                return http.HTTPStatus(status), [], b"scripted refusal\n"
            return None

    return Protocol


async def take_host(relay, kind):
    """The next waiting fake host of this kind that is still there, or None."""
    queue = relay.waiting(kind)
    loop = asyncio.get_running_loop()
    deadline = loop.time() + float(relay.script.get("host_wait", 10))
    while True:
        left = deadline - loop.time()
        if left <= 0:
            return None
        try:
            reader, writer = await asyncio.wait_for(queue.get(), left)
        except asyncio.TimeoutError:
            return None
        if not reader.at_eof() and not writer.is_closing():
            return reader, writer


async def serve_link(relay, ws):
    kind, index, entry = ws.kind, ws.index, ws.entry
    log = relay.log

    def note(event, **more):
        log.write(event=event, link=kind, index=index, **more)

    ws.on_pong = lambda data: note("pong", b64=b64(data))
    host = None
    try:
        greeting = entry.get("greeting", WELCOME)
        if entry.get("pair", kind == "session"):
            host = await take_host(relay, kind)
            if host is None:
                greeting = PROBLEM
            else:
                write_unit(host[1], b"paired")
                await host[1].drain()
                note("paired")
        if not entry.get("no_greeting"):
            await ws.send(greeting)
            note("greeting", text=greeting)
        if host is None and greeting == PROBLEM and entry.get("pair", kind == "session"):
            await ws.close(1000)
        elif entry.get("close_after_greeting"):
            await ws.close(1000)
        else:
            for text in entry.get("pings", []):
                payload = text.encode("utf-8")
                await ws.write_frame(True, OP_PING, payload)
                note("ping", b64=b64(payload))
            if entry.get("oversize"):
                await ws.send(bytes(i % 251 for i in range(int(entry["oversize"]))))
            if host is None:
                async for message in ws:
                    record_viewer(note, message)
            else:
                await forward(ws, host, note)
    except websockets.ConnectionClosed:
        pass
    finally:
        if host is not None:
            host[1].close()
        await ws.close(1000)
        await ws.wait_closed()
        note("closed", code=ws.close_code)


def record_viewer(note, message):
    if isinstance(message, str):
        note("viewer_text", text=message)
    else:
        note("viewer_message", size=len(message), b64=b64(message))


async def forward(ws, host, note):
    reader, writer = host

    async def viewer_to_host():
        async for message in ws:
            record_viewer(note, message)
            if isinstance(message, bytes):
                write_unit(writer, message)
                await writer.drain()

    async def host_to_viewer():
        while True:
            try:
                unit = await read_unit(reader)
            except (asyncio.IncompleteReadError, ConnectionError, ValueError):
                return
            await ws.send(unit)
            note("host_message", size=len(unit))

    tasks = [asyncio.ensure_future(viewer_to_host()), asyncio.ensure_future(host_to_viewer())]
    done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    for task in pending:
        task.cancel()
    for task in tasks:
        try:
            await task
        except (asyncio.CancelledError, websockets.ConnectionClosed, ConnectionError):
            pass


async def host_arrived(relay, reader, writer):
    try:
        kind = (await read_unit(reader)).decode("utf-8", "replace")
    except (asyncio.IncompleteReadError, ConnectionError, ValueError):
        writer.close()
        return
    relay.waiting(kind).put_nowait((reader, writer))


async def run(args):
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    relay = Relay(script, Log(args.log), args.authorization)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    async def handler(ws):
        await serve_link(relay, ws)

    server = await websockets.serve(handler, args.host, 0, ssl=context,
                                    create_protocol=make_protocol(relay),
                                    ping_interval=None, compression=None,
                                    max_size=MAX_MESSAGE)
    host_side = await asyncio.start_server(lambda r, w: host_arrived(relay, r, w),
                                           args.host, 0)
    relay.port = server.sockets[0].getsockname()[1]
    print("PORT %d" % relay.port, flush=True)
    print("HOSTPORT %d" % host_side.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--authorization", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    try:
        asyncio.run(run(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
