// The application's stream and encoder hooks (uvc_api.h).
#include "usb/uvc_api_stream.h"

#include "control/net_video_restart.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/stm32_func.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "control/communication.h"
#include "ucam_log.h"
#include "usb/ucam_file.h"
#include "uvc_api.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#define TAG "ucam"
#define LOGE(fmt, ...) ucam_log_err("%-4d %s " fmt, __LINE__, __func__, ##__VA_ARGS__)

namespace {

// One flag per stream, 1 only once stream_on has run to its end. It drops to 0 while a new start
// is in progress.
std::atomic<int> uvc_stream_on_app[2];
// The format of the last start attempt. It outlives the stop, which needs it to know whether the
// capture thread was in use.
std::atomic<uint32_t> uvc_app_fcc[2];

// A null device and stream numbers other than 1 fall back to stream 0, so the result is a valid
// index into both arrays.
int stream_index(const uvc_dev_t *dev) { return dev && dev->stream_num == 1 ? 1 : 0; }

// 0 stands for raw pictures, 1 for MJPEG, 2 for H.264 and 4 for H.265; -1 marks a format that
// cannot be streamed.
int encode_type_of(uint32_t fcc)
{
    switch (fcc) {
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUYV: return 0;
    case V4L2_PIX_FMT_H264: return 2;
    case V4L2_PIX_FMT_HEVC:
    case UVC_FCC_H265: return 4;
    case V4L2_PIX_FMT_MJPEG: return 1;
    default: return -1;
    }
}

// The encoder of stream 0 rebuilt for the USB format and size; 0, -1 on an OSD or encoder-stop
// failure, 1 when encoding did not start again.
int rebuild_encoder(int type)
{
    // The overlay is taken down before the encoder stops and is set up again as the last step. The
    // flag is 0 for that whole span and returns to 1 only after a complete rebuild.
    osd_set_init_flag(0);
    if (krv_osd_disable_all() < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "osd stop failed,return\n");
        return -1;
    }
    const int show = get_show_flag();
    KRV_SYSLOG(LOG_INFO, TAG, "get_show_flag():%d\n\n", show);
    krv_fb_clear(show);
    if (krv_osd_deinit() < 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "osd deinit failed,return\n");
        return -1;
    }
    krv_fb_exit(show);
    int w = 0, h = 0;
    get_width_height(&w, &h);
    const int vin_fps = get_vi_fps();
    const int buffer = show == 2 ? 4 : 3;
    // The encoding thread is paused before the encoders stop and resumed only after they run again
    // with the new parameters.
    pause_VAencProc();
    if (krv_stop_all_encode() < 0) {
        LOGE("venc stop failed,return\n");
        return -1;
    }
    usleep(50 * 1000);
    source_para_t plan{1, 3840, 2160, (uint32_t)w, (uint32_t)h, 'K'};
    krv_int_source_para(plan);
    KRV_SYSLOG(LOG_INFO, TAG, "KRV_VIDEO_RESTART width=%d,height=%d  %d\n\n", w, h, buffer);
    // The stream parameters are filled after the source parameters were set, and both must be in
    // place before krv_encode_set_up and krv_start_encode.
    stream_para_t para{};
    fill_stream_para(&para, 0, buffer);
    krv_stream_init_param(para, (uint32_t)vin_fps);
    KRV_SYSLOG(LOG_INFO, TAG, "restart encode only!!!\n");
    krv_encode_set_up();
    if (krv_start_encode() != 0) {
        KRV_SYSLOG(LOG_ERR, TAG, "krv_start_encode error!\n\n");
        krv_close_iav();
        return 1;
    }
    // H.264 and H.265 can be decoded only from a key frame on, so one is forced at once. Raw
    // pictures and MJPEG frames stand alone and need none.
    if (type == 2)
        krv_force_idr_frame(0, 0);
    else if (type == 4)
        krv_force_idr_frame(0, 1);
    resume_VAencProc();
    judge_bitRate_update();
    usleep(50 * 1000);
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    return 0;
}

