// Source-buffer and canvas configuration for a single channel: the buffers the bring-up
// configured get canvases of the system resource (while idle) and their video-proc bodies
// (input window, output size, canvas), which a real-time change also applies while encoding.
#include "video/krv_avi/buffer_cfg.h"

#include "video/krv_avi/krv_avi_plan.h"
#include "krv_log.h"
#include "video/krv_avi/krv_realtime_items.h"
#include "video/krv_avi/krv_vin.h"
#include "video/krv_avi/krv_vout.h"

#include <cstdio>

namespace {

// Working copy of the driver's state for one call: settings are read into it, edited, and written
// back whole, so fields nobody touches keep their values. res is filled only when rebuild_canvases
// runs.
struct buf_ctx {
    iav_video_proc proc[KRV_SRC_BUFFERS];
    iav_pyramid_cfg pyramid;
    iav_system_resource res;
    bool dual;
    // Set whenever canvases were assigned or removed. It forces the buffer bodies, which hold the
    // canvas ids, to be written back even if no buffer size changed.
    bool canvas_changed = false;
};

iav_buf_body &body(buf_ctx &c, int b)
{
    return c.proc[b].arg.buf.body;
}

// Bit b stands for buffer b: a map of 0x05 selects buffers 0 and 2.
bool in_map(int b)
{
    return (cfg_changed_src_buf_map & (1u << b)) != 0;
}

void set_canvas_size(iav_canvas_cfg &canvas, uint32_t w, uint32_t h)
{
    canvas.width = w;
    canvas.height = h;
}

// The pyramid's input buffer on a single output: switched off with its buffer.
int pyramid_buffer(buf_ctx &c, int b)
{
    const src_buf_cfg_t &s = src_buf_cfg[b];
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "[%d]---src_buf_cfg[%d].buffer_type_changed_flag : [%d]\n", b, b,
               s.buffer_type_changed_flag);
    // Only a type that has just been changed to 0 needs action; any other state leaves the pyramid
    // as it is and counts as success.
    if (!s.buffer_type_changed_flag || s.buffer_type != 0)
        return 0;
    printf("Source buffer[0,%d] is for Pyramid. Disable it.\n", b);
    krv_bits_put(c.pyramid.word0, 4, 1, 0);
    krv_bits_put(c.pyramid.word0, 16, 6, 0);
    // Goes to the driver at once, ahead of the system resource that rebuild_canvases writes at its
    // end.
    return IAV_REQUEST(IAV_IOC_SET_PYRAMID_CFG, &c.pyramid);
}

// Steps 2.2.1 to 2.2.5 for one configured buffer.
void canvas_for_buffer(buf_ctx &c, int b)
{
    const src_buf_cfg_t &s = src_buf_cfg[b];
    iav_buf_body &bd = body(c, b);
    iav_chan_cfg &chan = c.res.chan[0];
    // A buffer without a canvas takes the next free index: with three canvases in use it gets id 3
    // and the count becomes 4. The maximum buffer size then follows the buffer's present output
    // size, unless an explicit maximum replaces it below.
    if (bd.canvas_id == IAV_NO_CANVAS && c.res.max_num_canvas < IAV_MAX_CANVAS) {
        bd.canvas_id = c.res.max_num_canvas++;
        if (canvas4_idle_flag == 1 || !c.dual)
            set_canvas_size(c.res.canvas[bd.canvas_id], bd.out_size.width, bd.out_size.height);
        chan.max_buf[b].width = bd.out_size.width;
        chan.max_buf[b].height = bd.out_size.height;
    }
    // With dual output and canvas 4 in use, buffers 3 and 4 are crossed: 3 goes to canvas 4 and 4
    // to canvas 3. This comes after the allocation above, so it overrides an id given there.
    if (c.dual && canvas4_idle_flag == 0 && (b == 3 || b == 4)) {
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "need change canvas[3] and canvas[4]\n");
        bd.canvas_id = b == 3 ? 4 : 3;
        set_canvas_size(c.res.canvas[bd.canvas_id], bd.out_size.width, bd.out_size.height);
    }
    c.canvas_changed = true;
    if (bd.canvas_id >= IAV_MAX_CANVAS) // no canvas left for it
        return;
    iav_canvas_cfg &canvas = c.res.canvas[bd.canvas_id];
    // The explicit settings come last so that they win over the sizes chosen above; each one
    // applies only if its flag is set.
    if (s.buffer_type_changed_flag) {
        canvas.type = (uint32_t)s.buffer_type;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "src_buf_cfg[%d].buffer_type %d\n", b, s.buffer_type);
    }
    if (s.canvas_byte_flag)
        canvas.byte12 = s.canvas_byte;
    // The four-bit value occupies bits 1 to 4, so 5 is stored as 0x0A. Bit 0 and bits 5 to 7
    // belong to other settings and are kept.
    if (s.canvas_4bit_flag)
        canvas.flags15 = (uint8_t)((canvas.flags15 & ~0x1E) | ((s.canvas_4bit & 0xF) << 1));
    if (s.max_size_flag) {
        set_canvas_size(canvas, s.max_size[0], s.max_size[1]);
        chan.max_buf[b].width = s.max_size[0];
        chan.max_buf[b].height = s.max_size[1];
        // A zero width or height marks the canvas as off. It is not removed here, because other
        // buffers are still being assigned; rebuild_canvases drops it after the loop.
        if (!s.max_size[0] || !s.max_size[1])
            canvas.type = IAV_CANVAS_TYPE_OFF;
    }
}

