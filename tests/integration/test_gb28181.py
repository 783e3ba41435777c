"""The camera's GB/T 28181 client against a platform stand-in in the client namespace: the
real camcored registers from eth0 port 5060 over UDP and TCP, answers the digest challenge,
keeps the registration alive, sets its (recorded) clock from the platform's Date, keeps
/dev/28181_register_flag in step, answers the queries and obeys the controls."""
import os
import re
import socket
import struct
import time

import krvtest
from camera import CameraTest
from gb_peer import DEVICE, PASSWORD, PORT, Platform, body, header, netport_conf

# The registration periods at the test's delay scale (0.05): keep-alive 60 s -> 3 s.
SCALE = 0.05


class GbCameraTest(CameraTest):
    transport = "UDP"
    platform_args = ()
    expiry = 3600

    def setUp(self):
        super().setUp()
        netport_conf(self.root, self.transport, self.expiry)
        self.platform = Platform(self, list(self.platform_args) + (["--tcp"] if self.transport == "TCP" else []))
        self.start_camera()

    def flag(self):
        return self.root.exists("/dev/28181_register_flag")

    def wait_registered(self, timeout=60):
        krvtest.wait_until(self.flag, timeout, "the register flag file")


class UdpRegistrationTest(GbCameraTest):
    def test_digest_registration_clock_and_keepalives(self):
        self.wait_registered()
        regs = self.platform.received("REGISTER")
        self.assertGreaterEqual(len(regs), 2)
        first, second = regs[0]["raw"], regs[1]["raw"]
        self.assertIsNone(header(first, "Authorization"))
        self.assertIsNotNone(header(second, "Authorization"))
        # Same Call-ID (the digest REGISTER keeps the parsed value's blank), next CSeq.
        self.assertEqual(header(first, "Call-ID"), header(second, "Call-ID"))
        c1, c2 = header(first, "CSeq").split(), header(second, "CSeq").split()
        self.assertEqual((int(c2[0]), c2[1]), (int(c1[0]) + 1, "REGISTER"))
        self.assertEqual(regs[0]["peer"], [os.environ["KRV_CAMERA_ADDR"], 5060])
        self.assertIn("SIP/2.0/UDP %s:5060;rport;branch=z9hG4bK" % os.environ["KRV_CAMERA_ADDR"], first)
        auth = self.platform.events("auth")
        self.assertTrue(auth and auth[0]["ok"], auth)
        self.assertEqual(auth[0]["params"]["uri"], "sip:%s@3402000000" % DEVICE)
        self.assertRegex(header(second, "Authorization"), r'realm="3402000000",nonce="[0-9a-f]{32}",')
        # The Date of the 200 set the camera's clock, recorded under the root, not the host's.
        krvtest.wait_file(self.root.path("/sim/clock"))
        recorded = int(self.root.read("/sim/clock").split()[0])
        self.assertEqual(recorded, int(time.mktime((2024, 5, 1, 10, 20, 30, 0, 0, 0))))
        # Keep-alives at the period (60 s scaled), each answered.
        kas = self.platform.wait_received("MESSAGE", 3, timeout=30,
                                          where=lambda e: "<CmdType>Keepalive</CmdType>" in e["raw"])
        gaps = [b["t"] - a["t"] for a, b in zip(kas, kas[1:])]
        for g in gaps:
            self.assertGreater(g, 60 * SCALE * 0.7, gaps)
            self.assertLess(g, 60 * SCALE * 2.5, gaps)
        sns = [int(re.search(r"<SN>(\d+)</SN>", e["raw"]).group(1)) for e in kas]
        self.assertEqual(sns, list(range(sns[0], sns[0] + len(sns))))
        self.assertEqual(header(kas[0]["raw"], "Content-Type"), "Application/MANSCDP+xml")
        self.assertTrue(self.flag())
        self.assertNotIn(PASSWORD, self.syslog())



def udp_queued(port, after=0.0):
    """Bytes waiting in the receive queue of this namespace's UDP socket on port (after a pause
    of `after` s, so that datagrams still on their way are counted too); 0 without one."""
    time.sleep(after)
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    return 0


def sn_of(raw):
    m = re.search(r"<SN>(-?\d+)</SN>", raw)
    return int(m.group(1)) if m else None


