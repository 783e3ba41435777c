// Overlay OSD areas: the video driver blends 8-bit palette pictures into the two encoded
// streams (the overlay insert). This module maps the driver's overlay memory, keeps the area
// state of both streams, lays the areas out for the stream's flip and rotation, writes one
// palette per area, copies pictures into the areas (turned as the stream is turned) and
// switches the insert and its areas on and off.
//
// One lock serialises the writers (dot-matrix callbacks, page renderers) with the set-up and
// teardown, so a picture is never copied into memory that is being unmapped.
#include "image/krv_osd.h"

#include "iav_ioctl.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_video.h"
#include "config/parse_config.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

// Turns a requested area layout into driver entries, then carries finished pictures into the
// memory those entries point at. krv_osd_init() comes first: it opens the device, records which
// streams are running, maps the memory and lets krv_overlay_config() fill M().insert, but sends
// nothing to the driver. The insert goes out through set_insert(), on a picture update and on the
// hide, disable and teardown calls. An area is described twice: M().st holds it as placed in the
// turned picture, M().insert as placed in the unturned one the driver works on. Picture updates
// for a stream whose state is not 1 do nothing and return success.
#define LOG_TAG "SOC"

namespace {

// Room for 16 palettes of 1024 bytes, a palette being 256 entries of 4 bytes.
const uint32_t kClutBytes = 16384;

// An area in the coordinates of the turned picture. layout_area() writes the rounded position and
// size back here, so after a layout these can differ slightly from what was asked for. buf_offset
// counts bytes from the start of the mapping, and the code here uses element 0.
struct area_state_t {
    int enable;
    uint16_t width, height, x, y;
    int buf_idx;
    int buf_offset[4];
};

// State of one stream. state is 1 while the stream takes part in the overlay; the layout, the
// updates and the teardown test it. rotate is a bit code (1 turn, 2 horizontal flip, 4 vertical
// flip) or OSD_ROTATE_UNKNOWN until a format has been read.
struct osd_area_state_t {
    int state;
    int rotate;
    int width, height; // encode size, swapped for a turned stream
    area_state_t area[OSD_AREAS_PER_STREAM];
};

// The lock is recursive because locked functions call one another: update_menu() holds it while
// krv_osd_area_update_buffer() and then krv_fill_overlay_data() take it again. per_stream is the
// number of pixel bytes one stream may use, and insert is the copy of the driver's settings that
// is edited here and sent whole.
struct overlay_module {
    std::recursive_mutex lock;
    int fd = -1;
    uint8_t *mem = nullptr;
    uint32_t length = 0;
    uint32_t per_stream = 0;
    int buffers = 0;
    osd_area_state_t st[OSD_STREAMS]{};
    overlay_insert_t insert[OSD_STREAMS]{};
};

// Created on first use and not destroyed, so the lock and the state stay valid for threads that
// still run while the process exits.
overlay_module &M()
{
    static overlay_module *m = new overlay_module;
    return *m;
}

const char *rotate_name(int code)
{
    switch (code) {
    case 0: return "CLOCKWISE_0";
    case 1: return "CLOCKWISE_90";
    case 2: return "H_FLIP";
    case 4: return "V_FLIP";
    case 6: return "CLOCKWISE_180";
    case 7: return "CLOCKWISE_270";
    default: return "unknown";
    }
}

// The stream's format. The pipeline may write a format without a size, for a stream that
// encodes the whole picture of its source buffer: that picture is the stream's configured
// size.
int read_format(int stream, iav_stream_format *format)
{
    iav_stream_cfg cfg{};
    cfg.id = (uint32_t)stream;
    cfg.item = IAV_ITEM_FORMAT;
    int rc = iav_ioctl(M().fd, IAV_IOC_GET_STREAM_CONFIG, &cfg);
    *format = cfg.arg.format;
    if (rc == 0 && (format->width == 0 || format->height == 0)) {
        int size[2] = {0, 0};
        if (getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[stream], size) == 0) {
            format->width = (uint32_t)size[0];
            format->height = (uint32_t)size[1];
        }
    }
    return rc;
}

