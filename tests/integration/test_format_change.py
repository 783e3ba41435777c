"""A video-format change from the microcontroller while the camera streams. The pipeline
restart is not built yet: the change must be refused ("cannot execute") before anything is
stopped, so both streams still deliver pictures afterwards."""
import subprocess

import krvtest
from test_rtsp_camera import FFPROBE, RtspCameraTest, client


class FormatChange(RtspCameraTest):
    # The microcontroller stand-in does the whole start-up exchange, so its interpreter is open.
    mcu_args = []

    def video_packets(self, path):
        """Video packets of the stream that a player reads in its first two seconds (0 when
        none come at all)."""
        try:
            rc, out, err = client([FFPROBE, "-v", "error", "-rtsp_transport", "tcp", "-timeout", "5000000",
                                   "-select_streams", "v", "-count_packets", "-read_intervals", "%+2",
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", self.url(path)], 40)
        except subprocess.TimeoutExpired:
            return 0
        return int(out.strip() or 0) if rc == 0 else 0

    def test_streams_still_play_after_a_refused_format_change(self):
        self.wait_syslog(r"arm finish init, last instruction", timeout=60)
        self.assertGreater(self.video_packets("1"), 0)
        self.assertEqual(self.mcu_control("send 81 0A 01 04 09 FF"), {"ok": True})
        # The handler has ended, one way or the other.
        self.wait_syslog(r"video restart not available|format_value after", timeout=20)
        self.wait_syslog(r"Can not exec|Exec complete", timeout=20)
        for path in ("1", "2"):
            self.assertGreater(self.video_packets(path), 0, "stream %s plays no more" % path)
        self.assertTrue(self.camera.running())
        log = self.syslog()
        self.assertIn("video restart not available, format 9 not applied", log)
        self.assertIn("Can not exec", log)
        self.assertNotIn("format_value before", log)


if __name__ == "__main__":
    krvtest.main()
