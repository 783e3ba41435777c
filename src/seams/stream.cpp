#include "seams/stream.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "config/parse_config.h"
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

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

enum { SRT_LISTENER, SRT_CALLER, SRT_RENDEZVOUS, SRT_COUNT };
std::atomic<int32_t> g_srt_running[SRT_COUNT];

constexpr int32_t kMjpeg = 1002;
std::mutex g_mcast_mutex;
bool g_mcast_sink[2]; // main, sub

std::mutex g_ndi_mutex;
std::vector<std::pair<std::string, std::string>> g_ndi_sources; // name, URL

// Stands for an SRT thread: runs until its flag is cleared.
void *srt_thread(int which, const char *name)
{
    g_srt_running[which].store(1);
    KRV_SYSLOG(LOG_INFO, SEAM, "%s start\n", name);
    while (g_srt_running[which].load())
        usleep(20 * 1000);
    KRV_SYSLOG(LOG_INFO, SEAM, "%s end\n", name);
    return nullptr;
}

void set_running(int which, const char *name, int32_t running)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "%s(%d)\n", name, running);
    g_srt_running[which].store(running);
}

} // namespace

void set_srtserver_running(int32_t running)
{
    set_running(SRT_LISTENER, "set_srtserver_running", running);
}

void set_srtclient_running(int32_t running)
{
    set_running(SRT_CALLER, "set_srtclient_running", running);
}

void set_srtrendezvous_running(int32_t running)
{
    set_running(SRT_RENDEZVOUS, "set_srtrendezvous_running", running);
}

void *srtserver_main(void *)
{
    return srt_thread(SRT_LISTENER, "srtserver_main");
}

void *srtclient_main(void *)
{
    return srt_thread(SRT_CALLER, "srtclient_main");
}

void *srt_rendezvous_main(void *)
{
    return srt_thread(SRT_RENDEZVOUS, "srt_rendezvous_main");
}

int start_mcast(const char *addr, int32_t port)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "start_mcast %s %d\n", addr ? addr : "", port);
    krv_delay_s(10);
    std::lock_guard<std::mutex> lk(g_mcast_mutex);
    int created = 0;
    for (int s = 0; s < 2; s++) {
        if (g_mcast_sink[s] || g_media_config.gConfig_enType[s] == kMjpeg)
            continue;
        g_mcast_sink[s] = true;
        created++;
    }
    return created == 2 ? 0 : -1;
}

int stop_mcast(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "stop_mcast\n");
    std::lock_guard<std::mutex> lk(g_mcast_mutex);
    // The sinks go in stream order; the first one missing ends the stop.
    for (bool &sink : g_mcast_sink) {
        if (!sink)
            return -1;
        sink = false;
    }
    return 0;
}

int get_find_src_url_for_name(const char *name, char *url, int size)
{
    if (!name || !url)
        return -1;
    KRV_SYSLOG(LOG_INFO, SEAM, "get_find_src_url_for_name %s\n", name);
    std::lock_guard<std::mutex> lk(g_ndi_mutex);
    for (const auto &src : g_ndi_sources) {
        if (src.first.compare(0, strlen(name), name) != 0)
            continue;
        if ((int)src.second.size() + 1 <= size) {
            memset(url, 0, (size_t)size);
            memcpy(url, src.second.c_str(), src.second.size());
        }
        break;
    }
    return 0;
}

void seam_stream_add_ndi_source(const char *name, const char *url)
{
    std::lock_guard<std::mutex> lk(g_ndi_mutex);
    g_ndi_sources.emplace_back(name, url);
}

void seam_stream_reset(void)
{
    for (auto &r : g_srt_running)
        r.store(0);
    {
        std::lock_guard<std::mutex> lk(g_mcast_mutex);
        g_mcast_sink[0] = g_mcast_sink[1] = false;
    }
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
    return codec == 1 || codec == 3 ? 1 : -1;
}

void *rtmps_main(void *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "rtmps_main\n");
    return nullptr;
}

// RTSP SET_PARAMETER: encoder control over RTSP is not built yet; the request is answered as
// an unsupported method and changes nothing.
rtsp_response_t *rtsp_server_setparameter(rtsp_worker_t *, rtsp_request_t *req)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "unsupported message!\n");
    req->brux.flag = 0;
    return rtsp_res_501(req);
}
