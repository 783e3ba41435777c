"""onvifd's PTZ, focus and date-time operations against the camcored stand-in, asked from the
client namespace: the exact VISCA frames each operation sends from port 1260, presets and the
home position completed from the position replies, home_position.dat byte for byte, GetStatus
with the replies muted, the UsernameToken check of every one of these operations, and the
camera clock set and read back through the simulation's clock record."""
import calendar
import datetime
import json
import os
import re
import shutil
import signal
import struct
import time
import unittest

import krvtest
from test_onvifd import CAMERA, ONVIFD, STANDIN, TDS, envelope, client_request, token

PTZ = "http://www.onvif.org/ver20/ptz/wsdl"
TT = "http://www.onvif.org/ver10/schema"
IMG = "http://www.onvif.org/ver20/imaging/wsdl"
PROFILE = "mainStream_Profile_Token"
USER, PASSWORD = "admin", "s3cret pw"
PENDING = -1000000
# What the stand-in reports until a test changes it (tools/sim/camcored_standin.py).
STANDIN_PAN, STANDIN_TILT, STANDIN_ZOOM = -4096, 0x0123, 0x1234


def ptz(op, inner=""):
    return '<tptz:%s xmlns:tptz="%s" xmlns:tt="%s">%s</tptz:%s>' % (op, PTZ, TT, inner, op)


def img(op, inner):
    return '<timg:%s xmlns:timg="%s" xmlns:tt="%s">%s</timg:%s>' % (op, IMG, TT, inner, op)


def tds(op, inner=""):
    return '<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>' % (op, TDS, TT, inner, op)


def profile(token_text=PROFILE):
    return "<tptz:ProfileToken>%s</tptz:ProfileToken>" % token_text


def vec(pt=None, zoom=None, tag="Velocity"):
    inner = ""
    if pt is not None:
        inner += '<tt:PanTilt x="%s" y="%s"/>' % pt
    if zoom is not None:
        inner += '<tt:Zoom x="%s"/>' % zoom
    return "<tptz:%s>%s</tptz:%s>" % (tag, inner, tag)


# The camera's reported UTC less the client's clock, learnt as ONVIF clients learn it (the
# camera refuses a Created far from its clock); forgotten when a test sets the camera's time.
_clock_offset = [None]


def camera_created():
    if _clock_offset[0] is None:
        _, text, _ = client_request(envelope(tds("GetSystemDateAndTime")))
        utc = re.search(r"<tt:UTCDateTime>(.*?)</tt:UTCDateTime>", text).group(1)
        v = [int(re.search(r"<tt:%s>(-?\d+)</tt:%s>" % (k, k), utc).group(1))
             for k in ("Year", "Month", "Day", "Hour", "Minute", "Second")]
        _clock_offset[0] = calendar.timegm(tuple(v)) - time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + _clock_offset[0]))


def call(body, auth=True):
    status, text, _ = client_request(envelope(body, token(USER, PASSWORD, created=camera_created()) if auth else ""))
    return status, text


