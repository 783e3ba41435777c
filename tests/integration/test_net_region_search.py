"""White-balance tuning, colour temperature, region, languages, the test output switch, Dante
and the VISCA-over-IP device search through the whole camera: camcored with the
microcontroller stand-in on ttyS2, the USB-side peer on ttyS3 and the autofocus stand-in,
driven from the client namespace over UDP 1259 and by a real broadcast to port 52380."""
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import unittest

import krvtest
from camera import CameraTest
import test_rtsp_camera as rtsp
from test_net_command import Client, CAMERA_ADDR, NETNS_CLIENT

FFPROBE = "/usr/bin/ffprobe"
ACK_DONE = r"90 4([12]) FF \| 90 5\1 FF"
CANNOT = r"90 6[12] 41 FF"

# Run in the client namespace: broadcasts each request (hex, one per argument) from port 50000
# to 255.255.255.255:52380 and prints every answer (hex, one per line) until the first answer
# or 10 s.
SEARCH_CLIENT = r"""
import select, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 50000))
for request in sys.argv[1:]:
    s.sendto(bytes.fromhex(request), ("255.255.255.255", 52380))
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    if select.select([s], [], [], deadline - time.monotonic())[0]:
        data, peer = s.recvfrom(2048)
        print(data.hex(), peer[0], flush=True)
        break
"""


def req(text):
    return text.encode("latin-1").hex()


