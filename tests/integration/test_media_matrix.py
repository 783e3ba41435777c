"""What every output carries, as a table: the video codecs and the audio encodings and rates a
user sets through the web pages (post_media_video, post_media_audio), against RTSP over TCP
and UDP on both streams, SRT, multicast RTP-TS and the RTMP push, beside an MP4 recording.
Each row is one setting; for it every output is captured for 6 s at once (ffmpeg -c copy in the
client namespace, the RTP-TS receiver from its first key frame), then each capture is probed
and decoded: the codec and rate it announces are those the row set, it decodes without one
error, and its audio and video cover the same time (within 0.2 s). An output that has no form
for an encoding (G.711 in TS) carries no audio track and announces none.

The camera starts with the main stream MJPEG and AAC at 44.1 kHz stored: the multicast of the
sub stream is received from its very first datagram (audio and video stamped alike from the
start), and the first row's live change to H.264 starts the main stream's multicast. The rows
are then changed while the camera runs. RTSP viewers (TCP and UDP) connected across a live
H.264 -> H.265 change of the main stream and across a picture size change of the sub stream
are ended (their description named the old form; UDP viewers with an RTCP BYE) with at most a
few decoding complaints, and viewers that join after read the new codec, size and description;
a multicast receiver across the codec change reads a new PMT version with the new stream type;
viewers stay connected across a bit rate change and get the new audio or are ended across an
audio rate change. A restart with 8 kHz stored plays on every output, and a one-minute MP4
recording at 8 kHz holds audio and video of the same length. Without nginx and its RTMP module
the test is skipped."""
import json
import os
import re
import shutil
import socket
import subprocess
import time
import unittest
import urllib.parse

import krvtest
import webroot
from camera import CameraTest
from test_rtmp_push import NGINX, RTMP_MODULE, nginx_argv, write_nginx_conf
from test_rtsp_camera import CAMERA_ADDR, FFMPEG, FFPROBE, NETNS_CLIENT, factory, set_keys

CURL = shutil.which("curl")
CAPTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtpts_capture.py")
BYE_VIEWER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rtsp_bye_viewer.py")
SUCCESS = '{"Response":{"Result":"Success"}}'
GROUP, MCAST_PORT = "239.7.7.9", 6698
SECONDS = 6
# The end of a video restart (every video row changes a codec or a size), good or failed.
VIDEO_DONE = r"KRV_VIDEO_RESTART width=|vuktime leave|krv_start_encode error|init stream failed"
SPAN_TOLERANCE = 0.2

# Rows: (name, settings of post_media_video, settings of post_media_audio, what the row expects).
# expect: video codec of the main and the sub stream, audio codec name ("aac", "pcm_alaw") and rate.
H264 = {"protocol_1": "H264", "protocol_2": "H264", "size_1": "PIC_640_360", "size_2": "PIC_QVGA"}
# What the camera starts with: the main stream MJPEG, AAC at 44.1 kHz.
START_VIDEO = {"protocol_1": "MJPEG", "size_1": "PIC_480_320"}
START_AUDIO = {"samplerate": "44.1"}
H265_ROW = "h265 aac 16 kHz"
LIVE_ROWS = [
    # The live change out of the start's MJPEG: the main stream's multicast begins.
    ("h264 aac 48 kHz after an mjpeg start", H264, {"samplerate": "48"}, ("h264", "h264", "aac", 48000)),
    ("h264 aac 44.1 kHz", None, {"samplerate": "44.1"}, ("h264", "h264", "aac", 44100)),
    ("h264 aac 16 kHz", None, {"samplerate": "16"}, ("h264", "h264", "aac", 16000)),
    # The highest bit rate at the lowest rate: more bits a frame than AAC allows, which the
    # encoder takes at its most.
    ("h264 aac 8 kHz 128 kbit/s", None, {"samplerate": "8", "streamrate": "128"}, ("h264", "h264", "aac", 8000)),
    # G.711 is captured at 8 kHz whatever AAC rate is set beside it.
    ("h264 g711a", None, {"aeformat": "G711A", "samplerate": "48"}, ("h264", "h264", "pcm_alaw", 8000)),
    (H265_ROW, {"protocol_1": "H265"}, {"aeformat": "AAC", "samplerate": "16"},
     ("hevc", "h264", "aac", 16000)),
    ("h265 g711a", None, {"aeformat": "G711A"}, ("hevc", "h264", "pcm_alaw", 8000)),
    ("mjpeg both streams 480x320 aac 48 kHz",
     {"protocol_1": "MJPEG", "protocol_2": "MJPEG", "size_1": "PIC_480_320", "size_2": "PIC_480_320"},
     {"aeformat": "AAC", "samplerate": "48"}, ("mjpeg", "mjpeg", "aac", 48000)),
]
# The row of the start with 8 kHz stored (also the one-minute recording).
RESTART_ROW = ("after a restart: h264 aac 8 kHz", None, {"aeformat": "AAC", "samplerate": "8"},
               ("h264", "h264", "aac", 8000))