class QueryMixin:
    def ask(self, line, reply_cmd=None, sn=None):
        """Sends one platform request; the camera's 200 to it and, when reply_cmd is given,
        the Response MESSAGE whose CmdType and SN match."""
        sent = self.platform.command(line)
        self.assertTrue(sent["ok"], sent)
        ok = self.platform.wait_received("SIP/2.0 200", where=lambda e: header(e["raw"], "Call-ID") == sent["call_id"])[0]
        if reply_cmd is None:
            return ok, None
        reply = self.platform.wait_received(
            "MESSAGE", where=lambda e: "<CmdType>%s</CmdType>" % reply_cmd in e["raw"] and sn_of(e["raw"]) == sn)[-1]
        return ok, reply

    def check_reply(self, reply):
        raw = reply["raw"]
        b = body(raw)
        self.assertEqual(int(header(raw, "Content-Length")), len(b.encode()))
        self.assertEqual(header(raw, "Content-Type"), "Application/MANSCDP+xml")
        self.assertTrue(raw.startswith("MESSAGE sip:34020000002000000001@3402000000 SIP/2.0\r\n"), raw)
        self.assertNotIn(PASSWORD, raw)
        return b


class QueryTest(QueryMixin, GbCameraTest):
    def setUp(self):
        super().setUp()
        self.wait_registered()

    def test_each_query_gets_200_with_rport_then_its_response(self):
        cases = [("Catalog", 17, [r"<SumNum>1</SumNum>", r'<DeviceList Num="1">', r"<Manufacturer>KRV</Manufacturer>"]),
                 ("DeviceInfo", 18, [r"<Firmware>v1.0.0</Firmware>", r"<DeviceType>NVR</DeviceType>"]),
                 ("DeviceStatus", 19, [r"<DutyStatus>OFFDUTY</DutyStatus>", r"<Online>ONLINE</Online>",
                                       r"<DeviceTime>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d</DeviceTime>"]),
                 ("RecordInfo", 20, [r"<SumNum>10</SumNum>", r'<RecordList Num="10">',
                                     r"<StartTime>2014-11-16T1:20:30</StartTime>"]),
                 ("ConfigDownload", 21, [r"<SIPServerPort>%d</SIPServerPort>" % PORT,
                                         r"<SIPServerIP>%s</SIPServerIP>" % os.environ["KRV_CLIENT_ADDR"],
                                         r"<HeartBeatInterval>60</HeartBeatInterval>"])]
        for cmd, sn, patterns in cases:
            with self.subTest(cmd=cmd):
                ok, reply = self.ask("query %s %d" % (cmd, sn), cmd, sn)
                self.assertIn(";rport=%d;" % PORT, header(ok["raw"], "Via"))
                b = self.check_reply(reply)
                self.assertIn("<DeviceID>%s</DeviceID>" % DEVICE, b)
                for pat in patterns:
                    self.assertRegex(b, pat)
        rec = body(self.platform.received("MESSAGE")[-1]["raw"])
        self.assertEqual(rec.count("<Item>"), 0)  # the last one is ConfigDownload's
        self.assertNotIn(PASSWORD, self.syslog())

    def test_answers_through_a_proxy_carry_every_via(self):
        # As a proxy forwards them: its own Via on top, the hops before it below. Every answer
        # keeps the top Via's treatment and copies the others unchanged, in order, so the
        # proxy can take its Via off and pass the answer on.
        below = ["SIP/2.0/UDP 192.0.2.50:5070;rport=5070;received=192.0.2.50;branch=z9hG4bKua1",
                 "SIP/2.0/TCP 192.0.2.60:5080;branch=z9hG4bKua2"]
        self.platform.command("proxy " + " | ".join(below))

        def vias(raw):
            head = raw.split("\r\n\r\n", 1)[0]
            return [l.split(":", 1)[1].strip() for l in head.split("\r\n")[1:] if l.lower().startswith("via:")]

        ok, _ = self.ask("query DeviceInfo 51", "DeviceInfo", 51)
        got = vias(ok["raw"])
        self.assertEqual(got[1:], below, ok["raw"])
        self.assertRegex(got[0], r"^SIP/2.0/UDP %s:%d;rport=%d;branch=" % (re.escape(os.environ["KRV_CLIENT_ADDR"]),
                                                                           PORT, PORT))
        offer = ("v=0\\no=x 0 0 IN IP4 %s\\ns=Play\\nc=IN IP4 %s\\nt=0 0\\nm=video 30000 RTP/AVP 96\\n"
                 "a=recvonly\\na=rtpmap:96 PS/90000\\ny=0100000777\\n") % ((os.environ["KRV_CLIENT_ADDR"],) * 2)
        r = self.platform.command("invite 34020000001310000001 " + offer)
        call = r["call_id"]

        def answers():
            return [e for e in self.platform.received("SIP/2.0 200 OK") if call in (header(e["raw"], "Call-ID") or "")]
        invite_ok = krvtest.wait_until(lambda: answers() or None, 20, "the INVITE's 200 OK")[0]
        got = vias(invite_ok["raw"])
        self.assertEqual(got[1:], below, invite_ok["raw"])
        self.assertTrue(got[0].endswith(";received=%s" % os.environ["KRV_CLIENT_ADDR"]), got[0])
        self.assertEqual(header(invite_ok["raw"], "Content-Length"), str(len(body(invite_ok["raw"]).encode())))
        self.platform.command("bye %s" % call)
        bye_ok = krvtest.wait_until(lambda: answers()[1:] or None, 20, "the BYE's 200 OK")[0]
        self.assertEqual(vias(bye_ok["raw"])[1:], below, bye_ok["raw"])

    def test_unknown_query_gets_only_the_200(self):
        self.ask("query Alarmxyz 40")
        self.ask("query Catalog 41", "Catalog", 41)
        self.assertEqual([e for e in self.platform.received("MESSAGE") if sn_of(e["raw"]) == 40], [])

    def test_empty_datagram_from_the_platform_is_ignored(self):
        registers = len(self.platform.received("REGISTER"))
        self.assertTrue(self.platform.command("empty")["ok"])
        # The query that follows is read after the empty datagram: the same socket still
        # answers, and no reset dropped it nor started a new registration.
        self.ask("query Catalog 42", "Catalog", 42)
        self.assertNotIn("process sip request failed", self.syslog())
        self.assertEqual(len(self.platform.received("REGISTER")), registers)
        self.assertIn("empty datagram ignored", self.syslog())

    def test_junk_from_the_platform_is_logged_a_few_lines_escaped(self):
        before = len(self.syslog().splitlines())
        messages = len(self.platform.received("MESSAGE"))
        self.assertTrue(self.platform.command("junk 1000")["ok"])
        # The camera reads them all (a loaded one may take a while: a query sent while its
        # socket's queue is full would be dropped by the kernel, as any datagram then), and
        # the query after them is answered.
        krvtest.wait_until(lambda: udp_queued(5060) == 0 and udp_queued(5060, 0.1) == 0, 30,
                           "the camera's SIP socket drained of the junk")
        self.ask("query Catalog 44", "Catalog", 44)
        with open(self.root.path("/sim/syslog.log"), "rb") as f:
            added = f.read().splitlines()[before:]
        # Only the client's own lines count (the rest of the camera logs on meanwhile).
        mine = [line for line in added if b" 28181 " in line or not re.match(rb"\d{4}-\d\d-\d\d ", line)]
        self.assertFalse(any(b < 0x20 and b != 0x09 or b >= 0x7f for line in mine for b in line),
                         "raw bytes in the log")
        # The query's request, answer and their lines are a few; the junk adds one line. A
        # loaded machine takes longer over the junk, and each message the camera sent meanwhile
        # (a keep-alive every 3 s) has its few lines too.
        sent = len(self.platform.received("MESSAGE")) - messages
        self.assertLess(len(mine), 20 + 4 * sent, b"\n".join(mine).decode(errors="replace"))
        self.assertIn(b"datagrams that are no SIP message dropped", b"\n".join(mine))

    def test_guard_flips_device_status_and_device_config_answers(self):
        for guard, duty in (("SetGuard", "ONDUTY"), ("ResetGuard", "OFFDUTY"), ("setguard", "ONDUTY"),
                            ("SetGuardX", "ONDUTY"), ("ResetGuard", "OFFDUTY")):
            with self.subTest(guard=guard):
                ok, reply = self.ask("control <GuardCmd>%s</GuardCmd>" % guard, "DeviceControl", 11)
                self.assertIn("<Result>OK</Result>", self.check_reply(reply))
                self.platform.events()  # the reply is answered by the platform
                sn = 100 + len(self.platform.received("MESSAGE"))
                _, status = self.ask("query DeviceStatus %d" % sn, "DeviceStatus", sn)
                self.assertIn("<DutyStatus>%s</DutyStatus>" % duty, body(status["raw"]))
        _, reply = self.ask("config 77 99999999", "DeviceConfig", 77)
        self.assertIn("<DeviceID>99999999</DeviceID>", self.check_reply(reply))

    def test_teleboot_logs_out_and_the_flag_goes(self):
        ok, _ = self.ask("control <TeleBoot>Boot</TeleBoot>")
        out = self.platform.wait_received("REGISTER", where=lambda e: header(e["raw"], "Expires") == "0")
        krvtest.wait_until(lambda: not self.flag(), 20, "the flag file removed")
        time.sleep(60 * SCALE * 1.5)  # a keep-alive period: no REGISTER or keep-alive follows
        after = [e for e in self.platform.received() if e["t"] > out[-1]["t"] + 0.5]
        self.assertEqual([e["first"] for e in after if not e["first"].startswith("SIP/2.0")], [])


