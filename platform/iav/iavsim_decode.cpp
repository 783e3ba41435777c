// The simulated driver's decoder: decode mode, one decoder fed access units through the
// decoder's bitstream buffer, decoded with libavcodec into NV12 pictures in the frame buffer
// named when decode mode was entered.
#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "iavsim_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <vector>

namespace iavsim {

namespace {

// Plays the part of a hardware decoder: requests carry raw records whose fields are read by byte
// offset, and libavcodec does the decoding. The calls build on each other: enter decode mode,
// create the decoder, start it, then send units. decode_video() copies a unit out of the bitstream
// ring, feed_unit() strips the driver's own NAL units and sends the rest, and store_picture()
// writes each result to the next slot of the frame buffer. One global state holds all of this, and
// the handlers take no lock themselves, relying on the driver lock held around them.
struct decoder_state {
    bool decode_mode = false;
    int saved_state = IAV_STATE_IDLE;
    uint8_t type = 0; // 3 H.264, 4 H.265
    uint32_t pitch = 0, height = 0;
    uint64_t fb_addr = 0;
    uint32_t fb_size = 0;
    bool created = false;
    bool started = false;
    uint32_t clip_width = 0, clip_height = 0;
    uint32_t bsb_size = 0;
    // Counted from the start of the whole bitstream buffer; the offsets in later requests count
    // from here.
    uint64_t bsb_offset = 0;
    AVCodecContext *ctx = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    uint32_t pictures = 0;      // written to the frame buffer, in output order
    uint32_t lost = 0;          // decoded but outside the frame buffer, or of an unknown format
    uint32_t last_pts = 0;
    uint32_t gop_pts = 0;       // PTS of the last GOP header seen
    uint32_t units = 0;
};

decoder_state g_dec;
// Kept apart from g_dec so that the size of the last decoder survives its destruction and a new
// entry into decode mode; decode_reset() clears it.
uint32_t g_last_clip_width = 0, g_last_clip_height = 0;

void close_codec()
{
    avcodec_free_context(&g_dec.ctx);
    av_packet_free(&g_dec.pkt);
    av_frame_free(&g_dec.frame);
}

bool open_codec()
{
    close_codec();
    const AVCodec *codec = avcodec_find_decoder(g_dec.type == 3 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!codec)
        return false;
    if (av_log_get_level() >= AV_LOG_INFO)
        av_log_set_level(AV_LOG_ERROR);
    g_dec.ctx = avcodec_alloc_context3(codec);
    // One thread avoids the extra frames of delay that frame threading adds before a picture comes
    // out.
    g_dec.ctx->thread_count = 1;
    g_dec.pkt = av_packet_alloc();
    g_dec.frame = av_frame_alloc();
    if (avcodec_open2(g_dec.ctx, codec, nullptr) < 0) {
        close_codec();
        return false;
    }
    return true;
}

uint32_t picture_size()
{
    // A full luma plane plus interleaved chroma of half its height: pitch 1920 and height 1088
    // give 3,133,440 bytes.
    return g_dec.pitch * g_dec.height * 3 / 2;
}

// One decoded picture into the next slot of the frame buffer as NV12 at the decode pitch.
void store_picture(const AVFrame *f)
{
    uint32_t size = picture_size();
    uint64_t addr = g_dec.fb_addr + (uint64_t)g_dec.pictures * size;
    // Slots are filled once and not reused. With 3,133,440 bytes a picture, a buffer of 10,000,000
    // holds three; the fourth would need 12,533,760 and counts as lost. A lost picture takes no
    // slot.
    bool fits = size && (uint64_t)(g_dec.pictures + 1) * size <= g_dec.fb_size;
    uint8_t *dst = fits ? phys_ptr(addr, size) : nullptr;
    // A picture the decoder could only conceal (its data cut short or damaged) is not
    // delivered, like one of a format the decoder does not make.
    bool damaged = f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT);
    if (!dst || damaged || (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)) {
        g_dec.lost++;
        return;
    }
    // The copied width is the smallest of the picture, the clip and the pitch, where a clip of 0
    // sets no limit. A row wider than the pitch would run into the next one.
    uint32_t w = (uint32_t)f->width < g_dec.clip_width || !g_dec.clip_width ? (uint32_t)f->width : g_dec.clip_width;
    uint32_t h = (uint32_t)f->height < g_dec.height ? (uint32_t)f->height : g_dec.height;
    if (w > g_dec.pitch)
        w = g_dec.pitch;
    for (uint32_t y = 0; y < h; y++)
        memcpy(dst + (size_t)y * g_dec.pitch, f->data[0] + (size_t)y * f->linesize[0], w);
    // Chroma starts after the full decode height, not after the h rows copied, so its place in the
    // slot stays the same for a shorter picture.
    uint8_t *uv = dst + (size_t)g_dec.pitch * g_dec.height;
    for (uint32_t y = 0; y < h / 2; y++) {
        const uint8_t *u = f->data[1] + (size_t)y * f->linesize[1];
        const uint8_t *v = f->data[2] + (size_t)y * f->linesize[2];
        uint8_t *row = uv + (size_t)y * g_dec.pitch;
        for (uint32_t x = 0; x < w / 2; x++) {
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
    // Derived from the slot number, not from the stream: the first picture gets 0, the second 300,
    // the third 600.
    g_dec.last_pts = g_dec.pictures * 300;
    g_dec.pictures++;
}

void receive_all()
{
    // One packet may give no picture or several, so this reads until the decoder has none left.
    while (avcodec_receive_frame(g_dec.ctx, g_dec.frame) == 0) {
        store_picture(g_dec.frame);
        av_frame_unref(g_dec.frame);
    }
}

// Drains the decoder at the end of a stream and makes it ready for another.
void drain()
{
    if (!g_dec.ctx)
        return;
    // A null packet makes the decoder hand out the pictures it still holds. After that it takes no
    // more input until it is flushed. The picture count is not reset, so another stream continues
    // in the following slots.
    avcodec_send_packet(g_dec.ctx, nullptr);
    receive_all();
    avcodec_flush_buffers(g_dec.ctx);
}

// Reads the 33 PTS bits of a GOP header payload (upper 16, marker, lower 16).
uint32_t gop_header_pts(const uint8_t *payload, size_t len)
{
    // The last bit read is number 102, in the 13th byte, so 15 bytes cover the fields. A shorter
    // payload gives PTS 0.
    if (len < 15)
        return 0;
    auto bits = [&](size_t from, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            size_t b = from + (size_t)i;
            // Bits are numbered from the top of each byte: bit 0 is 0x80 of the first byte, bit 8
            // is 0x80 of the second.
            v = (v << 1) | ((payload[b / 8] >> (7 - b % 8)) & 1);
        }
        return v;
    };
    // 2 zero bits, den (16+1+16+1), scale (16+1+16+1), then the PTS.
    size_t at = 2 + 34 + 34;
    // The second half starts at 17, not 16, to step over the marker bit between the halves.
    return (bits(at, 16) << 16) | bits(at + 17, 16);
}

// Splits the access unit into NAL units, drops the GOP header and the end-of-stream marker
// and feeds the rest to the decoder. A marker drains the decoder.
int feed_unit(const std::vector<uint8_t> &au)
{
    std::vector<uint8_t> out;
    bool eos = false;
    size_t n = au.size(), i = 0;
    auto start_at = [&](size_t k) { return k + 3 <= n && au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1; };
    // Bytes in front of the first start code belong to no NAL unit and are dropped.
    while (i < n && !start_at(i))
        i++;
    while (i < n) {
        size_t hdr = i + 3, next = hdr;
        while (next < n && !start_at(next))
            next++;
        size_t end = next;
        // Zeros in front of the next start code belong to it (a 4-byte start code).
        while (end > hdr && next < n && au[end - 1] == 0)
            end--;
        if (hdr < end) {
            bool drop = false;
            if (g_dec.type == 3) {
                int t = au[hdr] & 0x1F;
                if (t == 26) {
                    g_dec.gop_pts = gop_header_pts(au.data() + hdr + 3, end - hdr - 3);
                    drop = true;
                } else if (t == 11) {
                    eos = drop = true;
                }
            } else {
                int t = (au[hdr] >> 1) & 0x3F;
                if (t == 26) {
                    // A unit with nothing beyond these 4 bytes passes length 0, which gives PTS 0
                    // instead of a wrapped length.
                    g_dec.gop_pts = gop_header_pts(au.data() + hdr + 4, end > hdr + 4 ? end - hdr - 4 : 0);
                    drop = true;
                } else if (t == 37) {
                    eos = drop = true;
                }
            }
            if (!drop) {
                static const uint8_t kStart[4] = {0, 0, 0, 1};
                out.insert(out.end(), kStart, kStart + 4);
                out.insert(out.end(), au.begin() + (long)hdr, au.begin() + (long)end);
            }
        }
        i = next;
    }
    if (!out.empty()) {
        // av_new_packet() adds the zeroed padding that libavcodec's bitstream readers need after
        // the data; the vector has none.
        if (av_new_packet(g_dec.pkt, (int)out.size()) < 0)
            return ENOMEM;
        memcpy(g_dec.pkt->data, out.data(), out.size());
        int r = avcodec_send_packet(g_dec.ctx, g_dec.pkt);
        av_packet_unref(g_dec.pkt);
        // Pictures are collected before the result is looked at, so those already finished are
        // stored even when this unit fails.
        receive_all();
        // Damaged data does not fail the request, and the stream can go on with the next unit.
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA)
            return EIO;
    }
    // Done after the rest of the unit has been sent, so pictures that share it with the marker are
    // drained too. A unit holding just the marker sends nothing and comes straight here.
    if (eos)
        drain();
    return 0;
}

// ---- requests ----

int enter_decode_mode(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    driver &d = drv();
    if (g_dec.decode_mode)
        return EBUSY;
    if (d.state != IAV_STATE_INIT && d.state != IAV_STATE_IDLE)
        return EPERM;
    uint8_t type = r[28];
    uint32_t pitch = rd32(r, 44), height = rd32(r, 76);
    uint64_t fb = rd64(r, 120);
    uint32_t fb_size = rd32(r, 128);
    // All checks come before g_dec is touched, so a refused request changes nothing. The pitch
    // must be a multiple of 64, and the whole frame buffer must be mapped.
    if (r[3] != 1 || (type != 3 && type != 4) || pitch == 0 || pitch % 64 || height == 0 || fb_size == 0 ||
        !phys_ptr(fb, fb_size))
        return EINVAL;
    // Sets the picture and loss counts back to 0. No codec is lost by the overwrite, since leaving
    // decode mode has closed it.
    g_dec = decoder_state{};
    g_dec.decode_mode = true;
    g_dec.saved_state = d.state;
    g_dec.type = type;
    g_dec.pitch = pitch;
    g_dec.height = height;
    g_dec.fb_addr = fb;
    g_dec.fb_size = fb_size;
    return 0;
}

std::string describe_enter(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" type=%u pitch=%u height=%u fb=0x%llx size=0x%x", r[28], rd32(r, 44), rd32(r, 76),
                   (unsigned long long)rd64(r, 120), rd32(r, 128))
             : std::string();
}

