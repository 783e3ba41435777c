"""Exposure, colour, picture and encoder settings from a controller, and the web apply: camcored
with the microcontroller stand-in (tools/sim/mcu_sim.py) and a peer on the USB-side line,
driven over UDP 1259, TCP 5678 and VISCA over IP from the client namespace. For each frame the
test reads the reply bytes, the frame both controllers' lines received, the settings-sync line
in /data/image.conf or /data/video.conf and the value the camera reports back. The encoder
group plays the streams with ffprobe around an encoder reset, a gamma switch to HLG and the
web apply's three video paths; the microcontroller's network-info request draws the page."""
import json
import os
import re
import socket
import subprocess
import time
import unittest

import krvtest
from camera import CameraTest
from test_net_command import Client
from test_preset_recall import Controller
from test_rtsp_camera import FFPROBE, client, factory, set_keys
from test_ts_outputs import SLT, SrtTest, srt_url

CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
ACK_DONE = [r"90 4[12] FF", r"90 5[12] FF"]
SYNTAX = [r"90 60 02 FF"]
CANNOT = [r"90 6[12] 41 FF"]


def matches(got, want):
    return len(got) == len(want) and all(re.fullmatch(w, g) for w, g in zip(want, got))


class SettingsCamera(CameraTest):
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))

    def bring_up(self):
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)
        self.wait_syslog(r"init_vo is ok", timeout=30)
        krvtest.wait_port(1259, udp=True)
        krvtest.wait_port(52381, udp=True)

    def controller(self, mode):
        c = Client("tcp", 5678) if mode == "tcp" else Controller(mode)
        self.addCleanup(c.close)
        return c

    def mcu_rx(self):
        with open(self.mcu) as f:
            return [l.split(" rx ", 1)[1].strip().upper() for l in f if " rx " in l]

    def usb_rx(self):
        with open(self.usb_side) as f:
            return [l.split(" rx ", 1)[1].strip().upper() for l in f if " rx " in l]

    def wait_forwarded(self, frame):
        krvtest.wait_until(lambda: frame in self.mcu_rx(), 5, "%s on the microcontroller's line" % frame)
        krvtest.wait_until(lambda: frame in " ".join(self.usb_rx()), 5, "%s on the USB-side line" % frame)

    def osd_page(self):
        path = self.root.path("/sim/osd_page.txt")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def conf_value(self, name, key):
        m = re.search(r'(?m)^%s = "([^"]*)"' % re.escape(key), self.root.read(name))
        return m.group(1) if m else None

    def wait_conf(self, name, key, value):
        krvtest.wait_until(lambda: self.conf_value(name, key) == value, 10, '%s = "%s" in %s' % (key, value, name))


