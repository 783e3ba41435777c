#!/usr/bin/python3
"""A FreeD peer for the integration tests, run in the client namespace:

    freed_peer.py CAMERA_ADDR [CTRL_PORT] [DATA_PORT]

It binds DATA_PORT (default 19148), where the camera sends its answers and position messages,
and reads commands from standard input, one per line, each answered with one JSON line:
    send <hex>              one control message to CAMERA_ADDR:CTRL_PORT (default 19147)
    recv <count> <seconds>  the datagrams that arrived (waits for up to count of them)
    drain                   forgets what arrived so far
"""
import json
import select
import socket
import sys
import time


def main():
    camera = sys.argv[1]
    ctrl = int(sys.argv[2]) if len(sys.argv) > 2 else 19147
    data = int(sys.argv[3]) if len(sys.argv) > 3 else 19148
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", data))
    print(json.dumps(["ready"]), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "send":
            s.sendto(bytes(int(x, 16) for x in words[1:]), (camera, ctrl))
            print(json.dumps(["sent"]), flush=True)
        elif words[0] in ("recv", "drain"):
            count = int(words[1]) if words[0] == "recv" else 1 << 30
            deadline = time.monotonic() + (float(words[2]) if words[0] == "recv" else 0.05)
            got = []
            while len(got) < count:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([s], [], [], left)[0]:
                    break
                got.append(" ".join("%02X" % b for b in s.recv(4096)))
            print(json.dumps(got if words[0] == "recv" else ["drained", len(got)]), flush=True)


if __name__ == "__main__":
    main()
