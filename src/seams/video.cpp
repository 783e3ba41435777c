#include "seams/video.h"

#include "krv_log.h"

#define SEAM "seam"

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}
