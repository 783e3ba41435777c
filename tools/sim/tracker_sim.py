#!/usr/bin/python3
"""Stand-in for the outside person tracker next to camcored.

    tracker_sim.py LOG [--root ROOT] [--script FILE] [--idle] [--rate N]

It plays the tracker's part on the local host:
  - box sets: one 1132-byte datagram per set to 127.0.0.1:11666 (int32 version, num,
    currentIdx, idx_index[10], then rect[10], head_rect[10], face_rect[10], each 36 bytes:
    int32 left, right, top, bottom, area and four floats), little-endian, coordinates in a
    640 x 360 picture, RATE sets a second (default 10). The persons come from a script: a JSON
    list of key frames {"t": seconds, "persons": [{"id", "left", "right", "top", "bottom"}...],
    "current": id}; between two key frames a person present in both moves in a straight line;
    after the last the script starts again ("loop": false in a key frame stops it there).
    Without a script one person walks slowly across the picture and back; with --idle nothing
    is sent until a test sets persons;
  - pan-tilt, zoom and action frames to 127.0.0.1:21259 from its own socket, on request, with
    every answer of the camera logged;
  - it listens on 127.0.0.1:8791 and logs what the camera tells it: notices (first byte 0x81)
    as "notice <hex>", the settings message (int32 type 2, int32 length, the text of
    /data/track.conf) as "conf <length>", its text kept in ROOT/sim/tracker_conf.txt.

LOG gets one line per event: "<time> ready", "notice ...", "conf N", "ptz <hex>" (sent),
"answer <hex>", "persons <n> current <id>" when the set changes.

A test drives it through a UNIX socket (ROOT/sim/tracker_sim.sock): one line per connection,
answered with one JSON line:
    state                      {"notices": [...hex], "confs": n, "answers": [...hex], "sets": n}
    persons <json>             sets the persons now: [{"id", "left", "right", "top", "bottom"}...]
                               (current: the first; "persons [] " sends empty sets)
    current <id>               the tracked person
    script <file>              plays a script from now
    idle                       stops sending sets
    send <hex bytes>           one frame to 21259
    drive <pan> <tilt> <x> <y> 81 01 06 01 00 pan tilt 0x 0y FF (x, y: 1 left/up, 2 right/down, 3 stop)
    zoom <p>                   81 0A 04 07 0p 01 FF
    action <n>                 81 01 0F 00 0p 0q FF (n = p x 16 + q)
    clear                      forgets the notices and answers seen
Ends on SIGTERM or SIGINT.
"""
import argparse
import json
import os
import select
import signal
import socket
import struct
import sys
import time

BOX_PORT = 11666
PTZ_PORT = 21259
NOTICE_PORT = 8791
SET_BYTES = 1132


def hexs(b):
    return " ".join("%02X" % v for v in b)


def rect_bytes(p):
    if p is None:
        return bytes(36)
    left, right, top, bottom = (int(p.get(k, 0)) for k in ("left", "right", "top", "bottom"))
    area = max(0, right - left) * max(0, bottom - top)
    return struct.pack("<5i4f", left, right, top, bottom, area, 0.0, 0.0, 0.0, 0.0)


def box_set(persons, current):
    """The datagram of one set; `current` is a person id (or None)."""
    persons = list(persons)[:10]
    idx = -1
    for i, p in enumerate(persons):
        if p.get("id") == current:
            idx = i
    if idx < 0 and persons:
        idx = 0
    ids = [int(p.get("id", 0)) for p in persons] + [0] * (10 - len(persons))
    head = struct.pack("<3i10i", 1, len(persons), idx if persons else 0, *ids)
    body = b"".join(rect_bytes(persons[i] if i < len(persons) else None) for i in range(10))
    heads = b"".join(rect_bytes(None) for _ in range(10))
    data = head + body + heads + heads
    assert len(data) == SET_BYTES
    return data


def walking_script():
    """One person walking across the picture and back in 20 s."""
    return [{"t": 0, "persons": [{"id": 1, "left": 100, "right": 160, "top": 60, "bottom": 300}], "current": 1},
            {"t": 10, "persons": [{"id": 1, "left": 480, "right": 540, "top": 60, "bottom": 300}], "current": 1},
            {"t": 20, "persons": [{"id": 1, "left": 100, "right": 160, "top": 60, "bottom": 300}], "current": 1}]


def interpolate(a, b, f):
    out = []
    later = {p["id"]: p for p in b["persons"]}
    for p in a["persons"]:
        q = later.get(p["id"])
        if q is None:
            out.append(dict(p))
            continue
        out.append({"id": p["id"], **{k: int(round(p.get(k, 0) + (q.get(k, 0) - p.get(k, 0)) * f))
                                      for k in ("left", "right", "top", "bottom")}})
    return out


