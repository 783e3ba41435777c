// The per-frame video senders of the RTP sinks (H.264 and H.265). A frame is cut into RTP
// packets once: the NAL units, their single-unit packets and fragments, and a header template
// per packet (framing, marker, payload type, time stamp, payload-header bytes). Inside the
// fan-out every RTP sink of the stream sends from that one cut, patching only its channel,
// sequence numbers and ssrc into a copy of the templates: interleaved into one image of the
// whole interleaved frame (made once per frame, stamped per sink) sent as one piece through
// the connection's writer, over UDP as one sendmmsg of all its
// datagrams, runs of equal-sized ones as segmented messages where the kernel takes them. The
// send-queue check of an interleaved sink is made once per frame.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "core/ntp_process.h"
#include "stream/rtp_conn_out.h"
#include "video/sei_h264.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

const int kFuPayload = 1400; // payload bytes per fragment
const int kSliceMode = 3, kNoSlices = -1;
const uint32_t kSlicedBits = 0xC0000, kSlicePosShift = 16;
const size_t kHead = 4 + sizeof(rtp_hdr_t) + 3; // framing, RTP header, the most payload-header bytes

enum ts_rule : uint8_t {
    TS_FRAME = 0, // the frame's time stamp
    TS_STORE = 1, // the frame's, and the sink's store takes it (H.265 slices)
    TS_STORED = 2 // the sink's stored one (H.265 slices)
};

struct plan_packet {
    const uint8_t *payload;
    uint32_t len;
    uint8_t extra; // payload-header bytes behind the RTP header
};

struct plan_unit {
    int type;
    ts_rule ts;
    int first, count; // its packets
};

struct frame_plan {
    const venc_frame_desc_t *frame = nullptr;
    bool h265 = false;
    int stream = -1;
    bool valid = false;
    int status = 0; // -1: the frame cannot be sent (no timecode copy)
    uint32_t ts = 0;
    uint8_t *copy = nullptr; // the timecode copy the packets point into
    std::vector<plan_packet> packets;
    std::vector<plan_unit> units;
    std::vector<uint8_t> heads; // kHead bytes per packet: "$", channel 0, length, header, payload header
    // The interleaved frame laid out whole, packet after packet (framing, header, payload
    // header, payload), made by the first interleaved sink of the frame; every interleaved
    // sink stamps its own fields into it and sends it before the next sink stamps it again.
    bool image_made = false;
    std::vector<uint8_t> image;
    std::vector<size_t> image_at; // each packet's offset in it

    void release()
    {
        h26x_sei_free_buffer(copy);
        copy = nullptr;
        valid = false;
        image_made = false;
        frame = nullptr;
    }
};

// One per thread: the pump's frames, and a snapshot or test thread's own.
thread_local frame_plan t_plan;
thread_local const venc_frame_desc_t *t_scope = nullptr;

// The packet's template: framing with its length, the header with marker, payload type and
// time stamp, and the payload-header bytes; channel, sequence number and ssrc are the sink's.
void add_packet(frame_plan &p, const uint8_t *payload, size_t len, bool marker, const uint8_t *extra, int n_extra)
{
    p.packets.push_back({payload, (uint32_t)len, (uint8_t)n_extra});
    size_t at = p.heads.size();
    p.heads.resize(at + kHead);
    uint8_t *h = &p.heads[at];
    h[0] = '$';
    h[1] = 0;
    uint16_t be = htons((uint16_t)(sizeof(rtp_hdr_t) + (size_t)n_extra + len));
    memcpy(h + 2, &be, 2);
    auto *r = reinterpret_cast<rtp_hdr_t *>(h + 4);
    r->vpxcc = 0x80;
    r->mpt = (uint8_t)((marker ? 0x80 : 0) | 96);
    r->seq = 0;
    r->ts = htonl(p.ts);
    r->ssrc = 0;
    if (n_extra > 0)
        memcpy(h + 4 + sizeof(rtp_hdr_t), extra, (size_t)n_extra);
}

void add_unit(frame_plan &p, int type, ts_rule ts)
{
    p.units.push_back({type, ts, (int)p.packets.size(), 0});
}

void close_unit(frame_plan &p)
{
    plan_unit &u = p.units.back();
    u.count = (int)p.packets.size() - u.first;
}

