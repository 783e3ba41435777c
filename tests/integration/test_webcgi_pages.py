"""The web pages that drive the camera, through the real web server: lighttpd runs webcgi, curl
is the browser, and the stand-in of camcored's command loopback (tools/sim/camera_loopback.py)
logs every datagram and answers the inquiries (focus limits, calibration, tally, infrared
channel) or, where a test says so, stays silent. Each request is checked against the exact
datagrams it sends and the exact lines it changes in the settings files."""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import time

import krvtest
import webroot

SKIP = 77
WEBCGI = os.path.join(krvtest.BIN, "webcgi")
LOOPBACK = os.path.join(krvtest.SOURCE, "tools", "sim", "camera_loopback.py")
LIGHTTPD = "/usr/sbin/lighttpd"
CURL = shutil.which("curl")
FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")

SUCCESS = '{"Response":{"Result":"Success"}}'
FAILED = '{"Response":{"Result":"Failed"}}'
PARAMETER_ERROR = '{"Response":{"Result":"Parameter Error"}}'
MARK = "7E 7E 7E FF"
BY_GET_ONLY = '{"Response":{"Result":"Failed","Msg":"This action is taken by GET only"}}'

ANSWERS = ["81 09 06 69 FF=90 50 01 14 05 FF",  # focus limits: enabled, far 0x14, near 5
           "81 0B 11 03 FF=90 50 00 FF",  # calibration done
           "81 09 06 6A FF=90 50 02 01 FF",  # tally: program
           "81 09 11 A7 FF=90 50 03 FF"]  # infrared channel 3
RESOLUTION_PAGE = ('<html><head><title></title>\r\n<META http-equiv="Content-Type" content="text/html; '
                   'charset=utf-8">\r\n<META http-equiv="Refresh" content="2;URL=/snapshot.jpg"></head><body>\n\n'
                   '</body></html>\r\n')
INQUIRIES = ["81 09 06 69 FF", "81 0B 11 03 FF", "81 09 06 6A FF", "81 09 11 A7 FF"]


def box_record(write=0, read=0, status=1, num=0, current=0, rects=(), ids=()):
    """The 1144-byte tracking-box record: write, read, box_status, then version, num,
    currentIdx, idx_index[10], and body, head and face rectangles (left, right, top, bottom,
    area, eye_point[4])."""
    body = list(rects) + [(0, 0, 0, 0)] * (10 - len(rects))
    index = list(ids) + [0] * (10 - len(ids))
    data = struct.pack("<3i", write, read, status) + struct.pack("<3i", 1, num, current)
    data += struct.pack("<10i", *index)
    for l, r, t, b in body:
        data += struct.pack("<5i4f", l, r, t, b, (r - l) * (b - t), 0, 0, 0, 0)
    data += b"\0" * (36 * 20)
    assert len(data) == 1144
    return data


