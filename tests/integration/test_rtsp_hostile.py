"""The camera against hostile and idle clients on its LAN: slow, silent or half-open RTSP
connections from other hosts, even reopened as fast as they are closed, do not keep a real
player from playing, a captured digest header opens
no other connection, other resources or realms, an expired nonce is answered stale, and a
flood of unauthenticated requests does not break real logins."""
import json
import os
import re
import subprocess
import time
import unittest

import krvtest
import test_rtsp_camera as rc

ATTACKER = os.path.join(krvtest.SOURCE, "tests", "integration", "rtsp_attacker.py")
HOSTILE_ADDR = "10.77.0.4"  # a second address of the client namespace: the attacking host
MORE_HOSTILE = ["10.77.0.5", "10.77.0.6"]  # more attacking hosts
NONCE_LIFETIME = 60 * float(rc.CameraTest.delay_scale)


class Attacker:
    def __init__(self, mode, count, sources=(HOSTILE_ADDR,)):
        self.p = subprocess.Popen([rc.NETNS_CLIENT, "/usr/bin/python3", ATTACKER, mode, rc.CAMERA_ADDR,
                                   ",".join(sources), str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        assert self.p.stdout.readline().strip() == "ready"
        self.stats = None

    def wait_churning(self):
        """Until the camera has closed twice COUNT of the attack's connections (halfopen,
        idle and options)."""
        assert self.p.stdout.readline().strip() == "churning"
        self.churning = True

    def stop(self):
        if self.stats is None and self.p.poll() is None:
            self.p.stdin.close()
            line = self.p.stdout.readline()
            if line.strip() == "churning" and not getattr(self, "churning", False):
                line = self.p.stdout.readline()
            self.stats = json.loads(line)
            self.p.wait(20)
            self.p.stdout.close()
        return self.stats


@unittest.skipUnless(os.path.exists(rc.FFPROBE), "ffmpeg is not installed")
class HostileClients(rc.RtspCameraTest):
    auth = "1"

    def setUp(self):
        super().setUp()
        for addr in [HOSTILE_ADDR] + MORE_HOSTILE:
            status, _, err = rc.client(["ip", "addr", "replace", addr + "/24", "dev", "eth0"], 10)
            self.assertEqual(status, 0, err)

    def attacker(self, mode, count, sources=(HOSTILE_ADDR,)):
        a = Attacker(mode, count, sources)
        self.addCleanup(a.stop)
        return a

    def connections_from(self, addr):
        out = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :554 )"], capture_output=True,
                             text=True).stdout
        return len([l for l in out.splitlines() if re.search(r"\s%s:\d+\s*$" % re.escape(addr), l)])

    def timed_probe(self, transport="tcp"):
        start = time.monotonic()
        status, streams, err = rc.probe(self.url("1", "admin:tulip"), transport)
        return status, time.monotonic() - start, streams, err

    def test_slow_and_silent_connections_leave_room_for_players(self):
        attack = self.attacker("slow", 200)
        krvtest.wait_until(lambda: self.connections_from(HOSTILE_ADDR) >= 4, 20, "the attack holding slots")
        for transport in ("tcp", "udp", "tcp"):
            status, took, streams, err = self.timed_probe(transport)
            self.assertEqual(status, 0, "%s: %s" % (transport, err))
            self.assertTrue(any(s["codec_type"] == "video" for s in streams))
            self.assertLess(took, 5.0, transport)
        # The attacking host was held to its share of the connections that do not play.
        self.wait_syslog(r"from %s does not play, closed for a newer connection \(its address's share is full\)"
                         % re.escape(HOSTILE_ADDR))
        stats = attack.stop()
        self.assertGreater(stats["closed_by_camera"], 150, stats)  # refused at once, or cut
        # After the attack every slot comes back, and players play as before.
        krvtest.wait_until(lambda: self.connections_from(HOSTILE_ADDR) == 0, 10, "the attack's slots freed")
        status, took, streams, err = self.timed_probe()
        self.assertEqual(status, 0, err)
        self.assertTrue(self.camera.running())

    def test_half_open_connections_reopened_at_once_leave_room_for_players(self):
        """Connections that each send half a request and are opened again the moment the camera
        closes one: 16 from one host (its share of the connections that do not play is full, so
        its newest keep closing its oldest), then 24 from three hosts (more than the whole share
        of the connections that do not play). A player from another host plays in 9 of 10
        tries or more."""
        for sources, count in (([HOSTILE_ADDR], 16), ([HOSTILE_ADDR] + MORE_HOSTILE, 24)):
            with self.subTest(hosts=len(sources)):
                attack = Attacker("halfopen", count, sources)
                try:
                    krvtest.wait_until(lambda: sum(map(self.connections_from, sources)) >= 8, 20,
                                       "the attack holding connections")
                    results = [self.timed_probe() for _ in range(10)]
                finally:
                    stats = attack.stop()
                played = [status == 0 and any(s["codec_type"] == "video" for s in streams)
                          for status, took, streams, err in results]
                self.assertGreaterEqual(sum(played), 9, [err for status, took, streams, err in results])
                self.assertGreater(stats["closed_by_camera"], 2 * count, stats)  # the attack kept reopening
                krvtest.wait_until(lambda: sum(map(self.connections_from, sources)) == 0, 10,
                                   "the attack's connections closed")
        self.assertTrue(self.camera.running())

    def test_right_login_at_the_descriptor_limit_is_no_401(self):
        """camcored at its descriptor limit (one left for the connection): the account file
        cannot be opened, and the right login is answered 503, never 401; once descriptors are
        free again it plays."""
        pid = str(self.camera.pid)
        soft = subprocess.run(["prlimit", "--pid", pid, "--nofile", "-o", "SOFT", "--noheadings"], check=True,
                              capture_output=True, text=True).stdout.strip()
        answers = []
        def steady_count():
            """camcored's open descriptors, once the same twice 0.2 s apart."""
            last = None
            for _ in range(50):
                count = len(os.listdir("/proc/%s/fd" % pid))
                if count == last:
                    return count
                last = count
                time.sleep(0.2)
            return last
        for attempt in range(10):
            count = steady_count()
            subprocess.run(["prlimit", "--pid", pid, "--nofile=%d:" % (count + 1)], check=True)
            try:
                status, out, err = rc.client(["/usr/bin/python3", "-c", LOGIN_CLIENT, rc.CAMERA_ADDR], 30)
            finally:
                subprocess.run(["prlimit", "--pid", pid, "--nofile=%s:" % soft], check=True)
            self.assertEqual(status, 0, err)
            answers.append(out.strip())
            if answers[-1] == "503":
                break
        self.assertNotIn("401", answers)
        self.assertIn("503", answers)
        status, took, streams, err = self.timed_probe()
        self.assertEqual(status, 0, err)

    def test_logins_succeed_during_an_unauthenticated_flood(self):
        flood = self.attacker("flood", 6)
        for i in range(8):
            status, took, streams, err = self.timed_probe()
            self.assertEqual(status, 0, "login %d: %s" % (i, err))
        stats = flood.stop()
        self.assertGreater(stats["challenges"], 20, stats)

    def test_digest_headers_cannot_be_replayed_or_redirected(self):
        status, out, err = rc.client(["/usr/bin/python3", "-c", DIGEST_CLIENT, rc.CAMERA_ADDR, str(NONCE_LIFETIME)],
                                     60)
        self.assertEqual(status, 0, err)
        got = json.loads(out)
        self.assertEqual(got, {
            "first login": "200", "same header on a new connection": "401",
            "header for /1 opening /2": "401", "realm of the client": "401",
            "SETUP after a challenge": "401", "PLAY after a challenge": "401", "right login": "200",
            "expired nonce": "401", "stale": True, "login with the new nonce": "200",
        })


