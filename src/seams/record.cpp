#include "seams/record.h"

#include "krv_log.h"

#include <cstring>
#include <mutex>

int sdk_record_control_auto_run(void)
{
    return 0; // no storage and no recorder yet: nothing to start or stop
}

// No recorder yet: the calls are logged so the booth's series can be followed.
int video_start_record(const char *filename, int length)
{
    KRV_SYSLOG(LOG_INFO, "seam", "video_start_record %s %d\n", filename ? filename : "(null)", length);
    return 0;
}

void video_stop_record(void)
{
    KRV_SYSLOG(LOG_INFO, "seam", "video_stop_record\n");
}

namespace
{
std::mutex g_mp4_mutex;
uint8_t g_mp4_sps[128], g_mp4_pps[128];
int g_mp4_sps_len = 0, g_mp4_pps_len = 0;

void keep(uint8_t *dst, int &dst_len, const uint8_t *src, int len)
{
    if (!src || len < 0 || len > (int)sizeof g_mp4_sps)
        return;
    memcpy(dst, src, (size_t)len);
    dst_len = len;
}
} // namespace

void save_mp4_sps_pps(const uint8_t *sps, const uint8_t *pps, int sps_len, int pps_len)
{
    std::lock_guard<std::mutex> lk(g_mp4_mutex);
    keep(g_mp4_sps, g_mp4_sps_len, sps, sps_len);
    keep(g_mp4_pps, g_mp4_pps_len, pps, pps_len);
}

int seam_mp4_sps_len(void)
{
    std::lock_guard<std::mutex> lk(g_mp4_mutex);
    return g_mp4_sps_len;
}

int seam_mp4_pps_len(void)
{
    std::lock_guard<std::mutex> lk(g_mp4_mutex);
    return g_mp4_pps_len;
}

void *sdkserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdkserver_main\n");
    return nullptr;
}

void *sdk_fileserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdk_fileserver_main\n");
    return nullptr;
}

void *sdk_recordserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdk_recordserver_main\n");
    return nullptr;
}
