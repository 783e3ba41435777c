#!/usr/bin/python3
"""Load and measurement peers of the command-port flood test.

    command_flood.py flood SOURCE HOST RATE SECONDS
        From SOURCE, sends RATE datagrams a second to each of UDP 1259 and 52381 of HOST for
        SECONDS: a mix of garbage, inquiries and unknown commands, and VISCA-over-IP datagrams
        of every kind (inquiries, control resets, wrong length fields, garbage). Prints the
        count sent to each port as JSON at the end.
    command_flood.py probe HOST COUNT INTERVAL
        A controller: sends the exposure mode inquiry to UDP 1259 of HOST COUNT times, INTERVAL
        seconds apart, and prints the JSON list of the seconds each answer took (1.0 for none
        within a second).
    command_flood.py repeat SOURCE HOST PORT HEX[,HEX...] RATE SECONDS
        From SOURCE, sends the frames HEX in turn to UDP PORT of HOST, RATE a second for
        SECONDS (valid commands repeated, as a stuck or hostile controller does), reading and
        throwing away the answers. Prints the count sent as JSON at the end.
"""
import json
import os
import random
import select
import socket
import sys
import time

UDP_FRAMES = [bytes.fromhex(h) for h in ("81 09 04 47 FF", "81 7F 00 00 FF", "82 09 04 48 FF", "88 09 00 02 FF",
                                         "FF 02 00 08 20 20 4A", "81 01 04 FF")]
VIP_FRAMES = [bytes.fromhex(h) for h in ("01 10 00 05 00 00 00 01 81 09 04 47 FF", "02 00 00 01 00 00 00 00 01",
                                         "01 00 00 05 00 00 00 02 81 09 04 47 00 FF", "01 00 00 04 00 00 00 03 81 7F 00 FF")]


def garbage(rng):
    return bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))


def flood(source, host, rate, seconds):
    rng = random.Random(source)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((source, 0))
    vip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    vip.bind((source, 52381))  # the camera answers there
    for s in (udp, vip):
        s.setblocking(False)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    # Pre-built datagrams, one in three garbage.
    udp_set = [garbage(rng) if i % 3 == 0 else UDP_FRAMES[i % len(UDP_FRAMES)] for i in range(600)]
    vip_set = [garbage(rng) if i % 3 == 0 else VIP_FRAMES[i % len(VIP_FRAMES)] for i in range(600)]
    sent = [0, 0]
    tick = 0.002
    per_tick = rate * tick
    start = time.monotonic()
    due = 0.0
    n = 0
    while True:
        now = time.monotonic() - start
        if now >= seconds:
            break
        due += per_tick
        while n < due:
            for i, (s, port, frames) in enumerate(((udp, 1259, udp_set), (vip, 52381, vip_set))):
                try:
                    s.sendto(frames[n % len(frames)], (host, port))
                    sent[i] += 1
                except (BlockingIOError, ConnectionRefusedError):
                    pass
            n += 1
        for s in (udp, vip):  # throw the answers away
            try:
                while True:
                    s.recv(2048)
            except (BlockingIOError, ConnectionRefusedError):
                pass
        next_at = start + (n / rate)
        left = next_at - time.monotonic()
        if left > 0:
            time.sleep(left)
    print(json.dumps({"1259": sent[0], "52381": sent[1]}), flush=True)


def repeat(source, host, port, frames, rate, seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    s.setblocking(False)
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < seconds:
        try:
            s.sendto(frames[sent % len(frames)], (host, port))
            sent += 1
        except (BlockingIOError, ConnectionRefusedError):
            pass
        try:
            while True:
                s.recv(2048)
        except (BlockingIOError, ConnectionRefusedError):
            pass
        left = start + sent / rate - time.monotonic()
        if left > 0:
            time.sleep(left)
    print(json.dumps(sent), flush=True)


def probe(host, count, interval):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    inquiry = bytes.fromhex("81 09 04 39 FF")  # the exposure mode
    took = []
    for _ in range(count):
        while select.select([s], [], [], 0)[0]:
            s.recv(2048)  # a late answer of an earlier inquiry
        t0 = time.monotonic()
        s.sendto(inquiry, (host, 1259))
        got = None
        while True:
            left = t0 + 1.0 - time.monotonic()
            if left <= 0 or not select.select([s], [], [], left)[0]:
                break
            data = s.recv(2048)
            if data[:2] == b"\x90\x50":
                got = time.monotonic() - t0
                break
        took.append(got if got is not None else 1.0)
        rest = t0 + interval - time.monotonic()
        if rest > 0:
            time.sleep(rest)
    print(json.dumps(took), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "flood":
        flood(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    elif sys.argv[1] == "repeat":
        repeat(sys.argv[2], sys.argv[3], int(sys.argv[4]), [bytes.fromhex(h) for h in sys.argv[5].split(",")], float(sys.argv[6]),
               float(sys.argv[7]))
    else:
        probe(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
