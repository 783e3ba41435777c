"""onvifd's encoder and imaging setters, stream URIs, network, user and maintenance operations
and its recording, search and replay answers, against the camcored stand-in (frames and
settings-sync lines recorded byte for byte), a WS-Discovery listener and zeep clients from the
client namespace."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import unittest

import krvtest
import onvif_zeep_batch
import test_onvifd
from test_onvifd import CAMERA, CLIENT, soap, token

ONVIFD = os.path.join(krvtest.BIN, "onvifd")
STANDIN = os.path.join(krvtest.SOURCE, "tools", "sim", "camcored_standin.py")
BATCH = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_zeep_batch.py")
PEER = os.path.join(krvtest.SOURCE, "tests", "integration", "wsdiscovery_peer.py")
NPM_SETTINGS = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_npm_settings.js")
NPM_ONVIF = os.path.join(krvtest.SOURCE, "tests", "integration", "npm", "node_modules", "onvif")
BASE = "http://%s:81" % CAMERA
TDS = "http://www.onvif.org/ver10/device/wsdl"
TRT = "http://www.onvif.org/ver10/media/wsdl"
TIMG = "http://www.onvif.org/ver20/imaging/wsdl"
TT = "http://www.onvif.org/ver10/schema"
AUTH = ("admin", "s3cret pw")
RESTART = "88 0b 01 04 10 ff"
NET_CONF = "dhcp=0\nipaddr=10.77.0.2\nnetmask=255.255.0.0\ngateway=10.77.0.1\n"


def have_zeep():
    try:
        import zeep  # noqa: F401
        return True
    except ImportError:
        return False


def fixed(line):
    """A fixed settings-sync line as sent: the text and its NUL."""
    return line.encode() + b"\0"


def number(line):
    """A settings-sync line with a number as sent: a zeroed 32-byte buffer."""
    return line.encode().ljust(32, b"\0")


class OnvifDeviceOpsTest(unittest.TestCase):
    root = onvifd = standin = batch = listener = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl missing")
        cls.root = krvtest.Root()
        for name in ("netport.conf", "passwd.conf", "audio.conf", "video.conf"):
            shutil.copy(cls.root.path("/home/conf_backup/" + name), cls.root.path("/data/" + name))
        conf = cls.root.read("/data/netport.conf")
        cls.root.write("/data/netport.conf", re.sub(r'(?m)^onvif_auth_en = ".*"', 'onvif_auth_en = "1"', conf))
        cls.root.write("/data/passwd.conf", 'username = "admin"\nuserpasswd = "s3cret pw"\n')
        cls.root.write("/data/net.conf", NET_CONF)
        cls.root.write("/etc/resolv.conf", "nameserver 10.77.0.1\n")
        cls.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 1, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0))
        cls.root.write("/dev/krv_autofocus_mode.dat", struct.pack("<3i", 1, 0, 0))
        cls.root.write("/dev/sm_af_zoom_focus_value", b"\0" * 16)
        os.makedirs(cls.root.path("/mnt/mtd/dvs/mobile/tmpfs"), exist_ok=True)
        with open("/etc/resolv.conf", "rb") as f:
            cls.host_resolv = f.read()
        cls.frames = cls.root.path("/sim/camcored_frames.log")
        cls.sync = cls.root.path("/sim/camcored_sync.log")
        cls.datagrams_path = cls.root.path("/sim/discovery.jsonl")
        py = "/usr/bin/python3"
        cls.listener = krvtest.Proc([CLIENT, py, PEER, "listen", cls.datagrams_path], cls.root, name="listener")
        krvtest.wait_log(cls.listener.out_path, r"^ready", timeout=10)
        cls.state = cls.root.path("/sim/standin_state.json")
        cls.standin = krvtest.Proc([py, STANDIN, cls.frames, "--sync", cls.sync, "--state", cls.state], cls.root,
                                   name="standin")
        krvtest.wait_log(cls.standin.out_path, r"^ready", timeout=10)
        cls.onvifd = krvtest.Proc([ONVIFD, "1"], cls.root, name="onvifd", env={"KRV_DELAY_SCALE": "0.02"})
        krvtest.wait_port(81, CAMERA, timeout=30)
        # One batch program, started on the first zeep call, serves the whole class.
        cls.batch = onvif_zeep_batch.Batch([CLIENT, "/usr/bin/python3", BATCH, BASE])

    @classmethod
    def tearDownClass(cls):
        if cls.batch:
            cls.batch.close()
        for p in (cls.onvifd, cls.standin, cls.listener):
            if p and p.running():
                p.stop(signal.SIGKILL)
        if cls.root:
            krvtest.kill_root_processes(cls.root)
            cls.root.remove()

    # ---- helpers

    def raw(self, body, auth=True):
        return soap(body, token(*AUTH) if auth else "")

    def assert_fault(self, reply, status, subsub, reason=None):
        code, text = reply
        self.assertEqual(code, status, text[-800:])
        self.assertIn("<SOAP-ENV:Value>%s</SOAP-ENV:Value>" % subsub, text)
        if reason is not None:
            self.assertIn(">%s</SOAP-ENV:Text>" % reason, text)

    def zeep(self, calls, user=AUTH[0], password=AUTH[1]):
        if not have_zeep():
            self.skipTest("python3-zeep missing")
        return self.batch.run(calls, user, password)

    def call(self, service, op, **args):
        r = self.zeep([[service, op, args]])[0]
        self.assertTrue(r["ok"], r)
        return r["result"]

    def frame_lines(self):
        try:
            with open(self.frames) as f:
                return [line.strip() for line in f]
        except FileNotFoundError:
            return []

    def sync_lines(self):
        try:
            with open(self.sync, "rb") as f:
                return f.read().split(b"\n")[:-1]
        except FileNotFoundError:
            return []

    MARKER = ["81 01 04 35 00 ff", "81 0a 01 13 77 ff"]

    def sent_by(self, action):
        """Runs action; returns (its result, frames, sync lines) that arrived meanwhile. A marker
        sent after it (white balance, which always goes out) bounds what belongs to the action."""
        f0, s0 = len(self.frame_lines()), len(self.sync_lines())
        result = action()
        cut = self.mark(f0)
        return result, self.frame_lines()[f0:f0 + cut], self.sync_lines()[s0:]

    def mark(self, start=None):
        """Sends the marker frames; returns their place among the frames received from start."""
        start = len(self.frame_lines()) if start is None else start
        status, text = self.raw(self.imaging("<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:CbGain>119</tt:CbGain>"
                                             "</tt:WhiteBalance>"))
        self.assertEqual(status, 200, text[-800:])

        def place():
            frames = self.frame_lines()[start:]
            found = [i for i in range(len(frames) - 1) if frames[i:i + 2] == self.MARKER]
            return found[-1] if found else None
        krvtest.wait_until(lambda: place() is not None, 10, "marker frames")
        return place()

    @staticmethod
    def imaging(settings, token_text="VideoStream"):
        return ('<timg:SetImagingSettings xmlns:timg="%s" xmlns:tt="%s"><timg:VideoSourceToken>%s'
                '</timg:VideoSourceToken><timg:ImagingSettings>%s</timg:ImagingSettings>'
                '</timg:SetImagingSettings>' % (TIMG, TT, token_text, settings))

    @staticmethod
    def encoder(token_text="mainVideoStream_Encoder_Token", encoding="H264", w=1920, h=1080, quality=50, fps=25,
                interval=1, bps=4096, gov=50, h264=True, mpeg4_gov=None, port=5000):
        h264_part = ("<tt:H264><tt:GovLength>%d</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>" % gov
                     if h264 else "")
        mpeg4_part = ("<tt:MPEG4><tt:GovLength>%d</tt:GovLength><tt:Mpeg4Profile>SP</tt:Mpeg4Profile></tt:MPEG4>"
                      % mpeg4_gov if mpeg4_gov is not None else "")
        token_attr = ' token="%s"' % token_text if token_text is not None else ""
        return ('<trt:SetVideoEncoderConfiguration xmlns:trt="%s" xmlns:tt="%s"><trt:Configuration%s>'
                '<tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>%s</tt:Encoding>'
                '<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>'
                '<tt:Quality>%s</tt:Quality><tt:RateControl><tt:FrameRateLimit>%d</tt:FrameRateLimit>'
                '<tt:EncodingInterval>%d</tt:EncodingInterval><tt:BitrateLimit>%d</tt:BitrateLimit>'
                '</tt:RateControl>%s%s<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>'
                '<tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address><tt:Port>%d</tt:Port><tt:TTL>1</tt:TTL>'
                '<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>'
                '</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>'
                '</trt:SetVideoEncoderConfiguration>'
                % (TRT, TT, token_attr, encoding, w, h, quality, fps, interval, bps, mpeg4_part, h264_part, port))

    def set_standin(self, **state):
        with open(self.state + ".tmp", "w") as f:
            json.dump(state, f)
        os.replace(self.state + ".tmp", self.state)

    def exposure_fields(self):
        return struct.unpack("<14i", self.root.read("/dev/krv_exposure.dat", binary=True)[:56])

    # ---- authentication of every operation of these services

    def test_operations_check_the_username_token(self):
        cases = [
            ("SetHostname", '<tds:SetHostname xmlns:tds="%s"><tds:Name>intruder</tds:Name></tds:SetHostname>' % TDS),
            ("GetUsers", '<tds:GetUsers xmlns:tds="%s"/>' % TDS),
            ("CreateUsers", '<tds:CreateUsers xmlns:tds="%s" xmlns:tt="%s"><tds:User><tt:Username>x</tt:Username>'
                            '<tt:Password>y</tt:Password><tt:UserLevel>Administrator</tt:UserLevel></tds:User>'
                            '</tds:CreateUsers>' % (TDS, TT)),
            ("SetDNS", '<tds:SetDNS xmlns:tds="%s" xmlns:tt="%s"><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual>'
                       '<tt:Type>IPv4</tt:Type><tt:IPv4Address>6.6.6.6</tt:IPv4Address></tds:DNSManual></tds:SetDNS>'
                       % (TDS, TT)),
            ("SetNetworkInterfaces", '<tds:SetNetworkInterfaces xmlns:tds="%s" xmlns:tt="%s"><tds:InterfaceToken>'
                                     'eth0</tds:InterfaceToken><tds:NetworkInterface><tt:IPv4><tt:DHCP>true</tt:DHCP>'
                                     '</tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>' % (TDS, TT)),
            ("SetSystemFactoryDefault", '<tds:SetSystemFactoryDefault xmlns:tds="%s"><tds:FactoryDefault>Soft'
                                        '</tds:FactoryDefault></tds:SetSystemFactoryDefault>' % TDS),
            ("GetRemoteUser", '<tds:GetRemoteUser xmlns:tds="%s"/>' % TDS),
            ("SetImagingSettings", self.imaging("<tt:Brightness>3</tt:Brightness>")),
            ("SetVideoEncoderConfiguration", self.encoder(quality=7)),
            ("GetRecordings", '<trc:GetRecordings xmlns:trc="http://www.onvif.org/ver10/recording/wsdl"/>'),
            ("FindRecordings", '<tse:FindRecordings xmlns:tse="http://www.onvif.org/ver10/search/wsdl"/>'),
            ("GetServiceCapabilities", '<trp:GetServiceCapabilities '
                                       'xmlns:trp="http://www.onvif.org/ver10/replay/wsdl"/>'),
        ]
        video = self.root.read("/data/video.conf")
        net = self.root.read("/data/net.conf")
        resolv = self.root.read("/etc/resolv.conf")
        f0, s0 = len(self.frame_lines()), len(self.sync_lines())
        for op, body in cases:
            with self.subTest(op=op):
                for header in ("", token("admin", "wrong")):
                    status, text = soap(body, header)
                    self.assertEqual(status, 400, text[-500:])
                    self.assertNotIn("Response>", text)
        self.assertEqual(self.mark(f0), 0)
        self.assertEqual(self.sync_lines()[s0:], [])
        self.assertEqual(self.root.read("/data/net.conf"), net)
        self.assertEqual(self.root.read("/data/video.conf"), video)
        self.assertEqual(self.root.read("/etc/resolv.conf"), resolv)
        self.assertNotIn("intruder", soap('<tds:GetHostname xmlns:tds="%s"/>' % TDS)[1])  # open

    # ---- stream URIs

    def test_stream_uris_by_profile_and_transport(self):
        def uri(profile, stream="RTP-Unicast", protocol="RTSP"):
            return ('<trt:GetStreamUri xmlns:trt="%s" xmlns:tt="%s"><trt:StreamSetup><tt:Stream>%s</tt:Stream>'
                    '<tt:Transport><tt:Protocol>%s</tt:Protocol></tt:Transport></trt:StreamSetup>'
                    '<trt:ProfileToken>%s</trt:ProfileToken></trt:GetStreamUri>' % (TRT, TT, stream, protocol, profile))
        cases = [
            ("secondStream_Profile_Token", "RTP-Unicast", "RTSP", "rtsp://%s:554/stream2" % CAMERA),
            ("secondStream_Profile_Token", "RTP-Multicast", "RTSP", "rtsp://%s:554/multicast2" % CAMERA),
            ("secondStream_Profile_Token", "RTP-Unicast", "UDP", "rtsp://%s:554/stream2" % CAMERA),
            ("mainStream_Profile_Token", "RTP-Unicast", "TCP", "rtsp://%s:554/stream1" % CAMERA),
            ("mainStream_Profile_Token", "RTP-Multicast", "RTSP", "rtsp://%s:554/multicast1" % CAMERA),
            ("mainStream_Profile_Token", "RTP-Unicast", "HTTP", "http://%s:80/1" % CAMERA),
            ("secondStream_Profile_Token", "RTP-Unicast", "HTTP", "http://%s:80/2" % CAMERA),
        ]
        for profile, stream, protocol, want in cases:
            with self.subTest(profile=profile, stream=stream, protocol=protocol):
                status, text = self.raw(uri(profile, stream, protocol))
                self.assertEqual(status, 200, text[-800:])
                self.assertIn("<tt:Uri>%s</tt:Uri>" % want, text)
                self.assertIn("<tt:Timeout>PT60S</tt:Timeout>", text)
                self.assertIn("<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>", text)
        # After an HTTP answer the media2 RTSP address of that stream is still the RTSP one.
        status, text = self.raw('<tr2:GetStreamUri xmlns:tr2="http://www.onvif.org/ver20/media/wsdl">'
                                '<tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>secondStream_Profile_Token'
                                '</tr2:ProfileToken></tr2:GetStreamUri>')
        self.assertIn("rtsp://%s:554/stream2<" % CAMERA, text)
        self.assert_fault(self.raw(uri("SECONDSTREAM_Profile_Token")), 400, "ter:NoProfile",
                          "The requested ProfileToken does not exist. ")

    def test_multicast_start_and_encoder_instance_counts(self):
        r = self.zeep([["media", "StartMulticastStreaming", {"ProfileToken": "SECONDSTREAM_profile_token"}],
                       ["media", "StartMulticastStreaming", {"ProfileToken": "noSuchProfile"}],
                       ["media2", "GetVideoEncoderInstances", {"ConfigurationToken": "VideoStream_Config_Token"}],
                       ["media2", "GetVideoEncoderInstances", {"ConfigurationToken": "anything"}],
                       ["media", "GetGuaranteedNumberOfVideoEncoderInstances",
                        {"ConfigurationToken": "VideoStream_Config_Token"}]])
        self.assertTrue(r[0]["ok"], r[0])
        self.assertFalse(r[1]["ok"], r[1])
        self.assertEqual([q.rpartition("}")[2] for q in r[1]["fault"]["subcodes"]], ["InvalidArgs", "NoProfile"])
        self.assertEqual(r[1]["fault"]["message"], "The requested profile token ProfileToken does not exist. ")
        for info in (r[2], r[3]):
            self.assertTrue(info["ok"], info)
            self.assertEqual((info["result"]["Total"], info["result"]["Codec"]), (3, []))
        self.assertTrue(r[4]["ok"], r[4])
        self.assertEqual(r[4]["result"], {"TotalNumber": 2, "JPEG": None, "H264": None, "MPEG4": None})
        # The fault on the wire: the QName values go out without their trailing blanks, the reason
        # keeps its own.
        body = ('<trt:StartMulticastStreaming xmlns:trt="%s"><trt:ProfileToken>thirdStream</trt:ProfileToken>'
                '</trt:StartMulticastStreaming>' % TRT)
        reply = self.raw(body)
        self.assert_fault(reply, 400, "ter:NoProfile", "The requested profile token ProfileToken does not exist. ")
        self.assertIn("<SOAP-ENV:Value>ter:InvalidArgs</SOAP-ENV:Value>", reply[1])

    # ---- encoder settings

    def test_encoder_changes_reach_video_conf_lines(self):
        main = "mainVideoStream_Encoder_Token"
        # Range faults: nothing stored or sent.
        faults = [
            (dict(gov=61), "The H264 GovLength is out of the range. "),
            (dict(h264=False, mpeg4_gov=61), "The H264 GovLength is out of the range. "),
            (dict(h264=False, w=1921, h=1080), "The width is out of the range. "),
            (dict(h264=False, w=1920, h=1081), "The height is out of the range. "),
            (dict(w=3841, h=2160), "The width is out of the range. "),
            (dict(w=3840, h=2161), "The height is out of the range. "),
            # Values the camera cannot hold: refused whole, nothing stored or sent.
            (dict(w=0, h=0), "The width is out of the range. "),
            (dict(w=-1920, h=1080), "The width is out of the range. "),
            (dict(w=1920, h=-1), "The height is out of the range. "),
            (dict(fps=0), "The frame rate is out of the range. "),
            (dict(fps=1000000), "The frame rate is out of the range. "),
            (dict(bps=-1), "The bitrate is out of the range. "),
            (dict(bps=2147483647), "The bitrate is out of the range. "),
            (dict(interval=0), "The encoding interval is out of the range. "),
            (dict(quality="NaN"), "The quality is out of the range. "),
            (dict(quality=-5), "The quality is out of the range. "),
            (dict(port=70000), "The multicast port or TTL is out of the range. "),
        ]
        for args, reason in faults:
            with self.subTest(args=args):
                (reply, frames, lines) = self.sent_by(lambda: self.raw(self.encoder(**dict(dict(quality=77), **args))))
                self.assert_fault(reply, 400, "ter:NoConfig", reason)
                self.assertEqual((frames, lines), ([], []))

        # A first request puts stream 1 at known values.
        reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder(main, quality=100, fps=24, bps=4096,
                                                                          gov=40)))
        self.assertEqual(reply[0], 200, reply[1][-500:])
        self.assertIn(number('qfactor_1 = "99"'), lines)
        self.assertIn(number('gop_1 = "40"'), lines)
        self.assertEqual(frames, [RESTART])
        cases = [  # request, sync lines, frames
            (dict(quality=100, fps=24, bps=4096, gov=40), [], []),
            (dict(quality=100, fps=30, bps=4096, gov=40), [number('fps_1 = "30"')], []),
            (dict(quality=45.9, fps=30, bps=4096, gov=40), [number('qfactor_1 = "45"')], [RESTART]),
            (dict(quality=45.9, fps=30, bps=2048, gov=1), [number('bps_1 = "2048"')], [RESTART]),
            (dict(quality=45.9, fps=30, bps=2048, gov=60, w=1280, h=720),
             [fixed('size_1 = "PIC_HD720"'), number('gop_1 = "60"')], [RESTART]),
            (dict(quality=45.9, fps=30, bps=2048, gov=60, w=3840, h=2160), [], [RESTART]),
            (dict(quality=45.9, fps=30, bps=2048, gov=60, w=3840, h=2160, encoding="JPEG"),
             [fixed('protocol_1 = "MJPEG"')], [RESTART]),
        ]
        for args, want_lines, want_frames in cases:
            with self.subTest(args=args):
                reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder(main, **args)))
                self.assertEqual(reply[0], 200, reply[1][-500:])
                self.assertEqual(lines, want_lines)
                self.assertEqual(frames, want_frames)

        # Stream 2: a frame-rate change restarts the encoders; a size of its own table.
        second = "secondVideoStream_Encoder_Token"
        self.sent_by(lambda: self.raw(self.encoder(second, w=640, h=360, fps=15, bps=512, gov=30)))
        reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder(second, w=640, h=360, fps=10, bps=512,
                                                                          gov=30)))
        self.assertEqual((lines, frames), ([number('fps_2 = "10"')], [RESTART]))
        reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder(second, w=1280, h=720, fps=10, bps=512,
                                                                          gov=30)))
        self.assertEqual((lines, frames), ([fixed('size_2= "PIC_HD720"')], [RESTART]))
        # The empty token selects the third entry; an unknown token changes nothing.
        reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder("", quality=33, w=640, h=360, fps=15,
                                                                          interval=1, bps=512, gov=0, port=0,
                                                                          encoding="JPEG")))
        self.assertEqual((lines, frames), ([number('qfactor_3= "33"'), fixed('size_3 = "PIC_640_360"'),
                                            number('fps_3 = "15"'), number('bps_3 = "512"')], [RESTART]))
        reply, frames, lines = self.sent_by(lambda: self.raw(self.encoder("thirdVideoStream_Encoder_Token",
                                                                          quality=12)))
        self.assertEqual((reply[0], lines, frames), (200, [], []))

    def test_npm_client_sets_encoder_and_imaging(self):
        if not shutil.which("node") or not os.path.isdir(NPM_ONVIF):
            self.skipTest("nodejs or the npm onvif package missing")
        self.raw(self.imaging("<tt:Brightness>1</tt:Brightness><tt:Contrast>1</tt:Contrast>"))
        f0, s0 = len(self.frame_lines()), len(self.sync_lines())
        out = subprocess.run([CLIENT, shutil.which("node"), NPM_SETTINGS, CAMERA, "81", AUTH[0], AUTH[1], "61", "29",
                              "6"], capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        r = json.loads(out.stdout.splitlines()[-1])
        self.assertNotIn("error", r, r)
        self.assertEqual(r["imaging"], {"ok": True}, r)
        self.assertEqual([u["username"] for u in r["users"]][:1], ["admin"], r)
        self.assertNotIn("password", json.dumps(r["users"]).lower())
        self.mark(f0)
        frames, lines = self.frame_lines()[f0:], self.sync_lines()[s0:]
        self.assertIn(number('qfactor_1 = "61"'), lines)
        self.assertIn(number('fps_1 = "29"'), lines)
        self.assertIn(number('bps_1 = "3000"'), lines)
        self.assertIn(RESTART, frames)
        self.assertIn("88 01 04 a1 00 00 00 06 ff", frames)
        self.assertIn("88 01 04 a2 00 00 00 03 ff", frames)
        self.assertLess(frames.index(RESTART), frames.index("88 01 04 a1 00 00 00 06 ff"))

    # ---- imaging settings

    def test_imaging_settings_frames_and_parameter_base(self):
        self.raw(self.imaging("<tt:Brightness>0</tt:Brightness>"))
        bright = 9
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging("<tt:Brightness>%d</tt:Brightness>" % bright)))
        self.assertEqual(frames, ["88 01 04 a1 00 00 00 %02x ff" % bright])
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging("<tt:Brightness>%d</tt:Brightness>" % bright)))
        self.assertEqual(frames, [])
        for bad in ("<tt:Brightness>15</tt:Brightness>", "<tt:Contrast>-1</tt:Contrast>",
                    "<tt:Sharpness>16</tt:Sharpness>"):
            with self.subTest(bad=bad):
                self.assert_fault(self.raw(self.imaging(bad)), 400, "ter:SettingsInvalid",
                                  "The requested SettingsInvalid. ")
        status, text = self.raw(self.imaging("<tt:Brightness>3</tt:Brightness>", token_text="videostream"))
        self.assertNotEqual(status, 200, text[-500:])
        # A request is checked whole before anything goes out: a valid brightness beside a value
        # outside the announced options, or not a number, sends nothing and changes nothing.
        for bad in ("<tt:Contrast>1e9</tt:Contrast>",
                    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxGain>101</tt:MaxGain></tt:Exposure>",
                    "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:MinGain>-1e9</tt:MinGain><tt:MaxGain>1e9</tt:MaxGain>"
                    "</tt:Exposure>",
                    "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Gain>NaN</tt:Gain></tt:Exposure>",
                    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxGain>NaN</tt:MaxGain></tt:Exposure>",
                    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Iris>1e9</tt:Iris></tt:Exposure>",
                    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxIris>NaN</tt:MaxIris></tt:Exposure>",
                    "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:ExposureTime>INF</tt:ExposureTime></tt:Exposure>",
                    "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>1e9</tt:CrGain></tt:WhiteBalance>",
                    "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>NaN</tt:Level></tt:WideDynamicRange>",
                    "<tt:BacklightCompensation><tt:Mode>ON</tt:Mode><tt:Level>1e9</tt:Level>"
                    "</tt:BacklightCompensation>"):
            with self.subTest(bad=bad):
                reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
                    "<tt:Brightness>12</tt:Brightness>%s" % bad)))
                self.assert_fault(reply, 400, "ter:SettingsInvalid")
                self.assertEqual(frames, [])
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging("<tt:Brightness>12</tt:Brightness>")))
        self.assertEqual(frames, ["88 01 04 a1 00 00 00 0c ff"])
        # A setting the camera refuses answers a fault, and what the request already changed is
        # put back: brightness 5 went out, contrast 3 was refused (or not answered: its old value
        # goes out again too), brightness 12 goes out again.
        self.raw(self.imaging("<tt:Contrast>7</tt:Contrast>"))
        self.set_standin(refuse=["88 01 04 a2"])
        try:
            reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
                "<tt:Brightness>5</tt:Brightness><tt:Contrast>3</tt:Contrast>")))
        finally:
            self.set_standin()
        self.assertEqual(reply[0], 500, reply[1][-500:])
        self.assertIn("<SOAP-ENV:Value>ter:SettingsNotApplied</SOAP-ENV:Value>", reply[1])
        self.assertEqual(frames, ["88 01 04 a1 00 00 00 05 ff", "88 01 04 a2 00 00 00 03 ff",
                                  "88 01 04 a2 00 00 00 07 ff", "88 01 04 a1 00 00 00 0c ff"])
        # onvifd's copy kept the old values: the same request now sends both.
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:Brightness>5</tt:Brightness><tt:Contrast>3</tt:Contrast>")))
        self.assertEqual(frames, ["88 01 04 a1 00 00 00 05 ff", "88 01 04 a2 00 00 00 03 ff"])
        self.raw(self.imaging("<tt:Brightness>12</tt:Brightness>"))

        # Exposure AUTO to MANUAL: mode 03, then shutter, gain and iris even when unchanged.
        self.raw(self.imaging("<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:ExposureTime>0.01</tt:ExposureTime>"
                              "<tt:Gain>5</tt:Gain><tt:Iris>3.7</tt:Iris></tt:Exposure>"))
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>0.01</tt:ExposureTime><tt:Gain>5</tt:Gain>"
            "<tt:Iris>3.7</tt:Iris></tt:Exposure>")))
        self.assertEqual(frames, ["88 01 04 39 03 ff", "88 01 04 4a 00 00 00 03 ff", "88 01 04 4c 00 00 00 05 ff",
                                  "88 01 04 4b 00 00 00 09 ff"])
        fields = self.exposure_fields()
        self.assertEqual((fields[0], fields[2], fields[9]), (1, 3, 5))
        for t, index in (("0.016", 1), ("0.03", 1), ("0.5", 0), ("0.00005", 16)):
            with self.subTest(exposure_time=t):
                reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
                    "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>%s</tt:ExposureTime></tt:Exposure>" % t)))
                self.assertEqual(frames, ["88 01 04 4a 00 00 %02x %02x ff" % (index >> 4, index & 15)])
                self.assertEqual(self.exposure_fields()[2], index)

        # WDR level: 50 is stored only; 4 is sent and written as DRC.
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>50</tt:Level></tt:WideDynamicRange>")))
        self.assertEqual(frames, [])
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>4</tt:Level></tt:WideDynamicRange>")))
        self.assertEqual(frames, ["88 0a 01 15 04 ff"])
        self.assertEqual(self.exposure_fields()[11], 4)

        # Focus follows the autofocus record: MANUAL while it says 1, then nothing while it says 0.
        focus = "<tt:Focus><tt:AutoFocusMode>MANUAL</tt:AutoFocusMode></tt:Focus>"
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(focus)))
        self.assertEqual(frames, ["88 01 04 38 03 ff"])
        self.assertEqual(struct.unpack("<i", self.root.read("/dev/krv_autofocus_mode.dat", binary=True)[:4])[0], 0)
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(focus)))
        self.assertEqual(frames, [])

        # Backlight and white balance.
        self.raw(self.imaging("<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode></tt:BacklightCompensation>"))
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>"
            "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>200</tt:CrGain><tt:CbGain>17</tt:CbGain>"
            "</tt:WhiteBalance>")))
        self.assertEqual(frames, ["88 01 04 33 02 ff", "81 01 04 35 05 ff", "81 01 04 43 00 00 0c 08 ff",
                                  "81 01 04 44 00 00 01 01 ff"])
        self.assertEqual(self.exposure_fields()[7], 1)
        reply, frames, _ = self.sent_by(lambda: self.raw(self.imaging(
            "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:CrGain>200</tt:CrGain></tt:WhiteBalance>")))
        self.assertEqual(frames, ["81 01 04 35 00 ff", "81 0a 01 12 c8 ff"])

    def test_imaging_options(self):
        r = self.zeep([["imaging", "GetOptions", {"VideoSourceToken": "VideoStream"}],
                       ["imaging", "GetOptions", {"VideoSourceToken": "other"}]])
        self.assertTrue(r[0]["ok"], r[0])
        o = r[0]["result"]
        self.assertEqual((o["Brightness"]["Min"], o["Brightness"]["Max"]), (0, 14))
        self.assertEqual((o["Sharpness"]["Min"], o["Sharpness"]["Max"]), (0, 15))
        self.assertEqual(o["Exposure"]["Mode"], ["AUTO", "MANUAL"])
        self.assertEqual((o["Exposure"]["Gain"]["Min"], o["Exposure"]["Gain"]["Max"]), (0, 7))
        self.assertIsNone(o["Exposure"]["ExposureTime"])
        self.assertEqual(o["WhiteBalance"]["YrGain"]["Max"], 254)
        self.assertFalse(r[1]["ok"])

    # ---- network settings

    def test_network_interfaces_dns_and_gateway(self):
        tds = lambda body: self.raw('<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>'
                                    % (body[0], TDS, TT, body[1], body[0]))
        iface = ('SetNetworkInterfaces', '<tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>'
                 '<tt:IPv4>%s</tt:IPv4>%s</tds:NetworkInterface>')
        # A refused address writes nothing.
        for bad in ("256.1.1.1", "1..2.3", "01.2.3.4", "10.0.0.1 gateway=1.1.1.1", "10.0.0.1&#10;dhcp=1"):
            with self.subTest(address=bad):
                self.assert_fault(tds((iface[0], iface[1] % (
                    "<tt:Manual><tt:Address>%s</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>" % bad,
                    ""))), 400, "ter:InvalidOperation", "The IP Address is fault")
                self.assertEqual(self.root.read("/data/net.conf"), NET_CONF)
        status, text = tds((iface[0], iface[1] % ("<tt:DHCP>true</tt:DHCP>", "")))
        self.assertIn("<tds:RebootNeeded>true</tds:RebootNeeded>", text)
        self.assertEqual(self.root.read("/data/net.conf"), NET_CONF.replace("dhcp=0", "dhcp=1"))
        self.assertIn("<tt:DHCP>true</tt:DHCP>", tds(("GetNetworkInterfaces", ""))[1])
        status, text = tds((iface[0], iface[1] % (
            "<tt:Manual><tt:Address>192.168.1.50</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
            "<tt:DHCP>false</tt:DHCP>", "")))
        self.assertEqual(status, 200, text[-500:])
        self.assertEqual(self.root.read("/data/net.conf"),
                         "dhcp=0\nipaddr=192.168.1.50\nnetmask=255.255.255.0\ngateway=10.77.0.1\n")
        first = tds(("GetNetworkInterfaces", ""))[1]
        second = tds(("GetNetworkInterfaces", ""))[1]
        manual = re.compile(r"<tt:Manual><tt:Address>([^<]*)</tt:Address>")
        self.assertEqual(manual.search(first).group(1), "192.168.1.50")
        self.assertEqual(manual.search(second).group(1), CAMERA)
        self.assert_fault(tds((iface[0], iface[1] % ("<tt:DHCP>true</tt:DHCP>", "<tt:IPv6/>"))), 400,
                          "ter:InvalidOperation", "The IPv6 is not suppost")
        self.assertIn("dhcp=1", self.root.read("/data/net.conf"))

        # DNS: one server goes to the device's resolver file (the host's stays as it was).
        dns = lambda servers: tds(("SetDNS", "<tds:FromDHCP>false</tds:FromDHCP>" + "".join(
            "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>%s</tt:IPv4Address></tds:DNSManual>" % s
            for s in servers)))
        self.assertEqual(dns(["9.9.9.9"])[0], 200)
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 9.9.9.9\n")
        self.assertEqual(dns(["8.8.8.8", "8.8.4.4"])[0], 200)
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 9.9.9.9\n")
        self.assertEqual(dns(["1.1.1.1", "2.2.2.2", "3.3.3.3"])[0], 200)
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 1.1.1.1\n")
        self.assert_fault(dns(["1.2.3.4 options ndots:9"]), 400, "ter:InvalidIPv4Address",
                          "The suggested IPv4 address is invalid.")
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 1.1.1.1\n")
        self.assertIn("<tt:IPv4Address>1.1.1.1</tt:IPv4Address>", tds(("GetDNS", ""))[1])
        with open("/etc/resolv.conf", "rb") as f:
            self.assertEqual(f.read(), self.host_resolv)

        # Gateway: the line is written; the next answer is the fixed text once.
        self.assert_fault(tds(("SetNetworkDefaultGateway", "<tds:IPv4Address>10.0.0.300</tds:IPv4Address>")), 400,
                          "ter:InvalidGatewayAddress", "The supplied gateway address was invalid. ")
        self.assertEqual(tds(("SetNetworkDefaultGateway", "<tds:IPv4Address>192.168.1.1</tds:IPv4Address>"))[0], 200)
        self.assertIn("gateway=192.168.1.1\n", self.root.read("/data/net.conf"))
        self.assertIn("<tt:IPv4Address>10.1.1.1</tt:IPv4Address>", tds(("GetNetworkDefaultGateway", ""))[1])
        self.assertNotIn("10.1.1.1", tds(("GetNetworkDefaultGateway", ""))[1])

    def test_hostname_ntp_protocols_and_memory_settings(self):
        tds = lambda op, inner="": self.raw('<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>'
                                            % (op, TDS, TT, inner, op))
        host = lambda name: tds("SetHostname", "<tds:Name>%s</tds:Name>" % name)
        for good in ("camera-1", "10.0.0.1"):
            with self.subTest(name=good):
                self.assertEqual(host(good)[0], 200)
                self.assertIn("<tt:Name>%s</tt:Name>" % good, soap('<tds:GetHostname xmlns:tds="%s"/>' % TDS)[1])
        for bad in ("127.0.0.1", "10.0.0.255", "224.1.1.1", "-cam", "cam-", "cam_1", "",
                    "10.0.0.1 onvif://www.onvif.org/name/evil", "10.0.0.1&lt;x&gt;", "cam era"):
            with self.subTest(name=bad):
                self.assert_fault(host(bad), 400, "ter:InvalidHostname",
                                  "The requested hostname cannot be accepted by the NVT.")
        self.assertIn("<tt:Name>10.0.0.1</tt:Name>", tds("GetHostname")[1])
        self.assertEqual(host("a" * 200)[0], 200)
        self.assertIn("<tt:Name>%s</tt:Name>" % ("a" * 127), tds("GetHostname")[1])
        self.assertEqual(tds("SetHostname")[0], 200)

        ntp = lambda addr: tds("SetNTP", "<tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv4</tt:Type>"
                                         "<tt:IPv4Address>%s</tt:IPv4Address></tds:NTPManual>" % addr)
        self.assert_fault(ntp("10.0.0.300"), 400, "ter:InvalidHostname", "The IP Address is fault")
        self.assertEqual(ntp("10.0.0.30")[0], 200)
        self.assertIn("<tt:IPv4Address>10.0.0.30</tt:IPv4Address>", tds("GetNTP")[1])
        # A server name is a host name or an address that fits the record whole; the request is
        # checked whole, so a valid address beside a refused name is not kept either.
        ntp_name = lambda addr, name: tds("SetNTP", "<tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual>"
                                                    "<tt:Type>DNS</tt:Type><tt:IPv4Address>%s</tt:IPv4Address>"
                                                    "<tt:DNSname>%s</tt:DNSname></tds:NTPManual>" % (addr, name))
        for bad in ("x" * 1024, "y" * 65536, ";reboot", "ntp.example.net;reboot", "$(reboot)", "a b", "n" * 128):
            with self.subTest(ntp_name=bad[:30]):
                status, text = ntp_name("10.0.0.31", bad)
                self.assertEqual(status, 400, text[-300:])
                self.assertIn("<tt:IPv4Address>10.0.0.30</tt:IPv4Address>", tds("GetNTP")[1])
        self.assertEqual(ntp_name("10.0.0.31", "ntp.example.net")[0], 200)
        self.assertEqual(ntp_name("10.0.0.31", "n" * 127)[0], 200)
        self.assertIn("<tt:IPv4Address>10.0.0.31</tt:IPv4Address>", tds("GetNTP")[1])

        proto = lambda name, port: tds("SetNetworkProtocols", "<tds:NetworkProtocols><tt:Name>%s</tt:Name>"
                                       "<tt:Enabled>true</tt:Enabled><tt:Port>%d</tt:Port></tds:NetworkProtocols>"
                                       % (name, port))
        for name, port, fault in (("HTTP", 8080, None), ("HTTP", 1024, "ter:PortNotSupported"),
                                  ("HTTP", 65535, "ter:PortNotSupported"), ("RTSP", 8554, None),
                                  ("RTSP", 554, None), ("RTSP", 80, "ter:PortNotSupported"),
                                  ("HTTPS", 443, "ter:ServiceNotSupported"), ("HTTPS", 80, None)):
            with self.subTest(name=name, port=port):
                if fault:
                    self.assert_fault(proto(name, port), 400, fault)
                else:
                    self.assertEqual(proto(name, port)[0], 200)
        text = tds("GetNetworkProtocols")[1]
        self.assertRegex(text, r"<tt:Name>HTTP</tt:Name>\s*<tt:Enabled>true</tt:Enabled>\s*<tt:Port>8080</tt:Port>")
        self.assertRegex(text, r"<tt:Name>RTSP</tt:Name>\s*<tt:Enabled>true</tt:Enabled>\s*<tt:Port>554</tt:Port>")

        self.assert_fault(tds("SetZeroConfiguration", "<tds:InterfaceToken>wlan0</tds:InterfaceToken>"
                                                      "<tds:Enabled>true</tds:Enabled>"), 400,
                          "ter:InvalidNetworkInterface")
        self.assertEqual(tds("SetZeroConfiguration", "<tds:InterfaceToken>eth0</tds:InterfaceToken>"
                                                     "<tds:Enabled>true</tds:Enabled>")[0], 200)
        self.assertIn("<tt:Addresses>169.254.201.33</tt:Addresses>", tds("GetZeroConfiguration")[1])

        relay = lambda token_text, delay: tds("SetRelayOutputSettings", "<tds:RelayOutputToken>%s"
                                              "</tds:RelayOutputToken><tds:Properties><tt:Mode>Bistable</tt:Mode>"
                                              "<tt:DelayTime>%s</tt:DelayTime><tt:IdleState>open</tt:IdleState>"
                                              "</tds:Properties>" % (token_text, delay))
        for delay, shown in (("PT90S", "PT1M30S"), ("PT1M30S", "PT-1S"), ("PT2H", "PT2H")):
            with self.subTest(delay=delay):
                self.assertEqual(relay("RelayOutputs1", delay)[0], 200)
                self.assertIn("<tt:DelayTime>%s</tt:DelayTime>" % shown, tds("GetRelayOutputs")[1])
        self.assert_fault(relay("Relay1", "PT1S"), 400, "ter:RelayToken")
        self.assert_fault(tds("SetRelayOutputState", "<tds:RelayOutputToken>RelayOutputs1</tds:RelayOutputToken>"
                                                     "<tds:LogicalState>active</tds:LogicalState>"), 400,
                          "ter:RelayToken")

        self.assertEqual(tds("SetDynamicDNS", "<tds:Type>ClientUpdates</tds:Type><tds:Name>%s</tds:Name>"
                                              % ("d" * 100))[0], 200)
        self.assertIn("<tt:Name>%s</tt:Name>" % ("d" * 63), tds("GetDynamicDNS")[1])

        self.assertEqual(tds("AddIPAddressFilter", "<tds:IPAddressFilter><tt:Type>Allow</tt:Type><tt:IPv4Address>"
                                                   "<tt:Address>10.1.0.0</tt:Address><tt:PrefixLength>16"
                                                   "</tt:PrefixLength></tt:IPv4Address></tds:IPAddressFilter>")[0],
                         200)
        self.assertIn("<tt:Address>10.1.0.0</tt:Address>", tds("GetIPAddressFilter")[1])
        tds("RemoveIPAddressFilter", "<tds:IPAddressFilter><tt:Type>Allow</tt:Type></tds:IPAddressFilter>")
        self.assertNotIn("<tt:IPv4Address>", tds("GetIPAddressFilter")[1])

    # ---- users, remote user

    def test_scope_and_time_zone_limits(self):
        tds = lambda op, inner="": self.raw('<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>'
                                            % (op, TDS, TT, inner, op))
        scopes = lambda: re.findall(r"<tt:ScopeItem>([^<]*)</tt:ScopeItem>", tds("GetScopes")[1])
        set_scopes = lambda items: tds("SetScopes", "".join("<tds:Scopes>%s</tds:Scopes>" % i for i in items))
        before = scopes()
        # Three texts are kept; a longer list, or a text longer than a slot, changes nothing.
        for items in (["onvif://www.onvif.org/location/x%d" % i for i in range(1000)],
                      ["onvif://www.onvif.org/location/y%d" % i for i in range(4)],
                      ["onvif://www.onvif.org/location/" + "z" * 300]):
            with self.subTest(count=len(items), longest=max(map(len, items))):
                status, text = set_scopes(items)
                self.assertNotEqual(status, 200, text[-300:])
                self.assertEqual(scopes(), before)
        # AddScopes keeps two texts of at most 127 characters: more, or longer, add nothing.
        add_scopes = lambda items: tds("AddScopes", "".join("<tds:ScopeItem>%s</tds:ScopeItem>" % i for i in items))
        for items in (["onvif://www.onvif.org/location/p%d" % i for i in range(3)],
                      ["onvif://www.onvif.org/location/" + "q" * 100]):
            with self.subTest(add=len(items), longest=max(map(len, items))):
                status, text = add_scopes(items)
                self.assertNotEqual(status, 200, text[-300:])
                self.assertEqual(scopes(), before)
        self.assertEqual(set_scopes(["onvif://www.onvif.org/location/a", "onvif://www.onvif.org/location/b",
                                     "onvif://www.onvif.org/location/c"])[0], 200)
        self.assertEqual([x for x in scopes() if "location/" in x][-3:],
                         ["onvif://www.onvif.org/location/a ", "onvif://www.onvif.org/location/b ",
                          "onvif://www.onvif.org/location/c "])

        # A time zone text longer than the zone forms are read is refused; the zone stays.
        zone = lambda tz: tds("SetSystemDateAndTime", "<tds:DateTimeType>Manual</tds:DateTimeType>"
                                                      "<tds:DaylightSavings>false</tds:DaylightSavings>"
                                                      "<tds:TimeZone><tt:TZ>%s</tt:TZ></tds:TimeZone>" % tz)
        reported = lambda: re.search(r"<tt:TZ>([^<]*)</tt:TZ>", tds("GetSystemDateAndTime")[1]).group(1)
        self.assertEqual(zone("CST-8:00")[0], 200)
        for bad in ("CST-5:00" + "x" * 1024, "GMT+03" + " " * 60):
            with self.subTest(tz=bad[:12]):
                self.assert_fault(zone(bad), 400, "ter:InvalidTimeZone")
                self.assertEqual(reported(), "CST-8:00")

    def test_users(self):
        tds = lambda op, inner="": self.raw('<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>'
                                            % (op, TDS, TT, inner, op))
        user = lambda name, pw="pw", level="User": (
            "<tds:User><tt:Username>%s</tt:Username><tt:Password>%s</tt:Password><tt:UserLevel>%s</tt:UserLevel>"
            "</tds:User>" % (name, pw, level))
        names = lambda: re.findall(r"<tt:Username>([^<]*)</tt:Username>", tds("GetUsers")[1])
        status, text = tds("GetUsers")
        self.assertEqual(status, 200)
        self.assertRegex(text, r"<tt:Username>admin</tt:Username>\s*<tt:UserLevel>Administrator</tt:UserLevel>")
        self.assertNotIn("Password", text)
        self.assertNotIn("s3cret", text)

        self.assertEqual(tds("CreateUsers", user("viewer", level="Anonymous"))[0], 200)
        self.assertRegex(tds("GetUsers")[1], r"<tt:Username>viewer</tt:Username>\s*<tt:UserLevel>User</tt:UserLevel>")
        self.assert_fault(tds("CreateUsers", user("view")), 400, "ter:UsernameClash", "Username already exists.")
        # A name the camera's login files cannot hold (':' separates their fields) is refused too.
        for bad, subsub in ((user("u" * 32), "ter:UsernameError"), (user("x", pw=""), "ter:PasswordError"),
                            (user("ad:min"), "ter:UsernameError"), (user("a&quot;b"), "ter:UsernameError"),
                            ("<tds:User><tt:Password>p</tt:Password><tt:UserLevel>User</tt:UserLevel></tds:User>",
                             "ter:UsernameError")):
            with self.subTest(bad=bad):
                self.assert_fault(tds("CreateUsers", bad), 400, subsub)
        self.assertEqual(tds("CreateUsers", user("viewer2") + user("Viewer") + user("u" * 31))[0], 200)
        self.assertEqual(tds("CreateUsers", user("twin") + user("twin"))[0], 200)
        self.assertEqual(names(), ["admin", "viewer", "viewer2", "Viewer", "u" * 31, "twin", "twin"])
        self.assert_fault(tds("DeleteUsers", "<tds:Username>viewer2</tds:Username><tds:Username>nobody"
                                             "</tds:Username>"), 400, "ter:UsernameMissing", "The username Missing.")
        self.assertIn("viewer2", names())
        self.assertEqual(tds("SetUser", user("viewer", level="Administrator"))[0], 200)
        self.assertRegex(tds("GetUsers")[1], r"<tt:Username>viewer</tt:Username>\s*<tt:UserLevel>User</tt:UserLevel>")
        # Seven users: more new users than free slots are refused whole; one by one up to ten.
        self.assertEqual(tds("CreateUsers", user("eighth"))[0], 200)
        self.assert_fault(tds("CreateUsers", user("ninth") + user("tenth") + user("eleventh")), 400,
                          "ter:TooManyUsers")
        self.assertEqual(len(names()), 8)
        self.assertEqual(tds("CreateUsers", user("ninth"))[0], 200)
        self.assertEqual(tds("CreateUsers", user("tenth"))[0], 200)
        self.assertEqual(len(names()), 10)
        self.assert_fault(tds("CreateUsers", user("eleventh")), 400, "ter:TooManyUsers",
                          "Maximum number of supported admin user exceeded.")
        self.assertEqual(tds("DeleteUsers", "<tds:Username>twin</tds:Username><tds:Username>Viewer"
                                            "</tds:Username>")[0], 200)
        self.assertEqual(names().count("twin"), 1)
        self.assertNotIn("Viewer", names())

        status, text = tds("GetRemoteUser")
        self.assertEqual(status, 200, text[-500:])
        self.assertIn("<tt:Username>ONVIFRemoteUser</tt:Username>", text)
        self.assertIn("<tt:UseDerivedPassword>true</tt:UseDerivedPassword>", text)
        self.assertNotIn("Password>", text.replace("UseDerivedPassword>", ""))
        self.assertNotIn("KestrelBluntCipher7", text)

    # ---- maintenance

    def test_reboot_announces_bye_then_hello(self):
        def datagrams():
            return [d["data"] for d in krvtest.json_lines(self.datagrams_path)]
        n = len(datagrams())
        status, text = self.raw('<tds:SystemReboot xmlns:tds="%s"/>' % TDS)
        self.assertIn("<tds:Message>Rebooting in 10 seconds.</tds:Message>", text)
        # The discovery thread re-announces after the next datagram it serves.
        subprocess.run([CLIENT, "/usr/bin/python3", PEER, "probe", "1"], capture_output=True, timeout=30)

        def kinds():
            out = []
            for d in datagrams()[n:]:
                if re.search(r"discovery/Bye|<wsdd:Bye", d):
                    out.append("Bye")
                elif re.search(r"discovery/Hello|<wsdd:Hello", d):
                    out.append("Hello")
            return out
        krvtest.wait_until(lambda: "Hello" in kinds(), 30, "a Hello after the reboot answer")
        k = kinds()
        self.assertIn("Bye", k)
        self.assertLess(k.index("Bye"), k.index("Hello"))
        self.assertTrue(self.onvifd.running())

    def test_discovery_mode_saved_with_the_settings_record(self):
        tds = lambda op, inner="": self.raw('<tds:%s xmlns:tds="%s">%s</tds:%s>' % (op, TDS, inner, op))
        mode = lambda: struct.unpack("<i", self.root.read("/data/onvif.cfg", binary=True)[7832:7836])[0]
        self.assertEqual(tds("SetDiscoveryMode", "<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>")[0], 200)
        self.assertIn("<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>", tds("GetDiscoveryMode")[1])
        self.assertEqual(mode(), 1)
        self.assertEqual(tds("SetDiscoveryMode", "<tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>")[0], 200)
        self.assertIn("<tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>", tds("GetDiscoveryMode")[1])
        self.assertEqual(mode(), 0)

    def test_factory_defaults(self):
        body = '<tds:SetSystemFactoryDefault xmlns:tds="%s"><tds:FactoryDefault>%s</tds:FactoryDefault>' \
               '</tds:SetSystemFactoryDefault>'
        video = self.root.read("/data/video.conf")
        self.assertEqual(self.raw(body % (TDS, "Hard"))[0], 200)
        self.assertEqual(self.root.read("/data/video.conf"), video)
        self.assertEqual(self.raw(body % (TDS, "Soft"))[0], 200)  # no source file: nothing changes
        self.assertEqual(self.root.read("/data/video.conf"), video)
        self.root.write("/home/video.conf_zfn", 'fps_1 = "25"\nsize_1 = "PIC_HD1080"\n')
        self.assertEqual(self.raw(body % (TDS, "Soft"))[0], 200)
        self.assertEqual(self.root.read("/data/video.conf"), 'fps_1 = "25"\nsize_1 = "PIC_HD1080"\n')
        self.root.write("/data/video.conf", video)

    # ---- recording, search and replay

    def test_recording_search_and_replay_answers(self):
        r = self.zeep([
            ["search", "FindRecordings", {"Scope": {}, "KeepAliveTime": "PT10S"}],
            ["search", "EndSearch", {"SearchToken": "RecordingSearchToken_0"}],
            ["search", "EndSearch", {"SearchToken": "xxRecordingSearchToken_0yy"}],
            ["search", "EndSearch", {"SearchToken": "RecordingSearchToken_1"}],
            ["search", "GetRecordingSearchResults", {"SearchToken": "any"}],
            ["search", "GetRecordingSummary", {}],
            ["recording", "SetRecordingConfiguration", {
                "RecordingToken": "OnvifRecordingToken_1",
                "RecordingConfiguration": {"Source": {"SourceId": "src-9", "Name": "cam %s %n", "Location": "roof",
                                                      "Description": "d", "Address": "http://x/y"},
                                           "Content": "100% %s%d content", "MaximumRetentionTime": "PT1H"}}],
            ["recording", "GetRecordingConfiguration", {"RecordingToken": "OnvifRecordingToken_1"}],
            ["recording", "GetRecordingConfiguration", {"RecordingToken": "OnvifRecordingToken_1"}],
            ["recording", "SetRecordingConfiguration", {
                "RecordingToken": "Other_1",
                "RecordingConfiguration": {"Source": {"SourceId": "s", "Name": "n", "Location": "l",
                                                      "Description": "d", "Address": "http://a"},
                                           "Content": "ignored", "MaximumRetentionTime": "PT0S"}}],
            ["recording", "GetRecordingConfiguration", {"RecordingToken": "OnvifRecordingToken_1"}],
            ["recording", "GetTrackConfiguration", {"RecordingToken": "OnvifRecordingToken_1",
                                                    "TrackToken": "videoAudio"}],
            ["recording", "GetTrackConfiguration", {"RecordingToken": "OnvifRecordingToken_1",
                                                    "TrackToken": "nothing"}],
            ["recording", "CreateRecordingJob", {"JobConfiguration": {
                "RecordingToken": "Mine", "Mode": "Active", "Priority": 5,
                "Source": [{"SourceToken": {"Token": "profile-x", "Type": "http://www.onvif.org/ver10/schema/Profile"},
                            "Tracks": []}]}}],
            ["recording", "GetRecordingJobState", {"JobToken": "myRecordingJobToken_7"}],
            ["recording", "GetRecordingJobState", {"JobToken": "job"}],
            ["recording", "GetRecordings", {}],
            ["recording", "GetServiceCapabilities", {}],
            ["replay", "GetServiceCapabilities", {}],
        ])
        self.assertEqual(r[0]["result"], "RecordingSearchToken_0")
        self.assertTrue(r[1]["ok"] and r[2]["ok"], r[1:3])
        self.assertIn("InvalidToken", json.dumps(r[3]["fault"]))
        results = r[4]["result"]
        self.assertEqual(results["SearchState"], "Completed")
        self.assertEqual(len(results["RecordingInformation"]), 1)
        info = results["RecordingInformation"][0]
        self.assertEqual(info["RecordingToken"], "RecordingToken-1")
        self.assertEqual([t["TrackToken"] for t in info["Track"]],
                         ["VideoTrackTocken_1", "AudioTrackTocken_1", "MetadataTrackTocken_1"])
        self.assertEqual(info["RecordingStatus"], "Recording")
        self.assertEqual(r[5]["result"]["NumberRecordings"], 1)
        self.assertTrue(r[6]["ok"], r[6])
        stored = r[7]["result"]
        self.assertEqual(stored["Content"], "100% %s%d content")
        self.assertEqual(stored["Source"]["Name"], "cam %s %n")
        self.assertIn(stored["MaximumRetentionTime"], ("PT0S", "0:00:00"))  # zeep reads it as a time span
        self.assertEqual((r[8]["result"]["Content"], r[8]["result"]["Source"]["SourceId"]),
                         ("RecordContent", "SourceId_1"))
        self.assertTrue(r[9]["ok"], r[9])
        self.assertEqual(r[10]["result"]["Content"], "RecordContent")
        self.assertEqual(r[11]["result"]["TrackType"], "Audio")
        self.assertIn("InvalidToken", json.dumps(r[12]["fault"]))
        job = r[13]["result"]
        self.assertEqual(job["JobToken"], "RecordingJobToken_1")
        self.assertEqual((job["JobConfiguration"]["RecordingToken"], job["JobConfiguration"]["Mode"],
                          job["JobConfiguration"]["Priority"]), ("OnvifRecordingToken_1", "Active", 5))
        self.assertEqual(job["JobConfiguration"]["Source"][0]["SourceToken"]["Token"], "profile-x")
        self.assertEqual([t["SourceTag"] for t in job["JobConfiguration"]["Source"][0]["Tracks"]],
                         ["videotracktoken_1", "audiotracktoken_1", "metadatatracktoken_1"])
        self.assertTrue(r[14]["ok"], r[14])
        self.assertIn("NoRecordingJob", json.dumps(r[15]["fault"]))
        items = r[16]["result"]
        self.assertEqual(items[0]["RecordingToken"], "OnvifRecordingToken_1")
        self.assertEqual(len(items[0]["Tracks"]["Track"]), 3)
        caps = r[17]["result"]
        self.assertEqual((caps["Encoding"], caps["MaxRecordings"], caps["MaxRecordingJobs"]),
                         (["AAC", "H264", "JPEG"], 1.0, 1))
        self.assertEqual(r[18]["result"]["SessionTimeoutRange"], [1.0, 60.0])
        self.assertTrue(r[18]["result"]["RTP_RTSP_TCP"])
        # The job raised the JobState event for the next pull, once.
        pull = ('<tev:PullMessages xmlns:tev="http://www.onvif.org/ver10/events/wsdl"><tev:Timeout>PT1S'
                '</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>')
        self.assertIn("tns1:RecordingConfig/JobState", self.raw(pull)[1])
        self.assertNotIn("tns1:RecordingConfig/JobState", self.raw(pull)[1])
        r = self.zeep([["replay", "GetServiceCapabilities", {}]], "-", "")
        self.assertFalse(r[0]["ok"])


if __name__ == "__main__":
    krvtest.main()
