// Tracking-box drawing: while person tracking runs, the boxes around the detected people are
// painted by the video driver's privacy mask, one bit per cell over the main source buffer,
// all set cells in one colour. The module sets the mask machinery up once, draws box
// outlines into channel 0's mask, wipes it and hands the mask configuration to the driver.
//
// The boxes come from the outside tracker: outlines are kept within the channel's mask rows
// and pitch, and the wipe within the pitch and the mask's size.
#include "image/krv_osd.h"

#include "iav_ioctl.h"
#include "krv_log.h"
#include "krv_path.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// Turns tracker boxes into bits of a driver-owned bitmap mapped into this process. Set-up reads
// the channel's geometry, maps the mask and warp partitions and derives the scales that take a box
// to mask cells. A draw converts the box, ORs its outline into the mapping, configures the colour
// and issues the apply; a wipe zeroes the rows and goes through the same two driver steps. One
// module record holds the descriptor, mappings and channel state, and the public calls take its
// lock. Draw and wipe return -1 until set-up has succeeded, and again after a reset.
#define LOG_TAG "SOC"

namespace {

const int kChannels = 1;
// The word is read by byte offset from the system resource record. When the bit is set,
// read_channel swaps the buffer width and height in its scale divisors.
const uint64_t kRotateBit = 1ull << 51; // of the channel's 64-bit word at 616 + 188 x channel

struct channel_t {
    uint32_t vin_w = 0, vin_h = 0;
    uint32_t fps = 0;
    uint8_t unit = 0;
    uint16_t pitch = 0;
    bool rotated = false;
    uint32_t MW = 0, MH = 0;
    int32_t OX = 0, OY = 0, IW = 0, IH = 0;
    // SX and SY are sensor pixels per mask cell. ZX and ZY are sensor pixels per buffer pixel,
    // multiplied by the unit, so users divide by the unit again.
    float SX = 0, SY = 0, ZX = 0, ZY = 0;
    // Both in bytes; the offset counts from the start of the mapped mask partition, not from the
    // channel's first row.
    uint32_t mask_offset = 0, mask_size = 0;
    iav_privacy_mask pm{};
    // Set by the first draw. While it is 0, a wipe fetches the driver's present colour instead of
    // sending the zeros in pm.
    int color_given = 0;
    // 1 after a wipe, so repeated wipes return early; each accepted draw sets it back to 0.
    int cleared = 0;
    uint8_t warp[IAV_WARP_INFO_KEEP]{};
    bool warped = false;
};

// In mask cells once to_cells has made it. It may reach outside the mask, because clipping happens
// while the bytes are written.
struct rect_t {
    int x, y, w, h;
};

typedef int (*lens_fn)(void);

struct mask_module {
    std::mutex lock;
    bool ready = false;
    int fd = -1;
    std::vector<channel_t> ch;
    uint32_t max_fps = 0;
    uint8_t *mask = nullptr;
    uint32_t mask_len = 0;
    uint8_t *warp = nullptr;
    uint32_t warp_len = 0;
    void *dewarp = nullptr;
    void *lens_init_pm_table = nullptr, *lens_point_to_pm = nullptr, *lens_rect_to_pm = nullptr;
    uint32_t encode_mode = 0;
    iav_apply_video_proc apply{};
};

// The record is allocated once and not destroyed, so its mutex stays usable while the process
// exits. The static's initialisation is thread-safe.
mask_module &T()
{
    static mask_module *m = new mask_module;
    return *m;
}

// Asks the driver for the partition's address and length, then maps it read-write. The outputs are
// written only on success, so a null pointer still means unmapped and a later set-up can try
// again.
int map_part(uint32_t id, uint8_t **out, uint32_t *len, const char *missing)
{
    iav_querymem q{};
    q.mid = id;
    if (iav_ioctl(T().fd, IAV_IOC_QUERY_MEMBLOCK, &q) < 0) {
        perror("IAV_IOC_QUERY_MEMBLOCK");
        return -1;
    }
    if (q.length == 0) {
        puts(missing);
        return -1;
    }
    void *p = iav_mmap(T().fd, q.length, PROT_READ | PROT_WRITE, (off_t)q.addr);
    if (p == MAP_FAILED) {
        perror("mmap");
        return -1;
    }
    *out = static_cast<uint8_t *>(p);
    *len = q.length;
    return 0;
}

int map_privacymask()
{
    mask_module &m = T();
    // A mapping left by an earlier set-up that failed further on is reused rather than mapped
    // twice.
    if (!m.mask && map_part(IAV_PART_MASK, &m.mask, &m.mask_len, "IAV_PART_MASK is not allocated.") < 0)
        return -1;
    printf("map_privacymask: start = %p, total size = 0x%x\n", (void *)m.mask, m.mask_len);
    iav_mem_layout_info layout{};
    if (iav_ioctl(m.fd, IAV_IOC_QUERY_MEM_LAYOUT_INFO, &layout) < 0) {
        perror("IAV_IOC_QUERY_MEM_LAYOUT_INFO");
        return -1;
    }
    for (int c = 0; c < kChannels && c < 2; c++) {
        m.ch[c].mask_offset = layout.chan[c].mask_offset;
        m.ch[c].mask_size = layout.chan[c].mask_size;
        if (m.ch[c].mask_size)
            printf("Channel %d: mask size = 0x%x, mask offset = 0x%x!\n", c, m.ch[c].mask_size, m.ch[c].mask_offset);
    }
    return 0;
}

// Queries that fail are only logged, leaving the zeroed defaults in place; the scale code and its
// users therefore have to cope with zero sizes.
void read_channel(int c, const iav_system_resource &res)
{
    mask_module &m = T();
    channel_t &ch = m.ch[c];
    uint8_t vsrc = res.chan[c].vsrc_id;
    iav_vin_videoinfo_req vi{};
    vi.vsrc_id = vsrc;
    vi.info.info_index = IAV_VIN_INFO_ACTIVE;
    if (iav_ioctl(m.fd, IAV_IOC_VIN_GET_VIDEOINFO, &vi) < 0)
        perror("IAV_IOC_VIN_GET_VIDEOINFO");
    ch.vin_w = vi.info.width;
    ch.vin_h = vi.info.height;
    iav_vin_fps fps{};
    fps.vsrc_id = vsrc;
    if (iav_ioctl(m.fd, IAV_IOC_VIN_GET_FPS, &fps) < 0)
        perror("IAV_IOC_VIN_GET_FPS");
    ch.fps = fps.fps;
    // A running maximum over channels and repeated set-ups; only the reset returns it to 0.
    m.max_fps = std::max(m.max_fps, ch.fps);
    iav_enc_mode_cap mode{};
    mode.encode_mode = 0xFF;
    if (iav_ioctl(m.fd, IAV_IOC_QUERY_ENC_MODE_CAP, &mode) < 0)
        perror("IAV_IOC_QUERY_ENC_MODE_CAP");
    // 0xFF was stored before the query, so if it is still there no mode was reported and mode 0 is
    // assumed.
    m.encode_mode = mode.encode_mode == 0xFF ? 0 : mode.encode_mode;
    iav_query_info q{};
    q.qid = IAV_INFO_CHANNEL;
    iav_chan_info *info = reinterpret_cast<iav_chan_info *>(q.arg.words);
    info->chan_id = (uint8_t)c;
    if (iav_ioctl(m.fd, IAV_IOC_QUERY_INFO, &q) < 0)
        perror("IAV_IOC_QUERY_INFO");
    ch.unit = info->mask_unit;
    ch.pitch = info->mask_pitch;
    uint64_t word = 0;
    // Copied with memcpy because the offset need not be 8-byte aligned for every channel (616 +
    // 188 = 804 for channel 1) and the record is not an array of 64-bit words.
    memcpy(&word, reinterpret_cast<const uint8_t *>(&res) + 616 + 188 * c, sizeof word);
    ch.rotated = (word & kRotateBit) != 0;
    iav_video_proc vp{};
    vp.cid = IAV_VIDEO_PROC_BUFFER;
    vp.arg.buf.chan_id = (uint8_t)c;
    vp.arg.buf.buf_id = m.encode_mode == 1 ? 6 : 0;
    if (iav_ioctl(m.fd, IAV_IOC_GET_VIDEO_PROC, &vp) < 0)
        perror("IAV_IOC_GET_VIDEO_PROC");
    const iav_buf_body &b = vp.arg.buf.body;
    ch.MW = b.out_size.width;
    ch.MH = b.out_size.height;
    ch.OX = (int32_t)b.input.x;
    ch.OY = (int32_t)b.input.y;
    ch.IW = (int32_t)b.input.width;
    ch.IH = (int32_t)b.input.height;
    float u = ch.unit;
    // A zero buffer size becomes 1 so that the divisions below stay finite.
    float mw = ch.MW ? (float)ch.MW : 1.0f, mh = ch.MH ? (float)ch.MH : 1.0f;
    if (!ch.rotated) {
        // With a 3840-wide sensor, a 1920-wide buffer fed by the full width and a unit of 4, SX
        // and ZX are both 3840 / 1920 x 4 = 8.
        ch.SX = (float)ch.vin_w / mw * u;
        ch.SY = (float)ch.vin_h / mh * u;
        ch.ZX = (float)ch.IW / mw * u;
        ch.ZY = (float)ch.IH / mh * u;
    } else {
        ch.SX = (float)ch.vin_w / mh * u;
        ch.SY = (float)ch.vin_h / mw * u;
        ch.ZX = (float)ch.IW / mh * u;
        ch.ZY = (float)ch.IH / mw * u;
    }
}

// Must run after read_channel, which sets the encode mode tested here. In mode 1 the library is
// not needed, so its absence cannot fail the set-up.
int setup_dewarp()
{
    mask_module &m = T();
    if (m.encode_mode == 1) {
        m.ch[0].warped = false;
        return 0;
    }
    if (!m.dewarp) {
        m.dewarp = dlopen(krv_cpath("/usr/lib/libdewarp.so.2"), RTLD_NOW);
        if (!m.dewarp) {
            puts("Can not load dewarp library.");
            return -1;
        }
        m.lens_init_pm_table = dlsym(m.dewarp, "lens_init_pm_table");
        m.lens_point_to_pm = dlsym(m.dewarp, "lens_point_to_pm");
        m.lens_rect_to_pm = dlsym(m.dewarp, "lens_rect_to_pm");
    }
    for (int c = 0; c < kChannels; c++) {
        iav_warp_info w{};
        w.chan_id = (uint32_t)c;
        if (iav_ioctl(m.fd, IAV_IOC_GET_WARP_INFO, &w) < 0)
            perror("IAV_IOC_GET_WARP_INFO");
        memcpy(m.ch[c].warp, w.info, sizeof m.ch[c].warp);
        m.ch[c].warped = m.ch[c].warp[0] != 0;
    }
    return 0;
}

// The caller holds the lock. After a failure the descriptor and any mappings are kept and reused
// by the next attempt, while the channel records are rebuilt from scratch.
int init_locked()
{
    mask_module &m = T();
    if (m.ready)
        return 0;
    if (m.fd < 0) {
        m.fd = iav_open(krv_cpath("/dev/iav"), O_RDWR | O_CLOEXEC);
        if (m.fd < 0) {
            perror("/dev/iav");
            return -1;
        }
    }
    // Has to come before read_channel and map_privacymask, which both write into these elements.
    m.ch.assign(kChannels, channel_t{});
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (iav_ioctl(m.fd, IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        perror("IAV_IOC_GET_SYSTEM_RESOURCE");
    for (int c = 0; c < kChannels; c++)
        read_channel(c, res);
    if (map_privacymask() < 0) {
        puts("map privacy mask failed ");
        return -1;
    }
    if (!m.warp && map_part(IAV_PART_WARP, &m.warp, &m.warp_len, "IAV_PART_WARP is not allocated.") < 0) {
        puts("map Warp failed ");
        return -1;
    }
    if (setup_dewarp() < 0)
        return -1;
    m.apply = iav_apply_video_proc{};
    m.apply.reserved[IAV_APPLY_PRIVACY_MASK_WORD] = 1;
    // Set last, so draw and wipe refuse to work on a half-finished set-up.
    m.ready = true;
    return 0;
}

// Box to mask cells, single precision, truncated toward zero.
rect_t to_cells(const channel_t &ch, const track_box_t &b)
{
    float u = ch.unit ? (float)ch.unit : 1.0f;
    float sx = ch.SX != 0 ? ch.SX : 1.0f, sy = ch.SY != 0 ? ch.SY : 1.0f;
    rect_t r;
    // Scales to sensor pixels, adds the input window's origin, then divides by the cell size. With
    // ZX = SX = 8, unit 4 and OX = 0, x = 400 gives 400 x 8 / 4 = 800, and 800 / 8 = cell 100.
    r.x = (int)(((float)b.x * ch.ZX / u + (float)ch.OX) / sx);
    r.y = (int)(((float)b.y * ch.ZY / u + (float)ch.OY) / sy);
    // A size takes no origin offset. If the unit was 0, ZX is 0 and the width becomes 0, which
    // makes fill_outline skip the box.
    r.w = (int)((float)b.w * ch.ZX / u / sx);
    r.h = (int)((float)b.h * ch.ZY / u / sy);
    return r;
}

// Mask rows that lie inside the channel's mask.
int mask_rows(const channel_t &ch)
{
    // Rounds down, so a partial last row is not counted; a zero pitch gives no rows instead of a
    // division by zero.
    return ch.pitch ? (int)(ch.mask_size / ch.pitch) : 0;
}

// Sets bytes [from, to] of a mask row to `value` | existing, within the pitch.
void or_byte(uint8_t *row, int pitch, int at, uint8_t value)
{
    // OR keeps the cells of boxes drawn earlier, so outlines pile up until the next wipe.
    if (at >= 0 && at < pitch)
        row[at] |= value;
}

void or_span(uint8_t *row, int pitch, int from, int to)
{
    for (int k = std::max(from, 0); k <= to && k < pitch; k++)
        row[k] = 0xFF;
}

// The outline: full spans on the first 11 and the last 10 rows, side bands in between.
void fill_outline(const channel_t &ch, const rect_t &r)
{
    mask_module &m = T();
    const int pitch = ch.pitch, rows = mask_rows(ch);
    // The whole channel area must fit in the mapping, which lets the loop check only row and
    // pitch. The sum is done in 64 bits so that it cannot wrap.
    if (pitch <= 0 || rows <= 0 || r.w <= 0 || r.h <= 0 ||
        (uint64_t)ch.mask_offset + (uint64_t)rows * pitch > m.mask_len)
        return;
    // Byte columns, eight cells each: s and e hold the left and right edges, il and ir the inner
    // ends of the side bands, 10 cells in. For x = 20 and w = 101 they are 2, 15, 3 and 13.
    const int s = r.x / 8, e = (r.x + r.w) / 8, il = (r.x + 10) / 8, ir = (r.x + r.w - 10) / 8;
    const int sb = r.x % 8, eb = (r.x + r.w) % 8;
    // Bit 0 is the leftmost cell of a byte. x = 20 gives sb = 4 and head 0xF0, cells 20 to 23; a
    // right edge at 121 gives eb = 1 and tail 0x01, cell 120. A negative sb uses the full byte, as
    // the box then starts left of the mask.
    const uint8_t head = (uint8_t)(0xFF << (sb < 0 ? 0 : sb)), tail = (uint8_t)(eb > 0 ? (1u << eb) - 1 : 0);
    for (int k = 0; k < r.h; k++) {
        int y = r.y + k;
        if (y < 0 || y >= rows)
            continue;
        uint8_t *row = m.mask + ch.mask_offset + (size_t)y * pitch;
        // Boxes up to 21 rows high meet this test on every row and come out solid.
        if (k <= 10 || k >= r.h - 10) {
            or_span(row, pitch, s + 1, e - 1);
            or_byte(row, pitch, s, head);
            // With eb = 0 the box ends exactly on a byte boundary, so byte e already lies outside
            // it.
            if (eb)
                or_byte(row, pitch, e, tail);
            continue;
        }
        // The side bands need room: a box spanning fewer than two bytes gets none, and the right
        // band is added only from four bytes up.
        if (e - s >= 2) {
            or_span(row, pitch, s + 1, il - 1);
            or_byte(row, pitch, s, head);
            if (eb)
                or_byte(row, pitch, il, tail);
        }
        if (e - s >= 4) {
            or_span(row, pitch, ir + 1, e - 1);
            or_byte(row, pitch, ir, head);
            if (eb)
                or_byte(row, pitch, e, tail);
        }
    }
}

// Hands the channel's privacy-mask record to the driver and marks the channel for the apply.
int configure(int c)
{
    mask_module &m = T();
    m.apply.reserved[IAV_APPLY_PRIVACY_MASK_WORD + 1] |= 1u << c;
    iav_video_proc vp{};
    vp.cid = IAV_VIDEO_PROC_PRIVACY_MASK;
    iav_privacy_mask pm = m.ch[c].pm;
    pm.chan_id = (uint8_t)c;
    pm.enable = 1;
    memcpy(vp.arg.raw, &pm, sizeof pm);
    if (iav_ioctl(m.fd, IAV_IOC_CFG_VIDEO_PROC, &vp) < 0) {
        perror("IAV_IOC_CFG_VIDEO_PROC");
        return -1;
    }
    return 0;
}

// The outline of one box (in mask cells) into channel 0's mask, then its configuration.
int multi_chan_fill_pm_mem(const rect_t &r)
{
    fill_outline(T().ch[0], r);
    return configure(0);
}

int apply()
{
    int rc = iav_ioctl(T().fd, IAV_IOC_APPLY_VIDEO_PROC, &T().apply);
    if (rc < 0)
        perror("IAV_IOC_APPLY_VIDEO_PROC");
    return rc < 0 ? -1 : 0;
}

} // namespace

int track_box_mask_init(void)
{
    std::lock_guard<std::mutex> lk(T().lock);
    return init_locked();
}

// Returns -1 before set-up or for a null box. A failed configuration is only logged, so the result
// is that of the apply.
int track_box_mask_draw(const track_box_t *box)
{
    std::lock_guard<std::mutex> lk(T().lock);
    mask_module &m = T();
    if (!m.ready || !box)
        return -1;
    channel_t &ch = m.ch[0];
    uint8_t y = 130, u = 100, v = 100;
    if (box->kind == 0) {
        y = 50;
        u = 100;
        v = 200;
    } else if (box->kind == 2) {
        y = 50;
        u = 200;
        v = 100;
    }
    // The colour belongs to the whole mask, so the latest box also recolours outlines still
    // standing from earlier draws.
    ch.pm.y = y;
    ch.pm.u = u;
    ch.pm.v = v;
    ch.color_given = 1;
    ch.cleared = 0;
    if (multi_chan_fill_pm_mem(to_cells(ch, *box)) < 0)
        perror("multi_chan_fill_pm_mem");
    return apply();
}

int track_box_mask_clear(void)
{
    std::lock_guard<std::mutex> lk(T().lock);
    mask_module &m = T();
    if (!m.ready)
        return -1;
    channel_t &ch = m.ch[0];
    if (ch.cleared == 1)
        return 0;
    // Marked before the work is done, so a wipe whose driver calls fail is not repeated until
    // another draw.
    ch.cleared = 1;
    const int rows = mask_rows(ch);
    // Capped at the pitch so that a row's memset cannot run into the next row.
    const uint32_t bytes = std::min<uint32_t>(ch.MW / 8, ch.pitch);
    float u = ch.unit ? (float)ch.unit : 1.0f, sy = ch.SY != 0 ? ch.SY : 1.0f;
    if ((uint64_t)ch.mask_offset + (uint64_t)rows * ch.pitch <= m.mask_len) {
        for (uint32_t j = 0; j < ch.MH; j++) {
            int r = (int)(((float)j * ch.ZY / u + (float)ch.OY) / sy);
            if (r >= 0 && r < rows)
                memset(m.mask + ch.mask_offset + (size_t)r * ch.pitch, 0, bytes);
        }
    }
    bool configure_it = true;
    // Without a draw since set-up, pm holds zeros; the driver's colour is copied in so that
    // configuring does not replace it. If it cannot be read, the configuration is skipped but the
    // apply is still issued.
    if (!ch.color_given) {
        iav_video_proc vp{};
        vp.cid = IAV_VIDEO_PROC_PRIVACY_MASK;
        vp.arg.raw[0] = 0;
        if (iav_ioctl(m.fd, IAV_IOC_GET_VIDEO_PROC, &vp) < 0) {
            perror("IAV_IOC_GET_PRIVACY_MASK");
            configure_it = false;
        } else {
            const iav_privacy_mask *pm = reinterpret_cast<const iav_privacy_mask *>(vp.arg.raw);
            ch.pm.y = pm->y;
            ch.pm.u = pm->u;
            ch.pm.v = pm->v;
        }
    }
    // The mask stays enabled after a wipe; it simply has no cells set in the rows cleared.
    if (configure_it)
        configure(0);
    apply();
    return 0;
}

// Releases the mappings, descriptor and library under the lock, then clears the state so that a
// new set-up starts over. The lengths are zeroed only after munmap has used them.
void track_box_mask_reset(void)
{
    std::lock_guard<std::mutex> lk(T().lock);
    mask_module &m = T();
    if (m.mask)
        munmap(m.mask, m.mask_len);
    if (m.warp)
        munmap(m.warp, m.warp_len);
    if (m.fd >= 0)
        iav_close(m.fd);
    if (m.dewarp)
        dlclose(m.dewarp);
    m.ready = false;
    m.fd = -1;
    m.mask = m.warp = nullptr;
    m.mask_len = m.warp_len = 0;
    m.dewarp = nullptr;
    // Leaves no channel 0 to index, which is why draw and wipe test the ready flag first.
    m.ch.clear();
    m.max_fps = 0;
}
