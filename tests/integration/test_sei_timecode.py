"""A real decoder reads the SEI timecode of the utility library: short H.264 and H.265 streams
are encoded with ffmpeg, the library's SEI unit is put into every access unit by a test tool
(local clock fixed at a known time), and ffprobe must report that time code, advancing one
frame per picture, with drop-frame counting at 29.97 frames a second."""
import os
import re
import subprocess
from fractions import Fraction

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "krv_sei_tool")
FRAMES = 30


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, check=True, timeout=120, **kw)


def expected_timecodes(start, rate, count, drop=0):
    """The time codes a frame counter shows from start (h, m, s, f): one frame a picture,
    dropping frame numbers 0..drop-1 at each minute not divisible by ten. The decoder marks
    drop-frame codes with ';' once the stream has dropped a count."""
    h, m, s, f = start
    dropped = False
    out = []
    for i in range(count):
        if i:
            f += 1
            if f >= rate:
                f, s = 0, s + 1
            if s > 59:
                s, m = 0, m + 1
            if m > 59:
                m, h = 0, h + 1
            if h > 23:
                h = 0
            if drop and f == 0 and s == 0 and m % 10:
                f, dropped = drop, True
        out.append("%02d:%02d:%02d%s%02d" % (h, m, s, ";" if dropped else ":", f))
    return out


class SeiTimecodeTest(krvtest.TestCase):
    def media(self, name):
        return self.root.path("/sim/" + name)

    def encode(self, codec, rate, name):
        src = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
               "-i", "testsrc=size=320x240:rate=%s" % rate, "-frames:v", str(FRAMES)]
        gop = str(round(Fraction(rate)))
        if codec == 264:
            # HRD parameters and pic_struct_present_flag: what a picture-timing SEI needs.
            enc = ["-c:v", "libx264", "-g", gop, "-bf", "0", "-b:v", "300k", "-maxrate", "300k",
                   "-bufsize", "600k", "-x264-params", "nal-hrd=vbr:pic-struct=1", "-f", "h264"]
        else:
            enc = ["-c:v", "libx265", "-x265-params",
                   "log-level=error:keyint=%s:min-keyint=%s:bframes=0:open-gop=0:repeat-headers=1" % (gop, gop),
                   "-f", "hevc"]
        run(src + enc + [self.media(name)])
        return self.media(name)

    def h264_lengths(self, path):
        """The configuration bytes for the stream's HRD field lengths, read with ffmpeg."""
        trace = subprocess.run(["ffmpeg", "-hide_banner", "-i", path, "-c", "copy", "-bsf:v", "trace_headers",
                                "-f", "null", "-"], capture_output=True, text=True, timeout=60).stderr

        def field(name):
            return int(re.search(r"\s%s\s+[01]+ = (\d+)" % name, trace).group(1))

        return [str(field("cpb_removal_delay_length_minus1")), str(field("dpb_output_delay_length_minus1")),
                str((field("time_offset_length") - 1) % 256)]

    def timecodes(self, codec, rate_x100, start, path):
        out = path + ".sei"
        extra = self.h264_lengths(path) if codec == 264 else []
        r = run([TOOL, str(codec), str(rate_x100), start, path, out] + extra, env=self.root.env())
        self.assertIn("pictures=%d" % FRAMES, r.stdout)
        decode = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual((decode.returncode, decode.stderr), (0, ""))
        probe = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame_tags=timecode",
                     "-of", "default=nw=1:nk=1", out])
        return probe.stdout.split()

    def test_h264_picture_timing(self):
        path = self.encode(264, "25", "a.h264")
        got = self.timecodes(264, 2500, "12:34:56.280000", path)  # 0.28 s is frame 7 at 25
        self.assertEqual(got, expected_timecodes((12, 34, 56, 7), 25, FRAMES))

    def test_h265_time_code(self):
        path = self.encode(265, "25", "a.hevc")
        got = self.timecodes(265, 2500, "23:59:59.400000", path)
        self.assertEqual(got, expected_timecodes((23, 59, 59, 10), 25, FRAMES))
        self.assertIn("00:00:00:00", got)

    def test_drop_frame_counting(self):
        for codec, name in ((265, "b.hevc"), (264, "b.h264")):
            path = self.encode(codec, "30000/1001", name)
            got = self.timecodes(codec, 2997, "00:00:59.700000", path)  # frame 21 at 30
            self.assertEqual(got, expected_timecodes((0, 0, 59, 21), 30, FRAMES, drop=2), name)
            self.assertIn("00:01:00;02", got)


if __name__ == "__main__":
    krvtest.main()