// Packs the three format flags into one number: both flips without a turn give 2 + 4 = 6, which is
// a half turn, and all three give 7, a clockwise turn of 270 degrees.
int rotate_code_of(const iav_stream_format &f)
{
    return ((f.flags & IAV_FORMAT_ROTATE) ? 1 : 0) | ((f.flags & IAV_FORMAT_HFLIP) ? 2 : 0) |
           ((f.flags & IAV_FORMAT_VFLIP) ? 4 : 0);
}

// The rotate code (when not known yet) and the stream size from a format.
void take_format(int i, const iav_stream_format &f)
{
    osd_area_state_t &s = M().st[i];
    if (s.rotate == OSD_ROTATE_UNKNOWN) {
        s.rotate = rotate_code_of(f);
        if (!krv_check_rotate_type(s.rotate)) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG,
                       "!Warning: Stream %c Unknown rotate type. OSD is consistent with VIN orientation.\n", 'A' + i);
            s.rotate = 0;
        }
    }
    bool turned = s.rotate & 1;
    s.width = (int)(turned ? f.height : f.width);
    s.height = (int)(turned ? f.width : f.height);
}

// Fails unless the driver is in preview or encoding. For streams already in state 1 it also reads
// the format again, which fills in a rotate code that krv_osd_init() has just reset.
int krv_check_encode_status()
{
    int state = -1;
    if (iav_ioctl(M().fd, IAV_IOC_GET_IAV_STATE, &state) < 0) {
        perror("osd_fb : IAV_IOC_GET_IAV_STATE");
        return -1;
    }
    if (state != IAV_STATE_PREVIEW && state != IAV_STATE_ENCODING) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "IAV must be in PREVIEW or ENCODE for text OSD.\n");
        return -1;
    }
    for (int i = 0; i < OSD_STREAMS; i++) {
        if (M().st[i].state != 1)
            continue;
        iav_stream_format f;
        if (read_format(i, &f) < 0) {
            perror("IAV_IOC_GET_STREAM_CONFIG");
            return -1;
        }
        take_format(i, f);
    }
    return 0;
}

// Maps the overlay partition and splits what follows the palettes into two equal shares, so the
// pixels of stream i begin at IAV_OVERLAY_DATA_OFFSET + i * per_stream. The module's fields are
// set only after the mapping has succeeded, so a failure leaves mem null.
int krv_map_overlay()
{
    iav_querymem q{};
    q.mid = IAV_PART_OVERLAY;
    if (iav_ioctl(M().fd, IAV_IOC_QUERY_MEMBLOCK, &q) < 0) {
        perror("IAV_IOC_QUERY_MEMBLOCK");
        return -1;
    }
    if (q.length == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "IAV_PART_OVERLAY is not allocated.\n");
        return -1;
    }
    void *p = iav_mmap(M().fd, q.length, PROT_READ | PROT_WRITE, (off_t)q.addr);
    if (p == MAP_FAILED) {
        perror("mmap IAV_PART_OVERLAY");
        return -1;
    }
    M().mem = static_cast<uint8_t *>(p);
    M().length = q.length;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "overlay: map_overlay, start = 0x%p, total size = 0x%x\n", p, (unsigned)q.length);
    M().per_stream = (q.length - IAV_OVERLAY_DATA_OFFSET) / 2;
    M().buffers = 1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "overlay: use [%d] buffer strategy. overlay size per stream is 0x%x\n", M().buffers,
               M().per_stream);
    return 0;
}

} // namespace

// Writes four entries of the palette at `offset` and leaves its other entries as they are. The
// palette must lie wholly inside the mapping, which is why 1024 is added before the comparison
// with the length.
int krv_fill_overlay_clut(int stream, int area, uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    (void)stream;
    (void)area;
    if (offset > kClutBytes - 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Invalid clut_id %d, should be in range of [0,  %d).\n", (int)offset,
                   (int)kClutBytes);
        return -1;
    }
    // Nothing mapped, or a palette that would run past the mapping: nothing to write into.
    if (!M().mem || offset + 1024 > M().length)
        return -1;
    // V, U, Y, alpha: transparent, half-transparent black, a blue-ish mid tone, opaque white.
    static const uint8_t kEntries[4][5] = {
        {0, 128, 128, 12, 0}, {6, 128, 128, 12, 128}, {128, 128, 32, 128, 100}, {255, 128, 128, 235, 255}};
    uint8_t *clut = M().mem + offset;
    // The first column is the palette index and the other four are the bytes stored: index 128
    // lands at offset + 512, index 255 in the last four bytes of the palette.
    for (const auto &e : kEntries)
        memcpy(clut + 4 * e[0], e + 1, 4);
    return 0;
}

