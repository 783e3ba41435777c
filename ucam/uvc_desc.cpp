// Format, frame and video-control class descriptors: the static tables the camera can offer,
// and the per-device lists built from them.
#include "uvc_desc.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "ucam_log.h"
#include "ugadget_ioctl.h"
#include "uvc_dev.h"
#include "uvc_ioctl.h"

// Puts the line number and function name in front of each message. The ## before __VA_ARGS__ drops
// the preceding comma, so a call with only a format string still compiles.
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// Descriptor subtypes of the video-streaming interface.
enum : uint8_t {
    // The subtype is byte 2 of a descriptor and decides how the rest is laid out. VS_COLORFORMAT
    // has a second role here: it ends the run of frames that belong to one format, and several
    // loops stop on it.
    VS_INPUT_HEADER = 0x01,
    VS_FORMAT_UNCOMPRESSED = 0x04,
    VS_FRAME_UNCOMPRESSED = 0x05,
    VS_FORMAT_MJPEG = 0x06,
    VS_FRAME_MJPEG = 0x07,
    VS_COLORFORMAT = 0x0D,
    VS_FORMAT_FRAME_BASED = 0x10,
    VS_FRAME_FRAME_BASED = 0x11,
    VS_FORMAT_H264 = 0x13,
    VS_FRAME_H264 = 0x14,
    VS_FORMAT_H264_SIMULCAST = 0x15,
};

// Tags for formats told apart by the first four GUID bytes in uvc_format_to_v4l2_fcc. They are
// compared with the fcc arguments of the bypass and default-format functions, so callers must pass
// these same codes.
constexpr uint32_t FCC_H265 = v4l2_fourcc('H', '2', '6', '5');
constexpr uint32_t FCC_IRL8 = v4l2_fourcc('I', 'R', 'L', '8');
constexpr uint32_t FCC_IR16 = v4l2_fourcc('I', 'R', '1', '6');
constexpr uint32_t FCC_IRMJ = v4l2_fourcc('I', 'R', 'M', 'J');

// The interval is in units of 100 ns, so it is 10000000 / fps: 60 fps gives 166666 and 30 fps
// gives 333333. The 7.5 fps row has to be looked up as 7.
struct rate_t {
    uint32_t fps;
    uint32_t interval;
};
// Rates offered, fastest first (7 stands for 7.5 fps).
constexpr rate_t kRates[] = {{60, 166666}, {50, 200000}, {30, 333333},  {25, 400000},
                             {24, 416666}, {20, 500000}, {15, 666666},  {10, 1000000},
                             {7, 1333333}, {5, 2000000}};
// The table must stay sorted from fastest to slowest. make_frame and set_uvc_frame_fps both take a
// contiguous run of rows and rely on a higher index meaning a slower rate.
constexpr int kRateCount = sizeof kRates / sizeof kRates[0];

struct wh_t {
    uint16_t w, h;
};
// Table order becomes frame order, and frame indexes are handed out in that order when a list is
// copied. 640x480 is therefore frame 1 wherever it is neither hidden nor filtered out. 1280x720
// precedes the larger sizes for the same reason.
constexpr wh_t kStdSizes[] = {
    {640, 480},   {160, 120},  {176, 144},  {320, 180},  {320, 240},  {352, 288},  {424, 240},
    {424, 320},   {480, 272},  {512, 288},  {640, 360},  {704, 576},  {720, 480},  {720, 576},
    {800, 448},   {800, 600},  {848, 480},  {960, 540},  {1024, 576}, {1024, 768}, {1280, 720},
    {1600, 896},  {1920, 1080}, {2560, 1440}, {3840, 2160}};
// NV12 sizes offered at both speeds. Four larger sizes are added to the SuperSpeed list alone in
// build_tables.
constexpr wh_t kNv12Sizes[] = {{640, 480}, {352, 288}, {480, 272}, {640, 360},
                               {704, 576}, {720, 480}, {720, 576}, {800, 600},
                               {960, 540}, {1024, 576}, {1280, 720}};

// Bytes 4 to 15 of the format GUID. The first four bytes are the format's own code, so make_format
// writes those at offset 5 and this tail at offset 9.
const uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Stores the low 16 bits in little-endian order and drops the rest, which lets put32 pass the
// whole value for its lower half. Writing byte by byte matters because many descriptor fields sit
// at odd offsets.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | (uint32_t)get16(p + 2) << 16; }

// Needs an exact match. A rate that is not listed falls back to the last row, 5 fps, so the result
// is a valid index in either case.
int rate_index(uint32_t fps)
{
    for (int i = 0; i < kRateCount; i++)
        if (kRates[i].fps == fps)
            return i;
    return kRateCount - 1;
}

bool is_format(uint8_t sub)
{
    return sub == VS_FORMAT_UNCOMPRESSED || sub == VS_FORMAT_MJPEG ||
           sub == VS_FORMAT_FRAME_BASED || sub == VS_FORMAT_H264 ||
           sub == VS_FORMAT_H264_SIMULCAST;
}
bool is_frame(uint8_t sub)
{
    return sub == VS_FRAME_UNCOMPRESSED || sub == VS_FRAME_MJPEG ||
           sub == VS_FRAME_FRAME_BASED || sub == VS_FRAME_H264;
}
// H.264 frame descriptors carry the width at byte 4, while the other kinds have a capabilities
// byte there and start the width at byte 5. The height follows two bytes after the width.
uint16_t frame_w(const uint8_t *f) { return get16(f + (f[2] == VS_FRAME_H264 ? 4 : 5)); }
uint16_t frame_h(const uint8_t *f) { return get16(f + (f[2] == VS_FRAME_H264 ? 6 : 7)); }

// Storage of the static descriptors: every frame gets room for the longest interval list.
std::deque<std::array<uint8_t, 96>> g_bytes;

// Adding to the end of a deque leaves references to existing elements valid, so the returned
// pointers can be kept in the tables. The longest descriptor is an H.264 frame with ten rates, 44
// + 4 * 10 = 84 bytes, which fits in 96.
uint8_t *new_desc()
{
    g_bytes.emplace_back();
    g_bytes.back().fill(0);
    return g_bytes.back().data();
}

// A frame descriptor offering every rate from `top` down to 5 fps.
uint8_t *make_frame(uint8_t sub, uint16_t w, uint16_t h, uint32_t top, uint8_t bpp = 16)
{
    // Bytes not written below stay zero. That includes the frame index in byte 3, which is
    // assigned only when the descriptor is copied into a device's list.
    uint8_t *f = new_desc();
    // With top = 30 the index is 2, so n is 10 - 2 = 8 and the rates run 30, 25, 24, 20, 15, 10,
    // 7.5 and 5.
    const int first = rate_index(top);
    const int n = kRateCount - first;
    const uint32_t min_rate = kRates[kRateCount - 1].fps, max_rate = kRates[first].fps;
    f[1] = 0x24;
    f[2] = sub;
    if (sub == VS_FRAME_H264) {
        f[0] = 44 + 4 * n;
        put16(f + 4, w);
        put16(f + 6, h);
        put16(f + 8, 1);  // wSARwidth
        put16(f + 10, 1); // wSARheight
        f[14] = 40;       // bLevelIDC
        put32(f + 17, 3); // bmSupportedUsages
        put32(f + 23, 2); // bmSVCCapabilities
        // The bit rates assume 16 bits per pixel whatever bpp was passed; bpp only affects the
        // buffer size of uncompressed frames. At 5 fps, 640x480 gives 5 * 640 * 480 * 16 =
        // 24576000.
        put32(f + 31, min_rate * w * h * 16);
        put32(f + 35, max_rate * w * h * 16);
        // The default rate is 30 fps when the frame reaches that rate, otherwise its fastest one.
        // A frame topping out at 60 gets 333333, and one topping out at 15 gets 666666.
        put32(f + 39, kRates[first].fps >= 30 ? 333333 : kRates[first].interval);
        f[43] = n;
        for (int i = 0; i < n; i++)
            put32(f + 44 + 4 * i, kRates[first + i].interval);
        return f;
    }
    f[0] = 26 + 4 * n;
    put16(f + 5, w);
    put16(f + 7, h);
    put32(f + 9, min_rate * w * h * 16);
    put32(f + 13, max_rate * w * h * 16);
    const uint32_t def = kRates[first].fps >= 30 ? 333333 : kRates[first].interval;
    // Frame-based descriptors have no buffer size field, so the default interval and the rate
    // count move up to bytes 17 and 21. Bytes 22 to 25 then hold the bytes per line, left at zero.
    // The interval list starts at byte 26 in both layouts.
    if (sub == VS_FRAME_FRAME_BASED) {
        put32(f + 17, def);
        f[21] = n;
    } else {
        // Buffer size in bytes for one picture: 640x480 takes 614400 at 16 bits per pixel and
        // 460800 at 12. MJPEG uses 16 regardless of bpp.
        put32(f + 17, (uint32_t)w * h * (sub == VS_FRAME_MJPEG ? 16 : bpp) / 8);
        put32(f + 21, def);
        f[25] = n;
    }
    for (int i = 0; i < n; i++)
        put32(f + 26 + 4 * i, kRates[first + i].interval);
    return f;
}

