"""A video-format change from the microcontroller while the camera streams: the pipeline is
brought up again for the new format, the microcontroller is told the new code, and players
read the new picture size and rate. A restart whose encoder start fails shows "Error" on the
front panel, and the next change plays again. A profile the encoder refuses (svc-t), stored
in the file or asked for over the network, never stops the streams."""
import json
import os
import re
import socket
import threading
import time

import krvtest
from test_front_panel import decode, load_font, read_panel
from test_rtsp_camera import FFPROBE, RtspCameraTest, client, factory, set_keys


class FormatChangeTest(RtspCameraTest):
    # The microcontroller stand-in does the whole start-up exchange, so its interpreter is open.
    mcu_args = []

    def video(self, path):
        """(width, height, frame rate) of the stream's video as a player reads it."""
        rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                               "-select_streams", "v", "-show_entries", "stream=width,height,r_frame_rate",
                               "-of", "json", self.url(path)], 60)
        self.assertEqual(rc, 0, err)
        s = json.loads(out)["streams"][0]
        return s["width"], s["height"], s["r_frame_rate"]

    def mcu_log(self):
        with open(self.root.path("/sim/mcu.log")) as f:
            return f.read()

    def change_format(self, code, done):
        self.assertEqual(self.mcu_control("send 81 0A 01 04 %02X FF" % code), {"ok": True})
        self.wait_syslog(done, timeout=60)


class FormatChange(FormatChangeTest):
    def test_format_change_restarts_video_with_the_new_format(self):
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        self.assertEqual(self.video("1")[:2], (640, 360))
        # The web page saved a smaller main picture; the change brings it in with 1080p25.
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_QVGA", "bps_1": "500", "fps_1": "25", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.change_format(7, r"vuktime leave")
        self.wait_syslog(r"Exec complete|Can not exec", timeout=20)
        self.assertRegex(self.mcu_log(), r"rx 81 19 06 23 07 FF")
        self.assertFalse(os.path.exists(self.root.path("/dev/video_restart_flag")))
        self.assertEqual(self.video("1"), (320, 240, "25/1"))
        self.assertEqual(self.video("2")[:2], (320, 240))
        self.assertTrue(self.camera.running())

    def test_failed_restart_shows_error_and_the_next_change_plays(self):
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        font = load_font()
        pbm = self.root.path("/sim/oled.pbm")
        shown = set()
        stop = threading.Event()

        def watch_panel():
            # The panel thread draws its own text again soon after: the stand-in keeps its last
            # pictures in a ring beside the panel's picture, and each new one is read.
            seen = {}
            while not stop.is_set():
                for i in range(16):
                    path = "%s.%d" % (pbm, i)
                    try:
                        st = os.stat(path)
                        stamp = (st.st_ino, st.st_mtime_ns)
                    except OSError:
                        continue
                    if seen.get(path) == stamp:
                        continue
                    seen[path] = stamp
                    got = read_panel(path)
                    if got:
                        shown.add(decode(got[1], font).strip())
                time.sleep(0.02)
        watcher = threading.Thread(target=watch_panel)
        watcher.start()
        try:
            self.root.write("/sim/iav_fail_once.START_ENCODE", "")
            self.change_format(7, r"krv_start_encode error!")
            self.wait_syslog(r"init stream failed", timeout=20)
            krvtest.wait_until(lambda: "Error" in shown, 20, "the panel showing Error")
        finally:
            stop.set()
            watcher.join()
        self.assertFalse(os.path.exists(self.root.path("/dev/video_restart_flag")))
        self.assertNotIn("vuktime leave", self.syslog())
        self.change_format(6, r"vuktime leave")
        self.assertEqual(self.video("1")[2], "30/1")


class RefusedProfile(FormatChangeTest):
    def start_camera(self, env=None):
        self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {"profile": "svc-t"}))
        return super().start_camera(env)

    def test_a_profile_the_encoder_refuses_never_stops_the_streams(self):
        # Stored in the file: the camera starts on main profile.
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        self.assertEqual(self.video("1")[:2], (640, 360))
        self.assertEqual(self.video("2")[:2], (320, 240))
        # Asked for over the network (encode level 3), then the pipeline restarts for another
        # output (81 11 30 00 01 FF, SDI only): the streams come back.
        restarts = self.syslog().count("vuktime leave")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(10)
            s.sendto(bytes.fromhex("810B01060803FF"), ("127.0.0.1", 1259))
            s.sendto(bytes.fromhex("8111300001FF"), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.syslog().count("vuktime leave") > restarts or
                           "init stream failed" in self.syslog(), 60, "the restart for the new output")
        failed = [line for line in self.syslog().splitlines() if "init param" in line or "init stream" in line]
        self.assertEqual([line for line in failed if "error" in line or "failed" in line], [])
        self.assertEqual(self.video("1")[:2], (640, 360))
        self.assertEqual(self.video("2")[:2], (320, 240))


if __name__ == "__main__":
    krvtest.main()
