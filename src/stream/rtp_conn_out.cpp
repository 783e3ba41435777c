// The shared writer of an RTSP connection (see rtp_conn_out.h).
#include "stream/rtp_conn_out.h"

#include "krv_peer.h"

#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace
{

// The writers of the live connections, found by socket. A handful of entries at most.
std::mutex g_table_lock;
std::vector<rtp_conn_out *> g_table;

void keep(rtp_conn_out *c, const iovec *iov, int count, size_t skip)
{
    if (c->held_from > 0 && c->held_from == c->held.size()) {
        c->held.clear();
        c->held_from = 0;
    }
    for (int i = 0; i < count; i++) {
        auto *p = static_cast<const uint8_t *>(iov[i].iov_base);
        size_t n = iov[i].iov_len;
        if (skip >= n) {
            skip -= n;
            continue;
        }
        c->held.insert(c->held.end(), p + skip, p + n);
        skip = 0;
    }
}

// Under the lock: sends kept bytes. 1 some still kept, 0 none, -1 failed.
int flush_locked(rtp_conn_out *c)
{
    while (c->held_from < c->held.size()) {
        ssize_t n = send(c->fd, c->held.data() + c->held_from, c->held.size() - c->held_from,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 1 : -1;
        }
        c->held_from += (size_t)n;
        c->queue_bound += (size_t)n;
    }
    c->held.clear();
    c->held_from = 0;
    return 0;
}

int64_t now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::atomic<int64_t (*)(void)> g_stall_clock{now_ms};

} // namespace

int64_t rtp_conn_out_now_ms(void)
{
    return g_stall_clock.load()();
}

void rtp_conn_out_set_clock(int64_t (*fn)(void))
{
    g_stall_clock.store(fn ? fn : now_ms);
}

int rtp_conn_out_stalled(rtp_conn_out *c, bool over, int64_t now)
{
    std::lock_guard<std::mutex> lk(c->lock);
    if (!over) {
        c->stall_since_ms = 0;
        return 0;
    }
    // What waits falls only when the peer acknowledges bytes (new data is dropped while the
    // queue is full, and moving kept bytes into the socket changes no total).
    if (c->stall_since_ms == 0 || c->waiting < c->stall_waiting) {
        c->stall_since_ms = now;
        c->stall_waiting = c->waiting;
        return 0;
    }
    return now - c->stall_since_ms >= krv_peer_stall_limit_ms ? 1 : 0;
}

rtp_conn_out *rtp_conn_out_new(int fd)
{
    return new rtp_conn_out(fd);
}

rtp_conn_out *rtp_conn_out_open(int fd)
{
    auto *c = new rtp_conn_out(fd);
    int proto = 0;
    socklen_t len = sizeof proto;
    c->bounds_queue = getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &proto, &len) == 0 && proto == IPPROTO_TCP;
    std::lock_guard<std::mutex> lk(g_table_lock);
    for (rtp_conn_out *&e : g_table)
        if (e->fd == fd) { // a writer left behind for a number now reused: it serves no socket
            rtp_conn_out_unref(e);
            e = c;
            return c;
        }
    g_table.push_back(c);
    return c;
}

void rtp_conn_out_forget(int fd)
{
    rtp_conn_out *gone = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_table_lock);
        for (size_t i = 0; i < g_table.size(); i++)
            if (g_table[i]->fd == fd) {
                gone = g_table[i];
                g_table.erase(g_table.begin() + (long)i);
                break;
            }
    }
    if (gone)
        rtp_conn_out_unref(gone);
}

rtp_conn_out *rtp_conn_out_find(int fd)
{
    std::lock_guard<std::mutex> lk(g_table_lock);
    for (rtp_conn_out *e : g_table)
        if (e->fd == fd) {
            e->refs.fetch_add(1);
            return e;
        }
    return nullptr;
}

void rtp_conn_out_unref(rtp_conn_out *c)
{
    if (c && c->refs.fetch_sub(1) == 1)
        delete c;
}

size_t rtp_conn_out_kept(rtp_conn_out *c)
{
    std::lock_guard<std::mutex> lk(c->lock);
    return c->held.size() - c->held_from + c->deferred.size();
}

