// The simulated driver's on-screen display: the overlay inserts of the streams over the
// overlay partition, the privacy mask of the channels over the mask partition, the channel
// information, memory layout, warp information and encode-mode query the mask set-up reads,
// and the blending of both into the pictures the encoder threads draw.
//
// Overlay: an insert with bit 0 of its flags set shows each area entry with bit 0 set: the
// area's pixel buffer (8-bit indices, `pitch` bytes a row) through its palette (256 entries
// of V, U, Y, alpha at the palette offset), blended by alpha over the picture at start x, y.
// Privacy mask: after an apply, every set cell of the channel's mask (one bit per cell of
// `kMaskUnit` x `kMaskUnit` main-buffer pixels, least significant bit first, `kMaskPitch`
// bytes a row) is painted in the Y, U, V of the channel's configuration while it is enabled.
#include "iavsim_internal.h"
#include "iavsim_phys.h"
#include "iavsim_picture.h"

#include "png_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace iavsim {

namespace {

// Stores the overlay inserts and privacy masks that requests set, and paints them into the encoder
// threads' pictures. The handlers check a record and keep it in the state behind O(), under the
// driver's lock; pixels, palettes and mask bits stay in the memory partitions and are read at
// blending time. A mask takes two steps: configuring fills `cfg`, and applying copies it to
// `applied`, which osd_blend() shows. osd_blend() copies the settings under the lock and paints
// without it, the mask first and the overlays on top.
const uint8_t kMaskUnit = 8;
const uint16_t kMaskPitch = 64; // 3840 / 8 cells, 60 bytes, rounded up to 32
const uint32_t kMaskRows = 2160 / kMaskUnit;
const uint32_t kMaskChanStride = 20480; // channel 1's mask starts here
// 64 x 270 = 17,280 bytes, which is below the channel stride of 20,480, so the masks of channels 0
// and 1 do not overlap.
const uint32_t kMaskSize = kMaskPitch * kMaskRows;

// One channel's mask settings: `cfg` is what was last configured, and `applies` counts how often
// it was put into effect.
struct pmask {
    iav_privacy_mask cfg{};
    bool configured = false;
    iav_privacy_mask applied{}; // what the pictures show
    uint32_t applies = 0;
};

struct osd_state {
    overlay_insert_t insert[IAV_MAX_ENCODE_STREAMS]{};
    uint32_t inserts = 0;
    pmask mask[IAV_MAX_CHANNELS];
};

// Created at first use and never destroyed, so encoder threads can still reach it while the
// process exits. Use it with the driver's lock held.
osd_state &O()
{
    static osd_state *s = new osd_state;
    return *s;
}

// The main buffer's size of channel 0 (what the mask covers).
void main_buffer_size(uint32_t *w, uint32_t *h)
{
    // The body in effect, not the configured one. A zero width or height is replaced on its own,
    // by 1920 or 1080.
    const iav_buf_body &b = drv().applied[0][0];
    *w = b.out_size.width ? b.out_size.width : 1920;
    *h = b.out_size.height ? b.out_size.height : 1080;
}

// Whether an area's pixels and palette lie inside the overlay partition. The end is computed in 64
// bits, so a large offset cannot wrap round and look small. The palette must start on a multiple
// of its own size and end before the pixel data region; total_size must be exactly pitch x height.
bool area_fits(const overlay_area_t &a)
{
    uint64_t end = a.data_addr_offset + (uint64_t)a.pitch * a.height;
    return a.width > 0 && a.height > 0 && a.pitch >= a.width && a.total_size == (uint32_t)a.pitch * a.height &&
           a.data_addr_offset >= IAV_OVERLAY_DATA_OFFSET && end <= IAVSIM_OVERLAY_SIZE &&
           a.clut_addr_offset <= IAV_OVERLAY_DATA_OFFSET - IAV_OVERLAY_CLUT_SIZE &&
           a.clut_addr_offset % IAV_OVERLAY_CLUT_SIZE == 0;
}

int set_overlay_insert(uintptr_t arg)
{
    const overlay_insert_t *r = record<overlay_insert_t>(arg);
    if (!r)
        return EFAULT;
    if (!valid_stream(r->id))
        return EINVAL;
    if (drv().state != IAV_STATE_PREVIEW && drv().state != IAV_STATE_ENCODING)
        return EPERM;
    // A disabled insert is stored without looking at its areas, so an overlay can be switched off
    // whatever they hold.
    if (r->flags & IAV_OVERLAY_INSERT_ENABLE) {
        const iav_stream_format f = stream_item(r->id, IAV_ITEM_FORMAT).arg.format;
        for (const overlay_area_t &a : r->area) {
            if (!(a.flags & IAV_OVERLAY_AREA_ENABLE))
                continue;
            if (!area_fits(a))
                return EINVAL;
            // With a 1920 wide stream, an area at x 1900 may be 20 wide but not 21. If the format
            // has no size yet the test is skipped, and blend_area() cuts the area at the picture's
            // edge.
            if (f.width && f.height && ((uint32_t)a.start_x + a.width > f.width || (uint32_t)a.start_y + a.height > f.height))
                return EINVAL;
        }
    }
    // Replaces the stream's whole insert; areas of the former one are not merged in.
    O().insert[r->id] = *r;
    O().inserts++;
    return 0;
}

std::string describe_insert(uintptr_t arg)
{
    const overlay_insert_t *r = record<overlay_insert_t>(arg);
    if (!r)
        return std::string();
    std::string s = fmt(" stream=%u enable=%u", r->id, r->flags & IAV_OVERLAY_INSERT_ENABLE);
    for (int i = 0; i < 4; i++) {
        const overlay_area_t &a = r->area[i];
        if (a.flags & IAV_OVERLAY_AREA_ENABLE)
            s += fmt(" area%d=%ux%u@%u,%u", i, a.width, a.height, a.start_x, a.start_y);
    }
    return s;
}

int mem_layout_info(uintptr_t arg)
{
    iav_mem_layout_info *m = record<iav_mem_layout_info>(arg);
    if (!m)
        return EFAULT;
    *m = iav_mem_layout_info{};
    // Channel 0 gets offset 0 and channel 1 gets 20,480; entries of channels not in use stay zero.
    for (uint32_t c = 0; c < drv().resource.chan_num && c < 2; c++) {
        m->chan[c].mask_offset = c * kMaskChanStride;
        m->chan[c].mask_size = kMaskSize;
    }
    return 0;
}

int warp_info(uintptr_t arg)
{
    iav_warp_info *w = record<iav_warp_info>(arg);
    if (!w)
        return EFAULT;
    if (w->chan_id >= IAV_MAX_CHANNELS)
        return EINVAL;
    memset(w->info, 0, sizeof w->info); // no channel warps
    return 0;
}

std::string describe_chan(uintptr_t arg)
{
    const iav_warp_info *w = record<iav_warp_info>(arg);
    return w ? fmt(" chan=%u", w->chan_id) : std::string();
}

int enc_mode_query(uintptr_t arg)
{
    iav_enc_mode_cap *q = record<iav_enc_mode_cap>(arg);
    if (!q)
        return EFAULT;
    q->encode_mode = drv().resource.encode_mode;
    return 0;
}

// Blends one overlay area: luma per pixel, chroma per 2 x 2 block from its top-left pixel.
void blend_area(picture &p, const overlay_area_t &a, const uint8_t *mem)
{
    const uint8_t *clut = mem + a.clut_addr_offset;
    const uint8_t *data = mem + a.data_addr_offset;
    // Cuts the area at the right and bottom edges. An area that starts beyond the picture gives
    // empty loops.
    int x1 = std::min<int>(a.start_x + a.width, p.width), y1 = std::min<int>(a.start_y + a.height, p.height);
    int cw = p.width / 2;
    for (int y = a.start_y; y < y1; y++) {
        const uint8_t *row = data + (size_t)(y - a.start_y) * a.pitch;
        for (int x = a.start_x; x < x1; x++) {
            // Palette entries are 4 bytes, so index 5 reads bytes 20 to 23 as V, U, Y and alpha.
            const uint8_t *e = clut + 4 * row[x - a.start_x];
            unsigned alpha = e[3];
            if (alpha == 0)
                continue;
            uint8_t &Y = p.y[(size_t)y * p.width + x];
            // Alpha 255 gives the palette's value and 0 was skipped above. For example, palette
            // luma 235 at alpha 128 over 16 gives (235 x 128 + 16 x 127) / 255 = 125.
            Y = (uint8_t)((e[2] * alpha + Y * (255 - alpha)) / 255);
            // Only pixels with even x and y write chroma, so each 2 x 2 block is blended once and
            // not four times.
            if ((x & 1) == 0 && (y & 1) == 0) {
                size_t c = (size_t)(y / 2) * cw + x / 2;
                p.u[c] = (uint8_t)((e[1] * alpha + p.u[c] * (255 - alpha)) / 255);
                p.v[c] = (uint8_t)((e[0] * alpha + p.v[c] * (255 - alpha)) / 255);
            }
        }
    }
}

// Maps each picture pixel to a mask cell through main-buffer coordinates, so one mask fits streams
// of every size. `mw` and `mh` are the main buffer's size.
void blend_mask(picture &p, const iav_privacy_mask &m, const uint8_t *mask, uint32_t mw, uint32_t mh)
{
    int cw = p.width / 2;
    for (int y = 0; y < p.height; y++) {
        uint32_t row = (uint32_t)((uint64_t)y * mh / p.height) / kMaskUnit;
        // Rows only grow with y, so no later line can be covered either.
        if (row >= kMaskRows)
            break;
        const uint8_t *bits = mask + (size_t)row * kMaskPitch;
        for (int x = 0; x < p.width; x++) {
            // In a 640 wide picture of a 3840 wide buffer, x 100 becomes 600 and cell 75, which is
            // bit 3 of byte 9.
            uint32_t cell = (uint32_t)((uint64_t)x * mw / p.width) / kMaskUnit;
            if (cell / 8 >= kMaskPitch || !(bits[cell / 8] & (1u << (cell % 8))))
                continue;
            p.y[(size_t)y * p.width + x] = m.y;
            if ((x & 1) == 0 && (y & 1) == 0) {
                p.u[(size_t)(y / 2) * cw + x / 2] = m.u;
                p.v[(size_t)(y / 2) * cw + x / 2] = m.v;
            }
        }
    }
}

} // namespace

