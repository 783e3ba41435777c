"""The local live view: camcored with encoding on serves WebSocket clients on 127.0.0.1:4567.
A python3-websockets client on /first or /second receives the stream's H.264 frames, which
ffprobe decodes at the stream's size; raw-socket clients check the handshake forms, the
refusals and the reading of client frames."""
import asyncio
import base64
import hashlib
import json
import os
import re
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import krvtest
from camera import CameraTest

try:
    import websockets.client as ws_client
except ImportError:  # the peer is missing: the tests report themselves skipped
    ws_client = None

FFPROBE = "/usr/bin/ffprobe"
DJPEG = "/usr/bin/djpeg"
PORT = 4567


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


async def collect(path, count, timeout=60):
    """Connects, sends one text message and collects `count` binary messages."""
    out = []
    async with ws_client.connect("ws://127.0.0.1:%d/%s" % (PORT, path), max_size=None) as ws:
        await ws.send("hello")
        end = time.monotonic() + krvtest.slow(timeout)
        while len(out) < count:
            msg = await asyncio.wait_for(ws.recv(), max(0.1, end - time.monotonic()))
            if isinstance(msg, bytes):
                out.append(msg)
    return out


def probe_h264(data):
    with tempfile.NamedTemporaryFile(suffix=".h264") as f:
        f.write(data)
        f.flush()
        p = subprocess.run([FFPROBE, "-v", "error", "-f", "h264", "-show_streams", "-count_frames", "-of", "json",
                            f.name], capture_output=True, text=True, timeout=60)
        return p.returncode, json.loads(p.stdout or "{}").get("streams", []), p.stderr


def masked(opcode_byte, payload, mask=True):
    n = len(payload)
    head = bytes([opcode_byte])
    m = 0x80 if mask else 0
    if n <= 125:
        head += bytes([m | n])
    elif n <= 65535:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = b"\x11\x22\x33\x44"
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def raw_connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    return s


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def read_until_closed(s, limit=10):
    """What the server sends until it closes the connection, or until `limit` seconds passed."""
    end = time.monotonic() + limit
    data = b""
    try:
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            s.settimeout(left)
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    return data


RFC_REQUEST = ("GET /%s HTTP/1.1\r\nHost: 127.0.0.1:4567\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: %d\r\n\r\n")


