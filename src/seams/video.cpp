#include "seams/video.h"

#include "parse_config.h"

#include "krv_log.h"

#define SEAM "seam"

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
