"""Recording, snapshots, pass-through settings and the lens calibration over the network:
camcored with the microcontroller stand-in on ttyS2, a listening peer on ttyS3, the autofocus
stand-in started by the camera and the storage stand-in's disk plugged, driven by VISCA clients
in the client namespace over UDP 1259."""
import os
import socket
import subprocess
import tempfile
import unittest

import krvtest
from camera import CameraTest
from test_net_command import Client
import test_rtsp_camera as rtsp

DJPEG = "/usr/bin/djpeg"
ACK = r"90 4[12] FF"
DONE = r"90 5[12] FF"
CANNOT = r"90 6[12] 41 FF"


def decodes(path):
    """True when djpeg decodes the file without a complaint."""
    p = subprocess.run([DJPEG, "-pnm", path], capture_output=True, timeout=30)
    return p.returncode == 0 and not p.stderr and p.stdout.startswith((b"P5", b"P6"))


@unittest.skipUnless(os.path.exists(DJPEG), "djpeg is not installed")
class NetRecordMenuTest(CameraTest):
    mcu_args = ["--format", "7", "--no-notices"]
    # The recording and the snapshot only have to decode: the replayed loop is enough.
    iav_encode = "loop"

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", rtsp.set_keys(rtsp.factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/data/record.conf", rtsp.set_keys(rtsp.factory("record.conf"), {"auto_record": "0"}))
        self.root.write("/data/curve_times.dat", "7\n")
        # A vfat disk plugged and mounted by the system's hot-plug.
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat 41\n")
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")
        os.makedirs(self.root.path("/mnt/usb"), exist_ok=True)
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        self.wait_syslog(r"AFLINK.*lens stop", timeout=60)
        krvtest.wait_port(1259, udp=True)

    def client(self):
        c = Client("udp", 1259)
        self.addCleanup(c.close)
        return c

    def ask(self, client, frame, replies, patterns):
        got = client.ask(frame, replies)
        self.assertEqual(len(got), len(patterns), "%s: %s" % (frame, got))
        for g, p in zip(got, patterns):
            self.assertRegex(g, "^%s$" % p, frame)

    def mcu_rx(self):
        with open(self.mcu) as f:
            return [l.split(None, 2)[2] for l in f.read().splitlines() if l.split(None, 2)[1:2] == ["rx"]]

    def usb_rx(self):
        with open(self.usb_side) as f:
            return " ".join(l.split(None, 2)[2] for l in f.read().splitlines()
                            if l.split(None, 2)[1:2] == ["rx"]).upper()

    def status(self):
        try:
            return self.root.read("/dev/record_status")
        except OSError:
            return ""

    def test_recording_and_snapshot(self):
        c = self.client()
        for op, text in (("00", "umount udisk ok\n"), ("01", "mount udisk ok\n"), ("04", "format udisk ok\n")):
            self.ask(c, "81 0A 03 01 %s FF" % op, "2@20", [ACK, DONE])
            krvtest.wait_until(lambda: self.status() == text, 20, "record status " + text.strip())
        krvtest.wait_until(lambda: "mkfs" in self.cmd_log(), 30, "the disk formatted")

        # Start and stop force the automatic recording; a warning only when the file differed.
        self.ask(c, "81 0A 03 01 02 FF", "2@20", [ACK, DONE])
        self.assertEqual(self.syslog().count("warning: auto_enable:0, and force set 1"), 1)
        self.root.write("/data/record.conf", rtsp.set_keys(rtsp.factory("record.conf"), {"auto_record": "0"}))
        self.ask(c, "81 0A 03 01 03 FF", "2@20", [ACK, DONE])
        log = self.syslog()
        self.assertIn("### Start Record", log)
        self.assertIn("### Stop Record", log)
        self.assertNotIn("force set 0", log)
        self.ask(c, "81 0A 03 01 07 FF", "2@20", [ACK, DONE])

        # A snapshot: no reply, and a new JPEG.
        self.wait_syslog(r"yuv use the default size", timeout=60)
        path = self.root.path("/dev/jpeg/snapshot.jpg")
        if os.path.exists(path):
            os.remove(path)
        self.assertEqual(c.ask("81 0B 01 04 08 02 FF", 0), [])
        krvtest.wait_until(lambda: os.path.exists(path) and decodes(path), 30, "a snapshot djpeg decodes")
        self.assertEqual(c.ask("81 0B 01 04 08 0C FF", 0), [])
        self.wait_syslog(r"select 1920x1080")

    def test_pass_throughs_preset_speed_and_lens_calibration(self):
        c = self.client()
        cases = [
            # frame, replies, on the microcontroller's line, on the USB side
            ("81 01 06 06 02 FF", [ACK, DONE], "81 01 06 06 10 FF", None),
            ("81 01 06 06 03 FF", [ACK, DONE], "81 01 06 06 06 FF", None),
            ("81 01 06 06 04 FF", [ACK, DONE], "81 01 06 06 04 FF", None),
            ("81 01 06 06 05 FF", [ACK, DONE], "81 01 06 06 05 FF", None),
            ("81 01 7E 01 02 00 01 FF", [ACK, DONE], "81 01 7E 01 02 00 01 FF", None),
            ("81 0A 01 04 1B 02 FF", [ACK, DONE], "81 0A 01 04 1B 02 FF", None),
            ("81 01 04 A0 10 FF", [ACK, DONE], "81 01 04 A0 10 FF", "81 01 04 A0 10 FF"),
            ("81 01 06 08 02 FF", [ACK, DONE], "81 01 06 08 02 FF", "81 01 06 08 02 FF"),
            ("81 0A 11 59 01 FF", [ACK, DONE], "81 0A 11 59 01 FF", None),
            ("81 0A 11 33 01 FF", [ACK, DONE], "81 0A 11 33 01 FF", None),
            ("81 01 06 07 01 00 07 0F 0F 0F 07 0F 0F 0F FF", [ACK, DONE],
             "81 01 06 07 01 00 07 0F 0F 0F 07 0F 0F 0F FF", None),
            ("81 50 0A 03 FF", [], "90 50 0A 03 FF", "90 50 0A 03 FF"),
            ("81 01 06 01 18 FF", [ACK, DONE], "81 01 06 01 18 FF", "81 01 06 01 18 FF"),
            ("81 0A 11 22 64 05 05 FF", [ACK, DONE], "81 0A 11 22 64 05 05 FF", "81 0A 11 22 64 05 05 FF"),
        ]
        for frame, replies, mcu, usb in cases:
            self.ask(c, frame, "%d@20" % len(replies) if replies else 0, replies)
            krvtest.wait_until(lambda: mcu in self.mcu_rx(), 10, "%s on the microcontroller's line" % mcu)
            if usb:
                krvtest.wait_until(lambda: usb in self.usb_rx(), 10, "%s on the USB side" % usb)
        self.assertIn("get cmd: lens select 2", self.syslog())
        # The lens select is saved by the microcontroller.
        rx = self.mcu_rx()
        self.assertEqual(rx[rx.index("81 0A 01 04 1B 02 FF") + 1], "81 01 04 A5 10 FF")

        # Out-of-range preset speeds are refused and go nowhere.
        for frame in ("81 01 06 01 00 FF", "81 01 06 01 19 FF", "81 0A 11 22 65 01 01 FF"):
            self.ask(c, frame, "1@20", [CANNOT])
            self.assertNotIn(frame, self.mcu_rx())

        # A preset-speed inquiry the microcontroller leaves unanswered gets the inquiry's error
        # (no socket number); the next requester gets the answer to its own inquiry.
        first, second = c, self.client()
        self.mcu_control("silent on")
        self.assertEqual(first.ask("81 09 11 19 FF", 0), [])
        krvtest.wait_until(lambda: self.mcu_rx().count("81 09 11 19 FF") == 1, 10, "the first inquiry")
        self.ask(first, "", "1@20", [r"90 60 41 FF"])
        self.mcu_control("silent off")
        self.ask(second, "81 09 11 19 FF", "1@20", [r"90 50 64 05 05 FF"])
        self.ask(first, "81 09 11 19 FF", "1@20", [r"90 50 64 05 05 FF"])

        # The lens calibration: ACK, frames dropped while it runs, the completion at its end.
        self.af_control("calibration 6")
        self.ask(c, "81 0A 01 03 00 FF", "1@20", [ACK])
        self.assertEqual(c.ask("81 01 06 08 03 FF", 0), [])
        self.ask(c, "", "1@60", [DONE])
        self.assertEqual(self.root.read("/data/curve_times.dat"), "8\n")
        self.ask(c, "81 01 06 08 01 FF", "2@20", [ACK, DONE])
        krvtest.wait_until(lambda: "81 01 06 08 01 FF" in self.mcu_rx(), 10, "the frame after the calibration")
        self.assertNotIn("81 01 06 08 03 FF", self.mcu_rx())
        self.assertIn("81 0A 01 03 00 FF", self.mcu_rx())
        krvtest.wait_log(self.root.path("/sim/autofocus.log"), r"calibration")

    def af_control(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(text.encode(), self.root.path("/sim/autofocus.ctl"))


if __name__ == "__main__":
    krvtest.main()