class LogCounter:
    """Counts the lines of the camera's syslog that match a pattern since the test began,
    following the log over its rotations (the file read so far is then syslog.log.1)."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.inode = None
        self.offset = 0
        self.partial = ""

    def _read(self, path, start):
        try:
            with open(path, "r", errors="replace") as f:
                f.seek(start)
                data = f.read()
                return data, f.tell()
        except OSError:
            return "", start

    def _take(self, data):
        data = self.partial + data
        parts = data.split("\n")
        self.partial = parts.pop()
        self.lines.extend(parts)

    def update(self):
        try:
            inode = os.stat(self.path).st_ino
        except OSError:
            return
        if self.inode is not None and inode != self.inode:
            rotated = self.path + ".1"
            try:
                if os.stat(rotated).st_ino == self.inode:
                    data, _ = self._read(rotated, self.offset)
                    self._take(data)
            except OSError:
                pass
            self.offset = 0
        self.inode = inode
        data, self.offset = self._read(self.path, self.offset)
        self._take(data)

    def count(self, pattern):
        self.update()
        rx = re.compile(pattern)
        return sum(1 for line in self.lines if rx.search(line))


def client_argv(argv):
    return [NETNS_CLIENT] + argv


def probe(path):
    """(streams by type, spans by type): each stream's codec, rate and size, and the time its
    packets cover (first time stamp to the end of the last packet)."""
    p = subprocess.run([FFPROBE, "-v", "error", "-show_entries",
                        "stream=index,codec_type,codec_name,sample_rate,width,height:"
                        "packet=stream_index,pts_time,dts_time,duration_time", "-of", "json", path],
                       capture_output=True, text=True, timeout=120)
    data = json.loads(p.stdout or "{}")
    streams = {s["codec_type"]: s for s in data.get("streams", [])}
    kinds = {s["index"]: s["codec_type"] for s in data.get("streams", [])}
    ends = {}
    for pkt in data.get("packets", []):
        t = pkt.get("pts_time", pkt.get("dts_time"))
        if t in (None, "N/A"):
            continue
        t = float(t)
        d = pkt.get("duration_time")
        d = float(d) if d not in (None, "N/A") else 0.0
        kind = kinds.get(pkt["stream_index"])
        lo, hi = ends.get(kind, (t, t + d))
        ends[kind] = (min(lo, t), max(hi, t + d))
    return streams, {k: hi - lo for k, (lo, hi) in ends.items()}


def packet_times(path):
    """The presentation times of a file's packets by stream type, in file order."""
    p = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=index,codec_type:packet=stream_index,pts_time",
                        "-of", "json", path], capture_output=True, text=True, timeout=120)
    data = json.loads(p.stdout or "{}")
    kinds = {s["index"]: s["codec_type"] for s in data.get("streams", [])}
    times = {}
    for pkt in data.get("packets", []):
        if pkt.get("pts_time") not in (None, "N/A"):
            times.setdefault(kinds.get(pkt["stream_index"]), []).append(float(pkt["pts_time"]))
    return times


def pmt_stream_types(path):
    """The stream types every PMT of a transport stream file announces (a set per PMT seen)."""
    return [types for _, types in pmt_tables(path)]


