// WebSocket sinks: constructors, destructor and senders of the live view, and the RTP variant.
#include "stream/websocket/websocket_sink.h"

#include "stream/myrtp_internal.h"
#include "stream/peer_stall.h"
#include "stream/websocket/websocket_server.h"

#include "krv_log.h"
#include "krv_peer.h"
#include "video/sei_h264.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Creates sinks that carry one stream to one WebSocket client, and sends encoded frames to them in
// two ways. Live sinks hand a whole frame to ws_send_frame, and a client whose queue stays full is
// marked closed and shut down. RTP sinks build interleaved and RTP headers in the sink's own buf,
// then send_ws_message writes headers and payload as one message under a deadline. Both creators
// check the slot range, fill the sink and link it last, so that the fan-out does not meet a
// half-filled one.
stream_sink_t *create_live(uint32_t type, int sock, int stream, int client_type)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "sock:%d stream:%d type:%d\n", sock, stream, client_type);
    if (stream < 0 || stream >= STREAM_SINK_SLOTS)
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(type);
    if (!sink)
        return KRV_INVALID_SINK;
    ws_sink_t &s = sink->u.ws_sink;
    s.sock = sock;
    s.stream = stream;
    s.client_type = client_type;
    s.started = 1;
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter sdk_websocketsink sink:%p\n", (void *)sink);
    // A decoder joining in mid-stream can show nothing before a key frame, so one is requested
    // now. The type is not looked at, so MJPEG sinks make the request too.
    krv_force_idr_frame(stream, 0);
    sink_link(sink, stream, true);
    return sink;
}

stream_sink_t *create_rtp(int sock, int stream, bool video)
{
    if (stream < 0 || stream >= STREAM_SINK_SLOTS)
        return KRV_INVALID_SINK;
    stream_sink_t *sink = sink_alloc(SINK_TYPE_WS_H264);
    if (!sink)
        return KRV_INVALID_SINK;
    ws_rtp_sink_t &s = sink->u.ws_rtp_sink;
    s.sock = sock;
    s.stream = stream;
    s.ssrc = video ? WS_RTP_VIDEO_SSRC : WS_RTP_AUDIO_SSRC;
    // Interleaved RTP conventionally uses even channels, with the odd one above each for RTCP.
    s.channel = video ? 0 : 2;
    s.buf.dollar = '$';
    s.buf.channel = (uint8_t)s.channel;
    s.buf.hdr.vpxcc = 0x80;
    // The payload type is written here only: fill_rtp keeps its low seven bits and sets the marker
    // bit anew for each packet.
    s.buf.hdr.mpt = video ? 96 : (0x80 | 104);
    s.buf.hdr.ssrc = htonl(s.ssrc);
    if (!video) {
        // The AU header length in bits: 0x0010 is 16, one two-byte header. It holds for each audio
        // packet, so it is set once; send_aac_frame_websocket fills bytes 2 and 3.
        s.buf.scratch[0] = 0x00;
        s.buf.scratch[1] = 0x10;
    } else {
        krv_force_idr_frame(stream, 0);
    }
    sink_link(sink, stream, video);
    return sink;
}

// One binary message whose payload is the pieces given, built in a buffer that fits it.
int send_ws_message(int sock, std::initializer_list<std::pair<const uint8_t *, size_t>> pieces)
{
    size_t len = 0;
    for (const auto &p : pieces)
        len += p.second;
    uint8_t hdr[10];
    size_t h = ws_frame_header(len, hdr);
    std::vector<uint8_t> msg;
    msg.reserve(h + len);
    msg.insert(msg.end(), hdr, hdr + h);
    for (const auto &p : pieces)
        msg.insert(msg.end(), p.first, p.first + p.second);
    // The send-queue check does not catch a client that stops reading when the socket's send
    // buffer is smaller than the queue limit: the message is sent without blocking, waiting at
    // most WS_SEND_TIMEOUT_MS for room, so the frame pump is never held up. A message of which
    // nothing went out is dropped; one cut short cannot be finished later without corrupting
    // the stream, so the connection is shut down (its owner closes the socket).
    size_t sent = 0;
    // One deadline covers the whole message, so a client that takes a few bytes at a time does not
    // extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WS_SEND_TIMEOUT_MS);
    while (sent < msg.size()) {
        ssize_t r = send(sock, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += (size_t)r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            perror("send");
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{sock, POLLOUT, 0};
        if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0) {
            if (sent > 0)
                shutdown(sock, SHUT_RDWR);
            errno = ETIMEDOUT;
            perror("send");
            return -1;
        }
    }
    return 0;
}