int rtp_conn_out_over(rtp_conn_out *c, size_t limit, int (*query)(int fd, int *bytes))
{
    std::lock_guard<std::mutex> lk(c->lock); // no byte reaches the socket between count and bound
    size_t kept = c->held.size() - c->held_from + c->deferred.size();
    // TCP counts a byte from its write until the peer acknowledges it: the count only falls
    // between writes.
    if (c->queue_known && c->queue_bound + kept <= limit)
        return 0;
    int bytes = 0;
    if (query(c->fd, &bytes) < 0)
        return -1;
    c->waiting = (size_t)bytes + kept;
    if (c->bounds_queue) {
        c->queue_known = true;
        c->queue_bound = (size_t)bytes;
    }
    return (size_t)bytes + kept > limit ? 1 : 0;
}

namespace
{

// Under the lock: the gather list in order behind what is kept.
int write_locked(rtp_conn_out *c, const iovec *iov, int count)
{
    int f = flush_locked(c);
    if (f < 0)
        return -1;
    if (f > 0) {
        keep(c, iov, count, 0);
        return 0;
    }
    for (int at = 0; at < count;) {
        int n = count - at < IOV_MAX ? count - at : IOV_MAX;
        size_t want = 0;
        for (int i = 0; i < n; i++)
            want += iov[at + i].iov_len;
        msghdr m{};
        m.msg_iov = const_cast<iovec *>(iov + at);
        m.msg_iovlen = (size_t)n;
        ssize_t sent = sendmsg(c->fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            sent = 0;
        }
        c->queue_bound += (size_t)sent;
        if ((size_t)sent < want) {
            keep(c, iov + at, count - at, (size_t)sent);
            return 0;
        }
        at += n;
    }
    return 0;
}

thread_local std::vector<iovec> t_with_deferred;

// Under the lock: the deferred packet, then the gather list, in one write.
int write_with_deferred_locked(rtp_conn_out *c, const iovec *iov, int count)
{
    if (c->deferred.empty())
        return write_locked(c, iov, count);
    t_with_deferred.resize((size_t)count + 1);
    t_with_deferred[0] = {c->deferred.data(), c->deferred.size()};
    for (int i = 0; i < count; i++)
        t_with_deferred[(size_t)i + 1] = iov[i];
    int r = write_locked(c, t_with_deferred.data(), count + 1);
    c->deferred.clear(); // sent, or copied among the kept bytes
    return r;
}

} // namespace

int rtp_conn_out_write(rtp_conn_out *c, const iovec *iov, int count)
{
    std::lock_guard<std::mutex> lk(c->lock);
    return write_with_deferred_locked(c, iov, count);
}

int rtp_conn_out_write_frame(rtp_conn_out *c, const iovec *iov, int count)
{
    std::lock_guard<std::mutex> lk(c->lock);
    c->carries_frames = true;
    return write_with_deferred_locked(c, iov, count);
}

int rtp_conn_out_defer(rtp_conn_out *c, const iovec *iov, int count)
{
    std::lock_guard<std::mutex> lk(c->lock);
    if (!c->carries_frames || !c->deferred.empty())
        return write_with_deferred_locked(c, iov, count);
    for (int i = 0; i < count; i++) {
        auto *p = static_cast<const uint8_t *>(iov[i].iov_base);
        c->deferred.insert(c->deferred.end(), p, p + iov[i].iov_len);
    }
    return 0;
}

bool rtp_conn_out_defers(rtp_conn_out *c)
{
    std::lock_guard<std::mutex> lk(c->lock);
    return c->carries_frames && c->deferred.empty();
}

int rtp_conn_out_flush(rtp_conn_out *c)
{
    std::lock_guard<std::mutex> lk(c->lock);
    return flush_locked(c);
}

int rtp_conn_out_reply(rtp_conn_out *c, const char *text, size_t len, int timeout_ms)
{
    iovec iov{const_cast<char *>(text), len};
    if (rtp_conn_out_write(c, &iov, 1) < 0)
        return -1;
    int64_t end = now_ms() + timeout_ms;
    for (;;) {
        int f = rtp_conn_out_flush(c);
        if (f <= 0)
            return f;
        int64_t left = end - now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{c->fd, POLLOUT, 0};
        poll(&p, 1, (int)left); // the lock is not held while waiting
    }
}
