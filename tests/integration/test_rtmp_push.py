"""The RTMP and RTMPS push links with real peers: nginx's RTMP module as the server (its
recording shows what the camera published), ffprobe pulling the pushed streams back, nginx
stopped and started again under a running link, a publish after the push was switched off
and on again (audio and video start together), a server that stays down (tried along the
doubling back-off, logged as a count), an H.265 stream pushed as its audio alone, an MJPEG stream that is never pushed, and
stunnel as the TLS front of RTMPS with certificates from a test CA, an untrusted CA and a
certificate for another host. The stream key never reaches the log."""
import json
import os
import shutil
import struct
import subprocess
import time
import unittest

import krvtest
from camera import CameraTest
from test_rtsp_camera import factory, set_keys

NGINX = "/usr/sbin/nginx"
RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
FFPROBE = "/usr/bin/ffprobe"
STUNNEL = shutil.which("stunnel4") or "/usr/bin/stunnel4"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
HAVE_PEERS = all(os.path.exists(p) for p in (NGINX, RTMP_MODULE, FFPROBE))


def write_nginx_conf(d, listen, app, server=""):
    """nginx's RTMP module in folder d (made if missing), in the foreground and one process, so
    that pausing or stopping that process pauses or stops the server: one server on `listen`
    (with the server directives `server`) and one application `live` with the directives `app`."""
    os.makedirs(d, exist_ok=True)
    with open(d + "/nginx.conf", "w") as f:
        f.write("load_module %s;\ndaemon off;\nmaster_process off;\npid %s/nginx.pid;\n"
                "error_log %s/error.log info;\nevents {}\n"
                "rtmp { server { listen %s; chunk_size 4096;%s\n"
                "  application live { live on; %s } } }\n" % (RTMP_MODULE, d, d, listen, server, app))


def nginx_argv(d):
    """The command line of the server write_nginx_conf set up in folder d."""
    return [NGINX, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"]


def probe(url, timeout=90):
    p = subprocess.run([FFPROBE, "-v", "error", "-show_streams", "-of", "json", "-rw_timeout", "15000000", url],
                       capture_output=True, text=True, timeout=timeout)
    streams = json.loads(p.stdout).get("streams", []) if p.returncode == 0 and p.stdout.strip() else []
    return p.returncode, streams, p.stderr


def flv_tags(path):
    """(type, first body bytes) of every tag of an FLV file."""
    with open(path, "rb") as f:
        data = f.read()
    tags, at = [], 13  # header and the first previous-tag size
    while at + 11 <= len(data):
        kind = data[at]
        size = struct.unpack(">I", b"\0" + data[at + 1:at + 4])[0]
        body = data[at + 11:at + 11 + size]
        if len(body) < size:
            break
        tags.append((kind, body))
        at += 11 + size + 4
    return tags


def flv_timed_tags(path):
    """(type, time stamp in ms, body) of every audio and video tag of an FLV file, the codec
    headers (AAC and AVC sequence headers) left out."""
    with open(path, "rb") as f:
        data = f.read()
    tags, at = [], 13
    while at + 11 <= len(data):
        kind = data[at]
        size = struct.unpack(">I", b"\0" + data[at + 1:at + 4])[0]
        ts = struct.unpack(">I", bytes([data[at + 7]]) + data[at + 4:at + 7])[0]
        body = data[at + 11:at + 11 + size]
        if len(body) < size:
            break
        if (kind == 8 and body[1:2] == b"\x01") or (kind == 9 and body[1:2] == b"\x01"):
            tags.append((kind, ts, body))
        at += 11 + size + 4
    return tags


def apply_network(sub):
    """The web pages' network apply (81 0A 01 04 1D 04 sub FF) on the command loopback."""
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(bytes([0x81, 0x0A, 0x01, 0x04, 0x1D, 0x04, sub, 0xFF]), ("127.0.0.1", 1259))


@unittest.skipUnless(HAVE_PEERS, "nginx with its RTMP module or ffprobe is not installed")
class RtmpPushTest(CameraTest):
    # What the server receives (codecs, sizes, headers, key frames); pictures need not move:
    # the replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []
    scheme_port = ("rtmp", 1935)
    netport = {}
    video = {}

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        # Key frames every 10 frames: a loaded machine encodes slowly, and a player joining the
        # stream waits for the next one.
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), dict({
            "size_1": "PIC_640_360", "bps_1": "1000", "gop_1": "10", "size_2": "PIC_QVGA", "bps_2": "300",
            "gop_2": "10"}, **self.video)))
        scheme, port = self.scheme_port
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), dict({
            "rtmp1_en": "1", "rtmp2_en": "1",
            "rtmp1_mrl": "%s://127.0.0.1:%d/live/stream1" % (scheme, port),
            "rtmp2_mrl": "%s://127.0.0.1:%d/live/stream2" % (scheme, port)}, **self.netport)))
        self.nginx_dir = self.root.path("/sim/nginx")
        os.makedirs(self.nginx_dir + "/rec", exist_ok=True)
        write_nginx_conf(self.nginx_dir, "127.0.0.1:1935",
                         "record all; record_path %s/rec; record_unique off;" % self.nginx_dir)
        self.nginx = None

    def start_nginx(self):
        self.nginx = self.start(nginx_argv(self.nginx_dir), name="nginx")
        krvtest.wait_port(1935, timeout=20)

    def stop_nginx(self):
        self.nginx.stop()
        self.procs.remove(self.nginx)

    def start_encoding_camera(self):
        """The camera, with both streams encoding before the server comes up, so the links
        connect with the streams' parameter sets at hand."""
        self.start_camera()
        self.wait_syslog(r"sps_base64\[0\]", timeout=90)
        self.wait_syslog(r"sps_base64\[1\]", timeout=90)

    def connects(self):
        return self.syslog().count("fvk realstream connect end")

    def assert_key_not_logged(self):
        log = self.syslog()
        for key in ("live/stream1", "live/stream2"):
            self.assertNotIn(key, log)


