/*
 * Answers the host's probe and commit requests and turns a committed choice into encoder settings
 * and a V4L2 output format. Both states are raw little-endian blocks of 48 bytes, dev->probe and
 * dev->commit, accessed by field offset. SET_CUR copies the host's bytes into its block and
 * corrects them in place, so a later probe read shows what the device will deliver. A commit also
 * stores format and size in the device, which must happen before uvc_video_set_format() uses them.
 * In endpoint mode 1 it triggers the stream start instead of setting the format directly.
 */
#include "uvc_ctrl_vs.h"

#include <linux/videodev2.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "ucam_log.h"
#include "ugadget_dev.h"
#include "ugadget_ioctl.h"
#include "uvc_api.h"
#include "uvc_ctrl.h"
#include "uvc_desc.h"
#include "uvc_dev.h"
#include "uvc_event.h"
#include "uvc_ioctl.h"
#include "uvc_xu_h264.h"

#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)
#define LOGI(fmt, ...) ucam_log_info("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr uint32_t kH265 = v4l2_fourcc('H', '2', '6', '5');
constexpr uint32_t kIRL8 = v4l2_fourcc('I', 'R', 'L', '8');
constexpr uint32_t kIR16 = v4l2_fourcc('I', 'R', '1', '6');
constexpr uint32_t kIRMJ = v4l2_fourcc('I', 'R', 'M', 'J');
constexpr uint32_t kChip3518E = 0x3518E300;

// Field offsets of the 48-byte control.
enum {
    // LAYOUT is the last field and takes eight bytes, four 16-bit values, which fills the block to
    // exactly 48.
    HINT = 0, FORMAT = 2, FRAME = 3, INTERVAL = 4, KEYFRAME = 8, PFRAME = 10, QUALITY = 12,
    WINDOW = 14, DELAY = 16, MAXFRAME = 18, MAXPAYLOAD = 22, CLOCK = 26, FRAMING = 30,
    PREFERED = 31, MINVER = 32, MAXVER = 33, USAGE = 34, BITDEPTH = 35, SETTINGS = 36,
    REFS = 37, RATECTRL = 38, LAYOUT = 40
};

uint16_t get16(const uint8_t *c, int at) { return (uint16_t)(c[at] | c[at + 1] << 8); }
uint32_t get32(const uint8_t *c, int at)
{
    return c[at] | c[at + 1] << 8 | c[at + 2] << 16 | (uint32_t)c[at + 3] << 24;
}
void put16(uint8_t *c, int at, uint32_t v)
{
    c[at] = v & 0xFF;
    c[at + 1] = (v >> 8) & 0xFF;
}
void put32(uint8_t *c, int at, uint32_t v)
{
    put16(c, at, v & 0xFFFF);
    put16(c, at + 2, v >> 16);
}

// Must stay in ascending order, because step_up() takes the first entry that is large enough.
const uint32_t kSsSteps[] = {192,  384,   512,   640,   800,   1024,  2048,  3072,
                             4096, 5120,  6144,  7168,  8192,  9216,  11264, 13312,
                             16384, 20480, 24576, 28672, 32768, 36864, 39936, 46080};
const uint32_t kHsSteps[] = {512, 1024, 2048};

// Rounds up to a listed size: 5000 gives 5120 at super speed. Above the last entry the result is
// the fixed top value, so it can be smaller than the request.
uint32_t step_up(uint32_t s, bool super)
{
    if (super) {
        for (uint32_t v : kSsSteps)
            if (v >= s)
                return v;
        return 49152;
    }
    for (uint32_t v : kHsSteps)
        if (v >= s)
            return v;
    return 3072;
}

uint32_t at_least(uint32_t p, uint32_t floor) { return p < floor ? floor : p; }

