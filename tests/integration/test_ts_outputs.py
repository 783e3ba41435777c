"""The transport-stream outputs with real peers: both streams as RTP-TS multicast (players in
the client namespace read H.264 and AAC, datagrams of 1328 bytes with payload type 33), and
the main stream as MPEG-TS over SRT as a listener (callers, three started at once and a fourth
accepted and closed, passphrase, stream id, callers that leave in a line each, callers served
at once whenever they come, handshakes that only hold slots giving way, playing decoders
keeping theirs), as a caller that reconnects after its peer restarts, and in rendezvous mode."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import time
import unittest

import krvtest
from test_rtsp_camera import (CAMERA_ADDR, FFMPEG, FFPROBE, NETNS_CLIENT, RtspCameraTest, client, factory,
                              set_keys)

SLT = shutil.which("srt-live-transmit") or "/usr/bin/srt-live-transmit"
CLIENT_ADDR = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
NEW_ADDR = "10.77.0.5"  # the camera's address after a change within its subnet
GROUP = "239.7.7.7"
PORT = 6688
CAPTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtpts_capture.py")


# A reader of the group in the client namespace: exits 0 once a datagram of the stream comes,
# 1 when none came within the seconds given.
MCAST_FIRST = """
import socket, struct, sys
group, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((group, port))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0")))
s.settimeout(seconds)
try:
    sys.exit(0 if len(s.recv(2048)) == 1328 else 1)
except socket.timeout:
    print("no datagram within %s s" % seconds)
    sys.exit(1)
