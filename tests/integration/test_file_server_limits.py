"""The recorded-file servers against a crowd of idle clients: 2,000 connections to the download
port 7775 that send nothing are held to the server's few places (the rest are closed at once),
so camcored keeps a small number of threads and its descriptors, and still answers RTSP on 554
and VISCA on UDP 1259."""
import os
import resource
import select
import socket
import time

import krvtest
import test_rtsp_camera as rc

CROWD = 2000
SERVER_PLACES = 4  # connections the download server keeps at a time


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


if __name__ == "__main__":
    krvtest.main()
