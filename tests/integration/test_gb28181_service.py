"""The GB/T 28181 client's start, stop and restart from the network settings, run alone
(tests/tools/gb28181_tool, the client as camcored starts it) against the platform stand-in
in the client namespace; and the exchange as tshark decodes it."""
import os
import shutil
import signal
import subprocess
import time

import krvtest
from gb_peer import Platform, header, netport_conf

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "gb28181_tool")
SCALE = 0.05


class ServiceTest(krvtest.TestCase):
    platform_args = ()

    def setUp(self):
        super().setUp()
        self.platform = Platform(self, ["--tcp"] + list(self.platform_args))

    def start_client(self, **conf):
        netport_conf(self.root, **conf)
        self.tool = self.start([TOOL], name="gb28181_tool", env={"KRV_DELAY_SCALE": str(SCALE)})
        krvtest.wait_log(self.tool.out_path, r"^started", timeout=10)

    def apply(self, **conf):
        netport_conf(self.root, **conf)
        n = self.tool.output().count("applied")
        os.kill(self.tool.pid, signal.SIGUSR1)
        krvtest.wait_log(self.tool.out_path, r"applied %d" % (n + 1), timeout=10)

    def flag(self):
        return self.root.exists("/dev/28181_register_flag")

    def wait_registered(self, timeout=30):
        krvtest.wait_until(self.flag, timeout, "the register flag file")

    def syslog(self):
        try:
            return self.root.read("/sim/syslog.log")
        except OSError:
            return ""


class StartStopTest(ServiceTest):
    def test_disable_logs_out_and_removes_the_flag(self):
        self.start_client()
        self.wait_registered()
        self.apply(enable=0)
        out = self.platform.wait_received("REGISTER", where=lambda e: header(e["raw"], "Expires") == "0")
        krvtest.wait_until(lambda: not self.flag(), 10, "the flag file removed")
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"client threads ended", timeout=10)
        time.sleep(60 * SCALE * 1.5)
        later = [e for e in self.platform.received() if e["t"] > out[-1]["t"] + 1.0]
        self.assertEqual([e["first"] for e in later if not e["first"].startswith("SIP/2.0")], [])

    def test_apply_restarts_with_the_new_settings(self):
        self.start_client()
        self.wait_registered()
        self.apply(transport="TCP", expiry=7200)
        self.platform.wait_received("REGISTER", where=lambda e: header(e["raw"], "Expires") == "0")
        new = self.platform.wait_received("REGISTER", where=lambda e: header(e["raw"], "Expires") == "7200")
        self.assertIn("SIP/2.0/TCP", new[0]["raw"])
        krvtest.wait_until(lambda: len([e for e in self.platform.events("auth") if e["ok"]]) >= 3, 20,
                           "the digest registration over TCP")
        self.wait_registered()

    def test_disabled_at_start_then_enabled(self):
        self.start_client(enable=0)
        self.assertIn("started 0", self.tool.output())
        time.sleep(0.5)
        self.assertEqual(self.platform.received("REGISTER"), [])
        self.apply(enable=1)
        self.wait_registered()

    def test_unanswered_keepalives_reset_and_register_again(self):
        self.start_client()
        self.wait_registered()
        self.platform.command("keepalive silent")
        krvtest.wait_until(lambda: not self.flag(), 30, "the flag file removed after three keep-alives")
        kas = [e for e in self.platform.received("MESSAGE") if "<CmdType>Keepalive</CmdType>" in e["raw"]]
        self.assertGreaterEqual(len(kas), 3)
        self.assertIn("Keepalive message 3 times without response, need register", self.syslog())
        self.platform.command("keepalive answer")
        self.wait_registered()

    def test_switch_set_twice_differently_stays_off(self):
        # A damaged file: the switch is set twice to different values, the last one on. The
        # client does not start (no REGISTER), the log names the file and the key; once the
        # file says it once, the client registers.
        netport_conf(self.root, enable=0)
        text = self.root.read("/data/netport.conf")
        self.root.write("/data/netport.conf", text.replace('sipserver_en = "0"\n',
                                                           'sipserver_en = "0"\nsipserver_en = "1"\n'))
        self.tool = self.start([TOOL], name="gb28181_tool", env={"KRV_DELAY_SCALE": str(SCALE)})
        krvtest.wait_log(self.tool.out_path, r"^started", timeout=10)
        self.assertIn("started 0", self.tool.output())
        self.assertRegex(self.syslog(), r"/data/netport.conf: sipserver_en set twice, sipserver_en kept off")
        # Not started: none of the client's threads runs, so nothing can register.
        client = {"T_Register", "T_MainLoop", "28181_access"}
        self.assertEqual(client & set(krvtest.thread_names(self.tool.pid)), set())
        self.assertEqual(self.platform.received("REGISTER"), [])
        self.apply(enable=1)
        self.wait_registered()
        self.assertEqual(client & set(krvtest.thread_names(self.tool.pid)), client)

    def registers_in_a_second(self, expiry):
        self.start_client(expiry=expiry)
        self.wait_registered()
        n = len(self.platform.received("REGISTER"))
        time.sleep(1.0)  # about seven passes of the registration thread at this scale
        return len(self.platform.received("REGISTER")) - n

    def test_expiry_below_240_never_re_registers(self):
        self.assertEqual(self.registers_in_a_second(200), 0)

    def test_expiry_240_re_registers_on_every_pass(self):
        self.assertGreater(self.registers_in_a_second(240), 4)


class TsharkTest(ServiceTest):
    def test_tshark_decodes_the_exchange_as_sip(self):
        tshark = shutil.which("tshark")
        if not tshark:
            self.skipTest("tshark not installed")
        cap = self.root.path("/sim/sip.pcap")
        p = self.start([tshark, "-i", "eth0", "-f", "port 5060", "-w", cap], name="tshark")
        # tshark names the interface before its capture runs; the registration must come after.
        krvtest.wait_log(p.err_path, r"Capture started", timeout=20)
        self.start_client()
        self.wait_registered()
        self.platform.wait_received("MESSAGE", where=lambda e: "<CmdType>Keepalive</CmdType>" in e["raw"])
        time.sleep(0.3)
        p.stop(signal.SIGINT)
        out = subprocess.run([tshark, "-r", cap, "-Y", "sip", "-T", "fields", "-e", "sip.Method",
                              "-e", "sip.Status-Code", "-e", "sip.CSeq.method"],
                             capture_output=True, text=True, timeout=60).stdout
        rows = [r.split("\t") for r in out.strip().splitlines()]
        seq = [r[0] or r[1] for r in rows]
        self.assertEqual(seq[:4], ["REGISTER", "401", "REGISTER", "200"], rows)
        self.assertIn(["MESSAGE", "", "MESSAGE"], rows)


if __name__ == "__main__":
    krvtest.main()