class ImageCommands(SettingsCamera):
    def test_frames_per_family_over_every_channel(self):
        self.bring_up()
        krvtest.wait_port(5678, CAMERA_ADDR)
        for mode in ("udp", "tcp", "visca-ip"):
            c = self.controller(mode)
            table = [
                # (frame, replies, forwarded to both lines, (file, key, value) synced, inquiry, answer)
                ("81 01 04 39 0C FF", SYNTAX, None, None, None, None),
                ("81 01 04 39 03 FF", ACK_DONE, "81 01 04 39 03 FF", None, "81 09 04 39 FF", "90 50 03 FF"),
                ("81 01 04 4C 00 00 01 00 FF", CANNOT, None, None, None, None),
                ("81 01 04 4C 00 00 00 09 FF", ACK_DONE, "81 01 04 4C 00 00 00 09 FF", None,
                 "81 09 04 4C FF", "90 50 00 00 00 09 FF"),
                ("81 01 04 0C 02 FF", ACK_DONE, "81 01 04 4C 00 00 00 0A FF", None,
                 "81 09 04 4C FF", "90 50 00 00 00 0A FF"),
                ("81 01 04 A2 00 00 00 09 FF", ACK_DONE, "81 01 04 A2 00 00 00 09 FF",
                 ("/data/image.conf", "contrast", "9"), "81 09 04 A2 FF", "90 50 00 00 00 09 FF"),
                ("81 01 04 02 05 FF", [], None, None, None, None),
                ("81 01 04 02 00 FF", ACK_DONE, "81 01 04 42 00 00 00 06 FF",
                 ("/data/image.conf", "sharpness", "6"), "81 09 04 42 FF", "90 50 00 00 00 06 FF"),
                ("81 01 04 4F 00 00 00 0F FF", ACK_DONE, "81 01 04 4F 00 00 00 0F FF",
                 ("/data/image.conf", "hue", "15"), "81 09 04 4F FF", "90 50 00 00 00 0F FF"),
                ("81 01 04 44 00 00 00 00 FF", ACK_DONE, "81 01 04 44 00 00 00 00 FF", None,
                 "81 09 04 44 FF", "90 50 00 00 00 00 FF"),
                ("81 01 04 4D 00 00 00 0B FF", ACK_DONE, "81 01 04 4D 00 00 00 0B FF", None,
                 "81 09 04 4D FF", "90 50 00 00 00 0B FF"),
                ("81 09 11 55 FF", [r"90 50 FF FF"], None, None, None, None),
            ]
            for frame, want, forwarded, synced, inquiry, answer in table:
                before = len(self.mcu_rx())
                # A TCP client cuts the byte stream at every FF, also inside a frame.
                count = sum(w.count("FF") for w in want) if mode == "tcp" else len(want)
                got = c.ask(frame, count)
                self.assertRegex(" ".join(got), "^%s$" % " ".join(want), "%s %s" % (mode, frame))
                if forwarded:
                    self.wait_forwarded(forwarded)
                else:
                    time.sleep(0.1)
                    self.assertNotIn(frame, self.mcu_rx()[before:], "%s %s" % (mode, frame))
                if synced:
                    self.wait_conf(*synced)
                if inquiry:
                    self.assertEqual(c.ask(inquiry), [answer], "%s %s" % (mode, inquiry))

    def test_ae_mode_acks_before_the_switch_and_completes_later(self):
        self.bring_up()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            s.sendto(bytes.fromhex("81 01 04 39 0D FF".replace(" ", "")), (CAMERA_ADDR, 1259))
            ack = s.recv(16)
            t0 = time.monotonic()
            done = s.recv(16)
            t1 = time.monotonic()
        self.assertRegex(ack.hex(" ").upper(), r"^90 4[12] FF$")
        self.assertRegex(done.hex(" ").upper(), r"^90 5[12] FF$")
        self.assertGreaterEqual(t1 - t0, 0.08)

    def test_network_info_page(self):
        self.bring_up()
        self.mcu_control("send 81 0B 01 16 FF")
        krvtest.wait_until(lambda: (self.osd_page() or "").startswith("IP:     %s\n" % CAMERA_ADDR), 10,
                           "the network-info page")
        page = self.osd_page()
        self.assertIn("\nGateWay:", page)
        self.assertIn("\nNetmask:255.255.255.0\n", page)
        krvtest.wait_until(lambda: self.osd_page() == "", 10, "the page hidden")
        self.assertIn("hide fb.", self.syslog())
        # With eth0 down the three lines say "Error". The namespace serves the next tests:
        # the link and its default route come back afterwards.
        route = subprocess.run(["ip", "-4", "route", "show", "default"], capture_output=True, text=True).stdout.split()

        def link_up():
            subprocess.run(["ip", "link", "set", "eth0", "up"], check=True)
            if route:
                subprocess.run(["ip", "route", "replace"] + route, check=True)

        self.addCleanup(link_up)
        subprocess.run(["ip", "link", "set", "eth0", "down"], check=True)
        self.mcu_control("send 81 0B 01 16 FF")
        krvtest.wait_until(lambda: (self.osd_page() or "").startswith(
            "IP:     Error\nGateWay:Error\nNetmask:Error"), 10, "the error page")


@unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
class EncoderCommands(SettingsCamera):
    # Sizes, key frames and the driver's journal are checked; pictures need not move: the
    # replayed loop is enough.
    iav_encode = "loop"

    def video(self, path="1"):
        rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                               "-select_streams", "v", "-show_entries", "stream=width,height,r_frame_rate",
                               "-of", "json", "rtsp://%s/%s" % (CAMERA_ADDR, path)], 60)
        self.assertEqual(rc, 0, err)
        s = json.loads(out)["streams"][0]
        return s["width"], s["height"]

    def profile(self, path="1"):
        """The H.264 profile the stream's parameter sets name, as ffprobe reads it."""
        rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                               "-select_streams", "v", "-show_entries", "stream=profile",
                               "-of", "json", "rtsp://%s/%s" % (CAMERA_ADDR, path)], 60)
        self.assertEqual(rc, 0, err)
        return json.loads(out)["streams"][0]["profile"]

    def key_frame(self, path="1"):
        """The size of the first frame a player decodes (a key frame)."""
        rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                               "-analyzeduration", "0", "-probesize", "32768", "-select_streams", "v",
                               "-read_intervals", "%+#1", "-show_entries", "frame=width,height,key_frame",
                               "-of", "json", "rtsp://%s/%s" % (CAMERA_ADDR, path)], 30)
        self.assertEqual(rc, 0, err)
        frames = json.loads(out)["frames"]
        self.assertEqual(frames[0]["key_frame"], 1)
        return frames[0]["width"], frames[0]["height"]

    def iav_log(self):
        return self.root.read("/sim/iav.log")

    def web_apply(self, frame, file=None, values=None):
        """Rewrites a configuration file as the web programs do and sends the apply frame to
        the command loopback."""
        if file:
            self.root.write(file, set_keys(self.root.read(file), values))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex(frame.replace(" ", "")), ("127.0.0.1", 1259))

    def failure_lamp_count(self):
        """How often the status lamp's failure colour (line 31) was switched on."""
        return len(re.findall(r"(?m) 31 high$", self.root.read("/sim/gpio.log")))

    def applied(self, count_before, pattern="get cmd: net_visca_web_apply_button_func", n=1):
        krvtest.wait_until(lambda: self.syslog().count(pattern) >= count_before + n, 20, pattern)

    def test_encoder_commands_and_reset(self):
        self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        self.assertEqual(self.video(), (640, 360))
        udp = self.controller("udp")
        self.assertEqual(udp.ask("81 19 06 55 AA 00 00 FF"), ["88 19 06 55 AA 00 00 00 02 08 00 00 01 06 08 FF"])
        self.assertEqual(udp.ask("81 19 06 55 AA 00 02 FF"), ["88 19 06 55 AA 00 02 00 03 0E 08 FF"])
        # A frame-rate set of 0 is stored as 1, synced, and not answered.
        self.assertEqual(udp.ask("81 0B 01 04 02 00 00 00 00 FF", 0), [])
        self.wait_conf("/data/video.conf", "fps_1", "1")
        self.assertEqual(udp.ask("81 19 06 55 AA 00 01 FF"), ["88 19 06 55 AA 00 01 01 FF"])
        self.assertEqual(udp.ask("81 0B 01 04 02 00 00 01 09 FF", 0), [])
        self.wait_conf("/data/video.conf", "fps_1", "25")
        # The H.264 profile command sends its settings line as a bare word: stored quoted, so
        # the profile outlives the encoder reset, which reads the file again.
        self.assertEqual(udp.ask("81 19 06 55 AA 00 04 FF"), ["88 19 06 55 AA 00 04 01 FF"])
        self.assertEqual(self.profile(), "Main")
        self.assertEqual(udp.ask("81 0B 01 06 08 02 FF", 0), [])
        self.wait_conf("/data/video.conf", "profile", "highprofile")
        # The encoder reset takes the stored size and profile: ffprobe reads the size, the
        # profile inquiry the profile.
        self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {"size_1": "PIC_HD720"}))
        self.assertEqual(udp.ask("81 0B 01 04 10 FF", 0), [])
        self.wait_syslog(r"KRV_VIDEO_RESTART width=1280,height=720  3")
        self.assertEqual(self.video(), (1280, 720))
        self.assertEqual(udp.ask("81 19 06 55 AA 00 04 FF"), ["88 19 06 55 AA 00 04 02 FF"])
        self.assertEqual(self.profile(), "High")
        self.assertEqual(self.video("2"), (320, 240))

        # Gamma 7 with HLG off restarts the pipeline, then answers; the stream plays on.
        restarts = self.syslog().count("vuktime leave")
        self.assertTrue(matches(udp.ask("81 01 04 5B 07 FF", 2, 30), ACK_DONE))
        self.assertGreater(self.syslog().count("vuktime leave"), restarts)
        self.assertEqual(self.video(), (1280, 720))
        # Another standard curve while HLG is off answers at once, without a restart.
        restarts = self.syslog().count("vuktime leave")
        self.assertTrue(matches(udp.ask("81 01 04 5B 03 FF", 2), ACK_DONE))
        self.assertEqual(self.syslog().count("vuktime leave"), restarts)

    def test_web_apply_video_paths(self):
        self.bring_up()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        self.assertEqual(self.video(), (640, 360))

        # Only the bit rate: a live update, no encoder stop.
        n, log = self.syslog().count("get cmd: net_visca_web_apply_button_func"), len(self.iav_log())
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"bps_1": "1500"})
        self.applied(n)
        self.wait_syslog(r"set vo to (hdmi|sdi)")
        self.assertNotIn("STOP_ENCODE", self.iav_log()[log:])
        self.assertNotIn("restart encode only", self.syslog())

        # The size: an encoder-only restart; players read the new size.
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"size_1": "PIC_HD720"})
        self.wait_syslog(r"restart encode only!!!")
        self.wait_syslog(r"KRV_VIDEO_RESTART width=1280,height=720  3")
        self.assertEqual(self.video(), (1280, 720))

        # An encoder stop that fails: the pump and the OSD come back, the failure lamp is lit,
        # and the next apply works.
        self.root.write("/sim/iav_fail_once.STOP_ENCODE", "")
        n = self.syslog().count("InitOSD finished!")
        lamp = self.failure_lamp_count()
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"size_1": "PIC_640_360"})
        self.wait_syslog(r"venc stop failed,return")
        krvtest.wait_until(lambda: self.syslog().count("InitOSD finished!") > n, 20, "the OSD rebuilt")
        self.assertGreater(self.failure_lamp_count(), lamp)
        self.assertEqual(self.video(), (1280, 720))
        # A start that fails closes the device; the next apply brings the pipeline up again.
        self.root.write("/sim/iav_fail_once.START_ENCODE", "")
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"size_1": "PIC_VGA"})
        self.wait_syslog(r"krv_start_encode error!")
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"size_1": "PIC_HD720"})
        self.wait_syslog(r"video device closed, restarting the pipeline")
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        self.assertEqual(self.video(), (1280, 720))
        self.assertEqual(self.key_frame(), (1280, 720))

        # The output selection: a full restart.
        restarts = self.syslog().count("vuktime leave")
        self.web_apply("81 0A 01 04 1D 01 FF", "/data/video.conf", {"hdmi_sdi": "0"})
        krvtest.wait_until(lambda: self.syslog().count("vuktime leave") > restarts, 60, "the full restart")
        self.assertEqual(self.video(), (1280, 720))
        self.assertEqual(self.key_frame(), (1280, 720))

    def test_web_apply_gb28181_restarts_only_on_change(self):
        self.bring_up()

        def check():
            n = self.syslog().count("gsipserver_NeedReboot=")
            self.web_apply("81 0A 01 04 1D 04 09 FF")
            krvtest.wait_until(lambda: self.syslog().count("gsipserver_NeedReboot=") > n, 20, "the GB/T 28181 check")
            return re.findall(r"gsipserver_NeedReboot=(\d)", self.syslog())[-1]

        # The start-up read counts two stream channels, the re-read one: the first apply after
        # a start always restarts the client. Later applies of the same file do not.
        check()
        self.assertEqual(check(), "0")
        restarts = self.syslog().count("Krv_28181_ServerPara_Init")
        self.root.write("/data/netport.conf", set_keys(self.root.read("/data/netport.conf"), {"sipserver_port": "5070"}))
        self.assertEqual(check(), "1")
        self.assertGreater(self.syslog().count("Krv_28181_ServerPara_Init"), restarts)
        self.assertEqual(check(), "0")

