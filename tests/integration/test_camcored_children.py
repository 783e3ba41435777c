"""The programs camcored starts end with it. A camcored killed outright leaves its autofocus
program, web server and onvifd running: the next start ends them and starts its own, and
answers VISCA on UDP 1259 and TCP 5678 within 10 s. A stop (SIGTERM) leaves nothing it started
running, even when the web server was gone and about to be restarted at the moment of the stop.
An autofocus program that never reports its first lens stop does not keep the camera from
taking commands."""
import datetime
import os
import re
import signal
import socket
import time

import krvtest
from camera import CameraTest
from test_camera_run import factory, set_keys

VERSION_INQUIRY = bytes.fromhex("81090002ff")


def udp_answer(timeout=0.3):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.sendto(VERSION_INQUIRY, ("127.0.0.1", 1259))
        try:
            return s.recv(64)
        except socket.timeout:
            return None


def tcp_answer(timeout=0.3):
    try:
        with socket.create_connection(("127.0.0.1", 5678), timeout=timeout) as s:
            s.sendall(VERSION_INQUIRY)
            data = b""
            while not data.endswith(b"\xff"):
                chunk = s.recv(64)
                if not chunk:
                    return None
                data += chunk
            return data
    except OSError:
        return None


class ChildProgramsTest(CameraTest):
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        self.onvifd = os.access(self.root.path("/home/onvifd"), os.X_OK)
        if self.onvifd:
            self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), {"onvif_en": "1"}))
            self.root.write("/home/conf_copy_file", "")  # the first-start full restore is done

    def programs(self, names=("autofocus", "lighttpd", "onvifd")):
        """{pid: name} of the running programs of this root with those names."""
        out = {}
        for pid in krvtest.root_processes(self.root):
            if krvtest.process_gone(pid):
                continue
            try:
                with open("/proc/%d/comm" % pid) as f:
                    name = f.read().strip()
            except OSError:
                continue
            if name in names:
                out[pid] = name
        return out

    def wait_programs(self, names):
        return krvtest.wait_until(lambda: set(names) <= set(self.programs().values()) and self.programs(), 30,
                                  "%s running (now %r)" % (names, self.programs()))

    def wait_answers(self, timeout):
        """Seconds until both UDP and TCP answer the version inquiry."""
        start = time.monotonic()
        krvtest.wait_until(lambda: udp_answer() is not None, timeout, "a VISCA answer on UDP 1259")
        krvtest.wait_until(lambda: tcp_answer() is not None, timeout - (time.monotonic() - start),
                           "a VISCA answer on TCP 5678")
        return time.monotonic() - start

    def expected(self):
        return ("autofocus", "lighttpd", "onvifd") if self.onvifd else ("autofocus", "lighttpd")

    def test_killed_camcored_restarts_with_its_own_programs(self):
        cam = self.start_camera()
        self.wait_answers(krvtest.slow(30))
        old = self.wait_programs(self.expected())
        os.kill(cam.pid, signal.SIGKILL)
        cam.wait(10)
        self.assertTrue(set(old) <= set(self.programs()), "the programs outlive a camcored killed outright")
        self.start_camera()
        took = self.wait_answers(krvtest.slow(10))
        self.assertLess(took, krvtest.slow(10))
        krvtest.wait_until(lambda: not set(old) & set(self.programs()), 10,
                           "the earlier run's programs ended (left: %r)" % self.programs())
        # The new run's own autofocus program holds the lens port and reported its first stop.
        new = self.wait_programs(self.expected())
        self.assertFalse(set(new) & set(old))
        self.assertRegex(self.syslog(), r"ending autofocus \(pid %d\), started by an earlier run" %
                         next(p for p, n in old.items() if n == "autofocus"))

    def test_stop_leaves_nothing_running(self):
        cam = self.start_camera()
        self.wait_answers(krvtest.slow(30))
        self.wait_programs(self.expected())
        self.assertEqual(cam.stop(), 0)
        self.assertEqual(self.programs(), {}, "left after the stop")

    def test_stop_while_the_web_server_is_restarted(self):
        cam = self.start_camera()
        self.wait_answers(krvtest.slow(30))
        # The supervision restarts a web server that is gone within its next pass (2 s,
        # scaled): the stop comes while it is about to.
        web = [p for p, n in self.wait_programs(("lighttpd",)).items() if n == "lighttpd"]
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        krvtest.wait_until(lambda: all(krvtest.process_gone(p) for p in web), 10, "lighttpd ended")
        self.assertEqual(cam.stop(), 0)
        # A web server started during the stop would show up after it.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.assertEqual(self.programs(), {}, "left after the stop")
            time.sleep(0.05)


class SilentAutofocusTest(CameraTest):
    # No autofocus program at all: no first lens stop ever comes.
    autofocus_program = False
    mcu_args = ["--format", "7"]

    def test_commands_taken_without_a_lens_stop(self):
        self.start_camera()
        self.wait_syslog(r"no lens stop from the autofocus program in \d+ ms: commands taken without it",
                         timeout=krvtest.slow(30))
        krvtest.wait_until(lambda: udp_answer() is not None, 5, "a VISCA answer on UDP 1259")
        self.assertIsNotNone(tcp_answer(1.0))
        self.assertEqual(self.syslog().count("init_vo is ok"), 1)


class PhyResetStartTest(CameraTest):
    """The start-up at the product's timing with the HDMI PHY reset: the 3 s the PHY needs
    after its reset hold back only the video start, which programs the output; the command
    system and the web supervision start at once."""
    delay_scale = "1"
    mcu_args = ["--format", "7"]

    def log_time(self, pattern):
        """The time stamp (s) of the first syslog line matching pattern."""
        line = next(l for l in self.syslog().splitlines() if re.search(pattern, l))
        return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()

    def test_only_the_video_start_waits_for_the_phy(self):
        self.root.write("/sys/module/ambhdmi/parameters/reset_phy", "N\n")
        self.start_camera()
        krvtest.wait_until(lambda: udp_answer(0.1) is not None, krvtest.slow(30), "a VISCA answer on UDP 1259")
        self.assertEqual(self.root.read("/sys/module/ambhdmi/parameters/reset_phy"), "Y\n")
        reset = self.log_time(r"krv_init_raze_hdmiedid: g_hdmi_fd:")
        listening = self.log_time(r"create Listen thread OK! name=listen_lighttpd_main")
        video = self.log_time(r"krv_int_avi: init param")
        self.assertRegex(self.syslog(), r"waiting \d+ ms for the HDMI PHY after its reset")
        self.assertLess(listening - reset, krvtest.slow(1.0), "the start-up waited after the PHY reset")
        self.assertGreater(video - reset, 2.9, "the video start came before the PHY's 3 s")


if __name__ == "__main__":
    krvtest.main()
