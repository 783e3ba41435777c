"""The parameter base seen from outside: record files checked byte for byte with Python's struct,
setters from several processes and threads, a foreign holder of the file lock, and the file
errors with their log lines."""
import fcntl
import os
import struct
import subprocess
import threading

import krvtest

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "param_base_tool")

# (accessor class word, file, [(key, default)...]) in class-index order.
CLASSES = [
    ("image", "/dev/krv_image.dat",
     [("luminance", 7), ("contrast", 7), ("sharpness", 6), ("sharpness_mode", 3), ("blackwhite_mode", 0),
      ("gamma", 5), ("style", 0), ("flip_h", 0), ("flip_v", 0), ("ccm_style", 3)]),
    ("exposure", "/dev/krv_exposure.dat",
     [("exposure_mode_priority", 0), ("exposure_mode", 0), ("shutter", 5), ("iris", 12), ("bright", 7),
      ("expcomp_swith", 3), ("expcomp_level", 7), ("backlight", 0), ("gain_limit", 4), ("manual_gain", 2),
      ("antiflicker", 1), ("drc", 0), ("meter", 0), ("wdr_strength", 3)]),
    ("noise_reduction", "/dev/krv_noise_reduction.dat",
     [("nr2d_mode", 3), ("nr2d", 0), ("nr3d", 3), ("hotpixel", 0)]),
    ("color", "/dev/krv_color.dat",
     [("wb_mode", 0), ("awb_sens", 0), ("rgain", 60), ("bgain", 61), ("rgain_tuning", 2), ("bgain_tuning", 0),
      ("saturation", 4), ("hue", 7), ("temperature", 40), ("len_type", 1)]),
    ("menu_ptz", "/dev/krv_menu_ptz.dat",
     [("speedByZoom", 2), ("focus_region", 1), ("focus_sensitivity", 1), ("pt_left_right_set", 1),
      ("preset_display_info", 1), ("preset_image_freeze", 3), ("digital_zoom", 0), ("preset_pt_speed", 24),
      ("preset_zoom_speed", 5)]),
    ("menu_setup", "/dev/krv_menu_setup.dat",
     [("language", 1), ("dvi_mode", 0), ("auto_patrol_switch", 3), ("auto_patrol_residence_time", 2),
      ("auto_patrol_preset_speed", 24), ("sdi_3g_mode", 0), ("video_output", 1), ("led_tally_en", 1),
      ("osd_flip", 3), ("auto_focus_lock", 3), ("osd_timeout", 30), ("motion_sync_en", 3),
      ("motion_sync_max_speed", 1), ("focus_limit_en", 0), ("focus_limit_far", 11), ("focus_limit_near", 0),
      ("usb_audio_en", 3), ("usb2_0_function", 3), ("auto_scan_shoot", 3)]),
    ("menu_communication_setup", "/dev/krv_menu_communication_setup.dat",
     [("protocol", 1), ("visca_address", 1), ("visca_addrFix", 1), ("visca_network_mode", 1),
      ("pelco_d_address", 1), ("pelco_p_address", 1), ("baudrate", 2)]),
    ("camera_setup", "/dev/krv_camera_setup.dat", [("autofocus_mode", 1)]),
    ("", "/dev/krv_eptz_para.dat",
     [("eptz_x_start", 0), ("eptz_y_start", 0), ("eptz_width", 1920), ("eptz_height", 1080),
      ("eptz_focus_auto_mode", 1), ("eptz_focus_value", 0)]),
    ("", "/data/krv_wb_one_push.dat",
     [("wb_one_push_enable", 0), ("wb_one_push_r_gain", 2440), ("wb_one_push_g_gain", 1024),
      ("wb_one_push_b_gain", 2288)]),
]
IMAGE = CLASSES[0][1]
MENU_SETUP = CLASSES[5]


def setter(word, key):
    return "set_krv_%s%s" % (word + "_" if word else "", key)


def defaults(fields):
    return [d for _, d in fields]