"""


def streams(out):
    return sorted(s["codec_name"] for s in json.loads(out or "{}").get("streams", []))


class TsOutputTest(RtspCameraTest):
    netport = {}

    def start_camera(self, env=None):
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), dict(
            {"rtsp_auth_en": self.auth}, **self.netport)))
        return super().start_camera(env)

    def link_outage(self, seconds):
        """The camera's eth0 down for `seconds` (the outage itself is the wait), then up again
        with the routes the network set-up gives it; the time it came back."""
        subprocess.run(["ip", "link", "set", "eth0", "down"], check=True)
        try:
            time.sleep(seconds)
        finally:
            subprocess.run(["ip", "link", "set", "eth0", "up"], check=True)
            for route in (["224.0.0.0/4", "dev", "eth0"], ["default", "via", CLIENT_ADDR, "dev", "eth0"]):
                subprocess.run(["ip", "route", "replace"] + route, check=False)
        return time.monotonic()

    def change_address(self, old, new):
        """eth0's address changed within its subnet (the old one removed first: removing a
        primary address takes its secondaries with it), with the routes the network gives."""
        subprocess.run(["ip", "addr", "del", old + "/24", "dev", "eth0"], check=True)
        subprocess.run(["ip", "addr", "add", new + "/24", "dev", "eth0"], check=True)
        for route in (["224.0.0.0/4", "dev", "eth0"], ["default", "via", CLIENT_ADDR, "dev", "eth0"]):
            subprocess.run(["ip", "route", "replace"] + route, check=False)


@unittest.skipUnless(os.path.exists(FFPROBE), "ffmpeg is not installed")
class Multicast(TsOutputTest):
    netport = {"mcast_en": "1", "mcast_addr": GROUP, "mcast_port": str(PORT), "srt_en": "0"}

    def test_players_read_both_streams_and_the_datagrams_are_rtp_ts(self):
        self.wait_syslog(r"start_mcast OK", timeout=60)
        for port, size in ((PORT, (640, 360)), (PORT + 2, (320, 240))):
            rc, out, err = client([FFPROBE, "-v", "error", "-show_streams", "-of", "json", "-analyzeduration",
                                   "3000000", "rtp://%s:%d" % (GROUP, port)], 60)
            self.assertEqual(rc, 0, err)
            self.assertEqual(streams(out), ["aac", "h264"], port)
            video = [s for s in json.loads(out)["streams"] if s["codec_type"] == "video"][0]
            self.assertEqual((video["width"], video["height"]), size)
        # The datagrams themselves: RTP version 2, payload type 33, 12 + 7 x 188 bytes.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((GROUP, PORT))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("0.0.0.0")))
            s.settimeout(10)
            seqs = []
            for _ in range(50):
                data = s.recv(2048)
                self.assertEqual(len(data), 1328)
                self.assertEqual(data[0] >> 6, 2)
                self.assertEqual(data[1] & 0x7F, 33)
                self.assertEqual(data[12], 0x47)
                seqs.append(struct.unpack("!H", data[2:4])[0])
            self.assertEqual(seqs, [(seqs[0] + i) & 0xFFFF for i in range(50)])
        # The link down 5 s: the sends meet "network unreachable" and the output goes on; a
        # reader in the client namespace gets the stream within 5 s of the link being back,
        # and the outage is told in a line or two (one per stream), not per datagram.
        back = self.link_outage(5)
        rc, out, err = client(["/usr/bin/python3", "-c", MCAST_FIRST, GROUP, str(PORT), "5"], 30)
        self.assertEqual(rc, 0, out + err)
        self.assertLess(time.monotonic() - back, 10)
        log = self.syslog()
        self.assertLessEqual(log.count("multicast: datagrams not delivered"), 2, log[-3000:])
        self.assertNotIn("error: writev", log)

    def test_ffmpeg_decodes_the_main_stream_without_errors(self):
        self.wait_syslog(r"start_mcast OK", timeout=60)
        # A receiver in the client namespace keeps 5 s of the main stream (video PID 0x45) from
        # its first key frame on: a player joining mid-picture-group cannot decode the pictures
        # before it, and which of them it tries depends on how fast it probes the stream.
        path = self.root.path("/sim/mcast.ts")
        rc, out, err = client(["/usr/bin/python3", CAPTURE, GROUP, str(PORT), "0x45", "5", path], 60)
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(json.loads(out)["lost"], 0, out)
        # The capture ends inside a frame: the first 4 s are decoded, and every picture of them cleanly.
        p = subprocess.run([FFMPEG, "-nostdin", "-v", "error", "-t", "4", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr.strip(), "", p.stderr)


def srt_url(host, srt_port=1225, **opts):
    query = "&".join("%s=%s" % kv for kv in opts.items())
    return "srt://%s:%d%s" % (host, srt_port, "?" + query if query else "")


@unittest.skipUnless(os.path.exists(SLT), "srt-tools is not installed")
class SrtTest(TsOutputTest):
    def pull(self, url, seconds=4, timeout=60):
        """What srt-live-transmit in the client namespace receives from url in a few seconds,
        written to a file; the file's path."""
        path = os.path.join(self.root.path("/sim"), "pull%d.ts" % time.monotonic_ns())
        with open(path, "wb") as out:
            p = subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-t:%d" % seconds, url, "file://con"], stdout=out,
                                 stderr=subprocess.DEVNULL)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return path

    def probe_file(self, path):
        p = subprocess.run([FFPROBE, "-v", "error", "-show_streams", "-of", "json", path], capture_output=True,
                           text=True, timeout=60)
        return streams(p.stdout)

    def clean(self, path):
        # The capture ends where the peer stopped, inside a frame: the first 3 s are decoded.
        p = subprocess.run([FFMPEG, "-nostdin", "-v", "error", "-t", "3", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True, timeout=60)
        return p.returncode == 0 and p.stderr.strip() == "", p.stderr

    def video_times(self, path):
        """The presentation times of the video packets in a capture, in order."""
        p = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                            "-of", "csv=p=0", path], capture_output=True, text=True, timeout=120)
        times = (line.split(",")[0].strip() for line in p.stdout.splitlines())
        return sorted(float(t) for t in times if t not in ("", "N/A"))

    def assert_played_throughout(self, path, seconds, what):
        """The capture of a decoder that ran for `seconds` holds the stream with no second
        without a picture, over all of the run but its first and last 2 s."""
        times = self.video_times(path)
        self.assertTrue(times, "%s received no picture" % what)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertLess(max(gaps, default=0), 1.0, "%s: a gap of %.1f s" % (what, max(gaps, default=0)))
        self.assertGreater(times[-1] - times[0], seconds - 4, "%s: %.1f s of %d" % (what, times[-1] - times[0],
                                                                                   seconds))

    def decoders(self, n, seconds, name):
        """n decoders of one host (the client namespace) playing for seconds, reconnecting when
        dropped as decoders do: (process, capture path) each."""
        out = []
        before = self.syslog().count("srt ipaddr=%s" % CLIENT_ADDR)
        for i in range(n):
            path = os.path.join(self.root.path("/sim"), "%s%d.ts" % (name, i))
            f = open(path, "wb")
            self.addCleanup(f.close)
            p = subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-t:%d" % seconds, srt_url(CAMERA_ADDR), "file://con"],
                                 stdout=f, stderr=subprocess.DEVNULL)
            self.addCleanup(p.wait)
            self.addCleanup(p.kill)
            out.append((p, path))
        krvtest.wait_until(lambda: self.syslog().count("srt ipaddr=%s" % CLIENT_ADDR) >= before + n, 10,
                           "the host's decoders")
        return out

    def first_data(self, seconds=1, again=False):
        """A caller in the client namespace that receives for `seconds`, trying once (or again
        when closed): how long it waited for its first data."""
        path = os.path.join(self.root.path("/sim"), "first%d.ts" % time.monotonic_ns())
        with open(path, "wb") as out:
            start = time.monotonic()
            p = subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-a:%s" % ("yes" if again else "no"), "-t:%d" % seconds,
                                  srt_url(CAMERA_ADDR), "file://con"], stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        krvtest.wait_until(lambda: os.path.getsize(path) > 0 or p.poll() is not None, 10, "the caller's first data",
                           interval=0.005)
        took = time.monotonic() - start
        p.wait(30)
        self.assertGreater(os.path.getsize(path), 10000)
        return took

    def listening(self):
        self.wait_syslog(r"srtserver_main start", timeout=60)
        krvtest.wait_until(lambda: os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 2)) > 0, 60,
                           "the SRT listener sending")


