// zindrel's driver request helpers (see iav_helpers.h).
#include "iav_helpers.h"

#include "iav_device.h"
#include "zindrel_iav.h"
#include "zindrel_params.h"

#include <sys/mman.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

namespace {

// Wraps the driver's requests in small steps, each building its record as bytes, sending it
// through iav_ioctl on the shared iav_fd and printing the error when a request fails. Where a step
// first reads the driver's record, it changes single fields and sends the rest back as it came.
// The streams to set up come from format_mask and g_format_opts, so both must be filled before the
// setup functions run. setup_canvases and setup_stream_formats walk the streams in the same order,
// because the numbers they hand out have to agree.
struct timeval g_timer;

// Inside this copy the output window starts at byte 16 and the mark is byte 32, which are bytes 28
// and 44 of the full record.
struct window_set {
    uint8_t bytes[36]; // source window, output window, mark (video-proc bytes 12 to 47)
};

// Rounds up to the next multiple of 64 and leaves exact multiples alone: 720 becomes 768, 1920
// stays 1920.
uint32_t round64(uint32_t v)
{
    return (v + 63) / 64 * 64;
}

// Both sides must match. A stream that passes shares canvas 0 and source slot 0; one that fails
// needs a canvas of its own.
bool clip_size_stream(int s)
{
    return g_format_opts[s].width == g_params.clip_width && g_format_opts[s].height == g_params.clip_height;
}

} // namespace

// Asks the driver where memory part 1 lies and maps it readable and writable. On failure it
// returns null and leaves *size unset; on success the mapping stays in place for the caller.
uint8_t *map_bsb(uint32_t *size)
{
    uint8_t q[sizeof(iav_querymem)] = {};
    put_u32(q, 8, 1);
    if (iav_ioctl(iav_fd, IAV_IOC_QUERY_MEMBLOCK, q) < 0) {
        perror("IAV_IOC_QUERY_MEMBLOCK");
        return nullptr;
    }
    uint64_t addr = get_u64(q, 16), length = get_u64(q, 24);
    if (length == 0) {
        printf("[ERROR]: memory part %d is not allocated!\n", 1);
        return nullptr;
    }
    void *p = iav_mmap(iav_fd, (size_t)length, PROT_READ | PROT_WRITE, (off_t)addr);
    if (p == MAP_FAILED) {
        perror("mmap memory failed\n");
        return nullptr;
    }
    *size = (uint32_t)length;
    printf("MMB[%d]: Got virtual addr 0x%lx, size %x\n", 1, (unsigned long)p, *size);
    return static_cast<uint8_t *>(p);
}

// A failed state query ends the function before idle is requested. Nothing is returned, so a
// caller learns of a failure only from the printed error.
void enter_idle()
{
    int state = 0;
    if (iav_ioctl(iav_fd, IAV_IOC_GET_IAV_STATE, &state) < 0) {
        perror("IAV_IOC_GET_IAV_STATE");
        return;
    }
    uint8_t idle[sizeof(iav_enter_idle)] = {};
    put_u32(idle, 0, 1);
    if (iav_ioctl(iav_fd, IAV_IOC_ENTER_IDLE, idle) < 0) {
        perror("IAV_IOC_ENTER_IDLE");
        return;
    }
    printf("enter IDLE done\n");
}

// The record must have room for sizeof(iav_system_resource) bytes, since all of them are cleared
// before the request.
int get_system_resource(uint8_t *record)
{
    memset(record, 0, sizeof(iav_system_resource));
    int r = iav_ioctl(iav_fd, IAV_IOC_GET_SYSTEM_RESOURCE, record);
    if (r < 0)
        perror("IAV_IOC_GET_SYSTEM_RESOURCE");
    return r;
}

int setup_system_resource()
{
    uint8_t res[sizeof(iav_system_resource)];
    get_system_resource(res);
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(format_mask & (1u << s)))
            continue;
        // Per-stream entries are 32 bytes apart from byte 48, so stream 2 starts at byte 112.
        size_t e = 48 + 32 * (size_t)s;
        put_u32(res, e, g_params.clip_pitch);
        put_u32(res, e + 4, g_params.clip_height);
        uint16_t w16 = get_u16(res, e + 16);
        // Keeps bits 8 to 12, sets the low byte to 1 and clears the top three bits: 0xFF07 becomes
        // 0x1F01.
        put_u16(res, e + 16, (uint16_t)((w16 & 0x1F00) | 1));
    }
    res[15] |= 0x48;
    res[464] = 0;
    uint32_t w620 = get_u32(res, 620);
    put_u32(res, 620, (w620 & ~0xEu) | (1u << 22));
    put_u32(res, 636, 0);
    put_u32(res, 644, get_u32(res, 644) & ~0xFFF0u);
    put_u32(res, 3312, get_u32(res, 3312) | 0x80);
    // The three-bit field at bit 11 is cleared before 2 goes in; an old 5 merged with 2 would
    // otherwise read as 7.
    put_u32(res, 3316, (get_u32(res, 3316) & ~(7u << 11)) | (2u << 11));
    if (iav_ioctl(iav_fd, IAV_IOC_SET_SYSTEM_RESOURCE, res) < 0) {
        perror("IAV_IOC_SET_SYSTEM_RESOURCE");
        return -1;
    }
    return 0;
}

