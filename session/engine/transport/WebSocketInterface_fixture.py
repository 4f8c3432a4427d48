#!/usr/bin/python3
"""A scripted TLS WebSocket server on loopback (python3-websockets), standing in for the
relay proxy in the transport tests.

    WebSocketInterface_fixture.py --cert C --key K --script S

Listens on 127.0.0.1 at a port the OS picks and prints "PORT <n>" as its first line of
standard output. S is a JSON file mapping a request path (without its query) to
{"steps": [...], "echo": bool}; an unknown path gets no steps and no echo. Steps, in
order:
    {"text": T}             send the text message T
    {"binary": N}           send a binary message of N bytes (byte i is i % 251)
    {"binary_hex": H}       send the binary message with the bytes H
    {"fragments_hex": [..]} send one binary message in several frames
    {"ping": H}             send a ping with payload H and wait (10 s) for the pong that
                            carries it back; writes {"event": "pong", "ok": bool}
    {"report": true}        send the text "pong ok" or "pong missing" for the last ping
    {"close": code}         start the closing handshake
    {"raw_hex": H}          write the bytes H as they are (the start of a frame, say)
    {"stall": true}         stop reading for good, as a host that no longer reads: what the
                            client sends piles up in the buffers until its writes block;
                            writes {"event": "stalled"}
After the steps the server reads messages until the client leaves (echoing them when
"echo" is set). Lines written to standard output, one JSON object each:
    {"event": "open", "path": <path with query>}
    {"event": "connection", "path": ..., "authorization": <header or null>,
     "received": [{"type": "text", "text": T} | {"type": "binary", "hex": H}, ...],
     "close_code": <the client's close code, 1005 without one, null without a frame>}
"""

import argparse
import asyncio
import json
import ssl
import sys
import urllib.parse

import websockets

PING_WAIT = 10
SCRIPT = {}


def emit(record):
    print(json.dumps(record), flush=True)


def pattern(size):
    return bytes(i % 251 for i in range(size))


async def handler(ws, path):
    received = []
    route = urllib.parse.urlsplit(path).path
    plan = SCRIPT.get(route, {})
    emit({"event": "open", "path": path})
    last_pong = None
    try:
        for step in plan.get("steps", []):
            if "text" in step:
                await ws.send(step["text"])
            elif "binary" in step:
                await ws.send(pattern(int(step["binary"])))
            elif "binary_hex" in step:
                await ws.send(bytes.fromhex(step["binary_hex"]))
            elif "fragments_hex" in step:
                await ws.send([bytes.fromhex(h) for h in step["fragments_hex"]])
            elif "ping" in step:
                waiter = await ws.ping(bytes.fromhex(step["ping"]))
                try:
                    await asyncio.wait_for(waiter, PING_WAIT)
                    last_pong = True
                except asyncio.TimeoutError:
                    last_pong = False
                emit({"event": "pong", "ok": last_pong})
            elif "report" in step:
                await ws.send("pong ok" if last_pong else "pong missing")
            elif "close" in step:
                await ws.close(int(step["close"]), "bye")
            elif "raw_hex" in step:
                ws.transport.write(bytes.fromhex(step["raw_hex"]))
            elif "stall" in step:
                ws.transport.pause_reading()
                emit({"event": "stalled"})
                await asyncio.Future()
        async for message in ws:
            if isinstance(message, str):
                received.append({"type": "text", "text": message})
            else:
                received.append({"type": "binary", "hex": message.hex()})
            if plan.get("echo"):
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        rcvd = getattr(ws, "close_rcvd", None)
        emit({
            "event": "connection",
            "path": path,
            "authorization": ws.request_headers.get("Authorization"),
            "received": received,
            "close_code": rcvd.code if rcvd is not None else None,
        })


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    with open(args.script) as f:
        SCRIPT.update(json.load(f))

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None,
                                close_timeout=2, max_size=8 * 1024 * 1024) as server:
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
