// Digital zoom and PTZ window of the main source buffer (video-proc item 0, "DPTZ Type I",
// of channel 0, buffer 0).
#include "video/krv_avi/krv_dzoom_window.h"

#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "krv_path.h"

#include <unistd.h>

#include <cstdio>

namespace {

// The zoom by ratio of krv_digital_ptz, and a window size and offset that nothing in this
// system sets (their flags stay 0).
struct ptz_store_t {
    // A window side is the picture side times den / num: num 1500 and den 1000 leave 1280 of a
    // width of 1920. A num of 0 leaves the whole picture.
    uint32_t num, den;
    // Becomes 1 in krv_digital_ptz and is not cleared again, so later applications reuse the last
    // stored ratio.
    int ratio_set;
    uint32_t width, height;
    int size_set;
    uint32_t x, y;
    int offset_set;
};
ptz_store_t g_ptz = {};

const char *const kStepLogFlag = "/dev/_priDigitalZoomByStep.dzoom";

// Window sizes are rounded up and offsets down: up_even(5) is 6, down_even(5) is 4, up4(5) is 8
// and down4(7) is 4.
uint32_t up_even(uint32_t v) { return (v + 1) & ~1u; }
uint32_t down_even(uint32_t v) { return v & ~1u; }
uint32_t up4(uint32_t v) { return (v + 3) & ~3u; }
uint32_t down4(uint32_t v) { return v & ~3u; }

int read_resource(iav_system_resource *res)
{
    *res = iav_system_resource{};
    // The mode selector is an input of the request, so it has to be filled in after the clearing
    // and before the call.
    res->encode_mode = IAV_RESOURCE_ENCODE_MODE_CURRENT;
    return IAV_REQUEST(IAV_IOC_GET_SYSTEM_RESOURCE, res);
}

// The main buffer's video-proc record as the driver holds it.
int read_window(iav_video_proc *v)
{
    *v = iav_video_proc{};
    v->cid = IAV_VIDEO_PROC_BUFFER;
    v->arg.buf.chan_id = 0;
    v->arg.buf.buf_id = 0;
    return IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, v);
}

// Two requests in a fixed order: the first hands over the record, the second applies it to the
// channels in chan_map. If the second fails, the record has already been handed over.
int write_window(iav_video_proc *v)
{
    if (IAV_REQUEST(IAV_IOC_CFG_VIDEO_PROC, v) < 0)
        return -1;
    iav_apply_video_proc apply{};
    apply.flag = 1;
    apply.chan_map = 1; // channel 0
    return IAV_REQUEST(IAV_IOC_APPLY_VIDEO_PROC, &apply);
}

void set_input(iav_video_proc *v, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    // Replaces the input rectangle alone. The output size and the rest of the record go back as
    // read_window got them, which is why a read has to come before each write.
    v->arg.buf.body.input = iav_rect{x, y, w, h};
}

// The active picture size of channel 0's video source.
int sensor_size(uint32_t *W, uint32_t *H)
{
    // The picture size belongs to a video source, not to a channel, so the source of channel 0 is
    // looked up first.
    int vsrc = get_chan_vsrc_byte(0);
    if (vsrc < 0)
        return -1;
    iav_vin_videoinfo_req r{};
    r.vsrc_id = (uint32_t)vsrc;
    r.info.info_index = IAV_VIN_INFO_ACTIVE;
    if (IAV_REQUEST(IAV_IOC_VIN_GET_VIDEOINFO, &r) < 0)
        return -1;
    *W = r.info.width;
    *H = r.info.height;
    return 0;
}

} // namespace

int get_chan_vsrc_byte(int chan)
{
    // The channel indexes res.chan below, so a number out of range is refused before the driver is
    // asked.
    if (chan < 0 || chan >= IAV_MAX_CHANNELS)
        return -1;
    iav_system_resource res;
    if (read_resource(&res) < 0)
        return -1;
    return res.chan[chan].vsrc_id;
}

void dptz_adjust_window(uint32_t *x, uint32_t *y, uint32_t *width, uint32_t *height, uint32_t W, uint32_t H)
{
    *width = W - 2 * *x;
    *height = H - 2 * *y;
}

