"""Camera control over the network: camcored brought up with its microcontroller start-up
exchange and the autofocus program's first lens stop, then driven by real clients in the
client namespace over UDP 1259, TCP 5678 and VISCA over IP (UDP 52381)."""
import json
import os
import pty
import re
import select
import socket
import subprocess
import threading
import time
import tty

import krvtest
from camera import CameraTest

CLIENT = os.path.join(krvtest.SOURCE, "tests", "integration", "visca_client.py")
NETNS_CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")

# The autofocus program's status report with lens_move 0: a lens stop.
LENS_STOP = b"r\x00" + bytes(18)
AF_OK = b"r\x06\x01"


def unhex(text):
    return bytes(int(x, 16) for x in text.split())


class McuLine:
    """The pan-tilt microcontroller's end of /dev/ttyS2: a pseudo-terminal the test writes to
    and reads from."""

    def __init__(self, link):
        self.master, slave = pty.openpty()
        tty.setraw(self.master)
        name = os.ttyname(slave)
        os.close(slave)
        os.symlink(name, link)
        self.received = b""

    def send(self, text):
        os.write(self.master, unhex(text))

    def expect(self, text, timeout=5):
        """Waits until the bytes have come from the camera (after everything read so far)."""
        want = unhex(text)
        deadline = time.monotonic() + krvtest.slow(timeout)
        while want not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("mcu line: %s not received; got %s" % (text, self.received.hex(" ")))
            if select.select([self.master], [], [], left)[0]:
                try:
                    self.received += os.read(self.master, 4096)
                except OSError:
                    time.sleep(0.02)  # the camera has not opened its end yet
        self.received = self.received[self.received.index(want) + len(want):]

    def close(self):
        os.close(self.master)


class Client:
    """visca_client.py in the client namespace."""

    def __init__(self, mode, port):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", CLIENT, mode, CAMERA_ADDR, str(port)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert json.loads(self.p.stdout.readline()) == ["ready"]

    def ask(self, frame, replies=1):
        self.p.stdin.write("%s %s\n" % (replies, frame))  # replies: a count, or "count@seconds"
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait(5)
        self.p.stdout.close()


