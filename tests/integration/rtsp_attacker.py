#!/usr/bin/python3
"""Hostile RTSP clients for the integration tests, run in the client namespace.

    rtsp_attacker.py slow CAMERA SOURCE COUNT   COUNT connections from SOURCE: half send
                                                nothing, half a request one byte at a time;
                                                each one the camera closes is opened again.
    rtsp_attacker.py flood CAMERA SOURCE COUNT  COUNT threads, each sending DESCRIBE without
                                                credentials on new connection after new
                                                connection.
    rtsp_attacker.py halfopen CAMERA SOURCES COUNT
                                                COUNT connections, spread over the addresses
                                                SOURCES (separated by commas), each sending
                                                half a request; each one the camera closes is
                                                opened again at once.
    rtsp_attacker.py idle CAMERA SOURCES COUNT  the same with connections that send nothing.
    rtsp_attacker.py options CAMERA SOURCES COUNT
                                                the same with connections that send one whole
                                                OPTIONS request and then nothing.
    rtsp_attacker.py connclose CAMERA SOURCES COUNT
                                                COUNT connections one after another, spread
                                                over SOURCES, each closed as soon as it is
                                                connected: a third with a reset, a third
                                                after half a request line.
                                                Prints the JSON summary when done.

Prints "ready" once the connections are under way (halfopen, idle and options also print
"churning" once the camera has closed twice COUNT of them), runs until standard input closes,
then prints a JSON summary.
"""
import json
import select
import socket
import sys
import threading
import time

TRICKLE = b"OPTIONS rtsp://camera/1 RTSP/1.0\r\nCSeq: 1\r\n"


def connect_from(source, camera):
    """A non-blocking socket from source whose connection to the camera is under way."""
    s = socket.socket()
    s.bind((source, 0))
    s.setblocking(False)
    s.connect_ex((camera, 554))
    return s


def slow(camera, source, count):
    conns = {}
    stats = {"opened": 0, "closed_by_camera": 0}

    def open_one(kind):
        s = connect_from(source, camera)
        conns[s] = {"kind": kind, "pos": 0, "next": time.monotonic() + 0.3}
        stats["opened"] += 1

    for i in range(count):
        open_one("silent" if i % 2 == 0 else "slow")
    print("ready", flush=True)
    reopen = []
    while True:
        r, _, _ = select.select([sys.stdin] + list(conns), [], [], 0.1)
        if sys.stdin in r:
            break
        now = time.monotonic()
        for s in r:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                kind = conns.pop(s)["kind"]
                s.close()
                stats["closed_by_camera"] += 1
                reopen.append((now + 0.5, kind))
        for s, c in list(conns.items()):
            if c["kind"] == "slow" and now >= c["next"]:
                c["next"] = now + 0.3
                try:
                    s.send(TRICKLE[c["pos"] % len(TRICKLE):][:1])
                    c["pos"] += 1
                except OSError:
                    pass
        due = [k for t, k in reopen if t <= now]
        reopen = [(t, k) for t, k in reopen if t > now]
        for kind in due:
            open_one(kind)
    for s in conns:
        s.close()
    return stats


def halfopen(camera, sources, count, first=TRICKLE):
    sources = sources.split(",")
    conns = {}  # socket: [source, whether it connected and sent its half request]
    stats = {"opened": 0, "closed_by_camera": 0}

    def open_one(source):
        conns[connect_from(source, camera)] = [source, False]
        stats["opened"] += 1

    for i in range(count):
        open_one(sources[i % len(sources)])
    print("ready", flush=True)
    while True:
        connecting = [s for s, c in conns.items() if not c[1]]
        r, w, _ = select.select([sys.stdin] + [s for s, c in conns.items() if c[1]], connecting, [], 0.1)
        if sys.stdin in r:
            break
        for s in w:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                try:
                    if first:
                        s.send(first)
                    conns[s][1] = True
                    continue
                except OSError:
                    pass
            source = conns.pop(s)[0]
            s.close()
            open_one(source)
        for s in r:
            if s is sys.stdin:
                continue
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                source = conns.pop(s)[0]
                s.close()
                stats["closed_by_camera"] += 1
                if stats["closed_by_camera"] == 2 * count:
                    print("churning", flush=True)
                open_one(source)
    for s in conns:
        s.close()
    return stats


def idle(camera, sources, count):
    return halfopen(camera, sources, count, first=b"")


def options(camera, sources, count):
    return halfopen(camera, sources, count, first=TRICKLE + b"\r\n")


def connclose(camera, sources, count):
    sources = sources.split(",")
    stats = {"connected": 0, "failed": 0}
    print("ready", flush=True)
    for i in range(count):
        s = socket.socket()
        try:
            s.bind((sources[i % len(sources)], 0))
            s.settimeout(5)
            s.connect((camera, 554))
            if i % 3 == 1:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            elif i % 3 == 2:
                s.send(TRICKLE[:20])
            stats["connected"] += 1
        except OSError:
            stats["failed"] += 1
        s.close()
    return stats


def flood(camera, source, count):
    stop = threading.Event()
    stats = {"requests": 0, "challenges": 0}
    lock = threading.Lock()

    def run():
        while not stop.is_set():
            try:
                with socket.socket() as s:
                    s.bind((source, 0))
                    s.settimeout(5)
                    s.connect((camera, 554))
                    s.sendall(b"DESCRIBE rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n" % camera.encode())
                    reply = s.recv(1024)
                with lock:
                    stats["requests"] += 1
                    stats["challenges"] += reply.startswith(b"RTSP/1.0 401")
            except OSError:
                time.sleep(0.01)

    threads = [threading.Thread(target=run) for _ in range(count)]
    for t in threads:
        t.start()
    print("ready", flush=True)
    sys.stdin.read()
    stop.set()
    for t in threads:
        t.join()
    return stats


def main():
    mode, camera, source, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    stats = {"slow": slow, "flood": flood, "halfopen": halfopen, "idle": idle,
             "options": options, "connclose": connclose}[mode](camera, source, count)
    print(json.dumps(stats), flush=True)


if __name__ == "__main__":
    main()
