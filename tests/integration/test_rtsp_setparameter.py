"""RTSP clients change the encoder with SET_PARAMETER: a new size restarts the stream's
encoding and players read it; the frame rate, GOP and bit rate go to the running encoder
without a stop; a key frame on request; values out of range change nothing; with
authentication on, a connection that never passed DESCRIBE is answered 401 and one that logged
in as the guest 403, changing nothing."""
import json
import re
import socket

import krvtest
from test_rtsp_camera import (CAMERA_ADDR, FFPROBE, RtspCameraTest, client, digest_authorization, read_body,
                              rtsp_request)


class SetParameter(RtspCameraTest):
    def connect(self):
        s = socket.create_connection((CAMERA_ADDR, 554), timeout=30)
        self.addCleanup(s.close)
        return s

    def described(self, path):
        s = self.connect()
        reply = self.request(s, "DESCRIBE", path, 1, "Accept: application/sdp\r\n")
        self.assertIn("200 OK", reply.splitlines()[0])
        read_body(s, reply)
        return s

    def request(self, s, method, path, cseq, headers=""):
        text = "%s rtsp://%s/%s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, CAMERA_ADDR, path, cseq, headers)
        return rtsp_request(s, text)

    def set_parameter(self, s, path, cseq, **params):
        lines = "".join("%s: %s\r\n" % (k, v) for k, v in params.items())
        return self.request(s, "SET_PARAMETER", path, cseq, lines)

    def iav_log(self):
        return self.root.read("/sim/iav.log")

    def video(self, path):
        rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                               "-select_streams", "v", "-show_entries", "stream=width,height", "-of", "json",
                               "rtsp://%s/%s" % (CAMERA_ADDR, path)], 60)
        self.assertEqual(rc, 0, err)
        s = json.loads(out)["streams"][0]
        return s["width"], s["height"]

    def wait_playing(self):
        self.assertEqual(self.video("1"), (640, 360))

    def test_size_restarts_the_stream_and_players_read_it(self):
        self.wait_playing()
        s = self.described("1")
        reply = self.set_parameter(s, "1", 2, width=1280, height=720)
        self.assertIn("RTSP/1.0 200 OK", reply)
        self.assertRegex(reply, r"Session: *\d+")
        self.assertIn("KRV_VIDEO_RESTART width=1280,height=720  3", self.syslog())
        self.assertEqual(self.video("1"), (1280, 720))
        self.assertEqual(self.video("2"), (320, 240))

    def test_sub_stream_size_restarts_the_sub_stream_from_its_own_buffer(self):
        self.wait_playing()
        s = self.described("2")
        reply = self.set_parameter(s, "2", 2, width=640, height=360)
        self.assertIn("RTSP/1.0 200 OK", reply)
        self.assertIn("KRV_VIDEO_RESTART width=640,height=360  1", self.syslog())
        self.assertEqual(self.video("2"), (640, 360))
        self.assertEqual(self.video("1"), (640, 360))

    def test_live_changes_key_frame_and_out_of_range_values(self):
        self.wait_playing()
        s = self.described("1")
        before = self.iav_log()
        # Out of range: nothing reaches the encoder.
        reply = self.set_parameter(s, "1", 2, framerate=61, gop=1, bitrate=20)
        self.assertIn("200 OK", reply)
        self.assertEqual(self.iav_log()[len(before):].count("SET_STREAM_CONFIG"), 0)
        # A frame rate alone goes to the running encoder, without a stop.
        before = self.iav_log()
        self.assertIn("200 OK", self.set_parameter(s, "1", 3, framerate=25))
        added = self.iav_log()[len(before):]
        self.assertIn("SET_STREAM_CONFIG stream=0 item=0x1", added)
        self.assertNotIn("STOP_ENCODE", added)
        # keyframe: true asks for one key frame, false for none.
        before = self.iav_log()
        self.assertIn("200 OK", self.set_parameter(s, "1", 4, keyframe="false"))
        self.assertNotIn("item=0x1002", self.iav_log()[len(before):])
        self.assertIn("200 OK", self.set_parameter(s, "1", 5, keyframe="true"))
        self.assertEqual(self.iav_log()[len(before):].count("stream=0 item=0x1002"), 1)

    def test_failed_start_answers_500_and_the_next_change_plays(self):
        self.wait_playing()
        s = self.described("1")
        self.root.write("/sim/iav_fail_once.START_ENCODE", "")
        reply = self.set_parameter(s, "1", 2, width=1280, height=720)
        self.assertIn("RTSP/1.0 500", reply)
        log = self.syslog()
        failed = log.index("krv_start_encode error!")
        # The pump runs again and the OSD was rebuilt after the failure.
        self.assertIn("InitOSD finished!", log[failed:])
        self.assertIn("200 OK", self.set_parameter(s, "1", 3, width=960, height=540))
        self.assertEqual(self.video("1"), (960, 540))

    def test_without_a_session_the_change_is_made_and_answered_501(self):
        self.wait_playing()
        s = self.connect()
        before = self.iav_log()
        reply = self.set_parameter(s, "1", 1, keyframe="true")
        self.assertIn("RTSP/1.0 501", reply)
        self.assertIn("stream=0 item=0x1002", self.iav_log()[len(before):])


