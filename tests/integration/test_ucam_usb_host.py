"""A virtual USB host enumerates the camera's video and audio functions on the simulated
gadget driver at full, high and super speed, reads their descriptors with an independent
parser, sends class requests through the library's control dispatch, and leaves a usbmon
capture that tshark dissects without malformed packets."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

import krvtest
from usb_desc_walk import Walk
from usbhost import STALL, OK, UsbHost

BUILD = os.environ.get("KRV_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
TOOL = os.path.join(BUILD, "tests", "ucam_gadget_tool")

YUY2_RATES = [333333, 400000, 416666, 500000, 666666, 1000000, 1333333, 2000000]


def ss_streaming_packet_sizes(walk, interface):
    out = []
    for (intf, desc, comp) in walk.endpoints:
        if intf and intf[0] == interface and intf[1] > 0:
            out.append(struct.unpack_from("<H", desc, 4)[0])
    return out


class UsbHostCase(krvtest.TestCase):
    def gadget(self, **opts):
        sock = self.root.path("/sim/usb_host.sock")
        argv = [TOOL, sock] + ["%s=%s" % kv for kv in opts.items()]
        p = self.start(argv, name="ucam_gadget_tool")
        krvtest.wait_until(lambda: "READY" in p.output() or not p.running(), 20, "gadget ready")
        self.assertTrue(p.running(), p.errors())
        return p, sock

    def enumerate(self, speed, pcap=None, **opts):
        proc, sock = self.gadget(**opts)
        host = UsbHost(sock, pcap=pcap)
        self.addCleanup(host.close)
        host.connect(speed)
        dev = host.device_descriptor()
        self.assertEqual(len(dev), 18)
        self.assertEqual(dev[1], 0x01)
        cfg = host.configuration_descriptor(0)
        walk = Walk(cfg)
        self.assertEqual(walk.errors, [], "descriptor walk at %s speed" % speed)
        return proc, host, dev, cfg, walk

    def tshark_check(self, pcap):
        tshark = shutil.which("tshark")
        if not tshark:
            self.skipTest("tshark not installed")
        r = subprocess.run([tshark, "-r", pcap, "-V"], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        bad = [ln for ln in r.stdout.splitlines() if "Malformed" in ln or "Expert Info (Error" in ln]
        self.assertEqual(bad, [], pcap)
        # The class descriptors were dissected as such.
        for text in ("VIDEO CONTROL INTERFACE DESCRIPTOR [Header]",
                     "VIDEO STREAMING INTERFACE DESCRIPTOR [Input Header]",
                     "Class-specific Audio Control Interface Descriptor: Header Descriptor",
                     "Class-specific Audio Streaming Interface Descriptor: Format type"):
            self.assertTrue(text in r.stdout, "%s: no %s" % (pcap, text))
        return r.stdout


class Enumeration(UsbHostCase):
    def test_every_speed_walks_and_dissects(self):
        cases = [
            ("full", {}),
            ("high", {}),
            ("super", {}),
            ("super", {"win7": 1}),
            ("high", {"bulk": 1}),
            ("super", {"bulk": 1}),
            ("high", {"s2": 1}),
            ("high", {"protocol": 0x100}),
            ("high", {"config": 2, "s2": 1}),
            ("super", {"config": 2, "s2": 1}),
        ]
        for speed, opts in cases:
            with self.subTest(speed=speed, **opts):
                pcap = self.root.path("/sim/enum_%s_%s.pcap" % (
                    speed, "_".join("%s%s" % kv for kv in opts.items())))
                proc, host, dev, cfg, walk = self.enumerate(speed, pcap=pcap, **opts)
                self.assertEqual(struct.unpack_from("<H", dev, 2)[0],
                                 0x0320 if speed == "super" else 0x0200)
                self.assertEqual(dev[17], 1)
                self.assertEqual(cfg[4], len({k[0] for k in walk.interfaces}))
                serial = host.string(dev[16])
                self.assertTrue(serial)
                self.assertEqual(serial, host.serial())
                self.assertEqual(host.set_configuration(cfg[5]), OK)
                # One video function: header, camera terminal, processing unit, our extension
                # unit 15, the application's unit 10, output terminal 4.
                self.assertEqual(len(walk.vc_headers), 1)
                vc = walk.vc_headers[0]
                self.assertTrue({1, 3, 4, 10, 15} <= vc["ids"], vc["ids"])
                streams = 2 if opts.get("s2") else 1
                self.assertEqual(vc["interfaces"], [1, 2][:streams])
                self.assertEqual(len(walk.formats), streams)
                # Five formats enabled on the first stream: MJPEG, YUY2, NV12, H.264, H.265;
                # the second configuration offers only MJPEG and the uncompressed ones there,
                # and UVC 1.5 H.264 on its second stream.
                kinds = sorted(f["subtype"] for f in walk.formats[0])
                if opts.get("config") == 2:
                    self.assertEqual(kinds, sorted([0x06, 0x04, 0x04]))
                    self.assertEqual([f["subtype"] for f in walk.formats[1]], [0x13])
                    self.assertEqual(vc["bcdUVC"], 0x0110)
                else:
                    self.assertEqual(kinds, sorted([0x06, 0x04, 0x04, 0x10, 0x10]))
                yuy2 = [f for f in walk.formats[0]
                        if f["subtype"] == 0x04 and f["desc"][5:9] == b"YUY2"][0]
                f640 = [fr for fr in yuy2["frames"] if (fr["w"], fr["h"]) == (640, 480)][0]
                self.assertEqual(f640["intervals"],
                                 ([166666, 200000] if speed == "super" else []) + YUY2_RATES)
                self.assertEqual(f640["default"], 333333)
                # The audio function: control interface, microphone and speaker streaming.
                self.assertEqual(len(walk.ac_headers), 1)
                self.assertEqual(len(walk.ac_headers[0]["streaming"]), 2)
                if speed == "super" and not opts.get("bulk"):
                    sizes = ss_streaming_packet_sizes(walk, 1)
                    self.assertEqual(len(sizes), 23)
                    if opts.get("win7"):
                        self.assertEqual(sizes[6], 3072)
                        self.assertEqual(max(sizes), 64512)
                    else:
                        self.assertEqual(max(sizes), 1024)
                host.close()
                proc.stop()
                self.procs.remove(proc)
                self.tshark_check(pcap)


class WalkerCatchesFaults(UsbHostCase):
    def test_corrupted_copies_fail_the_walk(self):
        proc, host, dev, cfg, walk = self.enumerate("high")
        vs = [off for off, d, cls, sub in walk.descs if d[1] == 0x24 and cls == 0x0E
              and sub == 0x02 and d[2] == 0x01][0]
        streaming = [(off, d) for off, d, cls, sub in walk.descs
                     if d[1] == 0x24 and cls == 0x0E and sub == 0x02]
        fmt = [off for off, d in streaming if d[2] == 0x06][0]
        frame = [off for off, d in streaming if d[2] == 0x05][0]
        cases = {
            "total": (2, (len(cfg) + 1) & 0xFF),
            "formats": (vs + 3, cfg[vs + 3] + 1),
            "frames": (fmt + 4, cfg[fmt + 4] - 1),
            "interval count": (frame + 25, cfg[frame + 25] + 1),
            "chain": (frame, cfg[frame] + 4),
        }
        for name, (at, value) in cases.items():
            with self.subTest(name):
                bad = bytearray(cfg)
                bad[at] = value
                self.assertNotEqual(Walk(bad).errors, [])


class Requests(UsbHostCase):
    def test_class_requests_through_the_dispatch(self):
        pcap = self.root.path("/sim/requests.pcap")
        proc, host, dev, cfg, walk = self.enumerate("high", pcap=pcap)
        self.assertEqual(host.set_configuration(cfg[5]), OK)
        # Unit 8 answers its fixed word.
        self.assertEqual(host.control(0xA1, 0x81, 0x0100, 0x0800, 4), (OK, b"\x00\x08\x94\x03"))
        # The application's extension unit 10.
        self.assertEqual(host.control(0xA1, 0x81, 0x0100, 0x0A00, 4), (OK, b"\x01\x02\x03\x04"))
        # wLength 4093 stalls; the request error code control then reads 7 (invalid request).
        # A failure in the data stage is never stalled: the host reads the code afterwards.
        cases = [
            ((0xA1, 0x81, 0x0200, 0x0300, 4093), 7, STALL),   # any request above 4092 bytes
            ((0xA1, 0x81, 0x1400, 0x0300, 2), 7, STALL),      # processing unit selector 20
            ((0xA1, 0x81, 0x0100, 0x0700, 2), 7, STALL),      # unit 7 does not exist
            ((0xA1, 0x82, 0x0100, 0x0800, 4), 6, STALL),      # unit 8 answers only GET_CUR
            ((0x21, 0x01, 0x0100, 0x0000, 1), 6, STALL),      # SET_CUR of the power mode
            ((0x21, 0x01, 0x0200, 0x0300, 2), 4, OK),         # brightness -1: out of range
            ((0xA1, 0x81, 0x0200, 0x0300, 2), 2, STALL),      # no application getter
            ((0xA1, 0x81, 0x0E00, 0x0300, 2), 6, STALL),      # digital multiplier not supported
        ]
        for setup, code, want in cases:
            with self.subTest(setup=setup):
                out = b"\xff" * setup[4] if not setup[0] & 0x80 else b""
                status, _ = host.control(*setup, out=out)
                self.assertEqual(status, want)
                self.assertEqual(host.control(0xA1, 0x81, 0x0200, 0x0000, 1), (OK, bytes([code])))
        # Processing-unit limits: brightness 0..14, default 7; contrast information.
        self.assertEqual(host.control(0xA1, 0x87, 0x0200, 0x0300, 2), (OK, b"\x07\x00"))
        self.assertEqual(host.control(0xA1, 0x83, 0x0200, 0x0300, 2), (OK, b"\x0e\x00"))
        self.assertEqual(host.control(0xA1, 0x86, 0x0300, 0x0300, 1), (OK, b"\x03"))
        # Power mode and request error code answers that are not stalls.
        self.assertEqual(host.control(0xA1, 0x81, 0x0100, 0x0000, 1), (OK, b"\x30"))
        self.assertEqual(host.control(0xA1, 0x86, 0x0200, 0x0000, 1), (OK, b"\x01"))
        # The host sets the microphone's volume on feature unit 2: 0xEC00 is -20 dB, which
        # reaches the application as -19 (rounded toward zero after adding half a dB).
        ac = walk.ac_headers[0]["interface"]
        self.assertEqual(host.control(0x21, 0x01, 0x0200, 0x0200 | ac, 2, out=b"\x00\xEC")[0], OK)
        krvtest.wait_until(lambda: "volume 0 -19" in proc.output(), 10, "volume callback")
        self.assertEqual(host.control(0xA1, 0x81, 0x0200, 0x0200 | ac, 2), (OK, b"\x00\xEC"))
        # Nothing streams on the video interface yet: no frame to take.
        self.assertIsNone(host.frame(1))
        mic = walk.ac_headers[0]["streaming"][0]
        self.assertEqual(host.set_interface(mic, 1), OK)
        krvtest.wait_until(lambda: "stream 0 1" in proc.output(), 10, "microphone stream on")
        host.close()
        proc.stop()
        self.procs.remove(proc)
        self.tshark_check(pcap)


if __name__ == "__main__":
    if not os.path.exists(TOOL):
        print("skipped: %s not built" % TOOL)
        sys.exit(krvtest.SKIP_RETURN_CODE)
    krvtest.main()
