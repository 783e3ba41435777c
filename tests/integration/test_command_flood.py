"""Camera control while other addresses flood the command ports: two addresses of the client
namespace send 2,500 datagrams a second each to UDP 1259 and to VISCA over IP (52381), a mix
of garbage, inquiries, unknown commands and malformed VISCA-over-IP datagrams. A controller at a
third address still has its inquiries answered within 20 ms and its pan drive carried out at
once, and the flood adds only a few lines to the log."""
import json
import os
import socket
import struct
import select
import subprocess
import threading
import time

import krvtest
from camera import CameraTest
from test_net_command import AF_OK, CAMERA_ADDR, LENS_STOP, NETNS_CLIENT, Client, McuLine

FLOOD = os.path.join(krvtest.SOURCE, "tests", "integration", "command_flood.py")
FLOODERS = ("10.77.0.11", "10.77.0.12")
RATE = 2500          # datagrams a second per address and port
PROBES, PROBE_INTERVAL = 150, 0.04


class ReadingMcuLine(McuLine):
    """The microcontroller's line, read all the time as the microcontroller does (the frames the
    flood's commands forward would otherwise fill the line and hold the camera's writes)."""

    def __init__(self, link):
        super().__init__(link)
        self.lock = threading.Condition()
        self.reading = False
        self.thread = None

    def start_reading(self):
        self.reading = True
        self.thread = threading.Thread(target=self.read_all, daemon=True)
        self.thread.start()

    def read_all(self):
        while self.reading:
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    time.sleep(0.02)
                    continue
                with self.lock:
                    self.received += data
                    self.lock.notify_all()

    def expect(self, text, timeout=5):
        if not self.reading:
            return super().expect(text, timeout)
        want = bytes.fromhex(text)
        with self.lock:
            if not self.lock.wait_for(lambda: want in self.received, krvtest.slow(timeout)):
                raise AssertionError("mcu line: %s not received" % text)
            self.received = self.received[self.received.index(want) + len(want):]

    def close(self):
        self.reading = False
        if self.thread:
            self.thread.join(5)
        super().close()


class FloodPeers:
    def client_ns(self, *argv, **kw):
        return subprocess.Popen([NETNS_CLIENT] + list(argv), stdout=subprocess.PIPE, text=True, **kw)

    def log_lines(self):
        return self.syslog().count("\n")

    def wait_quiet_log(self, quiet=1.0, timeout=30):
        """Waits until the log has had no new line for `quiet` seconds."""
        deadline = time.monotonic() + krvtest.slow(timeout)
        lines, since = self.log_lines(), time.monotonic()
        while time.monotonic() - since < quiet:
            if time.monotonic() > deadline:
                raise AssertionError("the log did not come to rest")
            time.sleep(0.1)
            if self.log_lines() != lines:
                lines, since = self.log_lines(), time.monotonic()


class CommandFloodTest(FloodPeers, CameraTest):
    def setUp(self):
        krvtest.TestCase.setUp(self)
        os.remove(self.root.path("/home/autofocus"))  # the test plays the autofocus program
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.mcu = ReadingMcuLine(self.root.path("/dev/ttyS2"))
        self.addCleanup(self.mcu.close)
        # The lens map the autofocus program keeps: zoom and focus at 0, ranges up to 0x4000.
        with open(self.root.path("/dev/sm_af_zoom_focus_value"), "wb") as f:
            f.write(struct.pack("<8H", 0, 0, 0x4000, 0x4000, 0, 0, 0, 0x4000))

    def bring_up(self):
        self.start_camera()
        self.wait_syslog(r"set epoll ok!")
        self.mcu.send("81 0A 01 04 07 00 FF")
        self.mcu.expect("90 40 FF 90 50 FF 81 0A 04 05 02 FF 81 09 06 21 FF")
        self.mcu.send("81 0A 04 05 02 FF")
        self.wait_syslog(r"format from arm is")
        krvtest.wait_port(52381, udp=True)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(AF_OK, ("127.0.0.1", 7000))
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")
        self.mcu.start_reading()

    def test_a_controller_keeps_control_while_two_addresses_flood_the_ports(self):
        self.bring_up()
        for addr in FLOODERS:
            subprocess.run([NETNS_CLIENT, "ip", "addr", "add", addr + "/24", "dev", "eth0"], check=True)
        controller = Client("udp", 1259)
        self.addCleanup(controller.close)
        self.assertRegex(controller.ask("81 09 04 39 FF")[0], r"^90 50 0. FF$")

        seconds = PROBES * PROBE_INTERVAL + 3
        lines_before = self.log_lines()
        flooders = [self.client_ns("/usr/bin/python3", FLOOD, "flood", a, CAMERA_ADDR, str(RATE), str(seconds))
                    for a in FLOODERS]
        for f in flooders:
            self.addCleanup(f.kill)
        time.sleep(1)  # the flood under way: the queues full of its frames
        probe = self.client_ns("/usr/bin/python3", FLOOD, "probe", CAMERA_ADDR, str(PROBES), str(PROBE_INTERVAL))
        self.addCleanup(probe.kill)

        # A pan drive in the middle of the flood reaches the microcontroller at once.
        t0 = time.monotonic()
        got = controller.ask("81 01 06 01 10 10 02 01 FF", "1@1")
        self.mcu.expect("81 01 06 01 10 10 02 01 FF", timeout=1)
        drive_took = time.monotonic() - t0
        self.assertRegex(" ".join(got), r"^90 4[12] FF$")
        controller.ask("81 01 06 01 10 10 03 03 FF", "1@1")

        took = json.loads(probe.stdout.readline())
        probe.wait(10)
        sent = [json.loads(f.stdout.readline()) for f in flooders]
        for f in flooders:
            f.wait(10)
        lines_after = self.log_lines()

        took.sort()
        p99 = took[int(len(took) * 0.99) - 1]
        self.assertEqual(len(took), PROBES)
        # The flood was as hard as asked: close to 2,500 a second to each port.
        for s in sent:
            for port in ("1259", "52381"):
                self.assertGreater(s[port], RATE * seconds * 0.8, sent)
        self.assertLess(p99, krvtest.slow(0.020), "answer times (s), slowest: %s" % took[-10:])
        self.assertLess(drive_took, krvtest.slow(0.5))
        self.assertLess(lines_after - lines_before, 100, self.syslog()[-3000:])


