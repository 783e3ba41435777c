"""Every output of the camera across the faults a camera meets in the field, one camera start
for the whole table. Outputs: RTSP /1 over TCP and over UDP, RTSP /2, the SRT listener and the
RTMP push to nginx's RTMP module (in the client namespace, where its worker can be paused).
Faults, in this order: the link down 5 s; the link down 60 s; the camera's address replaced
within its subnet; the push server's worker stopped 60 s (it reads nothing) and continued.

A viewer in the client namespace probes each output with ffprobe and counts its audio and
video packets. After each fault every output carries both again: within 5 s of the link being
back (a push within its back-off, at most 35 s); after the address change at the new address;
across the paused server an RTSP viewer of /1 reads at least 60 pictures in every 4 s, and
35 s after the server reads again RTSP /1 and the push carry video. The camera tells each
event once: one line when its link goes, one when it is back (the routes it lost put back),
one when its address changes, and few lines meanwhile. Before each fault every output is
checked to play, so that a cell that fails names its own fault, not the one before; over the
short outage the sessions of /1 that were playing (TCP and UDP) play on."""
import collections
import os
import re
import subprocess
import threading
import time
import unittest

import krvtest
from camera import CameraTest
from test_rtmp_push import NGINX, RTMP_MODULE, nginx_argv, write_nginx_conf
from test_rtsp_camera import CAMERA_ADDR, FFPROBE, NETNS_CLIENT, factory, set_keys

CLIENT_ADDR = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
# The address the camera is given in place of its own, in the same subnet.
NEW_ADDR = CAMERA_ADDR.rsplit(".", 1)[0] + ".52"
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtsp_rtp_reader.py")
SRT_PORT = 1225

# Each output: how the viewer reads it at the camera's address (the push at its server).
OUTPUTS = {
    "rtsp /1 tcp": (lambda a: "rtsp://%s/1" % a, ["-rtsp_transport", "tcp"]),
    "rtsp /1 udp": (lambda a: "rtsp://%s/1" % a, ["-rtsp_transport", "udp"]),
    "rtsp /2": (lambda a: "rtsp://%s/2" % a, ["-rtsp_transport", "tcp"]),
    "srt": (lambda a: "srt://%s:%d?mode=caller" % (a, SRT_PORT), []),
    "rtmp push": (lambda a: "rtmp://127.0.0.1:1935/live/stream1", []),
}
PUSH = "rtmp push"
# A probe reads this many seconds of an output; it carries audio and video when it holds at
# least 8 pictures a second (the streams have 30) and an audio packet a second.
PROBE_S = 2
# How soon an output must play again: the push reconnects within its back-off.
LIMIT_S = 5
PUSH_LIMIT_S = 35


def packets(name, addr):
    """(video packets, audio packets, what went wrong) of one probe of an output from the
    client namespace."""
    url, extra = OUTPUTS[name]
    argv = [NETNS_CLIENT, FFPROBE, "-v", "error"] + extra + [
        "-read_intervals", "%%+%d" % PROBE_S, "-show_entries", "packet=codec_type", "-of", "csv=p=0", url(addr)]
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=PROBE_S + 15)
    except subprocess.TimeoutExpired:
        return 0, 0, "no answer within %d s" % (PROBE_S + 15)
    # One line per packet, its type first (and a comma when side data follows).
    kinds = [line.split(",")[0].strip() for line in p.stdout.splitlines()]
    return kinds.count("video"), kinds.count("audio"), p.stderr.strip()[-300:] or "exit %d" % p.returncode


def carries(video, audio):
    return video >= 8 * PROBE_S and audio >= PROBE_S


@unittest.skipUnless(all(os.path.exists(p) for p in (NGINX, RTMP_MODULE, FFPROBE)),
                     "ffmpeg or nginx with its RTMP module is not installed")
