#include "seams/video.h"

#include "krv_path.h"
#include "parse_config.h"
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>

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

#define SEAM "seam"

static int g_iav_custom_type = 0;
static int g_ndi_hx3_enable = 0;
static std::atomic<int> g_iav_fd{-1};

int krv_set_iav_custom_type(int type)
{
    if (type < 0 || type > 7)
        return -1;
    g_iav_custom_type = type;
    KRV_SYSLOG(LOG_INFO, SEAM, "iav custom type %d\n", type);
    return 0;
}

int set_ndi_hx3_enable(int enable)
{
    g_ndi_hx3_enable = enable;
    KRV_SYSLOG(LOG_INFO, SEAM, "ndi hx3 enable %d\n", enable);
    return 0;
}

int get_show_flag(void)
{
    return g_media_config.gConfig_show_flag;
}

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}

int digital_zoom_start(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "Creat digital_zoom_main success\n");
    return 0;
}

void video_audio_exit(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "video_audio_exit!\n");
}

int krv_open_iav(void)
{
    int fd = g_iav_fd.load();
    if (fd >= 0)
        return fd;
    fd = open(krv_cpath("/dev/iav"), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("/dev/iav");
        return -1;
    }
    g_iav_fd = fd;
    return fd;
}

int krv_close_iav(void)
{
    int fd = g_iav_fd.exchange(-1);
    if (fd >= 0 && close(fd) != 0) {
        perror("/dev/iav");
        return -1;
    }
    return 0;
}

int get_iav_fd(void) { return g_iav_fd.load(); }
void set_iav_fd(int fd) { g_iav_fd = fd; }

int get_af_stat_enable(void) { return 0; }

int getPicSize(int norm, int size_index, int out[2])
{
    (void)norm;
    static const int kSizes[][3] = {{17, 1920, 1080}, {16, 1280, 720}, {27, 1024, 576}, {30, 960, 540},
                                    {33, 640, 360},   {7, 640, 480},   {22, 3840, 2160}, {4, 720, 480},
                                    {6, 320, 240},    {35, 480, 272},  {32, 720, 408},  {36, 480, 320}};
    for (const auto &s : kSizes)
        if (s[0] == size_index) {
            out[0] = s[1];
            out[1] = s[2];
            return 0;
        }
    KRV_SYSLOG(LOG_ERR, SEAM, "No matching video format size was found!!!!!!!,set default\n");
    out[0] = 720;
    out[1] = 408;
    return -1;
}

namespace
{
std::atomic<int> g_media_started{0};
std::atomic<int> g_hdmi_sdi_sent{0};
} // namespace

int amb_media_Start(int video_format_code)
{
    if (g_media_started.exchange(1)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "already init amba media!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "amb_media_Start format %d (media pipeline not built)\n", video_format_code);
    return 0;
}

int get_media_started(void)
{
    return g_media_started;
}

void send_hdmi_sdi_to_arm(void)
{
    if (!g_hdmi_sdi_sent.exchange(1))
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "send_hdmi_sdi_to_arm\n");
}

int get_vi_warning_flag(void)
{
    return 0;
}

void set_af_static(const uint8_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set_af_static\n");
}

int get_soc_version_major(void)
{
    return 2;
}
