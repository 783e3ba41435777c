"""The image service's loops in the simulated camera: camcored with the image-library stand-in's
scene model (brightness from $KRV_ROOT/sim/scene) and the autofocus stand-in keeping the iris
record and moving its iris on the camera's iris datagrams. The exposure statistics loop writes
the AE target ratio (journal $KRV_ROOT/sim/imgaaa.log), the auto-iris loop closes and opens
the iris and switches the AE line set; the shared memory of the auto-gamma exchange exists."""
import re
import socket
import subprocess
import time

import krvtest
from camera import CameraTest

RATIO = re.compile(r"^imgflow_set_ae_target_ratio (-?\d+)$")


class ImageLoopsTest(CameraTest):
    delay_scale = "0.05"

    def journal(self):
        try:
            return self.root.read("/sim/imgaaa.log").splitlines()
        except OSError:
            return []

    def ratios(self):
        return [int(m.group(1)) for m in (RATIO.match(l) for l in self.journal()) if m]

    def af_control(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.sendto(text.encode(), self.root.path("/sim/autofocus.ctl"))

    def af_log(self):
        try:
            return self.root.read("/sim/autofocus.log")
        except OSError:
            return ""

    def iris_positions(self):
        return [int(x) for x in re.findall(r"iris now (\d+)", self.af_log())]

    def settled_ratios(self, quiet=2.0, timeout=60):
        """Waits until no ratio was written for `quiet` seconds; all ratios written so far."""
        deadline = time.monotonic() + krvtest.slow(timeout)
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            n = len(self.ratios())
            if n != last:
                last, since = n, time.monotonic()
            elif n and time.monotonic() - since >= quiet:
                return self.ratios()
            time.sleep(0.1)
        self.fail("the AE target ratio never settled: %s" % self.ratios()[-20:])

    def bring_up(self, scene):
        self.root.write("/sim/scene", str(scene))
        self.start_camera()
        self.wait_syslog(r"create auto_iris_control_main thread OK!", timeout=60)
        krvtest.wait_file(self.root.path("/dev/sm_af_iris_value"), timeout=60)

    def test_exposure_loop_follows_the_scene(self):
        self.bring_up(60)
        self.wait_syslog(r"enter_autogamma")
        # The shared memory of the auto-gamma exchange: key 4387, 1256 bytes.
        out = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
        self.assertRegex(out, r"0x00001123\s+\d+\s+\S+\s+666\s+1256\b")
        self.af_control("iris-enable 0")  # the exposure loop alone
        first = self.settled_ratios()
        r1 = first[-1]
        # A brighter scene: each write halves the remaining gap, then the writes stop.
        self.root.write("/sim/scene", "2000")
        krvtest.wait_until(lambda: len(self.ratios()) > len(first), 30, "a new AE ratio")
        after = self.settled_ratios()[len(first):]
        self.assertGreaterEqual(len(after), 3, after)
        rf = after[-1]
        self.assertNotEqual(rf, r1)
        steps = [b - a for a, b in zip([r1] + after, after)]
        for a, b in zip(steps, steps[1:]):
            if abs(a) > 8:  # the halving shows above the rounding of the ratio
                self.assertAlmostEqual(b / a, 0.5, delta=0.1, msg=(r1, after))
        # A failing shutter reading: nothing is written while the readings fail, then the
        # loop recovers and settles again.
        n_before = len(self.journal())
        self.root.write("/sim/imgaaa.fail", "imgflow_get_sensor_shutter_time 40\n")
        self.root.write("/sim/scene", "300")
        krvtest.wait_until(lambda: self.root.read("/sim/imgaaa.log").count(
            "imgflow_get_sensor_shutter_time -> fail") >= 40, 30, "the failing readings")
        lines = self.journal()[n_before:]
        last_fail = max(i for i, l in enumerate(lines) if l == "imgflow_get_sensor_shutter_time -> fail")
        first_fail = min(i for i, l in enumerate(lines) if l == "imgflow_get_sensor_shutter_time -> fail")
        during = [l for l in lines[first_fail:last_fail] if RATIO.match(l)]
        self.assertEqual(during, [])
        later = self.settled_ratios()
        self.assertLess(later[-1], rf)  # recovered: the darker scene was followed
        # HLG on: the exposure is handed back once ("krv_ae stop!"), no more loop writes.
        conf = self.root.read("/data/image.conf")
        self.root.write("/data/image.conf", conf + 'hlg_enable = "1"\n')
        self.wait_syslog(r"krv_ae stop!")
        n = len(self.ratios())
        time.sleep(1.5)  # about 30 loop periods at this delay scale
        self.root.write("/sim/scene", "900")
        time.sleep(1.0)
        self.assertEqual(self.syslog().count("krv_ae stop!"), 1)
        self.assertEqual(len(self.ratios()), n)

    def test_iris_loop_closes_opens_and_switches_lines(self):
        # Bright: the AE sits at its shortest flicker-free exposure (1/100 s, 0 dB), the picture
        # stays too bright, the loop closes the iris down to the closed limit and then loads the
        # AE line set with fast shutter times.
        self.bring_up(5000)
        krvtest.wait_until(lambda: 480 in self.iris_positions(), 60, "the iris at its closed limit")
        positions = self.iris_positions()
        self.assertLess(positions[-1], 700)
        krvtest.wait_log(self.root.path("/sim/imgaaa.log"),
                         r"^imgflow_set_ae_line_config flicker=0 count=4/4 \[64000,0,0->5120000,0,0\]", 60)
        # Dark: exposure climbs, the loop opens the iris; above the closed limit the
        # flicker-free set of three lines comes back.
        mark = len(positions)
        self.root.write("/sim/scene", "3")
        krvtest.wait_until(lambda: any(p > 520 for p in self.iris_positions()[mark:]), 60, "the iris opening")
        krvtest.wait_log(self.root.path("/sim/imgaaa.log"),
                         r"^imgflow_set_ae_line_config flicker=0 count=3/3 \[5120000,0,0->5120000,6,0\]", 60)


if __name__ == "__main__":
    krvtest.main()
