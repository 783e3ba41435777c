"""A virtual USB host negotiates video with the camera's gadget library on the simulated
gadget driver (probe GET_DEF, SET_CUR, GET_CUR, commit, SET_INTERFACE), and collects the
frames the library's senders put into the driver's buffers: H.264 and MJPEG files made by
ffmpeg come out byte for byte and decode at the committed size; NV12 and YUY2 frames equal a
reference of the crop and conversion computed here."""
import json
import os
import shutil
import struct
import subprocess
import unittest

import krvtest
from usb_desc_walk import Walk
from usbhost import OK, UsbHost

BUILD = os.environ.get("KRV_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
TOOL = os.path.join(BUILD, "tests", "ucam_gadget_tool")

SET_CUR, GET_CUR, GET_DEF = 0x01, 0x81, 0x87
PROBE, COMMIT = 0x0100, 0x0200
LEN = 34  # the probe/commit length of a UVC 1.1 device


def find_format(walk, kind):
    for f in walk.formats[0]:
        guid = f["desc"][5:9]
        if kind == "mjpeg" and f["subtype"] == 0x06:
            return f
        if kind in ("YUY2", "NV12") and f["subtype"] == 0x04 and guid == kind.encode():
            return f
        if kind == "H264" and f["subtype"] == 0x10 and guid == b"H264":
            return f
    raise AssertionError("no %s format" % kind)


def find_frame(fmt, w, h):
    for fr in fmt["frames"]:
        if (fr["w"], fr["h"]) == (w, h):
            return fr
    raise AssertionError("no %dx%d frame" % (w, h))


def nv12_crop(src, cw, ch, w, h):
    x, y = (cw - w) // 2, (ch - h) // 2
    luma = b"".join(src[(y + r) * cw + x:(y + r) * cw + x + w] for r in range(h))
    base = cw * ch + x + (y * cw) // 2
    chroma = b"".join(src[base + k * cw:base + k * cw + w] for k in range(h // 2))
    return luma, chroma


def yuy2_reference(src, cw, ch, w, h):
    luma, chroma = nv12_crop(src, cw, ch, w, h)
    out = bytearray(2 * w * h)
    for r in range(h):
        row = bytearray(2 * w)
        row[0::2] = luma[r * w:(r + 1) * w]
        row[1::2] = chroma[(r // 2) * w:(r // 2 + 1) * w]
        out[2 * w * r:2 * w * (r + 1)] = row
    return bytes(out)


class Stream(krvtest.TestCase):
    W, H = 640, 480

    def setUp(self):
        super().setUp()
        for tool in ("ffmpeg", "ffprobe"):
            if not shutil.which(tool):
                self.skipTest("%s not installed" % tool)
        self.media = self.root.path("/sim/media")
        os.makedirs(self.media, exist_ok=True)
        size = "size=%dx%d:rate=30" % (self.W, self.H)
        common = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=" + size,
                  "-frames:v", "12"]
        subprocess.run(common + ["-c:v", "libx264", "-bf", "0", "-g", "6",
                                 "-x264-params", "repeat-headers=1",
                                 "-bsf:v", "filter_units=remove_types=6", "-f", "h264",
                                 os.path.join(self.media, "video.h264")], check=True, timeout=120)
        subprocess.run(common + ["-c:v", "mjpeg", "-q:v", "5", "-f", "mjpeg",
                                 os.path.join(self.media, "video.mjpeg")], check=True, timeout=120)
        # One NV12 camera frame twice the committed size: the senders crop its centre.
        self.cam = (2 * self.W, 2 * self.H)
        self.nv12 = os.urandom(self.cam[0] * self.cam[1] * 3 // 2)
        with open(os.path.join(self.media, "frame.nv12"), "wb") as f:
            f.write(self.nv12)
        sock = self.root.path("/sim/usb_stream.sock")
        self.proc = self.start([TOOL, sock, "media=" + self.media, "camw=%d" % self.cam[0],
                                "camh=%d" % self.cam[1], "frames=2", "uac=0"],
                               name="ucam_gadget_tool")
        krvtest.wait_until(lambda: "READY" in self.proc.output() or not self.proc.running(), 20,
                           "gadget ready")
        self.assertTrue(self.proc.running(), self.proc.errors())
        self.host = UsbHost(sock)
        self.addCleanup(self.host.close)
        self.host.connect("high")
        cfg = self.host.configuration_descriptor(0)
        self.walk = Walk(cfg)
        self.assertEqual(self.walk.errors, [])
        self.intf = self.walk.vs_headers[0]["interface"]
        self.assertEqual(self.host.set_configuration(cfg[5]), OK)

    def vs(self, request, selector, length=LEN, out=b""):
        status, data = self.host.control(0x21 if request == SET_CUR else 0xA1, request,
                                         selector, self.intf, length, out=out)
        self.assertEqual(status, OK, "request %02x selector %04x" % (request, selector))
        return data

    def negotiate(self, kind):
        fmt = find_format(self.walk, kind)
        frame = find_frame(fmt, self.W, self.H)
        default = self.vs(GET_DEF, PROBE)
        self.assertEqual(struct.unpack_from("<HBBI", default), (1, 1, 1, 333333))
        ctrl = bytearray(LEN)
        struct.pack_into("<HBBI", ctrl, 0, 0, fmt["index"], frame["index"], 333333)
        self.vs(SET_CUR, PROBE, out=bytes(ctrl))
        probe = self.vs(GET_CUR, PROBE)
        self.assertEqual((probe[2], probe[3]), (fmt["index"], frame["index"]))
        self.vs(SET_CUR, COMMIT, out=probe)
        commit = self.vs(GET_CUR, COMMIT)
        self.assertEqual((commit[2], commit[3]), (fmt["index"], frame["index"]))
        return probe

    def stream(self, kind):
        probe = self.negotiate(kind)
        fed = self.proc.output().count("FED ")
        self.assertEqual(self.host.set_interface(self.intf, 1), OK)
        krvtest.wait_until(lambda: self.proc.output().count("FED ") > fed, 30, "frames fed")
        frames = []
        while True:
            f = self.host.frame(self.intf)
            if f is None:
                break
            frames.append(f)
        self.assertEqual(self.host.set_interface(self.intf, 0), OK)
        return probe, frames

    def probe_file(self, data, fmt):
        path = self.root.path("/sim/collected." + fmt)
        with open(path, "wb") as f:
            f.write(data)
        r = subprocess.run(["ffprobe", "-v", "error", "-f", fmt, "-count_frames",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                            "-of", "json", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)["streams"][0]

    def test_h264_and_mjpeg_files_reach_the_host(self):
        for kind, fmt, codec, name in (("H264", "h264", "h264", "video.h264"),
                                       ("mjpeg", "mjpeg", "mjpeg", "video.mjpeg")):
            with self.subTest(kind=kind):
                _, frames = self.stream(kind)
                self.assertEqual(len(frames), 12)
                data = b"".join(f[2] for f in frames)
                with open(os.path.join(self.media, name), "rb") as f:
                    self.assertEqual(data, f.read())
                # Time stamps follow the frames' presentation times.
                stamps = [f[0] for f in frames]
                self.assertEqual(stamps, sorted(stamps))
                self.assertEqual(stamps[1] - stamps[0], 33333)
                s = self.probe_file(data, fmt)
                self.assertEqual((s["codec_name"], s["width"], s["height"]),
                                 (codec, self.W, self.H))
                self.assertEqual(int(s["nb_read_frames"]), 12)

    def test_raw_frames_equal_the_reference(self):
        cw, ch = self.cam
        for kind in ("NV12", "YUY2"):
            with self.subTest(kind=kind):
                probe, frames = self.stream(kind)
                # High speed, 30 fps: the estimate asks for 3072 bytes, the USB 2 limit is 1024.
                self.assertEqual(struct.unpack_from("<I", probe, 22)[0], 1024)
                self.assertEqual(len(frames), 2)
                if kind == "NV12":
                    luma, chroma = nv12_crop(self.nv12, cw, ch, self.W, self.H)
                    want = luma + chroma
                    self.assertEqual(struct.unpack_from("<I", probe, 18)[0], self.W * self.H * 3 // 2)
                else:
                    want = yuy2_reference(self.nv12, cw, ch, self.W, self.H)
                    self.assertEqual(struct.unpack_from("<I", probe, 18)[0], self.W * self.H * 2)
                for f in frames:
                    self.assertEqual(len(f[2]), len(want))
                    self.assertTrue(f[2] == want, "%s frame differs from the reference" % kind)


if __name__ == "__main__":
    krvtest.main()