// RFC 6184: one packet up to 1401 bytes, FU-A fragments of 1400 payload bytes above.
void cut_h264_unit(frame_plan &p, int type, int size, const uint8_t *nal)
{
    add_unit(p, type, TS_FRAME);
    if (size >= 1 && nal) {
        if (size - 1 <= kFuPayload) {
            add_packet(p, nal, (size_t)size, type == 1 || type == 5, nullptr, 0);
        } else {
            int rest = size - 1, count = (rest + kFuPayload - 1) / kFuPayload;
            uint8_t fu[2] = {(uint8_t)((nal[0] & 0xe0) | 28), 0};
            for (int k = 0; k < count; k++) {
                int chunk = std::min(kFuPayload, rest - k * kFuPayload);
                bool first = k == 0, last = k == count - 1;
                fu[1] = (uint8_t)((first ? 0x80 : 0) | (last ? 0x40 : 0) | (type & 0x1f));
                add_packet(p, nal + 1 + k * kFuPayload, (size_t)chunk, last, fu, 2);
            }
        }
    }
    close_unit(p);
}

// RFC 7798: one packet up to 1402 bytes, FU fragments above; the marker as the slicing says.
void cut_h265_unit(frame_plan &p, int mode, int pos, int type, ts_rule ts, int size, const uint8_t *nal)
{
    add_unit(p, type, ts);
    if (size >= 2 && nal) {
        bool end = mode == kSliceMode ? pos == 2 : mode == kNoSlices;
        if (size - 2 <= kFuPayload) {
            bool marker = mode == kSliceMode ? pos == 2 : type == 1 || type == 19;
            add_packet(p, nal, (size_t)size, marker, nullptr, 0);
        } else {
            int rest = size - 2, count = (rest + kFuPayload - 1) / kFuPayload;
            uint8_t fu[3] = {0x62, 0x01, 0}; // type 49, layer 0, temporal id 1
            for (int k = 0; k < count; k++) {
                int chunk = std::min(kFuPayload, rest - k * kFuPayload);
                bool first = k == 0, last = k == count - 1;
                fu[2] = (uint8_t)((first ? 0x80 : 0) | (last ? 0x40 : 0) | (type & 0x3f));
                add_packet(p, nal + 2 + k * kFuPayload, (size_t)chunk, last && end, fu, 3);
            }
        }
    }
    close_unit(p);
}

void cut_h264(frame_plan &p, const venc_frame_desc_t *frame)
{
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    if (get_sei_timecode_mode() == 2 && rtp_sei_copy(h264_sei_video_fill_buffer, frame, &data, &len, &p.copy) < 0) {
        p.status = -1;
        return;
    }
    nalu_list_t list{};
    list.ctrl.mode = 0;
    h26x_split_nalu(data, len, &list);
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        cut_h264_unit(p, u.header & 0x1f, u.size - 4, data + u.offset + 4);
    }
}

void cut_h265(frame_plan &p, const venc_frame_desc_t *frame)
{
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    uint32_t word = frame->arg.frame.frame_word;
    bool sliced = (word & kSlicedBits) == kSlicedBits;
    int pos = (int)((word >> kSlicePosShift) & 3);
    if (sliced && pos != 0) { // one slice behind a 3-byte start code
        if (len > 3)
            cut_h265_unit(p, kSliceMode, pos, (data[3] >> 1) & 0x3f, TS_STORED, len - 3, data + 3);
        return;
    }
    if (pos != 0)
        return;
    int mode = sliced ? kSliceMode : kNoSlices;
    if (get_sei_timecode_mode() == 2 && get_ntp_enable() == 1 &&
        rtp_sei_copy(h265_sei_video_fill_buffer, frame, &data, &len, &p.copy) < 0) {
        p.status = -1;
        return;
    }
    nalu_list_t list{};
    list.ctrl.mode = 17; // without access unit delimiters
    h26x_split_nalu(data, len, &list);
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        int type = (u.header >> 1) & 0x3f;
        ts_rule ts = TS_FRAME;
        if (mode == kSliceMode)
            ts = type == 32 || type == 1 || type == 39 ? TS_STORE : TS_STORED;
        cut_h265_unit(p, mode, pos, type, ts, u.size - 4, data + u.offset + 4);
    }
}

