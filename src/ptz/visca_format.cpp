// The video format between the microcontroller and the camera: the media start on the
// format report, the microcontroller's start-up-finished notice with the settings sent after
// it, and the later format commands and inquiry of the microcontroller.
#include "ptz/mcu_link.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include "control/communication.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "video/krv_video.h"
#include "core/main_app.h"
#include "config/parse_config.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "core/raze_gpio.h"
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
#include "ptz/person_track/person_track.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"
#include "video/krv_video_restart.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "ptz/stm32_func.h"
#include "ptz/track_area.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <iterator>

#define LOG_TAG "FORMAT"

namespace {

int g_version_format_count = 0;
int g_current_format = 0;
int g_media_started_by_format = 0;
int g_format_query_seen = 0;
int g_format_change_count = 0;
std::atomic<int> g_arm_finish_init{0};

void send_mcu(std::initializer_list<uint8_t> frame)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, std::data(frame), (int)frame.size());
}

// Tracking that follows the stage or a hybrid area needs the position reported continuously.
void notify_tracking_position_reports(void)
{
    get_track_conf();
    const track_area_t *t = get_track_area();
    if (track_area_get(t->track) == 1 && (track_area_get(t->track_mode) == 6 || track_area_get(t->track_mode) == 7)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Notify the arm to return to the position continuously\n");
        send_mcu({0x81, 0x0A, 0x11, 0x78, 0x01, 0x14, 0xFF});
    }
    if (Is_open_track()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "tracking turning on...\n");
        parse_track_conf(1);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "tracking is not Turn on\n");
    }
}

} // namespace

int video_format_func(int format)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "wbq get cmd: Video format, format:%d\n", format);
    if (!g_media_started_by_format) {
        g_media_started_by_format = 1;
        amb_media_Start(format);
    }
    return 0;
}

int visca_video_version_format_func(uint8_t *frame)
{
    ++g_version_format_count;
    if (get_show_flag() == 1)
        mpp_hdmi_op_enable_func(0);
    else
        raze_gpio_set(RAZE_GPIO_SDI_ENABLE, 0); // holds the SDI serializer in reset
    g_current_format = frame[4];
    video_format_func(g_current_format);
    return 0;
}

int get_arm_finish_init_flag(void)
{
    return g_arm_finish_init;
}

int visca_arm_finish_init_cmd_func(uint8_t *, uint32_t, int)
{
    // A microcontroller that came back repeats the whole exchange: its notices are counted.
    krv_log_quiet_scope quiet(mcu_link_exchange_held());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm finish init, last instruction, start recevice command\n");
    g_arm_finish_init = 1;
    soc_set_arm_language();
    sync_preset_info_dat();
    // A microcontroller that came back while the camera runs: its frames go paced by its
    // link, and the waits do not hold the processing thread that serves the controllers.
    const bool returning = mcu_link_returning();
    if (!returning)
        usleep(300 * 1000);
    const uint8_t usb_mode[] = {0x81, 0x0A, 0x01, 0x0B, (uint8_t)(krv_exists("/dev/usb3_support") ? 3 : 2), 0xFF};
    mcu_link_write_paced(usb_mode, sizeof usb_mode);
    if (!returning)
        krv_delay_s(1);
    notify_tracking_position_reports();
    if (get_show_flag() == 2) {
        static const uint8_t kShowFlag[] = {0x81, 0x0A, 0x11, 0x70, 0x03, 0xFF};
        mcu_link_write_paced(kShowFlag, sizeof kShowFlag);
    }
    const media_config_t &c = g_media_config;
    if (c.gConfig_freedoutput_en == 1 && c.gConfig_freeddest_ip && c.gConfig_freeddest_ip[0]) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "freedoutput is start\n");
        set_ptz_position_report(c.gConfig_frameRate[0]);
    }
    mcu_link_after_finish();
    return VISCA_REPLY_NONE;
}

int visca_video_format_func(uint8_t *frame, uint32_t, int)
{
    int pp = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format func count %d,get_format_value %d\n", ++g_format_change_count, pp);
    if (get_image_reset_flag() == 1 || get_video_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "image reseting , not allowed to KRV_VIDEO_RESTART\n");
        return VISCA_REPLY_NONE;
    }
    // Stopping the encoders without a restart to bring them back would leave the camera
    // without video while the command counts as done: refuse the change instead.
    if (!krv_video_restart_available()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "video restart not available, format %d not applied\n", pp);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int show = get_show_flag();
    parse_video_cur_parse("/data/video.conf");
    parse_video_config("/data/video.conf");
    pause_VAencProc();
    osd_set_init_flag(0);
    krv_osd_disable_all();
    krv_fb_clear(show);
    krv_osd_deinit();
    krv_fb_exit(show);
    usleep(50 * 1000);
    krv_stop_all_encode();
    sync_web_format(pp);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value before : %d\n", pp);
    int input = select_vi_fps(pp);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "format_value after : %d\n", input);
    int restarted = KRV_VIDEO_RESTART(input, nullptr, 0, 0);
    if (restarted == KRV_VIDEO_RESTART_BUSY)
        krv_start_encode(); // the encoders stopped above run on with their old plan
    if (restarted < 0) {
        raze_led_gpio31_on();
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "init stream failed\n");
    }
    sync_web_size(0);
    sync_web_framerate_gop();
    krv_fb_osd_init();
    usleep(50 * 1000);
    osd_set_init_flag(1);
    show_osd_again();
    resume_VAencProc();
    // A restart refused while an image reset runs changed nothing: it is not a done command.
    return restarted == KRV_VIDEO_RESTART_BUSY ? VISCA_REPLY_NOT_EXECUTABLE : VISCA_REPLY_ACK_COMPLETION;
}

int visca_video_format_change_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Video format, format:%d\n", frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_nop_0104a8_func(uint8_t *, uint32_t, int)
{
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_video_format_query_func(uint8_t *, uint32_t, int)
{
    send_mcu({0x81, 0x19, 0x06, 0x23, (uint8_t)get_video_format_for_stm32(), 0xFF});
    send_pt_max_speed_query();
    if (!g_format_query_seen) {
        g_format_query_seen = 1;
        send_soc_version_to_usb();
        set_ucam_app_start_flag(1);
        int fd = open(krv_cpath("/dev/video_init_done_flag"), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    return VISCA_REPLY_NONE;
}

void visca_format_test_reset(void)
{
    g_version_format_count = 0;
    g_current_format = 0;
    g_media_started_by_format = 0;
    g_format_query_seen = 0;
    g_format_change_count = 0;
    g_arm_finish_init = 0;
}
