"""Audio restart while streaming: rtsp_server_tool brings the pipeline, the audio capture of
the simulated card (spoken test audio) and the RTSP server up; a player in the client
namespace plays the main stream and logs the audio RTP packets. The audio is restarted
(KRV_AUDIO_RESTART, on SIGUSR1 of the tool) while it plays: the audio comes back on the same
session and its frames count from 0 again (RTP time stamp = frame sequence x 1024).
camcored itself has no built caller of the restart yet (web apply, audio tracking), hence the
tool with the camera's own pump, capture and server."""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

import krvtest

sys.path.insert(0, os.path.join(krvtest.SOURCE, "tools", "sim"))
import krvroot  # noqa: E402

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "rtsp_server_tool")
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtsp_rtp_reader.py")
NETNS_CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
FFPROBE = "/usr/bin/ffprobe"


class Packets:
    """The audio packets a player reports, gathered by a thread: (time, rtp seq, ts, bytes)."""

    def __init__(self, proc):
        self.proc = proc
        self.lock = threading.Lock()
        self.items = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 4:
                with self.lock:
                    self.items.append(tuple(float(p) if i == 0 else int(p) for i, p in enumerate(parts)))

    def snapshot(self):
        with self.lock:
            return list(self.items)


@unittest.skipUnless(os.path.exists(FFPROBE), "ffmpeg is not installed")
class AudioRestart(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if not krvroot.write_speech_wav(self.root.path("/sim/audio/mic.wav")):
            self.skipTest("espeak-ng or sox is not installed")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            self.skipTest("needs the client namespace of scripts/netns-run --two")
        self.tool = self.start([TOOL, "--main", "h:640x360:25:25:800", "--sub", "h:320x240:15:15:300"],
                               name="rtsp_server_tool", env={"IAVSIM_ENCODE": "auto"})
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=30)
        self.url = "rtsp://%s:554/1" % CAMERA_ADDR

    def test_probe_sees_aac_audio(self):
        p = subprocess.run([NETNS_CLIENT, FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                            "stream=codec_type,codec_name,sample_rate,channels", "-of", "csv=p=0", self.url],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("aac,audio,48000,2", p.stdout.replace(" ", ""), p.stdout)

    def test_restart_while_streaming_brings_audio_back_from_frame_zero(self):
        player = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", READER, self.url, "60"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            packets = Packets(player)
            krvtest.wait_until(lambda: len(packets.snapshot()) >= 100, 30, "audio packets before the restart")
            before = packets.snapshot()
            self.assertGreater(before[-1][2], 0)
            os.kill(self.tool.pid, signal.SIGUSR1)
            krvtest.wait_until(lambda: "audio restart" in self.tool.output(), 20, "the restart")
            self.assertIn("audio restart 0", self.tool.output())

            def restarted():
                items = packets.snapshot()[len(before):]
                drops = [i for i in range(1, len(items)) if items[i][2] < items[i - 1][2]]
                if not drops and items and items[0][2] < before[-1][2]:
                    drops = [0]
                return items[drops[0]:] if drops and len(items) - drops[0] >= 60 else None

            after = krvtest.wait_until(restarted, 30, "audio after the restart")
        finally:
            player.terminate()
            player.wait(10)
        # The frames count from 0 again: frame 0 goes into the encoder's priming (no output),
        # so the first AAC frame sent is frame 1; then they count on by one.
        self.assertEqual(after[0][2], 1024, after[:5])
        steps = [b[2] - a[2] for a, b in zip(after, after[1:])]
        self.assertTrue(all(s > 0 and s % 1024 == 0 for s in steps), steps)
        self.assertGreaterEqual(steps.count(1024), len(steps) * 9 // 10, steps)
        # The player's RTP sequence runs on: the same session carried the audio throughout.
        self.assertGreater(after[0][1], before[-1][1])
        self.assertTrue(all(p[3] > 0 for p in after))
        log = self.root.read("/sim/syslog.log")
        self.assertIn("go out aac get thread!!!", log)
        self.assertGreaterEqual(log.count("call faacEncOpen ok smp_rate=48000,channels=2"), 2)


if __name__ == "__main__":
    krvtest.main()