// The cut of `frame` for a sink of `stream`: the fan-out's shared one when it fits, else a
// new one (kept for the next sink only inside the fan-out's scope).
frame_plan &plan_for(venc_frame_desc_t *frame, int stream, bool h265)
{
    frame_plan &p = t_plan;
    if (p.valid && t_scope == frame && p.frame == frame && p.h265 == h265 && p.stream == stream)
        return p;
    p.release();
    p.frame = frame;
    p.h265 = h265;
    p.stream = stream;
    p.status = 0;
    p.packets.clear();
    p.units.clear();
    p.heads.clear();
    p.ts = rtp_frame_timestamp(frame, stream);
    if (h265)
        cut_h265(p, frame);
    else
        cut_h264(p, frame);
    p.valid = true;
    return p;
}

void plan_done(frame_plan &p)
{
    if (t_scope != p.frame)
        p.release();
}

// What one sink sends of a cut: from the unit its start gate lets through (the first SPS or
// VPS for a sink that has not started), with each unit's time stamp. The sink's time stamp
// store follows every unit, sent or not. -1 when nothing of the frame goes to the sink.
struct sink_view {
    int32_t *started;
    uint32_t *store;
    uint16_t *seq;
    uint32_t ssrc;
    int channel; // interleaved; -1 over UDP
};

int first_unit(const frame_plan &p, const sink_view &s, std::vector<uint32_t> &unit_ts)
{
    unit_ts.resize(p.units.size());
    for (size_t k = 0; k < p.units.size(); k++) {
        const plan_unit &u = p.units[k];
        if (u.ts == TS_STORE)
            *s.store = p.ts;
        unit_ts[k] = u.ts == TS_FRAME ? p.ts : *s.store;
    }
    int first_type = p.h265 ? 32 : 7;
    for (size_t k = 0; k < p.units.size(); k++) {
        if (*s.started)
            return (int)k;
        if (p.units[k].type == first_type) {
            *s.started = 1;
            return (int)k;
        }
    }
    return -1;
}

thread_local std::vector<uint8_t> t_heads;
thread_local std::vector<iovec> t_iov;
thread_local std::vector<mmsghdr> t_msgs;
thread_local std::vector<uint32_t> t_unit_ts;

// The sink's copy of the templates from packet `from` on, with its channel, sequence numbers,
// ssrc and the time stamps that differ from the frame's. The count of packets.
size_t stamp_heads(const frame_plan &p, int unit, const sink_view &s)
{
    size_t from = (size_t)p.units[(size_t)unit].first, n = p.packets.size() - from;
    t_heads.resize(n * kHead);
    memcpy(t_heads.data(), p.heads.data() + from * kHead, n * kHead);
    uint32_t ssrc = htonl(s.ssrc);
    for (size_t u = (size_t)unit; u < p.units.size(); u++) {
        const plan_unit &pu = p.units[u];
        bool own_ts = t_unit_ts[u] != p.ts;
        uint32_t ts = htonl(t_unit_ts[u]);
        for (int k = 0; k < pu.count; k++) {
            uint8_t *h = &t_heads[((size_t)(pu.first + k) - from) * kHead];
            h[1] = (uint8_t)s.channel;
            auto *r = reinterpret_cast<rtp_hdr_t *>(h + 4);
            r->seq = htons((*s.seq)++);
            r->ssrc = ssrc;
            if (own_ts)
                r->ts = ts;
        }
    }
    return n;
}

void log_fail(const frame_plan &p, const sink_view &s, bool interleaved, int index, size_t size)
{
    int err = errno;
    if (p.h265)
        rtp_perror_write_fail();
    int prio = rtp_peer_left(err) ? LOG_INFO : LOG_ERR;
    if (interleaved)
        KRV_SYSLOG(prio, SOC_TAG, "writev fail for [%s].ssrc:0x%x\n", strerror(err), s.ssrc);
    else
        KRV_SYSLOG(prio, SOC_TAG, "writev fail.ssrc:0x%x packetIndex:%d size_pack:%d\n", s.ssrc, index, (int)size);
    errno = err;
}

// The interleaved image of the cut: every packet's template framing and header bytes
// followed by its payload, in one buffer. One copy of the frame, however many sinks take it:
// the kernel then takes each sink's frame as one piece, not two per packet.
void make_image(frame_plan &p)
{
    size_t total = 0;
    for (const plan_packet &pk : p.packets)
        total += 4 + sizeof(rtp_hdr_t) + pk.extra + pk.len;
    p.image.resize(total);
    p.image_at.resize(p.packets.size());
    uint8_t *out = p.image.data();
    for (size_t i = 0; i < p.packets.size(); i++) {
        const plan_packet &pk = p.packets[i];
        size_t head = 4 + sizeof(rtp_hdr_t) + pk.extra;
        p.image_at[i] = (size_t)(out - p.image.data());
        memcpy(out, &p.heads[i * kHead], head);
        if (pk.len)
            memcpy(out + head, pk.payload, pk.len);
        out += head + pk.len;
    }
    p.image_made = true;
}