// Builds a template whose format index (byte 3) and frame count (byte 4) stay zero until
// uvc_copy_streaming_descriptors fills them in. guid4 is read only for uncompressed and
// frame-based formats, where it must supply four bytes; the other kinds may pass nullptr.
uint8_t *make_format(uint8_t sub, const char *guid4, uint8_t bpp, uint8_t variable)
{
    uint8_t *f = new_desc();
    f[1] = 0x24;
    f[2] = sub;
    if (sub == VS_FORMAT_MJPEG) {
        f[0] = 11;
        f[5] = 1; // bmFlags
        f[6] = 1; // bDefaultFrameIndex
        return f;
    }
    if (sub == VS_FORMAT_H264 || sub == VS_FORMAT_H264_SIMULCAST) {
        f[0] = 52;
        f[5] = 1;    // bDefaultFrameIndex
        f[6] = 1;    // bMaxCodecConfigDelay
        f[7] = 0x0E; // bmSupportedSliceModes
        f[8] = 0x0A; // bmSupportedSyncFrameTypes
        f[9] = 3;    // bResolutionScaling
        f[11] = 0x03; // bmSupportedRateControlModes
        // Macroblock rates by resolution count (1..4), grouped by scalability kind.
        put16(f + 12, 0x00F3); // one resolution, no scalability
        put16(f + 20, 0x00F3); // one resolution, temporal scalability
        // Each group has four 16-bit slots, starting at bytes 12 and 20. Simulcast also fills the
        // slots for two and three resolutions with twice and three times the first value (243,
        // 486, 729); the slot for four stays zero.
        if (sub == VS_FORMAT_H264_SIMULCAST) {
            put16(f + 14, 0x01E6);
            put16(f + 16, 0x02D9);
            put16(f + 22, 0x01E6);
            put16(f + 24, 0x02D9);
        }
        return f;
    }
    // The frame-based format is one byte longer because it ends with the variable-size flag at
    // byte 27.
    f[0] = sub == VS_FORMAT_UNCOMPRESSED ? 27 : 28;
    memcpy(f + 5, guid4, 4);
    memcpy(f + 9, kGuidTail, 12);
    f[21] = bpp;
    f[22] = 1;
    if (sub == VS_FORMAT_FRAME_BASED)
        f[27] = variable;
    return f;
}

// One colour-matching descriptor serves every frame list. It is copied into each device list, so
// its bytes are the same for every format.
uint8_t g_color[6] = {0x06, 0x24, 0x0D, 0x01, 0x01, 0x04};

using frame_list = std::vector<uvc_frame_attr_t>;

// Both bypass fields start with the same value. bypass is the working flag, and bypass_saved keeps
// the initial setting so that RESTORE can return to it.
void add_frame(frame_list &l, uint8_t *d, uint8_t bypass = 0) { l.push_back({d, bypass, bypass}); }
// The null entry ends every walk over a frame list, and the colour entry before it closes the
// format's block. Call this once, after the last add_frame, because loops do not look past the
// null.
void close_list(frame_list &l)
{
    l.push_back({g_color, 0, 0});
    l.push_back({nullptr, 0, 0});
}

// MJPEG, YUY2 and NV12 have separate lists per speed, while the H.264, H.265, infrared, 1.5 and
// simulcast lists are shared by both speeds. Configurations and streams share lists as well. A
// bypass flag changed through one table is therefore seen through every table that points to the
// same list.
struct tables {
    uint8_t *mjpeg, *yuy2, *nv12, *h264, *h265, *ir, *h264_150, *simulcast;
    frame_list f_mjpeg_hs, f_mjpeg_ss, f_yuy2_hs, f_yuy2_ss, f_nv12_hs, f_nv12_ss, f_h264,
        f_h265, f_ir, f_h264_150, f_simulcast;
    uint8_t *yuy2_800x600_hs = nullptr; // rewritten to the bulk or isochronous form
    std::array<uint8_t, 96> yuy2_800x600_bulk{}, yuy2_800x600_isoc{};
    std::vector<uvc_format_attr_t> hs_c1_s1, ss_c1_s1, hs_c1_s2, ss_c1_s2, hs_c2_s1, ss_c2_s1,
        hs_c2_s2, ss_c2_s2;
};

tables *g_t;
std::once_flag g_once;

// A process-wide cap applied while a device's streaming list is built. It takes effect only when
// all three fields are non-zero, so the zero-initialised state means no cap.
struct fps_limit_t {
    uint16_t width, height;
    uint32_t fps;
} g_limit;

