#!/usr/bin/python3
"""A TLS WebSocket server on loopback (python3-websockets), for the WebSocket client tests.

    ws_tls_server.py --cert C --key K

Listens on 127.0.0.1 at a port the OS picks and prints "PORT <n>" as its first line of
standard output. The request path (query ignored) picks what the server does:

    /echo         echoes every message (text as text, binary as binary)
    /ping         sends a ping carrying the bytes 01 02 03 and waits for the pong that
                  carries them back; then sends "pong ok" or "pong missing"
    /fragmented   sends "alpha", "beta", "gamma" as one message in three frames, with a
                  ping carrying "mid" between the first two; once the message is out and
                  the pong for "mid" came back, sends "fragmented pong ok" (or
                  "fragmented pong missing"); then echoes
    /send         sends one binary message of `size` bytes (query; byte i is i % 251) in
                  `fragments` frames (query, default 1), then echoes
    /close        starts the closing handshake at once (status 1000)

When a connection has ended, one JSON line goes to standard output:
    {"event": "connection", "path": <path with query>, "authorization": <header or null>,
     "host": <header>, "origin": <header or null>, "received": [<text>, ...],
     "close_code": <code of the client's close frame, 1005 when it had none, null when
     the client sent no close frame>}
Binary messages appear in "received" as "<binary N>".
"""

import argparse
import asyncio
import json
import ssl
import sys
import urllib.parse

import websockets

PING_WAIT = 10


def pattern(size):
    return bytes(i % 251 for i in range(size))


async def handler(ws):
    path = ws.path
    received = []
    parsed = urllib.parse.urlsplit(path)
    query = urllib.parse.parse_qs(parsed.query)
    route = parsed.path

    async def echo():
        async for message in ws:
            received.append(message if isinstance(message, str) else "<binary %d>" % len(message))
            await ws.send(message)

    try:
        if route == "/echo":
            await echo()
        elif route == "/ping":
            waiter = await ws.ping(b"\x01\x02\x03")
            try:
                await asyncio.wait_for(waiter, PING_WAIT)
                await ws.send("pong ok")
            except asyncio.TimeoutError:
                await ws.send("pong missing")
            await echo()
        elif route == "/fragmented":
            waiters = []

            async def parts():
                yield "alpha"
                waiters.append(await ws.ping(b"mid"))
                yield "beta"
                yield "gamma"

            await ws.send(parts())
            try:
                await asyncio.wait_for(waiters[0], PING_WAIT)
                await ws.send("fragmented pong ok")
            except asyncio.TimeoutError:
                await ws.send("fragmented pong missing")
            await echo()
        elif route == "/send":
            size = int(query.get("size", ["0"])[0])
            fragments = max(1, int(query.get("fragments", ["1"])[0]))
            data = pattern(size)
            if fragments == 1:
                await ws.send(data)
            else:
                step = -(-size // fragments)
                await ws.send([data[i:i + step] for i in range(0, size, step)])
            await echo()
        elif route == "/close":
            await ws.close(1000, "bye")
        else:
            await ws.close(1008, "unknown path")
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        rcvd = getattr(ws, "close_rcvd", None)
        record = {
            "event": "connection",
            "path": path,
            "authorization": ws.request_headers.get("Authorization"),
            "host": ws.request_headers.get("Host"),
            "origin": ws.request_headers.get("Origin"),
            "received": received,
            "close_code": rcvd.code if rcvd is not None else None,
        }
        print(json.dumps(record), flush=True)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None,
                                close_timeout=5, max_size=4 * 1024 * 1024) as server:
        port = server.sockets[0].getsockname()[1]
        print("PORT %d" % port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
