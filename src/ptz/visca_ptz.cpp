// The microcontroller's pan-tilt notices and answers (rows of the serial table), the values
// they leave for the rest of the camera, and the USB side's pan-tilt drive.
#include "ptz/mcu_link.h"
#include "ptz/visca_ptz.h"

#include "krv_log.h"
#include "krv_log_throttle.h"
#include "ptz/lens_control.h"
#include "control/net_command_ptz.h"
#include "control/net_reply.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_return.h"
#include "ptz/person_track/person_track.h"
#include "config/send_web_sync_by_udp.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>

#define LOG_TAG "PT"

namespace {

std::atomic<int> g_speed_by_zoom{0};
std::atomic<int> g_preset_speed{0};
std::atomic<int> g_pt_status_flag{1};
std::atomic<float> g_cur_horizontal_angle{0.0f};
std::atomic<float> g_cur_vertical_angle{0.0f};

// Upper zoom-point bounds of the drive speeds: the further the zoom, the slower the head.
const uint16_t ZOOM_POSITION[] = {0, 2348, 3185, 3968, 4382, 4692, 4930, 5146, 5324, 5482, 5616, 5680};

uint16_t nibbles(const uint8_t *p)
{
    return (uint16_t)((p[0] & 0x0F) << 12 | (p[1] & 0x0F) << 8 | (p[2] & 0x0F) << 4 | (p[3] & 0x0F));
}

// One settings-sync control line, as a 32-byte zero-padded datagram.
void sync_line(const char *key, int value)
{
    char line[32] = {};
    snprintf(line, sizeof line, "%s = \"%d\"", key, value);
    send_web_sync_by_udp(line, sizeof line);
}

} // namespace

void set_speed_by_zoom(int on) { g_speed_by_zoom = on; }
int get_speed_by_zoom(void) { return g_speed_by_zoom; }
int get_preset_speed(void) { return g_preset_speed; }
void set_pt_status_flag(int flag) { g_pt_status_flag = flag; }
int get_pt_status_flag(void) { return g_pt_status_flag; }
float get_cur_horizontal_angle(void) { return g_cur_horizontal_angle; }
float get_cur_vertical_angle(void) { return g_cur_vertical_angle; }

float pt_answer_to_angle(uint16_t value)
{
    int degrees_x = value < 0xF000 ? value : (int)value - 0x10000;
    return (float)degrees_x / 14.4f;
}

void Calc_Speed_By_Zoom(uint8_t *frame, int zoom_point)
{
    if (frame[6] == 0x03 && frame[7] == 0x03)
        return;
    int count = (int)std::size(ZOOM_POSITION);
    int i = 0;
    while (i < count && ZOOM_POSITION[i] < zoom_point)
        ++i;
    if (i == count)
        i = count - 1;
    int speed = (int)(15.0f - (float)i * 15.0f / 11.0f);
    int tilt = speed < 3 ? 3 : speed;
    frame[4] = (uint8_t)(speed > 15 ? 15 : speed);
    frame[5] = (uint8_t)(tilt > 15 ? 15 : tilt);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "testing;  zoom, sizeof(ZOOM_POSITION)/sizeof(uint16_t)=%d, cmd4=%#x, cmd5=%#x\n",
               count, frame[4], frame[5]);
}

int visca_control_ptz_func(uint8_t *frame)
{
    int zoom_point = lensPara_get_now_zoom_point();
    if (zoom_point >= 0)
        Calc_Speed_By_Zoom(frame, zoom_point);
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 9);
    return 0;
}