class Push(RtmpPushTest):
    def test_both_streams_are_pushed_with_audio_and_survive_a_server_restart(self):
        self.start_encoding_camera()
        self.start_nginx()
        krvtest.wait_until(lambda: self.connects() >= 2, 60, "both links connected")
        for name, size in (("stream1", (640, 360)), ("stream2", (320, 240))):
            rc, streams, err = probe("rtmp://127.0.0.1/live/" + name)
            self.assertEqual(rc, 0, err)
            video = [s for s in streams if s["codec_type"] == "video"]
            audio = [s for s in streams if s["codec_type"] == "audio"]
            self.assertEqual(video[0]["codec_name"], "h264", name)
            self.assertEqual((video[0]["width"], video[0]["height"]), size, name)
            self.assertEqual(audio[0]["codec_name"], "aac", name)
            self.assertEqual(int(audio[0]["sample_rate"]), 48000, name)
        # What nginx recorded (its recordings leave metadata out): the AVC sequence header, the
        # AAC header at 48 kHz and key frames.
        rec = os.path.join(self.nginx_dir, "rec", "stream1.flv")

        def recorded():
            try:
                tags = flv_tags(rec)
            except OSError:
                return False
            avc = any(k == 9 and b[:2] == b"\x17\x00" for k, b in tags)
            aac = any(k == 8 and b[:4] == b"\xaf\x00\x11\x90" for k, b in tags)
            frames = any(k == 9 and b[:2] == b"\x17\x01" for k, b in tags)
            return avc and aac and frames
        krvtest.wait_until(recorded, 30, "AVC and AAC headers and a key frame in the recording")

        # The server goes away: the links are torn down; it comes back: they push again.
        before = self.connects()
        self.stop_nginx()
        self.wait_syslog(r"send_(h264_pack|aac_frame)_rtmpclient return -1. begin to list_del", timeout=30)
        self.start_nginx()
        krvtest.wait_until(lambda: self.connects() >= before + 2, 60, "links connected again")
        rc, streams, err = probe("rtmp://127.0.0.1/live/stream1")
        self.assertEqual(rc, 0, err)
        self.assertIn("h264", [s["codec_name"] for s in streams])
        self.assert_key_not_logged()