int krv_digital_zoom_by_step(uint32_t step, uint32_t in_w, uint32_t in_h, uint32_t off_x, uint32_t off_y)
{
    iav_video_proc v;
    if (read_window(&v) < 0)
        return -1;
    // With an input size given, the window is cut from that area and shifted by the offsets. With
    // a zero size the whole sensor picture is the input and the passed offsets are dropped.
    uint32_t W = in_w, H = in_h, base_x = off_x, base_y = off_y;
    if (in_w == 0 || in_h == 0) {
        if (sensor_size(&W, &H) < 0)
            return -1;
        base_x = base_y = 0;
    }
    // A step as wide as the input would leave no picture and wrap the unsigned window.
    if (W == 0 || step >= W) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "dzoom step %u out of input width %u\n", step, W);
        return -1;
    }
    uint32_t w = W, h = H, x = base_x, y = base_y;
    if (step != 0) {
        // With an input of 1920x1080 and step 160, w is 1760, h is 1080 - 90 = 990, x is 80 and y
        // is 45 rounded down to 44. The base offsets are added after the rounding, exactly as
        // passed.
        w = up_even(W - step);
        h = up_even(H - H * step / W);
        x = down_even((W - w) / 2) + base_x;
        y = down_even((H - h) / 2) + base_y;
    }
    // The flag file is looked up on each call, so creating or removing it switches this log line
    // while the program runs.
    if (access(krv_cpath(kStepLogFlag), F_OK) == 0)
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "##tovrek##(DPTZ Type I) out(%d,%d,%d,%d), step;%d, in(%d,%d)\n", (int)w,
                   (int)h, (int)x, (int)y, (int)step, (int)W, (int)H);
    set_input(&v, x, y, w, h);
    return write_window(&v) < 0 ? -1 : 0;
}

int krv_digital_ptz(uint32_t num, uint32_t den)
{
    // This step goes to the log line alone; the window comes from num and den. A difference of
    // 1500 is logged as 1504, which makes the second figure 1504 / 8 * 3 = 564.
    int step = num == den + 1500 ? 1504 : (int)(num - den);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "zoom_step  %d, vukfactor %d\n", step, step / 8 * 3);
    g_ptz.num = num;
    g_ptz.den = den;
    g_ptz.ratio_set = 1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "ptz1 num %d,dom %d\n", (int)num, (int)den);
    return krv_digital_ptz_for_main_buffer();
}

namespace {

// The window of the stored ratio in the input W x H (swapped for a rotated channel).
void ratio_window(bool rotate, uint32_t *W, uint32_t *H, iav_rect *win)
{
    // The swap goes through the pointers, so the caller's W and H change too. dptz_adjust_window
    // needs them in the same orientation as the window.
    if (rotate) {
        uint32_t t = *W;
        *W = *H;
        *H = t;
    }
    win->width = *W;
    win->height = *H;
    if (g_ptz.num != 0) {
        // The product is taken in 64 bits so that a large den can't overflow it. For 1920x1080
        // with num 1100 and den 1000, the sides come to 1745 and 981, rounded up to 1748 and 984.
        win->width = up4((uint32_t)((uint64_t)*W * g_ptz.den / g_ptz.num));
        win->height = up4((uint32_t)((uint64_t)*H * g_ptz.den / g_ptz.num));
    }
    // Centres the window: (1920 - 1748) / 2 = 86 becomes x = 84, and (1080 - 984) / 2 = 48 stays
    // as y.
    win->x = down4((*W - win->width) / 2);
    win->y = down_even((*H - win->height) / 2);
    if (g_ptz.offset_set) {
        win->x = down4(g_ptz.x);
        win->y = down_even(g_ptz.y);
    }
}

} // namespace