class SrtListener(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "listener"}

    def connected_callers(self):
        return self.syslog().count("srt ipaddr=%s" % CLIENT_ADDR)

    def caller(self, seconds, path=None):
        """A caller in the client namespace that the camera has accepted, writing what it
        receives to path (or nowhere). A caller the camera refuses tries again, as a user
        would."""
        deadline = time.monotonic() + 60
        while True:
            before = self.connected_callers()
            with open(path or os.devnull, "wb") as out:
                p = subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-t:%d" % seconds, srt_url(CAMERA_ADDR),
                                      "file://con"], stdout=out, stderr=subprocess.DEVNULL)
            krvtest.wait_until(lambda: self.connected_callers() > before or p.poll() is not None, 30,
                               "the caller accepted or refused")
            if self.connected_callers() > before:
                return p
            p.wait()
            self.assertLess(time.monotonic(), deadline, "no caller was accepted within 60 s")

    def test_callers_get_h264_and_aac_cleanly(self):
        self.listening()
        paths = []
        procs = []
        for i in range(2):
            path = os.path.join(self.root.path("/sim"), "two%d.ts" % i)
            paths.append(path)
            procs.append(self.caller(6, path))
        for p in procs:
            p.wait(60)
        for path in paths:
            self.assertGreater(os.path.getsize(path), 10000)
            self.assertEqual(self.probe_file(path), ["aac", "h264"])
            ok, err = self.clean(path)
            self.assertTrue(ok, err)
        # The link down 5 s: the listener takes a new caller at once when it is back, and the
        # caller gets video within its first 5 s.
        self.link_outage(5)
        path = self.pull(srt_url(CAMERA_ADDR), 5)
        self.assertGreater(os.path.getsize(path), 10000)
        self.assertIn("h264", self.probe_file(path))
        # The address changed within its subnet: a caller of the new address plays at once.
        self.change_address(CAMERA_ADDR, NEW_ADDR)
        try:
            path = self.pull(srt_url(NEW_ADDR), 5)
            self.assertGreater(os.path.getsize(path), 10000)
            self.assertIn("h264", self.probe_file(path))
        finally:
            self.change_address(NEW_ADDR, CAMERA_ADDR)

    def callers_at_once(self, n, seconds):
        """n callers in the client namespace started at the same instant, each receiving for
        seconds and trying once (a caller refused or closed does not try again): the sizes of
        what each received."""
        procs = []
        try:
            for i in range(n):
                path = os.path.join(self.root.path("/sim"), "once%d_%d.ts" % (i, time.monotonic_ns()))
                with open(path, "wb") as out:
                    procs.append((path, subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-a:no", "-t:%d" % seconds,
                                                          srt_url(CAMERA_ADDR), "file://con"], stdout=out,
                                                         stderr=subprocess.DEVNULL)))
            for _, p in procs:
                p.wait(60)
        finally:
            for _, p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        return [os.path.getsize(path) for path, _ in procs]

    def slots_freed(self, n):
        krvtest.wait_until(lambda: self.syslog().count("want to close") >= n, 30, "%d slots freed" % n)

    def test_callers_started_at_once_all_play_and_a_fourth_is_refused(self):
        self.listening()
        self.slots_freed(1)
        # Decoders restarted together: all three get the stream within the 5 s they run, each
        # with its first try (the listener's backlog holds them all).
        sizes = self.callers_at_once(3, 5)
        self.assertTrue(all(size > 10000 for size in sizes), sizes)
        self.slots_freed(4)
        # Four at once: three play, the fourth gets nothing.
        sizes = self.callers_at_once(4, 4)
        self.assertEqual(sum(1 for size in sizes if size > 10000), 3, sizes)
        self.assertEqual(sum(1 for size in sizes if size == 0), 1, sizes)

    def test_callers_that_connect_and_leave_add_a_line_or_two_each(self):
        self.listening()
        krvtest.wait_until(lambda: "want to close" in self.syslog(), 30, "the first caller's slot freed")
        before = len(self.syslog().splitlines())
        closed = self.syslog().count("want to close")
        for _ in range(5):
            self.assertGreater(os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 1)), 0)
        # A slot's closing line comes after its sinks are gone: no send to that caller (nor its
        # failure) follows it.
        krvtest.wait_until(lambda: self.syslog().count("want to close") >= closed + 5, 30, "five slots freed")
        added = self.syslog().splitlines()[before:]
        self.assertLess(len(added), 15, "\n".join(added))
        self.assertNotIn("srt_send", "\n".join(added))

    def receive_threads(self):
        return [n for n in krvtest.thread_names(self.camera.pid) if n.startswith("SRT:RcvQ")]

    def test_without_callers_the_listener_closes_and_callers_are_served_at_once_whenever_they_come(self):
        # Held closed from the start: the library's receive thread (a hundred wake-ups a second)
        # does not run until a caller comes.
        parked = "srt listener closed until a caller comes"
        self.wait_syslog(parked, timeout=60)
        self.assertEqual(self.receive_threads(), [])
        # (The first caller comes as the stream itself starts, which may take a frame or two.)
        self.assertLess(self.first_data(), krvtest.slow(1), "the first caller")
        self.assertIn("srt listener opened for a caller", self.syslog())
        # With the caller gone the listener closes again; callers that come while the closed
        # listener still ends in the library (some five seconds) are served as fast.
        for delay in (0.5, 1, 2, 3):
            closed = self.syslog().count(parked)
            krvtest.wait_until(lambda: self.syslog().count(parked) > closed, 30, "the listener closed again",
                               interval=0.01)
            time.sleep(delay)  # the moment the caller comes, not a wait for the camera
            self.assertLess(self.first_data(), krvtest.slow(0.5), "a caller %.1f s after the close" % delay)
        # At rest again, the receive thread ends.
        closed = self.syslog().count(parked)
        krvtest.wait_until(lambda: self.syslog().count(parked) > closed, 30, "the listener closed again")
        krvtest.wait_until(lambda: not self.receive_threads(), 30, "the receive thread ended")

    def test_a_fourth_caller_is_closed(self):
        self.listening()
        before = self.connected_callers()
        procs = []
        try:
            for _ in range(3):
                procs.append(self.caller(30))
            self.assertEqual(self.connected_callers(), before + 3)
            size = os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 3))
            self.assertEqual(size, 0)
        finally:
            for p in procs:
                p.kill()
                p.wait()


