"""Exposure, colour and picture commands of the two controllers through the camera: camcored
encoding live with the microcontroller stand-in on ttyS2 (tools/sim/mcu_sim.py, which sends
the test's frames), the autofocus stand-in the camera starts, and the test playing the USB-side
controller on ttyS3. For each frame from the microcontroller: the effect (image service, lens
messages to the autofocus program, parameter base, /data/image.conf), the copy on the USB
side, and what comes back on the microcontroller's line (no reply of these commands writes).
Frames from the USB side reach the microcontroller in its own scale. A combined flip mirrors
the picture, which ffmpeg grabs over RTSP from the client namespace."""
import os
import re
import select
import struct
import time
import unittest

import krvtest
from camera import CameraTest
from test_net_command import McuLine, unhex
from test_osd_camera import grab
from test_rtsp_camera import CAMERA_ADDR, FFMPEG, factory, set_keys

EXPOSURE_FIELDS = ["exposure_mode_priority", "exposure_mode", "shutter", "iris", "bright", "expcomp_swith",
                   "expcomp_level", "backlight", "gain_limit", "manual_gain", "antiflicker", "drc", "meter",
                   "wdr_strength"]
IMAGE_FIELDS = ["luminance", "contrast", "sharpness", "sharpness_mode", "blackwhite_mode", "gamma", "style",
                "flip_h", "flip_v", "ccm_style"]