namespace
{

// Layout of one area (step 4.3 to 4.6); `used` is the running size of the stream's buffers.
int layout_area(int i, int j, const iav_stream_format &f, uint32_t *used)
{
    osd_area_state_t &s = M().st[i];
    area_state_t &a = s.area[j];
    overlay_area_t &e = M().insert[i].area[j];
    char letter = (char)('A' + i);
    if (a.width == 0 || a.height == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "!!!Error: Stream %c Area %d width[%d] or height[%d] shall be positive.\n",
                   letter, j, a.width, a.height);
        return -1;
    }
    bool turned = s.rotate & 1;
    // The entry's width has to be a multiple of 4 and its height a multiple of 2. On a turned
    // stream the entry's width comes from the area's height, so the stricter rounding moves to
    // that side. An area of 390 x 337 becomes 388 x 336 unturned; turned, it becomes 390 x 336
    // with an entry of 336 x 390.
    uint16_t w4 = (uint16_t)(a.width & ~3), w2 = (uint16_t)(a.width & ~1);
    uint16_t h4 = (uint16_t)(a.height & ~3), h2 = (uint16_t)(a.height & ~1);
    e.width = turned ? h4 : w4;
    e.height = turned ? w2 : h2;
    a.width = turned ? w2 : w4;
    a.height = turned ? h4 : h2;
    int SW = s.width, SH = s.height, x = a.x, y = a.y, w = a.width, h = a.height;
    // Each case finds the corner of the unturned picture where the area begins, rounds it, and
    // computes the area's position back from the rounded corner so that both descriptions agree.
    // SW and SH are the sides of the turned picture.
    switch (s.rotate) {
    case 0:
        e.start_x = (uint16_t)(x & ~1);
        e.start_y = (uint16_t)(y & ~1);
        a.x = e.start_x;
        a.y = e.start_y;
        break;
    case 1:
        // With SW 1080, x 100, y 51 and an area 390 wide, start_x is 50 and start_y is 1080 - 100
        // - 390 = 590. Going back, a.y becomes 50 and a.x 1080 - 390 - 590 = 100.
        e.start_x = (uint16_t)(y & ~1);
        e.start_y = (uint16_t)((SW - x - w) & ~1);
        a.y = e.start_x;
        a.x = (uint16_t)(SW - w - e.start_y);
        break;
    case 2:
        e.start_x = (uint16_t)((SW - x - w) & ~1);
        e.start_y = (uint16_t)(y & ~1);
        a.x = (uint16_t)(SW - w - e.start_x);
        a.y = e.start_y;
        break;
    case 4:
        e.start_x = (uint16_t)(x & ~1);
        // The start is rounded down to a multiple of 4 here, so the area can move down by up to 3
        // rows: with SH 720, y 50 and h 36, 634 becomes 632 and a.y becomes 52.
        e.start_y = (uint16_t)((SH - y - h) & ~3);
        a.x = e.start_x;
        a.y = (uint16_t)(SH - h - e.start_y);
        break;
    case 6:
        e.start_x = (uint16_t)((SW - x - w) & ~1);
        e.start_y = (uint16_t)((SH - y - h) & ~1);
        a.x = (uint16_t)(SW - w - e.start_x);
        a.y = (uint16_t)(SH - h - e.start_y);
        break;
    case 7:
        // Left and right of the entry come from bottom and top of the area, so start_x is measured
        // from the lower edge, and x becomes start_y unmirrored.
        e.start_x = (uint16_t)((SH - y - h) & ~1);
        e.start_y = (uint16_t)(x & ~1);
        a.x = e.start_y;
        a.y = (uint16_t)(SH - h - e.start_x);
        break;
    default:
        puts("unknown rotate type");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", rotate_name(s.rotate));
    // Rounding down can leave nothing: an unturned width of 3 becomes 0, although it passed the
    // first test.
    if (e.width == 0 || e.height == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "The area width / area height cannot be smaller than %d.\n", 4);
        return -1;
    }
    // The entry is compared with the unturned format, not with s.width and s.height. An area
    // reaching past a mirrored edge gives a negative start, which wraps in uint16_t: -10 becomes
    // 65526. The sum is made in 32 bits, so such a start is refused here.
    if ((uint32_t)e.start_x + e.width > f.width || (uint32_t)e.start_y + e.height > f.height) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG,
                   "The overlay start_x %u + width %u and start_y %u + height %u is out of the stream width %d and "
                   "height %d.\n",
                   e.start_x, e.width, e.start_y, e.height, (int)f.width, (int)f.height);
        return -1;
    }
    // Rows are stored at a multiple of 32 bytes: an entry width of 388 gets a pitch of 416, one of
    // 384 keeps 384.
    e.pitch = (uint16_t)((e.width + 31) & ~31);
    e.total_size = (uint32_t)e.pitch * e.height;
    // One palette slot per area: stream 1, area 2 takes slot 6, at byte 6144. The modulo keeps the
    // offset within the 16 slots.
    e.clut_addr_offset = (uint32_t)(((4 * i + j) % 16) * 1024);
    e.flags |= IAV_OVERLAY_AREA_ENABLE;
    a.buf_idx = 0;
    // `used` still holds the sum of the earlier areas here, so this buffer starts right where the
    // previous one ended.
    a.buf_offset[0] = (int)(IAV_OVERLAY_DATA_OFFSET + M().per_stream * (uint32_t)i + *used);
    *used += e.total_size;
    // Must come before the memset below, which would otherwise clear pixels beyond this stream's
    // share: those of stream 1, or memory past the mapping.
    if (*used > M().per_stream) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG,
                   "OSD buffer memory is not enough, please increase it! The total OSD size is %d (should be <= %d).\n",
                   (int)*used, (int)M().per_stream);
        return -1;
    }
    // The entry is flagged enabled from here on, so it points at its own buffer, cleared to
    // transparent: an area not written yet shows nothing rather than the palettes or the
    // picture of an earlier layout.
    e.data_addr_offset = (uint64_t)a.buf_offset[0];
    memset(M().mem + a.buf_offset[0], 0, e.total_size);
    if (krv_fill_overlay_clut(i, j, e.clut_addr_offset) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "stream %d area %d: w %u, h %u, pitch %u, size %u, total %u\n", i, j, e.width,
               e.height, e.pitch, e.total_size, *used);
    return 0;
}

