"""A viewer that stops reading costs the other viewers nothing: one RTSP client plays the main
stream over TCP and then never reads again, while seven players decode it. The seven decode
their ten seconds without an error, and the camera drops the stalled connection (its send
queue overflowed and it took nothing for the stall limit) instead of waiting for it.
Then eight viewers over TCP whose host vanishes (its address is gone: nothing they are sent is
acknowledged, nothing tells the camera) give way to a new viewer, which plays within 5 s; while
they were being served, none of them gave way."""
import os
import re
import signal
import subprocess
import time
import unittest

import krvtest
import test_rtsp_camera as rc

STALLED_ADDR = "10.77.0.4"  # a second address of the client namespace: the stalled viewer's host
SECONDS = 10
FPS = 30

# Plays the main stream with RTP interleaved in its RTSP connection from the given source
# address. "stall": says "playing", then reads nothing more until its standard input closes (a
# tiny receive buffer makes the camera's send queue fill fast); then it reads what is left and
# says whether the camera ended the connection. "read": reads all it is sent, saying "playing"
# once media came, until killed.
CLIENT = r'''
import socket, sys
camera, source, mode = sys.argv[1], sys.argv[2], sys.argv[3]
s = socket.socket()
if mode == "stall":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.bind((source, 0))
s.settimeout(10)
s.connect((camera, 554))
url = "rtsp://%s/1" % camera
def req(text):
    s.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(1)
    head = data.decode()
    n = 0
    for line in head.split("\r\n"):
        if line.lower().startswith("content-length:"):
            n = int(line.split(":")[1])
    while n > 0:
        n -= len(s.recv(n))
    assert head.startswith("RTSP/1.0 200"), head
    return head
req("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % url)
head = req("SETUP %s/trackID=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n" % url)
session = [l for l in head.split("\r\n") if l.startswith("Session:")][0].split(":")[1].split(";")[0].strip()
play = "PLAY %s RTSP/1.0\r\nCSeq: 3\r\nSession: %s\r\n\r\n" % (url, session)
if mode == "read":
    req(play)
    got = 0
    while got < 100000:
        got += len(s.recv(65536))
    print("playing", flush=True)
    while s.recv(65536):
        pass
    sys.exit(0)
s.sendall(play.encode())
print("playing", flush=True)
sys.stdin.read()
s.settimeout(5)
ended = False
try:
    while True:
        if not s.recv(65536):
            ended = True
            break
except (ConnectionResetError, BrokenPipeError):
    ended = True
except socket.timeout:
    pass
print("ended" if ended else "open", flush=True)
'''


