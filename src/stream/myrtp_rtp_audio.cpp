// The audio RTP senders: AAC with one RFC 3640 AU header (AU-size 13 bits, AU-index 3 bits)
// and G.711 with the sink's static payload type. Time stamp: the frame's sequence x 1024.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "config/parse_config.h"
#include "stream/rtp_conn_out.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

const int kAdtsHeader = 7;
const int kAuSizeMax = 0x1FFF; // 13 bits

// A frame whose length does not lie within its buffer is refused.
bool frame_ok(const audio_frame_t *f)
{
    if (f && f->len >= 0 && f->len <= AUDIO_FRAME_DATA_MAX)
        return true;
    KRV_SYSLOG(LOG_ERR, SOC_TAG, "bad audio frame length %d\n", f ? f->len : -1);
    return false;
}

void log_audio_fail(const rtp_out &o, int client_port)
{
    int err = errno;
    rtp_perror_write_fail();
    int prio = rtp_peer_left(err) ? LOG_INFO : LOG_ERR;
    if (o.frame)
        KRV_SYSLOG(prio, SOC_TAG, "writev fail for [%s]. ssrc:0x%x\n", strerror(err), o.ssrc);
    else
        KRV_SYSLOG(prio, SOC_TAG, "writev fail for [%s]. ssrc:0x%x client_port:%x\n", strerror(err), o.ssrc,
                   client_port);
}

// One audio packet (marker set). Interleaved through the connection's writer, on a connection
// that also carries video it rides with the connection's next write (the next video frame,
// or the next audio frame when no video frame came between), and the send queue is looked
// at only when the packet is to be written now; else the queue is looked at and the packet
// sent at once.
int send_packet(const rtp_out &o, uint8_t pt, uint32_t ts, int extra, const uint8_t *payload, size_t len,
                int client_port)
{
    int r;
    if (o.frame && o.conn) {
        // A full queue drops the frame quietly: the check told of it once, and the video
        // of the connection decides whether it ends.
        if (!rtp_conn_out_defers(o.conn) && rtp_out_sendq_check(o) != 0)
            return 0;
        r = rtp_out_packet_deferred(o, pt, true, ts, extra, payload, len);
    } else {
        // No line per frame here: this runs on the frame pump for every audio frame.
        if (o.frame && rtp_out_sendq_check(o) < 0)
            return -1;
        r = rtp_out_packet(o, pt, true, ts, extra, payload, len);
    }
    if (r < 0) {
        log_audio_fail(o, client_port);
        return -1;
    }
    return 0;
}

int aac_frame(const rtp_out &o, audio_frame_t *f, int client_port)
{
    if (!frame_ok(f))
        return -1;
    const uint8_t *payload = f->data;
    int n = f->len;
    if (g_media_config.gConfig_adts_flag != 1) {
        payload += kAdtsHeader;
        n -= kAdtsHeader;
    }
    if (n < 0 || n > kAuSizeMax) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "aac frame of %d bytes cannot be sent\n", f->len);
        return -1;
    }
    if (o.frame && o.sock == 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sock == 0\n");
        return -1;
    }
    o.scratch[0] = 0x00;
    o.scratch[1] = 0x10; // 16 bits of AU headers
    o.scratch[2] = (uint8_t)(n >> 5);
    o.scratch[3] = (uint8_t)((n & 0x1f) << 3);
    return send_packet(o, 104, f->seq * 1024u, 4, payload, (size_t)n, client_port);
}

int g711_frame(const rtp_out &o, audio_frame_t *f, int client_port)
{
    if (!frame_ok(f))
        return -1;
    uint32_t ts = f->seq * 1024u;
    if (o.frame) {
        if (o.sock == 0) {
            KRV_SYSLOG(LOG_ERR, SOC_TAG, "sock == 0\n");
            return -1;
        }
    }
    return send_packet(o, o.hdr->mpt & 0x7f, ts, 0, f->data, (size_t)f->len, client_port);
}

} // namespace

int send_aac_frame_rtpudp(audio_frame_t *frame, rtp_udpsink_t *sink)
{
    return aac_frame(rtp_out_of(sink), frame, sink->client_port);
}

int send_aac_frame_rtptcp(audio_frame_t *frame, rtp_tcpsink_t *sink)
{
    return aac_frame(rtp_out_of(sink), frame, 0);
}

int send_g711a_frame_rtpudp(audio_frame_t *frame, rtp_udpsink_t *sink)
{
    return g711_frame(rtp_out_of(sink), frame, sink->client_port);
}

int send_g711a_frame_rtptcp(audio_frame_t *frame, rtp_tcpsink_t *sink)
{
    return g711_frame(rtp_out_of(sink), frame, 0);
}
