"""The settings pages of the web interface through the real web server: accounts and
passwords, language bar, network and ports, device information, file upload, recording disk,
photo booth, web files, colour theme and TLS, edition pages, NDI and face registration.
lighttpd runs webcgi and aicgi, curl is the browser, openssl makes the page's encrypted
passwords and the stand-in of camcored's command loopback (tools/sim/camera_loopback.py)
logs every datagram."""
import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.parse

import krvtest
import webroot

WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LOOPBACK = os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
OPENSSL = shutil.which("openssl")

SUCCESS = '{"Response":{"Result":"Success"}}'
FAILED = '{"Response":{"Result":"Failed"}}'
NOT_ALLOWED = '{"Response":{"Result":"Failed","Msg":"Dst-Path is not an allowed destination (nothing saved)"}}'
NO_CERTIFICATE = ('{"Response":{"Result":"Failed","Msg":"The certificate holds no usable certificate and key '
                  '(nothing saved)"}}')
NO_LANGUAGE = '{"Response":{"Result":"Failed","Msg":"no language of the menu named (nothing saved)"}}'
BY_GET_ONLY = '{"Response":{"Result":"Failed","Msg":"This action is taken by GET only"}}'
WEB_NEXT_START = "takes effect at the next start of the web server"


def failed(msg):
    return '{"Response":{"Result":"Failed","Msg":"%s (nothing saved)"}}' % msg


def success(msg):
    return '{"Response":{"Result":"Success","Msg":"%s"}}' % msg
MARK = "7E 7E 7E FF"
UPLOAD = "/tmp/web_upload"

ANSWERS = ["81 09 11 47 FF=90 50 03 FF",  # tally: red on, green closed
           "81 09 04 38 FF=90 50 03 FF"]  # focus: manual
TLS_CERTS_DIR = ('$SERVER["socket"] == ":443" {\r\n\tssl.engine= "enable"\r\n'
                 '\tssl.pemfile= certs_dir +  "/server.pem"\r\n\tssl.read-ahead= "disable"\r\n'
                 '\tserver.document-root= server_root\r\n}\r\n')
TLS_DATA = TLS_CERTS_DIR.replace('certs_dir +  "/server.pem"', '"/data/server.pem"')


class SettingsPagesTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL and OPENSSL):
            self.skipTest("lighttpd, curl or openssl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.auth = self.root.web_login()
        self.loop_log = self.root.path("/sim/loopback.log")
        self.start(["/usr/bin/python3", LOOPBACK, self.loop_log] + ["--answer=" + a for a in ANSWERS],
                   name="loopback")
        krvtest.wait_log(self.loop_log, r"^ready$")
        self.lighttpd = self.start_lighttpd()
        krvtest.wait_port(80)

    def start_lighttpd(self):
        return self.start([LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                          cwd=self.root.path("/home/lighttpd/sbin"))

    # ---- helpers ----

    def frames(self):
        with open(self.loop_log) as f:
            return [l.strip() for l in f if l.strip() != "ready"]

    def sent_by(self, action):
        before = len(self.frames())
        result = action()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex(MARK.replace(" ", "")), ("127.0.0.1", 1259))
        got = krvtest.wait_until(lambda: MARK in self.frames()[before:] and self.frames()[before:], 10, "marker")
        return result, [f for f in got[:got.index(MARK)] if f not in ("81 09 11 47 FF", "81 09 04 38 FF")]

    def curl(self, url, *args, program="webcgi"):
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "30"] + self.auth + list(args) +
                           ["http://127.0.0.1/cgi-bin/%s?%s" % (program, url)], capture_output=True, timeout=40)
        status, head, body = krvtest.http_split(r.stdout)
        return status, head, body.decode(errors="replace")

    def get(self, query, *args, program="webcgi"):
        status, _, body = self.curl(query, *args, program=program)
        return status, body

    def post(self, action, body, *args, program="webcgi"):
        status, _, out = self.curl(action, "-X", "POST", "--data-binary", body, *args, program=program)
        return status, out

    def encrypt(self, password):
        """The page's form of a password: RSA PKCS#1 v1.5 with the device's public key, Base64."""
        r = subprocess.run([OPENSSL, "pkeyutl", "-encrypt", "-pubin", "-inkey", self.root.path("/data/rsa_public_key.pem"),
                            "-pkeyopt", "rsa_padding_mode:pkcs1"], input=password.encode(), capture_output=True,
                           check=True)
        return base64.b64encode(r.stdout).decode()

    def check_table(self, cases):
        for method, query, body, want_status, want_body, want_frames in cases:
            with self.subTest(method=method, query=query, body=body):
                call = (lambda: self.get(query)) if method == "GET" else (lambda: self.post(query, body))
                (status, reply), frames = self.sent_by(call)
                self.assertEqual((status, reply), (want_status, want_body))
                self.assertEqual(frames, want_frames)

    # ---- accounts and language ----

    def write_accounts(self):
        self.old_main, self.old_guest = self.encrypt("secret1"), self.encrypt("guest1")
        text = ('username = "operator"\nuserpasswd = "%s"\nguestname = "visitor"\nguestpasswd = "%s"\n'
                % (self.old_main, self.old_guest))
        self.root.write("/data/passwd.conf", text)
        self.root.write("/dev/passwd.conf", text)
        self.auth = self.root.web_login("operator", "secret1", ("visitor", "guest1"))
        return text

    def change(self, user, current, new):
        body = urllib.parse.urlencode({"username": user, "cfmpasswd": self.encrypt(current), "passwd": new})
        return self.post("post_user_conf", body)

    def test_password_change(self):
        text = self.write_accounts()
        refused = '{"Response":{"Result":"Success","status":416}}'
        fresh = self.encrypt("n3w-Pass")
        self.assertEqual(self.change("operator", "wrong", fresh), (200, refused))
        self.assertEqual(self.change("visitor", "secret1", fresh), (200, refused))
        self.assertEqual(self.change("nobody", "secret1", fresh), (200, refused))
        self.assertEqual(self.post("post_user_conf", "username=operator"), (200, refused))
        self.assertEqual(self.change("operator", "secret1", "bm90IFJTQQ=="), (200, ""))
        self.assertEqual(self.root.read("/data/passwd.conf"), text)
        self.assertEqual(self.root.read("/dev/passwd.conf"), text)

        self.assertEqual(self.change("operator", "secret1", fresh),
                         (200, '{"Response":{"Result":"Success","status":200}}'))
        want = text.replace(self.old_main, fresh)
        self.assertEqual(self.root.read("/data/passwd.conf"), want)
        self.assertEqual(self.root.read("/dev/passwd.conf"), want)
        # The web login changed at once; the new password opens the account, the old no longer does.
        self.assertEqual(self.change("operator", "secret1", fresh)[0], 401)
        self.auth = krvtest.web_auth("operator", "n3w-Pass")
        self.assertEqual(self.change("operator", "secret1", fresh), (200, refused))
        self.assertEqual(self.get("get_user_conf", *krvtest.web_auth("visitor", "guest1"))[0], 200)
        guest_new = self.encrypt("g2")
        self.assertEqual(self.change("visitor", "guest1", guest_new)[1], '{"Response":{"Result":"Success","status":200}}')
        self.assertIn('guestpasswd = "%s"' % guest_new, self.root.read("/data/passwd.conf"))

        self.root.write("/data/system.conf", 'tallymode = "x"\nlamp = "1"\n')
        status, body = self.get("get_user_conf")
        self.assertEqual(body, 'username="operator"\nguestname="visitor"\ntallymode="redgreenclose"\nlamp="1"\n')

    def test_factory_plain_password_can_be_changed(self):
        # The factory account file keeps its passwords in plain text, as the RTSP and ONVIF logins
        # read them; the web change takes such a value as the current password too.
        text = 'username = "operator"\nuserpasswd = "tulip"\nguestname = "visitor"\nguestpasswd = ""\n'
        self.root.write("/data/passwd.conf", text)
        self.root.write("/dev/passwd.conf", text)
        self.auth = self.root.web_login("operator", "tulip", ("visitor", ""))
        refused = '{"Response":{"Result":"Success","status":416}}'
        fresh = self.encrypt("n3w-Pass")
        self.assertEqual(self.change("operator", "tulip2", fresh), (200, refused))
        self.assertEqual(self.change("visitor", "", fresh), (200, refused))  # an empty one never matches
        self.assertEqual(self.root.read("/data/passwd.conf"), text)
        self.assertEqual(self.change("operator", "tulip", fresh),
                         (200, '{"Response":{"Result":"Success","status":200}}'))
        self.assertEqual(self.root.read("/data/passwd.conf"), text.replace('"tulip"', '"%s"' % fresh))
        self.auth = krvtest.web_auth("operator", "n3w-Pass")
        self.assertEqual(self.change("operator", "tulip", self.encrypt("x")), (200, refused))

    def test_equal_account_names_target_the_main_account(self):
        self.write_accounts()
        text = self.root.read("/data/passwd.conf").replace("visitor", "operator")
        self.root.write("/data/passwd.conf", text)
        self.assertEqual(self.change("operator", "guest1", self.encrypt("x"))[1],
                         '{"Response":{"Result":"Success","status":416}}')
        self.assertEqual(self.root.read("/data/passwd.conf"), text)

    def test_root_user_only_from_the_web_servers_login(self):
        self.write_accounts()
        self.root.write("/data/param.conf", 'language = "English"\ndefault_language = "English"\n')
        forged = 'Authorization: Digest username="operator", realm="x", nonce="1", uri="/", response="0"'
        self.auth = []
        status, body = self.get("get_language_conf", "-H", forged)
        self.assertIn(status, (400, 401))  # refused by the web server, never run
        self.assertNotIn("is_root_user", body)
        env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "GET", "QUERY_STRING": "get_language_conf"}
        for user, want in (("operator", "1"), ("visitor", "0"), ("", "0")):
            out = subprocess.run([WEBCGI], env=dict(env, REMOTE_USER=user), capture_output=True, timeout=30).stdout
            self.assertIn(('is_root_user="%s"' % want).encode(), out, user)

    def test_root_user_through_the_web_servers_digest_login(self):
        """With the web server's digest login on, the main account's login is the root user, the
        guest's is not, and a header the server did not verify never reaches the program."""
        self.write_accounts()
        self.root.write("/data/param.conf", 'language = "English"\n')
        for login, want in (("operator:secret1", "1"), ("visitor:guest1", "0")):
            r = subprocess.run([CURL, "-s", "--max-time", "30", "--digest", "-u", login, "-w", "\n%{http_code}",
                                "http://127.0.0.1/cgi-bin/webcgi?get_language_conf"], capture_output=True, text=True,
                               timeout=40)
            body, _, status = r.stdout.rpartition("\n")
            self.assertEqual(status, "200", login)
            self.assertIn('is_root_user="%s"\n' % want, body)
            self.assertIn('focusmode="mfocus"\n', body)
        forged = 'Authorization: Digest username="operator", realm="camera", nonce="1", uri="/", response="0"'
        self.auth = []
        status, body = self.get("get_language_conf", "-H", forged)
        self.assertIn(status, (400, 401))  # refused by the web server, never run
        self.assertNotIn("is_root_user", body)

    def test_language_bar(self):
        self.root.write("/data/param.conf", 'language = "English"\ndefault_language = "English"\nzoom = "0"\n')
        self.root.write("/dev/web_video_all_off_flag", "")
        self.check_table([
            ("GET", "default_language&Deutsch", "", 200, SUCCESS, ["81 0B 01 25 07 FF"]),
            ("GET", "default_language&deutsch", "", 200, NO_LANGUAGE, []),
            ("GET", "default_language", "", 200, NO_LANGUAGE, []),
            ("POST", "default_language&Italian", "", 405, BY_GET_ONLY, []),
            ("POST", "post_language_conf", "language=French&zoom=1", 200, SUCCESS, ["81 0B 01 25 06 FF"]),
            ("POST", "post_language_conf", "language=Italian&x=Chinese", 200, SUCCESS,
             ["81 0B 01 25 08 FF", "81 0B 01 25 01 FF"]),
            # Refused whole: nothing written, nothing sent.
            ("POST", "post_language_conf", "zoom=2", 200, NO_LANGUAGE, []),
            ("POST", "post_language_conf", "language=French&default_language=%24%28reboot%29", 200,
             '{"Response":{"Result":"Failed","Msg":"default_language names no language of the menu (nothing saved)"}}',
             []),
            ("GET", "get_login_info", "", 200, 'is_login="0"\n', []),
        ])
        self.assertEqual(self.root.read("/data/param.conf"),
                         'language = "Italian"\ndefault_language = "Deutsch"\nzoom = "1"\n')
        _, body = self.get("get_language_conf")
        self.assertTrue(body.startswith('language="Italian"\ndefault_language="Deutsch"\nzoom="1"\nisndi="0"\n'
                                        'isdante="0"\nstreaming="0"\nstandby="1"\n'), body)

    # ---- network and ports ----

    def test_network_page(self):
        self.root.write("/data/net.conf", "dhcp=0\nipaddr=10.0.0.2\nnetmask=255.0.0.0\ngateway=10.0.0.1\n"
                                          "fdns=1.1.1.1\nmacaddr=00:11:22:33:44:55\n")
        self.root.write("/data/netport.conf", 'httpport = "80"\nrtspport = "554"\n')
        self.root.write("/data/video.conf", 'size_1 = "3"\nenable_4 = "1"\n')
        self.root.write("/data/dante_flag", "")
        # The start scripts read this file: each value must be one of its field, else nothing
        # is written and the answer names the field.
        net = self.root.read("/data/net.conf")
        self.root.write("/etc/resolv.conf", "nameserver 9.9.9.9\n")
        dotted = "not a dotted address such as 192.168.1.10"
        for body, why in (("ipaddr=10.0.0.5000", "ipaddr: " + dotted), ("ipaddr=10.0.0.5%20", "ipaddr: " + dotted),
                          ("gateway=abc", "gateway: " + dotted), ("netmask=1.2.3", "netmask: " + dotted),
                          ("dhcp=1&macaddr=00:11%2022%20$(reboot)$",
                           "macaddr: not six hex pairs such as 00:11:22:33:44:55"),
                          ("dhcp=yes", "dhcp: not 0 or 1"), ("dhcp=0&fdns=8.8.8.8;reboot", "fdns: " + dotted)):
            self.assertEqual(self.post("post_network_info_conf", body), (200, failed(why)))
            self.assertEqual(self.root.read("/data/net.conf"), net)
            self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 9.9.9.9\n")  # nor the DNS file
        self.assertEqual(self.post("post_network_info_conf", "dhcp=0&ipaddr=10.0.0.5&netmask=255.255.255.0&"
                                   "gateway=10.0.0.1&fdns=8.8.8.8&macaddr=00:11:22:33:44:66&extra=1.2.3.4"),
                         (200, SUCCESS))
        self.assertEqual(self.root.read("/data/net.conf"), "dhcp=0\nipaddr=10.0.0.5\nnetmask=255.255.255.0\n"
                         "gateway=10.0.0.1\nfdns=8.8.8.8\nmacaddr=00:11:22:33:44:66\n")
        self.assertEqual(self.root.read("/etc/resolv.conf"), "nameserver 8.8.8.8\n")
        _, body = self.get("get_network_conf")
        self.assertTrue(body.endswith('isgb28181="0"\nhttpport="80"\nrtspport="554"\nenable_4="1"\n'), body)
        _, body = self.get("get_draw_box_flag")
        self.assertTrue(body.endswith('istrackingbox="0"\ndanteswitch="1"\nissupport="0"\nmicenableflag="0"\n'
                                      'isdialflag="0"\nistestflag="0"\n'), body)
        # Under DHCP the live address of eth0 replaces the file's.
        live = subprocess.run(["ip", "-4", "-o", "addr", "show", "eth0"], capture_output=True, text=True).stdout.split()
        self.root.write("/data/net.conf", "dhcp=1\nipaddr=9.9.9.9\n")
        _, body = self.get("get_ipcfg_conf")
        if "inet" in live:
            self.assertIn('ipaddr="%s"\n' % live[live.index("inet") + 1].split("/")[0], body)
        else:
            self.assertIn('ipaddr=""\n', body)

    def make_pem(self, device_path, cert=True, key=True):
        """A self-signed certificate and its key in one PEM file (or only one of them)."""
        k, c = self.root.path("/sim/key.pem"), self.root.path("/sim/cert.pem")
        if not os.path.exists(k):
            subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k, "-out", c,
                            "-days", "2", "-subj", "/CN=camera"], check=True, capture_output=True)
        text = ""
        for wanted, path in ((key, k), (cert, c)):
            if wanted:
                with open(path) as f:
                    text += f.read()
        return self.root.write(device_path, text)

    def test_keys_set_twice_read_as_the_camera_reads_them(self):
        # The last line counts; a switch that makes the camera reach out, set twice to
        # different values, reads as off (as the camera application takes it).
        self.root.write("/data/netport.conf", 'httpport = "80"\nhttpport = "8080"\nsipserver_en = "0"\n'
                                              'sipserver_en = "1"\nmcast_en = "1"\nmcast_en = "1"\n')
        env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "GET", "QUERY_STRING": "get_netport_conf",
               "REMOTE_USER": "admin"}
        out = subprocess.run([WEBCGI], env=env, capture_output=True, timeout=30).stdout.decode()
        self.assertIn('httpport="8080"\n', out)
        self.assertIn('sipserver_en="0"\n', out)
        self.assertIn('mcast_en="1"\n', out)

    def test_port_settings_saved_whole_or_not_at_all(self):
        # The TLS block cannot be written (a folder stands in its place): the port file and the
        # announcement written before it are put back, netport.conf too, and the camera is not
        # told of the change.
        before = 'httpport = "80"\nannounce = "0"\nhttps_en = "0"\nrtmp1_en = "0"\n'
        self.root.write("/data/netport.conf", before)
        services = self.root.path("/home/ndilib/avahi/etc/avahi/services")
        os.makedirs(services)
        self.make_pem("/home/lighttpd/config/certs/server.pem")
        os.mkdir(self.root.path("/data/https.conf"))
        (status, reply), frames = self.sent_by(
            lambda: self.post("post_network_other_conf", "httpport=8080&announce=1&https_en=1&rtmp1_en=1"))
        self.assertEqual(status, 200)
        self.assertEqual(reply, failed("/data/https.conf could not be written: Is a directory"))
        self.assertEqual(frames, [])
        self.assertEqual(self.root.read("/data/netport.conf"), before)
        self.assertFalse(self.root.exists("/data/port.conf"))
        self.assertEqual(os.listdir(services), [])
        os.rmdir(self.root.path("/data/https.conf"))
        (status, reply), frames = self.sent_by(
            lambda: self.post("post_network_other_conf", "httpport=8080&announce=1&https_en=1&rtmp1_en=1"))
        self.assertTrue(reply.startswith('{"Response":{"Result":"Success"'), reply)
        self.assertEqual(frames, ["81 0A 01 04 1D 04 03 FF"])
        self.assertTrue(self.root.exists("/data/port.conf"))

    def test_port_settings(self):
        self.root.write("/data/netport.conf", 'httpport = "80"\nannounce = "0"\nhttps_en = "0"\n')
        self.root.write("/home/api_version_file", 'Model = "ZX9"\n')
        services = self.root.path("/home/ndilib/avahi/etc/avahi/services")
        os.makedirs(services)
        port_conf = self.root.path("/data/port.conf")
        # TLS on without a certificate the web server can load is refused: nothing is saved.
        for cert, key in ((False, False), (True, False), (False, True)):
            if cert or key:
                self.make_pem("/home/lighttpd/config/certs/server.pem", cert, key)
            self.assertEqual(self.post("post_network_other_conf", "httpport=8080&announce=1&https_en=1"),
                             (200, FAILED))
            self.assertEqual(self.root.read("/data/netport.conf"), 'httpport = "80"\nannounce = "0"\nhttps_en = "0"\n')
            self.assertFalse(os.path.exists(port_conf) or self.root.exists("/data/https.conf"))
        self.make_pem("/home/lighttpd/config/certs/server.pem")
        # The web server reads its port and TLS block when it starts: the answer says so.
        self.assertEqual(self.post("post_network_other_conf", "httpport=8080&announce=1&https_en=1"),
                         (200, success("httpport %s; https_en %s" % (WEB_NEXT_START, WEB_NEXT_START))))
        self.assertEqual(self.root.read("/data/netport.conf"), 'httpport = "8080"\nannounce = "1"\nhttps_en = "1"\n')
        with open(port_conf, "rb") as f:
            self.assertEqual(f.read(), b"server.port = 8080\r\n\n")
        with open(os.path.join(services, "dnm_skelto_web.service"), "rb") as f:
            service = f.read().decode()
        self.assertIn("\t\t<port>8080</port>\r\n\t\t<txt-record>model=RW-ZX9</txt-record>\r\n", service)
        with open(self.root.path("/data/https.conf"), "rb") as f:
            block = f.read()
        self.assertEqual(block, TLS_CERTS_DIR.encode())
        self.assertEqual(len(block), 163)
        # A port the web server cannot listen on is refused: neither file changes.
        for bad, why in (("", "not a number"), ("80a", "not a number"), ("0", "not in 1-65535"),
                         ("65536", "not in 1-65535"), ("99999999", "not in 1-65535")):
            self.assertEqual(self.post("post_network_other_conf", "httpport=" + bad), (200, failed("httpport: " + why)))
            with open(port_conf, "rb") as f:
                self.assertEqual(f.read(), b"server.port = 8080\r\n\n", bad)
        self.assertEqual(self.post("post_network_other_conf", "announce=0&https_en=0"),
                         (200, success("https_en " + WEB_NEXT_START)))
        self.assertFalse(os.path.exists(os.path.join(services, "dnm_skelto_web.service")))
        self.assertEqual(self.root.read("/data/https.conf"), "")
        self.assertEqual(self.get("get_netport_conf")[1], 'httpport="8080"\nannounce="0"\nhttps_en="0"\n')
        # The TLS switch: refused while /data/server.pem is no certificate with its key.
        for cert, key in ((False, False), (True, False), (False, True)):
            if cert or key:
                self.make_pem("/data/server.pem", cert, key)
            self.assertEqual(self.post("https_switch", "switch=on"), (200, FAILED))
            self.assertEqual(self.root.read("/data/https.conf"), "")
        self.make_pem("/data/server.pem")
        # In simulation the block names the device root's certificate.
        tls_data = TLS_DATA.replace('"/data/server.pem"', '"%s"' % self.root.path("/data/server.pem"))
        for value, want, flag in (("on", tls_data, False), ("on", tls_data, False), ("ON", "", True)):
            self.assertEqual(self.post("https_switch", "switch=" + value), (200, SUCCESS))
            with open(self.root.path("/data/https.conf"), "rb") as f:
                self.assertEqual(f.read().decode(), want)
            self.assertEqual(self.root.exists("/data/https_switch"), flag)
        self.assertEqual(len(TLS_DATA), 155)
        self.assertEqual(self.post("https_switch", "x=1"), (200, FAILED))

    def test_web_server_comes_back_on_the_saved_ports(self):
        """The saved port file and TLS block are what the web server reads when it starts."""
        self.root.write("/data/netport.conf", 'httpport = "80"\nhttps_en = "0"\n')
        self.make_pem("/home/lighttpd/config/certs/server.pem")
        self.assertEqual(self.post("post_network_other_conf", "httpport=8080&https_en=1"),
                         (200, success("httpport %s; https_en %s" % (WEB_NEXT_START, WEB_NEXT_START))))
        # An empty port is refused, so the web server still starts.
        self.assertEqual(self.post("post_network_other_conf", "httpport="), (200, failed("httpport: not a number")))
        self.lighttpd.stop()
        self.lighttpd = self.start_lighttpd()
        krvtest.wait_port(8080)
        krvtest.wait_port(443)
        self.assertFalse(krvtest.port_open(80))
        for url in ("http://127.0.0.1:8080", "https://127.0.0.1:443"):
            r = subprocess.run([CURL, "-s", "-k", "--max-time", "20"] + self.auth +
                               [url + "/cgi-bin/webcgi?get_netport_conf"],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.stdout, 'httpport="8080"\nhttps_en="1"\n', url)

    # ---- device information, live view, NDI ----

    def test_device_information(self):
        self.root.write("/data/devinfo.conf", 'devname = "cam"\nlocation = "hall"\n')
        self.root.write("/home/version_file", "# build\nSOC 2.1.05 extra\n")
        self.root.write("/home/arm_version_file", "ARM : [1.0.7]\n")
        self.root.write("/data/serial_num_file", "SN12345 rest\n")
        self.root.write("/home/device_model_file", "MODEL: [RX10.B]\n")
        _, body = self.get("get_device_conf")
        self.assertEqual(body, 'devname="cam"\nlocation="hall"\nversioninfo="SOC v2.1.05 - ARM 1.0.7"\n'
                               'serial_num="SN12345"\ndevice_model="RX10.B"\n')
        self.root.write("/home/arm_version_file", "")
        self.assertIn('versioninfo="SOC v2.1.05"\n', self.get("get_device_conf")[1])
        self.root.write("/home/version_file", "")
        self.root.write("/home/arm_version_file", "ARM : [1.0.7]\n")
        self.assertNotIn("versioninfo", self.get("get_device_conf")[1])
        self.assertEqual(self.get("get_serial_number")[1], "SN12345\n")
        (status, reply), frames = self.sent_by(lambda: self.post("post_devinfo_conf",
                                                                  "mirrors=http%3A%2F%2Frepo&device_model=ABC1"))
        self.assertEqual((reply, frames), (SUCCESS, ["81 0A 01 04 1D 16 FF"]))
        self.assertEqual(self.root.read("/data/devinfo.conf"), 'devname = "cam"\nlocation = "hall"\n')
        self.assertEqual(self.root.read("/data/repository.conf"), 'mirrors = "http://repo"\n')
        body = self.get("get_device_conf")[1]
        self.assertIn('mirrors="http://repo"\n', body)
        self.assertIn('device_model="ABC1  "\n', body)
        os.unlink(self.root.path("/data/device_model_file_custom"))
        self.assertIn('device_model="RX10.B"\n', self.get("get_device_conf")[1])
        # The User-Agent gate.
        self.root.write("/dev/zrn_ndi_hx1_false", "")
        self.assertEqual(self.get("get_serial_number", "-H", "User-Agent:")[0], 404)
        self.assertEqual(self.get("get_media_view", "-H", "User-Agent:")[0], 404)
        self.assertEqual(self.get("get_serial_number", "-A", "page")[0], 200)

    def test_live_view_and_ndi(self):
        self.write_accounts()
        self.root.write("/data/netport.conf", 'httpport = "80"\nrtspport = "554"\n')
        self.root.write("/data/video.conf", 'size_1 = "3"\nprotocol_2 = "rtmp"\nenable_4 = "1"\n')
        self.assertEqual(self.get("get_media_view")[1],
                         'username="operator"\nguestname="visitor"\nrtspport="554"\nsize_1="3"\nprotocol_2="rtmp"\n')
        self.root.write("/data/ndi_config.conf", 'ndi_name = "CAM1"\n')
        self.assertEqual(self.get("get_ndi_info")[1], '{"ndi_name":"CAM1",\n"ndi":"0.0.0"\n}')
        self.root.write("/home/ndi_version_file", '\n5.0\nSDK 5.6.1\t"\n')
        self.assertEqual(self.get("get_ndi_info")[1], '{"ndi_name":"CAM1",\n"ndi":"SDK 5.6.1"\n}')
        (_, reply), frames = self.sent_by(lambda: self.get("post_ndi_info&ndi_name=STUDIO"))
        self.assertEqual((reply, frames), (SUCCESS, ["81 0A 01 04 1D 15 FF"]))
        self.assertEqual(self.root.read("/data/ndi_config.conf"), 'ndi_name = "STUDIO"\n')
        # The camera's own page may send it too.
        for headers in (["-H", "Origin: http://127.0.0.1"], ["-H", "Referer: http://127.0.0.1/"],
                        ["-H", "Sec-Fetch-Site: same-origin"]):
            with self.subTest(headers=headers):
                self.assertEqual(self.get("post_ndi_info&ndi_name=X%d" % len(headers[1]), *headers), (200, SUCCESS))
        self.assertEqual(self.root.read("/data/ndi_config.conf"), 'ndi_name = "X27"\n')
        # It is a GET: by POST, its parameters in the query or the body, nothing is saved.
        for query, body in (("post_ndi_info&ndi_name=Y", ""), ("post_ndi_info", "ndi_name=Y")):
            with self.subTest(query=query):
                status, head, _ = self.curl(query, "-X", "POST", "--data-binary", body)
                self.assertEqual(status, 405)
                self.assertIn("Allow: GET", head)
        self.assertEqual(self.root.read("/data/ndi_config.conf"), 'ndi_name = "X27"\n')

    # ---- upload ----

    def upload(self, *fields):
        args = []
        for f in fields:
            args += ["-F", f]
        return self.curl("upload", *args)[2]

    def test_upload_with_digest(self):
        # A plain image with its digest, in lower and in upper case: the image in /dev/ under
        # its own name, both flags made.
        data = os.urandom(200000)
        image = self.root.write("/sim/fw.img", data, 0o644)
        digest = hashlib.md5(data).hexdigest()
        for given in (digest, digest.upper()):
            with self.subTest(digest=given):
                self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + given), SUCCESS)
                self.assertEqual(self.root.read("/dev/fw.img", True), data)
                self.assertTrue(self.root.exists("/dev/onvif_upgrade_flag") and self.root.exists("/dev/mtd_upgrade"))
                self.assertEqual(os.listdir(self.root.path(UPLOAD)), [])
                self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + digest),
                                 '{"Response":{"Result":"Failed","Msg":"Upgrade processing"}}')
                self.assertEqual(self.root.read("/dev/fw.img", True), data)
                for flag in ("/dev/onvif_upgrade_flag", "/dev/mtd_upgrade"):
                    os.unlink(self.root.path(flag))
        # One digit changed: refused, and the image is gone (the earlier one too).
        wrong = ("0" if digest[0] != "0" else "1") + digest[1:]
        self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + wrong),
                         '{"Response":{"Result":"Failed","Msg":"Content-MD5 String Miss Match"}}')
        self.assertEqual(os.listdir(self.root.path(UPLOAD)), [])
        self.assertFalse(self.root.exists("/dev/fw.img"))
        self.assertFalse(self.root.exists("/dev/mtd_upgrade"))
        # A file that is no image is not put among the device's files, whatever its digest.
        self.root.write("/dev/passwd.conf", 'username = "admin"\n')
        note = self.root.write("/sim/passwd.conf", "x\n")
        self.assertEqual(self.upload("filename=@%s" % note, "Content-MD5=" + hashlib.md5(b"x\n").hexdigest()),
                         '{"Response":{"Result":"Failed","Msg":"Not a firmware image"}}')
        self.assertEqual(self.root.read("/dev/passwd.conf"), 'username = "admin"\n')
        self.assertFalse(self.root.exists("/dev/mtd_upgrade") or self.root.exists("/dev/onvif_upgrade_flag"))
        self.assertEqual(self.upload("filename=@%s" % image),
                         '{"Response":{"Result":"Failed","Msg":"Content-MD5 Missing"}}')
        self.assertEqual(self.upload("file=@%s" % image, "Content-MD5=" + digest),
                         '{"Response":{"Result":"Failed","Msg":"No File Upload"}}')

    def test_upload_names_and_destinations(self):
        note = self.root.write("/sim/note.txt", "hello\n")
        passwd = self.root.write("/data/passwd.conf", 'username = "admin"\n')
        os.makedirs(self.root.path("/home/www/css"), exist_ok=True)
        # A name with folders keeps only its last part, inside the upload folder.
        self.upload("filename=@%s;filename=../data/passwd.conf" % note, "Content-MD5=" + "0" * 32)
        self.assertEqual(self.root.read("/data/passwd.conf"), 'username = "admin"\n')
        self.upload("filename=@%s;filename=a/b/my file.txt" % note, "Dst-Path=" + UPLOAD)
        self.assertEqual(self.root.read(UPLOAD + "/my_file.txt"), "hello\n")
        # A link planted in the upload folder is not followed: the file is received into a new
        # file of its own, and put in place by renaming over the link itself.
        os.symlink(passwd, self.root.path(UPLOAD + "/link.txt"))
        self.assertEqual(self.upload("filename=@%s;filename=link.txt" % note, "Content-MD5=" + "0" * 32),
                         '{"Response":{"Result":"Failed","Msg":"Content-MD5 String Miss Match"}}')
        self.assertEqual(self.root.read("/data/passwd.conf"), 'username = "admin"\n')
        self.assertEqual(self.upload("filename=@%s;filename=link.txt" % note, "Dst-Path=" + UPLOAD), SUCCESS)
        self.assertEqual(self.root.read("/data/passwd.conf"), 'username = "admin"\n')
        self.assertFalse(os.path.islink(self.root.path(UPLOAD + "/link.txt")))
        self.assertEqual(self.root.read(UPLOAD + "/link.txt"), "hello\n")
        os.unlink(self.root.path(UPLOAD + "/link.txt"))
        for name in ("..", ".", ""):
            self.assertEqual(self.upload("filename=@%s;filename=%s" % (note, name), "Content-MD5=" + "0" * 32),
                             '{"Response":{"Result":"Failed","Msg":"No File Upload"}}', name)
        # Destinations outside the listed folders are refused: nothing moves, Failed.
        for dst in ("/data/passwd.conf", "/home/www/css/../../../data/passwd.conf", "/dev/sda", "/etc/x", "rel"):
            self.assertEqual(self.upload("filename=@%s" % note, "Dst-Path=" + dst), NOT_ALLOWED, dst)
        self.assertEqual(self.root.read("/data/passwd.conf"), 'username = "admin"\n')
        self.assertFalse(self.root.exists("/dev/sda") or self.root.exists("/etc/x"))
        self.assertEqual(self.upload("filename=@%s" % note, "Dst-Path=/home/www/css/theme.css"), SUCCESS)
        self.assertEqual(self.root.read("/home/www/css/theme.css"), "hello\n")
        self.assertEqual(self.upload("filename=@%s" % note, "Dst-Path=/home/www/css"), SUCCESS)
        self.assertEqual(self.root.read("/home/www/css/note.txt"), "hello\n")

    def test_upload_writes_in_blocks_and_leaves_nothing_when_it_fails(self):
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace missing")
        data = os.urandom(300000)
        body = (b'--XyZ\r\nContent-Disposition: form-data; name="filename"; filename="big.bin"\r\n\r\n' + data +
                b'\r\n--XyZ\r\nContent-Disposition: form-data; name="Dst-Path"\r\n\r\n' + UPLOAD.encode() +
                b'\r\n--XyZ--\r\n')
        trace = self.root.path("/sim/upload.strace")
        env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "POST", "QUERY_STRING": "upload",
               "CONTENT_TYPE": "multipart/form-data; boundary=XyZ", "CONTENT_LENGTH": str(len(body))}
        out = subprocess.run([strace, "-f", "-e", "trace=write", "-o", trace, WEBCGI], input=body, env=env,
                             capture_output=True, timeout=120).stdout
        self.assertTrue(out.endswith(SUCCESS.encode()), out[-200:])
        self.assertEqual(self.root.read(UPLOAD + "/big.bin", True), data)
        with open(trace) as f:
            writes = sum(1 for line in f if "write(" in line)
        self.assertLess(writes, 40)  # blocks, not one call per byte

        # Failed or refused uploads leave nothing in the upload folder, whatever their names.
        note = self.root.write("/sim/note.txt", "hello\n")
        image = self.root.write("/sim/fw.img", "x" * 1000)
        headers = ["-H", "Content-Type: multipart/form-data; boundary=XyZ"]
        broken = '--XyZ\r\nContent-Disposition: form-data; name="filename"; filename="cut.txt"\r\n\r\nabcdef'
        for args, reply in (
                (["-F", "filename=@%s" % note], "Content-MD5 Missing"),
                (["-F", "filename=@%s" % note, "-F", "Content-MD5=" + "0" * 32], "Content-MD5 String Miss Match"),
                (["-F", "filename=@%s" % image, "-F", "Content-MD5=" + "0" * 32], "Content-MD5 String Miss Match"),
                (["-X", "POST", "--data-binary", broken] + headers, "Parser Error")):
            with self.subTest(args=args[:2]):
                self.assertEqual(self.curl("upload", *args)[2],
                                 '{"Response":{"Result":"Failed","Msg":"%s"}}' % reply)
                self.assertEqual(os.listdir(self.root.path(UPLOAD)), ["big.bin"])
        for dst in ("/etc/x", "/data/passwd.conf"):
            self.assertEqual(self.curl("upload", "-F", "filename=@%s" % note, "-F", "Dst-Path=" + dst)[2], NOT_ALLOWED)
            self.assertEqual(os.listdir(self.root.path(UPLOAD)), ["big.bin"])

    def test_certificate_upload_only_when_it_loads(self):
        good = self.make_pem("/sim/good.pem")
        cert_only = self.make_pem("/sim/cert_only.pem", key=False)
        junk = self.root.write("/sim/junk.pem", "not a certificate\n")
        for pem in (cert_only, junk):
            self.assertEqual(self.curl("upload", "-F", "filename=@%s" % pem, "-F", "Dst-Path=/data/server.pem")[2],
                             NO_CERTIFICATE)
            self.assertFalse(self.root.exists("/data/server.pem"))
            self.assertEqual(os.listdir(self.root.path(UPLOAD)), [])
        self.assertEqual(self.curl("upload", "-F", "filename=@%s" % good, "-F", "Dst-Path=/data/server.pem")[2],
                         SUCCESS)
        self.assertEqual(self.root.read("/data/server.pem"), self.root.read("/sim/good.pem"))
        self.assertEqual(self.curl("upload", "-F", "filename=@%s" % junk, "-F", "Dst-Path=/data/server.pem")[2],
                         NO_CERTIFICATE)
        self.assertEqual(self.root.read("/data/server.pem"), self.root.read("/sim/good.pem"))
        self.assertEqual(self.post("https_switch", "switch=on"), (200, SUCCESS))

    def test_upgrade_lock_of_an_ended_upgrade(self):
        image = self.root.write("/sim/fw.img", os.urandom(1000))
        with open(image, "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest()
        busy = '{"Response":{"Result":"Failed","Msg":"Upgrade processing"}}'
        # A lock as fresh as a running upgrade holds uploads off (and one whose time cannot be
        # read) ...
        for lock in (krvtest.web_upgrade_lock(600), ""):
            self.root.write("/dev/mtd_upgrade", lock)
            self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + digest), busy)
        # ... one older than any upgrade takes is left from one that failed: it is cleared.
        self.root.write("/dev/mtd_upgrade", krvtest.web_upgrade_lock(3600))
        self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + digest), SUCCESS)
        self.assertTrue(self.root.exists("/dev/mtd_upgrade"))
        self.assertEqual(self.upload("filename=@%s" % image, "Content-MD5=" + digest), busy)

    def test_upload_broken_bodies(self):
        headers = ["-H", "Content-Type: multipart/form-data; boundary=XyZ"]
        body = '--XyZ\r\nContent-Disposition: form-data; name="filename"; filename="a.img"\r\n\r\nabc\r\n--XyZ--\r\n'
        self.assertEqual(self.curl("upload", "-X", "POST", "--data-binary", body[:40], *headers)[2],
                         '{"Response":{"Result":"Failed","Msg":"Parser Error"}}')
        self.assertEqual(self.curl("upload", "-X", "POST", "--data-binary", body,
                                   "-H", "Content-Type: multipart/form-data")[2],
                         '{"Response":{"Result":"Failed","Msg":"Could not parse multipart boundary"}}')
        self.assertEqual(self.curl("upload", "-X", "POST", "--data-binary", body, *headers)[2],
                         '{"Response":{"Result":"Failed","Msg":"Content-MD5 Missing"}}')
        self.assertFalse(self.root.exists(UPLOAD + "/a.img"))

    # ---- recording, booth, editions, face registration ----

    def test_recording_disk(self):
        self.root.write("/data/record.conf", 'record_time = "10"\n')
        self.check_table([
            ("GET", "get_udisk_info", "", 200, 'ismount="0"\nudiskcapacity="0"\nudiskfree="0"\nrecord_time="10"\n', []),
            ("GET", "get_record_info", "", 200, 'recordstatus="not disk"\n', []),
            ("POST", "post_udisk", "type=Format", 200, SUCCESS, ["81 0A 03 01 04 FF"]),
            ("POST", "post_udisk", "type=Umount", 200, SUCCESS, ["81 0A 03 01 00 FF"]),
            ("POST", "post_udisk", "type=mount", 404, FAILED, []),
            ("POST", "udisk_save_record", "record_time=30&x=1", 200, SUCCESS, []),
            ("POST", "udisk_save_time", "type=SyncNTP", 200, SUCCESS, []),
            ("POST", "udisk_save_time", "type=SyncNTP", 200, SUCCESS, []),
            ("POST", "udisk_save_time", "type=sync", 404, FAILED, []),
            ("POST", "udisk_save_time", "type=SyncSet&timeValue=2024-02-29%2013%3A05%3A00", 200, SUCCESS, []),
        ])
        self.assertTrue(self.root.exists("/dev/_syn_npt_server_time_flag"))
        self.assertEqual(self.root.read("/data/record.conf"), 'record_time = "30"\n')
        self.root.write("/dev/sdb", "")
        self.assertTrue(self.get("get_udisk_info")[1].startswith('ismount="1"\nudiskcapacity="0"\nudiskfree="0"\n'))
        self.root.write("/dev/record_status", "mp4 recording\n")
        self.assertEqual(self.get("get_record_info")[1], 'recordstatus="mp4 recording\n"\n')
        self.root.write("/dev/record_status", "x" * 40)
        self.assertEqual(self.get("get_record_info")[1], 'recordstatus="%s"\n' % ("x" * 20))
        # The clock was set through the clock helper: recorded, the host's left alone.
        import time as _t
        want = int(_t.mktime((2024, 2, 29, 13, 5, 0, 0, 0, -1)))
        with open(self.root.path("/sim/clock")) as f:
            self.assertIn(str(want), f.read())

    def test_booth(self):
        data = '{"Response":{"Result":"Success","data":{"resolution":0x%x,"quantity":0x%x,"pausetime":0x%x,"mode":0x%x,"videolength":0x%x}}}'
        self.check_table([
            ("POST", "post_booth", "", 200, data % (0, 1, 1, 0, 3), ["88 0A 11 38 00 01 01 00 03 FF"]),
            ("POST", "post_booth", "quantity=9&pausetime=a&videolength=2&mode=Video&resolution=720", 200,
             data % (3, 4, 10, 0, 3), ["88 0A 11 38 03 04 0A 00 03 FF"]),
            ("POST", "post_booth", "quantity=abc&pausetime=10&mode=video", 200, data % (0, 1, 10, 1, 3),
             ["88 0A 11 38 00 01 0A 01 03 FF"]),
            ("POST", "post_booth", "quantity=xyz&pausetime=0", 200, data % (0, 1, 1, 0, 3),
             ["88 0A 11 38 00 01 01 00 03 FF"]),
            ("GET", "booth_export", "", 200, SUCCESS, ["81 0A 1A 2A 02 FF"]),
            ("GET", "booth_umount", "", 200, SUCCESS, ["81 0A 1A 2A 03 FF"]),
            ("GET", "booth_query", "", 200, '{"Response":{"Result":"0"}}', []),
        ])
        # booth.cgi's GETs are the booth command, its whole query the settings by position.
        (status, reply), frames = self.sent_by(lambda: self.get("720&2&3&video&5", program="booth.cgi"))
        self.assertEqual((status, reply, frames), (200, data % (3, 2, 3, 1, 5), ["88 0A 11 38 03 02 03 01 05 FF"]))
        (status, reply), frames = self.sent_by(lambda: self.get("560", program="booth.cgi"))
        self.assertEqual((status, frames), (200, ["88 0A 11 38 02 01 01 00 03 FF"]))
        # webcgi takes the same action by its name.
        (status, reply), frames = self.sent_by(lambda: self.get("get_booth&560"))
        self.assertEqual((status, frames), (200, ["88 0A 11 38 02 01 01 00 03 FF"]))
        # Not by POST.
        (status, reply), frames = self.sent_by(lambda: self.post("get_booth&560", ""))
        self.assertEqual((status, frames), (405, []))
        self.root.write("/dev/photobooth_status", 'photobooth_status = "2"\n')
        self.assertEqual(self.get("booth_query")[1], '{"Response":{"Result":"2"}}')

    def test_edition_pages(self):
        self.root.write("/data/wyv5g.conf", 'apn = "net"\n')
        self.root.write("/dev/fotapush_upgrade_success_flag", "")
        self.root.write("/dev/fotapush_upgrade_fail_web", "")
        self.check_table([
            ("GET", "get_wyv", "", 200, 'apn="net"\n', []),
            ("POST", "post_wyv&apn=cell", "", 200, SUCCESS, []),
            ("POST", "post_5g_reset", "", 200, SUCCESS, ["81 0C 03 FF"]),
            ("GET", "post_5g_reset", "", 200, SUCCESS, ["81 0C 03 FF"]),
            ("POST", "post_5g_upgrade", "", 200, SUCCESS, ["81 0C 02 FF"]),
            ("POST", "post_fota_upgrade", "", 200, SUCCESS, ["81 0C 04 FF"]),
            ("POST", "query_fota_upgrade", "", 200, '{"Response":{"Result":"1"}}', []),
            ("GET", "query_fota_upgrade", "", 200, '{"Response":{"Result":"0"}}', []),
            ("GET", "query_28181_status", "", 200, '{"Response":{"Result":"0"}}', []),
            ("GET", "get_strength_wifi", "", 200, "", []),
            ("POST", "post_report", "x=1", 200, SUCCESS, []),
            ("POST", "get_report", "", 200, "", []),
        ])
        self.assertEqual(self.root.read("/data/wyv5g.conf"), 'apn = "cell"\n')
        self.root.write("/dev/fotapush_upgrade_fail_web", "")
        self.assertEqual(self.post("query_fota_upgrade", "")[1], '{"Response":{"Result":"2"}}')
        self.check_table([("GET", "post_wyv&apn=lte", "", 200, SUCCESS, [])])
        self.assertEqual(self.root.read("/data/wyv5g.conf"), 'apn = "lte"\n')
        self.assertEqual(self.get("get_report")[0], 404)
        _, head, _ = self.curl("get_capacity_battery")
        self.assertIn("Content-Length: 0", head)

    def test_face_registration(self):
        for n in (3, 4):
            self.root.write("/data/vip_feature%d.jpg" % n, "jpeg")
        self.root.write("/data/vip_feature260.jpg", "jpeg")
        cases = [("vip=3", "0\n", '{"Response":{"Result":"Success","Code":200}}', "03", True),
                 ("vip=3", "5\n", '{"Response":{"Result":"Failed","Code":5,"Msg":"Failed to recognize"}}', "03", False),
                 ("vip=4", "text", '{"Response":{"Result":"Failed","Code":204,"Msg":"Failed to read file"}}', "04",
                  False),
                 ("vip=260", "7", '{"Response":{"Result":"Failed","Code":7,"Msg":"Failed to recognize"}}', "04", False)]
        for query, result, want, byte, kept in cases:
            with self.subTest(query=query, result=result):
                self.root.write("/dev/vip_feature", result)
                (_, reply), frames = self.sent_by(lambda: self.get("set_ai_vip&" + query, program="aicgi"))
                self.assertEqual(reply, want)
                self.assertEqual(frames, ["81 0A 0F 06 00 %s FF" % byte])
                self.assertFalse(self.root.exists("/dev/vip_feature"))
                self.assertEqual(self.root.exists("/data/vip_feature%s.jpg" % query[4:]), kept)
        (_, reply), frames = self.sent_by(lambda: self.get("set_ai_vip", program="aicgi"))
        self.assertEqual((reply, frames), ('{"Response":{"Result":"Failed","Code":202,"Msg":"vip is null"}}', []))
        self.assertEqual(self.get("set_ai_vip&vip=1", program="aicgi")[1],
                         '{"Response":{"Result":"Failed","Code":203,"Msg":"Failed to read file"}}')
        # Not by POST: nothing sent.
        self.root.write("/dev/vip_feature", "0\n")
        self.assertEqual(self.sent_by(lambda: self.post("set_ai_vip&vip=3", "", program="aicgi")),
                         ((405, BY_GET_ONLY), []))
        self.assertTrue(self.root.exists("/dev/vip_feature"))

    # ---- web files ----

    def test_log_json_and_path(self):
        self.check_table([
            ("POST", "post_log_pack", "", 200, SUCCESS, ["81 0C 06 FF"]),
            ("GET", "get_log_status", "", 200, '{"Response":{"Result":"0"}}', []),
        ])
        self.root.write("/dev/krv_dbgout_pack_ok", "")
        self.assertEqual(self.get("get_log_status")[1], '{"Response":{"Result":"1"}}')

        self.root.write("/home/www/json/page.json", '{"a": 1, "b": "x"}')
        self.root.write("/data/secret.json", '{"a": 1}')
        self.assertEqual(self.post("get_json_path", '{"path":"/home/www/json/page.json"}'), (200, '{"a":1,"b":"x"}'))
        self.assertEqual(self.post("write_json_path", '{"path":"/home/www/json/page.json","data":{"A":5,"b":7,"c":3}}'),
                         (200, SUCCESS))
        self.assertEqual(json.loads(self.root.read("/home/www/json/page.json")), {"A": 5, "b": 7})
        self.assertEqual(self.post("get_json_path", '{"x":1}'), (404, '{"Response":{"Result":"Parameter Error"}}'))
        self.assertEqual(self.post("get_json_path", 'not json'), (404, '{"Response":{"Result":"Parameter Error"}}'))
        # Only the web's own files: nothing else is read or changed.
        self.root.write("/home/www/json/page.txt", '{"a": 1}')
        # A second name (hard link) inside of a file outside.
        os.link(self.root.path("/data/secret.json"), self.root.path("/home/www/json/hard.json"))
        for path in ("/data/passwd.conf", "/etc/passwd", "/home/www/json/../../data/passwd.conf", "/nope.json",
                     "/data/secret.json", "/home/www/json/../../../data/secret.json", "/home/www/json/page.txt",
                     "/home/www/json/hard.json"):
            for action in ("get_json_path", "write_json_path"):
                self.assertEqual(self.post(action, json.dumps({"path": path, "data": {"a": 9}})),
                                 (404, '{"Response":{"Result":"Path %s Not Found"}}' % path))
        self.assertEqual(self.root.read("/data/secret.json"), '{"a": 1}')
        self.assertEqual(self.root.read("/home/www/json/page.txt"), '{"a": 1}')

        self.write_accounts()
        before = self.root.read("/data/passwd.conf")
        self.assertEqual(self.post("write_path", "path=/data/passwd.conf&userpasswd=x"),
                         (404, '{"Response":{"Result":"Path /data/passwd.conf Not Found"}}'))
        self.assertEqual(self.root.read("/data/passwd.conf"), before)
        self.assertEqual(self.post("get_path", "path=/data/passwd.conf")[0], 404)
        defaults = 'pan_speed="10"\ntilt_speed="10"\nfocus_speed="5"\nzoom_speed="5"\ntutorial_mode="1"\n'
        # A read answers the first settings and creates nothing; a write makes the file.
        self.assertEqual(self.post("get_path", "path=/data/webcfg.conf"), (200, defaults))
        self.assertFalse(self.root.exists("/data/webcfg.conf"))
        self.assertEqual(self.post("write_path", "path=/data/webcfg.conf&zoom_speed=7&new=1"), (200, defaults))
        self.assertEqual(self.post("write_path", "path=/data/webcfg.conf&zoom_speed=7&new=1"), (200, SUCCESS))
        self.assertEqual(self.post("get_path", "path=/data/webcfg.conf"), (200, defaults.replace('m_speed="5"', 'm_speed="7"')))
        self.assertEqual(self.post("get_path", "path=/data/profiles.conf"), (200, 'unset="unset"\n'))
        self.assertFalse(self.root.exists("/data/profiles.conf"))
        self.assertEqual(self.post("write_path", "path=/data/profiles.conf"), (200, 'unset="unset"\n'))
        self.assertTrue(self.root.exists("/data/profiles.conf"))
        self.assertEqual(self.post("get_path", "x=1"), (404, '{"Response":{"Result":"Parameter Error"}}'))

    def test_colour_theme(self):
        sheet = "/home/www/css/zrn_hightlight.css"
        os.makedirs(self.root.path("/home/www/css"), exist_ok=True)
        self.assertEqual(self.post("getColor", ""), (200, 'unset="unset"\n'))
        self.assertEqual(self.post("writeColor", "colormode=Custom&highlight=navy&backgroundcolor=teal"), (200, SUCCESS))
        css = self.root.read(sheet, True).decode()
        self.assertTrue(css.startswith(".nav_link:hover,\r\n") and "background-color: navy !important;" in css, css)
        self.assertTrue(css.endswith("body,.popover{\r\n\tbackground-color: teal !important;\r\n}\r\n\r\n"))
        self.assertEqual(self.root.read("/data/color.conf"),
                         'colormode = "Custom"\nhighlight = "navy"\nbackgroundcolor = "teal"\n')
        self.assertEqual(self.root.read("/data/custom_css.conf"), self.root.read("/data/color.conf"))
        self.assertEqual(self.post("writeColor", "colormode=Dark"), (200, SUCCESS))
        self.assertEqual(self.root.read(sheet, True).decode(), css)
        self.assertEqual(self.root.read("/data/color.conf"), 'colormode = "Dark"\n')
        self.assertEqual(self.post("getColor", "")[1], 'colormode="Dark"\ntheme_colormode="Custom"\n'
                         'theme_highlight="navy"\ntheme_backgroundcolor="teal"\n')
        self.root.write(UPLOAD + "/theme.conf", 'fontcolor = "red"\n')
        self.assertEqual(self.post("parserColor", "path=" + UPLOAD + "/theme.conf"), (200, SUCCESS))
        self.assertEqual(self.root.read(sheet, True).decode().count("red !important"), 2)
        self.assertIn("border:1px solid red !important;", self.root.read(sheet, True).decode())
        self.assertEqual(self.root.read("/data/color.conf"), 'colormode = "Custom"\nfontcolor = "red"\n')
        # A theme is imported only from the upload folder or the web's folder.
        self.write_accounts()
        self.assertEqual(self.post("parserColor", "path=/data/passwd.conf"),
                         (404, '{"Response":{"Result":"Path /data/passwd.conf Not Found"}}'))
        self.assertEqual(self.root.read("/data/color.conf"), 'colormode = "Custom"\nfontcolor = "red"\n')
        self.assertEqual(self.post("parserColor", ""), (404, '{"Response":{"Result":"Parameter Error"}}'))


if __name__ == "__main__":
    krvtest.main()
