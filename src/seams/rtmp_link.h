// Seam: the RTMP link of the publisher (its connection socket and its packet send) is not
// built. Without a link every call answers failure: no socket (-1), nothing sent (-1).
#pragma once
#include <sys/uio.h>

#include <cstdint>

// The TCP socket of a link's connection, -1 without one.
int rtmp_link_socket(void *connection);
// Joins the buffers into one audio frame and sends it with the millisecond time stamp.
int rtmp_send_audio_buffers(void *connection, uint32_t ms, const iovec *bufs, int count);

// Test hook: a test stands its own link in (nullptr restores the failing default).
struct rtmp_link_seam_ops {
    int (*socket)(void *connection);
    int (*send_audio)(void *connection, uint32_t ms, const iovec *bufs, int count);
};
void rtmp_link_seam_install(const rtmp_link_seam_ops *ops);

// Opens (1) or closes (0) RTMP push link 0 or 1: nothing is built, so -1 after the log.
int set_rtmp_link_func(int link, int enable);