// Replaces only the low two bits of out13 and keeps the upper six.
void set_out_bits(iav_canvas_cfg &canvas, int id_bit, int flag_bit)
{
    canvas.out13 = (uint8_t)((canvas.out13 & ~3u) | (id_bit ? IAV_CANVAS_OUT_ID : 0) | (flag_bit ? IAV_CANVAS_OUT_FLAG : 0));
}

// Step 2.3: preview canvases feed the current output; canvases 2 and 3 by the output plan.
void bind_outputs(buf_ctx &c)
{
    // Indexes vout_options with cur_vout_id, so it must not be called while that is negative. The
    // choices for canvases 2 and 3 follow the preview loop and therefore override what it set for
    // them.
    iav_system_resource &r = c.res;
    for (int n = 0; n < r.max_num_canvas && n < IAV_MAX_CANVAS; n++)
        if (r.canvas[n].type == IAV_CANVAS_TYPE_PREVIEW)
            set_out_bits(r.canvas[n], cur_vout_id, vout_options[cur_vout_id].canvas_flag);
    if (r.max_num_canvas > 2) {
        iav_canvas_cfg &c2 = r.canvas[2];
        if (c.dual) {
            // With two outputs, canvas 2 gets id bit 1 and flag 0 if output 1 has a mode,
            // otherwise id bit 0 and flag 1.
            bool hdmi = vout_options[1].has_mode;
            set_out_bits(c2, hdmi, !hdmi);
            printf(hdmi ? "!!! set canvas 2 for hdmi ,vout id [%d] !!!\n" : "!!! set canvas 2 for sdi ,vout id [%d] !!!\n",
                   c2.out13 & IAV_CANVAS_OUT_ID);
        } else if (vout_flag == 1 || vout_flag == 2) {
            set_out_bits(c2, vout_flag == 1, 0);
            printf(vout_flag == 1 ? "!!! set canvas 3 for hdmi ,vout id [%d] !!!\n"
                                  : "!!! set canvas 3 for sdi ,vout id [%d] !!!\n",
                   c2.out13 & IAV_CANVAS_OUT_ID);
        }
    }
    if (r.max_num_canvas > 3 && c.dual && vout_options[0].has_mode) {
        set_out_bits(r.canvas[3], 0, 0);
        printf("!!! set canvas 3 for sdi ,vout id [%d] !!!\n", r.canvas[3].out13 & IAV_CANVAS_OUT_ID);
    }
}

