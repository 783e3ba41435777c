"""The whole camera streams: camcored starts its media (pipeline, audio, frame pump, RTSP
server) and real players in the client namespace pull the main and sub streams over the veth
pair, over TCP and UDP, with and without digest authentication; eight viewers at once, a
ninth, the loopback slot, a viewer that vanishes and hostile requests."""
import base64
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

import krvtest
from camera import CameraTest

NETNS_CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"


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


def client(argv, timeout):
    """Runs argv in the client namespace; (exit status, stdout, stderr)."""
    p = subprocess.run([NETNS_CLIENT] + argv, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def probe(url, transport, timeout=30):
    rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", transport, "-show_streams", "-of", "json",
                           url], timeout)
    return rc, (json.loads(out).get("streams", []) if rc == 0 and out.strip() else []), err


def rtsp_request(sock, text):
    sock.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def digest_authorization(user, password, nonce, uri, realm="HD Camera/V1.0"):
    """The Authorization header line of a DESCRIBE of uri (RFC 2617 without qop)."""
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, password)), nonce, md5("DESCRIBE:" + uri)))
    return 'Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s"\r\n' % (
        user, realm, nonce, uri, response)


def read_body(sock, reply):
    """Reads the rest of the body of a reply whose head rtsp_request returned."""
    length = int(re.search(r"Content-Length: *(\d+)", reply).group(1))
    body = reply.split("\r\n\r\n", 1)[1].encode()
    while len(body) < length:
        body += sock.recv(4096)
    return body


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class RtspCameraTest(CameraTest):
    # The players check codecs, sizes, clean decoding and the protocol; pictures need not
    # move: the replayed loop is enough (also for the other files' subclasses).
    iav_encode = "loop"
    # The microcontroller reports the video format at once, so the media start follows it
    # instead of waiting out the camera's re-send periods (some 3 s a camera).
    mcu_args = []
    auth = "0"

    def setUp(self):
        super().setUp()
        # The first-start restore is done: every working file is the factory one, except the
        # small pictures that keep the encoder stand-in light on a two-core machine.
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), {"rtsp_auth_en": self.auth}))
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)

    def url(self, path, user=None):
        cred = "%s@" % user if user else ""
        return "rtsp://%s%s/%s" % (cred, CAMERA_ADDR, path)


