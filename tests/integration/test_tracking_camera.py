"""Person tracking and FreeD with the real peers: camcored with the microcontroller stand-in
(tools/sim/mcu_sim.py), the autofocus stand-in and the person tracker stand-in
(tools/sim/tracker_sim.py) on the camera's local host; FreeD peers in the client namespace.
The tracking apply hands the tracker its settings and reports to the microcontroller; box sets
reach the web programs' shared file left to right and the target box is drawn; switching on
notifies the tracker, which narrows a crowd to one target; the tracker's drives pass only while
tracking and only inside the stage area; a busy line stuck high makes each wait give up; FreeD
peers and a configured destination get position messages."""
import json
import os
import re
import socket
import struct
import subprocess
import time

import krvtest
from camera import CameraTest

NETNS_CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
FREED_PEER = os.path.join(krvtest.SOURCE, "tests", "integration", "freed_peer.py")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
CLIENT_ADDR = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
FACTORY_TRACK = os.path.join(krvtest.SOURCE, "factory", "conf_backup", "track.conf")
FACTORY_NETPORT = os.path.join(krvtest.SOURCE, "factory", "conf_backup", "netport.conf")
SET_BYTES = 1144


def checksum(data):
    return (0x40 - sum(data)) & 0xFF


def with_lines(text, **values):
    """The configuration text with some `key = "value"` lines replaced (dots as __)."""
    for key, value in values.items():
        key = key.replace("__", ".")
        text, n = re.subn(r"(?m)^%s = .*$" % re.escape(key), '%s = "%s"' % (key, value), text)
        if n == 0:
            text += '%s = "%s"\n' % (key, value)
    return text


