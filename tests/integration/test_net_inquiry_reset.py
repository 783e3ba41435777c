"""The tally lamp, the version, status and block inquiries, the resets and the service
switches from the network: camcored with the microcontroller stand-in (tools/sim/mcu_sim.py),
the autofocus stand-in and the NDI library stand-in, driven by a controller in the client
namespace over UDP 1259. The tally reaches the lens board's lamp byte and the NDI receivers;
the microcontroller type inquiry, asked once for the requesters waiting, answers each once; the blocks carry the
lens map, the image service and parameter base and a track.conf fixture; a network reset
leaves the factory address with the camera's MAC and reboots; the switches record their
commands and flag files once."""
import re
import struct

import krvtest
from camera import CameraTest
from test_net_command import Client
from test_rtsp_camera import factory, set_keys

AF_LOG = "/sim/autofocus.log"
# The answer frames a controller sees, with the socket nibble y as 1 or 2.
ACK_DONE = [r"90 4([12]) FF", r"90 5\1 FF"]
CANNOT = [r"90 6[12] 41 FF"]

NET_CONF = ("dhcp=1\nipaddr=10.20.30.40\nnetmask=255.255.0.0\ngateway=10.20.0.1\n"
            "macaddr=00:1A:2B:3C:4D:5E\nfdns=10.20.0.2\nsdns=8.8.8.8\nhostname=a-rather-long-camera-name\n")


def nibbles(value):
    return ["%02X" % (value >> s & 0x0F) for s in (12, 8, 4, 0)]


def parameter(root, device_path, index):
    """Field `index` of a parameter-base record (32-bit little-endian integers)."""
    data = root.read(device_path, binary=True)
    return struct.unpack_from("<i", data, 4 * index)[0]


