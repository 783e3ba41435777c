// Tracking handlers of the network table: the mode selection, the tracking features and
// presets kept in /data/track.conf (each change reloads the file), the overlay and debug
// modes, the preset call with speeds, and the action frames with which the tracker asks for
// the return to the start position or a step through the region presets. The serial table
// runs several of them for the microcontroller's copies, with an empty reply context.
#include "control/net_command_handlers.h"

#include "config/send_web_sync_by_udp.h"
#include "control/net_command_lens.h"
#include "krv_log.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "ptz/visca_ptz.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Turns tracking frames into up to three effects: a line in the tracking configuration, a change
// of the running state, and a frame passed to the microcontroller. The feature handlers write the
// file and then have it parsed again, while the preset, overlay and debug handlers set the running
// value directly beside the file. Values a handler refuses are turned away before anything is
// written.
#define LOG_TAG "net_visca"

namespace {

// `key = "value"` for the key text "key =" in /data/track.conf.
void write_track_line(const char *key, const char *value)
{
    // For tracking.speed and 1.5 the search text is `tracking.speed =` and the new line
    // `tracking.speed = "1.5"`.
    char key_text[64], line[96];
    snprintf(key_text, sizeof key_text, "%s =", key);
    snprintf(line, sizeof line, "%s = \"%s\"", key, value);
    update_conf_2(TRACK_CONF_PATH, key_text, line);
}

void write_track_number(const char *key, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    write_track_line(key, text);
}

void reload_after_write(void)
{
    usleep(50 * 1000);
    parse_track_conf(0);
}

// The tracking preset of a call-preset setup: a 01 with b 00 the preset 1, b 02 none.
int tracking_preset_setup(uint8_t a, uint8_t b)
{
    // Only this branch looks at a; b 02 clears the preset whatever a holds. The running value is
    // set here too, so no reload follows.
    if (a == 0x01 && b == 0x00) {
        write_track_line("tracking.preset", "1");
        set_def_preset(1);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    if (b == 0x02) {
        write_track_line("tracking.preset", "-1");
        // 255 is -1 in eight bits, the running counterpart of the "-1" in the file.
        set_def_preset(255);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    return VISCA_REPLY_SYNTAX_ERROR;
}

} // namespace

int net_visca_trackmode_select_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: trackmode select %d\n", pp);
    net_lens_write_mcu(frame, 7);
    visca_trackmode_select_func(frame, 0, 0);
    // Tested after the local selection has run, because the report needs the resulting mode and
    // not the 82 that was received. The report is built in a copy, which leaves the caller's frame
    // as it came.
    if (pp == 0x82) {
        // The switch is reported to the microcontroller again with the mode now in force.
        uint8_t report[7];
        memcpy(report, frame, sizeof report);
        report[5] = (uint8_t)track_area_get(get_track_area()->track_mode);
        net_lens_write_mcu(report, sizeof report);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_action_extend_func(uint8_t *frame, net_reply_content_t *)
{
    // The two bytes form one number: 00 04 gives 4, 01 02 gives 18. Numbers without a case are
    // still answered as completed.
    int action = frame[4] * 16 + (frame[5] & 0x0F);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value = %d\n", action);
    switch (action) {
    case 2:
        // get_track_conf comes before the default preset is read, and the current preset is set
        // before the return that follows it.
        get_track_conf();
        set_cur_preset(get_def_preset());
        return_preset_position();
        break;
    case 4:
        // Actions 4 and 5 are opposite steps, and a negative direction swaps them. The cast keeps
        // the result in one byte, so a step down from 0 gives 255 and a step up from 255 gives 0.
        set_cur_preset((uint8_t)(get_cur_preset() + (Is_negative_direction() ? -1 : 1)));
        return_preset_position();
        break;
    case 5:
        set_cur_preset((uint8_t)(get_cur_preset() + (Is_negative_direction() ? 1 : -1)));
        return_preset_position();
        break;
    case 6:
        set_track_return_armed_flag(0);
        break;
    default:
        break;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_features_extend_func(uint8_t *frame, net_reply_content_t *)
{
    int feature = frame[4], value = frame[5];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value = %d\n", value);
    switch (feature) {
    case 0: {
        // Values 0 to 2 choose a fixed threshold with body_mode 0. Value 3 starts from 80 with
        // body_mode 1, the mode that net_visca_track_features_extend2_func also sets for a freely
        // chosen threshold.
        static const char *const kThresh[] = {"80", "141", "290", "80"};
        if (value > 3)
            return VISCA_REPLY_SYNTAX_ERROR;
        write_track_line("tracking.body_thresh", kThresh[value]);
        usleep(50 * 1000);
        write_track_line("tracking.body_mode", value == 3 ? "1" : "0");
        break;
    }
    case 2:
    case 3:
        if (value > 1)
            return VISCA_REPLY_SYNTAX_ERROR;
        write_track_number(feature == 2 ? "tracking.auto_zoom" : "tracking.auto_tilt", value);
        break;
    case 4:
        if (value < 5 || value > 15)
            return VISCA_REPLY_SYNTAX_ERROR;
        write_track_number("tracking.return_preset_time", value);
        break;
    case 5: {
        if (value > 2)
            return VISCA_REPLY_SYNTAX_ERROR;
        char speed[8];
        // The value is the whole part of the speed: 0 gives "0.5", 1 gives "1.5" and 2 gives
        // "2.5".
        snprintf(speed, sizeof speed, "%d.5", value);
        write_track_line("tracking.speed", speed);
        break;
    }
    case 6:
        if (value < 50 || value > 180)
            return VISCA_REPLY_SYNTAX_ERROR;
        write_track_number("tracking.top_control_thresh", value);
        break;
    case 7: {
        static const char *const kDirection[] = {"left", "median", "right"};
        if (value > 2)
            return VISCA_REPLY_SYNTAX_ERROR;
        write_track_line("tracking.stop_direction", kDirection[value]);
        break;
    }
    // Refused here; feature 8 is taken by net_visca_track_features_extend2_func, whose threshold
    // needs four bytes.
    case 1:
    case 8:
    case 9:
        return VISCA_REPLY_SYNTAX_ERROR;
    default:
        break; // features from 10 on write nothing
    }
    // Reached by each accepted feature, including those from 10 on, which reload the file without
    // having changed it.
    reload_after_write();
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_features_extend2_func(uint8_t *frame, net_reply_content_t *)
{
    if (frame[4] != 8)
        return VISCA_REPLY_SYNTAX_ERROR;
    // One hex digit per byte, highest first: 00 01 02 02 gives 0x122, which is 290, the upper
    // limit, and 00 00 05 00 gives 80, the lower one.
    int threshold = frame[5] << 12 | frame[6] << 8 | frame[7] << 4 | frame[8];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%d\n", threshold);
    if (threshold < 80 || threshold > 290)
        return VISCA_REPLY_SYNTAX_ERROR;
    write_track_number("tracking.body_thresh", threshold);
    usleep(50 * 1000);
    write_track_line("tracking.body_mode", "1");
    reload_after_write();
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_call_preset_setup_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter\n");
    return tracking_preset_setup(frame[6], frame[7]);
}

// The same setup with the selector m ahead of a and b, which therefore sit two bytes further on
// than in the shorter frame.
int net_visca_track_call_preset_setup2_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t m = frame[7], a = frame[8], b = frame[9];
    if (m == 0x03)
        return tracking_preset_setup(a, b);
    // Presets 186 to 189 become the running default like the tracking preset, but are stored under
    // region.preset, so the tracking.preset line stays untouched.
    if (m == 0x04 && b == 0x00 && a >= 186 && a <= 189) {
        set_def_preset(a);
        write_track_number("region.preset", a);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    return VISCA_REPLY_SYNTAX_ERROR;
}

int net_visca_speed_to_preset_cmd_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd : net_visca_speed_to_preset_cmd\n");
    // Bytes 5 and 8 of the request change places, while 6 and 7 keep theirs. The call goes to the
    // microcontroller only; the current preset held here is not changed.
    const uint8_t call[10] = {0x81, 0x01, 0x04, 0x3F, 0x02, frame[8], frame[6], frame[7], frame[5], 0xFF};
    net_lens_write_mcu(call, sizeof call);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_overlay_switch_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t vv = frame[4];
    if (vv != 0x00 && vv != 0x01)
        return VISCA_REPLY_SYNTAX_ERROR;
    // File and running state are set together, so the switch needs no reload.
    write_track_number("common.osd_mode", vv);
    get_track_area()->osd_mode = vv;
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_call_preset_func(uint8_t *frame, net_reply_content_t *)
{
    net_lens_write_mcu(frame, 8);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_track_debug_en_func(uint8_t *frame, net_reply_content_t *)
{
    int value = frame[4];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "value = %d\n", value);
    // The running mode changes first, then the file. Any byte value is accepted and stored as a
    // decimal number.
    track_area_set(get_track_area()->debug_mode, value);
    write_track_number("common.debug_mode", value);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "end\n");
    return VISCA_REPLY_ACK_COMPLETION;
}
