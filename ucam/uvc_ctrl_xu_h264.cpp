// UVC 1.1 H.264 extension unit: the 46-byte video configuration (probe and commit, with the
// hint bits that keep the camera's values) and the per-layer controls.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl_vs.h"
#include "uvc_dev.h"
#include "uvc_eu.h"
#include "uvc_xu_h264.h"

// Takes the function name as an argument so that shared helpers such as common() log under the
// handler they serve; `__LINE__` still expands at the place of use. fmt must be a string literal
// because it is pasted onto the prefix, and `##` drops the comma when there are no further
// arguments.
#define LOGE(fn, fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, fn, ##__VA_ARGS__)
#define LOGI(fn, fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, fn, ##__VA_ARGS__)

namespace {

// One callback for the whole process, not one per device; null means that a commit notifies
// nobody.
uvc_h264_commit_callback_t g_commit_callback = nullptr;

// Bits of the host's bmHints. A set bit means the host leaves that field to the camera:
// h264_config_cpy() restores the previous value, and a commit skips the matching encoder call. A
// clear bit means the host's value is to be used.
enum {
    HINT_RESOLUTION = 1 << 0, HINT_PROFILE = 1 << 1, HINT_RATE_CONTROL = 1 << 2,
    HINT_SLICE_MODE = 1 << 4, HINT_SLICE_UNITS = 1 << 5, HINT_FRAME_INTERVAL = 1 << 11,
    HINT_BITRATE = 1 << 13, HINT_IFRAME_PERIOD = 1 << 15
};

// The result is not checked for null by the handlers that use it, so init_ctrls_xu_h264() must
// have succeeded before requests reach them, and none may run after uvc_ctrl_free().
uvc_xu_h264_t *state(uvc_dev_t *dev) { return static_cast<uvc_xu_h264_t *>(dev->xu_h264); }

// Writes the low 16 bits, low byte first, one byte at a time, so the destination needs no
// alignment and the host's byte order does not matter.
void p16(uint8_t *p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
// Little-endian as well: 333333 is 0x00051615 and is stored as 15 16 05 00.
void p32(uint8_t *p, uint32_t v)
{
    p16(p, v & 0xFFFF);
    p16(p + 2, v >> 16);
}
// The cast on the top byte matters: without it p[3] is promoted to int, and a value of 0x80 or
// more would be shifted into the sign bit.
uint32_t g32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

template <typename T> T clamp(T v, T lo, T hi) { return v < lo ? lo : v > hi ? hi : v; }

void received(const uvc_request_data *resp, uint8_t *out, int size)
{
    memset(out, 0, size);
    const int n = resp->length < 0 ? 0 : resp->length > size ? size : resp->length;
    memcpy(out, resp->data, n);
}

// Common answers; -1 when the handler goes on. `rec` is the control's four-value record.
int common(const char *fn, const uint8_t *s, uvc_request_data *resp, int dp, int size,
           const uint8_t *rec, bool log_info = false)
{
    // The length is preset to the full payload size, which suits the reads that return a record
    // and the setup stage of SET_CUR. GET_LEN and GET_INFO override it with their own sizes.
    LOGI(fn, "enter\n");
    resp->length = size;
    switch (s[1]) {
    // SET_CUR arrives twice. In the setup stage (dp is 0) there is no payload yet, so the request
    // is finished with the expected length set; in the data stage -1 tells the handler to read and
    // apply the payload.
    case UVC_SET_CUR: return dp ? -1 : 0;
    case UVC_GET_LEN:
        resp->length = 2;
        p16(resp->data, size);
        return 0;
    case UVC_GET_INFO:
        if (log_info)
            LOGI(fn, "UVC_GET_INFO\n\n");
        resp->length = 1;
        resp->data[0] = 3;
        return 0;
    // The records lie back to back, so the one wanted starts at its XU_ index times size. With no
    // record the read goes back to the handler, with the length already set.
    case UVC_GET_MIN:
        if (!rec)
            return -1;
        memcpy(resp->data, rec + XU_MIN * size, size);
        return 0;
    case UVC_GET_MAX:
        if (!rec)
            return -1;
        memcpy(resp->data, rec + XU_MAX * size, size);
        return 0;
    // GET_RES shares the default record here. Handlers that have a real step size must therefore
    // answer GET_RES before they call common().
    case UVC_GET_DEF:
    case UVC_GET_RES:
        if (!rec)
            return -1;
        memcpy(resp->data, rec + XU_DEF * size, size);
        return 0;
    // The current value may have to be fetched from the encoder first, so this read is left to the
    // handler.
    case UVC_GET_CUR: return -1;
    default:
        LOGE(fn, "unknown request type\n\n");
        return 6;
    }
}

// Overwrites the stored fields with what the encoder getters report, so GET_CUR follows changes
// made elsewhere. bTimestamp is taken from the last commit that ran to its end, so a value that
// was merely probed does not show up here.
void refresh_config(uvc_dev_t *dev, uvcx_video_config_t *c)
{
    const uint32_t chn = dev->venc_chn;
    c->bTimestamp = state(dev)->committed_timestamp;
    uvc_api_get_resolution(dev, chn, &c->wWidth, &c->wHeight);
    uvc_api_get_frame_interval(dev, chn, &c->dwFrameInterval);
    uvc_api_get_h264_bitrate(dev, chn, &c->dwBitRate);
    uvc_api_get_h264_i_frame_period(dev, chn, &c->wIFramePeriod);
    uvc_api_get_h264_slice(dev, chn, &c->wSliceMode, &c->wSliceUnits);
    uvc_api_get_h264_rate_control_mode(dev, chn, &c->bRateControlMode);
    uvc_api_get_h264_profile(dev, chn, &c->wProfile);
}

// Shared body of probe and commit, which work on the same XU_CUR record. Both merge the host's
// values into it through h264_config_cpy(); a probe stops there, while a commit goes on to program
// the encoder and the gadget's video node.
int config_ctrl(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *resp, int dp, bool commit)
{
    const char *fn = commit ? "uvc_requests_ctrl_xu_h264_config_commit"
                            : "uvc_requests_ctrl_xu_h264_config_probe";
    uvc_xu_h264_t *st = state(dev);
    int c = common(fn, s, resp, dp, 46, reinterpret_cast<const uint8_t *>(st->config));
    if (s[1] == UVC_GET_MIN || s[1] == UVC_GET_MAX || s[1] == UVC_GET_DEF || s[1] == UVC_GET_RES) {
        // The records are not laid out default/current/minimum/maximum by payload here.
        const int which = s[1] == UVC_GET_MIN ? XU_MIN : s[1] == UVC_GET_MAX ? XU_MAX : XU_DEF;
        memcpy(resp->data, &st->config[which], 46);
        return 0;
    }
    if (c >= 0)
        return c;
    uvcx_video_config_t *cur = &st->config[XU_CUR];
    if (s[1] == UVC_GET_CUR) {
        refresh_config(dev, cur);
        memcpy(resp->data, cur, 46);
        return 0;
    }
    uvcx_video_config_t host{};
    received(resp, reinterpret_cast<uint8_t *>(&host), 46);
    h264_config_cpy(dev, cur, &host);
    if (!commit)
        return 0;
    ucam_log_info("%-4d %s h264_video_set_format called \n\n", __LINE__, "h264_video_set_format");
    // Taken from the merged record, not from the host's payload: if the resolution hint is set
    // these are the previous dimensions. The later resolution call, the buffer size and the V4L2
    // format all use them.
    dev->uvc_width = cur->wWidth;
    dev->uvc_height = cur->wHeight;
    const uint16_t h = host.bmHints;
    const uint32_t chn = dev->venc_chn;
    // Pairs each hint bit with the setter it suppresses. The values come from the merged record,
    // so the interval, bit rate and I-frame period have already been clamped.
    struct {
        uint16_t hint;
        int (*apply)(uvc_dev_t *, uint32_t, uint32_t);
        uint32_t value;
        const char *name;
    } steps[] = {
        {HINT_BITRATE, uvc_api_set_h264_bitrate, cur->dwBitRate, "uvc_api_set_h264_bitrate"},
        {HINT_IFRAME_PERIOD, uvc_api_set_h264_i_frame_period, cur->wIFramePeriod,
         "uvc_api_set_h264_i_frame_period"},
        {HINT_FRAME_INTERVAL, uvc_api_set_frame_interval, cur->dwFrameInterval,
         "uvc_api_set_frame_interval"},
        {HINT_PROFILE, uvc_api_set_h264_profile, cur->wProfile, "uvc_api_set_h264_profile"},
        {HINT_RATE_CONTROL, uvc_api_set_h264_rate_control_mode, cur->bRateControlMode,
         "uvc_api_set_h264_rate_control_mode"},
        {HINT_SLICE_MODE, uvc_api_set_h264_slice_mode, cur->wSliceMode, "uvc_api_set_h264_slice_mode"},
        {HINT_SLICE_UNITS, uvc_api_set_h264_slice_units, cur->wSliceUnits,
         "uvc_api_set_h264_slice_units"},
    };
    // A setter runs only if its hint bit is clear. A failure is logged and the remaining steps
    // still run, so one rejected setting does not block the others.
    for (auto &step : steps)
        if (!(h & step.hint) && step.apply(dev, chn, step.value) != 0)
            LOGE("h264_video_set_format", "%s fail\n", step.name);
    const char *sf = "h264_video_set_format";
    // Unlike the steps above, a failed resolution change ends the commit: the callback, the format
    // change and the stream restart are all skipped. The request is still answered with 0.
    if (!(h & HINT_RESOLUTION) &&
        uvc_api_set_resolution(dev, chn, dev->uvc_width, dev->uvc_height) != 0) {
        LOGE(sf, "uvc_api_set_resolution fail\n");
        return 0;
    }
    // Runs after the individual settings and the resolution, but before the format is set and the
    // stream restarted. It is also called when the hints make the commit end just below.
    if (g_commit_callback)
        g_commit_callback(dev, cur);
    // With resolution, profile and rate control all left to the camera, nothing here calls for a
    // new format, so the running stream is not interrupted. For example, hints 0x0007 return here,
    // while 0x0003 continue because the rate control bit is clear.
    if ((h & (HINT_RESOLUTION | HINT_PROFILE | HINT_RATE_CONTROL)) ==
        (HINT_RESOLUTION | HINT_PROFILE | HINT_RATE_CONTROL))
        return 0;
    if (uvc_api_set_format(dev, chn, dev->uvc_fcc) != 0) {
        LOGE(sf, "uvc_api_set_format fail\n");
        return 0;
    }
    if ((dev->uvc_fcc == V4L2_PIX_FMT_H264 || dev->uvc_fcc == v4l2_fourcc('H', '2', '6', '5')) &&
        dev->uvc_stream_on) {
        // Restarts a live H.264 or H.265 stream by switching it off and on again. If switching off
        // fails, the `||` skips switching on.
        if (uvc_api_set_stream_status(dev, chn, 0) != 0 || uvc_api_set_stream_status(dev, chn, 1) != 0) {
            LOGE(sf, "uvc_api_set_stream_status fail\n");
            return 0;
        }
    }
    // Used for the log line alone. The interval counts 100 ns units, so 333333 gives 10000000 /
    // 333333 = 30; the test for zero avoids a division by zero, and the mask keeps the low 8 bits.
    const uint32_t fps =
        cur->dwFrameInterval ? (uint32_t)(10000000.0f / cur->dwFrameInterval) & 0xFF : 0;
    LOGI(sf, "Setting format to %s-%ux%ux%d\n", uvc_fcc_name(dev->uvc_fcc), dev->uvc_width,
         dev->uvc_height, fps);
    // Must come before the format structure is filled, since sizeimage is passed to the driver
    // from this field.
    dev->sizeimage = uvc_get_v4l2_sizeimage(dev, V4L2_PIX_FMT_H264, dev->uvc_width, dev->uvc_height);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = dev->uvc_width;
    fmt.fmt.pix.height = dev->uvc_height;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_H264;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.sizeimage = dev->sizeimage;
    // A refused format is logged but does not fail the commit; the timestamp below is stored
    // either way.
    if (ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt) < 0)
        LOGE(sf, "Unable to set format: %s (%d).\n", strerror(errno), errno);
    // Makes the committed bTimestamp the one that refresh_config() puts back on later GET_CUR
    // reads.
    st->committed_timestamp = cur->bTimestamp;
    return 0;
}

int uvc_requests_ctrl_xu_h264_config_probe(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return config_ctrl(d, s, r, p, false);
}
int uvc_requests_ctrl_xu_h264_config_commit(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p)
{
    return config_ctrl(d, s, r, p, true);
}

// Controls that only report what they hold; SET_CUR is accepted and ignored.
template <size_t N>
int report_only(const char *fn, uvc_dev_t *, const uint8_t *s, uvc_request_data *r, int dp,
                uint8_t (&rec)[4][N], bool log_info = false)
{
    int c = common(fn, s, r, dp, (int)N, &rec[0][0], log_info);
    if (c >= 0)
        return c;
    if (s[1] == UVC_SET_CUR)
        return 0;
    memcpy(r->data, rec[XU_CUR], N);
    return 0;
}

// Generates one handler per control. The payload size is deduced from the second dimension of the
// named state array, so changing that array's width also changes the GET_LEN answer. The optional
// last argument turns on the additional GET_INFO log line.
#define REPORT(name, field, ...)                                                              \
    int uvc_requests_ctrl_xu_h264_##name(uvc_dev_t *d, const uint8_t *s, uvc_request_data *r, int p) \
    {                                                                                         \
        return report_only("uvc_requests_ctrl_xu_h264_" #name, d, s, r, p, state(d)->field,   \
                           ##__VA_ARGS__);                                                    \
    }
REPORT(temporal_scale_mode, temporal)
REPORT(spatial_scale_mode, spatial)
REPORT(snr_scale_mode, snr, true)
REPORT(ltr_buffer_size_ctrl, ltr_size)
REPORT(ltr_picture_ctrl, ltr_picture)
REPORT(encoder_reset, encoder_reset, true)
REPORT(advance_config, advance)

int uvc_requests_ctrl_xu_h264_rate_ctrl_mode(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_rate_ctrl_mode";
    uvc_xu_h264_t *st = state(dev);
    // Answered ahead of common(), which would return the default record instead of a step: 1 in
    // the 16-bit field and 1 for the mode.
    if (s[1] == UVC_GET_RES) {
        LOGI(fn, "enter\n");
        r->length = 3;
        p16(r->data, 1);
        r->data[2] = 1;
        return 0;
    }
    int c = common(fn, s, r, dp, 3, &st->rate_ctrl[0][0]);
    if (c >= 0)
        return c;
    uint8_t *cur = st->rate_ctrl[XU_CUR];
    if (s[1] == UVC_GET_CUR) {
        uvc_api_get_h264_rate_control_mode(dev, dev->venc_chn, &cur[2]);
        memcpy(r->data, cur, 3);
        return 0;
    }
    uint8_t v[3];
    received(r, v, 3);
    // After init the limits are 1 and 3, so a 0 from the host becomes 1. The clamped mode goes
    // into the shared configuration record, where the bit rate handler reads it.
    const uint8_t mode = clamp(v[2], st->rate_ctrl[XU_MIN][2], st->rate_ctrl[XU_MAX][2]);
    cur[0] = v[0];
    cur[1] = v[1];
    st->config[XU_CUR].bRateControlMode = mode;
    // The encoder is given just two modes: 1 stays 1, anything else becomes 2. A host value of 3
    // is thus kept as 3 in the configuration record but sent to the encoder as 2.
    cur[2] = mode == 1 ? 1 : 2;
    if (uvc_api_set_h264_rate_control_mode(dev, dev->venc_chn, cur[2]) != 0)
        LOGE(fn, "uvc_api_set_h264_rate_control_mode fail\n\n");
    return 0;
}

int uvc_requests_ctrl_xu_h264_picture_type_ctrl(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_picture_type_ctrl";
    uvc_xu_h264_t *st = state(dev);
    if (s[1] == UVC_GET_RES) {
        LOGI(fn, "enter\n");
        r->length = 4;
        p16(r->data, 1);
        p16(r->data + 2, 1);
        return 0;
    }
    int c = common(fn, s, r, dp, 4, &st->picture_type[0][0]);
    if (c >= 0)
        return c;
    uint8_t *cur = st->picture_type[XU_CUR];
    if (s[1] == UVC_GET_CUR) {
        memcpy(r->data, cur, 4);
        return 0;
    }
    uint8_t v[4];
    received(r, v, 4);
    cur[0] = v[0];
    cur[1] = v[1];
    const uint16_t type = (uint16_t)(v[2] | v[3] << 8);
    const uint16_t max = (uint16_t)(st->picture_type[XU_MAX][2] | st->picture_type[XU_MAX][3] << 8);
    // The maximum is 2 after init. A larger type is ignored: the stored type stays, the encoder is
    // not called, and the request still returns 0. The first two bytes have been stored by then.
    if (type <= max) {
        cur[2] = v[2];
        cur[3] = v[3];
        if (uvc_api_set_h264_frame_requests(dev, dev->venc_chn, type) != 0)
            LOGE(fn, "uvc_api_set_h264_iframe_requests fail\n");
    }
    return 0;
}

// Does not go through common() because the answer is computed from the device's USB identity, not
// from a stored record. Current, minimum, maximum and default are identical, and SET_CUR is
// accepted without effect.
int uvc_requests_ctrl_xu_h264_version(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_version";
    LOGI(fn, "enter\n");
    r->length = 18;
    switch (s[1]) {
    case UVC_SET_CUR: return 0;
    case UVC_GET_LEN:
        r->length = 2;
        p16(r->data, 18);
        return 0;
    case UVC_GET_INFO:
        r->length = 1;
        r->data[0] = 3;
        return 0;
    case UVC_GET_RES:
        memset(r->data, 0, 18);
        p16(r->data, 1);
        return 0;
    case UVC_GET_CUR:
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_DEF: {
        const uvc_t *u = dev->uvc;
        // Without a parent device, the IDs and the version are reported as zero.
        const uint16_t bcd = u ? u->usb_bcd : 0;
        memset(r->data, 0, 18);
        p16(r->data, u ? u->usb_vid : 0);
        p16(r->data + 2, u ? u->usb_pid : 0);
        p16(r->data + 4, bcd);
        // Splits the BCD release number into major, minor and a two-digit last part converted to
        // decimal: 0x0123 gives 0, 1 and 2 * 10 + 3 = 23. The three bytes are written twice, at
        // offsets 6 and 9.
        const uint8_t digits[3] = {(uint8_t)(bcd >> 12), (uint8_t)((bcd >> 8) & 15),
                                   (uint8_t)(((bcd >> 4) & 15) * 10 + (bcd & 15))};
        memcpy(r->data + 6, digits, 3);
        memcpy(r->data + 9, digits, 3);
        return 0;
    }
    default:
        (void)dp;
        LOGE(fn, "unknown request type\n\n");
        return 6;
    }
}

int uvc_requests_ctrl_xu_h264_framerate_config(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_framerate_config";
    uvc_xu_h264_t *st = state(dev);
    if (s[1] == UVC_GET_RES) {
        LOGI(fn, "enter\n");
        r->length = 6;
        p16(r->data, 1);
        p32(r->data + 2, 1);
        return 0;
    }
    int c = common(fn, s, r, dp, 6, &st->framerate[0][0]);
    if (c >= 0)
        return c;
    uint8_t *cur = st->framerate[XU_CUR];
    if (s[1] == UVC_GET_CUR) {
        uint32_t iv = g32(cur + 2);
        // The stored interval is replaced only if the getter succeeds; otherwise the last known
        // one is returned.
        if (uvc_api_get_frame_interval(dev, dev->venc_chn, &iv) == 0)
            p32(cur + 2, iv);
        memcpy(r->data, cur, 6);
        return 0;
    }
    received(r, cur, 6);
    // The interval sits after a 16-bit field, hence the offset of 2. With the limits set at init,
    // a request for 166667 (about 60 frames per second) is raised to 333333, about 30.
    const uint32_t iv = clamp(g32(cur + 2), g32(st->framerate[XU_MIN] + 2), g32(st->framerate[XU_MAX] + 2));
    p32(cur + 2, iv);
    // Keeps the configuration record in step, so that a later commit with the frame interval hint
    // set retains this value.
    st->config[XU_CUR].dwFrameInterval = iv;
    if (uvc_api_set_frame_interval(dev, dev->venc_chn, iv) != 0)
        LOGE(fn, "uvc_api_set_frame_interval fail\n");
    return 0;
}

int uvc_requests_ctrl_xu_h264_bitrate_layer(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_bitrate_layer";
    uvc_xu_h264_t *st = state(dev);
    if (s[1] == UVC_GET_RES) {
        LOGI(fn, "enter\n");
        r->length = 10;
        p16(r->data, 1);
        p32(r->data + 2, 1);
        p32(r->data + 6, 1);
        return 0;
    }
    int c = common(fn, s, r, dp, 10, &st->bitrate_layer[0][0]);
    if (c >= 0)
        return c;
    uint8_t *cur = st->bitrate_layer[XU_CUR];
    // The payload holds two rates, at offsets 2 and 6. Mode 1 uses the one at 6 and the other
    // modes the one at 2, both for reading and for setting.
    const bool average = st->config[XU_CUR].bRateControlMode == 1;
    if (s[1] == UVC_GET_CUR) {
        uint32_t b = g32(cur + (average ? 6 : 2));
        if (uvc_api_get_h264_bitrate(dev, dev->venc_chn, &b) == 0)
            p32(cur + (average ? 6 : 2), b);
        memcpy(r->data, cur, 10);
        return 0;
    }
    received(r, cur, 10);
    // Both rates are clamped and stored, although only the one chosen by the mode goes to the
    // encoder. With the built-in minimum of 1024, a received 512 becomes 1024.
    for (int at : {2, 6})
        p32(cur + at, clamp(g32(cur + at), g32(st->bitrate_layer[XU_MIN] + at),
                            g32(st->bitrate_layer[XU_MAX] + at)));
    const uint32_t rate = g32(cur + (average ? 6 : 2));
    st->config[XU_CUR].dwBitRate = rate;
    if (uvc_api_set_h264_bitrate(dev, dev->venc_chn, rate) != 0)
        LOGE(fn, "uvc_api_set_h264_bitrate fail\n\n");
    return 0;
}

int uvc_requests_ctrl_xu_h264_qp_steps_layers(uvc_dev_t *dev, const uint8_t *s, uvc_request_data *r, int dp)
{
    const char *fn = "uvc_requests_ctrl_xu_h264_qp_steps_layers";
    uvc_xu_h264_t *st = state(dev);
    if (s[1] == UVC_GET_RES) {
        LOGI(fn, "enter\n");
        r->length = 5;
        const uint8_t res[5] = {1, 0, 1, 1, 1};
        memcpy(r->data, res, 5);
        return 0;
    }
    int c = common(fn, s, r, dp, 5, &st->qp_steps[0][0]);
    if (c >= 0)
        return c;
    uint8_t *cur = st->qp_steps[XU_CUR];
    if (s[1] == UVC_GET_CUR) {
        uvc_api_get_h264_qp_steps(dev, dev->venc_chn, cur);
        memcpy(r->data, cur, 5);
        return 0;
    }
    received(r, cur, 5);
    // Packs the five bytes into one little-endian number: 00 00 1A 14 33 becomes 0x33141A0000. The
    // last byte must be widened before the shift, because shifting an int by 32 is undefined.
    const uint64_t v = g32(cur) | (uint64_t)cur[4] << 32;
    if (uvc_api_set_h264_qp_steps(dev, dev->venc_chn, v) != 0)
        LOGE(fn, "uvc_api_set_h264_qp_steps fail\n\n");
    return 0;
}

} // namespace

// The position is the control selector of the H.264 unit. Selectors start at 1, so slot 0 is null,
// and inserting or reordering entries would route requests to the wrong handler.
uvc_ctrl_handler uvc_xu_h264_handlers[16] = {
    nullptr,
    uvc_requests_ctrl_xu_h264_config_probe,
    uvc_requests_ctrl_xu_h264_config_commit,
    uvc_requests_ctrl_xu_h264_rate_ctrl_mode,
    uvc_requests_ctrl_xu_h264_temporal_scale_mode,
    uvc_requests_ctrl_xu_h264_spatial_scale_mode,
    uvc_requests_ctrl_xu_h264_snr_scale_mode,
    uvc_requests_ctrl_xu_h264_ltr_buffer_size_ctrl,
    uvc_requests_ctrl_xu_h264_ltr_picture_ctrl,
    uvc_requests_ctrl_xu_h264_picture_type_ctrl,
    uvc_requests_ctrl_xu_h264_version,
    uvc_requests_ctrl_xu_h264_encoder_reset,
    uvc_requests_ctrl_xu_h264_framerate_config,
    uvc_requests_ctrl_xu_h264_advance_config,
    uvc_requests_ctrl_xu_h264_bitrate_layer,
    uvc_requests_ctrl_xu_h264_qp_steps_layers,
};

int h264_config_cpy(uvc_dev_t *dev, uvcx_video_config_t *cur, const uvcx_video_config_t *host)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, __func__);
    ucam_log_info("%-4d %s enter\n", __LINE__, "h264_config_value_limit");
    // The old values must be saved before the whole record is overwritten, since the hint bits
    // below decide which of them come back.
    const uvcx_video_config_t keep = *cur;
    *cur = *host;
    const uint16_t h = host->bmHints;
    if (h & HINT_RESOLUTION) {
        cur->wWidth = keep.wWidth;
        cur->wHeight = keep.wHeight;
    }
    if (h & HINT_FRAME_INTERVAL)
        cur->dwFrameInterval = keep.dwFrameInterval;
    if (h & HINT_BITRATE)
        cur->dwBitRate = keep.dwBitRate;
    if (h & HINT_IFRAME_PERIOD)
        cur->wIFramePeriod = keep.wIFramePeriod;
    if (h & HINT_PROFILE)
        cur->wProfile = keep.wProfile;
    if (h & HINT_RATE_CONTROL)
        cur->bRateControlMode = keep.bRateControlMode;
    if (h & HINT_SLICE_MODE)
        cur->wSliceMode = keep.wSliceMode;
    if (h & HINT_SLICE_UNITS)
        cur->wSliceUnits = keep.wSliceUnits;
    // Clamping follows the hint handling, so values that were kept are checked against the limits
    // as well as new ones.
    const uvcx_video_config_t *mn = &state(dev)->config[XU_MIN], *mx = &state(dev)->config[XU_MAX];
    cur->dwFrameInterval = clamp(cur->dwFrameInterval, mn->dwFrameInterval, mx->dwFrameInterval);
    cur->dwBitRate = clamp(cur->dwBitRate, mn->dwBitRate, mx->dwBitRate);
    cur->wIFramePeriod = clamp(cur->wIFramePeriod, mn->wIFramePeriod, mx->wIFramePeriod);
    return 0;
}

