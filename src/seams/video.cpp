#include "seams/video.h"

#include "krv_log.h"

#define LOG_TAG "SEAM"

namespace
{
int32_t g_video_format_for_stm32 = 6;
int32_t g_cur_video_format = 6;
int32_t g_rtsp_port = 554;
} // namespace

int set_video_format_for_stm32(int32_t video_format_code)
{
    g_video_format_for_stm32 = video_format_code;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format %d\n", video_format_code);
    return 0;
}

int get_video_format_for_stm32(void)
{
    return g_video_format_for_stm32;
}

int set_cur_video_format(int32_t video_format_code)
{
    g_cur_video_format = video_format_code;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video format %d\n", video_format_code);
    return 0;
}

int get_cur_video_format(void)
{
    return g_cur_video_format;
}

void set_rtsp_port(int32_t port)
{
    if (port == 554 || (port >= 1025 && port <= 65535))
        g_rtsp_port = port;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_rtsp_port(%d): %d\n", port, g_rtsp_port);
}

int get_rtsp_listen_port(void)
{
    return g_rtsp_port;
}

void seam_video_reset(void)
{
    g_video_format_for_stm32 = 6;
    g_cur_video_format = 6;
    g_rtsp_port = 554;
}
