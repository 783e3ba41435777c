/*
 * Forwards the socket and audio-send calls to an installed table of functions, and answers -1 when
 * the table or the needed entry is null.
 */
#include "seams/rtmp_link.h"

#include "krv_log.h"

#include <atomic>

namespace
{
// Only the pointer is kept, so an installed table must stay alive until it is replaced and calls
// already using it have returned.
std::atomic<const rtmp_link_seam_ops *> g_ops{nullptr};

void not_built()
{
    // Both callers share this flag, so the line is logged once per process, whichever comes first.
    static std::atomic_flag logged = ATOMIC_FLAG_INIT;
    if (!logged.test_and_set())
        KRV_SYSLOG(LOG_INFO, "seam", "RTMP link: not built yet\n");
}
} // namespace

int rtmp_link_socket(void *connection)
{
    // Loaded once, so the check and the call use the same table even if another is installed
    // meanwhile.
    const rtmp_link_seam_ops *ops = g_ops.load();
    if (ops && ops->socket)
        return ops->socket(connection);
    not_built();
    return -1;
}

int rtmp_send_audio_buffers(void *connection, uint32_t ms, const iovec *bufs, int count)
{
    const rtmp_link_seam_ops *ops = g_ops.load();
    if (ops && ops->send_audio)
        return ops->send_audio(connection, ms, bufs, count);
    not_built();
    return -1;
}

void rtmp_link_seam_install(const rtmp_link_seam_ops *ops)
{
    g_ops.store(ops);
}

int set_rtmp_link_func(int link, int enable)
{
    KRV_SYSLOG(LOG_INFO, "seam", "set_rtmp_link_func %d %d (RTMP not built)\n", link, enable);
    return -1;
}
