// RTSP server start, the listening socket and its accept loop, the stop, and the three
// process-wide counters (RTP server ports, SSRCs, session ids).
#include "stream/rtspserver/rtsp_server.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#define LOG_TAG "SOC"

namespace {

std::atomic<uint16_t> server_port{6000};
std::atomic<uint32_t> ssrc_counter{0x289acf6b};
std::atomic<uint32_t> session_counter{0x1a2b3c4d};

int listen_sock = -1; // read and replaced atomically: the stop closes it under the accept

int open_listen_socket(int port)
{
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    if (getaddrinfo(nullptr, service, &hints, &res) != 0 || !res)
        return -1;
    int s = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    // The server ends connections itself (refusals, time-outs), which leaves them waiting
    // out TIME_WAIT on this port: without address reuse a restarted server could not listen
    // for a minute. A second listener on the port is still refused.
    int one = 1;
    if (s >= 0)
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Room for a crowd of connection attempts (clients that reopen connections as fast as
    // they are closed): a viewer's attempt among them waits for the accept loop instead of
    // being dropped and retried a second later.
    if (s >= 0 && (bind(s, res->ai_addr, res->ai_addrlen) < 0 || listen(s, RTSP_LISTEN_BACKLOG) < 0)) {
        close(s);
        s = -1;
    }
    freeaddrinfo(res);
    return s;
}

} // namespace

uint16_t get_server_port(void)
{
    uint16_t cur = server_port.load(), next;
    do {
        next = (uint16_t)((cur == 65534 ? 6000 : cur) + 2);
    } while (!server_port.compare_exchange_weak(cur, next));
    return next;
}

uint32_t get_ssrc(void)
{
    return ssrc_counter.fetch_add(1);
}

int get_session_id(uint32_t *id)
{
    *id = session_counter.fetch_add(1);
    return 0;
}

void rtsp_counters_set(uint16_t port, uint32_t ssrc, uint32_t session)
{
    server_port = port;
    ssrc_counter = ssrc;
    session_counter = session;
}

int serversock_generator(const sockaddr_in *peer, uint16_t sport, uint16_t cport)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(sport);
    if (bind(s, (const sockaddr *)&local, sizeof(local)) < 0) {
        int err = errno;
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "bind error:%s\n", strerror(err));
        close(s);
        errno = err; // the caller tries another port when this one is taken
        return -1;
    }
    sockaddr_in to = *peer;
    to.sin_family = AF_INET;
    to.sin_port = htons(cport);
    if (connect(s, (const sockaddr *)&to, sizeof(to)) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d connect error:%s\n", s, strerror(errno));
        close(s);
        return -1;
    }
    return s;
}

// Accepts until a fatal error (accept_retry). Only an error of the listening socket itself
// ends it; that socket is then closed.
int accept_tcp_requests(int port, int *holder, int (*callback)(int, const sockaddr *))
{
    int s = open_listen_socket(port);
    if (s < 0)
        return 0;
    __atomic_store_n(holder, s, __ATOMIC_SEQ_CST);
    krv_log_every refused_log(10); // refusals come in crowds: a line per ten seconds
    for (;;) {
        sockaddr_storage peer{};
        int c = accept_retry(s, &peer, LOG_TAG);
        if (c < 0)
            break;
        if (!callback(c, (const sockaddr *)&peer)) {
            unsigned more = 0;
            if (refused_log.due(&more))
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "fd:%d refused (%u more since the last)\n", c, more);
            close(c);
        }
    }
    int held = __atomic_load_n(holder, __ATOMIC_SEQ_CST);
    if (held >= 0 && __atomic_compare_exchange_n(holder, &held, -1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        close(held);
    return 0;
}

void *rtspserver_main(void *arg)
{
    pthread_setname_np(pthread_self(), "rtspserver_main");
    int port = get_rtsp_listen_port();
    int max = 8;
    if (arg) {
        const int32_t *a = (const int32_t *)arg;
        if (a[0] >= 1 && a[0] <= 65534)
            port = a[0];
        max = a[1] > 8 ? 8 : a[1] < 0 ? 0 : a[1];
    }
    max_rtsp_workers = max;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " serverport:%d max_works:%d\n", port, max);
    if (rtsp_workers_init() < 0)
        return (void *)-1;
    krv_delay_s(2);
    accept_tcp_requests(port, &listen_sock, rtsp_worker_create);
    return nullptr;
}

void rtsp_server_stop(void)
{
    int s = __atomic_exchange_n(&listen_sock, -1, __ATOMIC_SEQ_CST);
    if (s >= 0) {
        shutdown(s, SHUT_RDWR); // wakes the accept
        close(s);
    }
    for (rtsp_worker_t &w : workers) {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        if (w.used != WORKER_STAT_FREE && w.fd >= 0)
            shutdown(w.fd, SHUT_RDWR);
    }
    // Each worker's receive now fails; it marks its slot closed and the reaper frees it.
    for (int wait = 0; wait < 100; wait++) {
        int busy = 0;
        for (const rtsp_worker_t &w : workers)
            busy += w.used != WORKER_STAT_FREE;
        if (!busy)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    rtsp_reaper_stop();
}