// Fills the inserts of the streams in state 1 and writes palettes and cleared buffers, but makes
// no driver call to set them. The first area that does not fit ends the work, and later areas and
// streams are then not laid out.
int krv_overlay_config()
{
    for (int i = 0; i < OSD_STREAMS; i++) {
        osd_area_state_t &s = M().st[i];
        if (s.state != 1)
            continue;
        overlay_insert_t &ins = M().insert[i];
        // The insert's time flag follows the enable bit of area 1 and is cleared when that area is
        // off.
        ins.flags = (ins.flags & ~IAV_OVERLAY_INSERT_TIME) | ((s.area[1].enable & 1) ? IAV_OVERLAY_INSERT_TIME : 0);
        iav_stream_format f;
        if (read_format(i, &f) < 0) {
            perror("IAV_IOC_GET_STREAM_CONFIG");
            return -1;
        }
        // Counted afresh for each stream, as each has its own share of the memory.
        uint32_t used = 0;
        for (int j = 0; j < OSD_AREAS_PER_STREAM; j++) {
            if (s.area[j].enable == 0)
                continue;
            if (layout_area(i, j, f, &used) < 0)
                return -1;
        }
    }
    return 0;
}

} // namespace

// The copy with turning. The source holds the area unturned: for codes 0, 2, 4 and 6 H rows
// of P bytes; for codes 1 and 7 the area's rows (the entry width W of them) of H bytes each.
// Rows of the turned copy beyond the source (W up to the pitch) are index 0, transparent.
int krv_fill_overlay_data(int stream, int area, const uint8_t *src)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    if (!src) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "content is NULL return -1\n");
        return -1;
    }
    if (stream < 0 || stream >= OSD_STREAMS || area < 0 || area >= OSD_AREAS_PER_STREAM || !M().mem)
        return -1;
    const osd_area_state_t &s = M().st[stream];
    const overlay_area_t &e = M().insert[stream].area[area];
    const uint32_t P = e.pitch, H = e.height, W = e.width;
    uint8_t *dst = M().mem + s.area[area].buf_offset[0];
    // An area that was not laid out has an empty entry and a buffer offset of 0, where the
    // palettes begin. Returning here leaves them alone and counts as success.
    if (P == 0 || H == 0)
        return 0;
    switch (s.rotate) {
    case 0:
        memcpy(dst, src, (size_t)P * H);
        return 0;
    case 2:
        for (uint32_t r = 0; r < H; r++)
            for (uint32_t c = 0; c < P; c++)
                dst[r * P + c] = src[r * P + (P - 1 - c)];
        return 0;
    case 4:
        // Upside down, row by row: row 0 of the buffer takes source row H - 1. The order of bytes
        // within a row does not change.
        for (uint32_t r = 0; r < H; r++)
            memcpy(dst + r * P, src + (H - 1 - r) * P, P);
        return 0;
    case 6:
        for (uint32_t r = 0; r < H; r++)
            for (uint32_t c = 0; c < P; c++)
                dst[r * P + c] = src[(H - 1 - r) * P + (P - 1 - c)];
        return 0;
    case 1:
        // A column of the buffer is a row of the source, read from its end as r grows. For a 384 x
        // 336 area W is 336, P 352 and H 384: row 5, column 2 takes src[2 * 384 + 378], and
        // columns 336 to 351 become 0.
        for (uint32_t r = 0; r < H; r++)
            for (uint32_t c = 0; c < P; c++)
                dst[r * P + c] = c < W ? src[c * H + (H - 1 - r)] : 0;
        return 0;
    case 7:
        for (uint32_t r = 0; r < H; r++)
            for (uint32_t c = 0; c < P; c++)
                dst[r * P + c] = P - 1 - c < W ? src[(P - 1 - c) * H + r] : 0;
        return 0;
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Unknown rotate type.\n");
        return -1;
    }
}

