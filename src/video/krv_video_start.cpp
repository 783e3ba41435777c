// The first media start and the video plan of a video-format code.
#include "video/krv_video_start.h"

#include "video/krv_avi/krv_avi_helpers.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "krv_cmd.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "video/krv_video_live.h"
#include "video/krv_avi/krv_vin.h"
#include "core/led.h"
#include "video/mpp_hal_sub.h"
#include "core/ntp_process.h"
#include "core/oled/oled.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "core/raze_gpio.h"
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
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
#include "ptz/stm32_func.h"
#include "core/wdt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Turns a format code into a complete plan and performs the first bring-up with it.
// amb_media_Start runs once: it starts audio if wanted, chooses the input rate, loads the
// framebuffer module and calls KRV_VIDEO_START, then starts the display and the worker threads.
// KRV_VIDEO_START gets its plan from krv_video_start_plan, opens the driver, starts the encoder
// and applies the picture settings. One format table decides the output modes, and the last group
// of functions lets the restart use the same table and planning rules.
#define LOG_TAG "SOC"

// Set when a plan sends a 2160p format of 50 frames or more to HDMI. Planning never clears it;
// only krv_video_start_reset does.
std::atomic<uint8_t> hdmi_over_4k50_flag{0};

namespace
{

const int kPicSize3840 = 22;
const int kMjpeg4kQualityCap = 50;

// One format: the resolution names of both outputs, whether the SDI needs the 3G rate, and the
// replacement code.
struct format_row {
    int code;
    const char *hdmi, *sdi;
    int rate_3g;
    int sdi_code; // the code used with SDI output only
};
// The SDI never goes above 1080, so a 2160p row pairs with the 1080p mode of the same rate: 19 is
// 2160p60 on HDMI and 1080p60 on SDI, and its SDI-only code is 0. The 3G flag is 1 exactly where
// the SDI runs 1080p at 50 frames or more. Codes without a row, such as 9 or 13, fall back to
// 1080p30.
const format_row kFormats[] = {
    {0, "1080p60", "1080p60", 1, 0},          {1, "1080p50", "1080p50", 1, 1},
    {2, "1080i60", "1080i60", 0, 2},          {3, "1080i50", "1080i50", 0, 3},
    {4, "720p60", "720p60", 0, 4},            {5, "720p50", "720p50", 0, 5},
    {6, "1080p30", "1080p30", 0, 6},          {7, "1080p25", "1080p25", 0, 7},
    {8, "720p30", "720p30", 0, 8},            {10, "1080p59.94", "1080p59.94", 1, 10},
    {11, "1080i59.94", "1080i59.94", 0, 11},  {12, "1080p29.97", "1080p29.97", 0, 12},
    {15, "720p59.94", "720p59.94", 0, 15},    {16, "2160p30", "1080p30", 0, 6},
    {17, "2160p25", "1080p25", 0, 7},         {18, "2160p50", "1080p50", 1, 1},
    {19, "2160p60", "1080p60", 1, 0},         {20, "2160p29.97", "1080p29.97", 0, 12},
    {21, "2160p59.94", "1080p59.94", 1, 10},  {24, "480p60", "480p60", 0, 24},
    {25, "576p50", "576p50", 0, 25},
};

const format_row *find_format(int code)
{
    for (const format_row &r : kFormats)
        if (r.code == code)
            return &r;
    return nullptr;
}

// True for the 2160p codes at 50, 60 and 59.94 frames.
bool over_4k50(int code)
{
    return code == 18 || code == 19 || code == 21;
}

// Builds an entry by position, so the order must follow the fields of stream_para_t. The settings
// come from stream i, while size, buffer and id are the caller's choice.
stream_para_t stream_of(int i, uint32_t enable, const int size[2], uint32_t buffer, char id, char fallback)
{
    return stream_para_t{enable,
                         (uint32_t)size[0],
                         (uint32_t)size[1],
                         (uint32_t)get_encode_level(),
                         (uint32_t)get_framerate(i),
                         (uint32_t)get_gop(i),
                         buffer,
                         (uint32_t)get_bitrate(i),
                         (uint32_t)get_rcMode(i),
                         (uint32_t)get_qfactor(i),
                         id,
                         krv_plan_codec_letter(i, fallback)};
}

void plan_buffers(int code, int show, video_para_t &p, const int main[2], const int sub[2])
{
    int prev[2];
    getPrevSize(code, prev);
    uint32_t pw = (uint32_t)prev[0], ph = (uint32_t)prev[1], sw = pw, sh = ph;
    // Only plans that use the SDI are reduced. Code 16 with both outputs keeps its preview size in
    // entry j for HDMI and gets 1920 x 1080 in entry l for the SDI.
    if (code > 15 && code != 24 && show != 1) {
        sw = 1920, sh = 1080;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "format over 4k,set sdi to 1080p\n");
    }
    p.source_para_x = source_para_t{1, 3840, 2160, 3840, 2160, 'X'};
    p.source_para_y = source_para_t{1, 3840, 2160, (uint32_t)sub[0], (uint32_t)sub[1], 'Y'};
    // With SDI only, entry j carries the SDI picture and so takes the reduced size; otherwise it
    // belongs to HDMI and keeps the preview size.
    p.source_para_j = show == 0 ? source_para_t{2, 3840, 2160, sw, sh, 'J'} : source_para_t{2, 3840, 2160, pw, ph, 'J'};
    p.source_para_k = source_para_t{1, 3840, 2160, (uint32_t)main[0], (uint32_t)main[1], 'K'};
    p.source_para_l = show == 2 ? source_para_t{2, 3840, 2160, sw, sh, 'L'} : source_para_t{0, 3840, 2160, sw, sh, 'L'};
    static const uint32_t kOutputs[3][4] = {{1, 0, 2, 1}, {0, 1, 3, 0}, {0, 1, 2, 1}}; // by show: HDMI, SDI
    // A show flag outside 0 to 2 uses the row of flag 1, HDMI only, which also keeps the index
    // inside the table. Each row holds option and framebuffer switch for HDMI, then for the SDI.
    const uint32_t *o = kOutputs[show >= 0 && show <= 2 ? show : 1];
    p.vo_para_hdmi.vo_option = o[0], p.vo_para_hdmi.fb_enable = o[1];
    p.vo_para_sdi.vo_option = o[2], p.vo_para_sdi.fb_enable = o[3];
    if ((show == 1 || show == 2) && over_4k50(code))
        hdmi_over_4k50_flag = 1;
}

