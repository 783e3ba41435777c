// Zoom handlers of the network table: drives (which double as OSD-menu keys while a page of
// the microcontroller is shown), absolute zoom with and without focus, the zoom inquiries, and
// the Pelco zoom and flip rows.
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_lens.h"

#include "control/communication.h"
#include "krv_log.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_return.h"
#include "ptz/visca_system.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/track_area.h"

#include <unistd.h>

#define LOG_TAG "NETZOOM"

#define KEY_NONE 0xFF
#define KEY_STOP 0
#define KEY_CONFIRM 2
#define KEY_EXIT 3
#define TRACK_MODE_AUDIO 9
#define ZOOM_STANDARD_SPEED 4
#define ZOOM_TO_SPEED 7

namespace {

uint8_t g_key_state = KEY_NONE; // processing thread only

const uint8_t kMenuConfirm[] = {0x81, 0x01, 0x06, 0x06, 0x05, 0xFF};
const uint8_t kMenuExit[] = {0x81, 0x01, 0x06, 0x06, 0x03, 0xFF};

void write_line(int fd, const uint8_t *frame, int length)
{
    if (fd > 0 && write(fd, frame, (size_t)length) != length)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write to line %d failed\n", fd);
}

// The zoom keys while a microcontroller page is shown: tele confirms, wide exits, stop only
// ends the key; a repeat of the last key is answered without being sent again.
int zoom_menu_key(uint8_t p)
{
    if (p == 0) {
        if (g_key_state != KEY_STOP) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "stop cmd\n");
            g_key_state = KEY_STOP;
        }
    } else if (p == 2 || (p & 0xF0) == 0x20) {
        if (g_key_state != KEY_CONFIRM) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "confirm osd menu\n");
            net_lens_write_mcu(kMenuConfirm, sizeof kMenuConfirm);
            g_key_state = KEY_CONFIRM;
        }
    } else if (g_key_state == KEY_EXIT) {
        if (p == 3)
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "exit osd menu,but state no change\n");
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "exit osd menu\n");
        net_lens_write_mcu(kMenuExit, sizeof kMenuExit);
        g_key_state = KEY_EXIT;
        if (p == 3) // the standard-speed key sends it twice
            net_lens_write_mcu(kMenuExit, sizeof kMenuExit);
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int zoom_drive(uint8_t p)
{
    g_key_state = KEY_NONE;
    if (p == 0)
        zoom_speed(0, 0);
    else if (p == 2 || p == 3)
        zoom_speed(p, ZOOM_STANDARD_SPEED);
    else
        zoom_speed((p >> 4), p & 0x0F);
    return VISCA_REPLY_ACK_COMPLETION;
}

bool zoom_key_valid(uint8_t p)
{
    return p == 0 || p == 2 || p == 3 || (p & 0xF0) == 0x20 || (p & 0xF0) == 0x30;
}

// Absolute zoom with focus: only in manual focus. The move is sent before the answer.
int zoom_focus_move(net_reply_content_t *content, uint16_t visca_zoom, uint16_t focus, int zoom_speed_value)
{
    int point = Transfer_Zoom_V2U(visca_zoom);
    ptz_return_preset_break_process();
    if (get_focus_mode() != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Focus mode invalid\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    zoom_to_focus_to_speed(point, focus, zoom_speed_value, ZOOM_TO_SPEED);
    return net_lens_wait_for_stop(content);
}

void put_nibbles(uint8_t *out, uint16_t v)
{
    out[0] = (uint8_t)(v >> 12 & 0x0F);
    out[1] = (uint8_t)(v >> 8 & 0x0F);
    out[2] = (uint8_t)(v >> 4 & 0x0F);
    out[3] = (uint8_t)(v & 0x0F);
}

} // namespace

uint16_t net_lens_value4(const uint8_t *p)
{
    return (uint16_t)(p[0] << 12 | p[1] << 8 | p[2] << 4 | p[3]);
}

void net_lens_write_mcu(const uint8_t *frame, int length) { write_line(get_stm32_fd(), frame, length); }
void net_lens_write_usb(const uint8_t *frame, int length) { write_line(get_usb_uart_fd(), frame, length); }

int net_lens_wait_for_stop(net_reply_content_t *content)
{
    content->ptz_return_type = KRV_PTZ_TYPE_LENS;
    return ptz_return_creat(content) ? VISCA_REPLY_ACK : VISCA_REPLY_BUFFER_FULL;
}

