"""The real onvifd beside the real camcored: camcored starts it as "/home/onvifd 1" and starts
it again when it is gone; onvifd's start-up inquiries travel the command loopback in their
order and camcored's answers land in onvifd's reply values; onvifd reads the parameter base
and the configuration files camcored keeps, and answers SOAP from the client namespace with
camcored's web account."""
import base64
import json
import datetime
import hashlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading

import krvtest
from camera import CameraTest

CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
NPM_CLIENT = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_npm_client.js")
NPM_ONVIF = os.path.join(krvtest.SOURCE, "tests", "integration", "npm", "node_modules", "onvif")
CAMERA = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
TDS = "http://www.onvif.org/ver10/device/wsdl"
DIGEST = ("http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"

# onvifd's start-up inquiries (class, selector) in their order; the maximum-speed inquiry
# comes after the eleventh.
INQUIRIES = [(0, 0x00), (0, 0x01), (0, 0x02), (0, 0x03), (0, 0x10), (0, 0x11), (0, 0x12), (0, 0x13),
             (0, 0x04), (1, 0x00), (1, 0x01), None, (0, 0x05), (0, 0x15), (0, 0x06)]
MAX_SPEED = bytes.fromhex("88 09 06 21 ff")
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


class LoopbackSniffer(threading.Thread):
    """Records the UDP datagrams between ports 1259 and 1260 on the loopback interface, in
    order, as (source port, payload)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.datagrams = []
        self.lock = threading.Lock()
        self.stopped = False

    def run(self):
        while not self.stopped:
            try:
                frame, addr = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            if addr[2] == PACKET_OUTGOING:
                continue  # every loopback packet is seen leaving and arriving: keep one
            ip = frame[14:]
            if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            ihl = (ip[0] & 0x0F) * 4
            sport, dport, length = struct.unpack("!HHH", ip[ihl:ihl + 6])
            if {sport, dport} == {1259, 1260}:
                with self.lock:
                    self.datagrams.append((sport, bytes(ip[ihl + 8:ihl + length])))

    def snapshot(self):
        with self.lock:
            return list(self.datagrams)

    def stop(self):
        self.stopped = True
        self.join(2)
        self.sock.close()


def digest_token(user, password):
    nonce = os.urandom(16)
    created = datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ")
    pw = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return ('<wsse:Security xmlns:wsse="%s" xmlns:wsu="%s"><wsse:UsernameToken>'
            '<wsse:Username>%s</wsse:Username><wsse:Password Type="%s">%s</wsse:Password>'
            '<wsse:Nonce>%s</wsse:Nonce><wsu:Created>%s</wsu:Created></wsse:UsernameToken></wsse:Security>'
            % (WSSE, WSU, user, DIGEST, pw, base64.b64encode(nonce).decode(), created))


def soap(body, header=""):
    env = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope">'
           + ("<s:Header>%s</s:Header>" % header if header else "")
           + "<s:Body>%s</s:Body></s:Envelope>" % body)
    argv = [CLIENT, "curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}",
            "-H", "Content-Type: application/soap+xml; charset=utf-8", "--data-binary", "@-",
            "http://%s:81/onvif/device_service" % CAMERA]
    out = subprocess.run(argv, input=env.encode(), capture_output=True, timeout=20).stdout.decode(errors="replace")
    text, _, status = out.rpartition("\n")
    return int(status or 0), text


def nibble_value(b):
    v = 0
    for x in b:
        v = (v << 4) | (x & 0x0F)
    return v


class OnvifdBesideCamcoredTest(CameraTest):
    # The microcontroller answers, so camcored's command loopback is up before the
    # supervision starts onvifd.
    mcu_args = []
    # Waits scaled less than elsewhere: the supervision (20 s) must start onvifd after the
    # command loopback is up, whose start-up steps are not scaled.
    delay_scale = "0.3"

    def setUp(self):
        if not os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            raise krvtest.unittest.SkipTest("onvifd not built")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            raise krvtest.unittest.SkipTest("needs the client namespace (netns-run --two)")
        super().setUp()

    def onvifd_pid(self):
        try:
            pid = int(self.root.read("/dev/nvt.pid").strip())
        except (OSError, ValueError):
            return 0
        return pid if os.path.exists("/proc/%d" % pid) else 0

    def onvifd_log(self):
        try:
            return self.root.read("/dev/krv_onvif.log")
        except OSError:
            return ""

    def test_start_order_exchange_and_shared_state(self):
        text = self.root.read("/home/conf_backup/netport.conf")
        self.root.write("/data/netport.conf", text.replace('onvif_en = "0"', 'onvif_en = "1"'))
        self.root.write("/home/conf_copy_file", "")  # the first-start full restore is done
        sniffer = LoopbackSniffer()
        sniffer.start()
        try:
            self.start_camera()
            pid = krvtest.wait_until(self.onvifd_pid, 30, "onvifd started by camcored")
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            self.assertTrue(argv[0].endswith(b"/home/onvifd"), argv)
            self.assertEqual(argv[1:2], [b"1"])
            krvtest.wait_port(81, CAMERA, timeout=60)
            exchange = sniffer.snapshot()
        finally:
            sniffer.stop()

        # The start order: the reply thread is up before the inquiries, init_param after
        # the parameter-base and lens waits, the SOAP service after init_param.
        log = self.onvifd_log()
        order = ["recv_ptz_cmd_return_process] Enter", "nvt_init] main", "get_krv_exposure_mode_priority ok",
                 "get_lens_parameter", "init_param] \n", "soap_wsdd_InstanceId", "Onvif_FileMngInit",
                 "Nvt_Congig_Init", "WebService_Thread start"]
        pos = [log.find(s) for s in order]
        self.assertNotIn(-1, pos, [s for s, p in zip(order, pos) if p < 0])
        self.assertEqual(pos, sorted(pos))

        # The stream-settings exchange: onvifd's inquiries from port 1260 in their order,
        # each one answered by camcored to that port.
        sent = [p for s, p in exchange if s == 1260]
        want = [MAX_SPEED if q is None else bytes([0x88, 0x19, 0x06, 0x55, 0xAA, q[0], q[1], 0xFF])
                for q in INQUIRIES]
        self.assertEqual(sent[:len(want)], want)
        answers = [p for s, p in exchange if s == 1259]
        self.assertGreaterEqual(len(answers), len(want), ([a.hex(" ") for a in answers], [p.hex(" ") for p in sent], re.findall(r".*(?:query|not built|1259|loopback).*", self.syslog())[:40]))
        # Every inquiry answer camcored gave is in onvifd's reply values.
        for a in answers:
            if len(a) == 9 and a[1:4] == b"\x09\x06\x21":
                self.assertIn("g_max_pan_speed:%d" % (a[4] * 16 + (a[5] & 0x0F)), log)
                self.assertIn("g_max_tilt_speed:%d" % (a[6] * 16 + (a[7] & 0x0F)), log)
            elif len(a) == 16 and a[1:5] == b"\x19\x06\x55\xaa" and a[5] == 0:
                prefix = "g_sub_video" if a[6] == 0x10 else "g_video"
                self.assertIn("%s_resolution_width:%d" % (prefix, nibble_value(a[7:11])), log)
            elif len(a) == 12 and a[1:5] == b"\x19\x06\x55\xaa" and a[5] == 0:
                prefix = "g_sub_video" if a[6] == 0x12 else "g_video"
                self.assertIn("%s_bitrate:%d" % (prefix, nibble_value(a[7:11])), log)
            elif len(a) == 9 and a[1:5] == b"\x19\x06\x55\xaa" and a[5] == 0 and a[6] in (0x01, 0x11):
                prefix = "g_sub_video" if a[6] == 0x11 else "g_video"
                self.assertIn("%s_framerate:%d" % (prefix, a[7]), log)
        # Answers that onvifd cannot use (camcored's ACK, completion or error frames) leave the
        # initial values: the size wait then asked again once per stream.
        if not any(len(a) == 16 for a in answers):
            self.assertIn(bytes.fromhex("88 19 06 55 aa 00 00 ff"), sent[len(want):])

        # Shared state: the parameter base camcored wrote ended onvifd's wait at once with
        # its value; the RTSP port and the authentication switch come from camcored's
        # netport.conf; the settings record was written with its defaults.
        exposure = self.root.read("/dev/krv_exposure.dat", binary=True)
        priority = struct.unpack("<i", exposure[:4])[0]
        self.assertIn("get_krv_exposure_mode_priority ok, timeout_cnt=1, tmp_value=%d" % priority, log)
        rtsp = re.search(r'(?m)^rtspport = "(\d+)"', self.root.read("/data/netport.conf")).group(1)
        self.assertIn("rtsp_port:%s" % rtsp, log)
        self.assertIn("g_onvif_authentication:1", log)
        cfg = self.root.read("/data/onvif.cfg", binary=True)
        self.assertEqual(len(cfg), 10960)
        self.assertTrue(cfg[5200:].startswith(b"mainStream\0"))

        # SOAP from the client namespace with camcored's web account.
        passwd = self.root.read("/data/passwd.conf")
        user = re.search(r'(?m)^username = "(.*)"', passwd).group(1)
        password = re.search(r'(?m)^userpasswd = "(.*)"', passwd).group(1)
        status, body = soap('<tds:SystemReboot xmlns:tds="%s"/>' % TDS, digest_token(user, password))
        self.assertEqual(status, 200, body[-500:])
        self.assertIn("Rebooting in 10 seconds.", body)
        status, body = soap('<tds:SystemReboot xmlns:tds="%s"/>' % TDS, digest_token(user, password + "x"))
        self.assertEqual(status, 400)
        self.assertIn("wsse:FailedAuthentication", body)
        self.assertNotIn(password, self.onvifd_log())

        # Gone, it is started again by camcored's supervision.
        os.kill(pid, signal.SIGKILL)
        krvtest.wait_until(lambda: self.onvifd_pid() not in (0, pid), 30, "onvifd started again")
        krvtest.wait_port(81, CAMERA, timeout=60)
        self.assertGreaterEqual(self.syslog().count("again run: /home/onvifd 1 > /dev/null &"), 2)

        # camcored killed outright: onvifd, its child, does not outlive it.
        pid = self.onvifd_pid()
        os.kill(self.camera.pid, signal.SIGKILL)
        krvtest.wait_until(lambda: not running(pid), 20, "onvifd ended after camcored")


def running(pid):
    """Whether the process runs (not gone, not a zombie)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


FFPROBE = "/usr/bin/ffprobe"


def set_key(text, key, value):
    line = '%s = "%s"' % (key, value)
    text, n = re.subn(r'(?m)^%s = ".*"$' % re.escape(key), line, text)
    return text if n else text + line + "\n"


class OnvifdStreamUriTest(CameraTest):
    """The RTSP addresses that media2 GetStreamUri hands out play from the client namespace."""
    mcu_args = []
    delay_scale = "0.3"
    iav_encode = "loop"  # the addresses only have to play: the replayed loop is enough

    def setUp(self):
        if not os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            raise krvtest.unittest.SkipTest("onvifd not built")
        if not os.path.exists(FFPROBE):
            raise krvtest.unittest.SkipTest("ffprobe missing")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            raise krvtest.unittest.SkipTest("needs the client namespace (netns-run --two)")
        super().setUp()

    def start_streaming_camera(self, auth):
        self.root.write_factory_conf()
        video = self.root.read("/data/video.conf")
        for k, v in (("size_1", "PIC_640_360"), ("bps_1", "1000"), ("size_2", "PIC_QVGA"), ("bps_2", "300")):
            video = set_key(video, k, v)
        self.root.write("/data/video.conf", video)
        net = self.root.read("/data/netport.conf")
        net = set_key(set_key(set_key(net, "onvif_en", "1"), "rtsp_auth_en", "0"), "onvif_auth_en", auth)
        self.root.write("/data/netport.conf", net)
        self.start_camera()
        krvtest.wait_port(81, CAMERA, timeout=90)

    def assert_plays(self, uri):
        p = subprocess.run([CLIENT, FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-show_streams",
                            "-of", "compact", uri], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr[-500:])
        self.assertIn("codec_type=video", p.stdout)

    def test_stream_uris_play(self):
        self.start_streaming_camera("1")
        passwd = self.root.read("/data/passwd.conf")
        user = re.search(r'(?m)^username = "(.*)"', passwd).group(1)
        password = re.search(r'(?m)^userpasswd = "(.*)"', passwd).group(1)
        for profile, path in (("mainStream_Profile_Token", "stream1"), ("secondStream_Profile_Token", "stream2")):
            with self.subTest(profile=profile):
                status, body = soap('<tr2:GetStreamUri xmlns:tr2="http://www.onvif.org/ver20/media/wsdl">'
                                    '<tr2:Protocol>RtspUnicast</tr2:Protocol><tr2:ProfileToken>%s</tr2:ProfileToken>'
                                    '</tr2:GetStreamUri>' % profile, digest_token(user, password))
                self.assertEqual(status, 200, body[-400:])
                uri = re.search(r"<tr2:Uri>([^<]+)</tr2:Uri>", body).group(1)
                self.assertTrue(uri.startswith("rtsp://%s:" % CAMERA) and uri.endswith("/" + path), uri)
                self.assert_plays(uri)

    def test_media2_encoder_setting_rewrites_video_conf(self):
        self.start_streaming_camera("0")
        body = ('<tr2:SetVideoEncoderConfiguration xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" '
                'xmlns:tt="http://www.onvif.org/ver10/schema"><tr2:Configuration token="mainVideoStream_Encoder_Token" '
                'GovLength="50" Profile="Main"><tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount>'
                '<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>'
                '</tt:Resolution><tt:Quality>50</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>')
        status, text = soap(body, "")
        self.assertEqual(status, 200, text[-400:])
        krvtest.wait_until(lambda: re.search(r'(?m)^size_1 = "PIC_HD720"$', self.root.read("/data/video.conf")), 30,
                           "size_1 rewritten in video.conf")
        self.assertRegex(self.root.read("/data/video.conf"), r'(?m)^protocol_1 = "H264"$')

    def test_npm_client_addresses_play_with_authentication_off(self):
        if not shutil.which("node") or not os.path.isdir(NPM_ONVIF):
            self.skipTest("nodejs or the npm onvif package missing")
        self.start_streaming_camera("0")
        out = subprocess.run([CLIENT, shutil.which("node"), NPM_CLIENT, CAMERA, "81", "-", ""], capture_output=True,
                             text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        r = json.loads(out.stdout.splitlines()[-1])
        self.assertNotIn("error", r)
        self.assertEqual(r["profiles"], ["mainStream_Profile_Token", "secondStream_Profile_Token"])
        for profile, path in (("mainStream_Profile_Token", "stream1"), ("secondStream_Profile_Token", "stream2")):
            with self.subTest(profile=profile):
                uri = r["streams"][profile]
                self.assertTrue(uri.startswith("rtsp://%s:" % CAMERA) and uri.endswith("/" + path), uri)
                self.assert_plays(uri)

if __name__ == "__main__":
    krvtest.main()
