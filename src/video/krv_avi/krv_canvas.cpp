/*
 * Changes canvases and source buffers of the video pipeline by reading the driver's records,
 * patching them in memory and writing them back. The frame-rate path is a self-contained get,
 * configure and apply sequence for one canvas. The buffer path reads the six buffer records and
 * the pyramid setting into one work record, rebuilds the canvas list of the system resource if
 * asked to, then patches sizes and input windows from src_buf_cfg. The rebuild has to come before
 * the patched buffers are sent, because it decides the canvas ids they carry.
 */
#include "video/krv_avi/krv_canvas.h"

#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_iav_req.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <cstdio>

namespace
{
// Data words of the canvas items (the item data starts at byte 8 of the request).
constexpr int kCanvasWord = 0;     // bits 0..4 canvas index, bit 5 cleared
constexpr int kFpsWord = 1;        // whole frames per second
constexpr int kFps1000Word = 2;    // thousandths
// The apply request's canvas form: 1 at byte 48, the canvas bit map at byte 52.
constexpr int kApplyCanvasFlag = 10;
constexpr int kApplyCanvasMap = 11;
} // namespace

void krv_set_canvas_framerate(int canvas, int fps)
{
    iav_system_resource res{};
    res.encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    if (IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, &res) < 0)
        return;
    if (canvas < 0 || canvas > res.max_num_canvas) {
        printf("Invalid argument, canvas id : %d, max:%d\n", canvas, res.max_num_canvas);
        return;
    }
    // This read serves only as a check: the answer is cleared again below, and a failure ends the
    // call before anything is configured.
    iav_video_proc v{};
    v.cid = IAV_VIDEO_PROC_CANVAS;
    krv_bits_put(v.arg.words[kCanvasWord], 0, 5, (uint32_t)canvas);
    if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &v) < 0)
        return;
    v = iav_video_proc{};
    v.cid = IAV_VIDEO_PROC_CANVAS_FPS;
    krv_bits_put(v.arg.words[kCanvasWord], 0, 5, (uint32_t)canvas);
    krv_bits_put(v.arg.words[kCanvasWord], 5, 1, 0);
    // Only one of the two words is filled and the other stays 0: 30 frames/s goes out as 30000 in
    // the thousandths word or as 30 in the whole-frame word.
    if (res.flags & IAV_RESOURCE_HIGH_PRECISION_FPS)
        v.arg.words[kFps1000Word] = (uint32_t)fps * 1000u;
    else
        v.arg.words[kFpsWord] = (uint32_t)fps;
    if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &v) < 0)
        return;
    // The apply request names the canvas by bit, not by index: canvas 2 gives the map 4.
    iav_apply_video_proc apply{};
    apply.reserved[kApplyCanvasFlag] = 1;
    apply.reserved[kApplyCanvasMap] = 1u << canvas;
    IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &apply);
}