// Builds everything in three steps: templates, then frame lists, then the format tables that point
// into those lists. The object is kept for the life of the process, since device structures hold
// pointers into it.
void build_tables()
{
    tables &t = *new tables();
    t.mjpeg = make_format(VS_FORMAT_MJPEG, nullptr, 0, 0);
    t.yuy2 = make_format(VS_FORMAT_UNCOMPRESSED, "YUY2", 16, 0);
    t.nv12 = make_format(VS_FORMAT_UNCOMPRESSED, "NV12", 12, 0);
    t.h264 = make_format(VS_FORMAT_FRAME_BASED, "H264", 16, 1);
    t.h265 = make_format(VS_FORMAT_FRAME_BASED, "H265", 16, 1);
    t.ir = make_format(VS_FORMAT_FRAME_BASED, "2\0\0\0", 8, 0);
    // The tail differs from kGuidTail, so bytes 9 to 20 written by make_format are replaced here.
    t.ir[9] = 0x02; // the infrared GUID: 32 00 00 00 02 00 10 00 80 00 00 AA 00 38 9B 71
    t.ir[10] = 0x00;
    t.ir[11] = 0x10;
    t.ir[12] = 0x00;
    t.ir[13] = 0x80;
    t.ir[14] = 0x00;
    t.ir[15] = 0x00;
    t.ir[16] = 0xAA;
    t.ir[17] = 0x00;
    t.ir[18] = 0x38;
    t.ir[19] = 0x9B;
    t.ir[20] = 0x71;
    t.h264_150 = make_format(VS_FORMAT_H264, nullptr, 0, 0);
    t.simulcast = make_format(VS_FORMAT_H264_SIMULCAST, nullptr, 0, 0);

    for (const wh_t &s : kStdSizes) {
        const bool big = s.w >= 2560;
        add_frame(t.f_mjpeg_hs, make_frame(VS_FRAME_MJPEG, s.w, s.h, big ? 30 : 60));
        add_frame(t.f_mjpeg_ss, make_frame(VS_FRAME_MJPEG, s.w, s.h, 60));
        // These rates keep YUY2 within what a high-speed isochronous endpoint can carry, 3 * 1024
        // bytes in each of 8000 microframes, or 24576000 bytes per second. 1280x720 at 10 fps
        // needs 18432000 and 1920x1080 at 5 fps needs 20736000.
        uint32_t hs = 30;
        if (s.w == 960 || s.w == 1024)
            hs = 15;
        else if (s.w == 1280)
            hs = 10;
        else if (s.w == 1600)
            hs = 7;
        else if (s.w >= 1920)
            hs = 5;
        // 800x600 at 30 fps would need 28800000 bytes per second, over the isochronous limit,
        // while 25 fps needs 24000000. The bulk variant made after this loop goes up to 30.
        uint8_t *y = make_frame(VS_FRAME_UNCOMPRESSED, s.w, s.h, hs == 30 && s.w == 800 && s.h == 600 ? 25 : hs);
        if (s.w == 800 && s.h == 600)
            t.yuy2_800x600_hs = y;
        // At 2560 and wider even 5 fps exceeds the high-speed isochronous limit (2560x1440 needs
        // 36864000 bytes per second), so these entries start hidden.
        add_frame(t.f_yuy2_hs, y, big ? 1 : 0);
        // At SuperSpeed only the 3840 wide entry starts hidden. It is listed at 15 fps, which is
        // still 248832000 bytes per second.
        const uint32_t ss = s.w == 3840 ? 15 : s.w == 2560 ? 30 : 60;
        add_frame(t.f_yuy2_ss, make_frame(VS_FRAME_UNCOMPRESSED, s.w, s.h, ss), s.w == 3840);
        add_frame(t.f_h264, make_frame(VS_FRAME_FRAME_BASED, s.w, s.h, 60));
        add_frame(t.f_h265, make_frame(VS_FRAME_FRAME_BASED, s.w, s.h, 60));
    }
    // Both variants are kept as full 96-byte images, so copying either one over the live
    // descriptor also replaces its length and rate count. The frame made for the bulk image is not
    // itself added to any list.
    memcpy(t.yuy2_800x600_isoc.data(), t.yuy2_800x600_hs, 96);
    memcpy(t.yuy2_800x600_bulk.data(), make_frame(VS_FRAME_UNCOMPRESSED, 800, 600, 30), 96);

    for (const wh_t &s : kNv12Sizes) {
        // At 12 bits per pixel more rate fits than with YUY2: 1280x720 at 15 fps needs 20736000
        // bytes per second, and 1024x576 at 24 fps needs 21233664.
        const uint32_t hs = s.w == 1280 ? 15 : s.w == 1024 ? 24 : 30;
        add_frame(t.f_nv12_hs, make_frame(VS_FRAME_UNCOMPRESSED, s.w, s.h, hs, 12));
        add_frame(t.f_nv12_ss, make_frame(VS_FRAME_UNCOMPRESSED, s.w, s.h, 60, 12));
    }
    for (const wh_t s : {wh_t{1600, 896}, wh_t{1920, 1080}, wh_t{2560, 1440}, wh_t{3840, 2160}}) {
        const uint32_t ss = s.w == 3840 ? 15 : s.w == 2560 ? 30 : 60;
        add_frame(t.f_nv12_ss, make_frame(VS_FRAME_UNCOMPRESSED, s.w, s.h, ss, 12), s.w == 3840);
    }
    // Each size goes in twice, first all sizes with one pair of values at bytes 12 and 21, then
    // all sizes again with the other pair. A search by size that stops at its first hit therefore
    // lands in the first half.
    for (int half = 0; half < 2; half++) {
        for (const wh_t &s : kStdSizes) {
            uint8_t *f = make_frame(VS_FRAME_H264, s.w, s.h, 60);
            put16(f + 12, half ? 0x640C : 0x4240);
            put16(f + 21, half ? 0x20 : 0x21);
            add_frame(t.f_h264_150, f);
        }
    }
    for (const wh_t &s : kStdSizes) {
        uint8_t *f = make_frame(VS_FRAME_H264, s.w, s.h, 60);
        put16(f + 12, 0x4240);
        put16(f + 21, 0x21);
        add_frame(t.f_simulcast, f);
    }
    // Infrared: one fixed interval each.
    for (const auto &[w, h, fps] : {std::tuple<uint16_t, uint16_t, uint32_t>{320, 320, 30},
                                    std::tuple<uint16_t, uint16_t, uint32_t>{640, 360, 15}}) {
        // Asking for 5 fps yields a descriptor with exactly one interval, 30 bytes long. The rates
        // are then overwritten at 8 bits per pixel: 320x320 at 30 fps gives 24576000 bits per
        // second and an interval of 333333.
        uint8_t *f = make_frame(VS_FRAME_FRAME_BASED, w, h, 5);
        const uint32_t iv = kRates[rate_index(fps)].interval;
        f[0] = 30;
        put32(f + 9, fps * w * h * 8);
        put32(f + 13, fps * w * h * 8);
        put32(f + 17, iv);
        f[21] = 1;
        put32(f + 26, iv);
        add_frame(t.f_ir, f);
    }
    // All lists must be closed before the format tables are built. Appending to a vector can move
    // its storage, which would leave the data() pointers taken below dangling.
    for (frame_list *l : {&t.f_mjpeg_hs, &t.f_mjpeg_ss, &t.f_yuy2_hs, &t.f_yuy2_ss, &t.f_nv12_hs,
                          &t.f_nv12_ss, &t.f_h264, &t.f_h265, &t.f_ir, &t.f_h264_150,
                          &t.f_simulcast})
        close_list(*l);

    auto fmt = [](uint8_t *d, frame_list &l) { return uvc_format_attr_t{d, l.data()}; };
    const uvc_format_attr_t end{nullptr, nullptr};
    // Table order decides format indexes: the first enabled entry becomes format 1. High speed
    // leads with MJPEG and SuperSpeed with YUY2. The null entry ends the walk over a table.
    t.hs_c1_s1 = {fmt(t.mjpeg, t.f_mjpeg_hs), fmt(t.yuy2, t.f_yuy2_hs), fmt(t.nv12, t.f_nv12_hs),
                  fmt(t.h264, t.f_h264), fmt(t.h265, t.f_h265), end};
    t.ss_c1_s1 = {fmt(t.yuy2, t.f_yuy2_ss), fmt(t.nv12, t.f_nv12_ss), fmt(t.mjpeg, t.f_mjpeg_ss),
                  fmt(t.h264, t.f_h264), fmt(t.h265, t.f_h265), end};
    t.hs_c1_s2 = {fmt(t.mjpeg, t.f_mjpeg_hs), fmt(t.yuy2, t.f_yuy2_hs), fmt(t.nv12, t.f_nv12_hs),
                  fmt(t.h264, t.f_h264),      fmt(t.h265, t.f_h265),  fmt(t.ir, t.f_ir),
                  end};
    t.ss_c1_s2 = {fmt(t.yuy2, t.f_yuy2_ss), fmt(t.nv12, t.f_nv12_ss), fmt(t.mjpeg, t.f_mjpeg_ss),
                  fmt(t.h264, t.f_h264),    fmt(t.h265, t.f_h265),    fmt(t.ir, t.f_ir),
                  end};
    t.hs_c2_s1 = {fmt(t.mjpeg, t.f_mjpeg_hs), fmt(t.yuy2, t.f_yuy2_hs), fmt(t.nv12, t.f_nv12_hs),
                  end};
    t.ss_c2_s1 = {fmt(t.yuy2, t.f_yuy2_ss), fmt(t.nv12, t.f_nv12_ss), fmt(t.mjpeg, t.f_mjpeg_ss),
                  end};
    t.hs_c2_s2 = {fmt(t.h264_150, t.f_h264_150), fmt(t.simulcast, t.f_simulcast),
                  fmt(t.ir, t.f_ir), end};
    // Copies the format entries but not the frames, so both speeds use the same frame lists and
    // the same bypass flags. The order of formats can still be changed separately for each speed.
    t.ss_c2_s2 = t.hs_c2_s2;
    g_t = &t;
}

// All access to the tables goes through here. call_once makes the first caller build them and any
// concurrent caller wait until they are complete.
tables &T()
{
    std::call_once(g_once, build_tables);
    return *g_t;
}

// --- video-control class descriptors, shared by every device ---------------------------
uint8_t g_vc_header13[13] = {13, 0x24, 0x01, 0x10, 0x01, 0, 0, 0x40, 0x42, 0x0F, 0x00, 1, 0};
// Byte 11 counts the streaming interfaces and one byte per interface follows, so the length is 12
// + 1 for a single stream and 12 + 2 for two. The total length in bytes 5 and 6 is zero in these
// templates.
uint8_t g_vc_header14[14] = {14, 0x24, 0x01, 0x10, 0x01, 0, 0, 0x40, 0x42, 0x0F, 0x00, 2, 0, 0};
uint8_t g_camera_terminal[18] = {18,   0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0,
                                 0x00, 0x40, 20,   0, 3,    0,    0, 0};
uint8_t g_processing_unit[12] = {12, 0x24, 0x05, 3, 1, 0x00, 0x40, 2, 0x7F, 0x17, 0, 0};
uint8_t g_encoding_unit[13] = {13, 0x24, 0x07, 5, 3, 0, 3, 0xFF, 0xC6, 0x07, 0xFD, 0x06, 0x07};
// The length is 24 plus the number of input pins plus the number of control bytes: here 24 + 1 + 3
// = 28, and 27 for the two units below with two control bytes. With one pin, byte 22 is the source
// unit and the control bitmap starts at byte 24.
uint8_t g_xu15[28] = {28,   0x24, 0x06, 15,   0xE7, 0xBB, 0x33, 0x9D, 0x19, 0xE6,
                      0x5C, 0x43, 0x8F, 0xAC, 0x52, 0x8E, 0xEC, 0xCC, 0xBC, 0xA4,
                      9,    1,    3,    3,    0,    0,    0,    0};
uint8_t g_xu12[27] = {27,   0x24, 0x06, 12,   0x41, 0x76, 0x9E, 0xA2, 0x04, 0xDE,
                      0xE3, 0x47, 0x8B, 0x2B, 0xF4, 0x34, 0x1A, 0xFF, 0x00, 0x3B,
                      7,    1,    3,    2,    0x07, 0x7F, 0};
