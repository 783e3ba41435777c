"""The camera as a USB webcam: camcored brings its USB device up once the pan-tilt
microcontroller reports the video format, and a virtual USB host (the gadget stand-in's socket)
commits MJPEG, H.264 and H.265 at 1280x720 and YUY2 and NV12 at 1280x720 and receives the
camera's own encoded and captured pictures; ffprobe decodes them at the committed size. The
encoder rebuild of a stream-on follows its order in the video driver's journal and ends with a
key-frame request; an identical second stream-on skips it. Controls of the host reach the
microcontroller's line and /data/image.conf, the menu and preset units send their frames, and
the serial number set over USB reads back after a restart."""
import json
import os
import re
import shutil
import struct
import subprocess
import time

import krvtest
from audiomatch import match_speech, mono_samples
from camera import CameraTest
from usb_desc_walk import Walk
from ucam_upgrade_host import PKG, UpgradeTool
from usbhost import OK, UsbHost

import krvroot  # noqa: E402  (on the path krvtest sets)


SET_CUR, GET_CUR, GET_DEF = 0x01, 0x81, 0x87
PROBE, COMMIT = 0x0100, 0x0200
LEN = 34
FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"


def find_format(walk, kind):
    for f in walk.formats[0]:
        guid = f["desc"][5:9]
        if kind == "MJPEG" and f["subtype"] == 0x06:
            return f
        if kind in ("YUY2", "NV12") and f["subtype"] == 0x04 and guid == kind.encode():
            return f
        if kind in ("H264", "H265") and f["subtype"] == 0x10 and guid == kind.encode():
            return f
    raise AssertionError("no %s format" % kind)


def find_frame(fmt, w, h):
    for fr in fmt["frames"]:
        if (fr["w"], fr["h"]) == (w, h):
            return fr
    raise AssertionError("no %dx%d frame in %s" % (w, h, [(f["w"], f["h"]) for f in fmt["frames"]]))


