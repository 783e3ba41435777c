"""The microcontroller's system, housekeeping and menu frames through the whole camera:
camcored with the microcontroller stand-in on ttyS2 and the USB-side peer on ttyS3. Frames the
microcontroller sends are answered on its line only where the handlers say, copies reach the
USB side, the USB encode type restarts the pipeline (ffprobe then reads H.265 on the main
stream), and restarts asked from the microcontroller's line and the USB side at once run one
after the other."""
import os
import re
import socket
import time
import unittest

import krvtest
from camera import CameraTest
import test_rtsp_camera as rtsp

FFPROBE = "/usr/bin/ffprobe"


def unhex(text):
    return bytes(int(x, 16) for x in text.split())


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
class SerialSystemCameraTest(CameraTest):
    mcu_args = ["--format", "7", "--no-notices"]
    autofocus_program = False
    iav_encode = "loop"  # the stream's codec is checked, not its pictures: the loop is enough

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", rtsp.set_keys(rtsp.factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/data/netport.conf", rtsp.set_keys(rtsp.factory("netport.conf"), {"rtsp_auth_en": "0"}))
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)

    def mcu_send(self, frame):
        self.mcu_control("send " + frame)

    def usb_send(self, frame):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(unhex(frame), self.usb_side + ".sock")

    def mcu_rx_after(self, mark):
        """What the camera wrote to the microcontroller after log line `mark`."""
        with open(self.mcu) as f:
            lines = f.read().splitlines()[mark:]
        return [l.split(None, 2)[2] for l in lines if l.split(None, 2)[1:2] == ["rx"]]

    def mcu_lines(self):
        with open(self.mcu) as f:
            return len(f.read().splitlines())

    def test_frames_from_the_microcontroller(self):
        cases = [
            # frame, answer on the microcontroller's line (regex) or None, copy on the USB side
            ("81 09 04 47 FF", r"90 50 0F 0F 0F 0F FF", None),  # before the lens map
            ("81 0B 01 10 FF", r"90 50 00 FF", None),
            ("81 09 06 06 FF", r"90 50 FF", None),
            ("81 09 00 02 FF", r"90 50 00 52 FF", None),
            ("81 09 04 24 74 FF", r"90 50 0F 0F FF", None),
            ("81 0A 01 02 10 FF", r"90 4[12] FF", None),
            ("81 01 06 06 02 FF", r"81 01 06 06 10 FF", None),
            ("81 09 7E 01 19 FF", r"81 09 7E 01 19 00 00 00 00 00 0[0-9A-F] 0[0-9A-F] 0[0-9A-F] FF", None),
            ("81 01 04 20 03 07 FF", None, r"81 01 04 20 03 07 FF"),
            ("81 0A 01 12 0C FF", None, r"81 0a 01 12 0c ff"),
        ]
        for frame, answer, usb in cases:
            mark = self.mcu_lines()
            self.mcu_send(frame)
            if answer:
                krvtest.wait_until(lambda: any(re.fullmatch(answer, r) for r in self.mcu_rx_after(mark)), 10,
                                   "answer to " + frame)
            if usb:
                krvtest.wait_log(self.usb_side, "(?i)rx (.* )?" + usb)  # may share a read
        # The hot-pixel command's completion is always that of slot 1.
        krvtest.wait_log(self.mcu, r"rx 90 52 FF")
        self.assertIn("get cmd: HOTPIXEL", self.syslog())

    def test_usb_encode_type_restarts_the_pipeline_into_h265(self):
        krvtest.wait_port(554, host=rtsp.CAMERA_ADDR, timeout=60)
        rc, streams, err = rtsp.probe("rtsp://%s/1" % rtsp.CAMERA_ADDR, "tcp")
        self.assertEqual(rc, 0, err)
        self.assertEqual([s["codec_name"] for s in streams if s["codec_type"] == "video"], ["h264"])
        self.mcu_send("81 0B 01 04 05 04 FF")
        self.wait_syslog(r"video restart not yuv format", timeout=30)
        self.wait_syslog(r"osd init", timeout=60)
        krvtest.wait_port(554, host=rtsp.CAMERA_ADDR, timeout=60)

        def hevc():
            rc, streams, _ = rtsp.probe("rtsp://%s/1" % rtsp.CAMERA_ADDR, "tcp")
            return rc == 0 and [s["codec_name"] for s in streams if s["codec_type"] == "video"] == ["hevc"]

        krvtest.wait_until(hevc, 60, "an H.265 main stream")

    def test_restarts_from_both_lines_run_in_turn(self):
        krvtest.wait_log(self.usb_side, r"open", timeout=20)
        self.wait_syslog(r"usb enable:1", timeout=5)
        self.mcu_send("81 0B 01 04 05 02 FF")
        self.usb_send("81 0B 01 06 05 01 FF")
        self.wait_syslog(r"get cmd: encode sub type: 1", timeout=30)
        self.wait_syslog(r"video restart not yuv format", timeout=30)
        krvtest.wait_until(lambda: len(re.findall(r"vuktime leave", self.syslog())) >= 2, 90, "two restarts")
        events = re.findall(r"vuktime (enter|leave)", self.syslog())
        # Each restart leaves before the next one enters.
        for i in range(0, len(events) - 1, 2):
            self.assertEqual(events[i:i + 2], ["enter", "leave"], events)


if __name__ == "__main__":
    krvtest.main()
