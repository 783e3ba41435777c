"""The pan-tilt head through the camera: camcored with the microcontroller stand-in on its
serial line (tools/sim/mcu_sim.py), the start-up exchange between them, network pan-tilt and
preset commands over UDP 1259 reaching the microcontroller and the USB side, completions on
the busy line, the preset table, and the silent or half-answering microcontroller."""
import re
import socket
import struct
import time

import krvtest
from camera import CameraTest

LENS_STOP = b"r\x00" + bytes(18)  # the autofocus program's status report, lens_move 0
AF_OK = b"r\x06\x01"


def unhex(text):
    return bytes(int(x, 16) for x in text.split())


def hexs(b):
    return " ".join("%02X" % v for v in b)


class McuTest(CameraTest):
    autofocus_program = False

    def mcu_frames(self, direction):
        """(time, frame) of every frame logged in one direction ("rx" from the camera, "tx" to it)."""
        out = []
        with open(self.mcu) as f:
            for line in f:
                parts = line.split(None, 2)
                if len(parts) == 3 and parts[1] == direction:
                    out.append((float(parts[0]), parts[2].strip()))
        return out

    def wait_mcu(self, pattern, timeout=10):
        return krvtest.wait_log(self.mcu, pattern, timeout=timeout)

    def start_camera_with_lens(self):
        """camcored up with the microcontroller's start-up done and the lens's first stop
        played (the lens block the autofocus program keeps: zoom point 0x800 of 0x4000)."""
        self.root.write("/dev/sm_af_zoom_focus_value", struct.pack("<8H", 0x800, 0x100, 0x4000, 0x1000, 0, 0, 0, 0x4000))
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction", timeout=20)
        krvtest.wait_port(1259, udp=True)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(AF_OK, ("127.0.0.1", 7000))
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")


class StartUpTest(McuTest):
    mcu_args = ["--format", "7"]
    # The 5-s format window at a half: room enough for the echo and the media start (the
    # pipeline bring-up runs on the processing thread), so no finish is re-sent.
    delay_scale = "0.5"

    def test_start_up_exchange_byte_for_byte(self):
        self.start_camera()
        self.wait_syslog(r"arm finish init, last instruction")
        self.wait_mcu(r"rx 81 0A 01 0B 02 FF")
        sent = [f for _, f in self.mcu_frames("tx")]
        self.assertEqual(sent[:4], ["81 0A 01 04 07 00 FF", "81 0A 04 05 02 FF", "81 09 06 21 01 08 01 04 FF",
                                    "81 0A 11 AA FF"])
        got = [f for _, f in self.mcu_frames("rx")]
        # The camera re-sends its finish message until the microcontroller answers; on a loaded
        # machine a re-send can come before the answer is taken, so repeats of it are not counted.
        got = [f for i, f in enumerate(got) if not (f == "81 0A 04 05 02 FF" and "81 0A 04 05 02 FF" in got[:i])]
        # The menu language (English: no /data/param.conf yet) comes before the USB switch.
        self.assertEqual(got[:6], ["90 40 FF", "90 50 FF", "81 0A 04 05 02 FF", "81 09 06 21 FF",
                                   "81 0A 11 58 00 FF", "81 0A 01 0B 02 FF"])
        self.assertIn("video format from arm is  7.", self.syslog())
        self.assertIn("pt:max_pan_speed:24", self.syslog())
        self.assertIn('dial_format = "7"', self.root.read("/dev/arm_param_info"))
        self.assertEqual(len(re.findall(r"format from arm is \d", self.syslog())), 1)


class SilentMcuTest(McuTest):
    mcu_args = ["--silent"]

    def test_media_is_forced_after_twelve_finish_messages(self):
        self.start_camera()
        self.wait_syslog(r"format from arm is 6", timeout=30)
        self.wait_syslog(r"########### 2\.time_gap")
        finishes = [t for t, f in self.mcu_frames("rx") if f == "81 0A 04 05 02 FF"]
        self.assertEqual(len(finishes), 12)
        gaps = [b - a for a, b in zip(finishes, finishes[1:])]
        # 5 s each, scaled by 0.05. The stand-in stamps a frame when it reads it, so one read
        # late on a busy machine makes the next gap short: the spacing is judged on the whole run,
        # and no two re-sends may come together.
        self.assertTrue(0.15 < (finishes[-1] - finishes[0]) / len(gaps) < 1.0, gaps)
        self.assertTrue(all(0.05 < g < 2.0 for g in gaps), gaps)
        self.assertNotIn("90 40 FF", [f for _, f in self.mcu_frames("rx")])


class UnansweredFinishTest(McuTest):
    mcu_args = ["--no-echo", "--format", "3"]

    def test_format_is_taken_but_the_interpreter_stays_closed(self):
        self.start_camera()
        self.wait_syslog(r"video format init finish\.")
        self.wait_syslog(r"already init amba media!", timeout=30)  # the forced start is refused
        finishes = [f for _, f in self.mcu_frames("rx") if f == "81 0A 04 05 02 FF"]
        self.assertEqual(len(finishes), 13)  # the exchange's own and twelve re-sends
        self.assertEqual(len(re.findall(r"format from arm is \d", self.syslog())), 1)
        self.assertNotIn("arm finish init", self.syslog())


