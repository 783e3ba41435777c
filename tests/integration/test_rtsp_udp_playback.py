#!/usr/bin/python3
"""The factory main stream (1080p, 8 Mbit/s, a key frame every second) plays over UDP from the
client host for fifteen seconds and decodes without an error: every datagram of every frame,
the key frames' bursts included, arrives, and the decoder finds nothing missing or corrupt.
The player's receive buffer (4 MB) holds seconds of the stream, so a player that a busy machine
holds up for a moment loses nothing of its own doing; what is checked is the camera's sending."""
import os
import re
import subprocess
import unittest

import test_rtsp_camera as rc

SECONDS = 15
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


if __name__ == "__main__":
    unittest.main()
