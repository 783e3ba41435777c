// The simulated driver's encode-from-memory path as the transcode tool drives it: driver
// state, stream configurations and codec records kept per stream and echoed back, the
// memory parts, and raw encode: every fed NV12 picture is read from the simulated memory,
// scaled to each started stream's size and encoded with libavcodec. Nothing reads the
// streams back from the driver, so each one is written to $KRV_ROOT/sim/stream<N>.<codec>.
#include "iavsim_codec.h"
#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "iavsim_transcode.h"

#include "krv_path.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace iavsim {

namespace {

const size_t kItemSize = kTcStreamConfigSize - 8;

struct tc_stream {
    int state = IAV_STREAM_STATE_IDLE;
    std::map<uint32_t, std::array<uint8_t, kItemSize>> items;
    std::array<uint8_t, kTcCodecConfigSize> h264{};
    std::array<uint8_t, kTcCodecConfigSize> h265{};
    std::array<uint8_t, kTcMjpegConfigSize> mjpeg{};
    std::unique_ptr<sim_encoder> enc;
    FILE *out = nullptr;
    uint32_t encoded = 0;
    uint32_t length = 0; // pictures to encode, 0 = no limit
    uint32_t gop_n = 30; // a key frame every gop_n pictures
};

std::array<tc_stream, IAV_MAX_ENCODE_STREAMS> g_streams;

const uint8_t *item_of(const tc_stream &s, uint32_t item)
{
    auto it = s.items.find(item);
    return it == s.items.end() ? nullptr : it->second.data();
}

void finish(tc_stream &s)
{
    s.enc.reset();
    if (s.out)
        fclose(s.out);
    s.out = nullptr;
    s.state = IAV_STREAM_STATE_IDLE;
}

void finish_all()
{
    for (tc_stream &s : g_streams)
        finish(s);
}

bool any_encoding()
{
    for (const tc_stream &s : g_streams)
        if (s.state == IAV_STREAM_STATE_ENCODING)
            return true;
    return false;
}

const char *extension(uint32_t type)
{
    return type == IAV_STREAM_TYPE_H264 ? "h264" : type == IAV_STREAM_TYPE_H265 ? "h265" : "mjpeg";
}

// ---- driver state ----

int get_state(uintptr_t arg)
{
    int *state = record<int>(arg);
    if (!state)
        return EFAULT;
    *state = drv().state;
    return 0;
}

int enter_idle(uintptr_t arg)
{
    const uint32_t *flags = record<uint32_t>(arg);
    if (!flags)
        return EFAULT;
    if (!(*flags & 1))
        return EINVAL;
    finish_all();
    drv().state = IAV_STATE_IDLE;
    return 0;
}

int enable_preview(uintptr_t)
{
    if (drv().state != IAV_STATE_IDLE)
        return EPERM;
    drv().state = IAV_STATE_PREVIEW;
    return 0;
}

int query_info(uintptr_t arg)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 8);
    if (rd32(r, 0) != IAV_INFO_STREAM || id >= IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    wr32(r, 12, (uint32_t)g_streams[id].state);
    return 0;
}

std::string describe_query_info(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" info=%u stream=%u", rd32(r, 0), rd32(r, 8)) : std::string();
}

// ---- stream configurations and codec records ----

int get_stream_config(uintptr_t arg)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 0), item = rd32(r, 4);
    if (id >= IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    const uint8_t *held = item_of(g_streams[id], item);
    if (held)
        memcpy(r + 8, held, kItemSize);
    else
        memset(r + 8, 0, kItemSize);
    return 0;
}

int set_stream_config(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 0), item = rd32(r, 4);
    if (id >= IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    if (drv().state == IAV_STATE_INIT)
        return EPERM;
    tc_stream &s = g_streams[id];
    if (item == IAV_ITEM_FORMAT && s.state == IAV_STREAM_STATE_ENCODING)
        return EBUSY;
    std::array<uint8_t, kItemSize> data;
    memcpy(data.data(), r + 8, kItemSize);
    s.items[item] = data;
    if (item == IAV_ITEM_MJPEG_QUALITY && s.enc)
        s.enc->set_quality((int)rd32(r, 8));
    return 0;
}

