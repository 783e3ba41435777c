"""Web saves on a /data that cannot take them, through the real web server (lighttpd runs
webcgi, curl is the browser): on a full 2 MB tmpfs and on a read-only one every changing action
answers Failed naming the file it could not write, no file is half-made (no empty profile, no
catalogue entry), a password change leaves the old password logging in, and once space is freed
(or the disk is writable again) the next save works without a restart. A profile import killed
half-way (strace kills webcgi at a rename) leaves all old or all new values after camcored's
next start, and nothing beside the settings files."""
import base64
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.parse

# The test mounts file systems of its own over the device root's /data: it runs in a mount
# namespace of its own (private propagation), so no mount outlives it or reaches the host.
if os.environ.get("KRV_OWN_MOUNT_NS") != "1" and os.geteuid() == 0 and shutil.which("unshare"):
    os.environ["KRV_OWN_MOUNT_NS"] = "1"
    os.execv(shutil.which("unshare"), ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)

import krvtest
import test_onvif_camera_values as onvif_values
import webroot
from camera import CameraTest
from test_net_command import Client
from test_sdk_camera import Client as SdkClient, body as sdk_body, u32
from test_webcgi_values import factory

WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
OPENSSL = shutil.which("openssl")
STRACE = shutil.which("strace")
UPLOAD = "/tmp/web_upload"
SUCCESS = '{"Response":{"Result":"Success"}}'
CHANGED = '{"Response":{"Result":"Success","status":200}}'


def data_files(root):
    """Every file of /data with its bytes (the filler aside)."""
    out = {}
    for name in sorted(os.listdir(root.path("/data"))):
        p = root.path("/data/" + name)
        if name != "filler" and os.path.isfile(p):
            with open(p, "rb") as f:
                out[name] = f.read()
    return out


class FullDataTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if os.environ.get("KRV_OWN_MOUNT_NS") != "1":
            self.skipTest("needs root for a mount namespace of its own")
        if not (os.path.exists(LIGHTTPD) and CURL and OPENSSL):
            self.skipTest("lighttpd, curl or openssl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        for name in ("image.conf", "netport.conf", "devinfo.conf", "video.conf"):
            self.root.write("/data/" + name, factory(name))
        self.root.write("/data/net.conf", "ipaddr=192.168.1.88\nnetmask=255.255.255.0\nmacaddr=00:11:22:33:44:55\n")
        self.root.write("/data/webcfg.conf", 'pan_speed = "10"\ntilt_speed = "10"\n')
        self.root.write("/data/preset_tour.conf", 'time_interval = "5"\ncall_preset_speed = "3"\n')
        self.old_password = self.encrypt("secret1")
        accounts = ('username = "operator"\nuserpasswd = "%s"\nguestname = "visitor"\nguestpasswd = "%s"\n'
                    % (self.old_password, self.encrypt("guest1")))
        self.root.write("/data/passwd.conf", accounts)
        self.root.write("/dev/passwd.conf", accounts)
        self.auth = self.root.web_login("operator", "secret1", ("visitor", "guest1"))
        # A profile to import: an image command and a video setting.
        self.root.write(UPLOAD + "/import.conf", 'profileName = "I"\nimageSettings.luminance = "4"\n'
                                                 'videoSettings.fps_1 = "25"\n')
        self.mount_small_data()
        self.start_web()

    def mount_small_data(self):
        """A 2 MB tmpfs over /data holding what /data held."""
        data = self.root.path("/data")
        keep = tempfile.mkdtemp(prefix="data-", dir=self.root.dir)
        shutil.copytree(data, keep, dirs_exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", data], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", data])
        shutil.copytree(keep, data, dirs_exist_ok=True)
        shutil.rmtree(keep)

    def fill(self):
        """Leaves /data with no byte free."""
        with open(self.root.path("/data/filler"), "wb", buffering=0) as f:
            for size in (65536, 4096, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError:
                    pass
        with self.assertRaises(OSError):
            with open(self.root.path("/data/probe"), "wb", buffering=0) as f:
                f.write(b"x")

    def encrypt(self, password):
        r = subprocess.run([OPENSSL, "pkeyutl", "-encrypt", "-pubin", "-inkey", self.root.path("/data/rsa_public_key.pem"),
                            "-pkeyopt", "rsa_padding_mode:pkcs1"], input=password.encode(), capture_output=True,
                           check=True)
        return base64.b64encode(r.stdout).decode()

    def post(self, action, body, auth=None):
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "30"] + (auth or self.auth) +
                           ["-X", "POST", "--data-binary", body, "http://127.0.0.1/cgi-bin/webcgi?" + action],
                           capture_output=True, timeout=40)
        status, _, out = krvtest.http_split(r.stdout)
        return status, out.decode(errors="replace")

    def password_change(self, new):
        body = urllib.parse.urlencode({"username": "operator", "cfmpasswd": self.encrypt("secret1"),
                                       "passwd": self.encrypt(new)})
        return self.post("post_user_conf", body)

    # Every changing action and the file its Failed answer names.
    SAVES = [("post_image_conf", "bright=50", "/data/image.conf"),
             ("post_network_other_conf", "rtsp_auth_en=1&visca_addr=2", "/data/netport.conf"),
             ("post_devinfo_conf", "devname=Hall", "/data/devinfo.conf"),
             ("post_network_info_conf", "ipaddr=10.0.0.9", "/data/net.conf"),
             ("write_path", "path=/data/webcfg.conf&pan_speed=3", "/data/webcfg.conf"),
             ("save_profile", "profileName=P&quickSettings=1&videoSettings=1", "/data/profile_"),
             ("writeColor", "colormode=Dark&highlight=%23ff0000", "/data/color.conf"),
             ("post_preset_tour", '{"timeinterval":10}', "/data/preset_tour.conf"),
             ("parser_profile", "path=%s/import.conf" % UPLOAD, "/data/video.conf"),
             ("post_user_conf", None, "/data/passwd.conf")]

    def check_every_save_fails(self, reason):
        before = data_files(self.root)
        frames = self.root.read("/sim/loopback.log")
        for action, body, file in self.SAVES:
            with self.subTest(action=action, reason=reason):
                status, reply = self.password_change("n3w-Pass") if body is None else self.post(action, body)
                self.assertEqual(status, 200)
                self.assertRegex(reply, r'^\{"Response":\{"Result":"Failed","Msg":"%s.* could not be written: %s'
                                 % (re.escape(file), reason))
                self.assertEqual(data_files(self.root), before)
        # No camera command went out for a save that was not made (the profile's image command
        # included), and the upload was not taken over.
        self.assertEqual(self.root.read("/sim/loopback.log"), frames)
        self.assertTrue(self.root.exists(UPLOAD + "/import.conf"))
        # The old password still logs in, the new one does not.
        self.assertEqual(self.post("count_profile", "")[0], 200)
        self.assertEqual(self.post("count_profile", "", krvtest.web_auth("operator", "n3w-Pass"))[0], 401)

    def check_saves_work_again(self):
        self.assertEqual(self.post("post_image_conf", "bright=50"), (200, SUCCESS))
        self.assertIn('bright = "50"', self.root.read("/data/image.conf"))
        status, reply = self.post("save_profile", "profileName=P&quickSettings=1&videoSettings=1")
        pid = re.fullmatch(r'\{"Response":\{"Result":"Success","profileId":"([a-z0-9]{15})"\}\}', reply).group(1)
        self.assertIn('videoSettings.fps_1', self.root.read("/data/profile_%s.conf" % pid))
        self.assertIn('path.%s = "/data/profile_%s.conf"' % (pid, pid), self.root.read("/data/profiles.conf"))
        self.assertEqual(self.password_change("n3w-Pass"), (200, CHANGED))
        self.auth = krvtest.web_auth("operator", "n3w-Pass")
        self.assertEqual(self.post("count_profile", ""), (200, 'count="1"\n'))

    def test_full_data_answers_failed_until_space_is_freed(self):
        self.fill()
        self.check_every_save_fails("No space left on device")
        # Nothing half-made: no profile file, no catalogue, no new file aside.
        self.assertEqual([n for n in os.listdir(self.root.path("/data")) if n.startswith(("profile", "."))], [])
        os.unlink(self.root.path("/data/filler"))
        self.check_saves_work_again()

    def test_read_only_data_answers_failed_until_writable(self):
        subprocess.run(["mount", "-o", "remount,ro", self.root.path("/data")], check=True)
        self.check_every_save_fails("Read-only file system")
        subprocess.run(["mount", "-o", "remount,rw", self.root.path("/data")], check=True)
        self.check_saves_work_again()

    def test_password_change_undone_when_its_running_copy_cannot_be_written(self):
        # The account file is written, its running copy under /dev is not (a folder stands in
        # its place): the account file gets the old password back and the old login stays.
        before = self.root.read("/data/passwd.conf")
        os.unlink(self.root.path("/dev/passwd.conf"))
        os.mkdir(self.root.path("/dev/passwd.conf"))
        status, reply = self.password_change("n3w-Pass")
        self.assertEqual(status, 200)
        self.assertRegex(reply, r'^\{"Response":\{"Result":"Failed","Msg":"/dev/passwd\.conf could not be written: ')
        self.assertEqual(self.root.read("/data/passwd.conf"), before)
        self.assertEqual(self.post("count_profile", "")[0], 200)
        self.assertEqual(self.post("count_profile", "", krvtest.web_auth("operator", "n3w-Pass"))[0], 401)