// dwMaxPayloadTransferSize of an isochronous stream.
uint32_t isoc_payload(uvc_dev_t *dev, uint8_t *c)
{
    uint32_t f = 0;
    uint16_t w = 0, h = 0;
    get_uvc_format(dev, c, &f, &w, &h);
    const uint32_t iv = get32(c, INTERVAL);
    // An interval of 0 gives 0 frames per second instead of a division by zero. The usual 333333
    // gives 30.
    const uint32_t fps = (iv ? 10000000 / iv : 0) & 0xFF;
    LOGI("stream_num: %d, %s-%ux%up%u\n\n", dev->stream_num, uvc_fcc_name(f), w, h, fps);
    const bool super = dev->uvc && dev->uvc->usb_speed == 5;
    const bool win7 = dev->uvc && dev->uvc->win7_mode;
    double b;
    if (super)
        b = (double)(uint64_t)((double)w * h * 2 * fps *
                               (win7 ? dev->win7_usb3_isoc_speed_multiple
                                     : dev->usb3_isoc_speed_multiple));
    else
        b = (double)(uint64_t)((double)w * h * fps * 2 * 1.2);
    uint64_t B = (uint64_t)b;
    // Corrects the two-byte estimate per format: compressed ones get an assumed ratio, NV12 has
    // 1.5 bytes per pixel and so three quarters, kIRL8 is halved.
    if (f == V4L2_PIX_FMT_MJPEG || f == kIRMJ)
        B /= super ? 5 : 4;
    else if (f == V4L2_PIX_FMT_H264)
        B /= 15;
    else if (f == V4L2_PIX_FMT_NV12)
        B = B * 3 / 4;
    else if (f == kIRL8)
        B /= 2;
    // Dividing by 8192, close to the 8000 USB microframes in a second, gives the bytes for one of
    // them. MJPEG 1280x720 at 30 without super speed: 66355200 / 4 = 16588800, / 8192 = 2025, + 12
    // = 2037, stepped up to 2048.
    uint32_t p = step_up((uint32_t)(B / 8192 + 12), super);
    LOGI("usb speed:%s ISOC MaxPayloadTransferSize: %d\n\n",
         usb_speed_name(dev->uvc ? dev->uvc->usb_speed : 0), p);
    const uint32_t W = dev->resolution_width_max, H = dev->resolution_height_max;
    // Bit 24 is the lowest bit of the fourth character, the only place where H264 and H265 differ
    // ('4' is 0x34, '5' is 0x35). With it masked out, either format matches.
    if ((f & ~(1u << 24)) == (V4L2_PIX_FMT_H264 & ~(1u << 24)) ||
        (f & ~(1u << 24)) == (kH265 & ~(1u << 24))) {
        // The estimate is dropped for these formats. The size follows the largest resolution of
        // the device, not the negotiated one.
        if (super)
            p = W > 1920 && H > 1080 ? (dev->fps_max > 30 ? 4096 : 2048) : 1024;
        else
            p = W > 1920 && H >= 1081 ? 3072 : 1024;
    } else if (dev->uvc && dev->uvc->usb_speed == 3) {
        // These are floors: a larger estimate stays. The 2048 of the 1280x720 MJPEG example
        // becomes 3072 here.
        if (f == V4L2_PIX_FMT_MJPEG && w > 959 && h > 539)
            p = at_least(p, 3072);
        if ((f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_NV12) && w > 639 && h > 359)
            p = at_least(p, 3072);
    }
    if (super && dev->usb3_isoc_speed_fast_mode && w >= 1920 && h >= 1080) {
        // False only when the frame is both wider than 1920 and higher than 1080. In win7 mode
        // such frames get the lower floor.
        const bool exact = w == 1920 || h == 1080;
        if (f == V4L2_PIX_FMT_MJPEG)
            p = at_least(p, win7 && !exact ? 16384 : 24576);
        if (f == V4L2_PIX_FMT_YUYV || f == V4L2_PIX_FMT_NV12)
            p = at_least(p, win7 && !exact ? 32768 : 39936);
    }
    // Applied last, so the configured maximum wins over every floor above.
    const uint32_t limit = super ? (win7 ? dev->MaxPayloadTransferSize_usb3_win7
                                         : dev->MaxPayloadTransferSize_usb3)
                                 : dev->MaxPayloadTransferSize_usb2;
    return p < limit ? p : limit;
}