std::string describe_stream_config(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return std::string();
    uint32_t item = rd32(r, 4);
    std::string t = fmt(" stream=%u item=0x%x", rd32(r, 0), item);
    const uint8_t *p = r + 8;
    if (item == IAV_ITEM_FORMAT)
        t += fmt(" type=%u size=%ux%u length=%u src=%u", rd32(p, 0), rd32(p, 12), rd32(p, 16), rd16(p, 20), p[22]);
    else if (item == IAV_ITEM_H264_RATE_CONTROL || item == IAV_ITEM_H265_RATE_CONTROL)
        t += fmt(" bitrate=%u qp_i=%u~%u qp_p=%u~%u qp_b=%u~%u qp_q=%u~%u", rd32(p, 4), p[9], p[10], p[11], p[12],
                 p[13], p[14], p[21], p[20]);
    return t;
}

template <size_t N> int get_codec(uintptr_t arg, std::array<uint8_t, N> tc_stream::*field)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 0);
    if (id >= IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    memcpy(r + 4, (g_streams[id].*field).data() + 4, N - 4);
    return 0;
}

template <size_t N> int set_codec(uintptr_t arg, std::array<uint8_t, N> tc_stream::*field)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 0);
    if (id >= IAV_MAX_ENCODE_STREAMS)
        return EINVAL;
    if (g_streams[id].state == IAV_STREAM_STATE_ENCODING)
        return EBUSY;
    memcpy((g_streams[id].*field).data(), r, N);
    return 0;
}

int get_h264(uintptr_t a) { return get_codec(a, &tc_stream::h264); }
int set_h264(uintptr_t a) { return set_codec(a, &tc_stream::h264); }
int get_h265(uintptr_t a) { return get_codec(a, &tc_stream::h265); }
int set_h265(uintptr_t a) { return set_codec(a, &tc_stream::h265); }
int get_mjpeg(uintptr_t a) { return get_codec(a, &tc_stream::mjpeg); }
int set_mjpeg(uintptr_t a) { return set_codec(a, &tc_stream::mjpeg); }

std::string describe_codec(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" stream=%u", rd32(r, 0)) : std::string();
}

// ---- memory ----

int query_memblock(uintptr_t arg)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = rd32(r, 8);
    uint64_t base = 0, size = 0;
    if (id == IAV_PART_BSB) {
        base = phys_bsb_addr();
        size = phys_bsb_size();
    } else if (!phys_anon_part(id, &base, &size)) {
        return EINVAL;
    }
    wr64(r, 16, base);
    wr64(r, 24, size);
    return 0;
}

std::string describe_memblock(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" part=%u", rd32(r, 8)) : std::string();
}

int alloc_anon(uintptr_t arg)
{
    uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    uint32_t id = 0;
    uint64_t base = 0;
    if (int err = phys_alloc_anon(rd64(r, 8), &id, &base))
        return err;
    wr32(r, 0, id);
    wr64(r, 16, base);
    return 0;
}

std::string describe_anon(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" size=0x%llx", (unsigned long long)rd64(r, 8)) : std::string();
}

// ---- encoding ----