int krv_digital_ptz_for_main_buffer(void)
{
    iav_video_proc v;
    iav_system_resource res;
    if (read_window(&v) < 0 || read_resource(&res) < 0)
        return -1;
    bool rotate = (res.chan[0].flags156 & IAV_CHAN_ROTATE_BIT) != 0;
    uint32_t W = 0, H = 0;
    if (sensor_size(&W, &H) < 0)
        return -1;
    // Starts from the window the driver holds, so without a stored ratio or size its offsets stay
    // and only its width and height are derived again below. A stored ratio takes precedence over
    // a stored size.
    iav_rect win = v.arg.buf.body.input;
    if (g_ptz.ratio_set) {
        ratio_window(rotate, &W, &H, &win);
    } else if (g_ptz.size_set) {
        win.width = g_ptz.width;
        win.height = g_ptz.height;
    }
    if (g_ptz.offset_set) {
        win.x = g_ptz.x;
        win.y = g_ptz.y;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "DPTZ Type I: Zoom Window: %dx%d, Offset: %dx%d, Rotate: %d.\n", (int)win.width,
               (int)win.height, (int)win.x, (int)win.y, rotate ? 1 : 0);
    // Rounding the offset down can leave the window off centre. Deriving the size from the offset
    // evens this out: x = 84 in a width of 1920 turns 1748 into 1752. The offsets must not exceed
    // half of W and H, or the unsigned result wraps.
    dptz_adjust_window(&win.x, &win.y, &win.width, &win.height, W, H);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "bcDPTZ Type I: Zoom Window: %dx%d, Offset: %dx%d, Rotate: %d.\n",
               (int)win.width, (int)win.height, (int)win.x, (int)win.y, rotate ? 1 : 0);
    set_input(&v, win.x, win.y, win.width, win.height);
    return write_window(&v) < 0 ? -1 : 0;
}

namespace {

// Smallest and largest window the buffer can scale to its output size.
struct zoom_limits_t {
    uint32_t min_w, min_h, max_w, max_h;
};

zoom_limits_t zoom_limits(const iav_buf_body &b, const iav_enc_buf_cap &cap, uint32_t W, uint32_t H)
{
    zoom_limits_t l;
    uint32_t out_w = b.out_size.width, out_h = b.out_size.height;
    // A factor of 0 counts as 1, which avoids a division by zero and makes the output size itself
    // the lower limit.
    uint32_t zoom_out = cap.max_zoom_out_factor ? cap.max_zoom_out_factor : 1;
    l.min_w = up4(out_w / zoom_out);
    l.min_h = up4(out_h / zoom_out);
    l.max_w = down4(out_w * cap.max_zoom_in_factor);
    l.max_h = down4(out_h * cap.max_zoom_in_factor);
    // The window is cut from the sensor picture, so the upper limit can't exceed that picture,
    // whatever the factor allows.
    if (l.max_w > W)
        l.max_w = W;
    if (l.max_h > H)
        l.max_h = H;
    return l;
}

} // namespace

int zoom_for_main(int index)
{
    uint32_t W, H;
    iav_video_proc v;
    iav_enc_buf_cap cap{};
    iav_system_resource res;
    if (sensor_size(&W, &H) < 0 || read_window(&v) < 0)
        return -1;
    cap.buf_id = 0;
    if (IAV_REQUEST(IAV_IOC_QUERY_ENC_BUF_CAP, &cap) < 0 || read_resource(&res) < 0)
        return -1;
    const iav_buf_body &body = v.arg.buf.body;
    zoom_limits_t lim = zoom_limits(body, cap, W, H);
    printf("max_factor %d\n", (int)cap.max_zoom_in_factor);
    printf("i %d\n", index);
    // 16.16 fixed point; an index of -40 or below would make the ratio zero or negative.
    int64_t ratio = 65536 + ((int64_t)index * 65536) / 40;
    if (ratio <= 0)
        return 0;
    // The window is the output size divided by the ratio. For an output of 1280x720, index 20
    // gives the ratio 98304 (1.5) and a window of 853x480; index 40 gives 640x360.
    uint32_t w = (uint32_t)((int64_t)body.out_size.width * 65536 / ratio);
    uint32_t h = (uint32_t)((int64_t)body.out_size.height * 65536 / ratio);
    // The limits themselves are excluded too. An index that leads outside them changes nothing and
    // still returns 0.
    if (w <= lim.min_w || w >= lim.max_w || h <= lim.min_h || h >= lim.max_h)
        return 0;
    w = up4(w);
    uint32_t x = down4((W - w) / 2);
    // The stored width has been through dptz_adjust_window and can differ from w, so x is compared
    // as well. In a width of 1920, w = 1276 gives x = 320 and is stored as 1280; on a repeat the
    // equal x stops a needless write.
    if (body.input.width == w || body.input.x == x)
        return 0;
    h = up4(h);
    uint32_t y = down_even((H - h) / 2);
    dptz_adjust_window(&x, &y, &w, &h, W, H);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "DPTZ Type I: Zoom Window: %dx%d i %d\n", (int)w, (int)h, index);
    set_input(&v, x, y, w, h);
    return write_window(&v) < 0 ? -1 : 0;
}
