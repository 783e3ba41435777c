// The per-frame senders of the transport-stream sinks (multicast RTP-TS and SRT) and the
// audio adapters that feed AAC and G.711 frames into their muxers. They run on the frame pump
// under the sink-list mutex; each encoded access unit is split into NAL units and handed to
// the muxer one unit at a time.
#include "audio/krv_audio_start.h"
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"
#include "stream/ts_mux.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "core/ntp_process.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_video.h"
#include "video/sei_h264.h"

#include <cstring>

namespace
{

// A frame counts as sliced when bits 18 and 19 are both set; bits 16 and 17 give the part's
// position. 0xC0000 is position 0, 0xD0000 position 1, 0xE0000 position 2.
constexpr uint32_t kSlicedBits = 0xC0000;
constexpr int kSlicePosShift = 16;
constexpr uint32_t kIdrBufSize = 3145728;
constexpr uint32_t kPBufSize = 1048576;

// Whole H.265 frames gathered from the parts the encoder delivers; one set per output kind.
struct slice_acc_t {
    uint8_t idr[kIdrBufSize];
    uint32_t idr_size;
    uint64_t idr_ts;
    uint8_t p[kPBufSize];
    uint32_t p_size;
    uint64_t p_ts;
};
// Static because one set takes 4 MiB (3145728 + 1048576 bytes), too much for a small thread stack;
// the sizes start at zero.
slice_acc_t g_mcast_acc, g_srt_acc;

// The RTP-TS increment counter at 44100 Hz, shared by every RTP-TS AAC sink.
int g_rtpts_inc_counter = 0;

template <typename S> using mux_fn = int (*)(int, int, int, uint32_t, uint32_t, const iovec *, S *);

template <typename S> int send_unit(mux_fn<S> fn, int slot, int type, uint32_t ts, const uint8_t *p, uint32_t len,
                                    S *sink)
{
    iovec unit{(void *)p, len};
    return fn(slot, 0, type, ts, len, &unit, sink);
}

// The time-code SEI of the frame when its mode is on: the built bytes and the SEI unit they
// replace; *sei stays null when none is built.
int build_sei(bool h265, int slot, const uint8_t *data, int len, uint8_t **sei, int *off, int *rlen)
{
    *sei = nullptr;
    *off = *rlen = -1;
    if (get_sei_timecode_mode() != 2 || (h265 && get_ntp_enable() != 1))
        return 0;
    int n = h265 ? h265_sei_video_fill_sei_buffer(slot, data, len, sei, off, rlen)
                 : h264_sei_video_fill_sei_buffer(slot, data, len, sei, off, rlen);
    if (n <= 0) {
        // Freed here because the pointer is cleared next, after which the callers' own free could
        // no longer reach it.
        h26x_sei_free_buffer(*sei);
        *sei = nullptr;
        return 0;
    }
    return n;
}

// Sends the units in order until the muxer returns non-zero. The encoder's own SEI units are not
// passed on; the one that the built time code replaces goes out with the new bytes, in its old
// place.
template <typename S>
int h264_frame(int slot, venc_frame_desc_t *frame, S *sink, mux_fn<S> fn, uint32_t ts)
{
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    uint8_t *sei;
    int off, rlen;
    int sei_len = build_sei(false, slot, data, len, &sei, &off, &rlen);
    nalu_list_t list{};
    list.ctrl.mode = 0;
    h26x_split_nalu(data, len, &list);
    int ret = 0;
    for (int k = 0; k < list.ctrl.count && ret == 0; k++) {
        const nalu_entry_t &u = list.nalu[k];
        int type = u.header & 0x1F;
        if (type == 6) {
            if (sei && u.offset == off && u.size == rlen) {
                ret = send_unit(fn, slot, 6, ts, sei, (uint32_t)sei_len, sink);
            } else {
                KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "warning: pos:%d, start:%d, length:%d, len:%d\n", u.offset, off, u.size,
                           rlen);
            }
            continue;
        }
        ret = send_unit(fn, slot, type, ts, data + u.offset, (uint32_t)u.size, sink);
    }
    h26x_sei_free_buffer(sei);
    return ret < 0 ? -1 : 0;
}

void accumulate(slice_acc_t &acc, bool idr, const uint8_t *p, uint32_t len, bool srt)
{
    uint8_t *buf = idr ? acc.idr : acc.p;
    uint32_t &size = idr ? acc.idr_size : acc.p_size;
    uint32_t max = idr ? kIdrBufSize : kPBufSize;
    // The total may reach max - 1: with 1048000 bytes of a P frame held, a part of 575 bytes still
    // fits, and one of 576 is refused whole.
    if (size + len > max - 1) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "##error##, %s%sFrameSize:%d, streamLen:%d, max:%d\n", srt ? "srt_" : "mcast_",
                   idr ? "i" : "p", (int)size, (int)len, (int)max);
        return;
    }
    memcpy(buf + size, p, len);
    size += len;
}