bool open_stream(uint32_t id, tc_stream &s)
{
    const uint8_t *format = item_of(s, IAV_ITEM_FORMAT);
    if (!format)
        return false;
    codec_params p;
    p.type = (int)rd32(format, 0);
    p.width = (int)rd32(format, 12);
    p.height = (int)rd32(format, 16);
    s.length = rd16(format, 20);
    if (p.type != IAV_STREAM_TYPE_H264 && p.type != IAV_STREAM_TYPE_H265 && p.type != IAV_STREAM_TYPE_MJPEG)
        return false;
    if (p.type == IAV_STREAM_TYPE_MJPEG) {
        p.quality = s.mjpeg[5] ? s.mjpeg[5] : 50;
    } else {
        bool h264 = p.type == IAV_STREAM_TYPE_H264;
        const uint8_t *rc = item_of(s, h264 ? IAV_ITEM_H264_RATE_CONTROL : IAV_ITEM_H265_RATE_CONTROL);
        if (rc) {
            p.bitrate = rd32(rc, 4);
            if (rc[10] && rc[9] <= rc[10] && rc[10] <= 51) {
                p.qp_min = rc[9];
                p.qp_max = rc[10];
            }
        }
        const uint8_t *slices = item_of(s, h264 ? IAV_ITEM_H264_SLICES : IAV_ITEM_H264_SLICES + IAV_H265_ITEM_OFFSET);
        if (slices && slices[0])
            p.slices = slices[0];
        if (h264 && s.h264[9] == 2)
            p.profile = 2;
        uint16_t n = rd16(h264 ? s.h264.data() : s.h265.data(), 6);
        s.gop_n = n ? n : 30;
    }
    auto enc = std::make_unique<sim_encoder>();
    if (!enc->open(p))
        return false;
    std::string path = krv_sim_file(fmt("stream%u.%s", id, extension((uint32_t)p.type)));
    FILE *out = path.empty() ? nullptr : fopen(path.c_str(), "wb");
    if (!out)
        return false;
    s.enc = std::move(enc);
    s.out = out;
    s.encoded = 0;
    return true;
}

int start_encode(uintptr_t mask)
{
    driver &d = drv();
    if (d.state != IAV_STATE_PREVIEW && d.state != IAV_STATE_ENCODING)
        return EPERM;
    if (mask == 0 || (mask >> IAV_MAX_ENCODE_STREAMS) != 0)
        return EINVAL;
    for (uint32_t id = 0; id < IAV_MAX_ENCODE_STREAMS; id++) {
        if (!(mask & (1u << id)) || g_streams[id].state == IAV_STREAM_STATE_ENCODING)
            continue;
        if (!open_stream(id, g_streams[id]))
            return EINVAL;
        g_streams[id].state = IAV_STREAM_STATE_ENCODING;
    }
    d.state = IAV_STATE_ENCODING;
    return 0;
}

std::string describe_mask(uintptr_t mask)
{
    return fmt(" mask=0x%lx", (unsigned long)mask);
}

// Nearest-neighbour scaling of an NV12 picture into the encoder's planar picture.
void scale_nv12(const uint8_t *src, uint32_t pitch, uint32_t sw, uint32_t sh, picture &dst)
{
    const uint8_t *uv = src + (size_t)pitch * sh;
    for (int y = 0; y < dst.height; y++) {
        const uint8_t *row = src + (size_t)((uint64_t)y * sh / (uint32_t)dst.height) * pitch;
        for (int x = 0; x < dst.width; x++)
            dst.y[(size_t)y * dst.width + x] = row[(uint64_t)x * sw / (uint32_t)dst.width];
    }
    int cw = dst.width / 2, ch = dst.height / 2;
    for (int y = 0; y < ch; y++) {
        const uint8_t *row = uv + (size_t)((uint64_t)y * (sh / 2) / (uint32_t)ch) * pitch;
        for (int x = 0; x < cw; x++) {
            size_t sx = (size_t)((uint64_t)x * (sw / 2) / (uint32_t)cw) * 2;
            dst.u[(size_t)y * cw + x] = row[sx];
            dst.v[(size_t)y * cw + x] = row[sx + 1];
        }
    }
}

