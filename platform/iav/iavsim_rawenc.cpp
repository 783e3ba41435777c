// The simulated driver's encode-from-memory path: the anonymous memory parts, and raw
// encode. A stream started while the encode-from-memory switches of the system resource
// are set takes its pictures from memory instead of the input: every fed NV12 picture is
// read from the simulated memory, scaled to the stream's size (its format item) and encoded
// with libavcodec. Nothing reads these streams back from the driver, so each one is written
// to $KRV_ROOT/sim/stream<N>.<codec>. The stream states, items and codec configurations are
// the driver's own (iavsim_stream.cpp, iavsim_encode.cpp).
#include "iavsim_codec.h"
#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "iavsim_transcode.h"

#include "krv_path.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace iavsim {

namespace {

// Encodes pictures fed from simulated memory into one output file per stream. Starting a stream
// builds its encoder and file from the driver's stream items; each raw encode request then finds
// the picture in memory, scales it for every active stream and appends the encoded bytes. Stopping
// or resetting releases both. The table of raw streams is indexed by the same ids as the driver's
// streams, and a request needs both an open encoder here and the encoding state there.
struct raw_stream {
    std::unique_ptr<sim_encoder> enc;
    FILE *out = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    // Kept when the stream stops, so iavsim_raw_encoded() can still report it; a successful start
    // or a reset sets it back to 0.
    uint32_t encoded = 0;
    uint32_t length = 0; // pictures to encode, 0 = no limit
    uint32_t gop_n = 30; // a key frame every gop_n pictures
};

std::array<raw_stream, IAV_MAX_ENCODE_STREAMS> g_streams;

// Can be called on an idle stream, where there is neither an encoder nor a file to release.
void finish(raw_stream &s)
{
    s.enc.reset();
    if (s.out)
        fclose(s.out);
    s.out = nullptr;
}

const char *extension(uint32_t type)
{
    return type == IAV_STREAM_TYPE_H264 ? "h264" : type == IAV_STREAM_TYPE_H265 ? "h265" : "mjpeg";
}

// ---- memory ----

int alloc_anon(uintptr_t arg)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = 0;
    uint64_t base = 0;
    iav_alloc_mem_part *a = record<iav_alloc_mem_part>(arg);
    // On failure the error is passed on and the request's id and address fields stay as they were.
    if (int err = phys_alloc_anon(a->length, &id, &base))
        return err;
    a->mem_part_id = id;
    a->base_addr = base;
    return 0;
}

std::string describe_anon(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" size=0x%llx", (unsigned long long)record<iav_alloc_mem_part>(arg)->length) : std::string();
}

// ---- encoding ----

bool open_stream(uint32_t id, raw_stream &s)
{
    const stream &st = drv().streams[id];
    auto fmt_it = st.items.find(IAV_ITEM_FORMAT);
    if (fmt_it == st.items.end())
        return false;
    const iav_stream_format &format = fmt_it->second.arg.format;
    codec_params p;
    p.type = (int)format.type;
    p.width = (int)format.width;
    p.height = (int)format.height;
    s.length = format.duration;
    if (p.type != IAV_STREAM_TYPE_H264 && p.type != IAV_STREAM_TYPE_H265 && p.type != IAV_STREAM_TYPE_MJPEG)
        return false;
    if (p.type == IAV_STREAM_TYPE_MJPEG) {
        // The quality is the second lowest byte of the word: 0x5000 gives 80. Zero falls back to
        // 50.
        uint8_t quality = (uint8_t)(st.mjpeg.word4 >> 8);
        p.quality = quality ? quality : 50;
    } else {
        bool h264 = p.type == IAV_STREAM_TYPE_H264;
        auto rc = st.items.find(h264 ? IAV_ITEM_H264_RATE_CONTROL : IAV_ITEM_H265_RATE_CONTROL);
        if (rc != st.items.end()) {
            const iav_stream_rate_control &c = rc->second.arg.rc;
            p.bitrate = c.average_bitrate;
            if (c.qp_max_on_I && c.qp_min_on_I <= c.qp_max_on_I && c.qp_max_on_I <= 51) {
                p.qp_min = c.qp_min_on_I;
                p.qp_max = c.qp_max_on_I;
            }
        }
        auto slices = st.items.find(h264 ? IAV_ITEM_H264_SLICES : IAV_ITEM_H264_SLICES + IAV_H265_ITEM_OFFSET);
        if (slices != st.items.end() && slices->second.arg.slices.slice_num)
            p.slices = slices->second.arg.slices.slice_num;
        if (h264 && st.h264.profile == 2)
            p.profile = 2;
        uint16_t n = h264 ? st.h264.N : st.h265.N;
        s.gop_n = n ? n : 30;
    }
    auto enc = std::make_unique<sim_encoder>();
    if (!enc->open(p))
        return false;
    // Opening with "wb" truncates the file, so each start replaces the output of the stream's
    // previous run.
    std::string path = krv_sim_file(fmt("stream%u.%s", id, extension((uint32_t)p.type)));
    FILE *out = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // The encoder is stored only once the file is open too. After a failed start it stays null,
    // and set_raw_encode() passes the stream over.
    s.enc = std::move(enc);
    s.out = out;
    s.width = format.width;
    s.height = format.height;
    s.encoded = 0;
    return true;
}

