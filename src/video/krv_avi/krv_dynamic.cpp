// Live encoder changes at the driver level: GOP, QP limits, rate control and bit rate (with
// the rule that derives the QP limits from bit rate, picture size and frame rate), frame rate.
#include "video/krv_avi/krv_dynamic.h"

#include "video/krv_avi/krv_encode_cfg.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "video/krv_avi/krv_realtime_items.h"

#include <algorithm>
#include <cstring>

namespace {

// Changes GOP, QP limits, rate control or frame rate of a stream. The GOP and rate-control
// functions read the stream's format to learn its codec, fetch the current settings under that
// codec's ids, alter some fields and write them back, so the other fields keep the driver's
// values. The frame rate takes another path, through shared arrays and masks that must be filled
// before do_real_time_change runs. The paths meet in framerate_factor, whose stored rate can also
// feed the QP limits of a bit rate change; those limits are not recomputed when the frame rate
// changes later.
int g_sei_timecode_mode = 0;

void log_error(const char *text)
{
    KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "%s\n", text);
}

// The stream's format (item 0), read with perror on failure.
int read_format(int stream, iav_stream_format *f)
{
    iav_stream_cfg cfg;
    if (krv_get_stream_item(stream, IAV_ITEM_FORMAT, &cfg) < 0)
        return -1;
    *f = cfg.arg.format;
    return 0;
}

// The rate-control item of the codec, read without perror (the caller logs).
int read_rc(int stream, uint32_t item, iav_stream_cfg *cfg)
{
    *cfg = krv_zero_item(stream, item);
    if (iav_ioctl(get_iav_fd(), IAV_IOC_GET_STREAM_CONFIG, cfg) < 0) {
        log_error("error: IAV_IOC_GET_STREAM_CONFIG failed!!!");
        return -1;
    }
    return 0;
}

int write_item(iav_stream_cfg *cfg)
{
    if (iav_ioctl(get_iav_fd(), IAV_IOC_SET_STREAM_CONFIG, cfg) < 0) {
        log_error("error: IAV_IOC_SET_STREAM_CONFIG failed!!!");
        return -1;
    }
    return 0;
}

// Gives the I, P, B and Q fields one common range and leaves the C and D fields alone. The values
// are narrowed to a byte, so callers keep them within 0 to 51.
void set_ranges(iav_stream_rate_control &rc, int lo, int hi)
{
    rc.qp_min_on_I = rc.qp_min_on_P = rc.qp_min_on_B = rc.qp_min_on_Q = (uint8_t)lo;
    rc.qp_max_on_I = rc.qp_max_on_P = rc.qp_max_on_B = rc.qp_max_on_Q = (uint8_t)hi;
}

// CBR on the live path: the minimum QP from how far the bit rate is above the standard rate
// of the picture size and frame rate.
void cbr_live_ranges(iav_stream_rate_control &rc, int codec, uint32_t w, uint32_t h, uint32_t fps, uint32_t k)
{
    // The standard rate scales from 1024 kbit/s for 1920x1080 at 30 frames/s. The product passes
    // 32 bits even at that size, hence the 64-bit step.
    uint32_t s = (uint32_t)((uint64_t)w * h * fps * 1024 / 62208000);
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "standardMinBps:%d, w:%d, h:%d, fps:%d\n", s, w, h, fps);
    if (codec == IAV_STREAM_TYPE_H265) {
        s /= 2;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "h265 standardMinBps:%d\n", s);
    }
    // The lower bound also keeps the division below away from zero, for instance when fps is 0.
    s = std::clamp(s, 20u, 4096u);
    // The minimum QP falls from 24 at the standard rate to 1 at eight times that rate. With s 1024
    // and k 2048 it is (191 - 46) / 7 = 20. Within this branch 23 * k / s is at most 184, so the
    // subtraction cannot wrap.
    uint32_t q = s >= k ? 24 : 8 * s < k ? 1 : (191u - 23u * k / s) / 7u;
    // From 16000 to 81919 kbit/s the computed minimum is set aside for the fixed range 0 to 50.
    if (k <= 15999 || k >= 81920)
        set_ranges(rc, (int)q, 51);
    else
        set_ranges(rc, 0, 50);
}

