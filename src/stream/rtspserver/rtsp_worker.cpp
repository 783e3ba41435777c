// The worker thread of one RTSP connection: receive a message, parse it, dispatch the method
// and send the reply, until the connection ends.
#include "stream/rtspserver/parse_rtsp.h"
#include "stream/rtspserver/rtsp_server.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "video/krv_video.h"
#include "stream/rtp_conn_out.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#define LOG_TAG "SOC"

namespace {

#define RTSP_MSG_BUF_SIZE 4096

struct worker_ctx {
    rtsp_worker_t *self;
    rtp_conn_out *out; // the connection's writer, shared with its interleaved media
    rtsp_request_t req;
    int32_t max_cseq = 0;
    int32_t client_session = -1; // the request's own Session header (req.session is the slot's)
    bool completed = false;      // a request of this connection was read whole
    long long quiet_until = 0; // a connection that does not play ends when nothing came by then
    char buf[RTSP_MSG_BUF_SIZE];
};

enum loop_result { LOOP_GO_ON, LOOP_END_ERROR, LOOP_END_NORMAL };

// Whole seconds of a nominal time, scaled, at least 1 (what the keep-alive options take).
int scaled_s(unsigned ms)
{
    unsigned s = krv_delay_scaled_ms(ms) / 1000;
    return s < 1 ? 1 : (int)s;
}

void set_socket_options(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // A viewer whose host or network went sends nothing more, and over RTP/UDP nothing else
    // would tell: the kernel asks the far end after a quiet time, and a connection whose
    // probes go unanswered (or whose data stays unacknowledged as long) fails, which ends the
    // session and frees its place. Live clients answer the probes from their kernel, whatever
    // keep-alives of their own they send or not.
    int idle = scaled_s(RTSP_KEEPALIVE_IDLE_MS), interval = scaled_s(RTSP_KEEPALIVE_INTERVAL_MS);
    int count = RTSP_KEEPALIVE_PROBES;
    unsigned user_timeout = (unsigned)(idle + interval * count) * 1000u;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof(user_timeout));
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// A reply goes through the connection's writer, between whole interleaved packets; it waits
// (without holding the writer) at most the second the socket's send time-out used to allow.
void send_text(worker_ctx &c, const char *text, size_t len)
{
    if (rtp_conn_out_reply(c.out, text, len, 1000) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d send fail:%s\n", c.out->fd, strerror(errno));
}

// SETUP (or PLAY) on a connection without a passed DESCRIBE: a client that has to
// authenticate gets the challenge, any other is told the method does not fit the state.
rtsp_response_t *not_described(worker_ctx &c)
{
    rtsp_worker_t *self = c.self;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d %s without a described session\n", self->fd, rtsp_method[c.req.method]);
    if (get_rtsp_auth_en() == 1 && !rtsp_peer_is_local((const sockaddr *)&self->peer_addr))
        return rtsp_unauthorized_res(&self->nonce, &c.req, rtsp_now_ms(), false);
    return rtsp_res_status(455, &c.req);
}

// The handler's reply for the dispatched method, or null.
rtsp_response_t *dispatch(worker_ctx &c)
{
    rtsp_worker_t *self = c.self;
    rtsp_request_t *req = &c.req;
    switch (req->method) {
    case RTSP_METHOD_OPTIONS:
        req->session = -1;
        return rtsp_server_options(self, req);
    case RTSP_METHOD_DESCRIBE:
        req->session = -1;
        return rtsp_server_describe(self, req, self->rtsp_info);
    case RTSP_METHOD_SETUP:
        if (!self->rtsp_info || self->rtsp_info->described_uri.empty())
            return not_described(c);
        return rtsp_server_setup(self, req, self->rtsp_info);
    case RTSP_METHOD_PLAY:
        if (self->rtsp_info && self->rtsp_info->described_uri.empty())
            return not_described(c);
        if (!self->rtsp_info)
            return rtsp_res_501(req);
        if (!rtsp_session_known(self->rtsp_info, c.client_session)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "fd:%d PLAY of a session no SETUP made\n", self->fd);
            return rtsp_res_status(454, req);
        }
        return rtsp_server_play(self, req, self->rtsp_info);
    case RTSP_METHOD_GET_PARAMETER:
        return rtsp_server_getparameter(self, req);
    case RTSP_METHOD_SET_PARAMETER:
        return rtsp_server_setparameter(self, req);
    case RTSP_METHOD_TEARDOWN:
        if (self->rtsp_info)
            return rtsp_server_teardown(self, req);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "self->used:%d\n", (int)self->used);
        return rtsp_res_501(req);
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "unsupported message!\n");
        return rtsp_res_501(req);
    }
}

