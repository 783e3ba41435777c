// The RTMP push links: the thread that connects every enabled link and tears down the ones
// asked to close, the control calls of the web apply and the video restart, and the link
// side of the senders (socket, joined NAL units and audio frames, teardown after a failure).
#include "stream/rtmp/rtmp_internal.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "config/parse_config.h"
#include "stream/rtmp_audio.h"
#include "video/krv_video.h"

#include <librtmp/log.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#define LOG_TAG LOG_TAG_RTMP

namespace
{

constexpr int kMjpeg = 1002;
constexpr int kH264 = 96;

struct rtmp_link_t {
    rtmp_connection *connection;
    stream_sink_t *audio_sink;
    stream_sink_t *video_sink;
};

media_config_t &C = g_media_config;

std::mutex rtmp_link_mutex;
rtmp_link_t g_links[2];
int rtmp_link_closed[2];
int rtmp_close_request[2];
// Set (under rtmp_link_mutex) by whatever may give the thread work: a link opened or closed,
// a link torn down after a failed send, settings changed. The thread sleeps on
// rtmp_link_wake while no link is to be connected or closed.
std::condition_variable rtmp_link_wake;
bool rtmp_link_wake_pending;
// With nothing to do the thread still looks at the settings this often, for a writer that
// changed them without a wake.
constexpr auto kIdleRecheck = std::chrono::seconds(1);

std::atomic<const rtmp_link_test_ops *> g_test_ops{nullptr};

// A link whose server cannot be reached is tried again after 1 s, the wait doubling up to
// 30 s (scaled in simulation); its failures are logged at the first one, then as a count.
// Switching the link on or off starts it afresh. Guarded by rtmp_link_mutex.
// A link torn down after a failed send within 10 s of connecting counts as a failed
// attempt too (a server that takes the publish and drops it at once); one that ran longer
// is connected again at once.
struct rtmp_backoff_t {
    int failures;
    std::chrono::steady_clock::time_point next;
    std::chrono::steady_clock::time_point connected; // of the current connection
    bool dropped; // torn down after a failed send: its return is told once
};
rtmp_backoff_t g_backoff[2];
constexpr unsigned kBackoffFirstMs = 1000, kBackoffMaxMs = 30000, kStableMs = 10000;
// Failures between two count lines while a link stays unreachable (some ten minutes at 30 s).
constexpr int kFailuresPerCountLine = 20;
// Set on the link thread while it retries a link that failed before: the lines each attempt
// would log (its steps, librtmp's and the TLS check's messages) are left out.
thread_local bool t_quiet_attempt;

// The time of the next attempt after b.failures failures; the caller holds rtmp_link_mutex.
void backoff_next_locked(rtmp_backoff_t &b)
{
    b.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(krv_delay_scaled_ms(rtmp_backoff_ms(b.failures)));
}

// The link's back-off starts afresh; the caller holds rtmp_link_mutex.
void backoff_reset_locked(int i)
{
    if (g_backoff[i].failures > 1)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp link %d: %d connection attempts had failed\n", i, g_backoff[i].failures);
    g_backoff[i] = rtmp_backoff_t{};
}

bool stream_ok(int stream)
{
    return stream == 0 || stream == 1;
}

void destroy_sink(stream_sink_t *&sink)
{
    if (sink)
        rtmpclient_destroy_sink(sink);
    sink = nullptr;
}

// Sinks and connection of a link away; the caller holds rtmp_link_mutex.
void teardown_locked(rtmp_link_t &link)
{
    destroy_sink(link.audio_sink);
    destroy_sink(link.video_sink);
    rtmp_link_free(link.connection);
    link.connection = nullptr;
}

bool audio_wanted(int i)
{
    return C.gConfig_rtmp_enable_audio[i] == 1 && get_audio_switch_flag() == 1;
}

// Video goes out only as H.264 (FLV's AVC): an H.265 stream publishes its audio alone,
// without metadata or a sequence header that would announce pictures it never sends.
bool video_wanted(int i)
{
    return C.gConfig_rtmp_enable_video[i] == 1 && get_config_enType(i) == kH264;
}

// librtmp's own messages go to the log, with any URL in them masked.
void librtmp_log(int level, const char *format, va_list args)
{
    if (level > RTMP_LOGWARNING || t_quiet_attempt)
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "librtmp: %s\n", krv_log_mask_urls(text).c_str());
}

