#!/usr/bin/python3
"""Time from a web apply frame to the first key frame a player decodes over RTSP, for the three
video paths of the apply: a live update (bit rate), an encoder-only restart (main picture size)
and a full pipeline restart (output selection).

    scripts/netns-run --two /usr/bin/python3 bench/bench_web_apply.py [--rounds N] [--build BUILD]

Starts camcored under a fresh device root with the microcontroller stand-in and the encoding
driver stand-in, as the integration tests do, rewrites /data/video.conf as the web does, sends
81 0A 01 04 1D 01 FF to the command loopback and starts a fresh player (ffprobe in the client
namespace) until one reads the stream at the size the change asked for. A player starts at a
key frame, so the time to its answer bounds the time to the first key frame from above; the
player's own start-up (measured once before, with nothing changed) is printed beside it.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))

CAMERA_ADDR = os.environ.get("KRV_CAMERA_ADDR", "10.77.0.2")
NETNS_CLIENT = os.path.join(SOURCE, "scripts", "netns-client")
APPLY_VIDEO = bytes.fromhex("810A0104 1D01FF".replace(" ", ""))


def probe_size(path="1"):
    # The first decoded video frame, without the stream analysis a player does before playing.
    p = subprocess.run([NETNS_CLIENT, "/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout",
                        "5000000", "-analyzeduration", "0", "-probesize", "32768", "-select_streams", "v",
                        "-read_intervals", "%+#1", "-show_entries", "frame=width,height,key_frame", "-of", "json",
                        "rtsp://%s/%s" % (CAMERA_ADDR, path)], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        return None
    frames = [f for f in json.loads(p.stdout).get("frames", []) if f.get("key_frame") == 1]
    return (frames[0]["width"], frames[0]["height"]) if frames else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    args = ap.parse_args()
    os.environ.setdefault("KRV_BUILD", os.path.abspath(args.build))
    os.environ.setdefault("KRV_SOURCE", SOURCE)
    import krvtest  # noqa: E402 (reads KRV_BUILD)
    from camera import CameraTest  # noqa: E402
    from test_rtsp_camera import factory, set_keys  # noqa: E402

    class Camera(CameraTest):
        iav_encode = "auto"
        mcu_args = ["--format", "7"]

        def runTest(self):
            pass

    cam = Camera()
    cam.setUp()
    try:
        backup = os.path.join(SOURCE, "factory", "conf_backup")
        for name in os.listdir(backup):
            cam.root.write("/data/" + name, factory(name))
        cam.root.write("/home/conf_copy_file", "")
        cam.root.write("/data/video.conf", set_keys(factory("video.conf"), {
            "size_1": "PIC_640_360", "bps_1": "1000", "size_2": "PIC_QVGA", "bps_2": "300"}))
        cam.start_camera()
        krvtest.wait_port(554, host=CAMERA_ADDR, timeout=60)
        krvtest.wait_until(lambda: probe_size() == (640, 360), 60, "the first stream")

        start = []
        for _ in range(args.rounds):
            t0 = time.monotonic()
            probe_size()
            start.append(time.monotonic() - t0)

        def apply(values, want, marker):
            cam.root.write("/data/video.conf", set_keys(cam.root.read("/data/video.conf"), values))
            done = cam.syslog().count(marker)
            t0 = time.monotonic()
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(APPLY_VIDEO, ("127.0.0.1", 1259))
            # Players are started once the path has run (its log line), so none of them reads
            # the stream from before the change; they are retried until one answers.
            deadline = t0 + 60
            while time.monotonic() < deadline:
                if cam.syslog().count(marker) > done and probe_size() == want:
                    return time.monotonic() - t0
                time.sleep(0.01)
            raise SystemExit("no stream at %r after the apply" % (want,))

        paths = {
            "live update (bps_1)": ("set vo to", [({"bps_1": "1200"}, (640, 360)), ({"bps_1": "1000"}, (640, 360))]),
            "encoder-only restart (size_1)": ("restart encode only", [({"size_1": "PIC_HD720"}, (1280, 720)),
                                                                      ({"size_1": "PIC_640_360"}, (640, 360))]),
            "full restart (hdmi_sdi)": ("vuktime leave", [({"hdmi_sdi": "0"}, (640, 360)),
                                                          ({"hdmi_sdi": "1"}, (640, 360))]),
        }
        print("player start-up alone: median %.3f s" % statistics.median(start))
        for name, (marker, steps) in paths.items():
            times = []
            for i in range(args.rounds):
                values, want = steps[i % len(steps)]
                times.append(apply(values, want, marker))
            print("%-32s median %.3f s  min %.3f s  max %.3f s  (%d rounds)" % (
                name, statistics.median(times), min(times), max(times), len(times)))
    finally:
        cam.tearDown()


if __name__ == "__main__":
    main()