void plan_streams(int show, video_para_t &p, const int main[2], const int sub[2])
{
    krv_plan_streams(show, p, main, sub);
    // Entries x and k both carry the settings of stream 0, so one test on k covers the two. A
    // stored quality of 80 becomes 50, and 40 stays.
    if (p.stream_para_k.codec == 'm' && g_media_config.gConfig_size[0] == kPicSize3840) {
        for (stream_para_t *s : {&p.stream_para_x, &p.stream_para_k})
            if (s->qfactor > kMjpeg4kQualityCap)
                s->qfactor = kMjpeg4kQualityCap;
    }
}

// The output modes and the 3G flag of the code; the code used (SDI only may replace it).
int plan_outputs(int code, int show, video_para_t &p)
{
    // Stored before the SDI-only replacement at the end, so the code the user asked for is not
    // lost.
    set_backup_format(code);
    const format_row *r = find_format(code);
    if (!r)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "UNkown format,set default 1080p30\n");
    snprintf(p.vo_para_hdmi.vo_resolution, sizeof p.vo_para_hdmi.vo_resolution, "%s", r ? r->hdmi : "1080p30");
    snprintf(p.vo_para_sdi.vo_resolution, sizeof p.vo_para_sdi.vo_resolution, "%s", r ? r->sdi : "1080p30");
    set_sdi_rate_3g_flag(r ? r->rate_3g : 0);
    // With SDI only, code 19 becomes 0. An unknown code is returned unchanged although its outputs
    // are set to 1080p30.
    return r && show == 0 ? r->sdi_code : code;
}

// Both programs run in the background with their output discarded, so the start does not wait for
// them. The second is run only on models whose name begins with W63.
void start_outside_programs(void)
{
    krv_cmd_opt opt;
    opt.background = true;
    opt.stdout_path = "/dev/null";
    krv_cmd_run({"/home/autofocus"}, opt);
    char model[8] = {0};
    get_device_model(model);
    if (strncmp(model, "W63", 3) == 0) {
        krv_cmd_run({"/home/gsv2001"}, opt);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "t_code:%s\n", model);
    }
}

