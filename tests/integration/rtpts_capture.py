"""Receives an RTP-TS multicast stream and writes its transport stream from the first key frame
(H.264 or H.265, as the PMT says) of a video PID on, the last PAT and PMT seen before it first,
so that a player reading the file decodes every picture in it: a receiver joining
mid-picture-group would otherwise start with pictures whose references it never got.

    rtpts_capture.py GROUP PORT VIDEO_PID SECONDS OUT [all]

With "all" it keeps every packet from the first datagram on instead (a stream that must begin
well-formed, such as one a sender has just started), waiting up to 90 s for it.

Prints {"datagrams": n, "lost": k} (k: RTP sequence numbers missing after the first datagram).
The socket's receive buffer is large, so that a receiver starved of the processor for a
while loses nothing. Exits 1 when no key frame arrives within 30 s."""
import json
import socket
import struct
import sys
import time

TS = 188


def pid_of(pkt):
    return ((pkt[1] & 0x1F) << 8) | pkt[2]


def payload(pkt):
    afc = (pkt[3] >> 4) & 3
    if not afc & 1:
        return b""
    at = 4 + (1 + pkt[4] if afc & 2 else 0)
    return pkt[at:]


def pmt_pid(pat):
    body = payload(pat)
    if not body:
        return None
    sec = body[1 + body[0]:]
    if len(sec) < 12:
        return None
    return ((sec[10] & 0x1F) << 8) | sec[11]


def video_stream_type(pmt):
    """The stream type of the PMT's first elementary stream (the video)."""
    body = payload(pmt)
    sec = body[1 + body[0]:] if body else b""
    if len(sec) < 13:
        return None
    info = ((sec[10] & 0x0F) << 8) | sec[11]
    return sec[12 + info] if len(sec) > 12 + info else None


def is_key_frame_start(pkt, video_pid, h265):
    """A video PES start whose first bytes hold an H.264 sequence parameter set or, for H.265,
    a video parameter set (the key frame's access unit begins with it)."""
    if pid_of(pkt) != video_pid or not pkt[1] & 0x40:
        return False
    pes = payload(pkt)
    if len(pes) < 9 or pes[:3] != b"\x00\x00\x01":
        return False
    es = pes[9 + pes[8]:]
    at = es.find(b"\x00\x00\x01")
    while 0 <= at < len(es) - 4:
        nal = es[at + 3]
        if (h265 and (nal >> 1) & 0x3F == 32) or (not h265 and nal & 0x1F == 7):
            return True
        at = es.find(b"\x00\x00\x01", at + 3)
    return False


def main():
    group, port, video_pid, seconds, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0), float(sys.argv[4]), \
        sys.argv[5]
    keep_all = len(sys.argv) > 6 and sys.argv[6] == "all"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind((group, port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0")))
    s.settimeout(5)
    last_pat = None
    psi = {}
    kept = []
    first_seq = expect = None
    datagrams = lost = 0
    give_up = time.monotonic() + (90 if keep_all else 30)
    end = None
    while end is None or time.monotonic() < end:
        if end is None and time.monotonic() > give_up:
            print(json.dumps({"datagrams": datagrams, "lost": lost, "error": "no key frame"}))
            return 1
        try:
            data = s.recv(2048)
        except socket.timeout:
            if keep_all and end is None:
                continue  # the sender has not begun yet
            raise
        if keep_all and end is None:
            end = time.monotonic() + seconds
        datagrams += 1
        cc = data[0] & 0x0F
        head = 12 + 4 * cc
        if data[0] & 0x10:
            head += 4 + 4 * struct.unpack("!H", data[head + 2:head + 4])[0]
        seq = struct.unpack("!H", data[2:4])[0]
        if first_seq is None:
            first_seq = seq
        elif seq != expect:
            lost += (seq - expect) & 0xFFFF
        expect = (seq + 1) & 0xFFFF
        body = data[head:]
        for at in range(0, len(body) - TS + 1, TS):
            pkt = body[at:at + TS]
            if pkt[0] != 0x47:
                continue
            if end is None:
                pid = pid_of(pkt)
                if pid == 0:
                    last_pat = pkt
                elif last_pat is not None and pid == pmt_pid(last_pat):
                    psi[pid] = pkt
                if last_pat is not None and psi and is_key_frame_start(
                        pkt, video_pid, video_stream_type(list(psi.values())[0]) == 0x24):
                    kept += [last_pat] + list(psi.values())
                    end = time.monotonic() + seconds
                else:
                    continue
            kept.append(pkt)
    with open(out, "wb") as f:
        f.write(b"".join(kept))
    print(json.dumps({"datagrams": datagrams, "lost": lost}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