class Playing(RtspCameraTest):
    def test_probe_main_stream_over_tcp_and_udp(self):
        for transport in ("tcp", "udp"):
            rc, streams, err = probe(self.url("1"), transport)
            self.assertEqual(rc, 0, "%s: %s" % (transport, err))
            video = [s for s in streams if s["codec_type"] == "video"]
            audio = [s for s in streams if s["codec_type"] == "audio"]
            self.assertEqual(video[0]["codec_name"], "h264", transport)
            self.assertEqual((video[0]["width"], video[0]["height"]), (640, 360), transport)
            self.assertEqual(audio[0]["codec_name"], "aac", transport)
            self.assertEqual(int(audio[0]["sample_rate"]), 48000, transport)

    def test_both_streams_play_ten_seconds_without_errors(self):
        players = []
        for path, transport in (("1", "tcp"), ("2", "udp")):
            argv = [NETNS_CLIENT, FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
                    self.url(path), "-t", "10", "-f", "null", "-"]
            players.append((path, subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
        for path, p in players:
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, "stream %s: %s" % (path, err))
            self.assertEqual(err.strip(), "", "stream %s decoded with errors" % path)

    def test_multicast_setup_gets_a_405_the_player_reads(self):
        """The camera sends no multicast RTP: a player asking for it is refused with a 405
        that answers its own request (its CSeq), so the player reports the status itself."""
        status, _, err = client([FFMPEG, "-nostdin", "-v", "warning", "-rtsp_transport", "udp_multicast", "-i",
                                 self.url("1"), "-t", "1", "-f", "null", "-"], 60)
        self.assertNotEqual(status, 0)
        self.assertIn("method SETUP failed: 405 Method Not Allowed", err)
        self.assertNotIn("expected", err)  # "CSeq N expected, M received"

    def test_sub_stream_size(self):
        rc, streams, err = probe(self.url("2"), "tcp")
        self.assertEqual(rc, 0, err)
        video = [s for s in streams if s["codec_type"] == "video"][0]
        self.assertEqual((video["width"], video["height"]), (320, 240))


class Authentication(RtspCameraTest):
    auth = "1"

    def test_right_password_plays_and_wrong_one_gets_401(self):
        rc, streams, err = probe(self.url("1", "admin:tulip"), "tcp")
        self.assertEqual(rc, 0, err)
        self.assertTrue(any(s["codec_type"] == "video" for s in streams))
        rc, streams, err = probe(self.url("1", "guest:mango"), "tcp")
        self.assertEqual(rc, 0, err)
        rc, _, err = probe(self.url("1", "admin:wrong"), "tcp")
        self.assertNotEqual(rc, 0)
        self.assertIn("401", err)
        rc, _, err = probe(self.url("1"), "tcp")
        self.assertNotEqual(rc, 0)
        self.assertIn("401", err)

    def test_password_as_the_web_pages_store_it(self):
        """The web pages store the RSA ciphertext of a new password; the digest login takes the
        plain password the account reader gives, not the stored text."""
        openssl = "/usr/bin/openssl"
        if not os.path.exists(openssl):
            self.skipTest("openssl missing")
        key = self.root.path("/data/rsa_private_key.pem")
        subprocess.run([openssl, "genrsa", "-traditional", "-out", key, "1024"], check=True, capture_output=True)
        pub = self.root.write("/sim/pub.pem", subprocess.run([openssl, "rsa", "-in", key, "-pubout"], check=True,
                                                              capture_output=True).stdout)
        cipher = base64.b64encode(subprocess.run([openssl, "pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-pkeyopt",
                                                  "rsa_padding_mode:pkcs1"], input=b"n3w-Pass", check=True,
                                                 capture_output=True).stdout).decode()
        self.root.write("/data/passwd.conf", set_keys(self.root.read("/data/passwd.conf"), {"userpasswd": cipher}))
        rc, streams, err = probe(self.url("1", "admin:n3w-Pass"), "tcp")
        self.assertEqual(rc, 0, err)
        self.assertTrue(any(s["codec_type"] == "video" for s in streams))
        rc, _, err = probe(self.url("1", "admin:tulip"), "tcp")
        self.assertNotEqual(rc, 0)
        self.assertIn("401", err)

    def test_loopback_needs_no_credentials(self):
        with socket.create_connection(("127.0.0.1", 554), timeout=10) as s:
            reply = rtsp_request(s, "DESCRIBE rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 2\r\n"
                                    "Accept: application/sdp\r\n\r\n")
        self.assertTrue(reply.startswith("RTSP/1.0 200"), reply)


class LoginBackoff(RtspCameraTest):
    """Wrong digest logins from one address slow that address, and no other."""
    auth = "1"
    SCALE = 0.05  # the camera's delay scale: the waits are 1 s, 2 s ... 60 s nominal

    def login(self, source, password, user="admin"):
        """One login from source on a connection of its own: (the answer's status, seconds the
        answer to the credentials took)."""
        with socket.create_connection((CAMERA_ADDR, 554), timeout=30, source_address=(source, 0)) as s:
            uri = "rtsp://%s/1" % CAMERA_ADDR
            reply = rtsp_request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % uri)
            nonce = re.search(r'nonce="([0-9a-f]+)"', reply).group(1)
            start = time.monotonic()
            reply = rtsp_request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 2\r\n%s\r\n"
                                 % (uri, digest_authorization(user, password, nonce, uri)))
            return reply.split(" ", 2)[1], time.monotonic() - start

    def at_once(self, logins):
        """Runs the (source, password) logins at the same time: their results, in order."""
        results = [None] * len(logins)

        def run(i, source, password):
            results[i] = self.login(source, password)
        threads = [threading.Thread(target=run, args=(i,) + l) for i, l in enumerate(logins)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        return results

    def test_wrong_logins_slow_their_address_and_no_other(self):
        before = self.syslog().count("digest check failed")
        # (The guesser comes from the camera's own eth0 address: no loopback address, whose lines
        # the log takes as the camera's own.)
        # Eight wrong logins from one address on eight connections at once: three are checked
        # at once, the rest one at a time after 1, 2, 4, 8 and 16 s (nominal).
        start = time.monotonic()
        results = self.at_once([(CAMERA_ADDR, "guess%d" % i) for i in range(8)])
        self.assertEqual([r[0] for r in results], ["401"] * 8)
        self.assertGreater(time.monotonic() - start, 31 * self.SCALE * 0.9)
        # The next try of that address waits 32 s (nominal); meanwhile the owner from another
        # address logs in at once, and so does a management system with eight connections.
        slowed = threading.Thread(target=lambda: results.append(self.login(CAMERA_ADDR, "tulip")))
        slowed.start()
        status, took = self.login("127.0.0.3", "tulip")
        self.assertEqual(status, "200")
        self.assertLess(took, 1.0)
        for status, took in self.at_once([("127.0.0.4", "tulip")] * 8):
            self.assertEqual(status, "200")
            self.assertLess(took, 1.0)
        # Failures count per account: the guest's right login from the slowed address (a viewer
        # behind the same NAT address) is answered at once too.
        status, took = self.login(CAMERA_ADDR, "mango", user="guest")
        self.assertEqual(status, "200")
        self.assertLess(took, 1.0)
        slowed.join(60)
        # The right login of the slowed address is checked after its wait, and clears its count.
        status, took = results[-1]
        self.assertEqual(status, "200")
        self.assertGreater(took, 32 * self.SCALE * 0.8)
        status, took = self.login(CAMERA_ADDR, "guess-again")
        self.assertEqual(status, "401")
        self.assertLess(took, 0.5)
        # Nine failures, told in a line or two (the window's first, then a count).
        self.assertLess(self.syslog().count("digest check failed") - before, 4)

        # A guesser at another address trying a new made-up user name on every login for 25 s:
        # its names count together and wait, never with the accounts: the admin's and the
        # guest's right logins from that same address are answered within 1.5 s, 5 of 5 each.
        guesser_addr = "127.0.0.5"
        guesses, logins = krvtest.guessing_beside(
            lambda n: self.login(guesser_addr, "guess", user="name%d" % n),
            lambda: [(user,) + self.login(guesser_addr, password, user=user)
                     for user, password in (("admin", "tulip"), ("guest", "mango"))])
        self.assertEqual([(u, s) for u, s, _ in logins], [("admin", "200"), ("guest", "200")] * 5, logins)
        self.assertLess(max(took for *_, took in logins), 1.5, logins)
        self.assertEqual({s for s, _ in guesses}, {"401"})
        # After the free failures each made-up name's try waits (up to 3 s scaled).
        self.assertGreater(max(took for _, took in guesses), 1.0)


class Viewers(RtspCameraTest):
    def viewer(self, transport="tcp", seconds=30):
        """A player in the client namespace."""
        argv = [NETNS_CLIENT, FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i", self.url("1"),
                "-c", "copy", "-t", str(seconds), "-f", "null", "-"]
        return subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def ninth_is_refused(self):
        """A ninth connection from the client host is answered 503 and closed."""
        code = ("import socket,sys\n"
                "s=socket.create_connection((sys.argv[1],554),timeout=10)\n"
                "s.sendall(b'OPTIONS rtsp://%s/1 RTSP/1.0\\r\\nCSeq: 1\\r\\n\\r\\n' % sys.argv[1].encode())\n"
                "d=b''\n"
                "while True:\n"
                "    c=s.recv(100)\n"
                "    if not c: break\n"
                "    d+=c\n"
                "print(repr(d))\n")
        rc, out, err = client(["/usr/bin/python3", "-c", code, CAMERA_ADDR], 20)
        return rc == 0 and out.strip().startswith("b'RTSP/1.0 503 Service Unavailable\\r\\nCSeq: 1\\r\\n")

    def test_eight_viewers_the_ninth_and_the_loopback_slot(self):
        # Eight viewers from one host (a recorder, a proxy, viewers behind one NAT), started at
        # once, all play.
        viewers = [self.viewer() for i in range(8)]
        try:
            self.wait_syslog(r"plays, 8 of 8 player places held", timeout=30)
            self.assertTrue(self.ninth_is_refused())
            status, _, err = probe(self.url("1"), "tcp")
            self.assertNotEqual(status, 0)
            self.assertIn("503", err)
            with socket.create_connection(("127.0.0.1", 554), timeout=10) as s:
                reply = rtsp_request(s, "OPTIONS rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
                self.assertTrue(reply.startswith("RTSP/1.0 200"), reply)
            # One viewer vanishes mid-stream: its slot is freed and a new viewer plays.
            viewers[0].send_signal(signal.SIGKILL)
            viewers[0].wait()
            late = self.viewer(seconds=3)
            out, err = late.communicate(timeout=40)
            self.assertEqual(late.returncode, 0, err)
            for v in viewers[1:]:
                self.assertIsNone(v.poll(), "a viewer ended early: %s" % (v.stderr.read() if v.poll() is not None else ""))
        finally:
            for v in viewers:
                if v.poll() is None:
                    v.kill()
                v.wait()

    def test_hostile_requests_leave_other_viewers_playing(self):
        viewer = self.viewer(seconds=12)
        time.sleep(2)
        junk = [
            b"OPTIONS rtsp://x/1 RTSP/1.0\r\nCSeq: 1\r\n" + b"X-Long: " + b"a" * 70000 + b"\r\n\r\n",
            b"OPTIONS rtsp://x/1 RTSP/1.0\r\nCSeq: banana\r\n\r\n",
            b"OPTIONS rtsp://x/1 RTSP/1.0\nCSeq: 1\n\n",
            bytes(range(256)) * 40,
            b"$\x00\xff\xff" + b"\x00" * 65535 + b"OPTIONS rtsp://x/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n",
            b"DESCRIBE rtsp://x/3 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
            b"DESCRIBE rtsp://x/live/av0 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
        ]
        for data in junk:
            try:
                with socket.create_connection(("127.0.0.1", 554), timeout=5) as s:
                    s.sendall(data)
                    s.shutdown(socket.SHUT_WR)
                    s.settimeout(3)
                    try:
                        while s.recv(65536):
                            pass
                    except (socket.timeout, ConnectionResetError):
                        pass
            except (ConnectionResetError, BrokenPipeError):
                pass
        out, err = viewer.communicate(timeout=40)
        self.assertEqual(viewer.returncode, 0, err)
        with socket.create_connection(("127.0.0.1", 554), timeout=10) as s:
            reply = rtsp_request(s, "OPTIONS rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
        self.assertTrue(reply.startswith("RTSP/1.0 200"), reply)
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