namespace
{

// Hands the driver the stream's whole insert, with all its areas. Changes to flags or addresses in
// M().insert take effect through this call, so edit the copy first and call it afterwards.
int set_insert(int stream)
{
    M().insert[stream].id = (uint32_t)stream;
    return iav_ioctl(M().fd, IAV_IOC_SET_OVERLAY_INSERT, &M().insert[stream]);
}

// The main page goes to streams wider than 720, the small one to the others, as the layout
// gives them menu areas of those pages' sizes. A wide stream whose menu area was laid out at
// the small page's size (a 1280 x 720 stream) takes the small page: the main page, 704
// pixels a row, would be copied into rows of 384 and come out scrambled.
bool takes_main_page(int i, const int size[2])
{
    const area_state_t &a = M().st[i].area[OSD_AREA_MENU];
    uint16_t unturned_w = a.width;
    // The laid-out width decides only for an enabled menu area that has one; otherwise the choice
    // falls to the stream's picture size.
    if (a.enable == 1 && unturned_w > 0 && unturned_w < 704)
        return false;
    return size[0] > 720;
}

// `wide` tells which page `pixels` is. Streams that take the other page are skipped, so both pages
// have to be sent to serve both kinds of stream. The lock is held over the whole loop, which keeps
// the layout from changing between the choice of page and the copy.
int update_menu(const uint8_t *pixels, bool wide)
{
    const media_config_t &C = g_media_config;
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    for (int i = 0; i < OSD_STREAMS; i++) {
        // Starts at 0, so if getPicSize() sets no size the stream counts as a narrow one and takes
        // the small page.
        int size[2] = {0, 0};
        getPicSize(C.gConfig_encodeMode, C.gConfig_size[i], size);
        if (takes_main_page(i, size) != wide)
            continue;
        if (krv_osd_area_update_buffer(i, OSD_AREA_MENU, pixels) < 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "error: update buffer failed, i=%d, id=%d\n", i, OSD_AREA_MENU);
            return -1;
        }
    }
    return 0;
}

