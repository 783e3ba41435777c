#!/usr/bin/python3
"""Stand-in for camcored's command loopback (UDP 127.0.0.1:1259), for tests of the web CGI
programs without the camera application.

    tools/sim/camera_loopback.py LOG [--answer PATTERN=REPLY]... [--silent PATTERN]... [--port N]
                                 [--snapshot JPEG --root ROOT]

Every datagram is appended to LOG as one line of upper-case hex bytes ("88 01 04 A1 00 00
00 07 FF"). A datagram matching a PATTERN of the answer table (hex bytes, "XX" matches any
byte, same length) gets REPLY back to its sender; anything else gets the ACK and completion
of a VISCA command (90 41 FF, 90 51 FF), except one matching a --silent PATTERN, which gets
nothing back (an inquiry the camera leaves unanswered). With --snapshot, the still request
88 0B 01 04 08 02 FF is answered as camcored does: JPEG is copied to ROOT/dev/jpeg/snapshot.jpg
and the completion flag ROOT/dev/snap_jpg_flag is created. "ready" is logged once the port is
bound.
"""
import argparse
import os
import shutil
import socket
import sys


def parse_hex(text):
    return [None if b.upper() == "XX" else int(b, 16) for b in text.split()]


def matches(pattern, data):
    return len(pattern) == len(data) and all(p is None or p == d for p, d in zip(pattern, data))


SNAPSHOT_REQUEST = bytes.fromhex("880B01040802FF")


def write_still(jpeg, root):
    """The still, then the completion flag, each complete when it appears."""
    folder = os.path.join(root, "dev", "jpeg")
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, "snapshot_tmp")
    shutil.copyfile(jpeg, tmp)
    os.replace(tmp, os.path.join(folder, "snapshot.jpg"))
    open(os.path.join(root, "dev", "snap_jpg_flag"), "w").close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("log")
    ap.add_argument("--answer", action="append", default=[], help="PATTERN=REPLY in hex bytes")
    ap.add_argument("--silent", action="append", default=[], help="PATTERN in hex bytes: no reply")
    ap.add_argument("--port", type=int, default=1259)
    ap.add_argument("--snapshot", help="JPEG file written as the still on a still request")
    ap.add_argument("--root", help="device root of --snapshot")
    args = ap.parse_args()
    silent = [parse_hex(p) for p in args.silent]
    table = []
    for a in args.answer:
        pat, _, rep = a.partition("=")
        table.append((parse_hex(pat), bytes(int(b, 16) for b in rep.split())))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", args.port))
    with open(args.log, "a", buffering=1) as log:
        log.write("ready\n")
        while True:
            data, peer = s.recvfrom(2048)
            log.write(" ".join("%02X" % b for b in data) + "\n")
            if args.snapshot and data == SNAPSHOT_REQUEST:
                write_still(args.snapshot, args.root)
            if any(matches(p, data) for p in silent):
                continue
            reply = next((rep for pat, rep in table if matches(pat, data)), None)
            if reply is not None:
                s.sendto(reply, peer)
            else:
                s.sendto(bytes([0x90, 0x41, 0xFF]), peer)
                s.sendto(bytes([0x90, 0x51, 0xFF]), peer)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
