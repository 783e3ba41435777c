"""The pan-tilt microcontroller's line through the camera (camcored with tools/sim/mcu_sim.py on
ttyS2 and a serial peer on ttyS3 for the USB side).

- Lost line: with the microcontroller's stand-in killed, Home, pan-tilt reset and the position
  inquiry answer 90 6y 41 FF within 1 s; a stand-in started anew with an empty memory gets the
  start-up exchange, the menu language, the preset table and the preset speed set before within
  5 s.
- Silent line: a stand-in that stops answering is noticed (the inquiry answers the error within
  1 s, Home too), and once it answers again it is sent the settings again.
- The USB side's peer killed and started again: a brightness set reaches it again within 5 s.
- Several controllers asking the position at the same moment, over TCP and UDP, 100 rounds: each
  gets exactly one answer per inquiry, carrying the position of its own round."""
import os
import re
import signal
import socket
import threading
import time

import krvtest
from test_ptz import McuTest, hexs, unhex

ERROR = r"^90 6[0-9A-F] 41 FF$"
DONE = r"^90 4([12]) FF \| 90 5\1 FF$"


def from_nibbles(b):
    v = (b[0] & 15) << 12 | (b[1] & 15) << 8 | (b[2] & 15) << 4 | (b[3] & 15)
    return v - 0x10000 if v & 0x8000 else v


class Udp:
    def __init__(self):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, frame):
        self.s.sendto(unhex(frame), ("127.0.0.1", 1259))

    def answers(self, count, timeout):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.s.settimeout(left)
            try:
                out.append(hexs(self.s.recv(64)))
            except socket.timeout:
                break
        return out

    def close(self):
        self.s.close()


class Tcp:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", 5678), timeout=5)
        self.pending = b""

    def send(self, frame):
        self.s.sendall(unhex(frame))

    def answers(self, count, timeout):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < count:
            if b"\xff" in self.pending:
                i = self.pending.index(b"\xff")
                out.append(hexs(self.pending[:i + 1]))
                self.pending = self.pending[i + 1:]
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.s.settimeout(left)
            try:
                data = self.s.recv(256)
            except socket.timeout:
                break
            if not data:
                break
            self.pending += data
        return out

    def close(self):
        self.s.close()


class McuLinkCase(McuTest):
    mcu_args = ["--format", "7", "--no-notices"]

    def setUp(self):
        super().setUp()
        self.start_camera_with_lens()
        krvtest.wait_port(5678)
        self.udp = Udp()
        self.addCleanup(self.udp.close)

    def ask(self, frame, count, timeout=2.0):
        self.udp.send(frame)
        return self.udp.answers(count, timeout)

    def assert_error_within_1s(self, frame):
        start = time.monotonic()
        got = self.ask(frame, 1, timeout=1.0)
        took = time.monotonic() - start
        self.assertEqual(len(got), 1, "%s: no answer within 1 s" % frame)
        self.assertRegex(got[0], ERROR, frame)
        self.assertLess(took, 1.0, frame)
        self.assertEqual(self.udp.answers(1, timeout=0.3), [], "%s: a second answer" % frame)

    def proc(self, name):
        return next(p for p in self.procs if p.name == name and p.running())

    def kill_peer(self, name):
        p = self.proc(name)
        os.kill(p.pid, signal.SIGKILL)
        p.wait(10)

    def mcu_rx_since(self, log, offset):
        with open(log) as f:
            f.seek(offset)
            return [l.split(None, 2)[2].strip() for l in f if l.split(None, 2)[1:2] == ["rx"]]


