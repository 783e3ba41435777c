"""Starting the simulated camera for integration tests: camcored under a fresh device root
with the serial-line peers in place (the pan-tilt microcontroller stand-in on ttyS2, a
listening peer on ttyS3), and helpers to read what it logged."""
import errno
import json
import os
import re
import shutil
import socket
import subprocess

import krvtest

CAMCORED = os.path.join(krvtest.BIN, "camcored")
PEER = os.path.join(krvtest.SOURCE, "tools", "sim", "serial_peer.py")
MCU_SIM = os.path.join(krvtest.SOURCE, "tools", "sim", "mcu_sim.py")
TRACKER_SIM = os.path.join(krvtest.SOURCE, "tools", "sim", "tracker_sim.py")


class CameraTest(krvtest.TestCase):
    """A test with the serial peers running; self.start_camera() starts camcored."""

    delay_scale = "0.05"
    # Options of the microcontroller stand-in: by default it stays silent, so the camera
    # forces its media start after the re-send periods.
    mcu_args = ["--silent"]
    # The video start runs /home/autofocus; tests that play the autofocus program themselves
    # (events to port 7000) take the stand-in out of the root.
    autofocus_program = True
    # How the video driver stand-in encodes (IAVSIM_ENCODE): tests of the control plane need
    # no pictures, so by default nothing is encoded; streaming tests choose "auto" or "loop".
    iav_encode = "off"
    # Options of the person tracker stand-in (tools/sim/tracker_sim.py), started beside the
    # camera when set (e.g. ["--idle"], or [] for a person walking across the picture).
    tracker_args = None

    def setUp(self):
        super().setUp()
        if not self.autofocus_program:
            os.remove(self.root.path("/home/autofocus"))
        self.mcu = self.start_mcu(self.mcu_args)
        self.usb_side = self.start_peer("ttyS3", "usbside")
        if self.tracker_args is not None:
            self.tracker = self.start_tracker(self.tracker_args)

    def start_mcu(self, args):
        log = self.root.path("/sim/mcu.log")
        self.start(["/usr/bin/python3", MCU_SIM, self.root.path("/dev/ttyS2"), log] + list(args), name="mcu")
        krvtest.wait_log(log, r"ready", timeout=10)
        return log

    def mcu_control(self, command):
        """One command to the microcontroller stand-in; its JSON answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.root.path("/sim/mcu_sim.sock"))
            s.sendall((command + "\n").encode())
            return json.loads(s.makefile().readline())

    def start_tracker(self, args=("--idle",)):
        """The person tracker stand-in on this namespace's local host; its log path."""
        log = self.root.path("/sim/tracker.log")
        self.start(["/usr/bin/python3", TRACKER_SIM, log, "--root", self.root.dir] + list(args),
                   name="tracker")
        krvtest.wait_log(log, r"ready", timeout=10)
        return log

    def tracker_control(self, command):
        """One command to the tracker stand-in; its JSON answer."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.root.path("/sim/tracker_sim.sock"))
            s.sendall((command + "\n").encode())
            return json.loads(s.makefile().readline())

    def start_peer(self, line, name):
        log = self.root.path("/sim/%s.log" % name)
        p = self.start(["/usr/bin/python3", PEER, self.root.path("/dev/" + line), log], name=name)
        krvtest.wait_log(log, r"ready", timeout=10)
        return log

    def start_camera(self, env=None):
        e = {"KRV_DELAY_SCALE": self.delay_scale, "IAVSIM_ENCODE": self.iav_encode}
        if env:
            e.update(env)
        self.camera = self.start([CAMCORED], name="camcored", env=e)
        return self.camera

    def small_data(self):
        """/data on a tmpfs of 2 MB of its own, holding what /data held; unmounted at the end."""
        data = self.root.path("/data")
        aside = self.root.path("/data.aside")
        os.rename(data, aside)
        os.mkdir(data)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", data],
                                 stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs can be mounted here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", data])
        for name in os.listdir(aside):
            src = os.path.join(aside, name)
            if os.path.isdir(src) and not os.path.islink(src):
                shutil.copytree(src, os.path.join(data, name), symlinks=True)
            else:
                shutil.copy2(src, os.path.join(data, name), follow_symlinks=False)
        return data

    def fill(self, folder):
        """Fills the file system of folder to its last byte with one file; its path."""
        return krvtest.fill_file(os.path.join(folder, "filler"))

    def syslog(self):
        try:
            return self.root.read("/sim/syslog.log")
        except OSError:
            return ""

    def wait_syslog(self, pattern, timeout=20):
        return krvtest.wait_log(self.root.path("/sim/syslog.log"), pattern, timeout=timeout)

    def cmd_log(self):
        try:
            return self.root.read("/sim/cmd.log")
        except OSError:
            return ""

    def wait_started(self, timeout=20):
        self.wait_syslog(r"create Listen thread OK! name=listen_lighttpd_main", timeout)

    def positions(self, patterns):
        """Index in syslog of the first line matching each pattern (-1 when missing)."""
        lines = self.syslog().splitlines()
        out = []
        for pat in patterns:
            rx = re.compile(pat)
            out.append(next((i for i, l in enumerate(lines) if rx.search(l)), -1))
        return out
