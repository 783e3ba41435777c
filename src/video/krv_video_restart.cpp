// The video restart: a new plan for a video-format code (or an explicit USB output mode),
// the bring-up again, the outputs switched, the image settings re-applied and the bit rates
// restored. Callers stop the OSD and the encoder and pause the frame pump around it.
#include "video/krv_video_restart.h"

#include "audio/krv_audio.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "control/communication.h"
#include "core/oled/oled.h"
#include "core/raze_gpio.h"
#include "image/image_service.h"
#include "krv_cmd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/af_link.h"
#include "ptz/stm32_func.h"
#include "ptz/visca.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_flip.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_dzoom.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Rebuilds the video pipeline for a new format while the process keeps running. KRV_VIDEO_RESTART
// fills one video_para_t, copied from the template, in a fixed order: input, buffers, streams,
// outputs. Some steps change globals that later ones read, above all the show flag and the stored
// format code, so the order matters. The finished plan goes to bring_up, and switch_outputs and
// set_isp_after_restart_video then act on the new pipeline. KRV_VIDEO_FULL makes the same two
// bring-up calls with a fixed plan. The message senders build short frames for the
// microcontroller, and most of them block for a while after writing.
#define LOG_TAG "SOC"

namespace
{

const int kPicSize3840 = 22;
const int kMjpeg = 1002;

// Set to 1 when a USB mode turned an HDMI-only show flag into SDI-only. The next restart reads it
// to put the configured flag back.
std::atomic<int> g_usb_forced{0};
// Stays 1 until send_hdmi_sdi_to_arm has run once; later calls in the same process then do
// nothing.
std::atomic<int> g_hdmi_sdi_once{1};

// The caller's braces build a temporary array that lives only until this call returns, so the
// pointer handed on is valid during the write and not after it.
void mcu_write(std::initializer_list<uint8_t> frame)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, std::data(frame), (int)frame.size());
}

// The input rate is raised to the fastest stream's first; the rest is the first start's.
void plan_input(int code, vi_para_t &vi)
{
    // With an input rate of 30 and streams at 25 and 60 the stored rate becomes 60. With an input
    // rate of 60 and both streams at 30 it stays 60: the rate is never lowered here.
    const int32_t *fps = g_media_config.gConfig_frameRate;
    int rate = get_vi_fps();
    if (fps[0] > rate)
        rate = fps[0];
    if (fps[1] > rate)
        rate = fps[1];
    // Has to come before krv_plan_input, which reads the rate back through get_vi_fps.
    set_vi_fps(rate);
    krv_plan_input(code, vi);
}

// The SDI preview size: 1920 x 1080 above code 15 (but 24), the USB picture with a mode.
void sdi_size(int code, const char *mode, int width, int height, const int prev[2], uint32_t out[2])
{
    // Three rules, each overriding the one before: the preview size of the code, then 1080p for
    // high codes, then the mode's picture. Code 19 without a mode gives 1920 x 1080; with a mode
    // and 1280 x 720 it gives 1280 x 720.
    out[0] = (uint32_t)prev[0], out[1] = (uint32_t)prev[1];
    if (code > 15 && code != 24) {
        out[0] = 1920, out[1] = 1080;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "format over 4k,set sdi to 1080p\n");
    }
    if (mode)
        out[0] = (uint32_t)width, out[1] = (uint32_t)height;
}

