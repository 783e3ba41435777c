"""Values the settings files cannot hold, posted through the real web server: webcgi refuses
them with a Failed answer and writes nothing, a value with ';' or of the longest length is
stored whole, and camcored, started afterwards, reads every later key of a netport.conf that
holds a broken line (RTSP authentication stays on)."""
import os
import re
import shutil
import socket
import subprocess
import urllib.parse

import krvtest
import webroot
from camera import CameraTest
from test_rtsp_camera import rtsp_request

LOOPBACK = os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
SUCCESS = '{"Response":{"Result":"Success"}}'


def factory(name):
    with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", name)) as f:
        return f.read()


def set_keys(text, values):
    for key, value in values.items():
        text = re.sub(r'(?m)^%s = ".*"$' % re.escape(key), lambda _: '%s = "%s"' % (key, value), text)
    return text


def failed(msg):
    return '{"Response":{"Result":"Failed","Msg":"%s (nothing saved)"}}' % msg.replace('"', '\\"')


class WebValuesTest(CameraTest):
    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.login = self.root.web_login()
        self.root.write("/home/conf_copy_file", "")  # the first-start restore is done
        for name in ("record.conf", "overlay.conf", "devinfo.conf"):
            self.root.write("/data/" + name, factory(name))
        # A netport.conf as an earlier web server left it: a value ending in a backslash on
        # the ptzport line, every switch after it on.
        netport = set_keys(factory("netport.conf"), {"rtsp_auth_en": "1", "onvif_en": "1", "srt_en": "1",
                                                     "sipserver_en": "1"})
        self.netport = netport.replace('ptzport = "5678"', 'ptzport = "5678\\"')
        self.root.write("/data/netport.conf", self.netport)
        loop_log = self.root.path("/sim/loopback.log")
        self.start(["/usr/bin/python3", LOOPBACK, loop_log], name="loopback")
        krvtest.wait_log(loop_log, r"^ready$")

    def post(self, action, fields):
        body = urllib.parse.urlencode(fields)
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "30"] + self.login +
                           ["-X", "POST", "--data-binary", body, "http://127.0.0.1/cgi-bin/webcgi?" + action],
                           capture_output=True, text=True, timeout=40)
        return r.stdout

    def test_refused_values_store_nothing_and_camcored_keeps_later_keys(self):
        web = self.start([LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                         cwd=self.root.path("/home/lighttpd/sbin"))
        krvtest.wait_port(80)
        self.root.write("/data/image.conf", factory("image.conf"))
        self.root.write("/data/port.conf", "server.port = 80\r\n\n")
        files = {f: self.root.read(f) for f in ("/data/netport.conf", "/data/record.conf", "/data/overlay.conf",
                                               "/data/devinfo.conf", "/data/image.conf", "/data/port.conf")}
        refused = [
            ("post_network_other_conf", {"ptzport": "5678\\"}, "ptzport: a backslash"),
            ("post_network_other_conf", {"rtspport": "554", "ptzport": 'x"y'}, "ptzport: a double quote"),
            ("post_network_other_conf", {"rtmp1_mrl": "rtmp://x/a\nb"}, "rtmp1_mrl: a control character"),
            ("udisk_save_record", {"prename": "cam\\"}, "prename: a backslash"),
            ("post_overlay_conf", {"text_osd_str_1": "a\\"}, "text_osd_str_1: a backslash"),
            ("post_devinfo_conf", {"devname": "room\\"}, "devname: a backslash"),
            ("post_network_other_conf", {"rtmp1_mrl": "rtmp://x/" + "a" * 375},
             "rtmp1_mrl: longer than 383 characters"),
            # -1 is a value of none of these readers
            ("post_image_conf", {"bright": "-1"}, "bright: not in 0-100"),
            ("post_network_other_conf", {"httpport": "-1"}, "httpport: not in 1-65535"),
            ("post_network_other_conf", {"rtsp_auth_en": "-1"}, "rtsp_auth_en: not in 0-1"),
            ("post_network_other_conf", {"onvif_en": "-1"}, "onvif_en: not in 0-1"),
            ("post_network_other_conf", {"srt_latency": "-1"}, "srt_latency: not in 20-8000"),
            ("post_network_other_conf", {"visca_addr": "-1"}, "visca_addr: not in 1-8"),
        ]
        # The value is checked before the file is looked at: with no net.conf (a fresh root
        # has none) a blank MAC is refused all the same, and no file is made.
        if self.root.exists("/data/net.conf"):
            os.unlink(self.root.path("/data/net.conf"))
        refused.append(("post_network_info_conf", {"macaddr": ""},
                        "macaddr: not six hex pairs such as 00:11:22:33:44:55"))
        for action, fields, msg in refused:
            with self.subTest(action=action, fields=fields):
                self.assertEqual(self.post(action, fields), failed(msg))
                for path, text in files.items():
                    self.assertEqual(self.root.read(path), text, path)

        self.assertFalse(self.root.exists("/data/net.conf"))

        # A value with ';', and one of the longest length, is stored whole.
        for url in ("rtmp://x/a;b", "rtmp://x/" + "a" * 374):
            self.assertEqual(self.post("post_network_other_conf", {"rtmp1_mrl": url}), SUCCESS)
            self.assertIn('\nrtmp1_mrl = "%s"\n' % url, self.root.read("/data/netport.conf"))
        web.stop()

        # The next start: the broken line costs itself only.
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        with socket.create_connection((CAMERA_ADDR, 554), timeout=10) as s:
            s.settimeout(10)
            reply = rtsp_request(s, "DESCRIBE rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n" % CAMERA_ADDR)
        self.assertTrue(reply.startswith("RTSP/1.0 401"), reply)
        for field in ("gConfig_rtsp_auth_en", "gConfig_onvif_en", "gConfig_srt_en"):
            self.wait_syslog(r"%s 1$" % field)
        self.wait_syslog(r"netport.conf line 2 cannot be read: dropped")


if __name__ == "__main__":
    krvtest.main()