// Can be called again: an existing block is reused and reset to the defaults, which discards
// whatever the host had set. Returns -1 if the allocation fails.
int init_ctrls_xu_h264(uvc_dev_t *dev)
{
    ucam_log_info("%-4d %s enter\n", __LINE__, __func__);
    if (!dev->xu_h264)
        dev->xu_h264 = new (std::nothrow) uvc_xu_h264_t{};
    if (!dev->xu_h264)
        return -1;
    uvc_xu_h264_t *st = state(dev);
    *st = uvc_xu_h264_t{};
    uvcx_video_config_t &d = st->config[XU_DEF], &mn = st->config[XU_MIN], &mx = st->config[XU_MAX];
    d.dwFrameInterval = 333333;
    mn.dwFrameInterval = 333333;
    mx.dwFrameInterval = 10000000;
    d.dwBitRate = 4194304;
    mn.dwBitRate = 1024;
    mx.dwBitRate = 134217728;
    // 0xa83f is bits 0 to 5, 11, 13 and 15: the eight HINT_ bits plus bit 3, which has no name
    // here.
    mx.bmHints = 0xa83f;
    mn.wConfigurationIndex = 1;
    d.wWidth = 1920;
    d.wHeight = 1080;
    mn.wWidth = 176;
    mn.wHeight = 144;
    mx.wWidth = (uint16_t)dev->resolution_width_max;
    mx.wHeight = (uint16_t)dev->resolution_height_max;
    d.wSliceUnits = 6;
    d.wSliceMode = 3;
    mx.wSliceUnits = 68;
    mx.wSliceMode = 3;
    d.wProfile = 0x6400;
    mn.wProfile = 0x4200;
    mx.wProfile = 0x6400;
    d.wIFramePeriod = 1000;
    mn.wIFramePeriod = 1;
    mx.wIFramePeriod = 65535;
    d.wEstimatedVideoDelay = 30;
    d.wEstimatedMaxConfigDelay = 40;
    mx.wEstimatedVideoDelay = 30;
    mx.wEstimatedMaxConfigDelay = 40;
    d.bUsageType = 1;
    mx.bUsageType = 1;
    d.bRateControlMode = 2;
    mn.bRateControlMode = 1;
    mx.bRateControlMode = 3;
    mx.bEntropyCABAC = 1;
    mx.bTimestamp = 1;
    mx.wLeakyBucketSize = 4000;
    const uint32_t chn = dev->venc_chn;
    // The queries run after the built-in constants, so whatever limit or default the encoder
    // writes replaces the constant.
    uvc_api_get_attrs_h264_resolution_max(dev, chn, &mx.wWidth, &mx.wHeight);
    uvc_api_get_attrs_h264_resolution_min(dev, chn, &mn.wWidth, &mn.wHeight);
    uvc_api_get_attrs_h264_resolution_def(dev, chn, &d.wWidth, &d.wHeight);
    uvc_api_get_attrs_h264_frame_interval_max(dev, chn, &mx.dwFrameInterval);
    uvc_api_get_attrs_h264_frame_interval_min(dev, chn, &mn.dwFrameInterval);
    uvc_api_get_attrs_h264_frame_interval_def(dev, chn, &d.dwFrameInterval);
    uvc_api_get_attrs_h264_bitrate_max(dev, chn, &mx.dwBitRate);
    uvc_api_get_attrs_h264_bitrate_min(dev, chn, &mn.dwBitRate);
    uvc_api_get_attrs_h264_bitrate_def(dev, chn, &d.dwBitRate);
    uvc_api_get_attrs_h264_qp_steps_max(dev, chn, st->qp_steps[XU_MAX]);
    uvc_api_get_attrs_h264_qp_steps_min(dev, chn, st->qp_steps[XU_MIN]);
    uvc_api_get_attrs_h264_qp_steps_def(dev, chn, st->qp_steps[XU_DEF]);
    uvc_api_get_attrs_h264_i_frame_period_max(dev, chn, &mx.wIFramePeriod);
    uvc_api_get_attrs_h264_i_frame_period_min(dev, chn, &mn.wIFramePeriod);
    uvc_api_get_attrs_h264_i_frame_period_def(dev, chn, &d.wIFramePeriod);
    uvc_api_get_attrs_h264_slice_def(dev, chn, &d.wSliceMode, &d.wSliceUnits);
    uvc_api_get_attrs_h264_rate_control_mode_def(dev, chn, &d.bRateControlMode);
    uvc_api_get_attrs_h264_profile_def(dev, chn, &d.wProfile);
    // Has to wait until the default record is final, so that the current values start out from the
    // encoder's defaults.
    st->config[XU_CUR] = d;
    // Per-control records from the configuration records.
    for (int w : {XU_DEF, XU_CUR, XU_MIN, XU_MAX})
        st->rate_ctrl[w][2] = st->config[w == XU_CUR ? XU_DEF : w].bRateControlMode;
    // This list and the two below are in the order default, current, minimum, maximum and are
    // indexed directly, so they must match the XU_ numbering.
    const uint16_t types[4] = {0, 0, 0, 2};
    for (int w = 0; w < 4; w++) {
        p16(st->picture_type[w], 1);
        p16(st->picture_type[w] + 2, types[w]);
    }
    const uint32_t ivs[4] = {333333, 333333, 333333, 10000000};
    // Read after the encoder queries, so the per-layer limits agree with those of the
    // configuration record. The same figures serve both rate fields.
    const uint32_t rates[4] = {d.dwBitRate, d.dwBitRate, mn.dwBitRate, mx.dwBitRate};
    for (int w = 0; w < 4; w++) {
        p32(st->framerate[w] + 2, ivs[w]);
        p32(st->bitrate_layer[w] + 2, rates[w]);
        p32(st->bitrate_layer[w] + 6, rates[w]);
    }
    memcpy(st->qp_steps[XU_CUR], st->qp_steps[XU_DEF], 5);
    return 0;
}

// Replaces any earlier callback; passing null turns the notification off.
int uvc_set_h264_commit_callback(uvc_h264_commit_callback_t fn)
{
    g_commit_callback = fn;
    return 0;
}

// Can be called with a null device or before init; it then returns 0x6400, the same value init
// uses as its built-in default.
uint32_t uvc_xu_h264_profile(uvc_dev_t *dev)
{
    return dev && dev->xu_h264 ? state(dev)->config[XU_CUR].wProfile : 0x6400;
}

// Releases the extension unit streams as well as the H.264 state. The casts give delete the real
// types, and eu must have come from `new[]`. Clearing both pointers makes a second call harmless
// and lets init_ctrls_xu_h264() allocate afresh.
void uvc_ctrl_free(uvc_dev_t *dev)
{
    if (!dev)
        return;
    delete[] static_cast<uvc_eu_stream_t *>(dev->eu);
    dev->eu = nullptr;
    delete state(dev);
    dev->xu_h264 = nullptr;
}