uint8_t g_xu13[27] = {27,   0x24, 0x06, 13,   0x41, 0x76, 0x9E, 0xA2, 0x04, 0xDE,
                      0xE3, 0x47, 0x8B, 0x2B, 0xF4, 0x34, 0x1A, 0xFF, 0x00, 0x3B,
                      7,    1,    3,    2,    0x07, 0x7F, 0};

// These lists point at the shared arrays themselves, so values patched in
// uvc_copy_controls_descriptors show up here without rebuilding anything. A null pointer ends each
// list.
const uint8_t *const g_ctrl_default[] = {g_vc_header13, g_camera_terminal, g_processing_unit,
                                         g_xu15, g_xu12, nullptr};
const uint8_t *const g_ctrl_s2[] = {g_vc_header14, g_camera_terminal, g_processing_unit,
                                    g_xu15, g_xu12, g_xu13, nullptr};
const uint8_t *const g_ctrl_v150[] = {g_vc_header14, g_camera_terminal, g_processing_unit,
                                      g_encoding_unit, g_xu15, g_xu12, nullptr};

// One heap block: (count + 2) pointers, then the bytes they point into.
uint8_t **alloc_list(size_t count, size_t bytes)
{
    // Because pointers and bytes share one allocation, a single free releases a whole list. calloc
    // leaves the slots after the last entry null, which also terminates the list.
    const size_t table = (count + 2) * sizeof(uint8_t *);
    void *p = calloc(1, table + bytes);
    return static_cast<uint8_t **>(p);
}

// Makes two passes, one to size the block and one to fill it. A descriptor whose length byte is
// zero is left out, which is how optional units are switched off. With g_xu12 switched off and a
// 12-byte processing unit, the default list becomes 4 descriptors in 13 + 18 + 12 + 28 = 71 bytes.
uint8_t **copy_controls(const uint8_t *const *table)
{
    size_t count = 0, bytes = 0;
    for (const uint8_t *const *d = table; *d; d++) {
        if ((*d)[0]) {
            count++;
            bytes += (*d)[0];
        }
    }
    uint8_t **list = alloc_list(count, bytes);
    if (!list) {
        LOGE("malloc error\n");
        return nullptr;
    }
    uint8_t *out = reinterpret_cast<uint8_t *>(list + count + 2);
    size_t n = 0;
    for (const uint8_t *const *d = table; *d; d++) {
        if (!(*d)[0])
            continue;
        memcpy(out, *d, (*d)[0]);
        list[n++] = out;
        out += (*d)[0];
    }
    list[n] = nullptr;
    return list;
}

// Any configuration or stream other than 2 is treated as 1, so an unset value still selects a
// table.
std::vector<uvc_format_attr_t> *table_of(bool ss, int configuration, int stream)
{
    tables &t = T();
    if (configuration == 2)
        return stream == 2 ? (ss ? &t.ss_c2_s2 : &t.hs_c2_s2) : (ss ? &t.ss_c2_s1 : &t.hs_c2_s1);
    return stream == 2 ? (ss ? &t.ss_c1_s2 : &t.hs_c1_s2) : (ss ? &t.ss_c1_s1 : &t.hs_c1_s1);
}

// Builds the index from three binary choices worth 4, 2 and 1. SuperSpeed, configuration 2, stream
// 2 gives 7, which is ss_c2_s2. The names must stay in that order.
const char *table_name(bool ss, int configuration, int stream)
{
    static const char *const names[] = {"hs_c1_s1", "hs_c1_s2", "hs_c2_s1", "hs_c2_s2",
                                        "ss_c1_s1", "ss_c1_s2", "ss_c2_s1", "ss_c2_s2"};
    return names[(ss ? 4 : 0) + (configuration == 2 ? 2 : 0) + (stream == 2 ? 1 : 0)];
}

// The six tables the all-format functions act on (c2_s1 shares c1_s1's frame lists).
std::vector<std::vector<uvc_format_attr_t> *> bypass_tables()
{
    tables &t = T();
    return {&t.hs_c1_s1, &t.ss_c1_s1, &t.hs_c1_s2, &t.ss_c1_s2, &t.hs_c2_s2, &t.ss_c2_s2};
}

bool is_ir(uint32_t fcc) { return fcc == FCC_IRL8 || fcc == FCC_IR16 || fcc == FCC_IRMJ; }

enum bypass_op { HIDE, SHOW, RESTORE };

// HIDE and SHOW leave bypass_saved alone, so RESTORE brings back the setting from build_tables
// however many changes came between.
void apply(uvc_frame_attr_t *f, bypass_op op)
{
    f->bypass = op == HIDE ? 1 : op == SHOW ? 0 : f->bypass_saved;
}

// Applies op to one format and size in every selected table. A value of -1 for speed,
// configuration or stream selects all; speed 5 means SuperSpeed and any other value high speed. A
// format or size that is not found is not an error. A failed format conversion gives -1, but the
// remaining tables are still processed.
int specific(bypass_op op, const char *what, int speed, int configuration, int stream,
             uint32_t fcc, uint16_t w, uint16_t h)
{
    int ret = 0;
    for (int ss = 0; ss < 2; ss++) {
        if (speed != -1 && (speed == 5) != (ss == 1))
            continue;
        for (int c = 1; c <= 2; c++) {
            if (configuration != -1 && configuration != c)
                continue;
            for (int s = 1; s <= 2; s++) {
                if (stream != -1 && stream != s)
                    continue;
                auto *tab = table_of(ss, c, s);
                bool failed = false;
                for (auto &fmt : *tab) {
                    if (!fmt.desc)
                        break;
                    uint32_t f;
                    if (uvc_format_to_v4l2_fcc(fmt.desc, &f) < 0) {
                        failed = true;
                        break;
                    }
                    // Only the first format with a matching code is searched, because the loop
                    // ends after it. In the c2_s2 tables the H.264 and simulcast entries map to
                    // the same code, so whichever stands first is the one used.
                    if (f != fcc)
                        continue;
                    for (uvc_frame_attr_t *fr = fmt.frames; fr->desc; fr++) {
                        if (is_frame(fr->desc[2]) && frame_w(fr->desc) == w &&
                            frame_h(fr->desc) == h) {
                            apply(fr, op);
                            break;
                        }
                    }
                    break;
                }
                if (failed) {
                    ucam_log_err("%-4d %s %s %s error\n", __LINE__, __func__,
                                 table_name(ss, c, s), what);
                    ret = -1;
                }
            }
        }
    }
    return ret;
}

// Moves the format to the front by swapping it with the first entry, so it becomes format 1 the
// next time a list is built, provided it is enabled. Asking for YUYV in MJPEG, YUY2, NV12 gives
// YUY2, MJPEG, NV12. The change lasts and affects every device using the table. A format that is
// not in the table leaves the order unchanged and returns 0.
int set_default_format(std::vector<uvc_format_attr_t> *tab, uint32_t fcc)
{
    for (auto &fmt : *tab) {
        if (!fmt.desc)
            break;
        uint32_t f;
        if (uvc_format_to_v4l2_fcc(fmt.desc, &f) < 0) {
            LOGE("uvc_format_to_v4l2_fcc error\n");
            return -1;
        }
        if (f == fcc) {
            std::swap(fmt, (*tab)[0]);
            return 0;
        }
    }
    return 0;
}

// The orientation last applied to the device lists, kept so that a repeated request does not swap
// width and height back.
int g_flip_state = 0;

} // namespace

