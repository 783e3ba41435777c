#include "seams/video.h"

#include "krv_log.h"

#define SEAM "seam"

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}

static int g_ldc_refresh_flag = 0;

void set_ldc_refresh_flag(int flag)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "set_ldc_refresh_flag %d\n", flag);
    g_ldc_refresh_flag = flag;
}

int get_ldc_refresh_flag(void) { return g_ldc_refresh_flag; }
