"""A client of the camera's SDK servers, run in the client namespace: one TCP connection to
ADDRESS:PORT, driven by JSON lines on standard input, one JSON answer line per request.
Arguments: ADDRESS PORT [--deep] (--deep: a receive buffer that holds minutes of live stream).

Requests:
  {"op": "send", "type": T, "arg": A, "payload": HEX, "length": N}   SDK message (length: the
                                                                    declared length, default the payload's)
  {"op": "raw", "hex": HEX}                                          bytes as they are
  {"op": "recv", "count": N, "timeout": S}                            the next N SDK messages that are not
                                                                    media data (data messages are counted)
  {"op": "data", "seconds": S, "out": PATH, "keepalive": S}          media data for S seconds: video frames
                                                                    appended to PATH, counts answered
  {"op": "bytes", "count": N, "timeout": S}                           N raw bytes (hex), fewer at the end
  {"op": "chunks", "total": N, "timeout": S}                          raw reads until N bytes: their sizes
  {"op": "closed", "timeout": S}                                      whether the camera closed the connection
  {"op": "close"}
"""
import json
import socket
import struct
import sys
import threading
import time

# Keep-alives sent by the background sender ("autokeep") carry this argument; their replies
# are dropped.
AUTO_ARG = 0xFEED

SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)
RECV_BUFFER = 16 << 20


