"""The pan-tilt microcontroller's line through the camera (camcored with tools/sim/mcu_sim.py on
ttyS2 and a serial peer on ttyS3 for the USB side).

- Lost line: with the microcontroller's stand-in killed, Home, pan-tilt reset and the position
  inquiry answer 90 6y 41 FF within 1 s; a stand-in started anew with an empty memory gets the
  start-up exchange, the menu language, the preset table and the preset speed set before within
  5 s.
- Silent line: a stand-in that stops answering is noticed (the inquiry answers the error within
  1 s, Home too), and once it answers again it is sent the settings again.
- The USB side's peer killed and started again: a brightness set reaches it again within 5 s.
- Several controllers asking the position over TCP and UDP, each while the one before it still
  waits for its answer and with the head at a position of its own, 25 rounds: each gets exactly
  one answer per inquiry, carrying its own position; an unanswered inquiry gets the inquiry's
  error (90 60 41 FF) and shifts no later answer.
- Volume: four addresses asking 250 times a second each leave a controller's inquiries answered
  within 0.5 s (commands at once meanwhile); twelve asking 20 times a second each (more than
  the microcontroller answers, none at its limit) leave them answered within 0.25 s, so the
  address with the fewest waiting goes first; a TCP controller asking 100 times a second that
  never reads leaves two UDP pollers answered within 0.5 s.
- Flaps: the stand-in killed and started again 0.5 s later, 20 times, while a controller asks
  every 0.1 s and another sends Home: every inquiry and move answered or refused within 1 s,
  and fewer than 10 log lines a flap; a single restart writes fewer than 10 lines too."""
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time

import krvtest
from test_ptz import McuTest, hexs, unhex

ERROR = r"^90 6[0-9A-F] 41 FF$"
# An inquiry's error: inquiries carry no socket number.
INQUIRY_ERROR = r"^90 60 41 FF$"
CAMERA = os.environ.get("KRV_CAMERA_ADDR", "127.0.0.1")


def outside_addresses(count, base="10.78.0."):
    """Addresses of controllers outside the camera (not its own loopback programs), put on this
    namespace's loopback interface."""
    out = []
    for i in range(count):
        a = base + str(i + 2)
        subprocess.run(["ip", "addr", "add", a + "/32", "dev", "lo"], check=False,
                       stderr=subprocess.DEVNULL)
        out.append(a)
    return out
DONE = r"^90 4([12]) FF \| 90 5\1 FF$"
POSITION = r"^90 50( 0[0-9A-F]){8} FF$"
FLOOD = os.path.join(krvtest.SOURCE, "tests", "integration", "command_flood.py")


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

        lines_before = len(self.syslog().splitlines())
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
        # The restart is told in a few lines (its start-up exchange counted in the last one),
        # besides those of the commands refused while it was away.
        self.wait_syslog(r"sent again to the microcontroller", timeout=5)
        added = self.syslog().splitlines()[lines_before:]
        end = next(i for i, l in enumerate(added) if "sent again to the microcontroller" in l)
        told = [l for l in added[:end + 1] if not re.search(r"refused: the microcontroller does not answer|Can not exec", l)]
        self.assertLess(len(told), 10, "\n".join(told))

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
        # Each round the controllers ask in turn, each with the head at a position of its own:
        # a controller asks as soon as the one before it reached the microcontroller, while
        # that one's answer is still on its way, so an answer given to the wrong controller
        # shows as another's position.
        rounds = 25
        controllers = [Tcp(), Udp(), Tcp(), Udp()]
        for c in controllers:
            self.addCleanup(c.close)
        lines_before = len(self.syslog().splitlines())
        for r in range(rounds):
            order = [(r + k) % len(controllers) for k in range(len(controllers))]
            expected = {}
            for k, i in enumerate(order):
                expected[i] = (r * 13 - 600 + 150 * i, 40 * i - 70 + r % 7)
                self.mcu_control("position %d %d" % expected[i])
                asked = self.mcu_control("state")["position_inquiries"]
                controllers[i].send("81 09 06 12 FF")
                krvtest.wait_until(lambda: self.mcu_control("state")["position_inquiries"] > asked, 2,
                                   "round %d: controller %d's inquiry at the microcontroller" % (r, i))
            for i, c in enumerate(controllers):
                answers = c.answers(1, timeout=2)
                self.assertEqual(len(answers), 1, "controller %d round %d: %r" % (i, r, answers))
                frame = unhex(answers[0])
                self.assertEqual(len(frame), 11, answers[0])
                self.assertEqual((from_nibbles(frame[2:6]), from_nibbles(frame[6:10])), expected[i],
                                 "controller %d round %d" % (i, r))
        for i, c in enumerate(controllers):
            self.assertEqual(c.answers(1, timeout=0.3), [], "controller %d got an answer it did not ask for" % i)
        # Controllers polling the position fill no log: 100 answers, each of a position of its
        # own, add a few lines of each kind per window, not several for each.
        added = self.syslog().splitlines()[lines_before:]
        self.assertLess(len(added), 150, "\n".join(added[-40:]))

    def test_unanswered_inquiry_does_not_shift_later_answers(self):
        tcp = Tcp()
        self.addCleanup(tcp.close)
        # The microcontroller misses one inquiry (silent for it), then answers again.
        self.mcu_control("silent on")
        asked = self.mcu_control("state")["position_inquiries"]
        tcp.send("81 09 06 12 FF")
        krvtest.wait_until(lambda: self.mcu_control("state")["position_inquiries"] > asked, 2,
                           "the first inquiry at the microcontroller")
        self.udp.send("81 09 06 12 FF")
        first = tcp.answers(1, timeout=2)
        self.assertEqual(len(first), 1)
        self.assertRegex(first[0], INQUIRY_ERROR)
        self.assertRegex(" | ".join(self.udp.answers(1, timeout=2)), INQUIRY_ERROR)
        self.mcu_control("silent off")
        self.wait_syslog(r"the microcontroller answers again", timeout=5)
        self.mcu_control("position 100 50")  # answered when the stand-in has taken it
        for c in (tcp, self.udp):
            c.send("81 09 06 12 FF")
            got = c.answers(2, timeout=1)
            self.assertEqual(len(got), 1, got)
            frame = unhex(got[0])
            self.assertEqual((from_nibbles(frame[2:6]), from_nibbles(frame[6:10])), (100, 50))


