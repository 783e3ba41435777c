"""camcored with the product's real waits (no delay scale)."""
import time

import krvtest
from camera import CameraTest


class FullScaleTest(CameraTest):
    """One run with the product's real waits: lighttpd comes 20 s after the supervision
    thread starts; the start-up itself no longer pauses where no HDMI PHY was reset."""

    delay_scale = "1"

    def test_web_server_starts_after_twenty_seconds(self):
        self.start_camera()
        self.wait_started(timeout=30)
        started = time.monotonic()
        krvtest.wait_port(80, timeout=40)
        waited = time.monotonic() - started
        self.assertGreaterEqual(waited, 19.5)
        self.assertLess(waited, 30)


if __name__ == "__main__":
    krvtest.main()