// Maps a format descriptor to a pixel format code. *fcc is written only on success, so on -1 the
// caller must not read it.
int uvc_format_to_v4l2_fcc(const uint8_t *d, uint32_t *fcc)
{
    if (!d || !fcc)
        return -1;
    uint32_t f;
    switch (d[2]) {
    case VS_FORMAT_UNCOMPRESSED:
        // Uncompressed formats are told apart by bits per pixel, not by GUID: 12 means NV12 and
        // everything else YUYV. A new uncompressed format would need a further test here.
        f = d[21] == 12 ? V4L2_PIX_FMT_NV12 : V4L2_PIX_FMT_YUYV;
        break;
    case VS_FORMAT_MJPEG:
        f = V4L2_PIX_FMT_MJPEG;
        break;
    case VS_FORMAT_FRAME_BASED:
        // The code sits in the first four GUID bytes. Anything starting with H other than H265
        // counts as H.264, and so does a code that matches none of the tests.
        if (d[5] == 'H')
            f = d[6] == '2' && d[7] == '6' && d[8] == '5' ? FCC_H265 : V4L2_PIX_FMT_H264;
        else if (d[5] == '2' && !d[6] && !d[7] && !d[8])
            f = FCC_IRL8;
        else if (d[5] == 'Q' && !d[6] && !d[7] && !d[8])
            f = FCC_IR16;
        else if (d[5] == 'M' && d[6] == 'J' && d[7] == 'P' && d[8] == 'G')
            f = FCC_IRMJ;
        else
            f = V4L2_PIX_FMT_H264;
        break;
    case VS_FORMAT_H264:
        // Both 1.5 formats give the plain H.264 code. Code that must tell them apart has to look
        // at the subtype, as get_uvc_format_desc_is_enable does.
        LOGI("UVC1.5 H264\n");
        f = V4L2_PIX_FMT_H264;
        break;
    case VS_FORMAT_H264_SIMULCAST:
        LOGI("UVC1.5 H264 SIMULCAST\n");
        f = V4L2_PIX_FMT_H264;
        break;
    default:
        LOGE("format error! bDescriptorSubType : 0x%x\n\n", d[2]);
        return -1;
    }
    *fcc = f;
    LOGI("UVC bFormatIndex:%d ----> V4L2 %s\n", d[3], uvc_fcc_name(f));
    return 0;
}

// Looks up the device switch that controls a format. All infrared codes share
// windows_hello_enable.
int get_uvc_format_desc_is_enable(uvc_dev_t *dev, const uint8_t *format, uint8_t *enable)
{
    uint32_t fcc;
    if (!dev || !enable || uvc_format_to_v4l2_fcc(format, &fcc) < 0)
        return -1;
    switch (fcc) {
    case V4L2_PIX_FMT_NV12: *enable = dev->uvc_nv12_enable; return 0;
    case V4L2_PIX_FMT_YUYV: *enable = dev->uvc_yuy2_enable; return 0;
    case V4L2_PIX_FMT_MJPEG: *enable = dev->uvc_mjpeg_enable; return 0;
    case FCC_H265: *enable = dev->uvc110_h265_enable; return 0;
    case V4L2_PIX_FMT_H264:
        // In configuration 2, simulcast has its own switch and other H.264 is on unconditionally;
        // uvc110_h264_enable counts only outside that configuration.
        if (dev->ConfigurationValue == 2)
            *enable = format[2] == VS_FORMAT_H264_SIMULCAST ? dev->uvc150_simulcast_en : 1;
        else
            *enable = dev->uvc110_h264_enable;
        return 0;
    case FCC_IRL8:
    case FCC_IR16:
    case FCC_IRMJ: *enable = dev->windows_hello_enable; return 0;
    default: return -1;
    }
}

// Narrows the rate list of a copied frame in place and refreshes the fields that depend on it:
// length, bit rates, default interval and count. The result is a run of kRates rows, so the
// existing list must start with one of those intervals.
int set_uvc_frame_fps(uvc_dev_t *, uint32_t, uint8_t *f, uint32_t lowest, uint32_t highest)
{
    if (!f)
        return -1;
    const uint8_t sub = f[2];
    if (sub != VS_FRAME_UNCOMPRESSED && sub != VS_FRAME_MJPEG && sub != VS_FRAME_FRAME_BASED &&
        sub != VS_FRAME_H264) {
        LOGE("error, bDescriptorSubType: 0x%x\n", sub);
        return -1;
    }
    const uint32_t first_iv = get32(f + (sub == VS_FRAME_H264 ? 44 : 26));
    // Recovers the fastest rate the frame already offers. Integer division lands on the table's
    // fps values, for example 10000000 / 1333333 = 7. A zero interval is handled separately to
    // avoid dividing by zero.
    const uint32_t own = first_iv ? 10000000 / first_iv : 0;
    // Capping at the frame's own rate keeps the new list no longer than one built by make_frame.
    // That matters because descriptors are packed back to back, and a longer list would overwrite
    // the next one. If lowest is above the cap, it is lowered to it and a single rate remains.
    const uint32_t top = highest < own ? highest : own;
    const uint32_t bottom = lowest < top ? lowest : top;
    int first = -1, last = -1;
    // Rates descend, so each assignment overwrites the previous one and the last row still at or
    // above the bound wins. A range of 10 to 30 gives first = 2 and last = 7, so six rates.
    for (int i = 0; i < kRateCount; i++) {
        if (kRates[i].fps >= top)
            first = i;
        if (kRates[i].fps >= bottom)
            last = i;
    }
    if (first < 0 || last < 0 || first > last) {
        LOGE("fps_min(%d) or fps_max(%d) error!\n", lowest, highest);
        return -1;
    }
    const int n = last - first + 1;
    const uint32_t def = kRates[first].fps >= 30 ? 333333 : kRates[first].interval;
    const uint32_t w = frame_w(f), h = frame_h(f);
    const uint32_t min_bps = kRates[last].fps * w * h * 16, max_bps = kRates[first].fps * w * h * 16;
    int iv_at;
    if (sub == VS_FRAME_H264) {
        f[0] = 44 + 4 * n;
        put32(f + 31, min_bps);
        put32(f + 35, max_bps);
        put32(f + 39, def);
        f[43] = n;
        iv_at = 44;
    } else {
        f[0] = 26 + 4 * n;
        put32(f + 9, min_bps);
        put32(f + 13, max_bps);
        if (sub == VS_FRAME_FRAME_BASED) {
            put32(f + 17, def);
            f[21] = n;
        } else {
            put32(f + 21, def);
            f[25] = n;
        }
        iv_at = 26;
    }
    for (int i = 0; i < n; i++)
        put32(f + iv_at + 4 * i, kRates[first + i].interval);
    return 0;
}

// Sets the preferred frame of format 1 only; other formats keep index 1 from their template.
// Format and frame indexes must already be assigned, so this runs after the list has been filled.
int set_uvc_default_frame_index(uvc_dev_t *, uint8_t **list, uint32_t speed)
{
    LOGI("enter\n");
    if (!list)
        return -1;
    uint8_t **p = list;
    // The subtype test is needed because byte 3 of the input header is the number of formats,
    // which is also 1 when only one format is enabled.
    for (; *p; p++)
        if (is_format((*p)[2]) && (*p)[3] == 1)
            break;
    if (!*p) {
        LOGE("error!\n\n");
        return -1;
    }
    uint8_t *fmt = *p;
    uint32_t fcc;
    if (uvc_format_to_v4l2_fcc(fmt, &fcc) < 0) {
        LOGE("uvc_format_to_v4l2_fcc  error!\n\n");
        return -1;
    }
    // Uncompressed video below SuperSpeed prefers 640x480, since larger sizes get low rates there.
    // Everything else prefers 1920x1080.
    const bool vga = speed != UVC_SPEED_SUPER && fmt[2] == VS_FORMAT_UNCOMPRESSED;
    const uint16_t want_w = vga ? 640 : 1920, want_h = vga ? 480 : 1080;
    uint8_t *chosen = nullptr, *last = nullptr;
    for (p++; *p && (*p)[2] != VS_COLORFORMAT && !is_format((*p)[2]); p++) {
        if (!is_frame((*p)[2]))
            continue;
        last = *p;
        if (!chosen && frame_w(*p) == want_w && frame_h(*p) == want_h)
            chosen = *p;
    }
    // If the preferred size was hidden or filtered out, the last frame of the format is used. A
    // format with no frames makes the function fail.
    if (!chosen)
        chosen = last;
    if (!chosen) {
        LOGE("uvc_vs_ctrl_analysis  error!\n\n");
        return -1;
    }
    // The default frame index sits at a different offset in each layout: byte 6 for MJPEG, byte 5
    // for the 1.5 formats and byte 22 for uncompressed and frame-based.
    switch (fmt[2]) {
    case VS_FORMAT_MJPEG: fmt[6] = chosen[3]; break;
    case VS_FORMAT_H264:
    case VS_FORMAT_H264_SIMULCAST: fmt[5] = chosen[3]; break;
    default: fmt[22] = chosen[3]; break;
    }
    LOGI("set %s uvc default frame: %s-%ux%u\n\n", usb_speed_name(speed), uvc_fcc_name(fcc),
         frame_w(chosen), frame_h(chosen));
    return 0;
}