@unittest.skipUnless(os.path.exists(rc.FFMPEG), "ffmpeg is not installed")
class StalledViewer(rc.RtspCameraTest):
    # The driver stand-in plays a pre-encoded loop: a machine busy with other work still gets
    # every frame at its time, so the players' frame counts measure the camera's sending only.
    iav_encode = "loop"

    def setUp(self):
        super().setUp()
        status, _, err = rc.client(["ip", "addr", "replace", STALLED_ADDR + "/24", "dev", "eth0"], 10)
        self.assertEqual(status, 0, err)

    def start_camera(self, env=None):
        # A main stream fast enough that the stalled viewer's send queue overflows within
        # seconds.
        self.root.write("/data/video.conf", rc.set_keys(self.root.read("/data/video.conf"), {"bps_1": "6000"}))
        return super().start_camera(env)

    def warm(self):
        """Whether a short player decodes nearly every frame: the driver stand-in has made its
        loop (it encodes the loop's frames live first, slowly on a busy machine)."""
        argv = [rc.NETNS_CLIENT, rc.FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                self.url("1"), "-map", "0:v", "-t", "2", "-f", "framecrc", "-"]
        p = subprocess.run(argv, capture_output=True, text=True, timeout=60)
        return len([l for l in p.stdout.splitlines() if l and not l.startswith("#")]) >= FPS

    def player(self, here):
        """A player decoding the main stream over TCP: from the client host, or (here) from
        the camera's own namespace as a second host. One line per decoded frame."""
        argv = ([] if here else [rc.NETNS_CLIENT]) + [
            rc.FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", self.url("1"), "-map", "0:v",
            "-t", str(SECONDS), "-f", "framecrc", "-"]
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (p.poll() is None and p.kill(), p.wait()))
        return p

    def connections_from(self, addr):
        out = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :554 )"], capture_output=True,
                             text=True).stdout
        return len([l for l in out.splitlines() if re.search(r"\s%s:\d+\s*$" % re.escape(addr), l)])

    def test_seven_players_decode_while_a_stalled_viewer_is_dropped(self):
        krvtest.wait_until(self.warm, 120, "the camera streaming at its frame rate")
        stalled = subprocess.Popen([rc.NETNS_CLIENT, "/usr/bin/python3", "-c", CLIENT, rc.CAMERA_ADDR,
                                    STALLED_ADDR, "stall"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (stalled.poll() is None and stalled.kill(), stalled.wait()))
        self.assertEqual(stalled.stdout.readline().strip(), "playing")
        # Four players from the client host, three from the camera's namespace as another host;
        # with the stalled viewer every player place is taken.
        players = [self.player(here=i >= 4) for i in range(7)]
        # The stalled viewer is dropped by the send-queue rule while the players play.
        self.wait_syslog(r"rtptcp tx queue full,drop!", timeout=60)
        krvtest.wait_until(lambda: self.connections_from(STALLED_ADDR) == 0, 30, "the stalled viewer dropped")
        results = []
        for p in players:
            out, err = p.communicate(timeout=SECONDS + 60)
            results.append((p.returncode, err.strip(), len([l for l in out.splitlines() if l and not l.startswith("#")])))
        for i, (status, err, frames) in enumerate(results):
            self.assertEqual(status, 0, "player %d: %s" % (i, err[-1000:]))
            self.assertEqual(err, "", "player %d decoded with errors" % i)
            # Nearly the whole time: a player decodes from the first key frame it gets, and a
            # busy machine may start it late.
            self.assertGreaterEqual(frames, (SECONDS - 3) * FPS, "player %d of %s" % (i, results))
        stalled.stdin.close()
        self.assertEqual(stalled.stdout.readline().strip(), "ended")
        # The drop is one line, not one per frame of the stall.
        self.assertEqual(len(re.findall(r"tx queue full", self.syslog())), 1)
        # Dropped by the stall limit or, first at the test's scaled keep-alive times, by the
        # kernel's bound for unacknowledged data: in one line at most either way.
        self.assertLessEqual(len(re.findall(r"took nothing for 10 s with its send queue full", self.syslog())), 1)
        self.assertTrue(self.camera.running())
        self.vanished_holders_give_way()

    def vanished_holders_give_way(self):
        krvtest.wait_until(lambda: self.connections_from(rc.CAMERA_ADDR) == 0, 30, "the players gone")
        holders = []
        for _ in range(8):
            p = subprocess.Popen([rc.NETNS_CLIENT, "/usr/bin/python3", "-c", CLIENT, rc.CAMERA_ADDR,
                                  STALLED_ADDR, "read"], stdout=subprocess.PIPE, text=True)
            self.addCleanup(lambda p=p: (p.poll() is None and p.kill(), p.wait(), p.stdout.close()))
            holders.append(p)
        for p in holders:
            self.assertEqual(p.stdout.readline().strip(), "playing")
        # Viewers that take their data hold their places: a ninth is refused, none gives way.
        status, _, err = rc.probe(self.url("1"), "tcp")
        self.assertNotEqual(status, 0)
        self.assertIn("503", err)
        self.assertNotIn("its place goes to a new viewer", self.syslog())
        # Their host vanishes: its address goes, so what the camera sends them is dropped by the
        # client host without a word, and they can say nothing more.
        status, _, err = rc.client(["ip", "addr", "del", STALLED_ADDR + "/24", "dev", "eth0"], 10)
        self.assertEqual(status, 0, err)
        gone = time.monotonic()
        for p in holders:
            p.send_signal(signal.SIGKILL)
            p.wait()

        def plays():
            status, streams, _ = rc.probe(self.url("1"), "tcp", timeout=10)
            return status == 0 and any(s["codec_type"] == "video" for s in streams)
        krvtest.wait_until(plays, 20, "a new viewer playing")
        self.assertLess(time.monotonic() - gone, 5.0)
        self.assertEqual(len(re.findall(r"its place goes to a new viewer", self.syslog())), 1)
        # The others are freed by the stall limit (or the bound for unacknowledged data), one
        # line each at most.
        krvtest.wait_until(lambda: self.connections_from(STALLED_ADDR) == 0, 60, "the vanished viewers freed")
        self.assertLessEqual(len(re.findall(r"took nothing for 10 s", self.syslog())), 1 + 7)
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
