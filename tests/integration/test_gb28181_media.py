"""Live video of the real camcored to a GB/T 28181 platform: the platform stand-in in the
client namespace invites the main or sub channel, and an RTP sink there receives MPEG-PS over
RTP over UDP, over TCP with the camera connecting and over TCP with the platform connecting.
What it wrote is read by ffprobe and decoded by ffmpeg; after BYE nothing more arrives and the
media port is free. A live codec change of the stream ends the call with the camera's BYE. The audio PES headers are read by a small parser. A Broadcast notification
leads to the camera's own INVITE for PCMA audio, its ACK and the bound receive socket."""
import json
import os
import re
import signal
import socket
import subprocess
import time
import unittest

import krvtest
from camera import CameraTest
from gb_peer import DEVICE, PORT, PROXY_PORT, SERVER_ID, Platform, Proxy, body, header, netport_conf

CLIENT = os.path.join(krvtest.SOURCE, "scripts", "netns-client")
SINK = os.path.join(krvtest.SOURCE, "tests", "integration", "gb_rtp_sink.py")
FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"
MAIN = "34020000001310000001"
SUB = "34020000001310000002"
SSRC = "0100000777"
SECONDS = 6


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


def pes_headers(entries):
    """The audio PES headers the sink saw, taken apart."""
    out = []
    for e in entries:
        b = bytes.fromhex(e["hex"])
        pts = ((b[9] >> 1) & 7) << 30 | b[10] << 22 | (b[11] >> 1) << 15 | b[12] << 7 | b[13] >> 1
        out.append({"start": b[:4], "length": b[4] << 8 | b[5], "flags6": b[6], "flags7": b[7],
                    "hdr_len": b[8], "pts_marker": b[9] & 0xF1, "pts": pts, "payload": e["len"]})
    return out