class TcpTest(QueryMixin, GbCameraTest):
    transport = "TCP"

    def test_registers_over_tcp_from_port_5060_and_answers_a_query(self):
        self.wait_registered()
        acc = self.platform.events("accept")
        self.assertEqual(acc[0]["peer"], [os.environ["KRV_CAMERA_ADDR"], 5060])
        regs = self.platform.received("REGISTER")
        self.assertIn("SIP/2.0/TCP %s:5060" % os.environ["KRV_CAMERA_ADDR"], regs[0]["raw"])
        self.assertTrue(self.platform.events("auth")[0]["ok"])
        ok, reply = self.ask("query Catalog 5", "Catalog", 5)
        self.check_reply(reply)
        self.platform.wait_received("MESSAGE", where=lambda e: "<CmdType>Keepalive</CmdType>" in e["raw"])


class RefusedTest(GbCameraTest):
    platform_args = ("--register", "403")

    def test_refused_register_is_repeated_every_register_interval(self):
        regs = self.platform.wait_received("REGISTER", 3, timeout=30)
        gaps = [b["t"] - a["t"] for a, b in zip(regs, regs[1:])]
        for g in gaps:
            self.assertGreater(g, 60 * SCALE * 0.8, gaps)
            self.assertLess(g, 60 * SCALE * 2.0, gaps)
        self.assertFalse(self.flag())


