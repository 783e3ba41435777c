"""Picture settings a controller makes are what the camera reports later: brightness and
saturation set over TCP 5678 and UDP 1259 are answered by the inquiries after camcored restarts
over the same root (its parameter-base files under /dev gone, as a reboot empties /dev); and a
setting refused while camcored has no descriptor left changes nothing, not even the value the
inquiry answers."""
import os
import re
import resource
import signal
import time
import unittest

import krvtest
from test_net_command import Client
from test_net_settings import ACK_DONE, CAMERA_ADDR, CANNOT, SettingsCamera
from test_preset_recall import Controller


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
        self.wait_conf("/data/image.conf", "bright", "9")
        self.wait_conf("/data/image.conf", "saturation", "3")
        tcp.close()
        udp.close()

        self.restart()
        tcp = self.controller("tcp")
        udp = self.controller("udp")
        for c in (tcp, udp):
            self.ask(c, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
            self.ask(c, "81 09 04 49 FF", [r"90 50 00 00 00 03 FF"])
        # A step goes on from the saved value.
        self.ask(udp, "81 01 04 A1 02 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "10")

    def test_setting_refused_for_want_of_descriptors_changes_nothing(self):
        self.bring_up()
        udp = self.controller("udp")
        self.ask(udp, "81 01 04 A1 00 00 00 09 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "9")

        # camcored's limit lowered to its lowest free descriptor number: it can open no other.
        # Only descriptors seen open in every one of a few looks count as used, so that one a
        # thread holds for a moment (a file being read) leaves no free number below the limit.
        pid = self.camera.pid
        old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        used = None
        for _ in range(3):
            now = {int(n) for n in os.listdir("/proc/%d/fd" % pid)}
            used = now if used is None else used & now
            time.sleep(0.02)
        lowest_free = next(n for n in range(len(used) + 1) if n not in used)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, old[1]))
        try:
            self.ask(udp, "81 01 04 A1 00 00 00 05 FF", CANNOT)
            self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 09 FF"])
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "9")

        self.ask(udp, "81 01 04 A1 00 00 00 05 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "5")
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 05 FF"])


if __name__ == "__main__":
    krvtest.main()