class Tracker:
    def __init__(self, args, log):
        self.log = log
        self.root = args.root
        self.rate = args.rate
        self.boxes = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.ptz = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.ptz.bind(("127.0.0.1", 0))
        self.notices = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.notices.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.notices.bind(("0.0.0.0", NOTICE_PORT))
        self.notice_log, self.answer_log = [], []
        self.confs = 0
        self.sets = 0
        self.script = None
        self.script_start = 0.0
        self.persons, self.current = [], None
        self.sending = not args.idle
        if args.script:
            with open(args.script) as f:
                self.play(json.load(f))
        elif not args.idle:
            self.play(walking_script())
        self.last_sent = 0.0
        self.last_described = None

    def play(self, script):
        self.script = sorted(script, key=lambda k: k["t"])
        self.script_start = time.monotonic()
        self.sending = True

    def scene(self, now):
        if not self.script:
            return self.persons, self.current
        t = now - self.script_start
        frames = self.script
        length = frames[-1]["t"]
        if length > 0 and t > length and frames[-1].get("loop", True):
            t = t % length
        prev = frames[0]
        for k in frames[1:]:
            if t < k["t"]:
                f = (t - prev["t"]) / (k["t"] - prev["t"]) if k["t"] > prev["t"] else 1.0
                return interpolate(prev, k, f), prev.get("current")
            prev = k
        return prev["persons"], prev.get("current")

    def tick(self, now):
        if not self.sending or now - self.last_sent < 1.0 / self.rate:
            return
        self.last_sent = now
        persons, current = self.scene(now)
        self.boxes.sendto(box_set(persons, current), ("127.0.0.1", BOX_PORT))
        self.sets += 1
        described = (len(persons), current, tuple((p["id"], p.get("left")) for p in persons))
        if described != self.last_described:
            self.last_described = described
            self.log("persons %d current %s %s" % (len(persons), current,
                                                   " ".join("%s@%s" % (p["id"], p.get("left")) for p in persons)))

    def send_ptz(self, frame):
        self.ptz.sendto(frame, ("127.0.0.1", PTZ_PORT))
        self.log("ptz %s" % hexs(frame))

    def received_notice(self):
        data, _ = self.notices.recvfrom(8192)
        if data[:1] == b"\x81":
            self.notice_log.append(hexs(data))
            self.log("notice %s" % hexs(data))
        elif len(data) >= 8:
            kind, length = struct.unpack("<ii", data[:8])
            text = data[8:8 + max(0, length)]
            self.confs += 1
            self.log("conf %d type %d" % (length, kind))
            if self.root:
                with open(os.path.join(self.root, "sim", "tracker_conf.txt"), "wb") as f:
                    f.write(text)
        else:
            self.log("datagram %s" % hexs(data))

    def received_answer(self):
        data, _ = self.ptz.recvfrom(256)
        self.answer_log.append(hexs(data))
        self.log("answer %s" % hexs(data))

    def control(self, line):
        words = line.split(None, 1)
        if not words:
            return {"error": "empty"}
        cmd, rest = words[0], (words[1] if len(words) > 1 else "")
        if cmd == "state":
            return {"notices": self.notice_log, "confs": self.confs, "answers": self.answer_log, "sets": self.sets}
        if cmd == "persons":
            self.script = None
            self.persons = json.loads(rest)
            self.current = self.persons[0]["id"] if self.persons else None
            self.sending = True
            return {"ok": True}
        if cmd == "current":
            self.current = int(rest)
            return {"ok": True}
        if cmd == "script":
            with open(rest.strip()) as f:
                self.play(json.load(f))
            return {"ok": True}
        if cmd == "idle":
            self.sending = False
            return {"ok": True}
        if cmd == "clear":
            self.notice_log, self.answer_log = [], []
            return {"ok": True}
        if cmd == "send":
            self.send_ptz(bytes(int(x, 16) for x in rest.split()))
            return {"ok": True}
        if cmd == "drive":
            ps, ts, x, y = (int(v) for v in rest.split())
            self.send_ptz(bytes([0x81, 0x01, 0x06, 0x01, 0x00, ps, ts, x, y, 0xFF]))
            return {"ok": True}
        if cmd == "zoom":
            self.send_ptz(bytes([0x81, 0x0A, 0x04, 0x07, int(rest) & 0x0F, 0x01, 0xFF]))
            return {"ok": True}
        if cmd == "action":
            n = int(rest)
            self.send_ptz(bytes([0x81, 0x01, 0x0F, 0x00, n >> 4 & 0x0F, n & 0x0F, 0xFF]))
            return {"ok": True}
        return {"error": "unknown command"}


def main():
    p = argparse.ArgumentParser(description="person tracker stand-in")
    p.add_argument("logfile")
    p.add_argument("--root", default=os.environ.get("KRV_ROOT", ""))
    p.add_argument("--script", default=None)
    p.add_argument("--idle", action="store_true")
    p.add_argument("--rate", type=float, default=10.0)
    args = p.parse_args()

    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    control_path = os.path.join(args.root, "sim", "tracker_sim.sock") if args.root else None
    with open(args.logfile, "a") as logf:
        def log(text):
            logf.write("%.3f %s\n" % (time.time(), text))
            logf.flush()

        t = Tracker(args, log)
        server = None
        if control_path:
            if os.path.exists(control_path):
                os.unlink(control_path)
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(control_path)
            server.listen(8)
        log("ready")
        while running[0]:
            socks = [t.notices, t.ptz] + ([server] if server else [])
            try:
                ready, _, _ = select.select(socks, [], [], 0.02)
            except InterruptedError:
                continue
            for s in ready:
                if s is t.notices:
                    t.received_notice()
                elif s is t.ptz:
                    t.received_answer()
                elif s is server:
                    conn, _ = server.accept()
                    with conn:
                        conn.settimeout(2)
                        try:
                            line = conn.makefile().readline()
                            conn.sendall((json.dumps(t.control(line)) + "\n").encode())
                        except (OSError, ValueError, KeyError) as e:
                            log("control error: %s" % e)
            t.tick(time.monotonic())
    if control_path and os.path.exists(control_path):
        os.unlink(control_path)


if __name__ == "__main__":
    sys.exit(main())
