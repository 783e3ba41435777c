"""The recorded-file servers against a crowd of idle clients: 2,000 connections to the download
port 7775 that send nothing are held to the server's few places (the rest are closed at once),
so camcored keeps a small number of threads and its descriptors, and still answers RTSP on 554
and VISCA on UDP 1259. Connections that hold their places with a byte now and then, from one
address and from three, leave a client from another address served on 7775 and 7776 within a
second, and connecting and closing again and again writes no log line per connection. Two
downloads from one address that pause are never cut by a third connection from it, and
connections that send only requests of a subtype the server does not serve give way to a new
client at once."""
import os
import resource
import select
import socket
import threading
import time

import krvtest
import test_rtsp_camera as rc

CROWD = 2000
SERVER_PLACES = 4  # connections the download server keeps at a time
TAKEOVER_GRACE_S = 3.0  # idle time after which a newcomer may take a connection's place (nominal)
SLOW_WINDOW_S = 30.0  # a download that took less than 64 kB in this long may give way (nominal)


class IdleCrowd(rc.RtspCameraTest):
    iav_encode = "off"  # RTSP answers without pictures; no encoder load is needed here

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.camera.pid))

    def crowd(self, port):
        """Opens CROWD connections to the port that never send anything; the number the camera
        closed. The listen backlog is small and a handshake beyond it waits for the kernel's
        retransmission (a second or more), so a few connections are opened at a time: at most
        4 that the camera has neither kept nor closed yet. It gives up when the camera closes
        none for 15 s (a camera that keeps every connection), or after 60 s in all."""
        poller = select.poll()
        socks, closed, opened = {}, 0, 0
        deadline, end = time.monotonic() + 15, time.monotonic() + 60
        while time.monotonic() < min(deadline, end):
            while opened < CROWD and opened - closed - SERVER_PLACES < 4:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                self.addCleanup(s.close)
                s.connect_ex((rc.CAMERA_ADDR, port))
                socks[s.fileno()] = s
                poller.register(s, select.POLLIN)
                opened += 1
            if opened == CROWD and opened - closed <= SERVER_PLACES:
                break
            for fd, _ in poller.poll(200):
                try:
                    if socks[fd].recv(16) != b"":
                        continue
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    pass
                poller.unregister(fd)
                socks.pop(fd).close()
                closed += 1
                deadline = time.monotonic() + 15
        self.assertEqual(opened, CROWD, "connections opened")
        return closed

    def visca_inquiry(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(2)
            for _ in range(5):
                s.sendto(bytes.fromhex("81 09 04 00 FF"), (rc.CAMERA_ADDR, 1259))  # power inquiry
                try:
                    return s.recv(64).hex(" ").upper()
                except socket.timeout:
                    pass
        return ""

    def rtsp_options(self):
        with socket.create_connection((rc.CAMERA_ADDR, 554), timeout=10) as s:
            return rc.rtsp_request(s, "OPTIONS rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n" % rc.CAMERA_ADDR)

    def test_idle_crowd_on_the_download_port(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        self.assertRegex(self.visca_inquiry(), r"^90 50 0[23] FF$")
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < CROWD + 200:
            # The test's own sockets; camcored was started before and keeps its own limit.
            resource.setrlimit(resource.RLIMIT_NOFILE, (max(CROWD + 200, min(hard, 8192)), hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        closed = self.crowd(7775)
        # All but the kept ones were refused (the kept ones end too once idle for 3 s here).
        self.assertGreaterEqual(closed, CROWD - SERVER_PLACES)
        self.assertLess(self.threads(), 100)
        self.assertIn("too many connections", self.syslog())
        # The camera still serves its other ports.
        self.assertTrue(self.rtsp_options().startswith("RTSP/1.0 200 OK"))
        self.assertRegex(self.visca_inquiry(), r"^90 50 0[23] FF$")
        self.assertTrue(self.camera.running())


class Holders(rc.RtspCameraTest):
    iav_encode = "off"

    def hold(self, source, port, stop):
        """A connection from source that never completes a request: one byte a second keeps
        its receives from timing out."""
        s = socket.create_connection((rc.CAMERA_ADDR, port), timeout=5, source_address=(source, 0))
        self.addCleanup(s.close)

        def trickle():
            while not stop.wait(1):
                try:
                    s.sendall(b"\0")
                except OSError:
                    return
        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        self.addCleanup(t.join)
        self.addCleanup(stop.set)  # cleanups run last first: the holders stop before they are joined
        return s

    def camera_side(self, ports):
        """The camera's ends of the TCP connections to the ports, as its network namespace lists
        them: (state, remote address, whether the camera has accepted it: a socket still in the
        listen queue, or one the camera has closed, belongs to no process and has inode 0)."""
        out = []
        with open("/proc/%d/net/tcp" % self.camera.pid) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
                if int(local.split(":")[1], 16) in ports and state != "0A":  # 0A: listening
                    addr = socket.inet_ntoa(int(remote.split(":")[0], 16).to_bytes(4, "little"))
                    out.append((state, addr, inode != "0"))
        return out

    def wait_all_taken(self, ports, sources, since):
        """Waits until the camera has taken every connection from the sources (none of them
        still waits in a listen queue: an established one that no process holds), and until
        the last of them, opened at `since` (monotonic), has been idle past the grace after
        which a newcomer may take its place (the camera's nominal 3 s, scaled)."""
        krvtest.wait_until(lambda: not any(state == "01" and addr in sources and not accepted
                                           for state, addr, accepted in self.camera_side(ports)),
                           10, "the camera taking the connections of %s" % ", ".join(sources))
        idle_past = since + TAKEOVER_GRACE_S * float(self.delay_scale) + 0.05
        while time.monotonic() < idle_past:
            time.sleep(idle_past - time.monotonic())

    def served(self, port, source="127.0.0.3"):
        """Seconds until a request from source is answered on port (7775: a download of a file
        that does not exist; 7776: a playback request), or None when it is not within 5 s."""
        start = time.monotonic()
        request = b"U" + bytes(7) + (9).to_bytes(4, "little") + bytes(4) + b"none.mp4" if port == 7775 else bytes(304)
        with socket.create_connection((rc.CAMERA_ADDR, port), timeout=5, source_address=(source, 0)) as s:
            try:
                s.sendall(request.ljust(2312 if port == 7775 else 304, b"\0"))
                if s.recv(16) == b"":
                    return None
            except OSError:
                return None
        return time.monotonic() - start

    def test_holders_from_one_and_from_three_addresses_leave_room(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        krvtest.wait_port(7776, host=rc.CAMERA_ADDR, timeout=30)
        stop = threading.Event()
        # One address: four connections to 7775 and two to 7776 (it keeps two of each).
        for port, n in ((7775, 4), (7776, 2)):
            for _ in range(n):
                self.hold("127.0.0.2", port, stop)
        self.wait_all_taken((7775, 7776), ("127.0.0.2",), time.monotonic())  # kept, or closed at once
        for port in (7775, 7776):  # the address keeps its two
            self.assertEqual(self.camera_side((port,)).count(("01", "127.0.0.2", True)), 2, port)
        for port in (7775, 7776):
            took = self.served(port)
            self.assertIsNotNone(took, "port %d refused a client from another address" % port)
            self.assertLess(took, 1.0, port)
        # Three addresses, two of each port each: every place is taken; the newcomer takes the
        # place of a holder that has completed no request.
        for source in ("127.0.0.4", "127.0.0.5"):
            for port in (7775, 7776):
                for _ in range(2):
                    self.hold(source, port, stop)
        self.wait_all_taken((7775, 7776), ("127.0.0.2", "127.0.0.4", "127.0.0.5"), time.monotonic())
        for port in (7775, 7776):
            took = self.served(port)
            self.assertIsNotNone(took, "port %d refused a client while three addresses hold it" % port)
            self.assertLess(took, 1.0, port)
        self.assertTrue(self.camera.running())

    def download_request(self, name, subtype=9):
        return (b"U" + bytes(7) + subtype.to_bytes(4, "little") + bytes(4) + name.encode()).ljust(2312, b"\0")

    def test_paused_downloads_are_never_taken_over(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        data = os.urandom(16 << 20)
        with open(self.root.path("/mnt/usb/big.mp4"), "wb") as f:
            f.write(data)
        downloads = []
        for _ in range(2):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.addCleanup(s.close)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # the pause soon stops the server
            s.bind(("127.0.0.2", 0))
            s.settimeout(10)
            s.connect((rc.CAMERA_ADDR, 7775))
            s.sendall(self.download_request("big.mp4"))
            answer = b""
            while len(answer) < 2312:
                answer += s.recv(2312 - len(answer))
            self.assertEqual(int.from_bytes(answer[8:12], "little"), 4)  # the file follows
            self.assertEqual(int.from_bytes(answer[4:8], "little"), len(data))
            got = bytearray()
            while len(got) < 1 << 20:
                got += s.recv(65536)
            downloads.append((s, got))
        paused = time.monotonic()
        # Both clients pause, well past the take-over grace and for half the window a slow
        # download is measured over (so within the idle time-out); meanwhile a third connection
        # from their address comes and waits for a place.
        third = socket.create_connection((rc.CAMERA_ADDR, 7775), timeout=5, source_address=("127.0.0.2", 0))
        self.addCleanup(third.close)
        krvtest.wait_until(lambda: self.camera_side((7775,)).count(("01", "127.0.0.2", True)) >= 3, 5,
                           "the camera taking the third connection")
        pause_end = paused + 0.5 * SLOW_WINDOW_S * float(self.delay_scale)
        while time.monotonic() < pause_end:  # the pause itself: a window of the camera's time
            time.sleep(pause_end - time.monotonic())
        for s, got in downloads:
            while len(got) < len(data):
                chunk = s.recv(1 << 20)
                self.assertTrue(chunk, "the download was cut after %d of %d bytes" % (len(got), len(data)))
                got += chunk
            self.assertTrue(got == data, "the download differs from the file")
        self.assertTrue(self.camera.running())

    def test_downloads_done_hold_no_place(self):
        """Connections that each downloaded a file whole and then send only a byte a second
        (no further request) are idle again: past the grace a client from another address
        takes the place of one of them."""
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        data = os.urandom(100000)
        with open(self.root.path("/mnt/usb/rec1.mp4"), "wb") as f:
            f.write(data)
        stop = threading.Event()
        since = time.monotonic()
        for source in ("127.0.0.4", "127.0.0.5"):
            for _ in range(2):
                s = self.hold(source, 7775, stop)
                s.sendall(self.download_request("rec1.mp4"))
                got = b""
                while len(got) < 2312 + len(data):
                    chunk = s.recv(1 << 16)
                    self.assertTrue(chunk, "the download was cut")
                    got += chunk
                self.assertTrue(got[2312:] == data, "the download differs from the file")
                since = time.monotonic()
        self.wait_all_taken((7775,), ("127.0.0.4", "127.0.0.5"), since)
        took = self.served(7775)
        self.assertIsNotNone(took, "a client refused while four finished downloads hold the server")
        self.assertLess(took, 1.0)

    def test_requests_the_server_does_not_know_hold_no_place(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        stop = threading.Event()
        unknown = self.download_request("x", subtype=77)

        def holder(source):
            s = socket.create_connection((rc.CAMERA_ADDR, 7775), timeout=5, source_address=(source, 0))
            self.addCleanup(s.close)

            def repeat():
                while True:
                    try:
                        s.sendall(unknown)  # answered nothing; it only logs
                    except OSError:
                        return
                    if stop.wait(2 * float(self.delay_scale)):  # every 2 s, scaled
                        return
            t = threading.Thread(target=repeat, daemon=True)
            t.start()
            self.addCleanup(t.join)
            self.addCleanup(stop.set)
            return s
        # Two addresses with two connections each fill the server's four places, and keep
        # sending whole requests of a subtype it does not serve.
        holders = [holder(source) for source in ("127.0.0.4", "127.0.0.5") for _ in range(2)]
        krvtest.wait_until(lambda: self.syslog().count("Leave unpack") >= 8, 10, "the holders' requests")
        # New clients from another address are served within a second, one after the other.
        for i in range(4):
            took = self.served(7775, "127.0.0.%d" % (6 + i))
            self.assertIsNotNone(took, "client %d refused while the holders send unknown requests" % i)
            self.assertLess(took, 1.0)
        # Holders gave up their places to them.
        self.assertGreaterEqual(sum(1 for h in holders if self.closed_by_camera(h)), 1)

    def closed_by_camera(self, s):
        if not select.select([s], [], [], 0)[0]:
            return False
        try:
            return s.recv(16) == b""
        except OSError:
            return True

    def test_connect_and_close_writes_no_line_per_connection(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        krvtest.wait_port(7776, host=rc.CAMERA_ADDR, timeout=30)
        time.sleep(0.5)
        before = len(self.syslog().splitlines())
        for port in (7775, 7776):
            for _ in range(1000):
                socket.create_connection((rc.CAMERA_ADDR, port), timeout=5).close()
                # Paced a little: faster than the camera accepts, the listen backlog overflows
                # and each dropped handshake costs the client a second's retransmission.
                time.sleep(0.003)
        # The last connections' threads have ended: the camera holds none of them any more.
        krvtest.wait_until(lambda: not any(accepted for _, _, accepted in self.camera_side((7775, 7776))), 10,
                           "the camera closing the connections")
        added = len(self.syslog().splitlines()) - before
        self.assertLess(added, 100)



class SlowHolders(rc.RtspCameraTest):
    """Downloads that take nothing, or a little now and then, against new operators, on a
    camera whose clock runs at a tenth (the slow window 3 s, the idle time-out 6 s)."""
    iav_encode = "off"
    delay_scale = "0.1"
    camera_side = Holders.camera_side
    download_request = Holders.download_request

    def start_download(self, source, name, size):
        """A download of the file from source, its answer read: the socket."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # a pause soon stops the server
        s.bind((source, 0))
        s.settimeout(10)
        s.connect((rc.CAMERA_ADDR, 7775))
        s.sendall(self.download_request(name))
        answer = b""
        while len(answer) < 2312:
            chunk = s.recv(2312 - len(answer))
            self.assertTrue(chunk, "%s: no answer" % source)
            answer += chunk
        self.assertEqual(int.from_bytes(answer[8:12], "little"), 4)
        self.assertEqual(int.from_bytes(answer[4:8], "little"), size)
        return s

    def operator(self, source, data):
        """Seconds until a download of rec.mp4 from source starts (its answer), the file then
        read whole; None when the connection is closed first."""
        start = time.monotonic()
        with socket.create_connection((rc.CAMERA_ADDR, 7775), timeout=15, source_address=(source, 0)) as s:
            s.sendall(self.download_request("rec.mp4"))
            got = b""
            try:
                while len(got) < 2312 + len(data):
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        return None
                    if len(got) < 2312 <= len(got) + len(chunk):
                        took = time.monotonic() - start
                    got += chunk
            except OSError:
                return None
            self.assertTrue(got[2312:] == data, "the operator's download differs from the file")
            return took

    def trickle(self, s, stop, every, amount):
        """Reads `amount` bytes every `every` seconds until stop is set or the camera ends it."""
        def run():
            while not stop.wait(every):
                try:
                    if not s.recv(amount):
                        return
                except OSError:
                    return
        t = threading.Thread(target=run, daemon=True)
        t.start()
        self.addCleanup(t.join)
        self.addCleanup(stop.set)

    def test_downloads_that_take_nothing_give_way_and_a_reading_one_is_never_cut(self):
        krvtest.wait_port(7775, host=rc.CAMERA_ADDR, timeout=30)
        scale = float(self.delay_scale)
        big, small, fast = os.urandom(8 << 20), os.urandom(100000), os.urandom(10 << 20)
        for name, data in (("big.mp4", big), ("rec.mp4", small), ("fast.mp4", fast)):
            with open(self.root.path("/mnt/usb/" + name), "wb") as f:
                f.write(data)
        # Four downloads from four addresses that stop reading, then four that crawl at about
        # 96 kB/s (more than 64 kB in the 3 s window, far less than any link): a new
        # operator's download starts within 40 s of the camera's time, once one of them has held
        # its place for the 30 s window, and not before (a download paused for less than the
        # window is never cut).
        for every, amount, line in ((None, 0, "made room for a waiting client"),
                                    (1.0 / 3, 32768, "a download far slower than the link")):
            stop = threading.Event()
            begin = time.monotonic()
            holders = [self.start_download("127.0.0.%d" % (4 + i), "big.mp4", len(big)) for i in range(4)]
            if every:
                for s in holders:
                    self.trickle(s, stop, every, amount)
            asked = time.monotonic()
            took = self.operator("127.0.0.3", small)
            self.assertIsNotNone(took, "the operator was refused while four downloads hold the server (%s)" % line)
            self.assertLess(took, 40 * scale + 1.0, line)
            self.assertGreater(asked + took - begin, SLOW_WINDOW_S * scale - 0.3,
                               "a download lost its place before it held it for the window (%s)" % line)
            self.assertIn(line, self.syslog())
            stop.set()
            for s in holders:
                s.close()
            krvtest.wait_until(lambda: not any(accepted for _, _, accepted in self.camera_side((7775,))), 10,
                               "the camera closing the downloads that hold the server")
        # A download read at 1 MB/s, and once it has been read for longer than the window three
        # that take 16 kB a second of the camera's time (less than 64 kB in its 3 s window);
        # operators from three addresses come one after the other: the first waits until those
        # three have been slow for a window, then each gets a slow one's place; the reading one
        # is never cut.
        stop = threading.Event()
        reader = self.start_download("127.0.0.8", "fast.mp4", len(fast))
        got, failure = bytearray(), []

        def read_at_a_megabyte():
            begin = time.monotonic()
            try:
                while len(got) < len(fast):
                    chunk = reader.recv(min(65536, len(fast) - len(got)))
                    if not chunk:
                        failure.append("cut after %d of %d bytes" % (len(got), len(fast)))
                        return
                    got.extend(chunk)
                    ahead = begin + len(got) / float(1 << 20) - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
            except OSError as e:
                failure.append("cut after %d of %d bytes: %s" % (len(got), len(fast), e))
        t = threading.Thread(target=read_at_a_megabyte, daemon=True)
        t.start()
        krvtest.wait_until(lambda: len(got) > 1.2 * SLOW_WINDOW_S * scale * (1 << 20) or failure, 20,
                           "the 1 MB/s download read for longer than the window")
        for i in range(3):
            self.trickle(self.start_download("127.0.0.%d" % (4 + i), "big.mp4", len(big)), stop, 1.0, 16384)
        for i in range(3):
            took = self.operator("127.0.0.%d" % (10 + i), small)
            self.assertIsNotNone(took, "operator %d refused while slow downloads hold the server" % i)
            self.assertLess(took, 40 * scale + 1.0)
        t.join(30)
        self.assertFalse(failure, failure)
        self.assertTrue(got == fast, "the 1 MB/s download differs from the file")
        self.assertTrue(self.camera.running())

if __name__ == "__main__":
    krvtest.main()