// 81 09 06 12 0p0p0p0p 0t0t0t0t ii FF: ii 0 answers a preset store, anything else an inquiry:
// the oldest one waiting, whose requester alone gets it.
int visca_pt_query_return_func(uint8_t *frame, uint32_t, int)
{
    // Controllers may poll the position many times a second: the lines an answer causes are
    // logged a few per window with a count, not several for every answer.
    krv_log_peer_scope log_scope(krv_log_cause{"the position inquiries"});
    uint16_t h = nibbles(frame + 4), v = nibbles(frame + 8);
    int index = frame[12];
    if (index != 0 && get_pt_zoom_query_flag()) {
        arm_send_pt_zoom_to_net_func(h, v);
        return VISCA_REPLY_NONE;
    }
    int kind = MCU_INQUIRY_OWN;
    net_reply_content_t requester{};
    // An answer nobody waits for (or the camera's own probe) only updates the angles.
    bool answered = index != 0 && mcu_inquiry_answered(MCU_INQUIRY_POSITION, &kind, &requester) &&
                    kind != MCU_INQUIRY_OWN;
    if (index == 0 || answered) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "index=%d,  h_target=0x%x  0x%x, 0x%x, 0x%x, 0x%x\n", index, h, frame[4],
                   frame[5], frame[6], frame[7]);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "index=%d,  v_target=0x%x  0x%x, 0x%x, 0x%x, 0x%x\n", index, v, frame[8],
                   frame[9], frame[10], frame[11]);
    }
    g_cur_horizontal_angle = pt_answer_to_angle(h);
    g_cur_vertical_angle = pt_answer_to_angle(v);
    if (index == 0 || answered) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_horizontal_angle = %f\n", g_cur_horizontal_angle.load());
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "cur_vertical_angle = %f\n", g_cur_vertical_angle.load());
    }
    if (track_area_get(get_track_area()->area_enable))
        from_centerpos_to_areapos();
    if (index == 0) {
        // No path of the camera leaves a preset store waiting for this answer; only the
        // last position is kept.
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "preset\n");
        set_tilt_position((int16_t)v);
        set_pan_position((int16_t)h);
        vpos_to_degree();
        hpos_to_degree();
        return VISCA_REPLY_NONE;
    }
    set_tilt_position((int16_t)v);
    set_pan_position((int16_t)h);
    visca_vpos2angle();
    visca_hpos2angle();
    vpos_to_degree();
    hpos_to_degree();
    if (answered)
        net_pt_pos_reply(&requester, h, v);
    return VISCA_REPLY_NONE;
}

// 81 09 06 21 0p 0q 0r 0s FF: the microcontroller's maximum pan (pq) and tilt (rs) speeds.
int visca_pt_max_speed_return_func(uint8_t *frame, uint32_t, int)
{
    int pan = (frame[4] & 0x0F) << 4 | (frame[5] & 0x0F);
    int tilt = (frame[6] & 0x0F) << 4 | (frame[7] & 0x0F);
    // A microcontroller that came back reports the speeds in force again: nothing to store.
    if (mcu_link_returning() && pan == get_max_pan_speed() && tilt == get_max_tilt_speed())
        return VISCA_REPLY_NONE;
    set_pan_tilt_speed(pan, tilt);
    sync_line("max_pan_speed", pan);
    usleep(200 * 1000);
    sync_line("max_tilt_speed", tilt);
    return VISCA_REPLY_NONE;
}

// 81 09 11 19 pp qq rr FF: the answer to a network preset-speed inquiry: the requester of the
// inquiry outstanding on the line gets it (an answer that never came cost its own requester
// only, who had the error).
int visca_preset_speed_query_func(uint8_t *frame, uint32_t, int)
{
    int kind = -1;
    net_reply_content_t requester{};
    if (!mcu_inquiry_answered(MCU_INQUIRY_PRESET_SPEED, &kind, &requester)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para Error\n");
        return VISCA_REPLY_NONE;
    }
    if (kind == MCU_INQUIRY_OWN)
        return VISCA_REPLY_NONE;
    net_query_to_stm32_reply_preset_speed(&requester, frame[4], frame[5], frame[6]);
    return VISCA_REPLY_NONE;
}

// 81 09 06 22 pp FF: the head stopped (00) or started moving (01).
int visca_pt_status_signal_func(uint8_t *frame, uint32_t, int)
{
    if (frame[4] == 0x00) {
        lens_pt_status_notice(15);
        set_pt_status_flag(0);
        ptz_return_pt_stop_process();
    } else if (frame[4] == 0x01) {
        lens_pt_status_notice(14);
        set_pt_status_flag(1);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
    }
    return VISCA_REPLY_NONE;
}

int visca_speed_by_zoom_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_speed_by_zoome_func,command[4]:%d\n", frame[4]);
    set_speed_by_zoom(frame[4] == 0x02 ? 1 : 0);
    return VISCA_REPLY_NONE;
}

int visca_presetspeed_func(uint8_t *frame, uint32_t, int)
{
    g_preset_speed = frame[4] + 1;
    return VISCA_REPLY_NONE;
}

int visca_call_preset_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: pt preset call %d\n", frame[5]);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_clear_preset_func(uint8_t *frame, uint32_t, int)
{
    ptz_position_reset(frame[5]);
    return VISCA_REPLY_ACK_COMPLETION;
}

void visca_ptz_test_reset(void)
{
    g_speed_by_zoom = 0;
    g_preset_speed = 0;
    g_pt_status_flag = 1;
    g_cur_horizontal_angle = 0.0f;
    g_cur_vertical_angle = 0.0f;
}

int Is_negative_direction(void)
{
    int flag = get_track_negative_direction();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "is_negative_direction=%d\n", flag);
    return flag;
}
