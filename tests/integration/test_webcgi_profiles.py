"""Settings profiles through the real web server: lighttpd runs webcgi, curl is the browser,
the command loopback's stand-in (tools/sim/camera_loopback.py) logs the camera commands. A
profile captures the parameter records and settings files of a device root, is catalogued,
counted, downloaded, removed, applied (the preset first, then the image commands 0.2 s apart)
and imported from the upload folder; a file outside the upload folder is refused and stays."""
import os
import re
import shutil
import socket
import struct
import subprocess
import threading
import time

import krvtest
import webroot

SKIP = 77
WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")

SUCCESS = '{"Response":{"Result":"Success"}}'
PARAMETER_ERROR = '{"Response":{"Result":"Parameter Error"}}'
MARK = "7E 7E 7E FF"
UPLOAD = "/tmp/web_upload"

IMAGE_KEYS = ["blackwhite_mode", "luminance", "contrast", "sharpness", "imageOrientation", "ptzport", "udpport",
              "aemode", "expcomp_mode", "expcomp_level", "backlight", "antiflicker", "cambright", "gainLimit", "gain",
              "meter", "drc", "shutter", "iris", "wbmode", "rgaintuning", "bgaintuning", "rgain", "bgain",
              "saturation", "hue", "colortemp", "noise3d", "noise2d", "focusmode", "focusregion", "focussense",
              "focuslimit", "furthestpos", "nearestpos", "focus_mode_status", "presetautoscan", "presetfreeze",
              "presetinspection", "tallymode", "trackbox", "autotrack", "digitalzoom", "motionsync",
              "inversionMode"]


def settings(text):
    """(key, value) pairs of a settings file's text, in order."""
    out = []
    for line in text.splitlines():
        m = re.match(r'^([A-Za-z][^=]*?)\s*=\s*"?(.*?)"?$', line)
        if m:
            out.append((m.group(1), m.group(2)))
    return out


class ProfilesTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.auth = self.root.web_login()
        self.start_web()
        self.write_camera_state()

    def write_camera_state(self):
        # luminance contrast sharpness sharpness_mode blackwhite_mode gamma style flip_h flip_v ccm
        self.root.write("/dev/krv_image.dat", struct.pack("<10i", 7, 8, 9, 1, 0, 2, 3, 2, 3, 0))
        # priority mode shutter iris bright expcomp_switch expcomp_level backlight gain_limit
        # manual_gain antiflicker drc meter wdr
        self.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 0, 1, 12, 5, 6, 2, 7, 3, 10, 4, 1, 2, 1, 0))
        # wb awb_sens rgain bgain rgain_tuning bgain_tuning saturation hue temperature len
        self.root.write("/dev/krv_color.dat", struct.pack("<10i", 1, 0, 40, 50, 3, 4, 6, 7, 55, 0))
        self.root.write("/dev/krv_noise_reduction.dat", struct.pack("<4i", 0, 2, 3, 0))
        # autofocus_mode af_sensitivity af_region dzoom focus_limit_en far near
        self.root.write("/dev/krv_autofocus_mode.dat", struct.pack("<7i", 1, 2, 1, 0, 1, 35, 3))
        # auto_scan tally freeze inspection track_en track_box dzoom_mode dzoom_limit motionsync inversion
        self.root.write("/data/krv_arm_menu.dat", struct.pack("<10i", 3, 2, 3, 2, 3, 2, 0, 1, 3, 0))
        self.root.write("/data/netport.conf", 'ptzport = "5678"\nudpport = "1259"\nfreedmode = "off"\n')
        self.root.write("/data/param.conf", 'default_language = "English"\nfocus_mode_status = "lock"\n')
        self.root.write("/data/video.conf", 'size_1 = "PIC_HD1080"\nbright = "5"\nfps_1 = "30"\n')
        self.root.write("/data/audio.conf", 'audio_switch = "0"\nsamplerate = "48"\n')
        self.root.write("/data/net.conf", "ipaddr=192.168.1.88\nnetmask=255.255.255.0\n")
        self.root.write("/data/devinfo.conf", 'devname = "Stage"\ndevid = "1"\n')

    # ---- helpers ----

    def frames(self):
        with open(self.loop_log) as f:
            return [l.strip() for l in f if l.strip() != "ready"]

    def sent_by(self, action):
        before = len(self.frames())
        result = action()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex(MARK.replace(" ", "")), ("127.0.0.1", 1259))
        got = krvtest.wait_until(lambda: MARK in self.frames()[before:] and self.frames()[before:], 10, "the marker")
        return result, got[:got.index(MARK)]

    def post(self, action, body):
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "60"] + self.auth +
                           ["-X", "POST", "--data-binary", body, "http://127.0.0.1/cgi-bin/webcgi?" + action],
                           capture_output=True, timeout=70)
        status, _, out = krvtest.http_split(r.stdout)
        return status, out.decode()

    def save(self, body):
        status, reply = self.post("save_profile", body)
        self.assertEqual(status, 200)
        m = re.fullmatch(r'\{"Response":\{"Result":"Success","profileId":"([a-z0-9]{15})"\}\}', reply)
        self.assertIsNotNone(m, reply)
        return m.group(1)

    def catalogue(self):
        return settings(self.root.read("/data/profiles.conf")) if self.root.exists("/data/profiles.conf") else []

    # ---- capture and catalogue ----

    def test_save_count_download_remove(self):
        # Without a name nothing is written.
        self.assertEqual(self.post("save_profile", "imageSettings=1"), (200, PARAMETER_ERROR))
        self.assertEqual(self.post("count_profile", ""), (200, 'count="0"\n'))

        plain = self.save("profileName=Plain&imageSettings=1")
        text = self.root.read("/data/profile_%s.conf" % plain)
        pairs = settings(text)
        self.assertEqual(pairs[0], ("profileName", "Plain"))
        self.assertEqual([k for k, _ in pairs[1:]], ["imageSettings." + k for k in IMAGE_KEYS])
        values = dict(pairs)
        for key, want in (("luminance", "7"), ("contrast", "8"), ("imageOrientation", "2"), ("ptzport", "5678"),
                          ("aemode", "1"), ("cambright", "6"), ("gain", "4"), ("shutter", "12"), ("rgain", "40"),
                          ("colortemp", "55"), ("noise3d", "3"), ("noise2d", "2"), ("focusregion", "1"),
                          ("focussense", "2"), ("furthestpos", "35"), ("focus_mode_status", "lock"),
                          ("presetfreeze", "3"), ("tallymode", "2"), ("digitalzoom", "1")):
            self.assertEqual(values["imageSettings." + key], want, key)
        self.assertTrue(text.startswith('profileName = "Plain"\nimageSettings.blackwhite_mode = "0"\n'), text)
        self.assertEqual(self.catalogue(), [])

        # Two quick saves at the same moment: two identifiers, two files.
        ids = {}
        bodies = {"quick": "profileName=Quick&quickSettings=1&videoSettings=1&networkSettings=1",
                  "other": "profileName=Other&quickSettings=&profilePreset=4&deviceSettings=1&audioSettings=1"}
        savers = [threading.Thread(target=lambda k=k: ids.__setitem__(k, self.save(bodies[k]))) for k in bodies]
        for t in savers:
            t.start()
        for t in savers:
            t.join()
        quick, other = ids["quick"], ids["other"]
        self.assertNotEqual(quick, other)
        # Each save appends its four catalogue lines at once; which save came first is open.
        cat = self.catalogue()
        blocks = sorted([cat[0:4], cat[4:8]], key=lambda b: b[0][1])
        self.assertEqual(blocks, [
            [("name." + other, "Other"), ("path." + other, "/data/profile_%s.conf" % other),
             ("preset." + other, "4"), ("desc." + other, "audioSettings,deviceSettings")],
            [("name." + quick, "Quick"), ("path." + quick, "/data/profile_%s.conf" % quick),
             ("preset." + quick, "unset"), ("desc." + quick, "videoSettings,networkSettings,ipcfgSettings")]])
        self.assertEqual(len(cat), 8)
        self.assertEqual(settings(self.root.read("/data/profile_%s.conf" % quick)), [
            ("profileName", "Quick"), ("quickSettings", "true"), ("videoSettings.size_1", "PIC_HD1080"),
            ("videoSettings.fps_1", "30"), ("networkSettings.ptzport", "5678"), ("networkSettings.udpport", "1259"),
            ("networkSettings.freedmode", "off"), ("ipcfgSettings.ipaddr", "192.168.1.88"),
            ("ipcfgSettings.netmask", "255.255.255.0")])
        self.assertEqual(self.post("count_profile", ""), (200, 'count="2"\n'))

        # The current settings without saving them.
        self.assertEqual(self.post("download_profilemenu", "profileName=Now&deviceSettings=1"),
                         (200, 'profileName="Now"\ndeviceSettings.devname="Stage"\n'))
        self.assertEqual(self.post("download_profilemenu", ""), (200, ""))

        # A catalogued profile with its catalogue values first.
        status, body = self.post("download_quick_profile", "profileId=" + other)
        self.assertEqual(status, 200)
        self.assertEqual(body, 'profileName="Other"\nprofilePreset="4"\nquickSettings="true"\n'
                               'audioSettings.audio_switch="0"\naudioSettings.samplerate="48"\n'
                               'deviceSettings.devname="Stage"\n')
        self.assertEqual(self.post("download_quick_profile", ""), (404, PARAMETER_ERROR))
        self.assertEqual(self.post("download_quick_profile", "profileId=" + plain), (404, PARAMETER_ERROR))

        # Removal takes the four lines and the file; an unknown identifier changes nothing.
        self.assertEqual(self.post("remove_profile", "profileId=" + quick), (200, SUCCESS))
        self.assertFalse(self.root.exists("/data/profile_%s.conf" % quick))
        self.assertEqual([k for k, _ in self.catalogue()], [k + "." + other for k in ("name", "path", "preset",
                                                                                      "desc")])
        self.assertEqual(self.post("remove_profile", "profileId=nosuchprofile12"), (200, SUCCESS))
        self.assertEqual(self.post("remove_profile", ""), (404, PARAMETER_ERROR))
        # The plain profile, which no catalogue entry names, was kept only until the next save.
        self.assertFalse(self.root.exists("/data/profile_%s.conf" % plain))
        self.assertEqual(self.post("count_profile", ""), (200, 'count="1"\n'))

    # ---- apply ----

    def image_frames(self, profile_file):
        """The frames of the image commands of a profile, each asked for on its own."""
        skip = {"ptzport", "udpport", "httpport", "focuslimit", "furthestpos", "nearestpos", "focus_mode_status"}
        want = []
        for key, value in settings(self.root.read(profile_file)):
            if not key.startswith("imageSettings.") or key.split(".", 1)[1] in skip:
                continue
            url = "http://127.0.0.1/cgi-bin/webcgi?post_image_value&%s&%s" % (key.split(".", 1)[1], value)
            _, frames = self.sent_by(lambda: subprocess.run([CURL, "-s", "-d", ""] + self.auth + [url],
                                                            capture_output=True, timeout=30))
            want += frames
        return want

    def test_apply_replays_preset_then_image_commands(self):
        pid = self.save("profileName=Full&quickSettings=1&profilePreset=5&imageSettings=1&audioSettings=1")
        path = "/data/profile_%s.conf" % pid
        expected = self.image_frames(path)
        self.assertGreater(len(expected), 30)

        # The camera changed since: the apply brings the saved values back.
        self.root.write("/data/netport.conf", 'ptzport = "9999"\nudpport = "1"\nfreedmode = "off"\n')
        self.root.write("/data/audio.conf", 'audio_switch = "1"\nsamplerate = "16"\n')
        t0 = time.monotonic()
        (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=" + pid))
        took = time.monotonic() - t0
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(frames[0], "81 0A 04 3F 02 05 00 FF")
        self.assertEqual(frames[1:-2], expected)
        # far 35 and near 3 with the limit on: far capped at 20.
        self.assertEqual(frames[-2:], ["81 0A 11 42 01 14 03 FF", "81 0A 04 68 02 FF"])
        self.assertTrue(self.root.exists("/dev/mfocus_lock"))
        self.assertGreater(took, 38 * 0.2 - 0.3)  # one command at a time, 0.2 s apart
        self.assertEqual(self.root.read("/data/netport.conf"),
                         'ptzport = "5678"\nudpport = "1259"\nfreedmode = "off"\n')
        self.assertEqual(self.root.read("/data/audio.conf"), 'audio_switch = "0"\nsamplerate = "48"\n')

        # Missing parameter or catalogue entry.
        self.assertEqual(self.post("apply_profile", ""), (404, PARAMETER_ERROR))
        self.assertEqual(self.post("apply_profile", "profileId=nosuchprofile12"), (404, PARAMETER_ERROR))
        # The file is gone: the preset frame still goes out first, then the path failure.
        os.remove(self.root.path(path))
        (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=" + pid))
        self.assertEqual((status, body), (404, '{"Response":{"Result":"Path %s Not Found"}}' % path))
        self.assertEqual(frames, ["81 0A 04 3F 02 05 00 FF"])

    def test_apply_without_preset_and_with_unlock(self):
        pid = self.save("profileName=NoPreset&quickSettings=1&deviceSettings=1")
        self.root.write("/data/devinfo.conf", 'devname = "Changed"\ndevid = "1"\n')
        (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=" + pid))
        self.assertEqual((status, body, frames), (200, SUCCESS, []))  # preset "unset": no recall
        self.assertEqual(self.root.read("/data/devinfo.conf"), 'devname = "Stage"\ndevid = "1"\n')

        # A hand-made image group: no row for presetautoscan, the lens unlocked, limits off.
        self.root.write("/data/profile_handmade0000001.conf",
                        'imageSettings.presetautoscan = "3"\nimageSettings.focus_mode_status = "unlock"\n'
                        'imageSettings.focuslimit = "0"\nimageSettings.furthestpos = "7"\n'
                        'imageSettings.nearestpos = "2"\nimageSettings.httpport = "8080"\n')
        with open(self.root.path("/data/profiles.conf"), "a") as f:
            f.write('path.handmade0000001 = "/data/profile_handmade0000001.conf"\npreset.handmade0000001 = "x"\n')
        self.root.write("/data/netport.conf", 'httpport = "80"\n')
        (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=handmade0000001"))
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(frames, ["81 0A 11 42 00 07 02 FF", "81 0A 04 68 03 FF"])
        self.assertTrue(self.root.exists("/dev/mfocus_unlock"))
        self.assertEqual(self.root.read("/data/netport.conf"), 'httpport = "8080"\n')

    # ---- import ----

    def upload(self, name, text):
        return self.root.write(UPLOAD + "/" + name, text)

    def test_import_of_uploaded_files(self):
        self.upload("quick.conf", 'profileName = "Imported"\nprofilePreset = "3"\nquickSettings = "true"\n'
                                  'audioSettings.audio_switch = "1"\nnotagroup.key = "1"\n'
                                  'deviceSettings.devname = "Booth"\n')
        (status, body), frames = self.sent_by(
            lambda: self.post("parser_profile", "path=%s/quick.conf" % UPLOAD))
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(frames, ["81 0A 04 3F 02 03 00 FF"])
        self.assertEqual(self.root.read("/data/audio.conf"), 'audio_switch = "1"\nsamplerate = "48"\n')
        self.assertEqual(self.root.read("/data/devinfo.conf"), 'devname = "Booth"\ndevid = "1"\n')
        self.assertFalse(self.root.exists(UPLOAD + "/quick.conf"))
        cat = self.catalogue()
        self.assertEqual(len(cat), 4)
        pid = cat[0][0].split(".", 1)[1]
        self.assertEqual(cat, [("name." + pid, "Imported"), ("path." + pid, "/data/profile_%s.conf" % pid),
                               ("preset." + pid, "3"), ("desc." + pid, "audioSettings,deviceSettings")])
        self.assertIn('audioSettings.audio_switch = "1"', self.root.read("/data/profile_%s.conf" % pid))

        # Without quickSettings the profile is applied and not kept: no catalogue entry would
        # ever name it.
        self.upload("plain.conf", 'profileName = "P"\nvideoSettings.fps_1 = "25"\n')
        before = set(os.listdir(self.root.path("/data")))
        self.assertEqual(self.post("parser_profile", "path=%s/plain.conf" % UPLOAD), (200, SUCCESS))
        self.assertEqual(set(os.listdir(self.root.path("/data"))), before)
        self.assertFalse(self.root.exists(UPLOAD + "/plain.conf"))
        self.assertIn('fps_1 = "25"', self.root.read("/data/video.conf"))
        self.assertEqual(len(self.catalogue()), 4)

    def data_files(self):
        return {n: self.root.read("/data/" + n) for n in sorted(os.listdir(self.root.path("/data")))
                if os.path.isfile(self.root.path("/data/" + n))}

    def test_profile_with_one_bad_value_is_refused_whole(self):
        # Each profile holds good values for three files and one value its file cannot hold:
        # the answer names that key, nothing is sent, no file of /data changes, and the upload
        # is not taken over (neither filed nor catalogued).
        good = ('profileName = "Bad"\nprofilePreset = "3"\nquickSettings = "true"\n'
                'audioSettings.audio_switch = "1"\ndeviceSettings.devname = "Booth"\n'
                'imageSettings.luminance = "4"\n')
        cases = [('videoSettings.fps_1 = "9999"', "fps_1: not in 1-60"),
                 ('videoSettings.bps_1 = "abc"', "bps_1: not a number"),
                 ('networkSettings.httpport = "abc"', "httpport: not a number"),
                 ('networkSettings.rtsp_auth_en = "7"', "rtsp_auth_en: not in 0-1"),
                 ('networkSettings.onvif_en = "-5"', "onvif_en: not in 0-1"),
                 ('imageSettings.httpport = "-1"', "httpport: not in 1-65535"),
                 ('ipcfgSettings.ipaddr = "10.0.0.300"', "ipaddr: ")]
        self.root.write("/data/devinfo.conf", 'devname = "Hall"\n')
        before = self.data_files()
        for line, why in cases:
            with self.subTest(line=line):
                self.upload("bad.conf", good + line + "\n")
                (status, body), frames = self.sent_by(
                    lambda: self.post("parser_profile", "path=%s/bad.conf" % UPLOAD))
                self.assertEqual(status, 200)
                self.assertRegex(body, r'^\{"Response":\{"Result":"Failed","Msg":"%s.*\(profile not applied\)"\}\}$'
                                 % re.escape(why))
                self.assertEqual(frames, [])
                self.assertEqual(self.data_files(), before)
                self.assertTrue(self.root.exists(UPLOAD + "/bad.conf"))
        # The same profile without its bad line is applied.
        self.upload("good.conf", good)
        self.assertEqual(self.post("parser_profile", "path=%s/good.conf" % UPLOAD), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/devinfo.conf"), 'devname = "Booth"\n')
        # A stored profile whose file was changed to hold a bad value is refused the same way
        # (after its preset, which goes out before the file is read).
        pid = self.save("profileName=Q&quickSettings=1&profilePreset=2&videoSettings=1")
        path = "/data/profile_%s.conf" % pid
        self.root.write(path, self.root.read(path).replace('videoSettings.fps_1 = "30"', 'videoSettings.fps_1 = "0"'))
        before = self.data_files()
        (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=" + pid))
        self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":"fps_1: not in 1-60 '
                                               '(profile not applied)"}}'))
        self.assertEqual(frames, ["81 0A 04 3F 02 02 00 FF"])
        self.assertEqual(self.data_files(), before)

    def test_save_with_a_name_the_file_cannot_hold_stores_nothing(self):
        for name in ("a%0D%0Ab", "a%0Ab", 'say%22hi%22', "back%5C"):
            with self.subTest(name=name):
                status, body = self.post("save_profile", "profileName=%s&quickSettings=1&videoSettings=1" % name)
                self.assertEqual(status, 200)
                self.assertRegex(body, r'^\{"Response":\{"Result":"Failed","Msg":"profileName: .*\(profile not saved\)"\}\}$')
                self.assertEqual([n for n in os.listdir(self.root.path("/data")) if n.startswith("profile")], [])

    def test_import_refuses_files_outside_the_upload_folder(self):
        secret = 'username = "admin"\nadmin = "secret"\naudioSettings.audio_switch = "1"\n'
        self.root.write("/data/passwd.conf", secret)
        os.makedirs(self.root.path(UPLOAD + "/sub"))
        os.symlink(self.root.path("/data/passwd.conf"), self.root.path(UPLOAD + "/link.conf"))
        os.link(self.root.path("/data/passwd.conf"), self.root.path(UPLOAD + "/hard.conf"))
        for path in ("/data/passwd.conf", UPLOAD + "/../../data/passwd.conf", UPLOAD + "/link.conf", UPLOAD + "/hard.conf",
                     UPLOAD + "/sub", UPLOAD + "/missing.conf", UPLOAD, "passwd.conf"):
            with self.subTest(path=path):
                (status, body), frames = self.sent_by(lambda: self.post("parser_profile", "path=" + path))
                self.assertEqual((status, body), (404, '{"Response":{"Result":"Path %s Not Found"}}' % path))
                self.assertEqual(frames, [])
        self.assertEqual(self.root.read("/data/passwd.conf"), secret)
        self.assertEqual(self.root.read("/data/audio.conf"), 'audio_switch = "0"\nsamplerate = "48"\n')
        self.assertEqual(self.catalogue(), [])
        self.assertEqual([n for n in os.listdir(self.root.path("/data")) if n.startswith("profile_")], [])
        self.assertEqual(self.post("parser_profile", ""), (404, PARAMETER_ERROR))

    def test_catalogue_cannot_point_at_other_files(self):
        """The catalogue names only profile files: the page cannot repoint an entry, and an entry
        that names anything else is neither read, applied nor deleted."""
        secret = 'username = "admin"\nuserpasswd = "tulip"\naudioSettings.audio_switch = "1"\n'
        self.root.write("/data/passwd.conf", secret)
        # A file beside the device root, which "/../" would reach in simulation.
        escape = os.path.basename(self.root.dir) + ".outside.conf"
        outside = os.path.normpath(self.root.write("/../" + escape, 'audioSettings.audio_switch = "1"\n'))
        self.addCleanup(os.unlink, outside)
        pid = self.save("profileName=Q&quickSettings=1&audioSettings=1")
        own = "/data/profile_%s.conf" % pid
        # The page's write of the catalogue leaves the path entry alone.
        self.assertEqual(self.post("write_path", "path=/data/profiles.conf&path.%s=/data/passwd.conf&name.%s=R"
                                   % (pid, pid)), (200, SUCCESS))
        cat = dict(self.catalogue())
        self.assertEqual((cat["path." + pid], cat["name." + pid]), (own, "R"))
        # Entries planted by other means: another file of /data, an escape from the device
        # root, a link named like a profile file, a folder.
        link = "/data/profile_linklinklink001.conf"
        os.symlink(self.root.path("/data/passwd.conf"), self.root.path(link))
        os.makedirs(self.root.path("/data/profile_folderfolder001.conf"))
        # A second name (hard link) of the account file, named like a profile file.
        hard = "/data/profile_hardlinkhard001.conf"
        os.link(self.root.path("/data/passwd.conf"), self.root.path(hard))
        planted = {"aaaaaaaaaaaaaa1": "/data/passwd.conf", "aaaaaaaaaaaaaa2": "/data/../../" + escape,
                   "aaaaaaaaaaaaaa3": "/data/profile_%s.conf/../passwd.conf" % pid, "aaaaaaaaaaaaaa4": link,
                   "aaaaaaaaaaaaaa5": "/data/profile_folderfolder001.conf", "aaaaaaaaaaaaaa6": hard}
        with open(self.root.path("/data/profiles.conf"), "a") as f:
            for i, path in planted.items():
                f.write('name.%s = "X"\npath.%s = "%s"\npreset.%s = "unset"\n' % (i, i, path, i))
        for i, path in planted.items():
            with self.subTest(path=path):
                status, body = self.post("download_quick_profile", "profileId=" + i)
                self.assertEqual((status, body), (200, 'profileName="X"\nprofilePreset="unset"\nquickSettings="true"\n'))
                (status, body), frames = self.sent_by(lambda: self.post("apply_profile", "profileId=" + i))
                self.assertEqual((status, body, frames),
                                 (404, '{"Response":{"Result":"Path %s Not Found"}}' % path, []))
                self.assertEqual(self.post("remove_profile", "profileId=" + i), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/passwd.conf"), secret)
        with open(outside) as f:
            self.assertEqual(f.read(), 'audioSettings.audio_switch = "1"\n')
        self.assertTrue(os.path.islink(self.root.path(link)))
        self.assertEqual(os.stat(self.root.path(hard)).st_ino, os.stat(self.root.path("/data/passwd.conf")).st_ino)
        self.assertTrue(os.path.isdir(self.root.path("/data/profile_folderfolder001.conf")))
        self.assertEqual(self.root.read("/data/audio.conf"), 'audio_switch = "0"\nsamplerate = "48"\n')
        # The profile itself still works.
        self.assertIn('audioSettings.audio_switch="0"\n', self.post("download_quick_profile", "profileId=" + pid)[1])
        self.assertEqual(self.post("remove_profile", "profileId=" + pid), (200, SUCCESS))
        self.assertFalse(self.root.exists(own))


if __name__ == "__main__":
    if not os.path.exists(WEBCGI):
        print("webcgi not built")
        raise SystemExit(SKIP)
    krvtest.main()
