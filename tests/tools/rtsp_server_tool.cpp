// Brings the simulated video pipeline up and serves its streams with the RTSP server, so that
// real RTSP clients can be pointed at it. Runs in simulation only (KRV_ROOT set) until it is
// signalled or the given time has passed.
//
//   rtsp_server_tool [--port P] [--main C:WxH:FPS:GOP:KBPS] [--sub C:WxH:FPS:GOP:KBPS] [--seconds S]
//   C: h H.264, H H.265, m MJPEG. Without --seconds it runs until signalled.
//
// The frames go through the camera's own frame pump (AVencProc), which counts them, captures
// the parameter sets for the session descriptions and hands them to the fan-out; audio is
// captured from the root's sound card as the media start does it when audio is on. SIGUSR1
// restarts the audio (KRV_AUDIO_RESTART) while the streams play; the tool prints
// "audio restart <result>".
#include "stream_test_tool.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "stream/rtspserver/rtsp_server.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_restart_audio = 0;

void on_usr1(int)
{
    g_restart_audio = 1;
}

struct options {
    int port = 554;
    double seconds = 0;
    iav_test_stream main, sub;
};

bool parse(int argc, char **argv, options &o)
{
    o.sub.width = 320, o.sub.height = 240, o.sub.kbps = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char *v = argv[i + 1];
        if (k == "--port")
            o.port = atoi(v);
        else if (k == "--seconds")
            o.seconds = atof(v);
        else if ((k == "--main" && !iav_test_parse_stream(v, o.main)) || (k == "--sub" && !iav_test_parse_stream(v, o.sub)))
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o) || !krv_simulation()) {
        fprintf(stderr, "usage: see the comment at the top of rtsp_server_tool.cpp (KRV_ROOT must be set)\n");
        return 2;
    }
    media_sink_lists_init();
    if (stream_test_bring_up(o.main, o.sub) < 0)
        return 1;
    bsb_base = krv_map_bsb();
    if (!bsb_base)
        return 1;
    if (get_audio_switch_flag() == 1 && KRV_AUDIO_START() < 0)
        fprintf(stderr, "no audio encoder: serving video only\n");
    pthread_t pump;
    pthread_create(&pump, nullptr, AVencProc, nullptr);
    static int32_t server_arg[2];
    server_arg[0] = o.port, server_arg[1] = 8;
    pthread_t server;
    pthread_create(&server, nullptr, rtspserver_main, server_arg);
    printf("serving on port %d\n", o.port);
    fflush(stdout);
    double end = o.seconds > 0 ? iav_test_now_s() + o.seconds : 1e300;
    signal(SIGUSR1, on_usr1);
    while (iav_test_now_s() < end) {
        if (g_restart_audio) {
            g_restart_audio = 0;
            printf("audio restart %d\n", KRV_AUDIO_RESTART());
            fflush(stdout);
        }
        usleep(50 * 1000);
    }
    __atomic_store_n(&g_VAencProc_Start, 0, __ATOMIC_RELAXED);
    pthread_join(pump, nullptr);
    krv_acc_uninit();
    krv_stop_all_encode();
    krv_close_iav();
    return 0;
}
