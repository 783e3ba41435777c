// SDK stream media: the system header sent once per stream request and the media messages
// of H.264 and AAC frames written to SDK clients by the fan-out.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "krv_peer.h"
#include "stream/peer_stall.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace
{

std::atomic<unsigned> g_video_drops{0};
std::atomic<unsigned> g_audio_drops{0};

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The SDK server owns the socket: a sender only shuts the connection down (so the client never
// sees a cut message followed by more data) and marks the sink dead; the descriptor stays open
// until its owner closes it, so no later write can reach a reused descriptor.
void mark_dead(sdk_tcpsink_t *sink)
{
    shutdown(sink->sock, SHUT_RDWR);
    sink->sock = -1;
}

// A message that meets a full send queue is dropped (-1, the connection kept). The first drop
// of a stall is logged; a client whose every message met a full queue for the stall limit
// takes nothing and is let go.
int drop_message(sdk_tcpsink_t *sink, std::atomic<unsigned> &drops)
{
    unsigned d = ++drops;
    if (peer_stall_starts(&sink->full_since_ms))
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "tx queue full,drop! %d\n", (int)d);
    if (peer_stall_due(&sink->full_since_ms)) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sdk stream on socket %d took nothing for %d ms: let go\n", sink->sock,
                   krv_peer_stall_limit_ms);
        mark_dead(sink);
    }
    return -1;
}

// Step 6: more than the limit waits. 1 full, 0 room, -1 the query failed.
int queue_full(int sock)
{
    int queued = 0;
    if (rtp_sendq_bytes(sock, &queued) < 0)
        return -1;
    return queued > SDK_SENDQ_LIMIT ? 1 : 0;
}

// Step 7 of both senders: the header and the frame in one gather write. It never blocks the
// frame pump for long: a message the socket does not take at once (a key frame on a young
// connection, whose buffer has not grown yet) is finished within SDK_SEND_TIMEOUT_MS; one of
// which nothing could go out meanwhile is dropped as for a full queue, and the connection is
// shut down only when a message went out cut short (nothing may follow it).
int write_message(sdk_tcpsink_t *sink, const uint8_t *data, int len, std::atomic<unsigned> &drops)
{
    iovec iov[2] = {{sink->header, sizeof sink->header}, {const_cast<uint8_t *>(data), (size_t)len}};
    long n = send_within(sink->sock, iov, 2, SDK_SEND_TIMEOUT_MS);
    if (n == 0)
        return drop_message(sink, drops);
    peer_stall_clear(&sink->full_since_ms);
    if (n == (long)sizeof sink->header + len)
        return 0;
    int sndbuf = 0, outq = 0;
    socklen_t sl = sizeof sndbuf;
    getsockopt(sink->sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, &sl);
    rtp_sendq_bytes(sink->sock, &outq);
    if (n < 0)
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "writev fail for [%s], sndbuf:0x%x outq:0x%x sock:%d\n", strerror(errno), sndbuf,
                   outq, sink->sock);
    else
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "writev ret:%d expect_len:%d sndbuf:0x%x outq:0x%x sock:%d\n", (int)n,
                   (int)sizeof sink->header + len, sndbuf, outq, sink->sock);
    mark_dead(sink);
    return -1;
}

void fill_header(sdk_tcpsink_t *sink, uint32_t magic, int len, uint32_t time, uint32_t kind)
{
    uint8_t *h = sink->header;
    put32(h, 0x1100);
    put32(h + 4, (uint32_t)len + 16);
    put32(h + 8, 0);
    put32(h + 12, magic);
    put32(h + 16, (uint32_t)len);
    put32(h + 20, time);
    put32(h + 24, kind);
}

} // namespace

unsigned sdk_video_drops(void)
{
    return g_video_drops.load();
}

unsigned sdk_audio_drops(void)
{
    return g_audio_drops.load();
}

int send_sdkmsg_sysheader(int stream, int sock)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, " enter \n");
    if (sock <= 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sock == 0\n");
        return -1;
    }
    // Streams 2 and 3 have no settings of their own: they announce the sub stream's.
    int s = stream == 0 ? 0 : 1;
    int w = 0, h = 0;
    get_stream_pic_size(s, &w, &h);
    int rate = get_framerate(s);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "framerate:%d\n", rate);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "samplerate:%d,w:%d,h:%d \n", get_audio_samplerate(), w, h);
    uint8_t b[40] = {};
    put32(b, 0x1100);
    put32(b + 4, 28);
    memcpy(b + 12, "FSYS", 4);
    put32(b + 16, (uint32_t)w);
    put32(b + 20, (uint32_t)h);
    put32(b + 24, 0x0AAC);
    put32(b + 32, (uint32_t)rate);
    iovec iov{b, sizeof b};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (sendmsg(sock, &m, MSG_NOSIGNAL) != (ssize_t)sizeof b) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "writev fail for[%s]. sock:%d\n", strerror(errno), sock);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "leave\n");
    return 0;
}

uint32_t sdk_video_time(int, const venc_frame_desc_t *frame)
{
    int entry = frame->arg.frame.id == 0 ? 0 : 1;
    uint64_t count = (uint64_t)(uint32_t)venc_frame_count[entry];
    uint64_t rate = (uint64_t)(uint32_t)get_framerate(entry);
    if (rate == 0)
        return 0;
    return (uint32_t)(90000 * count / rate / 1000);
}

int send_h264_pack_sdktcp(int slot, venc_frame_desc_t *frame, sdk_tcpsink_t *sink)
{
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    if (len < 5)
        return -1;
    return iovec_send_h264_pack_sdktcp(slot, data[4] & 0x1f, len, sdk_video_time(slot, frame), data, sink);
}

int iovec_send_h264_pack_sdktcp(int, int type, int len, uint32_t time, const uint8_t *data, sdk_tcpsink_t *sink)
{
    if (sink->sock <= 0) {
        KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "sock == 0\n");
        return -1;
    }
    if (!sink->started) {
        if (type != 7)
            return 0;
        sink->started = 1;
    }
    uint32_t kind;
    if (type == 1) {
        kind = 2;
    } else if (type == 7) {
        kind = 1;
    } else {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "fail.\n");
        return -1;
    }
    int full = queue_full(sink->sock);
    if (full < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "ioctl SIOCOUTQ fail for [%s]\n", strerror(errno));
        if (kind == 1)
            mark_dead(sink);
        return -1;
    }
    if (full)
        return drop_message(sink, g_video_drops);
    uint32_t magic = sink->variant == 1 ? 0x46565849u + (uint32_t)sink->stream : 0x46565848u; // "HXVF"
    fill_header(sink, magic, len, time, kind);
    return write_message(sink, data, len, g_video_drops);
}

int send_aac_frame_sdktcp(audio_frame_t *frame, sdk_tcpsink_t *sink)
{
    if (sink->sock <= 0) {
        KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "sock == 0\n");
        return -1;
    }
    if (frame->len < 0 || frame->len > AUDIO_FRAME_DATA_MAX)
        return -1;
    fill_header(sink, 0x46415848u /* "HXAF" */, frame->len, frame->seq * 1024, 0xAAC44100u);
    int full = queue_full(sink->sock);
    if (full < 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "ioctl SIOCOUTQ fail for [%s]\n", strerror(errno));
        return -1;
    }
    if (full)
        return drop_message(sink, g_audio_drops);
    return write_message(sink, frame->data, frame->len, g_audio_drops);
}