@unittest.skipUnless(ws_client and os.path.exists(FFPROBE), "python3-websockets or ffprobe is not installed")
class LiveView(CameraTest):
    # Sizes, clean decoding and a key frame on request (the loop jumps to its next key frame);
    # pictures need not move: the replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []
    video_keys = {"size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), self.video_keys))
        self.start_camera()
        krvtest.wait_port(PORT, timeout=60)

    def handshake(self, path="first", version=13):
        s = raw_connect()
        s.sendall((RFC_REQUEST % (path, version)).encode())
        return s, read_answer(s)


class Streams(LiveView):
    def test_first_and_second_give_decodable_h264_at_their_sizes(self):
        for path, size in (("first", (640, 360)), ("second", (320, 240))):
            frames = asyncio.run(collect(path, 150))
            self.assertEqual(len(frames), 150)
            rc, streams, err = probe_h264(b"".join(frames))
            self.assertEqual(rc, 0, err)
            self.assertEqual(streams[0]["codec_name"], "h264", path)
            self.assertEqual((streams[0]["width"], streams[0]["height"]), size, path)
            # A key frame (SPS first) comes soon: the sink asks the encoder for one.
            key = [i for i, f in enumerate(frames) if f[:5] == b"\x00\x00\x00\x01\x67"]
            self.assertTrue(key, path)
            self.assertLess(key[0], 60, path)

    def test_client_without_a_message_gets_no_video(self):
        s, answer = self.handshake("first")
        self.assertTrue(answer.startswith(b"HTTP/1.1 101 Switching Protocols\r\n"))
        s.settimeout(1.0)
        with self.assertRaises(socket.timeout):
            s.recv(1)
        s.close()


def close_frame_after_hello(path, limit=10):
    """A raw RFC 6455 client on `path`: the handshake answer, then what the server sends after
    the client's first text message until it closes (or `limit` seconds pass)."""
    s = raw_connect()
    try:
        s.sendall((RFC_REQUEST % (path, 13)).encode())
        head = read_answer(s)
        body = head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""
        s.sendall(masked(0x81, b"hello"))
        return head, body + read_until_closed(s, limit)
    finally:
        s.close()


def close_reason(data):
    """The status code and reason of a close frame that is the whole of `data`, or None."""
    if len(data) < 4 or data[0] != 0x88 or data[1] != len(data) - 2:
        return None
    return struct.unpack(">H", data[2:4])[0], data[4:].decode()


class Handshakes(LiveView):
    def test_rfc6455_versions_answer_the_sample_accept(self):
        for version in (13, 8, 7):
            s, answer = self.handshake("first", version)
            s.close()
            self.assertIn(b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", answer, version)

    def test_hybi00_is_answered_with_the_md5_of_its_keys(self):
        key1, key2, key3 = "4 @1  46546xW%0l 1 5", "12998 5 Y3 1  .P00", b"^n:ds[4U"
        s = raw_connect()
        s.sendall(("GET /first HTTP/1.1\r\nHost: 127.0.0.1:4567\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
                   "Sec-WebSocket-Key1: %s\r\nSec-WebSocket-Key2: %s\r\nOrigin: http://o\r\n\r\n" % (key1, key2))
                  .encode() + key3)
        data = b""
        while len(data) < 16 or b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 16:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()

        def part(k):
            return int("".join(c for c in k if c.isdigit())) // k.count(" ")
        expected = hashlib.md5(struct.pack(">II", part(key1), part(key2)) + key3).digest()
        head, body = data.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 101 WebSocket Protocol Handshake\r\n"), head)
        self.assertIn(b"Sec-WebSocket-Location: ws://127.0.0.1:4567/first", head)
        self.assertEqual(body[:16], expected)

    def test_oldest_form(self):
        s = raw_connect()
        s.sendall(b"GET /first HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                  b"Origin: http://o\r\n\r\n")
        answer = read_answer(s)
        s.close()
        self.assertTrue(answer.startswith(b"HTTP/1.1 101 Web Socket Protocol Handshake\r\n"), answer)
        self.assertIn(b"WebSocket-Location: ws://h/first\r\n", answer)

    def test_refusals(self):
        tls_hello = bytes.fromhex("16030100a5010000a10303") + os.urandom(32)
        oversize = b"GET /first HTTP/1.1\r\nHost: h\r\n" + b"X-Filler: " + b"a" * 40000 + b"\r\n"
        rows = [
            ("version 6", (RFC_REQUEST % ("first", 6)).encode(), b"HTTP/1.1 501 Not Implemented\r\n\r\n"),
            ("TLS hello", tls_hello, b"HTTP/1.1 501 Not Implemented\r\n\r\n"),
            ("oversize request", oversize, b"HTTP/1.1 400 Bad Request\r\n\r\n"),
        ]
        for what, request, expected in rows:
            s = raw_connect()
            try:
                s.sendall(request)
            except OSError:
                pass  # the server may close before the whole request went out
            self.assertEqual(read_until_closed(s), expected, what)
            s.close()
        # Both streams H.264: /mjpeg has nothing to carry and says so in its close frame.
        head, after = close_frame_after_hello("mjpeg")
        self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
        self.assertEqual(close_reason(after), (1003, "no stream is MJPEG, and snapshot pictures come only while "
                                                      "both streams are H.265"), after[:64])


class StreamsItCannotCarry(LiveView):
    """Main stream H.265, sub stream MJPEG: the H.264 views are told why they get nothing, in a
    close frame, instead of staying open and silent; /mjpeg carries the sub stream's JPEGs."""
    video_keys = dict(LiveView.video_keys, protocol_1="H265", protocol_2="MJPEG")

    def test_views_answer_with_a_close_frame_saying_why(self):
        rows = [("first", "the main stream is H.265; this view carries H.264 only"),
                ("second", "the sub stream is MJPEG; ask for /mjpeg")]
        for path, why in rows:
            head, after = close_frame_after_hello(path)
            self.assertTrue(head.startswith(b"HTTP/1.1 101"), (path, head))
            self.assertEqual(close_reason(after), (1003, why), (path, after[:64]))
        pictures = asyncio.run(collect("mjpeg", 5))
        self.assertEqual(len(pictures), 5)
        for p in pictures:
            self.assertEqual(p[:3], b"\xff\xd8\xff")


class ClientFrames(LiveView):
    def frames_then_result(self, data, path="first"):
        """Sends the bytes after the handshake; what comes back until the server closes (or
        until video flows for 2 s)."""
        s, answer = self.handshake(path)
        self.assertTrue(answer.startswith(b"HTTP/1.1 101"))
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before the whole message went out
        got = read_until_closed(s, limit=3)
        s.close()
        return got

    def test_frames(self):
        text = masked(0x81, b"hi")
        rows = [
            # (what, bytes, expect video, expect the close notice at the end)
            ("unmasked", masked(0x81, b"hi", mask=False), False, True),
            ("continuation first", masked(0x80, b"hi"), False, True),
            ("a message of 1 MiB", masked(0x81, b"a" * 1048576), True, False),
            ("a message of 1 MiB and a byte", masked(0x81, b"a" * 1048577), False, True),
            ("text then close in one segment", text + masked(0x88, b""), None, True),
            ("text split in two frames", masked(0x01, b"h") + masked(0x80, b"i"), True, False),
        ]
        for what, data, video, closed in rows:
            got = self.frames_then_result(data)
            if video is not None:
                self.assertEqual(b"\x82" in got[:1], video, what)
            if closed:
                self.assertEqual(got[-2:], b"\x88\x00", what)
            else:
                self.assertGreater(len(got), 1000, what)


if __name__ == "__main__":
    krvtest.main()