void canvas_rates(buf_ctx &c, int n)
{
    iav_canvas_cfg &cv = c.res.canvas[n];
    // Canvases that match no case below end with a rate of 0.
    cv.fps = 0;
    if (n == 0) {
        // When canvas 4 is idle, canvas 0 runs at the main rate with its YUV output to DRAM
        // enabled. Otherwise it drops to 1 with that output disabled, and in dual mode canvas 4
        // takes over the main rate.
        if (canvas4_idle_flag == 1) {
            cv.fps = (uint8_t)framerate_factor[0][1];
            cv.flags15 &= (uint8_t)~IAV_CANVAS_YUV_DRAM_DISABLED;
        } else {
            cv.fps = 1;
            cv.flags15 |= IAV_CANVAS_YUV_DRAM_DISABLED;
        }
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "resource.canvas_cfg[i].disable_yuv_dram:%d,canvas4_idle_flag:%d\n",
                   (cv.flags15 & IAV_CANVAS_YUV_DRAM_DISABLED) ? 1 : 0, canvas4_idle_flag);
    } else if (c.dual && n == 1) {
        cv.fps = (uint8_t)framerate_factor[1][1];
    } else if (c.dual && n == 4 && canvas4_idle_flag == 0) {
        cv.fps = (uint8_t)framerate_factor[0][1];
        // Replaces the low byte with 1 and keeps the upper 24 bits.
        cv.word32 = (cv.word32 & ~0xFFu) | 1;
    }
    cv.fps_1000 = 0;
}

// Removes canvas n: later canvases move down, the buffers on it lose their canvas.
void remove_canvas(buf_ctx &c, int n)
{
    // Ids in the buffer bodies are positions in the canvas array, so they must be renumbered
    // together with the shift. Removing canvas 2 of five moves 3 to 2 and 4 to 3; a buffer on 2
    // loses its canvas and one on 4 now names 3.
    iav_system_resource &r = c.res;
    for (int k = n; k + 1 < r.max_num_canvas; k++)
        r.canvas[k] = r.canvas[k + 1];
    r.canvas[r.max_num_canvas - 1] = iav_canvas_cfg{};
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        uint8_t &id = body(c, b).canvas_id;
        if (id == n)
            id = IAV_NO_CANVAS;
        else if (id != IAV_NO_CANVAS && id > n)
            id--;
    }
    // Lowered only now, since the shift and the clearing of the last slot need the old count.
    r.max_num_canvas--;
    c.canvas_changed = true;
}

// Reads the system resource, assigns canvases to the configured buffers, binds outputs, sets
// rates, drops canvases that are off and writes everything back in one request. An error on the
// way returns before that write.
int rebuild_canvases(buf_ctx &c)
{
    if (get_system_resource(&c.res) < 0)
        return -1;
    krv_bits_put(c.res.chan[0].word180, 4, 12, 0);
    uint32_t pyramid_input = krv_bits_get(c.pyramid.word0, 8, 8);
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        const src_buf_cfg_t &s = src_buf_cfg[b];
        if (!in_map(b)) {
            // With dual output, a buffer outside the map gives up its maximum size; with a single
            // output it keeps the size it had.
            if (c.dual)
                c.res.chan[0].max_buf[b].width = c.res.chan[0].max_buf[b].height = 0;
            KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "i = %d,cfg_changed_src_buf_map = %d\n", b, cfg_changed_src_buf_map);
            continue;
        }
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "source buf[%d]\n", b);
        // On a single output the pyramid's input buffer gets no canvas handling, only the check
        // whether to switch it off.
        if (!c.dual && (uint32_t)b == pyramid_input) {
            if (pyramid_buffer(c, b) < 0)
                return -1;
        } else if (s.buffer_type_changed_flag || s.max_size_flag || s.canvas_byte_flag || s.canvas_4bit_flag) {
            canvas_for_buffer(c, b);
        }
    }
    if (cur_vout_id >= 0)
        bind_outputs(c);
    if (vin_flag || c.canvas_changed) {
        for (int n = 0; n < c.res.max_num_canvas && n < IAV_MAX_CANVAS;) {
            if (vin_flag)
                canvas_rates(c, n);
            if (c.res.canvas[n].type == IAV_CANVAS_TYPE_OFF) {
                remove_canvas(c, n);
                // n stays where it is, because the next canvas has just moved into this slot and
                // still has to be examined.
                continue;
            }
            n++;
        }
    }
    // Placed after the removals, so index 3 means the final position, and the 20 replaces the rate
    // canvas_rates may have given it.
    if (canvas4_idle_flag == 1 && !c.dual && c.res.max_num_canvas > 3) {
        c.res.canvas[3].fps = 20;
        printf("<%s> canvas4_idle_flag %d\n", "krv_set_buf_cfg_for_single_chan", canvas4_idle_flag);
    }
    // Buffer 5 has no maximum size with dual output, even if it is in the map and was given one
    // above.
    if (c.dual)
        c.res.chan[0].max_buf[5].width = c.res.chan[0].max_buf[5].height = 0;
    return IAV_REQUEST(IAV_IOC_SET_SYSTEM_RESOURCE, &c.res);
}

