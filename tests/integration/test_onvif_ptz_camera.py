"""An ONVIF client (npm "onvif") in the client namespace moves the simulated head through the
real onvifd and camcored, whose microcontroller is tools/sim/mcu_sim.py: continuous move and
stop, absolute and relative moves, a preset stored and recalled, the home position stored and
returned to, and GetStatus answered within about a second."""
import json
import os
import re
import select
import shutil
import subprocess
import time

import krvtest
from camera import CameraTest

CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
NPM_PTZ = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_npm_ptz.js")
NPM_ONVIF = os.path.join(krvtest.SOURCE, "tests", "integration", "npm", "node_modules", "onvif")
CAMERA = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")


def set_key(text, key, value):
    line = '%s = "%s"' % (key, value)
    text, n = re.subn(r'(?m)^%s = ".*"$' % re.escape(key), line, text)
    return text if n else text + line + "\n"


class NpmPtz:
    """The npm client as a line-by-line peer."""

    def __init__(self, user, password):
        self.p = subprocess.Popen([CLIENT, shutil.which("node"), NPM_PTZ, CAMERA, "81", user, password],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.hello = self.read()

    def read(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.p.stdout], [], [], 0.5)
            if r:
                line = self.p.stdout.readline()
                if not line:
                    raise AssertionError("npm client ended")
                return json.loads(line)
        raise AssertionError("no answer from the npm client")

    def call(self, op, **args):
        self.p.stdin.write(json.dumps({"op": op, "args": args}) + "\n")
        self.p.stdin.flush()
        return self.read()

    def close(self):
        try:
            self.p.stdin.close()
            self.p.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()
            self.p.wait()
        self.p.stdout.close()


class OnvifPtzCameraTest(CameraTest):
    mcu_args = []
    delay_scale = "0.3"

    def setUp(self):
        if not os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            raise krvtest.unittest.SkipTest("onvifd not built")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            raise krvtest.unittest.SkipTest("needs the client namespace (netns-run --two)")
        if not shutil.which("node") or not os.path.isdir(NPM_ONVIF):
            raise krvtest.unittest.SkipTest("nodejs or the npm onvif package missing")
        super().setUp()

    def head(self):
        s = self.mcu_control("state")
        return s["pan"], s["tilt"], s["moving"]

    def wait_still(self, timeout=30):
        """Waits until the head stopped and stayed put; its pan and tilt."""
        last = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pan, tilt, moving = self.head()
            if not moving and last == (pan, tilt):
                return pan, tilt
            last = (pan, tilt) if not moving else None
            time.sleep(0.3)
        raise AssertionError("the head did not come to rest: %r" % (self.head(),))

    def ok(self, answer):
        self.assertTrue(answer["ok"], answer)
        return answer

    def test_npm_client_moves_the_head(self):
        self.root.write_factory_conf()
        self.root.write("/data/netport.conf", set_key(self.root.read("/data/netport.conf"), "onvif_en", "1"))
        self.start_camera()
        krvtest.wait_port(81, CAMERA, timeout=120)
        passwd = self.root.read("/data/passwd.conf")
        user = re.search(r'(?m)^username = "(.*)"', passwd).group(1)
        password = re.search(r'(?m)^userpasswd = "(.*)"', passwd).group(1)
        cam = NpmPtz(user, password)
        try:
            self.assertTrue(cam.hello["ok"], cam.hello)
            start = self.wait_still()

            # Continuous move right and up, then stop: the head moved and stays.
            self.ok(cam.call("continuousMove", x=0.5, y=0.3))
            krvtest.wait_until(lambda: self.head()[0] != start[0], 20, "the head pans")
            self.ok(cam.call("stop", panTilt=True, zoom=True))
            stopped = self.wait_still()
            self.assertNotEqual(stopped, start)
            time.sleep(1)
            self.assertEqual(self.head()[:2], stopped)

            # Absolute moves: two targets, and the first one again gives the same place.
            speed = {"x": 1, "y": 1, "zoom": 1}
            self.ok(cam.call("absoluteMove", x=0.2, y=0.1, zoom=0, speed=speed))
            first = self.wait_still()
            self.ok(cam.call("absoluteMove", x=-0.2, y=-0.1, zoom=0, speed=speed))
            second = self.wait_still()
            self.assertNotEqual(first, second)
            self.assertLess(second[0], first[0])
            self.ok(cam.call("absoluteMove", x=0.2, y=0.1, zoom=0, speed=speed))
            self.assertEqual(self.wait_still(), first)

            # A relative move goes on from where the head is.
            self.ok(cam.call("relativeMove", x=0.1, y=0, speed=speed))
            moved = self.wait_still()
            self.assertGreater(moved[0], first[0])

            # A preset stored here brings the head back after a move away.
            answer = self.ok(cam.call("setPreset", presetName="door"))
            krvtest.wait_until(lambda: self.mcu_control("state")["presets"], 20, "the preset stored")
            self.ok(cam.call("absoluteMove", x=-0.3, y=0, zoom=0, speed=speed))
            self.assertNotEqual(self.wait_still(), moved)
            self.ok(cam.call("gotoPreset", preset="door"))
            self.assertEqual(self.wait_still(), moved, answer)

            # The home position: stored from the position replies, then returned to.
            self.ok(cam.call("absoluteMove", x=0.1, y=0.2, zoom=0, speed=speed))
            home = self.wait_still()
            self.ok(cam.call("setHomePosition"))
            home_file = self.root.path("/data/home_position.dat")
            krvtest.wait_until(lambda: os.path.getsize(home_file) == 16, 20, "home file written")
            self.ok(cam.call("absoluteMove", x=-0.1, y=-0.2, zoom=0, speed=speed))
            self.assertNotEqual(self.wait_still(), home)
            self.ok(cam.call("gotoHomePosition"))
            self.assertEqual(self.wait_still(), home)

            # GetStatus answers within about a second with the head's place.
            answer = self.ok(cam.call("getStatus"))
            self.assertLess(answer["ms"], 2500, answer)
            status = answer["result"]
            self.assertIn("position", status, status)
        finally:
            cam.close()


if __name__ == "__main__":
    krvtest.main()
