"""Every key of the settings files that holds no number has its form, through every door that
writes it: the web saves refuse a value outside it naming the key and write nothing, and save
one inside it; the profile import refuses the same; camcored's settings-sync receiver (the
lines onvifd sends) refuses it too. The camera started on the saved values, with a size_1 of
shell text, logs that key once and streams H.264 at the default size; the NDI listing is JSON
with its texts escaped."""
import json
import os
import re
import shutil
import socket
import subprocess
import time
import unittest
import urllib.parse

import krvtest
import webroot
from camera import CameraTest

LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
FFPROBE = "/usr/bin/ffprobe"
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
SUCCESS = '{"Response":{"Result":"Success"}}'
UPLOAD = "/tmp/web_upload"
FILES = ("video.conf", "audio.conf", "netport.conf", "record.conf", "overlay.conf", "devinfo.conf",
         "ndi_config.conf")

VIDEO = ("post_media_video", "video.conf")
AUDIO = ("post_media_audio", "audio.conf")
NETPORT = ("post_network_other_conf", "netport.conf")
RECORD = ("udisk_save_record", "record.conf")
OVERLAY = ("post_overlay_conf", "overlay.conf")
DEVINFO = ("post_devinfo_conf", "devinfo.conf")
NDI = ("post_ndi_info", "ndi_config.conf")  # a GET whose parameters carry the settings

# (door, key, a value outside its form, one inside it); bytes where the value is no UTF-8.
CASES = [
    (VIDEO, "vinorm", "$(reboot)", "IMG_1080P25"),
    (VIDEO, "ndi_mode", "<script>", "low"),
    (VIDEO, "protocol_1", "$(reboot)", "H265"),
    (VIDEO, "protocol_2", "h264", "MJPEG"),
    (VIDEO, "profile", "main", "highprofile"),
    (VIDEO, "size_1", "$(reboot)", "PIC_HD720"),
    (VIDEO, "size_2", "PIC_UHD4K", "PIC_QVGA"),
    (VIDEO, "rcmode_1", "AVBR", "VBR"),
    (VIDEO, "rcmode_2", "cbr", "VBR"),
    (AUDIO, "audio_switch", "3", "0"),
    (AUDIO, "aeformat", "MP3", "G711A"),
    (AUDIO, "samplerate", "44100", "16"),
    (AUDIO, "streamrate", "64", "128"),
    (AUDIO, "audioinput", "spdif", "linein"),
    (NETPORT, "rtmp1_mrl", "http://10.0.0.9/live/a", "rtmp://10.0.0.9/live/a"),
    (NETPORT, "rtmp2_mrl", "rtmp://$(reboot)/a", "rtmps://cdn.example.com/app/k"),
    (NETPORT, "rtmps_ca_file", "a b", "/mnt/ca.pem"),
    (NETPORT, "mcast_addr", "192.168.1.5", "239.1.2.3"),
    (NETPORT, "srt_mode", "$(reboot)", "rendezvous"),
    (NETPORT, "srt_server", "a;reboot", "srt.example.com"),
    (NETPORT, "srt_addr", "<b>", "10.9.9.9"),
    (NETPORT, "srt_passstr", "short", "camera-secret-1"),
    (NETPORT, "srt_streamid_str", b"\xff", "#!::r=live/cam1"),
    (NETPORT, "ntp_addr", "<b>x</b>", "pool.ntp.org"),
    (NETPORT, "ntp_time_zone", "-u", "GMT0"),
    (NETPORT, "sipserver_en", "yes", "0"),
    (NETPORT, "sipserver_domainname", "a b", "3402000000"),
    (NETPORT, "sipserver_id", "<x y>", "34020000002000000001"),
    (NETPORT, "sipserver_ipaddr", "$(reboot)", "10.77.0.3"),
    (NETPORT, "sipserver_port", "65536", "15060"),
    (NETPORT, "sipdevice_ipc_id", "a b", "34020000001320000001"),
    (NETPORT, "sipdevice_ipc_pw", b"\xff", "gbPass-7731"),
    (NETPORT, "sipdevice_ipc_alarm_id", "a b", "34020000001340000001"),
    (NETPORT, "sipdevice_reg_expiry", "1h", "3600"),
    (NETPORT, "sipsession_transport_protocol", "SCTP", "TCP"),
    (NETPORT, "sip_main_channel_id", "a b", "34020000001310000001"),
    (NETPORT, "sip_sub_channel_id", "a b", "34020000001310000002"),
    (NETPORT, "freeddestip", "192.168.1.20;reboot", "192.168.1.20"),
    (RECORD, "prename", "../etc", "CAM-1"),
    (OVERLAY, "text_osd_str_1", "x" * 64, "Hall <1> & A"),
    (OVERLAY, "text_osd_str_2", b"\xc3", "Stage"),
    (DEVINFO, "devname", "d" * 129, "Hall camera"),
    (DEVINFO, "devtype", b"\xff", "PTZ"),
    (NDI, "channelName", "c" * 32, "CAM <1> & A"),
    (NDI, "group", "\u0085", "public"),
    (NDI, "discovery_server", "<script>", "10.0.0.2:5959"),
    (NDI, "transmit_protocol", "TCPX", "Multicast"),
    (NDI, "multicast_ip", "10.0.0.1", "239.255.0.0"),
    (NDI, "multicast_mask", "255.0.255.0", "255.255.0.0"),
    (NDI, "failover_src_name", "\u0085", "STUDIO (Cam 2)"),
    (NDI, "failover_src_url", "a b", "10.0.0.3:5961"),
    (NDI, "genlock_src_name", "\u0085", "HOUSE (Sync)"),
    (NDI, "genlock_src_url", "x:0", "10.0.0.4:5961"),
    (NDI, "find_ips", "10.0.0.5;reboot", "10.0.0.5,10.0.0.6"),
    (NDI, "find_groups", "\u0085", "public"),
]

