#!/usr/bin/python3
"""The frame pump and the RTP senders deliver decodable video and audio over UDP.

rtp_stream_tool brings the simulated pipeline up with the real frame pump and the audio test
tone and, once told to go, sends the main stream's video and AAC audio as RTP to two local
ports. ffmpeg receives them through a session description written as the camera's own
DESCRIBE answer describes the streams (with the parameter sets the tool printed) and decodes
them: it must report no errors and decode several seconds of video and audio, for H.264,
H.265 and MJPEG.
"""
import os
import shutil
import subprocess
import unittest

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "rtp_stream_tool")
FFMPEG = shutil.which("ffmpeg")
FPS = 30
SECONDS = 4
VIDEO_PORT, AUDIO_PORT = 41000, 41002

AUDIO_SDP = ("m=audio %d RTP/AVP 104\r\na=rtpmap:104 MPEG4-GENERIC/48000/2\r\n"
             "a=fmtp:104 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
             "indexdeltalength=3;config=1190\r\n" % AUDIO_PORT)


def video_sdp(codec, props):
    """The video block of the camera's description for the codec, with the printed texts."""
    if codec == "h":
        return ("m=video %d RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                "a=fmtp:96 packetization-mode=1;profile-level-id=%s;sprop-parameter-sets=%s\r\n"
                % (VIDEO_PORT, props["profile-level-id"], props["sprop-parameter-sets"]))
    if codec == "H":
        return ("m=video %d RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n"
                "a=fmtp:96 sprop-vps=%s;sprop-sps=%s;sprop-pps=%s\r\n"
                % (VIDEO_PORT, props["sprop-vps"], props["sprop-sps"], props["sprop-pps"]))
    return "m=video %d RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n" % VIDEO_PORT


@unittest.skipUnless(FFMPEG, "ffmpeg not installed")
class RtpStream(krvtest.TestCase):
    def stream(self, codec):
        go = self.root.path("/sim/go")
        tool = self.start([TOOL, "--video-port", str(VIDEO_PORT), "--audio-port", str(AUDIO_PORT),
                           "--main", "%s:640x360:%d:%d:1000" % (codec, FPS, FPS), "--sub", "h:320x240:30:30:300",
                           "--seconds", str(SECONDS + 4), "--go", go], name="rtp_stream_tool")
        krvtest.wait_log(tool.out_path, r"^ready$", timeout=30)
        props = {}
        for line in tool.output().splitlines():
            if line.startswith("sdp "):
                key, value = line[4:].split("=", 1)
                self.assertTrue(value and "," != value[-1], line)
                props[key] = value
        sdp = self.root.write("/sim/stream.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\n"
                              "c=IN IP4 127.0.0.1\r\nt=0 0\r\n" + video_sdp(codec, props) + AUDIO_SDP)
        # One line per decoded frame: "stream, dts, pts, duration, size, crc".
        ffmpeg = self.start([FFMPEG, "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
                             "-i", sdp, "-t", str(SECONDS), "-f", "framecrc", "-"], name="ffmpeg")
        krvtest.wait_until(lambda: krvtest.udp_bound(VIDEO_PORT) and krvtest.udp_bound(AUDIO_PORT), 10,
                           "ffmpeg listening")
        open(go, "w").close()
        krvtest.wait_log(tool.out_path, r"^streaming$", timeout=10)
        self.assertEqual(ffmpeg.wait(SECONDS + 15), 0, ffmpeg.errors()[-1000:])
        self.assertEqual(ffmpeg.errors(), "")
        frames = [line.split(",")[0].strip() for line in ffmpeg.output().splitlines() if not line.startswith("#")]
        video, audio = frames.count("0"), frames.count("1")
        # Seconds of the limit, less one second of start-up slack.
        self.assertGreaterEqual(video, (SECONDS - 1) * FPS, "video frames decoded")
        self.assertGreaterEqual(audio, (SECONDS - 1) * 48000 // 1024, "audio frames decoded")

    def test_h264(self):
        self.stream("h")

    def test_h265(self):
        self.stream("H")

    def test_mjpeg(self):
        self.stream("m")


if __name__ == "__main__":
    krvtest.main()
