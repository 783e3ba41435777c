// Provisional (temporary): the RTP sink constructors and destructors the RTSP sessions call,
// until the sink layer is merged. They make and free a sink record; nothing is linked and no
// frame is sent. Each logs its call with the tag "seam".
#include "krv_log.h"
#include "myrtp.h"

#include <cstdlib>

#define SEAM "seam"

stream_sink_t *rtp_create_udpsink2(const sockaddr_in *peer, int client_port, int sock, uint32_t ssrc, const char *mri)
{
    stream_sink_t *s = (stream_sink_t *)calloc(1, sizeof(stream_sink_t));
    if (!s)
        return KRV_INVALID_SINK;
    s->type = SINK_TYPE_RTP_UDP;
    s->u.rtp_usink.ssrc = ssrc;
    s->u.rtp_usink.sock = sock;
    s->u.rtp_usink.client_port = client_port;
    s->u.rtp_usink.peer = peer;
    KRV_SYSLOG(LOG_INFO, SEAM, "rtp_create_udpsink2 %s port %d ssrc %x\n", mri, client_port, ssrc);
    return s;
}

int rtp_destroy_udpsink2(int client_port, int, uint32_t ssrc, stream_sink_t *sink)
{
    if (!sink || sink == KRV_INVALID_SINK || sink->type != SINK_TYPE_RTP_UDP)
        return -1;
    KRV_SYSLOG(LOG_INFO, SEAM, "rtp_destroy_udpsink2 port %d ssrc %x\n", client_port, ssrc);
    free(sink);
    return 0;
}

stream_sink_t *rtp_create_tcpsink(int sock, uint32_t ssrc, int channel, const char *mri, void *conn)
{
    stream_sink_t *s = (stream_sink_t *)calloc(1, sizeof(stream_sink_t));
    if (!s)
        return KRV_INVALID_SINK;
    s->type = SINK_TYPE_RTP_TCP;
    s->u.rtp_tsink.ssrc = ssrc;
    s->u.rtp_tsink.sock = sock;
    s->u.rtp_tsink.channel = channel;
    s->u.rtp_tsink.conn = conn;
    KRV_SYSLOG(LOG_INFO, SEAM, "rtp_create_tcpsink %s channel %d ssrc %x\n", mri, channel, ssrc);
    return s;
}

int rtp_destroy_tcpsink(int sock, uint32_t ssrc, int channel, stream_sink_t *sink)
{
    if (!sink || sink == KRV_INVALID_SINK || sink->type != SINK_TYPE_RTP_TCP)
        return -1;
    KRV_SYSLOG(LOG_INFO, SEAM, "rtp_destroy_tcpsink fd %d channel %d ssrc %x\n", sock, channel, ssrc);
    free(sink);
    return 0;
}
