"""onvifd's SOAP port while several hosts of the camera's network hold, trickle or flood it:
the client namespace gets many addresses, a hostile client runs from them, and an ordinary
client from another address is still answered at once; a connection over a cap is answered
503, requests that lack what they need get a fault, an ambiguous length gets 400."""
import json
import os
import socket
import subprocess
import sys
import time
import unittest

import krvtest
import test_onvifd
from test_onvifd import CAMERA, CLIENT, ATTACKER, TDS, envelope, soap, timed_date_request, token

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

    def test_slow_legal_requests_from_six_hosts(self):
        # 6 hosts each sending an authenticated GetProfiles over 8 s, one after the other.
        attack = self.attack("slow", HOSTS[:6], 8)
        self.probe_for(9)
        result = self.outcome(attack)
        # Slow but within the deadline: answered.
        self.assertGreaterEqual(result["statuses"].get("200", 0), 5, result)

    def test_connection_over_a_cap_is_answered_503(self):
        attack = self.attack("hold", HOSTS[-1:], 4)
        self.probe_for(0.1)
        result = self.outcome(attack)
        self.assertEqual(result["opened"], 4)
        self.assertEqual(result["held"], 2)
        self.assertEqual(len(result["answers"]), 2, result)
        for answer in result["answers"]:
            self.assertTrue(answer.startswith("HTTP/1.1 503 "), answer)
            self.assertRegex(answer, r"(?mi)^Retry-After: \d+\r$")


if __name__ == "__main__":
    krvtest.main()
