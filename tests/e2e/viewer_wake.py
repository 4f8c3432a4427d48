#!/usr/bin/python3
"""Wake-on-LAN in the running HalvaneViewer, signed in by its stored token with the scripted
broker (as in viewer_hostcommands.py). The offline computer's Wake button sends the wake
details to the broker as a broadcast and, this computer being one of its mediators, runs the
wake tool here; later the broker relays another computer's wake details naming this computer
as mediator, and the tool runs again. The tool is the real one, its packet caught by a UDP
listener on a loopback address of this run.

usage: viewer_wake.py VIEWER WOL AES_KEY BROKER_AUTHORIZATION ARTIFACT_DIR"""
import json
import os
import select
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
WOL = sys.argv.pop(2)
# The shared signed-in set-up of the host-list command tests; it takes the program and the
# keys from the command line, which this script is given in the same order.
import viewer_hostcommands as hc  # noqa: E402
import hostrows  # noqa: E402
from scratchsession import broker_control, has_default_route  # noqa: E402
from testnet import test_loopback  # noqa: E402
from viewersession import wait_until  # noqa: E402

MEDIATOR = hc.THIS_COMPUTER  # this computer's identity (uniqueId)
HOST_DESCRIPTION = "this-one"  # and its name as a host of the account
SLEEPER = {"host_name": "sleeper", "machine_id": "m-9", "host_status": "0",
           "group_info": "7", "host_os": "1", "username": "owner@example.com",
           "viewer_session_close_time": "", "wol": "1|AABBCC010203|other-pc|" + MEDIATOR}


class ViewerWake(hc.HostCommandsCase):
    prefix = "halvane-viewer-wake-"
    hosts = [SLEEPER]

    def setUp(self):
        super().setUp()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.listener.close)
        self.listener.bind((test_loopback(11), 0))
        address, port = self.listener.getsockname()
        self.env["HALVANE_WOL_TARGET"] = "%s:%d" % (address, port)
        # The suite's wake tool, where the program looks for it.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(WOL), os.path.join(bin_dir, "wol"))
        self.env["HALVANE_BIN_DIR"] = bin_dir

    def packet(self):
        ready, _, _ = select.select([self.listener], [], [], 90)
        self.assertTrue(ready, "no wake packet\n" + self.diagnostics())
        return self.listener.recv(512)

    @unittest.skipUnless(has_default_route(), "no default route: the program is offline")
    def test_the_rows_wake_button_and_the_brokers_relay_run_the_tool(self):
        self.write_plist(".HostPref.plist", {
            "viewerToken": hc.TOKEN, "proxyTopic": hc.TOPIC,
            "connectionBroker": "localhost:%d" % self.port, "UserType": "Super Admin",
            "loggedInUsers": [hc.EMAIL], "LoggedInState": True, "LoggedInUsername": hc.EMAIL,
            "firstName": "Ada", "lastName": "Admin",
            "userSettings": {"is_admin": False, "sso_flag": False},
            "loginType": "nonSSO", "RememberMe": 1, "uniqueId": MEDIATOR,
            "HostDescription": HOST_DESCRIPTION})
        self.write_plist(".ViewerPref.plist", {"Username": hc.EMAIL})
        self.env["DISPLAY"] = self.start_display("1280x800x24")
        errors = open(os.path.join(self.dir, "viewer.err"), "w")
        self.files.append(errors)
        self.spawn([self.viewer], stdout=errors, stderr=subprocess.STDOUT)
        wait_until(lambda: "hostList: updated, 2 groups, 1 computers" in self.log(),
                   "the hosts in the window\n" + self.diagnostics())
        hostrows.fit_main_window(self.env)
        hostrows.expand_groups(self.env, self.folder)
        row = hostrows.wait_rows(self.env, self.folder, "offline", 1)[0]

        # The row's Wake button, the first of its status column while the row is hovered.
        before = len(self.frames())
        hostrows.columns(self.env, self.folder, row)
        hostrows.hover(self.env, row)
        hostrows.click(self.env, hostrows.status_button(self.env, self.folder, row))
        self.screenshot("wake-clicked")
        text = self.wait_frame("MESSAGE_BROADCAST", before)
        self.assertEqual(text, hc.compact(text))
        self.assertEqual(json.loads(text), {
            "message_type": "MESSAGE_BROADCAST",
            "message_details": {"type": "WolDetails", "wolData": SLEEPER["wol"]}})
        # This computer is one of the sleeper's mediators: the tool ran here with the address
        # in its colon-separated form.
        self.assertEqual(self.packet(), b"\xff" * 6 + bytes.fromhex("AABBCC010203") * 16)
        wait_until(lambda: "sendWakeOnLANToHost arguments: [AA:BB:CC:01:02:03]" in self.log(),
                   "the tool's argument in the log\n" + self.diagnostics())

        # The broker relays a wake request that names this computer among the mediators.
        self.assertEqual(broker_control(self.control_path, {"send": {
            "type": "WolDetails", "wolData": "1|001122334455|" + HOST_DESCRIPTION}}), 1)
        self.assertEqual(self.packet(), b"\xff" * 6 + bytes.fromhex("001122334455") * 16)
        # One naming only other mediators runs nothing here.
        self.assertEqual(broker_control(self.control_path, {"send": {
            "type": "WolDetails", "wolData": "1|665544332211|other-pc"}}), 1)
        self.assertEqual(broker_control(self.control_path, {"send": {
            "type": "WolDetails", "wolData": "1|0A0B0C0D0E0F|" + HOST_DESCRIPTION}}), 1)
        self.assertEqual(self.packet(), b"\xff" * 6 + bytes.fromhex("0A0B0C0D0E0F") * 16,
                         "the request for other mediators ran the tool")


if __name__ == "__main__":
    unittest.main()
