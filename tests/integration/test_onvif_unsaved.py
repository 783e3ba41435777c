"""onvifd's setters that save a file, with /data full and then read-only: onvifd runs in a mount
namespace of its own whose /data is a small tmpfs holding the device's files. Each setter that
cannot save answers a fault and keeps nothing (the files stay as they were, the next Get answers
the old value); once space is back the next save works without a restart."""
import os
import re
import shutil
import signal
import subprocess
import unittest

import krvtest
import test_onvif_device_ops
from test_onvifd import CAMERA, ONVIFD, STANDIN, TDS, soap

TT = "http://www.onvif.org/ver10/schema"
# A SetVideoEncoderConfiguration request body (the device-ops test's builder).
encoder_request = test_onvif_device_ops.OnvifDeviceOpsTest.encoder
TRT = "http://www.onvif.org/ver10/media/wsdl"
PTZ_OP = ('<tptz:%s xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl"><tptz:ProfileToken>mainStream_Profile_Token'
          '</tptz:ProfileToken></tptz:%s>')
NET_CONF = "dhcp=0\nipaddr=10.77.0.2\nnetmask=255.255.0.0\ngateway=10.77.0.1\n"


def tds(op, inner=""):
    return soap('<tds:%s xmlns:tds="%s" xmlns:tt="%s">%s</tds:%s>' % (op, TDS, TT, inner, op))