void fill_min_max(uvc_dev_t *dev, uint8_t *c, bool max)
{
    const bool super = dev->uvc && dev->uvc->usb_speed == 5;
    put16(c, HINT, 1);
    put16(c, KEYFRAME, 0);
    put16(c, QUALITY, max ? dev->uvc->comp_quality_max : 2);
    c[BITDEPTH] = 8;
    c[SETTINGS] = 0x21;
    c[REFS] = 1;
    put32(c, MAXPAYLOAD, max ? (super ? 49152 : 1024) : (super ? 192 : 512));
    // Only a block whose usage is still 0 gets usage, rate control and layout filled in; values
    // the host has negotiated stay.
    if (c[USAGE] == 0) {
        c[USAGE] = 1;
        put16(c, RATECTRL, 4);
        memset(c + LAYOUT, 0, 8);
        put16(c, LAYOUT, 1);
    }
}

int cut_response(uvc_request_data *resp)
{
    // Shortens only. A host that asked for fewer bytes gets no more than that.
    if (resp->length > 48)
        resp->length = 48;
    return 0;
}

} // namespace

uint8_t uvc_vs_ctrl_length(const uvc_dev_t *dev)
{
    // The block grew with the protocol: 26 bytes end just before CLOCK, 34 include MAXVER, and 48
    // reach the end of LAYOUT.
    return dev->uvc_protocol <= 0x0100 ? 26 : dev->uvc_protocol <= 0x0110 ? 34 : 48;
}

void uvc_vs_ctrl_default(uvc_dev_t *dev, uint8_t *c)
{
    memset(c, 0, 48);
    put16(c, HINT, 1);
    c[FORMAT] = 1;
    c[FRAME] = 1;
    put32(c, INTERVAL, 333333);
    put16(c, QUALITY, dev->uvc ? dev->uvc->comp_quality_max : 61);
    put32(c, CLOCK, 1000000);
    // The stream usage fields belong to protocol 1.5 and stay zero for older ones.
    if (dev->uvc_protocol == 0x0150) {
        c[USAGE] = 2;
        c[SETTINGS] = 1;
        c[REFS] = 1;
        put16(c, RATECTRL, 1);
        put16(c, LAYOUT, 3);
    }
}

uint32_t uvc_page_size()
{
    const long p = sysconf(_SC_PAGESIZE);
    assert(p > 0);
    return (uint32_t)p;
}

uint32_t uvc_page_align(uint32_t bytes)
{
    const uint32_t p = uvc_page_size();
    // Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192, while 4096 and 0 stay as
    // they are.
    return (bytes + p - 1) / p * p;
}

uint32_t uvc_get_v4l2_sizeimage(uvc_dev_t *dev, uint32_t fcc, uint32_t w, uint32_t h)
{
    const bool chip = dev->uvc && dev->uvc->ChipId == kChip3518E;
    // 64 bits wide, so that a large product is still correct when it is compared with the buffer
    // limit below.
    uint64_t raw;
    switch (fcc) {
    case V4L2_PIX_FMT_NV12: raw = (uint64_t)((double)w * h * 1.5) + 32; break;
    case V4L2_PIX_FMT_H264:
    case kH265: {
        // Uses the largest resolution instead of w and h, so the size stays the same for each
        // H.264 or H.265 resolution.
        const uint64_t a = (uint64_t)dev->resolution_width_max * dev->resolution_height_max;
        raw = chip ? a / 2 + 32 : a + 32;
        break;
    }
    case kIR16: raw = ((uint64_t)w * h + 48) * 2; break;
    case kIRL8: raw = (uint64_t)w * h + 96; break;
    case V4L2_PIX_FMT_MJPEG:
    case kIRMJ: raw = chip ? (uint64_t)w * h / 2 + 32 : (uint64_t)w * h + 32; break;
    case V4L2_PIX_FMT_YUYV: raw = ((uint64_t)w * h + 16) * 2; break;
    default:
        LOGE("UVC fcc = 0x%x\n", fcc);
        raw = dev->max_format_bufsize;
    }
    if (raw > dev->max_format_bufsize) {
        LOGE("sizeimage:%d > uvc_max_format_bufsize:%d\n", (int)raw, dev->max_format_bufsize);
        raw = dev->max_format_bufsize;
    }
    // One more page is added after rounding. NV12 at 640x360 needs 345632 bytes; with 4096-byte
    // pages that is 85 pages, 348160, and 352256 with the extra one. The result can thus exceed
    // max_format_bufsize.
    const uint32_t size = uvc_page_align((uint32_t)raw) + uvc_page_size();
    LOGI("sizeimage:%d\n", size);
    return size;
}