class Republish(RtmpPushTest):
    netport = {"rtmp2_en": "0"}

    def recorded_spans(self):
        """(audio span, video span) in ms of what nginx recorded of stream 1's current publish."""
        try:
            tags = flv_timed_tags(os.path.join(self.nginx_dir, "rec", "stream1.flv"))
        except OSError:
            return 0, 0
        spans = []
        for kind in (8, 9):
            times = [t for k, t, _ in tags if k == kind]
            spans.append(times[-1] - times[0] if times else 0)
        return tuple(spans)

    def switch_push(self, on):
        self.root.write("/data/netport.conf", set_keys(self.root.read("/data/netport.conf"), {"rtmp1_en": on}))
        apply_network(0x03)

    def test_a_publish_after_switching_the_push_off_and_on_starts_audio_and_video_together(self):
        self.start_encoding_camera()
        self.start_nginx()
        krvtest.wait_until(lambda: min(self.recorded_spans()) >= 2000, 60, "the first publish recorded")
        log = os.path.join(self.nginx_dir, "error.log")

        def ends():
            with open(log, errors="replace") as f:
                return f.read().count("deleteStream")
        before = ends()
        self.switch_push("0")
        krvtest.wait_until(lambda: ends() > before, 30, "the first publish ended")
        # The push stays off for a while: a new publish stamped from the old session would jump
        # by that time.
        time.sleep(3)
        connects = self.connects()
        self.switch_push("1")
        krvtest.wait_until(lambda: self.connects() > connects, 30, "the link connected again")
        krvtest.wait_until(lambda: min(self.recorded_spans()) >= 3000, 60, "the second publish recorded")
        tags = flv_timed_tags(os.path.join(self.nginx_dir, "rec", "stream1.flv"))
        audio = [t for k, t, _ in tags if k == 8]
        video = [t for k, t, _ in tags if k == 9]
        self.assertLessEqual(abs(audio[0] - video[0]), 1000, (audio[:3], video[:3]))
        gaps = [b - a for a, b in zip(audio, audio[1:])]
        self.assertLessEqual(max(gaps), 500, audio[:10])
        self.assertGreaterEqual(min(gaps), 0, audio[:10])


class RefusingServer:
    """A server on 127.0.0.1:1935 that takes every connection and closes it at once: a push
    server that is down, counting the camera's attempts."""

    def __init__(self):
        import socket
        import threading
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 1935))
        self.sock.listen(64)
        self.attempts = 0
        self.times = []  # monotonic time of each attempt
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.times.append(time.monotonic())
            self.attempts += 1
            conn.close()

    def stop(self):
        import socket
        if self.sock.fileno() < 0:
            return
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(10)


class ServerDown(RtmpPushTest):
    # The back-off runs on scaled time: 1 s is 0.2 s here.
    delay_scale = "0.2"
    netport = {"rtmp2_en": "0"}

    def test_a_server_that_is_down_is_tried_with_back_off_and_published_to_once_back(self):
        scale = float(self.delay_scale)
        server = RefusingServer()
        self.addCleanup(server.stop)
        self.start_encoding_camera()
        krvtest.wait_until(lambda: server.attempts >= 1, 60, "the first connection attempt")
        lines = len(self.syslog().splitlines())
        # The server stays down for 60 s (scaled): attempts 1 s, 2 s, 4 s, 8 s, 16 s and then
        # 30 s apart, each wait from the end of the attempt before (a refused one is quick).
        schedule = [1, 2, 4, 8, 16, 30]
        krvtest.wait_until(lambda: server.attempts >= 1 + len(schedule), (sum(schedule) + 10) * scale + 10,
                           "attempts along the schedule")
        gaps = [b - a for a, b in zip(server.times, server.times[1:])][:len(schedule)]
        for gap, want in zip(gaps, schedule):
            self.assertGreaterEqual(gap, want * scale * 0.95, (gaps, schedule))
            self.assertLessEqual(gap, want * scale + 0.5, (gaps, schedule))
        added = self.syslog().splitlines()[lines:]
        self.assertLess(len(added), 100, "\n".join(added[-20:]))
        self.assertLessEqual(sum("fvk RTMP_Connect failed" in line for line in added), 1)
        # The server comes back: the push publishes within 35 s (scaled).
        server.stop()
        self.start_nginx()
        back = time.monotonic()
        krvtest.wait_until(lambda: self.connects() >= 1, 35 * scale + 10, "the push connected")
        self.assertLessEqual(time.monotonic() - back, 35 * scale + 2)
        self.assertRegex(self.syslog(), r"rtmp link 0 connected after \d+ failed attempts")


