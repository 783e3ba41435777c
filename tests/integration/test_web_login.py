"""The web login as attackers and real clients use it: lighttpd (Debian's) with the camera's
login script, webcgi behind it. A captured change sent again in any spelling makes no change,
only nonces the camera signed are taken, one account's changes leave another's replay check
as it was, a refused login asks the client to log in again (curl, python-requests and a
client that replays its first header all go on by themselves), a change sent under another
host name is refused, and an address that keeps guessing passwords waits while the owner
elsewhere is served at once."""
import os
import re
import socket
import subprocess
import threading
import time

import krvtest
from test_webcgi_access import CURL, SUCCESS, WebServerCase

try:
    import requests
    from requests.auth import HTTPDigestAuth
except ImportError:  # reported as a skip by the cases that need it
    requests = None

# A change that saves a file and sends nothing to the camera (so waits for no answer).
CHANGE = "/cgi-bin/webcgi?post_wyv"
SAVED = 'ndi_name = "%s"\n'
# The delay scale of the harness (krvtest), by which the login waits shrink here.
SCALE = 0.05


def challenge_fields(line):
    return dict(re.findall(r'(\w+)="?([^",]*)"?', line))


def guess_answer(status, headers):
    """What a worker keeps of the answer to a wrong login: (status, whether it carries a
    challenge, its Retry-After or None)."""
    return status, "www-authenticate" in headers, headers.get("retry-after")