class PtzStandinTest(unittest.TestCase):
    root = onvifd = standin = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl missing")
        cls.root = krvtest.Root()
        for name in ("netport.conf", "passwd.conf", "audio.conf", "video.conf"):
            shutil.copy(cls.root.path("/home/conf_backup/" + name), cls.root.path("/data/" + name))
        net = cls.root.read("/data/netport.conf")
        net = re.sub(r'(?m)^onvif_auth_en = ".*"', 'onvif_auth_en = "1"', net)
        net = re.sub(r'(?m)^ntp_addr = ".*"', 'ntp_addr = "ntp.example.net"', net)
        cls.root.write("/data/netport.conf", net)
        cls.root.write("/data/passwd.conf", 'username = "%s"\nuserpasswd = "%s"\n' % (USER, PASSWORD))
        cls.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 1, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0))
        cls.root.write("/dev/sm_af_zoom_focus_value", struct.pack("<8H", 1000, 0, 4000, 0, 0, 0, 0, 0))
        cls.frames = cls.root.path("/sim/camcored_frames.log")
        cls.state = cls.root.path("/sim/standin_state.json")
        cls.standin = krvtest.Proc(["/usr/bin/python3", STANDIN, cls.frames, "--source", "--state", cls.state],
                                   cls.root, name="standin")
        krvtest.wait_log(cls.standin.out_path, r"^ready", timeout=10)
        cls.onvifd = krvtest.Proc([ONVIFD, "1"], cls.root, name="onvifd", env={"KRV_DELAY_SCALE": "0.02"})
        krvtest.wait_port(81, CAMERA, timeout=30)

    @classmethod
    def tearDownClass(cls):
        if cls.onvifd:
            cls.onvifd.stop(signal.SIGKILL)
        if cls.standin:
            cls.standin.stop()
        if cls.root:
            krvtest.kill_root_processes(cls.root)
            cls.root.remove()

    def setUp(self):
        self.set_standin()

    def set_standin(self, **state):
        with open(self.state + ".tmp", "w") as f:
            json.dump(state, f)
        os.replace(self.state + ".tmp", self.state)

    def set_lens(self, now, maximum):
        # In place: onvifd maps the file.
        with open(self.root.path("/dev/sm_af_zoom_focus_value"), "r+b") as f:
            f.write(struct.pack("<8H", now, 0, maximum, 0, 0, 0, 0, 0))

    def log_lines(self):
        with open(self.frames) as f:
            return [line.strip() for line in f]

    def sent(self, body, n, auth=True):
        """Runs one request; returns (status, text, the frames it sent as hex). Waits for n
        frames, then a little more to see that no further frame follows."""
        before = len(self.log_lines())
        status, text = call(body, auth)
        krvtest.wait_until(lambda: len(self.log_lines()) >= before + n, 10, "%d frames" % n)
        time.sleep(0.15)
        lines = self.log_lines()[before:]
        for line in lines:
            self.assertTrue(line.startswith("1260 "), line)
        return status, text, [line[5:] for line in lines]

    def assert_frames(self, body, want, status=200):
        got_status, text, frames = self.sent(body, len(want))
        self.assertEqual(got_status, status, text[-500:])
        self.assertEqual(frames, want, body)
        return text

    def assert_fault(self, body, subcode, reason=None):
        status, text, frames = self.sent(body, 0)
        self.assertEqual(status, 400, text[-500:])
        self.assertIn(subcode, text)
        if reason:
            self.assertIn(reason, text)
        self.assertEqual(frames, [])

    # ---- authentication

    def test_every_operation_checks_the_username_token(self):
        bodies = [ptz("ContinuousMove", profile() + vec((0.5, 0))), ptz("AbsoluteMove", profile() + vec((0, 0), 0, "Position")),
                  ptz("RelativeMove", profile() + vec((0.1, 0), None, "Translation")), ptz("Stop", profile()),
                  ptz("GetStatus", profile()), ptz("SetHomePosition", profile()), ptz("GotoHomePosition", profile()),
                  ptz("GetNodes"), ptz("GetNode", "<tptz:NodeToken>onvif_ptz_0</tptz:NodeToken>"),
                  ptz("GetPresets", profile()), ptz("SetPreset", profile() + "<tptz:PresetToken>9</tptz:PresetToken>"),
                  ptz("GotoPreset", profile() + "<tptz:PresetToken>9</tptz:PresetToken>"),
                  ptz("RemovePreset", profile() + "<tptz:PresetToken>9</tptz:PresetToken>"),
                  ptz("GetPresetTours", profile()), ptz("CreatePresetTour", profile()),
                  ptz("ModifyPresetTour", profile()),
                  ptz("OperatePresetTour", profile() + "<tptz:PresetTourToken>1</tptz:PresetTourToken>"
                      "<tptz:Operation>Start</tptz:Operation>"),
                  ptz("SendAuxiliaryCommand", profile() + "<tptz:AuxiliaryData>x</tptz:AuxiliaryData>"),
                  img("Move", '<timg:VideoSourceToken>VideoStream</timg:VideoSourceToken><timg:Focus>'
                      '<tt:Continuous><tt:Speed>0.5</tt:Speed></tt:Continuous></timg:Focus>'),
                  img("Stop", "<timg:VideoSourceToken>VideoStream</timg:VideoSourceToken>"),
                  img("GetStatus", "<timg:VideoSourceToken>VideoStream</timg:VideoSourceToken>"),
                  tds("SetSystemDateAndTime", "<tds:DateTimeType>NTP</tds:DateTimeType>"
                      "<tds:DaylightSavings>false</tds:DaylightSavings>")]
        argv = self.root.path("/sim/ntp_client.argv")
        if os.path.exists(argv):
            os.remove(argv)
        before = len(self.log_lines())
        for body in bodies:
            with self.subTest(body[:40]):
                for hdr in ("", token(USER, "wrong")):
                    status, text, _ = client_request(envelope(body, hdr))
                    self.assertEqual(status, 400, text[-400:])
                    if hdr:
                        self.assertIn("wsse:FailedAuthentication", text)
                    self.assertNotIn("wsse:Security", text)
        time.sleep(0.3)
        self.assertEqual(self.log_lines()[before:], [], "a refused request reached the camera")
        self.assertFalse(os.path.exists(argv))
        # GetSystemDateAndTime stays open: a client reads the time before it builds a token.
        status, text, _ = client_request(envelope(tds("GetSystemDateAndTime")))
        self.assertEqual(status, 200, text[-300:])

    # ---- movement

    def test_continuous_move_and_stop_frames(self):
        stop = ["88 01 06 01 03 03 03 03 ff", "88 01 04 07 00 ff"]
        cases = [(vec((0, 0), 0), stop), ("", stop),
                 (vec(None, 0.1), ["88 01 04 07 20 ff"]), (vec(None, 1), ["88 01 04 07 27 ff"]),
                 (vec(None, -1), ["88 01 04 07 37 ff"]),
                 (vec((0.5, 0)), ["88 01 06 01 0c 00 02 03 ff"]), (vec((0, -1)), ["88 01 06 01 00 14 03 02 ff"]),
                 (vec((-0.5, 0)), ["88 01 06 01 0c 00 01 03 ff"]), (vec((0, 0.5)), ["88 01 06 01 01 0a 03 01 ff"]),
                 (vec((1, 1)), ["88 01 06 01 18 14 02 01 ff"]), (vec((-1, -1)), ["88 01 06 01 18 14 01 02 ff"]),
                 (vec((1, -0.5)), ["88 01 06 01 18 0a 02 02 ff"]), (vec((-1, 0.5)), ["88 01 06 01 18 0a 01 01 ff"]),
                 (vec((0.5, 0), 1), ["88 01 04 07 27 ff", "88 01 06 01 0c 00 02 03 ff"]),
                 # Beyond the velocity space: driven at its limit, every byte a VISCA data byte.
                 (vec((1e9, 0)), ["88 01 06 01 18 00 02 03 ff"]), (vec((0, -1e9)), ["88 01 06 01 00 14 03 02 ff"]),
                 (vec((-3e38, 2)), ["88 01 06 01 18 14 01 01 ff"]), (vec(None, 1e9), ["88 01 04 07 27 ff"]),
                 (vec(None, -1e9), ["88 01 04 07 37 ff"])]
        for velocity, want in cases:
            with self.subTest(velocity):
                self.assert_frames(ptz("ContinuousMove", profile() + velocity), want)
        for velocity in (vec(("NaN", 0)), vec((0, "INF")), vec(None, "NaN")):
            with self.subTest(velocity):
                self.assert_fault(ptz("ContinuousMove", profile() + velocity), "ter:InvalidVelocity")
        self.assert_frames(ptz("Stop", profile()), stop)

    def test_absolute_move_frames_and_bounds(self):
        # Without Speed the configuration's default speed (0.5, 0.5) moves the head.
        self.assert_frames(ptz("AbsoluteMove", profile() + vec((1, 3), None, "Position")),
                           ["88 01 06 02 0c 0a 00 09 09 0f 00 05 01 08 ff"])
        self.assert_frames(ptz("AbsoluteMove", profile() + vec((-1, -1), 1, "Position")
                               + vec((1, 0.5), None, "Speed")),
                           ["88 01 04 47 04 00 00 00 ff", "88 01 06 02 18 0a 0f 06 06 01 0f 0e 04 0e ff"])
        # A speed beyond the speed space is its limit.
        self.assert_frames(ptz("AbsoluteMove", profile() + vec((0, 0), None, "Position")
                               + vec((1e9, -7), None, "Speed")), ["88 01 06 02 18 00 00 00 00 00 00 00 00 00 ff"])
        self.assert_frames(ptz("AbsoluteMove", profile() + vec((0, 0), None, "Position")),
                           ["88 01 06 02 0c 0a 00 00 00 00 00 00 00 00 ff"])
        # Outside the node's position spaces, or not a number: refused, nothing sent.
        for pt, zoom in (((1.01, 0), None), ((0, 3.01), None), ((-5, 0), None), ((0, -1.01), None),
                         (("NaN", 0), None), ((0, "INF"), None), ((0, "-INF"), None), ((0, 0), 2), ((0, 0), -0.1),
                         ((0, 0), "NaN"), (None, 2)):
            with self.subTest(pt=pt, zoom=zoom):
                self.assert_fault(ptz("AbsoluteMove", profile() + vec(pt, zoom, "Position")), "ter:InvalidPosition",
                                  "The requested position is out of bounds .")
        self.assert_fault(ptz("AbsoluteMove", profile() + vec((0, 0), None, "Position")
                              + vec(("NaN", 1), None, "Speed")), "ter:InvalidSpeed")

    def test_relative_move_frames(self):
        self.set_lens(1000, 4000)
        # 0.25 - 0.3 clamps to zoom position 0; without Speed the default speed (0.5, 0.5).
        self.assert_frames(ptz("RelativeMove", profile() + vec(None, 0.3, "Translation")),
                           ["88 01 06 03 0c 0a 00 00 00 00 00 00 00 00 ff", "88 01 04 47 00 00 00 00 ff"])
        self.assert_frames(ptz("RelativeMove", profile() + vec((0.5, -0.5), -0.25, "Translation")
                               + vec((1, 1), None, "Speed")),
                           ["88 01 06 03 18 14 00 04 0c 0f 0f 0f 02 07 ff", "88 01 04 47 02 00 00 00 ff"])
        status, _, frames = self.sent(ptz("RelativeMove", profile()), 0)
        self.assertEqual((status, frames), (200, []))
        for pt, zoom in (((1.5, 0), None), ((0, -2), None), (("NaN", 0), None), ((0, 0), 1.5), (None, "INF")):
            with self.subTest(pt=pt, zoom=zoom):
                self.assert_fault(ptz("RelativeMove", profile() + vec(pt, zoom, "Translation")),
                                  "ter:InvalidTranslation")

    def test_get_status_with_and_without_replies(self):
        self.set_lens(1000, 4000)
        self.set_standin(pan=0x0980, tilt=-434)
        call(ptz("GetStatus", profile()))  # a first reading at the new place
        start = time.monotonic()
        status, text = call(ptz("GetStatus", profile()))
        self.assertEqual(status, 200, text[-400:])
        self.assertLess(time.monotonic() - start, 1.0 + 4)
        x = float(re.search(r'<tt:PanTilt [^>]*x="([^"]+)"', text).group(1))
        y = float(re.search(r'<tt:PanTilt [^>]*y="([^"]+)"', text).group(1))
        z = float(re.search(r'<tt:Zoom [^>]*x="([^"]+)"', text).group(1))
        self.assertAlmostEqual(x, 2432 * 0.069 / 170, places=5)
        self.assertAlmostEqual(y, -434 * 0.069 / 30, places=5)
        self.assertAlmostEqual(z, 0.25, places=5)
        self.assertIn("PanTiltSpaces/PositionGenericSpace", text)
        self.assertIn("<tt:PanTilt>IDLE</tt:PanTilt>", text)
        self.assertIn("<tt:Zoom>IDLE</tt:Zoom>", text)
        # Muted: the answer comes after the 1 s wait with the last position received.
        self.set_standin(pan=0x0100, tilt=0x0100, mute=True)
        start = time.monotonic()
        status, text = call(ptz("GetStatus", profile()))
        elapsed = time.monotonic() - start
        self.assertEqual(status, 200)
        self.assertGreaterEqual(elapsed, 0.95)
        self.assertLess(elapsed, 6)
        x = float(re.search(r'<tt:PanTilt [^>]*x="([^"]+)"', text).group(1))
        self.assertAlmostEqual(x, 2432 * 0.069 / 170, places=5)
        # No ProfileToken: an answer without status.
        status, text = call(ptz("GetStatus"))
        self.assertEqual(status, 200)
        self.assertNotIn("PTZStatus", text)

    def test_get_status_reports_moving_while_the_position_changes(self):
        def status():
            code, text = call(ptz("GetStatus", profile()))
            self.assertEqual(code, 200, text[-400:])
            return (re.search(r"<tt:PanTilt>(\w+)</tt:PanTilt>", text).group(1),
                    re.search(r"<tt:Zoom>(\w+)</tt:Zoom>", text).group(1))
        self.set_lens(1000, 4000)
        self.set_standin(pan=0x0100, tilt=0x0010)
        status()
        self.assertEqual(status(), ("IDLE", "IDLE"))
        self.set_standin(pan=0x0180, tilt=0x0010)  # the head turned between two readings
        self.assertEqual(status(), ("MOVING", "IDLE"))
        self.assertEqual(status(), ("IDLE", "IDLE"))
        self.set_lens(2000, 4000)  # the lens zoomed
        self.assertEqual(status(), ("IDLE", "MOVING"))
        self.assertEqual(status(), ("IDLE", "IDLE"))
        # A drive just started is moving before any reading shows it; one at rest after Stop.
        self.assertEqual(call(ptz("ContinuousMove", profile() + vec(pt=(0.5, 0), zoom=0.5)))[0], 200)
        self.assertEqual(status(), ("MOVING", "MOVING"))
        self.assertEqual(call(ptz("Stop", profile()))[0], 200)
        self.assertEqual(status(), ("IDLE", "IDLE"))

    # ---- presets

    def test_presets_filled_from_the_position_replies(self):
        def presets():
            status, text = call(ptz("GetPresets", profile()))
            self.assertEqual(status, 200, text[-300:])
            return re.findall(r'<tptz:Preset token="([^"]*)"><tt:Name>([^<]*)</tt:Name><tt:PTZPosition>'
                              r'<tt:PanTilt x="([^"]+)" y="([^"]+)"(?:/>|></tt:PanTilt>)<tt:Zoom x="([^"]+)"', text)

        first = presets()
        self.assertEqual(len(first), 128)
        self.assertEqual(first[5][:2], ("5", "5"))
        self.assertEqual([float(v) for v in first[5][2:]], [0, 0, 0])
        # Stored while the camera is silent: the entry waits with base_flag positions.
        self.set_standin(mute=True)
        set_frames = ["88 09 04 47 ff", "88 09 06 12 ff"]
        text = self.assert_frames(ptz("SetPreset", profile() + "<tptz:PresetToken>5</tptz:PresetToken>"),
                                  ["88 01 04 3f 01 05 ff"] + set_frames)
        self.assertIn("<tptz:PresetToken>5</tptz:PresetToken>", text)
        p = presets()[5]
        self.assertEqual(p[:2], ("5", "5"))
        self.assertEqual([float(v) for v in p[2:]], [PENDING] * 3)
        # The next replies complete every waiting entry at once.
        self.set_standin()
        text = self.assert_frames(ptz("SetPreset", profile() + "<tptz:PresetName>door</tptz:PresetName>"),
                                  ["88 01 04 3f 01 00 ff"] + set_frames)
        self.assertIn("<tptz:PresetToken>door</tptz:PresetToken>", text)
        krvtest.wait_until(lambda: float(presets()[5][2]) != PENDING, 10, "preset 5 completed")
        listed = presets()
        for i in (0, 5):
            self.assertEqual([float(v) for v in listed[i][2:]], [STANDIN_PAN, STANDIN_TILT, STANDIN_ZOOM])
        self.assertEqual(listed[0][:2], ("door", "door"))
        # Neither name nor token: slot 1, not slot 0.
        text = self.assert_frames(ptz("SetPreset", profile()), ["88 01 04 3f 01 01 ff"] + set_frames)
        self.assertIn("<tptz:PresetToken>1</tptz:PresetToken>", text)
        # Token 129 is stored but never recalled; 256 and the name 200 are out of bounds, and so
        # is 255, the one number whose preset frame would carry the terminator inside.
        self.assert_frames(ptz("SetPreset", profile() + "<tptz:PresetToken>129</tptz:PresetToken>"),
                           ["88 01 04 3f 01 81 ff"] + set_frames)
        for extra in ("<tptz:PresetToken>256</tptz:PresetToken>", "<tptz:PresetName>200</tptz:PresetName>",
                      "<tptz:PresetToken>-1x</tptz:PresetToken>", "<tptz:PresetToken>255</tptz:PresetToken>",
                      "<tptz:PresetToken>255x</tptz:PresetToken>"):
            with self.subTest(extra):
                status, text, frames = self.sent(ptz("SetPreset", profile() + extra), 0)
                self.assertEqual(status, 400, text[-300:])
                self.assertIn("Array index out of bounds", text)
                self.assertEqual(frames, [])
        goto = lambda t: ptz("GotoPreset", profile() + "<tptz:PresetToken>%s</tptz:PresetToken>" % t)
        self.assert_frames(goto("door"), ["88 01 04 3f 02 00 ff"])
        self.assert_frames(goto("42"), ["88 01 04 3f 02 2a ff"])
        # A token that names no preset answers a fault and recalls nothing.
        for t in ("129", "999", "-1", "nosuch", "../../x", "4294967338"):
            with self.subTest(goto=t):
                status, text, frames = self.sent(goto(t), 0)
                self.assertEqual((status, frames), (400, []))
                self.assertIn("<SOAP-ENV:Value>ter:NoToken</SOAP-ENV:Value>", text)
        # Names are kept whole up to the table's 127 characters; a longer one is refused.
        name = "n" * 127
        text = self.assert_frames(ptz("SetPreset", profile() + "<tptz:PresetName>%s</tptz:PresetName>" % name),
                                  ["88 01 04 3f 01 02 ff"] + set_frames)
        self.assertIn("<tptz:PresetToken>%s</tptz:PresetToken>" % name, text)
        for extra in ("<tptz:PresetName>%s</tptz:PresetName>" % ("m" * 128),
                      "<tptz:PresetName>%s</tptz:PresetName>" % ("m" * 10240),
                      "<tptz:PresetToken>7%s</tptz:PresetToken>" % ("t" * 127)):
            with self.subTest(extra=extra[:40]):
                status, text, frames = self.sent(ptz("SetPreset", profile() + extra), 0)
                self.assertEqual((status, frames), (400, []))
        self.assertEqual(presets()[2][:2], (name, name))
        remove = lambda t: ptz("RemovePreset", profile() + "<tptz:PresetToken>%s</tptz:PresetToken>" % t)
        self.assert_frames(remove("door"), ["88 01 04 3f 00 00 ff"])
        status, _, frames = self.sent(remove("door"), 0)
        self.assertEqual((status, frames), (400, []))
        self.assertEqual(presets()[0][:2], ("0", "0"))

    # ---- home position

    def test_home_position_store_and_return(self):
        home = self.root.path("/data/home_position.dat")
        # A new empty file at start, no home yet: the fallback to the camera's centre.
        self.assertEqual(os.path.getsize(home), 0)
        self.assert_frames(ptz("GotoHomePosition", profile()),
                           ["88 01 04 38 02 ff", "88 01 06 02 64 50 07 0f 0f 0f 00 00 00 00 ff",
                            "88 01 04 47 00 00 00 00 ff"])
        self.assert_fault(ptz("SetHomePosition", profile("nosuch")), "ter:NoProfile",
                          "The requested profile token ProfileToken does not exist. ")
        self.set_standin(pan=-300, tilt=0x0200, zoom=0x2345)
        self.assert_frames(ptz("SetHomePosition", profile(PROFILE.upper())), ["88 09 04 47 ff", "88 09 06 12 ff"])
        want = struct.pack("<4i", -300, 0x0200, 0x2345, -1)
        krvtest.wait_until(lambda: open(home, "rb").read() == want, 10, "home file written")
        self.assert_frames(ptz("GotoHomePosition", profile()),
                           ["88 01 06 02 18 14 0f 0e 0d 04 00 02 00 00 ff", "88 01 04 47 02 03 04 05 ff"])

    # ---- nodes and tours

    def test_nodes(self):
        status, text = call(ptz("GetNodes"))
        self.assertEqual(status, 200, text[-300:])
        self.assertEqual(re.findall(r'<tptz:PTZNode token="([^"]+)"', text), ["onvif_ptz_0", "onvif_ptz_2"])
        self.assertEqual(text.count("<tt:YRange><tt:Min>-1</tt:Min><tt:Max>3</tt:Max></tt:YRange>"), 4)
        self.assertIn("<tt:MaximumNumberOfPresets>128</tt:MaximumNumberOfPresets>", text)
        for node in ("onvif_ptz_0", "onvif_ptz_1", "my_onvif_ptz"):
            with self.subTest(node):
                status, text = call(ptz("GetNode", "<tptz:NodeToken>%s</tptz:NodeToken>" % node))
                self.assertEqual(status, 200, text[-300:])
                self.assertIn('token="%s"' % node, text)
                self.assertIn("<tt:Name>%s</tt:Name>" % node, text)
                # The same spaces as GetNodes answers for every node.
                self.assertEqual(text.count("<tt:YRange><tt:Min>-1</tt:Min><tt:Max>3</tt:Max></tt:YRange>"), 2)
                self.assertIn("<tt:AuxiliaryCommands>Wiper|Off</tt:AuxiliaryCommands>", text)
                self.assertIn('FixedHomePosition="false"', text)
        self.assert_fault(ptz("GetNode", "<tptz:NodeToken>node0</tptz:NodeToken>"), "ter:NoEntity",
                          "No such PTZNode on the device .")

    def test_tours(self):
        status, text = call(ptz("GetPresetTours", profile()))
        self.assertEqual(status, 200, text[-300:])
        self.assertEqual(re.findall(r'<tptz:PresetTour token="(\d)"', text), ["1", "2", "3", "4", "5"])
        self.assertEqual(text.count("<tt:State>Idle</tt:State>"), 5)
        self.assert_fault(ptz("GetPresetTours", profile("nosuch")), "ter:NoProfile")
        status, text = call(ptz("CreatePresetTour", profile()))
        self.assertIn("<tptz:PresetTourToken>0</tptz:PresetTourToken>", text)
        spots = "".join("<tt:TourSpot><tt:PresetDetail><tt:PresetToken>1</tt:PresetToken></tt:PresetDetail>"
                        "<tt:StayTime>%s</tt:StayTime></tt:TourSpot>" % d for d in ("PT10S", "PT2M", "PT1H", "P1D", "PT1.5S"))
        status, text = call(ptz("ModifyPresetTour", profile() + '<tptz:PresetTour token="2"><tt:Status><tt:State>Idle'
                                '</tt:State></tt:Status><tt:AutoStart>false</tt:AutoStart>%s</tptz:PresetTour>' % spots))
        self.assertEqual(status, 200, text[-300:])
        log = self.root.read("/dev/krv_onvif.log")
        for spot, secs in enumerate((10, 120, 3600, -1, -1)):
            self.assertIn("spot %d stay %d s" % (spot, secs), log)
        self.assertIn("CameraSetCruiseLineProperty tour 1", log)
        for op, code in (("Start", 25), ("Stop", 26), ("Pause", 0)):
            status, _ = call(ptz("OperatePresetTour", profile() + "<tptz:PresetTourToken>3</tptz:PresetTourToken>"
                                 "<tptz:Operation>%s</tptz:Operation>" % op))
            self.assertEqual(status, 200)
            krvtest.wait_log(self.root.path("/dev/krv_onvif.log"), r"CameraPtzControl channel 3 command %d " % code)

    # ---- imaging focus

    def test_focus_move_stop_status(self):
        src = "<timg:VideoSourceToken>%s</timg:VideoSourceToken>"
        move = lambda s, speed: img("Move", src % s + "<timg:Focus><tt:Continuous><tt:Speed>%s</tt:Speed>"
                                    "</tt:Continuous></timg:Focus>" % speed)
        self.assert_frames(move("VideoStream", -0.5), ["81 01 04 08 03 ff"])
        self.assert_frames(move("SECONDVIDEOSTREAM", 0), ["81 01 04 08 02 ff"])
        self.assert_frames(move("thirdVideoStream", 0.5), ["81 01 04 08 02 ff"])
        self.assert_fault(move("VideoStream", 1.5), "ter:NoSpeed", "The requested Speed does not exist. ")
        self.assert_fault(move("other", 0.5), "ter:NoSource", "The requested VideoSource does not exist. ")
        self.assert_fault(img("Move", src % "VideoStream" + "<timg:Focus><tt:Relative><tt:Distance>1</tt:Distance>"
                              "</tt:Relative></timg:Focus>"), "ter:NoRelative")
        self.assert_fault(img("Move", src % "VideoStream" + "<timg:Focus><tt:Absolute><tt:Position>1</tt:Position>"
                              "</tt:Absolute></timg:Focus>"), "ter:NoAbsolute")
        self.assert_frames(img("Stop", src % "videostream"), ["81 01 04 08 00 ff"])
        status, text = call(img("GetStatus", src % "VideoStream"))
        self.assertEqual(status, 200, text[-300:])
        self.assertRegex(text, r"<tt:Position>0(\.0+)?</tt:Position>")
        self.assertIn("<tt:MoveStatus>IDLE</tt:MoveStatus>", text)
        self.assert_fault(img("GetStatus", src % "secondVideoStream"), "ter:NoSource")

    # ---- date, time and zone

    def set_time(self, kind="Manual", tz=None, dst=False, date=None, time_=None):
        inner = "<tds:DateTimeType>%s</tds:DateTimeType><tds:DaylightSavings>%s</tds:DaylightSavings>" % (
            kind, "true" if dst else "false")
        if tz is not None:
            inner += "<tds:TimeZone><tt:TZ>%s</tt:TZ></tds:TimeZone>" % tz
        if date or time_:
            inner += "<tds:UTCDateTime>"
            if time_:
                inner += "<tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time>" % time_
            if date:
                inner += "<tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>" % date
            inner += "</tds:UTCDateTime>"
        try:
            return call(tds("SetSystemDateAndTime", inner))
        finally:
            _clock_offset[0] = None

    def get_time(self):
        status, text, _ = client_request(envelope(tds("GetSystemDateAndTime")))
        self.assertEqual(status, 200, text[-300:])

        def stamp(tag):
            part = re.search(r"<tt:%s>(.*?)</tt:%s>" % (tag, tag), text).group(1)
            v = {k: int(re.search(r"<tt:%s>(-?\d+)</tt:%s>" % (k, k), part).group(1))
                 for k in ("Year", "Month", "Day", "Hour", "Minute", "Second")}
            return datetime.datetime(v["Year"], v["Month"], v["Day"], v["Hour"], v["Minute"], v["Second"])
        return (re.search(r"<tt:TZ>([^<]*)</tt:TZ>", text).group(1), stamp("LocalDateTime"), stamp("UTCDateTime"),
                re.search(r"<tt:DaylightSavings>(\w+)</tt:DaylightSavings>", text).group(1),
                re.search(r"<tt:DateTimeType>(\w+)</tt:DateTimeType>", text).group(1))

    def clock_record(self):
        return int(self.root.read("/sim/clock").split()[0])

    def assert_close(self, got, want):
        self.assertLess(abs((got - want).total_seconds()), 5, (got, want))

    def test_manual_time_with_a_zone_and_read_back(self):
        status, text = self.set_time(tz="ChinaStandardTime-8", date=(2024, 2, 29), time_=(23, 0, 0))
        self.assertEqual(status, 200, text[-300:])
        # The clock holds local wall time: 2024-03-01 07:00:00 read as UTC.
        self.assertEqual(self.clock_record(), calendar.timegm((2024, 3, 1, 7, 0, 0)))
        tz, local, utc, dst, kind = self.get_time()
        self.assertEqual((tz, dst, kind), ("CST-8:00", "false", "Manual"))
        self.assert_close(local, datetime.datetime(2024, 3, 1, 7, 0, 0))
        self.assert_close(utc, datetime.datetime(2024, 2, 29, 23, 0, 0))
        self.assertGreater(time.time(), calendar.timegm((2025, 1, 1, 0, 0, 0)))  # the host clock is untouched
        # UTC+04:30 (GMT family) and 10:00 UTC: the clock reads 14:30.
        self.assertEqual(self.set_time(tz="GMT+04:30", date=(2024, 6, 1), time_=(10, 0, 0))[0], 200)
        self.assertEqual(self.clock_record(), calendar.timegm((2024, 6, 1, 14, 30, 0)))
        tz, local, utc, _, _ = self.get_time()
        self.assertEqual(tz, "CST-4:30")
        self.assert_close(utc, datetime.datetime(2024, 6, 1, 10, 0, 0))
        # The bare GM: no offset, reported as CST-8:00.
        self.assertEqual(self.set_time(tz="GM", date=(2024, 6, 1), time_=(10, 0, 0))[0], 200)
        self.assertEqual(self.clock_record(), calendar.timegm((2024, 6, 1, 10, 0, 0)))
        self.assertEqual(self.get_time()[0], "CST-8:00")
        # Without a zone the index stays; Month 0 and Day 0 pass the check.
        self.assertEqual(self.set_time(tz="CST-8", date=(2024, 1, 1), time_=(0, 0, 0))[0], 200)
        self.assertEqual(self.set_time(date=(2024, 0, 0), time_=(1, 2, 3))[0], 200)
        # A UTCDateTime without its Date (or Time) leaves the clock alone.
        before = self.clock_record()
        self.assertEqual(self.set_time(time_=(5, 5, 5))[0], 200)
        self.assertEqual(self.set_time(date=(2030, 1, 1))[0], 200)
        self.assertEqual(self.clock_record(), before)
        for date, time_ in (((2024, 13, 1), (0, 0, 0)), ((2024, 1, 32), (0, 0, 0)), ((2024, 1, 1), (24, 0, 0)),
                            ((2024, 1, 1), (0, 60, 0)), ((2024, 1, 1), (0, 0, 60)), ((10001, 1, 1), (0, 0, 0))):
            with self.subTest(date=date, time=time_):
                status, text = self.set_time(date=date, time_=time_)
                self.assertEqual(status, 400)
                self.assertIn("ter:InvalidDateTime", text)
                self.assertIn("An invalid date or time was specified.", text)
        self.assertEqual(self.clock_record(), before)
        # A rejected zone answers the fault but keeps the request's DaylightSavings.
        status, text = self.set_time(tz="UTC+08:00", dst=True, date=(2024, 1, 1), time_=(0, 0, 0))
        self.assertEqual(status, 400)
        self.assertIn("ter:InvalidTimeZone", text)
        self.assertIn("the matching rule specified is not supported", text)
        tz, _, _, dst, _ = self.get_time()
        self.assertEqual((tz, dst), ("CST-8:00", "true"))
        self.assertEqual(self.clock_record(), before)

    def test_ntp_start_records_the_client_arguments(self):
        argv = self.root.path("/sim/ntp_client.argv")
        cases = [(None, ["ntp.example.net", "-8:00"]), ("std-5", ["ntp.example.net", "-5:00"]),
                 ("CST+3:30", ["ntp.example.net", "+3:30"]), ("GM", ["ntp.example.net"])]
        for tz, want in cases:
            with self.subTest(tz=tz):
                if os.path.exists(argv):
                    os.remove(argv)
                status, text = self.set_time("NTP", tz=tz)
                self.assertEqual(status, 200, text[-300:])
                with open(argv) as f:
                    self.assertEqual(f.read().splitlines(), want)
        self.assertEqual(self.get_time()[4], "Manual")
        # The server value stays within its line.
        net = self.root.read("/data/netport.conf")
        try:
            self.root.write("/data/netport.conf", re.sub(r'(?m)^ntp_addr = .*$', "ntp_addr =", net))
            self.assertEqual(self.set_time("NTP", tz="CST-8")[0], 200)
            with open(argv) as f:
                self.assertEqual(f.read().splitlines(), ["-8:00"])
        finally:
            self.root.write("/data/netport.conf", net)
        log = self.root.read("/sim/cmd.log")
        self.assertRegex(log, r"ntp_client ntp\.example\.net -8:00")


if __name__ == "__main__":
    krvtest.main()