class NetCommandTest(CameraTest):
    def setUp(self):
        krvtest.TestCase.setUp(self)
        os.remove(self.root.path("/home/autofocus"))  # the test plays the autofocus program
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.mcu = McuLine(self.root.path("/dev/ttyS2"))
        self.addCleanup(self.mcu.close)

    def client(self, mode, port):
        c = Client(mode, port)
        self.addCleanup(c.close)
        return c

    def bring_up(self, env=None):
        """The camera up to the point where it takes network commands."""
        self.start_camera(env)
        self.wait_syslog(r"set epoll ok!")
        # The microcontroller reports the format dial; the camera starts the media and answers.
        self.mcu.send("81 0A 01 04 07 00 FF")
        self.mcu.expect("90 40 FF 90 50 FF 81 0A 04 05 02 FF 81 09 06 21 FF")
        self.mcu.send("81 0A 04 05 02 FF")  # the echo opens the serial interpreter
        self.wait_syslog(r"format from arm is")
        self.assertIn('dial_format = "7"', self.root.read("/dev/arm_param_info"))
        krvtest.wait_port(52381, udp=True)

    def lens_stop(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(AF_OK, ("127.0.0.1", 7000))
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")

    def test_udp_and_visca_over_ip_frames(self):
        self.bring_up()
        udp = self.client("udp", 1259)
        vip = self.client("visca-ip", 52381)

        # Before the first lens stop UDP commands vanish (unless the camera has already stopped
        # waiting for the autofocus program, its start-up time scaled here, on a slow machine);
        # VISCA over IP is served.
        answers = udp.ask("81 0B 01 18 FF", 0)
        if answers:
            self.assertIn("commands taken without it", self.syslog(), answers)
        self.assertEqual(vip.ask("01 00 00 05 00 00 00 01 81 7F 00 00 FF"), ["01 11 00 04 00 00 00 01 90 60 02 FF"])
        self.lens_stop()

        table = [
            ("81 7F 00 00 FF", ["90 60 02 FF"]),          # unknown command
            ("81 09 04 47 00 FF", ["90 60 02 FF"]),       # known head, wrong length
            ("FF 02 00 08 20 20 4A", []),                 # Pelco-D for another address
            ("A0 05 00 08 20 20 AF 00", []),              # Pelco-P for another address
            ("81 0B 01 23 41 42 43 44 45 FF", [r"90 4([12]) FF", r"90 5\1 FF"]),
            ("88 0B 01 18 FF", ["90 50 41 42 43 44 45 FF"]),
            ("81 01 04 0B 02 FF", [r"90 6[12] 41 FF"]),   # iris step refused in full-auto AE
        ]
        for frame, want in table:
            got = udp.ask(frame, len(want))
            self.assertEqual(len(got), len(want), frame)
            joined = " | ".join(got)
            self.assertRegex(joined, "^" + " \\| ".join(want) + "$", frame)
        self.assertIn("net pelco-d address error", self.syslog())
        self.assertIn("net pelco-p address error", self.syslog())
        self.assertEqual(self.root.read("/data/serial_num_file"), "ABCDE")

        # VISCA over IP: the control reset, and answers carrying each command's sequence.
        self.assertEqual(vip.ask("02 00 00 01 00 00 00 00 01"), ["02 01 00 01 00 00 00 00 01"])
        got = vip.ask("01 00 00 0A 00 00 12 34 81 0B 01 23 58 59 5A 31 32 FF", 2)
        m = re.fullmatch(r"01 11 00 03 00 00 12 34 90 4([12]) FF", got[0])
        self.assertTrue(m, got)
        self.assertEqual(got[1], "01 11 00 03 00 00 12 34 90 5%s FF" % m.group(1))
        self.assertEqual(vip.ask("01 00 00 05 00 00 12 35 81 0B 01 18 FF"),
                         ["01 11 00 08 00 00 12 35 90 50 58 59 5A 31 32 FF"])
        self.assertEqual(vip.ask("01 00 00 05 00 00 12 36 81 09 04 47 00 FF", 0), [])  # length field 5, payload 6

        # Standby, asked by the microcontroller: only the power command runs; even the
        # serial-number query is refused.
        self.mcu.send("81 01 04 00 03 FF")
        krvtest.wait_until(lambda: os.path.exists(self.root.path("/dev/standby_all_off_flag")), 10,
                           "the camera in standby")
        got = udp.ask("81 0B 01 18 FF")
        self.assertRegex(got[0], r"^90 6[12] 41 FF$")
        self.assertRegex(vip.ask("01 00 00 05 00 00 00 09 81 0B 01 18 FF")[0],
                         r"^01 11 00 04 00 00 00 09 90 6[12] 41 FF$")
        self.assertEqual(vip.ask("02 00 00 01 00 00 00 00 01"), ["02 01 00 01 00 00 00 00 01"])
        self.assertIn("camera standby", self.syslog())
        # The power command itself runs; before the microcontroller's start-up finished it is
        # refused.
        self.assertRegex(udp.ask("81 01 04 00 02 FF")[0], r"^90 6[12] 41 FF$")
        self.assertIn("arm don't init finish,return CAN_NOT_EXECUTABLE", self.syslog())

    def test_tcp_clients_hold_their_slots_and_get_their_own_answers(self):
        self.bring_up()
        self.lens_stop()
        krvtest.wait_port(5678, CAMERA_ADDR)
        tcp = self.client("tcp", 5678)
        got = tcp.ask("81 0B 01 23 54 43 50 30 31 FF", 2)
        self.assertRegex(" ".join(got), r"^90 4([12]) FF 90 5\1 FF$")
        self.assertEqual(tcp.ask("81 0B 01 18 FF"), ["90 50 54 43 50 30 31 FF"])
        self.assertEqual(tcp.ask("81 7F 00 00 FF"), ["90 60 02 FF"])

        # Seven more clients (from several hosts: one may hold only four slots) fill the
        # table; with every client active (a command answered), the ninth is closed at once.
        others = [socket.create_connection((CAMERA_ADDR, 5678), timeout=5, source_address=("127.0.0.%d" % (2 + i % 2), 0))
                  for i in range(7)]
        for s in others:
            self.addCleanup(s.close)
            s.sendall(unhex("81 09 04 39 FF"))  # answered only once the client holds a slot
            self.assertRegex(read_frames(s, 1)[0].hex(" ").upper(), r"^90 50 0. FF$")
        self.assertRegex(tcp.ask("81 09 04 39 FF")[0], r"^90 50 0. FF$")
        ninth = socket.create_connection((CAMERA_ADDR, 5678), timeout=5)
        self.addCleanup(ninth.close)
        self.assertEqual(ninth.recv(16), b"")
        self.wait_syslog(r"TCP RX NUMBER FULL")
        self.assertEqual(tcp.ask("81 0B 01 18 FF"), ["90 50 54 43 50 30 31 FF"])

        # Two clients send byte by byte at the same moment; each gets its own answer.
        a, b = others[0], others[1]
        frames = {a: unhex("81 0B 01 18 FF"), b: unhex("81 7F 00 00 FF")}
        start = threading.Barrier(2)

        def trickle(s):
            start.wait()
            for byte in frames[s]:
                s.sendall(bytes([byte]))
                time.sleep(0.02)

        threads = [threading.Thread(target=trickle, args=(s,)) for s in (a, b)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(read_frames(a, 1), [unhex("90 50 54 43 50 30 31 FF")])
        self.assertEqual(read_frames(b, 1), [unhex("90 60 02 FF")])

        # A client that goes frees its slot for the next one.
        others[6].close()

        def next_client_served():
            s = socket.create_connection((CAMERA_ADDR, 5678), timeout=5)
            self.addCleanup(s.close)
            s.sendall(unhex("81 7F 00 00 FF"))
            return read_frames(s, 1, timeout=0.5) == [unhex("90 60 02 FF")]

        krvtest.wait_until(next_client_served, 5, "a client in the freed slot")


    def test_idle_clients_do_not_lock_controllers_out(self):
        self.bring_up()
        self.lens_stop()
        krvtest.wait_port(5678, CAMERA_ADDR)
        # Eight idle connections from the controller's own host: it holds four slots, the
        # other four connections are closed at once.
        idle = IdleConnections(8, 5678)
        self.addCleanup(idle.close)
        self.assertEqual(idle.open_count, 4)
        # Four more from another host fill the table.
        others = [socket.create_connection((CAMERA_ADDR, 5678), timeout=5, source_address=("127.0.0.2", 0))
                  for _ in range(4)]
        for s in others:
            self.addCleanup(s.close)
        self.wait_syslog(r"TCP RX NUMBER FULL")

        # Once the idle clients are past the grace, a controller takes the slot idle the
        # longest and its inquiry is answered.
        def controller_answered():
            c = Client("tcp", 5678)
            try:
                got = c.ask("81 0B 01 18 FF")  # an inquiry
                return len(got) == 1 and re.match(r"^90 50( [0-9A-F]{2})* FF$", got[0]) is not None
            except (ValueError, OSError):
                return False  # closed before it could ask: the client died
            finally:
                try:
                    c.close()
                except OSError:
                    pass
        krvtest.wait_until(controller_answered, 15, "an answered inquiry while idle clients hold the slots",
                           interval=0.2)
        self.wait_syslog(r"taken over from an idle client")
        # The idle clients go; everything is as before.
        idle.close()
        for s in others:
            s.close()
        tcp = self.client("tcp", 5678)
        self.assertRegex(tcp.ask("81 0B 01 18 FF")[0], r"^90 50( [0-9A-F]{2})* FF$")
        self.assertEqual(tcp.ask("81 7F 00 00 FF"), ["90 60 02 FF"])


    def test_a_controller_is_served_at_once_while_idle_connections_hold_every_slot(self):
        self.bring_up()
        self.lens_stop()
        krvtest.wait_port(5678, CAMERA_ADDR)
        # Eight idle connections from two addresses hold every slot (four from the client
        # namespace, four from 127.0.0.2), idle for a moment.
        idle = IdleConnections(4, 5678)
        self.addCleanup(idle.close)
        self.assertEqual(idle.open_count, 4)
        others = [socket.create_connection((CAMERA_ADDR, 5678), timeout=5, source_address=("127.0.0.2", 0))
                  for _ in range(4)]
        for s in others:
            self.addCleanup(s.close)
        # A new controller from a third address: its first connection takes the slot idle the
        # longest and its inquiry is answered within a second.
        self.new_controller_served("81 0B 01 18 FF", r"^90 50( [0-9A-F]{2})* FF$")
        self.wait_syslog(r"taken over from an idle client")

    def new_controller_served(self, inquiry, answer, what="the controller"):
        """A new controller from 127.0.0.3 connects to 5678 and asks; its answer within a
        second. Its connection, kept for the rest of the test."""
        t0 = time.monotonic()
        c = socket.create_connection((CAMERA_ADDR, 5678), timeout=5, source_address=("127.0.0.3", 0))
        self.addCleanup(c.close)
        c.sendall(unhex(inquiry))
        got = read_frames(c, 1, timeout=1)
        took = time.monotonic() - t0
        self.assertNotEqual(got, [b"\xff"], "%s: closed without an answer" % what)
        self.assertRegex(got[0].hex(" ").upper(), answer, what)
        self.assertLess(took, 1.0, what)
        return c

    def test_bytes_without_commands_keep_no_slot_from_a_new_controller(self):
        # At the product's timing (a 5 s grace): 8 connections from 2 addresses each send one
        # byte every 4 s (a lone FF or one byte of a frame that never ends) and reconnect at
        # once when closed. Each new controller is served within a second and keeps its slot.
        self.bring_up(env={"KRV_DELAY_SCALE": "1"})
        self.lens_stop()
        krvtest.wait_port(5678, CAMERA_ADDR)
        subprocess.run([NETNS_CLIENT, "ip", "addr", "add", "10.77.0.12/24", "dev", "eth0"], check=True)
        holders = [ByteSenders(4, 5678), ByteSenders(4, 5678, "10.77.0.12")]
        for h in holders:
            self.addCleanup(h.close)
        for h in holders:
            h.wait_round(2)  # they have held the slots through a round of bytes
        controllers = []
        for k in range(3):
            controllers.append(self.new_controller_served("81 09 04 39 FF", r"^90 50 0. FF$", "controller %d" % k))
            holders[k % 2].wait_round(holders[k % 2].round + 1)
        self.assertGreater(sum(h.reconnects() for h in holders), 0)  # the churn was under way
        for k, c in enumerate(controllers):  # each still holds its slot
            c.sendall(unhex("81 09 04 39 FF"))
            self.assertEqual(len(read_frames(c, 1, timeout=2)), 1, "controller %d lost its slot" % k)
        self.wait_syslog(r"taken over from an idle client")

    def test_the_web_programs_keep_the_whole_queue_behind_a_web_apply(self):
        # At the product's timing the web apply holds the processing thread for 1 s; 40
        # inquiries sent meanwhile the way the web programs send (127.0.0.1, a fresh socket
        # each) fill the 31-frame queue and only the other 9 are answered "buffer full"; the
        # rest are answered in the order they were sent. With the queue full of the web's
        # frames, an outside controller still gets in.
        self.bring_up(env={"KRV_DELAY_SCALE": "1"})
        self.lens_stop()
        outside = self.client("udp", 1259)

        def behind_an_apply(count, apply_count):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(unhex("81 0A 01 04 1D 14 FF"), ("127.0.0.1", 1259))
            krvtest.wait_until(lambda: self.syslog().count("net_visca_web_apply_button_func val=20") == apply_count,
                               10, "the web apply under way")
            socks = []
            for i in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(s.close)
                s.sendto(unhex("81 09 04 39 FF"), ("127.0.0.1", 1259))
                socks.append(s)
            return socks

        def answers_of(socks):
            answers, order = {}, []
            deadline = time.monotonic() + krvtest.slow(10)
            while len(answers) < len(socks) and time.monotonic() < deadline:
                for s in select.select([s for s in socks if s not in answers], [], [], 0.5)[0]:
                    answers[s] = s.recv(64).hex(" ").upper()
                    order.append(socks.index(s))
            self.assertEqual(len(answers), len(socks), "inquiries without any answer")
            return [answers[s] for s in socks], order

        got, order = answers_of(behind_an_apply(40, 1))
        full = [i for i, a in enumerate(got) if a == "90 60 03 FF"]
        self.assertLessEqual(len(full), 40 - 31, got)
        served = [i for i in order if i not in full]
        self.assertEqual(served, sorted(served), "answered out of order")
        for i in served:
            self.assertRegex(got[i], r"^90 50 0. FF$")

        socks = behind_an_apply(31, 2)
        self.assertRegex(" ".join(outside.ask("81 09 04 39 FF", "1@5")), r"^90 50 0. FF$")
        answers_of(socks)


class ByteSenders:
    """Connections from the client namespace (from the source address given) to the camera's
    TCP port that each send one byte every 4 s, a lone FF or one byte of a frame that never
    ends, and reconnect at once when closed. Prints the round and reconnect counts after every
    round."""

    CODE = """
import select, socket, sys, time
host, port, count, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def connect():
    c = socket.socket()
    if source:
        c.bind((source, 0))
    c.settimeout(5)
    c.connect((host, port))
    c.setblocking(False)
    return c
conns = [connect() for _ in range(count)]
reconnects = 0
rounds = 0
next_round = time.monotonic()
while True:
    if select.select([sys.stdin], [], [], 0)[0]:
        break
    now = time.monotonic()
    if now >= next_round:
        for i, c in enumerate(conns):
            try:
                c.send(b"\\xff" if i % 2 == 0 else b"\\x01")
            except OSError:
                pass
        rounds += 1
        print(rounds, reconnects, flush=True)
        next_round += 4.0
    ready = select.select(conns, [], [], min(0.05, max(0, next_round - time.monotonic())))[0]
    for c in ready:
        try:
            closed = c.recv(64) == b""
        except BlockingIOError:
            closed = False
        except OSError:
            closed = True
        if closed:
            c.close()
            try:
                conns[conns.index(c)] = connect()
            except OSError:
                sys.exit(0)  # the camera has gone
            reconnects += 1
            time.sleep(0.002)
"""

    def __init__(self, count, port, source=""):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", "-c", self.CODE, CAMERA_ADDR, str(port), str(count),
                                            source], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.round, self._reconnects = 0, 0

    def wait_round(self, n):
        while self.round < n:
            line = self.p.stdout.readline()
            if not line:
                raise AssertionError("the byte senders ended")
            self.round, self._reconnects = (int(x) for x in line.split())

    def reconnects(self):
        self.wait_round(self.round + 1)
        return self._reconnects

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.write("\n")
            self.p.stdin.close()
            self.p.wait(10)
        self.p.stdout.close()


class IdleConnections:
    """Connections from the client namespace that send nothing, held until close()."""

    CODE = """
import socket, sys, time
conns = [socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=5) for _ in range(int(sys.argv[3]))]
time.sleep(0.5)
alive = 0
for c in conns:
    c.setblocking(False)
    try:
        alive += c.recv(1) != b""
    except BlockingIOError:
        alive += 1
    except ConnectionResetError:
        pass
print(alive, flush=True)
sys.stdin.read()
"""

    def __init__(self, count, port):
        self.p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", "-c", self.CODE, CAMERA_ADDR, str(port),
                                   str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.open_count = int(self.p.stdout.readline())

    def close(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            self.p.wait(10)
            self.p.stdout.close()


def read_frames(sock, count, timeout=3):
    sock.settimeout(timeout)
    data = b""
    while data.count(b"\xff") < count:
        try:
            chunk = sock.recv(256)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        data += chunk
    return [f + b"\xff" for f in data.split(b"\xff")[:count]]


if __name__ == "__main__":
    krvtest.main()