// Fills the source buffers and the output options from the show flag: 1 is HDMI only, 2 is both
// outputs, anything else is planned as SDI only. The fields of a source entry are type, input
// size, output size and id. Entries x, y and k do not depend on the flag; j carries the picture of
// the first output and l that of the SDI when both run.
void plan_buffers(int code, const char *mode, int width, int height, video_para_t &p, const int main[2],
                  const int sub[2])
{
    int prev[2];
    getPrevSize(code, prev);
    const uint32_t pw = (uint32_t)prev[0], ph = (uint32_t)prev[1];
    p.source_para_x = source_para_t{1, 3840, 2160, 3840, 2160, 'X'};
    p.source_para_y = source_para_t{1, 3840, 2160, (uint32_t)sub[0], (uint32_t)sub[1], 'Y'};
    p.source_para_k = source_para_t{1, 3840, 2160, (uint32_t)main[0], (uint32_t)main[1], 'K'};
    int show = get_show_flag();
    // A USB mode must not take this branch: it needs the SDI-only plan further down, even when
    // HDMI is configured.
    if (show == 1 && !mode) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vo_buf null !\n");
        p.source_para_j = source_para_t{2, 3840, 2160, pw, ph, 'J'};
        p.source_para_l = source_para_t{0, 3840, 2160, pw, ph, 'L'};
        p.vo_para_hdmi.vo_option = 0, p.vo_para_hdmi.fb_enable = 1;
        p.vo_para_sdi.vo_option = 3, p.vo_para_sdi.fb_enable = 0;
    } else if (show == 2) {
        // HDMI keeps the preview size in entry j while the SDI gets its own size in entry l, so
        // code 19 can run a large HDMI picture beside a 1920 x 1080 SDI one.
        uint32_t s2[2];
        sdi_size(code, mode, width, height, prev, s2);
        p.source_para_j = source_para_t{2, 3840, 2160, pw, ph, 'J'};
        p.source_para_l = source_para_t{2, 3840, 2160, s2[0], s2[1], 'L'};
        p.vo_para_hdmi.vo_option = 0, p.vo_para_hdmi.fb_enable = 1;
        p.vo_para_sdi.vo_option = 2, p.vo_para_sdi.fb_enable = 1;
    } else {
        if (show == 1 && mode) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "USB force request YUV data!\n");
            // The global flag itself is changed, not just this plan, because plan_streams and
            // switch_outputs read it again later and have to see SDI only. The marker stored next
            // lets the following restart undo it.
            g_media_config.gConfig_show_flag = 0;
            g_usb_forced.store(1);
        }
        uint32_t s0[2];
        sdi_size(code, mode, width, height, prev, s0);
        p.source_para_j = source_para_t{2, 3840, 2160, s0[0], s0[1], 'J'};
        p.source_para_l = source_para_t{0, 3840, 2160, s0[0], s0[1], 'L'};
        p.vo_para_hdmi.vo_option = 1, p.vo_para_hdmi.fb_enable = 0;
        p.vo_para_sdi.vo_option = 2, p.vo_para_sdi.fb_enable = 1;
    }
}

void plan_streams(video_para_t &p, const int main[2], const int sub[2])
{
    // The show flag is read afresh here, since plan_buffers may just have set it to 0.
    krv_plan_streams(get_show_flag(), p, main, sub);
    // Entry x is never used at a quality above 50; entry k only at 3840 x 2160.
    if (p.stream_para_x.codec == 'm' && p.stream_para_x.qfactor > 50)
        p.stream_para_x.qfactor = 50;
    // The size of stream 0 is tested because entry k carries the settings of stream 0. A stored
    // quality of 80 becomes 50 at that size, while 40 is kept.
    if (p.stream_para_k.codec == 'm' && g_media_config.gConfig_size[0] == kPicSize3840 &&
        p.stream_para_k.qfactor > 50)
        p.stream_para_k.qfactor = 50;
}

// A null name leaves the resolution already in the plan, which is how a caller changes one output
// only. Longer names are cut to the field and still terminated.
void set_res(video_para_t &p, const char *hdmi, const char *sdi)
{
    if (hdmi)
        snprintf(p.vo_para_hdmi.vo_resolution, sizeof p.vo_para_hdmi.vo_resolution, "%s", hdmi);
    if (sdi)
        snprintf(p.vo_para_sdi.vo_resolution, sizeof p.vo_para_sdi.vo_resolution, "%s", sdi);
}

// Output resolutions and the code to use.
int plan_outputs(int code, const char *mode, video_para_t &p)
{
    // With a mode, the code passed in survives only if the mode is not in the table. The backup
    // format is left alone and no format message is sent to the microcontroller from here.
    if (mode) {
        // This mode runs the SDI at 720p60 and uses code 4, the code of 720p60; the HDMI
        // resolution stays as the template has it.
        if (strcmp(mode, "720p30") == 0) {
            set_res(p, nullptr, "720p60");
            code = 4;
        } else {
            set_res(p, mode, mode);
            static const struct {
                const char *mode;
                int code;
            } kModes[] = {{"1080p60", 0}, {"1080p50", 1}, {"1080p30", 6}, {"720p60", 4}, {"4mp30", 27}};
            for (const auto &m : kModes)
                if (strcmp(mode, m.mode) == 0)
                    code = m.code;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is %d\n", code);
        }
        // Only these three modes ask for the 3G rate. sdi_start later picks the SDI start routine
        // from this flag, so it has to be settled before the outputs are switched.
        int flag = strcmp(mode, "1080p60") == 0 || strcmp(mode, "1080p50") == 0 || strcmp(mode, "4mp30") == 0;
        set_sdi_rate_3g_flag(flag);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "sdi_rate_3g_flag %d\n", flag);
        return code;
    }
    // The requested code is kept before an unknown one is replaced by 6 below, so the backup can
    // differ from the code in use.
    set_backup_format(code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "backup_format is %d\n", code);
    set_sdi_rate_3g_flag(1);
    const char *hdmi = nullptr, *sdi = nullptr;
    int rate_3g = 0;
    // On failure krv_format_modes leaves the three results untouched, so the names are still null;
    // the default names are therefore given directly.
    if (!krv_format_modes(code, &hdmi, &sdi, &rate_3g)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "UNkown format,set default 1080p30\n");
        set_res(p, "1080p30", "1080p30");
        set_sdi_rate_3g_flag(0);
        code = 6;
    } else {
        set_res(p, hdmi, sdi);
        set_sdi_rate_3g_flag(rate_3g);
    }
    // Must precede send_format_to_arm, which takes no argument and sends whatever code is stored.
    set_video_format_for_stm32(code);
    send_format_to_arm();
    return code;
}

