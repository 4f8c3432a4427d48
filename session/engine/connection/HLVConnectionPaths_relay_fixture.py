#!/usr/bin/python3
"""The scripted relay proxy of tests/peers (relay_proxy.py), listening on a port given here.

    HLVConnectionPaths_relay_fixture.py PORT <relay_proxy.py arguments>

An entry of a launch proxy list names a host only; the viewer reaches the relay on the
standard WebSocket-over-TLS port of that host. The proxy-list tests therefore run the relay
on that port of a loopback address of their own. Everything else is relay_proxy.py as is.
"""

import os
import sys

PORT = int(sys.argv.pop(1))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tests", "peers"))

import websockets  # noqa: E402

import relay_proxy  # noqa: E402

_serve = websockets.serve


def serve(handler, host, _port, **kwargs):
    return _serve(handler, host, PORT, **kwargs)


websockets.serve = serve

if __name__ == "__main__":
    sys.exit(relay_proxy.main())
