"""The real onvifd beside the real camcored and the microcontroller stand-in: GetImagingSettings
reports the picture values the camera holds (set over VISCA too), SetImagingSettings is refused
whole when a value lies outside its options and answers a fault when camcored cannot take it
(no descriptor left), and PTZ moves with speeds far beyond the speed space reach the
microcontroller's line only as well-formed VISCA frames; a move without Speed runs at the
configured default speed."""
import os
import re
import struct
import time

import krvtest
from test_net_command import Client
from test_net_settings import ACK_DONE, CANNOT, SettingsCamera
import test_onvif_device_ops
from test_onvifd_camcored import CAMERA, digest_token, soap
from test_preset_recall import descriptors_exhausted
from test_rtsp_camera import set_keys

TIMG = "http://www.onvif.org/ver20/imaging/wsdl"
PTZ = "http://www.onvif.org/ver20/ptz/wsdl"
TT = "http://www.onvif.org/ver10/schema"
# A SetVideoEncoderConfiguration request body (the device-ops test's builder).
encoder_request = test_onvif_device_ops.OnvifDeviceOpsTest.encoder
PROFILE = "<tptz:ProfileToken>mainStream_Profile_Token</tptz:ProfileToken>"


def imaging_set(settings):
    return ('<timg:SetImagingSettings xmlns:timg="%s" xmlns:tt="%s"><timg:VideoSourceToken>VideoStream'
            '</timg:VideoSourceToken><timg:ImagingSettings>%s</timg:ImagingSettings></timg:SetImagingSettings>'
            % (TIMG, TT, settings))


def ptz(op, inner):
    return '<tptz:%s xmlns:tptz="%s" xmlns:tt="%s">%s%s</tptz:%s>' % (op, PTZ, TT, PROFILE, inner, op)


def well_formed(frame):
    """One VISCA command: an address byte 8x, data bytes below 0x80, the terminator last."""
    b = bytes.fromhex(frame)
    return len(b) >= 3 and b[0] & 0xF0 == 0x80 and b[-1] == 0xFF and all(x < 0x80 for x in b[1:-1])


