// Focus and autofocus handlers of the network table: focus drives and positions, focus modes,
// one-push focus, the AF region, sensitivity and range limit, their inquiries, and the Pelco
// focus rows. Settings the controllers keep too are copied to their lines.
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_lens.h"

#include "control/communication.h"
#include "krv_log.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_return.h"
#include "sample_parameter_base_accessor.h"

#define LOG_TAG "NETFOCUS"

#define FOCUS_STANDARD_SPEED 4
#define FOCUS_TO_SPEED 7
#define AF_RANGE_MAX 20

namespace {

uint8_t g_af_range[3]; // enable, far, near

// Focus moves are taken in manual and one-push focus only.
bool focus_moves_allowed(void)
{
    int mode = get_focus_mode();
    if (mode == 0 || mode == 3)
        return true;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "Focus mode invalid\n");
    return false;
}

// 90 50 vv FF.
void answer_value(const net_reply_content_t *content, uint8_t value)
{
    const uint8_t answer[] = {0x90, 0x50, value, 0xFF};
    send_by_net(content, answer, sizeof answer);
}

void write_both_lines(const uint8_t *frame, int length)
{
    net_lens_write_mcu(frame, length);
    net_lens_write_usb(frame, length);
}

} // namespace

void save_af_range_limit(uint8_t enable, uint8_t far, uint8_t near)
{
    g_af_range[0] = enable;
    g_af_range[1] = far;
    g_af_range[2] = near;
}

// 81 01 04 08 pp FF: 0 stop, 2 far, 3 near at the standard speed, 2s and 3s at speed s.
int focus_func(uint8_t *frame, net_reply_content_t *)
{
    if (!focus_moves_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    uint8_t p = frame[4];
    if (p == 0)
        focus_speed(0, 0);
    else if (p == 2 || p == 3)
        focus_speed(p, FOCUS_STANDARD_SPEED);
    else if ((p & 0xF0) == 0x20 || (p & 0xF0) == 0x30)
        focus_speed(p >> 4, p & 0x0F);
    else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 48 0p 0q 0r 0s FF: completed by the lens stop.
int focus_to_func(uint8_t *frame, net_reply_content_t *content)
{
    ptz_return_preset_break_process();
    if (!focus_moves_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    focus_to_speed(net_lens_value4(frame + 4), FOCUS_TO_SPEED);
    return net_lens_wait_for_stop(content);
}

// 81 0A 04 48 ss 0p 0q 0r 0s FF: answered at once.
int focus_to_speed_func(uint8_t *frame, net_reply_content_t *)
{
    if (!focus_moves_allowed())
        return VISCA_REPLY_NOT_EXECUTABLE;
    focus_to_speed(net_lens_value4(frame + 5), frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 04 48 FF: y0 50 0p 0q 0r 0s FF.
int focus_query_func(uint8_t *, net_reply_content_t *content)
{
    if (get_lens_init_flag() != 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lens stop False\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int point = lensPara_get_now_focus_point();
    if (point < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_NONE;
    }
    net_lens_pos_reply(content, (uint16_t)point);
    return VISCA_REPLY_NONE;
}

// 81 01 04 38 pp FF: 02 auto, 03 manual, 04 one-push, 10 toggles auto and manual. The
// controllers get the frame whatever pp is.
int focus_mode_func(uint8_t *frame, net_reply_content_t *)
{
    write_both_lines(frame, 6);
    switch (frame[4]) {
    case 0x02: focus_mode(1); break;
    case 0x03: focus_mode(0); break;
    case 0x04: focus_mode(3); break;
    case 0x10: focus_mode(get_focus_mode() == 1 ? 0 : 1); break;
    default:
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 04 38 FF: 90 50 mm FF with 02 auto, 03 manual, 04 one-push.
int focus_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    int mode = get_focus_mode();
    answer_value(content, mode == 0 ? 0x03 : mode == 3 ? 0x04 : 0x02);
    return VISCA_REPLY_NONE;
}

// 81 01 04 18 01 FF.
int net_visca_focus_one_push_func(uint8_t *, net_reply_content_t *)
{
    static const uint8_t kOnePush[] = {0x81, 0x01, 0x04, 0x38, 0x03, 0xFF};
    focus_mode(3);
    write_both_lines(kOnePush, sizeof kOnePush);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 42 ee ff nn FF: far and near (0..20, larger taken as 20), far not below near. The
// microcontroller gets the frame as received.
int net_visca_af_range_limit_set_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t enable = frame[4], far = frame[5], near = frame[6];
    if (far < near) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (far > AF_RANGE_MAX) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "max 21\n");
        far = AF_RANGE_MAX;
    }
    if (near > AF_RANGE_MAX) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "max 21\n");
        near = AF_RANGE_MAX;
    }
    af_range_limit(enable, far, near);
    set_krv_focus_limit(enable, far, near);
    save_af_range_limit(enable, far, near);
    net_lens_write_mcu(frame, 8);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 09 06 69 FF: 90 50 ee ff nn FF.
int net_visca_af_range_limit_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[] = {0x90, 0x50, g_af_range[0], g_af_range[1], g_af_range[2], 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// 81 01 04 AA pp FF: region 0..3.
int net_visca_af_region_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t p = frame[4];
    if (p > 3) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    af_region(p);
    set_krv_menu_ptz_focus_region(p);
    write_both_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_af_region_query_func(uint8_t *, net_reply_content_t *content)
{
    answer_value(content, (uint8_t)get_krv_menu_ptz_focus_region());
    return VISCA_REPLY_NONE;
}

// 81 01 04 58 pp FF: sensitivity 1..4.
int net_visca_af_sensitivity_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t p = frame[4];
    if (p < 1 || p > 4) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    write_both_lines(frame, 6);
    af_sensitivity(p);
    set_krv_menu_ptz_focus_sensitivity(p);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_af_sensitivity_query_func(uint8_t *, net_reply_content_t *content)
{
    answer_value(content, (uint8_t)get_krv_menu_ptz_focus_sensitivity());
    return VISCA_REPLY_NONE;
}

// Pelco focus far and near: manual focus, then a standard-speed drive.
int focus_far_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(0);
    focus_speed(2, FOCUS_STANDARD_SPEED);
    return VISCA_REPLY_ACK_COMPLETION;
}

int focus_near_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(0);
    focus_speed(3, FOCUS_STANDARD_SPEED);
    return VISCA_REPLY_ACK_COMPLETION;
}

int autofocus_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(1);
    return VISCA_REPLY_ACK_COMPLETION;
}

int manfocus_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(0);
    return VISCA_REPLY_ACK_COMPLETION;
}
