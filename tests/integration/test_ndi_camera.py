"""The camera as an NDI source, with the NDI library stand-in acting for one receiver
(sim/ndi): both streams and the audio reach the library as compressed frames with their
parameter sets, a receiver's key-frame request asks the encoder once per parameter-set frame,
PTZ metadata reaches the microcontroller and the autofocus program through the camera's own
command port, and the sources found on the network land in the result file."""
import json
import os
import re
import socket

import krvtest
from camera import CameraTest
from test_rtsp_camera import factory, set_keys

SOURCES = "Studio A (cam1)\t10.0.0.5:5961\nStudio B (cam2)\t10.0.0.6:5961\nHall\t10.0.0.7:5961\n"


class NdiCameraTest(CameraTest):
    # Frames, parameter sets and key frames on request (the loop jumps to its next key frame);
    # pictures need not move: the replayed loop is enough.
    iav_encode = "loop"
    # The microcontroller reports the video format at once: no wait for its re-send periods.
    mcu_args = []

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        self.root.write("/sim/ndi/connections", "1")
        self.root.write("/sim/ndi/sources", SOURCES)
        self.start_camera()
        self.wait_syslog(r"leave start_ndi !!!", timeout=90)

    def journal(self, call):
        try:
            lines = self.root.read("/sim/ndi/journal.jsonl").splitlines()
        except OSError:
            return []
        out = []
        for line in lines:
            try:
                entry = json.loads(line)
            except ValueError:
                continue  # a line being written
            if entry.get("call") == call:
                out.append(entry)
        return out

    def frames(self, fourcc, key=None):
        return [v for v in self.journal("video")
                if v["fourcc"] == fourcc and (key is None or v["key"] == key)]

    def metadata(self, name, text):
        path = self.root.path("/sim/ndi/metadata/" + name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.root.write("/sim/ndi/" + name + ".part", text)  # appears whole in the folder
        os.rename(self.root.path("/sim/ndi/" + name + ".part"), path)
        krvtest.wait_until(lambda: not os.path.exists(path), 20, "metadata %s taken" % name)


class Frames(NdiCameraTest):
    def test_both_streams_and_audio_reach_the_receiver(self):
        krvtest.wait_until(lambda: self.frames("H264", 1) and self.frames("h264", 1) and self.journal("audio"),
                           60, "key frames of both streams and audio")
        main = self.frames("H264", 1)[0]
        self.assertEqual((main["xres"], main["yres"]), (640, 360))
        self.assertTrue(main["extra"].startswith("0000000167"), main)  # SPS, then PPS
        self.assertIn("0000000168", main["extra"])
        self.assertEqual(main["header"]["version"], 44)
        self.assertEqual(main["header"]["extra_size"] * 2, len(main["extra"]))
        sub = self.frames("h264", 1)[0]
        self.assertEqual((sub["xres"], sub["yres"]), (640, 360))  # announced so, encoded 320x240
        audio = self.journal("audio")[0]
        self.assertEqual((audio["fourcc"], audio["extra"], audio["sample_rate"]), (255, "1190", 48000))
        krvtest.wait_until(lambda: self.frames("H264", 0), 30, "a P frame")
        for v in self.journal("video") + self.journal("audio"):
            self.assertTrue(v["consistent"], v)
        self.assertEqual(self.journal("buffer_modified"), [])

        # A live change of the audio rate: the AAC configuration sent follows it (16 kHz is
        # sampling index 8: 14 10), on every frame at the new rate.
        applies = self.syslog().count("audio apply")
        self.root.write("/data/audio.conf", set_keys(self.root.read("/data/audio.conf"), {"samplerate": "16"}))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex("81 0A 01 04 1D 02 FF".replace(" ", "")), ("127.0.0.1", 1259))
        krvtest.wait_until(lambda: self.syslog().count("audio apply") > applies, 30, "the audio apply")
        krvtest.wait_until(lambda: [a for a in self.journal("audio") if a["sample_rate"] == 16000], 60,
                           "audio at 16 kHz")
        after = [(a["extra"], a["sample_rate"]) for a in self.journal("audio") if a["sample_rate"] == 16000]
        self.assertEqual(set(after), {("1410", 16000)})

    def test_a_held_key_frame_request_asks_once_per_parameter_set_frame(self):
        krvtest.wait_until(lambda: self.frames("H264", 1), 60, "a main key frame")
        self.root.write("/sim/ndi/keyframe_required", "H264")
        self.wait_syslog(r"krv_force_idr_frame\(0, 0\);", timeout=30)
        krvtest.wait_until(lambda: self.syslog().count("nalu_type: 0x7, ndi_idr_flag[0]: 1") >= 2, 60,
                           "two key frames after requests")
        os.remove(self.root.path("/sim/ndi/keyframe_required"))
        log = self.syslog()
        requests = log.count("krv_force_idr_frame(0, 0);")
        answered = log.count("nalu_type: 0x7, ndi_idr_flag[0]: 1")
        self.assertLessEqual(requests, answered + 1, log[-3000:])
        self.assertNotIn("krv_force_idr_frame(1, 0);", log)


class Control(NdiCameraTest):
    def test_metadata_moves_the_camera_and_malformed_text_is_ignored(self):
        self.wait_syslog(r"AFLINK.*lens stop", timeout=90)
        krvtest.wait_port(1259, udp=True)
        pan_left = "rx 81 01 06 01 0C 00 01 03 FF"
        self.metadata("001.xml", '<ntk_ptz_pan_tilt_speed pan_speed="0.5" tilt_speed="0"/>')
        krvtest.wait_log(self.mcu, re.escape(pan_left), timeout=30)
        self.metadata("002.xml", '<ntk_ptz_pan_tilt_speed pan_speed="0.5" tilt_speed="0"/>')
        self.metadata("003.xml", '<ntk_ptz_pan_tilt_speed pan_speed="0.2"')
        self.wait_syslog(r"t_pan == pan_last_val && t_tilt == tilt_last_val")
        self.metadata("004.xml", '<ntk_ptz_zoom_speed zoom_speed="0.5"/>')
        krvtest.wait_log(self.root.path("/sim/autofocus.log"), r"in  w 0 \(lens command, zoom drive\)", timeout=30)
        self.metadata("005.xml", '<ntk_ptz_focus_speed distance="0.5"/>')
        krvtest.wait_log(self.root.path("/sim/autofocus.log"), r"in  w 0 \(lens command, focus drive\)", timeout=30)
        with open(self.mcu, errors="replace") as f:
            self.assertEqual(f.read().count(pan_left), 1)

    def test_found_sources_are_written_as_laid_out(self):
        result = self.root.path("/dev/ndi_find_sources_result")
        krvtest.wait_file(self.root.path("/dev/ndi_find_finish"), timeout=30)
        with open(result) as f:
            self.assertEqual(f.read(), '{\n\t"0": "Studio A (cam1)",\n\t"1": "Studio B (cam2)",\n\t"2": "Hall",\n}')


if __name__ == "__main__":
    krvtest.main()