void wake_locked(void)
{
    rtmp_link_wake_pending = true;
    rtmp_link_wake.notify_all();
}

// Connects link i when it is wanted, has no connection and its back-off has passed. False
// when nothing was to be done or it connected; true when the link waits for another attempt.
bool connect_pass(int i)
{
    const bool wanted = C.gConfig_rtmp_enable[i] == 1 && get_config_enType(i) != kMjpeg &&
                        (video_wanted(i) || audio_wanted(i));
    const auto now = std::chrono::steady_clock::now();
    int failures;
    {
        std::lock_guard<std::mutex> lk(rtmp_link_mutex);
        if (rtmp_link_closed[i] == 1 || g_links[i].connection)
            return false;
        if (!wanted) {
            backoff_reset_locked(i);
            return false;
        }
        failures = g_backoff[i].failures;
        if (failures > 0 && now < g_backoff[i].next)
            return true;
    }
    const char *url = C.gConfig_rtmp_outurl[i] ? C.gConfig_rtmp_outurl[i] : "";
    t_quiet_attempt = failures > 0;
    if (!t_quiet_attempt) {
        char shown[128];
        rtmp_url_for_log(url, shown, sizeof shown);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "call rtmps_create with: %d:%s\n", i, shown);
    }
    // A new publish starts its audio time stamps afresh, before its sinks can take a frame.
    set_g_rtmp_aac_timestamp_flag(i, 0);
    rtmp_connection *c = rtmp_link_new(url);
    {
        std::lock_guard<std::mutex> lk(rtmp_link_mutex);
        g_links[i].connection = c;
    }
    bool failed = !c || !ConnectRtmpUrl(i, url, c);
    t_quiet_attempt = false;
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    if (!failed) {
        if (failures > 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp link %d connected after %d failed attempts\n", i, failures);
        else if (g_backoff[i].dropped)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp link %d connected again\n", i);
        g_backoff[i].dropped = false;
        // The failures are forgotten once the connection has lasted (rtmp_link_teardown).
        g_backoff[i].connected = std::chrono::steady_clock::now();
        return false;
    }
    if (g_links[i].connection == c)
        teardown_locked(g_links[i]);
    else
        rtmp_link_free(c);
    rtmp_backoff_t &b = g_backoff[i];
    b.failures = failures + 1;
    backoff_next_locked(b);
    if (b.failures == 1)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp link %d cannot connect; tried again after 1 s, the wait doubling up to 30 s\n",
                   i);
    else if (b.failures % kFailuresPerCountLine == 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp link %d still cannot connect (%d attempts failed)\n", i, b.failures);
    return true;
}

// The time of the earliest attempt a failing link waits for (now + kIdleRecheck when none).
std::chrono::steady_clock::time_point next_attempt(void)
{
    auto t = std::chrono::steady_clock::now() + kIdleRecheck;
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    for (int i = 0; i < 2; i++) {
        const rtmp_backoff_t &b = g_backoff[i];
        if (b.failures > 0 && !g_links[i].connection && rtmp_link_closed[i] != 1 && b.next < t)
            t = b.next;
    }
    return t;
}

void close_pass(void)
{
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    for (int i = 0; i < 2; i++) {
        if (rtmp_close_request[i] != 1)
            continue;
        rtmp_close_request[i] = 0;
        teardown_locked(g_links[i]);
    }
}

} // namespace

bool rtmp_attempt_quiet(void)
{
    return t_quiet_attempt;
}

void rtmp_quiet_this_thread(void)
{
    t_quiet_attempt = true;
}

unsigned rtmp_backoff_ms(int failures)
{
    unsigned ms = kBackoffFirstMs;
    for (int k = 1; k < failures && ms < kBackoffMaxMs; k++)
        ms *= 2;
    return ms < kBackoffMaxMs ? ms : kBackoffMaxMs;
}