int leave_decode_mode(uintptr_t)
{
    if (!g_dec.decode_mode)
        return EPERM;
    // The counts stay in g_dec, so they can still be read until decode mode is entered again or
    // the driver is reset.
    close_codec();
    g_dec.decode_mode = false;
    g_dec.created = false;
    drv().state = IAV_STATE_IDLE;
    return 0;
}

int create_decoder(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!g_dec.decode_mode)
        return EPERM;
    if (g_dec.created)
        return EBUSY;
    uint32_t w = rd32(r, 4), h = rd32(r, 8), size = rd32(r, 12);
    uint64_t off = rd64(r, 16);
    uint32_t bsb = phys_bsb_size();
    // The offset is checked first so that bsb - off cannot wrap: with a buffer of 0x100000 and an
    // offset of 0xC0000, at most 0x40000 is left for the size.
    if (r[0] != 0 || r[1] != g_dec.type || w == 0 || h == 0 || w > g_dec.pitch || h > g_dec.height || size == 0 ||
        off > bsb || size > bsb - off)
        return EINVAL;
    // Opened before any field is set, so a failure leaves no half-created decoder.
    if (!open_codec())
        return ENODEV;
    g_dec.created = true;
    g_dec.clip_width = w;
    g_dec.clip_height = h;
    g_dec.bsb_size = size;
    g_dec.bsb_offset = off;
    g_last_clip_width = w;
    g_last_clip_height = h;
    return 0;
}