int stream_on(uvc_dev_t *dev, int idx)
{
    // While an image or video reset runs, the request is answered with 0 but changes nothing: the
    // stored format and the stream flag keep their values.
    if (get_image_reset_flag() == 1 || get_video_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return 0;
    }
    struct stat st;
    // The mere existence of this file signals a restart in progress; its content is not read.
    if (stat(krv_path("/dev/video_restart_flag").c_str(), &st) == 0) {
        KRV_SYSLOG(LOG_INFO, TAG, "video restarting,no supporting ucam\n");
        return 0;
    }
    const uint32_t fcc = dev->uvc_fcc;
    uvc_app_fcc[idx] = fcc;
    const int type = encode_type_of(fcc);
    if (type < 0)
        return -1;
    set_usb_video_changed_flag(1); // a web apply now restarts the pipeline
    uvc_stream_on_app[idx] = 0;
    KRV_SYSLOG(LOG_INFO, TAG, "get cmd: encode type: %d\n\n", type);
    // The old type has to be read before the new one is set, since the comparison below decides
    // whether the encoder is rebuilt.
    const int previous = get_usb_encode_type();
    set_usb_encode_type(type);
    KRV_SYSLOG(LOG_INFO, TAG, "tmp %d, val %d\n", previous, type);
    krv_set_vin_mirror_mode(krv_get_vin_mirror_mode());
    // Raw formats leave the configured codec of channel 0 as it is.
    if (type != 0)
        set_config_enType(0, type);
    // Called even when the type has changed, because a rebuild needs the new size as well. A
    // result of 1 means that the size stayed the same.
    const int unchanged = update_all_resolution();
    KRV_SYSLOG(LOG_INFO, TAG, "changeFalg %d\n", unchanged);
    // MJPEG uses colour style 0 and the other formats use 2; a stop sets style 1.
    const int style = type == 1 ? 0 : 2;
    // Both conditions are needed: H.264 at a new size keeps the type but still has to go through
    // the rebuild.
    if (type == previous && unchanged == 1) {
        KRV_SYSLOG(LOG_INFO, TAG, "##tovrek##no change encode##\n");
        krv_set_color_space_style(style);
    } else {
        int r = rebuild_encoder(type);
        if (r < 0)
            return -1;
        if (r > 0)
            return 0; // encoding did not restart: the stream stays off
    }
    show_osd_again();
    // Raw pictures of stream 0 come from the capture thread, NV12 as well as YUYV: without
    // it a host that committed NV12 would stream without ever receiving a frame.
    if (idx == 0 && (fcc == V4L2_PIX_FMT_YUYV || fcc == V4L2_PIX_FMT_NV12))
        uvc_start_cap_yuv();
    // Set only here, after the capture thread was started, so readers do not see the stream as on
    // while it is being prepared.
    uvc_stream_on_app[idx] = 1;
    krv_set_color_space_style(style);
    return 0;
}

} // namespace

// A stream number other than 0 or 1 gives 0 instead of an access beyond the array.
uint32_t uvc_app_get_fcc(int stream) { return stream == 0 || stream == 1 ? uvc_app_fcc[stream].load() : 0; }
int uvc_app_stream_on(int stream) { return stream == 0 || stream == 1 ? uvc_stream_on_app[stream].load() : 0; }

void uvc_app_stream_forget(void)
{
    uvc_stream_on_app[0] = uvc_stream_on_app[1] = 0;
    uvc_app_fcc[0] = uvc_app_fcc[1] = 0;
}

int uvc_api_set_stream_status(uvc_dev_t *dev, uint32_t, int on)
{
    if (!dev)
        return -1;
    const int idx = stream_index(dev);
    KRV_SYSLOG(LOG_INFO, TAG, "enter %d\n", on);
    if (on)
        return stream_on(dev, idx);
    // Mirrors the start condition in stream_on: only stream 0 with a raw format uses the capture
    // thread. The remembered format is used, not the device's current one, which may have changed
    // since the start.
    if (idx == 0 && (uvc_app_fcc[0].load() == V4L2_PIX_FMT_YUYV || uvc_app_fcc[0].load() == V4L2_PIX_FMT_NV12))
        uvc_stop_cap_yuv();
    krv_set_color_space_style(1);
    uvc_stream_on_app[idx] = 0;
    return 0;
}

int uvc_api_get_stream_status(uvc_dev_t *dev, uint32_t, int *on)
{
    // A null `on` is accepted and still returns 0.
    if (on)
        *on = uvc_stream_on_app[stream_index(dev)].load();
    return 0;
}

int uvc_api_set_resolution(uvc_dev_t *, uint32_t, uint16_t width, uint16_t height)
{
    // The size is handed over for channel 0, whichever stream asked. The encoder is rebuilt for it
    // at the next stream start, when update_all_resolution reports a change.
    set_width_height(0, width, height);
    return 0;
}

int uvc_api_set_frame_interval(uvc_dev_t *, uint32_t, uint32_t interval)
{
    // Refused before the division below.
    if (interval == 0)
        return -1;
    // The interval is in units of 100 ns, so 333333 gives 30 and 400000 gives 25 frames per
    // second; a fraction is cut off.
    const uint8_t fps = (uint8_t)(int)(10000000.0f / (float)interval);
    KRV_SYSLOG(LOG_INFO, TAG, "framerate: %d\n", fps);
    set_framerate(0, fps);
    dynamic_set_framerate(0, fps);
    return 0;
}

// Nothing to do here, since stream_on takes the format from the device's uvc_fcc.
int uvc_api_set_format(uvc_dev_t *, uint32_t, uint32_t) { return 0; }

int uvc_api_set_h264_slice(uvc_dev_t *, uint32_t, uint16_t mode, uint16_t)
{
    // Modes 0 to 3 are accepted, but neither the mode nor the units are stored or passed on.
    if (mode > 3) {
        LOGE("slice error = 0x%x\n", mode);
        return -1;
    }
    return 0;
}

int uvc_api_get_h264_slice(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }

