#!/usr/bin/python3
"""The video pipeline brought up on the simulated driver produces real video.

iav_pipeline_tool brings the pipeline up for a video-format code, fetches frames through the
frame fetch of the pump and writes stream 0 (main) and stream 1 (sub) to files. ffprobe and
ffmpeg then check codec, size and frame count, key frames every GOP, a key frame right after
a forced one, the bit rate after a live change, and the test picture mirrored after a flip
(the block code in its corner is read from the decoded pixels).
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import krvtest

BUILD = os.environ.get("KRV_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TOOL = os.path.join(BUILD, "tests", "tools", "iav_pipeline_tool")


def run_tool(root, args, seconds):
    env = dict(os.environ, KRV_ROOT=root, IAVSIM_ENCODE="live")
    out = subprocess.run([TOOL, "--seconds", str(seconds)] + args, env=env, capture_output=True, text=True,
                         timeout=120)
    if out.returncode != 0:
        raise AssertionError("tool failed: %s\n%s" % (out.returncode, out.stderr[-2000:]))
    return out.stdout


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["streams"][0]


def key_flags(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "frame=key_frame", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    return [f["key_frame"] == 1 for f in json.loads(out.stdout)["frames"]]


def gray_frames(path, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    size = width * height
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def read_log(path):
    frames, actions = {0: [], 1: []}, []
    for line in open(path):
        f = line.split()
        if f[0] == "F":
            frames[int(f[1])].append({"num": int(f[2]), "pts": int(f[3]), "size": int(f[4]), "pic": int(f[5])})
        elif f[0] == "A":
            actions.append({"pts": int(f[1]), "text": f[2], "result": int(f[3])})
    return frames, actions


def nal_types_h265(path):
    data = open(path, "rb").read()
    types, i = [], data.find(b"\x00\x00\x00\x01")
    while i >= 0:
        types.append((data[i + 4] >> 1) & 0x3F)
        i = data.find(b"\x00\x00\x00\x01", i + 4)
    return types


class PipelineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="krv_iav_")
        self.root = self.tmp.name
        for d in ("dev", "sim", "data", "bin"):
            os.makedirs(os.path.join(self.root, d))
        open(os.path.join(self.root, "dev", "iav"), "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.root, name)

    def test_h264_and_mjpeg_with_forced_key_frame_and_flip(self):
        out = run_tool(self.root, ["--format", "6", "--show", "1", "--main", "h:640x360:30:15:1000",
                                   "--sub", "m:320x240:15:15:500:70", "--out0", self.path("main.h264"),
                                   "--out1", self.path("sub.mjpeg"), "--log", self.path("log.txt"),
                                   "--at", "1.0:idr:0", "--at", "1.6:hflip:on"], 3)
        frames, actions = read_log(self.path("log.txt"))
        self.assertIn("frames stream0=%d stream1=%d" % (len(frames[0]), len(frames[1])), out)
        main, sub = probe(self.path("main.h264")), probe(self.path("sub.mjpeg"))
        self.assertEqual((main["codec_name"], main["width"], main["height"]), ("h264", 640, 360))
        self.assertEqual(int(main["nb_read_frames"]), len(frames[0]))
        self.assertGreaterEqual(len(frames[0]), 80)  # 30 frames/s for 3 s
        self.assertEqual((sub["codec_name"], sub["width"], sub["height"]), ("mjpeg", 320, 240))
        self.assertEqual(int(sub["nb_read_frames"]), len(frames[1]))
        self.assertTrue(35 <= len(frames[1]) <= 50, len(frames[1]))  # 15 frames/s

        keys = key_flags(self.path("main.h264"))
        self.assertEqual(len(keys), len(frames[0]))
        self.assertTrue(keys[0])
        # The first frame captured after the request is a key frame ...
        idr = next(a for a in actions if a["text"] == "idr:0")
        self.assertEqual(idr["result"], 0)
        first_after = next(i for i, f in enumerate(frames[0]) if f["pts"] >= idr["pts"])
        self.assertTrue(keys[first_after], "frame %d after the forced key frame" % first_after)
        # ... and otherwise one comes every GOP of 15, counted from the last one.
        last = 0
        for i in range(1, len(keys)):
            if keys[i]:
                self.assertTrue(i - last == 15 or i == first_after, "key frame at %d after %d" % (i, last))
                last = i
            else:
                self.assertLess(i - last, 15)

        # The picture is mirrored from the flip on: the code reads from the other corner.
        flip = next(a for a in actions if a["text"] == "hflip:on")
        pics = gray_frames(self.path("main.h264"), 640, 360)
        self.assertEqual(len(pics), len(frames[0]))
        for i, f in enumerate(frames[0]):
            if f["pts"] < flip["pts"] - 9000:
                ok, stream, num = krvtest.read_code(pics[i], 640, False)
                self.assertTrue(ok, "frame %d not as drawn" % i)
                self.assertEqual((stream, num), (0, f["num"] & 0xFFFF))
            elif f["pts"] > flip["pts"] + 9000:
                ok, stream, num = krvtest.read_code(pics[i], 640, True)
                self.assertTrue(ok, "frame %d not mirrored" % i)
                self.assertEqual((stream, num), (0, f["num"] & 0xFFFF))

    def test_h265_bit_rate_follows_a_live_change(self):
        run_tool(self.root, ["--format", "16", "--show", "2", "--vin", "60", "--main", "H:640x360:30:30:500",
                             "--sub", "h:320x240:30:30:300", "--out0", self.path("main.h265"),
                             "--out1", self.path("sub.h264"), "--log", self.path("log.txt"),
                             "--at", "3:bitrate:0:2000"], 6)
        frames, actions = read_log(self.path("log.txt"))
        main, sub = probe(self.path("main.h265")), probe(self.path("sub.h264"))
        self.assertEqual((main["codec_name"], main["width"], main["height"]), ("hevc", 640, 360))
        self.assertEqual(int(main["nb_read_frames"]), len(frames[0]))
        self.assertEqual((sub["codec_name"], sub["width"], sub["height"]), ("h264", 320, 240))
        # Key frames are IDR_W_RADL (19) behind VPS, SPS and PPS; no other slice type but 1.
        types = nal_types_h265(self.path("main.h265"))
        self.assertNotIn(20, types)
        self.assertEqual(types[:4], [32, 33, 34, 19])
        self.assertTrue(set(types) <= {32, 33, 34, 19, 1}, set(types))

        change = next(a for a in actions if a["text"] == "bitrate:0:2000")
        self.assertEqual(change["result"], 0)
        t0 = frames[0][0]["pts"]

        # The rate is the mean frame size at the stream's 30 frames per second: the encoder
        # budgets each frame, and frames a loaded machine drops would otherwise lower the rate
        # seen per second of stream time.
        def kbps(start, end):
            sel = [f for f in frames[0] if start <= f["pts"] < end]
            return sum(f["size"] for f in sel) * 8 * 30 / len(sel) / 1000

        before = kbps(t0 + 90000, change["pts"])
        after = kbps(change["pts"] + 90000, frames[0][-1]["pts"] + 1)
        self.assertTrue(300 < before < 800, "before %.0f kbit/s" % before)    # asked 512
        self.assertTrue(1000 < after < 2800, "after %.0f kbit/s" % after)     # asked 2048
        self.assertGreater(after, 2 * before, "before %.0f, after %.0f kbit/s" % (before, after))

    def test_bring_up_order_in_the_driver_journal(self):
        run_tool(self.root, ["--format", "19", "--show", "0", "--vin", "60"], 0.5)
        log = [line.split(" ")[0] for line in open(self.path("sim/iav.log"))]
        order = ["IAV_IOC_ENTER_IDLE", "IAV_IOC_VOUT_SET_MODE", "IAV_IOC_VIN_SET_MODE", "IAV_IOC_SET_SYSTEM_RESOURCE",
                 "IAV_IOC_ENABLE_PREVIEW", "IAV_IOC_SET_STREAM_CONFIG", "IAV_IOC_START_ENCODE",
                 "IAV_IOC_QUERY_MEMBLOCK"]
        at = [log.index(name) for name in order]
        self.assertEqual(at, sorted(at), order)
        self.assertFalse([line for line in open(self.path("sim/iav.log")) if not line.rstrip().endswith("-> 0")])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
