#include "seams/video.h"

#include "krv_log.h"
#include "krv_path.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#define SEAM "seam"

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}

namespace
{
std::mutex g_snap_lock;
std::string g_snap_source;   // test hook: the picture a request is answered with
int g_snap_request = 0;      // 0 idle or written, -1 refused
} // namespace

// No snapshot thread yet: a request is logged and refused (-1), never counted as written.
void set_snap_request(int value)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "set_snap_request %d (no snapshot thread)\n", value);
    std::lock_guard<std::mutex> hold(g_snap_lock);
    if (value != 1) {
        g_snap_request = value;
        return;
    }
    g_snap_request = -1;
    if (g_snap_source.empty())
        return;
    std::error_code ec;
    const std::string to = krv_path("/dev/jpeg/snapshot.jpg");
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    if (std::filesystem::copy_file(g_snap_source, to, std::filesystem::copy_options::overwrite_existing, ec))
        g_snap_request = 0;
}

int get_snap_request(void)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    return g_snap_request;
}

void seam_snapshot_source(const char *jpeg_path)
{
    std::lock_guard<std::mutex> hold(g_snap_lock);
    g_snap_source = jpeg_path ? jpeg_path : "";
    g_snap_request = 0;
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

