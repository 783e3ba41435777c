// The NDI frame senders of the fan-out and the frame pump's key-frame check.
//
// Each stream has two pairs of frame buffers (IDR 3 MiB, P 1 MiB) used alternately: the
// library reads a frame handed to it until the next send, so the next frame goes to the
// other pair. Frames are copied once; an IDR frame that starts with its slice (no parameter
// sets in front) is sent in place from the encoder's buffer.
#include "stream/ndi/ndi_frames.h"

#include "stream/ndi/ndi_sender.h"

#include "krv_log.h"
#include "stream/myrtp_internal.h"
#include "stream/rtmp_audio.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "video/sei_h264.h"

#include <atomic>
#include <cstring>

#define LOG_TAG "NDI"

namespace
{

// Room for one parameter set, start code included; a longer one is refused by cache_param_set.
constexpr int kParamSetSlot = 128;
// Length of an ADTS header without a checksum.
constexpr int kAdtsHeader = 7;
constexpr int kAudioBufSize = 256 * 1024;
// Bits 18 and 19, both set, mark a frame delivered in parts, and bits 16 and 17 give the part's
// position. 0xC0000 is the first part, 0xD0000 position 1 (more follow), 0xE0000 position 2, which
// completes the frame.
constexpr uint32_t kSlicedBits = 0xC0000, kSlicePosShift = 16;

// Indexed by stream, then by pair.
uint8_t g_idr_buf[2][2][NDI_IDR_BUF_SIZE];
uint8_t g_p_buf[2][2][NDI_P_BUF_SIZE];
// The pair the next call for a stream will take. It is flipped as soon as a pair is taken, and
// flipped back when more parts of the same frame are to come.
int g_toggle[2];
uint8_t g_audio_buf[2][kAudioBufSize];
int g_audio_toggle;

// Filled sizes of an H.265 frame delivered in parts (the parts of one frame come in a row).
uint32_t ndi_iFrameSize, ndi_pFrameSize;

// The last parameter sets seen per stream, with their start codes.
struct param_set {
    uint8_t data[kParamSetSlot];
    int32_t len;
};
// The lengths start at 0, so the first set of each kind counts as changed.
param_set g_vps[2], g_sps[2], g_pps[2];

// 1 from the moment a key frame is asked for until the start of one is seen.
std::atomic<int32_t> ndi_idr_flag[2];

// The per-stream arrays here have two entries, so this test has to come before any of them is
// indexed.
bool stream_ok(int stream)
{
    return stream == 0 || stream == 1;
}

// Takes one parameter set into its cache when it differs from the cached one: true when it
// changed. A set that does not fit its slot is refused and logged.
bool cache_param_set(param_set &cache, const char *name, int stream, const uint8_t *unit, int size)
{
    if (size <= 0 || size > kParamSetSlot) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "channel %d######%s len: %d exceeds %d, refused\n", stream, name, size,
                   kParamSetSlot);
        // The cache is left untouched, so the set taken earlier stays in use.
        return false;
    }
    if (cache.len == size && memcmp(cache.data, unit, (size_t)size) == 0)
        return false;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi-%s change or this is first time!\n", name);
    // Cleared first so that no bytes of a longer predecessor remain behind a shorter set.
    memset(cache.data, 0, sizeof cache.data);
    memcpy(cache.data, unit, (size_t)size);
    cache.len = size;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "channel %d######%s: %02x %02x %02x %02x len: %d\n", stream, name, cache.data[0],
               cache.data[1], cache.data[2], cache.data[3], size);
    return true;
}

// Whether `len` more bytes fit a buffer holding `filled` of `max`; logs the refusal.
bool fits(const char *what, uint32_t filled, int len, int max)
{
    // The sum is made in 64 bits so that it cannot wrap. The limit itself is excluded: with
    // 3145000 bytes in a 3 MiB buffer (3145728), 727 more fit and 728 are refused.
    if (len >= 0 && (int64_t)filled + len < max)
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "##error##, %s:%u, streamLen:%d, max:%d\n", what, filled, len, max);
    return false;
}

uint64_t video_time(int stream)
{
    // The casts below keep a count that has gone negative as a 32-bit unsigned value instead of
    // sign-extending it to 64 bits. In units of 100 ns, frame 50 at 25 frames per second is
    // 20000000, two seconds.
    int count = __atomic_load_n(&venc_frame_count[stream], __ATOMIC_RELAXED);
    return mul_div_u64(10000000ull, (uint64_t)(uint32_t)count, get_framerate(stream));
}

