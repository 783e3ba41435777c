#!/usr/bin/python3
"""Stand-in for a device at the far end of one of the camera's serial lines: the pan-tilt
microcontroller on /dev/ttyS2, or the USB bridge controller on /dev/ttyS3.

    serial_peer.py LINK LOG

It owns a pseudo-terminal whose other end is linked at LINK (e.g. $KRV_ROOT/dev/ttyS2), and
appends to LOG one line per event: "open" when the camera opens the line, "rx <hex bytes>"
for what it writes, "close" when it closes the line. It answers nothing by itself; every
datagram sent to the UNIX datagram socket LOG.sock is written to the line as it is (logged
"tx <hex bytes>"), so a test can speak as the far end.
Ends on SIGTERM or SIGINT, removing the link and the socket.
"""
import os
import pty
import select
import signal
import socket
import sys
import time
import tty


def log(f, text):
    f.write("%.3f %s\n" % (time.time(), text))
    f.flush()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    link, log_path = sys.argv[1], sys.argv[2]
    master, slave = pty.openpty()
    tty.setraw(master)
    slave_name = os.ttyname(slave)
    # Only the camera holds the slave open, so a hang-up on the master means it closed it.
    os.close(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(slave_name, link)

    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    opened = False
    poller = select.poll()
    poller.register(master, select.POLLIN)
    sock_path = log_path + ".sock"
    if os.path.exists(sock_path):
        os.unlink(sock_path)
    sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sender.bind(sock_path)
    poller.register(sender.fileno(), select.POLLIN)
    with open(log_path, "a") as f:
        log(f, "ready %s" % link)
        while running[0]:
            try:
                events = poller.poll(100)
            except InterruptedError:
                continue
            if any(fd == sender.fileno() for fd, _ in events):
                frame = sender.recv(4096)
                if frame:
                    os.write(master, frame)
                    log(f, "tx " + frame.hex(" "))
                events = [(fd, ev) for fd, ev in events if fd != sender.fileno()]
                if not events:
                    continue
            hup = any(ev & select.POLLHUP for _, ev in events)
            data = b""
            if any(ev & select.POLLIN for _, ev in events):
                try:
                    data = os.read(master, 4096)
                except OSError:
                    data = b""
            if data:
                if not opened:
                    opened = True
                    log(f, "open")
                log(f, "rx " + data.hex(" "))
            if hup:
                if opened:
                    opened = False
                    log(f, "close")
                time.sleep(0.05)  # nobody holds the line: poll reports the hang-up at once
            elif not opened and not events:
                # The camera opened the line but has not written yet.
                opened = True
                log(f, "open")
    if os.path.islink(link):
        os.unlink(link)
    sender.close()
    if os.path.exists(sock_path):
        os.unlink(sock_path)


if __name__ == "__main__":
    main()