def access_table_rows():
    """The access table's rows, read from its source: action -> (kind, method)."""
    with open(os.path.join(krvtest.SOURCE, "cgi", "access.cpp")) as f:
        text = f.read()
    return {a.strip(): (kind, method or "POST")
            for a, kind, method in re.findall(r'\{"([^"]+)", CGI_(\w+)(?:, CGI_BY_(\w+))?\}', text)}


def access_table_changes():
    """The actions the access table lists as changing something (an account's own password
    included)."""
    return {a for a, (kind, _) in access_table_rows().items() if kind != "READS"}


PROFILE = "abcdefghijklmno"


class EveryActionTest(FullDataTest):
    """Every changing action of the access table, on a full and on a read-only /data: one that
    saves a file answers Failed naming it (the live picture value, which camcored saves, names
    the setting) and sends the camera nothing; none leaves a file of /data changed."""

    # action: (query after the action, body, what a Failed answer names, or None: saves nothing in
    # /data). The query is sent after "action&".
    TABLE = {
        "post_media_audio": ("", "audio_switch=0", "/data/audio.conf"),
        "post_media_video": ("", "fps_1=25", "/data/video.conf"),
        "default_language": ("French", "", "/data/param.conf"),
        "post_language_conf": ("", "language=French", "/data/param.conf"),
        "get_image_default_conf": ("", "", "/data/image.conf"),
        "post_image_value": ("bright&7", "", "bright 7"),
        "post_image_conf": ("", "bright=50", "/data/image.conf"),
        "post_devinfo_conf": ("", "devname=Hall", "/data/devinfo.conf"),
        "post_ndi_info": ("", "ndi_name=Hall", "/data/ndi_config.conf"),
        "post_network_other_conf": ("", "rtsp_auth_en=1&visca_addr=2", "/data/netport.conf"),
        "post_network_info_conf": ("", "ipaddr=10.0.0.9", "/data/net.conf"),
        "post_user_conf": (None, None, "/data/passwd.conf"),
        "pan_tiltdrive_reset": ("", "", None),
        "ptzcmd": ("up&5&5", "", None),
        "osdcmd": ("menu", "", None),
        "navigate_mode": ("home", "", None),
        "post_ptz": ("", "ptzcmd=up&speed=5", None),
        "post_preset": ("", "preset=1&action=call", None),
        "post_preset_tour": ("", '{"timeinterval":10}', "/data/preset_tour.conf"),
        "set_preset_speed": ("presetSpd&s=12", "", None),
        "focus_range": ("1", "", None),
        "set_focus": ("afocus", "", None),
        "set_calibration": ("restore", "", None),
        "post_zoomfocus": ("", "action=zoomstop", None),
        "post_snapshot_conf": ("resolution=1", "", None),
        "standby": ("power=on", "", None),
        "get_vesko_reset": ("", "", None),
        "post_reboot": ("", "", None),
        "post_visca": ("", "visca=81010601FF&len=5", None),
        "post_booth": ("", "", None),
        "get_booth": ("", "", None),
        "booth_export": ("", "", None),
        "booth_umount": ("", "", None),
        "post_streaming": ("", "streaming=1", None),
        "set_overlay": ("right&1", "", None),
        "post_overlay_conf": ("", "osd_en=1", "/data/overlay.conf"),
        "write_path": ("", "path=/data/webcfg.conf&pan_speed=3", "/data/webcfg.conf"),
        "write_json_path": ("", '{"path":"%s/custom.json","data":{"n":5}}' % UPLOAD, UPLOAD + "/custom.json"),
        "writeColor": ("", "colormode=Dark&highlight=%23ff0000", "/data/color.conf"),
        "parserColor": ("", "path=%s/theme.conf" % UPLOAD, "/data/color.conf"),
        "https_switch": ("", "switch=on", "/data/https"),
        "post_log_pack": ("", "", None),
        "post_ir_info": ("", "ir_id=1", None),
        "get_switch_remote": ("", "switch=enable", None),
        "change_lens": ("", "", None),
        "net_port_sign": ("", "", None),
        "post_wyv": ("", "apn=x", "/data/wyv5g.conf"),
        "post_5g_reset": ("", "", None),
        "post_5g_upgrade": ("", "", None),
        "post_fota_upgrade": ("", "", None),
        "query_fota_upgrade": ("", "", None),
        "save_profile": ("", "profileName=P&quickSettings=1&videoSettings=1", "/data/profile_"),
        "remove_profile": ("", "profileId=" + PROFILE, "/data/profiles.conf"),
        "parser_profile": ("", "path=%s/import.conf" % UPLOAD, "/data"),
        "apply_profile": ("", "profileId=" + PROFILE, "/data/video.conf"),
        "post_udisk": ("", "type=Mount", None),
        "udisk_save_record": ("", "record_mode=1", "/data/record.conf"),
        "udisk_save_time": ("", "type=SyncNTP", None),
        "track_conf": ("", '{"automation":"tracking"}', "/data/track.conf"),
        "preset_tour_conf": ("", '{"interval":"10"}', "/data/preset_tour.conf"),
        "ctrl_mode_conf": ("", '{"tallymode":"on","compatibility":"on"}', "/data/webcfg.conf"),
        "set_ai_vip": ("vip=1", "", None),
    }

    # The answer of each action that saves nothing in /data: what it does (a camera command,
    # a flag under /dev) needs no room there. A string is the whole answer, a pattern its form.
    SUCCESS_DATA = re.compile(r'^\{"Response":\{"Result":"Success","data":\{"resolution":0x0,')
    ANSWERS = {
        "pan_tiltdrive_reset": SUCCESS, "ptzcmd": SUCCESS, "osdcmd": SUCCESS, "navigate_mode": SUCCESS,
        "post_ptz": SUCCESS, "post_preset": SUCCESS, "set_preset_speed": SUCCESS, "focus_range": SUCCESS,
        "set_focus": '{"Response":{"Result":"Success","data":{"mode":"afocus"}}}', "set_calibration": SUCCESS,
        "post_zoomfocus": SUCCESS, "post_snapshot_conf": re.compile(r"^<html>"), "standby": SUCCESS,
        "get_vesko_reset": SUCCESS, "post_reboot": SUCCESS, "post_visca": '{"Response":{"Result":"81010601FF"}}',
        "post_booth": SUCCESS_DATA, "get_booth": SUCCESS_DATA, "booth_export": SUCCESS, "booth_umount": SUCCESS,
        "post_streaming": SUCCESS, "set_overlay": SUCCESS, "post_log_pack": SUCCESS, "post_ir_info": SUCCESS,
        "get_switch_remote": SUCCESS, "change_lens": SUCCESS, "net_port_sign": SUCCESS, "post_5g_reset": SUCCESS,
        "post_5g_upgrade": SUCCESS, "post_fota_upgrade": SUCCESS, "query_fota_upgrade": '{"Response":{"Result":"0"}}',
        "post_udisk": SUCCESS, "udisk_save_time": SUCCESS, "set_ai_vip": '{"Response":{"Result":"Success","Code":200}}',
    }

    def setUp(self):
        super().setUp()
        # The AI program's verdict on the VIP picture, which set_ai_vip reads.
        self.root.write("/dev/vip_feature", "0\n")
        for name, text in (("audio.conf", 'audio_switch = "1"\n'), ("param.conf", 'language = "English"\n'
                                                                     'default_language = "English"\n'),
                           ("overlay.conf", 'osd_en = "0"\n'), ("ndi_config.conf", 'ndi_name = "Cam"\n'),
                           ("record.conf", 'record_mode = "0"\n'), ("wyv5g.conf", 'apn = "y"\n'),
                           ("color.conf", 'colormode = "Light"\n'), ("https.conf", ""),
                           ("track.conf", 'common.track = "0"\ncommon.track_mode = "tracking"\n'),
                           ("webcfg.conf", 'pan_speed = "10"\ncompatibility = "0"\n'),
                           ("profiles.conf", 'name.%s = "Stored"\npath.%s = "/data/profile_%s.conf"\n'
                            % (PROFILE, PROFILE, PROFILE)),
                           ("profile_%s.conf" % PROFILE, 'profileName = "Stored"\nvideoSettings.fps_1 = "25"\n'),
                           ("system.conf", 'tallymode = "1"\n'),
                           ("https.conf", ""), ("https_switch", "")):
            self.root.write("/data/" + name, text)
        # TLS off, with a certificate and key in place to switch it on with.
        key, cert = self.root.path("/sim/key.pem"), self.root.path("/sim/cert.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=camera"], check=True, capture_output=True)
        self.root.write("/data/server.pem", self.root.read("/sim/key.pem") + self.root.read("/sim/cert.pem"), 0o600)
        os.makedirs(self.root.path("/home/www/css"), exist_ok=True)
        self.root.write("/home/image_default.conf", 'bright = "7"\n')
        # The web files a writer may change (the JSON and colour files of the upload folder)
        # lie on a small file system of their own, filled and made read-only with /data.
        upload = self.root.path(UPLOAD)
        keep = {n: self.root.read(UPLOAD + "/" + n) for n in os.listdir(upload)}
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", upload], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", upload])
        for n, text in keep.items():
            self.root.write(UPLOAD + "/" + n, text)
        self.root.write(UPLOAD + "/custom.json", '{"n": 1}\n')
        self.root.write(UPLOAD + "/theme.conf", 'highlight = "#ff0000"\n')

    def start_web(self):
        """The camera's loopback stand-in refuses picture settings as camcored does when it
        cannot save them."""
        self.loop_log = self.root.path("/sim/loopback.log")
        self.start(["/usr/bin/python3", os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py"),
                    self.loop_log, "--answer", "88 01 04 A1 00 00 XX XX FF=90 61 41 FF"], name="loopback")
        krvtest.wait_log(self.loop_log, r"^ready$")
        self.start([LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                   cwd=self.root.path("/home/lighttpd/sbin"))
        krvtest.wait_port(80)

    MARK = "81 09 00 02 FF"

    def settled_frames(self):
        """The loopback log once every frame sent before now is in it: the frames of an action
        that answered before its datagrams were logged come before a mark sent now, which
        waits for its own line."""
        marks = self.root.read("/sim/loopback.log").count(self.MARK)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex(self.MARK.replace(" ", "")), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.root.read("/sim/loopback.log").count(self.MARK) > marks, 10,
                           "the loopback's mark")
        return self.root.read("/sim/loopback.log")

    def web_files(self):
        return {n: self.root.read(UPLOAD + "/" + n) for n in sorted(os.listdir(self.root.path(UPLOAD)))
                if n != "filler"}

    def act(self, action):
        query, body, _ = self.TABLE[action]
        if body is None:
            return self.password_change("n3w-Pass")
        program = "aicgi" if action == "set_ai_vip" else "webcgi"
        url = action + ("&" + query if query else "")
        if access_table_rows()[action][1] == "GET":
            # A command taken by GET carries its parameters in the query.
            url += "&" + body if body else ""
            send = []
        else:
            send = ["-X", "POST", "--data-binary", body]
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "30"] + self.auth +
                           send + ["http://127.0.0.1/cgi-bin/%s?%s" % (program, url)],
                           capture_output=True, timeout=40)
        status, _, out = krvtest.http_split(r.stdout)
        return status, out.decode(errors="replace")

    # The cases of the class it builds on run there.
    test_full_data_answers_failed_until_space_is_freed = None
    test_read_only_data_answers_failed_until_writable = None
    test_password_change_undone_when_its_running_copy_cannot_be_written = None

    def test_the_table_holds_every_changing_action(self):
        self.assertEqual(set(self.TABLE), access_table_changes())
        # Every action has the answer it must give: Failed naming what it could not save, or its own.
        self.assertEqual({a for a, row in self.TABLE.items() if row[2] is None}, set(self.ANSWERS))

    def check_every_action(self, reason):
        for action in sorted(self.TABLE):
            _, _, names = self.TABLE[action]
            with self.subTest(action=action, reason=reason):
                before = data_files(self.root), self.web_files()
                frames = self.settled_frames()
                status, reply = self.act(action)
                if os.environ.get("KRV_SHOW"):
                    print("%s -> %s %s" % (action, status, reply[:200]))
                if action == "remove_profile" and reason.startswith("No space") and reply == SUCCESS:
                    # A removal needs no room: it is made on a full /data, whole, and frees
                    # room, which is taken up again for the next action.
                    self.assertNotIn("profile_%s.conf" % PROFILE, data_files(self.root))
                    self.assertNotIn(PROFILE, self.root.read("/data/profiles.conf"))
                    self.fill()
                    continue
                self.assertEqual((data_files(self.root), self.web_files()), before, reply)
                self.assertEqual(status, 200, reply)
                if names is None:
                    want = self.ANSWERS[action]
                    if isinstance(want, str):
                        self.assertEqual(reply, want)
                    else:
                        self.assertRegex(reply, want)
                else:
                    self.assertRegex(reply, r'^\{"Response":\{"Result":"Failed","Msg":"%s' % re.escape(names))
                    # Nothing went to the camera, but the live picture value, which the camera
                    # itself saves and refused.
                    if action != "post_image_value":
                        self.assertEqual(self.settled_frames().replace(self.MARK + "\n", ""),
                                         frames.replace(self.MARK + "\n", ""))

    def test_full_data(self):
        self.fill()
        krvtest.fill_file(self.root.path(UPLOAD + "/filler"))
        self.check_every_action("No space left on device")

    def test_read_only_data(self):
        for folder in ("/data", UPLOAD):
            subprocess.run(["mount", "-o", "remount,ro", self.root.path(folder)], check=True)
        self.check_every_action("Read-only file system")