void set_h264_extra(int stream)
{
    // Uses the cached sets, so it also serves a key frame that carries none itself.
    ndi_set_h264_extradata(stream, g_sps[stream].data, g_sps[stream].len, g_pps[stream].data, g_pps[stream].len);
}

void set_h265_extra(int stream)
{
    ndi_set_h265_extradata(stream, g_vps[stream].data, g_vps[stream].len, g_sps[stream].data, g_sps[stream].len,
                           g_pps[stream].data, g_pps[stream].len);
}

// A later part of an H.265 frame in parts: appended to the buffer the first part started.
int h265_next_part(int stream, int pos, const uint8_t *data, int len, uint8_t *idr, uint8_t *p, uint64_t t)
{
    // The type is read from byte 3, the first byte behind a three-byte start code, so at least
    // four bytes are needed.
    if (len <= 3)
        return 0;
    // The unit type is six bits above the lowest bit: 0x26 gives 19 (IDR slice), 0x02 gives 1
    // (other slice).
    int type = (data[3] >> 1) & 0x3f;
    uint8_t *buf;
    uint32_t *filled;
    if (type == 19) {
        buf = idr, filled = &ndi_iFrameSize;
        // A part is copied whole or not at all, so the filled size counts only bytes that are
        // really in the buffer.
        if (fits("ndi_iFrameSize", *filled, len, NDI_IDR_BUF_SIZE)) {
            memcpy(buf + *filled, data, (size_t)len);
            *filled += (uint32_t)len;
        }
    } else if (type == 1) {
        buf = p, filled = &ndi_pFrameSize;
        if (fits("ndi_pFrameSize", *filled, len, NDI_P_BUF_SIZE)) {
            memcpy(buf + *filled, data, (size_t)len);
            *filled += (uint32_t)len;
        }
    } else {
        return 0;
    }
    // Any position but 1 completes the frame and sends it. Example from toggle 0: the first part
    // takes pair 0 and restores the toggle to 0, a middle part does the same, the last part takes
    // pair 0 and leaves the toggle at 1, so the next frame uses pair 1.
    if (pos != 1)
        ndi_send_video_frame(1, stream, type, t, buf, (int)*filled);
    else
        g_toggle[stream] ^= 1; // the next part lands in the same buffer
    return 0;
}

} // namespace

// Sends the slices of one H.264 frame and keeps the parameter sets it meets. It returns 0 in every
// case, so the caller cannot tell a skipped frame from a sent one. With no receiver connected
// nothing is copied and the toggle stays put.
int send_h264_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink)
{
    if (!frame || !sink || !stream_ok(sink->stream) || ndi_has_connections() == 0)
        return 0;
    int stream = sink->stream;
    int pair = g_toggle[stream];
    g_toggle[stream] ^= 1;
    uint8_t *idr = g_idr_buf[stream][pair], *p = g_p_buf[stream][pair];
    uint64_t t = video_time(stream);
    const uint8_t *data = frame_bytes(frame);
    int size = (int)frame->arg.frame.size;

    nalu_list_t list{};
    list.ctrl.mode = 2; // SEI units left out
    h26x_split_nalu(data, size, &list);
    if (list.ctrl.count <= 0)
        return 0;
    // From the first listed unit to the end of the frame, leaving out whatever was skipped in
    // front.
    int first = list.nalu[0].offset, rest = size - first;
    bool changed = false;
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        // The low five bits are the unit type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS), 0x65 gives
        // 5 (IDR slice).
        switch (u.header & 0x1f) {
        case 7:
            // With |= the cache is updated even if an earlier set already changed; a short-circuit
            // || would skip the call.
            changed |= cache_param_set(g_sps[stream], "sps", stream, data + u.offset, u.size);
            break;
        case 8:
            changed |= cache_param_set(g_pps[stream], "pps", stream, data + u.offset, u.size);
            break;
        case 5:
            if (k == 0) {
                // Nothing precedes the slice, so the decoder's sets have to come from the cache.
                set_h264_extra(stream);
                ndi_send_video_frame(0, stream, 5, t, data + first, rest);
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "make p frame to I frame\n");
                break;
            }
            // The sets go to the sender again only after a change, and before the frame that
            // depends on them.
            if (changed) {
                set_h264_extra(stream);
                changed = false;
            }
            {
                // The parameter sets and the slice as the encoder delivers them.
                int total = 0;
                // The units are gathered one by one, because left-out SEI units may lie between
                // them. An SPS of 20 bytes, a PPS of 8 and a slice of 50000 give a total of 50028.
                for (int j = 0; j <= k; j++)
                    total += list.nalu[j].size;
                // The size is tested before the first copy, so a frame that is too large is
                // dropped whole.
                if (!fits("ndi_iFrameSize", 0, total, NDI_IDR_BUF_SIZE))
                    break;
                int at = 0;
                for (int j = 0; j <= k; j++) {
                    memcpy(idr + at, data + list.nalu[j].offset, (size_t)list.nalu[j].size);
                    at += list.nalu[j].size;
                }
                ndi_send_video_frame(0, stream, 5, t, idr, total);
            }
            break;
        case 1:
            // Only this unit is copied, not the rest of the frame as in the H.265 sender.
            if (!fits("ndi_pFrameSize", 0, u.size, NDI_P_BUF_SIZE))
                break;
            memcpy(p, data + u.offset, (size_t)u.size);
            ndi_send_video_frame(0, stream, 1, t, p, u.size);
            break;
        default:
            break;
        }
    }
    return 0;
}

