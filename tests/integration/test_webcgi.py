"""The web CGI programs through the real web server: lighttpd (Debian's) runs webcgi, aicgi
and booth.cgi from the device root's cgi-bin, curl is the browser, and the stand-in of
camcored's command loopback (tools/sim/camera_loopback.py) logs every camera command."""
import os
import re
import shutil
import socket
import struct
import subprocess
import time
import unittest

import krvtest

SKIP = 77
WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LOOPBACK = os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")

import webroot  # noqa: E402  (tools/sim, on the path through krvtest)

NOT_FOUND = (b"HTTP/1.1 404 No Found\r\nContent-Type: text/html;charset=utf-8\n"
             b"X-Content-Type-Options: nosniff\r\n"
             b"Cache-Control: no-cache\r\nPragma: no-cache\r\nContent-Length: 26\r\n\r\n"
             b"<h1>404 Not Found</h1><hr>")
SUCCESS = '{"Response":{"Result":"Success"}}'
FAILED = '{"Response":{"Result":"Failed"}}'


def failed(msg):
    return '{"Response":{"Result":"Failed","Msg":"%s"}}' % msg

IMAGE_CONF = ('# picture settings\n\nbright = "5"\ncontrast=3\nsaturation = "4"\n'
              'hue = "7"\nstyle = "0"\n')


def run_cgi(root, env, body=b""):
    """webcgi run directly as the web server runs it: the exact bytes it prints."""
    e = {"KRV_ROOT": root.dir, "PATH": "/usr/bin:/bin"}
    e.update(env)
    return subprocess.run([WEBCGI], input=body, env=e, capture_output=True, timeout=30).stdout


class WebCgiTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.auth = self.root.web_login()
        self.root.write("/data/image.conf", IMAGE_CONF)
        self.start_web()

    def curl(self, url, *args, login=True):
        """(status, headers text, body text) of one request, with the web login by default."""
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "20"] + (self.auth if login else []) +
                           list(args) + ["http://127.0.0.1" + url], capture_output=True, timeout=30)
        status, head, body = krvtest.http_split(r.stdout)
        return status, head, body.decode(errors="replace")

    def frames(self):
        with open(self.loop_log) as f:
            return [l.strip() for l in f if l.strip() != "ready"]

    def wait_frames(self, n):
        return krvtest.wait_until(lambda: len(self.frames()) >= n and self.frames(), 10, "%d frames" % n)

    def snapshot(self):
        """Every file of the device root outside sim/, with its bytes."""
        return krvtest.device_files(self.root)

    def test_every_action_needs_the_login(self):
        """Without a login of the web accounts the web server answers 401 to every action of
        the CGI programs (and every page), runs none and changes nothing; with the main
        account's digest login they work, and the guest's opens the pages."""
        text = ""
        cgi_dir = os.path.join(krvtest.SOURCE, "cgi")
        for name in sorted(os.listdir(cgi_dir)):
            if name.endswith(".cpp"):
                with open(os.path.join(cgi_dir, name)) as f:
                    text += f.read()
        actions = set(re.findall(r'cgi_action_is\(req, METHOD_(GET|POST), "([^"]+)"\)', text))
        actions |= {("POST", a) for a in re.findall(r'\{"(\w+)", handle_\w+\}', text)}
        self.assertGreater(len(actions), 70)
        self.root.write("/data/netport.conf", 'rtsp_auth_en = "1"\nhttpport = "80"\n')
        before = self.snapshot()
        requests = []
        for method, action in sorted(actions):
            program = "aicgi" if action == "set_ai_vip" else "webcgi"
            args = ["-X", "POST", "--data-binary", "rtsp_auth_en=0&path=/data/passwd.conf"] if method == "POST" else []
            requests.append(("/cgi-bin/%s?%s&a=1" % (program, action), args))
        requests += [("/", []), ("/index.html", []), ("/snapshot.jpg", []), ("/cgi-bin/booth.cgi?x", []),
                     ("/cgi-bin/webcgi?upload", ["-F", "filename=@" + self.root.path("/data/netport.conf"),
                                                 "-F", "Dst-Path=/home/www"])]
        forged = ["-H", 'Authorization: Digest username="admin", realm="camera", nonce="1", uri="/", response="0"']
        for i, (url, args) in enumerate(requests):
            # Every request without a login; a few with a wrong one.
            logins = [[]] + ([krvtest.web_auth("admin", "wrong"), krvtest.web_auth("nobody", "tulip"), forged]
                             if i % 10 == 0 else [])
            for login in logins:
                with self.subTest(url=url, login=login):
                    status, head, _ = self.curl(url, *(login + args), login=False)
                    if login is forged:
                        self.assertIn(status, (400, 401))  # a header the server did not issue
                    else:
                        self.assertEqual(status, 401)
                        self.assertIn('WWW-Authenticate: Digest realm="camera"', head)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.frames(), [])

        # The wrong logins above make this address wait a little (scaled) before its next try.
        deadline = time.monotonic() + 10
        while self.curl("/index.html")[0] != 200 and time.monotonic() < deadline:
            time.sleep(0.05)
        # With the login: the same requests do their work, for either account.
        status, _, body = self.curl("/cgi-bin/webcgi?post_network_other_conf", "-d", "rtsp_auth_en=0")
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/netport.conf"), 'rtsp_auth_en = "0"\nhttpport = "80"\n')
        status, _, body = self.curl("/cgi-bin/webcgi?get_vesko_reset")
        self.assertEqual((status, body), (200, SUCCESS))
        # The changed RTSP setting is applied at once (its section's apply frame), then the reset.
        self.assertEqual(self.wait_frames(2), ["81 0A 01 04 1D 04 05 FF", "81 01 04 A0 20 FF"])
        self.assertEqual(self.curl("/index.html")[0], 200)
        self.assertEqual(self.curl("/index.html", *krvtest.web_auth("guest", "mango"), login=False)[0], 200)

    def test_not_found_is_exact(self):
        # Byte for byte as the program prints it (HEAD is taken by no plugin) ...
        out = run_cgi(self.root, {"REQUEST_METHOD": "HEAD", "QUERY_STRING": "get_media_audio"})
        self.assertEqual(out, NOT_FOUND)
        # ... and as the browser gets it through the web server.
        status, head, body = self.curl("/cgi-bin/webcgi?get_no_such_action&a=1")
        self.assertEqual(status, 404)
        self.assertEqual(body, "<h1>404 Not Found</h1><hr>")
        for line in ("Content-Type: text/html;charset=utf-8", "Cache-Control: no-cache", "Pragma: no-cache",
                     "Content-Length: 26"):
            self.assertIn(line, head)

    def test_action_forms(self):
        cases = [
            # (url, curl args, expected status, expected body or None for "any 200 reply")
            # One setting at once: its name and value in the query of a POST without a body.
            ("/cgi-bin/webcgi?post_image_value&bright&7", ["-d", ""], 200, SUCCESS),
            ("/cgi-bin/webcgi?post_image_value&bright=7", ["-d", ""], 200, failed("bright: no value")),
            ("/cgi-bin/webcgi?post_image_value&nosuchsetting&7", ["-d", ""], 200,
             failed("nosuchsetting: no such setting")),
            # (Without any parameter it is the page's save of nothing.)
            ("/cgi-bin/webcgi?post_image_value", ["-d", ""], 200, SUCCESS),
            # The same by GET, as controllers send it (not by HEAD).
            ("/cgi-bin/webcgi?post_image_value&bright&7", [], 200, SUCCESS),
            ("/cgi-bin/webcgi?post_image_value&bright&7", ["-H", "Origin: http://127.0.0.1"], 200, SUCCESS),
            ("/cgi-bin/webcgi?post_image_value&bright=7", [], 200, failed("bright: no value")),
            ("/cgi-bin/webcgi?post_image_value&bright&7", ["-I"], 405, None),
            # A change by POST is never made by GET (nor HEAD), whatever comes with it.
            ("/cgi-bin/webcgi?post_image_conf&bright=7", [], 405, None),
            ("/cgi-bin/webcgi?post_image_conf&bright=7", ["-H", "Origin: http://127.0.0.1"], 405, None),
            ("/cgi-bin/webcgi?post_image_conf&bright=7", ["-I"], 405, None),
            ("/cgi-bin/webcgi?get_image_conf", [], 200, None),
            ("/cgi-bin/webcgi?get_image_conf_", [], 404, "<h1>404 Not Found</h1><hr>"),
            ("/cgi-bin/webcgi?" + "x" * 600, [], 404, "<h1>404 Not Found</h1><hr>"),
            ("/cgi-bin/webcgi", [], 404, "<h1>404 Not Found</h1><hr>"),
            ("/cgi-bin/aicgi?get_image_conf", [], 404, "<h1>404 Not Found</h1><hr>"),
            # booth.cgi is webcgi under another name: its GETs become "get_booth", the booth
            # command by GET (its query the settings); by POST it is taken as webcgi takes it
            ("/cgi-bin/booth.cgi?get_image_conf", [], 200,
             '{"Response":{"Result":"Success","data":{"resolution":0x0,"quantity":0x1,"pausetime":0x1,'
             '"mode":0x0,"videolength":0x3}}}'),
            ("/cgi-bin/booth.cgi?get_booth&get_image_conf", ["-d", ""], 405, None),
            # a POST with a body saves its parameters: a bright without a number is refused whole
            ("/cgi-bin/booth.cgi?post_image_value", ["-X", "POST", "-d", "bright"], 200,
             failed("bright: not a number (nothing saved)")),
            # /snapshot.jpg reaches webcgi as the query "/snapshot.jpg", the snapshot action: with
            # no still and nobody making one its answer is empty, which the server turns into 500
            ("/snapshot.jpg", [], 500, None),
        ]
        for url, args, want_status, want_body in cases:
            with self.subTest(url=url[:60], args=args):
                status, _, body = self.curl(url, *args)
                self.assertEqual(status, want_status)
                if want_body is not None:
                    self.assertEqual(body, want_body)

    def test_request_uri_form_and_booth_parameters(self):
        # An empty query string: the action comes from REQUEST_URI, its parameters are dropped.
        # (The live post_image_value without its two parameters fails; post_image_conf, a
        # change by POST, is refused by GET.)
        out = run_cgi(self.root, {"REQUEST_METHOD": "GET", "QUERY_STRING": "",
                                  "REQUEST_URI": "/cgi-bin/webcgi?post_image_value&bright&7"})
        self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"), out)
        self.assertIn(b'"Result":"Failed"', out)
        out = run_cgi(self.root, {"REQUEST_METHOD": "GET", "QUERY_STRING": "",
                                  "REQUEST_URI": "/cgi-bin/webcgi?post_image_conf&bright=7"})
        self.assertTrue(out.startswith(b"HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\n"), out)
        out = run_cgi(self.root, {"REQUEST_METHOD": "GET", "QUERY_STRING": "",
                                  "REQUEST_URI": "/cgi-bin/webcgi?get_image_default&bright=7"})
        self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"), out)
        out = run_cgi(self.root, {"REQUEST_METHOD": "GET", "QUERY_STRING": "",
                                  "REQUEST_URI": "/cgi-bin/webcgi?get_image_conf&x=1"})
        self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"), out)

    def test_set_one_value_sends_its_frame(self):
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_value&bright&7", "-d", "")
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(self.wait_frames(1), ["88 01 04 A1 00 00 00 07 FF"])
        # A value that is not a number: Failed, and nothing is sent; a number beyond the range
        # goes to the camera, which clamps it.
        self.assertEqual(self.curl("/cgi-bin/webcgi?post_image_value&bright&7a", "-d", "")[2], failed("bright: not a number"))
        self.assertEqual(self.curl("/cgi-bin/webcgi?post_image_value&bright&-3", "-d", "")[2], failed("bright: not a number"))
        self.curl("/cgi-bin/webcgi?post_image_value&wbmode&indoor", "-d", "")
        self.assertEqual(self.wait_frames(2), ["88 01 04 A1 00 00 00 07 FF", "81 01 04 35 01 FF"])
        self.assertEqual(self.root.read("/data/image.conf"), IMAGE_CONF)

    def test_save_changes_exactly_the_posted_lines(self):
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_conf", "--data-binary",
                                    "bright=9&contrast=8&notakey=1")
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/image.conf"),
                         '# picture settings\n\nbright = "9"\ncontrast = "8"\nsaturation = "4"\n'
                         'hue = "7"\nstyle = "0"\n')
        # The notice, then the save command; nothing else.
        self.assertEqual(self.wait_frames(2), ["81 0A 01 04 1D 03 FF", "81 01 04 A5 10 FF"])

    def test_save_refuses_values_that_would_add_lines(self):
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_value", "--data-binary",
                                    "hue=%0Astyle%20%3D%20%229&saturation=5&style=1%22&bright=%0D1&contrast=%002")
        # One value the file cannot hold: the save stores nothing and says why.
        self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":'
                                               '"hue: a control character (nothing saved)"}}'))
        self.assertEqual(self.root.read("/data/image.conf"), IMAGE_CONF)
        self.assertIn("refused", self.root.read("/sim/syslog.log"))

    def test_upload_row_takes_file_posts(self):
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_conf", "-F", "bright=9")
        self.assertEqual((status, body), (200, '{"Response":{"Result":"Failed","Msg":"No File Upload"}}'))
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_conf", "-H",
                                    "Content-Type: application/octet-stream", "--data-binary", "bright=9")
        self.assertEqual((status, body),
                         (200, '{"Response":{"Result":"Failed","Msg":"Could not parse multipart boundary"}}'))
        self.assertEqual(self.root.read("/data/image.conf"), IMAGE_CONF)
        self.assertEqual(self.frames(), [])

    def test_body_length_limits(self):
        big = self.root.write("/sim/big.txt", "bright=9&" + "x" * (1024 * 1024 + 10))
        status, _, body = self.curl("/cgi-bin/webcgi?post_image_conf", "--data-binary", "@" + big)
        self.assertEqual((status, body), (200, FAILED))
        self.assertEqual(self.root.read("/data/image.conf"), IMAGE_CONF)
        for length in ("-5", "abc", "99999999999999999999999", "", "12"):
            with self.subTest(length=length):
                out = run_cgi(self.root, {"REQUEST_METHOD": "POST", "QUERY_STRING": "post_image_value",
                                          "CONTENT_LENGTH": length}, body=b"bright=5")
                self.assertTrue(out.startswith(b"HTTP/1.1 200 OK\r\n"), out)
                want = FAILED if length == "99999999999999999999999" else SUCCESS
                self.assertTrue(out.endswith(want.encode()), out)

    def test_loopback_stand_in_answers_from_its_table(self):
        log = self.root.path("/sim/loopback2.log")
        self.start(["/usr/bin/python3", LOOPBACK, log, "--port", "1300", "--answer", "81 09 7E 7E 00 FF=90 50 02 FF",
                    "--answer", "81 09 04 XX FF=90 50 05 FF"], name="loopback2")
        krvtest.wait_log(log, r"^ready$")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            s.sendto(bytes.fromhex("81097E7E00FF"), ("127.0.0.1", 1300))
            self.assertEqual(s.recv(64), bytes.fromhex("905002FF"))
            s.sendto(bytes.fromhex("81090447FF"), ("127.0.0.1", 1300))
            self.assertEqual(s.recv(64), bytes.fromhex("905005FF"))
            s.sendto(bytes.fromhex("8101040700FF"), ("127.0.0.1", 1300))
            self.assertEqual((s.recv(64), s.recv(64)), (bytes.fromhex("9041FF"), bytes.fromhex("9051FF")))
        krvtest.wait_log(log, r"^81 01 04 07 00 FF$")

    def test_get_image_conf_reads_the_records(self):
        # krv_image_t: luminance contrast sharpness sharpness_mode blackwhite_mode gamma style
        # flip_h flip_v ccm_style
        self.root.write("/dev/krv_image.dat", struct.pack("<10i", 9, 8, 6, 3, 0, 5, 2, 2, 3, 3))
        self.root.write("/data/krv_arm_menu.dat", struct.pack("<10i", 3, 1, 3, 2, 3, 1, 0, 4, 3, 0))
        self.root.write("/data/track.conf", 'common.track = "1"\ncommon.track_mode = "2"\ntracking.preset = "5"\n')
        status, _, body = self.curl("/cgi-bin/webcgi?get_image_conf")
        self.assertEqual(status, 200)
        self.assertEqual(body, 'style="2"\nluminance="9"\nsharpness="6"\ncontrast="8"\nblackwhite_mode="0"\n'
                               'imageOrientation="2"\n'
                               'presetautoscan="3"\npresetfreeze="3"\ntallymode="1"\npresetinspection="2"\n'
                               'trackbox="1"\nautotrack="3"\nzoommode="0"\ndigitalzoom="4"\nmotionsync="3"\n'
                               'inversionMode="0"\n'
                               'trackswitch="1"\ntrackmode="2"\nboundingbox=""\ntrackcomposition=""\n'
                               'tracksens=""\ntrackzoom=""\ntrackdelay=""\ntrackdelaytime=""\ntrackstart="5"\n'
                               'trackstop=""\nlosstimeout=""\nlosspreset=""\n'
                               'bright="5"\ncontrast="3"\nsaturation="4"\nhue="7"\nstyle="0"\n')

    def test_advanced_values_without_records(self):
        self.root.write("/data/param.conf", 'focusmode = "1"\n')
        status, _, body = self.curl("/cgi-bin/webcgi?get_advance_image_conf")
        self.assertEqual(status, 200)
        lines = body.splitlines()
        self.assertEqual(len(lines), 12 + 8 + 6 + 2 + 1 + 9 + 19 + 7 + 1)
        self.assertIn('focusmode="1"', lines)
        self.assertEqual([l for l in lines if l != 'focusmode="1"' and not l.endswith('="0"')],
                         ['imageOrientation="9"'])  # both flips 0: (0 ^ 3) * 2 + (0 ^ 3)

    def test_restore_defaults(self):
        self.root.write("/home/image_default.conf", 'bright = "7"\nflip = "0"\nunknown = "1"\n')
        status, _, body = self.curl("/cgi-bin/webcgi?get_image_default_conf")
        self.assertEqual(status, 200)
        self.assertEqual(body, 'bright="7"\nflip="0"\nunknown="1"\n')
        self.assertEqual(self.wait_frames(4), ["88 01 04 A1 00 00 00 07 FF", "88 01 04 66 03 FF",
                                               "81 0A 01 04 1D 03 FF", "81 01 04 A5 10 FF"])
        self.assertIn('bright = "7"', self.root.read("/data/image.conf"))


if __name__ == "__main__":
    if not os.path.exists(WEBCGI):
        print("webcgi not built")
        raise SystemExit(SKIP)
    krvtest.main()