class SetParameterAuthenticated(RtspCameraTest):
    auth = "1"

    def test_no_prior_describe_gets_401_and_changes_nothing(self):
        s = socket.create_connection((CAMERA_ADDR, 554), timeout=30)
        self.addCleanup(s.close)
        before = self.root.read("/sim/iav.log")
        reply = rtsp_request(s, "SET_PARAMETER rtsp://%s/1 RTSP/1.0\r\nCSeq: 1\r\nkeyframe: true\r\n"
                                "framerate: 20\r\n\r\n" % CAMERA_ADDR)
        self.assertIn("RTSP/1.0 401", reply)
        self.assertIn("WWW-Authenticate", reply)
        self.assertNotIn("item=0x1002", self.root.read("/sim/iav.log")[len(before):])

    def set_parameter(self, s, cseq, **params):
        lines = "".join("%s: %s\r\n" % (k, v) for k, v in params.items())
        return rtsp_request(s, "SET_PARAMETER rtsp://%s/1 RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (CAMERA_ADDR, cseq, lines))

    def digest_described(self, user, password, path="1"):
        """A connection whose DESCRIBE passed the digest check for the account."""
        s = socket.create_connection((CAMERA_ADDR, 554), timeout=30)
        self.addCleanup(s.close)
        uri = "rtsp://%s/%s" % (CAMERA_ADDR, path)
        reply = rtsp_request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 1\r\n\r\n" % uri)
        nonce = re.search(r'nonce="([0-9a-f]+)"', reply).group(1)
        reply = rtsp_request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n%s\r\n"
                             % (uri, digest_authorization(user, password, nonce, uri)))
        self.assertIn("200 OK", reply.splitlines()[0])
        read_body(s, reply)
        return s

    def test_only_the_main_account_changes_the_encoder(self):
        s = self.digest_described("guest", "mango")
        before = self.root.read("/sim/iav.log")
        for cseq, params in enumerate(({"width": 1280, "height": 720}, {"framerate": 20, "keyframe": "true"},
                                       {"codec": "h265"}), 3):
            reply = self.set_parameter(s, cseq, **params)
            self.assertIn("RTSP/1.0 403", reply, params)
        self.assertEqual(self.root.read("/sim/iav.log")[len(before):], "")
        self.assertNotIn("KRV_VIDEO_RESTART", self.syslog())
        self.assertIn('size_1 = "PIC_640_360"', self.root.read("/data/video.conf"))
        # The main account may.
        s = self.digest_described("admin", "tulip")
        reply = self.set_parameter(s, 3, keyframe="true")
        self.assertIn("RTSP/1.0 200 OK", reply)
        krvtest.wait_until(lambda: "stream=0 item=0x1002" in self.root.read("/sim/iav.log")[len(before):], 10,
                           "the key frame asked for")


if __name__ == "__main__":
    krvtest.main()
