"""The RTMP and RTMPS push links with real peers: nginx's RTMP module as the server (its
recording shows what the camera published), ffprobe pulling the pushed streams back, nginx
stopped and started again under a running link, an MJPEG stream that is never pushed, and
stunnel as the TLS front of RTMPS with certificates from a test CA, an untrusted CA and a
certificate for another host. The stream key never reaches the log."""
import json
import os
import shutil
import struct
import subprocess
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
        with open(self.nginx_dir + "/nginx.conf", "w") as f:
            f.write("load_module %s;\ndaemon off;\nmaster_process off;\npid %s/nginx.pid;\n"
                    "error_log %s/error.log info;\nevents {}\n"
                    "rtmp { server { listen 127.0.0.1:1935; chunk_size 4096;\n"
                    "  application live { live on; record all; record_path %s/rec; record_unique off; } } }\n"
                    % (RTMP_MODULE, self.nginx_dir, self.nginx_dir, self.nginx_dir))
        self.nginx = None

    def start_nginx(self):
        self.nginx = self.start([NGINX, "-p", self.nginx_dir, "-e", self.nginx_dir + "/error.log", "-c",
                                 self.nginx_dir + "/nginx.conf"], name="nginx")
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
