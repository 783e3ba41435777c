"""camcored as a daemon under a device root: its start-up order, the web server it
supervises, ONVIF supervision, the fatal USB configuration, the DHCP fallback and the ordered
stop on SIGTERM."""
import os
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request

import krvtest
from camera import CameraTest
import webroot  # noqa: E402  (tools/sim, on the path through krvtest)

# The start-up steps in their order, as their log lines show them.
STARTUP_ORDER = [
    r"yyyy-mm-dd \d+-\d+-\d+",
    r"verInfo:LibfuncUtil Version",
    r"KRV RAZE SOC Version:2\.0\.80, SVN:\d+ \[Build:",
    r"osd_dotmatrix_init",
    r"Func_parameter_base_init_list_function",
    r"preset_info\.dat",
    r"oled_init",
    r"NDI_HX3_ENABLE",
    r"load_ptz_file",
    r"usb enable:1",
    r"krv_init_raze_gpio",
    r"iniparser_freedict",
    r"ucam_app_prepare enter",
    r"Go to cv22 main444!!",
    r"krv_init_raze_hdmiedid",
    r"oled_dis_main_start",
    r"communication_init",
    r"create Listen thread OK! name=listen_lighttpd_main",
]

STOP_ORDER = [
    r"get signal 15, stop",
    r"video_audio_exit!",
    r"krv_fb_exit",
    r"krv_osd_deinit",
    r"krv_acc_uninit",
    r"ucam free",
    r"osd_dotmatrix_exit",
    r"util exit",
    r"camcored stopped",
]


def http_get(url, timeout=2, login=None):
    """(status, body) of a GET, with the web server's digest login (user, password) if given."""
    handlers = []
    if login:
        passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        passwords.add_password(None, url, *login)
        handlers.append(urllib.request.HTTPDigestAuthHandler(passwords))
    try:
        with urllib.request.build_opener(*handlers).open(url, timeout=timeout) as r:
            return r.status, r.read().decode(errors="replace")
    except urllib.error.HTTPError as e:
        return e.code, ""


