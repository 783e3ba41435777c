"""One password for the web pages, the RTSP digest login and onvifd, end to end: the whole
camera runs (camcored starts lighttpd with its digest login on and onvifd), curl changes the
main account's password through lighttpd and the web CGI with values the openssl tools
encrypt as the page does, and afterwards ffprobe in the client namespace and a SOAP request
with a WS-Security UsernameToken get in with the new password only."""
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import subprocess
import urllib.parse

import krvtest
import webroot
from camera import CameraTest

CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
FFPROBE = "/usr/bin/ffprobe"
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
OPENSSL = shutil.which("openssl")
TDS = "http://www.onvif.org/ver10/device/wsdl"
DIGEST = ("http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
CHANGED = '{"Response":{"Result":"Success","status":200}}'
REFUSED = '{"Response":{"Result":"Success","status":416}}'


def set_key(text, key, value):
    line = '%s = "%s"' % (key, value)
    text, n = re.subn(r'(?m)^%s = ".*"$' % re.escape(key), line, text)
    return text if n else text + line + "\n"


def digest_token(user, password):
    nonce = os.urandom(16)
    created = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    pw = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security xmlns:wsse="%s" xmlns:wsu="%s"><wsse:UsernameToken>'
            '<wsse:Username>%s</wsse:Username><wsse:Password Type="%s">%s</wsse:Password>'
            '<wsse:Nonce>%s</wsse:Nonce><wsu:Created>%s</wsu:Created></wsse:UsernameToken></wsse:Security>'
            % (WSSE, WSU, user, DIGEST, pw, base64.b64encode(nonce).decode(), created))


def soap(body, header):
    """A SOAP request from the client namespace; (HTTP status, body)."""
    env = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
           '<s:Header>%s</s:Header><s:Body>%s</s:Body></s:Envelope>' % (header, body))
    argv = [CLIENT, CURL, "-s", "-m", str(int(krvtest.slow(20))), "-o", "-", "-w", "\n%{http_code}",
            "-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@-",
            "http://%s:81/onvif/device_service" % CAMERA]
    out = subprocess.run(argv, input=env.encode(), capture_output=True,
                         timeout=krvtest.slow(40)).stdout.decode(errors="replace")
    text, _, status = out.rpartition("\n")
    return int(status or 0), text


def probe(user, password):
    """ffprobe of the main stream from the client namespace; (exit status, streams, errors)."""
    url = "rtsp://%s:%s@%s/1" % (user, urllib.parse.quote(password, safe=""), CAMERA)
    p = subprocess.run([CLIENT, FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "json",
                        url], capture_output=True, text=True, timeout=krvtest.slow(60))
    streams = json.loads(p.stdout).get("streams", []) if p.returncode == 0 and p.stdout.strip() else []
    return p.returncode, streams, p.stderr