class OnvifUnsavedTest(unittest.TestCase):
    root = onvifd = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("curl") is None or shutil.which("unshare") is None or shutil.which("nsenter") is None:
            raise unittest.SkipTest("curl or util-linux missing")
        cls.root = krvtest.Root()
        for name in ("netport.conf", "passwd.conf", "audio.conf", "video.conf"):
            shutil.copy(cls.root.path("/home/conf_backup/" + name), cls.root.path("/data/" + name))
        conf = cls.root.read("/data/netport.conf")
        cls.root.write("/data/netport.conf", re.sub(r'(?m)^onvif_auth_en = ".*"', 'onvif_auth_en = "0"', conf))
        cls.root.write("/data/net.conf", NET_CONF)
        # /data a 1 MiB tmpfs seen by onvifd and the camcored stand-in alone (it writes the video
        # settings lines into video.conf as camcored does), holding a copy of the device's files.
        data = cls.root.path("/data")
        saved = cls.root.path("/sim/data.saved")
        shutil.copytree(data, saved)
        cls.sync = cls.root.path("/sim/camcored_sync.log")
        script = ('set -e; mount -t tmpfs -o size=1m tmpfs "$1"; cp -a "$2/." "$1/"; '
                  '/usr/bin/python3 "$4" "$5" --sync "$6" & exec "$3" 1')
        cls.onvifd = krvtest.Proc(["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                   data, saved, ONVIFD, STANDIN, cls.root.path("/sim/camcored_frames.log"), cls.sync],
                                  cls.root, name="onvifd", env={"KRV_DELAY_SCALE": "0.02"})
        krvtest.wait_log(cls.onvifd.out_path, r"(?m)^ready", timeout=10)
        krvtest.wait_port(81, CAMERA, timeout=30)
        # onvifd's own view of its /data.
        cls.data = "/proc/%d/root%s" % (cls.onvifd.pid, data)

    @classmethod
    def tearDownClass(cls):
        if cls.onvifd and cls.onvifd.running():
            cls.onvifd.stop(signal.SIGKILL)
        if cls.root:
            krvtest.kill_root_processes(cls.root)
            cls.root.remove()

    def frames(self):
        with open(self.root.path("/sim/camcored_frames.log")) as f:
            return [line.strip() for line in f]

    def read(self, name):
        with open(os.path.join(self.data, name), "rb") as f:
            return f.read()

    def fill(self):
        """Takes every free byte of the tmpfs; the filler's path."""
        return krvtest.fill_file(os.path.join(self.data, "filler"))

    def in_onvifd_mounts(self, *args):
        pid = self.onvifd.pid
        argv = ["nsenter", "-t", str(pid), "-m"]
        if os.readlink("/proc/self/ns/user") != os.readlink("/proc/%d/ns/user" % pid):
            argv += ["-U", "--preserve-credentials"]
        subprocess.run(argv + list(args), check=True, timeout=10)

    def read_only(self, on):
        """Lays a read-only bind mount over onvifd's /data (its open home file keeps the tmpfs
        itself from being remounted), or takes it away."""
        data = self.root.path("/data")
        if on:
            self.in_onvifd_mounts("mount", "--bind", data, data)
            self.in_onvifd_mounts("mount", "-o", "remount,bind,ro", data)
        else:
            self.in_onvifd_mounts("umount", data)

    def mode(self):
        return re.search(r"<tds:DiscoveryMode>(\w+)</tds:DiscoveryMode>", tds("GetDiscoveryMode")[1]).group(1)

    def scopes(self):
        return re.findall(r"<tt:ScopeItem>([^<]*)</tt:ScopeItem>", tds("GetScopes")[1])

    def assert_unsaved(self, reply):
        status, text = reply
        self.assertEqual(status, 500, text[-500:])
        self.assertIn("<SOAP-ENV:Value>ter:NotSaved</SOAP-ENV:Value>", text)

    @staticmethod
    def encoder_config():
        return soap('<trt:GetVideoEncoderConfiguration xmlns:trt="%s"><trt:ConfigurationToken>'
                    'mainVideoStream_Encoder_Token</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>'
                    % TRT)[1]

    def bitrate(self):
        return int(re.search(r"<tt:BitrateLimit>(\d+)</tt:BitrateLimit>", self.encoder_config()).group(1))

    def set_bitrate(self, bps):
        current = self.encoder_config()
        fps = int(re.search(r"<tt:FrameRateLimit>(\d+)</tt:FrameRateLimit>", current).group(1))
        quality = float(re.search(r"<tt:Quality>([^<]+)</tt:Quality>", current).group(1))
        return soap(encoder_request(quality=quality, fps=fps, bps=bps))

    def check_setters_keep_nothing(self, home):
        tds("GetNetworkDefaultGateway")  # clears the one-shot answer of an earlier set
        cfg, net, mode, scopes = self.read("onvif.cfg"), self.read("net.conf"), self.mode(), self.scopes()
        self.assert_unsaved(tds("SetDiscoveryMode", "<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"))
        self.assertEqual(self.mode(), mode)
        self.assert_unsaved(tds("SetScopes", "<tds:Scopes>onvif://www.onvif.org/location/unsaved</tds:Scopes>"))
        self.assert_unsaved(tds("AddScopes", "<tds:ScopeItem>onvif://www.onvif.org/location/added</tds:ScopeItem>"))
        self.assertEqual(self.scopes(), scopes)
        self.assert_unsaved(tds("SetNetworkDefaultGateway", "<tds:IPv4Address>192.168.1.1</tds:IPv4Address>"))
        self.assertNotIn("10.1.1.1", tds("GetNetworkDefaultGateway")[1])
        self.assert_unsaved(tds("SetNetworkInterfaces", "<tds:InterfaceToken>eth0</tds:InterfaceToken>"
                                                        "<tds:NetworkInterface><tt:IPv4><tt:DHCP>true</tt:DHCP>"
                                                        "</tt:IPv4></tds:NetworkInterface>"))
        trt = "http://www.onvif.org/ver10/media/wsdl"
        self.assert_unsaved(soap('<trt:CreateProfile xmlns:trt="%s"><trt:Name>unsaved</trt:Name></trt:CreateProfile>'
                                 % trt))
        self.assertNotIn(">unsaved<", soap('<trt:GetProfiles xmlns:trt="%s"/>' % trt)[1])
        if home:
            # The home halves the reply reader cannot write into the empty home file: the home
            # stays as it was (none), so GotoHomePosition takes its fallback.
            self.assertEqual(self.read("home_position.dat"), b"")
            self.assert_unsaved(soap(PTZ_OP % ("SetHomePosition", "SetHomePosition")))
            self.assertEqual(self.read("home_position.dat"), b"")
            before = len(self.frames())
            self.assertEqual(soap(PTZ_OP % ("GotoHomePosition", "GotoHomePosition"))[0], 200)
            krvtest.wait_until(lambda: len(self.frames()) >= before + 3, 10, "the home fallback frames")
            self.assertIn("88 01 06 02 64 50 07 0f 0f 0f 00 00 00 00 ff", self.frames()[before:])
        # The encoder's lines go to camcored, which cannot write them into video.conf.
        video, bps = self.read("video.conf"), self.bitrate()
        self.assert_unsaved(self.set_bitrate(bps + 100))
        self.assertEqual((self.bitrate(), self.read("video.conf")), (bps, video))
        self.assertEqual((self.read("onvif.cfg"), self.read("net.conf")), (cfg, net))

    def check_next_save_works(self):
        self.assertEqual(tds("SetDiscoveryMode", "<tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>")[0], 200)
        self.assertEqual(self.mode(), "NonDiscoverable")
        self.assertEqual(tds("SetDiscoveryMode", "<tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>")[0], 200)
        self.assertEqual(tds("SetNetworkDefaultGateway", "<tds:IPv4Address>192.168.1.1</tds:IPv4Address>")[0], 200)
        self.assertIn(b"gateway=192.168.1.1\n", self.read("net.conf"))
        self.assertEqual(tds("SetNetworkDefaultGateway", "<tds:IPv4Address>10.77.0.1</tds:IPv4Address>")[0], 200)
        bps = self.bitrate() + 200
        self.assertEqual(self.set_bitrate(bps)[0], 200)
        self.assertIn(b'bps_1 = "%d"' % bps, self.read("video.conf"))
        self.assertEqual(self.bitrate(), bps)

    def test_full_data(self):
        filler = self.fill()
        try:
            self.check_setters_keep_nothing(home=True)
        finally:
            os.remove(filler)
        self.check_next_save_works()
        self.assertEqual(soap(PTZ_OP % ("SetHomePosition", "SetHomePosition"))[0], 200)
        self.assertEqual(len(self.read("home_position.dat")), 16)

    def test_read_only_data(self):
        self.read_only(True)
        try:
            # The home file stays open from onvifd's start, so it is written still.
            self.check_setters_keep_nothing(home=False)
        finally:
            self.read_only(False)
        self.check_next_save_works()


if __name__ == "__main__":
    krvtest.main()
