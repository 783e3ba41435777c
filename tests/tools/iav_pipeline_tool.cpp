// Brings the simulated video pipeline up for a video-format code, fetches frames for a while
// and writes stream 0 (main) and stream 1 (sub) to files, with live changes at given times.
// Runs in simulation only (KRV_ROOT set, $KRV_ROOT/dev/iav present).
//
//   iav_pipeline_tool [--format N] [--show 0|1|2] [--vin FPS] [--board N] [--encode live|loop|auto]
//                     [--main C:WxH:FPS:GOP:KBPS[:Q]] [--sub C:WxH:FPS:GOP:KBPS[:Q]]
//                     [--seconds S] [--out0 FILE] [--out1 FILE] [--log FILE] [--at T:ACTION]...
//   C: h H.264, H H.265, m MJPEG. ACTION at T seconds after the first frame:
//   idr:S  bitrate:S:KBPS  gop:S:N  fps:S:F  qp:S:IMIN:IMAX:PMIN:PMAX  hflip:on|off  vflip:on|off
// The log has one line per frame "F stream frame_num pts size pic_type" and per action
// "A pts text" (pts on the 90 kHz clock of the frame time stamps).
#include "iav_test_plan.h"
#include "iavsim.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_path.h"
#include "video/krv_avi/krv_vin.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct action {
    double at;
    std::string text;
    bool done = false;
};

struct options {
    int format = 6, show = 1, board = 1;
    uint32_t vin = 30;
    double seconds = 3;
    iav_test_stream main, sub;
    const char *out[2] = {nullptr, nullptr};
    const char *log = nullptr;
    std::vector<action> actions;
};

bool parse(int argc, char **argv, options &o)
{
    o.sub.width = 320, o.sub.height = 240, o.sub.kbps = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char *v = argv[i + 1];
        if (k == "--format")
            o.format = atoi(v);
        else if (k == "--show")
            o.show = atoi(v);
        else if (k == "--vin")
            o.vin = (uint32_t)atoi(v);
        else if (k == "--board")
            o.board = atoi(v);
        else if (k == "--seconds")
            o.seconds = atof(v);
        else if (k == "--out0")
            o.out[0] = v;
        else if (k == "--out1")
            o.out[1] = v;
        else if (k == "--log")
            o.log = v;
        else if (k == "--encode")
            iavsim_set_encode_mode(!strcmp(v, "live")   ? IAVSIM_ENCODE_LIVE
                                   : !strcmp(v, "loop") ? IAVSIM_ENCODE_LOOP
                                                        : IAVSIM_ENCODE_AUTO);
        else if (k == "--main" && !iav_test_parse_stream(v, o.main))
            return false;
        else if (k == "--sub" && !iav_test_parse_stream(v, o.sub))
            return false;
        else if (k == "--at") {
            const char *colon = strchr(v, ':');
            if (!colon)
                return false;
            o.actions.push_back({atof(v), colon + 1});
        }
    }
    return argc % 2 == 1;
}

uint64_t now_pts()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 90000 + (uint64_t)t.tv_nsec * 90000 / 1000000000;
}

double now_s()
{
    return now_pts() / 90000.0;
}

int run_action(const options &o, const std::string &text)
{
    int s, a, b, c, d, e;
    char onoff[8] = {0};
    if (sscanf(text.c_str(), "idr:%d", &s) == 1)
        return krv_force_idr_frame(s, (s == 0 ? o.main : o.sub).codec == 'H');
    if (sscanf(text.c_str(), "bitrate:%d:%d", &s, &a) == 2) {
        // As the settings model sends it: scaled when the input runs faster than the stream.
        uint32_t fps = (s == 0 ? o.main : o.sub).fps;
        int kbps = o.vin > fps ? (int)(a * o.vin / fps) : a;
        return krv_dynamic_set_rcModeBitrate(s, 0, kbps, 1);
    }
    if (sscanf(text.c_str(), "gop:%d:%d", &s, &a) == 2)
        return krv_dynamic_set_gop(s, a);
    if (sscanf(text.c_str(), "fps:%d:%d", &s, &a) == 2)
        return krv_dynamic_set_framerate(s, a);
    if (sscanf(text.c_str(), "qp:%d:%d:%d:%d:%d", &s, &b, &c, &d, &e) == 5)
        return krv_dynamic_set_rcModeIPQP(s, b, c, d, e);
    if (sscanf(text.c_str(), "hflip:%7s", onoff) == 1)
        return krv_h_flip(strcmp(onoff, "on") ? 3 : 2);
    if (sscanf(text.c_str(), "vflip:%7s", onoff) == 1)
        return krv_v_flip(strcmp(onoff, "on") ? 3 : 2);
    fprintf(stderr, "unknown action %s\n", text.c_str());
    return -1;
}

int bring_up(const options &o)
{
    krv_set_iav_custom_type(o.board);
    if (krv_open_iav() < 0)
        return -1;
    set_dual_vo_flag(o.show == 2 ? 1 : 0);
    video_para_t plan = iav_test_plan(o.format, o.show, o.main, o.sub, o.vin);
    if (krv_int_avi(&plan) < 0) {
        fprintf(stderr, "krv_int_avi failed\n");
        return -1;
    }
    if (krv_start_encode() < 0) {
        fprintf(stderr, "krv_start_encode failed\n");
        return -1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o) || !krv_simulation()) {
        fprintf(stderr, "usage: see the comment at the top of iav_pipeline_tool.cpp (KRV_ROOT must be set)\n");
        return 2;
    }
    if (bring_up(o) < 0)
        return 1;
    uint8_t *base = krv_map_bsb();
    if (!base)
        return 1;
    FILE *out[2] = {o.out[0] ? fopen(o.out[0], "wb") : nullptr, o.out[1] ? fopen(o.out[1], "wb") : nullptr};
    FILE *log = o.log ? fopen(o.log, "w") : nullptr;
    unsigned count[2] = {0, 0};
    double start = -1, end = now_s() + o.seconds + 30;
    while (now_s() < end) {
        venc_frame_desc_t d{};
        d.arg.frame.wait = 1;
        if (krv_get_a_frame(&d) != 0)
            continue;
        const iav_frame_desc &f = d.arg.frame;
        if (start < 0) { // the clock starts with the first frame
            start = now_s();
            end = start + o.seconds;
        }
        for (action &a : o.actions) {
            if (!a.done && now_s() >= start + a.at) {
                a.done = true;
                uint64_t pts = now_pts();
                int r = run_action(o, a.text);
                if (log)
                    fprintf(log, "A %llu %s %d\n", (unsigned long long)pts, a.text.c_str(), r);
            }
        }
        if ((f.flags & IAV_FRAME_NO_FRAME) || f.id > 1)
            continue;
        if (out[f.id])
            fwrite(base + f.data_offset, 1, f.size, out[f.id]);
        count[f.id]++;
        if (log)
            fprintf(log, "F %u %u %llu %u %u\n", f.id, f.frame_num, (unsigned long long)f.pts, f.size, f.pic_type);
    }
    for (FILE *f : {out[0], out[1], log})
        if (f)
            fclose(f);
    printf("frames stream0=%u stream1=%u drops=%u\n", count[0], count[1], iavsim_frame_drops());
    krv_stop_all_encode();
    krv_close_iav();
    return 0;
}