class Poller:
    """A controller asking the position every `period` seconds over UDP, each inquiry from the
    next socket of a pool, so that its answer (the position or the error) is known for its own
    however late or lost others are; the seconds each took are kept."""

    def __init__(self, source, frame="81 09 06 12 FF", period=0.1, pool=40):
        self.socks = []
        for _ in range(pool):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((source, 0))
            s.setblocking(False)
            self.socks.append(s)
        self.frame = unhex(frame)
        self.period = period
        self.sent = []      # monotonic time of each inquiry
        self.got = {}       # inquiry number -> [(monotonic time, answer hex)]
        self.owner = {}     # socket -> inquiry number it last sent
        self.running = True
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.send_loop, daemon=True),
                        threading.Thread(target=self.recv_loop, daemon=True)]
        for t in self.threads:
            t.start()

    def send_loop(self):
        start = time.monotonic()
        n = 0
        while self.running:
            s = self.socks[n % len(self.socks)]
            with self.lock:
                self.owner[s] = n
                self.sent.append(time.monotonic())
            s.sendto(self.frame, (CAMERA, 1259))
            n += 1
            left = start + n * self.period - time.monotonic()
            if left > 0:
                time.sleep(left)

    def recv_loop(self):
        while self.running or time.monotonic() < self.drain_until:
            for s in select.select(self.socks, [], [], 0.05)[0]:
                try:
                    data = s.recv(64)
                except OSError:
                    continue
                with self.lock:
                    self.got.setdefault(self.owner[s], []).append((time.monotonic(), hexs(data)))

    drain_until = 0.0

    def stop(self, drain=1.5):
        self.drain_until = time.monotonic() + drain
        self.running = False
        self.threads[0].join(5)
        self.threads[1].join(drain + 5)
        for s in self.socks:
            s.close()

    def answered_since(self, n):
        with self.lock:
            return any(a.startswith("90 50") for k, v in self.got.items() if k >= n for _, a in v)

    def count(self):
        with self.lock:
            return len(self.sent)

    def late(self, limit, first_only=False):
        """The frames not answered (nor refused) within `limit` seconds, and those answered
        more than once unless only the first answer counts: (number, answers with seconds)."""
        with self.lock:
            out = []
            for i, t in enumerate(self.sent):
                answers = [(round(a - t, 3), x) for a, x in self.got.get(i, [])]
                if not answers or answers[0][0] > limit or (len(answers) > 1 and not first_only):
                    out.append((i, answers))
            return out


class McuFlapTest(McuLinkCase):
    """The microcontroller's stand-in killed and started again 0.5 s later, 20 times, while a
    controller asks the position every 0.1 s and another sends Home every 0.3 s: every inquiry
    and move is answered (or refused) within 1 s, and a flap writes a few lines."""

    def test_flapping_microcontroller_leaves_no_inquiry_or_move_unanswered(self):
        for n in (1, 2, 3, 4, 5):
            self.assertRegex(" | ".join(self.ask("81 01 04 3F 01 %02X FF" % n, 2)), r"^90 4\d FF \| 90 5\d FF$")
        krvtest.wait_until(lambda: len(self.mcu_control("state")["presets"]) == 5, 5, "the presets stored")
        inquirer, mover = outside_addresses(2)
        poller = Poller(inquirer)
        homes = Poller(mover, frame="81 01 06 04 FF", period=0.3, pool=10)
        lines_before = len(self.syslog().splitlines())
        for r in range(20):
            self.kill_peer("mcu")
            time.sleep(0.5)  # the time the microcontroller stays away
            self.start(["/usr/bin/python3", os.path.join(krvtest.SOURCE, "tools", "sim", "mcu_sim.py"),
                        self.root.path("/dev/ttyS2"), self.mcu] + self.mcu_args, name="mcu")
            n = poller.count()
            krvtest.wait_until(lambda: poller.answered_since(n), 5, "round %d: the position answered again" % r)
        poller.stop()
        homes.stop()
        lines = len(self.syslog().splitlines()) - lines_before
        self.assertEqual(poller.late(1.0), [])
        self.assertEqual(homes.late(1.0, first_only=True), [])
        self.assertGreater(len(poller.sent), 100)
        # A flap is a few lines, with counts: no line per preset sent again or per inquiry.
        self.assertLess(lines, 10 * 20, "\n".join(self.syslog().splitlines()[-60:]))