// Waits until the connection has something to read: 1, or 0 when the connection must end
// (an error, or a connection that does not play and stayed quiet past its time).
int wait_for_input(worker_ctx &c)
{
    int fd = c.self->fd;
    for (;;) {
        int timeout = -1;
        if (!c.self->streaming) {
            long long left = c.quiet_until - rtsp_now_ms();
            if (left <= 0) {
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "fd:%d idle time-out\n", fd);
                return 0;
            }
            // Looked at again each second: PLAY on this connection may start streaming.
            timeout = left > 1000 ? 1000 : (int)left;
        }
        pollfd p{fd, POLLIN | POLLPRI, 0};
        int n = poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d select fail!\n", fd);
            return 0;
        }
        if (n == 0)
            continue;
        if (p.revents & (POLLPRI | POLLERR | POLLNVAL)) {
            // A reset is the client's way to go; a failed keep-alive (a viewer whose network
            // went) or another error is told.
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (!rtsp_peer_went(err) || (p.revents & (POLLPRI | POLLNVAL)))
                KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%d select exception! %s\n", fd, err ? strerror(err) : "");
            return 0;
        }
        return 1;
    }
}

// Waits for the connection, takes one message (complete within the request deadline) and
// answers it.
loop_result serve_one(worker_ctx &c)
{
    int fd = c.self->fd;
    if (!wait_for_input(c))
        return LOOP_END_ERROR;
    memset(c.buf, 0, sizeof(c.buf));
    int len = 0;
    long long deadline = rtsp_now_ms() + krv_delay_scaled_ms(RTSP_REQUEST_DEADLINE_MS);
    int r = receive_message_until(fd, c.buf, sizeof(c.buf), &len, deadline);
    if (r < 0) {
        if (!rtsp_peer_went(errno) && errno != ETIMEDOUT) // the deadline has its own line
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "fd:%dreceive msg error!\n", fd);
        return LOOP_END_ERROR;
    }
    c.quiet_until = rtsp_now_ms() + krv_delay_scaled_ms(RTSP_IDLE_LIMIT_MS);
    if (r == 2)
        return LOOP_GO_ON; // an interleaved frame from the client (RTCP): it is alive
    if (!c.completed) {
        c.completed = true;
        rtsp_worker_request_done(c.self);
    }
    if (len <= 0 || !unpack_rtsp_req(&c.req, c.buf, len)) {
        // The request's CSeq, so that a client reads the refusal as the answer to it.
        char text[256];
        int n = pack_rtsp_fixed_res(405, RTSP_405_EXTRA, c.buf, len > 0 ? (size_t)len : strnlen(c.buf, sizeof c.buf),
                                    text, sizeof text);
        send_text(c, text, (size_t)n);
        return LOOP_GO_ON;
    }
    c.client_session = c.req.session;
    if (c.self->rtsp_info)
        c.req.session = (int32_t)c.self->rtsp_info->session;

    rtsp_response_t *res;
    bool teardown = false;
    if (c.req.cseq < c.max_cseq) {
        res = rtsp_res_501(&c.req);
    } else {
        c.max_cseq = c.req.cseq;
        teardown = c.req.method == RTSP_METHOD_TEARDOWN;
        if (teardown) {
            std::lock_guard<std::mutex> lk(rtsp_server_mutex);
            if (c.self->used == WORKER_STAT_ERROR)
                return LOOP_END_ERROR;
        }
        res = dispatch(c);
    }
    if (!res && c.req.cseq >= 0) {
        // A handler that made no reply (memory, a description that does not fit): the client
        // is told instead of waiting for an answer that never comes.
        res = rtsp_res_status(500, &c.req);
    }
    if (res) {
        int out = pack_rtsp_res(res, c.buf, sizeof(c.buf), &c.req);
        if (out > 0)
            send_text(c, c.buf, (size_t)out);
    }
    free_rtsp_res(res);
    free(c.req.uri);
    c.req.uri = nullptr;
    if (teardown && !c.self->rtsp_info)
        return LOOP_END_NORMAL;
    return LOOP_GO_ON;
}

} // namespace

void *rtsp_worker_fun(void *arg)
{
    rtsp_worker_t *self = (rtsp_worker_t *)arg;
    pthread_setname_np(pthread_self(), "rtsp_worker_fun");
    pthread_detach(pthread_self());
    krv_log_peer_scope log_peer((const sockaddr *)&self->peer_addr);
    set_socket_options(self->fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

    worker_ctx *c = new worker_ctx();
    memset(&c->req, 0, sizeof(c->req));
    c->self = self;
    c->out = rtp_conn_out_open(self->fd);
    // The first request is due within the request deadline of the connection.
    c->quiet_until = rtsp_now_ms() + krv_delay_scaled_ms(RTSP_REQUEST_DEADLINE_MS);
    loop_result r;
    do
        r = serve_one(*c);
    while (r == LOOP_GO_ON);
    free(c->req.uri);
    if (!c->completed)
        rtsp_worker_ended_unfinished(self);
    delete c;

    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        if (r == LOOP_END_ERROR) {
            // The reaper releases the session, then closes the socket and frees the slot;
            // until then the socket stays open but shut down, so its number cannot be reused
            // under a sink that still writes to it.
            shutdown(self->fd, SHUT_RDWR);
            self->used = WORKER_STAT_CLOSED;
        } else {
            rtp_conn_out_forget(self->fd);
            close(self->fd);
            self->fd = -1;
            rtsp_worker_count_out();
            self->used = WORKER_STAT_FREE;
        }
    }
    if (r == LOOP_END_ERROR)
        rtsp_reaper_kick();
    return nullptr;
}