class LiveValueTest(onvif_values.OnvifCameraValues):
    """The live picture value against camcored itself, with the other doors that read it: on a
    full /data, a web post_image_value that camcored cannot save answers
    Failed and leaves the value that was live before it (set over the SDK after a VISCA set),
    as VISCA's inquiry, ONVIF's GetImagingSettings and the image library read it."""

    # The cases of the class it builds on run there.
    test_imaging_values_are_the_cameras = None
    test_setting_refused_on_a_full_data_leaves_the_live_value = None
    test_encoder_settings_are_saved_or_refused = None
    test_moves_reach_the_microcontroller_as_whole_frames = None

    def setUp(self):
        if os.environ.get("KRV_OWN_MOUNT_NS") != "1":
            raise krvtest.unittest.SkipTest("needs root for a mount namespace of its own")
        if not (os.path.exists(LIGHTTPD) and CURL):
            raise krvtest.unittest.SkipTest("lighttpd or curl missing")
        super().setUp()
        webroot.install(self.root.dir, krvtest.BIN)

    def web_value(self, name, value):
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "30"] + krvtest.web_auth("admin", "tulip") +
                           ["http://127.0.0.1/cgi-bin/webcgi?post_image_value&%s&%s" % (name, value)],
                           capture_output=True, timeout=40)
        return r.stdout.decode(errors="replace")

    def assert_live(self, udp, value):
        self.ask(udp, "81 09 04 A1 FF", [r"90 50 00 00 00 %02X FF" % value])
        self.assertEqual(self.reported("Brightness"), value)

    def test_a_refused_web_value_leaves_the_live_one(self):
        data = self.small_data()
        self.up()
        krvtest.wait_port(80, timeout=60)
        krvtest.wait_port(5556, onvif_values.CAMERA, timeout=60)
        udp = Client("udp", 1259)
        self.addCleanup(udp.close)
        # 11 over VISCA, then 9 over the SDK: the SDK's value is live, saved and read by every door.
        self.ask(udp, "81 01 04 A1 00 00 00 0B FF", onvif_values.ACK_DONE)
        self.wait_conf("/data/image.conf", "bright", "11")
        sdk = SdkClient()
        self.addCleanup(sdk.close)
        self.assertEqual(sdk.ask(0x1061, sdk_body(0x1001, u32(9, 7, 7, 7)))["body"], "00000000")
        self.wait_conf("/data/image.conf", "bright", "9")
        self.assert_live(udp, 9)
        applied = self.applied_brightness()

        filler = self.fill(data)
        self.assertRegex(self.web_value("bright", "3"),
                         r'^\{"Response":\{"Result":"Failed","Msg":"bright 3 could not be saved')
        self.assert_live(udp, 9)
        self.assertEqual(self.applied_brightness(), applied)
        self.assertEqual(self.conf_value("/data/image.conf", "bright"), "9")
        os.unlink(filler)
        # Once /data takes it again, the web's value is live and saved.
        self.assertEqual(self.web_value("bright", "3"), SUCCESS)
        self.wait_conf("/data/image.conf", "bright", "3")
        self.assert_live(udp, 3)