void rtmp_url_for_log(const char *url, char *out, int size)
{
    if (!out || size <= 0)
        return;
    std::string u = url ? url : "";
    size_t sep = u.find("://");
    std::string shown;
    if (sep != std::string::npos) {
        size_t start = sep + 3, end = u.find_first_of("/?#", start);
        std::string authority = u.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t at = authority.rfind('@');
        if (at != std::string::npos)
            authority = authority.substr(at + 1);
        shown = u.substr(0, start) + authority;
    }
    snprintf(out, (size_t)size, "%s", shown.c_str());
}

rtmp_connection *rtmp_link_new(const char *url)
{
    auto *c = new (std::nothrow) rtmp_connection;
    if (!c)
        return nullptr;
    c->rtmp = RTMP_Alloc();
    if (!c->rtmp) {
        delete c;
        return nullptr;
    }
    RTMP_Init(c->rtmp);
    rtmp_tls_install_check();
    const char *u = url ? url : "";
    c->url.assign(u, u + strlen(u) + 1);
    return c;
}

void rtmp_link_free(rtmp_connection *connection)
{
    if (!connection)
        return;
    rtmp_link_stop_writer(connection);
    if (connection->rtmp) {
        RTMP_Close(connection->rtmp);
        RTMP_Free(connection->rtmp);
    }
    delete connection;
}

int ConnectRtmpUrl(int stream, const char *url, rtmp_connection *connection)
{
    if (!t_quiet_attempt)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "fvk realstream connect start, index:%d\n", stream);
    if (!connection || !connection->rtmp || !url)
        return 0;
    RTMP *r = connection->rtmp;
    if (!RTMP_SetupURL(r, connection->url.data())) {
        if (!t_quiet_attempt)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "fvk RTMP_SetupURL failed\n");
        return 0;
    }
    RTMP_EnableWrite(r);
    // The handshake and the publish wait this long for the server (librtmp's 30 s would hold
    // the other link's attempt and a server back after a stall).
    r->Link.timeout = krv_peer_stall_limit_ms / 1000;
    if (strncmp(url, "rtmps:", 6) == 0) {
        char shown[128];
        rtmp_url_for_log(url, shown, sizeof shown);
        if (!t_quiet_attempt)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmps now:%s!\n", shown);
        r->Link.protocol |= RTMP_FEATURE_SSL;
    }
    if (r->Link.protocol & RTMP_FEATURE_SSL) {
        if (rtmp_tls_install_check() != 0) {
            if (!t_quiet_attempt)
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "fvk RTMP_Connect failed\n");
            return 0;
        }
        rtmp_tls_expect_host(r->Link.hostname.av_val, r->Link.hostname.av_len);
    }
    // A server that does not answer is given up after the stall limit, not the kernel's minutes.
    if (rtmp_connect_bounded(r, krv_peer_stall_limit_ms) <= 0) {
        if (!t_quiet_attempt)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "fvk RTMP_Connect failed\n");
        return 0;
    }
    if (RTMP_ConnectStream(r, 0) <= 0) {
        if (!t_quiet_attempt)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "fvk RTMP_ConnectStream failed\n");
        return 0;
    }
    {
        // A sender failure may tear the link down as soon as its first sink is on a list.
        std::lock_guard<std::mutex> lk(rtmp_link_mutex);
        if (g_links[stream].connection != connection)
            return 0;
        rtmp_link_attach_sinks(connection, stream);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "fvk realstream connect end\n");
    return 1;
}

void rtmp_link_attach_sinks(rtmp_connection *connection, int stream)
{
    if (!stream_ok(stream))
        return;
    rtmp_link_t &link = g_links[stream];
    connection->video = video_wanted(stream);
    const bool audio = audio_wanted(stream);
    // Every header goes out before the first sink is on a list: from then on the frame pump
    // writes to the connection, and librtmp's writes must not interleave.
    if (connection->video) {
        rtmp_send_video_headers(connection, stream);
        if (!connection->avc_header_sent)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp link %d: no parameter sets stored, video starts at the next key frame\n",
                       stream);
    }
    if (audio)
        rtmp_send_aac_header(connection);
    // From here on the link's own thread writes: the pump only queues.
    if (rtmp_link_start_writer(connection, stream) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp link %d: frames are written by the frame pump itself\n", stream);
    if (connection->video) {
        stream_sink_t *s = rtmpclient_create_sink(stream + 1, connection, 1);
        link.video_sink = s == KRV_INVALID_SINK ? nullptr : s;
    }
    if (audio) {
        stream_sink_t *s = rtmpclient_create_sink(stream + 1, connection, 2);
        link.audio_sink = s == KRV_INVALID_SINK ? nullptr : s;
    }
}