// Closes the driver and shows the error on the panel; the return value lets callers fail in a
// single statement.
int video_start_failed(const char *log)
{
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", log);
    krv_close_iav();
    oled_display_text("Error", 5);
    return -1;
}

} // namespace

int get_show_flag(void)
{
    return g_media_config.gConfig_show_flag;
}

// Besides filling the plan it stores the backup format, the 3G flag and the fractional rate flag,
// so it is not a pure query. Callers have to go on with the returned code.
int krv_video_start_plan(int code, video_para_t *plan)
{
    video_para_t &p = *plan;
    // The template comes first because its codec letters serve as fallbacks when the streams are
    // planned.
    p = video_para_template;
    int show = get_show_flag();
    int main[2], sub[2];
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[0], main);
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[1], sub);
    krv_plan_input(code, p.vi_para);
    plan_buffers(code, show, p, main, sub);
    plan_streams(show, p, main, sub);
    return plan_outputs(code, show, p);
}

int KRV_VIDEO_START(int code)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "=== format is %d ===\n", code);
    save_applied_encode_settings();
    video_para_t plan;
    code = krv_video_start_plan(code, &plan);
    sync_web_format(code);
    set_video_format_for_stm32(code);
    set_oled_dis_refresh_flag(1);
    krv_dvi_flag_update(code);
    krv_hdmi_phy_settle();
    // The order of the test matters: the plan is given to the driver only after the open has
    // succeeded.
    if (krv_open_iav() < 0 || krv_int_avi(&plan) < 0)
        return video_start_failed("krv_int_avi eror");
    if (krv_start_encode() < 0)
        return video_start_failed("krv_start_encode error!");
    start_outside_programs();
    bsb_base = krv_map_bsb();
    // Here a missing mapping ends the start, while the restart maps only if the pointer is still
    // null.
    if (!bsb_base)
        return video_start_failed("map bsb error!");
    set_af_stat_enable(1);
    // Set only once the driver, the encoder and the mapping are all up, so a start that failed
    // earlier can be tried again.
    set_media_started(1);
    set_video_format_for_stm32(code);
    if (get_show_flag() == 1) {
        mpp_hdmi_op_enable_func(0);
        krv_hdmiedid_set_ready();
    }
    dynamic_set_bitrate(0, get_bitrate(0));
    dynamic_set_bitrate(1, get_bitrate(1));
    krv_set_color_space_style(1);
    // The picture settings the image service keeps (the saved ones restored at start-up, or
    // set since) go into the freshly started image pipeline.
    krv_reapply_brightness();
    krv_set_saturation(krv_get_saturation());
    krv_set_contrast(krv_get_contrast());
    krv_set_color_hue(krv_get_color_hue());
    krv_reapply_sharpness();
    return 0;
}

int amb_media_Start(int code)
{
    // A second call returns -1 like a real failure, so the result alone does not tell the two
    // apart.
    if (get_media_started() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "already init amba media!\n");
        return -1;
    }
    // Audio comes first, and its failure stops the whole start before video is touched. With the
    // switch off it is skipped.
    if (get_audio_switch_flag() == 1 && KRV_AUDIO_START() < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "KRV_AUDIO_START failed!check parameter configuration!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format from arm is %d\n", code);
    // May return another code, which is used from here on. It has to run before the plan, which
    // takes its input rate from get_vi_fps.
    code = select_vi_fps(code);
    // The framebuffer is sized when the module is loaded: 640 x 480 for the two small formats,
    // 480p60 and 576p50, and 1280 x 720 for the rest.
    krv_cmd_run({"modprobe", "ambarella_fb",
                 code == 24 || code == 25 ? "resolution=640x480" : "resolution=1280x720", "mode=clut8bpp"});
    sync_web_size(0);
    sync_web_framerate_gop();
    set_dual_vo_flag(get_show_flag() == 2 ? 1 : 0);
    if (KRV_VIDEO_START(code) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "KRV_VIDEO_START failed!check parameter configuration!\n");
        return -1;
    }
    // The watchdog and the threads below start only after video is running, so the error returns
    // above leave none of them behind.
    wdt_start();
    usleep(100 * 1000);
    fvk_test();
    sync_web_vi_framerate();
    krv_fb_osd_init();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "InitOSD finished!\n");
    reload_overlay_config();
    start_media_thread();
    ntp_process();
    tally_led_start();
    track_message_main_start();
    return 0;
}

