// A pipeline plan for a video-format code as the camera's video start builds it (the
// template patched for the output mode, the input rate and the two streams), for tests and
// test tools that bring the pipeline up without the media start. Header only: it needs the
// plan record of src/krv_avi (link krv_avi).
#pragma once
#include "video/krv_avi/krv_avi_plan.h"

#include <time.h>

#include <cstdio>
#include <cstring>

struct iav_test_stream {
    char codec = 'h'; // 'h' H.264, 'H' H.265, 'm' MJPEG
    uint32_t width = 640, height = 360;
    uint32_t fps = 30, gop = 30, kbps = 1000, rc_mode = 0, quality = 80;
};

// HDMI and SDI output modes of a video-format code (the code's own for SDI below 2160p).
inline void iav_test_outputs(int code, const char *&hdmi, const char *&sdi)
{
    static const struct {
        int code;
        const char *hdmi, *sdi;
    } rows[] = {{0, "1080p60", "1080p60"},       {1, "1080p50", "1080p50"},       {2, "1080i60", "1080i60"},
                {3, "1080i50", "1080i50"},       {4, "720p60", "720p60"},         {5, "720p50", "720p50"},
                {6, "1080p30", "1080p30"},       {7, "1080p25", "1080p25"},       {8, "720p30", "720p30"},
                {10, "1080p59.94", "1080p59.94"}, {11, "1080i59.94", "1080i59.94"}, {12, "1080p29.97", "1080p29.97"},
                {15, "720p59.94", "720p59.94"},  {16, "2160p30", "1080p30"},      {17, "2160p25", "1080p25"},
                {18, "2160p50", "1080p50"},      {19, "2160p60", "1080p60"},      {20, "2160p29.97", "1080p29.97"},
                {21, "2160p59.94", "1080p59.94"}, {24, "480p60", "480p60"},        {25, "576p50", "576p50"}};
    hdmi = sdi = "1080p30";
    for (const auto &r : rows)
        if (r.code == code)
            hdmi = r.hdmi, sdi = r.sdi;
}

// The output (preview) size of a code.
inline void iav_test_preview_size(int code, uint32_t &w, uint32_t &h)
{
    const char *hdmi, *sdi;
    iav_test_outputs(code, hdmi, sdi);
    w = 1920, h = 1080;
    if (!strncmp(hdmi, "720", 3))
        w = 1280, h = 720;
    else if (!strncmp(hdmi, "2160", 4))
        w = 3840, h = 2160;
    else if (!strncmp(hdmi, "480", 3))
        w = 720, h = 480;
    else if (!strncmp(hdmi, "576", 3))
        w = 720, h = 576;
}

inline stream_para_t iav_test_stream_para(const iav_test_stream &s, uint32_t enable, uint32_t buffer, char id)
{
    return stream_para_t{enable, s.width, s.height, 1, s.fps, s.gop, buffer, s.kbps, s.rc_mode, s.quality, id, s.codec};
}

// show: 0 SDI only, 1 HDMI only, 2 HDMI and SDI. vin_fps: the input rate (60, 50, 30, 25).
inline video_para_t iav_test_plan(int code, int show, const iav_test_stream &main, const iav_test_stream &sub,
                                  uint32_t vin_fps)
{
    video_para_t p = video_para_template;
    if (code == 20 || code == 12)
        vin_fps = main.fps <= 30 && sub.fps <= 30 ? 65536 : 65537;
    else if (code == 10 || code == 11 || code == 15 || code == 21)
        vin_fps = 65537;
    p.vi_para.vin_fps = vin_fps;
    uint32_t pw, ph, s0w = 1920, s0h = 1080;
    iav_test_preview_size(code, pw, ph);
    if (code <= 15 || code == 24)
        s0w = pw, s0h = ph;
    p.source_para_x = source_para_t{1, 3840, 2160, 3840, 2160, 'X'};
    p.source_para_y = source_para_t{1, 3840, 2160, sub.width, sub.height, 'Y'};
    p.source_para_j = source_para_t{2, 3840, 2160, show == 0 ? s0w : pw, show == 0 ? s0h : ph, 'J'};
    p.source_para_k = source_para_t{1, 3840, 2160, main.width, main.height, 'K'};
    p.source_para_l = source_para_t{show == 2 ? 2u : 0u, 3840, 2160, s0w, s0h, 'L'};
    p.vo_para_hdmi.vo_option = show == 0 ? 1 : 0;
    p.vo_para_hdmi.fb_enable = show == 0 ? 0 : 1;
    p.vo_para_sdi.vo_option = show == 1 ? 3 : 2;
    p.vo_para_sdi.fb_enable = show == 1 ? 0 : 1;
    const char *hdmi, *sdi;
    iav_test_outputs(code, hdmi, sdi);
    snprintf(p.vo_para_hdmi.vo_resolution, sizeof p.vo_para_hdmi.vo_resolution, "%s", hdmi);
    snprintf(p.vo_para_sdi.vo_resolution, sizeof p.vo_para_sdi.vo_resolution, "%s", sdi);
    iav_test_stream a = main;
    a.width = 1920, a.height = 1080;
    p.stream_para_x = iav_test_stream_para(a, 0, 0, 'A');
    p.stream_para_y = iav_test_stream_para(sub, 1, 1, 'B');
    p.stream_para_j = iav_test_stream_para(main, 0, 2, 'A');
    p.stream_para_k = iav_test_stream_para(main, 1, show == 2 ? 4 : 3, 'A');
    return p;
}

// A stream of a test tool's command line, "C:WxH:FPS:GOP:KBPS[:Q]" (C: h H.264, H H.265,
// m MJPEG); false for anything else.
inline bool iav_test_parse_stream(const char *text, iav_test_stream &s)
{
    char c;
    unsigned w, h, fps, gop, kbps, q = s.quality;
    int n = sscanf(text, "%c:%ux%u:%u:%u:%u:%u", &c, &w, &h, &fps, &gop, &kbps, &q);
    if (n < 6 || (c != 'h' && c != 'H' && c != 'm'))
        return false;
    s.codec = c, s.width = w, s.height = h, s.fps = fps, s.gop = gop, s.kbps = kbps, s.quality = q;
    return true;
}

inline double iav_test_now_s()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