void log_plan(const video_para_t &p)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.vo_para_hdmi.vo_resolution:%s\n", p.vo_para_hdmi.vo_resolution);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.vo_para_sdi.vo_resolution:%s\n", p.vo_para_sdi.vo_resolution);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.vi_para:%s %d %d  %d \n", p.vi_para.vin_mode, p.vi_para.vin_fps,
               p.vi_para.vin_bits, p.vi_para.encode_mode);
    // A zero id is printed as a question mark, because a null character would end the log text
    // early.
    for (const source_para_t *s : {&p.source_para_x, &p.source_para_y, &p.source_para_j, &p.source_para_k})
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.source_para_%c:%d %d %d %d %d\n", s->id ? s->id : '?', s->type,
                   s->input_width, s->input_height, s->width, s->height);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.stream_para_x:%d %d %d %d \n", p.stream_para_x.enable,
               p.stream_para_x.width, p.stream_para_x.height, p.stream_para_x.fps);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_para.stream_para_y:%d %d %d %d \n", p.stream_para_y.enable,
               p.stream_para_y.width, p.stream_para_y.height, p.stream_para_y.fps);
}

// The flag file as at the first start; a flag made is also told to the ARM side.
void dvi_flag(int code)
{
    if (krv_dvi_flag_update(code))
        send_dvi_mode_to_arm();
}

// Relies on the 3G flag that plan_outputs stored for this restart.
void sdi_start(void)
{
    if (get_sdi_rate_3g_flag() == 1)
        raze_sdi_gpio_start_3g();
    else
        raze_sdi_gpio_start_hd();
}

// Acts on the show flag as the plan left it, so a forced USB mode takes case 0. It needs the
// driver descriptor of the new pipeline and the stored format code, hence its place after
// bring_up. An unknown flag changes nothing.
void switch_outputs(void)
{
    switch (get_show_flag()) {
    case 1:
        // The presence of the flag file selects mode 0, its absence mode 1. dvi_flag has already
        // brought the file up to date for the new code.
        set_hdmi_dvi_mode(krv_exists("/data/krv_dvi_flag") ? 0 : 1);
        krv_vout_switch_video(get_iav_fd(), 0, 0);
        mpp_hdmi_op_enable_func(1);
        krv_hdmiedid_set_ready();
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "closing sdi\n");
        raze_sdi_gpio_stop();
        break;
    case 0:
        sdi_start();
        krv_vout_switch_video(get_iav_fd(), 1, 0);
        mpp_set_sdi_levelA_or_levelB_func(-1, get_video_format_for_stm32());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "closing hdmi\n");
        krv_cmd_run({"devmem", "0xed080010", "32", "0x21140770"});
        // Leaves a mark that HDMI is off. KRV_VIDEO_RESTART removes it on entry, so it exists only
        // while the latest switch was to SDI only.
        krv_touch("/dev/hdmi_closed_flag");
        break;
    case 2:
        set_hdmi_dvi_mode(krv_exists("/data/krv_dvi_flag") ? 0 : 1);
        mpp_hdmi_op_enable_func(1);
        sdi_start();
        mpp_set_sdi_levelA_or_levelB_func(-1, get_video_format_for_stm32());
        break;
    default:
        break;
    }
}

// Common exit for a failed bring-up. Closing the driver is what makes the next restart open it
// again, and the restart flag file is removed so that it does not outlast the attempt.
int restart_failed(const char *log)
{
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", log);
    krv_close_iav();
    oled_display_text("Error", 5);
    unlink(krv_cpath("/dev/video_restart_flag"));
    return -1;
}

