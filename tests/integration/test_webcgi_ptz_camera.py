"""The PTZ page with the real camera application: lighttpd (started by camcored) runs webcgi,
curl is the browser, camcored drives the pan-tilt microcontroller's stand-in
(tools/sim/mcu_sim.py). The direction pad turns the simulated head, and a preset stored from
the page brings the head back to where it was stored."""
import os
import shutil
import subprocess

import krvtest
import webroot
from camera import CameraTest

CURL = shutil.which("curl")
SUCCESS = '{"Response":{"Result":"Success"}}'


class WebPtzCameraTest(CameraTest):
    # The pan-tilt controller answers the start-up exchange, so camcored goes on to take
    # network commands.
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        if not (os.path.exists("/usr/sbin/lighttpd") and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.start_camera()
        self.wait_started()
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)
        self.wait_syslog(r"lens_init: lens stop", timeout=30)
        krvtest.wait_port(80, timeout=30)

    def get(self, query):
        # camcored keeps the web login of the factory accounts; the PTZ commands are GETs,
        # as a controller sends them.
        r = subprocess.run([CURL, "-s", "--max-time", "20"] + krvtest.web_auth("admin", "tulip") +
                           ["http://127.0.0.1/cgi-bin/webcgi?" + query],
                           capture_output=True, text=True, timeout=30)
        return r.stdout

    def head(self):
        s = self.mcu_control("state")
        return s["pan"], s["tilt"], s["moving"]

    def settle(self):
        return krvtest.wait_until(lambda: not self.head()[2] and self.head(), 15, "the head at rest")[:2]

    def test_pad_turns_the_head_and_a_preset_brings_it_back(self):
        pan0, tilt0 = self.settle()
        # Left at pan speed 5, tilt speed 3: the pan position falls while the pad is held.
        self.assertEqual(self.get("ptzcmd&left&5&3"), SUCCESS)
        krvtest.wait_until(lambda: self.head()[0] < pan0 - 20, 10, "the head panning left")
        self.assertEqual(self.get("ptzcmd&ptzstop"), SUCCESS)
        pan1, tilt1 = self.settle()
        self.assertLess(pan1, pan0)
        self.assertEqual(tilt1, tilt0)

        # Stored where it stands ...
        self.assertEqual(self.get("ptzcmd&posset&3"), SUCCESS)
        krvtest.wait_until(lambda: "3" in self.mcu_control("state")["presets"], 10, "preset 3 stored")
        self.assertEqual(self.mcu_control("state")["presets"]["3"][:2], [pan1, tilt1])

        # ... driven away (up and right) ...
        self.assertEqual(self.get("ptzcmd&rightup&10&10"), SUCCESS)
        krvtest.wait_until(lambda: self.head()[0] > pan1 + 50 and self.head()[1] > tilt1 + 20, 10,
                           "the head moving away")
        self.assertEqual(self.get("ptzcmd&ptzstop"), SUCCESS)
        away = self.settle()
        self.assertNotEqual(away, (pan1, tilt1))

        # ... and recalled from the page: the head comes back to the stored position.
        self.assertEqual(self.get("ptzcmd&poscall&3"), SUCCESS)
        krvtest.wait_until(lambda: self.head()[:2] == (pan1, tilt1) and not self.head()[2], 20,
                           "the head back at preset 3")
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