class KilledImportTest(CameraTest):
    """A profile import killed between the renames of its files: camcored's next start
    completes it, so every file holds the profile's values, and no new file is left aside;
    killed before its files were committed, the old values stay."""

    NEW = {"audio.conf": {"audio_switch": "0", "samplerate": "44.1"},
           "video.conf": {"fps_1": "25", "gop_1": "50"},
           "netport.conf": {"udpport": "1300", "visca_addr": "3"},
           "devinfo.conf": {"devname": "Booth"}}
    GROUP = {"audio.conf": "audioSettings", "video.conf": "videoSettings", "netport.conf": "networkSettings",
             "devinfo.conf": "deviceSettings"}

    def setUp(self):
        super().setUp()
        if not STRACE or subprocess.run([STRACE, "-f", "-qq", "-o", "/dev/null", "true"]).returncode != 0:
            self.skipTest("strace missing or not allowed to trace")
        self.root.write("/home/conf_copy_file", "")  # the first-start restore is done
        for name in list(self.NEW) + ["passwd.conf"]:
            self.root.write("/data/" + name, factory(name))
        self.old = {name: self.values(name) for name in self.NEW}
        for name, values in self.NEW.items():
            for key, value in values.items():
                self.assertNotEqual(self.old[name][key], value, key)
        lines = ['profileName = "Kill"\n'] + ['%s.%s = "%s"\n' % (self.GROUP[n], k, v)
                                              for n, values in self.NEW.items() for k, v in values.items()]
        self.root.write(UPLOAD + "/kill.conf", "".join(lines))

    def values(self, name):
        text = self.root.read("/data/" + name)
        return {k: re.search(r'(?m)^%s = "(.*)"$' % k, text).group(1) for k in self.NEW[name]}

    def import_killed_at_rename(self, n):
        body = b"path=" + UPLOAD.encode() + b"/kill.conf"
        env = {"KRV_ROOT": self.root.dir, "PATH": "/usr/bin:/bin", "REQUEST_METHOD": "POST",
               "QUERY_STRING": "parser_profile", "CONTENT_TYPE": "application/x-www-form-urlencoded",
               "CONTENT_LENGTH": str(len(body)), "REMOTE_USER": "admin"}
        r = subprocess.run([STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                            "-e", "inject=rename:signal=SIGKILL:when=%d" % n, WEBCGI],
                           input=body, env=env, capture_output=True, timeout=60)
        self.assertNotEqual(r.returncode, 0, "webcgi was not killed")

    def aside(self):
        return [n for n in os.listdir(self.root.path("/data")) if n.startswith(".")]

    def restart_camera(self):
        self.start_camera()
        self.wait_started(timeout=60)

    def test_killed_between_renames_ends_all_new(self):
        # The first rename puts the list of renames in place; the third is the second file's.
        self.import_killed_at_rename(3)
        now = {name: self.values(name) for name in self.NEW}
        self.assertTrue(any(now[n] == self.NEW[n] for n in self.NEW) and any(now[n] == self.old[n] for n in self.NEW),
                        "the kill did not fall between the renames: %r" % now)
        self.assertNotEqual(self.aside(), [])
        self.restart_camera()
        self.assertEqual({name: self.values(name) for name in self.NEW}, self.NEW)
        self.assertEqual(self.aside(), [])

    def test_killed_before_the_commit_keeps_all_old(self):
        self.import_killed_at_rename(1)
        self.assertNotEqual(self.aside(), [])
        self.restart_camera()
        self.assertEqual({name: self.values(name) for name in self.NEW}, self.old)
        self.assertEqual(self.aside(), [])
        # The upload stayed where it was: the import can be made again, and then it takes whole.
        self.assertTrue(self.root.exists(UPLOAD + "/kill.conf"))


if __name__ == "__main__":
    krvtest.main()
