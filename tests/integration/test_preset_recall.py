"""Presets as a controller uses them: camcored with the microcontroller stand-in
(tools/sim/mcu_sim.py) on its serial line and the autofocus stand-in as its autofocus program,
driven over UDP 1259 and VISCA over IP from the client namespace. A preset stored at a pan,
tilt, zoom and focus comes back with one completion, before and after both programs restart;
a new microcontroller takes the presets from the camera; the focus mode survives a restart;
edge presets, a preset never stored and a recall interrupted by a drive leave nobody waiting."""
import contextlib
import os
import random
import re
import resource
import signal
import struct
import subprocess
import time

import krvtest
from camera import CameraTest, MCU_SIM
from test_net_command import Client

PRESET_STATE = "/sim/mcu_presets.json"
ACK = r"90 4[12] FF"
DONE = r"90 5[12] FF"
NOT_EXECUTABLE = r"90 6[12] 41 FF"


@contextlib.contextmanager
def descriptors_exhausted(pid):
    """The process's descriptor limit lowered to its lowest free descriptor number, so that it
    can open no other. Only descriptors seen open in every one of a few looks count as used, so
    that one a thread holds for a moment (a file being read) leaves no free number below the
    limit."""
    old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    used = None
    for _ in range(3):
        now = {int(n) for n in os.listdir("/proc/%d/fd" % pid)}
        used = now if used is None else used & now
        time.sleep(0.02)
    lowest_free = next(n for n in range(len(used) + 1) if n not in used)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, old[1]))
    try:
        yield
    finally:
        resource.prlimit(pid, resource.RLIMIT_NOFILE, old)


def nibbles(value):
    v = value & 0xFFFF
    return " ".join("%02X" % ((v >> s) & 0xF) for s in (12, 8, 4, 0))


def from_nibbles(words):
    v = 0
    for w in words:
        v = (v << 4) | (int(w, 16) & 0xF)
    return v - 0x10000 if v & 0x8000 else v


class Controller:
    """A VISCA controller in the client namespace; over VISCA over IP it wraps each frame in the
    8-byte header and takes it off the answers again."""

    def __init__(self, mode):
        self.mode = mode
        self.seq = 0
        self.client = Client(mode, 52381 if mode == "visca-ip" else 1259)

    def ask(self, frame, replies=1, timeout=None):
        if self.mode == "visca-ip" and frame:
            self.seq += 1
            payload = frame.split()
            kind = "01 10" if payload[1] == "09" else "01 00"
            frame = "%s 00 %02X %s %s" % (kind, len(payload), " ".join(
                "%02X" % b for b in self.seq.to_bytes(4, "big")), frame)
        count = str(replies) if timeout is None else "%d@%g" % (replies, timeout)
        got = self.client.ask(frame, count)
        if self.mode == "visca-ip":
            got = [g[24:] for g in got]
        return got

    def close(self):
        self.client.close()


