// The multicast module: the main and sub stream as RTP-TS (payload type 33) to the configured
// multicast group, the main stream to the port and the sub stream to the port + 2.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"
#include "stream/rtspserver/rtsp_server.h"
#include "stream/ts_output.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "video/krv_video.h"

#include <arpa/inet.h>

#include <mutex>

#define LOG_TAG "SOC"

namespace
{

constexpr int kMjpeg = 1002;

// The destination record: the IPv4 address (network order) in its second 32-bit field.
struct mcast_dst_t {
    uint32_t family;
    uint32_t addr;
    uint32_t reserved[2];
};

struct mcast_stream_t {
    stream_sink_t *video = nullptr;
    stream_sink_t *audio = nullptr;
    uint32_t ssrc = 0;
    mcast_dst_t dst{};
    int32_t port = 0;
};
mcast_stream_t g_main, g_sub;
// Starts and stops come from the multicast start thread and the web apply; they never run
// at once in normal use, and this keeps them apart when they do.
std::mutex g_mcast_mutex;

bool valid(stream_sink_t *s)
{
    return s && s != KRV_INVALID_SINK;
}

// Creates the sinks of one stream; false when they exist already or the sink fails. A stream
// that is MJPEG now gets its sinks too: the transport stream carries H.264 and H.265 only, so
// nothing goes out until a live change makes it one of them, which needs no new start (no
// later start would come: the start runs once after the network is up).
bool start_one(mcast_stream_t &m, int stream, const char *addr, int32_t port, const char *mri, const char *refusal)
{
    if (m.video) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", refusal);
        return false;
    }
    if (get_config_enType(stream) == kMjpeg)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "stream %d is MJPEG: multicast sends it once it is H.264 or H.265\n", stream);
    m.ssrc = get_ssrc();
    m.dst = mcast_dst_t{AF_INET, inet_addr(addr ? addr : ""), {0, 0}};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " s_addr:0x%08x\n", m.dst.addr);
    m.port = port;
    stream_sink_t *s = rtpts_create_udpsink(&m.dst, port, 0, m.ssrc, mri);
    if (!valid(s)) {
        // A socket error: no handle is kept, so that stop never destroys an invalid one.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtpts_create_udpsink failed for %s\n", mri);
        return false;
    }
    m.video = s;
    return true;
}

bool stop_one(stream_sink_t *&h, int32_t port, int owner, uint32_t ssrc, const char *empty_log)
{
    if (!h) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", empty_log);
        return false;
    }
    rtpts_destroy_udpsink(port, owner, ssrc, h);
    h = nullptr;
    return true;
}

} // namespace

void set_mcast_asink(int stream, stream_sink_t *sink)
{
    if (stream == 0) {
        g_main.audio = sink;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "mcast_main_asink_handle = sink\n");
    } else if (stream == 1) {
        g_sub.audio = sink;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "mcast_sub_asink_handle = sink\n");
    }
}

int start_mcast(const char *addr, int32_t port)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " enter ip:%s port:%d\n", addr ? addr : "", port);
    krv_delay_s(10);
    std::lock_guard<std::mutex> hold(g_mcast_mutex);
    if (!start_one(g_main, 0, addr, port, "/1/trackID=0",
                   " mcast_main_sink_handle != 0 or get_config_enType(0) == PT_MJPEG"))
        return -1;
    if (!start_one(g_sub, 1, addr, port + 2, "/2/trackID=0",
                   " mcast_sub_sink_handle != 0 or get_config_enType(1) == PT_MJPEG"))
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " leave\n");
    return 0;
}

int start_mcast_sub(const char *addr, int32_t port)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter ip:%s port:%d\n", addr ? addr : "", port);
    krv_delay_s(10);
    std::lock_guard<std::mutex> hold(g_mcast_mutex);
    if (!start_one(g_sub, 1, addr, port, "/2/trackID=0",
                   "mcast_sub_sink_handle != 0 or get_config_enType(1) == PT_MJPEG"))
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int stop_mcast(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    std::lock_guard<std::mutex> hold(g_mcast_mutex);
    int done = 0;
    done += stop_one(g_main.video, g_main.port, 0, g_main.ssrc, "mcast_main_sink_handle == 0");
    done += stop_one(g_main.audio, g_main.port, 1, g_main.ssrc, "mcast_main_asink_handle == 0");
    done += stop_one(g_sub.video, g_sub.port, 0, g_sub.ssrc, "mcast_sub_sink_handle == 0");
    done += stop_one(g_sub.audio, g_sub.port, 1, g_sub.ssrc, "mcast_sub_asink_handle == 0");
    if (done != 4)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " leave\n");
    return 0;
}
