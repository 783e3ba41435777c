"""Video power, outputs, freeze and tracking from the network: camcored with the
microcontroller stand-in (tools/sim/mcu_sim.py), the autofocus stand-in and the person tracker
stand-in, driven by a controller in the client namespace over UDP 1259. Standby answers, makes
its flag files, records the HDMI register write and the kills and stops the stream; the output
selection rewrites its settings and the tracker's start line and reboots; the HDMI/DVI switch
restarts the pipeline, which plays on; the freeze answer comes when the microcontroller gives
it; the tracking frames rewrite track.conf, reach the microcontroller and make the camera tell
the tracker it is back at its start position."""
import os
import re
import subprocess
import threading
import time
import unittest

import krvtest
from camera import CameraTest
import test_rtsp_camera as rtsp
from test_net_command import Client, CAMERA_ADDR, NETNS_CLIENT

FFPROBE = "/usr/bin/ffprobe"

ACK_DONE = r"^90 4([12]) FF \| 90 5\1 FF$"
CANNOT = r"^90 6[12] 41 FF$"

# Plays the main stream's video over RTSP/TCP and prints the time of every RTP packet.
RTP_READER = r"""
import socket, struct, sys, time
host = sys.argv[1]
url = "rtsp://%s/1" % host
s = socket.create_connection((host, 554), timeout=20)
f = s.makefile("rb")
def req(method, uri, cseq, extra=""):
    s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, uri, cseq, extra)).encode())
    status = f.readline().decode()
    headers = {}
    while True:
        line = f.readline().decode().strip()
        if not line:
            break
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    f.read(int(headers.get("content-length", "0")))
    if " 200 " not in status:
        raise SystemExit(status)
    return headers
req("DESCRIBE", url, 1, "Accept: application/sdp\r\n")
h = req("SETUP", url + "/trackID=0", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
session = h.get("session", "").split(";")[0]
req("PLAY", url, 3, "Session: %s\r\nRange: npt=0.000-\r\n" % session)
s.settimeout(None)
while True:
    head = f.read(4)
    if len(head) < 4:
        break
    if head[:1] != b"$":
        rest = f.readline()
        while rest.strip():
            rest = f.readline()
        continue
    length = struct.unpack(">H", head[2:4])[0]
    f.read(length)
    if head[1] == 0:
        print("rtp", flush=True)
"""