// Builds one device's streaming list for a speed. The first pass picks formats and frames and adds
// up their size, the second copies and numbers them, and then rates and the default frame are
// adjusted on the copies, leaving the shared tables untouched. Returns a block to be released with
// one free, or nullptr.
uint8_t **uvc_copy_streaming_descriptors(uvc_dev_t *dev, uint32_t speed)
{
    LOGI("usb:%s\n", usb_speed_name(speed));
    auto *tab = static_cast<std::vector<uvc_format_attr_t> *>(
        speed == UVC_SPEED_SUPER ? dev->ss_uvc_streaming_desc_attrs
                                 : dev->hs_uvc_streaming_desc_attrs);
    if (!tab) {
        LOGE("uvc_streaming_desc_attrs == NULL error\n");
        return nullptr;
    }
    const bool small_yuv = dev->uvc && dev->uvc->ChipId == 0x3518E300 && dev->uvc->uvc_s2_enable;
    struct fmt_use {
        uvc_format_attr_t *attr;
        uint32_t fcc;
        std::vector<uint8_t *> frames;
    };
    std::vector<fmt_use> used;
    // The count starts at 1 for the input header. Its size is added later because it depends on
    // how many formats are kept.
    size_t count = 1, bytes = 0;
    for (auto &fmt : *tab) {
        if (!fmt.desc)
            break;
        uint32_t fcc;
        uint8_t en = 0;
        if (uvc_format_to_v4l2_fcc(fmt.desc, &fcc) < 0) {
            LOGE("uvc_format_to_v4l2_fcc error\n");
            return nullptr;
        }
        if (get_uvc_format_desc_is_enable(dev, fmt.desc, &en) < 0) {
            LOGE("get_uvc_format_desc_is_enable error\n");
            return nullptr;
        }
        // Disabled formats are skipped before numbering, so the indexes the host sees have no
        // gaps.
        if (!en)
            continue;
        const bool yuv = fcc == V4L2_PIX_FMT_YUYV || fcc == V4L2_PIX_FMT_NV12;
        uint32_t wmin = yuv ? dev->yuv_resolution_width_min : dev->resolution_width_min;
        uint32_t hmin = yuv ? dev->yuv_resolution_height_min : dev->resolution_height_min;
        uint32_t wmax = yuv ? dev->yuv_resolution_width_max : dev->resolution_width_max;
        uint32_t hmax = yuv ? dev->yuv_resolution_height_max : dev->resolution_height_max;
        if (yuv && small_yuv) {
            wmax = 640;
            hmax = 480;
        }
        fmt_use u{&fmt, fcc, {}};
        count++;
        bytes += fmt.desc[0];
        for (uvc_frame_attr_t *fr = fmt.frames; fr->desc; fr++) {
            // The colour descriptor has no size to compare, so it is kept without looking at
            // limits or bypass.
            if (fr->desc[2] == VS_COLORFORMAT) {
                u.frames.push_back(fr->desc);
            } else {
                const uint32_t w = frame_w(fr->desc), h = frame_h(fr->desc);
                // Width and height are checked separately and the limits are inclusive. With a
                // maximum of 1280x720, 1280x720 stays but 1024x768 is dropped because of its
                // height.
                if (fr->bypass || w < wmin || h < hmin || w > wmax || h > hmax)
                    continue;
                u.frames.push_back(fr->desc);
            }
            count++;
            bytes += fr->desc[0];
        }
        used.push_back(std::move(u));
    }
    // The header has 13 fixed bytes and one control byte per format, matching the control size of
    // 1 written at byte 12. Three formats give 16 bytes.
    const uint8_t header_len = 13 + used.size();
    bytes += header_len;
    LOGI("Copy the %s descriptors, bytes:%d\n", usb_speed_name(speed), (int)bytes);
    uint8_t **list = alloc_list(count, bytes);
    if (!list) {
        LOGE("malloc error\n");
        return nullptr;
    }
    // The descriptor bytes start right after the pointer table, so this offset must match the
    // count + 2 slots reserved in alloc_list.
    uint8_t *out = reinterpret_cast<uint8_t *>(list + count + 2);
    size_t n = 0;
    // Input header; Part of its fields are completed when the block is assembled.
    out[0] = header_len;
    out[1] = 0x24;
    out[2] = VS_INPUT_HEADER;
    out[3] = used.size();
    // The terminal link names the output terminal this stream belongs to: 4 for stream 0 and 6 for
    // any other.
    out[8] = dev->stream_num == 0 ? 4 : 6;
    out[12] = 1;
    list[n++] = out;
    out += header_len;

    struct rewrite {
        uint8_t *frame;
        bool yuv;
    };
    std::vector<rewrite> frames;
    uint8_t format_index = 0;
    for (auto &u : used) {
        uint8_t *f = out;
        memcpy(out, u.attr->desc, u.attr->desc[0]);
        f[3] = ++format_index;
        out += f[0];
        list[n++] = f;
        uint8_t frame_index = 0;
        const bool yuv = u.fcc == V4L2_PIX_FMT_YUYV || u.fcc == V4L2_PIX_FMT_NV12;
        for (uint8_t *src : u.frames) {
            memcpy(out, src, src[0]);
            // The colour descriptor is copied but gets no index, so it is not included in the
            // frame count either.
            if (src[2] != VS_COLORFORMAT) {
                out[3] = ++frame_index;
                // Infrared frames carry a single fixed interval and must keep it. Passing one to
                // set_uvc_frame_fps with a minimum of 5 would turn the 30-byte 320x320 frame into
                // 26 + 4 * 8 = 58 bytes and overrun the next descriptor.
                if (!is_ir(u.fcc))
                    frames.push_back({out, yuv});
            }
            list[n++] = out;
            out += src[0];
        }
        // The frame count is known only after the loop, which leaves out frames that were filtered
        // earlier.
        f[4] = frame_index;
    }
    list[n] = nullptr;

    for (const rewrite &r : frames) {
        uint32_t lo = r.yuv ? dev->yuv_fps_min : dev->fps_min;
        uint32_t hi = r.yuv ? dev->yuv_fps_max : dev->fps_max;
        // The cap applies to frames with more pixels than the limit size, not to that size itself.
        // With 1920x1080 at 30, a 2560x1440 frame is held to 30 fps while 1920x1080 keeps the
        // normal maximum.
        if (g_limit.width && g_limit.height && g_limit.fps &&
            (uint32_t)frame_w(r.frame) * frame_h(r.frame) > (uint32_t)g_limit.width * g_limit.height &&
            hi > g_limit.fps)
            hi = g_limit.fps;
        if (set_uvc_frame_fps(dev, speed, r.frame, lo, hi) < 0) {
            LOGE("set_uvc_frame_fps error\n");
            free(list);
            return nullptr;
        }
    }
    if (set_uvc_default_frame_index(dev, list, speed) < 0) {
        LOGE("set_uvc_default_frame_index  error!\n\n");
        free(list);
        return nullptr;
    }
    return list;
}

// Frees the old lists before building new ones, so pointers obtained earlier from
// uvc_get_streaming_desc are invalid after this call. On failure a high-speed list may remain; the
// next call or uvc_free_descriptors releases it.
int uvc_streaming_desc_copy(uvc_dev_t *dev)
{
    if (!dev)
        return -1;
    free(dev->hs_streaming_desc);
    free(dev->ss_streaming_desc);
    dev->hs_streaming_desc = dev->ss_streaming_desc = nullptr;
    // Device streams count from 0 and tables from 1, so stream 1 uses the second-stream table and
    // every other value the first.
    const int stream = dev->stream_num == 1 ? 2 : 1;
    // A table is chosen only while the field is null. Once set, by a caller or by an earlier call,
    // it stays even if ConfigurationValue changes later.
    if (!dev->hs_uvc_streaming_desc_attrs) {
        LOGI("hs_uvc_streaming_desc_attrs is NULL\n");
        dev->hs_uvc_streaming_desc_attrs = table_of(false, dev->ConfigurationValue, stream);
    }
    if (!dev->ss_uvc_streaming_desc_attrs) {
        LOGI("ss_uvc_streaming_desc_attrs is NULL\n");
        dev->ss_uvc_streaming_desc_attrs = table_of(true, dev->ConfigurationValue, stream);
    }
    dev->hs_streaming_desc = uvc_copy_streaming_descriptors(dev, UVC_SPEED_HIGH);
    // Speed 5 is SuperSpeed, so slower controllers get no second list and its absence is not an
    // error.
    if (dev->hs_streaming_desc && dev->uvc && dev->uvc->usb_speed_max > 4)
        dev->ss_streaming_desc = uvc_copy_streaming_descriptors(dev, UVC_SPEED_SUPER);
    if (!dev->hs_streaming_desc ||
        (dev->uvc && dev->uvc->usb_speed_max > 4 && !dev->ss_streaming_desc)) {
        LOGE("uvc_copy_streaming_descriptors  error!\n\n");
        return -1;
    }
    return 0;
}

