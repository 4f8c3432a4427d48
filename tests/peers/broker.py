#!/usr/bin/python3
"""A scripted broker on loopback: the TLS WebSocket server of the host listing.

    broker.py --cert C --key K --script S --log L --authorization TOKEN [--host 127.0.0.1]

Listens at a port the OS picks and prints "PORT <n>" as its first line of standard output.

Every opening handshake is checked before it is answered:
  - the path is "/proxy/remotehosts";
  - the query carries, in this order, "username", "action", "token" and, optionally,
    "machine_id" (percent-decoded; "+" is not a blank); "action" is "connect", "username"
    and "token" are not empty;
  - "Host" names this server's port ("<name>:<port>");
  - "Authorization" equals TOKEN exactly (which may be empty);
  - every member of the script's "expect" equals the decoded query value of that name
    ("machine_id": null demands that there is none).
A handshake that fails a check is refused with 403 and logged with its reason.

The script S is JSON:
    {"expect": {...},
     "connections": [{...}, ...]}     one entry per handshake, in order; the last repeats
A connection entry:
    "status": N        refuse the handshake with HTTP status N (the checks still run)
    "steps": [...]     run in order once the socket is open:
        {"send": <JSON value>}        one text frame of compact JSON
        {"send_text": "..."}          one text frame, as written
        {"send_binary_b64": "..."}    one binary frame
        {"await": {<members>}}        wait for a received JSON object whose members include
                                      these (nested objects compare member by member);
                                      other messages are only logged
        {"close": code}               closing handshake with that code; the steps end
        {"drop": true}                end TCP without a closing handshake; the steps end
After the steps the connection stays open and every message is logged until the client
leaves.

The log L gets one JSON object per line:
    {"event": "request", "connection": i, "target": <path with query>, "path", "query":
     [[name, decoded value], ...], "headers": ["Name: value", ...] (as received, in order),
     "accepted": bool, "reason": <text or null>}
    ("accepted" means the checks above passed; websockets itself still refuses a request
    that is not a valid WebSocket upgrade.)
    {"event": "received", "connection": i, "text": ...}   (binary: "binary_b64")
    {"event": "sent", "connection": i, "text": ...}       (binary: "binary_b64")
    {"event": "closed", "connection": i, "code": <client's close code; 1005 none, 1006 no
     closing handshake>}
"""

import argparse
import asyncio
import base64
import http
import json
import ssl
import sys
import threading
import urllib.parse

import websockets
from websockets.legacy.server import WebSocketServerProtocol

PATH = "/proxy/remotehosts"
MAX_MESSAGE = 16 * 1024 * 1024


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def write(self, **entry):
        with self._lock:
            self._file.write(json.dumps(entry) + "\n")
            self._file.flush()


def split_query(query):
    """Name/value pairs in order, percent-decoded as UTF-8, without treating "+" as a blank."""
    pairs = []
    if not query:
        return pairs
    for part in query.split("&"):
        name, _, value = part.partition("=")
        pairs.append([urllib.parse.unquote(name), urllib.parse.unquote(value)])
    return pairs


def includes(value, wanted):
    if isinstance(wanted, dict):
        return isinstance(value, dict) and all(
            k in value and includes(value[k], v) for k, v in wanted.items())
    return value == wanted


class Broker:
    def __init__(self, script, log, authorization):
        self.script = script
        self.log = log
        self.authorization = authorization
        self.port = 0
        self.count = 0

    def entry(self, index):
        entries = self.script.get("connections") or [{}]
        return entries[min(index, len(entries) - 1)]

    def check(self, target, headers):
        parsed = urllib.parse.urlsplit(target)
        if parsed.path != PATH:
            return "path %r" % parsed.path
        query = split_query(parsed.query)
        names = [n for n, _ in query]
        if names not in (["username", "action", "token"],
                         ["username", "action", "token", "machine_id"]):
            return "query names %r" % names
        values = dict(query)
        if values["action"] != "connect":
            return "action %r" % values["action"]
        if not values["username"] or not values["token"]:
            return "empty username or token"
        for name, wanted in self.script.get("expect", {}).items():
            if values.get(name) != wanted:
                return "%s is %r, expected %r" % (name, values.get(name), wanted)
        hosts = headers.get_all("Host")
        if len(hosts) != 1 or not hosts[0].endswith(":%d" % self.port) or \
                hosts[0].startswith(":"):
            return "Host %r" % hosts
        auth = headers.get_all("Authorization")
        if auth != [self.authorization]:
            return "Authorization %r" % auth
        return None


def make_protocol(broker):
    class Protocol(WebSocketServerProtocol):
        async def process_request(self, path, request_headers):
            self.index = broker.count
            broker.count += 1
            reason = broker.check(path, request_headers)
            status = broker.entry(self.index).get("status")
            parsed = urllib.parse.urlsplit(path)
            broker.log.write(event="request", connection=self.index, target=path,
                             path=parsed.path, query=split_query(parsed.query),
                             headers=["%s: %s" % kv for kv in request_headers.raw_items()],
                             accepted=reason is None and status is None, reason=reason)
            if reason is not None:
                return http.HTTPStatus.FORBIDDEN, [], ("refused: %s\n" % reason).encode()
            if status is not None:
                return status, [], b"scripted refusal\n"
            return None

    return Protocol


async def serve_connection(broker, ws):
    index = ws.index
    log = broker.log

    def note(message, event):
        if isinstance(message, str):
            log.write(event=event, connection=index, text=message)
        else:
            log.write(event=event, connection=index,
                      binary_b64=base64.b64encode(message).decode("ascii"))

    async def send(message):
        await ws.send(message)
        note(message, "sent")

    try:
        for step in broker.entry(index).get("steps", []):
            if "send" in step:
                await send(json.dumps(step["send"], separators=(",", ":")))
            elif "send_text" in step:
                await send(step["send_text"])
            elif "send_binary_b64" in step:
                await send(base64.b64decode(step["send_binary_b64"]))
            elif "await" in step:
                while True:
                    message = await ws.recv()
                    note(message, "received")
                    try:
                        value = json.loads(message)
                    except (ValueError, TypeError):
                        continue
                    if includes(value, step["await"]):
                        break
            elif "close" in step:
                await ws.close(step["close"])
                break
            elif "drop" in step:
                ws.transport.abort()
                break
        async for message in ws:
            note(message, "received")
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        log.write(event="closed", connection=index, code=ws.close_code)


async def run(args):
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    broker = Broker(script, Log(args.log), args.authorization)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)

    async def handler(ws):
        await serve_connection(broker, ws)

    server = await websockets.serve(handler, args.host, 0, ssl=context,
                                    create_protocol=make_protocol(broker),
                                    ping_interval=None, compression=None,
                                    max_size=MAX_MESSAGE)
    broker.port = server.sockets[0].getsockname()[1]
    print("PORT %d" % broker.port, flush=True)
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