class SilentPlatformTest(GbCameraTest):
    platform_args = ("--register", "silent")

    def test_eleven_registers_four_seconds_apart_then_a_pause(self):
        regs = self.platform.wait_received("REGISTER", 13, timeout=40)
        gaps = [b["t"] - a["t"] for a, b in zip(regs, regs[1:])]
        short, pause = gaps[:10], gaps[10]
        self.assertTrue(all(4 * SCALE * 0.7 < g < 4 * SCALE * 4 for g in short), gaps)
        self.assertGreater(pause, 62 * SCALE * 0.8, gaps)
        self.assertLess(pause, 62 * SCALE * 1.8, gaps)
        self.assertLess(gaps[11], 4 * SCALE * 4, gaps)
        self.assertFalse(self.flag())


class PtzControlTest(QueryMixin, GbCameraTest):
    autofocus_program = False
    mcu_args = ["--no-notices"]

    def setUp(self):
        super().setUp()
        self.root.write("/dev/sm_af_zoom_focus_value", struct.pack("<8H", 0x800, 0x100, 0x4000, 0x1000, 0, 0, 0, 0x4000))
        self.wait_syslog(r"arm finish init, last instruction", timeout=30)
        krvtest.wait_port(1259, udp=True)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"r\x06\x01", ("127.0.0.1", 7000))
            s.sendto(b"r\x00" + bytes(18), ("127.0.0.1", 7000))
        self.wait_syslog(r"lens stop")
        self.wait_registered()

    def test_ptz_command_moves_the_head(self):
        pan0 = self.mcu_control("state")["pan"]
        self.ask("control <PTZCmd>A50F01011F0000E5</PTZCmd>")  # pan right, speed 0x1F
        krvtest.wait_log(self.mcu, r"rx 81 01 06 01 AB 00 02 03 FF", timeout=10)
        krvtest.wait_until(lambda: self.mcu_control("state")["pan"] > pan0 + 50, 10, "the head panning right")
        self.ask("control <PTZCmd>A50F0100000000B5</PTZCmd>")  # stop
        krvtest.wait_log(self.mcu, r"rx 81 01 06 01 03 03 03 03 FF", timeout=10)
        krvtest.wait_until(lambda: not self.mcu_control("state")["moving"], 5, "the head stopped")
        # A lower-case instruction byte does nothing.
        self.ask("control <PTZCmd>A50F010a00101000</PTZCmd>")
        self.assertIn("stop control", self.syslog())
        self.assertNotIn("turn left up", self.syslog())


if __name__ == "__main__":
    krvtest.main()