CHURN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "srt_churn.py")


class H265(SrtTest):
    """Both streams H.265: the SRT caller and the multicast receivers get HEVC in the PMT's
    stream type 0x24, with the parameter sets in front of each key frame. A caller connected
    while the main stream changes codec is ended (its PMT announced the other codec); the next
    one gets the new codec."""
    netport = {"srt_en": "1", "srt_mode": "listener", "mcast_en": "1", "mcast_addr": GROUP, "mcast_port": str(PORT)}

    def start_camera(self, env=None):
        self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {
            "protocol_1": "H265", "protocol_2": "H265"}))
        return super().start_camera(env)

    def video_of(self, path):
        p = subprocess.run([FFPROBE, "-v", "error", "-show_streams", "-of", "json", path], capture_output=True,
                           text=True, timeout=60)
        found = json.loads(p.stdout or "{}").get("streams", [])
        return sorted(s["codec_name"] for s in found), [(s.get("width"), s.get("height")) for s in found
                                                         if s["codec_type"] == "video"]

    def test_h265_plays_over_srt_and_multicast_with_its_picture_size(self):
        self.listening()
        path = self.pull(srt_url(CAMERA_ADDR), 5)
        self.assertGreater(os.path.getsize(path), 10000)
        self.assertEqual(self.video_of(path), (["aac", "hevc"], [(640, 360)]))
        ok, err = self.clean(path)
        self.assertTrue(ok, err)
        self.wait_syslog(r"start_mcast OK", timeout=60)
        for port, video_pid, size in ((PORT, "0x45", (640, 360)), (PORT + 2, "0x47", (320, 240))):
            path = self.root.path("/sim/mcast%d.ts" % port)
            rc, out, err = client(["/usr/bin/python3", CAPTURE, GROUP, str(port), video_pid, "4", path], 60)
            self.assertEqual(rc, 0, out + err)
            self.assertEqual(self.video_of(path), (["aac", "hevc"], [size]), port)
            ok, err = self.clean(path)
            self.assertTrue(ok, err)

        # The web page saves H.264 for the main stream while a caller (one that does not
        # reconnect) plays.
        path = os.path.join(self.root.path("/sim"), "across.ts")
        with open(path, "wb") as out:
            caller = subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-a:no", "-t:30", srt_url(CAMERA_ADDR), "file://con"],
                                      stdout=out, stderr=subprocess.DEVNULL)
            self.addCleanup(caller.wait)
            self.addCleanup(caller.kill)
            krvtest.wait_until(lambda: os.path.getsize(path) > 100000, 30, "the caller playing")
            self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {"protocol_1": "H264"}))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(bytes.fromhex("810A01041D01FF"), ("127.0.0.1", 1259))
            caller.wait(20)
        self.assertIn("srt: stream 0 changed codec, connection ended", self.syslog())
        self.assertEqual(self.video_of(path)[0], ["aac", "hevc"])
        p = subprocess.run([FFMPEG, "-nostdin", "-v", "error", "-t", "1", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((p.returncode, p.stderr.strip()), (0, ""))
        path = self.pull(srt_url(CAMERA_ADDR), 4)
        self.assertEqual(self.video_of(path), (["aac", "h264"], [(640, 360)]))
        ok, err = self.clean(path)
        self.assertTrue(ok, err)


class SrtListenerChurn(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "listener"}

    def test_callers_that_close_at_once_leave_the_listener_serving(self):
        self.listening()
        # Ten rounds of three callers that finish the handshake and close at once.
        rc_, out, err = client(["/usr/bin/python3", CHURN, CAMERA_ADDR, "1225", "10", "3"], 120)
        self.assertEqual(rc_, 0, out + err)
        self.assertGreaterEqual(json.loads(out)["connected"], 20, out)
        self.assertNotIn("srtserver_main end", self.syslog())
        # Every slot is free again: three real callers get the stream, then a player probes it.
        krvtest.wait_until(lambda: os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 2)) > 0, 30,
                           "the SRT listener sending after the churn")
        rc_, out, err = client([FFPROBE, "-v", "error", "-show_streams", "-of", "json", srt_url(CAMERA_ADDR)], 60)
        self.assertEqual(rc_, 0, err)
        self.assertEqual(streams(out), ["aac", "h264"])
        procs = []
        try:
            for _ in range(3):
                path = os.path.join(self.root.path("/sim"), "after%d.ts" % len(procs))
                with open(path, "wb") as out_file:
                    procs.append((path, subprocess.Popen([NETNS_CLIENT, SLT, "-q", "-t:4", srt_url(CAMERA_ADDR),
                                                          "file://con"], stdout=out_file,
                                                         stderr=subprocess.DEVNULL)))
            for path, p in procs:
                p.wait(60)
            # All three: a slot that any of the closed callers left taken would refuse one.
            sizes = [os.path.getsize(path) for path, _ in procs]
            self.assertTrue(all(size > 0 for size in sizes), sizes)
        finally:
            for _, p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        # The refusals and failed accepts are logged a few times, not once per caller.
        self.assertLess(self.syslog().count("srt_accept:error"), 5)

    def test_callers_that_vanish_free_their_slots_soon(self):
        self.listening()
        # Three callers take every slot and go away without a word.
        rc_, out, err = client(["/usr/bin/python3", CHURN, CAMERA_ADDR, "1225", "1", "3", "vanish"], 60)
        self.assertEqual(rc_, 0, out + err)
        self.assertEqual(json.loads(out)["connected"], 3, out)
        gone = time.monotonic()
        krvtest.wait_until(lambda: os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 1)) > 0, 30,
                           "a caller served after the three vanished")
        # Their silence frees the slots well before the library's own 5 s peer-idle time.
        self.assertLess(time.monotonic() - gone, 4.5)
        # Three decoders play; one stops acknowledging (its process stopped, as a decoder whose
        # network went away): a caller that waits gets its slot, the other two keep theirs.
        decoders = self.decoders(3, 8, "stop")
        krvtest.wait_until(lambda: all(os.path.getsize(path) > 10000 for _, path in decoders), 10,
                           "the decoders playing")
        os.kill(decoders[0][0].pid, signal.SIGSTOP)
        self.addCleanup(os.kill, decoders[0][0].pid, signal.SIGCONT)
        self.assertLess(self.first_data(3, again=True), krvtest.slow(3), "the waiting caller")
        for p, _ in decoders[1:]:
            p.wait(30)
        for i, (_, path) in enumerate(decoders[1:], 1):
            self.assert_played_throughout(path, 8, "decoder %d" % i)


HANDSHAKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "srt_handshaker.py")


class SrtHandshakeHolders(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "listener"}

    def test_one_address_churning_handshakes_leaves_another_served(self):
        self.listening()
        # Ten handshakes a second from one address, each acknowledging nothing once it is done
        # but sending keep-alives (so that the library never takes it for gone): they would hold
        # every slot, each freed only after 2 s without an acknowledgement.
        churn = subprocess.Popen(["/usr/bin/python3", HANDSHAKER, CAMERA_ADDR, "1225", "10", "15", "127.0.0.2",
                                  "keepalive"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(churn.wait)
        self.addCleanup(churn.kill)
        krvtest.wait_until(lambda: self.syslog().count("srt ipaddr=127.0.0.2") >= 3, 10,
                           "the holders in the slots")
        # Real callers from another address meanwhile, one after the other, each trying once
        # (no reconnection): each gets the stream within the 3 s it runs.
        for i in range(3):
            path = os.path.join(self.root.path("/sim"), "real%d.ts" % i)
            with open(path, "wb") as out:
                rc_ = subprocess.run([NETNS_CLIENT, SLT, "-q", "-a:no", "-t:3", srt_url(CAMERA_ADDR), "file://con"],
                                     stdout=out, stderr=subprocess.DEVNULL, timeout=30).returncode
            self.assertGreater(os.path.getsize(path), 10000, "caller %d (exit %d)" % (i, rc_))
        self.assertIsNone(churn.poll(), "the churn was still running")
        out, _ = churn.communicate(timeout=30)
        self.assertGreater(json.loads(out)["completed"], 3, out)

    def test_silent_handshakes_from_another_address_leave_a_hosts_decoders_playing(self):
        self.listening()
        # Three decoders of one host play.
        decoders = self.decoders(3, 7, "host")
        accepted = self.syslog().count("srt ipaddr=%s" % CLIENT_ADDR)
        # Another address handshakes five times a second for 3 s and falls silent each time.
        churn = subprocess.run(["/usr/bin/python3", HANDSHAKER, CAMERA_ADDR, "1225", "5", "3", "127.0.0.2"],
                               stdout=subprocess.PIPE, text=True, timeout=60)
        self.assertGreater(json.loads(churn.stdout)["completed"], 5, churn.stdout)
        for p, _ in decoders:
            p.wait(30)
        # Every decoder kept the stream throughout; the handshakes took none of their slots.
        for i, (_, path) in enumerate(decoders):
            self.assert_played_throughout(path, 7, "decoder %d" % i)
        log = self.syslog()
        self.assertFalse("caller waits" in log, "a decoder's slot was given up")
        self.assertEqual(log.count("srt ipaddr=%s" % CLIENT_ADDR), accepted, "a decoder connected again")

    def test_playing_decoders_keep_their_slots_while_callers_from_two_other_addresses_try(self):
        self.listening()
        # (KRV_SRT_KEEP_S=40 runs it as long as a user saw the decoders cut.)
        seconds = int(os.environ.get("KRV_SRT_KEEP_S", "16"))
        decoders = self.decoders(3, seconds, "keep")
        start = time.monotonic()
        # From +8 s (a third of a shorter run) on, callers from two other addresses try, and
        # try again when closed: the scenario's timing, not a wait for the camera.
        later = int(min(8, seconds / 3))
        time.sleep(max(0.0, start + later - time.monotonic()))
        others = []
        # From loopback addresses to the loopback one: the camera's answers to them leave from
        # 127.0.0.1, which the library's caller takes only from the address it called.
        for source in ("127.0.0.2", "127.0.0.3"):
            path = os.path.join(self.root.path("/sim"), "other_%s.ts" % source)
            with open(path, "wb") as f, open(path + ".err", "wb") as err:
                p = subprocess.Popen([SLT, "-v", "-t:%d" % (seconds - later - 2),
                                      srt_url("127.0.0.1", mode="caller", adapter=source), "file://con"], stdout=f,
                                     stderr=err)
            self.addCleanup(p.wait)
            self.addCleanup(p.kill)
            others.append((p, path))
        for p, _ in decoders:
            p.wait(seconds + 30)
        for p, _ in others:
            p.wait(30)
        for i, (_, path) in enumerate(decoders):
            self.assert_played_throughout(path, seconds, "decoder %d" % i)
        # The newcomers were answered: accepted and closed (the line tells how many since).
        log = self.syslog()
        self.assertFalse("caller waits" in log, "a decoder's slot was given up")
        for source in ("127.0.0.2", "127.0.0.3"):
            self.assertEqual(os.path.getsize(os.path.join(self.root.path("/sim"), "other_%s.ts" % source)), 0)
            # Accepted and closed, each tries again a few times a second, not the tens of times a
            # second of a caller refused in its handshake.
            with open(os.path.join(self.root.path("/sim"), "other_%s.ts.err" % source)) as f:
                tries = f.read().count("Connecting to")
            self.assertLess(tries, 15 * (seconds - later - 2), source)
        self.assertTrue("closed: every slot is taken" in log, "no newcomer was accepted and closed")


class SrtPassphrase(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "listener", "srt_passsid": "2", "srt_passstr": "camera-secret-1"}

    def test_passphrase_and_key_length_are_enforced(self):
        self.wait_syslog(r"srtserver_main start", timeout=60)
        good = srt_url(CAMERA_ADDR, passphrase="camera-secret-1", pbkeylen=24)
        krvtest.wait_until(lambda: os.path.getsize(self.pull(good, 2)) > 0, 60, "encrypted stream")
        self.assertEqual(os.path.getsize(self.pull(srt_url(CAMERA_ADDR), 3)), 0)
        self.assertEqual(os.path.getsize(self.pull(srt_url(CAMERA_ADDR, passphrase="wrong-secret-22",
                                                           pbkeylen=24), 3)), 0)


class SrtStreamId(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "listener", "srt_streamid_en": "1", "srt_streamid_str": "camera1"}

    def test_wrong_stream_id_is_refused(self):
        self.wait_syslog(r"srtserver_main start", timeout=60)
        krvtest.wait_until(lambda: os.path.getsize(self.pull(srt_url(CAMERA_ADDR, streamid="camera1"), 2)) > 0,
                           60, "the stream for the right id")
        self.assertEqual(os.path.getsize(self.pull(srt_url(CAMERA_ADDR, streamid="other"), 3)), 0)
        self.assertIn("server don't acccept", self.syslog())


class SrtCaller(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "caller", "srt_server": CLIENT_ADDR, "srt_port": "9000"}

    def receive(self, seconds):
        return self.pull(srt_url("", 9000, mode="listener"), seconds)

    def test_caller_sends_and_reconnects_after_the_peer_restarts(self):
        self.wait_syslog(r"srtclient_main start", timeout=60)
        path = self.receive(6)
        self.assertGreater(os.path.getsize(path), 10000)
        self.assertEqual(self.probe_file(path), ["aac", "h264"])
        # The peer went away; a new one gets the stream again without a camera restart.
        self.assertGreater(os.path.getsize(self.receive(8)), 10000)
        self.assertGreaterEqual(self.syslog().count("srt connect!"), 2)


class SrtCallerBadPassphrase(SrtTest):
    # libsrt refuses a passphrase under 10 characters.
    netport = {"srt_en": "1", "srt_mode": "caller", "srt_server": CLIENT_ADDR, "srt_port": "9000",
               "srt_passsid": "2", "srt_passstr": "short"}

    def test_a_socket_whose_options_fail_is_closed_and_sends_nothing(self):
        self.wait_syslog(r"srtclient_main start", timeout=60)
        path = self.pull(srt_url("", 9000, mode="listener"), 5)
        self.assertEqual(os.path.getsize(path), 0)
        krvtest.wait_until(lambda: self.syslog().count("srt options failed, socket closed") >= 2, 20,
                           "a new socket tried at the next cycle")
        self.assertIn("SRTO_PASSPHRASE:failed", self.syslog())
        self.assertNotIn("srt connect!", self.syslog())


class SrtRendezvous(SrtTest):
    netport = {"srt_en": "1", "srt_mode": "rendezvous", "srt_server": CLIENT_ADDR, "srt_addr": "10.9.9.9",
               "srt_port": "9100"}

    def test_rendezvous_from_the_client_side(self):
        self.wait_syslog(r"srt_rendezvous_main start", timeout=60)
        path = self.pull(srt_url(CAMERA_ADDR, 9100, mode="rendezvous", adapter=CLIENT_ADDR, port=9100), 6)
        self.assertGreater(os.path.getsize(path), 10000)
        self.assertEqual(self.probe_file(path), ["aac", "h264"])
        self.assertIn("gConfig_srtip need change to:%s" % CAMERA_ADDR, self.syslog())


if __name__ == "__main__":
    krvtest.main()