def pmt_tables(path):
    """(version, stream types) of every PMT of a transport stream file, in order."""
    with open(path, "rb") as f:
        data = f.read()
    pmt_pids, seen = set(), []
    for at in range(0, len(data) - 187, 188):
        pkt = data[at:at + 188]
        if pkt[0] != 0x47 or not pkt[1] & 0x40:
            continue
        pid = ((pkt[1] & 0x1F) << 8) | pkt[2]
        start = 4 + (1 + pkt[4] if pkt[3] & 0x20 else 0)
        if start >= 188:
            continue
        sec = pkt[start + 1 + pkt[start]:]
        if pid == 0 and len(sec) >= 12 and sec[0] == 0:
            pmt_pids.add(((sec[10] & 0x1F) << 8) | sec[11])
        elif pid in pmt_pids and len(sec) >= 12 and sec[0] == 2:
            length = ((sec[1] & 0x0F) << 8) | sec[2]
            i = 12 + (((sec[10] & 0x0F) << 8) | sec[11])
            types = set()
            while i + 5 <= 3 + length - 4 and i + 5 <= len(sec):
                types.add(sec[i])
                i += 5 + (((sec[i + 3] & 0x0F) << 8) | sec[i + 4])
            seen.append(((sec[5] >> 1) & 0x1F, frozenset(types)))
    return seen


# A DESCRIBE from the client namespace: the description the camera gives a new viewer.
DESCRIBE = r"""
import socket, sys
sys.path.insert(0, sys.argv[3])
from test_camera_run import rtsp
with socket.create_connection((sys.argv[1], 554), 10) as s:
    head, body = rtsp(s, "DESCRIBE rtsp://%s/%s RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n"
                      % (sys.argv[1], sys.argv[2]))
sys.stdout.write(head + "\r\n\r\n" + body.decode(errors="replace"))
"""


