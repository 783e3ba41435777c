"""The SDK servers of the simulated camera, driven by clients in the client namespace
(sdk_client.py): live streams on TCP 5556 that ffprobe reads as H.264, the connection table
(fifth client, idle reaper), PTZ and presets moving the microcontroller stand-in's head,
configuration and record commands against the storage stand-in, recorded-file downloads on
TCP 7775 and playback by time on TCP 7776."""
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import threading
import time
import unittest

import krvtest
from camera import CameraTest

CLIENT = os.path.join(krvtest.SOURCE, "tests", "integration", "sdk_client.py")
NETNS_CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"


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


def u32(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def body(cmd, fields=b"", size=None):
    b = u32(cmd, 0) + fields
    if size:
        b += bytes(size - len(b))
    return b


def answer(msg):
    return bytes.fromhex(msg["body"])


class Client:
    """sdk_client.py in the client namespace: one connection to the camera."""

    def __init__(self, port=5556, deep=False):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", CLIENT, CAMERA_ADDR, str(port)]
                                  + (["--deep"] if deep else []),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.p.stdout.readline()
        assert json.loads(line) == ["ready"], line

    def do(self, **req):
        self.p.stdin.write(json.dumps(req) + "\n")
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            raise AssertionError("client ended: %s" % req)
        return json.loads(line)

    def send(self, type_, payload=b"", arg=0, length=None):
        req = {"op": "send", "type": type_, "arg": arg, "payload": payload.hex()}
        if length is not None:
            req["length"] = length
        return self.do(**req)

    def recv(self, count=1, timeout=10):
        return self.do(op="recv", count=count, timeout=timeout)["messages"]

    def ask(self, type_, payload=b"", arg=0):
        self.send(type_, payload, arg)
        msgs = self.recv()
        assert msgs, "no reply to 0x%x" % type_
        return msgs[0]

    def close(self):
        try:
            self.p.stdin.write(json.dumps({"op": "close"}) + "\n")
            self.p.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(5)
        self.p.stdout.close()


class SdkTest(CameraTest):
    def client(self, port=5556, keep=False, deep=False):
        c = Client(port, deep)
        self.addCleanup(c.close)
        if keep:  # a keep-alive every 3 s from the client's own background sender
            c.do(op="autokeep", interval=3)
        return c

    def configure(self):
        for name in os.listdir(os.path.join(krvtest.SOURCE, "factory", "conf_backup")):
            self.root.write("/data/" + name, factory(name))
        self.root.write("/home/conf_copy_file", "")
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "800", "fps_1": "30", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/data/record.conf", set_keys(factory("record.conf"), {"auto_record": "0"}))

    def plug_disk(self, mib=1024):
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat %d\n" % mib)
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")

    def bring_up(self):
        self.start_camera()
        self.wait_syslog(r"init socket succeed", timeout=90)
        krvtest.wait_port(5556, timeout=60)
        krvtest.wait_port(7775, timeout=30)
        krvtest.wait_port(7776, timeout=30)


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
class SdkStreamTest(SdkTest):
    # Stream headers, sizes, key frames and the connection table; pictures need not move: the
    # replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []

    def setUp(self):
        super().setUp()
        self.configure()

    def test_streams_table_and_reaper(self):
        self.bring_up()
        out = os.path.join(self.root.dir, "sim", "sdk.h264")

        # Stream 0, video and audio: the reply, the 40-byte system header, then media.
        a = self.client(keep=True, deep=True)
        a.send(0x1001, u32(0, 3), arg=0x55)
        msgs = a.recv(2, timeout=30)
        self.assertEqual((msgs[0]["type"], msgs[0]["length"], msgs[0]["arg"], msgs[0]["body"]),
                         (0x1002, 4, 0x55, "00000000"))
        sys_header = answer(msgs[1])
        self.assertEqual(msgs[1]["type"], 0x1100)
        self.assertEqual(len(sys_header) + 12, 40)
        self.assertEqual(sys_header[:4], b"FSYS")
        self.assertEqual(struct.unpack("<II", sys_header[4:12]), (640, 360))
        data = a.do(op="data", seconds=40, out=out, until_video=60, until_audio=60)
        self.assertGreater(data["video"], 30, data)
        self.assertGreater(data["audio"], 30, data)
        self.assertEqual(data["kinds"][0], 1, data)  # it opens on a key frame led by its parameter sets
        self.assertTrue(data["sizes_ok"], data)
        probe = subprocess.run([FFPROBE, "-v", "error", "-f", "h264", "-show_entries",
                                "stream=codec_name,width,height", "-of", "json", out],
                               capture_output=True, text=True, timeout=60)
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 640, 360))

        # Only requests count as activity: the open connections ask every 3 s (a silent one is
        # ended after 8 s even while it streams).
        # A declared length of 5000: 4084 bytes are the payload, the other 916 the next message.
        b = self.client(keep=True, deep=True)
        tail = u32(0x1021, 904, 77) + bytes(904)
        b.send(0x1031, u32(0x9999, 0) + bytes(4084 - 8) + tail, arg=1, length=5000)
        replies = b.recv(2)
        self.assertEqual([(m["type"], m["arg"]) for m in replies], [(0x1032, 1), (0x1022, 77)])

        # Stream 9, type 6: stream 0 with video and audio; a second start adds nothing new.
        c = self.client(keep=True, deep=True)
        c.send(0x1001, u32(9, 6))
        msgs = c.recv(2, timeout=30)
        self.assertEqual(msgs[0]["type"], 0x1002)
        self.assertEqual(struct.unpack("<II", answer(msgs[1])[4:12]), (640, 360))
        self.assertIn("msg_startstream->u8Type invalid:6 set to VA", self.syslog())
        data = c.do(op="data", seconds=30, out=out + ".c", until_video=1, until_audio=1)
        self.assertGreater(data["video"], 0, data)
        self.assertGreater(data["audio"], 0, data)
        sinks = self.syslog().count("stream:0 type:1\n")
        c.send(0x1001, u32(0, 1))
        msgs = c.recv(2, timeout=30)
        self.assertEqual([m["type"] for m in msgs], [0x1002, 0x1100])
        self.assertEqual(self.syslog().count("stream:0 type:1\n"), sinks)

        # Stream 1 of 0x1003 tags its frames with the stream; 0x1013 removes that sink only.
        d = self.client(keep=True, deep=True)
        d.send(0x1003, u32(1, 1))
        msgs = d.recv(2, timeout=30)
        self.assertEqual([m["type"] for m in msgs], [0x1002, 0x1100])
        self.assertEqual(struct.unpack("<II", answer(msgs[1])[4:12]), (320, 240))
        data = d.do(op="data", seconds=30, out=out + ".d", until_video=10)
        self.assertEqual(data["tags"], ["4a585646"], data)
        self.assertEqual(data["audio"], 0, data)
        d.send(0x1013, u32(1, 1))
        msgs = d.recv(1)
        self.assertEqual(msgs[0]["type"], 0x1012)
        data = d.do(op="data", seconds=1, out=out + ".d2")
        self.assertLessEqual(data["video"], 3, data)  # at most what was already on its way

        # Four connections: MAX_SDK_WORKERS reports them, the fifth is closed at once and the
        # four keep working.
        msg = b.ask(0x1071, body(0x3090, size=3140), arg=9)
        ans = answer(msg)
        self.assertEqual((msg["type"], msg["length"], msg["arg"]), (0x1072, 3140, 9))
        self.assertEqual(struct.unpack("<iiii", ans[:16]), (0, 0x3091, 4, 4))
        e = self.client()
        self.assertTrue(e.do(op="closed", timeout=5)["closed"])
        self.assertIn(" workers >= MAX_SDK_SDK_WORKERS(4)", self.syslog())
        for conn in (a, b, c, d):
            self.assertEqual(conn.ask(0x1021, arg=3)["type"], 0x1022)
        a.send(0x1098)
        self.assertTrue(a.do(op="closed", timeout=5)["closed"])
        krvtest.wait_until(lambda: struct.unpack("<i", answer(b.ask(0x1071, body(0x3090, size=3140)))[8:12])[0] == 3,
                           5, "the slot freed")
        ans = answer(b.ask(0x1071, body(0x3090, size=3140)))
        self.assertEqual(struct.unpack("<iiii", ans[:16]), (0, 0x3092, 3, 4))

        # A connection that stays silent while it streams is reaped after 9 to 15 s.
        for conn in (c, d):
            conn.close()
        silent = self.client()
        start = time.monotonic()
        silent.send(0x1001, u32(0, 1))
        closed = silent.do(op="data", seconds=25, out=out + ".s", keepalive=1000)
        took = time.monotonic() - start
        self.assertTrue(closed["eof"], closed)
        self.assertGreater(took, 8.5)
        self.assertLess(took, 17)
        self.wait_syslog(r"call sdk_worker_down\. i:\d now:", timeout=5)
        # Its slot is free again and the camera goes on serving.
        self.assertEqual(b.ask(0x1021)["type"], 0x1022)