class RtpWatch:
    """The RTP reader in the client namespace; the time the last video packet came."""

    def __init__(self):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", "-c", RTP_READER, CAMERA_ADDR],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.count = 0
        self.last = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for _ in self.p.stdout:
            self.count += 1
            self.last = time.monotonic()

    def quiet_for(self, seconds):
        return self.last is not None and time.monotonic() - self.last > seconds

    def close(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


class NetVideoTrackCase(CameraTest):
    mcu_args = ["--format", "7"]
    tracker_args = ["--idle"]
    video_keys = {}

    def setUp(self):
        super().setUp()
        self.root.write("/home/conf_copy_file", "")
        backup = os.path.join(krvtest.SOURCE, "factory", "conf_backup")
        for name in os.listdir(backup):
            self.root.write("/data/" + name, rtsp.factory(name))
        self.root.write("/data/video.conf", rtsp.set_keys(rtsp.factory("video.conf"), dict({
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}, **self.video_keys)))
        self.root.write("/data/netport.conf", rtsp.set_keys(rtsp.factory("netport.conf"), {"rtsp_auth_en": "0"}))

    def bring_up(self):
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", 60)
        self.wait_syslog(r"init_vo is ok", 60)
        krvtest.wait_port(1259, udp=True)
        self.udp = Client("udp", 1259)
        self.addCleanup(self.udp.close)
        # Commands are served once the autofocus stand-in reported its first lens stop.
        krvtest.wait_until(lambda: re.match(r"^90 50", (self.udp.ask("81 09 04 47 FF") or [""])[0]), 30,
                           "the zoom inquiry answered")

    def ask(self, frame, replies=2, seconds=5):
        return " | ".join(self.udp.ask(frame, "%d@%g" % (replies, krvtest.slow(seconds))))

    def read(self, path):
        with open(self.root.path(path)) as f:
            return f.read()

    def mcu_rx(self, frame):
        return len(re.findall(r"rx %s\n" % frame, self.read("/sim/mcu.log")))

    def wait_mcu(self, frame, count=1, timeout=10):
        krvtest.wait_until(lambda: self.mcu_rx(frame) >= count, timeout, "the microcontroller got " + frame)


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
class StandbyTest(NetVideoTrackCase):
    iav_encode = "loop"  # the stream only has to flow and then fall silent: the loop is enough

    def test_standby_on_an_hdmi_camera(self):
        self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        rtp = RtpWatch()
        self.addCleanup(rtp.close)
        krvtest.wait_until(lambda: rtp.count > 10, 60, "RTP packets of the main stream")

        self.assertRegex(self.ask("81 01 04 00 03 FF"), ACK_DONE)
        self.assertTrue(os.path.exists(self.root.path("/dev/standby_all_off_flag")))
        self.assertTrue(os.path.exists(self.root.path("/dev/krv_standby_flag")))
        journal = self.cmd_log()
        for command in ("devmem 0xed080010 32 0x18840ff0", "killall -9 vin_check.sh", "killall -9 /home/autofocus"):
            self.assertIn(command, journal)
        self.assertEqual(self.mcu_rx("81 01 04 00 03 FF"), 1)
        # The frame pump is paused: the stream falls silent.
        krvtest.wait_until(lambda: rtp.quiet_for(3), 40, "the stream silent")

        self.assertRegex(self.ask("81 09 04 47 FF", 1), r"^90 60 41 FF$")  # an inquiry's: no socket
        self.assertRegex(self.ask("81 01 04 00 03 FF", 1), CANNOT)
        self.wait_mcu("81 01 04 00 03 FF", 2)
        self.assertIn("warning: video off again", self.syslog())


class OutputSelectionTest(NetVideoTrackCase):
    def test_both_outputs_rewrite_the_settings_and_reboot(self):
        self.root.write("/home/vin_check.sh", "#!/bin/sh\ncd /home\n./krv_person_track 21259 1 2 > /dev/null &\n",
                        0o755)
        self.bring_up()
        self.assertRegex(self.ask("81 0A 11 70 00 FF", 1), CANNOT)  # HDMI already
        self.assertIn("vo is HDMI,don't need change", self.syslog())
        self.assertEqual(self.ask("81 0A 11 70 12 FF", 1, 2), "")  # the camera reboots: no reply
        self.wait_syslog(r"simulation: reboot recorded, process ends", 30)
        self.camera.wait(krvtest.slow(20))
        self.assertIn('hdmi_sdi = "2"\n', self.read("/data/video.conf"))
        self.assertIn('hdmi_sdi = "2"\n', self.read("/home/conf_backup/video.conf"))
        self.assertEqual(self.read("/home/vin_check.sh"),
                         "#!/bin/sh\ncd /home\n./krv_person_track 21259 0 3 > /dev/null &\n")
        self.assertIn("reboot -f", self.cmd_log())
        self.assertEqual(self.mcu_rx("81 0A 11 70 12 FF"), 1)


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
class HdmiDviTest(NetVideoTrackCase):
    iav_encode = "loop"  # the stream only has to play: the replayed loop is enough

    def plays(self):
        rc, streams, _ = rtsp.probe("rtsp://%s/1" % CAMERA_ADDR, "tcp")
        return rc == 0 and any(s["codec_type"] == "video" for s in streams)

    def test_switch_restarts_the_pipeline_which_plays_on(self):
        self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        krvtest.wait_until(self.plays, 60, "the main stream plays")

        self.assertRegex(self.ask("81 01 04 AB 03 FF", 2, 60), ACK_DONE)
        self.assertTrue(os.path.exists(self.root.path("/data/krv_dvi_flag")))
        self.assertTrue(os.path.exists(self.root.path("/data/krv_dvi_init_flag")))
        self.assertIn("format_value after : ", self.syslog())
        self.wait_mcu("81 01 04 A5 10 FF")
        krvtest.wait_log(self.usb_side, r"(?i)rx (.* )?81 01 04 ab 03 ff")  # may share a read
        krvtest.wait_until(self.plays, 60, "the main stream plays after the switch to DVI")
        self.assertEqual(self.ask("81 09 04 AB FF", 1), "90 50 03 FF")

        self.assertRegex(self.ask("81 01 04 AB 02 FF", 2, 60), ACK_DONE)
        self.assertFalse(os.path.exists(self.root.path("/data/krv_dvi_flag")))
        self.assertFalse(os.path.exists(self.root.path("/data/krv_dvi_init_flag")))
        krvtest.wait_until(self.plays, 60, "the main stream plays after the switch to HDMI")
        # HDMI again: nothing to do and no reply; the next answer is the inquiry's.
        restarts = self.syslog().count("format_value after : ")
        self.assertEqual(self.udp.ask("81 01 04 AB 02 FF", 0), [])
        self.assertEqual(self.ask("81 09 04 AB FF", 1), "90 50 02 FF")
        self.assertEqual(self.syslog().count("format_value after : "), restarts)


class FreezeAndTrackingTest(NetVideoTrackCase):
    def value(self, key):
        m = re.search(r'(?m)^%s = "([^"]*)"$' % re.escape(key), self.read("/data/track.conf"))
        return m.group(1) if m else None

    def test_freeze_waits_for_the_microcontroller(self):
        self.bring_up()
        # The stand-in sends the request back; the serial freeze command answers the client.
        self.assertRegex(self.ask("81 01 04 62 02 FF", 2, 10), ACK_DONE)
        self.wait_syslog(r"replay: send freeze")
        self.assertEqual(self.mcu_rx("81 01 04 62 02 FF"), 1)
        # The same state again: answered at once, the microcontroller is not asked.
        self.assertRegex(self.ask("81 01 04 62 02 FF"), ACK_DONE)
        self.assertIn("the same as latest enable:1", self.syslog())
        self.assertEqual(self.mcu_rx("81 01 04 62 02 FF"), 1)
        self.assertRegex(self.ask("81 01 04 62 03 FF", 2, 10), ACK_DONE)
        self.assertEqual(self.mcu_rx("81 01 04 62 03 FF"), 1)

    def test_tracking_frames(self):
        self.bring_up()
        body_levels = self.mcu_rx("81 0A 0F 01 00 01 FF")
        for frame, key, value in (("81 0A 0F 01 02 00 FF", "tracking.auto_zoom", "0"),
                                  ("81 0A 0F 01 04 0A FF", "tracking.return_preset_time", "10"),
                                  ("81 0A 0F 01 06 96 FF", "tracking.top_control_thresh", "150")):
            self.assertRegex(self.ask(frame), ACK_DONE, frame)
            self.assertEqual(self.value(key), value, frame)
        # Each accepted frame reloaded the file: its body level went to the microcontroller.
        self.wait_mcu("81 0A 0F 01 00 01 FF", body_levels + 3)
        for frame in ("81 0A 0F 01 05 03 FF", "81 0A 0F 01 08 00 01 02 0C FF", "81 0A 04 16 02 FF"):
            self.assertEqual(self.ask(frame, 1), "90 60 02 FF", frame)

        self.assertRegex(self.ask("81 0A 04 3F 02 07 01 02 03 FF"), ACK_DONE)
        self.wait_mcu("81 01 04 3F 02 03 01 02 07 FF")
        self.assertRegex(self.ask("81 0A 04 3F 02 00 00 04 BA 00 FF"), ACK_DONE)
        self.assertEqual(self.value("region.preset"), "186")

        # The microcontroller's copy of a feature frame runs the same handler.
        self.mcu_control("send 81 0A 0F 01 03 00 FF")
        krvtest.wait_until(lambda: self.value("tracking.auto_tilt") == "0", 10, "auto_tilt 0 from the serial line")

        # The return action: the camera goes back to its start position and tells the tracker.
        self.assertRegex(self.ask("81 01 0F 00 00 02 FF", 2, 10), ACK_DONE)
        krvtest.wait_log(self.tracker, r"notice 81 01 0F 00 00 03 FF", timeout=10)


if __name__ == "__main__":
    krvtest.main()
