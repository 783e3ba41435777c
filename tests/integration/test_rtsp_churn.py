"""The RTSP server against clients that open connections as fast as they can and against
one that sends request after request on one connection: many addresses reopening half-sent or
silent connections the moment they are closed do not keep a viewer from another address from
playing within 2 s, connections that are opened and closed at once leave no log line each, and
thousands of SETUPs on one connection leave camcored's descriptors where they were."""
import json
import os
import re
import subprocess
import time
import unittest

import krvtest
import test_rtsp_camera as rc
from test_rtsp_hostile import Attacker

CHURN_ADDRS = ["10.77.0.%d" % i for i in range(10, 50)]  # 40 attacking hosts
MORE_ADDRS = ["10.77.0.%d" % i for i in range(50, 250)]  # and 200 more

# An RTSP client with digest credentials (RFC 2617 without qop), from the client namespace.
CLIENT = r'''
import hashlib, json, re, socket, sys, time
REALM = "HD Camera/V1.0"
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

class Conn:
    def __init__(self, camera, source=None, timeout=10):
        self.s = socket.socket()
        if source:
            self.s.bind((source, 0))
        self.s.settimeout(timeout)
        self.s.connect((camera, 554))
        self.camera, self.cseq, self.auth, self.rest = camera, 0, "", b""

    def req(self, method, uri, extra=""):
        self.cseq += 1
        self.s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n" % (method, uri, self.cseq, self.auth, extra)).encode())
        data = self.rest
        while b"\r\n\r\n" not in data:
            c = self.s.recv(65536)
            if not c:
                raise EOFError("closed")
            data += c
        head, _, body = data.partition(b"\r\n\r\n")
        m = re.search(rb"Content-Length: (\d+)", head)
        n = int(m.group(1)) if m else 0
        while len(body) < n:
            body += self.s.recv(65536)
        self.rest = body[n:]
        return head.decode(errors="replace")

    def login(self, uri, user, pw):
        r = self.req("DESCRIBE", uri)
        if " 401 " in r.split("\r\n")[0]:
            nonce = re.search(r'nonce="([0-9a-f]+)"', r).group(1)
            resp = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, REALM, pw)), nonce, md5("DESCRIBE:" + uri)))
            self.auth = ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s"\r\n'
                         % (user, REALM, nonce, uri, resp))
            r = self.req("DESCRIBE", uri)
        return r

    def first_rtp(self):
        """Reads until an interleaved frame on channel 0 (video RTP) arrives."""
        data = self.rest
        while True:
            i = data.find(b"$\x00")
            if i >= 0 and len(data) >= i + 4:
                return True
            c = self.s.recv(65536)
            if not c:
                return False
            data = data[-3:] + c

def status(r):
    return int(r.split(" ")[1])

def session(r):
    return re.search(r"Session: (\d+)", r).group(1)
'''

# Viewers one after another from the client host: each logs in, sets up the main stream's
# video interleaved, plays and waits for its first RTP packet. Prints the seconds each took
# (a text saying why for one that failed).
VIEWERS = CLIENT + r'''
camera, count = sys.argv[1], int(sys.argv[2])
uri = "rtsp://%s/1" % camera
took = []
for i in range(count):
    start = time.monotonic()
    try:
        c = Conn(camera, timeout=10)
        assert status(c.login(uri, "admin", "tulip")) == 200
        r = c.req("SETUP", uri + "/trackID=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        assert status(r) == 200, r
        assert status(c.req("PLAY", uri, "Session: %s\r\n" % session(r))) == 200
        assert c.first_rtp()
        took.append(round(time.monotonic() - start, 3))
        c.s.close()
    except (OSError, EOFError, AssertionError, AttributeError) as e:
        took.append("%.3f s: %r" % (time.monotonic() - start, e))
print(json.dumps(took))
'''

# SETUP after SETUP on one connection, in every form: other client ports, suffixes, track
# numbers that are no track, other described URIs. Says "done" and waits for standard input
# with the connection open.
SETUPS = CLIENT + r'''
camera, count = sys.argv[1], int(sys.argv[2])
uri = "rtsp://%s/1" % camera
c = Conn(camera)
assert status(c.login(uri, "admin", "tulip")) == 200
seen = {}
for i in range(count):
    k = i % 6
    if k == 0:
        r = c.req("SETUP", uri + "/trackID=0", "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (20000 + i, 20001 + i))
    elif k == 1:
        r = c.req("SETUP", uri + "/trackID=1%05d" % i, "Transport: RTP/AVP;unicast;client_port=30000-30001\r\n")
    elif k == 2:
        r = c.req("SETUP", uri + "/trackID=1?n=%d" % i, "Transport: RTP/AVP;unicast;client_port=30002-30003\r\n")
    elif k == 3:
        r = c.req("SETUP", uri + "/trackID=0/%d" % i, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n" % (i % 250, i % 250 + 1))
    elif k == 4:
        other = "rtsp://h%d.%s/%d" % (i, camera, 1 + i % 2)
        c.auth = ""
        c.login(other, "admin", "tulip")
        r = c.req("SETUP", other + "/trackID=0", "Transport: RTP/AVP;unicast;client_port=30004-30005\r\n")
        c.auth = ""
        c.login(uri, "admin", "tulip")  # the SETUPs that follow are for the first URI again
    else:
        r = c.req("SETUP", uri + "/trackID=%d" % (2 + i), "Transport: RTP/AVP;unicast;client_port=30006-30007\r\n")
    seen[status(r)] = seen.get(status(r), 0) + 1
    if status(r) >= 500:
        seen.setdefault("failed", []).append([i, k, r.split("\r\n")[0]])
print(json.dumps(seen), flush=True)
sys.stdin.read()
'''


