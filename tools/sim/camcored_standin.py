#!/usr/bin/python3
"""Stand-in for camcored's side of onvifd's camera channel.

    tools/sim/camcored_standin.py LOGFILE [--sync SYNCLOG]

Listens on UDP 127.0.0.1:1259 (the command loopback) and answers onvifd's inquiries as
camcored's handlers do: the stream-settings family 88 19 06 55 AA c s FF with its values,
the maximum pan/tilt speeds, the zoom and the pan/tilt position; any other VISCA frame gets
ACK and completion. Every frame received is appended to LOGFILE as hex, one line each, in
order. With --sync, settings-sync lines on UDP 127.0.0.1:6790 are recorded in SYNCLOG, and a
line of one of camcored's video keys replaces the lines of $KRV_ROOT/data/video.conf that
hold its key, as camcored's receiver writes them (a file that is missing stays missing, one
that cannot be written stays as it was).
With --source, each line starts with the sender's port. With --state STATEFILE, a JSON object
read before every answer can set the reported "zoom", "pan" and "tilt", "mute" all
answers, and "refuse" a list of hex prefixes: a frame that begins with one is answered with
the cannot-execute error 90 61 41 FF, as camcored answers a setting it cannot take. Prints
"ready" once both sockets are bound; ends on SIGTERM.
"""
import argparse
import json
import os
import select
import signal
import socket
import sys

# Values the stand-in reports (main stream 1920x1080 25 fps 6144 kbit/s GOP 50, sub stream
# 640x360 15 fps 512 kbit/s GOP 30, H.264 main, H.265 sub, AAC 128 kbit/s at 48 kHz).
MAIN = dict(w=1920, h=1080, fps=25, bps=6144, gop=50, profile=1, codec=2, qf=0x55)
SUB = dict(w=640, h=360, fps=15, bps=512, gop=30, codec=3)
AUDIO = dict(bps=128, rate=1)
MAX_SPEED = (0x18, 0x14)
ZOOM = 0x1234
PAN_TILT = (0xF000, 0x0123)
DEFAULT_POSITIONS = (ZOOM, PAN_TILT)


def nibbles(v, n=4):
    return bytes((v >> (4 * (n - 1 - i))) & 0xF for i in range(n))


def stream_answer(c, s):
    head = bytes([0x88, 0x19, 0x06, 0x55, 0xAA, c, s])
    if c == 0:
        st = MAIN if s < 0x10 else SUB
        field = s & 0x0F
        if field == 0:
            return head + nibbles(st["w"]) + nibbles(st["h"]) + b"\xff"
        if field == 1:
            return head + bytes([st["fps"]]) + b"\xff"
        if field == 2:
            return head + nibbles(st["bps"]) + b"\xff"
        if field == 3:
            return head + bytes([st["gop"]]) + b"\xff"
        if field == 4 and s == 0x04:
            return head + bytes([st["profile"]]) + b"\xff"
        if field == 5:
            return head + bytes([st["codec"]]) + b"\xff"
        if field == 6 and s == 0x06:
            return head + bytes([st["qf"] >> 4, st["qf"] & 0x0F]) + b"\xff"
        return None
    if c == 1 and s == 0x00:
        return head + nibbles(AUDIO["bps"]) + b"\xff"
    if c == 1 and s == 0x01:
        return head + bytes([AUDIO["rate"]]) + b"\xff"
    return None


REFUSE = []


# The video keys of camcored's settings-sync receiver (stream 3 and qfactor_2 are not among them).
VIDEO_KEYS = ("protocol_1", "protocol_2", "size_1", "size_2", "fps_1", "fps_2", "bps_1", "bps_2", "gop_1", "gop_2",
              "qfactor_1")


def apply_sync(text):
    key = next((k for k in VIDEO_KEYS if k in text), None)
    root = os.environ.get("KRV_ROOT")
    if not key or not root:
        return
    path = os.path.join(root, "data", "video.conf")
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return
    out = "\n".join(text if key in line else line for line in lines)
    try:
        with open(path + ".standin", "w") as f:
            f.write(out)
        os.replace(path + ".standin", path)
    except OSError:  # a full or read-only /data: the file stays as it was
        try:
            os.remove(path + ".standin")
        except OSError:
            pass


def load_state(path):
    """Applies the state file (reported positions, mute, refused frames); True while answers
    are muted."""
    global ZOOM, PAN_TILT, REFUSE
    if not path:
        return False
    try:
        with open(path) as f:
            st = json.load(f)
    except (OSError, ValueError):
        st = {}
    zoom, (pan, tilt) = DEFAULT_POSITIONS
    ZOOM = st.get("zoom", zoom) & 0xFFFF
    PAN_TILT = (st.get("pan", pan) & 0xFFFF, st.get("tilt", tilt) & 0xFFFF)
    REFUSE = [bytes.fromhex(p) for p in st.get("refuse", [])]
    return bool(st.get("mute"))


def answer(frame):
    if any(frame.startswith(p) for p in REFUSE):
        return [b"\x90\x61\x41\xff"]
    if len(frame) == 8 and frame[1:5] == b"\x19\x06\x55\xaa" and frame[7] == 0xFF:
        return [stream_answer(frame[5], frame[6])]
    if frame[1:] == b"\x09\x06\x21\xff":
        p, t = MAX_SPEED
        return [bytes([0x88, 0x09, 0x06, 0x21, p >> 4, p & 0xF, t >> 4, t & 0xF, 0xFF])]
    if frame[1:] == b"\x09\x04\x47\xff":
        return [b"\x90\x50" + nibbles(ZOOM) + b"\xff"]
    if frame[1:] == b"\x09\x06\x12\xff":
        return [b"\x90\x50" + nibbles(PAN_TILT[0]) + nibbles(PAN_TILT[1]) + b"\xff"]
    if 0x81 <= frame[0] <= 0x88 and frame[-1] == 0xFF:
        return [b"\x90\x41\xff", b"\x90\x51\xff"]
    return [b"\x90\x60\x02\xff"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--sync")
    ap.add_argument("--source", action="store_true")
    ap.add_argument("--state")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    cmd = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    cmd.bind(("127.0.0.1", 1259))
    socks = [cmd]
    sync = None
    if args.sync:
        sync = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sync.bind(("127.0.0.1", 6790))
        socks.append(sync)
    print("ready", flush=True)
    with open(args.log, "a") as log:
        while True:
            ready, _, _ = select.select(socks, [], [])
            for s in ready:
                data, peer = s.recvfrom(2048)
                if s is sync:
                    with open(args.sync, "a") as f:
                        f.write(data.decode(errors="replace") + "\n")
                    apply_sync(data.split(b"\0", 1)[0].decode(errors="replace"))
                    continue
                log.write(("%d " % peer[1] if args.source else "") + data.hex(" ") + "\n")
                log.flush()
                if load_state(args.state):
                    continue
                for a in answer(data):
                    if a:
                        cmd.sendto(a, peer)


if __name__ == "__main__":
    main()
