#include "seams/video.h"

#include "krv_log.h"

#include <atomic>

#define SEAM "seam"

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}

// No snapshot thread yet: a request is logged and at once counts as handled, without a picture.
void set_snap_request(int value)
{
    KRV_SYSLOG(LOG_INFO, "seam", "set_snap_request %d (no snapshot thread)\n", value);
}

int get_snap_request(void)
{
    return 0;
}

namespace
{
std::atomic<int> g_hdmi_sdi_sent{0};
}

void *snap_main(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "snap_main\n");
    return nullptr;
}

void *hdmi_connect_main(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "hdmi_connect_main\n");
    return nullptr;
}

void send_hdmi_sdi_to_arm(void)
{
    if (!g_hdmi_sdi_sent.exchange(1))
        KRV_SYSLOG(LOG_INFO, SEAM, "send_hdmi_sdi_to_arm\n");
}

int KRV_VIDEO_RESTART(int format)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "KRV_VIDEO_RESTART %d: no pipeline in this build\n", format);
    return 0;
}