class OnvifCameraValues(SettingsCamera):
    # onvifd is started by camcored's supervision once its command loopback is up.
    delay_scale = "0.3"

    def setUp(self):
        if not os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            raise krvtest.unittest.SkipTest("onvifd not built")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            raise krvtest.unittest.SkipTest("needs the client namespace (netns-run --two)")
        super().setUp()
        self.root.write("/data/netport.conf", set_keys(self.root.read("/data/netport.conf"), {"onvif_en": "1"}))

    def up(self):
        self.bring_up()
        krvtest.wait_port(81, CAMERA, timeout=120)
        passwd = self.root.read("/data/passwd.conf")
        self.user = re.search(r'(?m)^username = "(.*)"', passwd).group(1)
        self.password = re.search(r'(?m)^userpasswd = "(.*)"', passwd).group(1)

    def call(self, body):
        return soap(body, digest_token(self.user, self.password))

    def ask(self, c, frame, want):
        got = c.ask(frame, sum(w.count("FF") for w in want))
        self.assertRegex(" ".join(got), "^%s$" % " ".join(want), frame)

    def reported(self, name):
        status, text = self.call('<timg:GetImagingSettings xmlns:timg="%s"><timg:VideoSourceToken>VideoStream'
                                 '</timg:VideoSourceToken></timg:GetImagingSettings>' % TIMG)
        self.assertEqual(status, 200, text[-500:])
        return float(re.search(r"<tt:%s>([^<]*)</tt:%s>" % (name, name), text).group(1))

    def reported_mode(self, part):
        """The Mode of one part (Exposure, WhiteBalance) of what GetImagingSettings reports."""
        status, text = self.call('<timg:GetImagingSettings xmlns:timg="%s"><timg:VideoSourceToken>VideoStream'
                                 '</timg:VideoSourceToken></timg:GetImagingSettings>' % TIMG)
        self.assertEqual(status, 200, text[-500:])
        return re.search(r"<tt:%s>\s*<tt:Mode>([^<]*)</tt:Mode>" % part, text).group(1)

    def assert_refused(self, reply):
        status, text = reply
        self.assertNotEqual(status, 200, text[-500:])
        self.assertIn("SOAP-ENV:Fault", text)

    def test_imaging_values_are_the_cameras(self):
        self.up()
        udp = Client("udp", 1259)
        self.addCleanup(udp.close)
        # Set over VISCA: onvifd reports what the camera holds.
        self.ask(udp, "81 01 04 A1 00 00 00 09 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "9")
        self.assertEqual(self.reported("Brightness"), 9)

        # The exposure and white-balance modes set over VISCA: VISCA's inquiry, the web's record
        # and ONVIF name the same mode.
        modes = [("81 01 04 39 03 FF", "81 09 04 39 FF", "90 50 03 FF", "/dev/krv_exposure.dat", 1, 3, "Exposure",
                  "MANUAL"),
                 ("81 01 04 39 00 FF", "81 09 04 39 FF", "90 50 00 FF", "/dev/krv_exposure.dat", 1, 0, "Exposure",
                  "AUTO"),
                 ("81 01 04 35 05 FF", "81 09 04 35 FF", "90 50 05 FF", "/dev/krv_color.dat", 0, 5, "WhiteBalance",
                  "MANUAL"),
                 ("81 01 04 35 00 FF", "81 09 04 35 FF", "90 50 00 FF", "/dev/krv_color.dat", 0, 0, "WhiteBalance",
                  "AUTO")]
        for frame, inquiry, answer, record, field, stored, part, onvif in modes:
            with self.subTest(frame=frame):
                self.ask(udp, frame, ACK_DONE)
                self.ask(udp, inquiry, [answer])
                data = self.root.read(record, binary=True)
                self.assertEqual(struct.unpack_from("<i", data, 4 * field)[0], stored)
                self.assertEqual(self.reported_mode(part), onvif)

        self.assertEqual(self.call(imaging_set("<tt:Brightness>4</tt:Brightness>"))[0], 200)
        self.wait_conf("/data/image.conf", "bright", "4")
        self.assertEqual(self.reported("Brightness"), 4)

        # Refused whole: a valid brightness beside a value outside the options, or not a number.
        for bad in ("<tt:Brightness>9</tt:Brightness><tt:Contrast>1e9</tt:Contrast>",
                    "<tt:Brightness>9</tt:Brightness><tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Gain>NaN</tt:Gain>"
                    "</tt:Exposure>"):
            with self.subTest(bad=bad):
                self.assert_refused(self.call(imaging_set(bad)))
                self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 04 FF"])
                self.assertEqual(self.conf_value("/data/image.conf", "bright"), "4")

        # camcored cannot take a setting while it has no descriptor left: a fault, nothing changes.
        with descriptors_exhausted(self.camera.pid):
            self.assert_refused(self.call(imaging_set("<tt:Brightness>6</tt:Brightness>")))
            self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 04 FF"])
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "4")
        self.assertEqual(self.reported("Brightness"), 4)
        # With descriptors back, the same request goes through.
        self.assertEqual(self.call(imaging_set("<tt:Brightness>6</tt:Brightness>"))[0], 200)
        self.wait_conf("/data/image.conf", "bright", "6")

    def test_setting_refused_on_a_full_data_leaves_the_live_value(self):
        # /data full before the start: every setting that must be saved is refused, and the
        # value the camera applies, the inquiry and GetImagingSettings stay what they were.
        data = self.small_data()
        self.up()
        udp = Client("udp", 1259)
        self.addCleanup(udp.close)
        self.ask(udp, "81 01 04 A1 00 00 00 07 FF", ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "7")
        applied = self.applied_brightness()
        self.fill(data)
        self.ask(udp, "81 01 04 A1 00 00 00 0B FF", CANNOT)
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 07 FF"])
        self.assertEqual(self.applied_brightness(), applied)
        for settings in ("<tt:Brightness>12</tt:Brightness>",
                         "<tt:Brightness>12</tt:Brightness><tt:Contrast>3</tt:Contrast>"):
            with self.subTest(settings=settings):
                self.assert_refused(self.call(imaging_set(settings)))
                self.assertEqual(self.reported("Brightness"), 7)
                self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 07 FF"])
                self.assertEqual(self.applied_brightness(), applied)
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "7")

    def applied_brightness(self):
        """The last brightness offset camcored gave the image library."""
        lines = re.findall(r"(?m)^imgflow_set_color_brightness (-?\d+)$", self.root.read("/sim/imgaaa.log"))
        return lines[-1] if lines else None

    def test_encoder_settings_are_saved_or_refused(self):
        self.up()
        encoder = lambda bps: encoder_request(w=640, h=360, fps=25, bps=bps, quality=80, gov=30)
        self.assertEqual(self.call(encoder(1200))[0], 200)
        self.assertEqual(self.conf_value("/data/video.conf", "bps_1"), "1200")
        # camcored cannot rewrite video.conf while it has no descriptor left: a fault.
        with descriptors_exhausted(self.camera.pid):
            self.assert_refused(self.call(encoder(1300)))
        self.assertEqual(self.conf_value("/data/video.conf", "bps_1"), "1200")
        # Values the camera cannot hold are refused before anything is sent.
        for bad in (encoder_request(w=0, h=0), encoder_request(fps=1000000)):
            self.assert_refused(self.call(bad))
        self.assertEqual(self.call(encoder(1300))[0], 200)
        self.assertEqual(self.conf_value("/data/video.conf", "bps_1"), "1300")

    def test_moves_reach_the_microcontroller_as_whole_frames(self):
        self.up()
        krvtest.wait_until(lambda: not self.mcu_control("state")["moving"], 30, "the head at rest")
        start = len(self.mcu_rx())
        # Speeds far beyond the speed space: driven at the camera's limit in one frame.
        self.assertEqual(self.call(ptz("ContinuousMove", '<tptz:Velocity><tt:PanTilt x="1e9" y="-1e9"/>'
                                                         '</tptz:Velocity>'))[0], 200)
        krvtest.wait_until(lambda: any(f.startswith("81 01 06 01") for f in self.mcu_rx()[start:]), 10,
                           "the drive on the microcontroller's line")
        self.assertEqual(self.call(ptz("Stop", "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>"))[0],
                         200)
        krvtest.wait_until(lambda: not self.mcu_control("state")["moving"], 20, "the head stopped")
        frames = self.mcu_rx()[start:]
        self.assertEqual([f for f in frames if not well_formed(f)], [])
        # Positions outside the node's spaces move nothing.
        for x in ("-5", "NaN"):
            with self.subTest(x=x):
                self.assert_refused(self.call(ptz("AbsoluteMove", '<tptz:Position><tt:PanTilt x="%s" y="0"/>'
                                                                   '</tptz:Position>' % x)))
        # Without Speed, the configured default speed: from the centre, the head arrives within 3 s
        # (about 1.1 s; at the speed 0 a move without Speed had, some 13 s).
        self.mcu_control("position 0 0")
        before = self.mcu_control("state")["pan"]
        t0 = time.monotonic()
        reply = self.call(ptz("AbsoluteMove", '<tptz:Position><tt:PanTilt x="0.3" y="0"/></tptz:Position>'))
        self.assertEqual(reply[0], 200, reply[1][-500:])
        krvtest.wait_until(lambda: self.mcu_control("state")["pan"] != before, 10, "the head pans")
        krvtest.wait_until(lambda: not self.mcu_control("state")["moving"], 20, "the head at its target")
        self.assertLess(time.monotonic() - t0, 3.0)
        frames = self.mcu_rx()[start:]
        self.assertTrue(any(f.startswith("81 01 06 02") for f in frames), frames)
        self.assertEqual([f for f in frames if not well_formed(f)], [])


if __name__ == "__main__":
    krvtest.main()
