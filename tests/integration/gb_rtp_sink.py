#!/usr/bin/python3
"""The platform's media receiver for GB/T 28181 tests: takes RTP (payload type 96, MPEG-PS)
over UDP, or over TCP with RFC 4571 lengths (listening for the camera, or connecting to it),
checks every packet (version 2, payload type 96, marker 0, the expected SSRC, consecutive
sequence numbers, RTP time stamps that never go back), strips the RTP headers and writes the payload to OUT. A frame is written
once the next one begins (its RTP time stamp differs), so the capture ends on a whole frame: the
frame that was still arriving when the call or the sink stopped is left out.

    gb_rtp_sink.py udp|tcp-listen|tcp-connect ADDR PORT SSRC OUT REPORT

Runs until SIGTERM, then writes REPORT (JSON): packet count, the problems found, the time of the
last packet, and the PES headers of the audio packets. READY is printed once it listens or is
connected, and CONNECTED with the camera's address and port when it accepted the camera."""
import json
import signal
import socket
import struct
import sys
import time


class Sink:
    def __init__(self, ssrc, out):
        self.ssrc = ssrc
        self.out = open(out, "wb")
        self.packets = 0
        self.problems = []
        self.last_seq = None
        self.last_t = None
        self.audio = []
        self.buf = b""
        self.frame_ts = None
        self.frame = []  # the payloads of the frame still arriving

    def problem(self, text):
        if len(self.problems) < 20:
            self.problems.append(text)

    def packet(self, pkt):
        if len(pkt) < 12:
            self.problem("short packet of %d bytes" % len(pkt))
            return
        b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", pkt[:12])
        if b0 >> 6 != 2:
            self.problem("version %d" % (b0 >> 6))
        if b1 & 0x7F != 96:
            self.problem("payload type %d" % (b1 & 0x7F))
        if b1 & 0x80:
            self.problem("marker set at packet %d" % self.packets)
        if ssrc != self.ssrc:
            self.problem("ssrc %d" % ssrc)
        if self.last_seq is not None and seq != (self.last_seq + 1) & 0xFFFF:
            self.problem("sequence %d after %d" % (seq, self.last_seq))
        self.last_seq = seq
        if self.frame_ts is not None and (ts - self.frame_ts) & 0xFFFFFFFF >= 0x80000000:
            self.problem("time stamp %d after %d at packet %d" % (ts, self.frame_ts, self.packets))
        payload = pkt[12:]
        if payload[:4] == b"\x00\x00\x01\xc0" and len(self.audio) < 50:
            self.audio.append({"ts": ts, "hex": payload[:14].hex(), "len": len(payload) - 14})
        if ts != self.frame_ts:
            self.out.write(b"".join(self.frame))
            self.frame, self.frame_ts = [], ts
        self.frame.append(payload)
        self.packets += 1
        self.last_t = time.time()

    def stream(self, data):
        self.buf += data
        while len(self.buf) >= 2:
            n = struct.unpack("!H", self.buf[:2])[0]
            if len(self.buf) < 2 + n:
                break
            self.packet(self.buf[2:2 + n])
            self.buf = self.buf[2 + n:]

    def report(self, path):
        self.out.close()
        with open(path, "w") as f:
            json.dump({"packets": self.packets, "problems": self.problems, "last": self.last_t,
                       "audio": self.audio, "leftover": len(self.buf)}, f)


def main():
    mode, addr, port, ssrc, out, report = sys.argv[1:7]
    sink = Sink(int(ssrc), out)
    stop = []
    signal.signal(signal.SIGTERM, lambda *a: stop.append(1))
    if mode == "udp":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind((addr, int(port)))
        conn = None
    elif mode == "tcp-listen":
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind((addr, int(port)))
        ls.listen(1)
        print("READY", flush=True)
        ls.settimeout(0.5)
        conn = None
        while conn is None and not stop:
            try:
                conn, peer = ls.accept()
                print("CONNECTED %s %d" % peer, flush=True)
            except socket.timeout:
                pass
        s = conn
    else:
        s = socket.create_connection((addr, int(port)), timeout=10)
        conn = s
    if mode == "udp" or mode == "tcp-connect":
        print("READY", flush=True)
    if s is not None:
        s.settimeout(0.5)
    while s is not None and not stop:
        try:
            data = s.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            break
        if conn is None:
            sink.packet(data)
        elif not data:
            break
        else:
            sink.stream(data)
    sink.report(report)


if __name__ == "__main__":
    main()