bool rtmp_link_video_admit(void *connection, int stream, bool key, const uint8_t *sps, int sps_len,
                           const uint8_t *pps, int pps_len, uint32_t ms)
{
    auto *c = static_cast<rtmp_connection *>(connection);
    if (!c)
        return false;
    if (c->avc_header_sent)
        return true;
    if (!key)
        return false;
    uint8_t body[512];
    int n = rtmp_avc_header_of(sps, sps_len, pps, pps_len, body, sizeof body);
    if (n <= 0)
        n = rtmp_avc_header_body(stream, body, sizeof body);
    if (n <= 0)
        return false;
    rtmp_send_body(RTMP_PKT_VIDEO, body, (uint32_t)n, ms, c);
    c->avc_header_sent = true;
    return true;
}

uint32_t rtmp_link_video_stamp(void *connection, uint32_t ms)
{
    auto *c = static_cast<rtmp_connection *>(connection);
    if (!c)
        return ms;
    // Compared as a difference, so that the wrap of the 32-bit millisecond clock passes.
    if (c->video_stamped && (int32_t)(ms - c->last_video_ms) <= 0)
        ms = c->last_video_ms + 1;
    c->video_stamped = true;
    c->last_video_ms = ms;
    return ms;
}

bool rtmp_link_video_begun(void *connection)
{
    if (g_test_ops.load())
        return true;
    auto *c = static_cast<rtmp_connection *>(connection);
    return c && c->video_stamped;
}

bool rtmp_link_sends_video(void *connection)
{
    const rtmp_link_test_ops *ops = g_test_ops.load();
    if (ops)
        return ops->sends_video ? ops->sends_video(connection) : true;
    auto *c = static_cast<rtmp_connection *>(connection);
    return c && c->video;
}

bool rtmp_link_stood_in(void)
{
    const rtmp_link_test_ops *ops = g_test_ops.load();
    return ops && ops->socket;
}

int rtmp_link_socket(void *connection)
{
    const rtmp_link_test_ops *ops = g_test_ops.load();
    if (ops && ops->socket)
        return ops->socket(connection);
    auto *c = static_cast<rtmp_connection *>(connection);
    return c && c->rtmp ? RTMP_Socket(c->rtmp) : -1;
}

namespace
{
// The buffers as one piece: the first one itself, or their copy joined in `joined`.
const uint8_t *join(const iovec *bufs, int count, std::vector<uint8_t> &joined, uint32_t &len)
{
    if (count == 1) {
        len = (uint32_t)bufs[0].iov_len;
        return static_cast<const uint8_t *>(bufs[0].iov_base);
    }
    for (int i = 0; i < count; i++) {
        const uint8_t *b = static_cast<const uint8_t *>(bufs[i].iov_base);
        joined.insert(joined.end(), b, b + bufs[i].iov_len);
    }
    len = (uint32_t)joined.size();
    return joined.data();
}
} // namespace

int rtmp_send_video_buffers(void *connection, uint32_t ms, int nal_type, int, const iovec *bufs, int count)
{
    if (!bufs || count <= 0)
        return 0;
    std::vector<uint8_t> joined;
    uint32_t len = 0;
    const uint8_t *data = join(bufs, count, joined, len);
    rtmp_send_h264_nalu(static_cast<rtmp_connection *>(connection), data, len, nal_type == 5, ms);
    return 0;
}

int rtmp_send_audio_buffers(void *connection, uint32_t ms, const iovec *bufs, int count)
{
    const rtmp_link_test_ops *ops = g_test_ops.load();
    if (ops && ops->send_audio)
        return ops->send_audio(connection, ms, bufs, count);
    if (!bufs || count <= 0)
        return 0;
    std::vector<uint8_t> joined;
    uint32_t len = 0;
    const uint8_t *data = join(bufs, count, joined, len);
    rtmp_send_aac_data(static_cast<rtmp_connection *>(connection), data, len, ms);
    return 0;
}