// Nearest-neighbour scaling of an NV12 picture into the encoder's planar picture.
void scale_nv12(const uint8_t *src, uint32_t pitch, uint32_t sw, uint32_t sh, picture &dst)
{
    // In NV12 the interleaved chroma follows sh full luma rows, padding up to the pitch included.
    const uint8_t *uv = src + (size_t)pitch * sh;
    for (int y = 0; y < dst.height; y++) {
        // The division rounds down, so the source row stays below sh: from 1080 to 720 rows, row
        // 719 reads row 1078. The 64-bit product cannot overflow.
        const uint8_t *row = src + (size_t)((uint64_t)y * sh / (uint32_t)dst.height) * pitch;
        for (int x = 0; x < dst.width; x++)
            dst.y[(size_t)y * dst.width + x] = row[(uint64_t)x * sw / (uint32_t)dst.width];
    }
    int cw = dst.width / 2, ch = dst.height / 2;
    for (int y = 0; y < ch; y++) {
        const uint8_t *row = uv + (size_t)((uint64_t)y * (sh / 2) / (uint32_t)ch) * pitch;
        for (int x = 0; x < cw; x++) {
            // Scaling counts U,V pairs and then doubles, so the offset always lands on a U byte.
            // From width 1920 to 1280, chroma column 1 reads pair 1 at bytes 2 and 3.
            size_t sx = (size_t)((uint64_t)x * (sw / 2) / (uint32_t)cw) * 2;
            dst.u[(size_t)y * cw + x] = row[sx];
            dst.v[(size_t)y * cw + x] = row[sx + 1];
        }
    }
}

bool any_from_memory()
{
    for (uint32_t id = 0; id < IAV_MAX_ENCODE_STREAMS; id++)
        if (g_streams[id].enc && drv().streams[id].state == IAV_STREAM_STATE_ENCODING)
            return true;
    return false;
}

