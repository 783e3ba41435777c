"""Picture settings a controller makes are what the camera reports later: brightness,
saturation and sharpness set over TCP 5678 and UDP 1259 are answered by the inquiries after
camcored restarts over the same root (its parameter-base files under /dev gone, as a reboot
empties /dev); and a setting refused while camcored has no descriptor left changes nothing,
not even the value the inquiry answers."""
import os
import re
import signal
import subprocess
import time
import unittest

import krvtest
from test_net_command import Client
from test_net_settings import ACK_DONE, CAMERA_ADDR, CANNOT, SettingsCamera
from test_preset_recall import Controller, descriptors_exhausted


class SavedPictureSettings(SettingsCamera):
    def count(self, pattern):
        return len(re.findall(pattern, self.syslog()))

    def bring_up(self):
        finished, stops = self.count(r"arm finish init, last instruction"), self.count(r"init_vo is ok")
        self.start_camera()
        krvtest.wait_until(lambda: self.count(r"arm finish init, last instruction") > finished, 30,
                           "the microcontroller's start-up notice")
        krvtest.wait_until(lambda: self.count(r"init_vo is ok") > stops, 30, "the first lens stop")
        krvtest.wait_port(1259, udp=True)
        krvtest.wait_port(5678, CAMERA_ADDR)

    def autofocus_pids(self):
        pids = []
        for pid in krvtest.root_processes(self.root):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"/home/autofocus" in f.read():
                        pids.append(pid)
            except OSError:
                pass
        return pids

    def restart(self):
        """camcored and its autofocus program stopped and camcored started again; the
        parameter-base files go as with a reboot, /data stays."""
        self.camera.stop()
        for pid in self.autofocus_pids():
            os.kill(pid, signal.SIGTERM)
        krvtest.wait_until(lambda: not self.autofocus_pids(), 10, "the autofocus program gone")
        for name in os.listdir(self.root.path("/dev")):
            if name.startswith("krv_") and name.endswith(".dat"):
                os.remove(self.root.path("/dev/" + name))
        self.bring_up()

    def ask(self, c, frame, want):
        count = sum(w.count("FF") for w in want) if isinstance(c, Client) else len(want)
        got = c.ask(frame, count)
        self.assertRegex(" ".join(got), "^%s$" % " ".join(want), frame)

    def test_saved_values_are_answered_after_a_restart(self):
        self.bring_up()
        tcp, udp = Client("tcp", 5678), Controller("udp")
        self.ask(tcp, "81 01 04 A1 00 00 00 09 FF", ACK_DONE)
        self.ask(udp, "81 01 04 49 00 00 00 03 FF", ACK_DONE)
        self.ask(tcp, "81 01 04 42 00 00 00 09 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "9")
        self.wait_conf("/data/image.conf", "saturation", "3")
        self.wait_conf("/data/image.conf", "sharpness", "9")
        tcp.close()
        udp.close()

        self.restart()
        tcp = self.controller("tcp")
        udp = self.controller("udp")
        for c in (tcp, udp):
            self.ask(c, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
            self.ask(c, "81 09 04 49 FF", [r"90 50 00 00 00 03 FF"])
            self.ask(c, "81 09 04 42 FF", [r"90 50 00 00 00 09 FF"])
        # A step goes on from the saved value.
        self.ask(udp, "81 01 04 A1 02 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "10")

    def test_setting_refused_for_want_of_descriptors_changes_nothing(self):
        self.bring_up()
        udp = self.controller("udp")
        self.ask(udp, "81 01 04 A1 00 00 00 09 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "9")

        # camcored's limit lowered to its lowest free descriptor number: it can open no other.
        with descriptors_exhausted(self.camera.pid):
            self.ask(udp, "81 01 04 A1 00 00 00 05 FF", CANNOT)
            self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "9")

        self.ask(udp, "81 01 04 A1 00 00 00 05 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "5")
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 05 FF"])

    def test_setting_that_cannot_be_saved_is_refused_on_a_full_or_read_only_data(self):
        data = self.small_data()
        self.bring_up()
        udp = self.controller("udp")
        self.ask(udp, "81 01 04 A1 00 00 00 09 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "9")

        # Full: not a byte left on /data.
        filler = self.fill(data)
        for frame in ("81 01 04 A1 00 00 00 05 FF", "81 01 04 49 00 00 00 05 FF"):  # brightness, saturation
            self.ask(udp, frame, CANNOT)
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])  # nothing changed in the camera
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "9")
        # A preset set the preset table cannot keep is refused after its acknowledge.
        self.ask(udp, "81 01 04 3F 01 04 FF", [r"90 4[12] FF"] + CANNOT)
        self.assertFalse(os.path.exists(os.path.join(data, "preset_info.dat")) and
                         os.path.getsize(os.path.join(data, "preset_info.dat")) > 0)
        os.remove(filler)
        self.ask(udp, "81 01 04 A1 00 00 00 05 FF", ACK_DONE)  # space again: no restart needed
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "5")
        self.ask(udp, "81 01 04 3F 01 04 FF", ACK_DONE)
        self.assertEqual(os.path.getsize(os.path.join(data, "preset_info.dat")), 10244)

        # Read-only (a read-only view of it over /data: camcored keeps files of it open for
        # writing, so the file system itself cannot be made read-only), through TCP 5678 too.
        subprocess.run(["mount", "--bind", data, data], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,bind,ro", data], check=True)
            tcp = Client("tcp", 5678)
            self.addCleanup(tcp.close)
            self.ask(tcp, "81 01 04 A1 00 00 00 07 FF", CANNOT)
            self.ask(udp, "81 01 04 A1 00 00 00 07 FF", CANNOT)
            self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 05 FF"])
        finally:
            subprocess.run(["umount", data], check=True)
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "5")
        self.ask(udp, "81 01 04 A1 00 00 00 07 FF", ACK_DONE)
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "7")


if __name__ == "__main__":
    krvtest.main()
