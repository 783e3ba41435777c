// Live encoder changes of the settings model, over the driver-level changes of the pipeline.
#include "video/krv_video_live.h"

#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "krv_log.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

// Carries stored encoder settings into the running encoder. The dynamic_set functions push one
// value for one stream and store nothing in the settings record; bit rate and rate-control mode
// share one driver call, so changing either sends both. The judge functions walk both streams,
// push the stored settings through those setters and then bring the last-applied copies up to
// date, which is how three of them tell what changed.
#define LOG_TAG "SOC"

namespace {

media_config_t &C = g_media_config;

// A bit rate for the encoder: when the input runs faster than the stream, the encoder counts
// its budget per input frame, so the rate is scaled by input rate / stream rate.
int scaled_kbps(int i, int kbps)
{
    // Uses the stored frame rate, not the encoder's: 4000 kbit/s with input at 30 and stream at 25
    // gives 4000 * 30 / 25 = 4800. The f > 0 test also keeps the division from a zero rate.
    int v = get_vi_fps(), f = C.gConfig_frameRate[i];
    if (v > f && f > 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "change kbps=%d\n", kbps);
        return kbps * v / f;
    }
    return kbps;
}

int set_rc_bitrate(int i, int mode, int kbps)
{
    int ret = krv_dynamic_set_rcModeBitrate(i, mode, scaled_kbps(i, kbps), 1);
    if (ret < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: set krv_dynamic_set_rcModeBitrate faild, ret=%d\n", ret);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "success set krv_dynamic_set_rcModeBitrate kbps:%d, rc_mode:%d\n", kbps, mode);
    return 0;
}

// Guards the per-stream settings arrays; the setters that read none of them pass the index on
// unchecked.
bool valid(int i)
{
    return i == 0 || i == 1;
}

} // namespace

int dynamic_set_framerate(int i, int fps)
{
    int ret = krv_dynamic_set_framerate(i, fps);
    if (ret < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: set krv_dynamic_set_framerate faild, ret=%d\n", ret);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "success set krv_dynamic_set_framerate fps:%d\n", fps);
    return 0;
}

int dynamic_set_bitrate(int i, int kbps)
{
    if (!valid(i))
        return -1;
    return set_rc_bitrate(i, C.gConfig_rcMode[i], kbps);
}

int dynamic_set_rcMode(int i, int mode)
{
    if (!valid(i))
        return -1;
    // The stored bit rate goes through the scaling again, since the driver call takes mode and
    // rate together.
    return set_rc_bitrate(i, mode, C.gConfig_bitRate[i]);
}

int dynamic_set_gop(int i, int n)
{
    int ret = krv_dynamic_set_gop(i, n);
    if (ret < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: set krv_dynamic_set_gop faild, ret=%d\n", ret);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "success set krv_dynamic_set_gop val:%d\n", n);
    return 0;
}

int dynamic_set_IPqp(int i, int iMin, int iMax, int pMin, int pMax)
{
    int ret = krv_dynamic_set_rcModeIPQP(i, iMin, iMax, pMin, pMax);
    if (ret < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: set krv_dynamic_set_IPqp faild, ret=%d\n", ret);
        return -1;
    }
    return 0;
}

// Sends without comparing: the scaled rate also depends on the input and stream frame rates, so an
// unchanged setting can still need a new encoder value.
int judge_bitRate_update(void)
{
    for (int i = 0; i < 2; i++) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "bitRate change! i:%d\n", i);
        dynamic_set_bitrate(i, C.gConfig_bitRate[i]);
        C.last_bitRate[i] = C.gConfig_bitRate[i];
    }
    return 0;
}

int judge_rcMode_update(void)
{
    for (int i = 0; i < 2; i++) {
        if (C.gConfig_rcMode[i] == C.last_rcMode[i])
            continue;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "rcMode change! i:%d\n", i);
        dynamic_set_rcMode(i, C.gConfig_rcMode[i]);
        // Updated whatever the setter returned, so the next pass skips this stream until the
        // setting differs again.
        C.last_rcMode[i] = C.gConfig_rcMode[i];
    }
    return 0;
}

int judge_frameInterval_update(void)
{
    for (int i = 0; i < 2; i++) {
        if (C.gConfig_frameInterval[i] == C.last_frameInterval[i])
            continue;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "frameInterval change! i:%d\n", i);
        dynamic_set_gop(i, C.gConfig_frameInterval[i]);
        C.last_frameInterval[i] = C.gConfig_frameInterval[i];
    }
    return 0;
}

int judge_frameRate_update(void)
{
    for (int i = 0; i < 2; i++) {
        if (C.gConfig_frameRate[i] == C.last_frameRate[i])
            continue;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "frameRate change! i:%d\n", i);
        dynamic_set_framerate(i, C.gConfig_frameRate[i]);
        C.last_frameRate[i] = C.gConfig_frameRate[i];
    }
    return 0;
}

int request_key_frame(int i)
{
    krv_force_idr_frame(i, 0);
    return 0;
}