class ParameterBaseTest(krvtest.TestCase):
    def tool(self, *args, env=None):
        r = subprocess.run([TOOL] + [str(a) for a in args], env=self.root.env(env), capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def record(self, path):
        data = self.root.read(path, binary=True)
        return list(struct.unpack("<%di" % (len(data) // 4), data))

    def write_record(self, path, values):
        self.root.write(path, struct.pack("<%di" % len(values), *values))

    def syslog(self):
        return self.root.read("/sim/syslog.log")

    def test_start_up_writes_every_class_with_its_defaults(self):
        self.assertEqual(self.tool("init"), "0")
        for _, path, fields in CLASSES:
            with self.subTest(path=path):
                data = self.root.read(path, binary=True)
                self.assertEqual(len(data), 4 * len(fields))
                self.assertEqual(data, struct.pack("<%di" % len(fields), *defaults(fields)))
        self.assertIn("UTIL   sample_parameter_base_class +", self.syslog())

    def test_start_up_keeps_one_push_values_and_completes_short_records(self):
        self.write_record("/data/krv_wb_one_push.dat", [1, -1, -444, 888])
        self.write_record(IMAGE, [1, 2, 3, 4, 5, 6, 7, 8, 9])
        self.assertEqual(self.tool("init"), "0")
        self.assertEqual(self.record("/data/krv_wb_one_push.dat"), [1, -1, -444, 888])
        self.assertEqual(self.record(IMAGE), [1, 2, 3, 4, 5, 6, 7, 8, 9, 3])

    def test_every_setter_changes_exactly_its_four_bytes(self):
        self.assertEqual(self.tool("init"), "0")
        value = 100
        for word, path, fields in CLASSES:
            for i, (key, _) in enumerate(fields):
                value += 1
                before = self.root.read(path, binary=True)
                self.assertEqual(self.tool("set", setter(word, key), value), "0")
                after = self.root.read(path, binary=True)
                expect = before[:4 * i] + struct.pack("<i", value) + before[4 * i + 4:]
                self.assertEqual(after, expect, "%s %s" % (path, key))

    def test_setter_waits_for_a_foreign_lock_and_both_changes_survive(self):
        self.assertEqual(self.tool("init"), "0")
        with open(self.root.path(IMAGE), "r+b") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            p = subprocess.Popen([TOOL, "set", "set_krv_image_contrast", "9"], env=self.root.env(),
                                 stdout=subprocess.PIPE, text=True)
            try:
                krvtest.wait_until(lambda: self.lock_waiter(p.pid), 10, "setter waiting for the lock")
                self.assertIsNone(p.poll())
                # Patch another field in place, as onvifd does under the same lock.
                os.pwrite(f.fileno(), struct.pack("<i", 12), 0)
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)
            out, _ = p.communicate(timeout=10)
        self.assertEqual(out.strip(), "0")
        self.assertEqual(self.record(IMAGE)[:2], [12, 9])

    @staticmethod
    def lock_waiter(pid):
        with open("/proc/locks") as f:
            return any("-> FLOCK" in line and " %d " % pid in line for line in f)

    def test_parallel_writers_lose_no_update(self):
        self.assertEqual(self.tool("init"), "0")
        word, path, fields = MENU_SETUP
        rounds = 150
        names = [setter(word, key) for key, _ in fields[:16]]
        procs = [subprocess.Popen([TOOL, "hammer", str(rounds)] + names[k * 4:k * 4 + 4], env=self.root.env())
                 for k in range(4)]

        # A writer of our own patches the last field under the lock meanwhile.
        def patch():
            for n in range(1, rounds + 1):
                with open(self.root.path(path), "r+b") as f:
                    fcntl.flock(f, fcntl.LOCK_EX)
                    rec = bytearray(f.read())
                    rec[72:76] = struct.pack("<i", n)
                    f.seek(0)
                    f.write(rec)
                    f.flush()
                    fcntl.flock(f, fcntl.LOCK_UN)

        t = threading.Thread(target=patch)
        t.start()
        for p in procs:
            self.assertEqual(p.wait(60), 0)
        t.join()
        rec = self.record(path)
        self.assertEqual(rec[:16], [rounds] * 16)
        self.assertEqual(rec[16:18], defaults(fields)[16:18])
        self.assertEqual(rec[18], rounds)

    def test_missing_file_read_gives_open_error(self):
        self.assertEqual(self.tool("get", "get_krv_image_contrast"), "-240")
        self.assertFalse(self.root.exists(IMAGE))
        self.assertIn(" sample_list_parameter_base_attr_run_class error: fopen /dev/krv_image.dat failed!",
                      self.syslog())

    def test_unusable_file_gives_open_error(self):
        os.mkdir(self.root.path("/dev/krv_color.dat"))
        self.assertEqual(self.tool("set", "set_krv_color_hue", 3), "-240")
        self.assertEqual(self.tool("get", "get_krv_temperature"), "-240")
        self.assertIn("error: fopen /dev/krv_color.dat failed!", self.syslog())

    def test_failed_lock_writes_nothing(self):
        self.assertEqual(self.tool("init"), "0")
        self.assertEqual(self.tool("set", "set_krv_image_contrast", 9, env={"KRV_TOOL_FAIL_FLOCK": "EX"}), "-241")
        self.assertEqual(self.record(IMAGE), defaults(CLASSES[0][2]))
        self.assertIn("error: flcok EX /dev/krv_image.dat failed!", self.syslog())

    def test_failed_unlock_after_the_write(self):
        self.assertEqual(self.tool("init"), "0")
        self.assertEqual(self.tool("set", "set_krv_image_contrast", 9, env={"KRV_TOOL_FAIL_FLOCK": "UN"}), "-242")
        self.assertEqual(self.record(IMAGE)[1], 9)
        self.assertIn("error: flock UN /dev/krv_image.dat failed!", self.syslog())


if __name__ == "__main__":
    krvtest.main()
