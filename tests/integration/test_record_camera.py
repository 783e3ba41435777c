"""Recording in the simulated camera: with the storage stand-in's disk plugged and mounted and
automatic recording switched on by the record-control command, camcored records its main
stream and audio into MP4 files on /mnt/usb. ffprobe reads both tracks, a 1-minute period rolls over into
a new file, short space deletes the oldest recording but never a file of the job, and pulling
the disk stops the job within 5 s with "no recording" and a playable file. A main stream
switched to H.265 ends the recording with a playable file."""
import json
import os
import re
import socket
import subprocess
import unittest

import krvtest
from camera import CameraTest

FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"
MIB = 1 << 20


def factory(name):
    with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", name)) as f:
        return f.read()


def set_keys(text, values):
    for key, value in values.items():
        line = '%s = "%s"' % (key, value)
        text, n = re.subn(r'(?m)^%s = ".*"$' % re.escape(key), line, text)
        if not n:
            text += line + "\n"
    return text


def probe(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,width,height,sample_rate,duration,r_frame_rate",
                          "-of", "json", path], capture_output=True, text=True, timeout=60)
    return {s["codec_type"]: s for s in json.loads(out.stdout or "{}").get("streams", [])}


def write_record_settings(root):
    """The factory settings with a small main stream at 1000 kbit/s and one-minute recordings
    of video and audio named cam_..., switched on later by the record-control command once
    frames flow (the scaled 40 s of the supervision loop pass before the simulated media
    start)."""
    root.write_factory_conf()
    root.write("/data/video.conf", set_keys(factory("video.conf"), {
        "size_1": "PIC_640_360", "bps_1": "1000", "fps_1": "30", "size_2": "PIC_QVGA", "bps_2": "300"}))
    root.write("/data/record.conf", set_keys(factory("record.conf"), {
        "auto_record": "0", "duration": "1", "prename": "cam", "type": "0"}))


def record_status(root):
    """The text of /dev/record_status, "" while there is none."""
    try:
        return root.read("/dev/record_status")
    except OSError:
        return ""


def decode_errors(path):
    r = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True,
                       timeout=120)
    return r.stdout + r.stderr


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class RecordCamera(CameraTest):
    # Codecs, sizes, durations, file sizes and clean decoding; pictures need not move: the
    # replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []

    def setUp(self):
        super().setUp()
        write_record_settings(self.root)
        # A 41 MiB vfat disk, plugged and mounted by the system's hot-plug, holding two old
        # recordings of 12 MiB and half a MiB of other data: 16.5 MiB free, just enough for a
        # one-minute job at 1000 + 96 kbit/s (twice 8 MB) but not once its first file is there.
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat 41\n")
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")
        for name, size in (("cam_20200101_000000.mp4", 12 * MIB), ("cam_20200102_000000.mp4", 12 * MIB),
                           ("notes.bin", MIB // 2)):
            with open(self.root.path("/mnt/usb/" + name), "wb") as f:
                f.truncate(size)

    def recordings(self):
        return sorted(n for n in os.listdir(self.root.path("/mnt/usb")) if n.endswith(".mp4"))

    def status(self):
        return record_status(self.root)

    def job_files(self):
        return [n for n in self.recordings() if not n.startswith("cam_2020")]


class RecordCameraTest(RecordCamera):
    def test_records_rolls_over_frees_space_and_stops_when_pulled(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes([0x81, 0x0A, 0x03, 0x01, 0x02, 0xFF]), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "automatic recording")
        self.assertIn("warning: auto_enable:0, and force set 1", self.syslog())
        # The start's own line comes after the status it writes: waited for, not read at once.
        self.wait_syslog(r"init sdk record, auto_enable:1, ret=0", timeout=10)
        self.assertIn("stream type: video+audio", self.syslog())
        # Started with the room there was: nothing deleted yet.
        krvtest.wait_until(lambda: len(self.job_files()) == 1, 30, "the first file")
        self.assertIn("cam_20200101_000000.mp4", self.recordings())
        first = self.job_files()[0]
        self.assertRegex(first, r"^cam_\d{8}_\d{6}\.mp4$")

        # The period (61 s) ends: the oldest recording goes, the first file stays whole.
        krvtest.wait_until(lambda: len(self.job_files()) == 2, 120, "the second file")
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"rebuild file", timeout=10)
        names = self.recordings()
        self.assertNotIn("cam_20200101_000000.mp4", names)
        self.assertIn("cam_20200102_000000.mp4", names)
        self.assertIn("remove:cam_20200101_000000.mp4", self.syslog())
        streams = probe(self.root.path("/mnt/usb/" + first))
        self.assertEqual(streams["video"]["codec_name"], "h264")
        self.assertEqual((streams["video"]["width"], streams["video"]["height"]), (640, 360))
        self.assertEqual(streams["video"]["r_frame_rate"], "30/1")
        self.assertEqual(streams["audio"]["codec_name"], "aac")
        self.assertEqual(streams["audio"]["sample_rate"], "48000")
        # Both tracks span the period. (Samples have fixed durations: when a loaded test machine
        # keeps the simulated encoder below its frame rate the video track comes out shorter,
        # so the exact match of the two lengths is checked by the recorder's unit tests.)
        v, a = float(streams["video"]["duration"]), float(streams["audio"]["duration"])
        self.assertGreater(v, 20)
        self.assertGreater(a, 55)
        self.assertEqual(decode_errors(self.root.path("/mnt/usb/" + first)), "")

        # Pull the disk: the job stops within 5 s and the file being written is playable.
        second = sorted(self.job_files())[-1]
        krvtest.wait_until(lambda: os.path.getsize(self.root.path("/mnt/usb/" + second)) > 200000, 30,
                           "frames in the second file")
        for dev in ("/dev/sda1", "/dev/sda"):
            os.remove(self.root.path(dev))
        krvtest.wait_until(lambda: self.status() == "no recording\n", 5, "the recording stopped")
        streams = probe(self.root.path("/mnt/usb/" + second))
        self.assertEqual(set(streams), {"video", "audio"})
        self.assertEqual(decode_errors(self.root.path("/mnt/usb/" + second)), "")
        self.assertIn("stop recording, set wait_flag 0", self.syslog())


class CodecChange(RecordCamera):
    def test_a_recording_ends_when_the_main_stream_leaves_h264(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes([0x81, 0x0A, 0x03, 0x01, 0x02, 0xFF]), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "automatic recording")
        krvtest.wait_until(lambda: self.job_files() and os.path.getsize(
            self.root.path("/mnt/usb/" + self.job_files()[0])) > 200000, 30, "frames in the file")
        # The web page saves H.265 for the main stream: recordings hold H.264 only, so the
        # recording ends with the pictures it has, and no other starts.
        self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {"protocol_1": "H265"}))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex("810A01041D01FF"), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.status() == "only support H264 record\n", 30, "the recording ended")
        self.wait_syslog(r"rtsp_get_h265_vps_sps_pps", timeout=30)
        path = self.root.path("/mnt/usb/" + self.job_files()[0])
        streams = probe(path)
        self.assertEqual(streams["video"]["codec_name"], "h264")
        v, a = float(streams["video"]["duration"]), float(streams["audio"]["duration"])
        self.assertLess(abs(v - a), 1.0, (v, a))
        self.assertEqual(decode_errors(path), "")
        self.assertEqual(len(self.job_files()), 1)
        self.assertEqual(self.status(), "only support H264 record\n")


if __name__ == "__main__":
    krvtest.main()