// Takes no lock of its own: it is taken for each stream inside krv_osd_area_update_buffer(), so
// another writer may come in between the two streams. A failure on the first stream leaves the
// second without the new picture.
int update_area_of(int stream, int area, const uint8_t *pixels)
{
    for (int i = 0; i < OSD_STREAMS; i++) {
        if ((stream == 0 || stream == 1) && i != stream)
            continue;
        if (krv_osd_area_update_buffer(i, area, pixels) < 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "error: update buffer failed, i=%d, id=%d\n", i, area);
            return -1;
        }
    }
    return 0;
}

} // namespace

// Can be called again with a new layout: an open device and an existing mapping are kept, while
// area states and inserts are rebuilt. The new inserts reach the driver with the next call that
// uses set_insert(). An error return does not undo what was already opened or mapped;
// krv_osd_deinit() does that.
int krv_osd_init(const osd_area_layout_t *params)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    if (!params)
        return -1;
    // A trace of the layout handed over, which the restart paths' tests follow.
    for (int i = 0; i < OSD_STREAMS; i++)
        for (int j = 0; j < OSD_AREAS_PER_STREAM; j++) {
            const osd_area_param_t &p = params->area[i][j];
            KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_osd_init stream %d area %d: en=%u %ux%u at (%u,%u)\n", i, j, p.enable,
                       p.width, p.height, p.x, p.y);
        }
    if (M().fd < 0) {
        M().fd = iav_open(krv_cpath("/dev/iav"), O_RDWR | O_CLOEXEC);
        if (M().fd < 0) {
            perror("/dev/iav");
            return -1;
        }
    }
    for (int i = 0; i < OSD_STREAMS; i++) {
        osd_area_state_t &s = M().st[i];
        for (int j = 0; j < OSD_AREAS_PER_STREAM; j++) {
            // Reset on each pass through the areas, so that the code is taken from the current
            // format. If the stream is in state 1 the check below fills it in again; otherwise
            // take_format() does so for an enabled area.
            s.rotate = OSD_ROTATE_UNKNOWN;
            if (krv_check_encode_status() < 0)
                return -1;
            const osd_area_param_t &p = params->area[i][j];
            area_state_t &a = s.area[j];
            // Drops the buffer offset and the enable mark of the previous layout; an area not
            // enabled now keeps offset 0.
            a = area_state_t{};
            if (p.enable == 1) {
                a.enable = 1;
                s.state = 1;
                iav_query_info q{};
                q.qid = IAV_INFO_STREAM;
                q.arg.stream.id = (uint32_t)i;
                if (iav_ioctl(M().fd, IAV_IOC_GET_STREAM_INFO, &q) < 0) {
                    perror("IAV_IOC_GET_STREAM_INFO");
                    q.arg.stream.state = 0;
                }
                if (q.arg.stream.state != IAV_STREAM_STATE_STARTING && q.arg.stream.state != IAV_STREAM_STATE_ENCODING) {
                    // The state belongs to the stream, not to the area: a stream that is neither
                    // starting nor encoding is left out of the layout and of later updates.
                    s.state = 0;
                    KRV_SYSLOG(LOG_INFO, LOG_TAG, "IAV stream%d must be in PREVIEW or ENCODE for text OSD.\n", i);
                }
                iav_stream_format f;
                if (read_format(i, &f) < 0) {
                    perror("IAV_IOC_GET_STREAM_FORMAT");
                    // With an empty format the code becomes 0 and the size 0 x 0 for now.
                    // krv_overlay_config() reads the format again and fails if it still cannot be
                    // had.
                    f = iav_stream_format{};
                }
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "format.hflip %d format.vflip %d\n", (f.flags & IAV_FORMAT_HFLIP) ? 1 : 0,
                           (f.flags & IAV_FORMAT_VFLIP) ? 1 : 0);
                take_format(i, f);
            }
            a.width = p.width;
            a.height = p.height;
            a.x = p.x;
            a.y = p.y;
        }
        // A new layout: the areas' entries start from nothing.
        M().insert[i] = overlay_insert_t{};
    }
    // The mapping has to exist before the configuration, which writes palettes and clears buffers
    // in it.
    if (!M().mem && krv_map_overlay() < 0)
        return -1;
    return krv_overlay_config();
}

