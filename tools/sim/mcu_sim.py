#!/usr/bin/python3
"""Stand-in for the pan-tilt microcontroller at the far end of the camera's /dev/ttyS2.

    mcu_sim.py LINK LOG [options]

It owns a pseudo-terminal whose other end is linked at LINK (e.g. $KRV_ROOT/dev/ttyS2) and
plays the microcontroller's part:
  - the start-up exchange: the format report 81 0A 01 04 ff 00 FF once the camera opened the
    line (again whenever the camera's finish message comes before its Init Complete, and again
    from the start when the camera closed the line and opens it anew, as after its restart), the echo
    of the finish message 81 0A 04 05 02 FF, the answer to the speed query, then its own
    start-up notice 81 0A 11 AA FF;
  - a head that pans and tilts at the commanded speed toward the commanded position (drives,
    absolute and relative moves, home, presets), with position reports 71 .. FF while it moves
    (and at the rate 81 0A 11 78 01 rr FF asks for), the busy line (GPIO 156: "1" or "0" in
    $KRV_ROOT/sim/gpio/156, held high at least 100 ms per move) and, unless --no-notices, the
    notices 81 09 06 22 01 FF / 81 09 06 22 00 FF;
  - presets: stored with 81 01 04 3F 01 pp FF (pan, tilt, and the zoom and focus points of the
    lens block $KRV_ROOT/dev/sm_af_zoom_focus_value) and reported as 81 0A 11 17 ii zh zl fh fl
    hh hl vh vl FF (each value as two 7-bit halves, so no byte of the report is FF; pan and tilt
    are offset by 0x2000), cleared (81 0A 11 18 ii FF), cleared all, and taken back from the
    camera's own 81 0A 11 17 frames (its resend at start-up). Kept in a state file (--state,
    default $KRV_ROOT/sim/mcu_presets.json), as the microcontroller keeps them in its flash, so
    a new process over the same root still has them;
  - a recall (81 01 04 3F 02 pp FF and the longer forms) sends the lens back first, with
    81 01 04 47 07 0p 0q 0r 0s 0t 0u 0v 0w FF (zoom and focus point at zoom speed 7), then moves
    the head like an absolute move (busy line and notices included). A recall of a preset not
    stored logs "preset N not stored" and does nothing;
  - answers to the position, speed, preset-speed, type and language inquiries;
  - a freeze request 81 01 04 62 pp FF (02 freeze, 03 live) is sent back as it came, as the
    microcontroller asks the camera to apply it.
Positions are the camera's: signed 16-bit, 14.4 units per degree.

It appends one line per event to LOG: "<time> ready LINK", "open" and "close" when the camera
opens or closes the line, "rx <hex>" for every frame the camera wrote, "tx <hex>" for every
frame sent, "busy 1" / "busy 0".

A test drives it through a UNIX socket (--control, default $KRV_ROOT/sim/mcu_sim.sock): one
line per connection, answered with one JSON line:
    state                    {"pan", "tilt", "moving", "presets", "preset_speed",
                              "position_inquiries" (received so far), ...}
    send <hex bytes>         writes a frame to the camera
    position <pan> <tilt>    puts the head there at once (reported)
    silent on|off            stops or resumes every frame to the camera
    busy-stuck on|off        holds the busy line high whatever the head does, or frees it

Options for the error paths: --silent (never sends anything), --no-echo (answers the format
report but never opens the camera's interpreter), --report-delay S (waits S seconds before the
format report), --no-notices, --format N, --speeds PAN TILT.
Ends on SIGTERM or SIGINT, removing the link and the socket.
"""
import argparse
import json
import os
import pty
import select
import signal
import socket
import struct
import sys
import time
import tty

UNITS_PER_DEGREE = 14.4
PAN_LIMIT = int(170 * UNITS_PER_DEGREE)
TILT_MIN, TILT_MAX = int(-30 * UNITS_PER_DEGREE), int(90 * UNITS_PER_DEGREE)
DEGREES_PER_SPEED_STEP = 4.0  # speed 24 pans at 96 degrees a second
MIN_BUSY_S = 0.1
REPORT_PERIOD_S = 0.1
TICK_S = 0.02

FINISH = bytes.fromhex("810a040502ff")
SPEED_QUERY = bytes.fromhex("81090621ff")
INIT_COMPLETE = bytes.fromhex("9050ff")


def hexs(b):
    return " ".join("%02X" % v for v in b)