class PanTiltTest(McuTest):
    # Without the moving and stopped notices, only the busy line tells the camera a move ended.
    mcu_args = ["--no-notices"]

    def setUp(self):
        super().setUp()
        self.start_camera_with_lens()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.udp.close)

    def send(self, frame):
        self.udp.sendto(unhex(frame), ("127.0.0.1", 1259))

    def replies(self, count, timeout=3):
        out = []
        self.udp.settimeout(timeout)
        while len(out) < count:
            try:
                data = self.udp.recv(64)
            except socket.timeout:
                break
            out.append((time.time(), hexs(data)))
        return out

    def ask(self, frame, count):
        self.send(frame)
        return [r for _, r in self.replies(count)]

    def state(self):
        return self.mcu_control("state")

    def move_to(self, pan, tilt):
        frame = "81 01 06 02 18 14 %s %s FF" % (hexs(nibble4(pan)), hexs(nibble4(tilt)))
        got = self.ask(frame, 2)
        self.assertRegex(" | ".join(got), r"^90 4([12]) FF \| 90 5\1 FF$")
        s = self.state()
        self.assertEqual((s["pan"], s["tilt"]), (pan, tilt))

    def test_drive_reaches_the_microcontroller_and_the_usb_side(self):
        got = self.ask("81 01 06 01 10 10 02 01 FF", 2)  # right and up
        self.assertRegex(" | ".join(got), r"^90 4([12]) FF \| 90 5\1 FF$")
        self.wait_mcu(r"rx 81 01 06 01 10 10 02 01 FF")
        krvtest.wait_log(self.usb_side, r"(?i)rx (.* )?81 01 06 01 10 10 02 01 FF")  # may share a read
        krvtest.wait_until(lambda: self.state()["pan"] > 100 and self.state()["tilt"] > 100, 5, "the head moving")
        self.wait_mcu(r"tx 71 ")  # position reports while it moves
        self.ask("81 01 06 01 10 10 03 03 FF", 2)
        krvtest.wait_until(lambda: not self.state()["moving"], 2, "the head stopped")
        pan = self.state()["pan"]
        time.sleep(0.2)
        self.assertEqual(self.state()["pan"], pan)

    def test_absolute_move_completes_on_the_busy_lines_falling_edge(self):
        self.send("81 01 06 02 18 14 00 05 0A 00 00 00 09 00 FF")  # pan 1440 (100 degrees), tilt 144
        ack = self.replies(1)
        self.assertRegex(ack[0][1], r"^90 4[12] FF$")
        self.wait_mcu(r"busy 1")
        done = self.replies(1, timeout=5)
        self.assertRegex(done[0][1], r"^90 5[12] FF$")
        with open(self.mcu) as f:
            lows = [float(m.group(1)) for m in re.finditer(r"^(\S+) busy 0$", f.read(), re.M)]
        falling = next(t for t in lows if t > ack[0][0])
        self.assertGreater(falling - ack[0][0], 0.5)  # the head needs about a second for 100 degrees
        self.assertGreaterEqual(done[0][0], falling)
        self.assertLess(done[0][0] - falling, 0.5)
        s = self.state()
        self.assertEqual((s["pan"], s["tilt"]), (1440, 144))

    def test_preset_stored_and_recalled(self):
        self.root.write("/dev/jpeg/snapshot.jpg", b"\xff\xd8JPEG\xff\xd9")
        self.move_to(720, 144)
        # Preset 186: the camera asks the position first, keeps a thumbnail, then forwards.
        self.assertEqual(len(self.ask("81 01 04 3F 01 BA FF", 2)), 2)
        self.wait_mcu(r"tx 81 0A 11 17 BA ")
        krvtest.wait_until(lambda: self.root.exists("/data/preset_info.dat")
                           and len(self.root.read("/data/preset_info.dat", binary=True)) == 10244, 5,
                           "the preset table")
        # The snapshot thread took a new picture for the preset's thumbnail, not the one left
        # from before.
        thumb = self.root.read("/data/img/snapshot_preset_186.jpg", binary=True)
        self.assertTrue(thumb.startswith(b"\xff\xd8\xff"))
        self.assertNotEqual(thumb, b"\xff\xd8JPEG\xff\xd9")
        report = [unhex(f) for _, f in self.mcu_frames("tx") if f.startswith("81 0A 11 17 BA")][-1]
        table = self.root.read("/data/preset_info.dat", binary=True)
        num = struct.unpack_from("<i", table, 0)[0]
        record = struct.unpack_from("<10i", table, 4 + 40 * 186)
        self.assertEqual(num, 1)
        self.assertEqual(record[0], 1)
        self.assertEqual(list(record[1:7]), list(report[5:11]))  # zoom, focus and pan bytes
        self.assertEqual(record[7], 50)                          # 720 units = 50 degrees
        self.assertEqual(list(record[8:10]), list(report[11:13]))
        self.assertEqual(sum(struct.unpack_from("<10i", table, 4 + 40 * 3)), 0)

        self.move_to(0, 0)
        self.send("81 01 04 3F 02 BA FF")
        ack = self.replies(1)
        self.assertRegex(ack[0][1], r"^90 4[12] FF$")
        krvtest.wait_until(lambda: not self.state()["busy"] and self.state()["pan"] == 720, 5, "the head back")
        self.assertEqual(self.replies(1, timeout=0.3), [])  # the lens has not reported its stop yet
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(LENS_STOP, ("127.0.0.1", 7000))
        done = self.replies(1)
        self.assertRegex(done[0][1], r"^90 5[12] FF$")
        s = self.state()
        self.assertEqual((s["pan"], s["tilt"]), (720, 144))


def nibble4(value):
    v = value & 0xFFFF
    return bytes([(v >> 12) & 0xF, (v >> 8) & 0xF, (v >> 4) & 0xF, v & 0xF])


if __name__ == "__main__":
    krvtest.main()
