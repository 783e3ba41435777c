"""Snapshots and the HDMI output of the running camera: camcored with its snapshot thread
writes /dev/jpeg/snapshot.jpg from the sub stream's source buffer on request (a preset
thumbnail stored over the network), sends a JPEG about every 80 ms to /mjpeg WebSocket viewers
while both streams are H.265, and rebuilds the HDMI output when a monitor is plugged in while
both outputs run."""
import asyncio
import os
import re
import socket
import statistics
import struct
import subprocess
import tempfile
import time
import unittest

import krvtest
from camera import CameraTest

try:
    import websockets.client as ws_client
except ImportError:  # the peer is missing: the tests report themselves skipped
    ws_client = None

DJPEG = "/usr/bin/djpeg"
AF_OK = b"r\x06\x01"
LENS_STOP = b"r\x00" + bytes(18)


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


def jpeg_size(data):
    """(width, height) of a JPEG as djpeg decodes it, or None when it does not decode."""
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(data)
        f.flush()
        p = subprocess.run([DJPEG, "-pnm", f.name], capture_output=True, timeout=30)
    if p.returncode != 0 or p.stderr:
        return None
    m = re.match(rb"P[56]\s+(\d+)\s+(\d+)\s+255\s", p.stdout)
    return (int(m.group(1)), int(m.group(2))) if m else None


class SnapshotCamera(CameraTest):
    mcu_args = ["--no-notices"]
    autofocus_program = False
    video_keys = {}

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), self.video_keys))
        # The lens block the autofocus program keeps (zoom point 0x800 of 0x4000).
        self.root.write("/dev/sm_af_zoom_focus_value",
                        struct.pack("<8H", 0x800, 0x100, 0x4000, 0x1000, 0, 0, 0, 0x4000))
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)


@unittest.skipUnless(os.path.exists(DJPEG), "djpeg is not installed")
class OnRequest(SnapshotCamera):
    def test_preset_thumbnail_is_a_sub_size_jpeg(self):
        krvtest.wait_port(1259, udp=True)
        self.wait_syslog(r"yuv use the default size")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(AF_OK, ("127.0.0.1", 7000))
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")
        # One stream H.264 and no request: nothing is captured.
        self.assertFalse(self.root.exists("/dev/jpeg/snapshot.jpg"))
        self.assertFalse(self.root.exists("/dev/snap_jpg_flag"))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.settimeout(10)
            u.sendto(bytes.fromhex("81 01 04 3F 01 BA FF"), ("127.0.0.1", 1259))
            replies = [u.recv(64).hex(" ").upper() for _ in range(2)]
        self.assertRegex(" | ".join(replies), r"^90 4([12]) FF \| 90 5\1 FF$")
        for path in ("/data/img/snapshot_preset_186.jpg", "/home/www/img/snapshot_preset_186.jpg"):
            self.assertTrue(self.root.exists(path), path)
            self.assertEqual(jpeg_size(self.root.read(path, binary=True)), (720, 408), path)
        self.assertTrue(self.root.exists("/dev/snap_jpg_flag"))
        self.assertFalse(self.root.exists("/dev/jpeg/snapshot_tmp.jpg"))


async def collect_timed(path, count, timeout=60):
    """Connects, sends one text message and collects `count` binary messages with their times."""
    out = []
    async with ws_client.connect("ws://127.0.0.1:4567/%s" % path, max_size=None) as ws:
        await ws.send("hello")
        end = time.monotonic() + krvtest.slow(timeout)
        while len(out) < count:
            msg = await asyncio.wait_for(ws.recv(), max(0.1, end - time.monotonic()))
            if isinstance(msg, bytes):
                out.append((time.monotonic(), msg))
    return out