class Churn(rc.RtspCameraTest):
    auth = "1"

    def setUp(self):
        super().setUp()
        for addr in CHURN_ADDRS:
            status, _, err = rc.client(["ip", "addr", "replace", addr + "/24", "dev", "eth0"], 10)
            self.assertEqual(status, 0, err)

    def connections_from(self, addrs, states=("established",)):
        """camcored's RTSP connections from any of addrs, in the given TCP states."""
        argv = ["ss", "-Htn"] + [w for st in states for w in ("state", st)] + ["( sport = :554 )"]
        out = subprocess.run(argv, capture_output=True, text=True).stdout
        peers = set(addrs)
        return len([l for l in out.splitlines()
                    if re.search(r"\s([\d.]+):\d+\s*$", l) and re.search(r"\s([\d.]+):\d+\s*$", l).group(1) in peers])

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.camera.pid))

    def viewers(self, count):
        status, out, err = rc.client(["/usr/bin/python3", "-c", VIEWERS, rc.CAMERA_ADDR, str(count)], 30 * count)
        self.assertEqual(status, 0, err)
        return json.loads(out)

    def test_thousands_of_setups_on_one_connection_leave_the_descriptors(self):
        self.assertIsInstance(self.viewers(1)[0], float)  # the server is up and streams
        krvtest.wait_until(lambda: self.descriptors() < 200, 10, "camcored started")
        before = self.descriptors()
        p = subprocess.Popen([rc.NETNS_CLIENT, "/usr/bin/python3", "-c", SETUPS, rc.CAMERA_ADDR, "3000"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (p.poll() is None and p.kill(), p.wait()))
        seen = json.loads(p.stdout.readline() or "{}")
        self.assertGreater(seen.get("200", 0), 1000, (seen, p.poll() is not None and p.stderr.read()))
        self.assertGreaterEqual(seen.get("404", 0), 1000, seen)
        self.assertNotIn("failed", seen)
        during = self.descriptors()
        self.assertLessEqual(during, before + 20, seen)
        p.stdin.close()
        p.wait(20)
        self.assertTrue(self.camera.running())

    def test_connect_and_close_adds_no_line_per_connection(self):
        self.assertIsInstance(self.viewers(1)[0], float)
        before = len(self.syslog().splitlines())
        for sources in (CHURN_ADDRS[:1], CHURN_ADDRS):  # one address, and forty
            stats = Attacker("connclose", 1000, sources).stop()
            self.assertGreater(stats["connected"], 900, stats)
        # Every connection was taken and ended: a viewer plays after them, and camcored has
        # closed its end of each (the lines an end would add are written before that).
        self.assertIsInstance(self.viewers(1)[0], float)
        krvtest.wait_until(lambda: self.connections_from(CHURN_ADDRS, ("established", "close-wait")) == 0, 20,
                           "camcored closing the connections")
        added = self.syslog().splitlines()[before:]
        self.assertLess(len(added), 100, "\n".join(added[:40]))

    def test_viewers_play_while_many_addresses_churn_connections(self):
        """40 addresses keep 2 half-sent requests each open and reopen them the moment they are
        closed; then 40 addresses keep 20 silent connections each; then 2 each that send one
        whole request and hold; then 240 addresses churn half-sent requests. 8 of 8 viewers from another address play within 2 s each, and
        a player (ffprobe) plays."""
        self.assertIsInstance(self.viewers(1)[0], float)
        status, _, err = rc.client(["sh", "-c", "for a in %s; do ip addr replace $a/24 dev eth0 || exit 1; done"
                                    % " ".join(MORE_ADDRS)], 60)
        self.assertEqual(status, 0, err)
        for mode, per_addr, addrs in (("halfopen", 2, CHURN_ADDRS), ("idle", 20, CHURN_ADDRS),
                                      ("options", 2, CHURN_ADDRS), ("halfopen", 2, CHURN_ADDRS + MORE_ADDRS)):
            with self.subTest(mode=mode, addresses=len(addrs)):
                attack = Attacker(mode, per_addr * len(addrs), addrs)
                try:
                    attack.wait_churning()
                    took = self.viewers(8)
                    probed = rc.probe(self.url("1", "admin:tulip"), "tcp")
                finally:
                    stats = attack.stop()
                self.assertTrue(all(isinstance(t, float) and t < 2.0 for t in took), (took, stats))
                self.assertEqual(probed[0], 0, probed[2])
                self.assertGreater(stats["opened"], 2 * per_addr * len(addrs), stats)
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