class FreedPeer:
    def __init__(self):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", FREED_PEER, CAMERA_ADDR],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert json.loads(self.p.stdout.readline()) == ["ready"]

    def do(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def send(self, text):
        self.do("send " + text)

    def recv(self, count, seconds=5.0):
        return self.do("recv %d %g" % (count, seconds))

    def close(self):
        self.p.stdin.close()
        self.p.wait(5)
        self.p.stdout.close()


class TrackingCameraTest(CameraTest):
    mcu_args = ["--format", "7"]
    track_conf = {}
    netport = {}

    def setUp(self):
        krvtest.TestCase.setUp(self)
        os.rename(self.root.path("/home/autofocus"), self.root.path("/sim/autofocus_standin"))
        self.root.write("/home/autofocus", '#!/bin/sh\nexec /usr/bin/python3 "$KRV_ROOT/sim/autofocus_standin" '
                        '--travel 1 "$@"\n', 0o755)
        # A root whose configuration was copied once already: the files below stay as written
        # (the missing ones come from the factory copies).
        self.root.write("/home/conf_copy_file", "")
        with open(FACTORY_TRACK) as f:
            self.root.write("/data/track.conf", with_lines(f.read(), **self.track_conf))
        if self.netport:
            with open(FACTORY_NETPORT) as f:
                self.root.write("/data/netport.conf", with_lines(f.read(), **self.netport))
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.mcu = self.start_mcu(self.mcu_args)
        self.tracker = self.start_tracker()

    # ---- helpers ----

    def count(self, pattern, text=None):
        return len(re.findall(pattern, self.syslog() if text is None else text))

    def bring_up(self):
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", 30)
        self.wait_syslog(r"init_vo is ok", 30)
        krvtest.wait_port(1259, udp=True)
        self.wait_syslog(r"enter track_message_pid", 30)

    def read(self, path):
        with open(self.root.path(path)) as f:
            return f.read()

    def mcu_log(self):
        return self.read("/sim/mcu.log")

    def tracker_log(self):
        return self.read("/sim/tracker.log")

    def wait_mcu(self, pattern, timeout=10):
        krvtest.wait_until(lambda: re.search(pattern, self.mcu_log()), timeout, "the microcontroller got " + pattern)

    def wait_tracker(self, pattern, timeout=10, count=1):
        krvtest.wait_until(lambda: len(re.findall(pattern, self.tracker_log())) >= count, timeout,
                           "the tracker got %s" % pattern)

    def command(self, frame, replies=2, timeout=3.0):
        """A frame to UDP 1259 from the local host; the answers as hex."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            s.sendto(bytes(int(x, 16) for x in frame.split()), ("127.0.0.1", 1259))
            got = []
            deadline = time.monotonic() + krvtest.slow(timeout)
            while len(got) < replies:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    got.append(" ".join("%02X" % b for b in s.recv(256)))
                except socket.timeout:
                    break
            return got

    def persons(self, *people, current=None):
        ps = [{"id": i, "left": l, "right": l + 40, "top": 20, "bottom": 300} for i, l in people]
        self.assertEqual(self.tracker_control("persons " + json.dumps(ps)), {"ok": True})
        if current is not None:
            self.tracker_control("current %d" % current)

    def shared_set(self):
        try:
            data = self.root.read("/dev/track_box_data_sm", binary=True)
        except OSError:
            return None
        if len(data) != SET_BYTES:
            return None
        write, read, status, version, num, current = struct.unpack_from("<6i", data)
        ids = struct.unpack_from("<10i", data, 24)
        lefts = [struct.unpack_from("<i", data, 64 + 36 * i)[0] for i in range(10)]
        return num, current, ids[:num], lefts[:num]

    def switch(self, on, timeout=3.0):
        self.done("81 0A 11 54 %s FF" % ("02" if on else "03"), timeout)

    def done(self, frame, timeout=3.0):
        self.assertRegex(" | ".join(self.command(frame, timeout=timeout)), r"^90 4[12] FF \| 90 5[12] FF$", frame)


class TrackingApplyTest(TrackingCameraTest):
    track_conf = {"common__track": "1", "tracking__body_thresh": "280", "tracking__stop_direction": "left"}

    def test_apply_hands_the_tracker_its_settings_and_reports_to_the_microcontroller(self):
        self.bring_up()
        # The power-on check found tracking on and applied the file once already.
        self.wait_tracker(r"conf \d+ type 2")
        time.sleep(0.5)
        body = r"rx 81 0A 0F 01 00 FF\n"  # vv FF: the stand-in cuts the frame at it
        counts = (len(re.findall(body, self.mcu_log())), len(re.findall(r"rx 81 0A 01 04 1C 82 FF", self.mcu_log())),
                  len(re.findall(r"conf \d+ type 2", self.tracker_log())))
        self.command("81 0A 01 04 1D 17 FF", replies=0, timeout=0.1)
        krvtest.wait_until(lambda: len(re.findall(body, self.mcu_log())) > counts[0], 10, "the body level")
        krvtest.wait_until(lambda: len(re.findall(r"rx 81 0A 01 04 1C 82 FF", self.mcu_log())) > counts[1], 10,
                           "the switch report")
        self.wait_tracker(r"conf \d+ type 2", count=counts[2] + 1)
        # The file with the rewritten speed lines is what the tracker holds in the end.
        krvtest.wait_until(lambda: self.read("/sim/tracker_conf.txt") == self.read("/data/track.conf"), 10,
                           "the tracker's copy equal to track.conf")
        conf = self.read("/data/track.conf")
        for line in ('tracking.speed = "1.1"', 'tracking.stop_direction_thresh = "158"',
                     'tracking.stop_direction = "median"'):
            self.assertIn(line + "\n", conf)


class TrackingBoxesTest(TrackingCameraTest):
    track_conf = {"common__debug_mode": "2"}

    def test_sets_are_published_left_to_right_and_the_target_box_drawn(self):
        self.bring_up()
        self.persons((7, 300), (3, 100), (5, 200), current=7)
        krvtest.wait_until(lambda: self.shared_set() == (3, 2, (3, 5, 7), [100, 200, 300]), 10,
                           "the ordered set in /dev/track_box_data_sm")
        self.assertEqual(self.count(r"target box x"), 0)  # tracking off: nothing drawn
        self.switch(True)
        self.wait_tracker(r"notice 81 0A 11 54 02 FF")
        self.wait_syslog(r"target box x 1800 y 120 w 240", 10)
        # A crowd: the tracker is told to lock on its target once five seconds have passed.
        self.wait_tracker(r"notice 81 0A 11 A3 04 FF", 10)
        self.assertIn("time's up,confirm target now", self.syslog())
        self.persons((7, 303), (3, 100), (5, 200), current=7)
        self.persons((7, 304), (3, 100), (5, 200), current=7)
        self.wait_syslog(r"target box x 1824 y 120 w 240", 10)
        self.assertEqual(self.count(r"target box x 1818"), 0)  # 3 units: not redrawn


class TrackingSwitchTest(TrackingCameraTest):
    def test_one_person_is_locked_and_the_tracker_drives_only_while_tracking(self):
        self.bring_up()
        self.persons((4, 300))
        krvtest.wait_until(lambda: (self.shared_set() or (0,))[0] == 1, 10, "one person published")
        # Off: the tracker's drive is refused with "cannot execute".
        self.tracker_control("drive 5 5 1 3")
        self.wait_tracker(r"answer 90 60 41 FF")
        self.assertNotRegex(self.mcu_log(), r"rx 81 01 06 01 00 05 05 01 03 FF")

        self.switch(True)
        self.wait_tracker(r"notice 81 0A 11 54 02 FF")
        self.wait_tracker(r"notice 81 0A 11 A3 04 FF")
        log = self.tracker_log()
        self.assertLess(log.index("notice 81 0A 11 54 02 FF"), log.index("notice 81 0A 11 A3 04 FF"))
        self.tracker_control("drive 5 5 1 3")
        self.wait_mcu(r"rx 81 01 06 01 00 05 05 01 03 FF")
        # Back at the start position: the notice comes again every 300 ms.
        self.wait_tracker(r"notice 81 01 0F 00 00 03 FF", 10, count=4)
        self.switch(False)
        self.wait_tracker(r"notice 81 0A 11 54 03 FF")
        self.wait_mcu(r"rx 81 01 06 01 00 03 03 03 03 FF")


class StageAreaTest(TrackingCameraTest):
    track_conf = {"common__track_mode": "stage", "stage__area__left": "10.0", "stage__area__right": "50.0"}

    def test_drive_beyond_the_stage_edge_becomes_a_stop(self):
        self.bring_up()
        self.persons((4, 300))
        self.switch(True)
        self.wait_mcu(r"rx 81 0A 11 78 01 14 FF")  # stage tracking wants the position reported
        self.mcu_control("position 864 0")  # 60 degrees, past the right edge
        self.wait_syslog(r"people_in_area_statust", 20)  # the position-limit thread runs
        before = self.count(r"enter not left")
        krvtest.wait_until(lambda: (self.mcu_control("position 864 0") and False) or
                           (self.tracker_control("drive 5 5 1 3") and False) or
                           self.count(r"enter not left") > before, 10, "a left drive refused")
        self.wait_mcu(r"rx 81 01 06 01 00 03 03 03 03 FF")
        # A right drive still passes.
        self.tracker_control("drive 5 5 2 3")
        self.wait_mcu(r"rx 81 01 06 01 00 05 05 02 03 FF")


class BusyLineTest(TrackingCameraTest):
    track_conf = {"tracking__preset": "1"}

    def test_each_wait_gives_up_and_commands_are_still_served(self):
        self.bring_up()
        self.done("81 01 04 3F 01 01 FF")
        self.wait_syslog(r"preset_index:1\b", 10)
        self.switch(True)
        self.wait_tracker(r"notice 81 0A 11 54 02 FF")
        self.assertEqual(self.mcu_control("busy-stuck on"), {"ok": True})
        self.assertEqual(self.read("/sim/gpio/156"), "1\n")
        # Back to preset 1 while the head seems to move for ever: the switch answers once both
        # waits of the return have given up.
        self.switch(False, timeout=20)
        self.wait_syslog(r"preset return: pan-tilt still busy", 20)
        got = self.command("81 09 04 47 FF", replies=1)
        self.assertRegex(got[0] if got else "", r"^90 50 (0. ){4}FF$")
        self.mcu_control("busy-stuck off")
        self.wait_tracker(r"notice 81 0A 11 54 03 FF")


class FreedPeerTest(TrackingCameraTest):
    def peer(self):
        p = FreedPeer()
        self.addCleanup(p.close)
        return p

    def test_streams_answers_and_bad_checksums(self):
        self.bring_up()
        p = self.peer()
        p.send("D0 01 01 6E")
        self.wait_mcu(r"rx 81 0A 11 78 01 [0-9A-F]{2} FF")
        self.mcu_control("position 3600 0")
        krvtest.wait_until(lambda: self.mcu_control("state")["pan"] == 3600, 5, "the head at 250 degrees")
        plain = None
        deadline = time.monotonic() + krvtest.slow(10)
        while time.monotonic() < deadline and plain is None:
            self.mcu_control("position 3600 0")
            for m in p.recv(5, 0.5):
                b = bytes(int(x, 16) for x in m.split())
                if len(b) == 29 and b[0] == 0xD1 and b[2:5] == bytes([0x7D, 0, 0]):
                    plain = b
        self.assertIsNotNone(plain, "a D1 message with pan 7D 00 00")
        self.assertEqual(plain[28], checksum(plain[:28]))
        self.assertEqual(plain[1], 1)

        p.send("A4 FF 02 9B")
        krvtest.wait_until(lambda: "A4 01 02 99" in p.recv(50, 0.5), 10, "the camera id answer")

        p.send("A4 01 01 9A")  # the other stream: Radamec
        radamec = None
        deadline = time.monotonic() + krvtest.slow(10)
        while time.monotonic() < deadline and radamec is None:
            self.mcu_control("position 3600 0")
            for m in p.recv(5, 0.5):
                b = bytes(int(x, 16) for x in m.split())
                if len(b) == 30 and b[0] == 0xA2:
                    radamec = b
        self.assertIsNotNone(radamec)
        self.assertEqual(radamec[2:5], bytes([0x0B, 0x6E, 0xE8]))
        self.assertEqual(radamec[29], checksum(radamec[:29]))

        p.send("A4 01 00 9B")
        p.send("D0 01 01 6F")  # bad checksum: ignored
        krvtest.wait_until(lambda: "command error!" in self.read("/dev/krv_freed.log"), 10, "the bad one logged")
        p.do("drain")
        self.mcu_control("position 3600 0")
        self.assertEqual(p.recv(1, 1.0), [])


class FreedDestinationTest(TrackingCameraTest):
    netport = {"freedoutput_en": "1", "freeddestip": CLIENT_ADDR}

    def test_each_report_goes_to_the_destination(self):
        self.bring_up()
        p = FreedPeer()
        self.addCleanup(p.close)
        self.wait_mcu(r"rx 81 0A 11 78 01 [0-9A-F]{2} FF")
        got = []
        deadline = time.monotonic() + krvtest.slow(10)
        while time.monotonic() < deadline and len(got) < 3:
            self.mcu_control("position 144 0")
            got += [m for m in p.recv(5, 0.3) if m.startswith("D1 ")]
        self.assertGreaterEqual(len(got), 3)
        b = bytes(int(x, 16) for x in got[-1].split())
        self.assertEqual(b[2:5], bytes([0x05, 0, 0]))  # 10 degrees
        self.assertEqual(b[28], checksum(b[:28]))


if __name__ == "__main__":
    krvtest.main()
