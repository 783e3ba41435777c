"""The on-screen display in the encoded main stream: the simulated camera encodes live, a
page sent by the pan-tilt microcontroller (55 AA) and the date enabled in overlay.conf are
blended in by the video driver stand-in where the layout put them, and ffmpeg in the client
namespace grabs frames over RTSP: the page's text and the date show in their areas, the date
changes between grabs seconds apart, and a rebuild of the display for a new stream size
shows the date at its new place and no stale area."""
import os
import re
import socket
import subprocess
import time
import unittest

import krvtest
from camera import CameraTest
from test_rtsp_camera import CAMERA_ADDR, FFMPEG, NETNS_CLIENT, factory, rtsp_request, set_keys


def grab(width, height, timeout=60):
    """One decoded luma picture of the main stream, as rows of bytes."""
    p = subprocess.run([NETNS_CLIENT, FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                        "rtsp://%s/1" % CAMERA_ADDR, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                       capture_output=True, timeout=timeout)
    if p.returncode != 0 or len(p.stdout) != width * height:
        raise AssertionError("grab: %d bytes, %s" % (len(p.stdout), p.stderr.decode(errors="replace")))
    return [p.stdout[y * width:(y + 1) * width] for y in range(height)]


def bright(rows, x0, y0, x1, y1, level=200):
    """Where the region is at least `level`: a tuple of (x, y)."""
    return tuple((x, y) for y in range(y0, y1) for x in range(x0, x1) if rows[y][x] >= level)


def near_max(rows, x0, y0, x1, y1):
    """The level 99 % of the region's pixels stay at or below: a shaded area's brightest, without
    the few pixels the encoder's ringing lifts above it."""
    levels = sorted(v for y in range(y0, y1) for v in rows[y][x0:x1])
    return levels[int(len(levels) * 0.99)]


@unittest.skipUnless(os.path.exists(FFMPEG), "ffmpeg is not installed")
class OsdCameraTest(CameraTest):
    iav_encode = "live"
    mcu_args = []  # the microcontroller answers, so its page messages are taken

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        # A 1280 x 720 main stream: its menu area is the small page's, 384 x 336 at (40, 20).
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_HD720", "bps_1": "3000", "fps_1": "15", "gop_1": "15",
            "size_2": "PIC_QVGA", "bps_2": "300", "fps_2": "15", "gop_2": "15"}))
        # The date at the bottom right corner of the main stream.
        self.root.write("/data/overlay.conf", set_keys(factory("overlay.conf"), {
            "time_show_en_1": "1", "time_coord_x_1": "100", "time_coord_y_1": "100"}))
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=90)
        # Pages are taken once the start-up exchange with the microcontroller is done.
        self.wait_syslog(r"Init Complete", timeout=60)

    def show_page(self, lines):
        page = b"\n".join(l.encode() for l in lines) + b"\n" * (14 - len(lines)) + b"\xff"
        frame = b"\x55\xaa\x00\x00" + page
        self.assertEqual(self.mcu_control("send " + frame.hex(" ")), {"ok": True})
        self.wait_syslog(r"show fb,", timeout=20)

    def last_insert(self, stream):
        lines = [l for l in self.root.read("/sim/iav.log").splitlines()
                 if l.startswith("IAV_IOC_SET_OVERLAY_INSERT stream=%d " % stream) and l.endswith("-> 0")]
        return lines[-1] if lines else ""

    def rebuild_at(self, width, height):
        s = socket.create_connection((CAMERA_ADDR, 554), timeout=30)
        self.addCleanup(s.close)
        reply = rtsp_request(s, "DESCRIBE rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"
                             % CAMERA_ADDR)
        self.assertIn("200 OK", reply.splitlines()[0])
        length = int(re.search(r"Content-Length: *(\d+)", reply).group(1))
        body = reply.split("\r\n\r\n", 1)[1].encode()
        while len(body) < length:
            body += s.recv(4096)
        reply = rtsp_request(s, "SET_PARAMETER rtsp://%s/1 RTSP/1.0\r\nCSeq: 2\r\nwidth: %d\r\nheight: %d\r\n\r\n"
                             % (CAMERA_ADDR, width, height))
        self.assertIn("200 OK", reply)

    def wait_grab(self, width, height, check, timeout=60):
        """Grabs until check(rows) holds; the last rows."""
        deadline = time.monotonic() + krvtest.slow(timeout)
        while True:
            rows = grab(width, height)
            if check(rows) or time.monotonic() > deadline:
                return rows

    def test_page_and_date_show_where_laid_out(self):
        self.show_page(["  OSD CHECK", "", "  HELLO"])
        # Line 0 of the small page: 12 x 24 glyphs from x = 40, y = 20; columns 2 to 10 hold
        # "OSD CHECK". The page's empty lines are half-transparent black over the picture.
        text = lambda r: bright(r, 40 + 24, 20, 40 + 12 * 11, 44)
        rows = self.wait_grab(1280, 720, lambda r: len(text(r)) > 100)
        # The picture for a look (the simulated root keeps it).
        with open(self.root.path("/sim/osd_grab_720p.pgm"), "wb") as f:
            f.write(b"P5\n1280 720\n255\n" + b"".join(rows))
        self.assertGreater(len(text(rows)), 100)
        self.assertLess(near_max(rows, 40, 20 + 24 * 5, 40 + 384, 20 + 24 * 13), 160)
        self.assertEqual(bright(rows, 40 + 12 * 12, 20, 40 + 384, 44), ())  # nothing right of the text
        # The date: 480 x 44 at (1280 - 480, 720 - 44), glyphs 24 x 36 on a transparent ground.
        date = lambda r: bright(r, 800, 676, 1280, 720)
        self.assertGreater(len(date(rows)), 200)
        first = date(rows)
        later = self.wait_grab(1280, 720, lambda r: len(date(r)) > 200 and date(r) != first, timeout=30)
        self.assertNotEqual(date(later), first, "the date did not change")

        # Hide the page, then rebuild the display for a 960 x 540 main stream: the date moves
        # to (480, 496), the menu area stays empty and no other area is left switched on.
        self.assertEqual(self.mcu_control("send 55 ff"), {"ok": True})
        self.wait_syslog(r"hide fb\.", timeout=20)
        self.rebuild_at(960, 540)
        self.wait_syslog(r"KRV_VIDEO_RESTART width=960,height=540", timeout=60)
        date = lambda r: bright(r, 480, 496, 960, 540)
        rows = self.wait_grab(960, 540, lambda r: len(date(r)) > 200)
        self.assertGreater(len(date(rows)), 200)
        insert = self.wait_insert(0, r"area3=480x44@480,496")
        self.assertNotIn("area0=", insert)
        self.assertNotIn("area2=", insert)
        with open(self.root.path("/sim/osd_grab_540p.pgm"), "wb") as f:
            f.write(b"P5\n960 540\n255\n" + b"".join(rows))

    def wait_insert(self, stream, pattern, timeout=20):
        deadline = time.monotonic() + krvtest.slow(timeout)
        while True:
            line = self.last_insert(stream)
            if re.search(pattern, line) or time.monotonic() > deadline:
                self.assertRegex(line, pattern)
                return line
            time.sleep(0.2)


if __name__ == "__main__":
    krvtest.main()