def nibbles(value):
    v = value & 0xFFFF
    return bytes([(v >> 12) & 0xF, (v >> 8) & 0xF, (v >> 4) & 0xF, v & 0xF])


def from_nibbles(b):
    v = ((b[0] & 0xF) << 12) | ((b[1] & 0xF) << 8) | ((b[2] & 0xF) << 4) | (b[3] & 0xF)
    return v - 0x10000 if v & 0x8000 else v


def halves(value):
    """A 14-bit value as two 7-bit bytes (never FF on the line)."""
    v = max(0, min(0x3FFF, value))
    return bytes([(v >> 7) & 0x7F, v & 0x7F])


def from_halves(hi, lo):
    return ((hi & 0x7F) << 7) | (lo & 0x7F)


class Axis:
    """One axis: a position that moves toward a target (or drives) at a speed in units/s."""

    def __init__(self, low, high):
        self.low, self.high = low, high
        self.pos = 0.0
        self.target = None  # a position, or None
        self.drive = 0      # -1, 0, +1 for a continuous drive
        self.rate = 0.0

    def moving(self):
        return self.drive != 0 or (self.target is not None and round(self.pos) != self.target)

    def step(self, dt):
        if self.drive:
            self.pos += self.drive * self.rate * dt
            if self.pos <= self.low or self.pos >= self.high:
                self.pos = max(self.low, min(self.high, self.pos))
                self.drive = 0
        elif self.target is not None:
            d = self.target - self.pos
            move = self.rate * dt
            if abs(d) <= move:
                self.pos = float(self.target)
                self.target = None
            else:
                self.pos += move if d > 0 else -move

    def go(self, target, rate):
        self.drive = 0
        self.target = max(self.low, min(self.high, int(target)))
        self.rate = max(rate, 1.0)

    def run(self, direction, rate):
        self.target = None
        self.drive = direction
        self.rate = max(rate, 1.0)

    def stop(self):
        self.drive = 0
        self.target = None


def units_per_s(speed):
    return max(1, speed) * DEGREES_PER_SPEED_STEP * UNITS_PER_DEGREE


