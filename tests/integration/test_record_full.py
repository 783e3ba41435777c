"""A full recording medium: a tmpfs of 2 MiB is the camera's /mnt/usb (the disk stand-in says
1 GiB, so every space check passes and the medium fills while recording). When it is full the
recording is closed so that what was written plays, /dev/record_status says it stopped and
why, the log tells it in a few lines, and the earlier recording on the medium is left alone.
Once space is freed, a new recording is written again."""
import ctypes
import os
import re
import signal
import socket
import struct
import subprocess
import time
import unittest

import krvtest
import sdk_client
from camera import CameraTest
from test_record_camera import FFMPEG, FFPROBE, decode_errors, probe, record_status, write_record_settings

CLONE_NEWNS = 0x00020000
EARLIER = "cam_20200101_000000.mp4"


def failure_lines(lines):
    """The log lines about failed writes, a full medium or making room."""
    pattern = r"MP4WriteSample|write failed|medium|not enough space|remove:|need delete|MP4Close failed|ts_fd"
    return [l for l in lines if re.search(pattern, l.split(": ", 2)[-1])]


def last_time(path, stream):
    """The time of the last packet of the stream ("v" or "a") a player reads from the file."""
    out = subprocess.run([FFPROBE, "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True, timeout=120).stdout
    times = [float(t) for t in out.split() if t.strip() not in ("", "N/A")]
    return max(times) if times else 0.0


def whole_fragments(path, out):
    """Copies into out the file up to the end of its last whole box, a fragment's moof box
    counting only with the whole mdat box after it: what a crash left of the file before a
    torn write. Returns that length."""
    with open(path, "rb") as f:
        data = f.read()
    at = end = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1 and at + 16 <= len(data):
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        if size < 8 or at + size > len(data):
            break
        if kind != b"moof":
            end = at + size
        at += size
    with open(out, "wb") as f:
        f.write(data[:end])
    return end


def record_control(op):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(bytes([0x81, 0x0A, 0x03, 0x01, op, 0xFF]), ("127.0.0.1", 1259))


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class FullMediumTest(CameraTest):
    iav_encode = "loop"
    mcu_args = []

    def setUp(self):
        # The tmpfs lives in a mount namespace of this test's own: nothing is left mounted on
        # the machine whatever happens to the test.
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace of its own")
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            raise OSError(ctypes.get_errno(), "unshare of the mount namespace")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        super().setUp()
        write_record_settings(self.root)
        usb = self.root.path("/mnt/usb")
        os.makedirs(usb, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", usb], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", usb])
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat 1024\n")
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")
        with open(os.path.join(usb, EARLIER), "wb") as f:
            f.write(os.urandom(300 * 1024))

    def status(self):
        return record_status(self.root)

    def job_files(self):
        return sorted(n for n in os.listdir(self.root.path("/mnt/usb")) if n.endswith(".mp4") and n != EARLIER)

    def test_full_medium_closes_a_playable_file_and_stops(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        record_control(2)
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "automatic recording")
        before = len(self.syslog().splitlines())
        krvtest.wait_until(lambda: self.status() == "stopped: medium full\n", 90, "the stop on the full medium")
        files = self.job_files()
        self.assertEqual(len(files), 1, files)
        path = self.root.path("/mnt/usb/" + files[0])
        self.assertGreater(os.path.getsize(path), 1024 * 1024)
        streams = probe(path)
        self.assertEqual(set(streams), {"video", "audio"})
        self.assertGreater(float(streams["video"]["duration"]), 3)
        self.assertEqual(decode_errors(path), "")
        self.assertEqual(os.path.getsize(self.root.path("/mnt/usb/" + EARLIER)), 300 * 1024)
        # The room kept for the index was given back: nothing but the recordings is left.
        self.assertEqual(sorted(os.listdir(self.root.path("/mnt/usb"))), sorted([EARLIER] + files))
        # Told once, in a few lines; no write is tried any more and nothing is deleted.
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"force MP4Close success", timeout=10)
        failure = failure_lines(self.syslog().splitlines()[before:])
        self.assertLess(len(failure), 10, failure)
        self.assertEqual(len([l for l in failure if "recording medium full" in l]), 1, failure)
        self.assertEqual(self.status(), "stopped: medium full\n")

        # The automatic recording waits for the owner: it frees space and starts again, and the
        # next recording is written.
        os.remove(path)
        record_control(2)
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "the recording again")
        krvtest.wait_until(lambda: self.job_files() and os.path.getsize(self.root.path("/mnt/usb/" +
                                                                                      self.job_files()[0])) > 200000,
                           30, "the new file growing")
        self.assertTrue(os.path.exists(self.root.path("/mnt/usb/" + EARLIER)))

    def test_recording_cut_by_a_crash_or_a_stop_plays_and_the_status_tells_the_truth(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        record_control(2)
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "the recording")
        started = time.monotonic()
        krvtest.wait_until(lambda: self.job_files() and os.path.getsize(self.root.path("/mnt/usb/" +
                                                                                      self.job_files()[0])) > 900000,
                           60, "some seconds of recording")
        self.assertTrue(os.path.exists(self.root.path("/mnt/usb/.krv_record_room")))
        # The camera application dies (as on a crash or a power loss: nothing is finished).
        self.camera.stop(signal.SIGKILL)
        recorded = time.monotonic() - started
        krvtest.kill_root_processes(self.root)
        path = self.root.path("/mnt/usb/" + self.job_files()[0])
        # Played as a player reads it: all but the last few seconds are there, decoding clean.
        played = {kind: last_time(path, kind) for kind in ("v", "a")}
        self.assertGreater(max(played.values()), recorded - 5, (played, recorded))
        self.assertGreater(played["v"], 1, played)
        # The kill may have torn the fragment being written: everything before it decodes
        # clean, and it is at most the last second or so of the file.
        whole = self.root.path("/sim/whole.mp4")
        self.assertGreater(whole_fragments(path, whole), os.path.getsize(path) - 400000)
        self.assertEqual(decode_errors(whole).strip(), "")
        # The next start: the status no longer says it records, and the kept room is gone.
        self.assertEqual(self.status(), "recording\n")
        self.root.write("/data/record.conf", re.sub(r'(?m)^auto_record = ".*"', 'auto_record = "0"',
                                                    self.root.read("/data/record.conf")))
        started_line = "create Listen thread OK! name=listen_lighttpd_main"
        runs = self.syslog().count(started_line)
        media = self.syslog().count("rtsp_get_h264_sps_pps")
        # The serial peers went with the camera's processes: they are started again (logs anew,
        # so each start waits for its own "ready").
        for log in ("/sim/mcu.log", "/sim/usbside.log"):
            os.remove(self.root.path(log))
        self.mcu = self.start_mcu(self.mcu_args)
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.start_camera()
        krvtest.wait_until(lambda: self.syslog().count(started_line) > runs, 60, "the second start")
        self.assertEqual(self.status(), "no recording\n")
        self.assertFalse(os.path.exists(self.root.path("/mnt/usb/.krv_record_room")))
        self.assertEqual(sorted(os.listdir(self.root.path("/mnt/usb"))), sorted([EARLIER] + self.job_files()))

        # A stop (SIGTERM) during the next recording finishes it: the file plays, the status
        # says "no recording" and the kept room is gone, without waiting for another start.
        cut = self.job_files()
        krvtest.wait_until(lambda: self.syslog().count("rtsp_get_h264_sps_pps") > media, 60, "the second media start")
        record_control(2)
        krvtest.wait_until(lambda: self.status() == "recording\n", 30, "the recording after the restart")
        new_files = lambda: [n for n in self.job_files() if n not in cut]
        krvtest.wait_until(lambda: new_files() and os.path.getsize(self.root.path("/mnt/usb/" + new_files()[0])) >
                           200000, 60, "the second recording growing")
        self.assertEqual(self.camera.stop(), 0)
        self.assertEqual(self.status(), "no recording\n")
        self.assertEqual(sorted(os.listdir(self.root.path("/mnt/usb"))), sorted([EARLIER] + self.job_files()))
        path = self.root.path("/mnt/usb/" + new_files()[0])
        self.assertGreater(last_time(path, "v"), 1)
        self.assertEqual(decode_errors(path).strip(), "")

    def test_medium_full_before_the_first_picture(self):
        # The medium is full from the start: no file is left that holds nothing, the earlier
        # recordings stay, and the stop is told once.
        usb = self.root.path("/mnt/usb")
        filler = krvtest.fill_file(os.path.join(usb, "cam_20200102_000000.mp4"))
        size = os.path.getsize(filler)
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        before = len(self.syslog().splitlines())
        record_control(2)
        krvtest.wait_until(lambda: self.status() == "stopped: medium full\n", 60, "the stop on the full medium")
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"got no byte, removed", timeout=10)
        self.assertEqual(self.job_files(), ["cam_20200102_000000.mp4"])
        self.assertEqual(os.path.getsize(filler), size)
        self.assertEqual(os.path.getsize(self.root.path("/mnt/usb/" + EARLIER)), 300 * 1024)
        failure = failure_lines(self.syslog().splitlines()[before:])
        self.assertLess(len(failure), 10, failure)

    def test_full_medium_cuts_the_ts_at_a_packet(self):
        self.start_camera()
        self.wait_syslog(r"rtsp_get_h264_sps_pps", timeout=90)
        krvtest.wait_port(5556, timeout=60)
        conn = sdk_client.Conn("127.0.0.1", 5556)
        self.addCleanup(conn.s.close)
        conn.autokeep(3)
        before = len(self.syslog().splitlines())
        # SDK record start: 10 minutes a file, prefix "ts", video and audio, format 1 (TS).
        start = struct.pack("<3I", 0x2001, 0, 10) + b"ts".ljust(20, b"\0") + struct.pack("<2I", 0, 1)
        self.assertEqual(conn.settings_command(start, krvtest.slow(10)), 0x54005)
        krvtest.wait_until(lambda: self.status() == "stopped: medium full\n", 90, "the stop on the full medium")
        names = [n for n in os.listdir(self.root.path("/mnt/usb")) if n.endswith(".ts")]
        self.assertEqual(len(names), 1, names)
        path = self.root.path("/mnt/usb/" + names[0])
        self.assertGreater(os.path.getsize(path), 1024 * 1024)
        self.assertEqual(os.path.getsize(path) % 188, 0)
        self.assertEqual(probe(path)["video"]["codec_name"], "h264")
        self.assertEqual(decode_errors(path), "")
        self.assertEqual(os.path.getsize(self.root.path("/mnt/usb/" + EARLIER)), 300 * 1024)
        failure = failure_lines(self.syslog().splitlines()[before:])
        self.assertLess(len(failure), 10, failure)
        self.assertEqual(len([l for l in failure if "filled the medium" in l]), 1, failure)


if __name__ == "__main__":
    krvtest.main()
