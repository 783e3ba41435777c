#!/usr/bin/python3
"""SRT callers that complete the handshake with a listener and close at once, a few at a
time: `srt_churn.py HOST PORT ROUNDS CALLERS [vanish]`. A caller the listener's backlog refuses tries
again, as an attacker would. Prints one JSON line: how many callers connected and how many
never did. Uses the system's libsrt through ctypes."""
import ctypes
import ctypes.util
import json
import os
import socket
import struct
import sys
import threading
import time

LIB = ctypes.CDLL(ctypes.util.find_library("srt-gnutls") or "libsrt-gnutls.so.1.5")
LIB.srt_getlasterror_str.restype = ctypes.c_char_p
SRTO_CONNTIMEO = 36


def sockaddr(host, port):
    # struct sockaddr_in: family, port (network order), address, padding
    return struct.pack("=H", socket.AF_INET) + struct.pack("!H", port) + socket.inet_aton(host) + b"\0" * 8


def call(host, port, results, tries=100, vanish=False):
    """One caller: connects (again, when the listener's backlog refused it, up to tries times)
    and closes as soon as the handshake is done, or (vanish) keeps the socket to go away
    without a word."""
    for _ in range(tries):
        s = LIB.srt_create_socket()
        timeout = ctypes.c_int(3000)
        LIB.srt_setsockflag(s, SRTO_CONNTIMEO, ctypes.byref(timeout), ctypes.sizeof(timeout))
        addr = ctypes.create_string_buffer(sockaddr(host, port), 16)
        ok = LIB.srt_connect(s, addr, 16) != -1
        if not (ok and vanish):
            LIB.srt_close(s)
        if ok:
            results.append(True)
            return
        time.sleep(0.05)
    results.append(False)


def main():
    host, port, rounds, callers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    vanish = sys.argv[5:] == ["vanish"]
    LIB.srt_startup()
    results = []
    for _ in range(rounds):
        threads = [threading.Thread(target=call, args=(host, port, results, 100, vanish)) for _ in range(callers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    print(json.dumps({"connected": sum(results), "refused": len(results) - sum(results)}), flush=True)
    if vanish:
        os._exit(0)  # no shutdown message reaches the listener
    LIB.srt_cleanup()


if __name__ == "__main__":
    main()