class SdkControlTest(SdkTest):
    mcu_args = ["--no-notices"]

    def setUp(self):
        super().setUp()
        self.configure()
        self.plug_disk()

    def mcu_state(self):
        return self.mcu_control("state")

    def test_ptz_presets_settings_records_and_reboot(self):
        self.bring_up()
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        c = self.client()

        # Up at speed 63: the head's tilt moves up; stop all stops it.
        tilt0 = self.mcu_state()["tilt"]
        msg = c.ask(0x1031, u32(0x3001, 63), arg=4)
        self.assertEqual((msg["type"], msg["arg"], msg["body"]), (0x1032, 4, "00000000"))
        krvtest.wait_log(self.mcu, r"rx 81 01 06 01 .. .. 03 01 FF", timeout=10)
        krvtest.wait_until(lambda: self.mcu_state()["tilt"] > tilt0 + 20, 10, "the head tilting up")
        c.ask(0x1031, u32(0x3000, 0))
        krvtest.wait_log(self.mcu, r"rx 81 01 06 01 .. .. 03 03 FF", timeout=10)
        krvtest.wait_until(lambda: not self.mcu_state()["moving"], 10, "the head stopped")
        # Preset 5 stored here, the head moved away, then recalled.
        here = self.mcu_state()
        c.ask(0x1041, u32(0x3016, 5))
        krvtest.wait_until(lambda: "5" in self.mcu_state()["presets"], 10, "preset 5 stored")
        c.ask(0x1031, u32(0x3004, 40))
        krvtest.wait_until(lambda: self.mcu_state()["pan"] > here["pan"] + 20, 10, "the head panning right")
        c.ask(0x1031, u32(0x3000, 0))
        krvtest.wait_until(lambda: not self.mcu_state()["moving"], 10, "the head stopped")
        c.ask(0x1041, u32(0x3015, 5))
        krvtest.wait_until(lambda: abs(self.mcu_state()["pan"] - here["pan"]) <= 2 and not self.mcu_state()["moving"],
                           20, "preset 5 recalled")
        self.assertEqual(c.ask(0x1051, u32(0))["type"], 0x1052)

        # DISPLAY: four settings lines about 900 ms apart; image.conf takes them.
        start = time.monotonic()
        msg = c.ask(0x1061, body(0x1001, u32(50, 60, 7, 8)), arg=2)
        took = time.monotonic() - start
        self.assertEqual((msg["type"], msg["arg"], msg["body"]), (0x1062, 2, "00000000"))
        self.assertGreater(took, 0.85)

        def image_has(*pairs):
            text = self.root.read("/data/image.conf")
            return all(re.search(r'(?m)^%s = "%s"$' % kv, text) for kv in pairs)
        krvtest.wait_until(lambda: image_has(("bright", "50"), ("saturation", "60"), ("contrast", "7"),
                                             ("hue", "8")), 10, "image.conf rewritten")
        log = self.syslog()
        self.assertIn('syncCmd: bright = "50"', log)
        self.assertIn('syncCmd: hue = "8"', log)
        got = answer(c.ask(0x1071, body(0x1001, size=3140)))
        self.assertEqual(struct.unpack("<ii", got[:8]), (0, 0))

        # OSD text on the main stream: stored in overlay.conf and read back.
        osd = body(0x1005, u32(0, 1, 10, 20) + b"SDKTEXT".ljust(64, b"\0") + u32(0, 0, 0, 0))
        self.assertEqual(c.ask(0x1061, osd)["body"], "00000000")
        krvtest.wait_until(lambda: 'text_osd_str_1 = "SDKTEXT"' in self.root.read("/data/overlay.conf"), 10,
                           "overlay.conf rewritten")
        got = answer(c.ask(0x1071, body(0x1005, u32(0), size=3140)))
        self.assertEqual(struct.unpack("<iiii", got[8:24]), (0, 1, 10, 20))
        self.assertEqual(got[24:32], b"SDKTEXT\0")
        # The SDK's text is GB2312: stored in the overlay file as the web's UTF-8 text is, and
        # read back as GB2312; bytes that are no GB2312 text are refused, the text kept.
        camera = "\u6444\u50cf\u673a".encode("gb2312")
        osd = body(0x1005, u32(0, 1, 10, 20) + camera.ljust(64, b"\0") + u32(0, 0, 0, 0))
        self.assertEqual(c.ask(0x1061, osd)["body"], "00000000")
        krvtest.wait_until(lambda: 'text_osd_str_1 = "\u6444\u50cf\u673a"' in self.root.read("/data/overlay.conf"),
                           10, "overlay.conf rewritten")
        got = answer(c.ask(0x1071, body(0x1005, u32(0), size=3140)))
        self.assertEqual(got[24:24 + len(camera) + 1], camera + b"\0")
        for junk in (b"\xc9\xe3\x80", b"\xc9", b"A\x01B"):
            with self.subTest(junk=junk):
                osd = body(0x1005, u32(0, 1, 10, 20) + junk.ljust(64, b"\0") + u32(0, 0, 0, 0))
                self.assertEqual(c.ask(0x1061, osd)["body"], "ffffffff")
        self.assertIn('text_osd_str_1 = "\u6444\u50cf\u673a"', self.root.read("/data/overlay.conf"))
        # VIDEO_PARAM_EXT with channel 0 is refused.
        self.assertEqual(c.ask(0x1061, body(0x1047, u32(0, 0, 96, 2000, 30, 60, 1, 0, 0)))["body"], "ffffffff")

        # RTMP: a URL that would break its settings line is refused; a good one is stored, and
        # its stream key is never logged.
        bad = body(0x1006, u32(0, 1, 1, 1) + b'rtmp://10.0.0.9/live/key"\nrtmp1_en = "1\0')
        self.assertEqual(c.ask(0x1061, bad)["body"], "ffffffff")
        good = body(0x1006, u32(0, 0, 1, 1) + b"rtmp://10.0.0.9:1935/live/SECRETKEY42\0")
        self.assertEqual(c.ask(0x1061, good)["body"], "00000000")
        krvtest.wait_until(lambda: 'rtmp1_mrl = "rtmp://10.0.0.9:1935/live/SECRETKEY42"' in
                           self.root.read("/data/netport.conf"), 10, "netport.conf rewritten")
        self.assertNotIn("SECRETKEY42", self.syslog())
        got = answer(c.ask(0x1071, body(0x1006, size=3140)))
        self.assertEqual(got[24:24 + 36], b"rtmp://10.0.0.9:1935/live/SECRETKEY42"[:36])

        # The time: set as a date through the clock helper; a text that reads as an option is not.
        self.assertEqual(c.ask(0x1061, body(0x1017, b"-s 2030-01-01\0"))["body"], "00000000")
        self.assertFalse(self.root.exists("/sim/clock"))
        self.assertEqual(c.ask(0x1061, body(0x1017, b"2024-01-05 09:30:00\0"))["body"], "00000000")
        krvtest.wait_file(self.root.path("/sim/clock"))
        set_at = int(self.root.read("/sim/clock").split()[0])
        self.assertEqual(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(set_at)), "2024-01-05 09:30:00")
        self.assertNotIn("2024", self.cmd_log())

        # CPU idle: top's figure, no shell.
        got = answer(c.ask(0x1071, body(0x3097, size=3140)))
        self.assertRegex(got[8:40].rstrip(b"\0").decode(), r"^\d+%\n?$")
        self.assertNotIn("sh -c", self.cmd_log())

        # Records: 60 files, pages of 55; size; delete.
        for i in range(60):
            with open(self.root.path("/mnt/usb/cam_20240105_%02d%02d00.mp4" % (8 + i // 60, i % 60)), "wb") as f:
                f.write(bytes(100 + i))
        req = body(0x2003, size=3140)
        req = req[:3084] + u32(2) + req[3088:]
        msg = c.ask(0x1071, req)
        got = answer(msg)
        self.assertEqual(struct.unpack("<i", got[4:8])[0], 0x54009)
        self.assertEqual(struct.unpack("<iii", got[3080:3092]), (60, 2, 2))
        entries = got[8:3080].rstrip(b"\0").decode().split(",")
        self.assertEqual(len(entries), 5, entries)
        self.assertTrue(all(re.match(r"^cam_20240105_\d{6}\.mp4 \d+$", e) for e in entries), entries)
        req = req[:3084] + u32(3) + req[3088:]
        got = answer(c.ask(0x1071, req))
        self.assertEqual(struct.unpack("<iii", got[3080:3092]), (60, 3, 2))
        self.assertEqual(got[8:3080].rstrip(b"\0"), b"")
        got = answer(c.ask(0x1071, body(0x2005, size=3140)))
        self.assertEqual(struct.unpack("<i", got[4:8])[0], 0x54017)
        total, avail = struct.unpack("<II", got[8:16])
        self.assertGreater(total, 900)
        self.assertGreater(avail, 0)
        delete = body(0x2011, u32(0) + b"cam_20240105_080000.mp4\0")
        self.assertEqual(c.ask(0x1061, delete)["type"], 0x1062)
        self.assertFalse(os.path.exists(self.root.path("/mnt/usb/cam_20240105_080000.mp4")))
        # An automatic-record prefix that would break its settings line is refused.
        auto = body(0x2010, u32(1, 10) + b'ab"\ncd'.ljust(20, b"\0") + u32(0))
        self.assertEqual(struct.unpack("<i", bytes.fromhex(c.ask(0x1061, auto)["body"]))[0], 0x54000)
        auto = body(0x2010, u32(0, 10) + b"sdkcam".ljust(20, b"\0") + u32(1))
        self.assertEqual(c.ask(0x1061, auto)["body"], "00000000")
        rec = self.root.read("/data/record.conf")
        self.assertIn('prename = "sdkcam"', rec)
        self.assertIn('type = "1"', rec)

        # Recording started and stopped by request. From the camera's 41st second on, the
        # automatic-recording rule stops, within a second, any recording while auto_record is
        # off; on a slow machine the camera is that old by now, and the rule may end the
        # recording before the status or the stop request sees it.
        ruled = "sdk_record_control_auto_run: stop.... sdk_record_control_stop"
        marks = self.syslog().count(ruled)
        start = body(0x2001, u32(10) + b"sdk".ljust(20, b"\0") + u32(0, 0))
        self.assertEqual(struct.unpack("<i", bytes.fromhex(c.ask(0x1061, start)["body"]))[0], 0x54005)
        # The recorder starts on its own thread: the status turns busy once its job runs.
        def busy():
            got = struct.unpack("<ii", answer(c.ask(0x1071, body(0x3093, size=3140)))[4:12])
            return "busy" if got == (0x54004, 1) else "ruled" if self.syslog().count(ruled) > marks else None

        krvtest.wait_until(busy, 30, "the recorder busy after the start", interval=0.2)
        stop = body(0x2002, bytes(28) + u32(0))
        stopped = struct.unpack("<i", bytes.fromhex(c.ask(0x1061, stop)["body"]))[0]
        if stopped == 0x55002:  # nothing left to stop: the rule must have ended it
            self.assertGreater(self.syslog().count(ruled), marks)
        else:
            self.assertEqual(stopped, 0x54007)
        got = answer(c.ask(0x1071, body(0x3093, size=3140)))
        self.assertEqual(struct.unpack("<ii", got[4:12]), (0x55002, 0))

        # Reboot: recorded, no reply, the connection drops.
        c.send(0x1061, body(0x1018))
        self.assertEqual(c.recv(1, timeout=10), [])
        self.wait_syslog(r"reboot for sdk server")
        self.camera.wait(30)


@unittest.skipUnless(os.path.exists(FFMPEG), "ffmpeg is not installed")
class SdkOsdTest(SdkTest):
    """OSD text set over SDK shows in the live-encoded main stream (grabbed over RTSP)."""
    iav_encode = "live"
    mcu_args = []

    def setUp(self):
        super().setUp()
        self.configure()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1500", "fps_1": "15", "gop_1": "15",
            "size_2": "PIC_QVGA", "bps_2": "300", "fps_2": "15", "gop_2": "15"}))

    def test_osd_text_on_the_stream(self):
        from test_osd_camera import bright, grab
        self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=90)
        self.wait_syslog(r"Init Complete", timeout=60)
        region = lambda rows: len(bright(rows, 0, 0, 640, 90))
        before = region(grab(640, 360))
        c = self.client()
        osd = body(0x1005, u32(0, 1, 0, 0) + b"WWWWWWWWWWWWWWWW".ljust(64, b"\0") + u32(0, 0, 0, 0))
        self.assertEqual(c.ask(0x1061, osd)["body"], "00000000")
        deadline = time.monotonic() + krvtest.slow(60)
        after = before
        while time.monotonic() < deadline and after < before + 300:
            after = region(grab(640, 360))
        self.assertGreater(after, before + 300, (before, after))


