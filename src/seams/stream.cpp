/*
 * Answers NDI source lookups from an in-memory list that the test hooks fill and clear under one
 * mutex. The sender and thread entry points only log and return, except that start_ndi also raises
 * a counter the tests can read; seam_stream_reset does not clear that counter.
 */
#include "seams/stream.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "config/parse_config.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define SEAM "seam"

namespace
{

std::mutex g_ndi_mutex;
std::vector<std::pair<std::string, std::string>> g_ndi_sources; // name, URL

} // namespace

int get_find_src_url_for_name(const char *name, char *url, int size)
{
    if (!name || !url)
        return -1;
    KRV_SYSLOG(LOG_INFO, SEAM, "get_find_src_url_for_name %s\n", name);
    std::lock_guard<std::mutex> lk(g_ndi_mutex);
    for (const auto &src : g_ndi_sources) {
        // Compares only the first strlen(name) characters, so "CAM" matches "CAM1", an empty name
        // matches the first source, and a stored name shorter than the request does not match.
        if (src.first.compare(0, strlen(name), name) != 0)
            continue;
        // The extra 1 is room for the terminating zero: a 9-character URL needs a size of 10. If
        // it does not fit, url is left untouched and the result is still 0, so a caller can detect
        // this only by presetting the buffer.
        if ((int)src.second.size() + 1 <= size) {
            memset(url, 0, (size_t)size);
            memcpy(url, src.second.c_str(), src.second.size());
        }
        // The search ends at the first match even when its URL did not fit; later matches are not
        // tried.
        break;
    }
    return 0;
}

void seam_stream_add_ndi_source(const char *name, const char *url)
{
    std::lock_guard<std::mutex> lk(g_ndi_mutex);
    // Both strings are copied into the list, so the caller keeps ownership of its own; neither may
    // be null.
    g_ndi_sources.emplace_back(name, url);
}

void seam_stream_reset(void)
{
    std::lock_guard<std::mutex> lk(g_ndi_mutex);
    g_ndi_sources.clear();
}

namespace
{
std::atomic<int> g_ndi_starts{0};
}

int start_ndi(void)
{
    g_ndi_starts++;
    KRV_SYSLOG(LOG_INFO, SEAM, "start_ndi\n");
    return 0;
}

void stop_ndi(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "stop_ndi\n");
}

int seam_ndi_start_count(void) { return g_ndi_starts.load(); }

void *check_ndi_dhcp_state_thread(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "check_ndi_dhcp_state_thread\n");
    return nullptr;
}

// No NDI sender: no receiver ever asks for a key frame.
int ndi_check_h264_h265_idr_frame(int, int codec, const uint8_t *)
{
    // The conditional binds more loosely than the ||, so codecs 1 and 3 give 1 and other values,
    // such as 2, give -1.
    return codec == 1 || codec == 3 ? 1 : -1;
}

void *rtmps_main(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "rtmps_main\n");
    return nullptr;
}
