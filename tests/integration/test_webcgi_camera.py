"""The web CGI with the real camera application: camcored starts lighttpd from the device
root's set-up, the image page reads camcored's own records and settings, and its commands
and saves reach camcored on the command loopback."""
import os
import resource
import shutil
import socket
import stat
import struct
import subprocess
import threading
import time

import krvtest
import webroot
from camera import CameraTest

CURL = shutil.which("curl")
NFT = shutil.which("nft")
# The connections one address may hold open to the web server.
PER_ADDRESS = 64
SUCCESS = '{"Response":{"Result":"Success"}}'


class WebCgiCameraTest(CameraTest):
    # The pan-tilt controller answers the start-up exchange, so camcored goes on to take
    # network commands.
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        if not (os.path.exists("/usr/sbin/lighttpd") and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        # The kernel's connection limit per address, which camcored sets before it starts
        # the web server (in the test's own network namespace).
        if NFT:
            self.root.allow(NFT)
        self.start_camera()
        self.wait_started()
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)
        # The network receivers take commands once the lens reported its first stop.
        self.wait_syslog(r"lens_init: lens stop", timeout=30)
        krvtest.wait_port(80, timeout=30)

    def get(self, query, *args):
        # camcored keeps the web login of the factory accounts.
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "20"] + krvtest.web_auth("admin", "tulip") +
                           list(args) +
                           ["http://127.0.0.1/cgi-bin/webcgi?" + query], capture_output=True, text=True, timeout=30)
        return r.stdout

    def setting(self, key):
        for line in self.root.read("/data/image.conf").splitlines():
            k, _, v = line.partition("=")
            if k.strip() == key:
                return v.strip().strip('"')
        return None

    def test_account_page_shows_the_tally_mode_set_over_visca(self):
        # The page asks camcored for the tally mode and names it: 02 (enabled)
        # "redclosegreenclose", 03 "redgreenclose"; the mode is set over VISCA.
        import socket

        def tallymode():
            return [l for l in self.get("get_user_conf").splitlines() if l.startswith("tallymode=")]

        self.assertEqual(tallymode(), ['tallymode="redgreenclose"'])  # tally off at start
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(5)
            for frame, shown in (("81 0A 11 47 02 FF", 'tallymode="redclosegreenclose"'),
                                 ("81 0A 11 47 03 FF", 'tallymode="redgreenclose"')):
                s.sendto(bytes.fromhex(frame), ("127.0.0.1", 1259))
                self.assertIn(s.recv(16)[1] & 0xF0, (0x40, 0x50))  # taken, no error
                self.assertEqual(tallymode(), [shown], frame)

    def test_a_damaged_key_is_replaced_while_the_server_runs(self):
        """The web server's key removed, emptied, cut to a byte, made a folder, a symbolic link,
        a FIFO or a link to one, or opened to others while lighttpd runs: a made-up nonce's read answers 401 with
        a challenge, and within 5 s camcored has put a good key in place (0600, a regular file,
        the link's target untouched) and curl's digest login makes a change."""
        import hashlib
        import re
        # The files holding the accounts and the stream secrets are private from the factory
        # root on.
        for path in ("/home/conf_backup/passwd.conf", "/home/conf_backup/netport.conf", "/data/passwd.conf",
                     "/data/netport.conf"):
            self.assertEqual(os.lstat(self.root.path(path)).st_mode & 0o777, 0o600, path)
        key_path = self.root.path("/data/web_nonce.key")
        target = self.root.write("/sim/elsewhere.key", "%s\n" % ("e" * 64), 0o600)
        uri = "/cgi-bin/webcgi?post_wyv"
        self.root.write("/data/wyv5g.conf", 'ndi_name = "CAM1"\n')

        def made_up_read():
            """(status, WWW-Authenticate) of a read on a nonce the camera did not make."""
            read = "/cgi-bin/webcgi?get_image_conf"
            nonce = "%08x:%s" % (int(time.time()), "0" * 32)
            ha1 = hashlib.md5(b"admin:%s:tulip" % krvtest.WEB_REALM.encode()).hexdigest()
            ha2 = hashlib.md5(("GET:" + read).encode()).hexdigest()
            response = hashlib.md5(("%s:%s:00000001:c:auth:%s" % (ha1, nonce, ha2)).encode()).hexdigest()
            r = subprocess.run([CURL, "-s", "-i", "--max-time", "10", "-H",
                                'Authorization: Digest username="admin", realm="%s", nonce="%s", uri="%s", '
                                'algorithm=MD5, qop=auth, nc=00000001, cnonce="c", response="%s"'
                                % (krvtest.WEB_REALM, nonce, read, response), "http://127.0.0.1" + read],
                               capture_output=True, text=True, timeout=20)
            head = r.stdout.partition("\r\n\r\n")[0]
            status = int(head.split()[1]) if head.startswith("HTTP/") else 0
            challenge = re.search(r"^WWW-Authenticate: (.*)$", head, re.M | re.I)
            return status, challenge.group(1) if challenge else None

        def damage(form):
            if form == "0644":
                krvtest.put_in_place(key_path, "%s\n" % ("d" * 64), mode=0o644)
            elif form == "link to a fifo":
                fifo = self.root.path("/sim/planted.fifo")
                if not os.path.exists(fifo):
                    os.mkfifo(fifo)
                krvtest.put_in_place(key_path, "link", fifo)
            else:
                krvtest.put_in_place(key_path, form, target)

        # A FIFO in the key's place (or a link to one) must not hold the web server in its open.
        for i, form in enumerate(("a", None, "", "folder", "link", "0644", "fifo", "link to a fifo")):
            with self.subTest(key=form):
                damage(form)
                status, challenge = made_up_read()
                self.assertEqual(status, 401)
                self.assertIsNotNone(challenge)
                start = time.monotonic()
                while True:
                    r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "5"] +
                                       krvtest.web_auth("admin", "tulip") + ["-d", "ndi_name=N%d" % i,
                                                                             "http://127.0.0.1" + uri],
                                       capture_output=True, text=True, timeout=20)
                    if r.stdout == SUCCESS or time.monotonic() - start > 5:
                        break
                    time.sleep(0.1)
                self.assertEqual(r.stdout, SUCCESS)
                self.assertLess(time.monotonic() - start, 5)
                self.assertEqual(self.root.read("/data/wyv5g.conf"), 'ndi_name = "N%d"\n' % i)
                # A key others may read is made 0600 by the next pass (it signed the change).
                krvtest.wait_until(lambda: os.lstat(key_path).st_mode & 0o777 == 0o600, 5, "the key 0600")
                self.assertTrue(stat.S_ISREG(os.lstat(key_path).st_mode))
                self.assertRegex(self.root.read("/data/web_nonce.key"), r"^[0-9a-f]{64}\n$")
                if form == "0644":
                    self.assertEqual(self.root.read("/data/web_nonce.key"), "%s\n" % ("d" * 64))
                status, challenge = made_up_read()
                self.assertEqual(status, 401)
                self.assertIsNotNone(challenge)
        self.assertEqual(self.root.read("/sim/elsewhere.key"), "%s\n" % ("e" * 64))
        self.assertLessEqual(len(re.findall(r"web nonce secret .* made", self.syslog())), 7)

    def test_image_page_against_camcored(self):
        # The record camcored keeps: luminance, contrast, sharpness, sharpness_mode, blackwhite_mode,
        # gamma, style, flip_h, flip_v, ccm_style.
        krvtest.wait_file(self.root.path("/dev/krv_image.dat"))
        img = struct.unpack("<10i", self.root.read("/dev/krv_image.dat", binary=True)[:40])
        body = self.get("get_image_conf")
        lines = body.splitlines()
        self.assertEqual(lines[:6], ['style="%d"' % img[6], 'luminance="%d"' % img[0], 'sharpness="%d"' % img[2],
                                     'contrast="%d"' % img[1], 'blackwhite_mode="%d"' % img[4],
                                     'imageOrientation="%d"' % (2 * (img[7] ^ 3) + (img[8] ^ 3))])
        # The file part is camcored's image.conf, setting by setting.
        self.assertIn('bright="%s"' % self.setting("bright"), lines)

        # One setting applied at once: the brightness frame reaches camcored's command table,
        # whose handler applies it and writes it back to image.conf through the settings sync.
        self.assertEqual(self.get("post_image_value&bright&9", "-d", ""), SUCCESS)
        krvtest.wait_until(lambda: self.setting("bright") == "9", 10, "bright = 9 in image.conf")

        # Six saves in a row leave a controller polling the position five times a second
        # answered within 0.5 s each: a save's apply holds neither the command receiver nor the
        # processing thread.
        poller = "10.78.0.2"
        subprocess.run(["ip", "addr", "add", poller + "/32", "dev", "lo"], check=False, stderr=subprocess.DEVNULL)
        took, stop = [], threading.Event()

        def poll_position():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind((poller, 0))
                s.settimeout(1.0)
                while not stop.is_set():
                    t0 = time.monotonic()
                    s.sendto(bytes.fromhex("81 09 06 12 FF"), ("127.0.0.1", 1259))
                    try:
                        answer = s.recv(64)
                        took.append((time.monotonic() - t0, answer.hex(" ")))
                    except socket.timeout:
                        took.append((None, None))
                    stop.wait(max(0.0, t0 + 0.2 - time.monotonic()))
        t = threading.Thread(target=poll_position)
        t.start()
        try:
            krvtest.wait_until(lambda: len(took) >= 3, 5, "the poller's first answers")
            for n in (3, 10, 4, 11, 5, 9):
                self.assertEqual(self.get("post_image_value&bright&%d" % n, "-d", ""), SUCCESS)
            for n in (3, 5, 4, 6, 2, 4):
                self.assertEqual(self.get("post_image_conf", "--data-binary", "contrast=%d" % n), SUCCESS)
            after = len(took)
            krvtest.wait_until(lambda: len(took) >= after + 3, 5, "the poller's answers after the saves")
        finally:
            stop.set()
            t.join(5)
        late = [(t, a) for t, a in took if t is None or t > 0.5 or not a.startswith("90 50")]
        self.assertEqual(late, [], "%d inquiries" % len(took))
        self.assertEqual(self.setting("bright"), "9")

        # A page save: the CGI rewrites the file, then the reload notice and the save command
        # reach camcored, in this order.
        self.assertEqual(self.get("post_image_conf", "--data-binary", "contrast=4"), SUCCESS)
        self.assertEqual(self.setting("contrast"), "4")
        self.wait_syslog(r"net_visca_setting_save_func: get cmd: setting save", timeout=10)
        apply, save = self.positions([r"image_apply: image apply",
                                      r"net_visca_setting_save_func: get cmd: setting save"])
        self.assertLess(-1, apply)
        self.assertLess(apply, save)
        self.assertTrue(self.camera.running())

    def open_crowd(self, source, count):
        """The connections of `count` tried from `source` that were established, each holding
        half a request line."""
        held = krvtest.open_crowd(source, count)
        for s in held:
            s.send(b"G")
        return held

    def test_one_address_cannot_hold_the_web_server(self):
        """While one address holds as many connections as it may (4,100 tried, more than the
        server's whole count) and while three addresses do, a logged-in request from another
        address answers within 2 s: one address holds at most 64, whatever it sends."""
        if not NFT:
            self.skipTest("nft missing")
        self.assertIn("nft -f -\tran 0", self.cmd_log())
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 8000:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(8000, hard), hard))
        crowd = {}
        self.addCleanup(lambda: [s.close() for held in crowd.values() for s in held])
        for source, count in (("127.0.0.2", 4100), ("127.0.0.3", 1000), ("127.0.0.4", 1000)):
            crowd[source] = self.open_crowd(source, count)
            self.assertLessEqual(len(crowd[source]), PER_ADDRESS, source)
            self.assertGreater(len(crowd[source]), PER_ADDRESS // 2, source)
            if source in ("127.0.0.2", "127.0.0.4"):  # one address, then three
                start = time.monotonic()
                self.assertIn('bright="', self.get("get_image_conf"))
                self.assertLess(time.monotonic() - start, 2.0, source)
        # Churn does not get past it: the address closes some and opens many again.
        for s in crowd["127.0.0.2"][:16]:
            s.close()
        crowd["127.0.0.2"] = crowd["127.0.0.2"][16:] + self.open_crowd("127.0.0.2", 500)
        self.assertLessEqual(len(crowd["127.0.0.2"]), PER_ADDRESS)
        start = time.monotonic()
        self.assertIn('bright="', self.get("get_image_conf"))
        self.assertLess(time.monotonic() - start, 2.0)


if __name__ == "__main__":
    krvtest.main()