std::string describe_create(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" id=%u type=%u size=%ux%u bsb=0x%x", r[0], r[1], rd32(r, 4), rd32(r, 8), rd32(r, 12))
             : std::string();
}

int destroy_decoder(uintptr_t value)
{
    // The argument is the decoder's number itself, not a pointer to a record, and 0 is the one
    // number accepted.
    if (!g_dec.created || value != 0)
        return EINVAL;
    close_codec();
    g_dec.created = false;
    g_dec.started = false;
    return 0;
}

int decode_start(uintptr_t value)
{
    if (!g_dec.created || value != 0)
        return EINVAL;
    g_dec.started = true;
    return 0;
}

int decode_stop(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!g_dec.created || r[0] != 0)
        return EINVAL;
    // The codec stays open with its reference pictures, so a later start carries on in the same
    // stream.
    g_dec.started = false;
    return 0;
}

int decode_speed(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    return g_dec.created && r[0] == 0 ? 0 : EINVAL;
}

// The decoder consumes every unit at once, so any room asked for that the buffer can hold
// is free.
int wait_decode_bsb(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!g_dec.started || r[0] != 0)
        return EINVAL;
    uint64_t start = rd64(r, 8);
    uint32_t wanted = rd32(r, 16);
    // The start must lie inside the decoder's part of the buffer, while the room asked for may be
    // as large as all of it.
    if (start >= g_dec.bsb_size || wanted > g_dec.bsb_size)
        return EINVAL;
    return 0;
}