// The order of the tests matters: in configuration 2 with 1.5 enabled, the list with the encoding
// unit wins over the two-stream list. The speed makes no difference.
const uint8_t *const *uvc_default_controls_desc_config(uvc_dev_t *dev, uint32_t)
{
    if (!dev || !dev->uvc)
        return nullptr;
    if (dev->ConfigurationValue == 2 && dev->uvc->uvc_v150_enable)
        return g_ctrl_v150;
    if (dev->uvc->uvc_s2_enable)
        return g_ctrl_s2;
    return g_ctrl_default;
}

// Writes the device's values into the shared descriptors and then copies them into its own lists.
// The shared arrays hold the values of whichever device came last, so patching and copying must
// stay together in this order.
int uvc_copy_controls_descriptors(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -1;
    uvc_t *uvc = dev->uvc;
    free(dev->hs_controls_desc);
    free(dev->ss_controls_desc);
    dev->hs_controls_desc = dev->ss_controls_desc = nullptr;
    tables &t = T();

    // Patch the shared descriptors from this device.
    const uint8_t pu = dev->pu_unit_id;
    g_processing_unit[3] = pu;
    g_encoding_unit[4] = pu;
    g_xu15[22] = g_xu12[22] = g_xu13[22] = pu;
    // This changes the shared high-speed YUY2 table, not a control descriptor. The streaming list
    // has to be built afterwards to pick up the right variant.
    memcpy(t.yuy2_800x600_hs,
           dev->uvc_ep_mode == 1 ? t.yuy2_800x600_bulk.data() : t.yuy2_800x600_isoc.data(), 96);
    // The last byte, the video standards field, does not exist in UVC 1.0, so the descriptor is
    // cut to 11 bytes for that version.
    g_processing_unit[0] = dev->uvc_protocol == 0x0100 ? 11 : 12;
    put16(g_processing_unit + 8, dev->pu_bmControls);
    put16(g_vc_header13 + 3, dev->uvc_protocol);
    put16(g_vc_header14 + 3, dev->uvc_protocol);
    memcpy(g_camera_terminal + 15, dev->ct_bmControls, 3);
    const bool any_xu_format = dev->uvc110_h264_enable || dev->uvc110_h265_enable ||
                               dev->uvc110_s2_h264_enable || dev->uvc110_s2_h265_enable;
    // A length of 0 makes copy_controls leave the unit out, and 27 puts it back. The length must
    // be set each time because the previous device may have cleared it.
    g_xu12[0] = uvc->h264_xu_enable && (dev->ConfigurationValue == 2 || any_xu_format) ? 27 : 0;
    g_xu13[0] = uvc->uvc_s2_enable && uvc->h264_xu_enable && any_xu_format ? 27 : 0;
    const uint32_t ct = dev->ct_bmControls[0] | dev->ct_bmControls[1] << 8 |
                        dev->ct_bmControls[2] << 16;
    // Reorders the camera terminal bits for this unit: bits 0 to 6 stay, bit 17 moves to 7, bits 7
    // to 16 move up by one, and bits 18 to 23 stay. With bits 7 and 17 set (0x020080) the result
    // is 0x000180, stored as 0x80, 0x01, 0x00.
    uint32_t xu = ct & 0x7F;
    xu |= ((ct >> 17) & 1) << 7;
    xu |= ((ct >> 7) & 0x3FF) << 8;
    xu |= ((ct >> 18) & 0x3F) << 18;
    g_xu15[24] = xu & 0xFF;
    g_xu15[25] = (xu >> 8) & 0xFF;
    g_xu15[26] = (xu >> 16) & 0xFF;

    if (!dev->hs_uvc_controls_desc_config)
        dev->hs_uvc_controls_desc_config = uvc_default_controls_desc_config(dev, UVC_SPEED_HIGH);
    if (!dev->ss_uvc_controls_desc_config)
        dev->ss_uvc_controls_desc_config = uvc_default_controls_desc_config(dev, UVC_SPEED_SUPER);
    if (!dev->hs_uvc_controls_desc_config || !dev->ss_uvc_controls_desc_config) {
        LOGE("uvc_controls_desc_config == NULL error\n");
        LOGE("uvc_copy_controls_descriptors  error!\n\n");
        return -1;
    }
    dev->hs_controls_desc = copy_controls(dev->hs_uvc_controls_desc_config);
    if (dev->hs_controls_desc && uvc->usb_speed_max > 4)
        dev->ss_controls_desc = copy_controls(dev->ss_uvc_controls_desc_config);
    if (!dev->hs_controls_desc || (uvc->usb_speed_max > 4 && !dev->ss_controls_desc)) {
        LOGE("uvc_copy_controls_descriptors  error!\n\n");
        return -1;
    }
    return 0;
}

// Controls come first because that step also selects the YUY2 800x600 variant the streaming step
// copies. The first failure ends the call and its code is returned.
int uvc_streaming_desc_init(uvc_dev_t *dev, int controls, int streaming)
{
    LOGI("enter\n");
    int ret;
    if (controls && (ret = uvc_copy_controls_descriptors(dev)) != 0) {
        LOGE("uvc_controls_desc_copy error!\n\n");
        return ret;
    }
    if (streaming && (ret = uvc_streaming_desc_copy(dev)) != 0) {
        LOGE("uvc_streaming_desc_copy error!\n\n");
        return ret;
    }
    return 0;
}

// Sends the assembled descriptors to the driver, one block per speed. The scratch buffer is
// reused, so each block is handed over before the next is built. SuperSpeed is skipped when the
// controller cannot reach it.
int reset_uvc_desc_buf_mode(uvc_dev_t *dev)
{
    if (!dev || !dev->uvc)
        return -1;
    std::vector<uint8_t> scratch;
    try {
        scratch.resize(16 * 1024);
    } catch (...) {
        LOGE("malloc error!\n");
        return -1;
    }
    struct {
        uint32_t speed;
        const char *err;
    } speeds[] = {{UVC_SPEED_FULL, "USB_SPEED_FULL"},
                  {UVC_SPEED_HIGH, "USB_SPEED_HIGH"},
                  {UVC_SPEED_SUPER, "USB_SPEED_SUPER"}};
    for (const auto &s : speeds) {
        if (s.speed == UVC_SPEED_SUPER && dev->uvc->usb_speed_max < 5)
            continue;
        uvc_desc_buf_t buf{0, 0, 0, (uint32_t)scratch.size(), scratch.data()};
        if (uvc_copy_descriptors(dev, s.speed, &buf) < 0) {
            ucam_log_err("%-4d %s %s uvc_copy_descriptors error!\n", __LINE__, __func__, s.err);
            return -1;
        }
        uvc_desc_set_t set{buf.speed, buf.count, buf.total, buf.data};
        if (uvc_ioctl_set_uvc_desc_buf_mode(dev, &set) < 0) {
            LOGE("uvc_ioctl_set_uvc_desc_buf_mode error!\n");
            return -1;
        }
    }
    return 0;
}

// With both flags 0 nothing is rebuilt and the existing lists are sent again, which
// flip_uvc_frame_width_height depends on.
int reset_uvc_descriptor(uvc_dev_t *dev, int controls, int streaming)
{
    LOGI("reset_uvc_descriptor\n");
    int ret = uvc_streaming_desc_init(dev, controls, streaming);
    if (ret) {
        LOGE("uvc_streaming_desc_init error, ret:%d\n", ret);
        return ret;
    }
    return reset_uvc_desc_buf_mode(dev);
}

// Turns the format and frame index in a probe or commit block, bytes 2 and 3, into a pixel format
// and size. It searches the list for the current bus speed, since the same index can mean
// different things at each speed. The outputs are written only on success.
int get_uvc_format(uvc_dev_t *dev, const uint8_t *ctrl, uint32_t *fcc, uint16_t *width,
                   uint16_t *height)
{
    if (!dev || !ctrl || !fcc || !width || !height)
        return -1;
    const bool ss = dev->uvc && dev->uvc->usb_speed == UVC_SPEED_SUPER;
    uint8_t **list = ss ? dev->ss_streaming_desc : dev->hs_streaming_desc;
    if (!list) {
        LOGE("get_uvc_streaming_cls_descriptor  error!\n\n");
        return -1;
    }
    uint8_t **p = list;
    for (; *p; p++)
        if (is_format((*p)[2]) && (*p)[3] == ctrl[2])
            break;
    uint8_t *frame = nullptr;
    uint32_t f = 0;
    if (*p && uvc_format_to_v4l2_fcc(*p, &f) == 0) {
        // Frame indexes restart at 1 for each format, so the search must stop at the end of the
        // chosen format's block.
        for (uint8_t **q = p + 1; *q && (*q)[2] != VS_COLORFORMAT && !is_format((*q)[2]); q++) {
            if (is_frame((*q)[2]) && (*q)[3] == ctrl[3]) {
                frame = *q;
                break;
            }
        }
    }
    if (!frame || !frame_w(frame) || !frame_h(frame)) {
        LOGE("uvc_vs_ctrl_analysis  error!\n\n");
        return -1;
    }
    *fcc = f;
    *width = frame_w(frame);
    *height = frame_h(frame);
    LOGI("uvc_vs_ctrl_analysis: %s-%ux%u\n\n", uvc_fcc_name(f), *width, *height);
    return 0;
}