# One digest login with the right password on one connection: prints the status of the
# DESCRIBE that carries the credentials ("closed" when the camera closed the connection or
# did not answer).
LOGIN_CLIENT = r'''
import hashlib, re, socket, sys
camera = sys.argv[1]
uri = "rtsp://%s/1" % camera
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
s = socket.create_connection((camera, 554), timeout=3)
def req(cseq, extra=""):
    s.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (uri, cseq, extra)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            c = s.recv(4096)
        except socket.timeout:  # not even accepted: another descriptor was taken meanwhile
            return "closed"
        if not c:
            return "closed"
        data += c
    return data.decode(errors="replace")
r = req(1)
if r == "closed":
    print(r)
    sys.exit()
n = re.search(r'nonce="([0-9a-f]+)"', r).group(1)
resp = md5("%s:%s:%s" % (md5("admin:HD Camera/V1.0:tulip"), n, md5("DESCRIBE:" + uri)))
r = req(2, 'Authorization: Digest username="admin", realm="HD Camera/V1.0", nonce="%s", uri="%s", '
           'response="%s"\r\n' % (n, uri, resp))
print(r if r == "closed" else r.split(" ")[1])
'''

# Raw RTSP with digest credentials (RFC 2617 without qop, as players compute them), from the
# client namespace. Prints the status of each step as JSON.
DIGEST_CLIENT = r'''
import hashlib, json, re, socket, sys, time
camera, lifetime = sys.argv[1], float(sys.argv[2])
U1, U2 = "rtsp://%s/1" % camera, "rtsp://%s/2" % camera
REALM = "HD Camera/V1.0"
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

def conn():
    return socket.create_connection((camera, 554), timeout=10)

def req(s, method, uri, cseq, extra=""):
    s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, uri, cseq, extra)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        c = s.recv(4096)
        if not c:
            break
        data += c
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length: (\d+)", head)
    while m and len(body) < int(m.group(1)):
        body += s.recv(4096)
    return data.decode(errors="replace")

def status(r):
    return r.split(" ")[1] if r.startswith("RTSP/1.0 ") else r

def nonce(r):
    return re.search(r'nonce="([0-9a-f]+)"', r).group(1)

def auth(n, uri, realm=REALM, user="admin", pw="tulip"):
    response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, pw)), n, md5("DESCRIBE:" + uri)))
    return ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s"\r\n'
            % (user, realm, n, uri, response))

out = {}
a = conn()
n = nonce(req(a, "DESCRIBE", U1, 1))
captured = auth(n, U1)
out["first login"] = status(req(a, "DESCRIBE", U1, 2, captured))
b = conn()
r = req(b, "DESCRIBE", U1, 1, captured)
out["same header on a new connection"] = status(r)
nb = nonce(r)
out["header for /1 opening /2"] = status(req(b, "DESCRIBE", U2, 2, auth(nb, U1)))
out["realm of the client"] = status(req(b, "DESCRIBE", U1, 3, auth(nb, U1, realm="elsewhere")))
out["SETUP after a challenge"] = status(req(b, "SETUP", U1 + "/trackID=0", 4,
                                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
out["PLAY after a challenge"] = status(req(b, "PLAY", U1, 5, "Session: 1\r\n"))
out["right login"] = status(req(b, "DESCRIBE", U1, 6, auth(nb, U1)))
c = conn()
nc = nonce(req(c, "DESCRIBE", U1, 1))
end, cseq = time.monotonic() + lifetime + 0.5, 2
while time.monotonic() < end:  # the nonce ages; the connection is kept alive meanwhile
    req(c, "OPTIONS", U1, cseq)
    cseq += 1
    time.sleep(0.5)
r = req(c, "DESCRIBE", U1, cseq, auth(nc, U1))
out["expired nonce"] = status(r)
out["stale"] = "stale=true" in r
out["login with the new nonce"] = status(req(c, "DESCRIBE", U1, cseq + 1, auth(nonce(r), U1)))
print(json.dumps(out))
'''


if __name__ == "__main__":
    krvtest.main()
