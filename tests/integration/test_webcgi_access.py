"""Who may do what through the web server: lighttpd (Debian's) runs webcgi and aicgi from the
device root, curl is the browser. The guest account only looks (its own password aside), a
change asked from another site's page is refused, answers carry their own content type with
nosniff, an upload that is not a firmware package takes no upgrade lock and one larger than
a package is refused while it arrives, and a crowd of idle connections from one address
leaves the server to the others."""
import base64
import hashlib
import os
import re
import select
import shutil
import socket
import subprocess
import time
import urllib.parse

import krvtest
import webroot  # noqa: E402  (tools/sim, on the path through krvtest)

WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LOOPBACK = os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
# libfaketime is preloaded into the CGI program: a sanitizer's runtime must come first in a
# sanitized program, so under the sanitizers the clock-jump cases are left out.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
FAKETIME = None if SANITIZED else shutil.which("faketime")
OPENSSL = shutil.which("openssl")
UPLOAD = "/tmp/web_upload"
SUCCESS = '{"Response":{"Result":"Success"}}'
GUEST = krvtest.web_auth("guest", "mango")
JPEG = b"\xff\xd8\xff\xe0" + b"still" * 20 + b"\xff\xd9"

# What the guest may use: the actions that only read (the get_* actions that change nothing,
# the other inquiries, the snapshot and the live view) and its own password.
GUEST_READS = {
    "get_media_audio", "get_mic_enable_flag ", "get_media_video", "get_language_conf", "get_login_info",
    "get_image_conf", "get_image_default", "get_advance_image_conf", "get_device_conf",
    "get_serial_number", "get_media_view", "get_ndi_info", "get_netport_conf", "get_network_conf",
    "get_ipcfg_conf", "get_draw_box_flag", "get_user_conf", "focus_range_query", "calibration_query",
    "get_snapshot_conf", "booth_query", "get_overlay_conf", "get_path", "get_json_path", "getColor",
    "get_log_status", "get_tally_status", "query_ir_info", "get_stream_status", "get_wyv", "query_28181_status",
    "get_strength_wifi", "get_capacity_battery", "post_report", "get_report", "download_profilemenu",
    "download_quick_profile", "count_profile", "get_udisk_info", "get_record_info",
}

# The commands that controllers send as plain GET requests: changes made by GET only (the
# live post_image_value by GET, its save by POST).
BY_GET = {"ptzcmd", "osdcmd", "navigate_mode", "pan_tiltdrive_reset", "set_preset_speed", "focus_range",
          "set_focus", "set_calibration", "standby", "get_booth", "booth_export", "booth_umount", "post_ndi_info",
          "get_vesko_reset", "get_image_default_conf", "set_overlay", "default_language", "post_snapshot_conf",
          "set_ai_vip"}
BY_EITHER = {"post_image_value", "post_streaming", "post_ir_info", "get_switch_remote", "change_lens", "net_port_sign",
             "post_wyv", "post_5g_reset", "post_5g_upgrade", "post_fota_upgrade", "query_fota_upgrade"}


def source_actions():
    """Every action the plugins of both programs take, read from their sources."""
    text = ""
    cgi_dir = os.path.join(krvtest.SOURCE, "cgi")
    for name in sorted(os.listdir(cgi_dir)):
        if name.endswith(".cpp") and name != "access.cpp":
            with open(os.path.join(cgi_dir, name)) as f:
                text += f.read()
    actions = set(re.findall(r'cgi_action_is\(req, (?:METHOD_GET|METHOD_POST|req->method), "([^"]+)"\)', text))
    actions |= set(re.findall(r'\{"(\w+)", handle_\w+\}', text))
    actions |= set(re.findall(r'\{"(\w+)", \w+_keys, \w+_valids', text))
    for group in re.findall(r'(?:ACTIONS\[\]|GETS\[\]) = \{([^}]*)\}|for \(const char \*a : \{([^}]*)\}\)', text):
        for g in group:
            actions |= set(re.findall(r'"(\w+)"', g))
    actions |= set(re.findall(r'MIC_FLAG_ACTION\[\] = "([^"]+)"', text))
    return actions