int set_raw_encode(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    if (!r)
        return EFAULT;
    if (!any_encoding())
        return EPERM;
    uint32_t size = rd32(r, 4);
    uint32_t pitch = rd16(r, 16);
    uint64_t addr = rd64(r, 56) + rd64(r, 32);
    if (pitch == 0 || size == 0 || (uint64_t)size * 2 % (3ull * pitch) != 0)
        return EINVAL;
    uint32_t height = (uint32_t)((uint64_t)size * 2 / (3ull * pitch));
    const uint8_t *pic = phys_ptr(addr, size);
    if (!pic || height < 2)
        return EINVAL;
    uint32_t width = 0, clip_h = 0;
    decode_clip_size(&width, &clip_h);
    if (width == 0 || width > pitch)
        width = pitch;
    for (tc_stream &s : g_streams) {
        if (s.state != IAV_STREAM_STATE_ENCODING || !s.enc || (s.length && s.encoded >= s.length))
            continue;
        const uint8_t *format = item_of(s, IAV_ITEM_FORMAT);
        picture p;
        picture_alloc(p, (int)rd32(format, 12), (int)rd32(format, 16));
        scale_nv12(pic, pitch, width, height, p);
        std::vector<uint8_t> out;
        bool key = false;
        if (!s.enc->encode(p, s.encoded % s.gop_n == 0, out, key))
            return EIO;
        fwrite(out.data(), 1, out.size(), s.out);
        fflush(s.out);
        s.encoded++;
    }
    return 0;
}

std::string describe_raw(uintptr_t arg)
{
    const uint8_t *r = record<uint8_t>(arg);
    return r ? fmt(" addr=0x%llx offset=0x%llx size=%u pitch=%u", (unsigned long long)rd64(r, 56),
                   (unsigned long long)rd64(r, 32), rd32(r, 4), rd16(r, 16))
             : std::string();
}

} // namespace

void rawenc_reset()
{
    finish_all();
    for (tc_stream &s : g_streams)
        s = tc_stream{};
}

void register_rawenc_requests()
{
    iavsim_register(kTcGetIavState, "IAV_IOC_GET_IAV_STATE", get_state, nullptr);
    iavsim_register(kTcEnterIdle, "IAV_IOC_ENTER_IDLE", enter_idle, nullptr);
    iavsim_register(kTcEnablePreview, "IAV_IOC_ENABLE_PREVIEW", enable_preview, nullptr);
    iavsim_register(kTcStartEncode, "IAV_IOC_START_ENCODE", start_encode, describe_mask);
    iavsim_register(kTcQueryInfo, "IAV_IOC_QUERY_INFO", query_info, describe_query_info);
    iavsim_register(kTcQueryMemblock, "IAV_IOC_QUERY_MEMBLOCK", query_memblock, describe_memblock);
    iavsim_register(kTcAllocAnonMemPart, "IAV_IOC_ALLOC_ANON_MEM_PART", alloc_anon, describe_anon);
    iavsim_register(kTcSetRawEncode, "IAV_IOC_SET_RAW_ENCODE", set_raw_encode, describe_raw);
    iavsim_register(kTcGetStreamConfig, "IAV_IOC_GET_STREAM_CONFIG", get_stream_config, describe_stream_config);
    iavsim_register(kTcSetStreamConfig, "IAV_IOC_SET_STREAM_CONFIG", set_stream_config, describe_stream_config);
    iavsim_register(kTcGetH264Config, "IAV_IOC_GET_H264_CONFIG", get_h264, describe_codec);
    iavsim_register(kTcSetH264Config, "IAV_IOC_SET_H264_CONFIG", set_h264, describe_codec);
    iavsim_register(kTcGetH265Config, "IAV_IOC_GET_H265_CONFIG", get_h265, describe_codec);
    iavsim_register(kTcSetH265Config, "IAV_IOC_SET_H265_CONFIG", set_h265, describe_codec);
    iavsim_register(kTcGetMjpegConfig, "IAV_IOC_GET_MJPEG_CONFIG", get_mjpeg, describe_codec);
    iavsim_register(kTcSetMjpegConfig, "IAV_IOC_SET_MJPEG_CONFIG", set_mjpeg, describe_codec);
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
    IAVSIM_LOCKED;
    phys_set_bsb_size(bytes);
}

bool iavsim_phys_read(uint64_t addr, void *out, size_t len)
{
    IAVSIM_LOCKED;
    const uint8_t *p = phys_ptr(addr, len);
    if (!p)
        return false;
    memcpy(out, p, len);
    return true;
}
