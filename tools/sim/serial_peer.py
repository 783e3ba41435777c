#!/usr/bin/python3
"""Stand-in for a device at the far end of one of the camera's serial lines: the pan-tilt
microcontroller on /dev/ttyS2, or the USB bridge controller on /dev/ttyS3.

    serial_peer.py LINK LOG

It owns a pseudo-terminal whose other end is linked at LINK (e.g. $KRV_ROOT/dev/ttyS2), and
appends to LOG one line per event: "open" when the camera opens the line, "rx <hex bytes>"
for what it writes, "close" when it closes the line. It answers nothing (yet).
Ends on SIGTERM or SIGINT, removing the link.
"""
import os
import pty
import select
import signal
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
    with open(log_path, "a") as f:
        log(f, "ready %s" % link)
        while running[0]:
            try:
                events = poller.poll(100)
            except InterruptedError:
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


if __name__ == "__main__":
    main()