class WebPasswordChainTest(CameraTest):
    # The microcontroller answers, so camcored's command loopback is up before its supervision
    # starts onvifd; waits scaled as in the other tests of onvifd beside camcored.
    mcu_args = []
    delay_scale = "0.3"
    iav_encode = "loop"  # the stream only has to play: the replayed loop is enough

    def setUp(self):
        for program in ("onvifd", "webcgi"):
            if not os.path.exists(os.path.join(krvtest.BIN, program)):
                raise krvtest.unittest.SkipTest("%s not built" % program)
        if not (os.path.exists(FFPROBE) and os.path.exists(LIGHTTPD) and CURL and OPENSSL):
            raise krvtest.unittest.SkipTest("ffprobe, lighttpd, curl or openssl missing")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            raise krvtest.unittest.SkipTest("needs the client namespace (netns-run --two)")
        super().setUp()
        # The first-start restore is done: the factory files, small pictures for a two-core
        # machine, RTSP and ONVIF logins on.
        self.root.write_factory_conf()
        video = self.root.read("/data/video.conf")
        for k, v in (("size_1", "PIC_640_360"), ("bps_1", "1000"), ("size_2", "PIC_QVGA"), ("bps_2", "300")):
            video = set_key(video, k, v)
        self.root.write("/data/video.conf", video)
        net = self.root.read("/data/netport.conf")
        for k, v in (("onvif_en", "1"), ("rtsp_auth_en", "1"), ("onvif_auth_en", "1")):
            net = set_key(net, k, v)
        self.root.write("/data/netport.conf", net)

        # The web CGI and the device's key pair; the accounts as the web pages store them.
        webroot.install(self.root.dir, krvtest.BIN)
        text = self.root.read("/data/passwd.conf")
        self.user = re.search(r'(?m)^username = "(.*)"', text).group(1)
        self.old = re.search(r'(?m)^userpasswd = "(.*)"', text).group(1)
        guest = re.search(r'(?m)^guestpasswd = "(.*)"', text).group(1)
        text = set_key(set_key(text, "userpasswd", self.encrypt(self.old)), "guestpasswd", self.encrypt(guest))
        self.root.write("/data/passwd.conf", text)
        self.root.write("/dev/passwd.conf", text)

        # The device root's own web server set-up: camcored makes its digest login from the
        # account file.
        self.start_camera()
        krvtest.wait_port(80, timeout=krvtest.slow(60))
        krvtest.wait_port(554, host=CAMERA, timeout=krvtest.slow(90))
        krvtest.wait_port(81, host=CAMERA, timeout=krvtest.slow(90))

    def encrypt(self, password):
        """The page's form of a password: RSA PKCS#1 v1.5 with the device's public key, Base64."""
        r = subprocess.run([OPENSSL, "pkeyutl", "-encrypt", "-pubin", "-inkey", self.root.path("/data/rsa_public_key.pem"),
                            "-pkeyopt", "rsa_padding_mode:pkcs1"], input=password.encode(), capture_output=True,
                           check=True)
        return base64.b64encode(r.stdout).decode()

    def change(self, current, fresh, login=None):
        """The page's password change (the new password already encrypted) through lighttpd's
        digest login with the password `login` (none when ""); (HTTP status, body)."""
        body = urllib.parse.urlencode({"username": self.user, "cfmpasswd": self.encrypt(current), "passwd": fresh})
        login = self.old if login is None else login
        auth = krvtest.web_auth(self.user, login) if login else []
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", str(int(krvtest.slow(30)))] + auth +
                           ["-w", "\n%{http_code}", "-X", "POST", "--data-binary", body,
                            "http://127.0.0.1/cgi-bin/webcgi?post_user_conf"],
                           capture_output=True, text=True, timeout=krvtest.slow(40))
        out, _, status = r.stdout.rpartition("\n")
        return int(status or 0), out

    def assert_only_password_line_changed(self, before, after, fresh):
        old_lines, new_lines = before.splitlines(), after.splitlines()
        self.assertEqual(len(new_lines), len(old_lines), after)
        changed = [(o, n) for o, n in zip(old_lines, new_lines) if o != n]
        self.assertEqual(len(changed), 1, changed)
        self.assertTrue(changed[0][0].startswith("userpasswd = "), changed)
        self.assertEqual(changed[0][1], 'userpasswd = "%s"' % fresh)

    def test_new_password_opens_web_rtsp_and_onvif(self):
        new = "n3w-Pass"
        fresh = self.encrypt(new)
        request = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        # Before the change the factory password opens both logins.
        rc, _, err = probe(self.user, self.old)
        self.assertEqual(rc, 0, err[-500:])
        status, body = soap(request, digest_token(self.user, self.old))
        self.assertEqual(status, 200, body[-500:])
        before = {p: self.root.read(p) for p in ("/data/passwd.conf", "/dev/passwd.conf")}

        # Without the web server's login the CGI never runs; with a wrong current password
        # it changes nothing.
        self.assertEqual(self.change(self.old, fresh, login="")[0], 401)
        self.assertEqual(self.change(self.old, fresh, login="wrong")[0], 401)
        self.assertEqual(self.change("wrong", fresh), (200, REFUSED))
        for path, text in before.items():
            self.assertEqual(self.root.read(path), text, path)

        # The right one: only the main account's password line changes, in both files, to
        # the ciphertext the page sent.
        self.assertEqual(self.change(self.old, fresh), (200, CHANGED))
        for path, text in before.items():
            with self.subTest(path=path):
                self.assert_only_password_line_changed(text, self.root.read(path), fresh)
        # The web login changed at once: the old password no longer opens it, the new one does,
        # and the page's current password is now the new one.
        self.assertEqual(self.change(self.old, self.encrypt("other"))[0], 401)
        self.assertEqual(self.change(self.old, self.encrypt("other"), login=new), (200, REFUSED))

        # The RTSP digest login takes the new password and refuses the old one.
        rc, streams, err = probe(self.user, new)
        self.assertEqual(rc, 0, err[-500:])
        self.assertTrue(any(s["codec_type"] == "video" for s in streams), streams)
        rc, _, err = probe(self.user, self.old)
        self.assertNotEqual(rc, 0)
        self.assertIn("401", err)

        # So does onvifd's UsernameToken check.
        status, body = soap(request, digest_token(self.user, new))
        self.assertEqual(status, 200, body[-500:])
        self.assertRegex(body, r"<tds:Model>[^<]*</tds:Model>")
        status, body = soap(request, digest_token(self.user, self.old))
        self.assertEqual(status, 400, body[-500:])
        self.assertIn("wsse:FailedAuthentication", body)
        self.assertTrue(self.camera.running())


if __name__ == "__main__":
    krvtest.main()
