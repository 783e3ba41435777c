"""Threads of the running camera that have nothing to do sleep until they have: with no RTMP
link enabled, the digital zoom at its step, no USB-side frame queued, no snapshot asked for,
an unchanged NDI tally, a quiet microcontroller line, no FreeD control message, no NDI
receiver's message, no SRT caller, a released reset button and no tracker's box set, each of
these threads wakes only a few times a second (they polled every 1 to 100 ms, some hundreds
of times a second); the frame pump and the simulated driver's encoder side wake about once
per frame time."""
import os
import time

import krvtest
from camera import CameraTest

# Thread names (the kernel keeps 15 characters) and the wake-ups per second each may take at
# rest: the snapshot thread keeps its 80 ms cycle, the others sleep on their events and look
# again at most every 200 ms to 1 s. Loaded machines add a few.
AT_REST = {
    "rtmps_main": 10,
    "digital_zoom_ma": 10,
    # The USB-side command threads sleep on their queues until a frame or the stop (they
    # looked every 200 ms).
    "usb_command_pro": 3,
    "usb_stream2_com": 3,
    # The snapshot thread sleeps while no cycle would capture: no request, not both streams
    # H.265 (it passed every 80 ms).
    "snap_main": 5,
    "ndi_tally_main": 15,
    # The frame pump sleeps in the driver's frame query until a frame comes: about once per
    # frame of the two streams (it asked every 3 ms, over 300 times a second).
    "AVencProc": 150,
    # The microcontroller line's receiver sleeps until a byte or the stop (it looked every 25 ms).
    "command_uart_ma": 10,
    # The FreeD control messages' handler sleeps until one is queued (it looked every 50 ms).
    "Virtual_udp_pro": 5,
    # The NDI receivers' messages are waited for in the capture, 200 ms at a time with a
    # receiver connected: some 10 wake-ups a second at rest (a 50 ms poll before, 40).
    "ndi_ptz_main": 20,
    # The SRT listener without a caller is closed, its port held by a socket of its own that
    # the thread sleeps on, looking at the settings once a second (it cycled every 100 ms).
    "srtserver_main": 5,
    # The reset-button watcher sleeps while the button is released until the pin changes or
    # a web request comes (it polled every 10 ms).
    "restore_main": 5,
    # The FreeD control receiver waits for a message without a time limit (100 ms before).
    "Virtual_udp_rec": 3,
    # The person tracker's box receiver sleeps once its state is pushed and its mask cleared
    # (it waited 80 ms per pass).
    "track_demo": 5,
    # The simulated driver: once a stream's loop is made, one player thread hands out the
    # frames of both streams at each of the 30 frame times a second, and the streams' own
    # threads sleep until their settings change (each woke twice per frame, in 20 ms slices).
    "iavsim_stream0": 5,
    "iavsim_stream1": 5,
    "iavsim_player": 45,
}
WINDOW = 3.0  # seconds counted


class IdleThreads(CameraTest):
    iav_encode = "loop"
    mcu_args = []  # the video format at once: no wait for the re-send periods

    def setUp(self):
        super().setUp()
        self.root.write_factory_conf()
        self.root.write("/sim/ndi/connections", "1")
        self.start_camera()

    def threads(self):
        """{name: voluntary context switches} of camcored's threads of AT_REST."""
        out = {}
        task = "/proc/%d/task" % self.camera.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "comm")) as f:
                    name = f.read().strip()
                with open(os.path.join(task, tid, "status")) as f:
                    status = f.read()
            except OSError:
                continue
            if name in AT_REST:
                out[name] = int(status.split("voluntary_ctxt_switches:")[1].split()[0])
        return out

    def test_threads_at_rest_sleep(self):
        krvtest.wait_until(lambda: set(self.threads()) == set(AT_REST), 90, "the threads %s" % sorted(AT_REST))
        self.wait_syslog(r"leave start_ndi !!!", timeout=60)
        # The link thread's last start-up line; its passes begin 2 s (scaled) later.
        self.wait_syslog(r"gConfig_rtmp_enable\[\d+\] gConfig_rtmp_enable_video", timeout=60)
        time.sleep(0.2)
        first = self.threads()
        time.sleep(WINDOW)  # the counting window: nothing to wait for
        last = self.threads()
        rates = {n: (last[n] - first[n]) / WINDOW for n in AT_REST}
        for name, limit in AT_REST.items():
            self.assertLessEqual(rates[name], limit, "%s wakes %.0f times a second: %s" % (name, rates[name], rates))
        # No SRT caller: the library's receive thread (about 120 wake-ups a second) does not run.
        self.wait_syslog(r"srt listener closed until a caller comes", timeout=30)
        receive = [n for n in krvtest.thread_names(self.camera.pid) if n.startswith("SRT:RcvQ")]
        self.assertEqual(receive, [])


if __name__ == "__main__":
    krvtest.main()