class PresetTest(CameraTest):
    mcu_args = ["--format", "7"]

    def setUp(self):
        krvtest.TestCase.setUp(self)
        # The camera starts /home/autofocus itself: the stand-in, with a quick lens.
        os.rename(self.root.path("/home/autofocus"), self.root.path("/sim/autofocus_standin"))
        self.root.write("/home/autofocus", '#!/bin/sh\nexec /usr/bin/python3 "$KRV_ROOT/sim/autofocus_standin" '
                        '--travel 1 "$@"\n', 0o755)
        self.usb_side = self.start_peer("ttyS3", "usbside")
        self.mcu_runs = 0
        self.start_mcu_run()

    # ---- the programs ----

    def start_mcu_run(self):
        self.mcu_runs += 1
        self.mcu = self.root.path("/sim/mcu%d.log" % self.mcu_runs)
        self.mcu_proc = self.start(["/usr/bin/python3", MCU_SIM, self.root.path("/dev/ttyS2"), self.mcu]
                                   + self.mcu_args, name="mcu%d" % self.mcu_runs)
        krvtest.wait_log(self.mcu, r"ready", timeout=10)

    def mcu_log(self):
        with open(self.mcu) as f:
            return f.read()

    def count(self, pattern):
        return len(re.findall(pattern, self.syslog()))

    def bring_up(self):
        """camcored up to where it takes network commands: the microcontroller's start-up
        notice handled and the autofocus program's first lens stop taken."""
        finished, stops = self.count(r"arm finish init, last instruction"), self.count(r"init_vo is ok")
        self.start_camera()
        krvtest.wait_until(lambda: self.count(r"arm finish init, last instruction") > finished, 20,
                           "the microcontroller's start-up notice")
        krvtest.wait_until(lambda: self.count(r"init_vo is ok") > stops, 20, "the first lens stop")
        krvtest.wait_port(1259, udp=True)
        krvtest.wait_port(52381, udp=True)

    def autofocus_pids(self):
        pids = []
        for pid in krvtest.root_processes(self.root):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"autofocus_standin" in f.read():
                        pids.append(pid)
            except OSError:
                pass
        return pids

    def restart(self, new_microcontroller=False):
        """Stops camcored, its autofocus program and the microcontroller stand-in, and starts
        them again over the same root. A new microcontroller starts without its presets, and
        the camera is asked to hand them over (/home/preset_sync_flag)."""
        self.camera.stop()
        for pid in self.autofocus_pids():
            os.kill(pid, signal.SIGTERM)
        krvtest.wait_until(lambda: not self.autofocus_pids(), 10, "the autofocus program gone")
        self.mcu_proc.stop()
        if new_microcontroller:
            os.remove(self.root.path(PRESET_STATE))
            self.root.write("/home/preset_sync_flag", "")
        self.start_mcu_run()
        self.bring_up()

    def controller(self, mode):
        c = Controller(mode)
        self.addCleanup(c.close)
        return c

    # ---- moves and read-backs ----

    def done(self, c, frame, timeout=None):
        got = c.ask(frame, 2, timeout)
        self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, DONE), frame)

    def move(self, c, pan, tilt, zoom, focus=None):
        self.done(c, "81 01 06 02 18 14 %s %s FF" % (nibbles(pan), nibbles(tilt)))
        self.done(c, "81 01 04 47 %s FF" % nibbles(zoom))
        if focus is not None:
            self.done(c, "81 01 04 48 %s FF" % nibbles(focus))

    def values(self, c):
        """(pan, tilt, zoom, focus) as the camera answers its inquiries."""
        pt = c.ask("81 09 06 12 FF")
        self.assertRegex(pt[0], r"^90 50 (0. ){8}FF$")
        words = pt[0].split()
        zoom, focus = c.ask("81 09 04 47 FF"), c.ask("81 09 04 48 FF")
        for answer in (zoom, focus):
            self.assertRegex(answer[0], r"^90 50 (0. ){4}FF$")
        return (from_nibbles(words[2:6]), from_nibbles(words[6:10]), from_nibbles(zoom[0].split()[2:6]),
                from_nibbles(focus[0].split()[2:6]))

    def settled(self, c):
        """The values once the lens has stopped searching (auto focus moves after a zoom)."""
        last = None
        deadline = time.monotonic() + krvtest.slow(10)
        while time.monotonic() < deadline:
            now = self.values(c)
            if now == last:
                return now
            last = now
            time.sleep(0.3)
        self.fail("the lens never settled: %s" % (last,))

    def store(self, c, preset):
        self.done(c, "81 01 04 3F 01 %02X FF" % preset)
        krvtest.wait_log(self.mcu, r"tx 81 0A 11 17 %02X " % preset)
        krvtest.wait_until(lambda: re.search(r"preset_index:%d\b(.|\n)*ret: 10244" % preset, self.syslog()), 5,
                           "the preset table written")

    def recall(self, c, preset):
        """The recall: ACK at once, then exactly one completion."""
        got = c.ask("81 01 04 3F 02 %02X FF" % preset, 2, timeout=10)
        self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, DONE))
        self.assertEqual(c.ask("", 0), [])  # no second completion

    # ---- tests ----

    def test_recall_brings_back_all_four_values_and_survives_a_restart(self):
        self.bring_up()
        udp, vip = self.controller("udp"), self.controller("visca-ip")
        self.done(udp, "81 01 04 38 03 FF")  # manual focus: the focus point is the stored one
        self.move(udp, 720, 144, 10646, 0x0700)
        stored = self.values(udp)
        self.assertEqual(stored, (720, 144, 10646, 0x0700))
        self.store(vip, 1)

        self.move(udp, -300, -100, 0, 0x0300)
        self.assertEqual(self.values(udp), (-300, -100, 0, 0x0300))
        self.recall(vip, 1)
        self.assertEqual(self.values(udp), stored)
        self.assertIn("preset 1 recalled", self.mcu_log())
        self.assertEqual(vip.ask("81 09 04 38 FF"), ["90 50 03 FF"])

        vip.close()  # the next controller takes port 52381
        self.restart()
        self.assertIn("presets loaded: 1", self.mcu_log())
        udp, vip = self.controller("udp"), self.controller("visca-ip")
        self.assertEqual(udp.ask("81 09 04 38 FF"), ["90 50 03 FF"])  # still manual
        self.assertEqual(vip.ask("81 09 04 38 FF"), ["90 50 03 FF"])
        self.move(udp, -300, -100, 0, 0x0300)
        self.recall(udp, 1)
        self.assertEqual(self.values(vip), stored)
        self.assertNotIn("not stored", self.mcu_log())
        # Each completion came from the stops themselves, not from the still-head watch.
        self.assertNotIn("without its stops", self.syslog())
        self.assertEqual(self.count(r"!!!pt reply|### reply"), 2)

    def test_a_new_microcontroller_takes_the_presets_from_the_camera(self):
        self.bring_up()
        udp = self.controller("udp")
        self.assertEqual(udp.ask("81 09 04 38 FF"), ["90 50 02 FF"])  # auto focus
        self.move(udp, -500, 200, 4000)
        at_zero = self.settled(udp)
        self.store(udp, 0)
        self.move(udp, 1000, -50, 12000)
        at_three = self.settled(udp)
        self.store(udp, 3)
        self.assertEqual(len(self.root.read("/data/preset_info.dat", binary=True)), 10244)

        self.restart(new_microcontroller=True)
        log = self.mcu_log()
        self.assertNotIn("presets loaded", log)
        # The camera resends both presets, preset 0 first, then recalls preset 0.
        krvtest.wait_log(self.mcu, r"rx 81 01 04 3F 02 00 FF", timeout=10)
        sync = [l.split(None, 2)[2] for l in self.mcu_log().splitlines()
                if " rx 81 0A 11 17 " in l or " rx 81 01 04 3F 02 00 FF" in l]
        self.assertEqual([s[:14] for s in sync], ["81 0A 11 17 00", "81 0A 11 17 03", "81 01 04 3F 02"])
        self.assertIn("preset 0 taken from the camera", self.mcu_log())
        krvtest.wait_until(lambda: not self.root.exists("/home/preset_sync_flag"), 5, "the flag file gone")
        udp = self.controller("udp")
        self.assertEqual(udp.ask("81 09 04 38 FF"), ["90 50 02 FF"])  # still auto
        krvtest.wait_until(lambda: self.settled(udp) == at_zero, 10, "the head and lens at preset 0")
        self.recall(udp, 3)
        self.assertEqual(self.settled(udp), at_three)

    def test_edge_presets_and_recalls_that_cannot_finish(self):
        self.bring_up()
        udp = self.controller("udp")
        self.move(udp, 300, 0, 2000)
        self.store(udp, 0)
        self.move(udp, -300, 0, 6000)
        self.store(udp, 254)
        # The first and the last number of the position table come back.
        self.recall(udp, 0)
        self.assertEqual(self.settled(udp)[:3], (300, 0, 2000))
        self.recall(udp, 254)
        self.assertEqual(self.settled(udp)[:3], (-300, 0, 6000))

        # 95 is answered at once; a preset never stored is refused once nothing moves.
        self.assertRegex(" | ".join(udp.ask("81 01 04 3F 02 5F FF", 2)), "^%s \\| %s$" % (ACK, DONE))
        got = udp.ask("81 01 04 3F 02 07 FF", 2, timeout=6)
        self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, NOT_EXECUTABLE))
        self.assertEqual(udp.ask("", 0), [])
        self.assertIn("preset 7 not stored", self.mcu_log())
        self.assertEqual(self.count(r"never started"), 1)
        # 255 cannot reach the microcontroller (its number is the line's frame end): set,
        # recall and clear are refused at once, and the line receives nothing of them.
        before = self.mcu_log().count(" rx ")
        for frame in ("81 01 04 3F 01 FF FF", "81 01 04 3F 02 FF FF", "81 01 04 3F 00 FF FF"):
            self.assertEqual(udp.ask(frame, 1), ["90 60 02 FF"], frame)
            self.assertEqual(udp.ask("", 0), [], frame)
        self.assertEqual(self.mcu_log().count(" rx "), before)
        self.assertEqual(self.settled(udp)[:3], (-300, 0, 6000))

        # A drive during a recall: the drive is answered; the recall's one completion comes
        # when the head, stopped by the controller, and the lens are still.
        got = udp.ask("81 01 04 3F 02 00 FF", 1)
        self.assertRegex(got[0], "^%s$" % ACK)
        krvtest.wait_log(self.mcu, r"busy 1")
        self.assertRegex(" | ".join(udp.ask("81 01 06 01 18 14 01 03 FF", 2)), "^%s \\| %s$" % (ACK, DONE))
        time.sleep(0.2)  # the head drives left for a moment
        got = udp.ask("81 01 06 01 18 14 03 03 FF", 3, timeout=6)
        self.assertEqual(len(got), 3, got)
        self.assertEqual(len([g for g in got if re.match("^%s$" % DONE, g)]), 2, got)
        self.assertEqual(udp.ask("", 0), [])
        pan = self.settled(udp)[0]
        self.assertNotIn(pan, (300, -300))  # the drive took the head off the recall's path

    def stored_presets(self):
        """The presets /data/preset_info.dat holds: {number: record}."""
        table = self.root.read("/data/preset_info.dat", binary=True)
        self.assertEqual(len(table), 10244)
        records = {i: struct.unpack_from("<10i", table, 4 + 40 * i) for i in range(256)}
        stored = {i: r for i, r in records.items() if r[0] == 1}
        self.assertEqual(struct.unpack_from("<i", table, 0)[0], len(stored))
        return stored

    def kill_camera(self):
        os.kill(self.camera.pid, signal.SIGKILL)
        self.camera.wait(10)

    def test_a_kill_at_the_worst_moment_loses_no_acknowledged_preset(self):
        self.bring_up()
        udp = self.controller("udp")
        for preset, pan in ((1, 100), (2, 200)):
            self.move(udp, pan, 0, 1000)
            self.store(udp, preset)
        earlier = self.stored_presets()
        self.assertEqual(sorted(earlier), [1, 2])

        # Killed while the new table waits to be renamed over the old one (strace holds every
        # rename, and every write into the table in place, of the thread that stores presets,
        # the processing thread): the old table is whole.
        self.move(udp, 300, 0, 1000)
        pid = self.camera.pid
        tid = next(int(t) for t in os.listdir("/proc/%d/task" % pid)
                   if open("/proc/%d/task/%s/comm" % (pid, t)).read().strip() == "command_process")
        tracer = subprocess.Popen(["strace", "-qq", "-p", str(tid), "-o", os.devnull,
                                   "-e", "trace=rename,renameat,renameat2,pwrite64",
                                   "-e", "inject=rename,renameat,renameat2,pwrite64:delay_enter=20000000"])
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())

        def traced():
            with open("/proc/%d/task/%d/status" % (pid, tid)) as f:
                return not re.search(r"^TracerPid:\s+0$", f.read(), re.M)
        krvtest.wait_until(traced, 10, "strace attached to the processing thread")
        got = udp.ask("81 01 04 3F 01 03 FF", 1)
        self.assertRegex(got[0], "^%s$" % ACK)

        def held():
            data = os.listdir(self.root.path("/data"))
            aside = [n for n in data if n.startswith(".preset_info.dat.")]
            whole = any(os.path.getsize(self.root.path("/data/" + n)) == 10244 for n in aside)
            return whole or os.path.getsize(self.root.path("/data/preset_info.dat")) == 0
        krvtest.wait_until(held, 10, "the new table written aside")
        # The kill first, so that the held call never runs; then the tracer lets it go.
        os.kill(self.camera.pid, signal.SIGKILL)
        tracer.kill()
        tracer.wait(10)
        self.camera.wait(10)
        self.assertEqual(self.stored_presets(), earlier)

        self.assertTrue([n for n in os.listdir(self.root.path("/data")) if n.startswith(".preset_info.dat.")])

        # Killed right after the completion of a preset set: the preset is on disk.
        self.restart()
        self.assertIn("cur_preset_manager.num: 2", self.syslog())
        self.assertEqual([n for n in os.listdir(self.root.path("/data")) if n.startswith(".preset_info.dat.")], [])
        udp = self.controller("udp")
        self.move(udp, 400, 0, 1000)
        got = udp.ask("81 01 04 3F 01 04 FF", 2)
        self.kill_camera()
        self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, DONE))
        self.assertEqual(sorted(self.stored_presets()), [1, 2, 4])
        self.restart()
        self.assertIn("cur_preset_manager.num: 3", self.syslog())

    def test_a_preset_that_cannot_be_stored_is_refused(self):
        self.bring_up()
        udp = self.controller("udp")
        self.move(udp, 100, 0, 1000)
        self.store(udp, 1)
        earlier = self.stored_presets()

        # camcored at its descriptor limit: the table file cannot be opened.
        with descriptors_exhausted(self.camera.pid):
            for _ in range(3):
                got = udp.ask("81 01 04 3F 01 05 FF", 2, timeout=5)
                self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, NOT_EXECUTABLE))
        self.assertEqual(self.stored_presets(), earlier)
        self.store(udp, 5)
        self.assertEqual(sorted(self.stored_presets()), [1, 5])

    def test_a_table_of_random_bytes_gives_only_what_fits(self):
        # Random bytes with one sound record (preset 5) among them, and a new microcontroller
        # that asks for the presets: only preset 5 is sent to it, the rest is ignored and logged.
        rng = random.Random(85)
        table = bytearray(rng.getrandbits(8) for _ in range(10244 + 3000))
        struct.pack_into("<10i", table, 4 + 40 * 5, 1, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 12, 0x07, 0x08)
        self.root.write("/data/preset_info.dat", bytes(table))
        self.root.write("/home/preset_sync_flag", "")
        self.bring_up()
        krvtest.wait_until(lambda: not self.root.exists("/home/preset_sync_flag"), 10, "the resend done")
        sent = re.findall(r" rx (81 0A 11 17 .*)", self.mcu_log())
        self.assertEqual(sent, ["81 0A 11 17 05 01 02 03 04 05 06 07 08 FF"])
        self.assertNotIn("rx 81 01 04 3F 02 00 FF", self.mcu_log())  # preset 0 is no preset
        self.assertRegex(self.syslog(), r"<4>: .*/data/preset_info\.dat is damaged")
        # The next store writes a sound table: preset 5 and the new one.
        udp = self.controller("udp")
        self.move(udp, 100, 0, 1000)
        self.store(udp, 6)
        self.assertEqual(sorted(self.stored_presets()), [5, 6])

    def test_a_lost_microcontroller_line_is_reported_and_opened_again(self):
        self.bring_up()
        udp = self.controller("udp")
        # A slow move, and the microcontroller gone in the middle of it (the busy line stays high).
        got = udp.ask("81 01 06 02 01 01 %s %s FF" % (nibbles(2000), nibbles(0)), 1)
        self.assertRegex(got[0], "^%s$" % ACK)
        krvtest.wait_log(self.mcu, r"busy 1")
        self.mcu_proc.stop(signal.SIGKILL)
        lost = time.monotonic()
        got = udp.ask("", 1, timeout=5)
        self.assertEqual(len(got), 1, "no answer within 5 s")
        self.assertRegex(got[0], "^%s$" % NOT_EXECUTABLE)
        self.assertLess(time.monotonic() - lost, 5)
        # A move and a recall while the line is gone: refused as well, not left waiting; a
        # preset set, which the line does not take, at once.
        for frame in ("81 01 06 02 18 14 %s %s FF" % (nibbles(0), nibbles(0)), "81 01 04 3F 02 01 FF"):
            got = udp.ask(frame, 2, timeout=5)
            self.assertRegex(" | ".join(got), "^%s \\| %s$" % (ACK, NOT_EXECUTABLE), frame)
        self.assertRegex(" | ".join(udp.ask("81 01 04 3F 01 01 FF", 1)), "^%s$" % NOT_EXECUTABLE)
        self.assertEqual(udp.ask("", 0), [])
        self.assertEqual(self.count(r"stm32 line hung up"), 1)

        # The microcontroller back, and gone and back twice more: the camera opens the line
        # again by itself each time.
        for run in range(3):
            if run:
                self.mcu_proc.stop(signal.SIGKILL)
                krvtest.wait_until(lambda: self.count(r"stm32 line hung up") == run + 1, 5, "the loss seen")
            self.start_mcu_run()
            krvtest.wait_until(lambda: self.count(r"stm32 line open again") == run + 1, 10, "the line open again")
            pan = -200 + 50 * run
            self.done(udp, "81 01 06 02 18 14 %s %s FF" % (nibbles(pan), nibbles(100)))
            self.assertEqual(self.values(udp)[:2], (pan, 100))
        self.assertTrue(self.camera.running())
        self.assertEqual(self.count(r"microcontroller line lost"), 1)


if __name__ == "__main__":
    krvtest.main()
