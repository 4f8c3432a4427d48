#!/usr/bin/python3
"""A scripted WebSocket client (python3-websockets) for the tests of the peers themselves:
it stands where the viewer stands, so that the broker, the relay proxy and the fake host
can be checked without the viewer's own code.

    ws_test_client.py --url URL --ca CA_FILE --authorization TOKEN --actions JSON

Actions, run in order:
    {"recv": n}            receive n messages
    {"send_text": "..."}   one text message
    {"send_hex": "..."}    one binary message
    {"until_closed": true} receive until the server closes
Prints one JSON line: {"status": 101 or the refusal status, "received": [{"text": ...} or
{"hex": ...}, ...], "close_code": <server's close code or null>, "error": <text or null>}.
"""

import argparse
import asyncio
import json
import ssl
import sys

import websockets

WAIT = 60  # bounds only a broken run


async def run(args):
    context = ssl.create_default_context(cafile=args.ca)
    report = {"status": None, "received": [], "close_code": None, "error": None}

    def keep(message):
        if isinstance(message, str):
            report["received"].append({"text": message})
        else:
            report["received"].append({"hex": message.hex()})

    try:
        async with websockets.connect(args.url, ssl=context, compression=None,
                                      extra_headers={"Authorization": args.authorization},
                                      ping_interval=None, max_size=None) as ws:
            report["status"] = 101
            try:
                for action in json.loads(args.actions):
                    if "recv" in action:
                        for _ in range(action["recv"]):
                            keep(await asyncio.wait_for(ws.recv(), WAIT))
                    elif "send_text" in action:
                        await ws.send(action["send_text"])
                    elif "send_hex" in action:
                        await ws.send(bytes.fromhex(action["send_hex"]))
                    elif "until_closed" in action:
                        while True:
                            keep(await asyncio.wait_for(ws.recv(), WAIT))
            except websockets.ConnectionClosed:
                pass
            await ws.close()
            report["close_code"] = ws.close_code
    except websockets.InvalidStatusCode as e:
        report["status"] = e.status_code
    except (OSError, asyncio.TimeoutError, websockets.WebSocketException) as e:
        report["error"] = "%s: %s" % (type(e).__name__, e)
    print(json.dumps(report), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--authorization", required=True)
    parser.add_argument("--actions", required=True)
    asyncio.run(run(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
