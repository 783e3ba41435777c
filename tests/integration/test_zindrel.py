#!/usr/bin/python3
"""zindrel, the transcode tool, end to end on the simulated video driver.

Clips are made with ffmpeg at test time (H.264 and H.265 with B-frames and several slices).
zindrel decodes them with the driver's decoder into the picture buffer and feeds the pictures
back to the encoder; the stand-in writes each encoded stream under $KRV_ROOT/sim/, where
ffprobe checks codec, size and frame count. The driver's request journal (sim/iav.log) shows
the rate-control configuration the tool chose. Every failure ends the tool with the exit
status of its kind (zindrel --help lists them). Exits 77 (skipped) without ffmpeg.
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
# The exit statuses of zindrel --help.
OK, USAGE, INPUT, NOT_STREAM, UNDECODABLE, TOO_LONG, BUFFER, STREAM_SIZE, TRUNCATED = 0, 2, 3, 4, 5, 6, 7, 8, 9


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

    def run_tool(self, args, status=OK):
        out = subprocess.run([ZINDREL] + args, env=self.root.env(), capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, status, (args, out.stdout[-600:], out.stderr[-300:]))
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
        # --help prints the same text with the exit statuses after it.
        out = self.run_tool(["--help"])
        self.assertTrue(out.startswith("zindrel usage:\n"), out[:100])
        self.assertIn("\nExit status:\n  0  the clip was transcoded whole", out)
        self.assertIn("\n  9  the file ends inside its last access unit", out)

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
            self.assertEqual(self.run_tool(args, USAGE), line)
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
            out = self.run_tool(args + ["-S", "0", "-h", "qvga"], USAGE)
            self.assertTrue(out.endswith(line), (left_out, out))
        common = ["-f", self.h264, "--input-file-type", "0", "-F", "100"] + BUF
        out = self.run_tool(common, USAGE)
        self.assertTrue(out.endswith("Stream num is 0. Stream valid num is 1 ~ 3!\n"), out)
        out = self.run_tool(common + ["-S", "0", "-h", "qvga", "-S", "1", "-h", "qvga", "-S", "2", "-h", "qvga",
                                      "-S", "5", "-m", "qvga"], USAGE)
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
                             "--buffer-size", "%x" % (10 * 115200), "-S", "0", "-h", "qvga"], BUFFER)
        self.assertIn("run decode end.\n", out)
        self.assertIn("[ERROR]: Buffer size 0x119400 can not hold 12 pictures of 115200 bytes, need 0x151800!\n", out)
        names = [l.split(" ")[0] for l in self.journal()]
        self.assertNotIn("IAV_IOC_START_ENCODE", names)
        self.assertNotIn("IAV_IOC_SET_RAW_ENCODE", names)

    def test_too_many_access_units(self):
        out = self.run_tool(["-f", self.u99, "--input-file-type", "0", "-F", "100"] + BUF + ["-S", "0", "-h", "64x64"],
                            TOO_LONG)
        self.assertTrue(out.endswith("Decoding frame 100 exceed the max buffer!\n"), out[-300:])
        self.assertNotIn("IAV_IOC_START_ENCODE", " ".join(self.journal()))

    def test_clip_the_decoder_cannot_decode(self):
        # A 4:4:4 clip (what libx264 makes of ffmpeg's test source by default) and a 10-bit one:
        # the decoder makes no picture; the tool says what it takes and fails, encoding nothing.
        for name, pix_fmt in (("c444.h264", "yuv444p"), ("c10.h264", "yuv420p10le")):
            clip = os.path.join(self.clips, name)
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=64x64:rate=25", "-frames:v", "5", "-pix_fmt", pix_fmt, "-c:v", "libx264",
                            "-f", "h264", clip], check=True)
            self.root.remove()
            self.root = krvtest.Root(prefix="zindrel.")
            out = self.run_tool(["-f", clip, "--input-file-type", "0", "-F", "100"] + BUF + ["-S", "0", "-h", "64x64"],
                                UNDECODABLE)
            self.assertIn("[ERROR]: The decoder could not decode %s: the input must be an H.264 or H.265 elementary "
                          "stream of 8-bit 4:2:0 pictures (yuv420p).\n" % clip, out)
            names = [l.split(" ")[0] for l in self.journal()]
            self.assertNotIn("IAV_IOC_START_ENCODE", names)
            self.assertNotIn("IAV_IOC_SET_RAW_ENCODE", names)

    def test_inputs_that_are_not_clips(self):
        noise = os.path.join(self.clips, "noise.bin")
        with open(noise, "wb") as f:
            f.write(os.urandom(20000))
        text = os.path.join(self.clips, "notes.txt")
        with open(text, "w") as f:
            f.write("not a video\n" * 100)
        empty = os.path.join(self.clips, "empty.h264")
        open(empty, "w").close()
        missing = os.path.join(self.clips, "missing.h264")
        cases = [
            (missing, "0", INPUT, "[ERROR]: Open file [%s] fail, please check if the filename is valid!\n" % missing),
            (noise, "0", NOT_STREAM, "[ERROR]: Failed to find sps in file %s!\n" % noise),
            (text, "0", NOT_STREAM, "[ERROR]: Failed to find sps in file %s!\n" % text),
            (empty, "0", NOT_STREAM, "[ERROR]: Failed to find sps in file %s!\n" % empty),
            (self.h264, "1", NOT_STREAM, "[ERROR]: Failed to parse h265 sps for file %s!\n" % self.h264),
        ]
        for path, kind, status, line in cases:
            out = self.run_tool(["-f", path, "--input-file-type", kind, "-F", "100"] + BUF + ["-S", "0", "-h", "qvga"],
                                status)
            self.assertTrue(out.endswith(line), (path, out[-300:]))
        self.assertNotIn("IAV_IOC_START_ENCODE", " ".join(self.journal()))

    def test_buffer_too_small_for_the_clip(self):
        # 40 pictures of 640 x 480 do not fit in 16 MiB: the decoder loses the pictures past
        # the buffer's end, and the tool names the buffer and the size it needs, not the format.
        clip = os.path.join(self.clips, "c640.h264")
        make_clip(clip, "640x480", 40, ["-c:v", "libx264", "-preset", "ultrafast"], "h264")
        out = self.run_tool(["-f", clip, "--input-file-type", "0", "-F", "1000"] + BUF + ["-S", "0", "-h", "vga"],
                            BUFFER)
        self.assertIn("Lost some frames!\n", out)
        self.assertIn("[ERROR]: Buffer size 0x1000000 is too small for 40 pictures of 640x480 (460800 bytes each): "
                      "the buffer must hold 42 pictures, use --buffer-size 0x1275000 or more!\n", out)
        self.assertNotIn("4:2:0", out)
        self.assertNotIn("IAV_IOC_START_ENCODE", " ".join(self.journal()))
        # With the size it named, the same clip transcodes whole.
        self.root.remove()
        self.root = krvtest.Root(prefix="zindrel.")
        self.run_tool(["-f", clip, "--input-file-type", "0", "-F", "1000", "--buffer-addr", "0xe0000000",
                       "--buffer-size", "0x1275000", "-S", "0", "-h", "vga"])
        self.assertEqual(probe(self.root.path("/sim/stream0.h264")), ("h264", 640, 480, 40))

    def test_clip_cut_short(self):
        # A file cut inside its last access unit: the pictures before it are encoded, a warning
        # names how many, and the status says the output is not whole.
        for name, kind, codec_args, fmt, ext in (
                ("cut.h264", "0", ["-c:v", "libx264", "-g", "5"], "h264", "h265"),
                ("cut.h265", "1", ["-c:v", "libx265", "-x265-params", "keyint=5:log-level=error"], "hevc", "h264")):
            whole = os.path.join(self.clips, "whole." + fmt)
            make_clip(whole, "320x240", 30, codec_args, fmt)
            cut = os.path.join(self.clips, name)
            with open(whole, "rb") as f:
                data = f.read()
            with open(cut, "wb") as f:
                f.write(data[:len(data) // 3])
            self.root.remove()
            self.root = krvtest.Root(prefix="zindrel.")
            out = self.run_tool(["-f", cut, "--input-file-type", kind, "-F", "1000"] + BUF +
                                ["-S", "0", "-H" if ext == "h265" else "-h", "qvga"], TRUNCATED)
            m = re.search(r"\[WARNING\]: %s ends inside an access unit: (\d+) of (\d+) frames decoded, the output "
                          r"lacks the last one!\n" % re.escape(cut), out)
            self.assertTrue(m, out[-800:])
            decoded = int(m.group(1))
            self.assertEqual(int(m.group(2)), decoded + 1)
            self.assertIn("[WARNING]: Encoded %d frames: the clip's last frame was incomplete and is not in the "
                          "output!\n" % decoded, out)
            self.assertEqual(probe(self.root.path("/sim/stream0." + ext))[3], decoded)

    def test_stream_larger_than_the_clip(self):
        out = self.run_tool(["-f", self.h264, "--input-file-type", "0", "-F", "100"] + BUF + ["-S", "0", "-h", "vga"],
                            STREAM_SIZE)
        self.assertTrue(out.endswith("Stream 0 resolution is [640x480]. Can not exceed [320x240]!\n"), out[-300:])


if __name__ == "__main__":
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg and ffprobe are needed: skipped")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
