#!/usr/bin/python3
"""The comparison server of bench_rtsp: Debian's gst-rtsp-server serving the clip the bench
recorded from camcored's main stream, at its frame rate, as one shared media on /1.

    bench_rtsp_gst.py PORT CLIP FPS

CLIP holds the main stream's frames, each behind its length (4 bytes, little-endian). The
frames go in through an appsrc on a thread of their own at FPS, are parsed (h264parse) and
packed (rtph264pay) once for every client. Prints "ready" once the server listens; ends when
its standard input closes.
"""
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402


def read_clip(path):
    frames = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data):
        (n,) = struct.unpack_from("<I", data, at)
        frames.append(data[at + 4:at + 4 + n])
        at += 4 + n
    return frames


class Feeder:
    """Pushes the clip, looped, into every appsrc of the shared media at the frame rate."""

    def __init__(self, frames, fps):
        self.frames = frames
        self.period = 1.0 / fps
        self.src = None
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def attach(self, src):
        with self.lock:
            self.src = src

    def run(self):
        i, due = 0, time.monotonic()
        while True:
            due += self.period
            time.sleep(max(0.0, due - time.monotonic()))
            with self.lock:
                src = self.src
            if src is None:
                continue
            buf = Gst.Buffer.new_wrapped(self.frames[i % len(self.frames)])
            src.emit("push-buffer", buf)
            i += 1


def main():
    port, clip, fps = sys.argv[1], sys.argv[2], int(sys.argv[3])
    Gst.init(None)
    feeder = Feeder(read_clip(clip), fps)
    server = GstRtspServer.RTSPServer()
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( appsrc name=src is-live=true do-timestamp=true format=time "
                       "caps=video/x-h264,stream-format=byte-stream,alignment=au,framerate=%d/1 "
                       "! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )" % fps)
    factory.set_shared(True)
    factory.connect("media-configure",
                    lambda f, media: feeder.attach(media.get_element().get_by_name_recurse_up("src")))
    server.get_mount_points().add_factory("/1", factory)
    server.attach(None)
    loop = GLib.MainLoop()

    def watch_stdin():
        sys.stdin.read()
        loop.quit()

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