void probe_commit_ctrl_config_value_limit(uvc_dev_t *dev, uint8_t *c)
{
    put16(c, WINDOW, 0);
    put16(c, DELAY, 0);
    // Mode 1 uses the configured payload size. For other modes it is computed at the end, because
    // it depends on the corrected format and interval.
    if (dev->uvc_ep_mode == 1)
        put32(c, MAXPAYLOAD, dev->MaxPayloadTransferSize);
    LOGI("probe_commit_ctrl->dwMaxPayloadTransferSize: %d dev->uvc_ep_mode: %d \n\n",
         get32(c, MAXPAYLOAD), dev->uvc_ep_mode);
    put16(c, HINT, 1);
    if (c[FORMAT] == 0)
        c[FORMAT] = 1;
    uint32_t f = 0;
    uint16_t w = 0, h = 0;
    // If the format can't be resolved, the size becomes 0x0 and MAXFRAME is then written as 0.
    if (get_uvc_format(dev, c, &f, &w, &h) != 0) {
        f = 0;
        w = h = 0;
    }
    uint32_t iv = get32(c, INTERVAL);
    // Keeps the interval between 166666 and 10000000, which is 60 down to 1 frame per second. An
    // interval of 0 also becomes 166666.
    if (iv <= 166666)
        iv = 166666;
    if (iv > 10000000)
        iv = 10000000;
    put32(c, INTERVAL, iv);
    uint32_t frame;
    // NV12 takes 12 bits per pixel, so 1920x1080 gives 3110400 bytes. Compressed frames have no
    // fixed size and get the buffer size instead.
    if (f == V4L2_PIX_FMT_NV12)
        frame = (uint32_t)w * h * 3 / 2;
    else if (f == V4L2_PIX_FMT_H264 || f == kH265 || f == V4L2_PIX_FMT_MJPEG)
        frame = uvc_get_v4l2_sizeimage(dev, f, w, h);
    else
        frame = (uint32_t)w * h * 2;
    put32(c, MAXFRAME, frame);
    LOGI("probe_commit_ctrl->dwMaxPayloadTransferSize: %d \n\n", get32(c, MAXPAYLOAD));
    const uint16_t qmax = dev->uvc ? dev->uvc->comp_quality_max : 61;
    if (get16(c, QUALITY) > qmax)
        put16(c, QUALITY, qmax);
    if (dev->uvc_protocol == 0x0150 && c[FORMAT] == 4) {
        if (c[USAGE] == 0) {
            c[USAGE] = 1;
            put16(c, RATECTRL, 4);
            memset(c + LAYOUT, 0, 8);
            put16(c, LAYOUT, 1);
        } else if (c[USAGE] == 2) {
            put16(c, RATECTRL, 1);
            memset(c + LAYOUT, 0, 8);
            put16(c, LAYOUT, 3);
        }
        // From here on only zero fields are filled, so what the host chose is kept.
        if (c[BITDEPTH] == 0)
            c[BITDEPTH] = 8;
        if (c[SETTINGS] == 0)
            c[SETTINGS] = 0x21;
        if (c[REFS] == 0)
            c[REFS] = 1;
        if (get16(c, RATECTRL) == 0)
            put16(c, RATECTRL, 4);
        if (get16(c, LAYOUT) == 0)
            put16(c, LAYOUT, 1);
    }
    if (dev->uvc_ep_mode == 1)
        return;
    const uint32_t p = isoc_payload(dev, c);
    put32(c, MAXPAYLOAD, p);
    ucam_log_info("%-4d %s probe_commit_ctrl->dwMaxPayloadTransferSize: %d\n", __LINE__,
                  "UvcMaxPayloadTransferSize", p);
}

