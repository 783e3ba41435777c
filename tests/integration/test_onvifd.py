"""onvifd against the camcored stand-in: start-up inquiries, the SOAP 1.2 service on TCP 81
asked from the client namespace (the GET page, every refusal kind, the UsernameToken check)
and the exit on SIGTERM."""
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import krvtest

ONVIFD = os.path.join(krvtest.BIN, "onvifd")
ZEEP_CLIENT = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_zeep_client.py")
ATTACKER = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_attacker.py")
HOSTILE_ADDR = "10.77.0.4"  # a second address of the client namespace: the attacking host
STANDIN = os.path.join(krvtest.SOURCE, "tools", "sim", "camcored_standin.py")
CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
CAMERA = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
URL = "http://%s:81/onvif/device_service" % CAMERA

TDS = "http://www.onvif.org/ver10/device/wsdl"
DIGEST = ("http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
TEXT = ("http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-username-token-profile-1.0#PasswordText")
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"


def envelope(body, header=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
            + ("<s:Header>%s</s:Header>" % header if header else "")
            + "<s:Body>%s</s:Body></s:Envelope>" % body)


def token(user, password, digest=True, nonce=None, created=None, with_nonce=True, password_text=None):
    """A UsernameToken; a fresh nonce unless one is given (onvifd accepts each nonce once)."""
    nonce = nonce or os.urandom(16)
    created = created or datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ")
    if password_text is None:
        if digest:
            password_text = base64.b64encode(
                hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
        else:
            password_text = password
    parts = ['<wsse:Username>%s</wsse:Username>' % user,
             '<wsse:Password Type="%s">%s</wsse:Password>' % (DIGEST if digest else TEXT, password_text)]
    if with_nonce:
        parts.append('<wsse:Nonce>%s</wsse:Nonce>' % base64.b64encode(nonce).decode())
    parts.append('<wsu:Created>%s</wsu:Created>' % created)
    return ('<wsse:Security xmlns:wsse="%s" xmlns:wsu="%s"><wsse:UsernameToken>%s</wsse:UsernameToken>'
            '</wsse:Security>' % (WSSE, WSU, "".join(parts)))


def client_request(data=None, url=URL):
    """One HTTP request from the client namespace; (status, body)."""
    argv = [CLIENT, "curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code} %{content_type}"]
    if data is not None:
        argv += ["-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@-"]
    argv.append(url)
    out = subprocess.run(argv, input=data.encode() if data is not None else None, capture_output=True,
                         timeout=20).stdout.decode(errors="replace")
    body, _, tail = out.rpartition("\n")
    status, _, ctype = tail.partition(" ")
    return int(status or 0), body, ctype


def mtom_request(body, header, attachment):
    """An MTOM request whose body refers to one binary attachment; (status, body)."""
    boundary = "MIMEboundary42"
    env = envelope(body % '<xop:Include xmlns:xop="http://www.w3.org/2004/08/xop/include" href="cid:fw@x"/>',
                   header)
    data = ("--%s\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
            "Content-Transfer-Encoding: binary\r\nContent-ID: <root@x>\r\n\r\n" % boundary).encode()
    data += env.encode()
    data += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
             "Content-ID: <fw@x>\r\n\r\n" % boundary).encode()
    data += attachment + ("\r\n--%s--\r\n" % boundary).encode()
    ctype = ('multipart/related; boundary="%s"; type="application/xop+xml"; start="<root@x>"; '
             'start-info="application/soap+xml"' % boundary)
    argv = [CLIENT, "curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}", "-H", "Content-Type: " + ctype,
            "--data-binary", "@-", URL]
    out = subprocess.run(argv, input=data, capture_output=True, timeout=20).stdout.decode(errors="replace")
    text, _, status = out.rpartition("\n")
    return int(status or 0), text


def timed_date_request():
    """GetSystemDateAndTime from the client namespace: (status, seconds the request took)."""
    argv = [CLIENT, "curl", "-s", "-m", "10", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
            "-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@-", URL]
    data = envelope('<tds:GetSystemDateAndTime xmlns:tds="%s"/>' % TDS)
    out = subprocess.run(argv, input=data.encode(), capture_output=True, timeout=20).stdout.decode()
    status, _, took = out.partition(" ")
    return int(status or 0), float(took or 99)


def soap(body, header=""):
    status, text, _ = client_request(envelope(body, header))
    return status, text


class OnvifdTest(unittest.TestCase):
    root = None
    onvifd = None
    standin = None

    @classmethod
    def start_server(cls, auth="1", options=None):
        cls.root = krvtest.Root()
        for name in ("netport.conf", "passwd.conf", "audio.conf", "video.conf"):
            shutil.copy(cls.root.path("/home/conf_backup/" + name), cls.root.path("/data/" + name))
        conf = cls.root.read("/data/netport.conf")
        if auth is None:
            conf = re.sub(r"(?m)^onvif_auth_en = .*\n", "", conf)
        else:
            conf = re.sub(r'(?m)^onvif_auth_en = ".*"', 'onvif_auth_en = "%s"' % auth, conf)
        cls.root.write("/data/netport.conf", conf)
        cls.root.write("/data/passwd.conf", 'username = "admin"\nuserpasswd = "s3cret pw"\n')
        cls.root.write("/dev/krv_exposure.dat", struct.pack("<14i", 1, 0, 4, 12, 23, 3, 0, 0, 4, 2, 1, 4, 0, 0))
        cls.root.write("/dev/sm_af_zoom_focus_value", b"\0" * 16)
        os.makedirs(cls.root.path("/mnt/mtd/dvs/mobile/tmpfs"), exist_ok=True)
        cls.frames = cls.root.path("/sim/camcored_frames.log")
        cls.standin = krvtest.Proc(["/usr/bin/python3", STANDIN, cls.frames], cls.root, name="standin")
        krvtest.wait_log(cls.standin.out_path, r"^ready", timeout=10)
        argv = [ONVIFD, "1"]
        if options is not None:
            cls.root.write("/data/onvif.json", json.dumps(options))
            argv += ["-c", "/data/onvif.json"]
        cls.onvifd = krvtest.Proc(argv, cls.root, name="onvifd",
                                  env={"KRV_DELAY_SCALE": "0.02"})
        krvtest.wait_port(81, CAMERA, timeout=30)

    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None:
            raise unittest.SkipTest("curl missing")
        cls.start_server()

    @classmethod
    def tearDownClass(cls):
        if cls.onvifd:
            cls.onvifd.stop(signal.SIGKILL)
        if cls.standin:
            cls.standin.stop()
        if cls.root:
            krvtest.kill_root_processes(cls.root)
            cls.root.remove()
        cls.onvifd = cls.standin = cls.root = None

    def test_startup_inquiries_in_order(self):
        with open(self.frames) as f:
            frames = [line.strip() for line in f]
        sel = [(0, 0x00), (0, 0x01), (0, 0x02), (0, 0x03), (0, 0x10), (0, 0x11), (0, 0x12), (0, 0x13),
               (0, 0x04), (1, 0x00), (1, 0x01)]
        want = ["88 19 06 55 aa %02x %02x ff" % cs for cs in sel]
        want += ["88 09 06 21 ff"]
        want += ["88 19 06 55 aa 00 %02x ff" % s for s in (0x05, 0x15, 0x06)]
        self.assertEqual(frames[:len(want)], want)
        log = self.root.read("/dev/krv_onvif.log")
        for line in ("g_video_resolution_width:1920", "g_sub_video_resolution_height:360",
                     "g_video_framerate:25", "g_sub_video_bitrate:512", "g_video_gop:50",
                     "g_sub_video_encoding:3", "g_video_qfactor:85", "g_audio_bitrate:128",
                     "g_audio_samplerate:48", "g_max_pan_speed:24", "g_max_tilt_speed:20"):
            self.assertIn(line, log)
        # init_param took the device's MAC for the discovery instance id and the main codec
        # from the answers; the size answers ended both size waits without asking again.
        link = subprocess.run(["ip", "-o", "link", "show", "eth0"], capture_output=True, text=True).stdout
        mac = re.search(r"link/ether ([0-9a-f:]{17})", link).group(1)
        self.assertIn("soap_wsdd_InstanceId = %s" % mac.replace(":", "")[-8:], log)
        self.assertIn("mac: %s" % mac.upper(), log)
        self.assertIn("ip: %s" % CAMERA, log)
        self.assertIn("g_video_encoding:2", log)
        self.assertEqual(frames.count("88 19 06 55 aa 00 00 ff"), 1)
        self.assertEqual(self.root.read("/dev/nvt.pid"), "%d\n" % self.onvifd.pid)
        self.assertIn("g_onvif_authentication:1", log)
        cfg = self.root.read("/data/onvif.cfg", binary=True)
        self.assertEqual(len(cfg), 10960)
        self.assertTrue(cfg[5200:].startswith(b"mainStream\0"))

    def test_get_page_redirects_to_web_interface(self):
        for path in ("/", "/any/path"):
            status, body, ctype = client_request(url="http://%s:81%s" % (CAMERA, path))
            self.assertEqual(status, 200)
            self.assertTrue(ctype.startswith("text/xml"), ctype)
            self.assertIn('window.navigate("http://%s");\r\n' % CAMERA, body)
            self.assertTrue(body.endswith("</html>"))

    def test_refusal_kinds(self):
        ns_text = "Optional Action Not Implemented "
        cases = [
            # (body element, namespace, status, texts expected)
            ("GetDPAddresses", TDS, 500, ["ter:ActionNotSupported", ns_text, "SOAP-ENV:Receiver"]),
            ("GetGeoLocation", TDS, 500, ["ter:ActionNotSupported", ns_text]),
            ("FindEvents", "http://www.onvif.org/ver10/search/wsdl", 500, ["ter:ActionNotSupported"]),
            ("GetPTZPositionSearchResults", "http://www.onvif.org/ver10/search/wsdl", 500,
             ["ter:InvalidOperation", "Optional Action Not Implemented.<"]),
            ("GetReplayUri", "http://www.onvif.org/ver10/replay/wsdl", 400,
             ["ter:InvalidArgVal", "ter:NoRecording", "The specified SearchToken is invalid."]),
            ("NoSuchOperation", TDS, 400, ["Method 'ns1:NoSuchOperation' not implemented"]),
        ]
        for name, ns, status, texts in cases:
            with self.subTest(name):
                got, body = soap('<ns1:%s xmlns:ns1="%s"/>' % (name, ns))
                self.assertEqual(got, status, body[-600:])
                for t in texts:
                    self.assertIn(t, body)

    def test_empty_answers(self):
        for name, ns in (("GetCertificates", TDS), ("GetOSDOptions", "http://www.onvif.org/ver10/media/wsdl"),
                         ("SetSynchronizationPoint", "http://www.onvif.org/ver10/media/wsdl")):
            with self.subTest(name):
                # Operations with no effect ask for the login like every operation not open.
                status, body = soap('<ns1:%s xmlns:ns1="%s"/>' % (name, ns))
                self.assertEqual(status, 400)
                status, body = soap('<ns1:%s xmlns:ns1="%s"/>' % (name, ns), token("admin", "s3cret pw"))
                self.assertEqual(status, 200)
                self.assertRegex(body, r"<\w+:%sResponse\s*/>|<\w+:%sResponse></\w+:%sResponse>" % ((name,) * 3))

    def test_username_token_is_accepted_once(self):
        reboot = '<tds:SystemReboot xmlns:tds="%s"/>' % TDS
        hdr = token("admin", "s3cret pw")
        self.assertEqual(soap(reboot, hdr)[0], 200)
        for _ in range(2):
            status, body = soap(reboot, hdr)
            self.assertEqual(status, 400)
            self.assertIn("wsse:FailedAuthentication", body)
        for created in ("2000-01-01", "2099-01-01", "not-a-time"):
            with self.subTest(created):
                status, body = soap(reboot, token("admin", "s3cret pw", created=created))
                self.assertEqual(status, 400)
                self.assertIn("wsse:FailedAuthentication", body)
        # A Created an hour old, or far from the camera's clock, is refused.
        hour_ago = (datetime.datetime.utcnow() - datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        for created in (hour_ago, "2000-01-01T00:00:00Z"):
            with self.subTest(created):
                status, body = soap(reboot, token("admin", "s3cret pw", created=created))
                self.assertEqual(status, 400)
                self.assertIn("wsse:FailedAuthentication", body)

    def test_unauthenticated_attachment_is_not_stored(self):
        path = self.root.path("/mnt/mtd/dvs/mobile/tmpfs/tempfile")
        if os.path.exists(path):
            os.remove(path)
        firmware = '<tds:UpgradeSystemFirmware xmlns:tds="%s"><tds:Firmware>%%s</tds:Firmware>' \
                   '</tds:UpgradeSystemFirmware>' % TDS
        status, body = mtom_request(firmware, "", b"\x5a" * (50 << 20))
        # Answered 400 before the upload ended, or cut off: curl asks for "100 Continue" before a
        # large body and reports 100 (or 0 before that) when the connection is closed under it.
        self.assertIn(status, (0, 100, 400), body[-400:])
        self.assertFalse(os.path.exists(path))
        self.assertEqual(timed_date_request()[0], 200)

    def attacker(self, mode, arg):
        out = subprocess.run([CLIENT, "ip", "addr", "replace", HOSTILE_ADDR + "/24", "dev", "eth0"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        p = subprocess.Popen([CLIENT, "/usr/bin/python3", ATTACKER, mode, CAMERA, HOSTILE_ADDR, str(arg)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return p

    def outcome(self, attack):
        """The attacker's closing JSON line; a failure that shows how it ended when it has none.
        Read through the same buffered reader as "ready": on a busy machine both lines can come
        in one read, and communicate() would not see the one already buffered."""
        attack.stdin.close()
        attack.wait(timeout=90)  # its output is a line or two: the pipes cannot fill
        out, err = attack.stdout.read(), attack.stderr.read()
        self.assertTrue(out.strip(), "the attacker ended without its result (exit status %s): %s"
                        % (attack.returncode, err[-2000:]))
        return json.loads(out)

    def assert_others_served(self, times):
        for _ in range(times):
            status, took = timed_date_request()
            self.assertEqual(status, 200)
            self.assertLess(took, 1.0)

    def test_huge_request_leaves_others_served(self):
        attack = self.attacker("attrs", 200000)
        self.assert_others_served(5)
        result = self.outcome(attack)
        # Refused long before it could cost minutes: a fault or 413, or cut off unread.
        self.assertNotIn(" 200 ", result["status"])
        self.assertLess(result["seconds"], 10)

    def test_slow_sender_leaves_others_served(self):
        attack = self.attacker("trickle", 4)
        self.assert_others_served(3)
        result = self.outcome(attack)
        # The whole request has a deadline: the trickle is cut off, not served for minutes.
        self.assertTrue(result["closed"], result)
        self.assertLess(result["seconds"], 30)

    def test_connections_per_address_are_capped(self):
        attack = self.attacker("hold", 20)
        self.assert_others_served(2)
        attack.stdin.close()
        result = json.loads(attack.stdout.readline())
        attack.wait(10)
        self.assertEqual(result["opened"], 20)
        self.assertLessEqual(result["held"], 16)

    def test_failed_logins_slow_their_address_only(self):
        # Wrong logins from one address: after a few, each login of that address waits
        # (doubling, up to a minute, here scaled to 1.2 s) before it is checked; the owner at
        # another address is answered at once meanwhile; the right login of the waiting address
        # is answered after its wait, and clears the count. The failures are logged once per
        # window with a count.
        out = subprocess.run([CLIENT, "ip", "addr", "replace", HOSTILE_ADDR + "/24", "dev", "eth0"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        op = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS

        def hostile(password, user="admin"):
            argv = [CLIENT, "curl", "-s", "-m", "10", "--interface", HOSTILE_ADDR, "-o", "/dev/null", "-w",
                    "%{http_code}", "-H", "Content-Type: application/soap+xml", "--data-binary", "@-", URL]
            data = envelope(op, token(user, password)).encode()
            return int(subprocess.run(argv, input=data, capture_output=True, timeout=20).stdout or 0)

        log = self.root.path("/dev/krv_onvif.log")
        with open(log, "rb") as f:
            start = len(f.read())
        # Guesses one after the other for 3 s (2.5 min unscaled): only a few are answered.
        wrong_sent, end = 0, time.monotonic() + 3
        while time.monotonic() < end:
            self.assertEqual(hostile("wrong"), 400)
            wrong_sent += 1
        self.assertLessEqual(wrong_sent, 12)
        # One more guess waits; the owner from another address meanwhile is answered at once.
        guess = subprocess.Popen([CLIENT, "curl", "-s", "-m", "10", "--interface", HOSTILE_ADDR, "-o", "/dev/null",
                                  "-w", "%{http_code} %{time_total}", "-H", "Content-Type: application/soap+xml",
                                  "--data-binary", envelope(op, token("admin", "wrong")), URL],
                                 stdout=subprocess.PIPE, text=True)
        for _ in range(3):
            status, took = timed_date_request()
            self.assertLess(took, 1.0)
            t0 = time.monotonic()
            self.assertEqual(soap(op, token("admin", "s3cret pw"))[0], 200)
            self.assertLess(time.monotonic() - t0, 1.0)
        status, took = guess.communicate(timeout=20)[0].split()
        self.assertEqual(status, "400")
        self.assertGreater(float(took), 0.5)
        # The waiting address's right login is answered (after its wait), and clears the count:
        # wrong logins up to the free ones are answered at once again.
        t0 = time.monotonic()
        self.assertEqual(hostile("s3cret pw"), 200)
        self.assertLess(time.monotonic() - t0, 1.2 + 1.0)
        t0 = time.monotonic()
        for _ in range(3):
            self.assertEqual(hostile("wrong"), 400)
        self.assertEqual(hostile("s3cret pw"), 200)
        self.assertLess(time.monotonic() - t0, 1.5)
        krvtest.wait_until(lambda: re.search(r"3 failed logins from %s in" % re.escape(HOSTILE_ADDR),
                                             open(log, "rb").read()[start:].decode(errors="replace")), 5,
                           "the last window's count")
        with open(log, "rb") as f:
            added = f.read()[start:].decode(errors="replace")
        counts = [int(n) for n in re.findall(r"(\d+) failed logins from %s in" % re.escape(HOSTILE_ADDR), added)]
        self.assertEqual(sum(counts), wrong_sent + 1 + 3, counts)
        self.assertLess(len(counts), wrong_sent + 4, counts)  # a line per window, not per failure
        # Failures count per user name: a client at that address set up with another name
        # (an old account) fails until it waits, and the right login from there is answered at
        # once meanwhile.
        # (Ten failures: the name's wait is then the longest, 1.2 s scaled.)
        for _ in range(10):
            self.assertEqual(hostile("wrong", user="operator"), 400)
        t0 = time.monotonic()
        self.assertEqual(hostile("s3cret pw"), 200)
        self.assertLess(time.monotonic() - t0, 0.8)

    def hostile_login(self, source, user, password, seconds=10):
        """One GetDeviceInformation with a token from `source` (an address of the client
        namespace), given up after `seconds`: (status, seconds it took)."""
        argv = [CLIENT, "curl", "-s", "-m", str(seconds), "--interface", source, "-o", "/dev/null", "-w",
                "%{http_code} %{time_total}", "-H", "Content-Type: application/soap+xml", "--data-binary", "@-", URL]
        data = envelope('<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS, token(user, password)).encode()
        out = subprocess.run(argv, input=data, capture_output=True, timeout=seconds + 10).stdout.decode()
        status, _, took = out.partition(" ")
        return int(status or 0), float(took or 99)

    def add_client_address(self, address):
        out = subprocess.run([CLIENT, "ip", "addr", "replace", address + "/24", "dev", "eth0"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)

    def onvifd_share(self, seconds):
        """The share of a core onvifd takes over the next `seconds` (/proc/<pid>/stat)."""
        def cpu_ticks():
            with open("/proc/%d/stat" % self.onvifd.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        t0, ticks0 = time.monotonic(), cpu_ticks()
        krvtest.wait_until(lambda: time.monotonic() - t0 >= seconds, seconds + 5, interval=0.1)
        return (cpu_ticks() - ticks0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0)

    def held_logins(self, source, count, seconds):
        """`count` wrong logins from `source` at once, each given up after `seconds`: their
        (status, seconds) once all have ended."""
        results = [None] * count

        def run(i):
            results[i] = self.hostile_login(source, "admin", "wrong", seconds=seconds)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        return threads, results

    def test_held_logins_given_up_cost_nothing(self):
        # Wrong logins from an address until its logins wait the longest (1.2 s scaled), then
        # three more at once, held one after the other (1.2, 2.4 and 3.6 s), whose clients
        # give up after 1 s: onvifd stays asleep (under 10 % of a core over the next 5 s).
        source = "10.77.0.6"
        self.add_client_address(source)
        for _ in range(10):
            self.assertEqual(self.hostile_login(source, "admin", "wrong")[0], 400)
        threads, given_up = self.held_logins(source, 3, 1)
        for t in threads:
            t.join()
        self.assertEqual([status for status, _ in given_up], [0, 0, 0], given_up)
        self.assertLess(self.onvifd_share(5), 0.10)
        # Three more that wait for their answers, and behind them one whose client sends more
        # than onvifd reads ahead while it is held: asleep all the same; each answered in turn.
        threads, held = self.held_logins(source, 3, 10)
        krvtest.wait_until(lambda: any(held), 10, "the first of them checked")
        body = envelope('<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS, token("admin", "wrong")).encode()
        request = (b"POST /onvif/device_service HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml\r\n"
                   b"Content-Length: %d\r\n\r\n" % (CAMERA.encode(), len(body))) + body + b"x" * 350000
        code = ("import socket,sys,time\n"
                "s=socket.create_connection((sys.argv[1],81),timeout=20,source_address=(sys.argv[2],0))\n"
                "s.sendall(sys.stdin.buffer.read())\n"
                "print('sent',flush=True)\n"
                "time.sleep(8)\n")
        more = subprocess.Popen([CLIENT, "/usr/bin/python3", "-c", code, CAMERA, source], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        self.addCleanup(more.wait, 20)
        self.addCleanup(more.kill)
        more.stdin.write(request)
        more.stdin.close()
        self.assertEqual(more.stdout.readline(), b"sent\n")
        share = self.onvifd_share(2)
        for t in threads:
            t.join()
        self.assertLess(share, 0.10)
        self.assertEqual([status for status, _ in held], [400] * 3, held)
        status, took = timed_date_request()
        self.assertEqual(status, 200)
        self.assertLess(took, 1.0)

    def test_made_up_names_never_slow_the_account(self):
        # A guesser at an address trying a new made-up user name on every login for 25 s: its
        # names count together and wait, never with the account's: the owner's right logins
        # from that same address are answered 200 within 1.5 s, 5 of 5.
        source = "10.77.0.7"
        self.add_client_address(source)
        guesses, logins = krvtest.guessing_beside(lambda n: self.hostile_login(source, "name%d" % n, "guess"),
                                                  lambda: [self.hostile_login(source, "admin", "s3cret pw")])
        self.assertEqual([status for status, _ in logins], [200] * 5, logins)
        self.assertLess(max(took for _, took in logins), 1.5, logins)
        self.assertTrue(guesses)
        self.assertEqual({status for status, _ in guesses}, {400})
        # Their waits: after the free failures each guess is held (up to 1.2 s scaled).
        self.assertGreater(max(took for _, took in guesses), 0.5)

    def test_plain_refusal_echoes_security_logged_form_drops_it(self):
        hdr = token("admin", "s3cret pw")
        status, body = soap('<ns1:GetDPAddresses xmlns:ns1="%s"/>' % TDS, hdr)
        self.assertEqual(status, 500)
        self.assertIn("UsernameToken", body)
        status, body = soap('<ns1:GetGeoLocation xmlns:ns1="%s"/>' % TDS, hdr)
        self.assertEqual(status, 500)
        self.assertNotIn("Security", body)

    def test_open_operations_need_no_token(self):
        status, body = soap('<tds:GetSystemDateAndTime xmlns:tds="%s"/>' % TDS)
        self.assertEqual(status, 200)
        self.assertIn("UTCDateTime", body)
        status, body = soap('<tds:GetWsdlUrl xmlns:tds="%s"/>' % TDS, token("admin", "wrong"))
        self.assertEqual(status, 200)
        self.assertIn("http://www.onvif.org/", body)
        self.assertNotIn("wsse:Security", body)

    def test_username_token(self):
        reboot = '<tds:SystemReboot xmlns:tds="%s"/>' % TDS
        status, body = soap(reboot, token("admin", "s3cret pw"))
        self.assertEqual(status, 200, body[-600:])
        self.assertIn("Rebooting in 10 seconds.", body)
        self.assertNotIn("wsse:Security", body)
        cases = [
            ("wrong password", token("admin", "s3cret", digest=True), 400, ["wsse:FailedAuthentication"]),
            ("wrong user", token("Admin", "s3cret pw"), 400,
             ["wsse:FailedAuthentication", "Authentication required"]),
            ("plain password right", token("admin", "s3cret pw", digest=False), 200, ["Rebooting"]),
            ("plain password wrong", token("admin", "x", digest=False), 400, ["wsse:FailedAuthentication"]),
            ("digest of 27 characters", token("admin", "s3cret pw", password_text="A" * 27), 400,
             ["wsse:FailedAuthentication"]),
            ("no nonce", token("admin", "s3cret pw", digest=False, with_nonce=False), 400, []),
            ("no header", "", 400, []),
        ]
        for what, hdr, want, texts in cases:
            with self.subTest(what):
                status, body = soap(reboot, hdr)
                self.assertEqual(status, want, body[-600:])
                for t in texts:
                    self.assertIn(t, body)
                self.assertNotIn("wsse:Security", body)
                self.assertNotIn("s3cret", body)
        self.assertNotIn("s3cret", self.root.read("/dev/krv_onvif.log"))

    def test_attachments_only_for_operations_that_take_them(self):
        path = self.root.path("/mnt/mtd/dvs/mobile/tmpfs/tempfile")
        firmware = '<tds:UpgradeSystemFirmware xmlns:tds="%s"><tds:Firmware>%%s</tds:Firmware>' \
                   '</tds:UpgradeSystemFirmware>' % TDS
        blob = bytes(range(256)) * 40
        mtom_request(firmware, token("admin", "s3cret pw"), blob)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), blob)
        # A package larger than a SOAP message: its login is checked from its start, the rest
        # received and the whole request served with the same token.
        big = os.urandom(3 << 20)
        status, body = mtom_request(firmware, token("admin", "s3cret pw"), big)
        self.assertEqual(status, 200, body[-400:])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), big)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        # Another operation's attachment is not stored.
        os.remove(path)
        status, body = mtom_request('<tds:GetWsdlUrl xmlns:tds="%s"/><!-- %%s -->' % TDS, "", b"data")
        self.assertEqual(status, 200, body[-400:])
        self.assertFalse(os.path.exists(path))
        # A link placed at the path is not followed.
        target = self.root.path("/sim/attachment_target")
        os.symlink(target, path)
        try:
            status, body = mtom_request(firmware, token("admin", "s3cret pw"), blob)
            self.assertIn("Cannot save data to file", body)
            self.assertFalse(os.path.exists(target))
        finally:
            os.remove(path)

    def zeep_calls(self, user, password):
        out = subprocess.run([CLIENT, "/usr/bin/python3", ZEEP_CLIENT, URL, user, password], capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        return {c["call"]: c for c in map(json.loads, out.stdout.splitlines())}

    def test_zeep_client_with_digest_token(self):
        try:
            import zeep  # noqa: F401
        except ImportError:
            self.skipTest("python3-zeep missing")
        calls = self.zeep_calls("admin", "s3cret pw")
        self.assertTrue(calls["GetSystemDateAndTime"]["ok"], calls)
        self.assertGreaterEqual(calls["GetSystemDateAndTime"]["result"]["year"], 2000)
        self.assertEqual(calls["GetWsdlUrl"]["result"], "http://www.onvif.org/")
        self.assertEqual(calls["SystemReboot"]["result"], "Rebooting in 10 seconds.")
        self.assertEqual(calls["GetServices"]["result"][0], ["http://www.onvif.org/ver10/device/wsdl",
                                                            "http://%s:81/onvif/device_service" % CAMERA, 18, 6])
        self.assertEqual(len(calls["GetServices"]["result"]), 5)
        self.assertEqual(calls["GetCapabilities"]["result"], {
            "device": "http://%s:81/onvif/Device" % CAMERA, "media": "http://%s:81/onvif/Media" % CAMERA,
            "events_pullpoint": True, "versions": 6})
        self.assertTrue(calls["GetDeviceInformation"]["ok"], calls["GetDeviceInformation"])
        self.assertEqual(sorted(calls["GetDeviceInformation"]["result"]),
                         ["FirmwareVersion", "HardwareId", "Manufacturer", "Model", "SerialNumber"])
        self.assertEqual(calls["GetServiceCapabilities"]["result"], {"max_password": 16, "username_token": True})
        refused = calls["GetDPAddresses"]
        self.assertFalse(refused["ok"])
        self.assertTrue(any(q.endswith("ActionNotSupported") for q in refused["fault"]["subcodes"]), refused)

        calls = self.zeep_calls("admin", "wrong")
        self.assertTrue(calls["GetSystemDateAndTime"]["ok"])  # open
        self.assertTrue(calls["GetWsdlUrl"]["ok"])  # open
        self.assertTrue(calls["GetServices"]["ok"])  # open
        self.assertFalse(calls["GetDeviceInformation"]["ok"])
        refused = calls["SystemReboot"]
        self.assertFalse(refused["ok"])
        self.assertTrue(any(q.endswith("FailedAuthentication") for q in refused["fault"]["subcodes"]), refused)

        calls = self.zeep_calls("-", "")
        self.assertTrue(calls["GetSystemDateAndTime"]["ok"])
        self.assertFalse(calls["SystemReboot"]["ok"])

    def test_forwarded_operation_checks_the_token_then_answers(self):
        body = ('<trt:StartMulticastStreaming xmlns:trt="http://www.onvif.org/ver10/media/wsdl">'
                '<trt:ProfileToken>mainStream_Profile_Token</trt:ProfileToken></trt:StartMulticastStreaming>')
        status, _ = soap(body)
        self.assertEqual(status, 400)
        status, text = soap(body, token("admin", "s3cret pw"))
        self.assertEqual(status, 200, text[-800:])
        self.assertIn("StartMulticastStreamingResponse", text)
        self.assertNotIn("ActionNotSupported", text)

    def test_get_services(self):
        for include in ("false", "true"):
            with self.subTest(include=include):
                status, body = soap('<tds:GetServices xmlns:tds="%s"><tds:IncludeCapability>%s'
                                    '</tds:IncludeCapability></tds:GetServices>' % (TDS, include))
                self.assertEqual(status, 200, body[-500:])
                xaddrs = re.findall(r"<tds:XAddr>([^<]*)</tds:XAddr>", body)
                self.assertEqual(xaddrs, ["http://%s:81/onvif/%s" % (CAMERA, p)
                                          for p in ("device_service", "Media", "Events", "Imaging", "PTZ")])
                self.assertNotIn("ver20/media/wsdl</tds:Namespace>", body)
                self.assertNotIn("analytics/wsdl</tds:Namespace>", body)
                self.assertEqual(body.count("<tt:Major>18</tt:Major>"), 5)
                # The device service's own capabilities element is tds:Capabilities too.
                self.assertEqual(body.count("<tds:Capabilities>"), 6 if include == "true" else 0)
                if include == "true":
                    self.assertIn('MaxPasswordLength="16"', body)
                    self.assertIn('UsernameToken="true"', body)
                    self.assertIn('MaxPullPoints="8"', body)

    def test_get_capabilities_categories(self):
        def caps(cats):
            body = "".join("<tds:Category>%s</tds:Category>" % c for c in cats)
            return soap('<tds:GetCapabilities xmlns:tds="%s">%s</tds:GetCapabilities>' % (TDS, body))
        status, body = caps([])
        self.assertEqual(status, 200, body[-500:])
        for part in ("Device", "Events", "Imaging", "Media", "PTZ"):
            self.assertIn("<tt:%s>" % part, body)
        self.assertIn("<tt:XAddr>http://%s:81/onvif/Device</tt:XAddr>" % CAMERA, body)
        self.assertEqual(body.count("<tt:SupportedVersions>"), 6)
        self.assertNotIn("<tt:Analytics>", body)
        status, body = caps(["Events", "Media"])
        self.assertEqual(status, 200)
        self.assertIn("<tt:Events>", body)
        self.assertNotIn("<tt:Media>", body)
        status, body = caps(["Analytics"])
        self.assertEqual(status, 400)
        self.assertIn("ter:ActionNotSupported", body)
        self.assertIn("ter:NoSuchService", body)

    def test_get_device_information_checks_token(self):
        req = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        status, _ = soap(req)
        self.assertEqual(status, 400)
        status, body = soap(req, token("admin", "s3cret pw"))
        self.assertEqual(status, 200, body[-500:])
        for field in ("Manufacturer", "Model", "FirmwareVersion", "SerialNumber", "HardwareId"):
            self.assertRegex(body, r"<tds:%s>[^<]*</tds:%s>" % (field, field))
        # The version file's "SOC 2.0.80\n": the version without the line end.
        self.assertIn("<tds:FirmwareVersion>2.0.80</tds:FirmwareVersion>", body)
        self.assertNotIn("wsse:Security", body)

    def test_token_checked_against_the_password_the_web_pages_stored(self):
        """The web pages store the RSA ciphertext of the password; onvifd checks the token
        against the plain password the account reader gives."""
        openssl = shutil.which("openssl")
        if openssl is None:
            self.skipTest("openssl missing")
        key = self.root.path("/data/rsa_private_key.pem")
        subprocess.run([openssl, "genrsa", "-traditional", "-out", key, "1024"], check=True, capture_output=True)
        pub = subprocess.run([openssl, "rsa", "-in", key, "-pubout"], check=True, capture_output=True).stdout
        self.root.write("/sim/pub.pem", pub)
        cipher = subprocess.run([openssl, "pkeyutl", "-encrypt", "-pubin", "-inkey", self.root.path("/sim/pub.pem"),
                                 "-pkeyopt", "rsa_padding_mode:pkcs1"], input=b"n3w-Pass", check=True,
                                capture_output=True).stdout
        req = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        try:
            self.root.write("/data/passwd.conf", 'username = "admin"\nuserpasswd = "%s"\n'
                            % base64.b64encode(cipher).decode())
            status, body = soap(req, token("admin", "n3w-Pass"))
            self.assertEqual(status, 200, body[-500:])
            self.assertEqual(soap(req, token("admin", base64.b64encode(cipher).decode()))[0], 400)
            self.assertEqual(soap(req, token("admin", "s3cret pw"))[0], 400)
        finally:
            self.root.write("/data/passwd.conf", 'username = "admin"\nuserpasswd = "s3cret pw"\n')
            os.unlink(key)

    def test_service_capabilities_of_each_service(self):
        cases = [("http://www.onvif.org/ver10/media/wsdl", True, ['MaximumNumberOfProfiles="10"', 'RTP_TCP="true"']),
                 ("http://www.onvif.org/ver20/media/wsdl", False, ['ConfigurationsSupported="VideoSource ']),
                 ("http://www.onvif.org/ver20/imaging/wsdl", False, ['ImageStabilization="false"']),
                 ("http://www.onvif.org/ver20/ptz/wsdl", False, ['MoveStatus="true"']),
                 ("http://www.onvif.org/ver10/events/wsdl", False, ['WSPullPointSupport="true"']),
                 ("http://www.onvif.org/ver20/analytics/wsdl", True, ['RuleSupport="true"'])]
        for ns, open_op, texts in cases:
            with self.subTest(ns):
                req = '<ns1:GetServiceCapabilities xmlns:ns1="%s"/>' % ns
                status, body = soap(req)
                self.assertEqual(status, 200 if open_op else 400, body[-400:])
                status, body = soap(req, token("admin", "s3cret pw"))
                self.assertEqual(status, 200, body[-400:])
                for t in texts:
                    self.assertIn(t, body)

    def test_stream_and_snapshot_uris(self):
        tr2 = "http://www.onvif.org/ver20/media/wsdl"
        rtsp = int(re.search(r'rtspport = "(\d+)"', self.root.read("/data/netport.conf")).group(1))

        def stream(protocol, profile):
            status, body = soap('<tr2:GetStreamUri xmlns:tr2="%s"><tr2:Protocol>%s</tr2:Protocol>'
                                '<tr2:ProfileToken>%s</tr2:ProfileToken></tr2:GetStreamUri>' % (tr2, protocol, profile),
                                token("admin", "s3cret pw"))
            m = re.search(r"<tr2:Uri>([^<]*)</tr2:Uri>|<tr2:Uri/>", body)
            return status, (m.group(1) or "") if m else body
        cases = [("RtspUnicast", "mainStream_Profile_Token", "rtsp://%s:%d/stream1" % (CAMERA, rtsp)),
                 ("RTSP", "SECONDSTREAM_profile_token", "rtsp://%s:%d/stream2" % (CAMERA, rtsp)),
                 ("RtspUnicast", "thirdStream_Profile_Token", ""),
                 ("RtspMulticast", "secondStream_Profile_Token", "rtsp://%s:%d/multicast2" % (CAMERA, rtsp)),
                 ("RtspMulticast", "thirdStream_Profile_Token", ""),
                 ("RtspOverHttp", "mainStream_Profile_Token", "http://%s:81" % CAMERA),
                 ("Other", "mainStream_Profile_Token", "")]
        for protocol, profile, want in cases:
            with self.subTest(protocol=protocol, profile=profile):
                self.assertEqual(stream(protocol, profile), (200, want))
        status, body = stream("RTSP", "nosuch")
        self.assertEqual(status, 400)
        self.assertIn("ter:NoProfile", body)

        status, body = soap('<tr2:GetSnapshotUri xmlns:tr2="%s"><tr2:ProfileToken>mainStream_Profile_Token'
                            '</tr2:ProfileToken></tr2:GetSnapshotUri>' % tr2, token("admin", "s3cret pw"))
        self.assertIn("<tr2:Uri>http://%s/snapshot.jpg</tr2:Uri>" % CAMERA, body)

        def frames():
            with open(self.frames) as f:
                return [line.strip() for line in f].count("88 0b 01 04 08 02 ff")
        before = frames()
        trt = "http://www.onvif.org/ver10/media/wsdl"
        req = '<trt:GetSnapshotUri xmlns:trt="%s"><trt:ProfileToken>%%s</trt:ProfileToken></trt:GetSnapshotUri>' % trt
        status, body = soap(req % "nosuch", token("admin", "s3cret pw"))
        self.assertEqual(status, 400)
        status, body = soap(req % "mainStream_Profile_Token", token("admin", "s3cret pw"))
        self.assertEqual(status, 200, body[-400:])
        self.assertIn("<tt:Uri>http://%s/snapshot.jpg</tt:Uri>" % CAMERA, body)
        self.assertIn("<tt:Timeout>PT0S</tt:Timeout>", body)
        deadline = time.monotonic() + krvtest.slow(10)
        while frames() < before + 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(frames(), before + 1)  # one frame, none for the unknown profile


class PublicAddressTest(unittest.TestCase):
    """A client outside the camera's networks (here the loopback address) gets the address that
    the what-is-my-address stand-in reports; one lookup at a time."""

    def test_outside_client_gets_public_address(self):
        import http.server
        import threading
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.requestline)
                body = b"<html><body>Current IP Address: 198.51.100.7</body></html>"
                self.send_response(200)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        try:
            srv = http.server.HTTPServer(("127.0.0.1", 80), Handler)
        except OSError as e:
            self.skipTest("port 80 not available: %s" % e)
        t = threading.Thread(target=srv.serve_forever, daemon=True)
        t.start()
        try:
            OnvifdTest.start_server(options={"hostname": "cam", "manufacturer": "M", "model": "X",
                                             "location": "here", "public_ip_host": "127.0.0.1"})
            req = envelope('<tds:GetServices xmlns:tds="%s"><tds:IncludeCapability>false'
                           '</tds:IncludeCapability></tds:GetServices>' % TDS)
            deadline = time.monotonic() + krvtest.slow(20)
            seen = None
            while time.monotonic() < deadline:
                out = subprocess.run(["curl", "-s", "-m", "5", "-H", "Content-Type: application/soap+xml",
                                      "--data-binary", req, "http://127.0.0.1:81/onvif/device_service"],
                                     capture_output=True, text=True, timeout=10).stdout
                m = re.search(r"<tds:XAddr>http://([^:/]+)", out)
                seen = m and m.group(1)
                if seen == "198.51.100.7":
                    break
                self.assertEqual(seen, CAMERA)  # the device address until a lookup found one
                time.sleep(0.05)
            self.assertEqual(seen, "198.51.100.7")
            self.assertEqual(hits[0], "GET http://127.0.0.1/ HTTP/1.0")
            # A client on the camera's subnet still gets the device address.
            status, body = soap('<tds:GetCapabilities xmlns:tds="%s"/>' % TDS)
            self.assertIn("http://%s:81/onvif/Device" % CAMERA, body)
        finally:
            OnvifdTest.tearDownClass()
            srv.shutdown()
            srv.server_close()


class OnvifdLifeTest(unittest.TestCase):
    def test_auth_setting(self):
        # Authentication goes off only with an explicit "0"; a missing line keeps it on.
        for setting, want in (("0", 200), (None, 400)):
            with self.subTest(setting=setting):
                try:
                    OnvifdTest.start_server(auth=setting)
                    status, _ = soap('<tds:SystemReboot xmlns:tds="%s"/>' % TDS)
                    self.assertEqual(status, want)
                finally:
                    OnvifdTest.tearDownClass()

    def test_token_replays_after_a_restart_and_8_hours_on_are_refused(self):
        op = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        stamp = lambda t: datetime.datetime.utcfromtimestamp(t).strftime("%Y-%m-%dT%H:%M:%SZ")

        def restart():
            OnvifdTest.onvifd.stop(signal.SIGTERM)
            OnvifdTest.onvifd = krvtest.Proc([ONVIFD, "1"], OnvifdTest.root, name="onvifd",
                                             env={"KRV_DELAY_SCALE": "0.02"})
            krvtest.wait_port(81, CAMERA, timeout=30)

        try:
            OnvifdTest.start_server()
            root = OnvifdTest.root
            created = int(time.time())
            captured = token("admin", "s3cret pw", created=stamp(created))
            self.assertEqual(soap(op, captured)[0], 200)
            restart()
            self.assertEqual(soap(op, captured)[0], 400)
            self.assertEqual(soap(op, token("admin", "s3cret pw"))[0], 200)
            # The camera's clock 8 h 1 min past Created: its reported UTC (zone +8 h) is 1 min
            # past it, where a client that corrects for the camera's clock makes its tokens.
            root.write("/sim/clock", "%d %d\n" % (created + 8 * 3600 + 60, int(time.time())))
            self.assertEqual(soap(op, token("admin", "s3cret pw", created=stamp(created + 60)))[0], 200)
            self.assertEqual(soap(op, captured)[0], 400)
            restart()
            self.assertEqual(soap(op, captured)[0], 400)
            os.remove(root.path("/sim/clock"))
            # The nonces of the earlier run lost (the device started afresh): a token made
            # before the start is refused, one made after it taken.
            os.remove(root.path("/run/onvif_nonces"))
            older = token("admin", "s3cret pw", created=stamp(time.time() - 20))
            restart()
            self.assertEqual(soap(op, older)[0], 400)
            self.assertEqual(soap(op, token("admin", "s3cret pw"))[0], 200)
        finally:
            OnvifdTest.tearDownClass()

    def test_replay_after_a_restart_with_a_damaged_nonce_file_is_refused(self):
        # A token taken, onvifd stopped, its nonce file emptied, cut or filled with junk, onvifd
        # started again: the token replayed is refused (the file counts as none: tokens made
        # before the start are refused), a new one is taken.
        op = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        stamp = lambda t: datetime.datetime.utcfromtimestamp(t).strftime("%Y-%m-%dT%H:%M:%SZ")
        path = None

        def start():
            OnvifdTest.onvifd = krvtest.Proc([ONVIFD, "1"], OnvifdTest.root, name="onvifd",
                                             env={"KRV_DELAY_SCALE": "0.02"})
            krvtest.wait_port(81, CAMERA, timeout=30)

        def cut():
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) - 5)

        def write(data):
            with open(path, "wb") as f:
                f.write(data)

        try:
            OnvifdTest.start_server()
            path = OnvifdTest.root.path("/run/onvif_nonces")
            for name, damage in (("emptied", lambda: write(b"")), ("cut", cut),
                                 ("junk", lambda: write(os.urandom(300)))):
                with self.subTest(name):
                    # A start that found the file of the run before takes tokens made before it.
                    OnvifdTest.onvifd.stop(signal.SIGTERM)
                    start()
                    captured = token("admin", "s3cret pw", created=stamp(time.time() - 20))
                    self.assertEqual(soap(op, captured)[0], 200)
                    OnvifdTest.onvifd.stop(signal.SIGTERM)
                    said = OnvifdTest.root.read("/dev/krv_onvif.log").count("could not be read whole")
                    damage()
                    start()
                    self.assertEqual(soap(op, captured)[0], 400)
                    self.assertEqual(soap(op, token("admin", "s3cret pw"))[0], 200)
                    self.assertEqual(OnvifdTest.root.read("/dev/krv_onvif.log").count(
                        "could not be read whole: tokens created before the start are refused"), said + 1)
        finally:
            OnvifdTest.tearDownClass()

    def test_full_nonce_memory_still_takes_the_owners_token(self):
        # 70,000 valid tokens accepted in the last minute and a half (more than the memory
        # holds), as the file of the run before keeps them: the owner's next token is taken,
        # also after a restart, and the newest of them stays refused.
        op = '<tds:GetDeviceInformation xmlns:tds="%s"/>' % TDS
        try:
            OnvifdTest.start_server()
            root = OnvifdTest.root
            OnvifdTest.onvifd.stop(signal.SIGTERM)
            now = int(time.time())
            newest = os.urandom(16)
            lines = ["%d %s %d" % (now - 90 + i * 88 // 70000, os.urandom(16).hex(), now - 90 + i * 88 // 70000)
                     for i in range(69999)]
            stamp = datetime.datetime.utcfromtimestamp(now - 2).strftime("%Y-%m-%dT%H:%M:%SZ")
            lines.append("%d %s %d" % (now - 2, newest.hex(), now - 2))
            root.write("/run/onvif_nonces", "\n".join(lines) + "\nend %d\n" % int(time.time()))
            for run in ("full", "restarted"):
                with self.subTest(run):
                    OnvifdTest.onvifd = krvtest.Proc([ONVIFD, "1"], root, name="onvifd",
                                                     env={"KRV_DELAY_SCALE": "0.02"})
                    krvtest.wait_port(81, CAMERA, timeout=30)
                    self.assertEqual(soap(op, token("admin", "s3cret pw"))[0], 200)
                    self.assertEqual(soap(op, token("admin", "s3cret pw", nonce=newest, created=stamp))[0], 400)
                    OnvifdTest.onvifd.stop(signal.SIGTERM)
        finally:
            OnvifdTest.tearDownClass()

    def test_sigterm_sends_empty_envelope_and_says_bye(self):
        try:
            OnvifdTest.start_server()
            mc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            mc.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            mc.bind(("239.255.255.250", 3702))
            mreq = socket.inet_aton("239.255.255.250") + socket.inet_aton(CAMERA)
            mc.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
            mc.settimeout(10)
            p = OnvifdTest.onvifd
            os.kill(p.pid, signal.SIGTERM)
            self.assertEqual(p.wait(10), 0)
            data, _ = mc.recvfrom(2048)
            self.assertEqual(data, b"<s:Envelope></s:Envelope>")
            self.assertRegex(OnvifdTest.root.read("/dev/krv_onvif.log"), r"\] bye\n")
        finally:
            OnvifdTest.tearDownClass()


if __name__ == "__main__":
    krvtest.main()