class InquiryFairnessTest(McuLinkCase):
    """Position inquiries of some controllers in volume leave the others' answered: four
    addresses asking 250 times a second each, then one TCP controller asking 100 times a second
    that never reads its answers."""

    def flood(self, source, rate, seconds):
        p = subprocess.Popen(["/usr/bin/python3", FLOOD, "repeat", source, CAMERA, "1259", "81 09 06 12 FF",
                              str(rate), str(seconds)], stdout=subprocess.DEVNULL)
        self.addCleanup(p.wait, 10)
        self.addCleanup(p.kill)
        return p

    def inquiries_at_mcu(self):
        return self.mcu_control("state")["position_inquiries"]

    def ask_in_turn(self, source, count, interval):
        """A controller asking the position `count` times, `interval` s apart, each time waiting
        up to 1 s for the answer: (seconds, answer) per inquiry, None for none."""
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.bind((source, 0))
        out = []
        for _ in range(count):
            t0 = time.monotonic()
            s.sendto(unhex("81 09 06 12 FF"), (CAMERA, 1259))
            s.settimeout(1.0)
            try:
                data = s.recv(64)
                out.append((time.monotonic() - t0, hexs(data)))
            except socket.timeout:
                out.append((None, None))
            rest = t0 + interval - time.monotonic()
            if rest > 0:
                time.sleep(rest)
        return out

    def assert_answered(self, took, limit, least):
        """At least `least` answered with the position within `limit` s, the others refused
        with the inquiry's error within 1 s."""
        answered = [t for t, a in took if a and re.match(POSITION, a) and t < krvtest.slow(limit)]
        self.assertGreaterEqual(len(answered), least, took)
        for t, a in took:
            self.assertIsNotNone(a, took)
            self.assertTrue(re.match(POSITION, a) or re.match(INQUIRY_ERROR, a), took)

    def test_volume_of_some_controllers_does_not_starve_the_others(self):
        controller, poller2, *flooders = outside_addresses(7)
        # Four addresses ask 250 times a second each.
        asked = self.inquiries_at_mcu()
        floods = [self.flood(a, 250, 8) for a in flooders[:4]]
        krvtest.wait_until(lambda: self.inquiries_at_mcu() > asked + 100, 5, "the flood under way")
        took = self.ask_in_turn(controller, 10, 0.2)
        # Commands are carried out at once meanwhile (they wait for no inquiry; the limit leaves
        # room for a loaded machine).
        t0 = time.monotonic()
        self.assertRegex(" | ".join(self.ask("81 01 04 A1 00 00 00 05 FF", 2, timeout=1)), DONE)
        self.assertLess(time.monotonic() - t0, krvtest.slow(0.5))
        for p in floods:
            p.kill()
        self.assert_answered(took, 0.5, 9)

        # Twelve addresses ask 20 times a second each: together more than the microcontroller
        # answers, each below its 16 waiting, so inquiries queue across the addresses. The
        # controller, with one waiting, goes before all of them (served in arrival order it
        # would wait behind every inquiry of the last 0.5 s and get the error).
        crowd = outside_addresses(12, base="10.79.0.")
        asked = self.inquiries_at_mcu()
        floods = [self.flood(a, 20, 8) for a in crowd]
        krvtest.wait_until(lambda: self.inquiries_at_mcu() > asked + 100, 5, "the crowd under way")
        took = self.ask_in_turn(controller, 10, 0.2)
        for p in floods:
            p.kill()
        self.assert_answered(took, 0.25, 9)

        # One TCP controller asks 100 times a second and never reads; two UDP pollers ask 10
        # times a second each.
        tcp = socket.create_connection((CAMERA, 5678), timeout=5, source_address=(flooders[4], 0))
        self.addCleanup(tcp.close)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stop = threading.Event()

        def tcp_flood():
            while not stop.is_set():
                try:
                    tcp.send(unhex("81 09 06 12 FF"))
                except OSError:
                    return
                stop.wait(0.01)
        flooder = threading.Thread(target=tcp_flood)
        flooder.start()
        results = {}
        pollers = [threading.Thread(target=lambda a=a: results.__setitem__(a, self.ask_in_turn(a, 40, 0.1)))
                   for a in (controller, poller2)]
        for t in pollers:
            t.start()
        for t in pollers:
            t.join(30)
        stop.set()
        flooder.join(5)
        for a, took in results.items():
            times = sorted(t for t, _ in took if t is not None)
            self.assertEqual(len(times), 40, took)
            self.assertLess(times[int(len(times) * 0.99) - 1], krvtest.slow(0.5), took)
            self.assert_answered(took, 0.5, 38)


if __name__ == "__main__":
    krvtest.main()