int uvc_requests_ctrl_vs_probe(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                               int data_phase)
{
    LOGI("enter\n");
    cut_response(resp);
    const uint16_t wLength = get16(setup, 6);
    switch (setup[1]) {
    case UVC_SET_CUR: {
        if (!data_phase)
            return 0;
        // Copies the smallest of the announced length, the block size and the bytes received. A
        // host with a 26-byte block leaves the later fields as they were.
        const int n = wLength < 48 ? wLength : 48;
        const int got = resp->length < 0 ? 0 : resp->length;
        memcpy(dev->probe, resp->data, n < got ? n : got);
        probe_commit_ctrl_config_value_limit(dev, dev->probe);
        LOGI("bmLayoutPerStream[0]: %x bmLayoutPerStream[1]: %x target->bFormatIndex: %x "
             "target->bFrameIndex: %x \n\n",
             get16(dev->probe, LAYOUT), get16(dev->probe, LAYOUT + 2), dev->probe[FORMAT],
             dev->probe[FRAME]);
        return 0;
    }
    case UVC_GET_CUR:
        memcpy(resp->data, dev->probe, 48);
        LOGI("vs_ctrl->bmLayoutPerStream[0]: %x \n\n", get16(dev->probe, LAYOUT));
        return 0;
    case UVC_GET_MIN:
    case UVC_GET_MAX:
        // Starts from the current probe state, so the limits are given for the format and frame
        // under negotiation. Changes go to the reply, not to dev->probe.
        memcpy(resp->data, dev->probe, 48);
        fill_min_max(dev, resp->data, setup[1] == UVC_GET_MAX);
        return 0;
    case UVC_GET_RES: memset(resp->data, 0, 48); return 0;
    case UVC_GET_LEN:
        resp->data[0] = uvc_vs_ctrl_length(dev);
        resp->length = 1;
        return 0;
    case UVC_GET_INFO:
        resp->data[0] = 3;
        resp->length = 1;
        return 0;
    case UVC_GET_DEF: {
        uint8_t *c = resp->data;
        memset(c, 0, 48);
        put16(c, HINT, 1);
        c[FORMAT] = 1;
        c[FRAME] = 1;
        put32(c, INTERVAL, 333333);
        put32(c, CLOCK, 1000000);
        put16(c, QUALITY, dev->uvc ? dev->uvc->comp_quality_max : 61);
        c[USAGE] = 2;
        c[SETTINGS] = 1;
        c[REFS] = 1;
        put16(c, LAYOUT, 3);
        if (dev->uvc_protocol == 0x0150)
            put16(c, RATECTRL, 1);
        return 0;
    }
    default: LOGE("invalid request\n"); return 6;
    }
}

int uvc_requests_ctrl_vs_commit(uvc_dev_t *dev, const uint8_t *setup, uvc_request_data *resp,
                                int data_phase)
{
    LOGI("enter\n");
    cut_response(resp);
    const uint16_t wLength = get16(setup, 6);
    switch (setup[1]) {
    case UVC_SET_CUR: {
        if (!data_phase)
            return 0;
        const int n = wLength < 48 ? wLength : 48;
        const int got = resp->length < 0 ? 0 : resp->length;
        memcpy(dev->commit, resp->data, n < got ? n : got);
        uint32_t f;
        uint16_t w, h;
        // Resolved into locals first, so an unknown format returns 6 without touching the device's
        // current format and size.
        if (get_uvc_format(dev, dev->commit, &f, &w, &h) != 0) {
            LOGE("uvc_vs_ctrl_analysis fail\n");
            return 6;
        }
        dev->uvc_fcc = f;
        dev->uvc_width = w;
        dev->uvc_height = h;
        probe_commit_ctrl_config_value_limit(dev, dev->commit);
        // Simulcast is switched only on a single-stream device that has it enabled and speaks
        // protocol 1.5. Committing format index 1 turns it off.
        if (dev->stream_num == 1 && dev->uvc150_simulcast_en && dev->uvc_protocol == 0x0150)
            uvc_set_simulcast_enable(dev, dev->commit[FORMAT] >= 2 ? 1 : 0);
        if (dev->uvc_ep_mode == 1) {
            // A stream that is still running has to be shut down before the new one is triggered.
            if (dev->uvc_stream_on)
                uvc_events_process_streamoff(dev);
            uvc_stream_on_trigger(dev);
        } else {
            uvc_video_set_format(dev, dev->commit);
        }
        return 0;
    }
    case UVC_GET_CUR:
        memcpy(resp->data, dev->commit, 48);
        // Changes the reply only; dev->commit keeps its quality and key frame values.
        put16(resp->data, HINT, 1);
        put16(resp->data, KEYFRAME, 0);
        put16(resp->data, QUALITY, 0);
        return 0;
    case UVC_GET_LEN:
        resp->data[0] = uvc_vs_ctrl_length(dev);
        resp->length = 1;
        return 0;
    case UVC_GET_INFO:
        resp->data[0] = 3;
        resp->length = 1;
        return 0;
    default: LOGE("invalid request\n"); return 6;
    }
}

