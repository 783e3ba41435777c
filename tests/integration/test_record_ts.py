"""MPEG-TS recording in the simulated camera: the SDK record-start command with the TS format
makes camcored record its main stream (H.264) and audio (AAC) into a ".ts" file on /mnt/usb;
after about 10 s the SDK stop ends it, and ffprobe reads both streams over the recorded
duration from the file and ffmpeg decodes it without an error."""
import os
import struct
import unittest

import krvtest
import sdk_client
from camera import CameraTest
from test_record_camera import FFMPEG, FFPROBE, decode_errors, factory, probe, set_keys


def duration(streams, kind):
    try:
        return float(streams[kind]["duration"])
    except (KeyError, ValueError):
        return 0.0


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class RecordTsTest(CameraTest):
    # Codecs, sizes, durations and clean decoding; pictures need not move: the replayed loop
    # is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []

    def setUp(self):
        super().setUp()
        for name in os.listdir(os.path.join(krvtest.SOURCE, "factory", "conf_backup")):
            self.root.write("/data/" + name, factory(name))
        self.root.write("/home/conf_copy_file", "")
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "800", "fps_1": "30", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/data/record.conf", set_keys(factory("record.conf"), {"auto_record": "0"}))
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat 1024\n")
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")

    def ask(self, conn, body):
        """One SDK settings command (0x1061); the 32-bit result of its reply."""
        r = conn.settings_command(body, krvtest.slow(10))
        self.assertIsNotNone(r, "no reply")
        return r

    def recordings(self):
        return sorted(n for n in os.listdir(self.root.path("/mnt/usb")) if n.endswith(".ts"))

    def test_ten_seconds_of_ts_play_with_h264_and_aac(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        krvtest.wait_port(5556, timeout=60)
        conn = sdk_client.Conn("127.0.0.1", 5556)
        self.addCleanup(conn.s.close)
        conn.autokeep(3)  # the camera drops a client that sends nothing for a while
        # Record start: 10 minutes a file, prefix "ts", video and audio, format 1 (TS).
        start = struct.pack("<3I", 0x2001, 0, 10) + b"ts".ljust(20, b"\0") + struct.pack("<2I", 0, 1)
        self.assertEqual(self.ask(conn, start), 0x54005)
        names = self.recordings()
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^ts_\d{8}_\d{6}\.ts$")
        path = self.root.path("/mnt/usb/" + names[0])
        krvtest.wait_until(lambda: duration(probe(path), "video") >= 10.0, 60, "10 s of recorded video",
                           interval=1)
        # Record stop, format 1.
        self.assertEqual(self.ask(conn, struct.pack("<2I", 0x2002, 0) + bytes(28) + struct.pack("<I", 1)), 0x54007)
        self.assertEqual(self.recordings(), names)  # no rotation within the 10 minutes

        streams = probe(path)
        self.assertEqual(streams["video"]["codec_name"], "h264")
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (640, 360))
        self.assertEqual(streams["audio"]["codec_name"], "aac")
        self.assertEqual(streams["audio"]["sample_rate"], "48000")
        # The recorded span: from the start to the stop, a little over the 10 s waited for.
        for kind in ("video", "audio"):
            self.assertGreater(duration(streams, kind), 9.5, streams)
            self.assertLess(duration(streams, kind), 20, streams)
        self.assertEqual(os.path.getsize(path) % 188, 0)
        self.assertEqual(decode_errors(path), "")


if __name__ == "__main__":
    krvtest.main()
