#!/usr/bin/python3
"""A camera-control client for the integration tests, run in the client namespace
(scripts/netns-client) so that it reaches the camera over its eth0 like a real controller.

    visca_client.py udp|tcp|visca-ip HOST PORT

Reads one request per line on standard input: "<replies>[@<seconds>] <hex bytes of the frame>"
(no bytes: only wait), sends the frame and prints one line: the replies as a JSON list of hex
texts. It waits up to the given seconds (2 by default) for the given number of replies (a reply
is a datagram; on TCP a run of bytes ending in FF), or 0.3 s when none is expected, to see that
none comes. VISCA over IP sends from, and receives
on, port 52381: the camera answers there whatever the source port.
"""
import json
import select
import socket
import sys
import time


def hexs(b):
    return " ".join("%02X" % v for v in b)


def collect_datagrams(sock, want, timeout):
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < want or want == 0:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            break
        out.append(hexs(sock.recv(2048)))
    return out


class TcpReader:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def collect(self, want, timeout):
        out = []
        deadline = time.monotonic() + timeout
        while len(out) < want or want == 0:
            while b"\xff" in self.pending and (len(out) < want or want == 0):
                i = self.pending.index(b"\xff")
                out.append(hexs(self.pending[:i + 1]))
                self.pending = self.pending[i + 1:]
            if want and len(out) >= want:
                break
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                break
            data = self.sock.recv(2048)
            if not data:
                out.append("closed")
                break
            self.pending += data
        return out


def main():
    mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "tcp":
        sock = socket.create_connection((host, port), timeout=5)
        reader = TcpReader(sock)
    else:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("0.0.0.0", 52381 if mode == "visca-ip" else 0))
    print(json.dumps(["ready"]), flush=True)
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        count, _, limit = parts[0].partition("@")
        want, frame = int(count), bytes(int(x, 16) for x in parts[1:])
        timeout = float(limit) if limit else 2.0 if want else 0.3
        if mode == "tcp":
            if frame:
                sock.sendall(frame)
            replies = reader.collect(want, timeout)
        else:
            if frame:
                sock.sendto(frame, (host, port))
            replies = collect_datagrams(sock, want, timeout)
        print(json.dumps(replies), flush=True)


if __name__ == "__main__":
    main()
