// How a sender under the frame pump tells a peer that takes nothing from one that only fell
// behind: each frame that meets a full send queue is dropped; once every frame has met a full
// queue for krv_peer_stall_limit_ms the peer takes nothing and is let go (its server then ends
// the connection, and the client may connect again).
#pragma once
#include <cstdint>

// A frame met a full queue: true (once) when the queue has now been full for the stall limit.
// *full_since holds when the stall began (0: none); peer_stall_clear ends it.
bool peer_stall_due(int64_t *full_since);
inline void peer_stall_clear(int64_t *full_since)
{
    *full_since = 0;
}
// Whether this frame starts a stall (for a line when frames begin to be dropped).
inline bool peer_stall_starts(const int64_t *full_since)
{
    return *full_since == 0;
}

// Sends the whole gather list without blocking, waiting for room at most `timeout_ms` in all
// (a message once started must go out whole, or the stream is cut): the bytes sent (all of
// them, or fewer when the time ran out), or -1 with errno when the socket failed before any
// byte went out.
struct iovec;
long send_within(int sock, const struct iovec *iov, int count, int timeout_ms);

// Test hook: the monotonic clock in ms stalls are measured with (null restores it).
void peer_stall_set_clock(long long (*now_ms)(void));