int rtmp_link_teardown(int stream, void *connection)
{
    if (!stream_ok(stream))
        return 0;
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    // The link may have been closed and even connected again meanwhile: only the connection
    // that failed is torn down, and only once.
    if (!connection || g_links[stream].connection != connection)
        return 0;
    teardown_locked(g_links[stream]);
    rtmp_backoff_t &b = g_backoff[stream];
    auto up = std::chrono::steady_clock::now() - b.connected;
    if (up < std::chrono::milliseconds(krv_delay_scaled_ms(kStableMs))) {
        b.failures++;
        backoff_next_locked(b);
    } else {
        b = rtmp_backoff_t{};
    }
    b.dropped = true;
    wake_locked();
    return 0;
}

void rtmp_links_wake(void)
{
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    wake_locked();
}

void rtmp_link_test_install(const rtmp_link_test_ops *ops)
{
    g_test_ops.store(ops);
}

int open_rtmp_link(int stream)
{
    if (stream > 1 || stream < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp stream >= HI_NET_DEV_STREAM_3\n");
        return -1;
    }
    std::lock_guard<std::mutex> lk(rtmp_link_mutex);
    if (g_links[stream].connection)
        return 0;
    rtmp_link_closed[stream] = 0;
    // Switched on (again): tried at once, whatever the failures before.
    backoff_reset_locked(stream);
    wake_locked();
    return 0;
}

int close_rtmp_link(int stream)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " stream %d \n", stream);
    if (stream > 1 || stream < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "rtmp stream >= NUM_RTMP_STREAM\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lk(rtmp_link_mutex);
        rtmp_close_request[stream] = 1;
        rtmp_link_closed[stream] = 1;
        backoff_reset_locked(stream);
        wake_locked();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

int set_rtmp_link_func(int stream, int status)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter ret = %d, stream=%d, status=%d\n", 0, stream, status);
    if (!stream_ok(stream)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: stream:%d\n", stream);
        return -1;
    }
    int ret;
    if (status == 1) {
        if (get_rtmp_url_changed_flag(stream) || get_rtmp_enable_changed_flag(stream)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "###### stream: %d, set_g_rtmp_aac_timestamp_flag\n", stream);
            set_g_rtmp_aac_timestamp_flag(stream, 0);
        }
        ret = open_rtmp_link(stream);
    } else if (status == 0) {
        ret = close_rtmp_link(stream);
    } else {
        ret = -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave ret = %d, stream=%d, status=%d\n", ret, stream, status);
    return ret;
}

int restart_rtmp_links(void)
{
    int enable[2] = {C.gConfig_rtmp_enable[0], C.gConfig_rtmp_enable[1]};
    for (int i = 0; i < 2; i++)
        if (enable[i] == 1)
            set_rtmp_link_func(i, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_rtmp_link_func(0, enable[0] == 1);
    set_rtmp_link_func(1, enable[1] == 1);
    return 0;
}

void *rtmps_main(void *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    pthread_setname_np(pthread_self(), "rtmps_main");
    RTMP_LogSetCallback(librtmp_log);
    krv_delay_s(10);
    for (int i = 0; i < 2; i++)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_rtmp_enable[%d] gConfig_rtmp_enable_video[%d] %d\n",
                   C.gConfig_rtmp_enable[i], C.gConfig_rtmp_enable_video[i], C.gConfig_rtmp_enable_audio[i]);
    krv_delay_s(2);
    for (;;) {
        for (int i = 0; i < 2; i++)
            connect_pass(i);
        close_pass();
        // Every link is connected, closed, not wanted or waiting out its back-off: sleep until
        // that may change or the next attempt is due.
        auto until = next_attempt();
        std::unique_lock<std::mutex> lk(rtmp_link_mutex);
        rtmp_link_wake.wait_until(lk, until, [] { return rtmp_link_wake_pending; });
        rtmp_link_wake_pending = false;
    }
    return nullptr;
}