class UsbCameraBase(CameraTest):
    """The camera with its USB device up and a host connected in high speed."""
    mcu_args = []
    # Encoded streams are checked for codec, size and frame count, and the driver's journal;
    # the raw pictures come from the capture buffers, not the encoder: the replayed loop is
    # enough.
    iav_encode = "loop"
    speech = False  # spoken test audio on the camera's microphone instead of the tones

    def setUp(self):
        super().setUp()
        for tool in (FFMPEG, FFPROBE):
            if not os.path.exists(tool):
                self.skipTest("%s not installed" % tool)
        if self.speech and not krvroot.write_speech_wav(self.root.path("/sim/audio/mic.wav")):
            self.skipTest("espeak-ng or sox is not installed")
        self.start_camera()
        self.wait_started(timeout=40)
        # The microcontroller's video-format query, once its start-up exchange is done,
        # raises the USB start request.
        krvtest.wait_until(lambda: "tx 81 0A 11 AA FF" in self.root.read("/sim/mcu.log"), 60,
                           "microcontroller start-up exchange")
        self.sock = self.root.path("/sim/usbhost.sock")

        def queried():
            if not os.path.exists(self.sock):
                self.mcu_control("send 81 09 06 23 ff")
            return os.path.exists(self.sock)

        try:
            krvtest.wait_until(queried, 60, "USB device up", interval=1.0)
        except AssertionError:
            lines = [l for l in self.syslog().splitlines() if re.search(r"ucam_app|cv22|uvc_dev_init|uvc_add_dev|usb", l)]
            mcu = self.root.read("/sim/mcu.log").splitlines()[-15:]
            raise AssertionError("USB device not up:\n" + "\n".join(lines[-40:] + mcu))
        self.host = self.connect_host()

    def connect_host(self):
        host = UsbHost(self.sock, timeout=20)
        self.addCleanup(host.close)
        host.connect("high")
        cfg = host.configuration_descriptor(0)
        self.walk = Walk(cfg)
        self.assertEqual(self.walk.errors, [])
        self.intf = self.walk.vs_headers[0]["interface"]
        self.ctl = self.walk.vc_headers[0]["interface"] if self.walk.vc_headers else 0
        self.assertEqual(host.set_configuration(cfg[5]), OK)
        return host

    def vs(self, request, selector, out=b""):
        status, data = self.host.control(0x21 if request == SET_CUR else 0xA1, request, selector,
                                         self.intf, LEN, out=out)
        self.assertEqual(status, OK, "request %02x selector %04x" % (request, selector))
        return data

    def negotiate(self, kind, w, h):
        fmt = find_format(self.walk, kind)
        frame = find_frame(fmt, w, h)
        ctrl = bytearray(LEN)
        struct.pack_into("<HBBI", ctrl, 0, 0, fmt["index"], frame["index"], 333333)
        self.vs(SET_CUR, PROBE, out=bytes(ctrl))
        probe = self.vs(GET_CUR, PROBE)
        self.vs(SET_CUR, COMMIT, out=probe)

    def stream(self, kind, w, h, count):
        self.negotiate(kind, w, h)
        while self.host.frame(self.intf) is not None:
            pass  # what an earlier stream left
        self.assertEqual(self.host.set_interface(self.intf, 1), OK)
        frames = []
        deadline = time.time() + krvtest.slow(90)
        while len(frames) < count and time.time() < deadline:
            f = self.host.frame(self.intf)
            if f is None:
                time.sleep(0.05)
                continue
            frames.append(f[2])
        self.assertEqual(self.host.set_interface(self.intf, 0), OK)
        self.assertEqual(len(frames), count, "%s frames" % kind)
        return frames

    def probe(self, data, fmt, extra=()):
        path = self.root.path("/sim/usb_collected." + fmt)
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run([FFPROBE, "-v", "error"] + list(extra) + ["-f", fmt, "-count_frames",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                            "-of", "json", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)["streams"][0]

    def iav_journal(self):
        try:
            return self.root.read("/sim/iav.log")
        except OSError:
            return ""


class UsbCamera(UsbCameraBase):
    def test_encoded_streams_at_the_committed_size(self):
        # The stand-in encodes H.265 slowly: fewer frames of it.
        for kind, fmt, codec, count in (("MJPEG", "mjpeg", "mjpeg", 20), ("H264", "h264", "h264", 20),
                                        ("H265", "hevc", "hevc", 6)):
            with self.subTest(kind=kind):
                before = len(self.iav_journal())
                frames = self.stream(kind, 1280, 720, count)
                s = self.probe(b"".join(frames), fmt)
                self.assertEqual((s["codec_name"], s["width"], s["height"]), (codec, 1280, 720))
                self.assertGreaterEqual(int(s["nb_read_frames"]), count // 2)
                self.assertRegex(self.syslog(), r"KRV_VIDEO_RESTART width=1280,height=720")
                # The rebuild in the driver's journal: encoding stopped, set up and started
                # again, then one key frame asked of stream 0 in the new codec.
                lines = [l for l in self.iav_journal()[before:].splitlines()
                         if "QUERY_DESC" not in l]
                stop = next(i for i, l in enumerate(lines) if "IAV_IOC_STOP_ENCODE" in l)
                start = next(i for i, l in enumerate(lines) if i > stop and "IAV_IOC_START_ENCODE" in l)
                self.assertTrue(any("SET_STREAM_CONFIG" in l or "H26" in l or "MJPEG" in l
                                    for l in lines[stop:start]), lines[stop:start])
                if kind != "MJPEG":
                    item = "item=0x1002" if kind == "H264" else "item=0x3002"
                    self.assertIn("IAV_IOC_SET_STREAM_CONFIG stream=0 " + item, lines[start + 1])
                self.assertEqual(sum("IAV_IOC_START_ENCODE" in l for l in lines), 1)
        # The same format and size again: no rebuild.
        self.wait_syslog(r"tovrek|KRV_VIDEO_RESTART", timeout=5)
        restarts = self.syslog().count("restart encode only!!!")
        self.stream("H265", 1280, 720, 3)
        self.assertEqual(self.syslog().count("restart encode only!!!"), restarts)
        self.assertIn("##tovrek##no change encode##", self.syslog())

    def test_raw_pictures(self):
        for kind, pix in (("YUY2", "yuyv422"), ("NV12", "nv12")):
            with self.subTest(kind=kind):
                frames = self.stream(kind, 1280, 720, 5)
                numbers = []
                for f in frames:
                    self.assertEqual(len(f), 1280 * 720 * 2 if kind == "YUY2" else 1280 * 720 * 3 // 2)
                    # The luma plane carries the test picture's block code: its markers, and frame
                    # numbers that go up from frame to frame.
                    luma = f[0::2] if kind == "YUY2" else f[:1280 * 720]
                    ok, _, num = krvtest.read_code(luma, 1280)
                    self.assertTrue(ok, "the test picture's markers in the %s frame" % kind)
                    numbers.append(num)
                # The host may take a frame again before the next is captured, but the picture
                # moves on and never goes back.
                self.assertEqual(numbers, sorted(numbers), numbers)
                self.assertGreaterEqual(len(set(numbers)), 2, numbers)
                raw = self.root.path("/sim/usb_%s.raw" % kind)
                with open(raw, "wb") as out:
                    out.write(frames[-1])
                # ffmpeg reads it as the committed raw format; the picture is the camera's test
                # picture, not a flat or empty frame.
                png = self.root.path("/sim/usb_%s.png" % kind)
                r = subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", pix,
                                    "-s", "1280x720", "-i", raw, "-vf", "signalstats,metadata=print:file=-",
                                    "-f", "null", "-"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                ymin = float(re.search(r"YMIN=([\d.]+)", r.stdout).group(1))
                ymax = float(re.search(r"YMAX=([\d.]+)", r.stdout).group(1))
                self.assertGreater(ymax - ymin, 100, "a picture with contrast")

    def class_request(self, unit, selector, request, out=b"", length=None):
        index = unit << 8 | self.ctl
        if request == SET_CUR:
            return self.host.control(0x21, SET_CUR, selector << 8, index, len(out), out=out)
        return self.host.control(0xA1, request, selector << 8, index, length or 2)

    def mcu_rx(self):
        return self.root.read("/sim/mcu.log")

    def test_controls_reach_the_camera(self):
        status, _ = self.class_request(3, 0x02, SET_CUR, struct.pack("<H", 7))  # brightness
        self.assertEqual(status, OK)
        krvtest.wait_until(lambda: "rx 81 01 04 a1 00 00 00 07 ff" in self.mcu_rx().lower(), 10,
                           "brightness frame on the microcontroller line")
        krvtest.wait_until(lambda: 'bright = "7"' in self.root.read("/data/image.conf"), 10,
                           "image.conf rewritten")
        # The menu unit (19) opens the menu; the zoom unit (20) recalls preset 1.
        self.assertEqual(self.class_request(19, 8, SET_CUR, b"\x01")[0], OK)
        self.assertEqual(self.class_request(20, 5, SET_CUR, b"\x00")[0], OK)
        krvtest.wait_until(lambda: "rx 81 01 06 06 02 ff" in self.mcu_rx().lower(), 10, "menu open")
        krvtest.wait_until(lambda: "rx 81 01 04 3f 02 01 ff" in self.mcu_rx().lower(), 10, "preset recall")
        # Pan/tilt absolute of 1 degree right moves the head.
        pt = struct.pack("<ii", 3600, 0)
        self.assertEqual(self.class_request(1, 0x0D, SET_CUR, pt)[0], OK)
        krvtest.wait_until(lambda: "rx 81 01 06 02 18 14 00 00 00 0f 00 00 00 00 ff" in self.mcu_rx().lower(),
                           10, "pan-tilt absolute frame")
        krvtest.wait_until(lambda: self.mcu_control("state")["pan"] != 0, 10, "the head pans")
        # Focus: manual, then a position, which the microcontroller's menu hears too.
        self.assertEqual(self.class_request(1, 0x08, SET_CUR, b"\x00")[0], OK)
        self.wait_syslog(r"focus mode:0", timeout=10)
        self.assertEqual(self.class_request(1, 0x06, SET_CUR, struct.pack("<H", 300))[0], OK)
        krvtest.wait_until(lambda: "rx 81 01 04 48 00 01 02 0c ff" in self.mcu_rx().lower(), 10,
                           "focus position frame")
        # Zoom absolute reaches the lens program.
        self.assertEqual(self.class_request(1, 0x0B, SET_CUR, struct.pack("<H", 500))[0], OK)
        self.wait_syslog(r"Zoom position:500, speed:7", timeout=10)

    def test_package_and_serial_number_over_usb(self):
        up = UpgradeTool(self.host, self.ctl)
        self.assertTrue(up.handshake())
        # A package whose name fits the model is handed to the upgrade program.
        self.assertEqual(up.download("fw_M27_2.1.pkg", b"PKG" * 1000, state=PKG), 0)
        krvtest.wait_until(lambda: self.root.exists("/dev/pkg_upgrade"), 20, "upgrade marker")
        self.assertEqual(self.root.read("/dev/upgrade.pkg", binary=True), b"PKG" * 1000)
        krvtest.wait_until(lambda: up.state()[0] == 131, 20, "upgrade done")
        # A name without it is refused and nothing is handed over.
        os.unlink(self.root.path("/dev/upgrade.pkg"))
        self.assertNotEqual(up.download("other.pkg", b"X" * 100, state=PKG), 0)
        self.assertFalse(self.root.exists("/dev/upgrade.pkg"))
        # The serial number is written for the next start, which reads it back.
        self.assertEqual(up.set_serial("USB0042"), 0)
        self.assertEqual(self.root.read("/data/serial_number.ini"), "[SN]\nserial_number=USB0042\n\n")
        self.assertTrue(self.host.serial().endswith("SIM0001"), self.host.serial())  # until the next start


class UsbMicrophone(UsbCameraBase):
    speech = True

    def test_host_hears_the_captured_speech(self):
        mic = self.walk.ac_headers[0]["streaming"][0]
        raw = self.root.path("/sim/audio/uac_mic.raw")
        self.assertEqual(self.host.set_interface(mic, 1), OK)
        # 8 s of the microphone's 48 kHz stereo 16-bit stream, as the host drained it.
        krvtest.wait_until(lambda: os.path.exists(raw) and os.path.getsize(raw) >= 8 * 48000 * 4, 60,
                           "8 s of microphone audio on the host")
        self.assertEqual(self.host.set_interface(mic, 0), OK)
        rate = 8000
        samples = mono_samples(raw, rate, ["-t", "s16", "-r", "48000", "-c", "2"])
        reference = mono_samples(self.root.path("/sim/audio/mic.wav"), rate, [])
        # The fill control mends a small underrun or overrun by adding or dropping a few
        # samples, so a whole second of the stream must match the speech sample by sample in
        # most windows (a correction of a few samples costs one window at most).
        results = match_speech(samples, reference, rate, range(100, 700, 100), env_length=100, seconds=1.0)
        self.assertGreaterEqual(len(results), 6, results)
        self.assertGreaterEqual(len([r for r in results if r[0] > 0.8]), 4,
                                "sample and loudness envelope correlations: %s" % results)

if __name__ == "__main__":
    krvtest.main()