def lighttpd_pid(root):
    try:
        with open(root.path("/sim/lighttpd.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


class StartupTest(CameraTest):
    def test_starts_in_order_serves_web_and_stops_in_order(self):
        # Left from an earlier run: an upgrade lock and a TLS block whose certificate is gone.
        self.root.write("/dev/mtd_upgrade", "")
        self.root.write("/dev/onvif_upgrade_flag", "")
        self.root.write("/data/https.conf", '$SERVER["socket"] == ":443" {\r\n\tssl.engine= "enable"\r\n'
                        '\tssl.pemfile= "%s"\r\n}\r\n' % self.root.path("/data/server.pem"))
        cam = self.start_camera()
        self.wait_started()
        pos = self.positions(STARTUP_ORDER)
        missing = [p for p, i in zip(STARTUP_ORDER, pos) if i < 0]
        self.assertEqual(missing, [], "start-up steps not logged")
        self.assertEqual(pos, sorted(pos), "start-up steps out of order")
        self.assertIn("date -s ", self.cmd_log())  # the clock is only recorded, never set

        # lighttpd is started by the supervision after its (scaled) 20 s and serves the pages.
        krvtest.wait_port(80, timeout=20)
        self.assertEqual(http_get("http://127.0.0.1/")[0], 401)
        # The login of the account file's main account, kept by camcored.
        status, body = http_get("http://127.0.0.1/", login=("admin", "tulip"))
        self.assertEqual(status, 200)
        self.assertIn("Camera", body)
        # The web server came up on plain HTTP, saying why; the stale upgrade lock is gone.
        self.assertEqual(self.root.read("/data/https.conf"), "")
        self.assertIn("TLS configuration /data/https.conf does not load", self.syslog())
        self.assertFalse(self.root.exists("/dev/mtd_upgrade") or self.root.exists("/dev/onvif_upgrade_flag"))

        # Killed, it is started again within a few seconds.
        pid = krvtest.wait_until(lambda: lighttpd_pid(self.root), 10, "lighttpd pid file")
        os.kill(pid, signal.SIGKILL)
        krvtest.wait_until(lambda: lighttpd_pid(self.root) not in (0, pid) and krvtest.port_open(80), 10,
                           "lighttpd restarted")
        self.assertGreaterEqual(self.syslog().count("again run: cd /home/lighttpd/sbin && ./lighttpd"), 2)

        # The serial lines are open; SIGTERM stops in order and closes them.
        krvtest.wait_log(self.mcu, r" open$", timeout=10)
        os.kill(cam.pid, signal.SIGTERM)
        self.assertEqual(cam.wait(20), 0)
        pos = self.positions(STOP_ORDER)
        self.assertNotIn(-1, pos, "stop steps not logged")
        self.assertEqual(pos, sorted(pos), "stop steps out of order")
        self.assertIn("devmem 0xed080010 32 0x18840ff0\tnot run", self.cmd_log())
        self.assertTrue(self.root.exists("/dev/krv_standby_flag"))
        krvtest.wait_log(self.mcu, r" close$", timeout=10)

    def test_web_server_returns_on_the_ports_the_pages_saved(self):
        """After the port page saves port 8080 with TLS on, a killed web server comes back from
        the supervision on 8080 and 443."""
        curl, openssl = shutil.which("curl"), shutil.which("openssl")
        if curl is None or openssl is None:
            self.skipTest("curl or openssl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        certs = self.root.path("/home/lighttpd/config/certs")
        os.makedirs(certs, exist_ok=True)
        key, cert = self.root.path("/sim/key.pem"), self.root.path("/sim/cert.pem")
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=camera"], check=True, capture_output=True)
        with open(os.path.join(certs, "server.pem"), "w") as out, open(key) as k, open(cert) as c:
            out.write(k.read() + c.read())
        self.start_camera()
        self.wait_started()
        krvtest.wait_port(80, timeout=20)
        r = subprocess.run([curl, "-s", "--max-time", "20"] + krvtest.web_auth("admin", "tulip") +
                           ["-X", "POST", "--data-binary", "httpport=8080&https_en=1",
                            "http://127.0.0.1/cgi-bin/webcgi?post_network_other_conf"], capture_output=True, text=True,
                           timeout=30)
        # The web server reads its port at its next start, which the answer says.
        self.assertEqual(r.stdout, '{"Response":{"Result":"Success","Msg":"httpport takes effect at the next start '
                                   'of the web server"}}')
        with open(self.root.path("/data/port.conf"), "rb") as f:
            self.assertEqual(f.read(), b"server.port = 8080\r\n\n")
        pid = krvtest.wait_until(lambda: lighttpd_pid(self.root), 10, "lighttpd pid file")
        os.kill(pid, signal.SIGKILL)
        krvtest.wait_until(lambda: lighttpd_pid(self.root) not in (0, pid) and krvtest.port_open(8080) and
                           krvtest.port_open(443), 20, "lighttpd back on 8080 and 443")
        for url in ("http://127.0.0.1:8080", "https://127.0.0.1:443"):
            r = subprocess.run([curl, "-s", "-k", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}"] +
                               krvtest.web_auth("admin", "tulip") + [url + "/"], capture_output=True, text=True,
                               timeout=30)
            self.assertEqual(r.stdout, "200", url)
        # The account file rewritten as a reset or a hand edit does: the login follows within a
        # supervision pass.
        self.root.write("/data/passwd.conf", self.root.read("/data/passwd.conf").replace('"tulip"', '"plum"'))
        krvtest.wait_until(lambda: http_get("http://127.0.0.1:8080/", login=("admin", "plum"))[0] == 200, 10,
                           "the new password's login")
        self.assertEqual(http_get("http://127.0.0.1:8080/", login=("admin", "tulip"))[0], 401)

    def test_parameter_base_and_configuration_are_in_place(self):
        self.start_camera()
        self.wait_started()
        for name in ("video.conf", "audio.conf", "image.conf", "netport.conf", "gbdevice.conf"):
            self.assertTrue(self.root.exists("/data/" + name), name)
        self.assertEqual(os.path.getsize(self.root.path("/dev/krv_image.dat")) % 4, 0)
        self.assertTrue(self.root.exists("/data/krv_wb_one_push.dat"))

    def test_onvif_enabled_starts_onvifd_with_argument_1(self):
        with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", "netport.conf")) as f:
            text = f.read()
        self.root.write("/data/netport.conf", text.replace('onvif_en = "0"', 'onvif_en = "1"'))
        self.root.write("/home/conf_copy_file", "")  # the first-start full restore is done
        self.start_camera()
        self.wait_syslog(r"again run: /home/onvifd 1 > /dev/null &")
        if os.path.exists(os.path.join(krvtest.BIN, "onvifd")):
            # The real onvifd: it writes its pid file at start; its command line is "onvifd 1".
            pidfile = self.root.path("/dev/nvt.pid")
            krvtest.wait_until(lambda: os.path.exists(pidfile) and open(pidfile).read().strip(), 20,
                               "onvifd's pid file")
            with open("/proc/%s/cmdline" % open(pidfile).read().strip(), "rb") as f:
                self.assertEqual(f.read().split(b"\0")[1:2], [b"1"])
        else:
            krvtest.wait_log(self.root.path("/sim/onvifd.log"), r" onvifd 1$", timeout=20)

    def test_media_start_feeds_watchdog_and_runs_ntp_client(self):
        with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", "netport.conf")) as f:
            text = f.read()
        text = text.replace('ntp_en = "0"', 'ntp_en = "1"')
        text = "\n".join('ntp_addr = "127.0.0.1"' if l.startswith("ntp_addr ") else l for l in text.split("\n"))
        self.root.write("/data/netport.conf", text)
        self.root.write("/home/conf_copy_file", "")
        cam = self.start_camera()
        # No microcontroller answers, so the media start comes after the re-send periods.
        self.wait_syslog(r"2\.time_gap")
        wdt = self.root.path("/sim/watchdog.log")
        krvtest.wait_log(wdt, r" timeout=10$", timeout=10)
        krvtest.wait_log(wdt, r" keepalive$", timeout=10)
        krvtest.wait_log(self.root.path("/sim/ntp_client.log"), r" ntp_client 127\.0\.0\.1$", timeout=10)
        os.kill(cam.pid, signal.SIGTERM)
        self.assertEqual(cam.wait(20), 0)
        krvtest.wait_log(wdt, r" disablecard$", timeout=5)

    def test_reset_button_held_three_seconds_restores_factory_files(self):
        cam = self.start_camera()
        self.wait_syslog(r"2\.time_gap")  # the media start runs the reset-button watcher
        self.wait_syslog(r"gpio_108:108")
        self.root.write("/data/image.conf", 'bright = "3"\n')
        self.root.write("/sim/gpio/108", "0\n")  # pressed
        self.wait_syslog(r"restore success!", timeout=15)
        self.root.write("/sim/gpio/108", "1\n")
        with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", "image.conf")) as f:
            factory = f.read()
        krvtest.wait_until(lambda: self.root.read("/data/image.conf") == factory, 10, "image.conf restored")
        self.assertTrue(cam.running())

    def test_missing_usb_device_configuration_ends_with_255(self):
        os.unlink(self.root.path("/home/ucam_config.ini"))
        cam = self.start_camera()
        self.assertEqual(cam.wait(20), 255)
        self.assertIn("iniparser_ucam_config fail!", self.syslog())

    def test_dhcp_fallback_after_its_polls_then_late_answer(self):
        self.root.write("/dev/udhcpc.pid", "123\n")
        self.start_camera()
        self.wait_syslog(r"create check_udhcpc_status_main thread OK!")
        krvtest.wait_file(self.root.path("/dev/dhcp_app_fail"), timeout=20)
        log = self.cmd_log()
        self.assertEqual(log.count("ifconfig eth0 192.168.100.88\t"), 1)
        self.assertEqual(log.count("route add default gw 192.168.100.1\t"), 1)
        self.assertIn("dhcp get ip timeout!!!", self.syslog())
        self.root.write("/dev/dhcp_net.conf", "ip=10.0.0.9\n")
        self.wait_syslog(r"dhcp get ip success, start ndi service, max_times:\d+")
        time.sleep(0.5)
        self.assertEqual(self.cmd_log().count("ifconfig eth0 192.168.100.88\t"), 1)


if __name__ == "__main__":
    krvtest.main()
