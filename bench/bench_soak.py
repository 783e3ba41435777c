#!/usr/bin/python3
"""What camcored costs at rest and with viewers over time: its resident memory at intervals
and the slope of it after a settling time, and the CPU and wake-ups per thread over the last
window. Run it in a network namespace of its own, from the checkout, with the build in ./build
(or KRV_BUILD):

    scripts/netns-run /usr/bin/python3 bench/bench_soak.py [--minutes 15] [--settle 5]
        [--interval 30] [--window 30] [--viewers] [--churn 20] [--cpus 2,3] [--viewer-cpus 4]

- The simulated camera starts as the integration tests start it (a fresh device root, the
  microcontroller and USB-side stand-ins on their lines), at its real periods (--delay-scale
  shortens every timed wait, start-up and periodic loops alike, so wake-ups rise with it) and
  with the simulated driver playing a pre-encoded loop (IAVSIM_ENCODE=loop), so that its
  encoder threads cost next to nothing once the loop is made.
- Every --interval seconds a line: minutes since start, RSS, and RSS without the simulated
  driver's bitstream buffer (a 32 MiB ring shared with the driver stand-in, mapped twice in
  the process, that fills once; on the camera it is the driver's memory).
- At the end: the slope of both over the samples taken after --settle minutes (least squares,
  MB per hour), then the CPU (% of one core) and wake-ups per second (voluntary plus
  involuntary context switches) of every thread over the last --window seconds, the busiest
  first, and the totals.
- --viewers: viewers connect and leave all along, each for --churn seconds, one after the
  other in a cycle: RTSP over TCP and over UDP (ffmpeg), the WebSocket live view (a raw
  client on port 4567) and an SRT caller (ffmpeg) on the listener.
- --cpus pins camcored (and the stand-ins) to those CPUs, --viewer-cpus the viewers; on a
  shared machine pick CPUs that others do not load.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
os.environ.setdefault("KRV_BUILD", os.path.join(SOURCE, "build"))
os.environ.setdefault("KRV_SOURCE", SOURCE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
import krvtest  # noqa: E402  (device roots and programs, as the integration tests start them)

HZ = os.sysconf("SC_CLK_TCK")
FFMPEG = "/usr/bin/ffmpeg"


def rss_kb(pid):
    """(RSS, RSS without the driver stand-in's bitstream buffer) in kB."""
    total = bsb = 0
    name = ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                parts = line.split()
                name = parts[5] if len(parts) > 5 else ""
            elif first == "Rss:":
                kb = int(line.split()[1])
                total += kb
                if "iav_bsb" in name:
                    bsb += kb
    return total, total - bsb


def threads(pid):
    """{tid: (name, CPU ticks, context switches)}."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
        out[tid] = (name, int(fields[11]) + int(fields[12]), switches)
    return out


def process_ticks(pid):
    """CPU ticks of the whole process (its live and ended threads), from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def slope_mb_per_h(samples):
    """Least-squares slope of (seconds, kB) samples, in MB per hour."""
    n = len(samples)
    if n < 2:
        return float("nan")
    mx = sum(t for t, _ in samples) / n
    my = sum(v for _, v in samples) / n
    sxx = sum((t - mx) ** 2 for t, _ in samples)
    if sxx == 0:
        return float("nan")
    sxy = sum((t - mx) * (v - my) for t, v in samples)
    return sxy / sxx * 3600 / 1024


class Viewers:
    """Viewers that connect and leave in turn until stopped; counts the sessions that got data."""

    def __init__(self, churn, cpus):
        self.churn = churn
        self.cpus = cpus
        self.stop = threading.Event()
        self.sessions = {}
        self.thread = threading.Thread(target=self.run, daemon=True)

    def argv(self, argv):
        return (["taskset", "-c", self.cpus] if self.cpus else []) + argv

    def ffmpeg(self, url, extra):
        p = subprocess.Popen(self.argv([FFMPEG, "-nostdin", "-loglevel", "error"] + extra +
                                       ["-i", url, "-t", str(self.churn), "-f", "null", "-"]),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            p.wait(self.churn + 20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        return p.returncode == 0

    def websocket(self):
        got = 0
        end = time.monotonic() + self.churn
        try:
            with socket.create_connection(("127.0.0.1", 4567), timeout=5) as s:
                s.sendall(b"GET /first HTTP/1.1\r\nHost: 127.0.0.1:4567\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          b"Sec-WebSocket-Version: 13\r\n\r\n")
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = s.recv(4096)
                    if not chunk:
                        return False
                    head += chunk
                got = len(head) - head.index(b"\r\n\r\n") - 4
                # Then a first text message ("hello", masked as a client's must be) starts the frames.
                mask = os.urandom(4)
                s.sendall(bytes([0x81, 0x80 | 5]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(b"hello")))
                s.settimeout(2)
                while time.monotonic() < end and not self.stop.is_set():
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += len(chunk)
        except OSError:
            pass
        return got > 10000

    def run(self):
        kinds = (("rtsp-tcp", lambda: self.ffmpeg("rtsp://127.0.0.1/1", ["-rtsp_transport", "tcp"])),
                 ("rtsp-udp", lambda: self.ffmpeg("rtsp://127.0.0.1/1", ["-rtsp_transport", "udp"])),
                 ("websocket", self.websocket),
                 ("srt", lambda: self.ffmpeg("srt://127.0.0.1:1225?mode=caller", [])))
        while not self.stop.is_set():
            for name, view in kinds:
                if self.stop.is_set():
                    break
                ok = view()
                done, good = self.sessions.get(name, (0, 0))
                self.sessions[name] = (done + 1, good + (1 if ok else 0))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--minutes", type=float, default=15, help="length of the run")
    ap.add_argument("--settle", type=float, default=5, help="minutes before the slope counts")
    ap.add_argument("--interval", type=float, default=30, help="seconds between RSS samples")
    ap.add_argument("--window", type=float, default=30, help="seconds of the per-thread window at the end")
    ap.add_argument("--viewers", action="store_true", help="viewers connect and leave all along")
    ap.add_argument("--churn", type=float, default=20, help="seconds each viewer stays")
    ap.add_argument("--cpus", default="", help="CPUs for camcored, e.g. 2,3")
    ap.add_argument("--viewer-cpus", default="", help="CPUs for the viewers")
    ap.add_argument("--delay-scale", default="1",
                    help="KRV_DELAY_SCALE of the camera (below 1 every timed loop runs that much faster)")
    args = ap.parse_args()
    # Stopped from outside (also when started in the background, where SIGINT is ignored),
    # the run still ends the camera and removes its root.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, signal.default_int_handler)

    root = krvtest.Root(prefix="krvsoak.")
    procs = []

    def start(argv, name, env=None):
        pin = ["taskset", "-c", args.cpus] if args.cpus else []
        p = krvtest.Proc(pin + argv, root, name=name, env=env)
        procs.append(p)
        return p

    viewers = None
    try:
        # The factory settings in place, as the integration tests of the running camera do.
        backup = os.path.join(SOURCE, "factory", "conf_backup")
        for name in os.listdir(backup):
            with open(os.path.join(backup, name)) as f:
                root.write("/data/" + name, f.read())
        root.write("/home/conf_copy_file", "")
        tools = os.path.join(SOURCE, "tools", "sim")
        start(["/usr/bin/python3", os.path.join(tools, "mcu_sim.py"), root.path("/dev/ttyS2"),
               root.path("/sim/mcu.log")], "mcu")
        krvtest.wait_log(root.path("/sim/mcu.log"), r"ready", timeout=10)
        start(["/usr/bin/python3", os.path.join(tools, "serial_peer.py"), root.path("/dev/ttyS3"),
               root.path("/sim/usbside.log")], "usbside")
        krvtest.wait_log(root.path("/sim/usbside.log"), r"ready", timeout=10)
        cam = start([os.path.join(krvtest.BIN, "camcored")], "camcored",
                    env={"KRV_DELAY_SCALE": args.delay_scale, "IAVSIM_ENCODE": "loop"})
        krvtest.wait_port(554, timeout=180)
        t0 = time.monotonic()
        print("camcored pid %d, root %s; %s; %.0f min, slope after %.0f min" %
              (cam.pid, root.dir, "viewers connecting and leaving every %.0f s" % args.churn
               if args.viewers else "no viewer", args.minutes, args.settle))
        sys.stdout.flush()
        if args.viewers:
            viewers = Viewers(args.churn, args.viewer_cpus)
            viewers.thread.start()
        end = t0 + args.minutes * 60
        window_start = max(t0, end - args.window)
        samples, samples_nobsb = [], []
        before = None
        next_sample = t0
        print("%8s %10s %16s" % ("min", "RSS kB", "RSS-bsb kB"))
        while True:
            now = time.monotonic()
            if before is None and now >= window_start:
                before = (threads(cam.pid), now, process_ticks(cam.pid))
            if now >= next_sample:
                total, nobsb = rss_kb(cam.pid)
                print("%8.1f %10d %16d" % ((now - t0) / 60, total, nobsb))
                sys.stdout.flush()
                if now - t0 >= args.settle * 60:
                    samples.append((now - t0, total))
                    samples_nobsb.append((now - t0, nobsb))
                next_sample += args.interval
            if now >= end:
                break
            if not cam.running():
                print("camcored ended early")
                return 1
            time.sleep(max(0.05, min(next_sample, end, window_start if before is None else end) - now))
        after = (threads(cam.pid), time.monotonic(), process_ticks(cam.pid))
        print("RSS slope after %.0f min: %.2f MB/h (without the bitstream buffer: %.2f MB/h), %d samples" %
              (args.settle, slope_mb_per_h(samples), slope_mb_per_h(samples_nobsb), len(samples)))
        dt = after[1] - before[1]
        rows = []
        for tid, (name, ticks, sw) in after[0].items():
            if tid in before[0]:
                _, t_ticks, t_sw = before[0][tid]
                rows.append(((sw - t_sw) / dt, (ticks - t_ticks) / HZ / dt * 100, name, tid))
        rows.sort(reverse=True)
        print("per thread over the last %.0f s (wake-ups/s, %% of a core):" % dt)
        for wake, cpu, name, tid in rows:
            if wake >= 0.5 or cpu >= 0.05:
                print("  %8.1f %7.2f  %s (%s)" % (wake, cpu, name, tid))
        print("total: %.0f wake-ups/s, %.2f %% of a core, %d threads" %
              (sum(r[0] for r in rows), sum(r[1] for r in rows), len(rows)))
        print("process: %.2f %% of a core (/proc/%d/stat)" % ((after[2] - before[2]) / HZ / dt * 100, cam.pid))
        if viewers:
            print("viewer sessions (started, got data): " +
                  ", ".join("%s %d/%d" % (k, v[0], v[1]) for k, v in sorted(viewers.sessions.items())))
        return 0
    finally:
        if viewers:
            viewers.stop.set()
        for p in reversed(procs):
            p.stop()
        krvtest.kill_root_processes(root)
        root.remove()


if __name__ == "__main__":
    sys.exit(main())