class McuLinkTest(McuLinkCase):
    def test_lost_line_refuses_and_the_restarted_microcontroller_gets_its_settings_again(self):
        # The settings the restarted microcontroller must get back: preset speed 16, preset 5.
        self.assertRegex(" | ".join(self.ask("81 01 06 01 10 FF", 2)), DONE)
        self.assertRegex(" | ".join(self.ask("81 01 04 3F 01 05 FF", 2)), r"^90 4\d FF \| 90 5\d FF$")
        krvtest.wait_until(lambda: self.mcu_control("state")["preset_speed"][0] == 16, 5, "the preset speed set")
        # The position inquiry answers while the microcontroller is there.
        self.assertRegex(self.ask("81 09 06 12 FF", 1)[0], r"^90 50( 0[0-9A-F]){8} FF$")

        self.kill_peer("mcu")
        self.wait_syslog(r"stm32 line hung up", timeout=5)
        for frame in ("81 01 06 04 FF", "81 01 06 05 FF", "81 09 06 12 FF"):
            self.assert_error_within_1s(frame)

        # A new microcontroller with its memory empty.
        log = self.root.path("/sim/mcu2.log")
        started = time.monotonic()
        self.start(["/usr/bin/python3", os.path.join(krvtest.SOURCE, "tools", "sim", "mcu_sim.py"),
                    self.root.path("/dev/ttyS2"), log, "--format", "7", "--no-notices",
                    "--state", self.root.path("/sim/mcu2_presets.json")], name="mcu2")

        def settled():
            try:
                state = self.mcu_control("state")
            except (OSError, ValueError):
                return False
            return state["preset_speed"][0] == 16 and "5" in state["presets"] and state["finished"]
        krvtest.wait_until(settled, 5, "the preset speed and preset 5 sent to the new microcontroller")
        self.assertLess(time.monotonic() - started, 5.0)
        rx = self.mcu_rx_since(log, 0)
        for frame in ("90 40 FF", "90 50 FF", "81 0A 04 05 02 FF", "81 09 06 21 FF", "81 01 06 01 10 FF"):
            self.assertIn(frame, rx)
        self.assertTrue(any(re.match(r"^81 0A 11 58 0[0-9A-F] FF$", f) for f in rx), rx)
        self.assertLess(rx.index("90 50 FF"), rx.index("81 0A 04 05 02 FF"))
        # And it is used again: Home is carried out, the inquiry answered.
        self.assertRegex(self.ask("81 09 06 12 FF", 1)[0], r"^90 50( 0[0-9A-F]){8} FF$")
        self.assertRegex(self.ask("81 01 06 04 FF", 1)[0], r"^90 4\d FF$")

    def test_silent_line_is_noticed_and_the_settings_are_sent_again(self):
        self.assertRegex(" | ".join(self.ask("81 01 06 01 10 FF", 2)), DONE)
        self.mcu_control("silent on")
        self.assert_error_within_1s("81 09 06 12 FF")
        self.wait_syslog(r"the microcontroller does not answer", timeout=2)
        self.assert_error_within_1s("81 01 06 04 FF")
        offset = os.path.getsize(self.mcu)
        self.mcu_control("silent off")
        self.wait_syslog(r"the microcontroller answers again", timeout=5)
        krvtest.wait_until(lambda: "81 01 06 01 10 FF" in self.mcu_rx_since(self.mcu, offset), 5,
                           "the preset speed sent again")
        self.assertRegex(self.ask("81 09 06 12 FF", 1)[0], r"^90 50( 0[0-9A-F]){8} FF$")

    def test_usb_side_line_is_opened_again_after_its_peer_came_back(self):
        frame = "81 01 04 A1 00 00 00 05 FF"
        self.assertRegex(" | ".join(self.ask(frame, 2)), DONE)
        krvtest.wait_log(self.usb_side, r"(?i)rx " + frame, timeout=5)
        self.kill_peer("usbside")
        self.wait_syslog(r"usb line hung up", timeout=5)
        started = time.monotonic()
        log = self.start_peer("ttyS3", "usbside2")
        self.wait_syslog(r"usb line open again", timeout=5)
        frame = "81 01 04 A1 00 00 00 09 FF"
        self.assertRegex(" | ".join(self.ask(frame, 2)), DONE)
        krvtest.wait_log(log, r"(?i)rx " + frame, timeout=max(0.1, 5 - (time.monotonic() - started)))


class ControlRoomTest(McuLinkCase):
    """Controllers polling the position at the same moment each get their own answers."""

    def test_each_controller_gets_its_own_answers(self):
        rounds = 100
        controllers = [Tcp(), Tcp(), Udp(), Udp()]
        for c in controllers:
            self.addCleanup(c.close)
        got = [[] for _ in controllers]
        positions = [(r * 13 - 600, r % 40 - 20) for r in range(rounds)]
        state = {"round": -1}

        def next_round():
            state["round"] += 1
            if state["round"] < rounds:
                self.mcu_control("position %d %d" % positions[state["round"]])
                # The head's report reaches the camera before the inquiries do.
                time.sleep(0.005)

        barrier = threading.Barrier(len(controllers), action=next_round)

        def run(i):
            c = controllers[i]
            try:
                for r in range(rounds):
                    barrier.wait(timeout=10)
                    c.send("81 09 06 12 FF")
                    got[i].append((r, c.answers(1, timeout=2)))
                    if not got[i][-1][1]:
                        barrier.abort()  # one left without its answer: the run is over
                        return
            except threading.BrokenBarrierError:
                pass

        lines_before = len(self.syslog().splitlines())
        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(controllers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        # Controllers polling the position fill no log: 400 inquiries and their answers add a
        # few lines per window, not several for each.
        added = self.syslog().splitlines()[lines_before:]
        self.assertLess(len(added), 200, "\n".join(added[-40:]))
        for i, c in enumerate(controllers):
            stray = c.answers(1, timeout=0.3)
            self.assertEqual(stray, [], "controller %d got an answer it did not ask for" % i)
            self.assertEqual(len(got[i]), rounds, "controller %d" % i)
            for r, answers in got[i]:
                self.assertEqual(len(answers), 1, "controller %d round %d: %r" % (i, r, answers))
                frame = unhex(answers[0])
                self.assertEqual(len(frame), 11, answers[0])
                self.assertEqual((from_nibbles(frame[2:6]), from_nibbles(frame[6:10])), positions[r],
                                 "controller %d round %d" % (i, r))

    def test_unanswered_inquiry_does_not_shift_later_answers(self):
        tcp = Tcp()
        self.addCleanup(tcp.close)
        # The microcontroller misses one inquiry (silent for it), then answers again.
        self.mcu_control("silent on")
        tcp.send("81 09 06 12 FF")
        time.sleep(0.05)
        self.udp.send("81 09 06 12 FF")
        first = tcp.answers(1, timeout=2)
        self.assertEqual(len(first), 1)
        self.assertRegex(first[0], ERROR)
        self.assertRegex(" | ".join(self.udp.answers(1, timeout=2)), ERROR)
        self.mcu_control("silent off")
        self.wait_syslog(r"the microcontroller answers again", timeout=5)
        self.mcu_control("position 100 50")
        time.sleep(0.05)
        for c in (tcp, self.udp):
            c.send("81 09 06 12 FF")
            got = c.answers(2, timeout=1)
            self.assertEqual(len(got), 1, got)
            frame = unhex(got[0])
            self.assertEqual((from_nibbles(frame[2:6]), from_nibbles(frame[6:10])), (100, 50))


if __name__ == "__main__":
    krvtest.main()
