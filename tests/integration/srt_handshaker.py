#!/usr/bin/python3
"""SRT callers that finish the handshake with a listener and then stay silent: they answer
nothing the listener sends (no acknowledgement, no keep-alive), as a caller that only wants
to hold a slot would. `srt_handshaker.py HOST PORT RATE SECONDS [SOURCE [keepalive]]` completes
RATE handshakes a second for SECONDS from SOURCE (an address of this host, default any) over
plain UDP, and prints one JSON line: handshakes completed and refused. Each holder keeps its
UDP socket open (and unread) until the end, so the listener sees a live address that never
acknowledges anything; with `keepalive` each holder sends a keep-alive packet every 100 ms,
which keeps the library's own peer-idle timer from ever ending it."""
import json
import os
import socket
import struct
import sys
import threading
import time

HANDSHAKE = 0x80000000  # control packet, type 0 (handshake)
KEEPALIVE = 0x80010000  # control packet, type 1
INDUCTION, CONCLUSION = 1, 0xFFFFFFFF
HSREQ = 1
SRT_VERSION = 0x010501
# Receiver's flags: time-stamp based delivery both ways, too-late drop, periodic loss reports,
# retransmission flag; the listener is the sender.
SRT_FLAGS = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20


def packet(version, ext, hs_type, sock_id, cookie, peer, extensions=b""):
    header = struct.pack("!IIII", HANDSHAKE, 0, int(time.monotonic() * 1e6) & 0xFFFFFFFF, 0)
    cif = struct.pack("!IHHIIIIII", version, 0, ext, int.from_bytes(os.urandom(4), "big") & 0x7FFFFFFF, 1500,
                      8192, hs_type, sock_id, cookie)
    return header + cif + socket.inet_aton(peer) + bytes(12) + extensions


def handshake(host, port, source):
    """One caller's handshake on a new UDP socket: (the socket, the listener's socket id) when
    the listener concluded it, else None (refused or no answer)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.settimeout(1.0)
    sock_id = int.from_bytes(os.urandom(4), "big") & 0x3FFFFFFF or 1
    try:
        s.sendto(packet(4, 2, INDUCTION, sock_id, 0, host), (host, port))
        answer = s.recv(1500)
        if len(answer) < 64:
            raise OSError("short induction answer")
        cookie = struct.unpack("!I", answer[16 + 28:16 + 32])[0]
        latency = (120 << 16) | 120
        ext = struct.pack("!HHIII", HSREQ, 3, SRT_VERSION, SRT_FLAGS, latency)
        s.sendto(packet(5, HSREQ, CONCLUSION, sock_id, cookie, host, ext), (host, port))
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            answer = s.recv(1500)
            if len(answer) >= 64 and struct.unpack("!I", answer[:4])[0] == HANDSHAKE:
                hs_type = struct.unpack("!I", answer[16 + 20:16 + 24])[0]
                if hs_type == CONCLUSION:
                    return s, struct.unpack("!I", answer[16 + 24:16 + 28])[0]
                break  # a rejection (its reason code as the type)
    except OSError:
        pass
    s.close()
    return None


def keep_alive(held, lock, host, port):
    while True:
        with lock:
            holders = list(held)
        for s, peer_id in holders:
            try:
                s.sendto(struct.pack("!IIII", KEEPALIVE, 0, int(time.monotonic() * 1e6) & 0xFFFFFFFF, peer_id) +
                         bytes(4), (host, port))
            except OSError:
                pass
        time.sleep(0.1)


def main():
    host, port, rate, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    source = sys.argv[5] if len(sys.argv) > 5 else "0.0.0.0"
    held, done, refused = [], 0, 0
    lock = threading.Lock()
    if sys.argv[6:] == ["keepalive"]:
        threading.Thread(target=keep_alive, args=(held, lock, host, port), daemon=True).start()
    start = time.monotonic()
    n = 0
    while time.monotonic() - start < seconds:
        s = handshake(host, port, source)
        if s:
            with lock:
                held.append(s)
            done += 1
        else:
            refused += 1
        n += 1
        pause = start + n / rate - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    print(json.dumps({"completed": done, "refused": refused}), flush=True)
    with lock:
        for s, _ in held:
            s.close()


if __name__ == "__main__":
    main()
