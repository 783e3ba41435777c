"""Every key of the settings files that holds no number has its form, through each door that
stores it: the web saves refuse a value outside it naming the key and write nothing, and save
one inside it; the profile import does the same for every key of the files it writes;
camcored's settings-sync receiver (the lines onvifd and camcored's handlers send) for every key
of its tables. A longer form its reader takes by the word's beginning ("8k") is stored as the
word through each of them. The camera started on the saved values, with a size_1 of shell text,
logs that key once and streams H.264 at the default size; the NDI listing is JSON with its texts
escaped; the image page's whole form posted back is saved."""
import json
import os
import re
import shutil
import socket
import struct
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
FILES = ("video.conf", "audio.conf", "image.conf", "netport.conf", "record.conf", "overlay.conf", "devinfo.conf",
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

# (door, key, a longer form of a word, the word stored).
LONGER = [(AUDIO, "samplerate", "8k", "8"), (AUDIO, "aeformat", "AAC-LC", "AAC"), (VIDEO, "profile", "highprofile1",
                                                                                   "highprofile")]

# The profile import's group of each file it writes.
IMPORT_GROUPS = {"video.conf": "videoSettings", "audio.conf": "audioSettings", "netport.conf": "networkSettings",
                 "devinfo.conf": "deviceSettings"}


# A value of each form and one outside it, for the receiver's keys no case above names.
FORM_VALUES = {
    "ipv4": ("<b>", "10.9.9.9"), "multicast": ("192.168.1.5", "239.1.2.3"), "mask": ("255.0.255.0", "255.255.0.0"),
    "host": ("a;reboot", "srt.example.com"), "host_list": ("10.0.0.5;reboot", "10.0.0.5,10.0.0.6"),
    "text": (b"\xff", "Hall <1> & A"), "word": ("a b", "word-1"), "file_name": ("../etc", "CAM-1"),
    "passphrase": ("short", "camera-secret-1"), "port": ("65536", "15060"), "digits": ("1h", "3600"),
}


def receiver_rows():
    """Every key of camcored's settings-sync receiver tables, as the receiver itself lists them
    (settings_forms_tool), with a value outside its form, one inside it and the log line that
    tells the refusal: the case above where one names the key, else values made from its form."""
    out = subprocess.run([os.path.join(krvtest.BUILD, "tests", "settings_forms_tool")], capture_output=True,
                         text=True, check=True, timeout=30).stdout
    hand = {(name, key): (outside, inside) for (_, name), key, outside, inside in CASES}
    rows = []
    for line in out.splitlines():
        path, key, kind, *form = line.split("\t")
        name = os.path.basename(path)
        refused = r"%s not written to /data/%s" % (re.escape(key), re.escape(name))
        if (name, key) in hand:
            outside, inside = hand[(name, key)]
        elif kind == "range":
            lo, hi = int(form[0]), int(form[1])
            outside = str(hi + 1) if hi < 2**31 - 1 else "12x"
            inside = str(hi) if hi < 2**31 - 1 else "1"
        elif kind == "any":
            # Anything its reader takes: only a line it could not read back is refused.
            outside, inside = 'a"b', "7"
            refused = r"settings line of %s refused" % re.escape(key)
        elif form[0] == "choice":
            outside, inside = "$(reboot)", form[2].split("|")[-1]
        elif form[0] == "url":
            outside, inside = "http://10.0.0.9/live/a", form[2].split("|")[0] + "://10.0.0.9/live/a"
        else:
            outside, inside = FORM_VALUES[form[0]]
        rows.append((name, key, outside, inside, refused))
    return rows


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
        for door, key, longer, word in LONGER:
            with self.subTest(key=key, value=longer):
                self.assertEqual(self.save(door, {key: longer}), SUCCESS)
                self.assertIn('\n%s = "%s"\n' % (key, word), "\n" + self.root.read("/data/" + door[1]))
        self.check_image_form_posted_back()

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

        self.check_the_receiver()
        if not os.path.exists(FFPROBE):
            self.skipTest("ffprobe is not installed: the stream was not played")

    def set_before(self, name, key):
        """The key's line of /data/name set to a value no case sends, so that a stored value is
        seen to arrive."""
        text = self.root.read("/data/" + name)
        text, n = re.subn(r'(?m)^%s = .*$' % re.escape(key), '%s = "before"' % key, text)
        self.assertLessEqual(n, 1, key)
        if not n:  # the receiver rewrites a key's line and adds none
            text += '%s = "before"\n' % key
        self.root.write("/data/" + name, text)

    def check_the_receiver(self):
        """The settings lines onvifd and camcored's own handlers send go through camcored's
        receiver, which refuses a value outside its key's form and stores one inside it, for
        every key of its tables; a bare word (the VISCA profile command's, the Dante HD switch's)
        and a longer form of a word are stored as the quoted word."""
        rows = receiver_rows()
        self.assertGreaterEqual(len(rows), 75)  # the tool listed the tables (75 keys today)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            def send(key, value):
                value = value if isinstance(value, bytes) else value.encode()
                s.sendto(key.encode() + b' = "' + value + b'"', ("127.0.0.1", 6790))

            for name, key, outside, inside, refused in rows:
                with self.subTest(door="receiver", key=key, value=outside):
                    self.set_before(name, key)
                    before, told = self.files(), len(re.findall(refused, self.syslog()))
                    send(key, outside)
                    krvtest.wait_until(lambda: len(re.findall(refused, self.syslog())) > told, 10,
                                       "%s refused by the receiver" % key)
                    self.assertEqual(self.files(), before)
                with self.subTest(door="receiver", key=key, value=inside):
                    send(key, inside)
                    krvtest.wait_until(lambda: '\n%s = "%s"\n' % (key, inside) in "\n" + self.root.read("/data/" + name),
                                       10, "%s stored by the receiver" % key)
            lines = [((_, name), key, longer, word) for (_, name), key, longer, word in LONGER]
            for (_, name), key, longer, word in lines:
                with self.subTest(door="receiver", key=key, value=longer):
                    self.set_before(name, key)
                    send(key, longer)
                    krvtest.wait_until(lambda: '\n%s = "%s"\n' % (key, word) in "\n" + self.root.read("/data/" + name),
                                       10, "%s stored as %s" % (key, word))
            for line, key, word in ((b"profile = highprofile", "profile", "highprofile"),
                                    (b"size_1 = PIC_HD1080", "size_1", "PIC_HD1080")):
                with self.subTest(door="receiver", line=line):
                    self.set_before("video.conf", key)
                    s.sendto(line, ("127.0.0.1", 6790))
                    krvtest.wait_until(lambda: '\n%s = "%s"\n' % (key, word) in "\n" + self.root.read("/data/video.conf"),
                                       10, "%s stored quoted" % line)

    def check_image_form_posted_back(self):
        """The whole form get_image_conf returns, posted back with one value changed, is saved:
        image.conf takes its own keys, the values shown from the records and the tracking file
        are left as they are; only a picture setting that no read shows and no file stores is
        refused. A folder in the file's place is named as such."""
        records = {"/dev/krv_image.dat": struct.pack("<10i", 7, 8, 9, 0, 0, 0, 2, 3, 2, 0),
                   "/data/krv_arm_menu.dat": struct.pack("<10i", 0, 1, 0, 1, 0, 1, 0, 4, 0, 0)}
        for path, data in records.items():
            with open(self.root.path(path), "wb") as f:
                f.write(data)
        self.root.write("/data/track.conf", factory("track.conf"))
        image_save = ("post_image_conf", "image.conf")
        form = re.findall(r'(?m)^([^=\n]+)="([^"\n]*)"$', self.curl(["http://127.0.0.1/cgi-bin/webcgi?get_image_conf"]))
        names = [k for k, _ in form]
        for shown in ("style", "luminance", "imageOrientation", "trackswitch", "presetfreeze", "bright", "mirror"):
            self.assertIn(shown, names)
        posted = [(k, "40" if k == "bright" else v) for k, v in form]
        body = urllib.parse.urlencode(posted, quote_via=urllib.parse.quote)
        before = {p: self.root.read(p, binary=True) for p in records}
        track = self.root.read("/data/track.conf")
        self.assertEqual(self.curl(["-X", "POST", "--data-binary", body,
                                    "http://127.0.0.1/cgi-bin/webcgi?post_image_conf"]), SUCCESS)
        expected = re.sub(r'(?m)^bright = ".*"$', 'bright = "40"', factory("image.conf"))
        self.assertEqual(self.root.read("/data/image.conf"), expected)
        self.assertEqual({p: self.root.read(p, binary=True) for p in records}, before)
        self.assertEqual(self.root.read("/data/track.conf"), track)
        # A picture setting no read shows and no file stores would be stored nowhere.
        self.assertRegex(self.save(image_save, {"bright": "41", "noise2d": "3"}), failed_for("noise2d"))
        self.assertEqual(self.root.read("/data/image.conf"), expected)
        # A folder where the settings file belongs: the answer says so, nothing is blamed on a key.
        os.rename(self.root.path("/data/image.conf"), self.root.path("/data/image.conf.kept"))
        os.mkdir(self.root.path("/data/image.conf"))
        self.assertRegex(self.save(image_save, {"bright": "41"}),
                         r'^\{"Response":\{"Result":"Failed","Msg":"/data/image\.conf could not be written: '
                         r'Is a directory \(nothing saved\)"\}\}$')
        os.rmdir(self.root.path("/data/image.conf"))
        os.rename(self.root.path("/data/image.conf.kept"), self.root.path("/data/image.conf"))

    def import_profile(self, lines):
        os.makedirs(self.root.path(UPLOAD), exist_ok=True)
        with open(self.root.path(UPLOAD + "/p.conf"), "wb") as f:
            f.write(b'profileName = "Forms"\nquickSettings = "true"\n' + b"".join(lines))
        return self.curl(["-X", "POST", "--data-binary", "path=%s/p.conf" % UPLOAD,
                          "http://127.0.0.1/cgi-bin/webcgi?parser_profile"])

    @staticmethod
    def profile_line(name, key, value):
        value = value if isinstance(value, bytes) else value.encode()
        return ("%s.%s = \"" % (IMPORT_GROUPS[name], key)).encode() + value + b'"\n'

    def test_profile_import_checks_every_key_of_its_files(self):
        rows = [r for r in CASES if r[0][1] in IMPORT_GROUPS]
        self.assertEqual(len(rows), 40)
        for (_, name), key, outside, _ in rows:
            with self.subTest(key=key, value=outside):
                before = self.files()
                self.assertRegex(self.import_profile([self.profile_line(name, key, outside)]), failed_for(key))
                self.assertEqual(self.files(), before)
        # One profile of every value inside its form, and the longer forms of words: each stored.
        values = {(name, key): (inside, inside) for (_, name), key, _, inside in rows}
        values.update({(name, key): (longer, word) for (_, name), key, longer, word in LONGER})
        for name, key in values:
            self.set_before(name, key)
        self.assertEqual(self.import_profile([self.profile_line(name, key, sent)
                                              for (name, key), (sent, _) in values.items()]), SUCCESS)
        for (name, key), (_, stored) in values.items():
            with self.subTest(key=key, stored=stored):
                self.assertIn('\n%s = "%s"\n' % (key, stored), "\n" + self.root.read("/data/" + name))

if __name__ == "__main__":
    krvtest.main()