int osd_channel_info(iav_query_info *q)
{
    iav_chan_info *c = reinterpret_cast<iav_chan_info *>(q->arg.words);
    // The channel is read from the same words the answer is written to, and is checked against the
    // configured channel count.
    if (c->chan_id >= drv().resource.chan_num)
        return EINVAL;
    c->mask_unit = kMaskUnit;
    memset(c->reserved, 0, sizeof c->reserved);
    c->mask_pitch = kMaskPitch;
    return 0;
}

int osd_get_privacy_mask(iav_video_proc *v)
{
    iav_privacy_mask *m = reinterpret_cast<iav_privacy_mask *>(v->arg.raw);
    if (m->chan_id >= drv().resource.chan_num)
        return EINVAL;
    // The stored record replaces the caller's, and that of a channel never configured holds id 0,
    // so the requested id is kept and put back.
    uint8_t chan = m->chan_id;
    *m = O().mask[chan].cfg;
    m->chan_id = chan;
    return 0;
}

int osd_cfg_privacy_mask(const iav_video_proc *v)
{
    const iav_privacy_mask *m = reinterpret_cast<const iav_privacy_mask *>(v->arg.raw);
    if (m->chan_id >= drv().resource.chan_num)
        return EINVAL;
    if (drv().state != IAV_STATE_PREVIEW && drv().state != IAV_STATE_ENCODING)
        return EPERM;
    // The pictures do not change yet; osd_apply_privacy_mask() puts this into effect.
    O().mask[m->chan_id].cfg = *m;
    O().mask[m->chan_id].configured = true;
    return 0;
}