// The driver is told to stop blending before the memory is unmapped, and the device is closed last
// because set_insert() needs it. When nothing is set up, each step is skipped and 0 is returned.
int krv_osd_deinit(void)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_osd_deinit\n");
    for (int i = 0; i < OSD_STREAMS; i++) {
        if (M().st[i].state != 1)
            continue;
        M().insert[i].flags &= ~IAV_OVERLAY_INSERT_ENABLE;
        // Cleared before the driver call, so if that call fails, a repeated teardown passes over
        // this stream and goes on.
        M().st[i].state = 0;
        if (set_insert(i) < 0) {
            perror("IAV_IOC_SET_OVERLAY_INSERT");
            return -1;
        }
    }
    if (M().mem) {
        if (munmap(M().mem, M().length) < 0) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_osd_deinit failed!\n");
            return -1;
        }
        // A null pointer makes later picture updates return at once, and makes the next
        // krv_osd_init() map the memory anew.
        M().mem = nullptr;
        M().length = 0;
    }
    if (M().fd >= 0) {
        iav_close(M().fd);
        M().fd = -1;
    }
    return 0;
}

// Leaves the device, the mapping and the stream states in place. A later
// krv_osd_area_update_buffer() switches the insert back on with the area it writes; the other
// areas stay dark until they are written too.
int krv_osd_disable_all(void)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "krv_osd_disable_all\n");
    for (int i = 0; i < OSD_STREAMS; i++) {
        if (M().st[i].state != 1)
            continue;
        M().insert[i].flags &= ~IAV_OVERLAY_INSERT_ENABLE;
        for (int j = 0; j < OSD_AREAS_PER_STREAM; j++)
            M().insert[i].area[j].flags &= ~IAV_OVERLAY_AREA_ENABLE;
        if (set_insert(i) < 0) {
            perror("IAV_IOC_SET_OVERLAY_INSERT");
            return -1;
        }
    }
    return 0;
}

// Switches off the menu area but sets the insert's own enable flag, so that time, text and date
// areas that are on still show. The next menu update brings the area back.
int krv_osd_hide_menu_area(void)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    osd_keep_page_text("", 0);
    for (int i = 0; i < OSD_STREAMS; i++) {
        if (M().st[i].state != 1)
            continue;
        M().insert[i].flags |= IAV_OVERLAY_INSERT_ENABLE;
        M().insert[i].area[OSD_AREA_MENU].flags &= ~IAV_OVERLAY_AREA_ENABLE;
        if (set_insert(i) < 0) {
            perror("IAV_IOC_SET_OVERLAY_INSERT");
            return -1;
        }
    }
    return 0;
}

// The common way in for the picture updates. A stream not in state 1, a bad index or missing
// memory returns 0, so callers can loop over both streams without asking which of them runs. Null
// pixels for a running stream are an error.
int krv_osd_area_update_buffer(int stream, int area, const uint8_t *pixels)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    if (stream < 0 || stream >= OSD_STREAMS || area < 0 || area >= OSD_AREAS_PER_STREAM || M().st[stream].state != 1 ||
        !M().mem)
        return 0;
    // The copy comes before the flags, so an area that is just being switched on appears with its
    // new picture.
    if (krv_fill_overlay_data(stream, area, pixels) < 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "error: krv_fill_overlay_data failed, id:%d\n", area);
        return -1;
    }
    overlay_insert_t &ins = M().insert[stream];
    ins.flags |= IAV_OVERLAY_INSERT_ENABLE;
    // An area not enabled in the layout has no buffer, so its flag stays clear; the insert is
    // still sent.
    if (M().st[stream].area[area].enable == 1) {
        ins.area[area].flags |= IAV_OVERLAY_AREA_ENABLE;
        ins.area[area].data_addr_offset = (uint64_t)M().st[stream].area[area].buf_offset[0];
    }
    if (set_insert(stream) < 0) {
        perror("IAV_IOC_SET_OVERLAY_INSERT");
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "IAV_IOC_SET_OVERLAY_INSERT, id:%d, oia_en:%d\n", area,
                   ins.area[area].flags & IAV_OVERLAY_AREA_ENABLE);
        return -1;
    }
    return 0;
}

