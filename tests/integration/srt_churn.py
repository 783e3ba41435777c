#!/usr/bin/python3
"""SRT callers that complete the handshake with a listener and close at once, a few at a
time: `srt_churn.py HOST PORT ROUNDS CALLERS`. A caller the listener's backlog refuses tries
again, as an attacker would. Prints one JSON line: how many callers connected and how many
never did. Uses the system's libsrt through ctypes."""
import ctypes
import ctypes.util
import json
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


def call(host, port, results, tries=100):
    """One caller: connects (again, when the listener's backlog refused it, up to tries times)
    and closes as soon as the handshake is done."""
    for _ in range(tries):
        s = LIB.srt_create_socket()
        timeout = ctypes.c_int(3000)
        LIB.srt_setsockflag(s, SRTO_CONNTIMEO, ctypes.byref(timeout), ctypes.sizeof(timeout))
        addr = ctypes.create_string_buffer(sockaddr(host, port), 16)
        ok = LIB.srt_connect(s, addr, 16) != -1
        LIB.srt_close(s)
        if ok:
            results.append(True)
            return
        time.sleep(0.05)
    results.append(False)


def main():
    host, port, rounds, callers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    LIB.srt_startup()
    results = []
    for _ in range(rounds):
        threads = [threading.Thread(target=call, args=(host, port, results)) for _ in range(callers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    LIB.srt_cleanup()
    print(json.dumps({"connected": sum(results), "refused": len(results) - sum(results)}))


if __name__ == "__main__":
    main()
