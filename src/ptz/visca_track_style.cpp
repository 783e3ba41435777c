// Tracking, style and display handlers of the serial table: the frames the microcontroller
// passes on from its menu, keypad and remote for person tracking (switch, mode, target,
// features, inquiries), the image and colour style, the audio input and the front panel.
#include "ptz/visca_system.h"

#include "config/send_web_sync_by_udp.h"
#include "control/net_command_handlers.h"
#include "control/net_command_inquiry.h"
#include "core/oled/oled.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "sample_parameter_base_accessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#define LOG_TAG "VISCA"
#define TRACKER_PORT 8791

namespace {

// The inquiry handlers below send their own answers through this and then return VISCA_REPLY_NONE.
void write_mcu(const uint8_t *bytes, int length) { PRODUCT_write(PRODUCT_TARGET_STM32, bytes, length); }

// Puts code and value into the six-byte frame 81 0A 11 code value FF, so to_tracker(0xA3, 0x04)
// sends 81 0A 11 A3 04 FF to the tracker's port.
void to_tracker(uint8_t code, uint8_t value)
{
    const uint8_t frame[6] = {0x81, 0x0A, 0x11, code, value, 0xFF};
    soc_track_msg_send(frame, sizeof frame, TRACKER_PORT);
}

// A network twin run for a serial frame: its answers have no network requester to go to.
int run_net_twin(int (*handler)(uint8_t *, net_reply_content_t *), uint8_t *frame)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    net_reply_content_t content{};
    content.fd = -1;
    return handler(frame, &content);
}

} // namespace

int visca_ccm_style_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_set_ccm\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

int visca_image_style_func(uint8_t *frame, uint32_t, int)
{
    int style = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_image_style_func  %d\n", style);
    // The colour style is read before the image style is applied and set again afterwards, so a
    // change of image style leaves the colour style as it was.
    int colour = krv_get_color_space_style();
    krv_set_img_style(style);
    set_krv_image_style(style);
    krv_set_color_space_style(colour);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "color_mode %d\n", colour);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return VISCA_REPLY_NONE;
}

// The mode is in byte 5, where the switch handlers below use byte 4. A 3 writes "tracking" and a 4
// writes "region"; another value is logged and leaves the configuration alone. The return value is
// the same in all three cases.
int visca_set_track_mode_func(uint8_t *frame, uint32_t, int)
{
    int value = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, " val = %d\n", value);
    if (value == 3)
        update_conf_2(TRACK_CONF_PATH, "common.track_mode =", "common.track_mode =\"tracking\"");
    else if (value == 4)
        update_conf_2(TRACK_CONF_PATH, "common.track_mode =", "common.track_mode =\"region\"");
    else
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "common.track_mode is error\n");
    return VISCA_REPLY_NONE;
}

// Byte 4 selects start (2) or stop (3); other values are just passed to set_track_status. The
// track-on flag goes from 0 or 3 to 1 on a start and to 3 on a stop, so a repeated command sends
// nothing more to the tracker. The marker file /dev/krv_tracking_flag is checked on each start or
// stop, even when the flag does not change.
int visca_people_track_en_func(uint8_t *frame, uint32_t, int)
{
    int pp = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_people_track_en val = %d\n", pp);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "visca_visca_people_track_en val = %d\n", pp);
    set_track_status(pp);
    if (pp == 0x02) {
        int state = get_track_on_flag();
        if (state == 0 || state == 3) {
            int persons = get_person_num();
            // With exactly one person there is nothing to choose, so the start (54 02) is followed
            // at once by the target confirmation (A3 04) and the target counts as selected. With
            // no person or several, the boxes are enabled and the choice is left to
            // visca_people_track_select_target_func.
            if (persons == 1) {
                to_tracker(0x54, 0x02);
                to_tracker(0xA3, 0x04);
                set_target_select_flag(1);
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "Only %d target to track,en %d\n", persons, 1);
                set_person_track_flag(0);
                set_single_target_flag(1);
            } else {
                set_person_track_flag(1);
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enable draw box,multi target,en %d\n", 1);
                to_tracker(0x54, 0x02);
            }
            set_track_on_flag(1);
        }
        if (!krv_exists("/dev/krv_tracking_flag")) {
            int fd = open(krv_cpath("/dev/krv_tracking_flag"), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0)
                close(fd);
        }
        return VISCA_REPLY_NONE;
    }
    if (pp == 0x03) {
        // A repeated stop writes this line again, because it stands outside the test of the
        // track-on flag.
        update_conf_2(TRACK_CONF_PATH, "common.track =", "common.track = \"0\"");
        if (get_track_on_flag() != 3) {
            set_person_track_flag(0);
            to_tracker(0x54, 0x03);
            set_track_on_flag(3);
            osd_reset_track_show_flag(0);
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "!!!!!!!!!!!!!!!!!!!!!!!\n");
            // The bytes 04 3F 02 are a VISCA memory recall and 0x5A is 90 in decimal. The frame
            // goes out only when the flag changes to 3, so a second stop does not recall the
            // preset again.
            static const uint8_t kPreset90[] = {0x81, 0x01, 0x04, 0x3F, 0x02, 0x00, 0x5A, 0xFF};
            write_mcu(kPreset90, sizeof kPreset90);
        }
        if (krv_exists("/dev/krv_tracking_flag"))
            unlink(krv_cpath("/dev/krv_tracking_flag"));
    }
    return VISCA_REPLY_NONE;
}

