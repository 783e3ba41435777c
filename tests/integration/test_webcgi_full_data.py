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
import webroot
from camera import CameraTest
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
