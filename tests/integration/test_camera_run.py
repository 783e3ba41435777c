"""The run command as a user meets it (scripts/camera-run, the core of scripts/camera without
the build): a short console with the addresses last once the streams play, camcored's output
in the root's log files, players that come and go without errors, and a clean-up that holds
whatever ends the run: a hang-up, Ctrl-C twice, the script killed outright, camcored ending by
itself, and leftovers of an earlier run found at the next start."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest

import krvtest

RUNNER = os.path.join(krvtest.SOURCE, "scripts", "camera-run")
CAM_ADDR = "198.51.100.2"
FFPROBE = "/usr/bin/ffprobe"
SCREENFUL = 24


def factory(name):
    with open(os.path.join(krvtest.SOURCE, "factory", "conf_backup", name)) as f:
        return f.read()


def set_keys(text, values):
    for key, value in values.items():
        line = '%s = "%s"' % (key, value)
        text, n = re.subn(r'(?m)^%s = ".*"$' % re.escape(key), line, text)
        if not n:
            text += line + "\n"
    return text


def netns_exists(ns):
    return os.path.exists("/run/netns/" + ns)


def link_exists(name):
    """Whether the test's network namespace has the interface (/sys/class/net shows the
    namespace sysfs was mounted in, not the test's)."""
    return subprocess.run(["ip", "link", "show", "dev", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def rtsp(sock, text):
    sock.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    m = re.search(rb"(?i)content-length:\s*(\d+)", head)
    need = int(m.group(1)) if m else 0
    while len(rest) < need:
        chunk = sock.recv(4096)
        if not chunk:
            break
        rest += chunk
    return head.decode(errors="replace"), rest


def vanishing_player(url):
    """Plays the stream interleaved until data flows, then drops the connection with a reset,
    as a player that was killed does."""
    s = socket.create_connection((CAM_ADDR, 554), timeout=10)
    try:
        head, _ = rtsp(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n" % url)
        assert " 200 " in head.splitlines()[0], head
        head, _ = rtsp(s, "SETUP %s/trackID=0 RTSP/1.0\r\nCSeq: 2\r\n"
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n" % url)
        session = re.search(r"(?im)^session:\s*([^;\s]+)", head).group(1)
        head, rest = rtsp(s, "PLAY %s RTSP/1.0\r\nCSeq: 3\r\nSession: %s\r\n\r\n" % (url, session))
        assert " 200 " in head.splitlines()[0], head
        got = len(rest)
        while got < 20000:
            got += len(s.recv(65536))
    finally:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


HAVE_IP = os.path.exists("/usr/sbin/ip") or os.path.exists("/sbin/ip")


class CameraRunCase(krvtest.TestCase):
    """A run of scripts/camera-run on the test's own root and namespace, its console read."""
    count = 0

    def setUp(self):
        super().setUp()
        CameraRunCase.count += 1
        self.ns = "krvt%d%d" % (os.getpid() % 1000000, CameraRunCase.count)
        self.runner = None
        self.lines = []
        # Every working file is the factory one (no first-start restore), with small pictures
        # that keep the encoder stand-in light.
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))

    def tearDown(self):
        if self.runner and self.runner.poll() is None:
            self.runner.kill()
            self.runner.wait()
        # Whatever the run (or its guard) did not end, the test ends.
        krvtest.wait_until(lambda: not self.guards(), 30, "the guard to end")
        krvtest.kill_root_processes(self.root)
        if netns_exists(self.ns):
            for p in subprocess.run(["ip", "netns", "pids", self.ns], capture_output=True, text=True).stdout.split():
                try:
                    os.kill(int(p), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", self.ns])
        try:
            os.unlink("/run/lock/krv-camera-%s.lock" % self.ns)
        except OSError:
            pass
        super().tearDown()

    def guards(self):
        return [p for p in os.listdir("/proc") if p.isdigit() and self.runs_here(int(p))]

    def runs_here(self, pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            return False
        return RUNNER.encode() in argv and self.ns.encode() in argv

    def start_run(self):
        self.runner = self.popen_run(self.ns)
        threading.Thread(target=self.read_console, daemon=True).start()

    def popen_run(self, ns):
        env = dict(os.environ)
        env.pop("KRV_ROOT", None)
        env.update({"KRV_DELAY_SCALE": "0.05", "IAVSIM_ENCODE": "auto", "KRV_CAMERA_WAIT": "60"})
        return subprocess.Popen([RUNNER, "--root", self.root.dir, "--build", krvtest.BUILD, "--netns", ns],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, start_new_session=True)

    def read_console(self):
        for raw in self.runner.stdout:
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def wait_line(self, pattern, timeout=120):
        rx = re.compile(pattern)
        return krvtest.wait_until(lambda: next((l for l in self.lines if rx.search(l)), None), timeout,
                                  "console line /%s/ (console so far: %r)" % (pattern, self.lines))

    def wait_addresses(self):
        self.wait_line(r"^  rtsp://%s/2 " % re.escape(CAM_ADDR))
        return self.lines.index(next(l for l in self.lines if l.startswith("  rtsp://")))

    def wait_exit(self, timeout=60):
        rc = self.runner.wait(timeout)
        self.runner.stdout.close()
        return rc

    def assert_all_gone(self, timeout=30):
        def gone():
            return (not netns_exists(self.ns) and not link_exists("%s0" % self.ns)
                    and not krvtest.root_processes(self.root) and not self.guards())
        krvtest.wait_until(gone, timeout, "no namespace, link or process of the run (left: %r)"
                           % krvtest.root_processes(self.root))

    def console_log(self):
        return self.root.read("/sim/console.log")

    def syslog(self):
        return self.root.read("/sim/syslog.log")

    def camcored_pid(self):
        for pid in krvtest.root_processes(self.root):
            try:
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == "camcored":
                        return pid
            except OSError:
                pass
        return None


@unittest.skipUnless(HAVE_IP, "iproute2 is not installed")
class CameraRunTest(CameraRunCase):
    @unittest.skipUnless(os.path.exists(FFPROBE), "ffprobe is not installed")
    def test_addresses_last_quiet_players_and_hangup(self):
        self.start_run()
        first = self.wait_addresses()
        self.assertLessEqual(first, SCREENFUL, self.lines)
        self.assertTrue(any("syslog.log" in l for l in self.lines[:first]), self.lines)
        # Only what works is named: the players (the web root holds only its placeholder page).
        self.assertFalse(any("http://" in l for l in self.lines), self.lines)
        shown = len(self.lines)

        # A real player plays the main stream, another one vanishes mid-stream.
        p = subprocess.run([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-show_streams", "-of", "compact",
                            "rtsp://%s/1" % CAM_ADDR], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("codec_type=video", p.stdout)
        vanishing_player("rtsp://%s/2" % CAM_ADDR)
        # The server drops the player's sinks; a write that raced with it failed as information
        # (the unit tests of the senders check that line itself).
        krvtest.wait_until(lambda: self.syslog().count("rtp_destroy_tcpsink: interleaved:0 ") >= 2, 20,
                           "the video sinks of both players dropped")
        self.assertIsNone(re.search(r"<3>: .*writev fail", self.syslog()), "a player that left is no error")
        # The supervision passed many times meanwhile (every 0.1 s here).
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"create Listen thread OK! name=listen_lighttpd_main")
        time.sleep(1)

        # Nothing more reached the console: the addresses are still the last lines.
        self.assertEqual(len(self.lines), shown, self.lines[shown:])
        self.assertTrue(self.lines[-1].startswith("  rtsp://%s/2" % CAM_ADDR), self.lines)
        out = self.console_log()
        self.assertIn("DBG_INFO", out)  # camcored's own output went to the log file
        self.assertNotIn("writev fail for:", out)
        self.assertLessEqual(out.count("find pid: lighttpd"), 2, "the supervision's look-up is not logged")
        # The web server's per-address connection limit was loaded in the camera's namespace
        # (without nft this case cannot run: it is reported skipped, the rest still checked).
        with self.subTest("the web server's per-address connection limit"):
            if not shutil.which("nft", path="/usr/sbin:/sbin"):
                self.skipTest("nft missing: the per-address connection limit cannot be loaded")
            self.assertIn("nft -f -\tran 0", self.root.read("/sim/cmd.log"))

        self.runner.send_signal(signal.SIGHUP)
        self.wait_exit()
        self.assert_all_gone()
        self.assertIn("camcored stopped", self.syslog())
        self.assertNotIn("Bad file descriptor", self.console_log())

    def test_earlier_leftovers_reported_and_ctrl_c_twice(self):
        # An earlier run left its namespace with a process in it, and a stand-in of the root.
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        in_ns = subprocess.Popen(["ip", "netns", "exec", self.ns, "sleep", "600"], start_new_session=True)
        stand_in = subprocess.Popen(["sleep", "601"], env=self.root.env(), start_new_session=True)
        krvtest.wait_until(lambda: subprocess.run(["ip", "netns", "pids", self.ns], capture_output=True,
                                                  text=True).stdout.strip(), 10, "the process in the namespace")
        self.start_run()
        # The report goes on as many lines as it needs (each shorter than 100 characters).
        self.wait_line(r"starting camcored")
        at = next(i for i, l in enumerate(self.lines) if "earlier run left" in l)
        end = next(i for i, l in enumerate(self.lines) if i > at and l.startswith("camera: "))
        line = " ".join(self.lines[at:end])
        self.assertTrue(all(len(l) < 100 for l in self.lines[at:end]), self.lines)
        self.assertTrue(line.startswith("camera: ending what an earlier run left: "), line)
        self.assertIn("namespace %s" % self.ns, line)
        self.assertIn("sleep (pid %d)" % in_ns.pid, line)
        self.assertIn("sleep (pid %d)" % stand_in.pid, line)
        self.assertIsNotNone(in_ns.wait(10))
        self.assertIsNotNone(stand_in.wait(10))
        self.wait_addresses()

        # Ctrl-C twice: the second does not wait for the ordered stop.
        self.runner.send_signal(signal.SIGINT)
        self.wait_line(r"stopping", timeout=10)
        self.runner.send_signal(signal.SIGINT)
        self.wait_exit(timeout=30)
        self.assert_all_gone()
        self.assertTrue(self.lines[-1].startswith("camera: "), self.lines)
        self.assertIn("removed", self.lines[-1])

    def test_accounts_named_when_players_need_them(self):
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), {"rtsp_auth_en": "1"}))
        self.start_run()
        first = self.wait_addresses()
        self.wait_line(r"the streams answer \(with an account\)")
        self.assertIn("passwd.conf", self.lines[first - 2])
        self.assertIn("rtsp://admin:PASSWORD@%s/1" % CAM_ADDR, self.lines[first - 2])
        self.runner.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), 0)
        self.assert_all_gone()

    def test_killed_runner_is_cleaned_up_after(self):
        self.start_run()
        self.wait_addresses()
        # A caller that waits no longer than the signal: SIGTERM, then SIGKILL at once.
        self.runner.send_signal(signal.SIGTERM)
        self.runner.kill()
        self.wait_exit()
        self.assert_all_gone()
        self.assertIn("without its clean-up", self.console_log())

    def test_camcored_ending_by_itself_ends_the_run(self):
        self.start_run()
        self.wait_addresses()
        pid = self.camcored_pid()
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGKILL)
        rc = self.wait_exit()
        self.assertNotEqual(rc, 0)
        self.assertTrue(any("camcored ended by itself" in l for l in self.lines), self.lines)
        self.assert_all_gone()


if __name__ == "__main__":
    krvtest.main()