int uvc_video_set_format(uvc_dev_t *dev, const uint8_t *c)
{
    if (!dev || !c)
        return -1;
    // Format and size come from the device, not from the block, so the commit handler must have
    // stored them before.
    const uint32_t fcc = dev->uvc_fcc;
    if (fcc == V4L2_PIX_FMT_H264 || fcc == kH265) {
        const bool v150 = dev->ConfigurationValue == 2 && dev->uvc_protocol == 0x0150 &&
                          dev->uvc && dev->uvc->uvc_v150_enable;
        if (!v150) {
            uvc_api_set_h264_profile(dev, dev->venc_chn, uvc_xu_h264_profile(dev));
        } else if (c[USAGE] < 2) {
            if (dev->stream_num == 1) {
                uvc_api_set_h264_profile(dev, dev->simulcast_stream_0_venc_chn,
                                         c[FRAME] > 24 ? 0x6400 : 0x4200);
                dev->svc_profile_flag = 0;
            } else {
                uvc_api_set_h264_profile(dev, dev->venc_chn, 0x4200);
            }
        } else if (dev->stream_num == 1) {
            uvc_api_set_h264_profile(dev, dev->simulcast_stream_0_venc_chn, 0x5600);
            // Tells the encoding unit's profile handler to leave the encoder alone, so that the
            // host can't replace the 0x5600 set here.
            dev->svc_profile_flag = 1;
        } else {
            uvc_api_set_h264_profile(dev, dev->venc_chn, 0x5600);
        }
    }
    const uint32_t iv = get32(c, INTERVAL);
    // A refused interval is only logged, while a refused size or format ends the function with -1
    // before the driver is told.
    if (uvc_api_set_frame_interval(dev, dev->venc_chn, iv) != 0)
        LOGE("uvc_api_set_frame_interval fail\n");
    if (uvc_api_set_resolution(dev, dev->venc_chn, dev->uvc_width, dev->uvc_height) != 0) {
        LOGE("uvc_api_set_resolution fail\n");
        return -1;
    }
    if (uvc_api_set_format(dev, dev->venc_chn, fcc) != 0) {
        LOGE("uvc_api_set_format fail\n");
        return -1;
    }
    LOGI("Setting format to %s-%ux%up%u\n", uvc_fcc_name(fcc), dev->uvc_width, dev->uvc_height,
         iv ? 10000000 / iv : 0);
    dev->sizeimage = uvc_get_v4l2_sizeimage(dev, fcc, dev->uvc_width, dev->uvc_height);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = dev->uvc_width;
    fmt.fmt.pix.height = dev->uvc_height;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.sizeimage = dev->sizeimage;
    // The driver is given H264 for these four formats; the real one remains in dev->uvc_fcc.
    fmt.fmt.pix.pixelformat =
        (fcc == kH265 || fcc == kIRL8 || fcc == kIR16 || fcc == kIRMJ) ? V4L2_PIX_FMT_H264 : fcc;
    // The mutex covers only the ioctl on the device's descriptor, not the encoder calls above.
    pthread_mutex_lock(&dev->mutex);
    const int r = ugd_ioctl(dev->fd, VIDIOC_S_FMT, &fmt);
    pthread_mutex_unlock(&dev->mutex);
    if (r < 0)
        LOGE("Unable to set format: %s (%d).\n", strerror(errno), errno);
    return r;
}