// Step 3: output size, input window and offset of every configured buffer.
bool fill_bodies(buf_ctx &c)
{
    bool handled = false;
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        if (!in_map(b))
            continue;
        handled = true;
        const src_buf_cfg_t &s = src_buf_cfg[b];
        iav_buf_body &bd = body(c, b);
        // A new size starts from a clean window: offset and input are zeroed first, and the two
        // input flags below may then fill them in.
        if (s.size_flag) {
            bd.out_offset = iav_point{0, 0};
            bd.out_size = iav_size{s.size[0], s.size[1]};
            bd.input = iav_rect{0, 0, 0, 0};
            // The other buffers read from buffer 0's output, so its new size becomes their input
            // window: 1920x1080 gives 0,0,1920,1080, also for buffers outside the map. As b rises
            // from 0, a later buffer's own settings can still replace it.
            if (b == 0)
                for (int k = 1; k < KRV_SRC_BUFFERS; k++)
                    body(c, k).input = iav_rect{0, 0, s.size[0], s.size[1]};
        }
        if (s.input_size_flag)
            bd.input.width = s.input_size[0], bd.input.height = s.input_size[1];
        if (s.input_offset_flag)
            bd.input.x = s.input_offset[0], bd.input.y = s.input_offset[1];
    }
    return handled;
}

} // namespace

// With buf_cfg 1 the canvases may be rebuilt as well; with 0 they stay alone and the new bodies
// are applied at once. The first failed request returns -1, and requests that already succeeded
// are not undone.
int krv_set_buf_cfg_for_single_chan(int buf_cfg)
{
    buf_ctx c;
    c.dual = get_dual_vo_flag() == 1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "get_dual_vo_flag %d\n", get_dual_vo_flag());
    // All bodies are read, not only the configured ones, because a removed canvas or a new size of
    // buffer 0 also alters the others.
    for (int b = 0; b < KRV_SRC_BUFFERS; b++) {
        c.proc[b] = iav_video_proc{};
        c.proc[b].cid = IAV_VIDEO_PROC_BUFFER;
        c.proc[b].arg.buf.chan_id = 0;
        c.proc[b].arg.buf.buf_id = (uint8_t)b;
        if (IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &c.proc[b]) < 0)
            return -1;
    }
    c.pyramid = iav_pyramid_cfg{};
    if (IAV_REQUEST(IAV_IOC_GET_PYRAMID_CFG, &c.pyramid) < 0)
        return -1;
    if (buf_cfg == 1 && (vin_flag || src_buf_changed_flag || cur_vout_id >= 0) && rebuild_canvases(c) < 0)
        return -1;
    // Runs after the rebuild, which therefore works with the output sizes read from the driver,
    // not with those filled in here.
    bool handled = fill_bodies(c);
    if (handled || c.canvas_changed)
        for (int b = 0; b < KRV_SRC_BUFFERS; b++)
            if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, &c.proc[b]) < 0)
                return -1;
    if (buf_cfg == 0) {
        iav_apply_video_proc a{};
        a.flag = 1;
        // Bit 0 selects channel 0, the only one configured here.
        a.chan_map = 1;
        if (IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &a) < 0)
            return -1;
    }
    return 0;
}