// Handles a whole frame, or the part that opens a sliced one. Parameter sets and the built SEI go
// to the muxer at once; the slice of a sliced frame stays in acc until h265_frame has joined the
// later parts to it.
template <typename S>
int h265_first_part(int slot, const uint8_t *data, int len, S *sink, mux_fn<S> fn, uint32_t ts, bool sliced,
                    slice_acc_t &acc)
{
    uint8_t *sei;
    int off, rlen;
    int sei_len = build_sei(true, slot, data, len, &sei, &off, &rlen);
    // H.265 unit types, access unit delimiters left out: an H.264 scan finds no slice in an
    // H.265 frame and lists nothing.
    nalu_list_t list{};
    list.ctrl.mode = 17;
    h26x_split_nalu(data, len, &list);
    int ret = 0;
    for (int k = 0; k < list.ctrl.count && ret == 0; k++) {
        const nalu_entry_t &u = list.nalu[k];
        // The type sits in bits 1 to 6 of this byte: 0x26 gives 19, 0x02 gives 1, 0x46 gives 35.
        int type = (u.header >> 1) & 0x3F;
        if (type == 35)
            continue;
        if (type == 39) {
            if (sei && u.offset == off && u.size == rlen)
                ret = send_unit(fn, slot, 39, ts, sei, (uint32_t)sei_len, sink);
            else
                KRV_SYSLOG(LOG_DEBUG, SOC_TAG, "warning: pos:%d, start:%d, length:%d, len:%d\n", u.offset, off,
                           u.size, rlen);
            continue;
        }
        if (sliced && (type == 19 || type == 1)) {
            uint8_t *buf = type == 19 ? acc.idr : acc.p;
            uint32_t max = type == 19 ? kIdrBufSize : kPBufSize;
            uint32_t n = (uint32_t)u.size < max ? (uint32_t)u.size : max - 1;
            // Writes from the start of the buffer and sets the size instead of adding to it, so
            // bytes left from an earlier frame are discarded.
            memcpy(buf, data + u.offset, n);
            (type == 19 ? acc.idr_size : acc.p_size) = n;
            (type == 19 ? acc.idr_ts : acc.p_ts) = ts;
            continue;
        }
        ret = send_unit(fn, slot, type, ts, data + u.offset, (uint32_t)u.size, sink);
    }
    h26x_sei_free_buffer(sei);
    return ret;
}

// Position 0 opens a sliced frame through h265_first_part, position 1 appends a slice and waits,
// and 2 or 3 appends and sends the joined slice, so parts must come in order. An unsliced frame is
// sent in one call.
template <typename S>
int h265_frame(int slot, venc_frame_desc_t *frame, S *sink, mux_fn<S> fn, uint32_t ts, slice_acc_t &acc, bool srt)
{
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    uint32_t word = frame->arg.frame.frame_word;
    bool sliced = (word & kSlicedBits) == kSlicedBits;
    int pos = (int)((word >> kSlicePosShift) & 3);
    if (sliced && pos != 0 && len > 3) {
        // After a three-byte start code, 00 00 01, the unit header is at index 3; the length test
        // above keeps that read in bounds.
        int type = (data[3] >> 1) & 0x3F;
        if (type == 19 || type == 1) {
            accumulate(acc, type == 19, data, (uint32_t)len, srt);
            if (pos == 1)
                return 0;
            bool idr = type == 19;
            // Uses the time saved with the first part, not this call's ts. The size is left as it
            // is, since the next first part overwrites it.
            int ret = send_unit(fn, slot, type, (uint32_t)(idr ? acc.idr_ts : acc.p_ts), idr ? acc.idr : acc.p,
                                idr ? acc.idr_size : acc.p_size, sink);
            return ret < 0 ? -1 : 0;
        }
    }
    return h265_first_part(slot, data, len, sink, fn, ts, sliced, acc) < 0 ? -1 : 0;
}

// Returns the frame's time and, until the connection has started, copies it to timestamp_base.
// After that the base belongs to send_aac_frame_tsudp, which steps it per audio frame; writing it
// here as well would make the audio times jump.
uint32_t srt_video_ts(int slot, venc_frame_desc_t *frame, srt_sink_t *sink)
{
    uint32_t ts = rtp_frame_timestamp(frame, slot);
    if (sink->ctx && sink->ctx->started == 0) {
        sink->timestamp_base = ts;
        KRV_SYSLOG_TRACE(LOG_DEBUG, SOC_TAG, "#### sink->timestamp_base: %d\n", (int)ts);
    }
    return ts;
}