def decode_errors(path, seconds=None):
    argv = [FFMPEG, "-nostdin", "-v", "error"] + (["-t", str(seconds)] if seconds else []) + \
        ["-i", path, "-f", "null", "-"]
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    return (r.stderr.strip() + ("" if r.returncode == 0 else " (exit %d)" % r.returncode)).strip()


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class MediaMatrix(CameraTest):
    iav_encode = "loop"
    mcu_args = ["--format", "7"]

    def setUp(self):
        super().setUp()
        if not (os.path.exists("/usr/sbin/lighttpd") and CURL):
            self.skipTest("lighttpd or curl missing")
        if "KRV_CLIENT_NETNS_PID" not in os.environ:
            self.skipTest("needs the client namespace of scripts/netns-run --two")
        if not (os.path.exists(NGINX) and os.path.exists(RTMP_MODULE)):
            self.skipTest("nginx or its RTMP module missing: the RTMP column cannot be played")
        self.rtmp = True
        webroot.install(self.root.dir, krvtest.BIN)
        self.root.write_factory_conf()
        self.root.write("/home/conf_copy_file", "")
        # Key frames every 10 frames, so that players joining a stream soon have a picture.
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), dict({
            "size_1": "PIC_640_360", "bps_1": "800", "gop_1": "10", "size_2": "PIC_QVGA", "bps_2": "300",
            "gop_2": "10"}, **START_VIDEO)))
        self.root.write("/data/audio.conf", set_keys(factory("audio.conf"), START_AUDIO))
        netport = {"rtsp_auth_en": "0", "srt_en": "1", "srt_mode": "listener", "mcast_en": "1",
                   "mcast_addr": GROUP, "mcast_port": str(MCAST_PORT)}
        if self.rtmp:
            netport.update({"rtmp1_en": "1", "rtmp1_mrl": "rtmp://127.0.0.1:1935/live/stream1"})
            self.start_nginx()
        self.root.write("/data/netport.conf", set_keys(factory("netport.conf"), netport))
        # One-minute recordings of video and audio, switched on by the record-control command.
        self.root.write("/data/record.conf", set_keys(factory("record.conf"), {
            "auto_record": "0", "duration": "1", "prename": "mx", "type": "0"}))
        self.root.write("/dev/sda", "\n")
        self.root.write("/dev/sda1", "vfat 1024\n")
        self.root.write("/sim/mounts", "/dev/sda1 /mnt/usb vfat\n")
        self.captures = self.root.path("/sim/captures")
        os.makedirs(self.captures, exist_ok=True)

    def start_nginx(self):
        d = self.root.path("/sim/nginx")
        write_nginx_conf(d, "127.0.0.1:1935", "wait_key on; wait_video on;")
        self.start(nginx_argv(d), name="nginx")
        krvtest.wait_port(1935, timeout=20)

    # ---- the camera and the web ----

    def count(self, pattern):
        if not hasattr(self, "log_counter"):
            self.log_counter = LogCounter(self.root.path("/sim/syslog.log"))
        return self.log_counter.count(pattern)

    def bring_up(self, on_start=None):
        """Starts the camera and waits until its outputs serve; on_start runs as soon as the
        camera was started (its result is returned)."""
        self.start_camera()
        started = on_start() if on_start else None
        self.wait_started(60)
        self.wait_syslog(r"lens_init: lens stop", timeout=60)
        krvtest.wait_port(80, timeout=60)
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        self.wait_syslog(r"srtserver_main start", timeout=60)
        self.wait_syslog(r"start_mcast OK", timeout=60)
        return started

    def save(self, action, fields):
        body = urllib.parse.urlencode(fields)
        r = subprocess.run([CURL, "-s", "-H", "Expect:", "--max-time", "60"] + krvtest.web_auth("admin", "tulip") +
                           ["-X", "POST", "--data-binary", body, "http://127.0.0.1/cgi-bin/webcgi?" + action],
                           capture_output=True, text=True, timeout=90)
        return r.stdout

    def apply(self, video, audio):
        """Saves the row's settings as the web page does and waits until camcored applied them."""
        if video:
            done = self.count(VIDEO_DONE)
            self.assertEqual(self.save("post_media_video", video), SUCCESS, video)
            krvtest.wait_until(lambda: self.count(VIDEO_DONE) > done, 60, "the video restart for %s" % video)
        if audio:
            applies = self.count(r"audio apply")
            done = self.count(r"krv_aac_init:\d type|only change volume|restart audio failed")
            self.assertEqual(self.save("post_media_audio", audio), SUCCESS, audio)
            krvtest.wait_until(lambda: self.count(r"audio apply") > applies and
                               self.count(r"krv_aac_init:\d type|only change volume|restart audio failed") > done,
                               60, "the audio apply of %s" % audio)

    # ---- captures ----

    def outputs(self, tag, codecs):
        """The captures of one row: name -> (argv, path, is a TS output)."""
        out = {}
        for stream, path in (("main", "1"), ("sub", "2")):
            for transport in ("tcp", "udp"):
                name = "rtsp %s %s" % (transport, stream)
                f = os.path.join(self.captures, "%s %s.mkv" % (tag, name)).replace(" ", "_")
                out[name] = (client_argv([FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-timeout",
                                          "10000000", "-i", "rtsp://%s/%s" % (CAMERA_ADDR, path), "-t",
                                          str(SECONDS), "-c", "copy", "-f", "matroska", "-y", f]), f, False)
        # The transport streams carry H.264 and H.265 only; MJPEG is never pushed over RTMP.
        if codecs[0] == "mjpeg":
            return out
        f = os.path.join(self.captures, "%s_srt.ts" % tag)
        out["srt"] = (client_argv([FFMPEG, "-nostdin", "-v", "error", "-i", "srt://%s:1225?mode=caller" % CAMERA_ADDR,
                                   "-t", str(SECONDS), "-c", "copy", "-f", "mpegts", "-y", f]), f, True)
        f = os.path.join(self.captures, "%s_mcast.ts" % tag)
        out["multicast"] = (client_argv(["/usr/bin/python3", CAPTURE, GROUP, str(MCAST_PORT), "0x45", str(SECONDS),
                                         f]), f, True)
        # The push carries H.264 only.
        if self.rtmp and codecs[0] == "h264":
            f = os.path.join(self.captures, "%s_rtmp.mkv" % tag)
            out["rtmp"] = ([FFMPEG, "-nostdin", "-v", "error", "-rw_timeout", "20000000", "-i",
                            "rtmp://127.0.0.1:1935/live/stream1", "-t", str(SECONDS), "-c", "copy", "-f", "matroska",
                            "-y", f], f, False)
        return out

    def run_captures(self, captures):
        """Runs every capture at once; (exit status, output) of each. A player that got nothing
        (an SRT caller the listener turned away, an RTMP player that joined a publish before
        its headers) tries again, as a user would, twice at most."""
        def run(names):
            procs = {name: subprocess.Popen(captures[name][0], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            text=True) for name in names}
            for name, p in procs.items():
                try:
                    out, err = p.communicate(timeout=SECONDS + 40)
                except subprocess.TimeoutExpired:
                    p.kill()
                    out, err = p.communicate()
                results[name] = (p.returncode, (out + err).strip())

        def empty(name):
            path = captures[name][1]
            return not os.path.exists(path) or os.path.getsize(path) == 0

        results = {}
        run(list(captures))
        for _ in range(2):
            again = [n for n in captures if n in ("srt", "rtmp") and empty(n)]
            if not again:
                break
            run(again)
        return results

    def check_capture(self, row, name, path, ts, codecs, run):
        video_codec = codecs[1] if name.endswith(" sub") else codecs[0]
        audio_codec, rate = codecs[2], codecs[3]
        rc, text = run
        self.assertTrue(os.path.exists(path) and os.path.getsize(path) > 0, "%s: nothing captured (%s)" % (name, text))
        streams, spans = probe(path)
        self.assertEqual(streams.get("video", {}).get("codec_name"), video_codec, "%s: %s" % (name, streams))
        # TS has no form for G.711: no audio track is announced.
        if ts and audio_codec != "aac":
            self.assertNotIn("audio", streams, name)
            tables = pmt_stream_types(path)
            self.assertTrue(tables, "%s: no PMT" % name)
            self.assertFalse([t for t in tables if 0x0F in t], "%s: a PMT announces AAC: %s" % (name, tables))
        else:
            self.assertIn("audio", streams, name)
            self.assertEqual(streams["audio"]["codec_name"], audio_codec, name)
            self.assertEqual(int(streams["audio"]["sample_rate"]), rate, name)
            self.assertLess(abs(spans.get("audio", 0) - spans.get("video", 0)), SPAN_TOLERANCE,
                            "%s: audio and video spans %s" % (name, spans))
        self.assertGreater(spans.get("video", 0), SECONDS - 2, "%s: spans %s" % (name, spans))
        # The capture of the RTP-TS receiver ends inside a frame; the others end on a packet.
        self.assertEqual(decode_errors(path, SECONDS - 1 if name.startswith("multicast") else None), "", name)

    def check_row(self, row):
        name, video, audio, codecs = row
        tag = re.sub(r"[^a-z0-9]+", "_", name.lower())
        captures = self.outputs(tag, codecs)
        runs = self.run_captures(captures)
        for output, (argv, path, ts) in captures.items():
            with self.subTest(row=name, output=output):
                self.check_capture(name, output, path, ts, codecs, runs[output])

    def connects(self):
        return self.count(r"fvk realstream connect end")

    def ready_for(self, codecs, connects):
        """Waits until the outputs that reconnect after a change (the RTMP push, published
        again after every video apply and audio change) carry the row's settings: a connect
        after `connects`."""
        if self.rtmp and codecs[0] == "h264":
            # A camera that does not publish again is caught by the capture of the push.
            deadline = time.monotonic() + krvtest.slow(30)
            while self.connects() <= connects and time.monotonic() < deadline:
                time.sleep(0.2)
            # The server plays a stream from its first key frame on, which follows soon.

    # ---- the table ----

    def start_recording(self):
        """Sends the record-control start (again, as a user would press it again, when no file
        came of it within 10 s: a start while recording changes nothing) until a file appears."""
        for attempt in range(3):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(bytes([0x81, 0x0A, 0x03, 0x01, 0x02, 0xFF]), ("127.0.0.1", 1259))
            try:
                krvtest.wait_until(lambda: self.recordings(), 10, "the recording")
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def check_live_recordings(self):
        """The files the audio changes of the H.264 rows closed (one per AAC rate; the G.711
        one is being written): each holds one audio form beside its video. (The recorder
        takes H.264 only, so the rows of other codecs are left out.)"""
        krvtest.wait_until(lambda: len(self.recordings()) >= 5, 60, "a file per audio form", interval=1)
        # The G.711 file is made with the first key frame after the change.
        closed = self.recordings()[:-1]
        rates = []
        for name in closed:
            with self.subTest(row="recording through the live changes", output=name):
                rates.append(self.check_recording(name)[1])
        # A row longer than the file's minute adds a file of the same rate.
        distinct = [r for i, r in enumerate(rates) if i == 0 or r != rates[i - 1]]
        self.assertEqual(distinct, ["48000", "44100", "16000", "8000"], closed)

    def check_recording(self, name, rate=None):
        path = self.root.path("/mnt/usb/" + name)
        streams, spans = probe(path)
        self.assertEqual((streams["video"]["codec_name"], streams["audio"]["codec_name"]), ("h264", "aac"), name)
        if rate:
            self.assertEqual(streams["audio"]["sample_rate"], str(rate), name)
        self.assertLess(abs(spans["audio"] - spans["video"]), SPAN_TOLERANCE, "%s: spans %s" % (name, spans))
        self.assertEqual(decode_errors(path), "", name)
        return spans, streams["audio"]["sample_rate"]

    # ---- viewers across a change ----

    def receive_all(self, tag, stream, seconds):
        """A multicast receiver of one stream that keeps every packet from its first datagram."""
        f = os.path.join(self.captures, "%s_mcast_all.ts" % tag)
        port, pid = (MCAST_PORT, "0x45") if stream == 0 else (MCAST_PORT + 2, "0x47")
        argv = client_argv(["/usr/bin/python3", CAPTURE, GROUP, str(port), pid, str(seconds), f, "all"])
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), f

    def collect(self, proc, timeout):
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        return proc.returncode, (out or "").strip()

    def viewers_across(self, tag, path):
        """RTSP viewers (TCP and UDP) of one stream that would play far longer than a change
        takes; returns them once they play."""
        viewers = {}
        for transport in ("tcp", "udp"):
            f = os.path.join(self.captures, "%s_%s.mkv" % (tag, transport))
            argv = client_argv([FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-timeout",
                                "10000000", "-i", "rtsp://%s/%s" % (CAMERA_ADDR, path), "-t", "90", "-c", "copy",
                                "-f", "matroska", "-y", f])
            viewers["rtsp %s /%s" % (transport, path)] = (subprocess.Popen(
                argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), f)
        krvtest.wait_until(lambda: all(os.path.exists(f) and os.path.getsize(f) > 20000 for _, f in viewers.values()),
                           30, "the viewers playing")
        return viewers

    def check_viewers_across(self, viewers, change, codec):
        """The viewers across a change their description named: each was ended (long before
        its 90 s) and what it got decodes with at most a few complaints (a picture cut short
        where the session ended)."""
        try:
            krvtest.wait_until(lambda: all(p.poll() is not None for p, _ in viewers.values()), 30,
                               "the viewers across the %s ended" % change)
        finally:
            results = {name: self.collect(p, 10) for name, (p, _) in viewers.items()}
        for name, (_, path) in viewers.items():
            with self.subTest(row="viewers across the %s" % change, output=name):
                errors = [line for line in decode_errors(path).splitlines() if line.strip()]
                self.assertLessEqual(len(errors), 10, "%s: %s" % (name, errors[:12]))
                streams, _ = probe(path)
                self.assertEqual(streams.get("video", {}).get("codec_name"), codec, "%s: %s" % (name, results[name]))

    def check_start_capture(self, path, rc, out):
        """A multicast received from its first datagram: H.264 and AAC at 44.1 kHz that decode,
        the audio beginning with the video and stamped one frame after the other throughout
        (no frames stamped from 0 before the pictures, no jump to the pictures' time)."""
        self.assertEqual(rc, 0, out)
        streams, spans = probe(path)
        self.assertEqual(streams.get("video", {}).get("codec_name"), "h264", streams)
        self.assertEqual((streams.get("audio", {}).get("codec_name"), streams.get("audio", {}).get("sample_rate")),
                         ("aac", "44100"), streams)
        self.assertGreater(spans.get("video", 0), SECONDS - 2, spans)
        self.check_audio_with_video(path)
        self.assertEqual(decode_errors(path, SECONDS - 1), "")

    def check_audio_with_video(self, path):
        """The audio of a transport stream begins with its pictures and is stamped one frame
        after the other."""
        times = packet_times(path)
        audio, video = times.get("audio", []), times.get("video", [])
        self.assertTrue(audio and video, times.keys())
        self.assertLess(abs(audio[0] - video[0]), 0.5, "first audio %.3f s, first picture %.3f s" % (audio[0], video[0]))
        steps = [b - a for a, b in zip(audio, audio[1:])]
        self.assertTrue(all(0 < d < 0.1 for d in steps), "audio steps from %.3f to %.3f s" % (min(steps), max(steps)))

    def describe(self, path):
        r = subprocess.run(client_argv(["/usr/bin/python3", "-c", DESCRIBE, CAMERA_ADDR, path,
                                        os.path.dirname(os.path.abspath(__file__))]), capture_output=True, text=True,
                           timeout=30)
        self.assertIn("RTSP/1.0 200", r.stdout, r.stderr)
        return r.stdout

    def check_multicast_across(self, receiver):
        """The main stream's multicast received across the H.264 -> H.265 change: the PMT
        announcing H.265 has another version than the one announcing H.264."""
        proc, path = receiver
        rc, out = self.collect(proc, 60)
        with self.subTest(row="multicast across h264 -> h265", output="multicast"):
            self.assertEqual(rc, 0, out)
            tables = pmt_tables(path)
            kinds = [(v, 0x24 in t) for v, t in tables]
            self.assertTrue(kinds and not kinds[0][1], "the first PMT announces H.264: %s" % tables[:3])
            self.assertTrue(any(h265 for _, h265 in kinds), "no PMT announces H.265: %s" % sorted(set(tables)))
            versions = {h265: {v for v, k in kinds if k == h265} for h265 in (False, True)}
            self.assertFalse(versions[False] & versions[True], "one version for both codecs: %s" % versions)

    # ---- the table ----

    def test_every_cell_plays_live_with_viewers_and_after_a_restart(self):
        # The sub stream's multicast from its very first datagram: at the start with 44.1 kHz
        # its audio is stamped with its video from the first frame.
        proc, path = self.bring_up(lambda: self.receive_all("start", 1, SECONDS))
        rc, out = self.collect(proc, 120)
        with self.subTest(row="start: mjpeg main, aac 44.1 kHz", output="multicast sub from its first datagram"):
            self.check_start_capture(path, rc, out)

        for i, row in enumerate(LIVE_ROWS):
            connects = self.connects()
            across = mcast = bye = None
            if row[0] == H265_ROW:
                # A UDP viewer that watches only its RTCP port learns the end from a BYE.
                bye = subprocess.Popen(client_argv(["/usr/bin/python3", BYE_VIEWER, CAMERA_ADDR, "1", "60"]),
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                across = self.viewers_across("h265", "1")
                mcast = self.receive_all("h265", 0, 12)
            self.apply(row[1], row[2])
            if i == 0:
                # A recording runs through the live changes: a file ends where the audio changes.
                self.start_recording()
            if across:
                self.check_viewers_across(across, "h264 -> h265 change", "h264")
                with self.subTest(row="viewers across the h264 -> h265 change", output="rtcp of a udp viewer"):
                    self.assertEqual(self.collect(bye, 30)[1].split(), ["playing", "bye"])
            self.ready_for(row[3], connects)
            self.check_row(row)
            if mcast:
                self.check_multicast_across(mcast)
            if row[0] == "h264 g711a":
                self.check_live_recordings()

        self.check_viewers_through_a_change()

        # A start with 8 kHz stored: every output, and a minute of MP4 recording.
        self.apply(RESTART_ROW[1], RESTART_ROW[2])
        connects = self.connects()
        self.camera.stop()
        for name in self.recordings():
            os.remove(self.root.path("/mnt/usb/" + name))
        self.bring_up()
        self.assertGreater(self.count(r"call faacEncOpen ok smp_rate=8000"), 0)
        self.start_recording()
        self.ready_for(RESTART_ROW[3], connects)
        self.check_row(RESTART_ROW)
        # The first file is closed when the minute (61 s) is over and the next one begins.
        krvtest.wait_until(lambda: len(self.recordings()) >= 2, 120, "the first minute recorded", interval=1)
        spans, _ = self.check_recording(self.recordings()[0], 8000)
        self.assertGreater(spans["video"], 55, spans)

    def recordings(self):
        return sorted(n for n in os.listdir(self.root.path("/mnt/usb")) if n.startswith("mx") and n.endswith(".mp4"))

    def check_viewers_through_a_change(self):
        """Viewers that play while the rate changes get either the new stream or the end of
        their session, never frames that contradict their description."""
        connects = self.connects()
        self.apply(H264, {"aeformat": "AAC", "samplerate": "48"})
        self.ready_for(("h264",), connects)
        # The sub stream is H.264 again after MJPEG, with the parameter sets it had before:
        # its multicast plays, the audio on the pictures' time.
        f = os.path.join(self.captures, "back_to_h264_mcast_sub.ts")
        run = self.collect(subprocess.Popen(client_argv(["/usr/bin/python3", CAPTURE, GROUP, str(MCAST_PORT + 2), "0x47",
                                                         str(SECONDS), f]), stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True), SECONDS + 40)
        with self.subTest(row="h264 again after mjpeg", output="multicast sub"):
            self.check_capture("h264 again", "multicast sub", f, True, ("h264", "h264", "aac", 48000), run)
            self.check_audio_with_video(f)
        # A picture size change of the sub stream: its viewers are ended; a new one is
        # described with the new size and parameter sets.
        before = self.describe("2")
        self.assertIn("a=framesize:96 320-240", before)
        across = self.viewers_across("size", "2")
        self.apply({"size_2": "PIC_480_320"}, None)
        self.check_viewers_across(across, "picture size change", "h264")
        krvtest.wait_until(lambda: "sprop-parameter-sets=" in self.describe("2"), 20, "parameter sets")
        after = self.describe("2")
        self.assertIn("a=framesize:96 480-320", after)
        sets = [re.search(r"sprop-parameter-sets=(\S+)", t).group(1) for t in (before, after)]
        self.assertNotEqual(sets[0], sets[1], "the parameter sets of the old size")
        r = subprocess.run(client_argv([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                                        "-show_entries", "stream=codec_name,width,height", "-of", "json",
                                        "rtsp://%s/2" % CAMERA_ADDR]), capture_output=True, text=True, timeout=60)
        self.assertEqual([(v["codec_name"], v["width"], v["height"]) for v in json.loads(r.stdout or "{}").get(
            "streams", [])], [("h264", 480, 320)], r.stderr)
        tag = "viewers"
        long = 14
        viewers = {}
        for name, transport in (("rtsp tcp main", "tcp"), ("rtsp udp main", "udp")):
            f = os.path.join(self.captures, "%s_%s.mkv" % (tag, transport))
            viewers[name] = (client_argv([FFMPEG, "-nostdin", "-v", "error", "-rtsp_transport", transport, "-timeout",
                                          "10000000", "-i", "rtsp://%s/1" % CAMERA_ADDR, "-t", str(long), "-c", "copy",
                                          "-f", "matroska", "-y", f]), f)
        f = os.path.join(self.captures, "%s_srt.ts" % tag)
        viewers["srt"] = (client_argv([FFMPEG, "-nostdin", "-v", "error", "-i",
                                       "srt://%s:1225?mode=caller" % CAMERA_ADDR, "-t", str(long), "-c", "copy", "-f",
                                       "mpegts", "-y", f]), f)
        procs = {n: subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for n, (argv, _) in viewers.items()}
        try:
            krvtest.wait_until(lambda: all(os.path.exists(f) and os.path.getsize(f) > 100000
                                           for _, f in viewers.values()), 30, "the viewers playing")
            # A change no description names keeps every viewer.
            ends = self.count(r"changed under the description")
            rates = self.count(r"success set krv_dynamic_set_rcModeBitrate")
            self.assertEqual(self.save("post_media_video", {"bps_1": "600"}), SUCCESS)
            krvtest.wait_until(lambda: self.count(r"success set krv_dynamic_set_rcModeBitrate") > rates, 30,
                               "the live bit rate change")
            self.assertEqual([n for n, p in procs.items() if p.poll() is not None], [], "ended by a bit rate change")
            self.assertEqual(self.count(r"changed under the description"), ends)
            self.apply(None, {"samplerate": "16"})
            for p in procs.values():
                p.wait(90)
        finally:
            for p in procs.values():
                if p.poll() is None:
                    p.kill()
                    p.wait()
        for name, (_, path) in viewers.items():
            with self.subTest(row="viewers through 48 -> 16 kHz", output=name):
                self.assertEqual(decode_errors(path), "", name)
                streams, spans = probe(path)
                self.assertLess(abs(spans.get("audio", 0) - spans.get("video", 0)), SPAN_TOLERANCE,
                                "%s: spans %s" % (name, spans))


if __name__ == "__main__":
    krvtest.main()
