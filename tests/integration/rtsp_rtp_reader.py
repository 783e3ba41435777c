#!/usr/bin/python3
"""A small RTSP player for tests: plays both tracks of URL over TCP (interleaved 0-1 video,
2-3 audio) for SECONDS and prints one line per audio RTP packet as it arrives:
"<seconds since PLAY> <RTP sequence> <RTP time stamp> <payload bytes>". Flushes every line,
so a test can read them while it plays. With --frames it prints instead one line per video
picture (the packet with the marker bit) and per audio packet, stamped with the system's
monotonic clock, which the test shares: "<monotonic seconds> v|a <RTP time stamp>". With
--udp as well it plays over UDP instead (RTP to ports of its own, RTSP on the TCP connection).

    rtsp_rtp_reader.py URL SECONDS [--frames [--udp]]
"""
import re
import select
import socket
import struct
import sys
import time


def request(sock, f, method, url, cseq, extra=""):
    sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, url, cseq, extra)).encode())
    status = f.readline().decode(errors="replace")
    headers = {}
    while True:
        line = f.readline().decode(errors="replace").strip()
        if not line:
            break
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    body = f.read(int(headers.get("content-length", "0"))).decode(errors="replace")
    if " 200 " not in status:
        raise SystemExit("%s: %s" % (method, status.strip()))
    return headers, body


def print_frame(channel, packet):
    """A line for an audio packet or the last packet of a picture."""
    if len(packet) >= 12 and (channel == 2 or packet[1] & 0x80):
        ts = struct.unpack(">I", packet[4:8])[0]
        print("%.3f %s %d" % (time.monotonic(), "v" if channel == 0 else "a", ts), flush=True)


def rtp_port_pairs():
    """Two pairs of bound UDP sockets (RTP on an even port, RTCP on the next) for the tracks."""
    pairs = []
    port = 20000 + (time.monotonic_ns() // 1000) % 20000 // 2 * 2
    while len(pairs) < 2:
        rtp, rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM), socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            rtp.bind(("", port))
            rtcp.bind(("", port + 1))
            pairs.append((port, rtp, rtcp))
        except OSError:
            rtp.close()
            rtcp.close()
        port += 2
    return pairs


def play_udp(sock, f, url, seconds):
    pairs = rtp_port_pairs()
    h, _ = request(sock, f, "SETUP", url + "/trackID=0", 2,
                   "Transport: RTP/AVP;unicast;client_port=%d-%d\r\n" % (pairs[0][0], pairs[0][0] + 1))
    session = h.get("session", "").split(";")[0]
    request(sock, f, "SETUP", url + "/trackID=1", 3, "Transport: RTP/AVP;unicast;client_port=%d-%d\r\nSession: %s\r\n"
            % (pairs[1][0], pairs[1][0] + 1, session))
    request(sock, f, "PLAY", url, 4, "Session: %s\r\nRange: npt=0.000-\r\n" % session)
    channels = {pairs[0][1]: 0, pairs[1][1]: 2}
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        ready, _, _ = select.select(list(channels), [], [], 0.5)
        for s in ready:
            print_frame(channels[s], s.recv(65536))
    return session


def main():
    url, seconds = sys.argv[1], float(sys.argv[2])
    frames = "--frames" in sys.argv[3:]
    host = re.match(r"rtsp://([^/:]+)", url).group(1)
    sock = socket.create_connection((host, 554), timeout=10)
    f = sock.makefile("rb")
    _, sdp = request(sock, f, "DESCRIBE", url, 1, "Accept: application/sdp\r\n")
    if "m=audio" not in sdp:
        raise SystemExit("no audio track")
    if frames and "--udp" in sys.argv[3:]:
        session = play_udp(sock, f, url, seconds)
        try:
            request(sock, f, "TEARDOWN", url, 5, "Session: %s\r\n" % session)
        except (OSError, SystemExit):
            pass
        sock.close()
        return
    h, _ = request(sock, f, "SETUP", url + "/trackID=0", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
    session = h.get("session", "").split(";")[0]
    request(sock, f, "SETUP", url + "/trackID=1", 3,
            "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: %s\r\n" % session)
    request(sock, f, "PLAY", url, 4, "Session: %s\r\nRange: npt=0.000-\r\n" % session)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        head = f.read(4)
        if len(head) < 4:
            break
        if head[0:1] != b"$":
            # An RTSP answer between the frames: skip its head.
            rest = head + f.readline()
            while rest.strip():
                rest = f.readline()
            continue
        channel, length = head[1], struct.unpack(">H", head[2:4])[0]
        packet = f.read(length)
        if frames and channel in (0, 2):
            print_frame(channel, packet)
        elif channel == 2 and len(packet) >= 12:
            seq, ts = struct.unpack(">HI", packet[2:8])
            print("%.3f %d %d %d" % (time.monotonic() - start, seq, ts, len(packet) - 12), flush=True)
    try:
        request(sock, f, "TEARDOWN", url, 5, "Session: %s\r\n" % session)
    except (OSError, SystemExit):
        pass
    sock.close()


if __name__ == "__main__":
    main()
