// RTP packet writers shared by the senders, the video time stamps and the H.264 senders
// (single NAL unit packets and FU-A).
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "krv_peer.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "video/sei_h264.h"
#include "ptz/stm32_func.h"
#include "stream/rtp_conn_out.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

static_assert(offsetof(rtp_udpsink_t, scratch) == offsetof(rtp_udpsink_t, hdr) + sizeof(rtp_hdr_t),
              "the payload-header bytes follow the RTP header");
static_assert(sizeof(rtp_tcpsink_t::buf) == 4 + sizeof(rtp_hdr_t) + 4, "interleaved send buffer is packed");

namespace
{

int siocoutq(int sock, int *bytes)
{
    return ioctl(sock, SIOCOUTQ, bytes);
}

rtp_sendq_query_fn g_sendq_query = siocoutq;

// Whether the camera's own link that carries the connection is down (its interface is down or
// has lost its carrier): its peer cannot take anything now, through no fault of its own. An
// address that no interface holds any more (changed) is no link that comes back: false.
int own_link_down(int sock)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(sock, (sockaddr *)&local, &len) < 0 || local.sin_family != AF_INET)
        return 0;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) < 0)
        return 0;
    int down = 0;
    for (ifaddrs *i = all; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            ((sockaddr_in *)i->ifa_addr)->sin_addr.s_addr == local.sin_addr.s_addr) {
            down = (i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING);
            break;
        }
    freeifaddrs(all);
    return down;
}

rtp_link_down_fn g_link_down = own_link_down;

const int kFuPayload = 1400; // payload bytes per fragment

} // namespace

// ---- packet writers ----

int rtp_gather_write(int sock, const iovec *iov, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += iov[i].iov_len;
    msghdr m{};
    m.msg_iov = const_cast<iovec *>(iov);
    m.msg_iovlen = (size_t)count;
    ssize_t n = sendmsg(sock, &m, MSG_NOSIGNAL);
    if (n < 0)
        return -1;
    if ((size_t)n != total) {
        errno = EIO; // the rest of the packet would follow another packet's bytes
        return -1;
    }
    return 0;
}