int osd_apply_privacy_mask(uint32_t chan_map)
{
    // The shift leaves only bits past the configured channels: with one channel, map 0x2 leaves 1
    // and is refused. Nothing is applied unless the whole map is valid.
    if (chan_map == 0 || (chan_map >> drv().resource.chan_num) != 0)
        return EINVAL;
    for (uint32_t c = 0; c < IAV_MAX_CHANNELS; c++) {
        if (chan_map & (1u << c)) {
            O().mask[c].applied = O().mask[c].cfg;
            O().mask[c].applies++;
        }
    }
    return 0;
}

void osd_reset()
{
    O() = osd_state{};
}

void osd_blend(uint32_t stream, picture &p)
{
    overlay_insert_t ins;
    iav_privacy_mask m;
    uint32_t mw, mh;
    {
        // The lock covers only the copies, so handlers do not wait while a picture is painted, and
        // the painting works on one consistent set of settings.
        IAVSIM_LOCKED;
        if (stream >= IAV_MAX_ENCODE_STREAMS)
            return;
        ins = O().insert[stream];
        // Every stream shows channel 0's mask.
        m = O().mask[0].applied;
        main_buffer_size(&mw, &mh);
    }
    // Painted before the overlays, so overlay text or images remain visible over a masked region.
    if (m.enable) {
        if (const uint8_t *mask = phys_fixed_mem(IAV_PART_MASK))
            blend_mask(p, m, mask, mw, mh);
    }
    if (!(ins.flags & IAV_OVERLAY_INSERT_ENABLE))
        return;
    const uint8_t *mem = phys_fixed_mem(IAV_PART_OVERLAY);
    if (!mem)
        return;
    for (const overlay_area_t &a : ins.area)
        if ((a.flags & IAV_OVERLAY_AREA_ENABLE) && area_fits(a))
            blend_area(p, a, mem);
}

