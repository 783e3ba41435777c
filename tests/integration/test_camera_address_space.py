"""camcored under an address-space limit of 1 and 1.5 GB, as a board with little memory or a
limit set by its start script gives it: threads that cannot start are logged as the failures
they are and the camera goes on serving RTSP; nothing aborts the process with an uncaught
exception."""
import os
import socket
import time
import unittest

import krvtest
import test_rtsp_camera as rc
from camera import CAMCORED, CameraTest

PRLIMIT = "/usr/bin/prlimit"
# A sanitizer build reserves terabytes for its shadow memory: no address-space limit fits it.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))


@unittest.skipIf(SANITIZED, "a sanitizer build cannot run under an address-space limit")
@unittest.skipUnless(os.path.exists(PRLIMIT), "prlimit is not installed")
class AddressSpaceLimit(CameraTest):
    iav_encode = "loop"
    mcu_args = []

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()

    def start_limited(self, megabytes):
        e = {"KRV_DELAY_SCALE": self.delay_scale, "IAVSIM_ENCODE": self.iav_encode}
        self.camera = self.start([PRLIMIT, "--as=%d" % (megabytes << 20), CAMCORED], name="camcored", env=e)
        return self.camera

    def rtsp_options(self):
        with socket.create_connection((rc.CAMERA_ADDR, 554), timeout=10) as s:
            return rc.rtsp_request(s, "OPTIONS rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n" % rc.CAMERA_ADDR)

    def test_threads_that_cannot_start_do_not_end_the_camera(self):
        for megabytes in (1536, 1024):
            with self.subTest(limit_mb=megabytes):
                cam = self.start_limited(megabytes)
                krvtest.wait_until(lambda: krvtest.port_open(554, rc.CAMERA_ADDR) or not cam.running(), 60,
                                   "RTSP served or camcored ended")
                self.assertTrue(cam.running(), cam.errors()[-2000:])
                self.assertTrue(self.rtsp_options().startswith("RTSP/1.0 200 OK"))
                # Past the media start, where the encoder and stream threads start.
                self.wait_syslog(r"rtspserver_main", timeout=30)
                time.sleep(3)
                self.assertTrue(cam.running(), cam.errors()[-2000:])
                self.assertNotIn("terminate called", cam.errors())
                cam.stop()
                os.remove(self.root.path("/sim/syslog.log"))


if __name__ == "__main__":
    krvtest.main()