class NetRegionSearchTest(CameraTest):
    mcu_args = ["--format", "7", "--no-notices"]
    READY = (r"arm finish init, last instruction", r"lens stop")

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/netport.conf", rtsp.set_keys(rtsp.factory("netport.conf"), {"rtsp_auth_en": "0"}))
        # The anti-flicker line lives in the image files' copies; camcored's own reader of
        # /data/image.conf does not take the key, so the running file gets it only once the
        # camera has started (test_settings_from_the_network).
        for f in ("/home/image_default.conf", "/home/conf_backup/image.conf"):
            self.root.write(f, rtsp.set_keys(rtsp.factory("image.conf"), {"antiflicker": "0"}))

    def bring_up(self):
        """Starts camcored (again) and waits until it takes network commands: the
        microcontroller's start-up exchange and the first lens stop of this run."""
        marks = [len(re.findall(p, self.syslog())) for p in self.READY]
        self.start_camera()
        for p, n in zip(self.READY, marks):
            krvtest.wait_until(lambda: len(re.findall(p, self.syslog())) > n, 60, p, interval=0.1)
        krvtest.wait_port(52381, udp=True, timeout=30)
        c = Client("udp", 1259)
        self.addCleanup(c.close)
        return c

    def ask(self, client, frame, want, timeout=10):
        """Sends a frame; its replies must match the regex list (joined by " | ")."""
        count = sum(w.count(" \\| ") + 1 for w in want)
        got = client.ask(frame, "%d@%g" % (count, krvtest.slow(timeout)))
        self.assertRegex(" | ".join(got), "^" + " \\| ".join(want) + "$", frame)

    def send_only(self, client, frame):
        """Sends a frame without waiting for anything."""
        self.assertEqual(client.ask(frame, "0@0"), [])

    def mcu_rx(self):
        with open(self.mcu) as f:
            return [l.split(None, 2)[2] for l in f.read().splitlines() if l.split(None, 2)[1:2] == ["rx"]]

    def test_settings_from_the_network(self):
        udp = self.bring_up()

        # White balance manual: every tuning command and inquiry is refused.
        self.ask(udp, "81 01 04 35 05 FF", [ACK_DONE])
        for frame in ("81 0A 11 9A 02 FF", "81 0A 11 9B 03 FF", "81 0A 01 12 05 FF", "81 0A 01 13 05 FF",
                      "81 01 04 12 00 00 00 05 FF", "81 01 04 13 00 00 00 05 FF", "81 09 01 12 FF",
                      "81 09 04 13 FF"):
            self.ask(udp, frame, [CANNOT])

        # Colour temperature: the reset goes to both lines; index 56 changes nothing.
        self.ask(udp, "81 01 04 20 02 FF", [ACK_DONE])
        self.ask(udp, "81 01 04 20 00 FF", [ACK_DONE])
        krvtest.wait_until(lambda: "81 01 04 20 02 08 FF" in self.mcu_rx(), 10, "the reset on the mcu line")
        # The USB side's peer logs what each read gave: this frame may follow another.
        krvtest.wait_log(self.usb_side, r"(?i)rx (.* )?81 01 04 20 02 08 ff")
        self.ask(udp, "81 01 04 20 03 08 FF", [ACK_DONE])
        self.ask(udp, "81 09 04 20 FF", ["90 50 28 FF"])

        # Region UA.
        self.root.write("/data/image.conf", rtsp.set_keys(rtsp.factory("image.conf"), {"antiflicker": "0"}))
        self.ask(udp, "81 0A 11 B0 03 FF", [CANNOT])
        self.assertFalse(self.root.exists("/data/country.conf"))
        self.ask(udp, "81 0A 11 B0 01 FF", [ACK_DONE])
        self.assertEqual(self.root.read("/data/country.conf"), 'default_country = "UA"')
        self.assertEqual(self.root.read("/home/conf_backup/country.conf"), 'default_country = "UA"')
        video = self.root.read("/data/video.conf")
        self.assertEqual(video, self.root.read("/home/conf_backup/video.conf"))
        self.assertIn('vinorm = "IMG_1080P50"', video)
        for key in ("fps_1", "fps_2", "gop_1", "gop_2"):
            self.assertIn('%s = "50"' % key, video)
        for f in ("/data/image.conf", "/home/image_default.conf", "/home/conf_backup/image.conf"):
            self.assertIn('antiflicker = "1"', self.root.read(f), f)
            self.assertNotIn('antiflicker = "0"', self.root.read(f), f)
        self.assertIn('ntp_time_zone = "GMT0"', self.root.read("/data/netport.conf"))
        self.ask(udp, "81 0B 11 FF", ["90 50 01 FF"])

        # Languages: the web language from param.conf; the OSD language to the last requester.
        self.root.write("/data/param.conf", 'default_language = "Deutsch"\n')
        self.ask(udp, "81 09 12 49 FF", ["90 50 06 FF"])
        first = Client("udp", 1259)
        self.addCleanup(first.close)
        self.mcu_control("silent on")
        self.send_only(first, "81 09 11 53 FF")
        self.send_only(udp, "81 09 11 53 FF")
        krvtest.wait_until(lambda: self.mcu_rx().count("81 09 11 53 FF") >= 2, 10, "both inquiries on the line")
        self.mcu_control("silent off")
        self.mcu_control("send 81 09 11 53 04 FF")
        self.ask(udp, "", ["90 50 04 FF"])
        # Had the first requester been answered, that answer would come before this one.
        self.ask(first, "81 09 12 49 FF", ["90 50 06 FF"])

        # Device search over a real broadcast from the client namespace.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            hw = fcntl.ioctl(s.fileno(), 0x8927, struct.pack("256s", b"eth0"))[18:24]  # SIOCGIFHWADDR
        mac = ":".join("%2X" % b for b in hw)
        bad_etx = req("\x02ENQ:network\xff\x04")
        bad_14th = req("\x02ENQ:network\x00\x05")
        good = req("\x02ENQ:network\xff\x03")
        p = subprocess.run([NETNS_CLIENT, "/usr/bin/python3", "-c", SEARCH_CLIENT, bad_etx, bad_14th, good],
                           capture_output=True, text=True, timeout=krvtest.slow(30))
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        self.assertEqual(len(lines), 1, p.stdout)
        data_hex, sender = lines[0].split()
        self.assertEqual(sender, CAMERA_ADDR)
        answer = bytes.fromhex(data_hex)
        self.assertEqual(answer[:1], b"\x02")
        self.assertEqual(answer[-1:], b"\x03")
        fields = answer[1:-1].split(b"\xff")
        self.assertEqual(fields[-1], b"")
        fields = [x.decode() for x in fields[:-1]]
        self.assertEqual(fields[0], "MAC:" + mac)
        self.assertEqual(fields[1], "MODEL:IPCARD")
        self.assertRegex(fields[2], r"^SOFTVERSION:\d+\.\d+\.\d+$")
        self.assertEqual(fields[3:], ["IPADR:" + CAMERA_ADDR, "MASK:255.255.255.0",
                                      "GATEWAY:" + os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3"),
                                      "NAME:M27.V  ", "WRITE:on"])
        self.assertIn("init search succeed broadcastfd", self.syslog())

    @unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
    def test_output_switch_restarts_the_pipeline(self):
        self.iav_encode = "loop"  # the stream only has to play: the replayed loop is enough
        udp = self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        rc, streams, err = rtsp.probe("rtsp://%s/1" % CAMERA_ADDR, "tcp")
        self.assertEqual(rc, 0, err)
        # HDMI only (hdmi_sdi 1) already: no reply, no restart (a reply would come before the
        # answer to the inquiry after it).
        self.send_only(udp, "81 11 30 00 00 FF")
        self.ask(udp, "81 09 13 49 FF", [r"90 50 0[01] FF"])
        self.ask(udp, "81 11 30 00 01 FF", [ACK_DONE], timeout=60)
        self.assertIn("net_visca_test_vo_output_func!!", self.syslog())
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)

        def plays():
            rc, streams, _ = rtsp.probe("rtsp://%s/1" % CAMERA_ADDR, "tcp")
            return rc == 0 and any(s["codec_type"] == "video" for s in streams)

        krvtest.wait_until(plays, 60, "the main stream playing after the switch")
        # Now SDI only: switching to SDI again does nothing.
        self.send_only(udp, "81 11 30 00 05 FF")
        self.ask(udp, "81 09 13 49 FF", [r"90 50 0[01] FF"])

    def test_dante_switch_reboots_once(self):
        self.root.write("/data/video.conf", rtsp.set_keys(self.root.read("/data/video.conf"), {"size_1": "PIC_HD720"}))
        udp = self.bring_up()
        self.send_only(udp, "81 0A 11 A8 00 01 FF")
        self.camera.wait(krvtest.slow(60))
        self.assertTrue(self.root.exists("/data/dante_flag"))
        self.assertIn("reboot -f\tnot run", self.cmd_log())
        self.assertIn("simulation: reboot recorded", self.syslog())
        # The first settings lines reached the settings-sync receiver well before the reboot,
        # which rewrote video.conf.
        video = self.root.read("/data/video.conf")
        # The HD size line comes as a bare word; it is stored quoted like the others.
        for line in ('profile = "highprofile"', 'vinorm = "IMG_1080P60"', 'protocol_1 = "H264"',
                     'size_1 = "PIC_HD1080"', 'fps_1 = "60"', 'bps_1 = "10240"'):
            self.assertIn(line, video)
        self.assertIn("get cmd: set_NDI_mode_HD", self.syslog())
        # Again after the restart: already on. A real reboot ends every program the camera
        # started (the autofocus program, the web server); here they are ended by hand.
        udp.close()
        ours = {p.pid for p in self.procs}
        for pid in krvtest.root_processes(self.root):
            if pid not in ours:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        udp = self.bring_up()
        self.ask(udp, "81 0A 11 A8 00 01 FF", [CANNOT])
        self.assertIn("dante already on", self.syslog())


if __name__ == "__main__":
    krvtest.main()