// Lets amb_media_Start run again from the beginning by clearing the started flag.
void krv_video_start_reset(void)
{
    hdmi_over_4k50_flag = 0;
    bsb_base = nullptr;
    set_media_started(0);
}

// Returns a pointer into the constant table, which the caller must not free, or null for an
// unknown code.
const char *krv_format_hdmi_text(int code)
{
    const format_row *r = find_format(code);
    return r ? r->hdmi : nullptr;
}

// ---- plan steps the restart shares ----

void krv_plan_input(int code, vi_para_t &vi)
{
    // The sensor mode is the same for all codes; only the rate varies with the format.
    snprintf(vi.vin_mode, sizeof vi.vin_mode, "3840x2160");
    vi.vin_fps = (uint32_t)get_vi_fps();
    // Cleared first, so that a change from 59.94 to 60 frames does not keep the fractional flag.
    set_vi_frac_flag(0);
    if (code == 20 || code == 12) {
        const int32_t *fps = g_media_config.gConfig_frameRate;
        // For the 29.97 formats the slower special value is used only if both streams fit in 30
        // frames. Streams at 30 and 30 give 65536; 30 and 60 give 65537, the value the 59.94
        // formats use.
        vi.vin_fps = fps[0] <= 30 && fps[1] <= 30 ? 65536 : 65537;
        set_vi_frac_flag(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vi frac \n");
    } else if (code == 10 || code == 11 || code == 15 || code == 21) {
        vi.vin_fps = 65537;
        set_vi_frac_flag(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "vi frac \n");
    }
}

// Only entries y and k are enabled: the sub stream, and the main stream from buffer 4 with both
// outputs or 3 otherwise. Buffer 4 goes with the one case where entry l has type 2, so a change
// here must match plan_buffers. Each entry's old letter is read as its fallback before the entry
// is overwritten.
void krv_plan_streams(int show, video_para_t &p, const int main[2], const int sub[2])
{
    static const int k1080[2] = {1920, 1080};
    p.stream_para_x = stream_of(0, 0, k1080, 0, 'A', p.stream_para_x.codec);
    p.stream_para_y = stream_of(1, 1, sub, 1, 'B', p.stream_para_y.codec);
    p.stream_para_j = stream_of(0, 0, main, 2, 'A', p.stream_para_j.codec);
    p.stream_para_k = stream_of(0, 1, main, show == 2 ? 4 : 3, 'A', p.stream_para_k.codec);
}

// Writes the three results only on success; on false they keep what the caller put there.
bool krv_format_modes(int code, const char **hdmi, const char **sdi, int *rate_3g)
{
    const format_row *r = find_format(code);
    if (!r)
        return false;
    *hdmi = r->hdmi;
    *sdi = r->sdi;
    *rate_3g = r->rate_3g;
    return true;
}

bool krv_dvi_flag_update(int code)
{
    // High-rate 2160p formats must not run with the flag file, so it is deleted. The log line
    // appears only if there was one to delete.
    if (over_4k50(code)) {
        if (unlink(krv_cpath("/data/krv_dvi_flag")) == 0)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi over 4k50,remove dvi flag \n");
        return false;
    }
    // Without the init file the flag file is neither made nor removed, and the caller has nothing
    // to report.
    if (access(krv_cpath("/data/krv_dvi_init_flag"), F_OK) != 0)
        return false;
    int fd = open(krv_cpath("/data/krv_dvi_flag"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "hdmi down 4k50,need to dvi mode\n");
    return true;
}

// Maps the stored payload number to the plan's letter, for example 265 to H. Other types, such as
// 269, keep the fallback. The index is not checked here, so callers pass 0 or 1 only.
char krv_plan_codec_letter(int i, char fallback)
{
    switch (g_media_config.gConfig_enType[i]) {
    case 96:
        return 'h';
    case 265:
        return 'H';
    case 1002:
        return 'm';
    default:
        return fallback;
    }
}