int uvc_api_set_h264_slice_mode(uvc_dev_t *dev, uint32_t chn, uint32_t mode)
{
    // Checked at full width, because the cast to 16 bits below would turn 0x10000 into the valid
    // mode 0.
    if (mode > 3) {
        LOGE("slice error = 0x%x\n", mode);
        return -1;
    }
    // The getter writes nothing, so these zeros are what the setter receives for the part that is
    // not being changed.
    uint16_t cur_mode = 0, units = 0;
    uvc_api_get_h264_slice(dev, chn, &cur_mode, &units);
    return uvc_api_set_h264_slice(dev, chn, (uint16_t)mode, units);
}

int uvc_api_set_h264_slice_units(uvc_dev_t *dev, uint32_t chn, uint32_t units)
{
    uint16_t mode = 0, cur_units = 0;
    uvc_api_get_h264_slice(dev, chn, &mode, &cur_units);
    return uvc_api_set_h264_slice(dev, chn, mode, (uint16_t)units);
}

int uvc_api_set_h264_frame_requests(uvc_dev_t *, uint32_t, uint32_t request)
{
    KRV_SYSLOG(LOG_INFO, TAG, "h264_frame_requests: 0x%x\n\n", request);
    // Requests 0 to 2 are only acknowledged; no key frame is forced from here.
    if (request > 2) {
        LOGE("h264_frame_requests error = 0x%x\n", request);
        return -1;
    }
    return 0;
}

int uvc_api_set_h264_profile(uvc_dev_t *, uint32_t, uint32_t profile)
{
    // The high byte is the H.264 profile number and the low byte its constraint flags: 0x42 is
    // Baseline, 0x4D Main, 0x64 High, and 0x53 and 0x56 are the scalable ones. A valid value is
    // accepted without being applied.
    switch (profile) {
    case 0x4200: case 0x4240: case 0x4D00: case 0x5300: case 0x5304:
    case 0x5600: case 0x5604: case 0x6400: case 0x640C:
        return 0;
    default:
        LOGE("h264_profile error = 0x%x\n", profile);
        return -1;
    }
}

// This setter and the three after it accept any value without effect, so the host's negotiation
// goes on while the encoder keeps its own settings.
int uvc_api_set_h264_bitrate(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_i_frame_period(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint32_t) { return 0; }
int uvc_api_set_h264_qp_steps(uvc_dev_t *, uint32_t, uint64_t) { return 0; }
// The getters from here on return 0 without writing, so a caller has to initialise its variables
// first, as the slice helpers above do.
int uvc_api_get_resolution(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }
int uvc_api_get_frame_interval(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_h264_bitrate(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_h264_i_frame_period(uvc_dev_t *, uint32_t, uint16_t *) { return 0; }
int uvc_api_get_h264_rate_control_mode(uvc_dev_t *, uint32_t, uint8_t *) { return 0; }
int uvc_api_get_h264_profile(uvc_dev_t *, uint32_t, uint16_t *) { return 0; }
int uvc_api_get_h264_qp_steps(uvc_dev_t *, uint32_t, void *) { return 0; }

// Limits of the H.264 extension unit: the I-frame period runs from 1 to 60000; the rest keep
// the library's values.
int uvc_api_get_attrs_h264_resolution_max(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }
int uvc_api_get_attrs_h264_resolution_min(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }
int uvc_api_get_attrs_h264_resolution_def(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }
int uvc_api_get_attrs_h264_frame_interval_max(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_frame_interval_min(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_frame_interval_def(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_bitrate_max(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_bitrate_min(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_bitrate_def(uvc_dev_t *, uint32_t, uint32_t *) { return 0; }
int uvc_api_get_attrs_h264_qp_steps_max(uvc_dev_t *, uint32_t, void *) { return 0; }
int uvc_api_get_attrs_h264_qp_steps_min(uvc_dev_t *, uint32_t, void *) { return 0; }
int uvc_api_get_attrs_h264_qp_steps_def(uvc_dev_t *, uint32_t, void *) { return 0; }
int uvc_api_get_attrs_h264_i_frame_period_max(uvc_dev_t *, uint32_t, uint16_t *v)
{
    // Fits the 16-bit field, whose limit is 65535. A null pointer is tolerated here and in the
    // minimum.
    if (v)
        *v = 60000;
    return 0;
}
int uvc_api_get_attrs_h264_i_frame_period_min(uvc_dev_t *, uint32_t, uint16_t *v)
{
    if (v)
        *v = 1;
    return 0;
}
int uvc_api_get_attrs_h264_i_frame_period_def(uvc_dev_t *, uint32_t, uint16_t *) { return 0; }
int uvc_api_get_attrs_h264_slice_def(uvc_dev_t *, uint32_t, uint16_t *, uint16_t *) { return 0; }
int uvc_api_get_attrs_h264_rate_control_mode_def(uvc_dev_t *, uint32_t, uint8_t *) { return 0; }
int uvc_api_get_attrs_h264_profile_def(uvc_dev_t *, uint32_t, uint16_t *) { return 0; }
