"""The camera's microphone reaches the streams: camcored captures the simulated card (a test
signal of 440 Hz and 1 kHz, or spoken test audio) through ALSA, encodes AAC and a player in the
client namespace records the RTSP stream's audio; it decodes cleanly and carries the tones, or
the speech fed to the card."""
import math
import os
import struct
import sys
import unittest

import krvtest
from audiomatch import mono_samples, match_speech
from camera import CameraTest
from test_rtsp_camera import CAMERA_ADDR, FFMPEG, FFPROBE, client, factory, probe, set_keys

sys.path.insert(0, os.path.join(krvtest.SOURCE, "tools", "sim"))
import krvroot  # noqa: E402


def tone_power(samples, rate, freq):
    """Goertzel power of one frequency, normalised by the length."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + k * s1 - s2
        s2, s1 = s1, s0
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


class AudioCameraBase(CameraTest):
    """The camera streaming small pictures with audio on; `speech` feeds the card spoken
    test audio instead of the tones."""
    # The audio is what is checked; the video only has to flow: the replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []
    speech = False

    def setUp(self):
        super().setUp()
        if self.speech and not krvroot.write_speech_wav(self.root.path("/sim/audio/mic.wav")):
            self.skipTest("espeak-ng or sox is not installed")
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)

    def record(self, seconds, rate):
        """`seconds` of the main stream's audio recorded in the client namespace, decoded to
        mono 16-bit samples at `rate`."""
        url = "rtsp://%s:554/1" % CAMERA_ADDR
        out = self.root.path("/sim/audio/recorded.raw")
        rc, _, err = client([FFMPEG, "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", str(seconds), "-vn",
                             "-ac", "1", "-ar", str(rate), "-f", "s16le", "-y", out], 60)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.strip(), "", "decode errors")
        with open(out, "rb") as f:
            data = f.read()
        n = len(data) // 2
        return struct.unpack("<%dh" % n, data[:n * 2])


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class AudioCameraTest(AudioCameraBase):
    def test_recorded_audio_decodes_to_the_microphone_signal(self):
        url = "rtsp://%s:554/1" % CAMERA_ADDR
        rc, streams, err = probe(url, "tcp")
        self.assertEqual(rc, 0, err)
        audio = [s for s in streams if s["codec_type"] == "audio"]
        self.assertEqual(len(audio), 1, streams)
        self.assertEqual(audio[0]["codec_name"], "aac")
        self.assertEqual(int(audio[0]["channels"]), 2)
        out = self.root.path("/sim/audio/recorded.raw")
        rc, _, err = client([FFMPEG, "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-t", "10", "-vn",
                             "-ac", "1", "-ar", "48000", "-f", "s16le", "-y", out], 60)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.strip(), "", "decode errors")
        with open(out, "rb") as f:
            data = f.read()
        n = len(data) // 2
        self.assertGreater(n, 48000 * 8, "at least 8 s of audio")
        samples = struct.unpack("<%dh" % n, data[:n * 2])
        window = [x / 32768.0 for x in samples[48000 * 2:48000 * 4]]
        p440 = tone_power(window, 48000, 440)
        p1k = tone_power(window, 48000, 1000)
        p700 = tone_power(window, 48000, 700)
        self.assertGreater(p440, 50 * p700)
        self.assertGreater(p1k, 20 * p700)
        log = self.root.read("/sim/syslog.log")
        self.assertIn("call faacEncOpen ok smp_rate=48000,channels=2", log)


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class SpeechCameraTest(AudioCameraBase):
    speech = True

    def test_recorded_audio_decodes_to_the_fed_speech(self):
        rate = 8000
        samples = self.record(10, rate)
        # Frames dropped while a loaded machine stalls the pump shorten the recording.
        self.assertGreater(len(samples), rate * 6, "at least 6 s of audio")
        # The speech fed to the card, as the same mono signal at 8 kHz.
        reference = mono_samples(self.root.path("/sim/audio/mic.wav"), rate, [])
        # Coarse: the 10 ms loudness envelope finds where in the looped speech the recording
        # is; fine: the samples themselves correlate there. A frame dropped on a loaded machine
        # shifts the rest of the recording, so one window of three that matches both ways counts.
        results = match_speech(samples, reference, rate, (100, 250, 400))
        self.assertTrue(any(c_env > 0.9 and c > 0.8 for c, c_env, _, _ in results),
                        "sample and loudness envelope correlations: %s" % results)

if __name__ == "__main__":
    krvtest.main()