// VBR: the minimum QP by picture width, frame rate and bit rate.
int vbr_min_qp(uint32_t width, uint32_t fps, uint32_t k)
{
    static const uint32_t kBounds[7] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
    static const uint8_t kRows[6][8] = {
        {37, 35, 31, 29, 28, 26, 24, 23}, // 3840, up to 30 frames/s
        {37, 35, 32, 31, 30, 28, 27, 26}, // 3840, faster
        {30, 27, 25, 24, 22, 20, 19, 18}, // 1920
        {28, 24, 22, 21, 19, 17, 16, 15}, // 1280
        {26, 23, 21, 20, 18, 15, 14, 13}, // 1024
        {23, 20, 19, 17, 16, 12, 11, 9},  // any other width
    };
    // Frame rate matters just for width 3840; picture height plays no part.
    int row = width == 3840 ? (fps <= 30 ? 0 : 1) : width == 1920 ? 2 : width == 1280 ? 3 : width == 1024 ? 4 : 5;
    int col = 0;
    // Each bound belongs to the column on its left: for width 1920, 4096 kbit/s stops at column 3
    // and gives 24, while 4097 moves on to column 4 and gives 22.
    while (col < 7 && k > kBounds[col])
        col++;
    return kRows[row][col];
}

} // namespace

int krv_current_stream = -1;

int set_sei_timecode_mode(int mode)
{
    if (mode < 0 || mode > 3)
        return -1;
    g_sei_timecode_mode = mode;
    return 0;
}

int get_sei_timecode_mode(void)
{
    return g_sei_timecode_mode;
}

int krv_dynamic_set_gop(int stream, int n)
{
    iav_stream_format f;
    if (read_format(stream, &f) < 0)
        return -1;
    bool h264 = f.type == IAV_STREAM_TYPE_H264;
    iav_h26x_cfg c{};
    c.id = (uint32_t)stream;
    if (iav_ioctl(get_iav_fd(), h264 ? IAV_IOC_GET_H264_CONFIG : IAV_IOC_GET_H265_CONFIG, &c) < 0) {
        log_error(h264 ? "error: IAV_IOC_GET_H264_CONFIG failed!!!" : "error: IAV_IOC_GET_H265_CONFIG failed!!!");
        return -1;
    }
    // n must fit in 16 bits. The GOP item below takes c.N rather than n, so both requests carry
    // the same value.
    c.N = (uint16_t)n;
    if (iav_ioctl(get_iav_fd(), h264 ? IAV_IOC_SET_H264_CONFIG : IAV_IOC_SET_H265_CONFIG, &c) < 0) {
        log_error(h264 ? "error: IAV_IOC_SET_H264_CONFIG failed!!!" : "error: IAV_IOC_SET_H265_CONFIG failed!!!");
        return -1;
    }
    iav_stream_cfg gop = krv_zero_item(stream, h264 ? IAV_ITEM_H264_GOP : IAV_ITEM_H265_GOP);
    gop.arg.gop = iav_stream_gop{(uint32_t)stream, c.N, c.idr_interval, 0};
    return write_item(&gop);
}

int krv_dynamic_set_rcModeIPQP(int stream, int iMin, int iMax, int pMin, int pMax)
{
    if (iMin < 0 || iMin > iMax || iMax > 51) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error, invalid value Iqp, (min=%d, max=%d), must in(0,51)\n", iMin, iMax);
        return -1;
    }
    if (pMin < 0 || pMin > pMax || pMax > 51) {
        KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error, invalid value Pqp, (min=%d, max=%d), must in(0,51)\n", pMin, pMax);
        return -1;
    }
    iav_stream_format f;
    if (read_format(stream, &f) < 0)
        return -1;
    iav_stream_cfg cfg;
    uint32_t item = f.type == IAV_STREAM_TYPE_H264 ? IAV_ITEM_H264_RATE_CONTROL : IAV_ITEM_H265_RATE_CONTROL;
    if (read_rc(stream, item, &cfg) < 0)
        return -1;
    iav_stream_rate_control &rc = cfg.arg.rc;
    set_ranges(rc, iMin, iMax);
    rc.qp_min_on_P = (uint8_t)pMin;
    rc.qp_max_on_P = (uint8_t)pMax;
    krv_bits_put(rc.word32, IAV_RC_CBR_STABLE_SHIFT, 4, 0);
    return write_item(&cfg);
}