// The pipeline of a plan: the driver is opened again when an earlier failure closed it, so
// that a failed restart does not leave the camera without video until the next power-up.
int bring_up(video_para_t *plan, const char **failed)
{
    // The open is tried only when no descriptor is held; a driver that is already open is used as
    // it is.
    if (get_iav_fd() < 0 && krv_open_iav() < 0) {
        *failed = "krv_int_avi eror";
        return -1;
    }
    if (krv_int_avi(plan) < 0) {
        *failed = "krv_int_avi eror";
        return -1;
    }
    if (krv_start_encode() < 0) {
        *failed = "krv_start_encode error!";
        return -1;
    }
    // The mapping is made only when there is none yet, so a normal restart keeps the existing
    // pointer.
    if (!bsb_base)
        bsb_base = krv_map_bsb();
    return 0;
}

// Writes the exposure mode back only for modes 3 and 10; the others are left as the pipeline has
// them. Used by both the restart and the full plan.
void recover_exposure_mode(void)
{
    krv_get_white_balance_mode();
    krv_reset_white_balance_mode();
    int mode = krv_get_exposure_mode();
    if (mode == 3 || mode == 10) {
        krv_set_exposure_mode(mode, get_iav_fd());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "recover current exposure mode %d\n", mode);
    }
}

} // namespace

int krv_video_restart_available(void)
{
    return 1;
}

int KRV_VIDEO_RESTART(int code, const char *mode, int width, int height)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vuktime enter\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    unlink(krv_cpath("/dev/hdmi_closed_flag"));
    // Exists for the duration of the restart. Each way out has to remove it: the refusal below,
    // restart_failed, and the normal end.
    krv_touch("/dev/video_restart_flag");
    if (get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        unlink(krv_cpath("/dev/video_restart_flag"));
        return KRV_VIDEO_RESTART_BUSY;
    }
    // A failed restart closed the driver: open it again first, so that this restart reads
    // the stored mirror and brings the video back.
    if (get_iav_fd() < 0)
        krv_open_iav();
    // A negative value means the mirror could not be read, and it is then not written back.
    int mirror = krv_get_vin_mirror_mode();
    if (mirror >= 0)
        krv_set_vin_mirror_mode(mirror);
    int track = get_track_on_flag();
    // The head may still be moving under tracking, so it is stopped before the algorithm is
    // switched off. Tracking is started again by restart_tracking at the end of
    // set_isp_after_restart_video.
    if (track == 1 || track == 2)
        send_ptz_stop_cmd();
    set_track_algorithm_mode(0);

    video_para_t plan = video_para_template;
    int main[2], sub[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[0], main);
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[1], sub);
    set_sdi_rate_3g_flag(0);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format is %d\n", code);
    save_applied_encode_settings();
    int configured = get_hdmi_sdi();
    // Undoes the show flag change of an earlier USB mode before anything is planned. If this
    // restart has a USB mode too, plan_buffers forces the flag again: configured 1, forced to 0,
    // back to 1 here, then 0 once more.
    if (g_media_config.gConfig_show_flag != configured && g_usb_forced.load() == 1) {
        g_media_config.gConfig_show_flag = configured;
        g_usb_forced.store(0);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Last time USB forced YUV to plot ,gConfig_show_flag : %d\n", configured);
    }
    plan_input(code, plan.vi_para);
    plan_buffers(code, mode, width, height, plan, main, sub);
    plan_streams(plan, main, sub);
    // The code can change here, to that of the mode or to 6 for an unknown format. What follows
    // must use the returned value.
    code = plan_outputs(code, mode, plan);
    set_video_format_for_stm32(code);
    set_oled_dis_refresh_flag(1);
    log_plan(plan);
    set_af_stat_enable(0);
    // Runs before switch_outputs, which looks at the flag file to choose the HDMI mode.
    dvi_flag(code);
    const char *failed = nullptr;
    if (bring_up(&plan, &failed) < 0)
        return restart_failed(failed);
    set_video_format_for_stm32(code);
    // Has to be on before set_isp_after_restart_video, which gives up at once while this flag is
    // 0.
    set_af_stat_enable(1);
    set_dzoom_reapply(1);
    switch_outputs();
    set_isp_after_restart_video();
    send_for_video_restart(get_vi_fps());
    // At 3840 x 2160 the main stream gets at least 16000: a stored 8000 is applied as 16000, a
    // stored 20000 as it is. The sub stream has no such floor.
    if (g_media_config.gConfig_size[0] == kPicSize3840 && get_bitrate(0) <= 15999)
        dynamic_set_bitrate(0, 16000);
    else
        dynamic_set_bitrate(0, get_bitrate(0));
    dynamic_set_bitrate(1, get_bitrate(1));
    unlink(krv_cpath("/dev/video_restart_flag"));
    // The caller is held for another 600 ms although the flag file is already gone.
    usleep(600 * 1000);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vuktime leave\n");
    return 0;
}