class SdkFullData(SdkTest):
    def setUp(self):
        super().setUp()
        self.configure()

    def applied(self, what):
        """The last value of the picture setting camcored gave the image library."""
        found = re.findall(r"(?m)^imgflow_set_color_%s (-?\d+)$" % what, self.root.read("/sim/imgaaa.log"))
        return found[-1] if found else None

    def test_a_setting_that_cannot_be_saved_answers_a_failure(self):
        data = self.small_data()
        self.bring_up()
        c = self.client()
        display = body(0x1001, u32(50, 60, 7, 8))
        filler = self.fill(data)
        before = self.root.read("/data/image.conf")
        applied = self.applied("brightness"), self.applied("saturation")
        self.assertEqual(c.ask(0x1061, display)["body"], "ffffffff")
        self.assertEqual(self.root.read("/data/image.conf"), before)
        # The refused values are not left live in the camera.
        self.assertEqual((self.applied("brightness"), self.applied("saturation")), applied)
        self.assertIn("the setting could not be saved", self.syslog())
        # Space again: the same request is saved, without a restart.
        os.remove(filler)
        self.assertEqual(c.ask(0x1061, display)["body"], "00000000")
        self.assertRegex(self.root.read("/data/image.conf"), r'(?m)^bright = "50"$')


class SdkFilesTest(SdkTest):
    def setUp(self):
        super().setUp()
        self.configure()
        self.plug_disk()

    def download(self, conn, name, subtype=9):
        req = b"U" + bytes(7) + u32(subtype) + bytes(4) + name.encode()
        conn.do(op="raw", hex=req.ljust(2312, b"\0").hex())

    def test_download(self):
        payload = os.urandom(10000)
        with open(self.root.path("/mnt/usb/cam_20240105_080000.mp4"), "wb") as f:
            f.write(payload)
        with open(self.root.path("/mnt/usb/empty.bin"), "wb"):
            pass
        self.bring_up()
        c = self.client(7775)
        for round_ in range(2):  # two files (the same one twice, then the empty one) on one connection
            self.download(c, "cam_20240105_080000.mp4")
            ans = bytes.fromhex(c.do(op="bytes", count=2312)["hex"])
            self.assertEqual(ans[0:1], b"U")
            self.assertEqual(struct.unpack("<II", ans[4:12]), (10000, 4))
            self.assertEqual(ans[16:].rstrip(b"\0"), b"/mnt/usb/cam_20240105_080000.mp4")
            got = bytes.fromhex(c.do(op="bytes", count=10000, timeout=20)["hex"])
            self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(payload).hexdigest())
        self.download(c, "empty.bin")
        ans = bytes.fromhex(c.do(op="bytes", count=2312)["hex"])
        self.assertEqual(struct.unpack("<II", ans[4:12]), (0, 4))
        self.download(c, "x", subtype=10)
        self.assertTrue(c.do(op="closed", timeout=5)["closed"])
        # A name with a directory part: status 3, then the connection closes.
        d = self.client(7775)
        self.download(d, "../data/passwd.conf")
        ans = bytes.fromhex(d.do(op="bytes", count=2312)["hex"])
        self.assertEqual(struct.unpack("<II", ans[4:12]), (0, 3))
        self.assertEqual(ans[16:].rstrip(b"\0"), b"")
        self.assertTrue(d.do(op="closed", timeout=5)["closed"])
        # A request that is not 'U' closes without an answer.
        e = self.client(7775)
        e.do(op="raw", hex=("X" + "\0" * 2311).encode().hex())
        self.assertEqual(e.do(op="bytes", count=1, timeout=3)["hex"], "")

    @unittest.skipUnless(os.path.exists(FFMPEG) and os.path.exists(FFPROBE), "ffmpeg is not installed")
    def test_playback_of_three_recordings(self):
        # A 600 s recording at 30 frames per second with AAC, one key frame a second (parameter
        # sets in avcC only, no SEI) with one index at its end, as earlier versions of the
        # recorder wrote it, under two names; and the same fragmented (a fragment per key frame),
        # as the recorder writes it now.
        first = self.root.path("/mnt/usb/cam_20240105_080000.mp4")
        r = subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30",
                            "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "600", "-map", "0:v", "-map", "1:a",
                            "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-bf", "0",
                            "-bsf:v", "filter_units=remove_types=6", "-c:a", "aac", "-b:a", "32k", first],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([FFMPEG, "-v", "error", "-i", first, "-c", "copy", "-map", "0", "-movflags",
                            "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000",
                            self.root.path("/mnt/usb/cam_20240105_081000.mp4")], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.copy(first, self.root.path("/mnt/usb/cam_20240105_082000.mp4"))
        self.bring_up()
        req = bytes(264) + struct.pack("<5i", 2024, 1, 5, 8, 5) + struct.pack("<5i", 2024, 1, 5, 8, 15)
        c = self.client(7776)
        c.do(op="raw", hex=req[:100].hex())
        c.do(op="raw", hex=req[100:].hex())  # a request in pieces is served once whole
        out = os.path.join(self.root.dir, "sim", "playback.h264")
        # A second request while the playback runs (its client not reading yet) gets status 6.
        self.wait_syslog(r"2\. Exist Record File", timeout=30)
        busy = self.client(7776)
        busy.do(op="raw", hex=req.hex())
        self.assertEqual(busy.do(op="playback", out=out + ".busy", timeout=20)["statuses"], [6])
        got = c.do(op="playback", out=out, timeout=240)
        self.assertEqual(got["statuses"], [7, 1, 4], got)
        self.assertEqual(len(got["infos"]), 1, got)
        info = got["infos"][0]
        self.assertEqual(info[:10][:3], [64, 48, 30])
        self.assertEqual(info[3:5] + info[6:8], [0, 0, 0, 0])
        self.assertEqual(info[5], 48000)
        self.assertGreater(info[8], 0)
        segs = got["segments"]
        self.assertEqual([s["frames"] for s in segs], [9000, 9030], segs)
        self.assertEqual(segs[0]["first_ts"], 300000)
        self.assertEqual(got["kinds"][0][0], 1)
        self.assertEqual(got["kinds"][0][1][:10], "0000000167")  # start code, then the SPS
        self.assertGreater(got["audio"], 20000)
        self.assertTrue(got["eof"])
        log = self.syslog()
        self.assertIn("video_start: 9001", log)
        self.assertIn("video_end: 9030", log)
        self.assertIn("3. time range is start < m_ceiling --> m_floor = end", log)
        self.assertIn("4. time range is start = m_ceiling --> m_floor < end", log)
        probe = subprocess.run([FFPROBE, "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                                "stream=codec_name,width,height,nb_read_frames", "-of", "json", out],
                               capture_output=True, text=True, timeout=120)
        stream = json.loads(probe.stdout)["streams"][0]
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 64, 48))
        self.assertEqual(int(stream["nb_read_frames"]), 18030)
        # A client that asks for the whole half hour and never reads holds the playback only
        # until its send has taken nothing for 10 s (while it holds it, a request gets status 6):
        # then the next request is served whole, within 20 s of it.
        stalled = self.client(7776)
        whole = bytes(264) + struct.pack("<5i", 2024, 1, 5, 8, 0) + struct.pack("<5i", 2024, 1, 5, 8, 30)
        stalled.do(op="raw", hex=whole.hex())
        began = time.monotonic()
        last_minute = bytes(264) + struct.pack("<5i", 2024, 1, 5, 8, 29) + struct.pack("<5i", 2024, 1, 5, 8, 30)

        def ask_last_minute(suffix):
            e = self.client(7776)
            e.do(op="raw", hex=last_minute.hex())
            got = e.do(op="playback", out=out + suffix, timeout=60)
            e.close()
            return got["statuses"]
        self.assertEqual(ask_last_minute(".busy2"), [6], "the stalled client's playback was not running")
        self.wait_syslog(r"the playback client took nothing for 10 s, playback ended", timeout=20)
        self.assertEqual(ask_last_minute(".next"), [7, 1, 4])
        self.assertLess(time.monotonic() - began, 20)
        # A client that reads a trickle (20 kB/s: never nothing for 10 s, far below any link)
        # holds the playback only until another asks once it has had its window: then it gives
        # way, and the other is served whole.
        trickle = socket.create_connection(("127.0.0.1", 7776), timeout=10)
        self.addCleanup(trickle.close)
        trickle.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        trickle.sendall(whole)
        received = []
        stop = threading.Event()
        self.addCleanup(stop.set)

        def read_a_trickle():
            while not stop.is_set():
                try:
                    got = trickle.recv(1024)
                except OSError:
                    break
                if not got:
                    break
                received.append(len(got))
                time.sleep(0.05)
        reader = threading.Thread(target=read_a_trickle, daemon=True)
        reader.start()
        krvtest.wait_until(lambda: received, 20, "the trickle's playback started")
        began = time.monotonic()
        tries = []
        while time.monotonic() - began < 30:
            tries.append(ask_last_minute(".after-trickle"))
            if tries[-1][:1] == [7]:
                break
            time.sleep(0.5)  # the client's pace between tries, not a wait for the camera
        self.assertLess(time.monotonic() - began, 20, tries)
        self.assertEqual(tries[-1], [7, 1, 4], tries)
        self.assertIn("far below any link: its playback gives way to a new request", self.syslog())
        # Nothing in the interval: status 6 and the connection closes.
        d = self.client(7776)
        none = bytes(264) + struct.pack("<5i", 2024, 1, 6, 8, 5) + struct.pack("<5i", 2024, 1, 6, 8, 15)
        d.do(op="raw", hex=none.hex())
        self.assertEqual(d.do(op="playback", out=out + ".none", timeout=20)["statuses"], [6])


if __name__ == "__main__":
    krvtest.main()
