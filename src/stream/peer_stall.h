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

// Test hook: the monotonic clock in ms stalls are measured with (null restores it).
void peer_stall_set_clock(long long (*now_ms)(void));
