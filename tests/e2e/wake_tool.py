#!/usr/bin/python3
"""The wake tool as the main program runs it: one hardware address in, the magic packet
(six 0xFF bytes, then the address sixteen times) out by UDP to HALVANE_WOL_TARGET, here a
listener on a loopback address of this run. A malformed address or target sends nothing and
ends with status 2; without the override the packet is broadcast to port 9."""
import os
import select
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testnet import test_loopback  # noqa: E402

WOL = sys.argv.pop(1)


class WakeTool(unittest.TestCase):
    def setUp(self):
        self.address = test_loopback(9)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listener.bind((self.address, 0))
        self.port = self.listener.getsockname()[1]

    def tearDown(self):
        self.listener.close()

    def run_tool(self, *args, target=None):
        env = dict(os.environ)
        env.pop("HALVANE_WOL_TARGET", None)
        if target is not None:
            env["HALVANE_WOL_TARGET"] = target
        return subprocess.run([WOL, *args], env=env, capture_output=True, text=True, timeout=60)

    def receive(self, wait):
        ready, _, _ = select.select([self.listener], [], [], wait)
        return self.listener.recv(512) if ready else None

    def test_packet_for_the_address(self):
        for text, mac in (("aa:BB:cc:01:02:03", "aabbcc010203"), ("00:11:22:33:44:55", "001122334455")):
            done = self.run_tool(text, target=f"{self.address}:{self.port}")
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertIn(f"sent to {self.address}:{self.port}", done.stdout)
            packet = self.receive(60)
            self.assertIsNotNone(packet)
            self.assertEqual(len(packet), 102)
            self.assertEqual(packet, b"\xff" * 6 + bytes.fromhex(mac) * 16)

    def test_refusals_send_nothing(self):
        for args, target in ((["aabbcc010203"], None), (["-h"], None), ([], None),
                             (["aa:bb:cc:01:02:03", "x"], None),
                             (["aa:bb:cc:01:02:03"], "localhost:9"),
                             (["aa:bb:cc:01:02:03"], f"{self.address}:0")):
            done = self.run_tool(*args, target=target if target else f"{self.address}:{self.port}")
            self.assertEqual(done.returncode, 2, (args, target, done.stdout))
        self.assertIsNone(self.receive(0.5))


if __name__ == "__main__":
    unittest.main(verbosity=2)