@unittest.skipUnless(ws_client and os.path.exists(DJPEG), "python3-websockets or djpeg is not installed")
class BothH265(SnapshotCamera):
    video_keys = {"protocol_1": "H265", "protocol_2": "H265", "size_2": "PIC_640_360"}

    def test_mjpeg_viewer_gets_a_jpeg_about_every_80_ms(self):
        krvtest.wait_port(4567, timeout=60)
        frames = asyncio.run(collect_timed("mjpeg", 25))
        for _, data in frames[:5] + frames[-5:]:
            self.assertEqual(jpeg_size(data), (640, 360))
        gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
        median = statistics.median(gaps)
        self.assertGreater(median, 0.06, gaps)
        self.assertLess(median, 0.3, gaps)  # 80 ms plus the capture, on a loaded machine
        # Without any request the snapshot file is kept written.
        self.assertTrue(self.root.exists("/dev/jpeg/snapshot.jpg"))
        self.assertTrue(self.root.exists("/dev/snap_jpg_flag"))

    def test_a_request_is_served_by_the_continuous_capture(self):
        # A preset thumbnail asks for a snapshot while the thread captures on its own: the
        # continuous capture writes it and clears the request, so the store completes.
        krvtest.wait_port(1259, udp=True)
        self.wait_syslog(r"yuv use the default size")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(AF_OK, ("127.0.0.1", 7000))
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            u.settimeout(10)
            u.sendto(bytes.fromhex("81 01 04 3F 01 BA FF"), ("127.0.0.1", 1259))
            replies = [u.recv(64).hex(" ").upper() for _ in range(2)]
        self.assertRegex(" | ".join(replies), r"^90 4([12]) FF \| 90 5\1 FF$")
        path = "/data/img/snapshot_preset_186.jpg"
        self.assertTrue(self.root.exists(path), path)
        self.assertEqual(jpeg_size(self.root.read(path, binary=True)), (640, 360))


class HdmiHotPlug(SnapshotCamera):
    video_keys = {"hdmi_sdi": "2"}

    def vout_lines(self):
        try:
            return self.root.read("/sim/test_vout.log").splitlines()
        except OSError:
            return []

    def test_plugging_a_monitor_rebuilds_the_output_once_per_plug(self):
        self.wait_syslog(r"video create finish|create snap_main|arm finish init")
        self.assertEqual(self.vout_lines(), [])
        before = len(self.syslog().splitlines())
        self.root.write("/sim/hdmi/connected", "1\n")
        krvtest.wait_until(lambda: len(self.vout_lines()) >= 2, 10, "test_vout run")
        lines = self.vout_lines()
        m = re.fullmatch(r"--hdmi (\S+) --htv --lcd (\S+) --htv", lines[0])
        self.assertTrue(m, lines)
        self.assertEqual(lines[1], "--hdmi %s --lcd %s" % (m.group(1), m.group(2)))
        # The start-up's overlay rebuild logged the flag too: wait for this rebuild's.
        krvtest.wait_until(lambda: any("osd_set_init_flag 1" in l for l in self.syslog().splitlines()[before:]), 20,
                           "the OSD rebuilt")
        log = self.syslog().splitlines()[before:]
        order = ["osd_set_init_flag 0", "krv_osd_disable_all", "krv_fb_clear 2", "krv_osd_deinit", "krv_fb_exit 2",
                 "test_vout --hdmi", "krv_fb_init", "osd_set_init_flag 1"]
        at = [next((i for i, l in enumerate(log) if t in l), -1) for t in order]
        self.assertNotIn(-1, at, list(zip(order, at)))
        self.assertEqual(at, sorted(at), list(zip(order, at)))
        self.assertIn("/usr/local/bin/test_vout --hdmi %s  --htv --lcd %s --htv;" % (m.group(1), m.group(2)),
                      self.syslog())

        # Still plugged: nothing more. Unplugged and plugged again: one more rebuild.
        time.sleep(1.0)  # three polls of the hot-plug state
        self.assertEqual(len(self.vout_lines()), 2)
        self.root.write("/sim/hdmi/connected", "0\n")
        time.sleep(1.0)
        self.assertEqual(len(self.vout_lines()), 2)
        self.root.write("/sim/hdmi/connected", "1\n")
        krvtest.wait_until(lambda: len(self.vout_lines()) >= 4, 10, "test_vout run again")
        time.sleep(1.0)
        self.assertEqual(len(self.vout_lines()), 4)


if __name__ == "__main__":
    krvtest.main()