class H265PushesAudioAlone(RtmpPushTest):
    video = {"protocol_1": "H265"}
    netport = {"rtmp2_en": "0"}

    def test_an_h265_stream_is_pushed_without_a_video_track(self):
        self.start_camera()
        self.wait_syslog(r"vps_base64\[0\]", timeout=90)
        self.start_nginx()
        krvtest.wait_until(lambda: self.connects() >= 1, 60, "stream 1 connected")
        # What nginx recorded: the AAC header and audio, no video tag (no AVC sequence header
        # announcing pictures that never come).
        rec = os.path.join(self.nginx_dir, "rec", "stream1.flv")
        krvtest.wait_until(lambda: os.path.exists(rec) and sum(k == 8 for k, _ in flv_tags(rec)) > 20, 30,
                           "audio in the recording")
        tags = flv_tags(rec)
        self.assertTrue(any(k == 8 and b[:2] == b"\xaf\x00" for k, b in tags))
        self.assertEqual([b[:2] for k, b in tags if k == 9], [])


class MjpegIsNeverPushed(RtmpPushTest):
    video = {"protocol_2": "MJPEG"}

    def test_only_the_h264_stream_connects(self):
        self.start_camera()
        self.wait_syslog(r"sps_base64\[0\]", timeout=90)
        self.start_nginx()
        krvtest.wait_until(lambda: self.connects() >= 1, 60, "stream 1 connected")
        rc, streams, err = probe("rtmp://127.0.0.1/live/stream1")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("call rtmps_create with: 1:", self.syslog())
        self.assertEqual(self.connects(), 1)


def make_certs(d):
    """A test CA with a certificate for 127.0.0.1, an untrusted CA with one for the same
    address, and a certificate of the test CA for another host."""
    def run(*args):
        subprocess.run([OPENSSL] + list(args), check=True, capture_output=True, cwd=d)
    for ca in ("ca", "rogue"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem",
            "-days", "2", "-subj", "/CN=%s test CA" % ca)
    for name, ca, san in (("good", "ca", "IP:127.0.0.1"), ("untrusted", "rogue", "IP:127.0.0.1"),
                          ("otherhost", "ca", "DNS:camera-server.example")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=" + name)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % san)
        run("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


@unittest.skipUnless(HAVE_PEERS and os.path.exists(STUNNEL) and os.path.exists(OPENSSL),
                     "stunnel4 or openssl is not installed")
class Rtmps(RtmpPushTest):
    scheme_port = ("rtmps", 1936)
    netport = {"rtmp2_en": "0", "rtmps_ca_file": "/data/rtmps_ca.pem"}

    def start_tls_front(self, cert):
        d = self.root.path("/sim/tls")
        os.makedirs(d, exist_ok=True)
        make_certs(d)
        shutil.copy(os.path.join(d, "ca.pem"), self.root.path("/data/rtmps_ca.pem"))
        conf = os.path.join(d, "stunnel.conf")
        with open(conf, "w") as f:
            f.write("foreground = yes\npid =\n[rtmps]\naccept = 127.0.0.1:1936\nconnect = 127.0.0.1:1935\n"
                    "cert = %s/%s.pem\nkey = %s/%s.key\n" % (d, cert, d, cert))
        self.start([STUNNEL, conf], name="stunnel")
        krvtest.wait_port(1936, timeout=20)

    def test_trusted_server_gets_the_push(self):
        self.start_encoding_camera()
        self.start_nginx()
        self.start_tls_front("good")
        krvtest.wait_until(lambda: self.connects() >= 1, 60, "the RTMPS link connected")
        self.assertIn("rtmps now:rtmps://127.0.0.1:1936!", self.syslog())
        rc, streams, err = probe("rtmp://127.0.0.1/live/stream1")
        self.assertEqual(rc, 0, err)
        self.assertIn("h264", [s["codec_name"] for s in streams])
        self.assert_key_not_logged()

    def refused(self, cert, why):
        self.start_nginx()
        self.start_tls_front(cert)
        self.start_camera()
        self.wait_syslog(r"(?i)rtmps: server 127.0.0.1 refused: .*" + why, timeout=90)
        self.wait_syslog(r"fvk RTMP_Connect failed", timeout=30)
        self.assertEqual(self.connects(), 0)
        with open(os.path.join(self.nginx_dir, "error.log"), errors="replace") as f:
            self.assertNotIn("publish", f.read())
        self.assert_key_not_logged()

    def test_untrusted_certificate_is_refused(self):
        self.refused("untrusted", "not trusted")

    def test_certificate_for_another_host_is_refused(self):
        self.refused("otherhost", "does not match")


if __name__ == "__main__":
    krvtest.main()