namespace
{

// Work record of one set-up call. `changed` gathers whether a step altered something, so that an
// untouched set-up sends no buffer configuration; `res` is filled only when the resource is
// rebuilt.
struct src_setup_t {
    iav_video_proc proc[KRV_SRC_BUFFERS];
    iav_pyramid_cfg pyramid;
    iav_system_resource res;
    bool changed = false;
};

// Bit b stands for buffer b, so a map of 0x5 selects buffers 0 and 2.
bool buffer_in_map(int b)
{
    return (cfg_changed_src_buf_map & (1u << b)) != 0;
}

// Copies the set values of buffer b into its canvas, giving it a new canvas if it has none.
void buffer_canvas(src_setup_t &c, int b)
{
    const src_buf_cfg_t &s = src_buf_cfg[b];
    iav_buf_body &bd = c.proc[b].arg.buf.body;
    printf("<<<< canvas_id %d >>>>\n", bd.canvas_id);
    // A new canvas takes the next free index: with 3 canvases in use the buffer gets id 3 and the
    // count becomes 4.
    if (bd.canvas_id == IAV_NO_CANVAS) {
        if (c.res.max_num_canvas >= IAV_MAX_CANVAS)
            return; // the resource has no canvas left for it
        bd.canvas_id = c.res.max_num_canvas++;
    }
    // Guards the table index below against an id that came from the driver.
    if (bd.canvas_id >= IAV_MAX_CANVAS)
        return;
    c.changed = true;
    iav_canvas_cfg &canvas = c.res.canvas[bd.canvas_id];
    // Values are copied only when their flag is set; the others keep what the resource already
    // held.
    if (s.buffer_type_changed_flag)
        canvas.type = (uint32_t)s.buffer_type;
    if (s.max_size_flag) {
        canvas.width = s.max_size[0];
        canvas.height = s.max_size[1];
    }
    if (s.canvas_byte_flag)
        canvas.byte12 = s.canvas_byte;
    // The value sits in bits 1..4 and the other bits are kept: 5 is stored as 0x0A.
    if (s.canvas_4bit_flag)
        canvas.flags15 = (uint8_t)((canvas.flags15 & ~0x1E) | ((s.canvas_4bit & 0xF) << 1));
    // A canvas without area is marked off, so the sweep at the end of rebuild_resource removes it.
    if (canvas.width == 0 || canvas.height == 0)
        canvas.type = IAV_CANVAS_TYPE_OFF;
}

// Removes canvas n: later canvases move down, buffers on it lose their canvas.
void drop_canvas(src_setup_t &c, int n)
{
    // Canvas ids are positions in the table, so closing a gap means renumbering the buffers:
    // dropping canvas 1 of 4 moves 2 and 3 to 1 and 2, and a buffer on 3 must then name 2.
    iav_system_resource &r = c.res;
    for (int k = n; k + 1 < r.max_num_canvas; k++)
        r.canvas[k] = r.canvas[k + 1];
    r.canvas[r.max_num_canvas - 1] = iav_canvas_cfg{};
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        uint8_t &id = c.proc[b].arg.buf.body.canvas_id;
        // The no-canvas marker is left out of the count-down, otherwise it would turn into some
        // other id.
        if (id == n)
            id = IAV_NO_CANVAS;
        else if (id != IAV_NO_CANVAS && id > n)
            id--;
    }
    r.max_num_canvas--;
}

// Works on the resource in memory and sends it once at the end. Buffers first claim or alter
// canvases, preview canvases then get their output, and off canvases go last so that those
// switched off in the first step are caught too.
int rebuild_resource(src_setup_t &c)
{
    if (get_system_resource(&c.res) < 0)
        return -1; // printed by the request
    // Bits 8..15 hold the number of the buffer that feeds the pyramid.
    uint32_t pyramid_input = krv_bits_get(c.pyramid.word0, 8, 8);
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        if (!buffer_in_map(b))
            continue;
        const src_buf_cfg_t &s = src_buf_cfg[b];
        // Turning off the pyramid's input buffer disables the pyramid in the driver at once, ahead
        // of the resource request.
        if ((uint32_t)b == pyramid_input && s.buffer_type_changed_flag && s.buffer_type == 0) {
            printf("Source buffer[0,%d] is for Pyramid. Disable it.\n", b);
            krv_bits_put(c.pyramid.word0, 4, 1, 0);
            krv_bits_put(c.pyramid.word0, 16, 6, 0);
            if (IAV_REQUEST(IAV_IOC_SET_PYRAMID_CFG, &c.pyramid) < 0)
                return -1; // printed by the request
        } else if (s.buffer_type_changed_flag || s.max_size_flag || s.canvas_byte_flag || s.canvas_4bit_flag) {
            buffer_canvas(c, b);
        }
    }
    if (cur_vout_id >= 0) {
        // Replaces only the two low bits of out13: one tells output 0 from output 1, the other
        // carries the canvas flag of that output.
        uint8_t bits = (uint8_t)((cur_vout_id ? IAV_CANVAS_OUT_ID : 0) |
                                 (vout_options[cur_vout_id].canvas_flag ? IAV_CANVAS_OUT_FLAG : 0));
        for (int n = 0; n < c.res.max_num_canvas && n < IAV_MAX_CANVAS; n++)
            if (c.res.canvas[n].type == IAV_CANVAS_TYPE_PREVIEW)
                c.res.canvas[n].out13 = (uint8_t)((c.res.canvas[n].out13 & ~3u) | bits);
    }
    for (int n = 0; n < c.res.max_num_canvas && n < IAV_MAX_CANVAS;) {
        // After a drop the index stays where it is, because the next canvas has moved into
        // position n and must be tested as well.
        if (c.res.canvas[n].type == IAV_CANVAS_TYPE_OFF) {
            drop_canvas(c, n);
            // Counts as a change because the renumbered buffer ids have to reach the driver.
            c.changed = true;
            continue;
        }
        n++;
    }
    if (IAV_REQUEST(IAV_IOC_SET_SYSTEM_RESOURCE, &c.res) < 0)
        return -1; // printed by the request
    return 0;
}

} // namespace

