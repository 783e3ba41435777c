"""What the web pages save, through the real web server into the real camera application:
secrets are private from their first byte (an inotify watch sees no mode change), a value
that is no number, or outside its reader's range or its network field, is refused with the
field named and nothing written, and switching ONVIF on takes effect without a restart."""
import ctypes
import os
import shutil
import socket
import struct
import subprocess
import time

import krvtest
import webroot
from camera import CameraTest

CURL = shutil.which("curl")
OPENSSL = shutil.which("openssl")
SUCCESS = '{"Response":{"Result":"Success"}}'
IN_ATTRIB, IN_CREATE, IN_MOVED_TO, IN_NONBLOCK = 0x4, 0x100, 0x80, 0o4000


def failed(msg):
    return '{"Response":{"Result":"Failed","Msg":"%s"}}' % msg


class ModeWatch:
    """inotify on folders: the names whose mode changed (IN_ATTRIB), and those created."""

    def __init__(self, dirs):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        for d in dirs:
            self.libc.inotify_add_watch(self.fd, d.encode(), IN_ATTRIB | IN_CREATE | IN_MOVED_TO)

    def events(self):
        out = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return out
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                out.append((mask, name))
                at += 16 + length

    def close(self):
        os.close(self.fd)


class WebSavedValuesTest(CameraTest):
    # The pan-tilt controller answers the start-up exchange, so camcored takes network commands.
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        if not (os.path.exists("/usr/sbin/lighttpd") and CURL and OPENSSL):
            self.skipTest("lighttpd, curl or openssl missing")
        if not os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            self.skipTest("onvifd not built")
        webroot.install(self.root.dir, krvtest.BIN)
        self.root.write("/data/net.conf", "dhcp=0\nipaddr=10.77.0.2\nnetmask=255.255.255.0\ngateway=10.77.0.1\n"
                                          "macaddr=00:11:22:33:44:55\n")
        # Whatever the process's umask allows, the secret files are 0600.
        old = os.umask(0)
        self.addCleanup(os.umask, old)
        self.watch = ModeWatch([self.root.path("/data"), self.root.path("/dev")])
        self.addCleanup(self.watch.close)
        self.start_camera()
        self.wait_started()
        self.wait_syslog(r"lens_init: lens stop", timeout=30)
        krvtest.wait_port(80, timeout=30)

    def request(self, query, *args):
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "20"] + krvtest.web_auth("admin", "tulip") +
                           list(args) + ["http://127.0.0.1/cgi-bin/webcgi?" + query],
                           capture_output=True, text=True, timeout=30)
        return r.stdout

    def mode(self, device_path):
        return os.stat(self.root.path(device_path)).st_mode & 0o7777

    def test_secrets_are_private_from_their_first_byte(self):
        key, cert = self.root.path("/sim/key.pem"), self.root.path("/sim/cert.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=camera"], check=True, capture_output=True)
        with open(key) as k, open(cert) as c:
            pem = self.root.write("/sim/upload.pem", k.read() + c.read())
        self.assertEqual(self.request("upload", "-F", "filename=@%s" % pem, "-F", "Dst-Path=/data/server.pem"), SUCCESS)
        self.assertEqual(self.mode("/data/server.pem"), 0o600)
        self.assertEqual(self.mode("/dev/web_login.htdigest"), 0o600)
        events = self.watch.events()
        self.assertIn((IN_MOVED_TO, "server.pem"), events)
        self.assertTrue(any(name == "web_login.htdigest" for _, name in events), events)
        # No mode of a secret file (or of its temporary file) changed after its creation.
        changed = [name for mask, name in events if mask & IN_ATTRIB and
                   ("server.pem" in name or "web_login" in name or "passwd" in name)]
        self.assertEqual(changed, [])

    def test_values_outside_their_field_store_nothing(self):
        image, net = self.root.read("/data/image.conf"), self.root.read("/data/net.conf")
        for body, why in (("bright=abc", "bright: not a number"), ("bright=101", "bright: not in 0-100"),
                          ("bright=-3", "bright: not in 0-100"), ("contrast=4&flip=2", "flip: not in 0-1")):
            with self.subTest(body=body):
                self.assertEqual(self.request("post_image_conf", "--data-binary", body),
                                 failed(why + " (nothing saved)"))
                self.assertEqual(self.root.read("/data/image.conf"), image)
        self.assertNotIn('bright="abc"', self.request("get_image_conf"))
        self.assertEqual(self.request("post_image_value&luminance&abc", "-d", ""), failed("luminance: not a number"))
        self.assertEqual(self.request("post_image_value&luminance&999", "-d", ""), SUCCESS)  # the camera clamps it
        self.assertEqual(self.request("post_image_value&nosuch&1", "-d", ""), failed("nosuch: no such setting"))
        self.assertEqual(self.request("post_image_value&luminance", "-d", ""), failed("luminance: no value"))
        for body, why in (("macaddr=00:11%2022%20$(reboot)$", "macaddr: not six hex pairs such as 00:11:22:33:44:55"),
                          ("dhcp=1;reboot", "dhcp: not 0 or 1"),
                          ("ipaddr=10.77.0.2%0Areboot=1", "ipaddr: not a dotted address such as 192.168.1.10")):
            with self.subTest(body=body):
                self.assertEqual(self.request("post_network_info_conf", "--data-binary", body),
                                 failed(why + " (nothing saved)"))
                self.assertEqual(self.root.read("/data/net.conf"), net)

    def test_onvif_switched_on_through_the_web_without_a_restart(self):
        self.assertFalse(krvtest.port_open(81))
        pid = self.camera.pid
        self.assertEqual(self.request("post_network_other_conf", "--data-binary", "onvif_en=1"), SUCCESS)
        self.assertIn('onvif_en = "1"', self.root.read("/data/netport.conf"))
        start = time.monotonic()
        krvtest.wait_port(81, timeout=20)
        with socket.create_connection(("127.0.0.1", 81), timeout=10) as s:
            s.sendall(b"GET /onvif/device_service HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n")
            self.assertTrue(s.recv(64).startswith(b"HTTP/1."))
        self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(self.camera.pid, pid)
        self.assertTrue(self.camera.running())
        # A setting read only at a start says so in the answer.
        self.assertEqual(self.request("post_network_other_conf", "--data-binary", "onvif_auth_en=0"),
                         '{"Response":{"Result":"Success","Msg":"onvif_auth_en takes effect at the next start of '
                         'the ONVIF service"}}')


if __name__ == "__main__":
    krvtest.main()