int reset_video_proc()
{
    uint8_t vp[sizeof(iav_video_proc)] = {};
    if (iav_ioctl(iav_fd, IAV_IOC_GET_VIDEO_PROC, vp) < 0) {
        perror("IAV_IOC_GET_VIDEO_PROC");
        return -1;
    }
    // Clears only the source window, bytes 12 to 27; the output window and mark go back as read.
    memset(vp + 12, 0, 16);
    if (iav_ioctl(iav_fd, IAV_IOC_CFG_VIDEO_PROC, vp) < 0) {
        perror("IAV_IOC_CFG_VIDEO_PROC");
        return -1;
    }
    return 0;
}

// Gives canvas 0 the clip size and every enabled stream of another size a canvas from 2 upward,
// then writes the resource record before the windows of all six canvases.
int setup_canvases()
{
    const int kCanvases = 6;
    uint8_t pyr[sizeof(iav_pyramid_cfg)] = {};
    if (iav_ioctl(iav_fd, IAV_IOC_GET_PYRAMID_CFG, pyr) < 0) {
        perror("IAV_IOC_GET_PYRAMID_CFG");
        return -1;
    }
    uint32_t w0 = get_u32(pyr, 0);
    put_u32(pyr, 0, w0 & ~((1u << 4) | (0x3Fu << 16)));
    if (iav_ioctl(iav_fd, IAV_IOC_SET_PYRAMID_CFG, pyr) < 0) {
        perror("IAV_IOC_SET_PYRAMID_CFG");
        return -1;
    }
    window_set win[kCanvases];
    for (int c = 0; c < kCanvases; c++) {
        uint8_t vp[sizeof(iav_video_proc)] = {};
        vp[10] = (uint8_t)c;
        if (iav_ioctl(iav_fd, IAV_IOC_GET_VIDEO_PROC, vp) < 0) {
            perror("IAV_IOC_GET_VIDEO_PROC");
            return -1;
        }
        // Saves each canvas's present windows, so a canvas that gets no stream below keeps its old
        // output window.
        memcpy(win[c].bytes, vp + 12, sizeof win[c].bytes);
    }
    uint8_t res[sizeof(iav_system_resource)];
    get_system_resource(res);
    auto set_output = [&](int c, uint32_t w, uint32_t h, uint8_t mark) {
        put_u32(win[c].bytes, 16, 0);
        put_u32(win[c].bytes, 20, 0);
        put_u32(win[c].bytes, 24, w);
        put_u32(win[c].bytes, 28, h);
        win[c].bytes[32] = mark;
    };
    put_u32(res, 492, g_params.clip_pitch);
    put_u32(res, 496, g_params.clip_height);
    set_output(0, g_params.clip_width, g_params.clip_height, 0);
    put_u32(res, 2720, g_params.clip_pitch);
    put_u32(res, 2724, g_params.clip_height);
    put_u32(res, 2728, 1);
    res[2734] = 0;
    int clip_streams = 0, entry = 0, canvas = 1;
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(format_mask & (1u << s)))
            continue;
        if (clip_size_stream(s)) {
            clip_streams++;
            continue;
        }
        canvas++;
        entry++;
        // Canvases 2 to 5 hold four streams of their own size; a fifth would reach 6 and stops
        // here, before the resource record is sent.
        if (canvas >= kCanvases) {
            printf("[ERROR]: no canvas left for stream %d!\n", s);
            return -1;
        }
        uint32_t w = g_format_opts[s].width, h = g_format_opts[s].height;
        put_u32(res, 492 + 8 * (size_t)canvas, round64(w));
        put_u32(res, 496 + 8 * (size_t)canvas, h);
        size_t e = 2720 + 48 * (size_t)entry;
        put_u32(res, e, round64(w));
        put_u32(res, e + 4, h);
        put_u32(res, e + 8, 1);
        res[e + 14] = 0;
        set_output(canvas, w, h, (uint8_t)entry);
    }
    // The highest canvas number in use, as the first stream with its own size gets entry 1 and
    // canvas 2. The loop over the canvases below relies on it.
    res[2] = (uint8_t)(entry + 1);
    res[2732] = (uint8_t)(clip_streams - 1);
    if (iav_ioctl(iav_fd, IAV_IOC_SET_SYSTEM_RESOURCE, res) < 0) {
        perror("IAV_IOC_SET_SYSTEM_RESOURCE");
        return -1;
    }
    for (int k = 0; k < kCanvases; k++) {
        uint8_t vp[sizeof(iav_video_proc)] = {};
        vp[10] = (uint8_t)k;
        put_u32(vp, 12, 0);
        put_u32(vp, 16, 0);
        put_u32(vp, 20, g_params.clip_width);
        put_u32(vp, 24, g_params.clip_height);
        // 17 bytes are the 16 of the output window plus the mark behind it.
        memcpy(vp + 28, win[k].bytes + 16, 17);
        // Marks the canvases without a stream. With two streams of their own size res[2] is 3, so
        // canvases 1, 4 and 5 get 0xFF while 0, 2 and 3 keep their marks.
        if (k == 1 || (k >= 2 && k > res[2]))
            vp[44] = 0xFF;
        if (iav_ioctl(iav_fd, IAV_IOC_CFG_VIDEO_PROC, vp) < 0) {
            perror("IAV_IOC_CFG_VIDEO_PROC");
            return -1;
        }
    }
    return 0;
}