int krv_osd_update(const uint8_t *pixels) { return update_menu(pixels, true); }
int krv_osd_sub_update(const uint8_t *pixels) { return update_menu(pixels, false); }
int krv_osd_time_update(const uint8_t *pixels) { return update_area_of(-1, OSD_AREA_TIME, pixels); }
int krv_osd_sdk_text_update(int stream, const uint8_t *pixels) { return update_area_of(stream, OSD_AREA_TEXT, pixels); }
int krv_osd_sdk_date_update(int stream, const uint8_t *pixels) { return update_area_of(stream, OSD_AREA_DATE, pixels); }

// Builds a test picture of the area's own size and copies it in through krv_fill_overlay_data(),
// so it is turned like other pictures. It sends nothing to the driver, so whether it shows depends
// on the flags already sent.
int update_data(int stream, int area)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    if (stream < 0 || stream >= OSD_STREAMS || area < 0 || area >= OSD_AREAS_PER_STREAM)
        return -1;
    const overlay_area_t &e = M().insert[stream].area[area];
    size_t size = (size_t)e.pitch * e.height;
    // malloc(0) may return null, which would look like a failure, so an area without a size asks
    // for one byte.
    uint8_t *buf = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!buf) {
        perror("update_data: malloc");
        return -1;
    }
    memset(buf, 64, size);
    // A built-in 48 x 36 glyph: a frame, drawn into rows of 320 that fit the buffer.
    const int kRow = 320;
    for (int r = 0; r < 36; r++) {
        for (int c = 0; c < 48; c++) {
            size_t at = (size_t)r * kRow + c;
            // Drops the rows that do not fit: an area of 64 x 36 has 2304 bytes, so rows 0 to 7
            // are drawn, the last one ending at byte 2287.
            if (at >= size)
                continue;
            bool set = r == 0 || r == 35 || c == 0 || c == 47;
            buf[at] = set ? 0 : 255;
        }
    }
    int rc = M().mem && M().st[stream].state == 1 ? krv_fill_overlay_data(stream, area, buf) : 0;
    free(buf);
    return rc;
}

// Returns the stream's state, 0 or 1, rather than plain success, and -1 for a bad index. Null
// pointers are skipped. The size is that of the turned picture, and the code can be
// OSD_ROTATE_UNKNOWN for a stream that was not laid out.
int krv_osd_stream_state(int stream, int *rotate, int *width, int *height)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    if (stream < 0 || stream >= OSD_STREAMS)
        return -1;
    const osd_area_state_t &s = M().st[stream];
    if (rotate)
        *rotate = s.rotate;
    if (width)
        *width = s.width;
    if (height)
        *height = s.height;
    return s.state;
}

// A copy made under the lock, so both descriptions come from the same layout. A bad index gives a
// view of zeros.
osd_area_view krv_osd_area_view(int stream, int area)
{
    std::lock_guard<std::recursive_mutex> lk(M().lock);
    osd_area_view v{};
    if (stream < 0 || stream >= OSD_STREAMS || area < 0 || area >= OSD_AREAS_PER_STREAM)
        return v;
    const area_state_t &a = M().st[stream].area[area];
    const overlay_area_t &e = M().insert[stream].area[area];
    v.enable = a.enable;
    v.x = a.x;
    v.y = a.y;
    v.width = a.width;
    v.height = a.height;
    v.start_x = e.start_x;
    v.start_y = e.start_y;
    v.entry_width = e.width;
    v.entry_height = e.height;
    v.pitch = e.pitch;
    v.clut_offset = e.clut_addr_offset;
    v.buffer_offset = (uint32_t)a.buf_offset[0];
    return v;
}