// The H.265 counterpart, which also accepts a frame in parts: the first part is stored here and
// h265_next_part appends the others and sends. The parts of a frame must arrive in order, without
// another frame between them, because the filled sizes are shared by both streams.
int send_h265_pack_ndi(venc_frame_desc_t *frame, ndi_sink_t *sink)
{
    if (!frame || !sink || !stream_ok(sink->stream) || ndi_has_connections() == 0)
        return 0;
    int stream = sink->stream;
    int pair = g_toggle[stream];
    g_toggle[stream] ^= 1;
    uint8_t *idr = g_idr_buf[stream][pair], *p = g_p_buf[stream][pair];
    uint64_t t = video_time(stream);
    const uint8_t *data = frame_bytes(frame);
    int size = (int)frame->arg.frame.size;
    uint32_t word = frame->arg.frame.frame_word;
    bool sliced = (word & kSlicedBits) == kSlicedBits;
    int pos = (int)((word >> kSlicePosShift) & 3);
    // Later parts skip the unit splitting and go straight behind the bytes already stored.
    if (sliced && pos != 0)
        return h265_next_part(stream, pos, data, size, idr, p, t);

    nalu_list_t list{};
    list.ctrl.mode = 18; // delimiters and SEI units left out
    h26x_split_nalu(data, size, &list);
    if (list.ctrl.count <= 0)
        return 0;
    int first = list.nalu[0].offset, rest = size - first;
    bool changed = false;
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        // 0x40 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44 gives 34 (PPS).
        int type = (u.header >> 1) & 0x3f;
        switch (type) {
        case 32:
            changed |= cache_param_set(g_vps[stream], "vps", stream, data + u.offset, u.size);
            break;
        case 33:
            changed |= cache_param_set(g_sps[stream], "sps", stream, data + u.offset, u.size);
            break;
        case 34:
            changed |= cache_param_set(g_pps[stream], "pps", stream, data + u.offset, u.size);
            break;
        case 19:
            // A key frame without sets in front is sent from the encoder's buffer, with the cached
            // sets handed over first.
            if (k == 0) {
                set_h265_extra(stream);
                ndi_send_video_frame(1, stream, 19, t, data + first, rest);
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "make p frame to I frame\n");
                break;
            }
            if (changed) {
                set_h265_extra(stream);
                changed = false;
            }
            if (!fits("ndi_iFrameSize", 0, rest, NDI_IDR_BUF_SIZE)) {
                // Forgets the size left by an earlier frame, so that later parts are not appended
                // behind its bytes.
                ndi_iFrameSize = 0;
                break;
            }
            // One copy from the first listed unit to the end, so units left out of the list but
            // lying after that point travel along.
            memcpy(idr, data + first, (size_t)rest);
            // A first part is not sent yet: its size is noted and the toggle flipped back, so the
            // next call gets this same buffer.
            if (sliced) {
                ndi_iFrameSize = (uint32_t)rest;
                g_toggle[stream] ^= 1;
            } else {
                ndi_send_video_frame(1, stream, 19, t, idr, rest);
            }
            break;
        case 1:
            if (!fits("ndi_pFrameSize", 0, rest, NDI_P_BUF_SIZE)) {
                ndi_pFrameSize = 0;
                break;
            }
            memcpy(p, data + first, (size_t)rest);
            // The same hand-over as for a key frame, with the size kept in the P counter.
            if (sliced) {
                ndi_pFrameSize = (uint32_t)rest;
                g_toggle[stream] ^= 1;
            } else {
                ndi_send_video_frame(1, stream, 1, t, p, rest);
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

int send_aac_frame_ndi(audio_frame_t *frame, ndi_sink_t *sink)
{
    if (!frame || !sink || ndi_has_connections() == 0)
        return 0;
    int len = frame->len - kAdtsHeader;
    // The second test bounds the copy by the size of the frame's data. A frame of exactly 7 bytes
    // leaves a length of 0 and is skipped.
    if (len <= 0 || frame->len > AUDIO_FRAME_DATA_MAX)
        return 0; // nothing behind the ADTS header
    // The two buffers alternate, so the block handed over last is not overwritten by the next one.
    uint8_t *buf = g_audio_buf[g_audio_toggle];
    g_audio_toggle ^= 1;
    memcpy(buf, frame->data + kAdtsHeader, (size_t)len);
    // An AAC frame holds 1024 samples, and 1024 times 10000000 is the factor here, giving units of
    // 100 ns. Frame 375 at 48000 Hz gives 80000000, eight seconds.
    uint64_t t = mul_div_u64(frame->seq, 10240000000ull, get_audio_samplerate());
    ndi_send_audio_frame(buf, len, t);
    return 0;
}

int krv_force_idr_frame_control(int stream, int h265)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_force_idr_frame(%d, %d);\n", stream, h265);
    krv_force_idr_frame(stream, h265);
    return 0;
}

// Asks the encoder for a key frame when one is needed, once per need. Codec 1 is read as H.264 and
// 3 as H.265; other codecs, a bad stream or a null frame give -1, otherwise the answer of
// get_ndi_need_iframe_flag_ext is passed on.
int ndi_check_h264_h265_idr_frame(int stream, int codec, const uint8_t *frame)
{
    if (codec != 1 && codec != 3)
        return -1;
    if (!stream_ok(stream) || !frame)
        return -1;
    int type;
    if (codec == 1) {
        // Byte 4 is the unit header behind a four-byte start code, so the frame must be at least
        // five bytes long.
        type = frame[4] & 0x1f;
        // An SPS in front marks the start of a key frame: the pending request is met and a new one
        // may be made.
        if (type == 7 && ndi_idr_flag[stream]) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "nalu_type: 0x%x, ndi_idr_flag[%d]: %d\n", type, stream,
                       ndi_idr_flag[stream].load());
            ndi_idr_flag[stream] = 0;
        }
    } else {
        type = (frame[4] >> 1) & 0x3f;
        // Type 35 is an access unit delimiter: start code 4, header 2, payload 1. The next unit
        // starts at byte 7 and its header is at byte 11, so twelve bytes must be readable.
        if (type == 35)
            type = (frame[11] >> 1) & 0x3f; // the unit behind a seven-byte delimiter
        // A VPS plays the part the SPS has for H.264.
        if (type == 32 && ndi_idr_flag[stream]) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "nalu_type: 0x%x, ndi_idr_flag[%d]: %d\n", type, stream,
                       ndi_idr_flag[stream].load());
            ndi_idr_flag[stream] = 0;
        }
    }
    int answer = get_ndi_need_iframe_flag_ext(stream);
    // An answer of 0 triggers the request, and the flag stops it being repeated on every frame
    // until the key frame comes. The flag was cleared above, so if the answer is still 0 when that
    // frame arrives, another is requested in the same call.
    if (answer == 0 && ndi_idr_flag[stream] == 0) {
        krv_force_idr_frame_control(stream, codec == 3 ? 1 : 0);
        ndi_idr_flag[stream] = 1;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "ndi_idr_flag[%d]: %d\n", stream, 1);
    }
    return answer;
}