class WebPagesTest(krvtest.TestCase):
    def setUp(self):
        super().setUp()
        if not (os.path.exists(LIGHTTPD) and CURL):
            self.skipTest("lighttpd or curl missing")
        webroot.install(self.root.dir, krvtest.BIN)
        self.auth = self.root.web_login()
        self.loop_runs = 0
        self.loopback = None
        self.start_loopback(["--answer=" + a for a in ANSWERS])
        self.start([LIGHTTPD, "-D", "-f", "../config/lighttpd.conf"], name="lighttpd",
                   cwd=self.root.path("/home/lighttpd/sbin"))
        krvtest.wait_port(80)

    # ---- the peers ----

    def start_loopback(self, args):
        if self.loopback is not None:
            self.loopback.stop()
        self.loop_runs += 1
        self.loop_log = self.root.path("/sim/loopback%d.log" % self.loop_runs)
        self.loopback = self.start(["/usr/bin/python3", LOOPBACK, self.loop_log] + args,
                                   name="loopback%d" % self.loop_runs)
        krvtest.wait_log(self.loop_log, r"^ready$")

    def frames(self):
        with open(self.loop_log) as f:
            return [l.strip() for l in f if l.strip() != "ready"]

    def sent_by(self, action):
        """The datagrams the action sent: those logged before a marker sent after it."""
        before = len(self.frames())
        result = action()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(bytes.fromhex(MARK.replace(" ", "")), ("127.0.0.1", 1259))
        got = krvtest.wait_until(lambda: MARK in self.frames()[before:] and self.frames()[before:], 10, "the marker")
        return result, got[:got.index(MARK)]

    def curl(self, url, *args, timeout=30):
        r = subprocess.run([CURL, "-s", "-i", "-H", "Expect:", "--max-time", str(timeout)] + self.auth + list(args) +
                           ["http://127.0.0.1" + url], capture_output=True, timeout=timeout + 10)
        return krvtest.http_split(r.stdout)

    def get(self, query):
        status, _, body = self.curl("/cgi-bin/webcgi?" + query)
        return status, body.decode()

    def post(self, action, body):
        status, _, out = self.curl("/cgi-bin/webcgi?" + action, "-X", "POST", "--data-binary", body)
        return status, out.decode()

    def request(self, method, query, body=""):
        return self.get(query) if method == "GET" else self.post(query, body)

    def check_table(self, cases):
        for method, query, body, want_status, want_body, want_frames in cases:
            with self.subTest(method=method, query=query, body=body):
                (status, reply), frames = self.sent_by(lambda: self.request(method, query, body))
                self.assertEqual(status, want_status)
                self.assertEqual(reply, want_body)
                self.assertEqual([f for f in frames if f != MARK], want_frames)

    # ---- request tables ----

    def test_ptz_and_preset_requests(self):
        self.check_table([
            ("GET", "ptzcmd", "", 200, FAILED, []),
            ("GET", "ptzcmd&left&5&3", "", 200, SUCCESS, ["88 01 06 01 05 03 01 03 FF"]),
            ("GET", "ptzcmd&left&5&3&1&2", "", 200, FAILED, []),
            ("GET", "ptzcmd&abs&18&14&1000&0200", "", 200, SUCCESS,
             ["88 01 06 02 18 14 01 00 00 00 00 02 00 00 FF"]),
            ("GET", "ptzcmd&poscall&7", "", 200, SUCCESS, ["88 01 04 3F 02 07 FF"]),
            ("GET", "ptzcmd&zoomto&7&4000", "", 200, SUCCESS, ["81 0A 04 47 07 04 00 00 00 FF"]),
            ("GET", "ptzcmd&poscall&7&10&10&5", "", 200, SUCCESS, ["81 01 04 3F 02 07 10 10 05 FF"]),
            ("GET", "ptzcmd&" + "x" * 60 + "&1&2&3&4", "", 200, FAILED, []),
            ("GET", "osdcmd&OSD", "", 200, SUCCESS, ["88 01 06 06 10 FF"]),
            ("GET", "navigate_mode&up", "", 200, SUCCESS, ["88 01 06 01 05 05 03 01 FF"]),
            ("GET", "pan_tiltdrive_reset", "", 200, SUCCESS, ["81 01 06 05 FF"]),
            ("POST", "post_ptz", "panspeed=5&navigate=right", 200, SUCCESS, ["88 01 06 01 05 05 02 03 FF"]),
            ("POST", "post_ptz", "navigate=up&panspeed=12&tiltspeed=10", 200, SUCCESS,
             ["88 01 06 01 0C 0A 03 01 FF"]),
            ("POST", "post_ptz", "speed=5", 200, FAILED, []),
            ("POST", "post_preset", "poscall=12&speed=20", 200, SUCCESS, ["81 01 04 3F 02 0C 14 00 FF"]),
            ("POST", "post_preset", "posclear=3", 200, SUCCESS, ["81 01 04 3F 00 03 0A 00 FF"]),
            ("POST", "post_preset", "poscallwithspeed=3&panspeed=10", 200, SUCCESS, ["88 01 04 3F 02 03 FF"]),
            ("POST", "post_preset", "poscallwithspeed=3&panspeed=10&tiltspeed=9&zoomspeed=4", 200, SUCCESS,
             ["81 01 04 3F 02 03 0A 09 04 FF"]),
            ("POST", "post_preset", "possetwithspeed=4&panspeed=3", 200, SUCCESS,
             ["81 01 04 3F 01 04 03 FF FF FF"]),
            ("POST", "post_preset", "possetwithspeed=0&panspeed=0&tiltspeed=0&zoomspeed=0", 200, FAILED, []),
            ("POST", "post_preset", "posset=4a", 200, FAILED, []),
            ("POST", "post_preset", "x=1", 200, SUCCESS, []),
            ("GET", "set_preset_speed&presetSpd&s=12", "", 200, SUCCESS, ["81 01 06 01 0C FF"]),
            ("GET", "set_preset_speed&presetSpd&s=1x", "", 200, FAILED, []),
            ("GET", "set_preset_speed&speed&s=12", "", 200, FAILED, []),
            ("GET", "set_preset_speed&presetSpd", "", 200, FAILED, []),
        ])

    def test_zoom_focus_requests(self):
        self.check_table([
            ("GET", "focus_range", "", 200, FAILED, []),
            ("GET", "focus_range&enable", "", 200, SUCCESS, ["81 0A 11 42 01 00 00 FF"]),
            ("GET", "focus_range&enable&15&3", "", 200, SUCCESS, ["81 0A 11 42 01 0F 03 FF"]),
            ("GET", "focus_range&off&15&3", "", 200, SUCCESS, ["81 0A 11 42 00 0F 03 FF"]),
            ("GET", "focus_range&enable&35&3", "", 200, SUCCESS, ["81 0A 11 42 01 14 03 FF"]),
            ("GET", "focus_range_query", "", 200,
             '{"Response":{"Result":"Success","Data":{"enable":"enable","far":"0x14","near":"0x5"}}}',
             ["81 09 06 69 FF"]),
            ("GET", "set_focus&one_shot_focus", "", 200,
             '{"Response":{"Result":"Success","data":{"mode":"one_shot_focus"}}}', ["88 01 04 38 04 FF"]),
            ("GET", "set_focus&foo", "", 200, '{"Response":{"Result":"Failed","data":{"mode":""}}}', []),
            ("GET", "set_focus", "", 200, '{"Response":{"Result":"Failed","data":{"mode":""}}}', []),
            ("POST", "post_zoomfocus", "navigate=zoomto&zoomspeed=5&zoomposition=2000", 200, SUCCESS,
             ["81 0A 04 47 05 02 00 00 00 FF"]),
            ("POST", "post_zoomfocus", "speed=3", 200, FAILED, []),
            ("GET", "calibration_query", "", 200, '{"Response":{"Status":0,"Result":"Success"}}',
             ["81 0B 11 03 FF"]),
            ("GET", "set_calibration&restore", "", 200, SUCCESS, ["81 0A 01 03 00 10 FF"]),
            ("GET", "set_calibration&initial", "", 200, SUCCESS, ["81 0A 01 03 01 10 FF"]),
            ("GET", "set_calibration&restore&x=1", "", 200, FAILED, []),
            ("GET", "set_calibration", "", 200, FAILED, []),
        ])

    def test_raw_power_overlay_streaming_and_status_requests(self):
        visca = "81,01,04,07,02,FF"
        self.check_table([
            ("POST", "post_visca", "len=6&visca=" + visca, 200, '{"Response":{"Result":"%s"}}' % visca,
             ["81 01 04 07 02 FF"]),
            ("POST", "post_visca", "len=5&visca=81,01,04,07,02", 200,
             '{"Response":{"Result":"81,01,04,07,02"}}', ["81 01 04 07 02 FF"]),
            ("POST", "post_visca", "len=6&visca=81,01,04,07,02", 200,
             '{"Response":{"Result":"81,01,04,07,02"}}', ["81 01 04 07 02 00 FF"]),
            ("POST", "post_visca", "len=3&visca=0x81, 0x09,%2BFF", 200,
             '{"Response":{"Result":"0x81, 0x09,+FF"}}', ["81 09 FF"]),
            ("POST", "post_visca", "visca=81,01,06,05,FF", 200, '{"Response":{"Result":"failed"}}', []),
            ("POST", "post_visca", "len=0&visca=81,01,06,05,FF", 200, '{"Response":{"Result":"failed"}}', []),
            ("POST", "post_visca", "len=30&visca=" + ",".join(["01"] * 30), 200,
             '{"Response":{"Result":"failed"}}', []),
            ("GET", "standby&power=ON", "", 200, SUCCESS, ["81 01 04 00 02 FF"]),
            ("GET", "standby&power=off", "", 200, SUCCESS, ["81 01 04 00 03 FF"]),
            ("GET", "standby&power=On", "", 200, FAILED, []),
            ("GET", "standby", "", 200, FAILED, []),
            ("GET", "get_vesko_reset", "", 200, SUCCESS, ["81 01 04 A0 20 FF"]),
            ("POST", "get_vesko_reset", "", 405, BY_GET_ONLY, []),
            ("POST", "post_reboot", "", 200, SUCCESS, ["88 0B 01 AA FF"]),
            ("GET", "set_overlay&watermark&0", "", 200, SUCCESS, ["88 0A 0B 05 01 01 FF"]),
            ("GET", "set_overlay&watermark", "", 200, FAILED, []),
            ("GET", "set_overlay&right&title", "", 200, SUCCESS, ["88 0A 0B 05 03 04 FF"]),
            ("GET", "set_overlay&right&date", "", 200, SUCCESS, []),
            ("GET", "set_overlay&nosuchrow&1", "", 200, FAILED, []),
            ("GET", "set_overlay", "", 200, FAILED, []),
            ("GET", "set_overlay&imgsave&1", "", 200, SUCCESS, ["81 0A 01 04 1D 03 FF", "81 01 04 A5 10 FF"]),
            ("POST", "set_overlay&watermark&0", "", 405, BY_GET_ONLY, []),
            ("POST", "post_overlay_conf", "", 200, SUCCESS, ["81 0A 0B 05 01 01 FF"]),
            ("GET", "post_streaming&1", "", 200, SUCCESS, ["81 01 04 00 A2 FF"]),
            ("GET", "post_streaming&on", "", 200, SUCCESS, ["81 01 04 00 A3 FF"]),
            ("GET", "post_streaming", "", 200, SUCCESS, ["81 01 04 00 A3 FF"]),
            ("POST", "post_streaming", "streaming=1", 200, SUCCESS, ["81 01 04 00 A2 FF"]),
            ("POST", "post_streaming", "streaming=0", 200, SUCCESS, ["81 01 04 00 A3 FF"]),
            ("POST", "post_streaming", "", 200, SUCCESS, ["81 01 04 00 A3 FF"]),
            ("POST", "post_streaming&1", "", 200, SUCCESS, ["81 01 04 00 A2 FF"]),  # its query, no body
            ("POST", "change_lens", "", 200, SUCCESS, ["81 0A 02 00 01 FF"]),
            ("POST", "change_lens&closeup", "", 200, SUCCESS, ["81 0A 02 00 00 FF"]),
            ("POST", "change_lens", "closeup=1", 200, SUCCESS, ["81 0A 02 00 00 FF"]),
            ("GET", "change_lens&closeup", "", 200, SUCCESS, ["81 0A 02 00 00 FF"]),
            ("GET", "change_lens", "", 200, SUCCESS, ["81 0A 02 00 01 FF"]),
            ("POST", "net_port_sign&two&five", "", 200, SUCCESS, ["81 0A 01 04 1D 04 05 FF"]),
            ("POST", "net_port_sign", "", 200, SUCCESS, ["81 0A 01 04 1D 04 01 FF"]),
            ("GET", "net_port_sign&two&five", "", 200, SUCCESS, ["81 0A 01 04 1D 04 05 FF"]),
            ("GET", "net_port_sign", "", 200, SUCCESS, ["81 0A 01 04 1D 04 01 FF"]),
            ("POST", "post_ir_info&ir_id=3", "", 200, SUCCESS, ["81 0A 11 A7 03 FF"]),
            ("POST", "post_ir_info&ir_id=3a", "", 404, FAILED, []),
            ("POST", "post_ir_info", "", 404, FAILED, []),
            ("GET", "post_ir_info&ir_id=4", "", 200, SUCCESS, ["81 0A 11 A7 04 FF"]),
            ("GET", "post_ir_info&ir_id=3a", "", 404, FAILED, []),
            ("GET", "query_ir_info", "", 200, 'IR_Channel="3"\n', ["81 09 11 A7 FF"]),
            ("GET", "get_stream_status", "", 200, SUCCESS, ["81 09 06 07 FF"]),
        ])

    def test_controller_commands_by_get(self):
        """The commands that controllers, joysticks and booth boxes send as plain GET requests
        with a digest login: each is taken by GET with its edge cases and sends its frame; by
        POST (or HEAD) it answers 405 (Allow: GET) and sends nothing."""
        booth = '{"Response":{"Result":"Success","data":{"resolution":0x%x,"quantity":0x%x,"pausetime":0x%x,' \
                '"mode":0x%x,"videolength":0x%x}}}'
        self.root.write("/data/ndi_config.conf", 'ndi_name = "CAM1"\n')
        self.root.write("/data/image.conf", 'bright = "5"\n')
        self.check_table([
            ("GET", "post_image_value&bright&7", "", 200, SUCCESS, ["88 01 04 A1 00 00 00 07 FF"]),
            # A number beyond what the frame carries goes as its largest, not cut to its low bits.
            ("GET", "post_image_value&bright&256", "", 200, SUCCESS, ["88 01 04 A1 00 00 0F 0F FF"]),
            ("GET", "post_image_value&hue&4294967297", "", 200, SUCCESS, ["88 01 04 4F 00 00 0F 0F FF"]),
            ("GET", "post_image_value&style&99999999999999999999999", "", 200, SUCCESS, ["81 0A 01 1C FE FF"]),
            ("GET", "booth_export", "", 200, SUCCESS, ["81 0A 1A 2A 02 FF"]),
            ("GET", "booth_umount", "", 200, SUCCESS, ["81 0A 1A 2A 03 FF"]),
            ("GET", "post_ndi_info&ndi_name=STUDIO", "", 200, SUCCESS, ["81 0A 01 04 1D 15 FF"]),
        ])
        self.assertEqual(self.root.read("/data/ndi_config.conf"), 'ndi_name = "STUDIO"\n')
        # One parameter is no setting and its value: refused, nothing sent, nothing saved.
        (status, reply), frames = self.sent_by(lambda: self.get("post_image_value&bright=7"))
        self.assertEqual((status, json.loads(reply)["Response"]["Result"], frames), (200, "Failed", []))
        self.assertEqual(self.root.read("/data/image.conf"), 'bright = "5"\n')
        # booth.cgi: its whole query is the settings, by position.
        for query, want in (("720&2&3&video&5", (3, 2, 3, 1, 5)), ("560", (2, 1, 1, 0, 3)),
                            ("480&9&a&photo&2", (1, 4, 10, 0, 3)), ("", (0, 1, 1, 0, 3))):
            with self.subTest(booth=query):
                (status, _, reply), frames = self.sent_by(lambda: self.curl("/cgi-bin/booth.cgi?" + query))
                self.assertEqual((status, reply.decode()), (200, booth % want))
                self.assertEqual(frames, ["88 0A 11 38 %02X %02X %02X %02X %02X FF" % want])
        # Not by another method: nothing is sent, nothing changed.
        for query in ("ptzcmd&left&5&3", "osdcmd&OSD", "navigate_mode&up", "pan_tiltdrive_reset",
                      "set_preset_speed&presetSpd&s=12", "focus_range&enable&15&3", "set_focus&one_shot_focus",
                      "set_calibration&restore", "standby&power=ON", "get_booth&560", "booth_export",
                      "booth_umount", "post_ndi_info&ndi_name=X", "get_vesko_reset", "get_image_default_conf",
                      "set_overlay&watermark&0", "default_language&Deutsch", "post_snapshot_conf&resolution=640x480"):
            for args in (["-X", "POST", "--data-binary", ""], ["-X", "POST", "--data-binary", "ndi_name=X"], ["-I"]):
                with self.subTest(query=query, args=args):
                    (status, head, _), frames = self.sent_by(lambda: self.curl("/cgi-bin/webcgi?" + query, *args))
                    self.assertEqual((status, frames), (405, []))
                    self.assertRegex(head, r"(?m)^Allow: GET\r?$")
        self.assertEqual(self.root.read("/data/ndi_config.conf"), 'ndi_name = "STUDIO"\n')
        # booth.cgi by POST is webcgi's ordinary form: its first word is no action.
        (status, _, _), frames = self.sent_by(lambda: self.curl("/cgi-bin/booth.cgi?720&2", "-d", ""))
        self.assertEqual((status, frames), (404, []))

    # ---- inquiries ----

    def tally(self):
        status, body = self.get("get_tally_status")
        self.assertEqual(status, 200)
        return json.loads(body)["data"]

    def test_tally_answers_and_silence(self):
        self.assertEqual(self.tally()["tally"], "Program")
        for answer, want in (("90 50 02 00 FF", "Preview"), ("90 50 03 00 FF", "Off"), ("90 50 02 FF", "Off")):
            with self.subTest(answer=answer):
                self.start_loopback(["--answer=81 09 06 6A FF=" + answer])
                self.assertEqual(self.tally()["tally"], want)

        # Nobody answers: each inquiry gives up after its 2 s.
        self.start_loopback(["--silent=" + q for q in INQUIRIES])
        for query, want in (("get_tally_status", None), ("query_ir_info", 'IR_Channel="1"\n'),
                            ("focus_range_query", FAILED),
                            ("calibration_query", '{"Response":{"Status":1,"Result":"Proceduring"}}')):
            with self.subTest(query=query):
                t0 = time.monotonic()
                status, body = self.get(query)
                took = time.monotonic() - t0
                self.assertEqual(status, 200)
                if want is None:
                    self.assertEqual(json.loads(body)["data"]["tally"], "Off")
                else:
                    self.assertEqual(body, want)
                self.assertGreater(took, 1.8)
        # A short answer to the focus limits (an error reply) is no answer.
        self.start_loopback(["--answer=81 09 06 69 FF=90 60 02 FF"])
        self.assertEqual(self.get("focus_range_query"), (200, FAILED))

    def test_live_status_boxes(self):
        self.root.write("/dev/standby_all_off_flag", "")
        # No record: no boxes, nothing to draw.
        self.assertEqual(self.tally(), {"tally": "Program", "standby": "1", "privacy": "0", "objs": [],
                                        "shoulddraw": "0", "target": "0"})
        self.root.write("/dev/krv_privacymode_flag", "")
        self.root.write("/dev/track_box_data_sm",
                        box_record(num=2, current=7, rects=[(0, 0, 0, 0), (100, 300, 50, 450)], ids=[3, 7]))
        self.assertEqual(self.tally(), {"tally": "Program", "standby": "1", "privacy": "1",
                                        "objs": [{"ID": "7", "X": 100, "Y": 50, "Width": 200, "Height": 400}],
                                        "shoulddraw": "1", "target": "7"})
        # Another reader is copying: no boxes this time.
        self.root.write("/dev/track_box_data_sm", box_record(read=1, num=1, current=4, rects=[(1, 2, 3, 4)]))
        data = self.tally()
        self.assertEqual((data["objs"], data["shoulddraw"], data["target"]), ([], "0", "0"))
        # A count above the record's ten rectangles gives at most ten boxes.
        rects = [(i, i + 10, i, i + 20) for i in range(1, 11)]
        self.root.write("/dev/track_box_data_sm", box_record(num=1000, rects=rects, ids=list(range(10))))
        objs = self.tally()["objs"]
        self.assertEqual(len(objs), 10)
        self.assertEqual(objs[9], {"ID": "9", "X": 10, "Y": 10, "Width": 10, "Height": 20})
        # The writer still writing: the reader waits for it, then copies anyway.
        self.root.write("/dev/track_box_data_sm", box_record(write=1, num=1, rects=[(5, 6, 7, 9)], ids=[2]))
        t0 = time.monotonic()
        self.assertEqual(self.tally()["objs"], [{"ID": "2", "X": 5, "Y": 7, "Width": 1, "Height": 2}])
        self.assertGreater(time.monotonic() - t0, 0.4)

    def test_remote_shell_switch(self):
        flag = "/home/raze_disable_ssh_port_flag"
        cmd_log = self.root.path("/sim/cmd.log")

        def commands():
            if not os.path.exists(cmd_log):
                return []
            with open(cmd_log) as f:
                return [l.split("\t")[0] for l in f.read().splitlines() if "sshd" in l]

        for _ in range(2):
            self.assertEqual(self.post("get_switch_remote&switch=disable", ""), (200, SUCCESS))
            self.assertTrue(self.root.exists(flag))
        self.assertEqual(commands(), ["/etc/init.d/sshd stop"])  # the second did nothing
        with open(cmd_log) as f:
            self.assertIn("not run", f.read())  # simulation: logged, never run
        self.assertEqual(self.post("get_switch_remote", "switch=enable"), (200, SUCCESS))
        self.assertFalse(self.root.exists(flag))
        self.assertEqual(commands(), ["/etc/init.d/sshd stop", "/etc/init.d/sshd start"])
        for bad in ("get_switch_remote&switch=Enable", "get_switch_remote"):
            self.assertEqual(self.post(bad, ""), (404, FAILED))
        # Taken by GET too, its parameter in the query; by HEAD it is not.
        self.assertEqual(self.get("get_switch_remote&switch=disable"), (200, SUCCESS))
        self.assertTrue(self.root.exists(flag))
        self.assertEqual(self.get("get_switch_remote&switch=Enable"), (404, FAILED))
        self.assertEqual(self.curl("/cgi-bin/webcgi?get_switch_remote&switch=enable", "-I")[0], 405)
        self.assertTrue(self.root.exists(flag))
        self.assertEqual(len(commands()), 3)

    # ---- settings files ----

    def test_tracking_tour_and_control_modes(self):
        track = ('# tracking\ncommon.track = "0"\ncommon.track_mode = "tracking"\ncommon.debug_mode = "2"\n'
                 'tracking.preset = "1"\ntracking.body_mode = "4"\ntracking.body_thresh = "80"\n'
                 'tracking.auto_zoom = "0"\ndelay.time = "3"\n')
        tour = 'preset_tour = "0"\ntime_interval = "5"\ncall_preset_speed = "10"\npreset_range = "1,2"\nother = "x"\n'
        self.root.write("/data/track.conf", track)
        self.root.write("/data/preset_tour.conf", tour)
        self.root.write("/data/webcfg.conf", 'compatibility = "0"\n')
        self.root.write("/data/netport.conf", 'ptzport = "5678"\nfreedmode = "off"\n')

        def data(**members):
            return '{"Response":{"Result":"Success","data":{%s}}}' % ",".join(
                '"%s":"%s"' % kv for kv in members.items())

        self.check_table([
            ("POST", "track_conf", '{"automation":"autoframe","startpos":"now"}', 200,
             data(automation="autoframe", startpos="now"), ["81 0A 01 04 1D 17 FF"]),
            ("POST", "track_conf", '{"delaytime":5}', 200, FAILED, []),
            ("POST", "track_conf", '{"delaytime":"61"}', 200, FAILED, []),
            ("POST", "track_conf", '{"Automation":"off"}', 200, FAILED, []),
            ("POST", "track_conf", 'not json', 200, FAILED, []),
            ("POST", "track_conf", '{"composition":"left"}', 200, data(composition="left"), []),
        ])
        self.assertEqual(self.root.read("/data/track.conf"), track.replace(
            'common.track = "0"\ncommon.track_mode = "tracking"', 'common.track = "1"\ncommon.track_mode = "autoframe"')
            .replace('tracking.preset = "1"', 'tracking.preset = "-2"'))
        self.check_table([
            ("POST", "track_conf", '{"delaytime":"","zoomlevel":"closeup"}', 200,
             data(delaytime="", zoomlevel="closeup"), ["81 0A 01 04 1D 17 FF"]),
        ])
        self.assertIn('delay.time = ""\n', self.root.read("/data/track.conf"))
        self.assertIn('tracking.body_mode = "2"\ntracking.body_thresh = "290"\ntracking.auto_zoom = "1"\n',
                      self.root.read("/data/track.conf"))

        self.check_table([
            ("POST", "preset_tour_conf", '{"range":"1,300"}', 200, FAILED, []),
            ("POST", "preset_tour_conf", '{"range":"1,5-9,","tour":"on","speed":"25"}', 200,
             data(range="1,5-9", tour="on"), ["81 0A 01 04 1D 19 FF"]),
        ])
        self.assertEqual(self.root.read("/data/preset_tour.conf"),
                         tour.replace('preset_tour = "0"', 'preset_tour = "1"').replace('"1,2"', '"1,5-9"'))

        self.check_table([
            ("POST", "ctrl_mode_conf", '{"zoommode":"16x","tallymode":"on"}', 200,
             data(zoommode="16x", tallymode="on"), ["81 0A 04 57 04 FF", "81 0A 11 47 02 FF"]),
            ("POST", "ctrl_mode_conf", '{"presetfreeze":"off","motionsync":"on","displayinfo":"off"}', 200,
             data(presetfreeze="off", motionsync="on", displayinfo="off"),
             ["81 0A 11 59 03 FF", "81 0A 11 13 02 FF", "81 01 7E 01 18 03 FF"]),
            ("POST", "ctrl_mode_conf", '{"compatibility":"on","freedmode":"d0"}', 200,
             data(compatibility="on", freedmode="d0"), []),
        ])
        self.assertEqual(self.root.read("/data/webcfg.conf"), 'compatibility = "1"\n')
        self.assertEqual(self.root.read("/data/netport.conf"), 'ptzport = "5678"\nfreedmode = "d0"\n')
        self.assertEqual(self.root.read("/data/track.conf").count("\n"), track.count("\n"))

    def test_preset_tour_of_the_preset_page(self):
        tour = 'preset_tour = "0"\ntime_interval = "5"\ncall_preset_speed = "10"\npreset_range = "1,2"\n'
        self.root.write("/data/preset_tour.conf", tour)
        self.check_table([
            # 255 is no preset: the list is dropped whole, the interval still saved.
            ("POST", "post_preset_tour", '{"preset":"1,3-5,255","timeinterval":10}', 200, SUCCESS,
             ["81 0A 01 04 1D 19 FF"]),
            ("POST", "post_preset_tour", '{"presetspd":30}', 200, SUCCESS, ["81 0A 01 04 1D 19 FF"]),
            ("POST", "post_preset_tour", '{"presetspd":24,"preset":"0,3-5,254"}', 200, SUCCESS,
             ["81 0A 01 04 1D 19 FF"]),
            ("POST", "post_preset_tour", '{"preset":', 200, FAILED, []),
        ])
        self.assertEqual(self.root.read("/data/preset_tour.conf"),
                         'preset_tour = "0"\ntime_interval = "10"\ncall_preset_speed = "24"\n'
                         'preset_range = "0,3-5,254"\n')
        os.remove(self.root.path("/data/preset_tour.conf"))
        self.check_table([("POST", "post_preset_tour", '{"timeinterval":10}', 200, SUCCESS,
                           ["81 0A 01 04 1D 19 FF"])])
        self.assertFalse(self.root.exists("/data/preset_tour.conf"))

    def test_media_and_overlay_files(self):
        video = 'size_1 = "1920x1080"\nfps_1 = "30"\nbitrate_1 = "4096"\n'
        self.root.write("/data/video.conf", video)
        self.root.write("/dev/vi_framerate", 'fps_1 = "25"\nvi_fps = "50"\n')
        self.root.write("/dev/arm_param_info", 'arm = "v2"\n')
        self.assertEqual(self.get("get_media_video"), (200, 'size_1="1920x1080"\nfps_1="25"\nbitrate_1="4096"\n'
                                                            'vi_fps="50"\narm="v2"\nuhd4k="0"\n'))
        self.root.write("/dev/dial_uhd4k_flag", "")
        self.assertTrue(self.get("get_media_video")[1].endswith('uhd4k="1"\n'))
        self.check_table([("POST", "post_media_video", "", 200, SUCCESS, ["81 0A 01 04 1D 01 FF"])])
        self.assertEqual(self.root.read("/data/video.conf"), video)
        # A text value of a key without a form is stored whole, ';' and all; a size must be one
        # its reader knows, a number one inside its reader's range.
        self.check_table([("POST", "post_media_video", "bitrate_1=4096;x&new=1", 200, SUCCESS,
                           ["81 0A 01 04 1D 01 FF"])])
        self.assertEqual(self.root.read("/data/video.conf"), video.replace('"4096"', '"4096;x"'))
        self.root.write("/data/video.conf", video)
        for body, why in (("fps_1=60;x", "fps_1: not a number"), ("fps_1=61", "fps_1: not in 1-60"),
                          ("size_1=PIC_VGA&bitrate_1=1&fps_1=", "fps_1: not a number"),
                          ("size_1=1920x1080;x", "size_1: not PIC_HD1080, PIC_HD720, PIC_HD576, PIC_640_360, "
                           "PIC_VGA, PIC_D1, PIC_QVGA, PIC_480_272, PIC_720_408, PIC_480_320, PIC_960_540 or "
                           "PIC_UHD4K")):
            self.check_table([("POST", "post_media_video", body, 200,
                               '{"Response":{"Result":"Failed","Msg":"%s (nothing saved)"}}' % why, [])])
            self.assertEqual(self.root.read("/data/video.conf"), video)

        audio = 'audio_switch = "0"\nsamplerate = "48"\n'
        self.root.write("/data/audio.conf", audio)
        self.check_table([("POST", "post_media_audio", "audio_switch=1&foo=2", 200, SUCCESS,
                           ["81 0A 01 04 1D 02 FF"])])
        self.assertEqual(self.root.read("/data/audio.conf"), audio.replace('"0"', '"1"'))
        self.assertEqual(self.get("get_media_audio"), (200, 'audio_switch="1"\nsamplerate="48"\n'))
        self.root.write("/home/mic_enable_flag", "")
        self.assertEqual(self.get("get_mic_enable_flag%20")[0], 404)  # an encoded blank is another action
        self.assertEqual(self.get("get_mic_enable_flag")[0], 404)
        self.assertEqual(self.get("get_media_audio")[1], 'audio_switch="1"\nsamplerate="48"\n')
        # The blank must reach the program as a blank: curl sends it raw.
        status, _, body = self.curl("/cgi-bin/webcgi?get_mic_enable_flag ", "--path-as-is")
        if status == 200:
            self.assertEqual(body.decode(), 'audio_switch="1"\nsamplerate="48"\nmicenableflag="1"\n')
        out = subprocess.run([WEBCGI], env={"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "GET",
                                            "QUERY_STRING": "get_mic_enable_flag "}, capture_output=True).stdout
        self.assertTrue(out.endswith(b'audio_switch="1"\nsamplerate="48"\nmicenableflag="1"\n'), out)

        overlay = 'text_show_en_1 = "0"\ntext_osd_str_1 = "CAM"\ntime_show_en_1 = "1"\n'
        self.root.write("/data/overlay.conf", overlay)
        self.assertEqual(self.get("get_overlay_conf"),
                         (200, 'text_show_en_1="0"\ntext_osd_str_1="CAM"\ntime_show_en_1="1"\n'))
        self.check_table([("POST", "post_overlay_conf", "text_show_en_1=1&text_osd_str_1=Stage%20A", 200, SUCCESS,
                           ["81 0A 0B 05 01 01 FF"])])
        self.assertEqual(self.root.read("/data/overlay.conf"),
                         'text_show_en_1 = "1"\ntext_osd_str_1 = "Stage A"\ntime_show_en_1 = "1"\n')

    # ---- snapshot ----

    def make_jpeg(self):
        if not (FFMPEG and FFPROBE):
            self.skipTest("ffmpeg missing")
        jpeg = self.root.path("/sim/still.jpg")
        subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1",
                        "-y", jpeg], check=True, timeout=60)
        return jpeg

    def test_snapshot(self):
        jpeg = self.make_jpeg()
        self.start_loopback(["--snapshot", jpeg, "--root", self.root.dir])
        (status, head, body), frames = self.sent_by(lambda: self.curl("/snapshot.jpg"))
        self.assertEqual(frames, ["88 0B 01 04 08 02 FF"])
        self.assertEqual(status, 200)
        self.assertIn("Content-type: image/jpeg", head)
        self.assertRegex(head, r"X-Timestamp: \d+\.\d{6}")
        with open(jpeg, "rb") as f:
            self.assertEqual(body, f.read())
        out = self.root.write("/sim/got.jpg", body)
        probe = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out],
                               capture_output=True, text=True, timeout=30)
        self.assertEqual(probe.stdout.strip(), "mjpeg")
        self.assertFalse(self.root.exists("/dev/snap_jpg_flag"))
        self.assertFalse(self.root.exists("/dev/snap_jpg_flag_lck"))

        # A request already waits: no second still is asked for; the one there is delivered.
        self.root.write("/dev/snap_jpg_flag_lck", "")
        (status, _, body), frames = self.sent_by(lambda: self.curl("/cgi-bin/webcgi?get_snapshot_conf"))
        self.assertEqual((status, frames), (200, []))
        self.assertEqual(len(body), os.path.getsize(jpeg))
        self.assertFalse(self.root.exists("/dev/snap_jpg_flag_lck"))

        # No still at all and nobody answering: nothing after about 2.6 s, both flags gone.
        self.start_loopback([])
        os.remove(self.root.path("/dev/jpeg/snapshot.jpg"))
        t0 = time.monotonic()
        out = subprocess.run([WEBCGI], env={"KRV_ROOT": self.root.dir, "REQUEST_METHOD": "GET",
                                            "QUERY_STRING": "/snapshot.jpg"}, capture_output=True, timeout=30).stdout
        took = time.monotonic() - t0
        self.assertEqual(out, b"")
        self.assertGreater(took, 2.4)
        self.assertFalse(self.root.exists("/dev/snap_jpg_flag_lck"))
        # Through the web server the empty answer becomes the server's own error page.
        status, head, _ = self.curl("/snapshot.jpg")
        self.assertNotEqual(status, 200)
        self.assertNotIn("image/jpeg", head)

    def test_snapshot_resolution(self):
        for value, frames in (("1920x1080", ["88 0B 01 04 08 0C FF"]), ("640x480", ["88 0B 01 04 08 0A FF"]),
                              (None, [])):
            with self.subTest(value=value):
                query = "post_snapshot_conf" + ("&resolution=" + value if value else "")
                (status, body), sent = self.sent_by(lambda: self.get(query))
                self.assertEqual((status, sent), (200, frames))
                self.assertEqual(body, RESOLUTION_PAGE)
                # Not by POST.
                self.assertEqual(self.sent_by(lambda: self.post(query, "")), ((405, BY_GET_ONLY), []))


if __name__ == "__main__":
    if not os.path.exists(WEBCGI):
        print("webcgi not built")
        raise SystemExit(SKIP)
    krvtest.main()
