"""Uploads through the web server (Debian's lighttpd running webcgi from the device root): every
upload lands in a new file of its own mode renamed over the old one, one upload and one
firmware upgrade at a time, only whole transfers of an image with its digest start an upgrade, the upgrade's lock
ages on a clock that the time of day does not move, and the guest's uploads are refused before
their bodies are stored anywhere."""
import hashlib
import os
import shutil
import socket
import stat
import subprocess
import threading
import time

import krvtest
from test_webcgi_access import WEBCGI, WebServerCase

OPENSSL = shutil.which("openssl")
# libfaketime is preloaded into the CGI program: a sanitizer's runtime must come first in a
# sanitized program, so under the sanitizers the clock-jump cases are left out.
SANITIZED = bool(os.environ.get("ASAN_OPTIONS") or os.environ.get("TSAN_OPTIONS"))
FAKETIME = None if SANITIZED else shutil.which("faketime")
UPLOAD = "/tmp/web_upload"
SUCCESS = '{"Response":{"Result":"Success"}}'
BUSY = '{"Response":{"Result":"Failed","Msg":"Upgrade processing"}}'
BOUNDARY = "XyZzy"


def form(fields):
    """A multipart/form-data body of (name, value) text fields and (name, file name, bytes)
    file fields."""
    body = b""
    for f in fields:
        if len(f) == 3:
            body += ('--%s\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n'
                     'Content-Type: application/octet-stream\r\n\r\n' % (BOUNDARY, f[0], f[1])).encode() + f[2] + b"\r\n"
        else:
            body += ('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (BOUNDARY, f[0], f[1])).encode()
    return body + ("--%s--\r\n" % BOUNDARY).encode()


class UploadTest(WebServerCase):
    def upgrade_form(self, package, name="fw.img"):
        return form([("filename", name, package), ("Content-MD5", hashlib.md5(package).hexdigest())])

    def post_form(self, body, login=None):
        path = self.root.write("/sim/form.bin", body)
        return self.curl("/cgi-bin/webcgi?upload", "-H", "Content-Type: multipart/form-data; boundary=" + BOUNDARY,
                         "--data-binary", "@" + path, login=login)

    def upload_dir(self):
        path = self.root.path(UPLOAD)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def test_every_upload_is_a_new_file_of_its_own_mode(self):
        """A file named server.pem kept in the upload folder (public there), then the real
        certificate sent to /data/server.pem: the certificate is private (0600) from its first
        byte, the kept file keeps what it had, and each file that took another's place is a new
        file renamed over the old one."""
        if OPENSSL is None:
            self.skipTest("openssl missing")
        k, c = self.root.path("/sim/key.pem"), self.root.path("/sim/cert.pem")
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k, "-out", c, "-days",
                        "2", "-subj", "/CN=camera"], check=True, capture_output=True)
        with open(k, "rb") as f1, open(c, "rb") as f2:
            pem = f1.read() + f2.read()
        status, _, body = self.post_form(form([("filename", "server.pem", b"any file\n"), ("Dst-Path", UPLOAD)]))
        self.assertEqual((status, body), (200, SUCCESS))
        kept = self.root.path(UPLOAD + "/server.pem")
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o644)
        kept_inode = os.stat(kept).st_ino
        old_inode = os.stat(self.root.path("/data/server.pem")).st_ino
        os.chmod(self.root.path("/data/server.pem"), 0o644)  # an old file's mode is not taken over
        status, _, body = self.post_form(form([("filename", "server.pem", pem), ("Dst-Path", "/data/server.pem")]))
        self.assertEqual((status, body), (200, SUCCESS))
        cert = os.stat(self.root.path("/data/server.pem"))
        self.assertEqual(stat.S_IMODE(cert.st_mode), 0o600)
        self.assertNotEqual(cert.st_ino, old_inode)
        self.assertEqual(self.root.read("/data/server.pem", True), pem)
        self.assertEqual(self.root.read(UPLOAD + "/server.pem", True), b"any file\n")
        self.assertEqual(os.stat(kept).st_ino, kept_inode)
        # The kept file sent again: a new file, still the page folder's mode.
        status, _, body = self.post_form(form([("filename", "server.pem", b"again\n"), ("Dst-Path", UPLOAD)]))
        self.assertEqual((status, body), (200, SUCCESS))
        self.assertNotEqual(os.stat(kept).st_ino, kept_inode)
        self.assertEqual(stat.S_IMODE(os.stat(kept).st_mode), 0o644)
        self.assertEqual(self.upload_dir(), ["server.pem"])

    def test_one_upgrade_at_a_time_and_only_whole_transfers(self):
        """Two firmware uploads at once: the first proceeds, puts its image in /dev/ and starts
        its upgrade, the second answers busy and touches nothing of the first. A transfer cut
        short is refused by its length ("Parser Error"), an image whose bytes are not those of
        the digest sent with it by its digest; neither takes a lock nor leaves a file, and the
        next whole image is taken."""
        package = os.urandom(3 << 20)
        first = self.upgrade_form(package)
        cut = first.index(b"\r\n\r\n") + 4 + len(package) // 2
        with socket.create_connection(("127.0.0.1", 80), timeout=30) as s:
            head = ("POST /cgi-bin/webcgi?upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\n"
                    "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n" %
                    (self.digest("POST", "/cgi-bin/webcgi?upload"), BOUNDARY, len(first)))
            s.sendall(head.encode() + first[:cut])
            # The first is being received (its file is there).
            krvtest.wait_until(self.upload_dir, 10, "the first upload being received")
            status, _, body = self.post_form(self.upgrade_form(os.urandom(1000)))
            self.assertEqual((status, body), (200, BUSY))
            self.assertFalse(self.root.exists("/dev/mtd_upgrade"))
            s.sendall(first[cut:])
            answer = b""
            while not answer.endswith(b"}}"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:200])
        self.assertTrue(answer.endswith(SUCCESS.encode()), answer[-200:])
        self.assertEqual(self.root.read("/dev/fw.img", True), package)
        self.assertEqual(self.upload_dir(), [])
        self.assertTrue(self.root.exists("/dev/mtd_upgrade") and self.root.exists("/dev/onvif_upgrade_flag"))
        # While it runs every further upload is busy and leaves its image alone.
        self.assertEqual(self.post_form(self.upgrade_form(package))[2], BUSY)
        self.assertEqual(self.root.read("/dev/fw.img", True), package)

        # The upgrade ended (the device restarts, which clears the lock and its flag).
        for flag in ("/dev/mtd_upgrade", "/dev/onvif_upgrade_flag"):
            os.unlink(self.root.path(flag))
        whole = os.urandom(4 << 20)
        images = lambda: sorted(n for n in os.listdir(self.root.path("/dev")) if n.endswith(".img"))
        # A transfer that ends before its announced length: 3 MB of a 4 MB form, one byte short.
        body = self.upgrade_form(whole)
        for name, sent in (("3 MB", body[:3 << 20]), ("one byte less", body[:-1])):
            with self.subTest(short=name):
                env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "POST", "QUERY_STRING": "upload",
                       "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY, "CONTENT_LENGTH": str(len(body))}
                out = subprocess.run([WEBCGI], input=sent, env=env, capture_output=True, timeout=60).stdout
                self.assertTrue(out.endswith(b'{"Response":{"Result":"Failed","Msg":"Parser Error"}}'), out[-100:])
                self.assertFalse(self.root.exists("/dev/mtd_upgrade") or self.root.exists("/dev/onvif_upgrade_flag"))
                self.assertEqual((self.upload_dir(), images()), ([], []))
        # The digest of the whole image sent with a part of it, or with one bit changed.
        changed = bytearray(whole)
        changed[-1] ^= 1
        digest = hashlib.md5(whole).hexdigest()
        for name, bad in (("3 MB", whole[:3 << 20]), ("one bit", bytes(changed))):
            with self.subTest(bad=name):
                status, _, reply = self.post_form(form([("filename", "fw.img", bad), ("Content-MD5", digest)]))
                self.assertEqual(reply, '{"Response":{"Result":"Failed","Msg":"Content-MD5 String Miss Match"}}')
                self.assertFalse(self.root.exists("/dev/mtd_upgrade") or self.root.exists("/dev/onvif_upgrade_flag"))
                self.assertEqual((self.upload_dir(), images()), ([], []))
        self.assertEqual(self.post_form(self.upgrade_form(whole))[2], SUCCESS)
        self.assertEqual(self.root.read("/dev/fw.img", True), whole)
        self.assertEqual(images(), ["fw.img"])

    def test_a_cut_upload_leaves_no_file(self):
        """A client that goes away half-way through a 5 MB upload: the web server ends the CGI
        program, and the file being received goes with it at once, not at the next upload."""
        body = self.upgrade_form(os.urandom(5 << 20))
        receiving = lambda: [n for n in self.upload_dir() if n.startswith(".upload.")]
        with socket.create_connection(("127.0.0.1", 80), timeout=30) as s:
            head = ("POST /cgi-bin/webcgi?upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\n"
                    "Content-Type: multipart/form-data; boundary=%s\r\nContent-Length: %d\r\n\r\n" %
                    (self.digest("POST", "/cgi-bin/webcgi?upload"), BOUNDARY, len(body)))
            s.sendall(head.encode() + body[:len(body) // 2])
            krvtest.wait_until(lambda: receiving() and os.path.getsize(self.root.path(UPLOAD + "/" + receiving()[0]))
                               > 1 << 20, 20, "the upload being received")
        krvtest.wait_until(lambda: self.upload_dir() == [], 10, "the cut upload's file removed")
        self.assertFalse(self.root.exists("/dev/mtd_upgrade"))
        # The next upload is taken as usual.
        self.assertEqual(self.post_form(form([("filename", "a.txt", b"next\n"), ("Dst-Path", UPLOAD)]))[2], SUCCESS)
        self.assertEqual(self.upload_dir(), ["a.txt"])

    def run_upload_cgi(self, body, faketime):
        """webcgi run directly for an upload (no login: not the guest), under a shifted time of
        day; the monotonic and boot clocks run on and the files keep their times, as they do
        when the clock is set."""
        env = {"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "POST", "QUERY_STRING": "upload",
               "CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY, "CONTENT_LENGTH": str(len(body)),
               "FAKETIME_DONT_FAKE_MONOTONIC": "1", "NO_FAKE_STAT": "1"}
        out = subprocess.run([FAKETIME, "-f", faketime, WEBCGI], input=body, env=env, capture_output=True,
                             timeout=60).stdout
        return out[out.index(b"\r\n\r\n") + 4:].decode() if b"\r\n\r\n" in out else out.decode()

    def test_upgrade_lock_holds_across_clock_jumps(self):
        """The time of day set an hour ahead (or behind) while an upgrade runs: its lock still
        holds, a second upload answers busy and the first's image stays. A lock older than any
        upgrade on the boot clock is cleared whatever the time of day says."""
        if FAKETIME is None:
            self.skipTest("faketime missing, or a sanitizer build that cannot preload it")
        package = os.urandom(100000)
        self.assertEqual(self.post_form(self.upgrade_form(package))[2], SUCCESS)
        other = self.upgrade_form(os.urandom(2000))
        for jump in ("+1h", "+30d", "-1h"):
            with self.subTest(jump=jump):
                self.assertEqual(self.run_upload_cgi(other, jump), BUSY)
                self.assertTrue(self.root.exists("/dev/mtd_upgrade"))
                self.assertEqual(self.root.read("/dev/fw.img", True), package)
        self.root.write("/dev/mtd_upgrade", krvtest.web_upgrade_lock(1000))
        self.assertEqual(self.run_upload_cgi(other, "-1h"), SUCCESS)

    def test_guest_uploads_store_no_body(self):
        """Twenty guest uploads of 120 MB at once (and four without a login): each answers 403
        (401), and the web server's folder for request bodies stays below 100 MB at every
        moment (nothing is gathered before the CGI, or the login check, refuses it)."""
        spool = self.root.path("/var/tmp")
        peak = [0]
        done = threading.Event()
        too_much = threading.Event()

        def watch():
            while not done.is_set():
                used = 0
                for top, _, names in os.walk(spool):
                    for n in names:
                        try:
                            used += os.lstat(os.path.join(top, n)).st_blocks * 512
                        except OSError:
                            pass
                peak[0] = max(peak[0], used)
                if used >= 100 << 20:
                    too_much.set()  # enough to tell; the clients stop sending
                time.sleep(0.02)

        size = 120 << 20
        chunk = b"\x5a" * 65536
        uri = "/cgi-bin/webcgi?upload"
        # Twenty guests, and four clients without any login beside them.
        logins = ["Authorization: %s\r\n" % self.digest("POST", uri, "guest", "mango") for _ in range(20)] + [""] * 4
        answers = [b""] * len(logins)

        def client(i):
            head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Type: multipart/form-data; "
                    "boundary=%s\r\nContent-Length: %d\r\n\r\n" % (uri, logins[i], BOUNDARY, size)).encode()
            head += ('--%s\r\nContent-Disposition: form-data; name="filename"; filename="fw.img"\r\n\r\n' %
                     BOUNDARY).encode()
            with socket.create_connection(("127.0.0.1", 80), timeout=30) as s:
                s.sendall(head)
                s.setblocking(False)
                sent, answer = len(head), b""
                deadline = time.monotonic() + krvtest.slow(60)
                while time.monotonic() < deadline and not too_much.is_set():
                    try:
                        got = s.recv(65536)
                        if not got:
                            break
                        answer += got
                        if b"}}" in answer:
                            break
                    except BlockingIOError:
                        pass
                    except OSError:
                        break
                    if sent < size:
                        try:
                            sent += s.send(chunk[:size - sent])
                        except BlockingIOError:
                            time.sleep(0.001)
                        except OSError:
                            break
                    else:
                        time.sleep(0.01)
                answers[i] = answer

        watcher = threading.Thread(target=watch)
        watcher.start()
        clients = [threading.Thread(target=client, args=(i,)) for i in range(len(logins))]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        done.set()
        watcher.join()
        self.assertLess(peak[0], 100 << 20)
        for i, answer in enumerate(answers):
            self.assertTrue(answer.startswith(b"HTTP/1.1 403" if logins[i] else b"HTTP/1.1 401"), answer[:100])
        self.assertEqual(self.upload_dir(), [])


if __name__ == "__main__":
    krvtest.main()