class StallTable(CameraTest):
    # The players count packets; the pictures need not move.
    iav_encode = "loop"
    mcu_args = []

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        # Key frames every 10 pictures: a player that joins waits a third of a second for one.
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "gop_1": "10", "size_2": "PIC_QVGA", "bps_2": "300",
            "gop_2": "10"}))
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), {
            "rtsp_auth_en": "0", "srt_en": "1", "srt_mode": "listener", "srt_port": str(SRT_PORT),
            "rtmp1_en": "1", "rtmp1_mrl": "rtmp://%s:1935/live/stream1" % CLIENT_ADDR, "rtmp2_en": "0"}))
        # The push server as one in the field: it drops a publisher that has sent nothing for
        # 10 s, so the camera's new publish after an outage is taken.
        conf = self.root.path("/sim/nginx")
        write_nginx_conf(conf, "1935", "", server=" drop_idle_publisher 10s;")
        self.nginx = self.start([NETNS_CLIENT] + nginx_argv(conf), name="nginx")
        krvtest.wait_port(1935, host=CLIENT_ADDR, timeout=20)
        self.link = krvtest.Link(self)
        self.addr = CAMERA_ADDR
        self.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)

    def lines(self):
        return self.syslog().splitlines()

    def viewer(self, name, seconds, udp=False):
        """An RTSP viewer of /1 in the client namespace that keeps its session for `seconds`,
        writing a line per picture and audio packet as they come; the path of its lines."""
        path = self.root.path("/sim/viewer-%s-%d.txt" % (name, time.monotonic_ns()))
        with open(path, "w") as out:
            p = subprocess.Popen([NETNS_CLIENT, "/usr/bin/python3", READER, "rtsp://%s/1" % self.addr, str(seconds),
                                  "--frames"] + (["--udp"] if udp else []), stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(p.wait, 10)
        self.addCleanup(p.kill)
        krvtest.wait_until(lambda: self.pictures(path, 0), 10, "the %s viewer of /1 playing" % name)
        return p, path

    @staticmethod
    def pictures(path, since):
        """The monotonic times of the pictures a viewer received after `since`."""
        with open(path) as f:
            return [float(l.split()[0]) for l in f if l.split()[1:2] == ["v"] and float(l.split()[0]) > since]

    def playing_again(self, since, names, limit=LIMIT_S, push_limit=PUSH_LIMIT_S):
        """Probes each output again and again from `since` on, all at once, until a probe that
        started within its limit carried audio and video: {name: (seconds after `since` the
        good probe started or None, what the last probe found)}."""
        found = {}

        def keep_probing(name):
            last = "not probed"
            deadline = since + krvtest.slow(push_limit if name == PUSH else limit)
            while True:
                started = time.monotonic()
                if started > deadline and last != "not probed":
                    found[name] = (None, last)
                    return
                video, audio, err = packets(name, self.addr)
                if carries(video, audio):
                    found[name] = (started - since, "%d video, %d audio" % (video, audio))
                    return
                last = "%d video, %d audio: %s" % (video, audio, err)
                # A refused probe ends at once: the next one a moment later.
                time.sleep(max(0.0, 0.5 - (time.monotonic() - started)))
        probers = [threading.Thread(target=keep_probing, args=(n,)) for n in names]
        for t in probers:
            t.start()
        for t in probers:
            t.join()
        return found

    def assert_playing(self, found, when, limit=LIMIT_S):
        for name, (at, what) in sorted(found.items()):
            with self.subTest(output=name, when=when):
                self.assertIsNotNone(at, "%s: %s does not carry audio and video: %s" % (when, name, what))
                self.assertLessEqual(at, krvtest.slow(PUSH_LIMIT_S if name == PUSH else limit), "%s: %s" % (when, name))

    def assert_all_play_before(self, fault):
        # The push may still be on its way back from the fault before.
        self.assert_playing(self.playing_again(time.monotonic(), list(OUTPUTS), limit=PUSH_LIMIT_S),
                            "before " + fault, limit=PUSH_LIMIT_S)

    def assert_told_once(self, added, fault, pattern_counts, most=None):
        """The events' lines each as often as given; with no viewer coming and going (each
        logs its own), at most `most` lines above the debug level in all, and none of them
        written from one place more than three times (a line per packet or per retry would
        be). The debug trace (the audio reader's report every few seconds) is not counted."""
        with self.subTest(log=fault):
            for text, count in pattern_counts:
                self.assertEqual(sum(text in l for l in added), count, "%s: %r\n%s" % (fault, text, "\n".join(added[-40:])))
            if most is not None:
                told = [l for l in added if not re.search(r"\] <7>: ", l)]
                shown = "\n".join(told[-60:])
                self.assertLessEqual(len(told), most, "%s: %d lines\n%s" % (fault, len(told), shown))
                places = collections.Counter(m.group(1) for m in (re.search(r"(\S+\.cpp \+\d+)", l) for l in told) if m)
                self.assertLessEqual(max(places.values(), default=0), 3, "%s: %s\n%s" % (fault, places.most_common(3), shown))

    def link_outage(self, seconds, routes):
        fault = "link down %d s" % seconds
        self.assert_all_play_before(fault)
        # Over a short outage the sessions of /1 that were playing play on (a player waits
        # that long), over TCP and over UDP.
        held = [(t,) + self.viewer(t, seconds + 20, udp=t == "udp") for t in ("tcp", "udp")] if seconds <= 5 else []
        before = len(self.lines())
        self.link.down()
        # The outage itself: the link stays down this long.
        time.sleep(seconds)
        during = self.lines()[before:]
        self.link.up()
        back = time.monotonic()
        found = self.playing_again(back, list(OUTPUTS))
        self.assert_playing(found, "after " + fault)
        for transport, proc, path in held:
            with self.subTest(held=transport, when="after " + fault):
                left = back + krvtest.slow(LIMIT_S) - time.monotonic()
                if left > 0:
                    krvtest.wait_until(lambda: self.pictures(path, back), left,
                                       "%s: the %s session of /1 that played before playing on" % (fault, transport))
                first = self.pictures(path, back)[:1]
                self.assertTrue(first, "%s: the %s session of /1 that played before got no picture since" % (
                    fault, transport))
                self.assertLessEqual(first[0] - back, krvtest.slow(LIMIT_S), "%s: %s session" % (fault, transport))
            proc.kill()
        with self.subTest(routes=fault):
            krvtest.wait_until(lambda: self.link.routes() == routes, 3,
                               "%s: the routes %r back (now %r)" % (fault, routes, self.link.routes()))
        self.wait_syslog(r"eth0 link is up again", timeout=3)
        self.assert_told_once(during, fault + " (while down)", [("eth0 link is down", 1)], 16)
        self.assert_told_once(self.lines()[before + len(during):], fault + " (once back)",
                              [("eth0 link is up again", 1), ("eth0 link is down", 0)])

    def test_every_output_comes_back_after_each_fault(self):
        routes = self.link.routes()
        self.assertTrue(any(r.startswith("default via") for r in routes), routes)

        self.link_outage(5, routes)
        self.link_outage(60, routes)

        # The address replaced as a DHCP client replaces it: new viewers play at the new one.
        fault = "address changed"
        self.assert_all_play_before(fault)
        before = len(self.lines())
        self.link.readdress(CAMERA_ADDR, NEW_ADDR)
        self.addr = NEW_ADDR
        changed = time.monotonic()
        found = self.playing_again(changed, list(OUTPUTS))
        self.assert_playing(found, "after " + fault)
        new_routes = [r.replace(CAMERA_ADDR, NEW_ADDR) for r in routes]
        with self.subTest(routes=fault):
            krvtest.wait_until(lambda: self.link.routes() == new_routes, 3,
                               "%s: the routes %r back (now %r)" % (fault, new_routes, self.link.routes()))
        self.wait_syslog(r"eth0 address changed from %s to %s" % (CAMERA_ADDR, NEW_ADDR), timeout=3)
        self.assert_told_once(self.lines()[before:], fault, [("eth0 address changed", 1)])

        # The push server hangs 60 s: a viewer of /1 elsewhere plays on throughout.
        fault = "push server paused 60 s"
        self.assert_all_play_before(fault)
        viewer, frames = self.viewer("paused", 90)
        before = len(self.lines())
        with krvtest.Paused(self.nginx.pid):
            paused = time.monotonic()
            # The server hangs this long.
            time.sleep(60)
            during = self.lines()[before:]
        resumed = time.monotonic()
        viewer.kill()
        viewer.wait(10)
        times = self.pictures(frames, paused)
        with self.subTest(viewer=fault):
            windows = [sum(paused + 4 * k <= t < paused + 4 * k + 4 for t in times) for k in range(15)]
            self.assertGreaterEqual(min(windows), 60, "%s: pictures of /1 in each 4 s: %s" % (fault, windows))
        # 35 s after the server reads again RTSP and the push carry video (the other outputs too).
        self.assert_playing(self.playing_again(resumed, list(OUTPUTS), limit=PUSH_LIMIT_S), "after " + fault,
                            limit=PUSH_LIMIT_S)
        # The push link is dropped once with one line, and its return is told once, however
        # many attempts it took.
        self.assert_told_once(during, fault, [("rtmp link 0: the server took nothing for 10 s", 1)], 16)
        self.assert_told_once(self.lines()[before + len(during):], fault + " (once back)",
                              [("rtmp link 0: the server took nothing", 0), ("rtmp link 0 connected", 1)])


if __name__ == "__main__":
    krvtest.main()