// Completes the headers for one packet. rtp_len counts the 12-byte RTP header and the payload, but
// not the four interleaved bytes before them. Each call uses up a sequence number, which wraps at
// 16 bits.
void fill_rtp(ws_rtp_sink_t *s, bool marker, uint32_t ts, size_t rtp_len)
{
    s->buf.len = htons((uint16_t)rtp_len);
    s->buf.hdr.mpt = (uint8_t)((marker ? 0x80 : 0) | (s->buf.hdr.mpt & 0x7f));
    s->buf.hdr.seq = htons(s->seq++);
    s->buf.hdr.ts = htonl(ts);
}

} // namespace

stream_sink_t *sdk_create_h264_websocketsink_type(int sock, int stream, int client_type)
{
    return create_live(SINK_TYPE_WS_H264, sock, stream, client_type);
}

stream_sink_t *sdk_create_mjpeg_websocketsink_type(int sock, int stream, int client_type)
{
    return create_live(SINK_TYPE_WS_MJPEG, sock, stream, client_type);
}

int sdk_destroy_websocketsink(stream_sink_t *sink)
{
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "enter sdk_destroy_websocketsink sink:%p\n", (void *)sink);
    if (!sink || sink == KRV_INVALID_SINK)
        return -1;
    // The fan-out reads the sinks under the list's lock: the sink leaves the list under it
    // before anything of it changes, and is cleared only when freed.
    list_del_mutex(&sink->list, sink->mutex);
    sink_free(sink);
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "Leave\n");
    return 0;
}

namespace
{

// One frame to a live client; one that takes nothing is let go (see peer_stall.h).
int send_live(ws_sink_t *sink, const uint8_t *data, int len)
{
    if (sink->closed || sink->sock < 0 || !data || len < 0)
        return 0;
    // A result other than WS_QUEUE_FULL, even a failure, ends the stall period.
    if (ws_send_frame(data, len, sink->sock) != WS_QUEUE_FULL) {
        peer_stall_clear(&sink->full_since_ms);
        return 0;
    }
    if (peer_stall_due(&sink->full_since_ms)) {
        // Set before the shutdown, so that later frames return at the top and the client is logged
        // once.
        sink->closed = 1;
        KRV_SYSLOG(LOG_INFO, SOC_TAG, "live view on socket %d took nothing for %d ms: let go\n", sink->sock,
                   krv_peer_stall_limit_ms);
        shutdown(sink->sock, SHUT_RDWR);
    }
    return 0;
}

} // namespace

int send_h264_pack_websocket(venc_frame_desc_t *frame, ws_sink_t *sink)
{
    return send_live(sink, frame_bytes(frame), (int)frame->arg.frame.size);
}

int send_mjpeg_pack_websocket(int, venc_frame_desc_t *frame, ws_sink_t *sink)
{
    return send_live(sink, frame_bytes(frame), (int)frame->arg.frame.size);
}

int send_snap_mjpeg_pack_websocket(int, const uint8_t *jpeg, int len, ws_sink_t *sink)
{
    return send_live(sink, jpeg, len);
}

int ws_close_uncarried(ws_sink_t *sink, const char *why)
{
    // The flag is shared with send_live, so a client already let go gets no close frame, and
    // repeated calls send just one.
    if (sink->closed || sink->sock < 0)
        return 0;
    sink->closed = 1;
    KRV_SYSLOG(LOG_INFO, SOC_TAG, "live view on stream %d closed: %s\n", sink->stream, why);
    // The close frame must go out first, since nothing can be written after the shutdown.
    send_close_reason(sink->sock, sink->client_type, WS_CLOSE_UNSUPPORTED, why);
    shutdown(sink->sock, SHUT_RDWR);
    return 0;
}

// ---- RTP variant ----

stream_sink_t *sdk_create_websocketsink(int sock, int stream)
{
    return create_rtp(sock, stream, true);
}

stream_sink_t *sdk_create_websocket_audiosink(int sock, int stream)
{
    return create_rtp(sock, stream, false);
}

