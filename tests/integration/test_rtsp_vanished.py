"""Viewers that vanish free their places: eight viewers playing over UDP from a network
behind the client host (a router), whose network is taken away without a TEARDOWN or even a
closed connection, hold every player place until the camera finds their control connections
dead; then a ninth viewer plays (within 3 minutes at the camera's own timing, here scaled).
Live viewers that send no keep-alive of their own, or only their player's, keep playing over
the same time many times over."""
import os
import re
import signal
import subprocess
import time
import unittest

import krvtest
import test_rtsp_camera as rc

BEHIND = "10.78.0"  # the network behind the client host
ROUTER = BEHIND + ".1"

# Plays the main stream's video over UDP and then sends nothing more on its RTSP connection
# (no keep-alive at all); prints the RTP datagrams it got in each second, until killed.
HOLDER = r'''
import re, socket, sys, time
camera = sys.argv[1]
url = "rtsp://%s/1" % camera
rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rtp.bind(("0.0.0.0", 0))
port = rtp.getsockname()[1]
s = socket.create_connection((camera, 554), timeout=10)
def req(text):
    s.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length: (\d+)", head)
    while m and len(body) < int(m.group(1)):
        body += s.recv(4096)
    return head.decode()
req("DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % url)
r = req("SETUP %s/trackID=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=%d-%d\r\n\r\n"
        % (url, port, port + 1))
session = re.search(r"Session: (\d+)", r).group(1)
req("PLAY %s RTSP/1.0\r\nCSeq: 3\r\nSession: %s\r\n\r\n" % (url, session))
rtp.settimeout(1)
while True:
    n, end = 0, time.monotonic() + 1
    while time.monotonic() < end:
        try:
            rtp.recv(65536)
            n += 1
        except socket.timeout:
            pass
    print(n, flush=True)
'''


# GStreamer's RTSP source (its own keep-alives) over UDP or TCP into a sink that counts the
# video RTP packets; prints the count of each second, until killed.
GST = r'''
import sys, threading, time
import gi
gi.require_version("Gst", "1.0")
from gi.repository import Gst
Gst.init(None)
url, protocol = sys.argv[1], sys.argv[2]
pipe = Gst.parse_launch("rtspsrc location=%s protocols=%s latency=0 ! application/x-rtp,media=video ! "
                        "fakesink name=sink signal-handoffs=true sync=false" % (url, protocol))
count = [0]
pipe.get_by_name("sink").connect("handoff", lambda *a: count.__setitem__(0, count[0] + 1))
pipe.set_state(Gst.State.PLAYING)
while True:
    time.sleep(1)
    n, count[0] = count[0], 0
    print(n, flush=True)
'''
HAS_GST = subprocess.run(["/usr/bin/python3", "-c", "import gi; gi.require_version('Gst', '1.0')"],
                         capture_output=True).returncode == 0


@unittest.skipUnless(os.path.exists(rc.FFMPEG), "ffmpeg is not installed")
class VanishedViewers(rc.RtspCameraTest):
    def setUp(self):
        super().setUp()
        # A namespace for the network behind the client host, joined to it by a veth pair;
        # the client host routes between the camera and it. Once that link is gone, the
        # client host drops what comes for that network without a word (a blackhole), as a
        # router does for a network that went away.
        self.behind = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        self.addCleanup(lambda: (self.behind.kill(), self.behind.wait()))
        pid = self.behind.pid
        krvtest.wait_until(lambda: os.readlink("/proc/%d/ns/net" % pid) != os.readlink("/proc/self/ns/net"), 10,
                           "the namespace behind the client host")
        for argv in (["sysctl", "-qw", "net.ipv4.ip_forward=1"],
                     ["ip", "link", "add", "vw0", "type", "veth", "peer", "name", "vw1"],
                     ["ip", "link", "set", "vw1", "netns", str(pid)],
                     ["ip", "addr", "add", ROUTER + "/24", "dev", "vw0"],
                     ["ip", "link", "set", "vw0", "up"],
                     ["ip", "route", "add", "blackhole", BEHIND + ".0/24", "metric", "100"]):
            status, _, err = rc.client(argv, 10)
            self.assertEqual(status, 0, "%s: %s" % (argv, err))
        for argv in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", BEHIND + ".2/24", "dev", "vw1"],
                     ["ip", "link", "set", "vw1", "up"], ["ip", "route", "add", "default", "via", ROUTER]):
            subprocess.run(self.behind_argv(argv), check=True, timeout=10)

    def behind_argv(self, argv):
        return ["nsenter", "--target", str(self.behind.pid), "--net"] + argv

    def ffmpeg(self, argv_prefix, transport, seconds):
        argv = argv_prefix + [rc.FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-i",
                              self.url("1"), "-map", "0:v", "-c", "copy", "-t", str(seconds), "-f", "null", "-"]
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (p.poll() is None and p.kill(), p.wait()))
        return p

    def test_vanished_udp_viewers_free_their_places(self):
        scale = float(self.delay_scale)
        vanishing = [self.ffmpeg(self.behind_argv([]), "udp", 3600) for _ in range(8)]
        self.wait_syslog(r"plays, 8 of 8 player places held", timeout=60)
        status, _, err = rc.probe(self.url("1"), "udp")
        self.assertNotEqual(status, 0)
        self.assertIn("503", err)
        # Their network goes: first the link (nothing they do now reaches the camera), then
        # the viewers and their namespace.
        status, _, err = rc.client(["ip", "link", "del", "vw0"], 10)
        self.assertEqual(status, 0, err)
        gone = time.monotonic()
        for p in vanishing:
            p.send_signal(signal.SIGKILL)
            p.wait()
        self.behind.kill()
        self.behind.wait()
        # A ninth viewer plays within 3 minutes at the camera's timing.
        def plays():
            status, streams, _ = rc.probe(self.url("1"), "udp", timeout=20)
            return status == 0 and any(s["codec_type"] == "video" for s in streams)
        krvtest.wait_until(plays, 180 * scale + 30, "a ninth viewer playing")
        took = time.monotonic() - gone
        self.assertLess(took, 180 * scale + 30)
        # Not before the keep-alive could have found them: the places were held till then.
        self.assertGreater(took, 60 * scale)
        self.wait_syslog(r"select exception! Connection timed out", timeout=10)

        # Live viewers over the same kind of time many times over (10 minutes, scaled): a
        # client that sends nothing on its RTSP connection after PLAY, and players with their
        # own keep-alives, over UDP and TCP.
        seconds = int(600 * scale)
        counters = [[rc.NETNS_CLIENT, "/usr/bin/python3", "-c", HOLDER, rc.CAMERA_ADDR]]
        if HAS_GST:
            counters += [[rc.NETNS_CLIENT, "/usr/bin/python3", "-c", GST, self.url("1"), t] for t in ("udp", "tcp")]
        watched = []
        for argv in counters:
            p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.addCleanup(lambda p=p: (p.poll() is None and p.kill(), p.wait(), p.stdout.close()))
            watched.append(p)
        players = [self.ffmpeg([rc.NETNS_CLIENT], t, seconds) for t in ("udp", "tcp")]
        start = time.monotonic()
        counts = [[] for _ in watched]
        while time.monotonic() - start < seconds:
            for p, c in zip(watched, counts):
                c.append(int(p.stdout.readline()))
        for p in players:
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, err)
        # Each client got video in every one of the last seconds, long after keep-alive
        # would have ended a dead connection.
        for argv, c in zip(counters, counts):
            self.assertTrue(all(n > 0 for n in c[-5:]), (argv[-1], c))
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