int setup_source_buffers(int resource_mode)
{
    src_setup_t c;
    // Reads all buffers, not just those in the map: dropping a canvas can renumber any of them,
    // and a new size of buffer 0 alters the input of the others.
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        c.proc[b] = iav_video_proc{};
        c.proc[b].cid = IAV_VIDEO_PROC_BUFFER;
        c.proc[b].arg.buf.chan_id = 0;
        c.proc[b].arg.buf.buf_id = (uint8_t)b;
        if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &c.proc[b]) < 0)
            return -1; // printed by the request
    }
    c.pyramid = iav_pyramid_cfg{};
    if (IAV_REQUEST(IAV_IOC_GET_PYRAMID_CFG, &c.pyramid) < 0)
        return -1; // printed by the request
    if (resource_mode != 0 && (vin_flag || src_buf_changed_flag || cur_vout_id >= 0) && rebuild_resource(c) < 0)
        return -1;
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        if (!buffer_in_map(b))
            continue;
        const src_buf_cfg_t &s = src_buf_cfg[b];
        iav_buf_body &bd = c.proc[b].arg.buf.body;
        // A new size resets offset and input window; an explicit input size or offset is handled
        // afterwards and so wins over the reset.
        if (s.size_flag) {
            bd.out_offset = iav_point{0, 0};
            bd.out_size = iav_size{s.size[0], s.size[1]};
            bd.input = iav_rect{0, 0, 0, 0};
            // The other buffers take the whole of buffer 0 as input, for example 0,0,3840,2160.
            // Buffer 0 is visited first, so their own settings can still replace this in later
            // rounds.
            if (b == 0)
                for (int k = 1; k < KRV_SRC_BUFFERS; k++)
                    c.proc[k].arg.buf.body.input = iav_rect{0, 0, s.size[0], s.size[1]};
            c.changed = true;
        }
        if (s.input_size_flag) {
            bd.input.width = s.input_size[0], bd.input.height = s.input_size[1];
            c.changed = true;
        }
        if (s.input_offset_flag) {
            bd.input.x = s.input_offset[0], bd.input.y = s.input_offset[1];
            c.changed = true;
        }
    }
    if (!c.changed)
        return 0;
    for (int b = 0; b < KRV_SRC_BUFFERS; b++)
        if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &c.proc[b]) < 0)
            return -1; // printed by the request
    // Channel map 1 is bit 0, the channel 0 that the buffer records were read for.
    if (resource_mode == 0) {
        iav_apply_video_proc a{};
        a.flag = 1;
        a.chan_map = 1;
        if (IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &a) < 0)
            return -1; // printed by the request
    }
    return 0;
}
