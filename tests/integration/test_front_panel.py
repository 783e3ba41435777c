"""The front panel of the simulated camera: the OLED shows "starting", then, once the address
watch sees a new eth0 address, the output format and the address scrolling by one character a
second; SIGTERM switches it off. The picture is decoded from the panel stand-in's image file
against the camera's own font. Also: the board devices are opened at start."""
import os
import re
import signal
import subprocess
import time

import krvtest
from camera import CameraTest

FONT_DUMP = os.path.join(krvtest.BUILD, "tests", "tools", "oled_font_dump")

# Names of the output formats on the panel, by video format code.
FORMAT_NAMES = {0: "1080P60", 1: "1080P50", 2: "1080I60", 3: "1080I50", 4: "720P60", 5: "720P50",
                6: "1080P30", 7: "1080P25", 10: "1080P60*", 11: "1080I60*", 12: "1080P30*", 15: "720P60*",
                16: "4KP30", 17: "4KP25", 18: "4KP50", 19: "4KP60", 20: "4KP30*", 21: "4KP60*", 24: "480P60"}

NEW_ADDRESS = "192.168.100.88"


def load_font():
    """The 16x32 glyphs of the printable characters: glyph bytes -> character."""
    out = subprocess.run([FONT_DUMP], check=True, capture_output=True, text=True).stdout
    glyphs = {}
    for line in out.splitlines():
        code, hexbytes = line.split()
        code = int(code)
        if 0x20 <= code <= 0x7E:
            glyphs[bytes.fromhex(hexbytes)] = chr(code)
    return glyphs


def read_panel(path):
    """(display on, 4 pages x 128 columns of display bytes) from the stand-in's PBM, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    lines = data.split(b"\n", 3)
    if len(lines) < 4 or lines[0] != b"P4" or lines[2] != b"128 32" or len(lines[3]) < 512:
        return None
    bits = lines[3]
    pages = [[0] * 128 for _ in range(4)]
    for y in range(32):
        for x in range(128):
            if bits[y * 16 + x // 8] & (0x80 >> (x % 8)):
                pages[y // 8][x] |= 1 << (y % 8)
    return b"display on" in lines[1], pages


def decode(pages, font):
    """The 8 characters on the panel; '?' for a cell that is no glyph (a draw in progress)."""
    text = ""
    for j in range(8):
        cell = bytes(pages[p][16 * j + k] for k in range(16) for p in range(4))
        text += font.get(cell, "?")
    return text


class FrontPanelTest(CameraTest):
    delay_scale = "0.2"  # one panel step every 200 ms

    def setUp(self):
        super().setUp()
        self.font = load_font()
        self.pbm = self.root.path("/sim/oled.pbm")

    def panel(self):
        got = read_panel(self.pbm)
        if not got:
            return None, None
        return got[0], decode(got[1], self.font)

    def wait_panel(self, want, timeout=10):
        return krvtest.wait_until(lambda: self.panel() == (True, want), timeout, "panel showing %r" % want)

    def test_starting_then_format_and_address_scroll_and_off_at_stop(self):
        cam = self.start_camera()
        self.wait_panel("starting")
        self.wait_syslog(r"oled_checkip_process: pIpAddr =10\.77\.0\.2")
        # The address does not change: the panel keeps its first text.
        time.sleep(1.0)
        self.assertEqual(self.panel(), (True, "starting"))

        subprocess.run(["ip", "addr", "add", NEW_ADDRESS + "/24", "dev", "eth0"], check=True)
        subprocess.run(["ip", "addr", "del", "10.77.0.2/24", "dev", "eth0"], check=True)
        self.wait_syslog(r"ip changed ,reflash ip")
        fmt = int(self.wait_syslog(r"format =(\d+)").group(1))
        text = FORMAT_NAMES.get(fmt, "") + " " + NEW_ADDRESS
        self.wait_syslog(re.escape("format_buf =" + text))
        windows = [text[i:i + 8] for i in range(len(text) - 7)]

        # Record the windows as they change, with the time each one appeared.
        seen = []
        deadline = time.monotonic() + krvtest.slow(20)
        while time.monotonic() < deadline:
            on, shown = self.panel()
            if on and shown in windows and (not seen or seen[-1][1] != shown):
                seen.append((time.monotonic(), shown))
            if len(seen) >= len(windows) + 3:
                break
            time.sleep(0.01)
        order = [windows.index(s) for _, s in seen]
        self.assertGreaterEqual(len(order), len(windows) + 3, "windows seen: %r" % order)
        for a, b in zip(order, order[1:]):
            self.assertEqual(b, (a + 1) % len(windows), "windows out of order: %r" % order)
        steps = sorted(t2 - t1 for (t1, _), (t2, _) in zip(seen, seen[1:]))
        median = steps[len(steps) // 2]
        self.assertTrue(0.12 < median < 0.4, "one window per (scaled) second, median step %.3f s" % median)

        os.kill(cam.pid, signal.SIGTERM)
        self.assertEqual(cam.wait(20), 0)
        got = read_panel(self.pbm)
        self.assertIsNotNone(got)
        self.assertFalse(got[0], "panel still on after the stop")

    def test_board_devices_are_opened_at_start(self):
        self.start_camera()
        self.wait_started()
        log = self.syslog()
        self.assertRegex(log, r"krv_init_raze_gpio: g_gpio_fd:\d+")
        self.assertRegex(log, r"krv_init_raze_hdmiedid: g_hdmi_fd:\d+")
        self.assertIn("oled_init ok!", log)

    def test_absent_panel_is_left_alone(self):
        os.unlink(self.root.path("/dev/i2c-0"))
        self.start_camera()
        self.wait_started()
        self.wait_syslog(r"oled_dis_process: format_buf =starting")
        self.assertIn("oled_init failed!", self.syslog())
        self.assertFalse(os.path.exists(self.pbm))


if __name__ == "__main__":
    krvtest.main()