def read_code(rows, width, mirrored):
    """The block code in the top row of the test picture: (marker ok, stream id)."""
    block = max(8, (width // 64) & ~1)
    y = block + block // 2
    bits = []
    for i in range(6):
        x = block + i * block + block // 2
        if mirrored:
            x = width - 1 - x
        bits.append(1 if rows[y][x] > 128 else 0)
    return bits[:2] == [1, 0], bits[2] * 8 + bits[3] * 4 + bits[4] * 2 + bits[5]


class UsbSide(McuLine):
    def take(self, seconds):
        """Everything the camera writes within the time (after what was read so far)."""
        deadline = time.monotonic() + seconds
        got = b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            if select.select([self.master], [], [], left)[0]:
                try:
                    got += os.read(self.master, 4096)
                except OSError:
                    time.sleep(0.02)


@unittest.skipUnless(os.path.exists(FFMPEG), "ffmpeg is not installed")
class SerialImageTest(CameraTest):
    iav_encode = "live"
    mcu_args = []  # the microcontroller answers, so its interpreter opens

    def setUp(self):
        krvtest.TestCase.setUp(self)
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_HD720", "bps_1": "3000", "fps_1": "15", "gop_1": "15",
            "size_2": "PIC_QVGA", "bps_2": "300", "fps_2": "15", "gop_2": "15"}))
        self.mcu = self.start_mcu(self.mcu_args)
        self.usb = UsbSide(self.root.path("/dev/ttyS3"))
        self.addCleanup(self.usb.close)
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=90)
        self.wait_syslog(r"Init Complete", timeout=60)
        self.wait_syslog(r"usb enable:1", timeout=30)

    def send(self, frame):
        self.assertEqual(self.mcu_control("send " + frame), {"ok": True})

    def mcu_rx(self):
        out = []
        with open(self.mcu) as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[1] == "rx":
                    out.append(parts[2].strip())
        return out

    def record(self, name, fields):
        data = self.root.read("/dev/%s.dat" % name, binary=True)
        return dict(zip(fields, struct.unpack("<%di" % len(fields), data[:4 * len(fields)])))

    def conf(self, key):
        m = re.search(r'(?m)^%s = "(.*)"$' % re.escape(key), self.root.read("/data/image.conf"))
        return m.group(1) if m else None

    def wait_conf(self, key, value, timeout=10):
        krvtest.wait_until(lambda: self.conf(key) == value, timeout, '%s = "%s" in image.conf' % (key, value))

    def af_log(self):
        try:
            return self.root.read("/sim/autofocus.log")
        except OSError:
            return ""

    def test_microcontroller_frames_apply_and_reach_the_usb_side(self):
        self.wait_syslog(r"AFLINK.*lens stop", timeout=60)  # the autofocus program is up
        before = len(self.mcu_rx())
        self.usb.take(0.5)  # what the start-up wrote
        # (frame, copy on the USB side or None, frame the camera writes to the microcontroller
        # or None, a check of the effect)
        table = [
            ("81 01 04 39 03 FF", "81 01 04 39 03 FF", None,
             lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["exposure_mode"] == 3),
            ("81 01 04 4B 00 00 00 07 FF", "81 01 04 4B 00 00 00 0C FF", None,
             lambda: re.search(r"in  w 2 .*: 77 02 0[01] 05", self.af_log())),
            ("81 01 04 4C 00 00 02 00 FF", "81 01 04 4C 00 00 02 00 FF", None,
             lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["manual_gain"] == 15),
            ("81 01 04 0C 00 FF", None, None,
             lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["manual_gain"] == 6),
            ("81 01 04 33 02 FF", "81 01 04 33 02 FF", None,
             lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["backlight"] == 2),
            ("81 01 04 A1 00 00 00 05 FF", "81 01 04 A1 00 00 00 05 FF", None, lambda: self.conf("bright") == "5"),
            ("81 01 04 02 00 FF", None, "81 01 04 42 00 00 00 03 FF", lambda: self.conf("sharpness") == "3"),
            ("81 01 04 03 00 FF", None, "81 01 04 43 00 00 0E 02 FF", None),
            ("81 01 04 66 02 FF", None, None, lambda: self.conf("flip") == "1"),
            ("81 09 04 4A FF", None, None, None),
            ("81 09 04 5B FF", None, None, None),
        ]
        for frame, usb_copy, to_mcu, effect in table:
            self.send(frame)
            if to_mcu:
                self.wait_mcu(r"rx " + to_mcu)
            if effect:
                krvtest.wait_until(effect, 10, "the effect of " + frame)
            got = self.usb.take(0.4)
            if usb_copy:
                self.assertIn(unhex(usb_copy), got, frame)
            else:
                self.assertNotIn(unhex(frame), got, frame)
        # No reply of these rows puts bytes on the microcontroller's line (codes 3, 4, 5 and
        # the unanswered inquiries); only the built frames went there, and none of the frames
        # it sent came back.
        rx = self.mcu_rx()[before:]
        self.assertEqual([f for f in rx if f.startswith("90 ")], [], rx)
        for frame in ("81 01 04 42 00 00 00 03 FF", "81 01 04 43 00 00 0E 02 FF"):
            self.assertIn(frame, rx)
        self.assertEqual([f for f in rx if f in [t[0] for t in table]], [], rx)

    def wait_mcu(self, pattern, timeout=10):
        return krvtest.wait_log(self.mcu, pattern, timeout=timeout)

    def test_usb_side_iris_and_shutter_in_the_microcontrollers_scale(self):
        self.wait_syslog(r"AFLINK.*lens stop", timeout=60)
        self.send("81 01 04 39 03 FF")  # manual AE: the iris may be set
        krvtest.wait_until(lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["exposure_mode"] == 3, 10,
                           "manual AE")
        self.usb.send("81 01 04 4B 00 00 00 03 FF")  # 1..5 mean nothing on the USB side
        self.usb.send("81 01 04 4B 00 00 00 06 FF")  # the lens's iris 1
        self.wait_mcu(r"rx 81 01 04 4B 00 00 00 01 FF")
        krvtest.wait_until(lambda: self.record("krv_exposure", EXPOSURE_FIELDS)["iris"] == 1, 10, "iris 1 stored")
        # The lens message goes to the autofocus program beside the store: f-number 12 - 1.
        krvtest.wait_until(lambda: re.search(r"(?i)in  w 2 .*: 77 02 0[01] 0b", self.af_log()), 10,
                           "the iris on the autofocus line")
        self.assertNotIn("81 01 04 4B 00 00 00 03 FF", self.mcu_rx())
        self.assertNotIn("81 01 04 4B 00 00 00 02 FF", self.mcu_rx())
        # Shutter 1 of the USB side is the image service's index 0: copied, not stored.
        shutter = self.record("krv_exposure", EXPOSURE_FIELDS)["shutter"]
        self.usb.send("81 01 04 4A 00 00 00 01 FF")
        self.wait_mcu(r"rx 81 01 04 4A 00 00 00 01 FF")
        self.assertEqual(self.record("krv_exposure", EXPOSURE_FIELDS)["shutter"], shutter)

    def test_combined_flip_mirrors_the_picture_and_syncs_flip_then_mirror(self):
        rows = grab(1280, 720)
        self.assertEqual(read_code(rows, 1280, False), (True, 0))
        self.send("81 01 04 A4 02 FF")  # vertical only
        self.wait_conf("flip", "1")
        self.send("81 01 04 A4 01 FF")  # horizontal only
        self.wait_conf("flip", "0")
        self.wait_conf("mirror", "1")
        image = self.record("krv_image", IMAGE_FIELDS)
        self.assertEqual((image["flip_h"], image["flip_v"]), (2, 3))
        deadline = time.monotonic() + 30
        while read_code(rows, 1280, True) != (True, 0) and time.monotonic() < deadline:
            rows = grab(1280, 720)
        self.assertEqual(read_code(rows, 1280, True), (True, 0))  # the code in the top right corner
        self.assertNotEqual(read_code(rows, 1280, False), (True, 0))
        with open(self.root.path("/sim/flip_grab_720p.pgm"), "wb") as f:
            f.write(b"P5\n1280 720\n255\n" + b"".join(rows))
        # Nothing of the flips was copied to the USB side.
        self.assertNotIn(unhex("81 01 04 A4 01 FF"), self.usb.take(0.3))


if __name__ == "__main__":
    krvtest.main()