int rtp_udp_write(int sock, const iovec *iov, int count, int8_t *link_lost)
{
    msghdr m{};
    m.msg_iov = const_cast<iovec *>(iov);
    m.msg_iovlen = (size_t)count;
    int err = sendmsg(sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 ? errno : 0;
    if (err == EINTR)
        err = sendmsg(sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 ? errno : 0;
    if (rtp_udp_lost(link_lost, sock, err))
        return 0;
    errno = err;
    return -1;
}

namespace
{

// The UDP sockets of sinks in an outage, with the time it began (monotonic ms): entered and
// left once per outage, never per datagram.
std::mutex g_outage_lock;
std::unordered_map<int, long long> g_outages;

long long monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void outage_end(int sock)
{
    std::lock_guard<std::mutex> lk(g_outage_lock);
    g_outages.erase(sock);
}

} // namespace

long long rtp_udp_lost_for_ms(int sock)
{
    std::lock_guard<std::mutex> lk(g_outage_lock);
    auto it = g_outages.find(sock);
    return it == g_outages.end() ? 0 : monotonic_ms() - it->second;
}

void rtp_udp_outage_forget(int8_t *link_lost, int sock)
{
    if (*link_lost)
        outage_end(sock);
    *link_lost = 0;
}

bool rtp_udp_lost(int8_t *link_lost, int sock, int err)
{
    if (err == 0) {
        if (link_lost && *link_lost)
            rtp_udp_outage_forget(link_lost, sock);
        return true;
    }
    if (!krv_udp_error_transient(err))
        return false;
    // A socket buffer full for a moment is no outage: the datagram is lost as a network would.
    if (err != EAGAIN && err != EWOULDBLOCK && link_lost && !*link_lost) {
        *link_lost = 1;
        {
            std::lock_guard<std::mutex> lk(g_outage_lock);
            g_outages[sock] = monotonic_ms();
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        char text[INET_ADDRSTRLEN] = "?";
        if (getpeername(sock, (sockaddr *)&peer, &len) == 0)
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        KRV_SYSLOG(LOG_WARNING, SOC_TAG, "udp sends to %s:%d fail [%s]: datagrams are lost, the session goes on\n", text,
                   ntohs(peer.sin_port), strerror(err));
    }
    return true;
}

int rtp_tcp_writev(int sock, const iovec *iov, int count)
{
    rtp_conn_out *conn = rtp_conn_out_find(sock);
    int r = rtp_tcp_writev_to(sock, conn, iov, count);
    rtp_conn_out_unref(conn);
    return r;
}

int rtp_tcp_writev_to(int sock, rtp_conn_out *conn, const iovec *iov, int count)
{
    size_t rtp_len = 0;
    for (int i = 0; i < count; i++)
        rtp_len += iov[i].iov_len;
    rtp_len -= 4;
    if (rtp_len > 0xFFFF) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "interleaved packet of %zu bytes does not fit\n", rtp_len);
        errno = EMSGSIZE;
        return -1;
    }
    uint16_t be = htons((uint16_t)rtp_len);
    memcpy(static_cast<uint8_t *>(iov[0].iov_base) + 2, &be, 2);
    if (conn)
        return rtp_conn_out_write(conn, iov, count);
    return rtp_gather_write(sock, iov, count);
}

int rtp_tcp_write(int sock, uint8_t *frame, size_t hdr_len, const uint8_t *payload, size_t len)
{
    iovec iov[2] = {{frame, 4 + hdr_len}, {const_cast<uint8_t *>(payload), len}};
    return rtp_tcp_writev(sock, iov, len ? 2 : 1);
}

void rtp_put_header(rtp_hdr_t *h, uint8_t pt, bool marker, uint16_t *seq, uint32_t ts, uint32_t ssrc)
{
    h->vpxcc = 0x80;
    h->mpt = (uint8_t)((marker ? 0x80 : 0) | (pt & 0x7f));
    h->seq = htons((*seq)++);
    h->ts = htonl(ts);
    h->ssrc = htonl(ssrc);
}

rtp_out rtp_out_of(rtp_udpsink_t *s)
{
    return rtp_out{s->sock, nullptr, &s->hdr, s->scratch, &s->seq, s->ssrc, nullptr, &s->link_lost};
}

rtp_out rtp_out_of(rtp_tcpsink_t *s)
{
    // The writer serves the socket the sink was made on (a sink moved to another socket writes
    // to that one directly).
    rtp_conn_out *conn = s->out && s->out->fd == s->sock ? s->out : nullptr;
    return rtp_out{s->sock, &s->buf.dollar, &s->buf.hdr, s->buf.scratch, &s->seq, s->ssrc, conn, nullptr};
}

int rtp_out_packet(const rtp_out &o, uint8_t pt, bool marker, uint32_t ts, int extra, const uint8_t *payload,
                   size_t len)
{
    rtp_hdr_t *h = o.hdr;
    rtp_put_header(h, pt, marker, o.seq, ts, o.ssrc);
    size_t hdr_len = sizeof(rtp_hdr_t) + (size_t)extra;
    if (o.frame) {
        iovec iov[2] = {{o.frame, 4 + hdr_len}, {const_cast<uint8_t *>(payload), len}};
        return rtp_tcp_writev_to(o.sock, o.conn, iov, len ? 2 : 1);
    }
    iovec iov[2] = {{h, hdr_len}, {const_cast<uint8_t *>(payload), len}};
    return rtp_udp_write(o.sock, iov, len ? 2 : 1, o.link_lost);
}

int rtp_out_packet_deferred(const rtp_out &o, uint8_t pt, bool marker, uint32_t ts, int extra,
                            const uint8_t *payload, size_t len)
{
    rtp_put_header(o.hdr, pt, marker, o.seq, ts, o.ssrc);
    size_t hdr_len = sizeof(rtp_hdr_t) + (size_t)extra;
    if (hdr_len + len > 0xFFFF) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "interleaved packet of %zu bytes does not fit\n", hdr_len + len);
        errno = EMSGSIZE;
        return -1;
    }
    uint16_t be = htons((uint16_t)(hdr_len + len));
    memcpy(o.frame + 2, &be, 2);
    iovec iov[2] = {{o.frame, 4 + hdr_len}, {const_cast<uint8_t *>(payload), len}};
    return rtp_conn_out_defer(o.conn, iov, len ? 2 : 1);
}