// The configuration must succeed before it is applied; after a failure the apply request is
// skipped.
void restore_video_proc()
{
    uint8_t vp[sizeof(iav_video_proc)] = {};
    put_u32(vp, 0, 10);
    if (iav_ioctl(iav_fd, IAV_IOC_CFG_VIDEO_PROC, vp) < 0) {
        perror("IAV_IOC_CFG_VIDEO_PROC");
        return;
    }
    uint8_t apply[sizeof(iav_apply_video_proc)] = {};
    put_u32(apply, 80, 1);
    put_u32(apply, 84, 1);
    if (iav_ioctl(iav_fd, IAV_IOC_APPLY_VIDEO_PROC, apply) < 0)
        perror("IAV_IOC_APPLY_VIDEO_PROC");
}

int setup_stream_formats()
{
    int count = 0;
    for (int s = 0; s < ZINDREL_MAX_STREAMS; s++) {
        if (!(format_mask & (1u << s)))
            continue;
        uint8_t cfg[sizeof(iav_stream_cfg)] = {};
        put_u32(cfg, 0, (uint32_t)s);
        put_u32(cfg, 4, 0);
        if (iav_ioctl(iav_fd, IAV_IOC_GET_STREAM_CONFIG, cfg) < 0) {
            perror("IAV_IOC_GET_STREAM_CONFIG");
            return -1;
        }
        put_u32(cfg, 8, g_format_opts[s].codec);
        put_u32(cfg, 20, g_format_opts[s].width);
        put_u32(cfg, 24, g_format_opts[s].height);
        put_u16(cfg, 28, (uint16_t)g_params.frame_count);
        // Bit 27 lies in byte 31, so this leaves the frame count just written to bytes 28 and 29
        // intact.
        put_u32(cfg, 28, get_u32(cfg, 28) & ~(1u << 27));
        put_u16(cfg, 40, 0);
        // Must equal the entry number from setup_canvases. If stream 0 has the clip size and
        // streams 1 and 3 do not, they get 0, 1 and 2.
        cfg[30] = clip_size_stream(s) ? 0 : (uint8_t)++count;
        if (iav_ioctl(iav_fd, IAV_IOC_SET_STREAM_CONFIG, cfg) < 0) {
            perror("IAV_IOC_SET_STREAM_CONFIG");
            return -1;
        }
        // The same record is sent a second time with word 4 changed from 0 to 9, so the fields set
        // above travel along.
        put_u32(cfg, 4, 9);
        put_u32(cfg, 532, get_u32(cfg, 532) | (1u << 3));
        if (iav_ioctl(iav_fd, IAV_IOC_SET_STREAM_CONFIG, cfg) < 0) {
            perror("IAV_IOC_SET_STREAM_CONFIG");
            return -1;
        }
    }
    return 0;
}

void timer_start()
{
    gettimeofday(&g_timer, nullptr);
}

void timer_report()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and the seconds make up for it: from 1.9 s to 2.1 s
    // gives 1000000 - 800000 = 200000.
    long cost = (now.tv_sec - g_timer.tv_sec) * 1000000L + (now.tv_usec - g_timer.tv_usec);
    printf("cost [%06ld us].\n", cost);
    // Restarts the stopwatch, so the next report covers only the time since this one.
    g_timer = now;
}
