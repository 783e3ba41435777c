#!/usr/bin/python3
"""The RTSP server serves the simulated pipeline's streams to real clients.

rtsp_server_tool brings the pipeline up and runs the server (port 554 and up, one per test). ffprobe reads codec
and size over TCP and UDP; raw clients check the 8 player places with the one more for
127.0.0.1, that a client which disappears mid-stream frees its slot, and that hostile requests
on one connection do not disturb a client that is playing.
"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import time
import unittest

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "rtsp_server_tool")
# Each test takes a port of its own, so that no test sees connections of another.
PORTS = iter(range(554, 600))
PORT = 554
HAVE_FFPROBE = shutil.which("ffprobe") is not None


def connect(src="127.0.0.2"):
    s = socket.socket()
    s.bind((src, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", PORT))
    return s


def request(s, method, uri, cseq, extra=""):
    s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, uri, cseq, extra)).encode())
    return read_reply(s)


def read_reply(s):
    """One reply (headers and body); interleaved frames before it are skipped."""
    data = b""
    while True:
        while data.startswith(b"$") and len(data) >= 4:
            n = struct.unpack(">H", data[2:4])[0]
            if len(data) < 4 + n:
                break
            data = data[4 + n:]
        head = data.find(b"\r\n\r\n")
        if not data.startswith(b"$") and head >= 0:
            text = data[:head].decode(errors="replace")
            length = 0
            for line in text.split("\r\n"):
                if line.startswith("Content-Length:"):
                    length = int(line.split(":")[1])
            if len(data) >= head + 4 + length:
                return text
        chunk = s.recv(65536)
        if not chunk:
            return ""
        data += chunk


def closed_without_reply(s, timeout=3):
    s.settimeout(timeout)
    try:
        return s.recv(100) == b""
    except (ConnectionResetError, socket.timeout):
        return False


def refused_busy(s, timeout=3):
    """The connection was answered 503 at once and closed."""
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            chunk = s.recv(1024)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        return False
    return data.startswith(b"RTSP/1.0 503 Service Unavailable\r\n")


def interleaved_player(src="127.0.0.2"):
    """A client that plays stream 1 with RTP interleaved in the connection."""
    s = connect(src)
    uri = "rtsp://127.0.0.1:%d/1" % PORT
    assert request(s, "DESCRIBE", uri, 1, "Accept: application/sdp\r\n").startswith("RTSP/1.0 200")
    r = request(s, "SETUP", uri + "/trackID=0", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
    session = [l.split(": ")[1] for l in r.split("\r\n") if l.startswith("Session:")][0]
    assert request(s, "PLAY", uri, 3, "Session: %s\r\n" % session).startswith("RTSP/1.0 200")
    return s


def rtp_bytes(s, seconds):
    """Bytes received on the connection for a while (interleaved RTP)."""
    s.settimeout(0.5)
    got, end = 0, time.time() + seconds
    while time.time() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        got += len(chunk)
    return got


class RtspServer(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        global PORT
        PORT = next(PORTS)
        self.tool = self.start([TOOL, "--port", str(PORT), "--main", "h:640x360:30:30:1000",
                                "--sub", "h:320x240:15:15:300"], name="rtsp_server_tool")
        krvtest.wait_port(PORT, timeout=20)
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()
        super().tearDown()

    def keep(self, s):
        self.socks.append(s)
        return s

    def probe(self, transport, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", transport, "-show_entries",
                              "stream=codec_name,width,height", "-of", "json",
                              "rtsp://127.0.0.1:%d%s" % (PORT, path)],
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr[-1000:])
        return json.loads(out.stdout)["streams"][0]

    @unittest.skipUnless(HAVE_FFPROBE, "ffprobe not installed")
    def test_ffprobe_over_tcp_and_udp(self):
        main = self.probe("tcp", "/1")
        self.assertEqual((main["codec_name"], main["width"], main["height"]), ("h264", 640, 360))
        sub = self.probe("udp", "/2")
        self.assertEqual((sub["codec_name"], sub["width"], sub["height"]), ("h264", 320, 240))

    def describe(self, path):
        """The session description the server answers a DESCRIBE from 127.0.0.2 with."""
        s = connect()
        try:
            s.sendall(("DESCRIBE rtsp://127.0.0.1:%d%s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"
                       % (PORT, path)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data.decode(errors="replace")
                data += chunk
                head = data.find(b"\r\n\r\n")
                m = re.search(rb"Content-Length: *(\d+)", data[:head]) if head >= 0 else None
                if m and len(data) >= head + 4 + int(m.group(1)):
                    return data[head + 4:].decode(errors="replace")
        finally:
            s.close()

    def test_describe_carries_the_parameter_sets_once_frames_flow(self):
        def sprop():
            m = re.search(r"profile-level-id=(\w+);sprop-parameter-sets=([\w+/=]+),([\w+/=]+)\r\n", self.describe("/1"))
            return m
        m = krvtest.wait_until(sprop, 10, "parameter sets in the description", interval=0.2)
        sps, pps = base64.b64decode(m.group(2)), base64.b64decode(m.group(3))
        self.assertEqual((sps[0] & 0x1f, pps[0] & 0x1f), (7, 8), "an SPS and a PPS")
        self.assertEqual(m.group(1).upper(), sps[1:4].hex().upper(), "profile-level-id from the SPS")
        sdp = self.describe("/2")
        self.assertRegex(sdp, r"sprop-parameter-sets=[\w+/=]+,[\w+/=]+\r\n")
        self.assertIn("MPEG4-GENERIC/48000/2", sdp)

    def test_eight_slots_and_the_loopback_reserve(self):
        # Eight players from one host take the eight places; then anyone else is refused at once.
        players = [self.keep(interleaved_player()) for i in range(8)]
        for src in ("127.0.0.2", "127.0.0.4"):
            ninth = self.keep(connect(src))
            self.assertTrue(refused_busy(ninth), src)
        # 127.0.0.1 still plays, in its own place; a second player from there is refused.
        self.keep(interleaved_player("127.0.0.1"))
        tenth = self.keep(connect("127.0.0.1"))
        self.assertTrue(refused_busy(tenth))
        self.assertGreater(rtp_bytes(players[0], 0.5), 0, "the players go on")

    def test_client_that_disappears_mid_stream_frees_its_slot(self):
        watcher, leaver = self.keep(interleaved_player()), self.keep(interleaved_player())
        for i in range(6):
            s = self.keep(connect("127.0.0.%d" % (3 + i % 3)))
            self.assertTrue(request(s, "OPTIONS", "rtsp://cam/1", 1).startswith("RTSP/1.0 200"))
        self.assertGreater(rtp_bytes(leaver, 1.0), 1000)
        leaver.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        leaver.close()  # a reset, as a client that vanished
        self.socks.remove(leaver)

        def served():
            s = connect("127.0.0.2")
            try:
                return request(s, "OPTIONS", "rtsp://cam/1", 1).startswith("RTSP/1.0 200")
            except OSError:
                return False
            finally:
                s.close()
        krvtest.wait_until(served, 5, "a free slot after the client vanished", interval=0.2)
        self.assertGreater(rtp_bytes(watcher, 0.5), 0, "the other player goes on")

    def test_hostile_requests_do_not_disturb_a_player(self):
        player = self.keep(interleaved_player())
        self.assertGreater(rtp_bytes(player, 1.0), 1000)
        hostile = [
            b"OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: 1\r\nX-Big: " + b"a" * 10000 + b"\r\n\r\n",
            b"OPTIONS rtsp://cam/1 RTSP/1.0\r\nCSeq: banana\r\n\r\n",
            b"OPTIONS rtsp://cam/1 RTSP/1.0\nCSeq: 2\n\n",
            bytes(range(256)) * 8 + b"\r\n\r\n",
            b"$\x00\xff\xff" + b"\x00" * 65535,
            b"$\x01\xff\xff" + b"\xff" * 65535,
        ]
        for i, data in enumerate(hostile):
            h = self.keep(connect("127.0.0.%d" % (3 + i)))
            h.sendall(data)
        # Whatever the hostile connections got, the player still receives media and a new
        # client is answered.
        self.assertGreater(rtp_bytes(player, 1.0), 1000)
        fresh = self.keep(connect("127.0.0.1"))
        self.assertTrue(request(fresh, "OPTIONS", "rtsp://cam/1", 1).startswith("RTSP/1.0 200 OK"))


@unittest.skipUnless(HAVE_FFPROBE, "ffprobe not installed")
class OtherCodecs(krvtest.TestCase):
    """H.265 on the main stream and MJPEG on the sub stream: their session descriptions and
    packets are what a player decodes."""

    def test_h265_main_and_mjpeg_sub_play(self):
        global PORT
        PORT = next(PORTS)
        self.start([TOOL, "--port", str(PORT), "--main", "H:640x360:30:30:1000", "--sub", "m:320x240:15:15:300"],
                   name="rtsp_server_tool")
        krvtest.wait_port(PORT, timeout=20)
        for transport, path, want in (("tcp", "/1", ("hevc", 640, 360)), ("udp", "/2", ("mjpeg", 320, 240))):
            out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
                                  "rtsp://127.0.0.1:%d%s" % (PORT, path), "-t", "2", "-f", "framecrc", "-"],
                                 capture_output=True, text=True, timeout=40)
            self.assertEqual(out.returncode, 0, out.stderr[-1000:])
            self.assertEqual(out.stderr.strip(), "", "%s decoded with errors" % path)
            frames = [l for l in out.stdout.splitlines() if l and not l.startswith("#")]
            self.assertGreaterEqual(len(frames), 15, path)
            probe = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", transport, "-show_entries",
                                    "stream=codec_name,width,height", "-of", "json",
                                    "rtsp://127.0.0.1:%d%s" % (PORT, path)], capture_output=True, text=True, timeout=30)
            self.assertEqual(probe.returncode, 0, probe.stderr[-1000:])
            st = json.loads(probe.stdout)["streams"][0]
            self.assertEqual((st["codec_name"], st["width"], st["height"]), want)


if __name__ == "__main__":
    krvtest.main()
