// Video restarts of the network handlers: encoder-only, full and gamma.
#include "control/net_video_restart.h"

#include "config/parse_config.h"
#include "control/communication.h"
#include "core/raze_gpio.h"
#include "krv_log.h"
#include "ptz/stm32_func.h"
#include "record/record_control.h"
#include "image/krv_osd.h"
#include "seams/video.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_dynamic.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_osd.h"
#include "video/krv_video_restart.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <unistd.h>

#include <atomic>

#define LOG_TAG "net_visca"
#define VIDEO_CONF "/data/video.conf"

namespace {

// Atomic because the side that sets it and the handlers that read it need not share a thread.
std::atomic<int> g_usb_video_changed{0};

enum { CODEC_H264 = 96, CODEC_H265 = 265, PIC_3840X2160 = 22 };

void osd_down(int show)
{
    // Teardown runs opposite to osd_up: the flag drops first and the framebuffer goes last, so the
    // OSD is marked down before its layers disappear.
    osd_set_init_flag(0);
    krv_osd_disable_all();
    krv_fb_clear(show);
    krv_osd_deinit();
    krv_fb_exit(show);
}

void osd_up(void)
{
    krv_fb_osd_init();
    usleep(50 * 1000);
    // The flag returns only once the framebuffer is initialised and has had 50 ms, and before the
    // redraw is asked for.
    osd_set_init_flag(1);
    show_osd_again();
}

// The pump and the OSD back after the encoders stopped, as the end of a good restart does.
void encoder_side_up(void)
{
    resume_VAencProc();
    judge_bitRate_update();
    usleep(50 * 1000);
    osd_up();
    set_ldc_refresh_flag(1);
}

// A decoder can start cleanly at an IDR frame, so each H.264 or H.265 stream is asked for one; the
// second argument is 0 for H.264 and 1 for H.265, and streams with another codec are skipped.
void force_key_frames(void)
{
    for (int i = 0; i < KRV_VIDEO_STREAMS; i++) {
        int codec = get_config_enType(i);
        if (codec == CODEC_H264)
            krv_force_idr_frame(i, 0);
        else if (codec == CODEC_H265)
            krv_force_idr_frame(i, 1);
    }
}

} // namespace

int get_usb_video_changed_flag(void) { return g_usb_video_changed.load(); }
void set_usb_video_changed_flag(int flag) { g_usb_video_changed = flag; }

int net_video_encoder_restart(void)
{
    // A recording ends before its frames change codec.
    sdk_record_control_codec_check();
    int show = get_show_flag();
    if (get_iav_fd() < 0) {
        // A failed start closed the device: only a bring-up of the pipeline opens it again.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "video device closed, restarting the pipeline\n");
        // This path also re-reads the configuration file, which the encoder-only path does not,
        // and its result is passed on unchanged.
        return net_video_full_restart(show);
    }
    int main_size[2], sub_size[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[0], main_size);
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[1], sub_size);
    int main_buffer = show == 2 ? 4 : 3;
    int vi_fps = get_vi_fps();
    // Both streams are described with the same 3840x2160 source; only the output size and the
    // final letter differ.
    source_para_t k = {1, 3840, 2160, (uint32_t)main_size[0], (uint32_t)main_size[1], 'K'};
    source_para_t y = {1, 3840, 2160, (uint32_t)sub_size[0], (uint32_t)sub_size[1], 'Y'};
    int format = get_backup_format();
    // For these three formats a main stream at the 3840x2160 size code is held to 30 frames per
    // second: 60 becomes 30, while 25 is kept. It is done before the stream parameters are filled.
    if ((format == 18 || format == 19 || format == 21) && g_media_config.gConfig_size[0] == PIC_3840X2160 &&
        get_framerate(0) > 29)
        set_framerate(0, 30);

    osd_down(show);
    pause_VAencProc();
    // On this failure the video device is not closed, so the next call tries the encoder-only way
    // again.
    if (krv_stop_all_encode() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "venc stop failed,return\n");
        raze_led_gpio31_on();
        encoder_side_up();
        return -1;
    }
    usleep(50 * 1000);
    krv_int_source_para(k);
    krv_int_source_para(y);
    stream_para_t main_stream{}, sub_stream{};
    fill_stream_para(&main_stream, 0, main_buffer);
    fill_stream_para(&sub_stream, 1, 1);
    krv_stream_init_param(main_stream, (uint32_t)vi_fps);
    krv_stream_init_param(sub_stream, (uint32_t)vi_fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "restart encode only!!!\n");
    krv_encode_set_up();
    // A failed start still returns 0, so a caller learns of it only from the lamp and the log.
    // Closing the device is what steers the next call into the full restart.
    if (krv_start_encode() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_start_encode error!\n");
        krv_close_iav();
        raze_led_gpio31_on();
        encoder_side_up();
        return 0;
    }
    force_key_frames();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "KRV_VIDEO_RESTART width=%d,height=%d  %d\n", main_size[0], main_size[1], main_buffer);
    encoder_side_up();
    return 0;
}

// The file is parsed before the recording check, so the check runs with the new settings already
// in the record. The USB flag is cleared even if the bring-up failed.
int net_video_full_restart(int old_show)
{
    parse_video_config(VIDEO_CONF);
    sdk_record_control_codec_check();
    int r = net_video_pipeline_restart(old_show);
    set_usb_video_changed_flag(0);
    return r;
}

int net_video_pipeline_restart(int old_show)
{
    pause_VAencProc();
    osd_down(old_show);
    usleep(50 * 1000);
    krv_stop_all_encode();
    // The pending format passes through select_vi_fps, and the code that returns is the one
    // started, which may differ from the pending one.
    int code = get_cur_video_format();
    code = select_vi_fps(code);
    int r = KRV_VIDEO_RESTART(code, nullptr, 0, 0);
    if (r < 0) {
        raze_led_gpio31_on();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    }
    // Reached after a failed bring-up too, so the OSD and the pump are never left down; failure
    // changes only the lamp, the log and the result.
    osd_up();
    resume_VAencProc();
    set_ldc_refresh_flag(1);
    return r < 0 ? -1 : 0;
}

int net_video_gamma_restart(void)
{
    parse_video_config(VIDEO_CONF);
    int show = get_show_flag();
    osd_down(show);
    pause_VAencProc();
    usleep(50 * 1000);
    krv_stop_all_encode();
    // Uses the format of the last start instead of the pending code, so a format change still
    // waiting is not applied by a gamma command.
    int code = select_vi_fps(get_backup_format());
    int r = KRV_VIDEO_RESTART(code, nullptr, 0, 0);
    if (r < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    resume_VAencProc();
    osd_up();
    return r < 0 ? -1 : 0;
}

int net_video_output_restart(void)
{
    // Taken before the file is re-read, so osd_down gets the selection that was in force before
    // the parse.
    int show = get_show_flag();
    parse_video_cur_parse(VIDEO_CONF);
    parse_video_config(VIDEO_CONF);
    pause_VAencProc();
    osd_down(show);
    usleep(50 * 1000);
    krv_stop_all_encode();
    int code = get_cur_video_format();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value before : %d\n", code);
    code = select_vi_fps(code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value after : %d\n", code);
    int r = KRV_VIDEO_RESTART(code, nullptr, 0, 0);
    if (r < 0) {
        raze_led_gpio31_on();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    }
    set_usb_video_changed_flag(0);
    osd_up();
    resume_VAencProc();
    return r < 0 ? -1 : 0;
}
