"""onvifd's SOAP port while several hosts of the camera's network hold, trickle or flood it:
the client namespace gets many addresses, a hostile client runs from them, and an ordinary
client from another address is still answered at once; a connection over a cap is answered
503, requests that lack what they need get a fault, an ambiguous length gets 400."""
import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest

import krvtest
import test_onvifd
from test_onvifd import CAMERA, CLIENT, ATTACKER, TDS, envelope, soap, timed_date_request, token

PEER = os.path.join(krvtest.SOURCE, "tests", "integration", "wsdiscovery_peer.py")
VMS = os.path.join(krvtest.SOURCE, "tests", "integration", "onvif_vms.py")
HOSTS = ["10.77.0.%d" % n for n in range(100, 140)]  # 40 more hosts of the client's network


class CrowdTest(unittest.TestCase):
    start_server = classmethod(test_onvifd.OnvifdTest.start_server.__func__)
    tearDownClass = classmethod(test_onvifd.OnvifdTest.tearDownClass.__func__)
    root = onvifd = standin = None

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/usr/bin/curl"):
            raise unittest.SkipTest("curl missing")
        for host in HOSTS:
            out = subprocess.run([CLIENT, "ip", "addr", "replace", host + "/24", "dev", "eth0"],
                                 capture_output=True, text=True, timeout=10)
            if out.returncode:
                raise RuntimeError(out.stderr)
        cls.start_server()

    def attack(self, mode, sources, arg):
        env = dict(os.environ, ATTACK_USER="admin", ATTACK_PASSWORD="s3cret pw")
        p = subprocess.Popen([CLIENT, "/usr/bin/python3", ATTACKER, mode, CAMERA, ",".join(sources), str(arg)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=env)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.assertEqual(p.stdout.readline().strip(), "ready", p.stderr.read() if p.poll() is not None else "")
        return p

    def outcome(self, p):
        p.stdin.close()
        p.wait(timeout=60)
        out, err = p.stdout.read(), p.stderr.read()
        self.assertTrue(out.strip(), err[-2000:])
        return json.loads(out)

    def probe_for(self, seconds):
        """GetSystemDateAndTime again and again for about `seconds`: each answered within 1 s."""
        end = time.monotonic() + seconds
        times = []
        while time.monotonic() < end:
            status, took = timed_date_request()
            self.assertEqual(status, 200)
            times.append(took)
            time.sleep(0.2)
        self.assertLess(max(times), 1.0, times)
        return times

    def test_half_headers_from_forty_hosts(self):
        # 40 hosts with 2 connections each that send half a header, opened again when closed.
        attack = self.attack("half", HOSTS, 2)
        self.probe_for(7)
        result = self.outcome(attack)
        # The header deadline ends them with an answer, and they come back.
        self.assertGreater(result["statuses"].get("408", 0), 40, result)
        self.assertGreater(result["opened"], 80, result)

    def test_half_sent_bodies_hold_no_serving_thread(self):
        # 3 hosts x 2 connections, each declaring a 300,000-byte body, sending 262,144 bytes of it
        # and holding; then the same as MIME messages (the only kind that may be that large), as
        # firmware upgrades without and with a login (two at a time are received, one per host, the
        # rest refused 503), and bodies within the limit cut one byte short.
        # (A MIME type over a body that is no MIME message is refused as unreadable or too large.)
        # A body within the limit cut short is answered 408 once the whole request's 10 s are
        # up: that case is watched for longer, and the answer must come.
        cases = [("over the limit", "2:300000:262144:soap", {"413"}, {"413"}, 6),
                 ("over the limit as MIME", "2:300000:262144:mime", {"400", "413", "503"}, {"400", "413"}, 6),
                 ("upload without login", "2:300000:262144:upload", {"400", "503"}, {"400"}, 6),
                 ("upload with a login", "2:300000:262144:login-upload", {"408", "503"}, {"503"}, 6),
                 ("within the limit", "2:262144:262143:soap", {"408"}, {"408"}, 11)]
        for name, arg, statuses, refused, seconds in cases:
            with self.subTest(name):
                attack = self.attack("bodies", HOSTS[:3], arg)
                self.probe_for(seconds)
                result = self.outcome(attack)
                self.assertGreaterEqual(result["opened"], 6, result)
                self.assertTrue(set(result["statuses"]) <= statuses, result)
                self.assertTrue(refused & set(result["statuses"]), result)

    def test_uploads_with_a_wrong_login_hold_no_upload_place(self):
        # Two addresses send a 64 MiB firmware upload's header and first part with a wrong
        # password, then hold (opened again when answered); the owner's upload goes through.
        holders = self.attack("bodies", HOSTS[3:5], "1:67108864:4096:bad-login-upload")
        firmware = ('<tds:UpgradeSystemFirmware xmlns:tds="%s"><tds:Firmware>%%s</tds:Firmware>'
                    '</tds:UpgradeSystemFirmware>' % TDS)
        for _ in range(3):
            t0 = time.monotonic()
            status, body = test_onvifd.mtom_request(firmware, token("admin", "s3cret pw"), os.urandom(512 << 10))
            took = time.monotonic() - t0
            self.assertEqual(status, 200, body[-400:])
            self.assertLess(took, 1.0)
        result = self.outcome(holders)
        self.assertEqual(set(result["statuses"]), {"401"}, result)
        self.assertGreaterEqual(result["statuses"]["401"], 4, result)
        self.assertLess(result["slowest"], 1.0, result)

    def test_bad_requests_write_little_and_escaped(self):
        # 1,000 bad requests (bad XML, unknown operation, wrong login) from 40 addresses: each
        # log grows by less than 10 KB, what the clients sent is escaped, and the lines left out
        # are told with their count once the window is over.
        paths = {"stdout": self.onvifd.out_path, "stderr": self.onvifd.err_path,
                 "trace log": self.root.path("/dev/krv_onvif.log")}
        before = {name: os.path.getsize(path) for name, path in paths.items()}
        result = self.outcome(self.attack("bad", HOSTS, 1000))
        self.assertEqual(sum(result["statuses"].values()), 1000, result)
        self.assertNotIn("200", result["statuses"], result)
        for name, path in paths.items():
            with self.subTest(name):
                with open(path, "rb") as f:
                    f.seek(before[name])
                    added = f.read()
                self.assertLess(len(added), 10 * 1024, added[-2000:])
                self.assertNotRegex(added, rb"(?m)^\[fake\]")
                self.assertNotRegex(added, rb"[\x80-\xff]")
        krvtest.wait_log(self.onvifd.err_path, r"\d+ more lines like this in 10 s", timeout=20)
        self.assertEqual(timed_date_request()[0], 200)

    def test_slow_legal_requests_from_six_hosts(self):
        # 6 hosts each sending an authenticated GetProfiles over 8 s, one after the other.
        attack = self.attack("slow", HOSTS[:6], 8)
        self.probe_for(9)
        result = self.outcome(attack)
        # Slow but within the deadline: answered.
        self.assertGreaterEqual(result["statuses"].get("200", 0), 5, result)

    def test_connection_over_a_cap_is_answered_503(self):
        # One address holds up to 16 connections (what a video management system opens).
        attack = self.attack("hold", HOSTS[-1:], 18)
        self.probe_for(0.1)
        result = self.outcome(attack)
        self.assertEqual(result["opened"], 18)
        self.assertEqual(result["held"], 16)
        self.assertEqual(len(result["answers"]), 2, result)
        for answer in result["answers"]:
            self.assertTrue(answer.startswith("HTTP/1.1 503 "), answer)
            self.assertRegex(answer, r"(?mi)^Retry-After: \d+\r$")

    def test_held_connections_keep_no_other_address_out(self):
        # Hundreds of idle connections from one address, then all places of the camera taken by
        # 8 addresses holding what each may: another address is still answered within 1 s.
        for name, hosts, count, held in (("one address", HOSTS[-1:], 300, 16),
                                         ("every place", HOSTS[30:38], 160, 128)):
            with self.subTest(name):
                attack = self.attack("hold", hosts, count)
                self.probe_for(2)
                result = self.outcome(attack)
                self.assertEqual(result["opened"], count, result["opened"])
                self.assertLessEqual(result["held"], held)
                self.assertGreaterEqual(result["held"], held - 16)


    def test_video_management_system_at_one_address_is_served_in_full(self):
        # One recorder at one address: 8 kept connections doing the usual mix (profiles, URIs,
        # PTZ status and moves at 5 a second, two event subscriptions pulling all the time),
        # while another address reads the time.
        env = dict(os.environ, VMS_USER="admin", VMS_PASSWORD="s3cret pw")
        vms = subprocess.Popen([CLIENT, "/usr/bin/python3", VMS, CAMERA, HOSTS[20], "16"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: vms.poll() is None and vms.kill())
        self.assertEqual(vms.stdout.readline().strip(), "ready")
        self.probe_for(14)
        out, err = vms.communicate(timeout=60)
        self.assertTrue(out.strip(), err[-2000:])
        result = json.loads(out)
        calls = result["calls"]
        for name in ("GetProfiles", "GetSnapshotUri", "GetStreamUri", "GetStatus", "ContinuousMove", "Stop",
                     "CreatePullPointSubscription", "PullMessages"):
            with self.subTest(name):
                self.assertIn(name, calls, result)
                self.assertEqual(set(calls[name]["statuses"]), {"200"}, calls[name])
                # A pull waits for its events (half a second here) before it answers.
                self.assertLess(calls[name]["p99"], 1.5 if name == "PullMessages" else 0.5, calls[name])
        # Each loop kept its pace: 10 a second for the URIs and profiles, 5 for PTZ.
        self.assertGreater(calls["GetProfiles"]["count"], 2 * 10 * 12, calls["GetProfiles"])
        self.assertGreater(calls["GetStatus"]["count"], 5 * 12, calls["GetStatus"])
        self.assertEqual(len(result["subscriptions"]), 2, result)
        self.assertEqual(len(set(result["subscriptions"])), 2, result)
        self.assertEqual(len(result["pulls"]), 2, result)
        for answered in result["pulls"]:
            self.assertGreater(answered, 10, result)

    def vms(self, source, seconds):
        env = dict(os.environ, VMS_USER="admin", VMS_PASSWORD="s3cret pw")
        vms = subprocess.Popen([CLIENT, "/usr/bin/python3", VMS, CAMERA, source, str(seconds)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: vms.poll() is None and vms.kill())
        self.assertEqual(vms.stdout.readline().strip(), "ready")
        return vms

    def vms_result(self, vms):
        out, err = vms.communicate(timeout=90)
        self.assertTrue(out.strip(), err[-2000:])
        calls = json.loads(out)["calls"]
        total = sum(sum(c["statuses"].values()) for c in calls.values())
        ok = sum(c["statuses"].get("200", 0) for c in calls.values())
        return ok, total, {name: c["statuses"] for name, c in calls.items()}

    def test_idle_connections_leave_a_vms_served(self):
        # Connections that send nothing (or only blank lines), opened again whenever the camera
        # closes them: 16 at the VMS's own address (a neighbour behind the same NAT), then 16
        # from each of 39 other addresses; the VMS keeps 98 % of its calls answered 200.
        for name, mode, hosts, vms_host in (("16 at the VMS's address", "idle", HOSTS[20:21], HOSTS[20]),
                                            ("blank lines at the VMS's address", "crlf", HOSTS[20:21], HOSTS[20]),
                                            ("39 addresses", "idle", HOSTS[:20] + HOSTS[21:40], HOSTS[20])):
            with self.subTest(name):
                attack = self.attack(mode, hosts, 16)
                vms = self.vms(vms_host, 6)
                ok, total, statuses = self.vms_result(vms)
                result = self.outcome(attack)
                self.assertGreater(result["opened"], 16 * len(hosts) - 1, result)
                self.assertGreaterEqual(ok, 0.98 * total, statuses)

    def test_waiting_pulls_hold_no_serving_thread(self):
        # 12 authenticated PullMessages at a time, each waiting its half second before it is
        # answered, again and again from other addresses: another client's calls are answered at
        # once, not after the pulls' wait.
        env = dict(os.environ, ATTACK_USER="admin", ATTACK_PASSWORD="s3cret pw")
        pullers = subprocess.Popen([CLIENT, "/usr/bin/python3", ATTACKER, "pulls", CAMERA, ",".join(HOSTS[:12]), "1"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   env=env)
        self.addCleanup(lambda: pullers.poll() is None and pullers.kill())
        self.assertEqual(pullers.stdout.readline().strip(), "ready", pullers.stderr.read()[-2000:]
                         if pullers.poll() is not None else "")
        times = sorted(timed_date_request()[1] for _ in range(20))
        result = self.outcome(pullers)
        self.assertGreater(result["statuses"].get("200", 0), 12, result)
        self.assertLess(times[len(times) // 2], 0.2, times)
        self.assertLess(times[-2], 0.4, times)

    def test_probe_flood_leaves_discovery_answering(self):
        # 20,000 Probes in 5 s from ten hosts; then an ordinary multicast Probe.
        flood = self.attack("probes", HOSTS[:10], 20000)
        result = self.outcome(flood)
        self.assertLess(result["seconds"], 8, result)
        probe = subprocess.run([CLIENT, "/usr/bin/python3", PEER, "probe", "3", "--types", "dn:NetworkVideoTransmitter"], capture_output=True, text=True,
                               timeout=30)
        answer = json.loads(probe.stdout)
        replies = [r for r in answer["replies"] if answer["id"] in r["data"]]
        self.assertEqual(len(replies), 1, json.dumps(answer, indent=1))  # answered, and once
        self.assertIn("ProbeMatches", replies[0]["data"])
        # The flood drew few answers, each not much larger than a Probe.
        self.assertLess(result["answers"], 200, result)
        self.assertLess(result["largest"], 2000, result)

    def test_probes_answered_after_a_random_delay_once_per_message_id(self):
        # 4 Probes from each of 3 hosts at once, the first of each sent three times.
        result = self.outcome(self.attack("pace", HOSTS[10:13], 4))
        self.assertEqual(result["sent"], 12, result)
        self.assertEqual(sorted(result["answers"]), sorted(result["delays"]))
        self.assertEqual(len(result["answers"]), 12, result)
        self.assertEqual(set(result["answers"].values()), {1}, result)  # a repeated MessageID once
        delays = sorted(result["delays"].values())
        # Each waits a random time of up to 500 ms: spread over that, not all at once.
        self.assertLess(delays[-1], 1.5, delays)
        self.assertGreater(delays[-1] - delays[0], 0.08, delays)

    def exchange(self, raw):
        """One raw request from the client's own address: the whole answer until the camera
        closes or goes quiet."""
        s = socket.create_connection((CAMERA, 81), timeout=10)
        try:
            s.sendall(raw)
            data = b""
            s.settimeout(3)
            while True:
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                data += chunk
                if b"\r\n\r\n" in data and not data.startswith(b"HTTP/1.1 100"):
                    head, _, body = data.partition(b"\r\n\r\n")
                    m = re.search(rb"(?i)content-length: *(\d+)", head)
                    if m and len(body) >= int(m.group(1)):
                        break
            return data.decode(errors="replace")
        finally:
            s.close()

    def test_every_request_gets_an_answer(self):
        tr2, trt = "http://www.onvif.org/ver20/media/wsdl", "http://www.onvif.org/ver10/media/wsdl"
        auth = lambda: token("admin", "s3cret pw")

        def post(env, extra="", chunked=False, length=True):
            body = env.encode()
            head = "POST /onvif/device_service HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml\r\n" % CAMERA
            if chunked:
                head += "Transfer-Encoding: chunked\r\n"
                body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
            if length:
                head += "Content-Length: %d\r\n" % len(body)
            return (head + extra + "\r\n").encode() + body

        date = envelope('<tds:GetSystemDateAndTime xmlns:tds="%s"/>' % TDS)
        cases = [
            ("encoder instances without ConfigurationToken",
             post(envelope('<tr2:GetVideoEncoderInstances xmlns:tr2="%s"/>' % tr2, auth())),
             "HTTP/1.1 400 ", ["SOAP-ENV:Sender", "ter:InvalidArgVal"]),
            ("profile without ProfileToken",
             post(envelope('<trt:GetProfile xmlns:trt="%s"/>' % trt, auth())),
             "HTTP/1.1 400 ", ["SOAP-ENV:Sender", "<SOAP-ENV:Fault"]),
            ("system backup", post(envelope('<tds:GetSystemBackup xmlns:tds="%s"/>' % TDS, auth())),
             "HTTP/1.1 500 ", ["SOAP-ENV:Receiver", "<SOAP-ENV:Fault"]),
            ("chunked body over the limit",
             post(envelope('<tds:GetSystemDateAndTime xmlns:tds="%s"/>' % TDS,
                           "<x>%s</x>" % ("x" * (300 * 1024))), chunked=True, length=False),
             "HTTP/1.1 4(00|13) ", []),
            ("two Content-Length headers", post(date, "Content-Length: 5\r\n"), "HTTP/1.1 400 ", []),
            ("Content-Length and chunked", post(date, chunked=True), "HTTP/1.1 400 ", []),
            ("one length: served", post(date), "HTTP/1.1 200 ", ["GetSystemDateAndTimeResponse"]),
        ]
        for name, raw, status, texts in cases:
            with self.subTest(name):
                answer = self.exchange(raw)
                self.assertRegex(answer[:16], "^" + status, answer[:600])
                for text in texts:
                    self.assertIn(text, answer)


if __name__ == "__main__":
    krvtest.main()