class Mcu:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.fd = None
        self.silent = args.silent
        self.pan = Axis(-PAN_LIMIT, PAN_LIMIT)
        self.tilt = Axis(TILT_MIN, TILT_MAX)
        self.max_pan, self.max_tilt = args.speeds
        self.presets = {}  # number -> [pan, tilt, zoom, focus]
        self.preset_speed = (0, 0, 0)
        self.report_rate = 0
        self.last_report = 0.0
        self.busy = False
        self.busy_since = 0.0
        self.was_moving = False
        self.init_complete = False
        self.echoed = False
        self.finished = False
        self.echo_time = None
        self.report_due = None
        self.buffer = b""
        self.position_inquiries = 0
        root = args.root or os.environ.get("KRV_ROOT", "")
        self.gpio = os.path.join(root, "sim", "gpio", "156") if root else None
        self.lens = os.path.join(root, "dev", "sm_af_zoom_focus_value") if root else None
        self.state_file = args.state or (os.path.join(root, "sim", "mcu_presets.json") if root else None)
        self.load_presets()
        self.set_busy(False)

    # ---- the presets kept across restarts ----

    def load_presets(self):
        if not self.state_file or not os.path.exists(self.state_file):
            return
        try:
            with open(self.state_file) as f:
                kept = json.load(f)
            self.presets = {int(k): [int(x) for x in v] for k, v in kept["presets"].items()}
            self.log("presets loaded: %s" % " ".join(str(k) for k in sorted(self.presets)))
        except (OSError, ValueError, KeyError, TypeError) as e:
            self.log("presets not loaded: %s" % e)

    def save_presets(self):
        if not self.state_file:
            return
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        tmp = self.state_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"presets": {str(k): v for k, v in sorted(self.presets.items())}}, f)
        os.replace(tmp, self.state_file)

    # ---- the line ----

    def send(self, frame):
        if self.silent or self.fd is None:
            return
        os.write(self.fd, frame)
        self.log("tx " + hexs(frame))

    def received(self, data):
        self.buffer += data
        while b"\xff" in self.buffer:
            i = self.buffer.index(b"\xff")
            frame, self.buffer = self.buffer[:i + 1], self.buffer[i + 1:]
            self.log("rx " + hexs(frame))
            self.handle(frame)

    def opened(self, now):
        # A camera that opens the line (anew) starts its start-up exchange from the beginning.
        self.init_complete = self.echoed = self.finished = False
        self.echo_time = None
        self.buffer = b""
        self.report_due = now + self.args.report_delay

    # ---- the busy line and reports ----

    def set_busy(self, level):
        self.busy = level
        self.busy_since = time.monotonic()
        if getattr(self, "stuck", False):
            level = True  # a line stuck high stays high whatever the head does
        # Logged before the line changes, so whoever sees the edge finds it in the log already.
        self.log("busy %d" % (1 if level else 0))
        if self.gpio:
            os.makedirs(os.path.dirname(self.gpio), exist_ok=True)
            tmp = self.gpio + ".tmp"
            with open(tmp, "w") as f:
                f.write("1\n" if level else "0\n")
            os.replace(tmp, self.gpio)

    def moving(self):
        return self.pan.moving() or self.tilt.moving()

    def position_report(self):
        self.send(b"\x71" + nibbles(round(self.pan.pos)) + nibbles(round(self.tilt.pos)) + b"\xff")

    def start_move(self):
        if not self.busy:
            self.set_busy(True)
            if not self.args.no_notices:
                self.send(bytes.fromhex("8109062201ff"))

    def tick(self, now, dt):
        if self.report_due is not None and now >= self.report_due:
            self.report_due = None
            self.send(bytes([0x81, 0x0A, 0x01, 0x04, self.args.format, 0x00, 0xFF]))
        if self.echo_time is not None and not self.finished and now - self.echo_time > 0.3:
            self.send_finished()
        moving = self.moving()
        self.pan.step(dt)
        self.tilt.step(dt)
        period = REPORT_PERIOD_S if moving else (1.0 / self.report_rate if self.report_rate else None)
        if period and now - self.last_report >= period:
            self.last_report = now
            self.position_report()
        if self.was_moving and not self.moving():
            self.position_report()
        self.was_moving = self.moving()
        if self.busy and not self.moving() and now - self.busy_since >= MIN_BUSY_S:
            self.set_busy(False)
            if not self.args.no_notices:
                self.send(bytes.fromhex("8109062200ff"))

    # ---- frames from the camera ----

    def send_finished(self):
        if not self.finished:
            self.finished = True
            self.send(bytes.fromhex("810a11aaff"))

    def handle(self, f):
        n = len(f)
        if f == INIT_COMPLETE:
            self.init_complete = True
        elif f == FINISH:
            if not self.init_complete:
                self.report_due = time.monotonic()  # our report was missed: say it again
            elif not self.echoed and not self.args.no_echo:
                self.echoed = True
                self.send(FINISH)
                self.echo_time = time.monotonic()
        elif f == SPEED_QUERY:
            self.send(bytes([0x81, 0x09, 0x06, 0x21]) + bytes(divmod(self.max_pan, 16)) +
                      bytes(divmod(self.max_tilt, 16)) + b"\xff")
            if self.echoed:
                self.send_finished()
        elif f[:2] in (b"\x81\x01", b"\x82\x01") and f[2:4] == b"\x06\x01" and n in (9, 10):
            self.drive(f[-5], f[-4], f[-3], f[-2])
        elif f[:4] == b"\x81\x01\x06\x02" and n == 15:
            self.go(from_nibbles(f[6:10]), from_nibbles(f[10:14]), f[4], f[5])
        elif f[:4] == b"\x81\x01\x06\x03" and n == 15:
            self.go(self.pan.pos + from_nibbles(f[6:10]), self.tilt.pos + from_nibbles(f[10:14]), f[4], f[5])
        elif f[:4] == b"\x81\x0a\x11\x87" and n in (10, 11):
            self.pan.go(from_nibbles(f[n - 5:n - 1]), units_per_s(f[4] or self.max_pan))
            self.start_move()
        elif f in (bytes.fromhex("81010604ff"), bytes.fromhex("81010605ff")):
            self.go(0, 0, self.max_pan, self.max_tilt)
        elif f[:4] == b"\x81\x0a\x11\x81" and n == 6:
            axis, speed = (self.pan, self.max_pan) if f[4] == 0 else (self.tilt, self.max_tilt)
            axis.go(0, units_per_s(speed))
            self.start_move()
        elif f == bytes.fromhex("8109061201ff"):
            self.position_inquiries += 1
            self.send(bytes([0x81, 0x09, 0x06, 0x12]) + nibbles(round(self.pan.pos)) +
                      nibbles(round(self.tilt.pos)) + b"\x01\xff")
        elif f[:4] == b"\x81\x09\x06\x22" and n == 6:
            self.send(bytes.fromhex("81090622") + bytes([1 if self.moving() else 0]) + b"\xff")
        elif f[:5] == b"\x81\x0a\x11\x78\x01" and n == 7:
            self.report_rate = f[5]
        elif f[:4] == b"\x81\x01\x04\x62" and n == 6 and f[4] in (0x02, 0x03):
            self.send(f)
        else:
            self.handle_preset(f, n)

    def handle_preset(self, f, n):
        if f[:4] == b"\x81\x01\x04\x3f" and n == 7:
            op, number = f[4], f[5]
            if op == 1:
                self.store(number)
            elif op == 2:
                self.recall(number, None)
            elif op == 0:
                if self.presets.pop(number, None) is not None:
                    self.save_presets()
                self.send(bytes([0x81, 0x0A, 0x11, 0x18, number, 0xFF]))
        elif f[:5] == b"\x81\x01\x04\x3f\x02" and n == 10:
            self.recall(f[5], f[6])
        elif f[:6] == b"\x81\x01\x04\x3f\x02\x00" and n == 8:
            self.recall(f[6], None)
        elif f == bytes.fromhex("810a112600ff"):
            self.presets.clear()
            self.save_presets()
            self.send(f)
        elif f[:4] == b"\x81\x0a\x11\x17" and n == 14:
            self.presets[f[4]] = [from_halves(f[9], f[10]) - 0x2000, from_halves(f[11], f[12]) - 0x2000,
                                  from_halves(f[5], f[6]), from_halves(f[7], f[8])]
            self.save_presets()
            self.log("preset %d taken from the camera" % f[4])
        elif f[:4] == b"\x81\x01\x06\x01" and n == 6:
            self.preset_speed = (f[4], self.preset_speed[1], self.preset_speed[2])
        elif f[:4] == b"\x81\x0a\x11\x22" and n == 8:
            self.preset_speed = (f[4], f[5], f[6])
        elif f == bytes.fromhex("81091119ff"):
            self.send(b"\x81\x09\x11\x19" + bytes(self.preset_speed) + b"\xff")
        elif f == bytes.fromhex("81091121ff"):
            self.send(bytes.fromhex("8109112101ff"))
        elif f == bytes.fromhex("81091153ff"):
            self.send(bytes.fromhex("8109115300ff"))

    # ---- movements ----

    def drive(self, pan_speed, tilt_speed, pan_dir, tilt_dir):
        # Left (01) lowers the pan position, right (02) raises it; up (01) raises the tilt
        # position, down (02) lowers it; 03 holds the axis.
        for axis, speed, d, first in ((self.pan, pan_speed, pan_dir, -1), (self.tilt, tilt_speed, tilt_dir, 1)):
            if d in (1, 2):
                axis.run(first if d == 1 else -first, units_per_s(speed))
            else:
                axis.stop()
        if self.moving():
            self.start_move()

    def go(self, pan, tilt, pan_speed, tilt_speed):
        self.pan.go(pan, units_per_s(pan_speed))
        self.tilt.go(tilt, units_per_s(tilt_speed))
        self.start_move()  # even a move to where the head is pulses the busy line

    def store(self, number):
        zoom = focus = 0
        try:
            with open(self.lens, "rb") as f:
                zoom, focus = struct.unpack("<HH", f.read(4))
        except (OSError, TypeError, struct.error):
            pass
        pan, tilt = round(self.pan.pos), round(self.tilt.pos)
        zoom, focus = min(zoom, 0x3FFF), min(focus, 0x3FFF)  # what a report can carry
        self.presets[number] = [pan, tilt, zoom, focus]
        self.save_presets()
        self.send(bytes([0x81, 0x0A, 0x11, 0x17, number]) + halves(zoom) + halves(focus) +
                  halves(pan + 0x2000) + halves(tilt + 0x2000) + b"\xff")

    def recall(self, number, speed):
        if number not in self.presets:
            self.log("preset %d not stored" % number)
            return
        pan, tilt, zoom, focus = self.presets[number]
        self.log("preset %d recalled" % number)
        self.send(b"\x81\x01\x04\x47\x07" + nibbles(zoom) + nibbles(focus) + b"\xff")
        s = speed or self.preset_speed[0] or self.max_pan
        self.go(pan, tilt, min(s, self.max_pan), min(s, self.max_tilt))

    def state(self):
        return {"pan": round(self.pan.pos), "tilt": round(self.tilt.pos), "moving": self.moving(),
                "busy": self.busy, "presets": {str(k): v for k, v in self.presets.items()},
                "preset_speed": list(self.preset_speed), "report_rate": self.report_rate,
                "finished": self.finished, "position_inquiries": self.position_inquiries}

    def control(self, line):
        words = line.split()
        if not words:
            return {"error": "empty"}
        if words[0] == "state":
            return self.state()
        if words[0] == "send":
            self.send(bytes(int(x, 16) for x in words[1:]))
            return {"ok": True}
        if words[0] == "position" and len(words) == 3:
            self.pan.stop()
            self.tilt.stop()
            self.pan.pos, self.tilt.pos = float(int(words[1])), float(int(words[2]))
            self.position_report()
            return {"ok": True}
        if words[0] == "busy-stuck" and len(words) == 2:
            self.stuck = words[1] == "on"
            self.set_busy(self.busy)
            return {"ok": True}
        if words[0] == "silent" and len(words) == 2:
            self.silent = words[1] == "on"
            return {"ok": True}
        return {"error": "unknown command"}


