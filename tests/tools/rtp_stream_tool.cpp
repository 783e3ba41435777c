// Brings the simulated video pipeline up with the frame pump and the audio test tone, and
// sends the main stream's video and audio as RTP over UDP to two local ports through the
// stream sinks, as an RTSP session over UDP does once it plays. Runs in simulation only
// (KRV_ROOT set, $KRV_ROOT/dev/iav present).
//
//   rtp_stream_tool --video-port P --audio-port Q [--main C:WxH:FPS:GOP:KBPS] [--sub C:WxH:FPS:GOP:KBPS]
//                   [--seconds S] [--go FILE] [--encode live|loop|auto]
//   C: h H.264, H H.265, m MJPEG.
//
// Once the pump captured the main stream's parameter sets it prints the texts a session
// description needs, one "sdp <name>=<value>" line each, then "ready". With --go it waits
// until FILE exists (the receiver is listening) before it makes the sinks and asks for a key
// frame, then prints "streaming" and sends for S seconds (default 5).
#include "stream_test_tool.h"
#include "iavsim.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "stream/myrtp.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct options {
    int video_port = 0, audio_port = 0;
    double seconds = 5;
    const char *go = nullptr;
    iav_test_stream main, sub;
};

bool parse(int argc, char **argv, options &o)
{
    o.sub.width = 320, o.sub.height = 240, o.sub.kbps = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char *v = argv[i + 1];
        if (k == "--video-port")
            o.video_port = atoi(v);
        else if (k == "--audio-port")
            o.audio_port = atoi(v);
        else if (k == "--seconds")
            o.seconds = atof(v);
        else if (k == "--go")
            o.go = v;
        else if (k == "--encode")
            iavsim_set_encode_mode(!strcmp(v, "live")   ? IAVSIM_ENCODE_LIVE
                                   : !strcmp(v, "loop") ? IAVSIM_ENCODE_LOOP
                                                        : IAVSIM_ENCODE_AUTO);
        else if ((k == "--main" && !iav_test_parse_stream(v, o.main)) || (k == "--sub" && !iav_test_parse_stream(v, o.sub)))
            return false;
    }
    return argc % 2 == 1 && o.video_port > 0 && o.audio_port > 0;
}

// Waits until the pump captured the main stream's parameter sets (nothing to wait for with
// MJPEG): false after 15 s.
bool wait_parameter_sets(char codec)
{
    double end = iav_test_now_s() + 15;
    while (iav_test_now_s() < end) {
        if (codec == 'm' || (codec == 'h' && __atomic_load_n(&enable_get_h264_header[0], __ATOMIC_ACQUIRE) == 0) ||
            (codec == 'H' && __atomic_load_n(&enable_get_h265_header[0], __ATOMIC_ACQUIRE) == 0))
            return true;
        usleep(10 * 1000);
    }
    return false;
}

void print_parameter_sets(char codec)
{
    if (codec == 'h') {
        printf("sdp profile-level-id=%s\n", profile_level_id[0]);
        printf("sdp sprop-parameter-sets=%s,%s\n", sps_base64[0], pps_base64[0]);
    } else if (codec == 'H') {
        printf("sdp sprop-vps=%s\nsdp sprop-sps=%s\nsdp sprop-pps=%s\n", vps_base64[0], sps_base64[0], pps_base64[0]);
    }
    printf("ready\n");
    fflush(stdout);
}

// A UDP socket connected to 127.0.0.1:port, or -1.
int udp_to(int port, sockaddr_in &peer)
{
    peer = sockaddr_in{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s >= 0 && connect(s, (const sockaddr *)&peer, sizeof peer) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o) || !krv_simulation()) {
        fprintf(stderr, "usage: see the comment at the top of rtp_stream_tool.cpp (KRV_ROOT must be set)\n");
        return 2;
    }
    media_sink_lists_init();
    if (stream_test_bring_up(o.main, o.sub) < 0)
        return 1;
    bsb_base = krv_map_bsb();
    if (!bsb_base || KRV_AUDIO_START() < 0) {
        fprintf(stderr, "no bitstream buffer or no audio\n");
        return 1;
    }
    pthread_t pump;
    pthread_create(&pump, nullptr, AVencProc, nullptr);
    if (!wait_parameter_sets(o.main.codec)) {
        fprintf(stderr, "no parameter sets from the main stream\n");
        return 1;
    }
    print_parameter_sets(o.main.codec);
    while (o.go && access(o.go, F_OK) != 0)
        usleep(10 * 1000);

    sockaddr_in vpeer, apeer;
    int vsock = udp_to(o.video_port, vpeer), asock = udp_to(o.audio_port, apeer);
    stream_sink_t *video = rtp_create_udpsink2(&vpeer, o.video_port, vsock, 0x1234, "/1/trackID=0");
    stream_sink_t *audio = rtp_create_udpsink2(&apeer, o.audio_port, asock, 0x5678, "/1/trackID=1");
    if (vsock < 0 || asock < 0 || video == KRV_INVALID_SINK || audio == KRV_INVALID_SINK) {
        fprintf(stderr, "no sockets or sinks\n");
        return 1;
    }
    krv_force_idr_frame(0, o.main.codec == 'H');
    int frames0 = __atomic_load_n(&venc_frame_count[0], __ATOMIC_RELAXED);
    printf("streaming\n");
    fflush(stdout);
    double end = iav_test_now_s() + o.seconds;
    while (iav_test_now_s() < end)
        usleep(20 * 1000);

    rtp_destroy_udpsink2(o.video_port, 0, 0x1234, video);
    rtp_destroy_udpsink2(o.audio_port, 0, 0x5678, audio);
    __atomic_store_n(&g_VAencProc_Start, 0, __ATOMIC_RELAXED);
    pthread_join(pump, nullptr);
    printf("frames main=%d\n", __atomic_load_n(&venc_frame_count[0], __ATOMIC_RELAXED) - frames0);
    close(vsock);
    close(asock);
    krv_acc_uninit();
    krv_stop_all_encode();
    krv_close_iav();
    return 0;
}
