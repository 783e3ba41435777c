"""The camera's GB/T 28181 client against a platform stand-in in the client namespace: the
real camcored registers from eth0 port 5060 over UDP and TCP, answers the digest challenge,
keeps the registration alive, sets its (recorded) clock from the platform's Date, keeps
/dev/28181_register_flag in step, answers the queries and obeys the controls."""
import os
import re
import time

import krvtest
from camera import CameraTest
from gb_peer import DEVICE, PASSWORD, PORT, Platform, body, header, netport_conf

# The registration periods at the test's delay scale (0.05): keep-alive 60 s -> 3 s.
SCALE = 0.05


class GbCameraTest(CameraTest):
    transport = "UDP"
    platform_args = ()
    expiry = 3600

    def setUp(self):
        super().setUp()
        netport_conf(self.root, self.transport, self.expiry)
        self.platform = Platform(self, list(self.platform_args) + (["--tcp"] if self.transport == "TCP" else []))
        self.start_camera()

    def flag(self):
        return self.root.exists("/dev/28181_register_flag")

    def wait_registered(self, timeout=60):
        krvtest.wait_until(self.flag, timeout, "the register flag file")


class UdpRegistrationTest(GbCameraTest):
    def test_digest_registration_clock_and_keepalives(self):
        self.wait_registered()
        regs = self.platform.received("REGISTER")
        self.assertGreaterEqual(len(regs), 2)
        first, second = regs[0]["raw"], regs[1]["raw"]
        self.assertIsNone(header(first, "Authorization"))
        self.assertIsNotNone(header(second, "Authorization"))
        # Same Call-ID (the digest REGISTER keeps the parsed value's blank), next CSeq.
        self.assertEqual(header(first, "Call-ID"), header(second, "Call-ID"))
        c1, c2 = header(first, "CSeq").split(), header(second, "CSeq").split()
        self.assertEqual((int(c2[0]), c2[1]), (int(c1[0]) + 1, "REGISTER"))
        self.assertEqual(regs[0]["peer"], [os.environ["KRV_CAMERA_ADDR"], 5060])
        self.assertIn("SIP/2.0/UDP %s:5060;rport;branch=z9hG4bK" % os.environ["KRV_CAMERA_ADDR"], first)
        auth = self.platform.events("auth")
        self.assertTrue(auth and auth[0]["ok"], auth)
        self.assertEqual(auth[0]["params"]["uri"], "sip:%s@3402000000" % DEVICE)
        self.assertRegex(header(second, "Authorization"), r'realm="3402000000",nonce="[0-9a-f]{32}",')
        # The Date of the 200 set the camera's clock, recorded under the root, not the host's.
        krvtest.wait_file(self.root.path("/sim/clock"))
        recorded = int(self.root.read("/sim/clock").split()[0])
        self.assertEqual(recorded, int(time.mktime((2024, 5, 1, 10, 20, 30, 0, 0, 0))))
        # Keep-alives at the period (60 s scaled), each answered.
        kas = self.platform.wait_received("MESSAGE", 3, timeout=30,
                                          where=lambda e: "<CmdType>Keepalive</CmdType>" in e["raw"])
        gaps = [b["t"] - a["t"] for a, b in zip(kas, kas[1:])]
        for g in gaps:
            self.assertGreater(g, 60 * SCALE * 0.7, gaps)
            self.assertLess(g, 60 * SCALE * 2.5, gaps)
        sns = [int(re.search(r"<SN>(\d+)</SN>", e["raw"]).group(1)) for e in kas]
        self.assertEqual(sns, list(range(sns[0], sns[0] + len(sns))))
        self.assertEqual(header(kas[0]["raw"], "Content-Type"), "Application/MANSCDP+xml")
        self.assertTrue(self.flag())
        self.assertNotIn(PASSWORD, self.syslog())


if __name__ == "__main__":
    krvtest.main()