// Does not look at the show flag, the stored sizes or a format code. A failure closes the driver
// and returns -1, without the panel text or the flag file handling of restart_failed.
int KRV_VIDEO_FULL(void)
{
    save_applied_encode_settings();
    video_para_t p = video_para_template;
    snprintf(p.vi_para.vin_mode, sizeof p.vi_para.vin_mode, "3840x2160");
    p.vi_para.vin_fps = 60;
    p.vi_para.vin_bits = 10;
    p.source_para_x = source_para_t{1, 3840, 2160, 3840, 2160, 'X'};
    p.source_para_y = source_para_t{1, 3840, 2160, 720, 480, 'Y'};
    p.source_para_j = source_para_t{2, 3840, 2160, 1920, 1080, 'J'};
    p.source_para_k = source_para_t{0, 3840, 2160, 1920, 1080, 'K'};
    p.source_para_l = source_para_t{0, 3840, 2160, 1920, 1080, 'L'};
    p.stream_para_x = stream_para_t{0, 1920, 1080, 1, 30, 30, 0, 256000, 0, 80, 'E', 'h'};
    // The only enabled stream: 720 x 480 at 60 frames with a key frame interval of 60, read from
    // source buffer 1, which entry y fills at the same size.
    p.stream_para_y = stream_para_t{1, 720, 480, 1, 60, 60, 1, 256000, 0, 80, 'B', 'H'};
    p.stream_para_j = stream_para_t{0, 1920, 1080, 1, 30, 30, 2, 256000, 0, 80, 'C', 'h'};
    p.stream_para_k = stream_para_t{0, 1920, 1080, 1, 30, 30, 3, 256000, 0, 80, 'A', 'h'};
    p.stream_para_l = stream_para_t{0, 1920, 1080, 1, 30, 30, 4, 256000, 0, 80, 'D', 'h'};
    set_res(p, "1080p60", "1080p30");
    p.vo_para_hdmi.vo_option = 0, p.vo_para_hdmi.fb_enable = 1;
    p.vo_para_sdi.vo_option = 3, p.vo_para_sdi.fb_enable = 0;
    if (krv_int_avi(&p) < 0) {
        printf("krv_int_avi eror\n");
        krv_close_iav();
        return -1;
    }
    if (krv_start_encode() < 0) {
        printf("krv_start_encode error!\n");
        krv_close_iav();
        return -1;
    }
    recover_exposure_mode();
    // Code 4 stores 265 for both streams, so the settings agree with the letter H of the enabled
    // entry.
    set_config_enType(0, 4);
    set_config_enType(1, 4);
    return 0;
}

// Fills an entry from the stored settings of stream i. A null entry or another index returns
// without a word and leaves the entry as it was, so callers have to pass valid ones.
void fill_stream_para(stream_para_t *entry, int i, int buffer)
{
    if (!entry || i < 0 || i > 1)
        return;
    int size[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[i], size);
    entry->enable = 1;
    entry->width = (uint32_t)size[0];
    entry->height = (uint32_t)size[1];
    entry->profile = (uint32_t)get_encode_level();
    entry->fps = (uint32_t)get_framerate(i);
    entry->source_buffer = (uint32_t)buffer;
    entry->h264_bitrate = (uint32_t)get_bitrate(i);
    entry->gop = (uint32_t)get_gop(i);
    entry->rc_mode = (uint32_t)get_rcMode(i);
    entry->qfactor = (uint32_t)get_qfactor(i);
    // The quality is set to 50 here, not just limited, so a stored 30 also becomes 50.
    if (g_media_config.gConfig_size[i] == kPicSize3840 && g_media_config.gConfig_enType[i] == kMjpeg)
        entry->qfactor = 50;
    entry->id = (char)('A' + i);
    // The entry's own letter is the fallback for an encoder type without one, so it must hold a
    // valid letter before the call.
    entry->codec = krv_plan_codec_letter(i, entry->codec);
}

