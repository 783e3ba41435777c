// The connection's session: taking a media down (its sink and its UDP socket) and the
// release of a whole session by the reaper. Sinks are destroyed outside the server mutex:
// the fan-out holds a sink-list mutex when it takes the server mutex.
#include "stream/rtspserver/rtsp_server.h"

#include "krv_log.h"
#include "stream/myrtp.h"

#include <unistd.h>

#define LOG_TAG "SOC"

void rtsp_media_take_down(INTERNAL_RTSP *info, rtsp_media_t *m)
{
    if (m->sink && m->state == RTSP_MEDIA_STARTED) {
        if (m->tcp)
            rtp_destroy_tcpsink(info->fd, m->ssrc, (int)m->interleaved, m->sink);
        else
            rtp_destroy_udpsink2((int)m->client_port, m->server_sock, m->ssrc, m->sink);
    }
    m->sink = nullptr;
    if (m->server_sock >= 0)
        close(m->server_sock);
    m->server_sock = -1;
}

void rtsp_session_free(INTERNAL_RTSP *info)
{
    delete info;
}

int rtsp_worker_down(rtsp_worker_t *slot)
{
    INTERNAL_RTSP *info;
    {
        std::lock_guard<std::mutex> lk(rtsp_server_mutex);
        info = slot->rtsp_info;
        slot->rtsp_info = nullptr;
    }
    if (!info)
        return 0; // a connection that made no session: nothing to release, nothing to tell
    for (rtsp_source_t &src : info->sources)
        for (rtsp_media_t &m : src.medias)
            rtsp_media_take_down(info, &m);
    rtsp_session_free(info);
    return 0;
}