def main():
    p = argparse.ArgumentParser(description="pan-tilt microcontroller stand-in")
    p.add_argument("link")
    p.add_argument("logfile")
    p.add_argument("--root", default=None, help="device root (default $KRV_ROOT)")
    p.add_argument("--control", default=None, help="UNIX control socket")
    p.add_argument("--state", default=None, help="preset state file (default $KRV_ROOT/sim/mcu_presets.json)")
    p.add_argument("--format", type=int, default=7, help="format code of the dial")
    p.add_argument("--speeds", type=int, nargs=2, default=[24, 20], metavar=("PAN", "TILT"))
    p.add_argument("--silent", action="store_true")
    p.add_argument("--no-echo", action="store_true")
    p.add_argument("--no-notices", action="store_true")
    p.add_argument("--report-delay", type=float, default=0.2)
    args = p.parse_args()

    master, slave = pty.openpty()
    tty.setraw(master)
    slave_name = os.ttyname(slave)
    os.close(slave)  # only the camera holds the slave open: a hang-up means it closed it
    if os.path.lexists(args.link):
        os.unlink(args.link)
    os.symlink(slave_name, args.link)
    root = args.root or os.environ.get("KRV_ROOT", "")
    control_path = args.control or (os.path.join(root, "sim", "mcu_sim.sock") if root else None)

    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    with open(args.logfile, "a") as logf:
        def log(text):
            logf.write("%.3f %s\n" % (time.time(), text))
            logf.flush()

        mcu = Mcu(args, log)
        server = None
        if control_path:
            if os.path.exists(control_path):
                os.unlink(control_path)
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(control_path)
            server.listen(8)
        log("ready %s" % args.link)
        poller = select.poll()
        poller.register(master, select.POLLIN)
        if server is not None:
            poller.register(server, select.POLLIN)  # a command is served at once
        opened = False
        last = time.monotonic()
        while running[0]:
            try:
                events = poller.poll(TICK_S * 1000)
            except InterruptedError:
                continue
            line_events = [ev for fd, ev in events if fd == master]
            hup = any(ev & select.POLLHUP for ev in line_events)
            data = b""
            if any(ev & select.POLLIN for ev in line_events):
                try:
                    data = os.read(master, 4096)
                except OSError:
                    data = b""
            now = time.monotonic()
            if (data or (not hup and not line_events)) and not opened:
                opened = True
                mcu.fd = master
                log("open")
                mcu.opened(now)
            if data:
                mcu.received(data)
            if hup:
                if opened:
                    opened = False
                    mcu.fd = None
                    log("close")
                time.sleep(0.05)  # nobody holds the line: poll reports the hang-up at once
            if server is not None:
                while select.select([server], [], [], 0)[0]:
                    conn, _ = server.accept()
                    with conn:
                        conn.settimeout(2)
                        try:
                            line = conn.makefile().readline()
                            conn.sendall((json.dumps(mcu.control(line)) + "\n").encode())
                        except (OSError, ValueError) as e:
                            log("control error: %s" % e)
            mcu.tick(now, now - last)
            last = now
        mcu.set_busy(False)
    if os.path.islink(args.link):
        os.unlink(args.link)
    if control_path and os.path.exists(control_path):
        os.unlink(control_path)


if __name__ == "__main__":
    sys.exit(main())