int aac_to(int slot, audio_frame_t *frame, uint32_t value, rtpts_usink_t *sink)
{
    if (frame->len <= 0)
        return 0;
    iovec unit{frame->data, (size_t)frame->len};
    // Audio goes to the muxer function of the slot's video codec, 96 for H.264 and 265 for H.265.
    // With another codec the frame is dropped and 0 returned.
    switch (get_config_enType(slot)) {
    case 96:
        return iovec_send_h264_aac_pack_rtptsudp(slot, 1, 0, value, (uint32_t)frame->len, &unit, sink);
    case 265:
        return iovec_send_h265_aac_pack_rtptsudp(slot, 1, 0, value, (uint32_t)frame->len, &unit, sink);
    default:
        return 0;
    }
}

} // namespace

int send_h264_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink)
{
    return h264_frame<rtpts_usink_t>(slot, frame, sink, iovec_send_h264_aac_pack_rtptsudp,
                                     rtp_frame_timestamp(frame, slot));
}

int send_h265_pack_rtptsudp(int slot, venc_frame_desc_t *frame, rtpts_usink_t *sink)
{
    return h265_frame<rtpts_usink_t>(slot, frame, sink, iovec_send_h265_aac_pack_rtptsudp,
                                     rtp_frame_timestamp(frame, slot), g_mcast_acc, false);
}

int send_h264_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink)
{
    return h264_frame<srt_sink_t>(slot, frame, sink, iovec_send_h264_aac_pack_tsudp, srt_video_ts(slot, frame, sink));
}

int send_h265_pack_tsudp(int slot, venc_frame_desc_t *frame, srt_sink_t *sink)
{
    return h265_frame<srt_sink_t>(slot, frame, sink, iovec_send_h265_aac_pack_tsudp, srt_video_ts(slot, frame, sink),
                                  g_srt_acc, true);
}

// The rate the audio frames carry (the running encoder's).
static int carried_rate(void)
{
    unsigned rate = 0;
    krv_audio_carried_form(nullptr, &rate, nullptr);
    return (int)rate;
}

// The length of one AAC frame in 90 kHz ticks: 92160000 is 1024 samples times 90000, so 48000 Hz
// gives 1920. At 44100 Hz the exact step is about 2089.8, so four steps of 2090 are followed by
// one of 2089, 10449 ticks over five frames. Each call at that rate moves the counter on.
uint32_t rtpts_aac_increment(void)
{
    int rate = carried_rate();
    if (rate == 44100) {
        if (g_rtpts_inc_counter < 4) {
            g_rtpts_inc_counter++;
            return 2090;
        }
        g_rtpts_inc_counter = 0;
        return 2089;
    }
    return rate > 0 ? 92160000u / (uint32_t)rate : 0;
}

int send_aac_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink)
{
    return aac_to(slot, frame, rtpts_aac_increment(), sink);
}

int send_g711a_frame_rtptsudp(int slot, audio_frame_t *frame, rtpts_usink_t *sink)
{
    int rate = carried_rate();
    uint32_t value = rate > 0 ? (uint32_t)(frame->seq * 1024u / (uint32_t)rate) : 0;
    if (frame->len <= 0)
        return 0;
    iovec unit{frame->data, (size_t)frame->len};
    return iovec_send_h264_aac_pack_rtptsudp(slot, 1, 0, value, (uint32_t)frame->len, &unit, sink);
}

int send_aac_frame_tsudp(int slot, audio_frame_t *frame, srt_sink_t *sink)
{
    srt_sink_t *video = sink->tmpSink;
    if (!video || frame->len <= 0)
        return 0;
    // Until the connection's video has opened on a key frame, its time base follows each
    // video frame; audio stamped from it then would run ahead of the video that follows and
    // its times would step back. Audio starts with the video.
    if (!sink->ctx || !sink->ctx->started)
        return 0;
    int rate = carried_rate();
    // The base is stepped before it is used: from 90000 at 48000 Hz, the first audio frame is
    // stamped 91920 and the next 93840. It counts frames, so each must pass here exactly once.
    video->timestamp_base += rate > 0 ? 92160000u / (uint32_t)rate : 0;
    iovec unit{frame->data, (size_t)frame->len};
    switch (get_config_enType(slot)) {
    case 96:
        return iovec_send_h264_aac_pack_tsudp(slot, 1, 0, video->timestamp_base, (uint32_t)frame->len, &unit, sink);
    case 265:
        return iovec_send_h265_aac_pack_tsudp(slot, 1, 0, video->timestamp_base, (uint32_t)frame->len, &unit, sink);
    default:
        return 0;
    }
}

// Drops half-gathered frames and restarts the 44100 Hz cycle. Clearing the sizes is enough, as
// they bound what is read from the buffers. It writes state the senders use, so it must not run
// beside them.
void ts_send_reset(void)
{
    g_rtpts_inc_counter = 0;
    g_mcast_acc.idr_size = g_mcast_acc.p_size = 0;
    g_srt_acc.idr_size = g_srt_acc.p_size = 0;
}
