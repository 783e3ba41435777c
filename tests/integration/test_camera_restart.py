"""The run command after a crash and beside a live run (scripts/camera-run). With ONVIF on,
a run whose script and guard were both killed outright leaves camcored running, and camcored
keeps its onvifd running from the device root: the next run ends them and brings the camera up
again, copying its programs over the ones that still ran. A run started beside a live camera
(the same namespace, or another one on the same root) refuses with one line and a failure
status before it writes anything into the root. No console line is 100 characters or longer."""
import os
import re
import signal
import unittest

import krvtest
import test_camera_run as base

CAM_ADDR = base.CAM_ADDR
ONVIF_PORT = 81


@unittest.skipUnless(base.HAVE_IP, "iproute2 is not installed")
class CameraRestartTest(base.CameraRunCase):
    def setUp(self):
        super().setUp()
        if not os.access(os.path.join(krvtest.BIN, "onvifd"), os.X_OK):
            self.skipTest("onvifd is not built")
        self.root.write("/data/netport.conf", base.set_keys(base.factory("netport.conf"), {"onvif_en": "1"}))
        self.other_ns = self.ns + "b"
        self.addCleanup(self.remove_lock, self.other_ns)

    @staticmethod
    def remove_lock(ns):
        try:
            os.unlink("/run/lock/krv-camera-%s.lock" % ns)
        except OSError:
            pass

    def program_pid(self, name):
        for pid in krvtest.root_processes(self.root):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == name and not krvtest.process_gone(pid):
                        return pid
            except OSError:
                pass
        return None

    def wait_up(self):
        """Waits until the run printed its addresses and onvifd answers, or the run ended."""
        def up():
            if self.runner.poll() is not None:
                return True
            return any(l.startswith("  rtsp://%s/2 " % CAM_ADDR) for l in self.lines) and \
                krvtest.port_open(ONVIF_PORT, host=CAM_ADDR)
        krvtest.wait_until(up, 120, "the addresses and onvifd (console so far: %r)" % self.lines)
        self.assertIsNone(self.runner.poll(), "the run ended: %r" % self.lines)

    def test_killed_run_replaced_and_live_run_refused(self):
        self.start_run()
        self.wait_up()
        old_cam, old_onvifd = self.program_pid("camcored"), self.program_pid("onvifd")
        self.assertIsNotNone(old_onvifd)

        # The script and its guard killed outright: camcored and its programs run on.
        for pid in [int(p) for p in self.guards()]:
            os.kill(pid, signal.SIGKILL)
        self.wait_exit()
        krvtest.wait_until(lambda: not self.guards(), 10, "the script and its guard gone")
        self.assertFalse(krvtest.process_gone(old_cam))
        self.assertIsNotNone(self.program_pid("onvifd"))
        first = self.lines

        # The next run ends what is left and brings the camera up, onvifd on its port again.
        self.lines = []
        self.start_run()
        self.wait_up()
        at = next((i for i, l in enumerate(self.lines) if "earlier run left" in l), None)
        self.assertIsNotNone(at, self.lines)
        report = " ".join(self.lines[at:at + 4])
        self.assertIn("camcored (pid %d)" % old_cam, report)
        self.assertTrue(krvtest.process_gone(old_cam))
        self.assertTrue(krvtest.process_gone(old_onvifd))
        cam = self.program_pid("camcored")
        self.assertNotIn(cam, (None, old_cam))
        self.assertFalse(any("Traceback" in l or "Error" in l for l in self.lines), self.lines)

        # Runs beside it refuse at once with one line, and write nothing into the root.
        onvifd = os.stat(self.root.path("/home/onvifd"))
        for ns, where in ((self.ns, "in the namespace %s" % self.ns), (self.other_ns, "on the device root")):
            with self.subTest(ns=ns):
                beside = self.popen_run(ns)
                out, _ = beside.communicate(timeout=60)
                lines = out.decode(errors="replace").splitlines()
                self.assertNotEqual(beside.returncode, 0)
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^camera: a camera already runs %s.* \(pid %d\); stop it first$"
                                 % (re.escape(where), self.runner.pid))
                self.assertLess(len(lines[0]), 100)
        self.assertEqual(os.stat(self.root.path("/home/onvifd")).st_ino, onvifd.st_ino)
        self.assertFalse(base.netns_exists(self.other_ns))
        self.assertEqual(self.program_pid("camcored"), cam)

        self.runner.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), 0)
        self.assert_all_gone()
        long_lines = [l for l in first + self.lines if len(l) >= 100]
        self.assertEqual(long_lines, [])

    def test_programs_replaced_while_they_run(self):
        # A program of the root that still runs (here a sleep in onvifd's place) is replaced by
        # the build's, and the running copy goes on undisturbed.
        device_path = self.root.path("/home/onvifd")
        with open("/bin/sleep", "rb") as src, open(device_path, "wb") as dst:
            dst.write(src.read())
        running = self.start([device_path, "60"])  # Popen returns once the program runs
        self.assertEqual(os.readlink("/proc/%d/exe" % running.pid), device_path)
        krvtest.krvroot.make_root(self.root.dir, krvtest.BUILD)
        with open(device_path, "rb") as got, open(os.path.join(krvtest.BIN, "onvifd"), "rb") as want:
            self.assertTrue(got.read() == want.read(), "the build's onvifd is in the root")
        self.assertTrue(os.access(device_path, os.X_OK))
        self.assertTrue(running.running())
        self.assertEqual([n for n in os.listdir(os.path.dirname(device_path)) if n.startswith(".onvifd")], [])


if __name__ == "__main__":
    krvtest.main()