int send_aac_frame_websocket(audio_frame_t *frame, ws_rtp_sink_t *sink)
{
    if (sink->sock == 0) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "sock == 0\n");
        return -1;
    }
    int a = frame->len;
    // The first 7 bytes are the ADTS header, which is not sent.
    if (a < 7 || a > AUDIO_FRAME_DATA_MAX)
        return -1;
    // An AAC frame holds 1024 samples, so frame 3 gets timestamp 3072.
    uint32_t ts = frame->seq * 1024;
    // RTP header 12, AU part 4 and data a - 7 make a + 9: for a = 207 that is 216. The sequence
    // number is taken before the queue check, so a frame dropped there leaves a gap the receiver
    // can notice.
    fill_rtp(sink, true, ts, (size_t)a + 9);
    // The size sits above three index bits: 200 bytes give 1600, sent as 0x06 0x40.
    uint16_t au = (uint16_t)((a - 7) << 3);
    sink->buf.scratch[2] = (uint8_t)(au >> 8);
    sink->buf.scratch[3] = (uint8_t)au;
    if (rtptcp_sendq_check(sink->sock) < 0)
        return -1;
    return send_ws_message(sink->sock, {{reinterpret_cast<const uint8_t *>(&sink->buf), 20},
                                        {frame->data + 7, (size_t)a - 7}});
}

int iovec_send_h264_pack_websocket(int type, int len, uint32_t ts, const iovec *iov, int count, ws_rtp_sink_t *sink)
{
    if (sink->sock <= 0 || len < 1)
        return -1;
    // Nothing is sent until the first SPS (type 7), which a decoder needs before any picture.
    // Skipped units count as success, so the caller goes on to the next one.
    if (!sink->started) {
        if (type != 7)
            return 0;
        sink->started = 1;
    }
    if (rtptcp_sendq_check(sink->sock) < 0)
        return -1;
    // The unit as one piece (the descriptors are gathered).
    std::vector<uint8_t> nal;
    nal.reserve((size_t)len);
    for (int i = 0; i < count; i++) {
        const uint8_t *p = static_cast<const uint8_t *>(iov[i].iov_base);
        nal.insert(nal.end(), p, p + iov[i].iov_len);
    }
    // Too few gathered bytes would make the sends below read past the end; surplus bytes are
    // ignored.
    if (nal.size() < (size_t)len)
        return -1;
    const int kPiece = 1400;
    if (len <= kPiece) {
        // The marker goes on slices (types 1 and 5), so parameter sets before a picture travel
        // without it.
        fill_rtp(sink, type == 1 || type == 5, ts, (size_t)len + 12);
        return send_ws_message(sink->sock, {{reinterpret_cast<const uint8_t *>(&sink->buf), 16}, {nal.data(), (size_t)len}});
    }
    uint8_t nal_hdr = nal[0];
    int rest = len - 1;
    // Rounded up: a unit of 3000 bytes leaves 2999 after its header byte, sent as 1400, 1400 and
    // 199.
    int pieces = (rest + kPiece - 1) / kPiece;
    for (int k = 0; k < pieces; k++) {
        int piece = rest - k * kPiece < kPiece ? rest - k * kPiece : kPiece;
        bool first = k == 0, last = k == pieces - 1;
        fill_rtp(sink, last, ts, (size_t)piece + 14);
        // FU-A fragments replace the unit's header byte with two bytes that carry its bits. For
        // 0x65 the indicator is 0x7C, and the second byte is 0x85 on the first of several pieces,
        // 0x05 in the middle and 0x45 on the last.
        sink->buf.scratch[0] = (uint8_t)((nal_hdr & 0x60) | 28);
        sink->buf.scratch[1] = (uint8_t)((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal_hdr & 0x1f));
        if (send_ws_message(sink->sock, {{reinterpret_cast<const uint8_t *>(&sink->buf), 18},
                                         {nal.data() + 1 + (size_t)k * kPiece, (size_t)piece}}) < 0)
            return -1;
    }
    return 0;
}

int send_h264_pack_websocket_rtp(ws_rtp_sink_t *sink, venc_frame_desc_t *frame)
{
    // All units of the frame share one timestamp, which tells the receiver that they form one
    // picture.
    uint32_t ts = rtp_frame_timestamp(frame, sink->stream);
    const uint8_t *data = frame_bytes(frame);
    nalu_list_t list{};
    list.ctrl.mode = 2; // SEI units left out
    h26x_split_nalu(data, (int)frame->arg.frame.size, &list);
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        if ((u.header & 0x1f) == 6)
            continue;
        // Offset and size include a four-byte start code, which RTP does not carry.
        iovec iov{const_cast<uint8_t *>(data + u.offset + 4), (size_t)(u.size - 4)};
        if (iovec_send_h264_pack_websocket(u.header & 0x1f, u.size - 4, ts, &iov, 1, sink) < 0)
            return -1;
    }
    return 0;
}
