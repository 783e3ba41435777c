#!/usr/bin/python3
"""The factory main stream (1080p, 8 Mbit/s, a key frame every second) plays over UDP from the
client host for fifteen seconds and decodes without an error: every datagram of every frame,
the key frames' bursts included, arrives, and the decoder finds nothing missing or corrupt.
The player's receive buffer (4 MB) holds seconds of the stream, so a player that a busy machine
holds up for a moment loses nothing of its own doing; what is checked is the camera's sending.
Then the camera's link goes down for 5 s: the UDP viewer's session outlives it (the camera's
sends fail with "network unreachable" meanwhile, told in one line) and the viewer gets video
again within 5 s of the link being back. Last the camera's address changes under eight UDP
viewers, which can never be reached from the old one: a new viewer at the new address plays
within 5 s."""
import os
import re
import subprocess
import time
import unittest

import krvtest
import test_rtsp_camera as rc
import test_rtsp_vanished as vanished

SECONDS = 15
NEW_ADDR = "10.77.0.5"  # the camera's address after the change
FPS = 30
# What a player logs for a lost or damaged stream: RTP sequence gaps, decoding errors and
# concealment, frames flagged corrupt.
LOSS = re.compile(r"(?i)missed \d+ packets|error|conceal|corrupt|max delay")


@unittest.skipUnless(os.path.exists(rc.FFMPEG), "ffmpeg is not installed")
class UdpPlayback(rc.RtspCameraTest):
    # The driver stand-in plays a pre-encoded loop: a machine busy with other work still gets
    # every frame at its time.
    iav_encode = "loop"

    def start_camera(self, env=None):
        self.root.write("/data/video.conf", rc.factory("video.conf"))
        return super().start_camera(env)

    def play(self, transport, seconds, extra=()):
        """The client host's player on the main stream's video: (exit status, decoded frames,
        picture size, log lines)."""
        argv = [rc.NETNS_CLIENT, rc.FFMPEG, "-nostdin", "-nostats", "-v", "warning", "-rtsp_transport", transport]
        argv += list(extra) + ["-i", self.url("1"), "-map", "0:v", "-t", str(seconds), "-f", "framecrc", "-"]
        p = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 120)
        frames = len([l for l in p.stdout.splitlines() if l and not l.startswith("#")])
        size = re.search(r"(?m)^#dimensions 0: (\S+)", p.stdout)
        return p.returncode, frames, size and size.group(1), p.stderr.splitlines()

    def test_main_stream_over_udp_decodes_without_errors(self):
        # The stand-in encodes its loop's frames live first, slowly on a busy machine.
        rc.krvtest.wait_until(lambda: self.play("tcp", 2)[1] >= FPS, 180, "the camera streaming at its frame rate")
        status, frames, size, log = self.play("udp", SECONDS, ["-buffer_size", str(4 << 20)])
        self.assertEqual(status, 0, "\n".join(log[-20:]))
        self.assertEqual(size, "1920x1080")
        self.assertEqual([l for l in log if LOSS.search(l)], [])
        # Generous: the player's start and a busy machine cost frames at the ends, none inside.
        self.assertGreaterEqual(frames, SECONDS * FPS // 2)
        self.udp_viewer_outlives_the_link_going_down()

    def udp_viewer(self):
        """A viewer over UDP that prints the video datagrams it got in each second; once it got
        some."""
        viewer = subprocess.Popen([rc.NETNS_CLIENT, "/usr/bin/python3", "-c", vanished.HOLDER, rc.CAMERA_ADDR],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (viewer.poll() is None and viewer.kill(), viewer.wait(), viewer.stdout.close()))
        krvtest.wait_until(lambda: int(viewer.stdout.readline()) > 0, 30, "the UDP viewer getting video")
        return viewer

    def udp_viewer_outlives_the_link_going_down(self):
        viewer = self.udp_viewer()
        routes = subprocess.run(["ip", "route", "show"], capture_output=True, text=True, check=True).stdout
        # The camera's link (this namespace's eth0) is down for 5 s, then up with its routes.
        subprocess.run(["ip", "link", "set", "eth0", "down"], check=True, timeout=10)
        self.addCleanup(lambda: subprocess.run(["ip", "link", "set", "eth0", "up"], timeout=10))
        self.wait_syslog(r"udp sends to [\d.]+:\d+ fail \[Network is unreachable\]", timeout=10)
        time.sleep(5)  # the outage itself
        subprocess.run(["ip", "link", "set", "eth0", "up"], check=True, timeout=10)
        for line in routes.splitlines():
            subprocess.run(["ip", "route", "replace"] + line.split(), capture_output=True, timeout=10)
        back = time.monotonic()
        # The seconds the viewer got nothing (the outage), then the first one with video again.
        krvtest.wait_until(lambda: int(viewer.stdout.readline()) == 0, 10, "the outage seen by the viewer")
        krvtest.wait_until(lambda: int(viewer.stdout.readline()) > 0, 5 + 2, "video again after the link is back")
        self.assertLess(time.monotonic() - back, 5 + 1)
        log = self.syslog()
        self.assertEqual(len(re.findall(r"datagrams are lost, the session goes on", log)), 1, "one line")
        self.assertNotIn("WORKER_STAT_ERROR", log)
        self.new_address_plays_beside_viewers_of_the_old(viewer)

    def new_address_plays_beside_viewers_of_the_old(self, viewer):
        viewers = [viewer] + [self.udp_viewer() for _ in range(7)]
        status, _, err = rc.probe(self.url("1"), "udp")
        self.assertIn("503", err)  # every place held by a viewer being served
        # The camera's address changes (within its subnet): the viewers' sessions can no
        # longer reach them, and nothing tells the camera that they went.
        routes = subprocess.run(["ip", "route", "show"], capture_output=True, text=True, check=True).stdout
        subprocess.run(["ip", "addr", "del", rc.CAMERA_ADDR + "/24", "dev", "eth0"], check=True, timeout=10)
        subprocess.run(["ip", "addr", "add", NEW_ADDR + "/24", "dev", "eth0"], check=True, timeout=10)
        for line in routes.splitlines():
            if line.startswith("default") or line.startswith("224."):
                subprocess.run(["ip", "route", "replace"] + line.split(), capture_output=True, timeout=10)
        changed = time.monotonic()
        for v in viewers:
            v.kill()

        def plays():
            status, streams, _ = rc.probe("rtsp://%s/1" % NEW_ADDR, "udp", timeout=10)
            return status == 0 and any(s["codec_type"] == "video" for s in streams)
        krvtest.wait_until(plays, 20, "a viewer at the new address playing")
        self.assertLess(time.monotonic() - changed, 5.0)
        self.assertEqual(len(re.findall(r"its place goes to a new viewer", self.syslog())), 1)


if __name__ == "__main__":
    unittest.main()