# Saved values put back before the camera starts: the main stream H.264 from the factory
# input format, SRT listening as before.
RESTORE = [(VIDEO, {"vinorm": "IMG_1080P30", "protocol_1": "H264", "protocol_2": "H264", "profile": "mainprofile",
                    "ndi_mode": "off"}),
           (NETPORT, {"srt_mode": "listener"})]


def factory(name):
    with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", name)) as f:
        return f.read()


def failed_for(key):
    return re.compile(r'^\{"Response":\{"Result":"Failed","Msg":"%s: .*\((nothing saved|profile not applied)\)"\}\}$'
                      % re.escape(key))


class WebFormsTest(CameraTest):
    iav_encode = "loop"
    mcu_args = []

    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.login = self.root.web_login()
        self.root.write_factory_conf()
        self.root.write("/home/conf_copy_file", "")  # the first-start restore is done
        self.start_web()
        self.loopback, self.web = self.procs[-2:]

    def curl(self, args, timeout=30):
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", str(timeout)] + self.login + args,
                           capture_output=True, timeout=timeout + 10)
        return r.stdout.decode(errors="replace")

    def save(self, door, fields):
        action, _ = door
        body = urllib.parse.urlencode(fields, quote_via=urllib.parse.quote)
        url = "http://127.0.0.1/cgi-bin/webcgi?" + action
        if door == NDI:
            return self.curl([url + "&" + body])
        return self.curl(["-X", "POST", "--data-binary", body, url])

    def files(self):
        return {name: self.root.read("/data/" + name) for name in FILES}

    def test_every_form_through_the_web_then_the_camera_starts_and_streams(self):
        for door, key, outside, inside in CASES:
            with self.subTest(key=key, value=outside):
                before = self.files()
                self.assertRegex(self.save(door, {key: outside}), failed_for(key))
                self.assertEqual(self.files(), before)
            with self.subTest(key=key, value=inside):
                self.assertEqual(self.save(door, {key: inside}), SUCCESS)
                self.assertIn('\n%s = "%s"\n' % (key, inside), "\n" + self.root.read("/data/" + door[1]))
        # The image save answers no picture setting it stores nowhere as saved.
        image = self.root.read("/data/image.conf")
        self.assertRegex(self.save(("post_image_conf", "image.conf"), {"style": "1"}), failed_for("style"))
        self.assertRegex(self.save(("post_image_conf", "image.conf"), {"bright": "40", "luminance": "7"}),
                         failed_for("luminance"))
        self.assertEqual(self.root.read("/data/image.conf"), image)

        # The NDI listing is JSON, its stored texts escaped: also a text an older file holds
        # with quotes the pages cannot save.
        listing = self.curl(["http://127.0.0.1/cgi-bin/webcgi?get_ndi_info"])
        self.assertEqual(json.loads(listing)["channelName"], "CAM <1> & A")
        self.assertNotRegex(listing, r"[<>&]")
        ndi = self.root.read("/data/ndi_config.conf")
        self.root.write("/data/ndi_config.conf",
                        ndi.replace('channelName = "CAM <1> & A"', 'channelName = "a"<b>"&c"'))
        listing = self.curl(["http://127.0.0.1/cgi-bin/webcgi?get_ndi_info"])
        self.assertEqual(json.loads(listing)["channelName"], 'a"<b>"&c')
        self.assertNotRegex(listing, r"[<>&]")
        self.root.write("/data/ndi_config.conf", ndi)

        for door, fields in RESTORE:
            self.assertEqual(self.save(door, fields), SUCCESS)
        self.web.stop()
        self.loopback.stop()

        # An older file's main size that no writer stores: logged once, the default size taken.
        video = self.root.read("/data/video.conf")
        self.root.write("/data/video.conf", video.replace('size_1 = "PIC_HD720"', 'size_1 = "$(reboot)"'))
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        if os.path.exists(FFPROBE):
            p = subprocess.run([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                                "-show_streams", "-of", "json", "rtsp://%s/1" % CAMERA_ADDR],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            stream = json.loads(p.stdout)["streams"][0]
            self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 1920, 1080))
        told = re.findall(r"/data/video\.conf: size_1 holds a value outside its form", self.syslog())
        self.assertEqual(len(told), 1, "size_1 is logged once")
        # Every value the web saved was read as it was stored.
        self.assertEqual(self.syslog().count("holds a value outside its form"), 1)
        self.assertNotIn("reboot", self.cmd_log())

        # The settings lines onvifd sends go through camcored's receiver, which refuses a value
        # outside the key's form and writes one inside it.
        video = self.root.read("/data/video.conf")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b'size_2 = "$(reboot)"', ("127.0.0.1", 6790))
            self.wait_syslog(r"size_2 not written to /data/video\.conf")
            self.assertEqual(self.root.read("/data/video.conf"), video)
            s.sendto(b'size_2 = "PIC_VGA"', ("127.0.0.1", 6790))
            krvtest.wait_until(lambda: 'size_2 = "PIC_VGA"' in self.root.read("/data/video.conf"), 10,
                               "the sub size saved")
        if not os.path.exists(FFPROBE):
            self.skipTest("ffprobe is not installed: the stream was not played")

    def upload(self, name, text):
        os.makedirs(self.root.path(UPLOAD), exist_ok=True)
        self.root.write(UPLOAD + "/" + name, text)

    def test_profile_import_refuses_values_outside_their_forms(self):
        base = 'profileName = "Forms"\nquickSettings = "true"\n'
        bad = [("videoSettings", "size_1", "$(reboot)"), ("videoSettings", "protocol_1", "<b>"),
               ("audioSettings", "aeformat", "MP3"), ("networkSettings", "srt_server", "a;reboot"),
               ("networkSettings", "mcast_addr", "10.0.0.1"), ("deviceSettings", "devname", "d" * 129)]
        for group, key, value in bad:
            with self.subTest(key=key):
                before = self.files()
                self.upload("bad.conf", base + '%s.%s = "%s"\n' % (group, key, value))
                reply = self.curl(["-X", "POST", "--data-binary", "path=%s/bad.conf" % UPLOAD,
                                   "http://127.0.0.1/cgi-bin/webcgi?parser_profile"])
                self.assertRegex(reply, failed_for(key))
                self.assertEqual(self.files(), before)
        self.upload("good.conf", base + 'videoSettings.size_1 = "PIC_HD720"\naudioSettings.aeformat = "G711A"\n'
                                        'networkSettings.srt_server = "srt.example.com"\n'
                                        'deviceSettings.devname = "Booth"\n')
        reply = self.curl(["-X", "POST", "--data-binary", "path=%s/good.conf" % UPLOAD,
                           "http://127.0.0.1/cgi-bin/webcgi?parser_profile"])
        self.assertEqual(reply, SUCCESS)
        self.assertIn('size_1 = "PIC_HD720"', self.root.read("/data/video.conf"))
        self.assertIn('srt_server = "srt.example.com"', self.root.read("/data/netport.conf"))


if __name__ == "__main__":
    krvtest.main()
