#!/usr/bin/python3
"""A scripted broker on loopback: the TLS WebSocket server of the host listing.

    broker.py --cert C --key K --script S --log L --authorization TOKEN [--host 127.0.0.1]
              [--control PATH|-]

Listens at a port the OS picks and prints "PORT <n>" as its first line of standard output.

Every opening handshake is checked before it is answered:
  - the path is "/proxy/remotehosts";
  - the query carries, in this order, "username", "action", "token" and, optionally,
    "machine_id" (percent-decoded; "+" is not a blank); "action" is "connect", "username"
    and "token" are not empty;
  - "Host" names this server's port ("<name>:<port>");
  - "Authorization" equals TOKEN exactly (which may be empty);
  - every member of the script's "expect" equals the decoded query value of that name
    ("machine_id": null demands that there is none); a connection entry's own "expect"
    takes its place for that handshake, so that two programs sharing one broker (the
    viewer's list and a session's) are each held to their own query.
A handshake that fails a check is refused with 403 and logged with its reason.

The script S is JSON:
    {"expect": {...},
     "connections": [{...}, ...]}     one entry per handshake, in order; the last repeats
A connection entry:
    "expect": {...}    replaces the script's "expect" for this handshake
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

Certificates: --cert/--key serve any pair of tests/peers/make_test_ca.sh, also the one
signed for another name ("wrong host"), so a client's host-name check can be tested.

Control channel (--control): a UNIX socket at PATH, or standard input when PATH is "-",
takes one JSON command per line and acts on every connection open at that moment:
    {"send": <JSON value>}    one text frame of compact JSON to each
    {"send_text": "..."}      one text frame, as written, to each
    {"close": code}           closing handshake with that code on each
    {"drop": true}            end TCP on each without a closing handshake
    {"count": true}           nothing; only the answer below
Each command is answered (on the socket; for standard input, on standard error) with
one line "OK <n>\n", n being the number of connections it reached, and logged as
{"event": "control", "command": <the command>, "connections": n}; a line that is not a
command is answered "ERROR <reason>\n". A test or the demo pushes host lists and events
this way without a script.

The log L gets one JSON object per line:
    {"event": "request", "connection": i, "target": <path with query>, "path", "query":
     [[name, decoded value], ...], "headers": ["Name: value", ...] (as received, in order),
     "accepted": bool, "reason": <text or null>}
    ("accepted" means the checks above passed; websockets itself still refuses a request
    that is not a valid WebSocket upgrade.)
    {"event": "received", "connection": i, "text": ...}   (binary: "binary_b64")
    {"event": "sent", "connection": i, "text": ...}       (binary: "binary_b64")
    {"event": "open", "connection": i}                    the socket is open
    {"event": "closed", "connection": i, "code": <client's close code; 1005 none, 1006 no
     closing handshake>}
    {"event": "broker_message", "connection": i, "message_type": "MESSAGE_TO" or
     "REMOVE_HOST", "message": <the JSON object>}   besides its "received" entry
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
BROKER_MESSAGES = ("MESSAGE_TO", "REMOVE_HOST")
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
        self.open = set()

    def entry(self, index):
        entries = self.script.get("connections") or [{}]
        return entries[min(index, len(entries) - 1)]

    def check(self, target, headers, index):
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
        expect = self.entry(index).get("expect", self.script.get("expect", {}))
        for name, wanted in expect.items():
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
            reason = broker.check(path, request_headers, self.index)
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
            if event == "received":
                note_broker_message(message)
        else:
            log.write(event=event, connection=index,
                      binary_b64=base64.b64encode(message).decode("ascii"))

    def note_broker_message(text):
        try:
            value = json.loads(text)
        except (ValueError, TypeError):
            return
        if isinstance(value, dict) and value.get("message_type") in BROKER_MESSAGES:
            log.write(event="broker_message", connection=index,
                      message_type=value["message_type"], message=value)

    async def send(message):
        await ws.send(message)
        note(message, "sent")

    ws.note = note
    broker.open.add(ws)
    log.write(event="open", connection=index)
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
        broker.open.discard(ws)
        await ws.wait_closed()
        log.write(event="closed", connection=index, code=ws.close_code)


async def control(broker, line):
    """Runs one control command on every open connection; the answer line."""
    try:
        command = json.loads(line)
        if not isinstance(command, dict):
            raise ValueError("not a JSON object")
    except ValueError as error:
        return "ERROR %s\n" % error
    targets = [ws for ws in list(broker.open) if ws.open]
    for ws in targets:
        try:
            if "send" in command:
                text = json.dumps(command["send"], separators=(",", ":"))
                await ws.send(text)
                ws.note(text, "sent")
            elif "send_text" in command:
                await ws.send(command["send_text"])
                ws.note(command["send_text"], "sent")
            elif "close" in command:
                await ws.close(command["close"])
            elif "drop" in command:
                ws.transport.abort()
        except websockets.ConnectionClosed:
            pass
    broker.log.write(event="control", command=command, connections=len(targets))
    return "OK %d\n" % len(targets)


async def serve_control(broker, path):
    if path == "-":
        loop = asyncio.get_running_loop()

        def read_stdin():
            for line in sys.stdin:
                if line.strip():
                    answer = asyncio.run_coroutine_threadsafe(control(broker, line), loop)
                    sys.stderr.write(answer.result())

        threading.Thread(target=read_stdin, daemon=True).start()
        return

    async def client(reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                if not line.strip():
                    continue
                writer.write((await control(broker, line.decode("utf-8"))).encode())
                await writer.drain()
        except (ConnectionError, UnicodeDecodeError):
            pass
        finally:
            writer.close()

    await asyncio.start_unix_server(client, path=path)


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
    if args.control:
        await serve_control(broker, args.control)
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
    parser.add_argument("--control", default=None)
    args = parser.parse_args()
    try:
        asyncio.run(run(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
