#!/usr/bin/python3
"""zindrel, the transcode tool, end to end on the simulated video driver.

Clips are made with ffmpeg at test time (H.264 and H.265 with B-frames and several slices).
zindrel decodes them with the driver's decoder into the picture buffer and feeds the pictures
back to the encoder; the stand-in writes each encoded stream under $KRV_ROOT/sim/, where
ffprobe checks codec, size and frame count. The driver's request journal (sim/iav.log) shows
the rate-control configuration the tool chose. Exits 77 (skipped) without ffmpeg.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import krvtest

ZINDREL = os.path.join(krvtest.BIN, "zindrel")
BUF = ["--buffer-addr", "0xe0000000", "--buffer-size", "0x1000000"]


def make_clip(path, size, frames, codec_args, fmt):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=%s:rate=25" % size, "-frames:v", str(frames), "-pix_fmt", "yuv420p"] +
                   codec_args + ["-f", fmt, path], check=True)


def probe(path, fmt=None):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames"] + (["-f", fmt] if fmt else []) +
                         ["-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    s = json.loads(out.stdout)["streams"][0]
    return s["codec_name"], s["width"], s["height"], int(s["nb_read_frames"])


class Zindrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.clips = tempfile.mkdtemp(prefix="zindrel_clips.")
        cls.h264 = os.path.join(cls.clips, "clip.h264")
        cls.h265 = os.path.join(cls.clips, "clip.h265")
        cls.u99 = os.path.join(cls.clips, "u99.h264")
        make_clip(cls.h264, "320x240", 10, ["-c:v", "libx264", "-bf", "2", "-g", "5", "-x264-params", "slices=3"],
                  "h264")
        make_clip(cls.h265, "384x216", 9, ["-c:v", "libx265", "-x265-params",
                                           "bframes=2:keyint=4:slices=2:log-level=error"], "hevc")
        make_clip(cls.u99, "64x64", 99, ["-c:v", "libx264", "-preset", "ultrafast"], "h264")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.clips, ignore_errors=True)

    def setUp(self):
        self.root = krvtest.Root(prefix="zindrel.")

    def tearDown(self):
        self.root.remove()

    def run_tool(self, args):
        out = subprocess.run([ZINDREL] + args, env=self.root.env(), capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def journal(self):
        p = self.root.path("/sim/iav.log")
        if not os.path.exists(p):
            return []
        with open(p) as f:
            return f.read().splitlines()

    def test_usage_without_arguments(self):
        out = self.run_tool([])
        self.assertTrue(out.startswith("zindrel usage:\n-f --file\t"), out[:200])
        self.assertIn("\n-s --buffer-size\t\t\t specify buffer size, min size cal : width * height * 3 / 2 * frame_num\n",
                      out)
        self.assertIn("\nExamples:\n", out)
        self.assertEqual(self.journal(), [])

    def test_option_errors(self):
        cases = [
            (["--idr", "30"], "stream id wrong -1 \n"),
            (["-S", "13"], "stream id wrong 13 \n"),
            (["-S", "0", "--qp-limit-i", "10-40"], "range should be like a~b \n"),
            (["-S", "0", "--log2-num-ltrp-per-gop", "0"], "Invalid param for max num ltrs per gop [1~8].\n"),
            (["-S", "0", "-q", "101"], "quality of mjpeg should be 1~100, 100 is best quality\n"),
            (["--frobnicate"], "unknown option found: 63\nparameter input error...exit\n"),
        ]
        for args, line in cases:
            self.assertEqual(self.run_tool(args), line)
        self.assertEqual(self.journal(), [])  # nothing reached the driver

    def test_missing_settings(self):
        base = {"-f": self.h264, "--input-file-type": "0", "-F": "100", "--buffer-addr": "0xe0000000",
                "--buffer-size": "0x1000000"}
        cases = [
            ("-f", "Need to specify input file!\n"),
            ("--input-file-type", "Need to specify input file type!\n"),
            ("-F", "Need to specify encode fps!\n"),
            ("--buffer-addr", "Need to specify buffer addr for high memory buffer type!\n"),
            ("--buffer-size", "Need to specify buffer size!\n"),
        ]
        for left_out, line in cases:
            args = []
            for k, v in base.items():
                if k != left_out:
                    args += [k, v]
            out = self.run_tool(args + ["-S", "0", "-h", "qvga"])
            self.assertTrue(out.endswith(line), (left_out, out))
        common = ["-f", self.h264, "--input-file-type", "0", "-F", "100"] + BUF
        out = self.run_tool(common)
        self.assertTrue(out.endswith("Stream num is 0. Stream valid num is 1 ~ 3!\n"), out)
        out = self.run_tool(common + ["-S", "0", "-h", "qvga", "-S", "1", "-h", "qvga", "-S", "2", "-h", "qvga",
                                      "-S", "5", "-m", "qvga"])
        self.assertTrue(out.endswith("Stream num is 4. Stream valid num is 1 ~ 3!\n"), out)

    def test_h264_clip_to_three_streams(self):
        out = self.run_tool(["-f", self.h264, "--input-file-type", "0", "-F", "100"] + BUF + [
            "-S", "0", "-H", "320x240", "--bc", "vbr", "--vbr-bitrate", "1000000~4000000",
            "-S", "1", "-h", "160x120", "--bc", "cbr-quality", "--bitrate", "1000000", "--qp-limit-p", "20~40",
            "-S", "2", "-m", "160x96", "-q", "80"])
        progress = ["run decode begin.",
                    "Parsed h264 sps for file %s, clip width 320, height 240" % self.h264,
                    "[FLOW]: decode_thread 0 begin for avc, framerate den 300.",
                    "[FLOW]: feeding very last frame",
                    "[playback flow]: (decoder id 0) Wait eos done.",
                    "run decode end.", "enter IDLE done", "init_vin done", "enable preview done",
                    "Start encoding for stream 0x7 successfully", "Feed interval 10000 us",
                    "  Feed frame 0 ~ 1", "  Feed frame 11 ~ 12"]
        lines = out.splitlines()
        at = [lines.index(p) for p in progress]
        self.assertEqual(at, sorted(at), out)
        self.assertEqual(lines.count("Raw encode done!"), 12)  # 10 pictures + 2
        self.assertIn("Invalid resolution: 19200\n", out)
        self.assertEqual(probe(self.root.path("/sim/stream0.h265")), ("hevc", 320, 240, 10))
        self.assertEqual(probe(self.root.path("/sim/stream1.h264")), ("h264", 160, 120, 10))
        self.assertEqual(probe(self.root.path("/sim/stream2.mjpeg"), "mjpeg"), ("mjpeg", 160, 96, 10))
        log = self.journal()
        rc = [l for l in log if l.startswith("IAV_IOC_SET_STREAM_CONFIG") and "item=0x3001" in l]
        # H.265 vbr: bitrate class 3 (from the minimum), 320x240 resolution class 10: QP 16.
        self.assertEqual(len(rc), 1, log)
        self.assertIn("stream=0 item=0x3001 bitrate=4000000 qp_i=16~51 qp_p=16~51 qp_b=16~51 qp_q=16~51", rc[0])
        rc = [l for l in log if l.startswith("IAV_IOC_SET_STREAM_CONFIG") and "item=0x1001" in l]
        # H.264 cbr-quality: class 3, class 10: T = 13, maxima 13 * 6 / 5 = 15; then the
        # explicit P limits win.
        self.assertEqual(len(rc), 2, log)
        self.assertIn("stream=1 item=0x1001 bitrate=1000000 qp_i=1~15 qp_p=1~15 qp_b=1~15 qp_q=1~15", rc[0])
        self.assertIn("stream=1 item=0x1001 bitrate=1000000 qp_i=1~15 qp_p=20~40 qp_b=1~15 qp_q=1~15", rc[1])
        raw = [l for l in log if l.startswith("IAV_IOC_SET_RAW_ENCODE")]
        self.assertEqual(len(raw), 12)
        self.assertTrue(all(l.endswith("-> 0") for l in raw), raw)

    def test_h265_clip_with_cma_buffer(self):
        out = self.run_tool(["-f", self.h265, "--input-file-type", "1", "-F", "1000", "--buffer-type", "1",
                             "--buffer-size", "0x800000", "-S", "0", "-h", "384x216", "--debuglog"])
        self.assertIn("Parsed h265 sps for file %s, clip width 384, height 216\n" % self.h265, out)
        self.assertRegex(out, r"anonymous mem_part\[\d+\] has been allocated successfully.\n\tBase Address: "
                              r"\[0x[0-9A-F]{8}\], Size \[    8192 KB\].\n")
        self.assertRegex(out, r"cost \[\d{6,} us\]\.\n")
        self.assertIn("Feed interval 1000 us\n", out)
        self.assertEqual(probe(self.root.path("/sim/stream0.h264")), ("h264", 384, 216, 9))

    def test_buffer_too_small_for_the_run(self):
        # 10 pictures of 320 x 240 fit, the 2 the feed adds do not: refused before encoding.
        out = self.run_tool(["-f", self.h264, "--input-file-type", "0", "-F", "100", "--buffer-addr", "0xe0000000",
                             "--buffer-size", "%x" % (10 * 115200), "-S", "0", "-h", "qvga"])
        self.assertIn("run decode end.\n", out)
        self.assertIn("[ERROR]: Buffer size 0x119400 can not hold 12 pictures of 115200 bytes, need 0x151800!\n", out)
        names = [l.split(" ")[0] for l in self.journal()]
        self.assertNotIn("IAV_IOC_START_ENCODE", names)
        self.assertNotIn("IAV_IOC_SET_RAW_ENCODE", names)

    def test_too_many_access_units(self):
        out = self.run_tool(["-f", self.u99, "--input-file-type", "0", "-F", "100"] + BUF + ["-S", "0", "-h", "64x64"])
        self.assertTrue(out.endswith("Decoding frame 100 exceed the max buffer!\n"), out[-300:])
        self.assertNotIn("IAV_IOC_START_ENCODE", " ".join(self.journal()))

    def test_clip_the_decoder_cannot_decode(self):
        # A 4:4:4 clip (what libx264 makes of ffmpeg's test source by default): the decoder
        # makes no picture; the tool says what it takes and exits with status 1, encoding nothing.
        clip = os.path.join(self.clips, "c444.h264")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=64x64:rate=25", "-frames:v", "5", "-pix_fmt", "yuv444p", "-c:v", "libx264",
                        "-f", "h264", clip], check=True)
        out = subprocess.run([ZINDREL, "-f", clip, "--input-file-type", "0", "-F", "100"] + BUF +
                             ["-S", "0", "-h", "64x64"], env=self.root.env(), capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(out.returncode, 1, out.stdout[-500:])
        self.assertIn("[ERROR]: The decoder could not decode %s: the input must be an H.264 or H.265 elementary "
                      "stream of 8-bit 4:2:0 pictures (yuv420p).\n" % clip, out.stdout)
        names = [l.split(" ")[0] for l in self.journal()]
        self.assertNotIn("IAV_IOC_START_ENCODE", names)
        self.assertNotIn("IAV_IOC_SET_RAW_ENCODE", names)

    def test_stream_larger_than_the_clip(self):
        out = self.run_tool(["-f", self.h264, "--input-file-type", "0", "-F", "100"] + BUF + ["-S", "0", "-h", "vga"])
        self.assertTrue(out.endswith("Stream 0 resolution is [640x480]. Can not exceed [320x240]!\n"), out[-300:])


if __name__ == "__main__":
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg and ffprobe are needed: skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