// The sink's fields in the image from unit `unit` on: channel, sequence numbers, ssrc and
// every packet's time stamp (another sink's may be there). The offset the sink's bytes start at.
size_t stamp_image(frame_plan &p, int unit, const sink_view &s)
{
    uint32_t ssrc = htonl(s.ssrc);
    for (size_t u = (size_t)unit; u < p.units.size(); u++) {
        const plan_unit &pu = p.units[u];
        uint32_t ts = htonl(t_unit_ts[u]);
        for (int k = 0; k < pu.count; k++) {
            uint8_t *h = &p.image[p.image_at[(size_t)(pu.first + k)]];
            h[1] = (uint8_t)s.channel;
            auto *r = reinterpret_cast<rtp_hdr_t *>(h + 4);
            r->seq = htons((*s.seq)++);
            r->ssrc = ssrc;
            r->ts = ts;
        }
    }
    return p.image_at[(size_t)p.units[(size_t)unit].first];
}

int send_tcp(frame_plan &p, rtp_tcpsink_t *sink)
{
    if (p.status < 0)
        return -1;
    sink_view s{&sink->started, &sink->timestamp, &sink->seq, sink->ssrc, sink->channel};
    rtp_out o = rtp_out_of(sink);
    // After data was dropped for a full queue the sink starts again at the next parameter
    // set, so that the player's picture resumes whole at a key frame instead of decoding
    // frames whose references it never got; its queue is watched at every frame meanwhile.
    bool resyncing = sink->resync;
    if (resyncing) {
        int q = rtp_out_sendq_check(o);
        if (q != 0)
            return q < 0 ? -1 : 0;
    }
    int unit = first_unit(p, s, t_unit_ts);
    if (unit < 0)
        return 0;
    sink->resync = 0;
    int q = resyncing ? 0 : rtp_out_sendq_check(o);
    if (q != 0) {
        *s.started = 0;
        sink->resync = 1;
        return q < 0 ? -1 : 0;
    }
    if ((size_t)p.units[(size_t)unit].first == p.packets.size())
        return 0;
    if (!p.image_made)
        make_image(p);
    size_t at = stamp_image(p, unit, s);
    iovec iov{p.image.data() + at, p.image.size() - at};
    int r = o.conn ? rtp_conn_out_write_frame(o.conn, &iov, 1) : rtp_gather_write(o.sock, &iov, 1);
    if (r < 0) {
        log_fail(p, s, true, 0, 0);
        return -1;
    }
    return 0;
}

// Segmented sends: consecutive packets of one size (the last may be shorter) go as one message
// that the kernel cuts into the same datagrams, at most 64 of them and under 64 KB together.
const size_t kSegMax = 64;
const size_t kSegBytes = 65000;

struct seg_ctrl {
    alignas(cmsghdr) uint8_t buf[CMSG_SPACE(sizeof(uint16_t))];
};
thread_local std::vector<seg_ctrl> t_ctrl;
thread_local std::vector<size_t> t_msg_first; // each message's first packet

// Whether the sink's socket can take segmented sends: a UDP socket of a kernel that knows them.
bool udp_can_segment(int sock)
{
    int proto = 0, seg = 0;
    socklen_t len = sizeof proto;
    if (getsockopt(sock, SOL_SOCKET, SO_PROTOCOL, &proto, &len) < 0 || proto != IPPROTO_UDP)
        return false;
    len = sizeof seg;
    return getsockopt(sock, SOL_UDP, UDP_SEGMENT, &seg, &len) == 0;
}

// Whether a failed segmented message means the kernel or the route does not take them (no
// checksum offload, a smaller path MTU, an old kernel...), so that single datagrams still go.
bool segment_refused(int err)
{
    return err == EIO || err == EINVAL || err == ENOPROTOOPT || err == EOPNOTSUPP || err == EMSGSIZE;
}