bool rtp_peer_left(int err)
{
    return err == EPIPE || err == ECONNRESET || err == ECONNREFUSED;
}

void rtp_log_write_fail(const rtp_out &o, int index, size_t size)
{
    int err = errno;
    int prio = rtp_peer_left(err) ? LOG_INFO : LOG_ERR;
    if (o.frame)
        KRV_SYSLOG(prio, SOC_TAG, "writev fail for [%s].ssrc:0x%x\n", strerror(err), o.ssrc);
    else
        KRV_SYSLOG(prio, SOC_TAG, "writev fail.ssrc:0x%x packetIndex:%d size_pack:%d\n", o.ssrc, index, (int)size);
    errno = err;
}

void rtp_perror_write_fail(void)
{
    int err = errno;
    if (!rtp_peer_left(err))
        perror("writev fail for");
    errno = err;
}

void rtp_set_sendq_query(rtp_sendq_query_fn fn)
{
    g_sendq_query = fn ? fn : siocoutq;
}

void rtp_set_link_down_query(rtp_link_down_fn fn)
{
    g_link_down = fn ? fn : own_link_down;
}

int rtp_sei_copy(int (*fill)(int, const uint8_t *, int, uint8_t **), const venc_frame_desc_t *frame,
                 const uint8_t **data, int *len, uint8_t **copy)
{
    int n = fill(frame->arg.frame.id == 0 ? 0 : 1, *data, *len, copy);
    if (n <= 0) {
        h26x_sei_free_buffer(*copy);
        *copy = nullptr;
        return -1;
    }
    *data = *copy;
    *len = n;
    return 0;
}

int rtp_unit_gate(const rtp_out &o, int32_t *started, int type, int first_type)
{
    if (!*started) {
        if (type != first_type)
            return 0;
        *started = 1;
    }
    if (o.frame) {
        int q = rtp_out_sendq_check(o);
        if (q != 0)
            return q < 0 ? -1 : 0;
    }
    return 1;
}

int rtp_sendq_bytes(int sock, int *bytes)
{
    return g_sendq_query(sock, bytes);
}

int rtptcp_sendq_check(int sock)
{
    int bytes = 0;
    if (g_sendq_query(sock, &bytes) < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "ioctl SIOCOUTQ fail for [%s]\n", strerror(errno));
        return -1;
    }
    if (bytes > RTPTCP_SENDQ_LIMIT) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "rtptcp tx queue full,drop!\n");
        return -1;
    }
    return 0;
}

int rtp_out_sendq_check(const rtp_out &o)
{
    if (!o.conn)
        return rtptcp_sendq_check(o.sock);
    rtp_conn_out *c = o.conn;
    if (c->stall_dropped)
        return -1; // told once; the connection is being ended
    int over = rtp_conn_out_over(c, RTPTCP_SENDQ_LIMIT, g_sendq_query);
    if (over < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "ioctl SIOCOUTQ fail for [%s]\n", strerror(errno));
        return -1;
    }
    int64_t now = rtp_conn_out_now_ms();
    if (over && now - c->link_checked_ms.load() >= 1000) { // looked at once a second at most
        c->link_checked_ms = now;
        c->link_down = g_link_down(c->fd) != 0;
    }
    // While the camera's own link is down its viewers cannot take anything: the stall clock
    // starts when the link is back, and the viewer plays on if it takes its data then (the
    // kernel's bound for unacknowledged data ends a connection whose link stays down too long).
    if (rtp_conn_out_stalled(c, over > 0 && !c->link_down, now)) {
        c->stall_dropped = true;
        KRV_SYSLOG(LOG_WARNING, SOC_TAG, "fd:%d took nothing for %d s with its send queue full: dropped\n", c->fd,
                   krv_peer_stall_limit_ms / 1000);
        return -1;
    }
    if (over) {
        // Once per stall: every later frame of a stalled client would say the same. The
        // bytes kept for it move on as its socket takes them; new data is dropped.
        if (!c->full_logged.exchange(true))
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "rtptcp tx queue full,drop!\n");
        rtp_conn_out_flush(c);
        return 1;
    }
    c->full_logged.store(false, std::memory_order_relaxed);
    return 0;
}

