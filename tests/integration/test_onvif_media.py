"""onvifd's media, media2, PTZ-configuration, imaging and analytics operations against the
camcored stand-in, asked from the client namespace by zeep (from the WSDL fixtures) and with
raw SOAP where the fault texts or the elements matter byte for byte."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest

import krvtest
import onvif_zeep_batch
import test_onvifd
from test_onvifd import CAMERA, CLIENT, soap, token

ONVIFD = os.path.join(krvtest.BIN, "onvifd")
STANDIN = os.path.join(krvtest.SOURCE, "tools", "sim", "camcored_standin.py")
BATCH = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_zeep_batch.py")
NPM_CLIENT = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_npm_client.js")
NPM_ONVIF = os.path.join(krvtest.SOURCE, "tests", "integration", "npm", "node_modules", "onvif")
BASE = "http://%s:81" % CAMERA
TRT = "http://www.onvif.org/ver10/media/wsdl"
TR2 = "http://www.onvif.org/ver20/media/wsdl"
TAN = "http://www.onvif.org/ver20/analytics/wsdl"
TMD = "http://www.onvif.org/ver10/deviceIO/wsdl"
TT = "http://www.onvif.org/ver10/schema"
AUTH = ("admin", "s3cret pw")


def have_zeep():
    try:
        import zeep  # noqa: F401
        return True
    except ImportError:
        return False


class OnvifMediaTest(unittest.TestCase):
    root = onvifd = standin = batch = None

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
        cls.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 1, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0))
        cls.root.write("/dev/sm_af_zoom_focus_value", b"\0" * 16)
        cls.frames = cls.root.path("/sim/camcored_frames.log")
        cls.sync = cls.root.path("/sim/camcored_sync.log")
        cls.standin = krvtest.Proc(["/usr/bin/python3", STANDIN, cls.frames, "--sync", cls.sync], cls.root,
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
        test_onvifd.OnvifdTest.tearDownClass.__func__(cls)

    def zeep(self, calls, user=AUTH[0], password=AUTH[1]):
        if not have_zeep():
            self.skipTest("python3-zeep missing")
        return self.batch.run(calls, user, password)

    def call(self, service, op, **args):
        r = self.zeep([[service, op, args]])[0]
        self.assertTrue(r["ok"], r)
        return r["result"]

    def raw(self, body, auth=True):
        return soap(body, token(*AUTH) if auth else "")

    def fault_of(self, r):
        self.assertFalse(r["ok"], r)
        return r["fault"]

    def lines(self, path):
        try:
            with open(path) as f:
                return [line.strip() for line in f]
        except FileNotFoundError:
            return []

    def wait_lines(self, path, count, timeout=10):
        krvtest.wait_until(lambda: len(self.lines(path)) >= count, timeout, "%d lines in %s" % (count, path))
        return self.lines(path)

    def onvifd_lines(self, word):
        with open(self.onvifd.out_path, errors="replace") as f:
            return [line for line in f if word in line]

    def npm_client(self, user, password, seconds=60):
        if not shutil.which("node") or not os.path.isdir(NPM_ONVIF):
            self.skipTest("nodejs or the npm onvif package missing")
        out = subprocess.run([CLIENT, shutil.which("node"), NPM_CLIENT, CAMERA, "81", user, password,
                              str(seconds)],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        self.assertTrue(out.stdout.strip(), out.stderr[-2000:])
        return json.loads(out.stdout.splitlines()[-1])

    # ---- an npm ONVIF client

    def test_npm_client_lists_profiles_and_addresses(self):
        snapshot = "88 0b 01 04 08 02 ff"
        before = self.lines(self.frames).count(snapshot)
        r = self.npm_client(*AUTH)
        self.assertNotIn("error", r)
        self.assertEqual(r["profiles"], ["mainStream_Profile_Token", "secondStream_Profile_Token"])
        self.assertEqual(r["streams"], {"mainStream_Profile_Token": "rtsp://%s:554/stream1" % CAMERA,
                                        "secondStream_Profile_Token": "rtsp://%s:554/stream2" % CAMERA})
        self.assertEqual(r["snapshot"], "http://%s/snapshot.jpg" % CAMERA)
        krvtest.wait_until(lambda: self.lines(self.frames).count(snapshot) == before + 1, 10, "snapshot frame")
        self.assertIn("error", self.npm_client("admin", "wrong", seconds=10))

    # ---- media profiles

    def test_media_profiles_listed_with_token_only(self):
        profiles = self.call("media", "GetProfiles")
        self.assertEqual([p["token"] for p in profiles], ["mainStream_Profile_Token", "secondStream_Profile_Token"])
        main = profiles[0]
        self.assertEqual(main["VideoEncoderConfiguration"]["token"], "mainVideoStream_Encoder_Token")
        self.assertEqual(main["VideoEncoderConfiguration"]["Resolution"], {"Width": 1920, "Height": 1080})
        self.assertEqual(main["PTZConfiguration"]["token"], "onvif_ptz_0")
        self.assertEqual(main["VideoAnalyticsConfiguration"]["token"], "VideoAnalyticsToken")
        self.assertIsNone(main["MetadataConfiguration"])
        second = profiles[1]["VideoEncoderConfiguration"]
        self.assertEqual(second["token"], "secondVideoStream_Encoder_Token")
        # The second stream is H.265, which the media service reports as H.264 Main.
        self.assertEqual((second["Encoding"], second["H264"]["H264Profile"]), ("H264", "Main"))
        self.assertIn("Bad Request", self.fault_of(self.zeep([["media", "GetProfiles", {}]], "-", "")[0])["message"])
        r = self.zeep([["media", "GetProfiles", {}]], "admin", "wrong")[0]
        self.assertIn("FailedAuthentication", json.dumps(self.fault_of(r)))

    def test_media_profile_create_add_remove_delete(self):
        def slot_of(token):
            data = self.root.read("/data/onvif.cfg", binary=True)
            for n in range(10):
                s = data[5200 + 224 * n:5200 + 224 * (n + 1)]
                if s[144:208].rstrip(b"\0").decode() == token:
                    return s[:64].rstrip(b"\0").decode(), struct.unpack("<10i", s[64:104]), struct.unpack("<i", s[208:212])[0]
            return None
        r = self.zeep([["media", "CreateProfile", {"Name": "cam A"}],
                       ["media", "AddVideoEncoderConfiguration",
                        {"ProfileToken": "CAM a", "ConfigurationToken": "SECONDVideoStream_Encoder_Token"}],
                       ["media", "AddVideoSourceConfiguration",
                        {"ProfileToken": "cam A", "ConfigurationToken": "VideoStream_Config_Token"}],
                       ["media", "AddPTZConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "xonvif_ptz_2"}],
                       ["media", "AddMetadataConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "metadata0"}],
                       ["media", "GetProfile", {"ProfileToken": "cam A"}]])
        self.assertTrue(all(x["ok"] for x in r), r)
        self.assertEqual(r[0]["result"]["token"], "cam A")
        self.assertEqual(slot_of("cam A"), ("cam A", (0, -1, 1, -1, 0, 0, -1, -1, -1, -1), 0))
        self.assertEqual(r[5]["result"]["VideoEncoderConfiguration"]["token"], "secondVideoStream_Encoder_Token")
        self.assertEqual(r[5]["result"]["PTZConfiguration"]["token"], "onvif_ptz_0")
        self.assertIsNone(r[5]["result"]["AudioSourceConfiguration"])
        # A created profile that uses encoder 1 is listed.
        self.assertIn("cam A", [p["token"] for p in self.call("media", "GetProfiles")])

        cases = [  # operation, arguments, sub-subcode, reason
            ("AddVideoEncoderConfiguration", {"ProfileToken": "nosuch", "ConfigurationToken": "x"}, "ter:NoProfile ",
             "The requested profile token ProfileToken does not exist. "),
            ("AddVideoSourceConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "x"}, "ter:NoConfig ",
             "The VideoSourceConfiguration indicated by the ConfigurationToken does not exist. "),
            ("AddVideoEncoderConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "x"}, "ter:NoConfig ",
             "The VideoEncoderConfiguration indicated by the ConfigurationTokendoes not exist. "),
            ("AddPTZConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "PTZ_1"}, "ter:NoConfig",
             "The requested configuration does not exist."),
            ("AddMetadataConfiguration", {"ProfileToken": "cam A", "ConfigurationToken": "Metadata0"}, "ter:NoConfig ",
             "The user indicated by the ConfigurationToken does not exist. "),
            ("DeleteProfile", {"ProfileToken": "mainStream_Profile_Token"}, "ter:DeletionOfFixedProfile",
             "The fixed Profile cannot be deleted. "),
            ("DeleteProfile", {"ProfileToken": "nosuch"}, "ter:NoProfile",
             "The requested profile token ProfileToken does not exist. "),
        ]
        for op, args, subsub, reason in cases:
            with self.subTest(op=op, args=args):
                body = "".join("<trt:%s>%s</trt:%s>" % (k, v, k) for k, v in args.items())
                status, text = self.raw('<trt:%s xmlns:trt="%s">%s</trt:%s>' % (op, TRT, body, op))
                self.assertEqual(status, 400, text)
                # The fault's QName values go out without their trailing blanks; the reasons keep theirs.
                self.assertIn("<SOAP-ENV:Value>%s</SOAP-ENV:Value>" % subsub.strip(), text)
                self.assertIn(">%s</SOAP-ENV:Text>" % reason, text)
        self.assertEqual(slot_of("cam A")[1][:6], (0, -1, 1, -1, 0, 0))  # nothing changed by the refusals

        r = self.zeep([["media", "RemoveVideoEncoderConfiguration", {"ProfileToken": "cam A"}],
                       ["media", "RemovePTZConfiguration", {"ProfileToken": "cam a"}]])
        self.assertTrue(all(x["ok"] for x in r), r)
        self.assertEqual(slot_of("cam A")[1][:6], (0, -1, -1, -1, -1, 0))

        # A name differing only in case collides: answered all the same, nothing created.
        r = self.call("media", "CreateProfile", Name="CAM A", Token="other")
        self.assertEqual((r["Name"], r["token"]), ("CAM A", "other"))
        self.assertIsNone(slot_of("other"))
        # Ten slots: three defaults and cam A leave six.
        made = ["p%d" % i for i in range(7)]
        for name in made:
            self.call("media", "CreateProfile", Name=name)
        self.assertIsNone(slot_of("p6"))
        self.assertEqual(sum(1 for n in made if slot_of(n)), 6)
        for name in made[:6] + ["cam A"]:
            self.call("media", "DeleteProfile", ProfileToken=name)
        self.assertIsNone(slot_of("cam A"))

    def test_media2_profiles(self):
        profiles = self.call("media2", "GetProfiles")
        self.assertEqual([p["token"] for p in profiles], ["mainStream_Profile_Token", "secondStream_Profile_Token"])
        self.assertIsNone(profiles[0]["Configurations"])  # no Type asked: an empty Configurations
        full = self.call("media2", "GetProfiles", Token="secondStream_Profile_Token", Type=["All"])
        self.assertEqual(len(full), 1)
        c = full[0]["Configurations"]
        self.assertEqual(c["VideoEncoder"]["token"], "secondVideoStream_Encoder_Token")
        self.assertEqual(c["VideoEncoder"]["Encoding"], "H265")
        self.assertEqual(c["AudioEncoder"]["Encoding"], "MP4A-LATM")
        self.assertIsNone(c["Metadata"])
        meta = self.call("media2", "GetMetadataConfigurations")
        self.assertEqual([(m["token"], m["UseCount"]) for m in meta], [("metadata0", 1)])
        empty = self.call("media2", "GetProfiles", Token="nosuch", Type=["All"])
        self.assertEqual(len(empty), 1)
        self.assertFalse(empty[0]["token"])

        r = self.zeep([["media2", "CreateProfile", {"Name": "m2", "Configuration": [
                          {"Type": "VideoSource", "Token": "secondVideoStream_Config_Token"},
                          {"Type": "VideoEncoder", "Token": "mainVideoStream_Encoder_Token"}]}],
                       ["media2", "AddConfiguration", {"ProfileToken": "m2", "Configuration": [
                           {"Type": "Metadata", "Token": "metadata0"}, {"Type": "AudioDecoder", "Token": "AudioOutput0"}]}],
                       ["media2", "GetProfiles", {"Token": "m2", "Type": ["VideoSource", "Metadata", "AudioDecoder"]}],
                       ["media2", "RemoveConfiguration", {"ProfileToken": "m2", "Configuration": [{"Type": "All"}]}],
                       ["media2", "GetProfiles", {"Token": "m2", "Type": ["All"]}],
                       ["media2", "DeleteProfile", {"Token": "m2"}],
                       ["media2", "DeleteProfile", {"Token": "mainStream_Profile_Token"}]])
        for x in r[:6]:
            self.assertTrue(x["ok"], x)
        self.assertEqual(r[0]["result"], "m2")
        got = r[2]["result"][0]["Configurations"]
        self.assertEqual(got["VideoSource"]["token"], "secondVideoStream_Config_Token")
        self.assertEqual(got["Metadata"]["token"], "metadata0")
        self.assertEqual(got["AudioDecoder"]["token"], "AudioOutput0")
        self.assertIsNone(got["VideoEncoder"])  # not asked for
        self.assertIsNone(r[4]["result"][0]["Configurations"])  # all removed
        self.assertIn("DeletionOfFixedProfile", json.dumps(self.fault_of(r[6])))

        # A second reference that fails leaves the first one changed in memory, unsaved.
        before = self.root.read("/data/onvif.cfg", binary=True)
        status, text = self.raw('<tr2:AddConfiguration xmlns:tr2="%s"><tr2:ProfileToken>thirdStream_Profile_Token'
                                '</tr2:ProfileToken><tr2:Configuration><tr2:Type>VideoSource</tr2:Type><tr2:Token>'
                                'secondVideoStream_Config_Token</tr2:Token></tr2:Configuration><tr2:Configuration>'
                                '<tr2:Type>VideoEncoder</tr2:Type><tr2:Token>x</tr2:Token></tr2:Configuration>'
                                '</tr2:AddConfiguration>' % TR2)
        self.assertEqual(status, 400)
        self.assertIn("ConfigurationTokendoes not exist. ", text)
        self.assertEqual(self.root.read("/data/onvif.cfg", binary=True), before)
        self.call("media2", "AddConfiguration", ProfileToken="thirdStream_Profile_Token",
                  Configuration=[{"Type": "VideoSource", "Token": "VideoStream_Config_Token"}])
        slot2 = self.root.read("/data/onvif.cfg", binary=True)[5200 + 2 * 224:5200 + 3 * 224]
        self.assertEqual(struct.unpack("<3i", slot2[64:76]), (0, 0, 2))

    # ---- option sets

    def test_media_encoder_options_of_both_streams(self):
        def h264_jpeg(body):
            status, text = self.raw('<trt:GetVideoEncoderConfigurationOptions xmlns:trt="%s">%s'
                                    '</trt:GetVideoEncoderConfigurationOptions>' % (TRT, body))
            self.assertEqual(status, 200, text)
            h264 = re.search(r"<tt:H264>(.*?)</tt:H264>", text).group(1)
            jpeg = re.search(r"<tt:JPEG>(.*?)</tt:JPEG>", text).group(1)
            sizes = lambda t: re.findall(r"<tt:Width>(\d+)</tt:Width><tt:Height>(\d+)</tt:Height>", t)
            return sizes(h264), sizes(jpeg), text
        h264, jpeg, text = h264_jpeg("<trt:ConfigurationToken>secondvideostream_encoder_token</trt:ConfigurationToken>")
        self.assertEqual((len(h264), len(jpeg)), (6, 5))
        self.assertIn("<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max></tt:FrameRateRange>", text)
        self.assertIn("<tt:BitrateRange><tt:Min>32</tt:Min><tt:Max>512</tt:Max></tt:BitrateRange>", text)
        h264, jpeg, text = h264_jpeg("")  # no token: the main stream; no dial line: 4K offered
        self.assertEqual((len(h264), h264[-1], len(jpeg), jpeg[-1]), (8, ("3840", "2160"), 7, ("640", "360")))
        self.assertIn("<tt:Max>25</tt:Max></tt:FrameRateRange>", text)
        self.assertIn("<tt:BitrateRange><tt:Min>32</tt:Min><tt:Max>6144</tt:Max></tt:BitrateRange>", text)
        video = self.root.read("/data/video.conf")
        try:
            self.root.write("/data/video.conf", video + 'vinorm = "dial"\n')
            h264, jpeg, _ = h264_jpeg("")
            self.assertEqual((len(h264), h264[-1], len(jpeg), jpeg[-1]), (7, ("640", "360"), 6, ("640", "480")))
            self.root.write("/dev/dial_uhd4k_flag", "")
            h264, jpeg, _ = h264_jpeg("")
            self.assertEqual((len(h264), h264[-1], len(jpeg), jpeg[-1]), (8, ("3840", "2160"), 7, ("640", "360")))
        finally:
            self.root.write("/data/video.conf", video)
            if self.root.exists("/dev/dial_uhd4k_flag"):
                os.remove(self.root.path("/dev/dial_uhd4k_flag"))
            h264_jpeg("")
        status, text = self.raw('<trt:GetVideoEncoderConfigurationOptions xmlns:trt="%s"><trt:ConfigurationToken>x'
                                '</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>' % TRT)
        self.assertEqual(status, 400)
        self.assertIn("The VideoEncoderConfiguration indicated by the ConfigurationToken does not exist. ", text)

    def test_media_source_and_audio_options(self):
        r = self.zeep([["media", "GetVideoSourceConfigurationOptions", {"ConfigurationToken": "VideoStream_Config_Token"}],
                       ["media", "GetVideoSourceConfigurationOptions", {"ProfileToken": "secondStream_Profile_Token"}],
                       ["media", "GetAudioEncoderConfigurationOptions", {}],
                       ["media", "GetAudioEncoderConfigurationOptions", {"ProfileToken": "nosuch"}],
                       ["media", "GetAudioSourceConfigurationOptions", {"ConfigurationToken": "AudioStream_Config_Token"}],
                       ["media", "GetVideoSources", {}], ["media", "GetAudioSources", {}],
                       ["media", "GetAudioOutputs", {}],
                       ["media", "GetMetadataConfigurations", {}],
                       ["media", "GetCompatibleAudioDecoderConfigurations", {"ProfileToken": "mainStream_Profile_Token"}]])
        o = r[0]["result"]
        self.assertEqual(o["BoundsRange"]["WidthRange"], {"Min": 0, "Max": 1920})
        self.assertEqual(o["MaximumNumberOfProfiles"], 0)
        self.assertEqual(o["VideoSourceTokensAvailable"], ["VideoStream"])
        self.assertEqual(r[1]["result"]["BoundsRange"]["WidthRange"], {"Min": 0, "Max": 1920})  # slot 1 uses source 0
        self.assertEqual([(x["Encoding"], x["BitrateList"]["Items"], x["SampleRateList"]["Items"])
                          for x in r[2]["result"]["Options"]], [("AAC", [128], [48]), ("G711", [16], [48])])
        self.assertIn("}NoProfile", json.dumps(self.fault_of(r[3])))
        self.assertEqual(r[4]["result"]["InputTokensAvailable"], ["AudioStream"])
        im = r[5]["result"][0]["Imaging"]
        self.assertEqual((im["Brightness"], im["ColorSaturation"], im["Contrast"], im["Sharpness"]), (7, 4, 7, 2))
        self.assertEqual((im["Exposure"]["MinGain"], im["Exposure"]["MaxGain"]), (9, 12))
        self.assertEqual((im["WhiteBalance"]["CrGain"], im["WhiteBalance"]["CbGain"]), (70, 60))
        self.assertEqual(r[6]["result"], [{"Channels": 1, "token": "AudioStream", "_value_1": None, "_attr_1": {}}])
        self.assertEqual(r[7]["result"][0]["token"], "AudioOutput0")
        self.assertTrue(r[8]["ok"], r[8])
        self.assertFalse(r[8]["result"])  # no metadata configuration listed by the media service
        self.assertEqual([c["token"] for c in r[9]["result"]], ["AudioDecoderConfigToken"])

    def test_media2_option_sets_of_both_streams(self):
        # The media service's options request looks at the input first: without "dial" it allows 3840x2160.
        self.zeep([["media", "GetVideoEncoderConfigurationOptions", {"ConfigurationToken": "mainVideoStream_Encoder_Token"}]])
        r = self.zeep([["media2", "GetVideoEncoderConfigurationOptions",
                        {"ConfigurationToken": "secondVideoStream_Encoder_Token"}],
                       ["media2", "GetVideoEncoderConfigurationOptions", {"ProfileToken": "thirdStream_Profile_Token"}],
                       ["media2", "GetVideoEncoderConfigurationOptions", {}],
                       ["media2", "GetAudioEncoderConfigurationOptions", {}],
                       ["media2", "GetVideoSourceConfigurationOptions", {"ConfigurationToken": "VideoStream_Config_Token"}],
                       ["media2", "GetAudioOutputConfigurationOptions", {"ConfigurationToken": "AudioOutput1"}],
                       ["media2", "GetAudioOutputConfigurationOptions", {"ConfigurationToken": "AudioOutput2"}],
                       ["media2", "GetVideoSourceModes", {"VideoSourceToken": "VideoStream"}],
                       ["media2", "GetMetadataConfigurationOptions", {"ConfigurationToken": "x"}]])
        second = r[0]["result"]
        self.assertEqual([o["Encoding"] for o in second], ["H264", "H265"])
        self.assertEqual(len(second[0]["ResolutionsAvailable"]), 6)
        self.assertEqual(second[0]["FrameRatesSupported"], [15, 13, 10, 7, 5])
        self.assertEqual(second[0]["GovLengthRange"], [1, 60])
        self.assertEqual(second[0]["BitrateRange"], {"Min": 32, "Max": 512})
        self.assertFalse(r[1]["result"][0]["ResolutionsAvailable"])  # third stream: no list, no fault
        self.assertEqual(len(r[2]["result"][0]["ResolutionsAvailable"]), 8)
        self.assertEqual(r[3]["result"][0]["Encoding"], "MP4A-LATM")
        self.assertEqual((r[3]["result"][0]["BitrateList"]["Items"], r[3]["result"][0]["SampleRateList"]["Items"]),
                         ([128], [48]))
        self.assertEqual(r[4]["result"]["MaximumNumberOfProfiles"], 1)
        self.assertTrue(r[5]["ok"], r[5])
        self.assertIn("}NoConfig", json.dumps(self.fault_of(r[6])))
        mode = r[7]["result"][0]
        self.assertEqual((mode["Description"], mode["Encodings"], mode["token"]),
                         ("1920*1080@30", ["H264", "MJPEG", "H265"], "VideoStream"))
        self.assertIn("}NoConfig", json.dumps(self.fault_of(r[8])))

    # ---- encoder and audio settings that reach camcored

    def test_media2_video_encoder_setting_reaches_camcored(self):
        current = self.call("media2", "GetVideoEncoderConfigurations", ConfigurationToken="mainVideoStream_Encoder_Token")[0]
        restart = "88 0b 01 04 10 ff"

        def set_encoder(**changes):
            cfg = {"token": "mainVideoStream_Encoder_Token", "Name": "main", "UseCount": 1, "Encoding": "H264",
                   "Resolution": {"Width": 1920, "Height": 1080}, "Quality": current["Quality"],
                   "RateControl": {"FrameRateLimit": 25, "BitrateLimit": 6144}, "GovLength": 50, "Profile": "Main"}
            cfg.update(changes)
            return self.zeep([["media2", "SetVideoEncoderConfiguration", {"Configuration": cfg}]])[0]

        frames_before = self.lines(self.frames).count(restart)
        sync_before = len(self.lines(self.sync))
        self.assertTrue(set_encoder(Resolution={"Width": 1280, "Height": 720})["ok"])
        lines = self.wait_lines(self.sync, sync_before + 4)[sync_before:]
        # Each fixed line goes out with its terminating NUL.
        self.assertEqual(lines, ['protocol_1 = "H264"\0', 'size_1 = "PIC_HD720"\0', 'protocol_2 = "H265"\0',
                                 'size_2 = "PIC_640_360"\0'])
        krvtest.wait_until(lambda: self.lines(self.frames).count(restart) == frames_before + 1, 10, "restart frame")
        got = self.call("media2", "GetVideoEncoderConfigurations", ConfigurationToken="mainVideoStream_Encoder_Token")
        self.assertEqual(got[0]["Resolution"]["Width"], 1280)
        self.assertEqual(got[0]["Name"], "main")

        # Same size, quality and encoding: no settings lines, the restart all the same.
        sync_before = len(self.lines(self.sync))
        self.assertTrue(set_encoder(Resolution={"Width": 1280, "Height": 720},
                                    RateControl={"FrameRateLimit": 20, "BitrateLimit": 4096})["ok"])
        krvtest.wait_until(lambda: self.lines(self.frames).count(restart) == frames_before + 2, 10, "restart frame")
        self.assertEqual(len(self.lines(self.sync)), sync_before)

        # Rates, sizes and qualities the camera cannot hold are refused and nothing is sent; an
        # odd height is refused after the name was kept.
        for bad in (dict(RateControl={"FrameRateLimit": 0.5, "BitrateLimit": 4096}),
                    dict(RateControl={"FrameRateLimit": 1000000, "BitrateLimit": 4096}),
                    dict(RateControl={"FrameRateLimit": 25, "BitrateLimit": -1}),
                    dict(RateControl={"FrameRateLimit": 25, "BitrateLimit": 2147483647}),
                    dict(Resolution={"Width": -1920, "Height": 1080}), dict(Resolution={"Width": 0, "Height": 0}),
                    dict(Quality=float("nan"))):
            with self.subTest(bad=bad):
                self.assertIn("ConfigModify", json.dumps(self.fault_of(set_encoder(**bad))))
        r = set_encoder(Name="odd", Resolution={"Width": 1920, "Height": 1081})
        self.assertIn("ConfigModify", json.dumps(self.fault_of(r)))
        self.assertEqual(self.lines(self.frames).count(restart), frames_before + 2)
        self.assertEqual(self.call("media", "GetVideoEncoderConfiguration",
                                   ConfigurationToken="mainVideoStream_Encoder_Token")["Name"], "odd")
        set_encoder()  # back to 1920x1080
        r = self.zeep([["media2", "SetVideoEncoderConfiguration", {"Configuration": {
            "token": "nosuch", "Name": "x", "UseCount": 1, "Encoding": "H264", "Resolution": {"Width": 1, "Height": 2},
            "Quality": 1}}]])[0]
        self.assertEqual(self.fault_of(r)["message"], "The configuration does not exist .")

    def test_audio_encoder_settings(self):
        notice = "81 0a 01 04 1d 12 ff"
        before = self.lines(self.frames).count(notice)

        def media_set(encoding, bitrate, force=False):
            cfg = {"token": "AudioStream_Encoder_Token", "Name": "AudioStream", "UseCount": 3, "Encoding": encoding,
                   "Bitrate": bitrate, "SampleRate": 48, "Multicast": {
                       "Address": {"Type": "IPv4", "IPv4Address": "0.0.0.0"}, "Port": 0, "TTL": 1, "AutoStart": False},
                   "SessionTimeout": "PT60S"}
            return self.zeep([["media", "SetAudioEncoderConfiguration",
                               {"Configuration": cfg, "ForcePersistence": force}]])[0]
        t0 = time.monotonic()
        self.assertTrue(media_set("G711", 16)["ok"])
        self.assertGreaterEqual(time.monotonic() - t0, 0.5)
        krvtest.wait_until(lambda: self.lines(self.frames).count(notice) == before + 1, 10, "audio notice")
        enc = self.call("media", "GetAudioEncoderConfiguration", ConfigurationToken="AudioStream_Encoder_Token")
        self.assertEqual((enc["Encoding"], enc["Bitrate"], enc["SampleRate"]), ("G711", 16, 48))
        self.assertIn("ConfigModify", json.dumps(self.fault_of(media_set("G711", 64))))
        self.assertTrue(media_set("G726", 16, force=True)["ok"])
        self.assertEqual(self.lines(self.frames).count(notice), before + 1)

        # media2 names the stored encoding as it is and reports the rates unchanged.
        m2 = self.call("media2", "GetAudioEncoderConfigurations")[0]
        self.assertEqual((m2["Encoding"], m2["Bitrate"], m2["SampleRate"]), ("PCMU", 16, 48))

        def media2_set(encoding, bitrate, rate):
            return self.zeep([["media2", "SetAudioEncoderConfiguration", {"Configuration": {
                "token": "AudioStream_Encoder_Token", "Name": "AudioStream", "UseCount": 3, "Encoding": encoding,
                "Bitrate": bitrate, "SampleRate": rate}}]])[0]
        self.assertTrue(media2_set("pcmu", 16, 48)["ok"])
        self.assertIn("ConfigModify", json.dumps(self.fault_of(media2_set("PCMU", 0, 0))))
        self.assertTrue(media_set("AAC", 128)["ok"])  # back to AAC
        m2 = self.call("media2", "GetAudioEncoderConfigurations")[0]
        self.assertEqual((m2["Encoding"], m2["Bitrate"], m2["SampleRate"]), ("MP4A-LATM", 128, 48))
        self.assertTrue(media2_set("MP4A-LATM", 128, 48)["ok"])

    # ---- source configurations

    def test_video_source_configurations(self):
        r = self.zeep([["media", "GetVideoSourceConfiguration", {"ConfigurationToken": "thirdvideostream_config_token"}],
                       ["media", "GetVideoSourceConfiguration", {"ConfigurationToken": "VideoStream_Config_Token"}]])
        self.assertEqual(r[0]["result"]["Bounds"], {"x": 0, "y": 0, "width": 0, "height": 0})
        first = r[1]["result"]
        cfg = {"token": "VideoStream_Config_Token", "Name": "front", "UseCount": first["UseCount"],
               "SourceToken": "VideoStream", "Bounds": first["Bounds"]}
        self.call("media", "SetVideoSourceConfiguration", Configuration=cfg, ForcePersistence=False)
        self.assertIn(b"front", self.root.read("/data/onvif.cfg", binary=True))
        moved = dict(cfg, Name="moved", Bounds=dict(first["Bounds"], width=100))
        saved = self.root.read("/data/onvif.cfg", binary=True)
        self.call("media", "SetVideoSourceConfiguration", Configuration=moved, ForcePersistence=True)
        self.assertEqual(self.root.read("/data/onvif.cfg", binary=True), saved)  # not saved
        self.assertEqual(self.call("media", "GetVideoSourceConfiguration",
                                   ConfigurationToken="VideoStream_Config_Token")["Name"], "moved")
        r = self.zeep([["media", "SetVideoSourceConfiguration", {"Configuration": moved, "ForcePersistence": False}],
                       ["media", "SetVideoSourceConfiguration",
                        {"Configuration": dict(cfg, token="thirdVideoStream_Config_Token"), "ForcePersistence": True}]])
        self.assertIn("ConfigModify", json.dumps(self.fault_of(r[0])))
        self.assertEqual(self.fault_of(r[1])["message"], "The configuration does not exist. ")
        self.call("media", "SetVideoSourceConfiguration", Configuration=dict(cfg, Name="VideoStream"),
                  ForcePersistence=False)

    # ---- PTZ configurations and imaging

    def test_ptz_configurations(self):
        r = self.zeep([["ptz", "GetConfigurations", {}],
                       ["ptz", "GetConfiguration", {"PTZConfigurationToken": "onvif_ptz_2"}],
                       ["ptz", "GetConfiguration", {"PTZConfigurationToken": "testName"}],
                       ["ptz", "GetConfiguration", {"PTZConfigurationToken": "PTZCfgToken_0"}],
                       ["ptz", "GetConfigurationOptions", {"ConfigurationToken": "testName"}],
                       ["ptz", "GetConfigurationOptions", {"ConfigurationToken": "onvif_ptz_0"}],
                       ["ptz", "GetCompatibleConfigurations", {"ProfileToken": "anything"}]])
        self.assertEqual([(c["token"], c["UseCount"]) for c in r[0]["result"]], [("onvif_ptz_0", 2), ("onvif_ptz_2", 2)])
        for x, want in ((r[1], "onvif_ptz_2"), (r[2], "testName")):
            self.assertEqual((x["result"]["Name"], x["result"]["token"], x["result"]["NodeToken"]), (want,) * 3)
        self.assertEqual(r[1]["result"]["ZoomLimits"]["Range"]["XRange"], {"Min": -1.0, "Max": 1.0})
        self.assertEqual(self.fault_of(r[3])["message"], "The requested configuration does not exist. ")
        self.assertEqual(self.fault_of(r[4])["message"], "The requested configuration does not exist.")
        spaces = r[5]["result"]["Spaces"]
        self.assertEqual(spaces["AbsolutePanTiltPositionSpace"][0]["YRange"], {"Min": -1.0, "Max": 1.0})
        self.assertEqual(spaces["AbsoluteZoomPositionSpace"][0]["XRange"], {"Min": 0.0, "Max": 1.0})
        self.assertEqual(len(r[6]["result"]), 2)
        cfg = r[1]["result"]
        self.call("ptz", "SetConfiguration", PTZConfiguration={"token": "onvif_ptz_2", "Name": "x", "UseCount": 1,
                                                               "NodeToken": "n"}, ForcePersistence=True)
        self.assertEqual(self.call("ptz", "GetConfiguration", PTZConfigurationToken="onvif_ptz_2"), cfg)
        r = self.zeep([["ptz", "SetConfiguration", {"PTZConfiguration": {"token": "bad", "Name": "x", "UseCount": 1,
                                                                         "NodeToken": "n"}, "ForcePersistence": True}]])
        self.assertEqual(self.fault_of(r[0])["message"], "The configuration does not exist. ")

    def test_imaging_settings(self):
        def settings(token="VideoStream"):
            return self.zeep([["imaging", "GetImagingSettings", {"VideoSourceToken": token}]])[0]
        path = "/dev/krv_autofocus_mode.dat"
        try:
            for record, mode in ((None, "AUTO"), (1, "AUTO"), (0, "MANUAL"), (2, "MANUAL")):
                with self.subTest(record=record):
                    if record is None:
                        if self.root.exists(path):
                            os.remove(self.root.path(path))
                    else:
                        self.root.write(path, struct.pack("<3i", record, 0, 0))
                    s = settings("VideoStreamAnything")["result"]
                    self.assertEqual(s["Focus"]["AutoFocusMode"], mode)
        finally:
            if self.root.exists(path):
                os.remove(self.root.path(path))
        s = settings()["result"]
        self.assertEqual((s["Brightness"], s["Sharpness"], s["WhiteBalance"]["CrGain"]), (7, 2, 60))
        self.assertIsNone(s["IrCutFilter"])
        self.assertIsNone(s["Exposure"]["ExposureTime"])
        self.assertEqual(self.fault_of(settings("videostream"))["message"], "The requested VideoSource does not exist. ")
        r = self.zeep([["imaging", "GetMoveOptions", {"VideoSourceToken": "VideoStream"}],
                       ["imaging", "GetMoveOptions", {"VideoSourceToken": "videoStream"}]])
        self.assertEqual(r[0]["result"]["Continuous"]["Speed"], {"Min": -1.0, "Max": 1.0})
        self.assertIn("}NoSource", json.dumps(self.fault_of(r[1])))

    # ---- OSDs and the analytics descriptions

    def test_osds(self):
        r = self.zeep([["media", "GetOSDs", {"ConfigurationToken": "VIDEOSTREAM_config_token"}],
                       ["media2", "GetOSDOptions", {"ConfigurationToken": "VideoStream_Config_Token"}],
                       ["media", "GetOSDs", {"ConfigurationToken": "other"}],
                       ["media2", "CreateOSD", {"OSD": {"token": "x", "VideoSourceConfigurationToken": "v",
                                                        "Type": "Text", "Position": {"Type": "Custom"}}}],
                       ["media2", "DeleteOSD", {"OSDToken": "testOSD"}],
                       ["media2", "GetOSDs", {}]])
        before = r[0]["result"][0]
        self.assertEqual((before["token"], before["TextString"]["FontSize"], before["TextString"]["Type"]),
                         ("OsdToken", 32, "DateAndTime"))
        self.assertEqual(before["Position"]["Pos"], {"x": -1.0, "y": 0.0})
        options = r[1]["result"]
        self.assertEqual(options["MaximumNumberOfOSDs"]["Total"], 9)
        self.assertEqual(options["TextOption"]["DateFormat"],
                         ["MM/dd/yyyy", "dd/MM/yyyy", "yyyy/MM/dd", "yyyy-MM-dd", "hh:mm:ss tt", "HH:mm:ss"])
        self.assertIn("}NoConfig", json.dumps(self.fault_of(r[2])))
        self.assertTrue(r[3]["ok"] and r[4]["ok"], r[3:5])
        after = r[5]["result"][0]
        self.assertEqual((after["token"], after["TextString"]["FontSize"]), ("testOSD", 12))

    def test_analytics_descriptions(self):
        status, text = self.raw('<tan:GetSupportedRules xmlns:tan="%s"><tan:ConfigurationToken>videoanalyticstoken'
                                '</tan:ConfigurationToken></tan:GetSupportedRules>' % TAN)
        self.assertEqual(status, 200, text)
        self.assertIn('<tt:RuleDescription Name="tt:CellMotionDetector">', text)
        self.assertRegex(text, r'<tt:SimpleItemDescription (Name="ActiveCells" Type="xs:base64Binary"|'
                               r'Type="xs:base64Binary" Name="ActiveCells")>')
        self.assertIn("<tt:ParentTopic>tns1:RuleEngine/CellMotionDetector/Motion</tt:ParentTopic>", text)
        status, text = self.raw('<tan:GetSupportedAnalyticsModules xmlns:tan="%s"><tan:ConfigurationToken>x'
                                '</tan:ConfigurationToken></tan:GetSupportedAnalyticsModules>' % TAN)
        self.assertEqual(status, 400)
        self.assertIn("The requested configuration does not exist. ", text)
        status, text = self.raw('<tan:GetSupportedAnalyticsModules xmlns:tan="%s"><tan:ConfigurationToken>'
                                'VideoAnalyticsToken</tan:ConfigurationToken></tan:GetSupportedAnalyticsModules>' % TAN)
        self.assertRegex(text, r'<tt:ElementItemDescription (Name="Layout" Type="tt:CellLayout"|'
                               r'Type="tt:CellLayout" Name="Layout")>')

    # ---- analytics and device IO (raw SOAP: the fixtures hold no analytics WSDL)

    def test_analytics_rules_and_modules(self):
        status, text = self.raw('<tan:GetRules xmlns:tan="%s"/>' % TAN)
        self.assertEqual(status, 200, text)
        self.assertNotIn("<tan:Rule", text)
        status, text = self.raw('<tan:GetRules xmlns:tan="%s"><tan:ConfigurationToken>any</tan:ConfigurationToken>'
                                '</tan:GetRules>' % TAN)
        self.assertIn('<tt:SimpleItem Name="MinCount" Value="5">', text)
        self.assertIn('<tt:SimpleItem Name="AlarmOnDelay" Value="100">', text)
        self.assertIn('Type="tt:CellMotionDetector" Name="MyMotionDetectorRule"', text)
        status, text = self.raw('<tan:GetAnalyticsModules xmlns:tan="%s"><tan:ConfigurationToken>x'
                                '</tan:ConfigurationToken></tan:GetAnalyticsModules>' % TAN)
        self.assertIn('<tt:SimpleItem Name="Sensitivity" Value="0">', text)
        self.assertIn('<tt:ElementItem Name="Layout"><tt:CellLayout Columns="22" Rows="18">', text)

        def modify(token, name, type_, sensitivity):
            tok = "<tan:ConfigurationToken>%s</tan:ConfigurationToken>" % token if token else ""
            return self.raw('<tan:ModifyAnalyticsModules xmlns:tan="%s" xmlns:tt="%s">%s<tan:AnalyticsModule Name="%s" '
                            'Type="%s"><tt:Parameters><tt:SimpleItem Name="Sensitivity" Value="%s"/></tt:Parameters>'
                            '</tan:AnalyticsModule></tan:ModifyAnalyticsModules>' % (TAN, TT, tok, name, type_,
                                                                                     sensitivity))
        cases = [("", "MyCellMotionModule", "tt:CellMotionEngine", 50, 200, "enable 1 link 1 sensitivity 5", True),
                 ("", "MyCellMotionModule", "tt:CellMotionEngine", 5, 200, "enable 0 link 0 sensitivity 0", False),
                 ("tok", "other", "tt:CellMotionEngine", 110, 200, "enable 0 link 0 sensitivity 0", False),
                 ("", "other", "tt:CellMotionEngine", 50, 400, "ter:NoEntity", False),
                 ("", "MyCellMotionModule", "tt:CellMotionDetector", 50, 400, "ter:NoType", False)]
        for token_, name, type_, value, want_status, want, schedule in cases:
            with self.subTest(name=name, type=type_, value=value):
                records = len(self.onvifd_lines("] CameraSetMotionDetectionEx "))
                alarms = len(self.onvifd_lines("CameraSetAlarmPropertyEx 00:00:00-23:59:59"))
                status, text = modify(token_, name, type_, value)
                self.assertEqual(status, want_status, text)
                if status == 200:
                    krvtest.wait_until(lambda: len(self.onvifd_lines("] CameraSetMotionDetectionEx ")) > records, 5)
                    self.assertIn(want, self.onvifd_lines("] CameraSetMotionDetectionEx ")[-1])
                    self.assertEqual(len(self.onvifd_lines("CameraSetAlarmPropertyEx 00:00:00-23:59:59")),
                                     alarms + (1 if schedule else 0))
                else:
                    self.assertIn(want, text)

        def modify_rule(name, cells):
            return self.raw('<tan:ModifyRules xmlns:tan="%s" xmlns:tt="%s"><tan:ConfigurationToken>x'
                            '</tan:ConfigurationToken><tan:Rule Name="%s" Type="tt:CellMotionDetector"><tt:Parameters>'
                            '<tt:SimpleItem Name="ActiveCells" Value="%s"/></tt:Parameters></tan:Rule>'
                            '</tan:ModifyRules>' % (TAN, TT, name, cells))
        status, text = modify_rule("MyMotionDetectorrule", "zwA=")
        self.assertEqual(status, 400)
        self.assertIn("The requested AnalyticsModule name does not exist. ", text)
        status, text = modify_rule("MyMotionDetectorRule", "z/8=")  # every cell on: rows of 22 ones
        self.assertEqual(status, 200, text)
        krvtest.wait_until(lambda: "row0 3fffff" in self.onvifd_lines("] CameraSetMotionDetectionEx ")[-1], 5)

        status, text = self.raw('<tmd:GetVideoSources xmlns:tmd="%s"/>' % TMD)
        self.assertEqual(re.findall(r"<tmd:Token>([^<]*)</tmd:Token>", text), ["VideoStream"])
        status, text = self.raw('<tmd:GetServiceCapabilities xmlns:tmd="%s"/>' % TMD, auth=False)
        self.assertEqual(status, 200, text)
        self.assertIn('VideoSources="1"', text)
        self.assertIn('RelayOutputs="1"', text)
        self.assertNotIn("SerialPorts", text)


if __name__ == "__main__":
    krvtest.main()