class WebServerCase(krvtest.TestCase):
    """lighttpd on a fresh device root with the factory logins, the command loopback's
    stand-in behind it, and curl as the browser."""

    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL and OPENSSL):
            self.skipTest("lighttpd, curl or openssl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.auth = self.root.web_login()
        self.root.write("/data/image.conf", 'bright = "5"\ncontrast = "3"\n')
        self.root.write("/data/netport.conf", 'rtsp_auth_en = "1"\nhttpport = "80"\n')
        self.root.write("/data/server.pem", "the certificate in place\n", 0o600)
        jpeg = self.root.write("/sim/still.jpg", JPEG)
        self.loop_log = self.root.path("/sim/loopback.log")
        self.start(["/usr/bin/python3", LOOPBACK, self.loop_log, "--snapshot", jpeg, "--root", self.root.dir],
                   name="loopback")
        krvtest.wait_log(self.loop_log, r"^ready$")
        self.start_web()

    def start_web(self, wrapper=()):
        """(Re)starts the web server on the root's configuration (under `wrapper`, a command
        that runs it)."""
        if getattr(self, "web", None) is not None:
            self.web.stop()
        self.web = self.start(list(wrapper) + [LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                              cwd=self.root.path("/home/lighttpd/sbin"), env={"FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        krvtest.wait_port(80)

    def curl(self, url, *args, login=None, raw=False):
        """(status, headers text, body text) of one request, with the main login by default."""
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "20"] + (login or self.auth) +
                           list(args) + ["http://127.0.0.1" + url], capture_output=True, timeout=30)
        status, head, body = krvtest.http_split(r.stdout)
        return status, head, body if raw else body.decode(errors="replace")

    def exchange(self, request, source="127.0.0.1"):
        """The whole answer to one request (bytes) sent on a connection of its own."""
        with socket.create_connection(("127.0.0.1", 80), timeout=20, source_address=(source, 0)) as s:
            s.sendall(request)
            answer = b""
            while True:
                got = s.recv(65536)
                if not got:
                    return answer
                answer += got

    def challenge(self):
        """The web server's digest challenge to a request without a login: its fields."""
        answer = self.exchange(b"GET /cgi-bin/webcgi?get_image_conf HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        for line in answer.decode(errors="replace").split("\r\n"):
            if line.lower().startswith("www-authenticate: digest ") and "SHA-256" not in line:
                return dict(re.findall(r'(\w+)="?([^",]*)"?', line[len("www-authenticate: digest "):]))
        self.fail("no digest challenge: %r" % answer[:300])

    def digest(self, method, uri, user="admin", password="tulip", nonce=None, nc=1, cnonce="0a4f113b"):
        """An Authorization header's value for one request: a digest login (qop=auth) on a
        fresh nonce, or on the given one with the given nonce count."""
        realm = krvtest.WEB_REALM
        nonce = nonce or self.challenge()["nonce"]
        ha1 = hashlib.md5(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
        response = hashlib.md5(("%s:%s:%08x:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2)).encode()).hexdigest()
        return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5, qop=auth, nc=%08x, '
                'cnonce="%s", response="%s"' % (user, realm, nonce, uri, nc, cnonce, response))

    def frames(self):
        with open(self.loop_log) as f:
            return [line.strip() for line in f if line.strip() != "ready"]

    def files(self):
        """Every file of the device root outside sim/, with its bytes."""
        return krvtest.device_files(self.root)

    def encrypt(self, password):
        """The page's form of a password: RSA PKCS#1 v1.5 with the device's public key, Base64."""
        r = subprocess.run([OPENSSL, "pkeyutl", "-encrypt", "-pubin", "-inkey", self.root.path("/data/rsa_public_key.pem"),
                            "-pkeyopt", "rsa_padding_mode:pkcs1"], input=password.encode(), capture_output=True,
                           check=True)
        return base64.b64encode(r.stdout).decode()

    def assert_refused(self, answer, why):
        status, head, body = answer
        self.assertEqual(status, 403)
        self.assertRegex(body, r'^\{"Response":\{"Result":"Failed","Msg":"[^"]*%s[^"]*"\}\}$' % why)
        self.assertIn("Content-Type: application/json", head)
        self.assertIn("X-Content-Type-Options: nosniff", head)


class AccessTest(WebServerCase):
    def test_guest_only_looks(self):
        """With the guest's login every action that changes a setting, a file or the camera's
        state answers 403 and changes nothing (every action of the plugins' sources, by GET and
        POST); the reading ones, the snapshot and its own password work; the main account
        keeps every action."""
        actions = source_actions()
        self.assertGreater(len(actions), 100)
        self.assertFalse(GUEST_READS - actions)  # every reading action is one the plugins take
        certificate = self.root.write("/sim/new.pem", "-----BEGIN CERTIFICATE-----\n")
        image = self.root.write("/sim/fw.img", os.urandom(5000))
        with open(image, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        before = self.files()
        changing = sorted(actions - GUEST_READS)
        for action in changing:
            program = "aicgi" if action == "set_ai_vip" else "webcgi"
            url = "/cgi-bin/%s?%s" % (program, urllib.parse.quote(action, safe=""))
            for args in ([], ["-X", "POST", "--data-binary", "username=admin&rtsp_auth_en=0&path=/data/x"]):
                with self.subTest(action=action, post=bool(args)):
                    self.assert_refused(self.curl(url + "&a=1", *args, login=GUEST), "guest")
        for fields in (["filename=@" + certificate, "Dst-Path=/data/server.pem"],
                       ["filename=@" + image, "Content-MD5=" + digest]):
            with self.subTest(upload=fields):
                args = sum((["-F", f] for f in fields), [])
                self.assert_refused(self.curl("/cgi-bin/webcgi?upload", *args, login=GUEST), "guest")
        # The factory image settings are a change (they are applied and saved), not a look.
        self.assertIn("get_image_default_conf", changing)
        self.root.write("/home/image_default.conf", 'bright = "7"\ncontrast = "7"\n')
        before = self.files()
        self.assert_refused(self.curl("/cgi-bin/webcgi?get_image_default_conf", login=GUEST), "guest")
        self.assertEqual(self.root.read("/data/image.conf"), 'bright = "5"\ncontrast = "3"\n')
        # Another user's password is a change too.
        body = urllib.parse.urlencode({"username": "admin", "cfmpasswd": self.encrypt("mango"),
                                       "passwd": self.encrypt("x")})
        self.assert_refused(self.curl("/cgi-bin/webcgi?post_user_conf", "--data-binary", body, login=GUEST), "guest")
        self.assertEqual(self.files(), before)
        self.assertEqual(self.frames(), [])

        # What it may do.
        status, head, body = self.curl("/cgi-bin/webcgi?get_image_conf", login=GUEST)
        self.assertEqual((status, body), (200, 'bright="5"\ncontrast="3"\n'))
        status, head, body = self.curl("/snapshot.jpg", login=GUEST, raw=True)
        self.assertEqual((status, body), (200, JPEG))
        self.assertIn("Content-type: image/jpeg", head)
        self.assertIn("X-Content-Type-Options: nosniff", head)
        # (The action with a blank in its name is one no request line can carry.)
        for action in sorted(a for a in GUEST_READS if " " not in a):
            with self.subTest(read=action):
                status = self.curl("/cgi-bin/webcgi?" + urllib.parse.quote(action, safe=""), login=GUEST)[0]
                self.assertNotIn(status, (401, 403))
        fresh = self.encrypt("kiwi")
        body = urllib.parse.urlencode({"username": "guest", "cfmpasswd": self.encrypt("mango"), "passwd": fresh})
        status, _, reply = self.curl("/cgi-bin/webcgi?post_user_conf", "--data-binary", body, login=GUEST)
        self.assertEqual((status, reply), (200, '{"Response":{"Result":"Success","status":200}}'))
        self.assertIn('guestpasswd = "%s"' % fresh, self.root.read("/data/passwd.conf"))

        # The main account keeps its actions.
        status, _, body = self.curl("/cgi-bin/webcgi?post_network_other_conf", "-d", "rtsp_auth_en=0")
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/netport.conf"), 'rtsp_auth_en = "0"\nhttpport = "80"\n')

    def test_changes_only_by_post(self):
        """Every action that changes something, those taken by GET aside, answers
        405 (Allow: POST) to a GET or a HEAD of the main account, whatever headers come with it
        (none, the camera's own Origin, Referer or Sec-Fetch-Site), and changes nothing; the
        same query by POST is taken."""
        self.assertFalse((BY_GET | BY_EITHER) - source_actions())
        changing = sorted(source_actions() - GUEST_READS - BY_GET - BY_EITHER)
        self.root.write("/data/ndi_config.conf", 'ndi_name = "CAM1"\n')
        before = self.files()
        variants = [[], ["-H", "Origin: http://127.0.0.1"], ["-H", "Referer: http://127.0.0.1/index.html"],
                    ["-H", "Sec-Fetch-Site: same-origin"], ["-I"]]
        for i, action in enumerate(changing):
            program = "aicgi" if action == "set_ai_vip" else "webcgi"
            url = "/cgi-bin/%s?%s&rtsp_auth_en=0" % (program, urllib.parse.quote(action, safe=""))
            for args in variants if i % 8 == 0 else variants[:1]:
                with self.subTest(action=action, args=args):
                    status, head, _ = self.curl(url, *args)
                    self.assertEqual(status, 405)
                    self.assertIn("Allow: POST", head)
        self.assertEqual(self.files(), before)
        self.assertEqual(self.frames(), [])
        # By POST they are taken.
        status, _, body = self.curl("/cgi-bin/webcgi?post_reboot", "-d", "")
        self.assertEqual((status, body), (200, SUCCESS))
        status, _, body = self.curl("/cgi-bin/webcgi?post_overlay_conf", "-d", "")
        self.assertEqual((status, body), (200, SUCCESS))

    def test_controller_commands_by_get(self):
        """The commands controllers send by GET with a digest login and no browser headers are
        taken by GET; a request the browser marks as another site's, or that names another
        site's page, answers 403 and sends nothing; the guest is refused; a login sent again
        is refused; by POST they answer 405 (Allow: GET)."""
        ptz = "/cgi-bin/webcgi?ptzcmd&left&5&3"
        status, _, body = self.curl(ptz)
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(krvtest.wait_until(lambda: self.frames(), 10, "the frame"), ["88 01 06 01 05 03 01 03 FF"])
        status, _, body = self.curl("/cgi-bin/booth.cgi?720&2&3&video&5")
        self.assertEqual(status, 200)
        krvtest.wait_until(lambda: len(self.frames()) == 2, 10, "the booth frame")
        self.assertEqual(self.frames()[1], "88 0A 11 38 03 02 03 01 05 FF")
        # The camera's own page may send them too.
        for header in ("Origin: http://127.0.0.1", "Referer: http://127.0.0.1/index.html",
                       "Sec-Fetch-Site: same-origin"):
            with self.subTest(header=header):
                self.assertEqual(self.curl(ptz, "-H", header)[:3:2], (200, SUCCESS))
        krvtest.wait_until(lambda: len(self.frames()) == 5, 10, "the page's frames")
        sent, before = self.frames(), self.files()
        urls = (ptz, "/cgi-bin/booth.cgi?560", "/cgi-bin/webcgi?standby&power=off",
                "/cgi-bin/webcgi?post_ndi_info&ndi_name=X", "/cgi-bin/webcgi?post_image_value&bright&7",
                "/cgi-bin/webcgi?get_vesko_reset", "/cgi-bin/webcgi?set_overlay&watermark&0",
                "/cgi-bin/webcgi?default_language&Deutsch", "/cgi-bin/webcgi?post_snapshot_conf&resolution=640x480",
                "/cgi-bin/aicgi?set_ai_vip&vip=1", "/cgi-bin/webcgi?post_streaming&1",
                "/cgi-bin/webcgi?post_5g_reset", "/cgi-bin/webcgi?get_switch_remote&switch=disable")
        for header in ("Sec-Fetch-Site: cross-site", "Sec-Fetch-Site: same-site", "Origin: http://evil.example",
                       "Origin: null", "Referer: http://evil.example/page.html", "Origin: http://127.0.0.1:8080"):
            for url in urls:
                with self.subTest(header=header, url=url):
                    self.assert_refused(self.curl(url, "-H", header), "another site")
        for url in urls:
            with self.subTest(guest=url):
                self.assert_refused(self.curl(url, login=GUEST), "guest")
        self.assertEqual(self.files(), before)
        # A captured GET sent again, from here or elsewhere.
        login = self.digest("GET", ptz)
        self.assertEqual(self.send("GET", ptz, login), (200, SUCCESS))
        krvtest.wait_until(lambda: len(self.frames()) == len(sent) + 1, 10, "the frame")
        sent = self.frames()
        for source in ("127.0.0.1", "127.0.0.2"):
            self.assertEqual(self.send("GET", ptz, login, source=source)[0], 401)
        # By POST or HEAD: 405, nothing sent.
        for args in (["-d", ""], ["-I"]):
            with self.subTest(args=args):
                status, head, _ = self.curl(ptz, *args)
                self.assertEqual(status, 405)
                self.assertIn("Allow: GET", head)
        # A marker sent after everything arrives with nothing before it.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex("7E7E7EFF"), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: len(self.frames()) > len(sent), 10, "the marker")
        self.assertEqual(self.frames(), sent + ["7E 7E 7E FF"])

    def test_changes_opened_as_a_page(self):
        """A GET change with a valid login and the headers of a Chromium navigation (a hostile
        page's link with no referrer, a bookmark, the address bar) answers 403 and sends or
        changes nothing, in every spelling of those headers; the same request with no browser
        headers (curl, python-requests, a joystick), or opened from the camera's own page,
        answers Success."""
        ptz = "/cgi-bin/webcgi?ptzcmd&left&5&3"
        agent = ("User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                 "Chrome/120.0.0.0 Safari/537.36\r\n")
        page = ("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
                "*/*;q=0.8,application/signed-exchange;v=b3;q=0.7\r\n")
        tail = "Accept-Encoding: gzip, deflate\r\nAccept-Language: en-US,en;q=0.9\r\n"
        # Chromium to a camera on the LAN (plain http: no Sec-Fetch-*), and to one it counts as
        # trustworthy (localhost), as a top-level page, a frame and the address bar.
        navigations = [
            "Upgrade-Insecure-Requests: 1\r\n" + agent + page + tail,
            "upgrade-insecure-requests:1\r\naccept: TEXT/HTML\r\n",
            "Upgrade-Insecure-Requests: 1\r\n" + agent + page + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
            "Sec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n" + tail,
            "Upgrade-Insecure-Requests: 1\r\n" + agent + page + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
            "Sec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n" + tail,
            "Upgrade-Insecure-Requests: 1\r\n" + agent + page + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
            "Sec-Fetch-Dest: iframe\r\n" + tail,
            "Sec-Fetch-Mode: navigate\r\n",
        ]
        self.root.write("/data/wyv5g.conf", 'ndi_name = "CAM1"\n')
        before, sent = self.files(), self.frames()
        urls = (ptz, "/cgi-bin/webcgi?post_wyv&ndi_name=EVIL", "/cgi-bin/webcgi?standby&power=off",
                "/cgi-bin/webcgi?get_vesko_reset", "/cgi-bin/booth.cgi?720&2&3&video&5")
        for i, headers in enumerate(navigations):
            for url in urls if i in (0, 2) else urls[:1]:
                with self.subTest(headers=headers[:60], url=url):
                    status, body = self.send("GET", url, self.digest("GET", url), headers=headers)
                    self.assertEqual(status, 403, body)
                    self.assertIn("another site" if "cross-site" in headers else "opened as a page", body)
        self.assertEqual((self.files(), self.frames()), (before, sent))
        # A controller's request, and the camera's own page that opens it.
        for headers in ("", "Accept: */*\r\nUser-Agent: python-requests/2.28.1\r\n", "User-Agent: curl/7.88.1\r\nAccept: */*\r\n",
                        navigations[0] + "Referer: http://127.0.0.1/index.html\r\n",
                        navigations[2].replace("cross-site", "same-origin")):
            with self.subTest(allowed=headers[:60]):
                self.assertEqual(self.send("GET", ptz, self.digest("GET", ptz), headers=headers), (200, SUCCESS))
        krvtest.wait_until(lambda: len(self.frames()) == len(sent) + 5, 10, "the frames")
        self.assertEqual(self.frames()[len(sent):], ["88 01 06 01 05 03 01 03 FF"] * 5)

    def test_guest_reads_no_secret(self):
        """The SRT passphrase, the SIP device password and the RTMP stream keys (with a user and
        password in a URL) reach the main account as they are; every reading action answers the
        guest with none of them, by GET and by POST (the profile download among them)."""
        secrets = {"srt_passstr": "Srt-Pass-4711", "sipdevice_ipc_pw": "Sip-Pw-0815",
                   "rtmp1_mrl": "rtmp://192.168.5.9:1935/live/StreamKey-1",
                   "rtmp2_mrl": "rtmp://Rtmp-User:Rtmp-Pw@cdn.example/app/StreamKey-2?auth=Token-3",
                   "srt_streamid_str": "#!::u=Srt-User,s=Session-Token-9"}
        hidden = ["Srt-Pass-4711", "Sip-Pw-0815", "StreamKey-1", "StreamKey-2", "Rtmp-User", "Rtmp-Pw", "Token-3",
                  "Srt-User", "Session-Token-9"]
        self.root.write("/data/netport.conf", 'rtsp_auth_en = "1"\nhttpport = "80"\nsrt_passsid = "1"\n'
                        'srt_streamid_en = "1"\n' + "".join('%s = "%s"\n' % kv for kv in secrets.items()))
        status, _, body = self.curl("/cgi-bin/webcgi?get_netport_conf")
        self.assertEqual(status, 200)
        for key, value in secrets.items():
            self.assertIn('%s="%s"\n' % (key, value), body)
        status, _, body = self.curl("/cgi-bin/webcgi?get_netport_conf", login=GUEST)
        self.assertEqual(status, 200)
        for want in ('srt_passstr="********"\n', 'sipdevice_ipc_pw="********"\n', 'srt_passsid="1"\n',
                     'rtmp1_mrl="rtmp://192.168.5.9:1935/live/***"\n', 'rtmp2_mrl="rtmp://***@cdn.example/app/***"\n',
                     'httpport="80"\n', 'srt_streamid_en="1"\n', 'srt_streamid_str="********"\n'):
            self.assertIn(want, body)
        # The main account's read through a name that is not the camera's (a rebinding page
        # that knows the password) shows what the guest sees; through an address literal (the
        # camera's or a router's that forwards a port) or the camera's names, everything.
        for host in ("evil.example", "evil.example:80", "127.0.0.1.nip.io"):
            with self.subTest(host=host):
                status, _, masked = self.curl("/cgi-bin/webcgi?get_netport_conf", "-H", "Host: " + host)
                self.assertEqual((status, masked), (200, body))
        for host in ("198.18.0.5:8080", "[2001:db8::5]:8080", "localhost", "127.0.0.1"):
            with self.subTest(host=host):
                status, _, plain = self.curl("/cgi-bin/webcgi?get_netport_conf", "-H", "Host: " + host)
                self.assertEqual(status, 200)
                for key, value in secrets.items():
                    self.assertIn('%s="%s"\n' % (key, value), plain)
        # Every reading action, both ways, with the profile download's settings asked for.
        ask = "profileName=p&networkSettings=1&imageSettings=1&profileId=1"
        for action in sorted(a for a in GUEST_READS if " " not in a):
            for args, login in (([], GUEST), (["--data-binary", ask], GUEST), (["-H", "Host: evil.example"], None)):
                with self.subTest(action=action, args=args):
                    status, _, body = self.curl("/cgi-bin/webcgi?%s&%s" % (action, ask), *args, login=login)
                    self.assertNotIn(status, (401, 403))
                    for text in hidden:
                        self.assertNotIn(text, body)
        status, _, body = self.curl("/cgi-bin/webcgi?download_profilemenu", "--data-binary", ask, login=GUEST)
        self.assertIn("srt_passstr", body)  # the download holds the setting, masked
        status, _, body = self.curl("/cgi-bin/webcgi?download_profilemenu", "--data-binary", ask)
        self.assertIn("Srt-Pass-4711", body)
        # An action no plugin takes is the not-found answer for the guest as for the main account.
        for login in (GUEST, None):
            self.assertEqual(self.curl("/cgi-bin/webcgi?get_mic_enable_flag", login=login)[0], 404)
            self.assertEqual(self.curl("/cgi-bin/webcgi?get_no_such_thing&a=1", "-d", "", login=login)[0], 404)

    def test_content_types_and_pages_of_other_sites(self):
        """Answers name the type of what they hold, never HTML for text a client wrote; a
        change whose Origin (or Referer) names another host than the camera's, or that the
        browser marks as another site's, is refused for every account, by POST and by GET."""
        self.root.write("/data/devinfo.conf", 'devname = "<script>alert(1)</script>"\n')
        status, head, body = self.curl("/cgi-bin/webcgi?get_device_conf")
        self.assertEqual(status, 200)
        self.assertIn('devname="<script>alert(1)</script>"', body)
        self.assertIn("Content-Type: text/plain;charset=utf-8", head)
        self.assertIn("X-Content-Type-Options: nosniff", head)
        status, head, body = self.curl("/cgi-bin/webcgi?get_path", "--data-binary", "path=<script>alert(1)</script>")
        self.assertEqual(status, 404)
        self.assertIn("\\u003cscript\\u003e", body)  # escaped inside the JSON text, never markup
        self.assertIn("Content-Type: application/json;charset=utf-8", head)
        status, head, body = self.curl("/cgi-bin/webcgi?get_login_info")
        self.assertIn("Content-Type: text/plain", head)
        status, head, body = self.curl("/cgi-bin/webcgi?post_network_other_conf", "-d", "rtsp_auth_en=1")
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertIn("Content-Type: application/json;charset=utf-8", head)

        before = self.files()
        for header in ("Origin: http://evil.example", "Referer: http://evil.example/page.html",
                       "Origin: http://127.0.0.1:8080", "Origin: null", "Sec-Fetch-Site: cross-site"):
            for action, args in (("post_network_other_conf", ["-H", "Content-Type: text/plain", "--data-binary",
                                                              "rtsp_auth_en=0"]),
                                 ("get_vesko_reset", ["-G"]), ("get_image_default_conf", ["-G"])):
                with self.subTest(header=header, action=action):
                    self.assert_refused(self.curl("/cgi-bin/webcgi?" + action, "-H", header, *args), "another site")
        self.assertEqual(self.files(), before)
        self.assertEqual(self.frames(), [])
        # The camera's own pages, and the reading actions from anywhere.
        for header in ("Origin: http://127.0.0.1", "Referer: http://127.0.0.1/index.html"):
            status, _, body = self.curl("/cgi-bin/webcgi?post_network_other_conf", "-H", header, "-d", "rtsp_auth_en=0")
            self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(self.curl("/cgi-bin/webcgi?get_image_conf", "-H", "Origin: http://evil.example")[0], 200)

    def test_uploads_leave_no_lock_and_no_oversized_file(self):
        """A file with its right digest that is not a firmware image answers Failed and takes
        no lock, so the next upload goes on; an image does take it. A body larger than any
        package is refused from its announced length (413), nothing of it stored."""
        note = self.root.write("/sim/notes.bin", os.urandom(1 << 20))
        with open(note, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        status, _, body = self.curl("/cgi-bin/webcgi?upload", "-F", "filename=@" + note, "-F", "Content-MD5=" + digest)
        self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":"Not a firmware image"}}'))
        for flag in ("/dev/mtd_upgrade", "/dev/onvif_upgrade_flag"):
            self.assertFalse(self.root.exists(flag), flag)
        self.assertEqual(os.listdir(self.root.path(UPLOAD)), [])
        self.assertFalse(self.root.exists("/dev/notes.bin"))
        # An image of no bytes, with the digest of nothing (in either case): no upgrade, no lock.
        empty = self.root.write("/sim/fw.img", b"")
        for digest in (hashlib.md5(b"").hexdigest(), hashlib.md5(b"").hexdigest().upper()):
            status, _, body = self.curl("/cgi-bin/webcgi?upload", "-F", "filename=@" + empty, "-F", "Content-MD5=" + digest)
            self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":"Not a firmware image"}}'))
            for flag in ("/dev/mtd_upgrade", "/dev/onvif_upgrade_flag"):
                self.assertFalse(self.root.exists(flag), flag)
            self.assertFalse(self.root.exists("/dev/fw.img"))
        image = self.root.write("/sim/fw.img", os.urandom(4096))
        with open(image, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        status, _, body = self.curl("/cgi-bin/webcgi?upload", "-F", "filename=@" + image, "-F", "Content-MD5=" + digest)
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertTrue(self.root.exists("/dev/mtd_upgrade") and self.root.exists("/dev/onvif_upgrade_flag"))
        # A lock older than any upgrade takes is of one that failed: it goes with its flag.
        self.root.write("/dev/mtd_upgrade", krvtest.web_upgrade_lock(3600))
        status, _, body = self.curl("/cgi-bin/webcgi?upload", "-F", "filename=@" + note, "-F", "Content-MD5=0")
        self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":"Content-MD5 String Miss Match"}}'))
        for flag in ("/dev/mtd_upgrade", "/dev/onvif_upgrade_flag"):
            self.assertFalse(self.root.exists(flag), flag)

        # 200 MB announced: the web server answers before the body comes.
        before = self.files()
        head = ("POST /cgi-bin/webcgi?upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                "boundary=XyZ\r\nContent-Length: %d\r\n\r\n" % (200 * 1024 * 1024))
        with socket.create_connection(("127.0.0.1", 80), timeout=10) as s:
            s.sendall(head.encode() + b"--XyZ\r\n" + b"x" * 65536)
            answer = b""
            while b"\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
        # The program itself refuses such a body too, reading none of it.
        env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "POST", "QUERY_STRING": "upload",
               "CONTENT_TYPE": "multipart/form-data; boundary=XyZ", "CONTENT_LENGTH": str(200 * 1024 * 1024)}
        out = subprocess.run([WEBCGI], input=b"--XyZ\r\n" + b"x" * 1000, env=env, capture_output=True,
                             timeout=30).stdout
        self.assertTrue(out.startswith(b"HTTP/1.1 413 Payload Too Large\r\n"), out[:100])
        self.assertTrue(out.endswith(b'{"Response":{"Result":"Failed","Msg":"Upload too large"}}'), out[-100:])
        self.assertEqual(self.files(), before)

    def test_idle_crowd_from_one_address(self):
        """While one address holds 1,500 connections that send nothing, a logged-in GET from
        another address answers within 2 s; the server closes the idle ones, and one that
        stops halfway through its request, by itself."""
        crowd = []
        self.addCleanup(lambda: [s.close() for s in crowd])
        slow = socket.create_connection(("127.0.0.1", 80), timeout=10, source_address=("127.0.0.2", 0))
        crowd.append(slow)
        slow.sendall(b"GET /cgi-bin/webcgi?get_image_conf HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        slow.setblocking(False)
        # Every connection of the crowd is established before the GET.
        crowd += krvtest.open_crowd("127.0.0.2", 1499, timeout=20)
        self.assertEqual(len(crowd), 1500)
        start = time.monotonic()
        status, _, body = self.curl("/cgi-bin/webcgi?get_image_conf")
        self.assertEqual((status, body), (200, 'bright="5"\ncontrast="3"\n'))
        self.assertLess(time.monotonic() - start, 2.0)

        # The read time-out closes the crowd: each connection reads its end.
        poller = select.poll()
        for s in crowd:
            poller.register(s, select.POLLIN)
        left = {s.fileno() for s in crowd}
        deadline = time.monotonic() + 30
        while left and time.monotonic() < deadline:
            for fd, _ in poller.poll(500):
                left.discard(fd)
                poller.unregister(fd)
        self.assertEqual(len(left), 0)

    def send(self, method, uri, authorization, body=b"", source="127.0.0.1", headers=""):
        """(status, body text) of one request sent with the given Authorization header."""
        answer = self.exchange(("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nConnection: close\r\n%s"
                                "Content-Length: %d\r\n\r\n" % (method, uri, authorization, headers, len(body))).encode()
                               + body, source)
        status, _, reply = krvtest.http_split(answer)
        return status, reply.decode(errors="replace")

    def test_replayed_login_changes_nothing(self):
        """A change sent again with the same Authorization header (its nonce and count already
        used), from this address or another, later or at once, answers 401 and changes
        nothing; the next count of the same nonce, counts arriving out of order, reads sent
        again and curl's own logins all go through."""
        uri = "/cgi-bin/webcgi?post_network_other_conf"
        conf = 'rtsp_auth_en = "1"\nhttpport = "80"\n'
        self.root.write("/data/netport.conf", conf)
        nonce = self.challenge()["nonce"]
        first = self.digest("POST", uri, nonce=nonce, nc=1)
        self.assertEqual(self.send("POST", uri, first, b"rtsp_auth_en=0"), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/netport.conf"), 'rtsp_auth_en = "0"\nhttpport = "80"\n')
        self.root.write("/data/netport.conf", conf)
        before, sent = self.files(), self.frames()
        for source in ("127.0.0.1", "127.0.0.2", "127.0.0.3"):
            with self.subTest(source=source):
                status, body = self.send("POST", uri, first, b"rtsp_auth_en=0", source=source)
                self.assertEqual(status, 401)
                self.assertIn('"Result":"Failed"', body)
        # Nor with a count of its own added before or after the one the login was made with.
        for forged in (first.replace("Digest ", "Digest nc=00000063, "), first + ", nc=00000064",
                       first.replace("nc=00000001", 'nc="00000065", nc=00000001')):
            with self.subTest(forged=forged[:40]):
                self.assertIn(self.send("POST", uri, forged, b"rtsp_auth_en=0")[0], (400, 401))
        self.assertEqual((self.files(), self.frames()), (before, sent))
        # The nonce's next counts, out of order as parallel requests of a page arrive; each
        # once only, and none older than the 64 last.
        for nc, status in ((2, 200), (7, 200), (5, 200), (5, 401), (7, 401), (2, 401), (1, 401), (200, 200),
                           (136, 401), (137, 200)):
            with self.subTest(nc=nc):
                self.assertEqual(self.send("POST", uri, self.digest("POST", uri, nonce=nonce, nc=nc),
                                           b"rtsp_auth_en=1")[0], status)
        # An upload sent again is a change sent again.
        upload = "/cgi-bin/webcgi?upload"
        body = ('--XyZ\r\nContent-Disposition: form-data; name="filename"; filename="a.txt"\r\n\r\nabc\r\n'
                '--XyZ\r\nContent-Disposition: form-data; name="Dst-Path"\r\n\r\n/tmp/web_upload\r\n--XyZ--\r\n').encode()
        login = self.digest("POST", upload)
        kind = "Content-Type: multipart/form-data; boundary=XyZ\r\n"
        self.assertEqual(self.send("POST", upload, login, body, headers=kind), (200, SUCCESS))
        os.unlink(self.root.path("/tmp/web_upload/a.txt"))
        self.assertEqual(self.send("POST", upload, login, body, headers=kind)[0], 401)
        self.assertFalse(self.root.exists("/tmp/web_upload/a.txt"))
        # Reads may be sent again while the nonce lives.
        read = self.digest("GET", "/cgi-bin/webcgi?get_image_conf", nonce=nonce, nc=300)
        for _ in range(3):
            self.assertEqual(self.send("GET", "/cgi-bin/webcgi?get_image_conf", read), (200, 'bright="5"\ncontrast="3"\n'))
        # curl logging in as a browser does, one nonce for several requests in a row.
        status, _, body = self.curl(uri, "-d", "rtsp_auth_en=0", "-d", "x=1")
        self.assertEqual((status, body), (200, SUCCESS))
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "20"] + self.auth +
                           ["-d", "rtsp_auth_en=1", "http://127.0.0.1" + uri, "-d", "rtsp_auth_en=0",
                            "http://127.0.0.1" + uri, "-d", "rtsp_auth_en=1", "http://127.0.0.1" + uri],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.stdout, SUCCESS * 3)
        self.assertEqual(self.root.read("/data/netport.conf"), conf)

    def test_nonce_lives_ten_minutes(self):
        """A nonce lives ten minutes: after that even a read with it is asked to log in again,
        and a new login goes through."""
        if not FAKETIME:
            self.skipTest("faketime missing, or a sanitized build (its runtime must come before the fake clock)")
        uri = "/cgi-bin/webcgi?get_image_conf"
        nonce = self.challenge()["nonce"]
        self.assertEqual(self.send("GET", uri, self.digest("GET", uri, nonce=nonce, nc=1))[0], 200)
        self.start_web(["faketime", "-f", "+11m"])
        status, _ = self.send("GET", uri, self.digest("GET", uri, nonce=nonce, nc=2))
        self.assertEqual(status, 401)
        self.assertEqual(self.curl(uri)[0], 200)

    def test_sanitizer_options_reach_the_cgi_programs(self):
        """The sanitizers' options of the environment that set the root up (scripts/sanitize
        exports them, with their log paths) reach every CGI program the web server runs; the
        CGI variables alone would leave a sanitized webcgi without them."""
        options = {"ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=1" % self.root.dir,
                   "UBSAN_OPTIONS": "log_path=%s/ubsan:halt_on_error=1" % self.root.dir,
                   "TSAN_OPTIONS": "log_path=%s/tsan:history_size=4" % self.root.dir,
                   "LSAN_OPTIONS": "suppressions=/x/leaks.supp:print_suppressions=0"}
        environ = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
        environ.update(options)
        webroot.install(self.root.dir, krvtest.BIN, environ=environ)
        # A CGI program beside webcgi that shows what it was given.
        self.root.write("/home/www/cgi-bin/env.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nenv\n",
                        0o755)
        self.start_web()
        status, _, body = self.curl("/cgi-bin/env.cgi")
        self.assertEqual(status, 200)
        given = dict(line.split("=", 1) for line in body.splitlines() if "=" in line)
        for name, value in options.items():
            self.assertEqual(given.get(name), value, name)
        self.assertEqual(given.get("KRV_ROOT"), self.root.dir)
        # webcgi itself runs under them (a sanitized build would read them at its start).
        self.assertEqual(self.curl("/cgi-bin/webcgi?get_image_conf")[:3:2], (200, 'bright="5"\ncontrast="3"\n'))


if __name__ == "__main__":
    krvtest.main()