class Conn:
    def __init__(self, addr, port, deep=False):
        # A live stream left unread while the test drives other connections fills the socket
        # buffers, and the camera drops a reader that stalls that long. With "deep" the receive
        # buffer (set before connecting, so the window can grow to it) holds minutes of stream.
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if deep:
            try:
                self.s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, RECV_BUFFER)
            except OSError:
                self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECV_BUFFER)
        self.s.settimeout(10)
        self.s.connect((addr, port))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.data_messages = 0
        self.eof = False
        self.lock = threading.Lock()

    def sendall(self, data):
        with self.lock:
            self.s.sendall(data)

    def autokeep(self, interval):
        def run():
            while not self.eof:
                time.sleep(interval)
                try:
                    self.sendall(struct.pack("<III", 0x1021, 0, AUTO_ARG))
                except OSError:
                    return
        threading.Thread(target=run, daemon=True).start()

    def fill(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.s.settimeout(left)
            try:
                chunk = self.s.recv(65536)
            except socket.timeout:
                return False
            except OSError:
                chunk = b""
            if not chunk:
                self.eof = True
                return False
            self.buf += chunk
        return True

    def take(self, n):
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def settings_command(self, body, timeout=10):
        """One settings command (0x1061) and its reply (0x1062): the reply's 32-bit result, or
        None when no such reply came within `timeout` seconds."""
        self.sendall(struct.pack("<III", 0x1061, len(body), 0) + body)
        msg = self.message(time.monotonic() + timeout)
        if msg is None or msg[0] != 0x1062:
            return None
        return struct.unpack("<i", msg[3][:4])[0]

    def message(self, deadline):
        if not self.fill(12, deadline):
            return None
        t, length, arg = struct.unpack("<III", self.buf[:12])
        if not self.fill(12 + length, deadline):
            return None
        self.take(12)
        body = self.take(length)
        if t == 0x1022 and arg == AUTO_ARG:
            return self.message(deadline)
        return t, length, arg, body


def main():
    addr, port = sys.argv[1], int(sys.argv[2])
    c = Conn(addr, port, deep="--deep" in sys.argv[3:])
    print(json.dumps(["ready"]), flush=True)
    for line in sys.stdin:
        req = json.loads(line)
        op = req["op"]
        out = {}
        if op == "send":
            payload = bytes.fromhex(req.get("payload", ""))
            length = req.get("length", len(payload))
            c.sendall(struct.pack("<III", req["type"], length, req.get("arg", 0)) + payload)
            out = {"ok": True}
        elif op == "autokeep":
            c.autokeep(req.get("interval", 3))
            out = {"ok": True}
        elif op == "raw":
            c.sendall(bytes.fromhex(req["hex"]))
            out = {"ok": True}
        elif op == "recv":
            deadline = time.monotonic() + req.get("timeout", 10)
            msgs = []
            while len(msgs) < req.get("count", 1):
                m = c.message(deadline)
                if m is None:
                    break
                if m[0] == 0x1100 and m[3][:4] != b"FSYS":
                    c.data_messages += 1
                    continue
                msgs.append({"type": m[0], "length": m[1], "arg": m[2], "body": m[3].hex()})
            out = {"messages": msgs, "data": c.data_messages}
        elif op == "data":
            deadline = time.monotonic() + req["seconds"]
            keep = req.get("keepalive", 3)
            next_keep = time.monotonic() + keep
            video = audio = keys = 0
            kinds, tags, sizes, times = [], set(), [], []
            with open(req["out"], "ab") as f:
                while time.monotonic() < deadline:
                    if req.get("until_video") and video >= req["until_video"] and audio >= req.get("until_audio", 0):
                        break
                    if time.monotonic() >= next_keep:
                        c.sendall(struct.pack("<III", 0x1021, 0, AUTO_ARG))
                        next_keep += keep
                    m = c.message(min(deadline, next_keep))
                    if m is None:
                        if c.eof:
                            break
                        continue
                    t, length, arg, body = m
                    if t != 0x1100 or len(body) < 16:
                        continue
                    tag, flen, ts, kind = struct.unpack("<IIII", body[:16])
                    if body[:4] == b"FSYS":
                        continue
                    if tag & 0xFF == 0x48 or tag & 0xFF in (0x49, 0x4A, 0x4B, 0x4C):
                        pass
                    if body[2:4] == b"AF":
                        audio += 1
                        continue
                    video += 1
                    tags.add(body[:4].hex())
                    if len(kinds) < 4:
                        kinds.append(kind)
                    keys += kind == 1
                    sizes.append(flen == len(body) - 16)
                    times.append(ts)
                    f.write(body[16:])
            out = {"video": video, "audio": audio, "keys": keys, "kinds": kinds, "tags": sorted(tags),
                   "sizes_ok": all(sizes), "eof": c.eof}
        elif op == "bytes":
            deadline = time.monotonic() + req.get("timeout", 10)
            c.fill(req["count"], deadline)
            out = {"hex": c.take(req["count"]).hex(), "eof": c.eof}
        elif op == "chunks":
            deadline = time.monotonic() + req.get("timeout", 10)
            sizes, got = [], len(c.buf)
            if c.buf:
                sizes.append(len(c.buf))
                c.buf = b""
            while got < req["total"] and time.monotonic() < deadline:
                c.s.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    chunk = c.s.recv(req["total"] - got)
                except socket.timeout:
                    break
                if not chunk:
                    c.eof = True
                    break
                sizes.append(len(chunk))
                got += len(chunk)
            out = {"sizes": sizes, "total": got}
        elif op == "closed":
            deadline = time.monotonic() + req.get("timeout", 5)
            start = time.monotonic()
            while not c.eof and time.monotonic() < deadline:
                c.fill(len(c.buf) + 1, deadline)
                c.buf = b""
            out = {"closed": c.eof, "after": time.monotonic() - start}
        elif op == "playback":
            # The messages of one playback until the end status or the end of the connection.
            deadline = time.monotonic() + req.get("timeout", 120)
            statuses, infos, video, audio, kinds = [], [], 0, 0, []
            segments, last_ts = [], None
            with open(req["out"], "wb") as f:
                while time.monotonic() < deadline:
                    m = c.message(deadline)
                    if m is None:
                        break
                    t, length, arg, body = m
                    if t == 0x1114:
                        statuses.append(struct.unpack("<i", body[:4])[0])
                        if statuses[-1] in (4, 6) or statuses[-1] > 7:
                            break
                    elif t == 0x1113:
                        infos.append(list(struct.unpack("<10i", body[:40])) + [body[40:72].hex(), body[72:104].hex()])
                    elif t == 0x1111:
                        tag, flen, ts, kind = struct.unpack("<4sIII", body[:16])
                        video += 1
                        if len(kinds) < 3:
                            kinds.append([kind, body[16:21].hex()])
                        if last_ts is None or ts < last_ts:
                            segments.append({"first_ts": ts, "frames": 0, "first_kind": kind})
                        segments[-1]["frames"] += 1
                        last_ts = ts
                        f.write(body[16:])
                    elif t == 0x1112:
                        audio += 1
            c.fill(1, time.monotonic() + 2)
            out = {"statuses": statuses, "infos": infos, "video": video, "audio": audio, "kinds": kinds,
                   "segments": segments, "eof": c.eof}
        elif op == "close":
            c.s.close()
            print(json.dumps({"ok": True}), flush=True)
            return
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