// The messages of the stamped packets from `start` on (t_iov holds two entries per packet):
// with `segment`, runs of packets share a segmented message; else one message per packet.
// The count of messages.
size_t build_udp_msgs(const frame_plan &p, size_t from, size_t n, size_t start, bool segment)
{
    t_msgs.resize(n - start);
    t_ctrl.resize(n - start);
    t_msg_first.resize(n - start);
    auto size_of = [&](size_t i) {
        const plan_packet &pk = p.packets[from + i];
        return sizeof(rtp_hdr_t) + pk.extra + pk.len;
    };
    size_t m = 0;
    for (size_t i = start; i < n; m++) {
        size_t seg = size_of(i), total = seg, j = i + 1;
        while (segment && j < n && j - i < kSegMax) {
            size_t len = size_of(j);
            if (len > seg || total + len > kSegBytes)
                break;
            total += len;
            j++;
            if (len < seg)
                break; // only the last segment may be shorter
        }
        msghdr &h = t_msgs[m].msg_hdr;
        h = msghdr{};
        h.msg_iov = &t_iov[2 * i];
        h.msg_iovlen = 2 * (j - i);
        if (j - i > 1) {
            h.msg_control = t_ctrl[m].buf;
            h.msg_controllen = sizeof t_ctrl[m].buf;
            cmsghdr *c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            uint16_t size = (uint16_t)seg;
            memcpy(CMSG_DATA(c), &size, sizeof size);
        }
        t_msg_first[m] = i;
        i = j;
    }
    return m;
}

int send_udp(const frame_plan &p, rtp_udpsink_t *sink)
{
    if (p.status < 0)
        return -1;
    sink_view s{&sink->started, &sink->timestamp, &sink->seq, sink->ssrc, 0};
    int unit = first_unit(p, s, t_unit_ts);
    if (unit < 0)
        return 0;
    size_t n = stamp_heads(p, unit, s), from = (size_t)p.units[(size_t)unit].first;
    if (n == 0)
        return 0;
    if (sink->gso == 0)
        sink->gso = udp_can_segment(sink->sock) ? 1 : -1;
    t_iov.resize(2 * n);
    for (size_t i = 0; i < n; i++) {
        const plan_packet &pk = p.packets[from + i];
        t_iov[2 * i] = {&t_heads[i * kHead + 4], sizeof(rtp_hdr_t) + pk.extra};
        t_iov[2 * i + 1] = {const_cast<uint8_t *>(pk.payload), pk.len};
    }
    size_t count = build_udp_msgs(p, from, n, 0, sink->gso > 0);
    for (size_t at = 0; at < count;) {
        unsigned batch = (unsigned)std::min<size_t>(count - at, UIO_MAXIOV);
        int sent = sendmmsg(sink->sock, &t_msgs[at], batch, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            size_t first = t_msg_first[at];
            if (t_msgs[at].msg_hdr.msg_controllen && segment_refused(errno)) {
                // From this message on, and for the sink's later frames, one datagram each.
                KRV_SYSLOG(LOG_WARNING, SOC_TAG, "udp segmentation refused [%s].ssrc:0x%x, sending single datagrams\n",
                           strerror(errno), s.ssrc);
                sink->gso = -1;
                count = build_udp_msgs(p, from, n, first, false);
                at = 0;
                continue;
            }
            // A socket buffer that is full for now, or a link or route that is down, loses
            // the rest of the frame, as a network would: the player sees the gap in the
            // sequence numbers, and the session lives on until its own time-out.
            if (rtp_udp_lost(&sink->link_lost, sink->sock, errno))
                return 0;
            const plan_packet &pk = p.packets[from + first];
            log_fail(p, s, false, (int)first, sizeof(rtp_hdr_t) + pk.extra + pk.len);
            return -1;
        }
        at += (size_t)sent;
    }
    rtp_udp_lost(&sink->link_lost, sink->sock, 0);
    return 0;
}

} // namespace

void rtp_plan_scope(const venc_frame_desc_t *frame)
{
    // The pump hands every frame in the same descriptor: a cut never outlives its walk.
    t_plan.release();
    t_scope = frame;
}

int rtp_send_video_tcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink, bool h265)
{
    if (h265)
        save_fw_h264_stream_bySize_func(frame_bytes(frame), (int)frame->arg.frame.size, 9);
    frame_plan &p = plan_for(frame, sink->stream, h265);
    int r = send_tcp(p, sink);
    plan_done(p);
    return r;
}

int rtp_send_video_udp(venc_frame_desc_t *frame, rtp_udpsink_t *sink, bool h265)
{
    frame_plan &p = plan_for(frame, sink->stream, h265);
    int r = send_udp(p, sink);
    plan_done(p);
    return r;
}
