/*
 * Times how long a send queue has stayed full and writes gather lists with a bounded wait. The
 * stall state lives in the caller's integer: 0 for none, the start time while one runs, and kTold
 * once reported, until peer_stall_clear resets it. The replaceable clock serves the stall timing
 * only; send_within takes its deadline from steady_clock directly.
 */
#include "stream/peer_stall.h"

#include "krv_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <limits>
#include <vector>

namespace
{

long long steady_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::atomic<long long (*)(void)> g_clock{steady_ms};

// A stall already told: the limit is not counted again.
constexpr int64_t kTold = std::numeric_limits<int64_t>::min();

} // namespace

bool peer_stall_due(int64_t *full_since)
{
    if (*full_since == kTold)
        return false;
    long long now = g_clock.load()();
    // Since 0 means no stall, a clock reading 0 is stored as 1.
    if (*full_since == 0) {
        *full_since = now ? now : 1;
        return false;
    }
    if (now - *full_since < krv_peer_stall_limit_ms)
        return false;
    *full_since = kTold;
    return true;
}

void peer_stall_set_clock(long long (*now_ms)(void))
{
    g_clock.store(now_ms ? now_ms : steady_ms);
}

long send_within(int sock, const struct iovec *iov, int count, int timeout_ms)
{
    // A copy, because partial sends advance the entries and the caller's list is const.
    std::vector<iovec> rest(iov, iov + count);
    size_t total = 0, sent = 0;
    for (const iovec &v : rest)
        total += v.iov_len;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t first = 0;
    while (sent < total) {
        msghdr m{};
        m.msg_iov = rest.data() + first;
        m.msg_iovlen = rest.size() - first;
        ssize_t r = sendmsg(sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += (size_t)r;
            // Skips what went out: with entries of 10 and 20 bytes and r = 15, the first is passed
            // and the second keeps its last 15. Empty entries are stepped over.
            for (size_t n = (size_t)r; n > 0 && first < rest.size();) {
                size_t take = std::min(n, rest[first].iov_len);
                rest[first].iov_base = (char *)rest[first].iov_base + take;
                rest[first].iov_len -= take;
                n -= take;
                if (rest[first].iov_len == 0)
                    first++;
            }
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return sent > 0 ? (long)sent : -1;
        // Reached only when the socket had no room, so even a timeout of 0 makes one attempt.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{sock, POLLOUT, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
            break;
    }
    return (long)sent;
}