class WebLoginTest(WebServerCase):
    def setUp(self):
        super().setUp()
        self.root.write("/data/wyv5g.conf", SAVED % "CAM1")

    def saved(self):
        return self.root.read("/data/wyv5g.conf")

    def answer(self, method, uri, authorization=None, body=b"", source="127.0.0.1", host="127.0.0.1"):
        """(status, headers dict lower-cased, body text) of one request on its own connection."""
        head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Length: %d\r\n" % (method, uri, host, len(body))
        if authorization:
            head += "Authorization: %s\r\n" % authorization
        raw = self.exchange(head.encode() + b"\r\n" + body, source)
        text, _, rest = raw.partition(b"\r\n\r\n")
        lines = text.decode(errors="replace").split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers.setdefault(k.strip().lower(), v.strip())
        return status, headers, rest.decode(errors="replace")

    def send(self, method, uri, authorization, body=b"", source="127.0.0.1"):
        """(status, body text) of one request with the given Authorization header."""
        status, _, reply = self.answer(method, uri, authorization, body, source)
        return status, reply

    def login_header(self, method, uri, fields, nc=1, user="admin", password="tulip", cnonce="0a4f113b"):
        """The Authorization header of a digest login on the nonce of a challenge's fields."""
        return self.digest(method, uri, user=user, password=password, nonce=fields["nonce"], nc=nc, cnonce=cnonce)

    def test_forged_replays_change_nothing(self):
        """A captured change re-sent with its nonce or count written so that the web server
        reads one and a lax reader another answers 401 and changes nothing; 100 copies of one
        captured change sent at once from 40 addresses make exactly one change."""
        first = self.digest("POST", CHANGE, nc=1)
        self.assertEqual(self.send("POST", CHANGE, first, b"ndi_name=N0"), (200, SUCCESS))
        self.root.write("/data/wyv5g.conf", SAVED % "CAM1")
        nonce = re.search(r'nonce="([^"]*)"', first).group(1)
        forged = [
            first.replace('nonce="%s"' % nonce, 'xnonce="%s", NONCE="x1"' % nonce),
            first.replace("nc=00000001", "xnc=00000001, NC=00000002"),
            first.replace('nonce="%s"' % nonce, 'nonce="%s", Nonce="x2"' % nonce),
            first.replace("nc=00000001", "nc=00000001, nc=00000003"),
            first.replace("nc=00000001", "Nc=00000004, nc=00000001"),
            first.replace('nonce="%s"' % nonce, 'znonce="%s", nonce="%s"' % (nonce, nonce)),
            first.replace("nc=00000001", "nc=00000001 "),
            first + ', opaque="nc=00000005"',
            first + ", foo=1",
        ]
        before = self.files()
        for header in forged:
            with self.subTest(header=header[:70]):
                status, body = self.send("POST", CHANGE, header, b"ndi_name=N0")
                self.assertEqual(status, 401, body)
        self.assertEqual(self.files(), before)

        # One captured change, never sent before, sent 100 times at once.
        captured = self.digest("POST", CHANGE, nc=1)
        results = []
        lock = threading.Lock()

        def send(i):
            r = self.send("POST", CHANGE, captured, b"ndi_name=N0", source="127.0.0.%d" % (2 + i % 40))
            with lock:
                results.append(r[0])

        threads = [threading.Thread(target=send, args=(i,)) for i in range(100)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(results), [200] + [401] * 99)
        self.assertEqual(self.saved(), SAVED % "N0")

    def test_only_the_cameras_nonces(self):
        """A login on a nonce the camera did not make (the web server's form, the current time)
        answers 401 with a challenge on a nonce of the camera's own, for a change and a read;
        after the guest's 260 changes on fresh nonces the main account's captured change still
        answers 401."""
        for made_up in ("%08x:%s" % (int(time.time()), "0" * 32), "%08x:%016x:%s" % (int(time.time()), 7, "ab" * 32)):
            fields = {"realm": krvtest.WEB_REALM, "nonce": made_up}
            for method, uri, body in (("POST", CHANGE, b"ndi_name=N0"), ("GET", "/cgi-bin/webcgi?get_image_conf", b"")):
                with self.subTest(nonce=made_up, method=method):
                    status, headers, _ = self.answer(method, uri, self.login_header(method, uri, fields), body)
                    self.assertEqual(status, 401)
                    fresh = challenge_fields(headers["www-authenticate"])["nonce"]
                    self.assertRegex(fresh, r"^[0-9a-f]{8}:[0-9a-f]{16}:[0-9a-f]{64}$")
                    # That one is taken.
                    status, _, reply = self.answer(method, uri, self.login_header(method, uri, dict(fields, nonce=fresh)),
                                                   body)
                    self.assertEqual(status, 200, reply)
        self.root.write("/data/wyv5g.conf", SAVED % "CAM1")

        captured = self.digest("POST", CHANGE, nc=1)
        self.assertEqual(self.send("POST", CHANGE, captured, b"ndi_name=N0"), (200, SUCCESS))
        self.root.write("/data/wyv5g.conf", SAVED % "CAM1")
        own = "/cgi-bin/webcgi?post_user_conf"
        for i in range(260):
            header = self.digest("POST", own, user="guest", password="mango")
            status, _ = self.send("POST", own, header, b"username=guest")
            self.assertNotEqual(status, 401, i)
        before = self.files()
        self.assertEqual(self.send("POST", CHANGE, captured, b"ndi_name=N0")[0], 401)
        self.assertEqual(self.files(), before)

    def test_a_damaged_key_takes_no_login(self):
        """With the device's key removed, emptied, cut to a byte, followed by a blank or a
        second line, made a folder or a symbolic link while the web server runs: a made-up
        nonce's read, a login on a nonce the old key signed and curl's own login are all
        answered 401 with a challenge (none taken, none left without one), and nothing
        changes; the key put back, curl's change goes through again."""
        key_path = self.root.path("/data/web_nonce.key")
        key = self.root.read("/data/web_nonce.key")
        self.assertRegex(key, r"^[0-9a-f]{64}\n$")
        hex_key = key.strip()
        other = self.root.write("/sim/other.key", "%s\n" % ("e" * 64), 0o600)
        uri, read = CHANGE, "/cgi-bin/webcgi?get_image_conf"
        signed = self.challenge()["nonce"]  # a nonce of the key in place now
        made_up = {"realm": krvtest.WEB_REALM, "nonce": "%08x:%s" % (int(time.time()), "0" * 32)}

        def damage(form):
            krvtest.put_in_place(key_path, form, other)

        before = self.files()
        for name, form in (("removed", None), ("empty", ""), ("one byte", hex_key[:1]), ("blank after", hex_key + " "),
                           ("second line", key + "junk\n"), ("half", hex_key[:32] + "\n"), ("folder", "folder"),
                           ("link", "link")):
            with self.subTest(key=name):
                damage(form)
                for method, target, fields, body in (("GET", read, made_up, b""), ("GET", read, {"nonce": signed}, b""),
                                                     ("POST", uri, {"nonce": signed}, b"ndi_name=EVIL")):
                    status, headers, _ = self.answer(method, target, self.login_header(method, target, fields, nc=7),
                                                     body)
                    self.assertEqual(status, 401, (method, fields["nonce"]))
                    self.assertIn("www-authenticate", headers)
                r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", "20", "--digest", "-u",
                                    "admin:tulip", "-d", "ndi_name=EVIL", "http://127.0.0.1" + uri],
                                   capture_output=True, timeout=30)
                status, head, _ = krvtest.http_split(r.stdout)
                self.assertEqual(status, 401)
                self.assertIn("WWW-Authenticate: Digest", head.replace("www-authenticate", "WWW-Authenticate"))
        damage(key)
        os.chmod(key_path, 0o600)
        self.assertEqual(self.files(), before)
        status, _, body = self.curl(uri, "-d", "ndi_name=BACK")
        self.assertEqual((status, body), (200, SUCCESS))

    def made(self, count):
        """Waits until the camera got `count` streaming frames in all; true when it got exactly
        that many."""
        deadline = time.monotonic() + 5
        while len(self.frames()) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return len(self.frames()) == count

    def test_clients_log_in_again(self):
        """20 changes in a row through python-requests' HTTPDigestAuth (some of its counts
        used by someone else first) and through curl, and a client that sends its first
        header for every change, each end with the 20th change made: every refused login was
        answered with a challenge the client followed. (The change is the streaming switch,
        which sends the camera one frame and saves nothing.)"""
        if requests is None:
            self.skipTest("python3-requests missing")
        change = "/cgi-bin/webcgi?post_streaming"
        url = "http://127.0.0.1" + change
        session = requests.Session()
        session.auth = HTTPDigestAuth("admin", "tulip")
        made = 0
        for i in range(20):
            if i % 5 == 4:
                # Its next count spent by a captured copy: the CGI refuses it, requests logs in again.
                auth = session.auth._thread_local
                fields = {"realm": auth.chal["realm"], "nonce": auth.last_nonce}
                stolen = self.login_header("POST", change, fields, nc=auth.nonce_count + 1)
                self.assertEqual(self.send("POST", change, stolen, b"streaming=1")[0], 200)
                made += 1
            r = session.post(url, data="streaming=%d" % (i % 2), timeout=20)
            made += 1
            with self.subTest(requests=i):
                self.assertEqual((r.status_code, r.text), (200, SUCCESS))
                self.assertTrue(self.made(made))

        # curl: one login, 20 changes on it.
        args = []
        for i in range(20):
            args += ["-d", "streaming=%d" % (i % 2), url]
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "60", "--digest", "-u", "admin:tulip"] + args,
                           capture_output=True, text=True, timeout=90)
        self.assertEqual(r.stdout, SUCCESS * 20)
        made += 20
        self.assertTrue(self.made(made))

        # A client that keeps the header of its first login and sends it for every command,
        # logging in again whenever it is asked to.
        header = self.digest("POST", change, nc=1)
        unanswered = 0
        for i in range(20):
            body = b"streaming=%d" % (i % 2)
            status, headers, reply = self.answer("POST", change, header, body)
            if status == 401:
                if "www-authenticate" not in headers:
                    unanswered += 1
                    continue
                fields = challenge_fields(headers["www-authenticate"])
                self.assertEqual(fields.get("stale"), "true")
                header = self.login_header("POST", change, fields, nc=1)
                status, headers, reply = self.answer("POST", change, header, body)
            made += 1
            with self.subTest(replaying=i):
                self.assertEqual((status, reply), (200, SUCCESS))
                self.assertTrue(self.made(made))
        self.assertEqual(unanswered, 0)

    def test_changes_under_another_host_name(self):
        """A change whose Host names another host (a page of another name that resolves to the
        camera) answers 403 and changes nothing, with a matching Origin too; any address
        literal is taken (the camera's, with a port, the IPv6 loopback in brackets, and a
        router's public address that forwards a port to the camera, with its Origin or none),
        and so are localhost and the device name (the name a reverse proxy passes on)."""
        before = self.files()
        for host, origin in (("evil.example", "http://evil.example"), ("evil.example:80", None),
                             ("127.0.0.1.nip.io", "http://127.0.0.1.nip.io"), ("camera.example", "http://camera.example"),
                             ("198.18.0.5:8080", "http://evil.example"), ("198.18.0.5:8080", "http://198.18.0.5:8081"),
                             ("198.18.0.5.nip.io:8080", "http://198.18.0.5.nip.io:8080")):
            with self.subTest(host=host, origin=origin):
                args = ["-H", "Host: " + host, "-d", "ndi_name=EVIL"] + (["-H", "Origin: " + origin] if origin else [])
                status, _, body = self.curl(CHANGE, *args)
                self.assertEqual(status, 403, body)
        # Each refusal says which header and how to set up a reverse proxy: one set up the usual
        # way (the camera's address as Host, the browser's Origin), and one that passes the
        # proxy's name on as Host while the camera does not have it as its device name.
        for host, cause in (("127.0.0.1", "its Origin header names another host or port than its Host header"),
                            ("cam.example.org:443", "its Host header names neither an address nor a name of the "
                             "camera (localhost, its host name, its device name); to reach the camera by a name, "
                             "set that name as its device name")):
            with self.subTest(proxy_host=host):
                status, _, body = self.curl(CHANGE, "-H", "Host: " + host, "-H", "Origin: https://cam.example.org",
                                            "-d", "ndi_name=EVIL")
                self.assertEqual(status, 403, body)
                self.assertIn(cause, body)
                self.assertIn("pass the browser's host and port on as Host (nginx: proxy_set_header Host "
                              "$host:$server_port;) and set the proxy's name as the camera's device name", body)
        self.assertEqual(self.files(), before)
        # Reads under any name still answer.
        self.assertEqual(self.curl("/cgi-bin/webcgi?get_image_conf", "-H", "Host: evil.example")[0], 200)
        self.root.write("/data/devinfo.conf", 'devname = "camera.example"\n')
        for i, (host, origin) in enumerate((("127.0.0.1", True), ("127.0.0.1:80", True), ("localhost", True),
                                            ("localhost:80", True), ("[::1]", True), ("[::1]:80", True),
                                            ("198.18.0.5:8080", True), ("198.18.0.5:8080", False),
                                            ("[2001:db8::5]:8080", True), ("camera.example", True))):
            with self.subTest(host=host, origin=origin):
                args = ["-H", "Origin: http://" + host] if origin else []
                status, _, body = self.curl(CHANGE, "-H", "Host: " + host, *args, "-d", "ndi_name=L%d" % i)
                self.assertEqual((status, body), (200, SUCCESS))
                self.assertEqual(self.saved(), SAVED % ("L%d" % i))

    def assert_guesses_refused(self, guesses):
        """Every wrong login was answered 401 with a challenge, and those told to wait with a
        Retry-After of at least 1 s: (how many were checked, how many told to wait)."""
        self.assertTrue(guesses)
        for status, challenged, retry_after in guesses:
            self.assertEqual((status, challenged), (401, True))
            if retry_after is not None:
                self.assertGreaterEqual(int(retry_after), 1)
        refused = sum(1 for g in guesses if g[2] is not None)
        return len(guesses) - refused, refused

    def test_guessing_waits_the_owner_does_not(self):
        """Wrong logins from one address: after a few, each next try waits longer (doubling up
        to a minute, scaled here) and tries within the wait are answered 401 unchecked (with
        Retry-After), so 200
        of them cannot be checked within two minutes; meanwhile the owner from another address
        logs in within 1 s every time, and fewer than 20 lines reach the error log. A right
        login of the account that failed clears the address's count; another account's does not."""
        log = self.root.path("/sim/lighttpd-error.log")
        with open(log) as f:
            lines_before = len(f.readlines())
        stop = time.monotonic() + 120 * SCALE
        uri = "/cgi-bin/webcgi?get_image_conf"
        fields = self.challenge()

        # The workers only collect what they were answered; this thread asserts on it.
        guesses, lock = [], threading.Lock()

        def guess(worker):
            n = 0
            while time.monotonic() < stop:
                n += 1
                header = self.login_header("GET", uri, fields, nc=n, password="guess%d-%d" % (worker, n),
                                           cnonce="c%d" % worker)
                status, headers, _ = self.answer("GET", uri, header, source="127.0.0.2")
                with lock:
                    guesses.append(guess_answer(status, headers))

        threads = [threading.Thread(target=guess, args=(w,)) for w in range(8)]
        for t in threads:
            t.start()
        owner = []
        while time.monotonic() < stop:
            start = time.monotonic()
            status = self.answer("GET", uri, self.digest("GET", uri), source="127.0.0.3")[0]
            owner.append((status, time.monotonic() - start))
            time.sleep(0.2)
        for t in threads:
            t.join()
        checked, refused = self.assert_guesses_refused(guesses)
        self.assertGreater(refused, 200)
        # 3 free tries, then waits of 1, 2, 4, 8, 16, 32, 60 s (scaled): about 10 fit in 2 minutes.
        self.assertLess(checked, 14)
        self.assertGreaterEqual(checked, 4)
        self.assertTrue(owner and all(s == 200 for s, _ in owner), owner)
        self.assertLess(max(d for _, d in owner), 1.0)
        with open(log) as f:
            added = f.readlines()[lines_before:]
        self.assertLess(len(added), 20, "".join(added))
        self.assertTrue(any("failed logins of admin from 127.0.0.2" in line for line in added), "".join(added))

        # Once its wait is over, one wrong login of the guest is checked; then a right login of
        # the guest (its known password) takes only the guest's failure off the count, not the
        # main account's: the next wrong try waits again.
        deadline = time.monotonic() + 10
        while True:
            wrong = self.login_header("GET", uri, self.challenge(), user="guest", password="nope")
            status, headers, _ = self.answer("GET", uri, wrong, source="127.0.0.2")
            if "retry-after" not in headers or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(status, 401)
        self.assertNotIn("retry-after", headers)
        deadline = time.monotonic() + 10
        while True:
            status, headers, _ = self.answer("GET", uri, self.digest("GET", uri, user="guest", password="mango"),
                                             source="127.0.0.2")
            if "retry-after" not in headers or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(status, 200)
        wrong = self.login_header("GET", uri, self.challenge(), password="nope")
        self.assertEqual(self.answer("GET", uri, wrong, source="127.0.0.2")[0], 401)
        self.assertIn("retry-after", self.answer("GET", uri, wrong, source="127.0.0.2")[1])
        # A right login of the account that failed clears the address's count: the next wrong
        # ones are checked at once again.
        deadline = time.monotonic() + 10
        while True:
            status, headers, _ = self.answer("GET", uri, self.digest("GET", uri), source="127.0.0.2")
            if "retry-after" not in headers or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(status, 200)
        fresh = self.challenge()
        for n in range(3):
            wrong = self.login_header("GET", uri, fresh, nc=n + 1, password="nope")
            status, headers, _ = self.answer("GET", uri, wrong, source="127.0.0.2")
            self.assertEqual(status, 401)
            self.assertNotIn("retry-after", headers)

    def test_an_ipv6_subscriber_counts_as_one(self):
        """Failed logins from the addresses of one IPv6 /64 count together (one subscriber
        holds them all): once one address is made to wait, another address of that /64 that
        never failed waits too, while the IPv6 loopback is not slowed."""
        for a in ("2001:db8:7:7::2", "2001:db8:7:7::3"):
            if subprocess.run(["ip", "-6", "addr", "add", a + "/64", "dev", "lo", "nodad"],
                              capture_output=True).returncode != 0:
                self.skipTest("no IPv6 address can be added in this network namespace")
        with open(self.root.path("/home/lighttpd/config/lighttpd.conf"), "a") as f:
            f.write('$SERVER["socket"] == "[::]:80" { }\n')
        self.start_web()
        uri = "/cgi-bin/webcgi?get_image_conf"
        def answer(source, authorization):
            """(status, whether it says when to try again) of one login from `source`."""
            with socket.create_connection(("::1" if source == "::1" else "2001:db8:7:7::2", 80), timeout=20,
                                          source_address=(source, 0)) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\nAuthorization: %s\r\n\r\n"
                           % (uri, authorization)).encode())
                raw = b""
                while b"\r\n\r\n" not in raw:  # the head is all it needs
                    got = s.recv(65536)
                    if not got:
                        break
                    raw += got
            head = raw.partition(b"\r\n\r\n")[0].decode(errors="replace")
            return int(head.split()[1]), "\r\nretry-after:" in head.lower()

        fields = self.challenge()
        # Wrong tries of the main account from one address until it is told to wait; then its
        # neighbour, which never failed, is told to wait too with the account's right login
        # (tried again after each of the first one's tries, since a scaled wait may end before
        # the neighbour's try arrives), while the guest's login from the neighbour and the
        # loopback's are answered at once.
        neighbour_waited = False
        for n in range(1, 40):
            status, waits = answer("2001:db8:7:7::2", self.login_header("GET", uri, fields, nc=n, password="x%d" % n))
            self.assertEqual(status, 401)
            if waits:
                status, neighbour_waited = answer("2001:db8:7:7::3", self.digest("GET", uri))
                self.assertEqual(status, 401 if neighbour_waited else 200)
                if neighbour_waited:
                    self.assertEqual(answer("2001:db8:7:7::3", self.digest("GET", uri, user="guest",
                                                                            password="mango")), (200, False))
                    break
        self.assertTrue(neighbour_waited)
        self.assertEqual(answer("::1", self.digest("GET", uri)), (200, False))

    def test_an_office_behind_one_address(self):
        """Behind one NAT address: 20 guest users keep every request answered (200, none told
        to wait) while a misconfigured client at that address fails a main-account login
        every 10 s for 5 minutes (scaled), and a guesser of the main account at that address
        still waits (few of its tries checked, the rest answered 401 with Retry-After)."""
        uri = "/cgi-bin/webcgi?get_image_conf"
        office = "127.0.0.5"
        stop = time.monotonic() + 300 * SCALE
        answers, lock = [], threading.Lock()

        def guest(worker):
            fields = self.challenge()
            n = 0
            while time.monotonic() < stop:
                n += 1
                header = self.login_header("GET", uri, fields, nc=n, user="guest", password="mango",
                                           cnonce="g%d" % worker)
                status, headers, body = self.answer("GET", uri, header, source=office)
                if status == 401 and "retry-after" not in headers and "stale=true" in headers.get("www-authenticate", ""):
                    fields = challenge_fields(headers["www-authenticate"])  # a new nonce, asked for
                    n = 0
                    continue
                with lock:
                    answers.append((status, "retry-after" in headers))
                time.sleep(0.4)

        guesses = []

        def guesser():
            fields = self.challenge()
            n = 0
            while time.monotonic() < stop:
                n += 1
                header = self.login_header("GET", uri, fields, nc=n, password="guess%d" % n, cnonce="x")
                status, headers, _ = self.answer("GET", uri, header, source=office)
                guesses.append(guess_answer(status, headers))
                time.sleep(0.01)

        threads = [threading.Thread(target=guest, args=(w,)) for w in range(20)] + [threading.Thread(target=guesser)]
        for t in threads:
            t.start()
        misconfigured = 0
        while time.monotonic() < stop:
            wrong = self.login_header("GET", uri, self.challenge(), password="an-old-password")
            self.assertEqual(self.answer("GET", uri, wrong, source=office)[0], 401)
            misconfigured += 1
            time.sleep(10 * SCALE)
        for t in threads:
            t.join()
        checked, refused = self.assert_guesses_refused(guesses)
        self.assertGreaterEqual(misconfigured, 15)
        self.assertGreater(len(answers), 100)
        self.assertEqual([a for a in answers if a != (200, False)], [])
        # The guesser: 3 free tries, then waits of 1, 2, 4... 60 s (scaled) that the client's
        # failures lengthen too.
        self.assertGreater(refused, 100)
        self.assertLess(checked, 16)
        # A newcomer of the office (another guest's first login) is answered at once.
        start = time.monotonic()
        self.assertEqual(self.answer("GET", uri, self.digest("GET", uri, user="guest", password="mango"),
                                     source=office)[0], 200)
        self.assertLess(time.monotonic() - start, 1.0)

    def test_made_up_names_never_slow_the_accounts(self):
        """A guesser at one address trying a new made-up user name on every login for 25 s:
        its names count together (after a few, its tries are answered 401 with Retry-After
        unchecked), and never with the camera's accounts: the admin's and the guest's right
        logins from that same address are answered 200 within 1.5 s, 5 times each."""
        uri = "/cgi-bin/webcgi?get_image_conf"
        address = "127.0.0.6"
        log = self.root.path("/sim/lighttpd-error.log")
        with open(log) as f:
            lines_before = len(f.readlines())
        fields = self.challenge()

        def guess(n):
            header = self.login_header("GET", uri, fields, nc=n, user="name%d" % n, password="guess", cnonce="r")
            status, headers, _ = self.answer("GET", uri, header, source=address)
            time.sleep(0.02)
            return guess_answer(status, headers)

        def logins():
            answers = []
            for user, password in (("admin", "tulip"), ("guest", "mango")):
                header = self.digest("GET", uri, user=user, password=password)
                began = time.monotonic()
                status, headers, _ = self.answer("GET", uri, header, source=address)
                answers.append((user, status, headers.get("retry-after"), time.monotonic() - began))
            return answers

        guesses, logins = krvtest.guessing_beside(guess, logins)
        self.assertEqual([(u, s, r) for u, s, r, _ in logins], [("admin", 200, None), ("guest", 200, None)] * 5)
        self.assertLess(max(took for *_, took in logins), 1.5, logins)
        checked, refused = self.assert_guesses_refused(guesses)
        # 3 free tries, then waits of 1, 2, 4 ... 60 s (scaled): some 16 checked in 25 s.
        self.assertLess(checked, 25)
        self.assertGreater(refused, 100)
        with open(log) as f:
            added = "".join(f.readlines()[lines_before:])
        self.assertIn("failed logins of names that are no account from %s" % address, added)

if __name__ == "__main__":
    krvtest.main()