int krv_dynamic_set_rcModeBitrate(int stream, int rcMode, int kbps, int reserved)
{
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "stream:%d, rc_mode=%d, kbps:%d, reserved:%d\n", stream, rcMode, kbps, reserved);
    if (rcMode != 0 && rcMode != 1) {
        KRV_SYSLOG(LOG_WARNING, KRV_AVI_TAG, "warning, rc_mode:%d, not support!!!\n", rcMode);
        return -1;
    }
    iav_stream_format f;
    if (read_format(stream, &f) < 0)
        return -1;
    int c = (int)f.type;
    if (c != IAV_STREAM_TYPE_H264 && c != IAV_STREAM_TYPE_H265) {
        KRV_SYSLOG(LOG_WARNING, KRV_AVI_TAG, "warning,not support MJPEG!!!\n");
        return -1;
    }
    uint32_t item = c == IAV_STREAM_TYPE_H264 ? IAV_ITEM_H264_RATE_CONTROL : IAV_ITEM_H265_RATE_CONTROL;
    iav_stream_cfg cfg;
    if (read_rc(stream, item, &cfg) < 0)
        return -1;
    iav_stream_rate_control rc;
    // The same size is copied in here and out at the end, so the part of the item beyond it is
    // sent as zeros.
    memcpy(&rc, cfg.arg.raw, IAV_RATE_CONTROL_COPY_SIZE);
    uint32_t k = (uint32_t)kbps;
    uint32_t fps = stream >= 0 && stream < IAV_MAX_ENCODE_STREAMS ? framerate_factor[stream][0] : 0;
    // Both modes send this same setting; within this function they differ just in their QP limits.
    rc.vbr_setting = 4;
    // The product must fit in 32 bits, so kbps may be at most 4194303.
    rc.average_bitrate = k * 1024;
    krv_bits_put(rc.word32, IAV_RC_CBR_STABLE_SHIFT, 4, 0);
    rc.skip_flag = 0;
    if (rcMode == 0) {
        rc.qp_min_on_C = rc.qp_min_on_D = 21;
        rc.qp_max_on_C = rc.qp_max_on_D = 51;
        if (reserved == 0) {
            rc.qp_min_on_I = 14, rc.qp_min_on_P = 17, rc.qp_min_on_B = 21, rc.qp_min_on_Q = 15;
            rc.qp_max_on_I = rc.qp_max_on_P = rc.qp_max_on_B = rc.qp_max_on_Q = 51;
        } else {
            cbr_live_ranges(rc, c, f.width, f.height, fps, k);
        }
    } else {
        uint32_t vbr_min = k / 10;
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "vbrMinKbps:%d kbps=%d\n", vbr_min, kbps);
        // The result serves as a check and a log value: a negative one ends the call before
        // anything is written, while the minimum QP sent comes from vbr_min_qp. For 4096 kbit/s
        // the check uses 409 * 1024 = 418816.
        int qp = h26x_calc_target_qp(c, vbr_min * 1024, f.width * f.height);
        if (qp < 0) {
            KRV_SYSLOG(LOG_ERR, KRV_AVI_TAG, "error: qp:%d\n", qp);
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "h26x_calc_target_qp to vbr_qpMin:%d\n", qp);
        set_ranges(rc, vbr_min_qp(f.width, fps, k), 51);
    }
    iav_stream_cfg out = krv_zero_item(stream, item);
    memcpy(out.arg.raw, &rc, IAV_RATE_CONTROL_COPY_SIZE);
    return write_item(&out);
}

int krv_dynamic_set_framerate(int stream, int fps)
{
    if (stream < 0 || stream >= IAV_MAX_ENCODE_STREAMS)
        return -1;
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "dst_fps:%d, framerate_factor[stream][1]:%d\n", fps, framerate_factor[stream][1]);
    // The cast turns a negative fps into a huge number, so this one test rejects it too.
    if ((uint32_t)fps > framerate_factor[stream][1]) {
        KRV_SYSLOG(LOG_WARNING, KRV_AVI_TAG, "warning, stream:%d, dst_fps:%d more than vin_fps!\n", stream, fps);
        return -1;
    }
    framerate_factor[stream][0] = (uint32_t)fps;
    frame_factor_mask |= 1u << stream;
    fps_update_next_gop[stream] = 0;
    // This mask is assigned, selecting this stream alone, whereas frame_factor_mask is OR-ed and
    // keeps the bits of other streams.
    fps_update_mask = 1u << stream;
    if (do_real_time_change() < 0) {
        log_error("error: do_real_time_change failed!!!");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, KRV_AVI_TAG, "success do_real_time_change!\n");
    return 0;
}
