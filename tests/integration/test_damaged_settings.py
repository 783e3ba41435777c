"""The camera on damaged settings files: netport.conf emptied or filled with random bytes
after the owner turned RTSP authentication on, and passwd.conf emptied. camcored starts, RTSP
still asks for the login (a player in the client namespace gets 401 without or with the
factory password), and the log names each damaged file at its level."""
import os
import random
import re

import krvtest
from camera import CameraTest
import test_rtsp_camera as rtsp


def random_text(size, seed):
    """Bytes without a zero byte, so the start-up restore does not take them for an empty file."""
    r = random.Random(seed)
    return bytes(r.randrange(1, 256) for _ in range(size))


class DamagedSettingsTest(rtsp.RtspCameraTest):
    netport = b""
    passwd = None  # None: the factory file
    video = None  # None: the owner's video settings

    def setUp(self):
        CameraTest.setUp(self)
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", rtsp.set_keys(rtsp.factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        with open(self.root.path("/data/netport.conf"), "wb") as f:
            f.write(self.netport)
        if self.video is not None:
            with open(self.root.path("/data/video.conf"), "wb") as f:
                f.write(self.video)
        if self.passwd is not None:
            with open(self.root.path("/data/passwd.conf"), "wb") as f:
                f.write(self.passwd)
        self.start_camera()
        krvtest.wait_port(554, host=rtsp.CAMERA_ADDR, timeout=60)

    def assert_login_asked(self, *users):
        for user in (None,) + users:
            rc, _, err = rtsp.probe(self.url("1", user), "tcp")
            self.assertNotEqual(rc, 0, user)
            self.assertIn("401", err, user)


class EmptiedNetport(DamagedSettingsTest):
    netport = b""

    def test_factory_copy_keeps_the_login(self):
        self.assert_login_asked("admin:wrong")
        rc, streams, err = rtsp.probe(self.url("1", "admin:tulip"), "tcp")
        self.assertEqual(rc, 0, err)
        log = self.syslog()
        self.assertRegex(log, r"<4>: .*/data/netport.conf was empty: factory copy restored with RTSP and ONVIF "
                              r"authentication on")
        self.assertIn('rtsp_auth_en = "1"\n', self.root.read("/data/netport.conf"))


class RandomNetportEmptiedAccounts(DamagedSettingsTest):
    netport = random_text(65536, 85)
    passwd = b""

    def test_login_still_asked_and_the_files_named(self):
        # No account can be read: even the factory password opens nothing.
        self.assert_login_asked("admin:tulip", "guest:mango")
        log = self.syslog()
        self.assertRegex(log, r"<4>: .*/data/netport.conf is damaged: \d+ of its \d+ lines cannot be read")
        told = re.findall(r"<3>: account file /data/passwd.conf is damaged \(it is empty\)", log)
        self.assertEqual(len(told), 1, "once per start, whatever the logins")
        # The random file costs a few lines of the log, not one per line of it.
        self.assertLess(len(re.findall(r"netport.conf line \d+", log)), 15)


class EmptiedVideo(DamagedSettingsTest):
    netport = rtsp.factory("netport.conf").encode()
    video = b""

    def test_factory_copy_streams_and_the_file_is_named(self):
        rc, streams, err = rtsp.probe(self.url("1", "admin:tulip"), "tcp")
        self.assertEqual(rc, 0, err)
        told = re.findall(r"<4>: .*/data/video.conf was empty: replaced by its factory copy "
                          r"/home/conf_backup/video.conf, whose values are taken", self.syslog())
        self.assertEqual(len(told), 1, "once, at the start")
        self.assertEqual(self.root.read("/data/video.conf"), rtsp.factory("video.conf"))


if __name__ == "__main__":
    krvtest.main()