// The twin's result is returned unchanged as the serial reply code, as in the three handlers that
// follow.
int visca_track_features_extend_func(uint8_t *frame, uint32_t, int)
{
    return run_net_twin(net_visca_track_features_extend_func, frame);
}

int visca_track_features_extend2_func(uint8_t *frame, uint32_t, int)
{
    return run_net_twin(net_visca_track_features_extend2_func, frame);
}

int visca_track_call_preset_setup_func(uint8_t *frame, uint32_t, int)
{
    return run_net_twin(net_visca_track_call_preset_setup_func, frame);
}

int visca_track_call_preset_setup2_func(uint8_t *frame, uint32_t, int)
{
    return run_net_twin(net_visca_track_call_preset_setup2_func, frame);
}

int visca_track_overlay_switch_func(uint8_t *frame, uint32_t, int)
{
    return run_net_twin(net_visca_track_overlay_switch_func, frame);
}

int visca_track_call_preset_func(uint8_t *frame, uint32_t, int)
{
    // The twin's result is dropped here: the serial side is acknowledged whatever it was.
    run_net_twin(net_visca_track_call_preset_func, frame);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_track_debug_en_func(uint8_t *frame, uint32_t, int)
{
    int value = frame[4];
    track_area_set(get_track_area()->debug_mode, value);
    // The value is at most 255, so the longest line has 25 characters and fits with its
    // terminator. A value of 1 gives common.debug_mode = "1".
    char line[40];
    snprintf(line, sizeof line, "common.debug_mode = \"%d\"", value);
    update_conf_2(TRACK_CONF_PATH, "common.debug_mode", line);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value = %d\n", value);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "end\n");
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_audio_select_func(uint8_t *frame, uint32_t, int)
{
    // The twin gets a newly built frame in which only byte 5 comes from the serial side. A serial
    // byte 5 of 1 gives 81 0A 01 04 0B 01 FF, whatever the other received bytes were.
    uint8_t built[7] = {0x81, 0x0A, 0x01, 0x04, 0x0B, frame[5], 0xFF};
    run_net_twin(net_visca_audio_select_func, built);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_track_status_query_func(uint8_t *, uint32_t, int)
{
    int status = get_track_status();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_AI_status_query_cmd_func, AI_status_flag = %d\n", status);
    // Only status 2 is answered as 2; any other stored value counts as off, so a status of 0 gives
    // 90 50 03 FF.
    uint8_t answer[4] = {0x90, 0x50, (uint8_t)(status == 2 ? 0x02 : 0x03), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_query_track_mode_func(uint8_t *, uint32_t, int)
{
    // Keep this call ahead of the read: visca_set_track_mode_func itself calls only update_conf_2
    // and does not set the track area that is read next.
    get_track_conf();
    int mode = track_area_get(get_track_area()->track_mode);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: = %d\n", mode);
    uint8_t answer[4] = {0x90, 0x50, (uint8_t)(mode & 0xFF), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_query_track_debug_mode_func(uint8_t *, uint32_t, int)
{
    get_track_conf();
    uint8_t answer[4] = {0x90, 0x50, (uint8_t)(track_area_get(get_track_area()->debug_mode) & 0xFF), 0xFF};
    write_mcu(answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_block_query_track_standard_func(uint8_t *, uint32_t, int)
{
    get_track_conf();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    // The whole array is sent, so its size is also the length of the answer. The builder is given
    // no length and has to fill all 18 bytes; the region answer below works the same way with 8.
    uint8_t b[18];
    build_track_standard_block(b);
    write_mcu(b, sizeof b);
    return VISCA_REPLY_NONE;
}

int visca_block_query_track_region_func(uint8_t *, uint32_t, int)
{
    get_track_conf();
    uint8_t b[8];
    build_track_region_block(b);
    write_mcu(b, sizeof b);
    return VISCA_REPLY_NONE;
}

// Value 4 confirms the target: the boxes are switched off and the target is marked as selected, as
// in the one-person start above. Any other value leaves the choice open and sets the switch
// display to 2 while the person-track flag is on, otherwise to 1. The tracker receives the value
// in both cases.
int visca_people_track_select_target_func(uint8_t *frame, uint32_t, int)
{
    int pp = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "vuktime get cmd: visca_people_track_select_target_func val:%d\n", pp);
    to_tracker(0xA3, (uint8_t)pp);
    if (pp == 0x04) {
        set_person_track_flag(0);
        set_switch_display_flag(0);
        set_target_select_flag(1);
    } else {
        set_switch_display_flag(get_person_track_flag() ? 2 : 1);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_lcd_en_cmd_func(uint8_t *frame, uint32_t, int)
{
    int value = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd val:%d\n", value);
    // The flag means "display off", so the switch-on value 2 clears it and 3 sets it. Any other
    // value leaves the flag alone and is refused.
    if (value == 0x02) {
        clear_oled_dis_off_flag();
    } else if (value == 0x03) {
        set_oled_dis_off_flag();
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error:invalid param\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}
