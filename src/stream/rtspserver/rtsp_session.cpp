// The connection's session: taking a media down (its sink and its UDP socket) and the
// release of a whole session by the reaper. Sinks are destroyed outside the server mutex:
// the fan-out holds a sink-list mutex when it takes the server mutex.
#include "stream/rtspserver/rtsp_server.h"

#include "krv_log.h"
#include "stream/myrtp.h"
#include "stream/rtspserver/parse_rtsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#define LOG_TAG "SOC"

namespace
{

// A UDP viewer learns from its control connection only if it watches it: every media the
// server ends gets an RTCP BYE at the client's RTCP port (RTP port + 1), so that a player
// ends the stream (and may play again) instead of waiting out its time-out. One datagram
// that never waits.
void say_bye(const INTERNAL_RTSP *info, const rtsp_media_t &m)
{
    if (m.tcp || m.server_sock < 0 || m.state != RTSP_MEDIA_STARTED || m.client_port == 0 || m.client_port > 65534)
        return;
    uint8_t bye[RTCP_BYE_SIZE];
    int n = make_rtcp_bye(m.ssrc, bye);
    sockaddr_in to = info->peer_addr;
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)(m.client_port + 1));
    sendto(m.server_sock, bye, (size_t)n, MSG_DONTWAIT | MSG_NOSIGNAL, (const sockaddr *)&to, sizeof to);
}

} // namespace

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
        for (rtsp_media_t &m : src.medias) {
            say_bye(info, m);
            rtsp_media_take_down(info, &m);
        }
    rtsp_session_free(info);
    return 0;
}