// The list still belongs to the device and is valid until it is rebuilt or freed. Any speed other
// than SuperSpeed gets the high-speed list.
uint8_t **uvc_get_controls_desc(uvc_dev_t *dev, uint32_t speed)
{
    if (!dev)
        return nullptr;
    return speed == UVC_SPEED_SUPER ? dev->ss_controls_desc : dev->hs_controls_desc;
}

uint8_t **uvc_get_streaming_desc(uvc_dev_t *dev, uint32_t speed)
{
    if (!dev)
        return nullptr;
    return speed == UVC_SPEED_SUPER ? dev->ss_streaming_desc : dev->hs_streaming_desc;
}

// One free per list is enough because pointers and bytes share a block. Clearing the fields allows
// repeated calls and a later rebuild.
void uvc_free_descriptors(uvc_dev_t *dev)
{
    if (!dev)
        return;
    for (uint8_t ***l : {&dev->hs_streaming_desc, &dev->ss_streaming_desc, &dev->hs_controls_desc,
                         &dev->ss_controls_desc}) {
        free(*l);
        *l = nullptr;
    }
}

// Hides the size in every format. Only the flags change, so a device shows the difference after
// its streaming list has been rebuilt and sent again.
int uvc_bypass_resolution(uint16_t w, uint16_t h)
{
    LOGI("enter\n");
    LOGI("bypass_resolution:%d x %d\n", w, h);
    for (auto *tab : bypass_tables())
        for (auto &fmt : *tab) {
            if (!fmt.desc)
                break;
            for (uvc_frame_attr_t *fr = fmt.frames; fr->desc; fr++)
                if (is_frame(fr->desc[2]) && frame_w(fr->desc) == w && frame_h(fr->desc) == h)
                    fr->bypass = 1;
        }
    return 0;
}

// Changes at most one frame per table, the first match in table order, unlike
// uvc_bypass_resolution, which changes all matches. With hidden_only set, frames already visible
// are passed over.
static int first_of_size(uint16_t w, uint16_t h, bool hidden_only, bypass_op op)
{
    for (auto *tab : bypass_tables()) {
        bool done = false;
        for (auto &fmt : *tab) {
            if (!fmt.desc || done)
                break;
            for (uvc_frame_attr_t *fr = fmt.frames; fr->desc; fr++) {
                if (is_frame(fr->desc[2]) && frame_w(fr->desc) == w && frame_h(fr->desc) == h &&
                    (!hidden_only || fr->bypass)) {
                    apply(fr, op);
                    done = true;
                    break;
                }
            }
        }
    }
    return 0;
}

int uvc_clear_bypass_resolution(uint16_t w, uint16_t h) { return first_of_size(w, h, true, SHOW); }

int uvc_restore_bypass_resolution(uint16_t w, uint16_t h)
{
    return first_of_size(w, h, false, RESTORE);
}

// Lists shared between tables are visited more than once, which does no harm because apply gives
// the same result each time. SHOW also reveals the entries that build_tables hid, such as
// 3840x2160 YUY2, and RESTORE hides them again.
static int all_frames(bypass_op op)
{
    for (auto *tab : bypass_tables())
        for (auto &fmt : *tab) {
            if (!fmt.desc)
                break;
            for (uvc_frame_attr_t *fr = fmt.frames; fr->desc; fr++)
                if (fr->desc[2] != VS_COLORFORMAT)
                    apply(fr, op);
        }
    return 0;
}

int uvc_clear_all_bypass_resolution() { return all_frames(SHOW); }
int uvc_restore_all_bypass_resolution() { return all_frames(RESTORE); }

int uvc_bypass_specific_resolution(int speed, int configuration, int stream, uint32_t fcc,
                                   uint16_t w, uint16_t h)
{
    return specific(HIDE, "bypass_format_resolution", speed, configuration, stream, fcc, w, h);
}

int uvc_clear_bypass_specific_resolution(int speed, int configuration, int stream, uint32_t fcc,
                                         uint16_t w, uint16_t h)
{
    return specific(SHOW, "clear_bypass_format_resolution", speed, configuration, stream, fcc, w,
                    h);
}

int uvc_restore_bypass_specific_resolution(int speed, int configuration, int stream,
                                           uint32_t fcc, uint16_t w, uint16_t h)
{
    return specific(RESTORE, "restore_bypass_format_resolution", speed, configuration, stream,
                    fcc, w, h);
}

// Touches only configuration 1, stream 1 at the given speed; set_uvc_specific_default_format
// reaches the other tables.
int uvc_set_default_format(int speed, uint32_t fcc)
{
    return set_default_format(table_of(speed == UVC_SPEED_SUPER, 1, 1), fcc);
}

// Takes the same -1 wildcards as the specific bypass functions and carries on after a failure, so
// -1 means at least one table failed.
int set_uvc_specific_default_format(int speed, int configuration, int stream, uint32_t fcc)
{
    int ret = 0;
    for (int ss = 0; ss < 2; ss++) {
        if (speed != -1 && (speed == 5) != (ss == 1))
            continue;
        for (int c = 1; c <= 2; c++) {
            if (configuration != -1 && configuration != c)
                continue;
            for (int s = 1; s <= 2; s++) {
                if (stream != -1 && stream != s)
                    continue;
                if (set_default_format(table_of(ss, c, s), fcc) < 0) {
                    ucam_log_err("%-4d %s %s set_default_format error\n", __LINE__, __func__,
                                 table_name(ss, c, s));
                    ret = -1;
                }
            }
        }
    }
    return ret;
}

// Swaps width and height in a device's own list, so calling it twice restores the original.
// 1920x1080 is stored as 80 07 38 04 and becomes 38 04 80 07. Bit rates and buffer sizes need no
// change because they depend on the product.
int replacement_uvc_format_width_height(uint8_t **list)
{
    if (!list)
        return -1;
    bool in_format = false;
    for (uint8_t **p = list; *p; p++) {
        uint8_t *d = *p;
        if (is_format(d[2])) {
            in_format = true;
        } else if (in_format && is_frame(d[2])) {
            const int at = d[2] == VS_FRAME_H264 ? 4 : 5;
            uint8_t tmp[2] = {d[at], d[at + 1]};
            d[at] = d[at + 2];
            d[at + 1] = d[at + 3];
            d[at + 2] = tmp[0];
            d[at + 3] = tmp[1];
        }
    }
    return 0;
}

// Swaps the frame sizes of every registered device and sends the result to the driver. The new
// state is recorded only after all devices have succeeded.
int flip_uvc_frame_width_height(uvc_t *uvc, int flip)
{
    if ((flip != 0) == (g_flip_state != 0))
        return 0;
    if (!uvc) {
        LOGE("uvc == NULL\n\n");
        return -12;
    }
    if (!uvc->init_flag) {
        LOGE("error uvc init_flag:%d\n\n", uvc->init_flag);
        return -1;
    }
    for (uvc_list_head *it = uvc->dev_list.next; it != &uvc->dev_list; it = it->next) {
        // The list node is embedded in uvc_dev_t, so subtracting its offset gives the device. The
        // head is not inside a device, which is why the loop ends on reaching it.
        uvc_dev_t *d = reinterpret_cast<uvc_dev_t *>(reinterpret_cast<char *>(it) -
                                                     offsetof(uvc_dev_t, list));
        if ((d->ss_streaming_desc && replacement_uvc_format_width_height(d->ss_streaming_desc)) ||
            replacement_uvc_format_width_height(d->hs_streaming_desc)) {
            LOGE("replacement_uvc_format_width_height  error!\n\n");
            return -1;
        }
        // The flags must be 0 here. Rebuilding the streaming list would copy the shared tables
        // again and lose the swap just made.
        if (reset_uvc_descriptor(d, 0, 0)) {
            LOGE("reset_uvc_descriptor fail!\n");
            return -1;
        }
    }
    g_flip_state = flip != 0;
    return 0;
}

// Only stores the cap, for all devices; it is applied the next time a streaming list is built.
// Passing 0 for any value turns it off.
int uvc_set_fps_limit_resolution(uint16_t width, uint16_t height, uint32_t fps)
{
    g_limit = {width, height, fps};
    return 0;
}
