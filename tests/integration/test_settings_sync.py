"""The settings-sync port: lines sent to UDP 6790 rewrite the owning configuration file, the
control messages answer on UDP 6791 or restart the autofocus program, and nothing from outside
the camera is taken.

Runs in a private network namespace: under scripts/netns-run (CTest), or started directly, in
which case it re-runs itself under `unshare -n -i`.
"""
import os
import shutil
import socket
import subprocess
import sys



def in_private_netns():
    """True when this process has a network namespace of its own: a namespace other than its
    parent's (CTest, or the shell that ran `unshare -n -i`)."""
    try:
        return os.stat("/proc/self/ns/net").st_ino != os.stat("/proc/%d/ns/net" % os.getppid()).st_ino
    except OSError:
        return False


if not in_private_netns() and not os.environ.get("KRV_NETNS_REEXEC"):
    # Never bind fixed ports or add addresses in the host's namespace.
    os.environ["KRV_NETNS_REEXEC"] = "1"
    unshare = ["unshare", "-n", "-i"] if os.geteuid() == 0 else ["unshare", "-r", "-n", "-i"]
    os.execvp(unshare[0], unshare + [sys.executable] + sys.argv)
if not in_private_netns():
    sys.exit("test_settings_sync: no private network namespace")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import krvtest  # noqa: E402

TOOL = os.path.join(krvtest.BUILD, "tests", "tools", "sync_param_tool")
FIXTURES = os.path.join(krvtest.SOURCE, "tests", "fixtures", "settings_sync")
CONF_FILES = ("video.conf", "audio.conf", "image.conf", "netport.conf")
SYNC_PORT = 6790
REPLY_PORT = 6791

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def with_line(text, key, line):
    """The text with the line that assigns `key` replaced by `line`."""
    return "".join(line + "\n" if l.startswith(key + " = ") else l for l in text.splitlines(True))


class SettingsSyncTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        for f in CONF_FILES:
            shutil.copy(os.path.join(FIXTURES, f), self.root.path("/data/" + f))
        self.receiver = self.start([TOOL, "recv"], name="syncParam")
        krvtest.wait_log(self.receiver.out_path, r"init sync udp succeed")

    def snapshot(self):
        return {f: self.root.read("/data/" + f) for f in CONF_FILES}

    def send(self, data, source=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if source:
            s.bind((source, 0))
        s.sendto(data, (source or "127.0.0.1", SYNC_PORT))
        s.close()

    def send_with_tool(self, text):
        subprocess.run([TOOL, "send", text], env=self.root.env(), check=True, timeout=10)

    def wait_conf(self, expect, what):
        krvtest.wait_until(lambda: self.snapshot() == expect, 10, what)

    def test_settings_lines_rewrite_the_owning_files(self):
        expect = self.snapshot()
        lines = [("image.conf", "bright", 'bright = "9"'),
                 ("video.conf", "size_1", 'size_1 = "PIC_HD720"'),
                 ("audio.conf", "aeformat", 'aeformat = "G711A"'),
                 ("netport.conf", "rtmp1_mrl", 'rtmp1_mrl = "rtmp://10.0.0.9/live/profile-hue-iris"')]
        for f, key, line in lines:
            self.send_with_tool(line)
            expect[f] = with_line(expect[f], key, line)
        self.wait_conf(expect, "all four lines rewritten")
        krvtest.wait_log(self.receiver.out_path, r"ServerIP: 127\.0\.0\.1")

    def test_long_datagram_is_cut_at_511_bytes(self):
        expect = self.snapshot()
        # Cut at 511 bytes the line loses its closing quote: it is refused, the file stays whole;
        # a line whose quote ends at byte 511 is taken without what follows.
        text = 'rtmp2_mrl = "rtmp://10.0.0.9/live/' + "k" * 600 + '"'
        self.send(text.encode())
        krvtest.wait_log(self.root.path("/sim/syslog.log"), r"sync failed")  # the log may not exist yet
        self.assertEqual(self.snapshot(), expect)
        self.assertIn('buff: rtmp2_mrl = "rtmp://10.0.0.9/live/*** sync failed', self.root.read("/sim/syslog.log"))
        # A line whose quote ends at byte 511 is taken without what follows; its value is longer
        # than the web pages read back, so the shared line writer refuses it too.
        text = 'rtmp2_mrl = "rtmp://10.0.0.9/live/' + "k" * 476 + '"' + "x" * 100
        self.send(text.encode())
        krvtest.wait_log(self.root.path("/sim/syslog.log"),
                         r"rtmp2_mrl not written to /data/netport.conf: the line holds longer than 383 characters")
        self.assertEqual(self.snapshot(), expect)
        text = 'rtmp2_mrl = "rtmp://10.0.0.9/live/' + "k" * 362 + '"'
        self.send(text.encode())
        expect["netport.conf"] = with_line(expect["netport.conf"], "rtmp2_mrl", text)
        self.wait_conf(expect, "the longest value the readers take as the rtmp2_mrl line")

    def test_values_outside_their_range_change_nothing(self):
        # The path onvifd's updates and camcored's handlers persist through checks each number
        # against the one range table the web pages use: nothing of a refused line is written.
        expect = self.snapshot()
        refused = ['bright = "-1"', 'bright = "101"', 'bright = "abc"', 'fps_1 = "9999"', 'bps_2 = "-1"',
                   'visca_addr = "-1"', 'visca_addr = "9"', 'onvif_en = "-5"', 'mcast_port = "70000"',
                   'vol_left_in = 60', 'rtmp1_en = "7"']
        for line in refused:
            self.send(line.encode())
        self.send(b'contrast = "100"')
        expect["image.conf"] = with_line(expect["image.conf"], "contrast", 'contrast = "100"')
        self.wait_conf(expect, "only the contrast line rewritten")
        syslog = self.root.read("/sim/syslog.log")
        for line in refused:
            key = line.split(" ")[0]
            self.assertRegex(syslog, r"%s not written to /data/\w+\.conf: .* not (in|a number)" % key)

    def test_unknown_and_empty_texts_change_nothing(self):
        expect = self.snapshot()
        for data in (b'rtmp3_mrl = "rtmp://x/y"', b"", b'DevType = "X"', b"\0" * 32):
            self.send(data)
        self.send(b'hue = "3"')
        expect["image.conf"] = with_line(expect["image.conf"], "hue", 'hue = "3"')
        self.wait_conf(expect, "only the hue line rewritten")
        syslog = self.root.read("/sim/syslog.log")
        self.assertIn('buff: rtmp3_mrl = "rtmp://x/***" sync failed', syslog)
        self.assertIn("buff:  sync failed", syslog)

    def test_hall_parameters_go_back_to_the_requester(self):
        r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        r.bind(("127.0.0.1", REPLY_PORT))
        r.settimeout(10)
        self.send(b"SET_HALL_PARAM:z1 10\nz2 20\nz3 30\nz4 40\ni1 5\ni2 6\n")
        krvtest.wait_log(self.receiver.out_path, r"write hall param finish")
        self.assertEqual(self.root.read("/data/af_data.dat"), "z1 10\nz2 20\nz3 30\nz4 40\n")
        self.assertEqual(self.root.read("/data/iris_data.dat"), "i1 5\ni2 6\n")
        self.send(b"GET_HALL_PARAM")
        self.assertEqual(r.recvfrom(2048)[0], b"z1 10\nz2 20\nz3 30\nz4 40\ni1 5\ni2 6\n")
        os.unlink(self.root.path("/data/af_data.dat"))
        os.unlink(self.root.path("/data/iris_data.dat"))
        self.send(b"GET_HALL_PARAM")
        self.assertEqual(r.recvfrom(2048)[0], b"")
        r.close()
        self.assertIn("fopen /data/af_data.dat failed", self.receiver.errors())

    def test_autofocus_reset_restarts_the_program(self):
        self.root.write("/home/autofocus", '#!/bin/sh\necho "$@" > "$KRV_ROOT/sim/af_started"\n', 0o755)
        self.send(b"CMD_RESET_AF")
        krvtest.wait_file(self.root.path("/sim/af_started"))
        log = self.root.read("/sim/cmd.log")
        self.assertIn("killall autofocus\t", log)
        self.assertIn("/home/autofocus\tstarted", log)

    def test_control_values_go_to_their_dev_files(self):
        expect = self.snapshot()
        self.send_with_tool('max_pan_speed = "24"')
        self.send_with_tool('vi_framerate = "50"')
        krvtest.wait_file(self.root.path("/dev/vi_framerate"))
        self.assertEqual(self.root.read("/dev/pan.txt"), 'max_pan_speed = "24"')
        self.assertEqual(self.root.read("/dev/vi_framerate"), 'vi_framerate = "50"')
        self.assertEqual(self.snapshot(), expect)

    def test_senders_outside_the_camera_are_ignored(self):
        subprocess.run(["ip", "addr", "replace", "10.99.0.1/32", "dev", "lo"], check=True)
        expect = self.snapshot()
        # The port listens on 127.0.0.1 only: a line sent to another address of the camera
        # never arrives, and one that comes to 127.0.0.1 from another address is refused.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(b'mcast_en = "1"', ("10.99.0.1", SYNC_PORT))
        s.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("10.99.0.1", 0))
        s.sendto(b'onvif_en = "1"', ("127.0.0.1", SYNC_PORT))
        s.close()
        krvtest.wait_until(lambda: "10.99.0.1 is not local" in self.receiver.errors(), 10, "the refusal")
        self.send(b'gamma = "1"')
        expect["image.conf"] = with_line(expect["image.conf"], "gamma", 'gamma = "1"')
        self.wait_conf(expect, "only the local line taken")


class SettingsSyncBindTest(krvtest.TestCase):
    def test_port_held_by_another_program_ends_the_receiver(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", SYNC_PORT))
        p = self.start([TOOL, "recv"], name="syncParam")
        self.assertEqual(p.wait(10), 1)
        holder.close()
        self.assertRegex(p.errors(), r"DBG_ERR:send_web_sync_by_udp\.cpp init_sync_udp\[\d{4}\] bind failed")


if __name__ == "__main__":
    krvtest.main()