@unittest.skipUnless(os.path.exists(FFPROBE) and os.path.exists(FFMPEG), "ffmpeg is not installed")
class GbMediaTest(CameraTest):
    # Codecs, sizes, frame counts and clean decoding; pictures need not move: the replayed
    # loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []
    codec = "H264"
    aeformat = "AAC"
    proxy = False

    def setUp(self):
        super().setUp()
        for name in os.listdir(os.path.join(krvtest.SOURCE, "factory", "conf_backup")):
            self.root.write("/data/" + name, factory(name))
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "protocol_1": self.codec, "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA",
            "bps_2": "300"}))
        self.root.write("/data/audio.conf", set_keys(factory("audio.conf"), {"aeformat": self.aeformat}))
        # Through the record-routing proxy the camera's server is the proxy.
        netport_conf(self.root, "UDP", port=PROXY_PORT if self.proxy else PORT)
        self.platform = Platform(self)
        if self.proxy:
            self.proxy_peer = Proxy(self)
        self.addr = os.environ.get("KRV_CLIENT_ADDR", "10.77.0.3")
        self.camera_addr = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
        self.start_camera()
        krvtest.wait_until(lambda: self.root.exists("/dev/28181_register_flag"), 60, "the registration")

    def offer(self, port, transport):
        media = {"udp": "m=video %d RTP/AVP 96\\n" % port,
                 "tcp-camera": "m=video %d TCP/RTP/AVP 96\\na=setup:passive\\n" % port,
                 "tcp-platform": "m=video %d TCP/RTP/AVP 96\\na=setup:active\\n" % port}[transport]
        return ("v=0\\no=%s 0 0 IN IP4 %s\\ns=Play\\nc=IN IP4 %s\\nt=0 0\\n%s"
                "a=recvonly\\na=rtpmap:96 PS/90000\\ny=%s\\n") % ("34020000002000000001", self.addr, self.addr,
                                                                  media, SSRC)

    def broadcast(self, sn):
        """The platform's Broadcast notification with serial number `sn`; the camera's INVITE
        for the audio that follows it."""
        notify = ('<?xml version="1.0"?>\\n<Notify>\\n<CmdType>Broadcast</CmdType>\\n<SN>%d</SN>\\n'
                  '<SourceID>34020000001370000001</SourceID>\\n<TargetID>%s</TargetID>\\n</Notify>\\n') % (sn, DEVICE)
        self.platform.command("raw " + notify)
        return self.platform.wait_received("INVITE sip:34020000001370000001@")[0]["raw"]

    def start_sink(self, mode, port, name):
        out = self.root.path("/sim/%s.ps" % name)
        report = self.root.path("/sim/%s.json" % name)
        if mode == "tcp-connect":
            argv = [CLIENT, "/usr/bin/python3", SINK, mode, self.camera_addr, str(port), str(int(SSRC)), out, report]
        else:
            argv = [CLIENT, "/usr/bin/python3", SINK, mode, self.addr, str(port), str(int(SSRC)), out, report]
        p = self.start(argv, name=name)
        krvtest.wait_until(lambda: "READY" in p.output(), 15, "the sink ready")
        return p, out, report

    def answer_of(self, call_id):
        es = self.platform.wait_received("SIP/2.0 200 OK", where=lambda e: call_id in (header(e["raw"], "Call-ID") or ""))
        return es[0]["raw"]

    def play(self, transport, channel=MAIN, seconds=SECONDS, tag="", during=None):
        """Streams one channel over one transport; what the sink wrote and its report. `during`
        runs once the first media bytes arrived."""
        port = 30000
        name = "live_" + transport + tag
        sink = None
        if transport == "udp":
            sink = self.start_sink("udp", port, name)
        elif transport == "tcp-camera":
            sink = self.start_sink("tcp-listen", port, name)
        r = self.platform.command("invite %s %s" % (channel, self.offer(port, transport)))
        self.assertTrue(r["ok"], r)
        call = r["call_id"]
        answer = self.answer_of(call)
        sdp = body(answer)
        want = {"udp": "m=video 8413 RTP/AVP 96\r\n", "tcp-camera": "m=video 8413 TCP/RTP/AVP 96\r\na=setup:active\r\n",
                "tcp-platform": "m=video 8412 TCP/RTP/AVP 96\r\na=setup:passive\r\n"}[transport]
        self.assertIn(want, sdp)
        self.assertIn("y=%s\r\n" % SSRC, sdp)
        self.assertIn("a=rtpmap:96 PS/90000\r\n", sdp)
        self.assertEqual(header(answer, "Content-Length"), str(len(sdp.encode())))
        self.platform.command("ack %s" % call)
        if transport == "tcp-platform":
            krvtest.wait_port(8412, host=self.camera_addr, timeout=10)
            sink = self.start_sink("tcp-connect", 8412, name)
        proc, out, report = sink
        krvtest.wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 20, "the first media bytes")
        if during:
            during()
        time.sleep(seconds)  # the length of the recording being checked, not a wait for a state
        self.platform.command("bye %s" % call)
        self.platform.wait_received("SIP/2.0 200 OK", 2, where=lambda e: call in (header(e["raw"], "Call-ID") or ""))
        bye_done = time.time()
        self.wait_syslog(r"close media socket success")
        krvtest.wait_until(lambda: time.time() > bye_done + 1.0, 2)
        proc.stop()
        with open(report) as f:
            rep = json.load(f)
        self.assertEqual(rep["problems"], [])
        self.assertGreater(rep["packets"], 10)
        self.assertEqual(rep["leftover"], 0)
        self.assertLess(rep["last"], bye_done + 0.3, "packets after BYE")
        return out, rep

    def probe(self, path):
        p = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return json.loads(p.stdout)["streams"]

    def check_video(self, path, codec, size, seconds=SECONDS, g711=False):
        video = [s for s in self.probe(path) if s["codec_type"] == "video"]
        self.assertEqual(len(video), 1)
        self.assertEqual(video[0]["codec_name"], codec)
        self.assertEqual((video[0]["width"], video[0]["height"]), size)
        frames = int(video[0]["nb_read_frames"])
        # 30 frames a second; the encoder stand-in on a loaded machine encodes fewer, never more.
        self.assertLessEqual(frames, 30 * (seconds + 3))
        self.assertGreaterEqual(frames, 2)
        # The video and the AAC audio decode without a word (a time stamp that goes back or
        # repeats is reported). FFmpeg does not map the G.711 stream type: with G.711 the video
        # alone is decoded and the audio headers are read by pes_headers.
        args = ["-v", "error", "-i", path, "-map", "0:v"] if g711 else \
            ["-v", "warning", "-i", path, "-map", "0:v", "-map", "0:a"]
        p = subprocess.run([FFMPEG, "-nostdin"] + args + ["-f", "null", "-"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stderr.strip().splitlines()
        if g711:  # the stream probe still tries the G.711 stream as MPEG audio
            lines = [l for l in lines if not l.startswith("[mp2 @") and "Last message repeated" not in l]
        self.assertEqual(lines, [])

    def check_audio(self, rep, aac):
        heads = pes_headers(rep["audio"])
        self.assertGreater(len(heads), 3, "too few audio PES seen")
        for h in heads:
            self.assertEqual(h["start"], b"\x00\x00\x01\xc0")
            self.assertEqual(h["length"], h["payload"] + 8)
            self.assertEqual(h["flags6"], 0x80 if aac else 0x84)
            self.assertEqual((h["flags7"], h["hdr_len"], h["pts_marker"]), (0x80, 5, 0x21))
        # Each frame's PTS is its capture time: 1024 samples at 48 kHz (AAC) are 1920 ticks, at
        # 8 kHz (G.711) 11520; a period the capture dropped on a loaded machine is a multiple.
        step = 1920 if aac else 11520
        for a, b in zip(heads, heads[1:]):
            d = b["pts"] - a["pts"]
            self.assertGreater(d, 0, heads)
            self.assertLessEqual(abs(d - step * round(d / step)), 1, (a["pts"], b["pts"]))
        steps = [b["pts"] - a["pts"] for a, b in zip(heads, heads[1:])]
        self.assertGreaterEqual(sum(1 for d in steps if abs(d - step) <= 1), len(steps) // 2, steps)

    def tcp_states(self, port):
        """The states of the camera namespace's TCP sockets on local `port` (0A listening)."""
        states = []
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].split(":")[1] == "%04X" % port:
                    states.append(fields[3])
        return sorted(states)

    def port_free(self, port, kind=socket.SOCK_DGRAM):
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind((self.camera_addr, port))
            return True
        except OSError:
            return False
        finally:
            s.close()


class H264Media(GbMediaTest):
    def test_udp_main_channel(self):
        # 20 s of live video and AAC audio: both decode without a time-stamp complaint.
        out, rep = self.play("udp", seconds=20)
        self.check_video(out, "h264", (640, 360), seconds=20)
        self.check_audio(rep, aac=True)
        self.assertTrue(self.port_free(8413))
        self.assertNotIn("gbPass", self.syslog())

    def test_tcp_camera_connects_sub_channel(self):
        out, rep = self.play("tcp-camera", channel=SUB)
        self.check_video(out, "h264", (320, 240))
        self.assertTrue(self.port_free(8413, socket.SOCK_STREAM))

    def test_tcp_platform_connects(self):
        out, rep = self.play("tcp-platform")
        self.check_video(out, "h264", (640, 360))
        self.check_audio(rep, aac=True)
        # After BYE the camera holds no connection on the media port, only the listener that
        # waits for the next call's platform.
        krvtest.wait_until(lambda: self.tcp_states(8412) == ["0A"], 10, "only the listener on port 8412")
        # A connection outside a session is left waiting and gets nothing.
        waiting = "no media session waits for a tcp connection"
        before = self.syslog().count(waiting)
        accepted = self.syslog().count("accept success")
        with socket.create_connection((self.camera_addr, 8412), timeout=5) as s:
            krvtest.wait_until(lambda: self.syslog().count(waiting) > before, 20, "the connection left waiting")
            s.setblocking(False)
            with self.assertRaises(BlockingIOError):
                s.recv(1)
        self.assertEqual(self.syslog().count("accept success"), accepted)
        # The next call is served on the same port; the connection left waiting, from another
        # address than the offer's, is refused then.
        out, rep = self.play("tcp-platform", seconds=2, tag="_again")
        self.check_video(out, "h264", (640, 360), seconds=2)
        self.assertIn("media tcp connection from %s refused" % self.camera_addr, self.syslog())

    def test_broadcast_invite(self):
        self.platform.command("audio 30400")
        inv = self.broadcast(5)
        sdp = body(inv)
        self.assertIn("m=audio 8409 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=recvonly\r\n", sdp)
        self.assertIn("y=0100001001\r\n", sdp)  # no live-video INVITE answered yet
        self.assertEqual(header(inv, "Content-Type"), "application/sdp")
        ack = self.platform.wait_received("ACK sip:34020000001370000001@")[0]["raw"]
        self.assertEqual(header(ack, "Call-ID"), header(inv, "Call-ID"))
        krvtest.wait_until(lambda: krvtest.udp_bound(8409), 10, "the audio receive socket")


    def test_broadcast_over_tcp_follows_the_live_transport(self):
        r = self.platform.command("invite %s %s" % (MAIN, self.offer(30000, "tcp-camera")))
        self.answer_of(r["call_id"])
        self.platform.command("audio 30400")
        sink, _, _ = self.start_sink("tcp-listen", 30400, "audio")
        inv = self.broadcast(6)
        self.assertIn("m=audio 8409 TCP/RTP/AVP 8\r\na=setup:active\r\n", body(inv))
        self.assertIn("y=%s\r\n" % SSRC, body(inv))  # the live INVITE's SSRC
        self.platform.wait_received("ACK sip:34020000001370000001@")
        krvtest.wait_until(lambda: "CONNECTED" in sink.output(), 10, "the camera's audio connection")
        self.assertIn("CONNECTED %s 8409" % self.camera_addr, sink.output())


class ThroughRecordRoutingProxy(GbMediaTest):
    """Kamailio between the camera and the platform, record-routing the INVITEs and refusing
    in-dialog requests off the route set: the camera's 200 carries the Record-Route, so the
    platform's ACK and BYE follow it to the camera; the camera's own ACK follows the route set
    of its broadcast INVITE."""
    proxy = True

    def test_live_video_dialog_follows_the_route_set(self):
        out, rep = self.play("udp", seconds=2)
        self.check_video(out, "h264", (640, 360), seconds=2)
        invite = [e for e in self.platform.received("SIP/2.0 200 OK") if "INVITE" in (header(e["raw"], "CSeq") or "")]
        rr = header(invite[0]["raw"], "Record-Route")
        self.assertIsNotNone(rr, invite[0]["raw"])
        self.assertIn("sip:%s:%d;lr" % (self.addr, PROXY_PORT), rr)
        log = self.proxy_peer.log()
        self.assertRegex(log, r"PROXY in-dialog ACK routed to sip:%s@%s:5060" % (DEVICE, re.escape(self.camera_addr)))
        self.assertRegex(log, r"PROXY in-dialog BYE routed to")
        self.assertNotIn("without route refused", log)

    def test_broadcast_ack_follows_the_route_set(self):
        self.platform.command("audio 30400")
        inv = self.broadcast(7)
        call = header(inv, "Call-ID")
        ack = self.platform.wait_received("ACK ", where=lambda e: header(e["raw"], "Call-ID") == call)[0]["raw"]
        self.assertNotIn("Route:", ack)  # the proxy took its own entry off
        self.assertIn("PROXY in-dialog ACK routed to", self.proxy_peer.log())
        krvtest.wait_until(lambda: krvtest.udp_bound(8409), 10, "the audio receive socket")


class CodecChange(GbMediaTest):
    def switch_main(self, codec):
        restarts = self.syslog().count("restart encode only!!!")
        self.root.write("/data/video.conf", set_keys(self.root.read("/data/video.conf"), {"protocol_1": codec}))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex("810A01041D01FF"), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.syslog().count("restart encode only!!!") > restarts, 30,
                           "the encoders restarted")

    def call_ended_by(self, codec, tag):
        """A call over UDP across a live change of the main stream to `codec`: the camera ends
        it with a BYE of the dialog; what the sink received up to then, and its report."""
        proc, out, report = self.start_sink("udp", 30000, "change_" + tag)
        r = self.platform.command("invite %s %s" % (MAIN, self.offer(30000, "udp")))
        self.assertTrue(r["ok"], r)
        call = r["call_id"]
        self.assertIn("f=v/2/", body(self.answer_of(call)))
        self.platform.command("ack %s" % call)
        krvtest.wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 0, 20, "the first media bytes")
        self.switch_main(codec)
        bye = self.platform.wait_received("BYE ", where=lambda e: header(e["raw"], "Call-ID") == call)[0]["raw"]
        bye_done = time.time()
        # To the platform's Contact, from the camera's side of the dialog to the platform's.
        self.assertEqual(bye.split("\r\n", 1)[0], "BYE sip:%s@%s:%d SIP/2.0" % (SERVER_ID, self.addr, PORT))
        self.assertIn(";tag=949c43d7", header(bye, "From"))
        self.assertIn("<sip:%s@" % SERVER_ID, header(bye, "To"))
        self.assertIn(";tag=", header(bye, "To"))
        self.assertEqual(header(bye, "CSeq"), "1 BYE")
        krvtest.wait_until(lambda: time.time() > bye_done + 1.0, 2)
        proc.stop()
        with open(report) as f:
            rep = json.load(f)
        self.assertEqual(rep["problems"], [])
        self.assertLess(rep["last"], bye_done + 0.3, "packets after the camera's BYE")
        return out, rep

    def test_a_codec_change_ends_the_call_and_the_next_call_carries_the_new_codec(self):
        # The call announced H.264 (f=v/2): pictures of another codec never go under its stream
        # map; the camera ends it with a BYE, the H.264 before and the audio decode cleanly,
        # and the platform's next INVITE is answered for H.265 (f=v/9) and plays HEVC.
        out, rep = self.call_ended_by("H265", "h265")
        self.check_video(out, "h264", (640, 360), seconds=20)
        self.check_audio(rep, aac=True)
        out, rep = self.play("udp", seconds=2, tag="_hevc")
        answers = [e["raw"] for e in self.platform.received("SIP/2.0 200 OK") if "INVITE" in header(e["raw"], "CSeq")]
        self.assertIn("f=v/9/", body(answers[-1]))
        self.check_video(out, "hevc", (640, 360), seconds=2)
        # MJPEG, which the program stream does not carry, ends the call too; the next INVITE
        # finds no stream to serve.
        self.switch_main("H264")
        out, rep = self.call_ended_by("MJPEG", "mjpeg")
        self.check_video(out, "h264", (640, 360), seconds=20)
        r = self.platform.command("invite %s %s" % (MAIN, self.offer(30000, "udp")))
        self.assertIn("m=video 0 RTP/AVP 96\r\n", body(self.answer_of(r["call_id"])))
        self.assertEqual(self.syslog().count("changed codec, the session ends"), 2)


class H265G711Media(GbMediaTest):
    codec = "H265"
    aeformat = "G711A"

    def test_udp_h265_with_g711(self):
        out, rep = self.play("udp")
        self.check_video(out, "hevc", (640, 360), g711=True)
        self.check_audio(rep, aac=False)


if __name__ == "__main__":
    krvtest.main()
