#include "stream/peer_stall.h"

#include "krv_peer.h"

#include <atomic>
#include <chrono>
#include <limits>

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