@unittest.skipUnless(os.path.exists(SLT) and os.path.exists(FFPROBE), "srt-tools or ffmpeg is not installed")
class NetworkApply(SrtTest):
    """The network group of the web apply restarts the SRT listener on its new port and the
    multicast sender on its new group."""
    netport = {"srt_en": "1", "srt_mode": "listener", "mcast_en": "0"}
    # The SRT re-read waits 3 s for the old listener thread to see its stop; scaled below a
    # pass of that thread's loop (up to 0.2 s) the old thread would keep running.
    delay_scale = "0.2"

    def apply(self, frame, values):
        self.root.write("/data/netport.conf", set_keys(self.root.read("/data/netport.conf"), values))
        n = self.syslog().count("get cmd: net_visca_web_apply_button_func")

        # Frames before the autofocus program's first lens stop are dropped: send again.
        deadline = time.monotonic() + krvtest.slow(30)
        while self.syslog().count("get cmd: net_visca_web_apply_button_func") <= n:
            self.assertLess(time.monotonic(), deadline, "the apply frame was never taken")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(bytes.fromhex(frame.replace(" ", "")), ("127.0.0.1", 1259))
            try:
                krvtest.wait_until(lambda: self.syslog().count("get cmd: net_visca_web_apply_button_func") > n,
                                   1, "the apply")
            except AssertionError:
                pass

    def test_new_srt_port_and_multicast_group(self):
        self.listening()
        starts = self.syslog().count("srtserver_main start")
        self.apply("81 0A 01 04 1D 04 04 FF", {"srt_port": "1226"})
        krvtest.wait_until(lambda: self.syslog().count("srtserver_main start") > starts, 30, "the new listener")
        krvtest.wait_until(lambda: os.path.getsize(self.pull(srt_url(CAMERA_ADDR, 1226), 3)) > 0, 60,
                           "the listener on the new port sending")
        path = self.pull(srt_url(CAMERA_ADDR, 1226), 4)
        self.assertIn("h264", self.probe_file(path))

        self.apply("81 0A 01 04 1D 04 07 FF", {"mcast_en": "1", "mcast_addr": "239.7.7.9", "mcast_port": "6690"})
        self.wait_syslog(r"start_mcast:\s+leave", timeout=60)
        rc, out, err = client([FFPROBE, "-v", "error", "-show_streams", "-of", "json", "-analyzeduration",
                               "3000000", "rtp://239.7.7.9:6690"], 60)
        self.assertEqual(rc, 0, err)
        video = [v for v in json.loads(out)["streams"] if v["codec_type"] == "video"][0]
        self.assertEqual((video["width"], video["height"]), (640, 360))


if __name__ == "__main__":
    krvtest.main()
