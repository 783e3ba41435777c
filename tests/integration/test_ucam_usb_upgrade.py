"""A maintenance tool on a virtual USB host uses the camera's firmware-upgrade unit: identity
and state, file downloads checked by MD5 and staged away from the device nodes, uploads,
serial number and commands checked by CRC-32, the handshake, and the log control."""
import hashlib
import os
import subprocess
import struct

import krvtest
from ucam_upgrade_host import (CMD, DNLOAD_FILE, GET_HW_INFO, GET_SN, GET_SOF_INFO, IDLE, MTD,
                               PKG, UpgradeTool)
from usb_desc_walk import Walk
from usbhost import UsbHost

BUILD = os.environ.get("KRV_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
TOOL = os.path.join(BUILD, "tests", "ucam_gadget_tool")


class Upgrade(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        sock = self.root.path("/sim/usb_upgrade.sock")
        self.proc = self.start([TOOL, sock, "uac=0"], name="ucam_gadget_tool")
        krvtest.wait_until(lambda: "READY" in self.proc.output() or not self.proc.running(), 20,
                           "gadget ready")
        self.assertTrue(self.proc.running(), self.proc.errors())
        host = UsbHost(sock)
        self.addCleanup(host.close)
        host.connect("high")
        cfg = host.configuration_descriptor(0)
        walk = Walk(cfg)
        self.assertEqual(walk.errors, [])
        self.assertIn(23, walk.vc_headers[0]["ids"])
        self.assertEqual(host.set_configuration(cfg[5]), 0)
        self.up = UpgradeTool(host)
        self.stage = self.root.path("/dev/ucam_upgrade")

    def test_identity_and_state_machine(self):
        self.assertEqual(self.up.version(), 0x0102)
        self.assertEqual(self.up.device_status()[4], 3)  # high speed
        self.assertEqual(self.up.state(), (IDLE, 0))
        self.up.set_state(PKG)
        self.up.set_state(MTD)  # only from IDLE
        self.assertEqual(self.up.error_status(), 16)
        self.assertEqual(self.up.state()[0], PKG)
        self.assertEqual(self.up.device_status()[0] & 0x02, 0x02)
        self.up.set_state(IDLE)
        self.assertEqual((self.up.state()[0], self.up.error_status()), (IDLE, 0))

    def test_download_is_staged_with_its_md5(self):
        content = os.urandom(10000)
        self.assertEqual(self.up.download("a.bin", content), 0)
        path = os.path.join(self.stage, "a.bin")
        r = subprocess.run(["md5sum", path], capture_output=True, text=True, check=True)
        self.assertEqual(r.stdout.split()[0], hashlib.md5(content).hexdigest())
        # A wrong digest: error 19 and no file.
        self.assertEqual(self.up.download("b.bin", content, md5=b"\x11" * 16), 19)
        self.assertFalse(os.path.exists(os.path.join(self.stage, "b.bin")))
        # A header announcing another total than 165 bytes.
        self.up.set_state(IDLE)
        self.up.set_state(DNLOAD_FILE)
        self.up.send(0, 0, 100, b"x" * 100)
        self.assertEqual(self.up.error_status(), 14)

    def test_host_names_never_reach_the_device_nodes(self):
        dev = self.root.path("/dev")
        with open(os.path.join(dev, "mtd0"), "wb") as f:
            f.write(b"FLASH")
        for name in ("../x", "", ".", "..", "a/b", "x" * 128, "sp ace"):
            with self.subTest(name=name):
                self.assertEqual(self.up.download(name, b"data"), 2)
        self.assertFalse(os.path.exists(os.path.join(self.root.dir, "x")))
        self.assertFalse(os.path.exists(os.path.join(dev, "x")))
        # "mtd0" is a name like any other: staged, the device node untouched.
        self.assertEqual(self.up.download("mtd0", b"image"), 0)
        with open(os.path.join(dev, "mtd0"), "rb") as f:
            self.assertEqual(f.read(), b"FLASH")
        with open(os.path.join(self.stage, "mtd0"), "rb") as f:
            self.assertEqual(f.read(), b"image")

    def test_firmware_hand_over_and_model_check(self):
        self.assertEqual(self.up.download("update.bin", b"x" * 5000, state=MTD), 2)  # no M27
        self.assertEqual(self.up.download("M27_update.bin", b"x" * 5000, state=PKG), 0)
        krvtest.wait_until(lambda: "upgrade pkg" in self.proc.output(), 10, "hand-over")
        self.assertIn(os.path.join(self.stage, "M27_update.bin"), self.proc.output())
        self.assertEqual(self.up.state(), (128, 2000))

    def test_serial_number_and_handshake(self):
        # Without the handshake the serial number cannot be written.
        self.assertEqual(self.up.set_serial("SN123"), 16)
        self.assertFalse(self.up.handshake(key=0x12345678))
        self.assertTrue(self.up.handshake())
        self.assertEqual(self.up.set_serial("SN123", crc=0xDEADBEEF), 19)
        self.assertFalse(os.path.exists(self.root.path("/data/serial_number.ini")))
        self.assertEqual(self.up.set_serial("SN123"), 0)
        with open(self.root.path("/data/serial_number.ini")) as f:
            self.assertEqual(f.read(), "[SN]\nserial_number=SN123\n\n")
        # Upload of a staged file, after the handshake.
        content = os.urandom(7000)
        self.assertEqual(self.up.download("up.bin", content), 0)
        self.assertEqual(self.up.upload("up.bin"), content)
        # The log control: the printk level goes to a file under the root.
        self.up.log(0, level=4, flags=1)
        krvtest.wait_until(lambda: os.path.exists(self.root.path("/sim/printk")), 5, "printk")
        with open(self.root.path("/sim/printk")) as f:
            self.assertEqual(f.read().strip(), "4")

    def test_read_outs(self):
        sn, ok = self.up.read(GET_SN)
        self.assertTrue(ok)
        self.assertEqual(len(sn), 64)
        hw, ok = self.up.read(GET_HW_INFO)
        self.assertTrue(ok)
        self.assertEqual(len(hw), 45)
        self.assertEqual(hw[44], 2)
        sof, ok = self.up.read(GET_SOF_INFO)
        self.assertTrue(ok)
        self.assertEqual(sof[32:35], b"M27")
        self.assertEqual(tuple(sof[96:99]), (1, 2, 3))
        # After the last chunk the transfer is reset: another read starts over.
        self.assertEqual(self.up.read(GET_SN)[0], sn)


if __name__ == "__main__":
    krvtest.main()