// ---- time stamps ----

uint32_t rtp_video_timestamp(uint32_t clock, uint32_t count, uint32_t rate)
{
    if (rate == 0)
        return 0;
    auto ts = (uint32_t)((uint64_t)clock * count / rate);
    if (get_vi_frac_flag() == 1)
        ts = (uint32_t)(uint64_t)(ts * 1.001); // truncated, as the receivers expect
    return ts;
}

uint32_t rtp_sync_timestamp(const venc_frame_desc_t *frame, uint32_t counted)
{
    uint64_t pts = frame->arg.frame.pts;
    // The PTS is the picture's capture time on the 90 kHz clock, whatever the audio rate: by
    // it the pictures stay beside the audio, whose time is its sample count. (Scaled by 48/44.1
    // at 44.1 kHz the pictures ran 8.8 % ahead; counted at the other rates they fell behind
    // whenever the encoder delivered fewer frames than its rate.)
    (void)counted;
    return (uint32_t)pts;
}

static uint32_t frame_count(const venc_frame_desc_t *frame)
{
    return (uint32_t)venc_frame_count[frame->arg.frame.id == 0 ? 0 : 1];
}

static uint32_t slot_rate(int slot)
{
    int rate = get_framerate(slot);
    return rate > 0 ? (uint32_t)rate : 0;
}

uint32_t rtp_frame_timestamp(const venc_frame_desc_t *frame, int slot)
{
    return rtp_sync_timestamp(frame, rtp_video_timestamp(90000, frame_count(frame), slot_rate(slot)));
}

uint32_t rtp_mjpeg_timestamp(const venc_frame_desc_t *frame, int slot)
{
    uint32_t rate = slot_rate(slot);
    return rate ? (uint32_t)((uint64_t)90000 * frame_count(frame) / rate) : 0;
}

const uint8_t *frame_bytes(const venc_frame_desc_t *frame)
{
    return bsb_base + frame->arg.frame.data_offset;
}

// ---- H.264 ----

namespace
{

int h264_unit(const rtp_out &o, int32_t *started, int type, int size, uint32_t ts, const uint8_t *nal)
{
    int gate = rtp_unit_gate(o, started, type, 7);
    if (gate <= 0)
        return gate;
    if (size < 1 || !nal)
        return 0;
    if (size - 1 <= kFuPayload) {
        if (rtp_out_packet(o, 96, type == 1 || type == 5, ts, 0, nal, (size_t)size) < 0) {
            rtp_log_write_fail(o, 0, (size_t)size);
            return -1;
        }
        return 0;
    }
    int rest = size - 1, count = (rest + kFuPayload - 1) / kFuPayload;
    o.scratch[0] = (uint8_t)((nal[0] & 0xe0) | 28);
    for (int k = 0; k < count; k++) {
        int chunk = std::min(kFuPayload, rest - k * kFuPayload);
        bool first = k == 0, last = k == count - 1;
        o.scratch[1] = (uint8_t)((first ? 0x80 : 0) | (last ? 0x40 : 0) | (type & 0x1f));
        if (rtp_out_packet(o, 96, last, ts, 2, nal + 1 + k * kFuPayload, (size_t)chunk) < 0) {
            rtp_log_write_fail(o, k, (size_t)chunk + 14);
            return -1;
        }
    }
    return 0;
}

} // namespace

int iovec_send_h264_pack_rtpudp(int type, int size, uint32_t ts, const uint8_t *nal, rtp_udpsink_t *sink)
{
    return h264_unit(rtp_out_of(sink), &sink->started, type, size, ts, nal);
}

int iovec_send_h264_pack_rtptcp(int type, int size, uint32_t ts, const uint8_t *nal, rtp_tcpsink_t *sink)
{
    return h264_unit(rtp_out_of(sink), &sink->started, type, size, ts, nal);
}

int send_h264_pack_rtpudp(venc_frame_desc_t *frame, rtp_udpsink_t *sink)
{
    return rtp_send_video_udp(frame, sink, false);
}

int send_h264_pack_rtptcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink)
{
    return rtp_send_video_tcp(frame, sink, false);
}