class NetInquiryResetTest(CameraTest):
    mcu_args = ["--format", "7", "--no-notices"]

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/sim/ndi/connections", "1")
        self.start_camera()
        self.wait_syslog(r"AFLINK.*lens stop", timeout=90)
        self.udp = self.client()

    def client(self):
        c = Client("udp", 1259)
        self.addCleanup(c.close)
        return c

    def ask(self, client, frame, want):
        """Sends a frame and checks the answers against the patterns in `want`."""
        got = client.ask(frame, "%d@%g" % (len(want), krvtest.slow(10)) if want else 0)
        self.assertEqual(len(got), len(want), "%s: %s" % (frame, got))
        self.assertRegex(" | ".join(got), "^" + " \\| ".join(want) + "$", frame)
        return got

    def ask_silent(self, client, frame):
        """Sends a frame that must not be answered: the next answer the client gets is the one
        to a later inquiry (the camera answers in order)."""
        if frame:
            self.ask(client, frame, [])
        self.ask(client, "81 09 00 02 FF", ["90 50 00 52 FF"])

    def mcu_rx(self):
        with open(self.mcu, errors="replace") as f:
            return [l.split(None, 2)[2] for l in f.read().splitlines() if l.split(None, 2)[1:2] == ["rx"]]

    def ndi_tally(self):
        try:
            text = self.root.read("/sim/ndi/journal.jsonl")
        except OSError:
            return []
        return re.findall(r'"call":"set_tally","program":(true|false),"preview":(true|false)', text)

    def wait_rebooted(self):
        self.camera.wait(krvtest.slow(60))
        self.assertEqual(self.camera.popen.returncode, 0)
        self.assertIn("reboot -f\t", self.cmd_log())

    def test_tally_reaches_the_lamp_and_ndi(self):
        self.wait_syslog(r"leave start_ndi !!!", timeout=90)
        self.ask(self.udp, "81 0A 02 02 02 01 FF", CANNOT)  # tally disabled at start
        self.ask(self.udp, "81 09 11 69 FF", ["90 50 03 FF"])
        self.ask(self.udp, "81 0A 11 47 02 FF", ACK_DONE)
        krvtest.wait_log(self.mcu, r"rx 81 0A 11 47 02 FF")
        self.ask(self.udp, "81 09 11 47 FF", ["90 50 02 FF"])

        self.ask(self.udp, "81 0A 02 02 02 01 FF", ACK_DONE)
        krvtest.wait_log(self.root.path(AF_LOG), r"in  w 16 \(led\): 77 10 21$")
        krvtest.wait_log(self.mcu, r"rx 81 0A 02 02 02 01 FF")
        krvtest.wait_until(lambda: self.ndi_tally()[-1:] == [("true", "false")], 10, "program tally to NDI")
        self.ask(self.udp, "81 09 06 6A FF", ["90 50 02 01 FF"])

        self.ask(self.udp, "81 01 7E 01 0A 00 01 FF", ACK_DONE)  # yellow: preview
        krvtest.wait_until(lambda: self.ndi_tally()[-1:] == [("false", "true")], 10, "preview tally to NDI")
        krvtest.wait_log(self.root.path(AF_LOG), r"in  w 16 \(led\): 77 10 20$")
        self.ask(self.udp, "81 01 7E 01 0A 00 03 FF", ACK_DONE)  # off, the colour kept
        krvtest.wait_until(lambda: self.ndi_tally()[-1:] == [("false", "false")], 10, "tally off to NDI")
        krvtest.wait_log(self.root.path(AF_LOG), r"in  w 16 \(led\): 77 10 30$")
        self.ask(self.udp, "81 09 06 6A FF", ["90 50 03 00 FF"])
        self.ask(self.udp, "81 0A 02 02 04 00 FF", CANNOT)

    def test_inquiries(self):
        # The microcontroller type: asked of the microcontroller while unknown, once for two
        # requesters; one that does not answer leaves each requester its error, once.
        other = self.client()
        self.mcu_control("silent on")
        self.udp.ask("81 09 11 21 FF", 0)
        other.ask("81 09 11 21 FF", 0)
        self.ask(self.udp, "", [r"90 60 41 FF"])  # an inquiry's error: no socket number
        self.ask(other, "", [r"90 60 41 FF"])
        self.assertEqual(self.mcu_rx().count("81 09 11 21 FF"), 1)
        self.ask_silent(self.udp, "")
        self.ask_silent(other, "")
        # Answering again, it reports its type to the next inquiry; known, the type is answered
        # at once.
        self.mcu_control("silent off")
        self.ask(self.udp, "81 09 11 21 FF", ["90 50 01 FF"])
        self.ask(other, "81 09 11 21 FF", ["90 50 01 FF"])
        self.ask_silent(self.udp, "")
        self.assertEqual(self.mcu_rx().count("81 09 11 21 FF"), 2)

        # Versions and the package date, created when missing.
        self.assertFalse(self.root.exists("/home/package_date"))
        self.ask(self.udp, "81 09 96 97 FF", ["90 50 02 00 02 00 00 09 02 04 FF"])
        self.assertEqual(self.root.read("/home/package_date"), "20200924")
        self.ask(self.udp, "81 0B 01 11 FF", ["90 50 01 02 03 05 FF"])  # the autofocus stand-in's 1.2.35
        self.ask(self.udp, "81 0B 01 12 FF", ["90 50 02 00 05 00 FF"])
        self.ask(self.udp, "81 09 00 02 FF", ["90 50 00 52 FF"])
        self.ask(self.udp, "81 0B 11 27 FF", ["90 60 02 FF"])
        self.ask(self.udp, "81 09 00 01 FF", ["90 50 01 FF"])
        self.ask(self.udp, "81 09 06 06 FF", ["90 50 03 FF"])
        self.ask(self.udp, "81 09 7E 01 19 FF", [r"81 09 7E 01 19( 0[0-9A-F]){8} FF"])

        # The lens block from the lens map the autofocus program keeps.
        lens = struct.unpack("<8H", self.root.read("/dev/sm_af_zoom_focus_value", binary=True))
        self.ask(self.udp, "81 09 7E 7E 00 FF",
                 [" ".join(["90 50"] + nibbles(lens[0]) + ["00 00"] + nibbles(lens[1]) + [r"00 0[01F] 00 FF"])])

        # The camera and other blocks from the image service and the parameter base.
        shutter = parameter(self.root, "/dev/krv_exposure.dat", 2)
        bright = parameter(self.root, "/dev/krv_exposure.dat", 4)
        got = self.ask(self.udp, "81 09 7E 7E 01 FF", [r"90 50( [0-9A-F]{2}){13} FF"])[0].split()
        self.assertEqual((int(got[10], 16), int(got[13], 16)), (shutter & 0xFF, bright & 0xFF), got)
        self.assertEqual(int(got[9], 16) & 0x01, 1)
        flip_h = parameter(self.root, "/dev/krv_image.dat", 7)
        got = self.ask(self.udp, "81 09 7E 7E 02 FF", [r"90 50 01( [0-9A-F]{2}){12} FF"])[0].split()
        self.assertEqual(got[3], {2: "04", 3: "00"}.get(flip_h, "0F"))
        self.ask(self.udp, "81 09 7E 7E 03 FF", [r"90 50( 00){7}( [0-9A-F]{2}){6} FF"])

        # The tracking blocks from a track.conf fixture, read again for each inquiry.
        self.root.write("/data/track.conf", set_keys(factory("track.conf"), {
            "common.track_mode": "region", "tracking.body_thresh": "141", "tracking.preset": "1",
            "tracking.stop_direction": "right", "tracking.return_preset_time": "10", "region.preset": "187"}))
        self.root.write("/home/www/img/snapshot_preset_187.jpg", "jpeg")
        self.ask(self.udp, "81 0B 01 31 FF", ["90 50 04 FF"])
        self.ask(self.udp, "81 0B 01 32 FF", ["90 50 02 FF"])
        self.ask(self.udp, "81 0B 01 33 03 FF", ["90 50 01 01 0A 01 00 00 08 0D 00 00 08 0D 02 00 01 FF"])
        self.ask(self.udp, "81 0B 01 33 04 FF", ["90 50 00 01 00 00 02 FF"])
        self.ask(self.udp, "81 09 7E 11 54 FF", ["90 50 03 FF"])

    def test_switches_and_the_watchdog(self):
        self.ask(self.udp, "81 11 12 13 02 FF", ACK_DONE)
        self.ask(self.udp, "81 11 12 13 03 FF", ACK_DONE)
        self.ask(self.udp, "81 11 12 13 05 FF", ["90 60 02 FF"])
        self.ask(self.udp, "81 AB 01 01 01 03 03 FF", ACK_DONE)
        self.assertTrue(self.root.exists("/home/raze_disable_ssh_port_flag"))
        self.ask_silent(self.udp, "81 AB 01 01 01 03 03 FF")  # already off: nothing
        self.ask(self.udp, "81 AB 01 01 01 03 02 FF", ACK_DONE)
        self.assertFalse(self.root.exists("/home/raze_disable_ssh_port_flag"))
        log = self.cmd_log()
        for command in ("telnetd", "killall telnetd", "/etc/init.d/S50sshd stop", "/etc/init.d/S50sshd start"):
            self.assertEqual(len(re.findall(r"(?m)^%s\t" % re.escape(command), log)), 1, command)

        # The NDI source search runs again.
        self.wait_syslog(r"leave start_ndi !!!", timeout=90)
        krvtest.wait_file(self.root.path("/dev/ndi_find_finish"), timeout=30)
        searches = self.syslog().count("start find ndi sources")
        self.ask(self.udp, "81 0A 11 A8 05 01 FF", ACK_DONE)
        self.wait_syslog(r"enter ndi find trigger")
        krvtest.wait_until(lambda: self.syslog().count("start find ndi sources") > searches, 30, "a new search")
        krvtest.wait_file(self.root.path("/dev/ndi_find_finish"), timeout=30)

        # The watchdog: already on does nothing; off leaves its flag and reboots.
        self.ask_silent(self.udp, "81 AB 01 01 01 04 02 FF")
        self.udp.ask("81 AB 01 01 01 04 03 FF", 0)
        self.wait_rebooted()
        self.assertEqual(self.udp.ask("", 0), [])  # the camera ended without a word
        self.assertTrue(self.root.exists("/home/raze_disable_wdt_flag"))
        self.assertIn("reboot for disable wdt by net_visca", self.syslog())

    def test_network_reset(self):
        self.root.write("/data/net.conf", NET_CONF)
        self.root.write("/data/passwd.conf", 'user = "changed"\n')
        self.udp.ask("81 0A 01 AA FF", 0)
        self.wait_rebooted()
        self.assertEqual(self.udp.ask("", 0), [])  # the camera ended without a word
        self.assertEqual(self.root.read("/data/net.conf"),
                         "dhcp=0\nipaddr=192.168.100.88\nnetmask=255.255.255.0\ngateway=192.168.100.1\n"
                         "macaddr=00:1A:2B:3C:4D:5E\n")
        self.assertEqual(self.root.read("/data/passwd.conf"), self.root.read("/home/conf_backup/passwd.conf"))
        self.assertIn("reboot by net visca for reset ip", self.syslog())


if __name__ == "__main__":
    krvtest.main()
