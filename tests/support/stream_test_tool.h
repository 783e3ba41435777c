// The bring-up shared by the streaming test tools: the simulated pipeline for video-format
// code 6 (1080p30, HDMI) with the two streams given, and the settings model told their codecs,
// as the media start leaves them. Header only: link camcore.
#pragma once
#include "iav_test_plan.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"

#include <cstdio>

// The settings code of a codec letter (set_config_enType: 1 MJPEG, 2 H.264, 4 H.265).
inline int stream_test_settings_code(char c)
{
    return c == 'H' ? 4 : c == 'm' ? 1 : 2;
}

inline int stream_test_bring_up(const iav_test_stream &main, const iav_test_stream &sub)
{
    if (krv_open_iav() < 0)
        return -1;
    video_para_t plan = iav_test_plan(6, 1, main, sub, 30);
    if (krv_int_avi(&plan) < 0 || krv_start_encode() < 0) {
        fprintf(stderr, "pipeline bring-up failed\n");
        return -1;
    }
    set_config_enType(0, stream_test_settings_code(main.codec));
    set_config_enType(1, stream_test_settings_code(sub.codec));
    return 0;
}