void register_osd_requests()
{
    iavsim_register(IAV_IOC_SET_OVERLAY_INSERT, "IAV_IOC_SET_OVERLAY_INSERT", set_overlay_insert, describe_insert);
    iavsim_register(IAV_IOC_QUERY_MEM_LAYOUT_INFO, "IAV_IOC_QUERY_MEM_LAYOUT_INFO", mem_layout_info, nullptr);
    iavsim_register(IAV_IOC_GET_WARP_INFO, "IAV_IOC_GET_WARP_INFO", warp_info, describe_chan);
    iavsim_register(IAV_IOC_QUERY_ENC_MODE_CAP, "IAV_IOC_QUERY_ENC_MODE_CAP", enc_mode_query, nullptr);
}

} // namespace iavsim

using namespace iavsim;

overlay_insert_t iavsim_overlay_insert(int stream)
{
    IAVSIM_LOCKED;
    return stream >= 0 && stream < IAV_MAX_ENCODE_STREAMS ? O().insert[stream] : overlay_insert_t{};
}

bool iavsim_overlay_read(uint32_t offset, void *out, size_t len)
{
    const uint8_t *mem = phys_fixed_mem(IAV_PART_OVERLAY);
    // The offset is compared first, because the subtraction would wrap for an offset past the end;
    // the length is then checked against what remains.
    if (!mem || offset > IAVSIM_OVERLAY_SIZE || len > IAVSIM_OVERLAY_SIZE - offset)
        return false;
    memcpy(out, mem + offset, len);
    return true;
}

iavsim_privacy_mask_state iavsim_privacy_mask(int chan)
{
    IAVSIM_LOCKED;
    iavsim_privacy_mask_state s{};
    if (chan < 0 || chan >= IAV_MAX_CHANNELS)
        return s;
    s.cfg = O().mask[chan].cfg;
    s.configured = O().mask[chan].configured;
    s.applied = O().mask[chan].applied;
    s.applies = O().mask[chan].applies;
    return s;
}

bool iavsim_mask_bit(int chan, uint32_t row, uint32_t cell)
{
    const uint8_t *mask = phys_fixed_mem(IAV_PART_MASK);
    // Only two masks are laid out in the partition, so higher channels read as unset, as does a
    // cell or row outside the mask.
    if (!mask || chan < 0 || chan > 1 || row >= kMaskRows || cell / 8 >= kMaskPitch)
        return false;
    return mask[chan * kMaskChanStride + row * kMaskPitch + cell / 8] & (1u << (cell % 8));
}

int iavsim_overlay_write_png(int stream, int width, int height, const std::string &path)
{
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return -1;
    picture p;
    // Odd sizes are rounded down, 101 to 100, so that each chroma sample covers a full 2 x 2
    // block.
    picture_alloc(p, width & ~1, height & ~1);
    // Mid grey in all three planes is a neutral background on which both dark and light overlays
    // show.
    std::fill(p.y.begin(), p.y.end(), 128);
    std::fill(p.u.begin(), p.u.end(), 128);
    std::fill(p.v.begin(), p.v.end(), 128);
    // Uses the same blending as the encoder threads, so the applied privacy mask appears in the
    // image as well.
    osd_blend((uint32_t)stream, p);
    std::vector<uint8_t> rgb((size_t)p.width * p.height * 3);
    for (int y = 0; y < p.height; y++) {
        for (int x = 0; x < p.width; x++) {
            double Y = p.y[(size_t)y * p.width + x], U = p.u[(size_t)(y / 2) * (p.width / 2) + x / 2] - 128.0,
                   V = p.v[(size_t)(y / 2) * (p.width / 2) + x / 2] - 128.0;
            double c[3] = {Y + 1.402 * V, Y - 0.344 * U - 0.714 * V, Y + 1.772 * U};
            // Saturated colours can leave the 0 to 255 range after conversion, and the cast needs
            // a value within it.
            for (int k = 0; k < 3; k++)
                rgb[((size_t)y * p.width + x) * 3 + k] = (uint8_t)std::clamp(c[k], 0.0, 255.0);
        }
    }
    return png_write_rgb(path, (unsigned)p.width, (unsigned)p.height, rgb);
}

int iavsim_mask_write_png(int chan, const std::string &path)
{
    // One pixel per cell, 512 x 270, not scaled to the buffer. The width is the full pitch of 64 x
    // 8 cells, including the padding past the 480 cells of a 3840 wide buffer.
    std::vector<uint8_t> grey((size_t)kMaskPitch * 8 * kMaskRows);
    for (uint32_t r = 0; r < kMaskRows; r++)
        for (uint32_t c = 0; c < kMaskPitch * 8u; c++)
            grey[(size_t)r * kMaskPitch * 8 + c] = iavsim_mask_bit(chan, r, c) ? 255 : 0;
    return png_write_grey(path, kMaskPitch * 8, kMaskRows, grey);
}