int set_raw_encode(uintptr_t arg)
{
    const iav_raw_encode *r = record<iav_raw_encode>(arg);
    if (!r)
        return EFAULT;
    if (!any_from_memory())
        return EPERM;
    uint32_t size = r->pic_size;
    uint32_t pitch = r->pitch;
    uint64_t addr = r->buffer_addr + r->pic_offset;
    // An NV12 picture takes pitch * height * 3 / 2 bytes, so the height follows from the size:
    // 3110400 bytes at pitch 1920 give 6220800 / 5760 = 1080. A size that does not give whole rows
    // is refused.
    if (pitch == 0 || size == 0 || (uint64_t)size * 2 % (3ull * pitch) != 0)
        return EINVAL;
    uint32_t height = (uint32_t)((uint64_t)size * 2 / (3ull * pitch));
    // The lookup covers the whole picture, so the scaling below stays inside one range. A height
    // of 1 would have no chroma row.
    const uint8_t *pic = phys_ptr(addr, size);
    if (!pic || height < 2)
        return EINVAL;
    uint32_t width = 0, clip_h = 0;
    // Only the width is used, to leave out the padding at the end of each row; the height comes
    // from the size above. Without a usable width the whole pitch counts as picture.
    decode_clip_size(&width, &clip_h);
    if (width == 0 || width > pitch)
        width = pitch;
    for (uint32_t id = 0; id < IAV_MAX_ENCODE_STREAMS; id++) {
        raw_stream &s = g_streams[id];
        // A stream that has reached its length is skipped without an error: with length 100,
        // pictures 0 to 99 are encoded and later ones are ignored.
        if (drv().streams[id].state != IAV_STREAM_STATE_ENCODING || !s.enc || (s.length && s.encoded >= s.length))
            continue;
        picture p;
        picture_alloc(p, (int)s.width, (int)s.height);
        scale_nv12(pic, pitch, width, height, p);
        std::vector<uint8_t> out;
        bool key = false;
        // Key frames fall on pictures 0, 30, 60 and so on for a gop_n of 30. If encoding fails,
        // streams with lower ids have already written this picture and counted it.
        if (!s.enc->encode(p, s.encoded % s.gop_n == 0, out, key))
            return EIO;
        fwrite(out.data(), 1, out.size(), s.out);
        // Flushed after each picture so the file can be read while the stream is still running.
        fflush(s.out);
        s.encoded++;
    }
    return 0;
}

std::string describe_raw(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return std::string();
    const iav_raw_encode *e = record<iav_raw_encode>(arg);
    return fmt(" addr=0x%llx offset=0x%llx size=%u pitch=%u", (unsigned long long)e->buffer_addr,
               (unsigned long long)e->pic_offset, e->pic_size, e->pitch);
}

} // namespace

bool encode_from_memory()
{
    // All bits of the mask must be set in the top byte of the flags; some of them are not enough.
    return ((drv().resource.flags >> 24) & IAV_RESOURCE_ENC_FROM_MEMORY) == IAV_RESOURCE_ENC_FROM_MEMORY;
}

bool rawenc_stream_start(uint32_t id)
{
    if (id >= IAV_MAX_ENCODE_STREAMS)
        return false;
    // Closes what an earlier run left open before the slot is used again.
    finish(g_streams[id]);
    return open_stream(id, g_streams[id]);
}

void rawenc_stream_stop(uint32_t id)
{
    if (id < IAV_MAX_ENCODE_STREAMS)
        finish(g_streams[id]);
}

void rawenc_reset()
{
    for (raw_stream &s : g_streams) {
        finish(s);
        // Unlike a stop, this also clears the counters and sizes.
        s = raw_stream{};
    }
}

void register_rawenc_requests()
{
    iavsim_register(IAV_IOC_ALLOC_ANON_MEM_PART, "IAV_IOC_ALLOC_ANON_MEM_PART", alloc_anon, describe_anon);
    iavsim_register(IAV_IOC_SET_RAW_ENCODE, "IAV_IOC_SET_RAW_ENCODE", set_raw_encode, describe_raw);
}

} // namespace iavsim

using namespace iavsim;

uint32_t iavsim_raw_encoded(int stream)
{
    IAVSIM_LOCKED;
    return stream >= 0 && stream < IAV_MAX_ENCODE_STREAMS ? g_streams[stream].encoded : 0;
}

void iavsim_set_decode_bsb_size(uint32_t bytes)
{
    iavsim_set_bsb_size(bytes);
}

bool iavsim_phys_read(uint64_t addr, void *out, size_t len)
{
    IAVSIM_LOCKED;
    // Fails unless all len bytes lie in one range that phys_ptr() searches, which leaves out the
    // overlay, warp and mask partitions; out is then left untouched.
    const uint8_t *p = phys_ptr(addr, len);
    if (!p)
        return false;
    memcpy(out, p, len);
    return true;
}
