// The camera's USB side on the simulated gadget driver, for host tests: builds the video
// function (and the audio function) with the gadget library, whose event threads answer the
// host, registers the firmware-upgrade unit, plays the application's side with small doubles,
// and serves the virtual host socket until SIGTERM or SIGINT.
//
//   ucam_gadget_tool SOCKET [config=N] [bulk=0|1] [win7=0|1] [s2=0|1] [protocol=0xNNNN] [uac=0|1]
//                    [media=DIR] [cam=WxH code: camw=W camh=H] [frames=N]
//
// With media=DIR, every stream start feeds the committed format's frames through the
// library's senders: DIR/video.h264, DIR/video.mjpeg (split into frames), or DIR/frame.nv12
// (one NV12 camera frame of camw x camh, sent `frames` times as NV12 or YUY2).
//
// Prints "READY" when the host may connect, one line per audio callback ("volume <direction>
// <dB>", "mute <direction> <on>", "stream <direction> <on>"), "FED <format> <frames>" after a
// feed, and one line per application call the upgrade unit makes ("upgrade <kind> <path>",
// "reboot", "sn <text>").
#include <linux/videodev2.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "krv_path.h"
#include "uac.h"
#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "ugadget_sim.h"
#include "ugadget_usbhost.h"
#include "uvc_ctrl.h"
#include "uvc_desc.h"
#include "uvc_dev.h"
#include "uvc_ioctl.h"
#include "uvc_video.h"
#include "uvc_xu_upgrade.h"
#include "ucam_app_doubles.h"

std::atomic<bool> g_stop{false};

namespace {

// An application extension unit (ID 10): selector 1 answers four bytes.
int xu_get(uvc_dev_t *, const uint8_t *setup, uvc_request_data *resp, int data_phase)
{
    if (data_phase || setup[1] != 0x81)
        return setup[1] == 0x86 ? (resp->data[0] = 3, 0) : 7;
    memcpy(resp->data, "\x01\x02\x03\x04", 4);
    return 0;
}
uvc_ctrl_handler g_xu_handlers[2] = {nullptr, xu_get};
uvc_unit_ctrls_t g_xu_unit = {10, 2, nullptr, g_xu_handlers};
const uint8_t g_xu_desc[26] = {26,   0x24, 0x06, 10,   0x10, 0x32, 0x54, 0x76, 0x98,
                               0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                               0xCD, 0xEF, 1,    1,    3,    1,    0x01, 0};
uvc_xu_ctrl_t g_xu = {g_xu_desc, &g_xu_unit};
uvc_xu_ctrl_t *g_xu_list[] = {&g_xu, uvc_xu_upgrade_unit(), nullptr};

int on_volume(uac_dev_t *, int dir, int db)
{
    printf("volume %d %d\n", dir, db);
    fflush(stdout);
    return 0;
}
int on_mute(uac_dev_t *, int dir, int mute)
{
    printf("mute %d %d\n", dir, mute);
    fflush(stdout);
    return 0;
}
int on_stream(uac_dev_t *, int dir, int on)
{
    printf("stream %d %d\n", dir, on);
    fflush(stdout);
    return 0;
}

void quiet(int, const char *, va_list) {}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s SOCKET [key=value...]\n", argv[0]);
        return 2;
    }
    std::map<std::string, unsigned long> opt = {
        {"config", 1}, {"bulk", 0}, {"win7", 0}, {"s2", 0}, {"protocol", 0x110}, {"uac", 1},
        {"camw", 1280}, {"camh", 720}, {"frames", 3}};
    for (int i = 2; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (!eq)
            return 2;
        opt[std::string((const char *)argv[i], eq)] = strtoul(eq + 1, nullptr, 0);
    }
    // Every thread started below leaves these to the main thread's sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    if (!getenv("KRV_UCAM_LOG"))
        ucam_log_set_callback(quiet);

    const uint32_t config = opt["config"];
    uvc_gadget_config c{};
    c.control_intf = 0;
    c.streaming_intf = 1;
    c.status_interrupt_ep_address = 0x82;
    c.streaming_ep_address = 0x81;
    c.bulk_streaming_ep = opt["bulk"];
    c.uac_enable = opt["uac"];
    c.uvc_s2_enable = opt["s2"];
    c.uvc_v150_enable = 1;
    c.ConfigurationValue = config;
    c.max_packet_size = 512;
    ugadget_sim::add_node(1, c);
    ugadget_sim::set_host_auto_take(1, true);
    if (opt["s2"]) {
        uvc_gadget_config c2 = c;
        c2.streaming_intf = 2;
        c2.streaming_ep_address = 0x83;
        c2.bulk_streaming_ep = 0;
        ugadget_sim::add_node(2, c2);
        ugadget_sim::set_host_auto_take(2, true);
    }

    uvc_t *uvc = create_uvc(nullptr, opt["s2"] ? 2 : 1);
    if (!uvc)
        return 1;
    uvc_add_xu_ctrl(uvc, g_xu_list);
    std::vector<uvc_dev_t *> devs;
    for (int i = 0; i < (opt["s2"] ? 2 : 1); i++) {
        uvc_dev_t *dev = uvc_add_dev(uvc, (uint8_t)(i + 1), i);
        if (!dev) {
            fprintf(stderr, "uvc_add_dev failed\n");
            return 1;
        }
        dev->uvc_yuy2_enable = dev->uvc_nv12_enable = dev->uvc_mjpeg_enable = 1;
        dev->uvc110_h264_enable = dev->uvc110_h265_enable = 1;
        dev->fps_min = 5;
        dev->fps_max = 60;
        dev->yuv_fps_max = 60;
        dev->uvc_protocol = (uint16_t)opt["protocol"];
        dev->usb3_isoc_win7_mode = (uint8_t)opt["win7"];
        devs.push_back(dev);
    }
    if (uvc_dev_init_all(uvc) != 0) {
        fprintf(stderr, "uvc_dev_init_all failed\n");
        return 1;
    }

    uac_t *uac = nullptr;
    if (opt["uac"]) {
        if (FILE *f = fopen(krv_path("/sim/uac_pcm").c_str(), "w")) {
            fputs("null\n", f);
            fclose(f);
        }
        ugadget_sim::add_node(9, uvc_gadget_config{});
        ugadget_sim::set_uac_node(9, config);
        uac = create_uac(nullptr);
        uac_set_volume_callback(uac, on_volume);
        uac_set_mute_callback(uac, on_mute);
        uac_set_stream_callback(uac, on_stream);
        uac_attrs_t attrs{48000, SND_PCM_FORMAT_S16_LE, 1, 480, 0, 2, 1};
        if (!uac_add_dev(uac, (int)config, 9, 0, 1, 0, &attrs, nullptr)) {
            fprintf(stderr, "uac_add_dev failed\n");
            return 1;
        }
        uac_set_usb_configuration_value(uac, (int)config);
    }

    g_devs = devs;
    g_media = opt_text("media", argc, argv);
    g_cam_w = (uint16_t)opt["camw"];
    g_cam_h = (uint16_t)opt["camh"];
    g_frames = (int)opt["frames"];
    std::thread feeder(feed_loop);
    if (ugadget_host::listen(argv[1]) != 0) {
        fprintf(stderr, "cannot listen on %s\n", argv[1]);
        g_stop = true;
        feeder.join();
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    ugadget_host::stop();
    g_stop = true;
    feeder.join();
    if (uac)
        uac_free(uac);
    uvc_free(uvc);
    ugadget_sim::reset();
    return 0;
}