class LogFloodTest(FloodPeers, CameraTest):
    """The log against a crowd: the camera with its autofocus program and microcontroller
    stand-ins, flooded from the client namespace."""

    mcu_args = ["--format", "7"]
    iav_encode = "off"

    def test_a_crowd_neither_floods_the_log_nor_rotates_the_start_up_record_away(self):
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)
        self.wait_syslog(r"lens_init: lens stop", timeout=30)
        self.wait_started()
        self.wait_quiet_log()  # the start-up has finished logging
        sources = ["10.77.0.%d" % n for n in range(21, 25)]
        for addr in sources:
            subprocess.run([NETNS_CLIENT, "ip", "addr", "add", addr + "/24", "dev", "eth0"], check=True)
        start_up = self.syslog().splitlines()[:40]

        # A valid zoom command, 100 a second for 30 s from one address: every one of them
        # drives the lens, whose autofocus program answers each.
        before = self.log_lines()
        zoom = self.client_ns("/usr/bin/python3", FLOOD, "repeat", sources[0], CAMERA_ADDR, "1259", "88 01 04 07 02 FF",
                              "100", "30")
        self.addCleanup(zoom.kill)
        self.assertGreater(json.loads(zoom.stdout.readline()), 2500)
        zoom.wait(10)
        added = self.syslog().splitlines()[before:]
        self.assertLess(len(added), 100, "\n".join(added[-40:]))

        # The answers were counted. The count line of a window is written with the next line of
        # its kind once the window has passed: on a slow machine the flood may end inside a
        # window, so a zoom command now and then until the count line is there.
        def counted():
            if "from the autofocus program" in "\n".join(self.syslog().splitlines()[before:]):
                return True
            self.client_ns("/usr/bin/python3", FLOOD, "repeat", sources[0], CAMERA_ADDR, "1259", "88 01 04 07 02 FF",
                           "1", "1").communicate(timeout=10)
            return False
        krvtest.wait_until(counted, 30, "the count line of the autofocus program's answers",
                           interval=1.0)

        # The same with a zoom position that changes with every command (a line of its own
        # each), for 10 s.
        before = self.log_lines()
        frames = ",".join("88 01 04 47 0%X 0%X 0%X 0%X FF" % (n >> 12, (n >> 8) & 15, (n >> 4) & 15, n & 15)
                          for n in range(64, 0x3F00, 61))
        moves = self.client_ns("/usr/bin/python3", FLOOD, "repeat", sources[1], CAMERA_ADDR, "1259", frames, "100", "10")
        self.addCleanup(moves.kill)
        self.assertGreater(json.loads(moves.stdout.readline()), 800)
        moves.wait(10)
        added = self.syslog().splitlines()[before:]
        self.assertLess(len(added), 50, "\n".join(added[-40:]))

        # 100 MB of datagrams too long to be frames (each one a line once), from four
        # addresses to both command ports, and 1,000 connections to 5678 closed at once.
        before = self.log_lines()
        crowd = [self.client_ns("/usr/bin/python3", "-c", BIG_DATAGRAMS, a, CAMERA_ADDR, str(25 << 20)) for a in sources]
        for c in crowd:
            self.addCleanup(c.kill)
        churn = self.client_ns("/usr/bin/python3", "-c", CONNECT_AND_CLOSE, CAMERA_ADDR, "5678", "1000")
        self.addCleanup(churn.kill)
        self.assertEqual(sum(int(c.stdout.readline()) for c in crowd), 4 * (25 << 20))
        self.assertGreaterEqual(int(churn.stdout.readline()), 950)
        for c in crowd + [churn]:
            c.wait(10)
        self.assertTrue(self.camera.running())
        added = self.syslog().splitlines()[before:]
        self.assertLess(len(added), 100, "\n".join(added[-40:]))
        log = self.syslog().splitlines()
        for line in start_up:
            self.assertIn(line, log)


# A sender of big datagrams: SOURCE HOST BYTES; prints the bytes sent.
BIG_DATAGRAMS = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
data = bytes(60000)
sent = 0
while sent < int(sys.argv[3]):
    n = min(len(data), int(sys.argv[3]) - sent)
    for port in (1259, 52381):
        try:
            s.sendto(data[:n], (sys.argv[2], port))
        except OSError:
            pass
    sent += n
print(sent, flush=True)
"""

# Connections that close at once: HOST PORT COUNT; prints the count made.
CONNECT_AND_CLOSE = """
import socket, sys
made = 0
for _ in range(int(sys.argv[3])):
    try:
        socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5).close()
        made += 1
    except OSError:
        pass
print(made, flush=True)
"""


if __name__ == "__main__":
    krvtest.main()