std::string describe_wait_bsb(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" start=0x%llx size=%u", (unsigned long long)rd64(r, 8), rd32(r, 16)) : std::string();
}

int decode_video(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!g_dec.started || r[0] != 0 || r[1] != 1)
        return EINVAL;
    uint64_t start = rd64(r, 8), end = rd64(r, 16);
    uint32_t size = g_dec.bsb_size;
    // The end may equal the size, meaning the unit stops exactly at the top. Equal start and end
    // are refused, as they name no bytes.
    if (start >= size || end > size || end == start)
        return EINVAL;
    uint8_t *bsb = phys_ptr(phys_bsb_addr() + g_dec.bsb_offset, size);
    if (!bsb)
        return EINVAL;
    std::vector<uint8_t> au;
    if (end > start) {
        au.assign(bsb + start, bsb + end);
    } else {
        // The unit wraps round: with size 1000, start 900 and end 50 it is the last 100 bytes
        // followed by the first 50. Joined in one vector, it can be searched for start codes
        // across the seam.
        au.assign(bsb + start, bsb + size);
        au.insert(au.end(), bsb, bsb + end);
    }
    g_dec.units++;
    return feed_unit(au);
}

std::string describe_decode_video(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" start=0x%llx end=0x%llx", (unsigned long long)rd64(r, 8), (unsigned long long)rd64(r, 16))
             : std::string();
}

int wait_playback_eos(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!g_dec.created || r[0] != 0)
        return EINVAL;
    // Nothing is left to wait for, as units are decoded within their own request; this fetches the
    // pictures the decoder still holds back.
    drain();
    return 0;
}

} // namespace

// Descriptor type 8: the last decoded picture; its PTS at +36.
int decode_query_desc(iav_query_desc *q)
{
    uint8_t *r = reinterpret_cast<uint8_t *>(q);
    if (rd32(r, 0) != IAV_DESC_DECODE)
        return EINVAL;
    // Until the first picture is stored the caller is told to try again.
    if (!g_dec.created || g_dec.pictures == 0)
        return EAGAIN;
    wr32(r, IAV_DESC_DECODE_PTS_OFFSET, g_dec.last_pts);
    return 0;
}

void decode_clip_size(uint32_t *width, uint32_t *height)
{
    *width = g_last_clip_width;
    *height = g_last_clip_height;
}

void decode_reset()
{
    close_codec();
    g_dec = decoder_state{};
    g_last_clip_width = g_last_clip_height = 0;
}

void register_decode_requests()
{
    // The describers run before the handler and read the same offsets; they return an empty string
    // for a null record, which the handler then refuses.
    iavsim_register(IAV_IOC_ENTER_DECODE_MODE, "IAV_IOC_ENTER_DECODE_MODE", enter_decode_mode, describe_enter);
    iavsim_register(IAV_IOC_LEAVE_DECODE_MODE, "IAV_IOC_LEAVE_DECODE_MODE", leave_decode_mode, nullptr);
    iavsim_register(IAV_IOC_CREATE_DECODER, "IAV_IOC_CREATE_DECODER", create_decoder, describe_create);
    iavsim_register(IAV_IOC_DESTROY_DECODER, "IAV_IOC_DESTROY_DECODER", destroy_decoder, nullptr);
    iavsim_register(IAV_IOC_DECODE_START, "IAV_IOC_DECODE_START", decode_start, nullptr);
    iavsim_register(IAV_IOC_DECODE_STOP, "IAV_IOC_DECODE_STOP", decode_stop, nullptr);
    iavsim_register(IAV_IOC_DECODE_VIDEO, "IAV_IOC_DECODE_VIDEO", decode_video, describe_decode_video);
    iavsim_register(IAV_IOC_WAIT_DECODE_BSB, "IAV_IOC_WAIT_DECODE_BSB", wait_decode_bsb, describe_wait_bsb);
    iavsim_register(IAV_IOC_DECODE_SPEED, "IAV_IOC_DECODE_SPEED", decode_speed, nullptr);
    iavsim_register(IAV_IOC_WAIT_PLAYBACK_EOS, "IAV_IOC_WAIT_PLAYBACK_EOS", wait_playback_eos, nullptr);
}

} // namespace iavsim

using namespace iavsim;

uint32_t iavsim_decoded_pictures(void)
{
    // Counts stored pictures since decode mode was last entered, across decoders created and
    // destroyed in between.
    IAVSIM_LOCKED;
    return g_dec.pictures;
}

uint32_t iavsim_decode_lost_pictures(void)
{
    IAVSIM_LOCKED;
    return g_dec.lost;
}