uint8_t get_osd_menu_key_state(void) { return g_key_state; }
void set_osd_menu_key_state(uint8_t key) { g_key_state = key; }

// 81 01 04 07 pp FF, and the tracker's 81 0A 04 07 pp 01 FF.
int zoom_func(uint8_t *frame, net_reply_content_t *)
{
    const track_area_t *track = get_track_area();
    if (frame[1] == 0x0A &&
        (track_area_get(track->track) != 1 || track_area_get(track->track_mode) == TRACK_MODE_AUDIO)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "will not act track zoom cmd while tracking is off\n");
        return VISCA_REPLY_NONE;
    }
    uint8_t p = frame[4];
    if (!zoom_key_valid(p)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    int tracking = get_track_on_flag();
    if (get_osd_menu_show_flag() == 1 && (tracking == 0 || tracking == 3))
        return zoom_menu_key(p);
    return zoom_drive(p);
}

// Pelco zoom in and out: auto focus, then a standard-speed drive.
int zoom_in_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(1);
    zoom_speed(2, ZOOM_STANDARD_SPEED);
    return VISCA_REPLY_ACK_COMPLETION;
}

int zoom_out_func(uint8_t *, net_reply_content_t *)
{
    focus_mode(1);
    zoom_speed(3, ZOOM_STANDARD_SPEED);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 47 0p 0q 0r 0s FF: completed by the lens stop, or at once when already there.
int zoom_to_func(uint8_t *frame, net_reply_content_t *content)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int point = Transfer_Zoom_V2U(net_lens_value4(frame + 4));
    ptz_return_preset_break_process();
    zoom_to_speed(point, ZOOM_TO_SPEED);
    if (point == lens->now_zoom_point)
        return VISCA_REPLY_ACK_COMPLETION;
    return net_lens_wait_for_stop(content);
}

// 81 0A 04 47 ss 0p 0q 0r 0s FF: acknowledged and completed at once, before the lens arrives.
int zoom_to_speed_func(uint8_t *frame, net_reply_content_t *content)
{
    net_reply_message(VISCA_REPLY_ACK, content);
    int point = Transfer_Zoom_V2U(net_lens_value4(frame + 5));
    zoom_to_speed(point, frame[4] > 8 ? 8 : frame[4]);
    return VISCA_REPLY_COMPLETION;
}

// 81 09 04 47 FF: y0 50 0p 0q 0r 0s FF on the VISCA scale.
int zoom_query_func(uint8_t *, net_reply_content_t *content)
{
    if (get_lens_init_flag() != 1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "lens stop False\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int point = lensPara_get_now_zoom_point();
    if (point < 0 || (point & 0x8000)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_NONE;
    }
    net_lens_pos_reply(content, (uint16_t)Transfer_Zoom_U2V(point));
    return VISCA_REPLY_NONE;
}

// 81 01 04 47, zoom in bytes 4..7, focus in bytes 8..11, FF.
int zoom_focus_to_func(uint8_t *frame, net_reply_content_t *content)
{
    return zoom_focus_move(content, net_lens_value4(frame + 4), net_lens_value4(frame + 8), ZOOM_TO_SPEED);
}

// 81 01 04 47 ss, zoom in bytes 5..8, focus in bytes 9..12, FF.
int zoom_speed_focus_to_func(uint8_t *frame, net_reply_content_t *content)
{
    int speed = frame[4] > ZOOM_TO_SPEED ? ZOOM_TO_SPEED : frame[4];
    return zoom_focus_move(content, net_lens_value4(frame + 5), net_lens_value4(frame + 9), speed);
}

// 81 19 04 57 FF: 90 50, the zoom point and the lens block's seventh field, four nibbles each.
int net_visca_digital_zoom_query_func(uint8_t *, net_reply_content_t *content)
{
    const lens_parameter_t *lens = get_lens_parameter();
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return VISCA_REPLY_NONE;
    }
    uint8_t answer[11] = {0x90, 0x50};
    put_nibbles(answer + 2, lens->now_zoom_point);
    put_nibbles(answer + 6, lens->reserved);
    answer[10] = 0xFF;
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

// The Pelco flip row goes to the microcontroller as received.
int pelco_p_flip_func(uint8_t *frame, net_reply_content_t *content)
{
    net_lens_write_mcu(frame, content->protocol == NET_PROTOCOL_PELCO_D ? 7 : 8);
    return VISCA_REPLY_ACK_COMPLETION;
}