// Returns 0 when done, -1 when the statistics are not enabled yet, and 5 when a checked setter
// fails. A failure ends the sequence there, so later settings and the tracking restart are not
// reached. The reapply calls are not checked.
int set_isp_after_restart_video(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    if (get_af_stat_enable() == 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "3a not ready,quit\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vuktime isp setting\n");
    reload_overlay_config();
    set_af_static_by_soc();
    usleep(10 * 1000);
    // A picture frozen before the restart is released on both sides: by message on the
    // microcontroller, then in the local pipeline. The state is cleared even if the local call
    // fails.
    if (get_freeze_state() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "unfreezearm\n");
        mcu_write({0x81, 0x01, 0x04, 0x62, 0x03, 0xFF});
        if (krv_freeze_func(0) < 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_freeze_func error\n");
        set_freeze_state(0);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "unfreeze usb\n");
    }
    recover_exposure_mode();
    krv_reapply_awb_rgain_tuning();
    krv_reapply_awb_bgain_tuning();
    krv_reapply_ae_metering_table();
    krv_reapply_sharpness();
    krv_reapply_drcstrength();
    krv_reapply_backlight();
    krv_reapply_exposure_level();
    krv_reapply_brightness();
    krv_reapply_day_night_mode();
    if (krv_set_auto_shutter_time(get_krv_exposure_shutter()) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mw_set_shutter_time error\n");
        return 5;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb reset shutter sucess\n");
    int mode = krv_get_exposure_mode();
    // Exposure mode 0 takes the compensation level, and only with compensation mode 2; mode 13
    // takes the brightness value instead. Other modes get no level here.
    if (mode == 0 && krv_get_expcomp_mode() == 2) {
        int level = get_krv_exposure_expcomp_level();
        krv_set_expcomp_mode(krv_get_expcomp_mode());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_get_exposure_com_mode %d,bright %d\n", krv_get_expcomp_mode(), level);
        if (krv_set_exposure_level(level) < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_exposure_level error\n");
            return 5;
        }
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb reset bright sucess\n");
    }
    if (mode == 13 && krv_set_exposure_level(get_krv_exposure_bright()) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_exposure_level error\n");
        return 5;
    }
    if (krv_set_color_space_style(krv_get_color_space_style()) < 0) {
        printf("krv_set_color_space_style error\n");
        return 5;
    }
    if (krv_set_contrast(get_krv_image_contrast()) < 0) {
        printf("krv_set_contrast error\n");
        return 5;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb reset contrast sucess\n");
    krv_reapply_anti_flicker();
    restart_tracking();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

// Only the low byte of the stored code goes into the frame, so code 19 is sent as 0x13. The call
// then blocks for 100 ms.
int send_format_to_arm(void)
{
    int code = get_video_format_for_stm32();
    mcu_write({0x81, 0x19, 0x06, 0x23, (uint8_t)(code & 0xFF), 0xFF});
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "video_format_value:%d\n", code);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "tempIndex:%d\n", 6);
    usleep(100 * 1000);
    return 0;
}

int send_dvi_mode_to_arm(void)
{
    mcu_write({0x81, 0x01, 0x04, 0xAB, 0x03, 0xFF});
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "tempIndex:%d\n", 6);
    usleep(100 * 1000);
    return 0;
}

// Returns right after writing, without the 100 ms pause of the other senders.
int send_ptz_stop_cmd(void)
{
    mcu_write({0x81, 0x01, 0x06, 0x01, 0x03, 0x03, 0x03, 0x03, 0xFF});
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}

int send_hdmi_sdi_to_arm(void)
{
    // The exchange reads and clears the marker in one step, so two threads calling together cannot
    // both send.
    if (!g_hdmi_sdi_once.exchange(0))
        return 0;
    int mode = get_hdmi_sdi();
    // Modes 1 and 2, the ones with HDMI, send 0; SDI only sends 1. The pause keeps the second
    // frame 100 ms behind the first.
    mcu_write({0x81, 0x0A, 0x11, 0x70, (uint8_t)(mode == 1 || mode == 2 ? 0 : 1), 0xFF});
    usleep(100 * 1000);
    mcu_write({0x81, 0x01, 0x04, 0xA5, 0x10, 0xFF});
    return 0;
}

int krv_video_restart_usb_forced(void)
{
    return g_usb_forced.load();
}

void krv_video_restart_reset(void)
{
    g_usb_forced.store(0);
    g_hdmi_sdi_once.store(1);
}
