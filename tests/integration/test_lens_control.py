"""Zoom, focus and autofocus over the network with the autofocus stand-in (tools/sim/autofocus)
as the camera's autofocus program: camcored brought up with its microcontroller start-up
exchange, the stand-in started by the camera's video start, then driven by a VISCA client in the
client namespace over UDP 1259."""
import os
import select
import struct
import time

import krvtest
from camera import CameraTest
from test_net_command import Client, McuLine, unhex

LENS_FILE = "/dev/sm_af_zoom_focus_value"


class LensControlTest(CameraTest):
    def setUp(self):
        krvtest.TestCase.setUp(self)
        # The camera starts /home/autofocus itself: the stand-in, with a lens slow enough
        # (8 s for the whole zoom range) that a loaded machine still sees it moving when the
        # test asks, and stops a drive before the end of the range.
        os.rename(self.root.path("/home/autofocus"), self.root.path("/sim/autofocus_standin"))
        self.root.write("/home/autofocus", '#!/bin/sh\nexec /usr/bin/python3 "$KRV_ROOT/sim/autofocus_standin" '
                        '--travel 8 "$@"\n', 0o755)
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.mcu = McuLine(self.root.path("/dev/ttyS2"))
        self.addCleanup(self.mcu.close)

    def client(self):
        c = Client("udp", 1259)
        self.addCleanup(c.close)
        return c

    def lens(self):
        """now zoom, now focus, max zoom, max focus, min zoom, min focus, digital zoom, max."""
        return struct.unpack("<8H", self.root.read(LENS_FILE, binary=True)[:16])

    def af_log(self):
        try:
            return self.root.read("/sim/autofocus.log")
        except OSError:
            return ""

    def wait_af_log(self, pattern, timeout=30):
        return krvtest.wait_log(self.root.path("/sim/autofocus.log"), pattern, timeout)

    def bring_up(self):
        """camcored up, the stand-in started, and its first lens stop taken."""
        self.start_camera()
        self.wait_syslog(r"set epoll ok!")
        self.mcu.send("81 0A 01 04 07 00 FF")
        # The format report starts the media, and with it the program: on a loaded machine its
        # first stop may be told to the microcontroller before the report's completion.
        early = self.expect_allowing("90 40 FF 90 50 FF 81 0A 04 05 02 FF 81 09 06 21 FF", "81 50 00 00 FF")
        self.mcu.send("81 0A 04 05 02 FF")
        self.wait_syslog(r"format from arm is")
        self.wait_syslog(r"AFLINK.*lens stop")
        if not early:
            self.mcu.expect("81 50 00 00 FF")  # the first stop, told to the microcontroller
        krvtest.wait_port(1259, udp=True)

    def expect_allowing(self, text, other, timeout=20):
        """Waits until the camera wrote `text` to the microcontroller, with the frame `other`
        possibly written in the middle of it; True when `other` came so."""
        want, extra = unhex(text), unhex(other)
        deadline = time.monotonic() + krvtest.slow(timeout)
        while True:
            got = self.mcu.received
            at = got.find(extra)
            plain = got[:at] + got[at + len(extra):] if at >= 0 else got
            end = plain.find(want)
            if end >= 0:
                came = 0 <= at < end + len(want)
                self.mcu.received = plain[end + len(want):] if came else got[got.find(want) + len(want):]
                return came
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("mcu line: %s not received; got %s" % (text, got.hex(" ")))
            if select.select([self.mcu.master], [], [], left)[0]:
                try:
                    self.mcu.received += os.read(self.mcu.master, 4096)
                except OSError:
                    time.sleep(0.02)  # the camera has not opened its end yet

    def test_start_up_exchange_with_the_program(self):
        self.bring_up()
        self.assertIn("init_vo is ok", self.syslog())
        # The frame rate and the version request follow the first stop; the error poll is
        # answered OK, which ends the polling.
        self.wait_af_log(r"in  w 21 \(video restart\)")
        self.wait_af_log(r"in  r 5")
        self.wait_syslog(r"af version mode: 1 , af version big :2 , af version little:35")
        self.wait_af_log(r"in  r 6")
        self.wait_syslog(r"AFLINK.*af5")
        self.wait_syslog(r"g_dzoom_step:16")
        self.wait_syslog(r"saving af_buf once")
        self.assertEqual(self.lens()[2], 16384)

    def test_zoom_completes_when_the_program_reports_the_stop(self):
        self.bring_up()
        udp = self.client()
        self.assertEqual(self.lens()[0], 0)

        got = udp.ask("81 01 04 47 02 00 00 00 FF", 1)
        self.assertRegex(got[0], r"^90 4[12] FF$")  # ACK at once
        # Still moving: the next answer is the inquiry's, no completion came before it.
        got = udp.ask("81 09 04 47 FF", 1)
        self.assertRegex(got[0], r"^90 50 0. 0. 0. 0. FF$")
        self.assertNotEqual(got[0], "90 50 02 00 00 00 FF")
        self.assertNotIn("move ended", self.af_log())

        self.wait_af_log(r"out status \(move ended\)")
        self.assertEqual(self.lens()[0], 0x2000)  # the lens block followed the move
        got = udp.ask("81 09 04 47 FF", 2)
        self.assertEqual(len(got), 2, got)
        completion = [g for g in got if g.startswith("90 5") and len(g) == 8]
        self.assertEqual(len(completion), 1, got)
        self.assertIn("90 50 02 00 00 00 FF", got)
        # The microcontroller hears of the stop and the new zoom position.
        self.mcu.expect("81 50 00 00 FF 81 01 04 47 02 00 00 00 FF")

        # A drive runs until the stop command; the program reports the stop.
        self.assertRegex(" ".join(udp.ask("81 01 04 07 27 FF", 2)), r"^90 4([12]) FF 90 5\1 FF$")
        krvtest.wait_until(lambda: self.lens()[0] > 0x2100, 5, "the zoom moving tele")
        self.assertRegex(" ".join(udp.ask("81 01 04 07 00 FF", 2)), r"^90 4([12]) FF 90 5\1 FF$")
        self.wait_af_log(r"out status \(stopped\)")
        stopped = self.lens()[0]
        self.assertLess(stopped, 0x4000)
        self.assertIn("in  w 0 (lens command, zoom drive)", self.af_log())
        self.assertIn("in  w 0 (lens command, stop)", self.af_log())

    def test_focus_and_autofocus_commands_reach_the_program(self):
        self.bring_up()
        udp = self.client()
        done = r"^90 4([12]) FF 90 5\1 FF$"
        self.assertRegex(" ".join(udp.ask("81 01 04 38 03 FF", 2)), done)  # manual focus
        self.mcu.expect("81 01 04 38 03 FF")  # the controllers keep the setting too
        self.wait_af_log(r"in  w 0 \(lens command, focus mode\): 77 00 08 (.. ){12}00 ")

        self.assertRegex(" ".join(udp.ask("81 01 04 08 02 FF", 2)), done)  # far
        self.wait_af_log(r"in  w 0 \(lens command, focus drive\)")
        self.assertRegex(" ".join(udp.ask("81 01 04 08 00 FF", 2)), done)
        self.wait_af_log(r"out status \(stopped\)")

        # Absolute focus: ACK now, completion at the stop; the lens block shows the point.
        got = udp.ask("81 01 04 48 00 08 00 00 FF", 1)
        self.assertRegex(got[0], r"^90 4[12] FF$")
        self.wait_af_log(r"out status \(move ended\)")
        self.assertEqual(self.lens()[1], 0x0800)
        got = udp.ask("81 09 04 48 FF", 2)
        self.assertRegex(" ".join(sorted(got)), r"^90 50 00 08 00 00 FF 90 5[12] FF$")
        self.assertEqual(udp.ask("81 09 04 38 FF"), ["90 50 03 FF"])

        # Auto focus: the program searches and asks for statistics, which the camera sends.
        self.assertRegex(" ".join(udp.ask("81 01 04 38 02 FF", 2)), done)
        self.wait_af_log(r"in  w 0 \(lens command, focus mode\): 77 00 08 (.. ){12}01 ")
        self.wait_af_log(r"in  AF statistics, 144 bytes")
        self.wait_syslog(r"GET_AFSTATIC2")
        self.assertEqual(udp.ask("81 09 04 38 FF"), ["90 50 02 FF"])

        for frame, logged in (("81 01 04 AA 02 FF", r"AF region\): 77 00 0b (.. ){14}02 "),
                              ("81 01 04 58 03 FF", r"AF sensitivity\): 77 00 0a (.. ){13}03 "),
                              ("81 0A 11 42 01 19 05 FF", r"in  w 18 \(focus range\): 77 12 01 14 05")):
            self.assertRegex(" ".join(udp.ask(frame, 2)), done)
            self.wait_af_log(logged)
        self.assertEqual(udp.ask("81 09 06 69 FF"), ["90 50 01 14 05 FF"])
        self.assertEqual(udp.ask("81 09 04 AA FF"), ["90 50 02 FF"])


if __name__ == "__main__":
    krvtest.main()
