// Network pan-tilt handlers: drives (VISCA, Pelco and the person tracker's), home, reset,
// absolute and relative moves and the pan-tilt inquiries. The head is moved by the pan-tilt
// microcontroller, so most handlers translate or copy the frame onto its line, and often onto
// the USB-side line as well. While an OSD page of the microcontroller is shown the four drive
// directions and stop act as its menu keys.
#include "control/net_command_handlers.h"
#include "control/net_command_ptz.h"

#include "control/communication.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/lens_control.h"
#include "ptz/mcu_link.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_return.h"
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
#include "ptz/visca.h"
#include "ptz/visca_ptz.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#define LOG_TAG "NETPT"

enum { DIR_LEFT_UP = 0x01, DIR_RIGHT_DOWN = 0x02, DIR_NONE = 0x03 };

namespace {

// 81 01 06 01 VV WW XX YY FF, shared by every drive: pan and tilt speed, pan direction (01
// left, 02 right, 03 none), tilt direction (01 up, 02 down, 03 none).
uint8_t g_drive[9] = {0x81, 0x01, 0x06, 0x01, 0x01, 0x01, DIR_NONE, DIR_NONE, 0xFF};

void to_mcu(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
}

void to_mcu_and_usb(const uint8_t *frame, int length)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, length);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, length);
}

void set_drive(uint8_t pan_speed, uint8_t tilt_speed, uint8_t pan_dir, uint8_t tilt_dir)
{
    g_drive[4] = pan_speed;
    g_drive[5] = tilt_speed;
    g_drive[6] = pan_dir;
    g_drive[7] = tilt_dir;
}

// A VISCA drive. With menu keys: while a page is shown the same key twice in a row is sent
// once; otherwise the key memory is forgotten.
int visca_drive(const uint8_t *frame, uint8_t pan_dir, uint8_t tilt_dir, const char *menu_name)
{
    set_drive(frame[4], frame[5], pan_dir, tilt_dir);
    if (menu_name) {
        if (get_osd_menu_show_flag() == 1) {
            uint8_t key = (uint8_t)(frame[6] << 4 | frame[7]);
            if (key == get_osd_menu_key_state())
                return VISCA_REPLY_ACK_COMPLETION;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "####get cmd: menu func %s\n", menu_name);
            set_osd_menu_key_state(key);
        } else {
            set_osd_menu_key_state(0xFF);
        }
    }
    to_mcu_and_usb(g_drive, sizeof g_drive);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Pelco speeds run 0..63; they are scaled to the microcontroller's maximum speeds.
uint8_t pelco_speed(uint8_t speed, int max_speed)
{
    int divisor = max_speed > 0 ? 64 / max_speed : 0;
    if (divisor == 0) // a maximum above 64 would divide by zero: the speed passes one to one
        divisor = 1;
    return (uint8_t)(int)((double)speed / (double)divisor + 1);
}

int pelco_drive(const uint8_t *frame, uint8_t pan_dir, uint8_t tilt_dir)
{
    set_drive(pelco_speed(frame[4], get_max_pan_speed()), pelco_speed(frame[5], get_max_tilt_speed()), pan_dir,
              tilt_dir);
    to_mcu(g_drive, sizeof g_drive);
    return VISCA_REPLY_NONE;
}

// A move whose completion waits for the head (kind 5), or for head and lens (kind 6). Pelco
// requesters get no answers, so nothing waits for them.
int register_completion(const net_reply_content_t *content, int kind)
{
    if (content->protocol != NET_PROTOCOL_VISCA)
        return VISCA_REPLY_NONE;
    net_reply_content_t pending = *content;
    pending.ptz_return_type = kind;
    if (kind == KRV_PTZ_TYPE_PRESET)
        pending.pt_stop_mark = 1;
    return ptz_return_creat(&pending) ? VISCA_REPLY_ACK : VISCA_REPLY_BUFFER_FULL;
}

// A move or inquiry while the microcontroller cannot carry it out: refused, not acknowledged.
bool mcu_refuses(const char *what)
{
    if (!mcu_link_down())
        return false;
    KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s refused: the microcontroller does not answer\n", what);
    return true;
}

int absolute_or_relative(const uint8_t *frame, const net_reply_content_t *content)
{
    // Refused by the completion list once the line counts as lost or silent.
    mcu_link_used();
    PRODUCT_write_drained(frame, 15);
    ptz_return_pos_to_break_process();
    return register_completion(content, KRV_PTZ_TYPE_PT);
}

} // namespace

// ---- Drives ----

int pt_visca_up_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_NONE, DIR_LEFT_UP, "up"); }
int pt_visca_down_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_NONE, DIR_RIGHT_DOWN, "down"); }
int pt_visca_left_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_LEFT_UP, DIR_NONE, "left"); }
int pt_visca_right_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_RIGHT_DOWN, DIR_NONE, "right"); }
int pt_stop_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_NONE, DIR_NONE, "stop"); }
int pt_visca_up_left_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_LEFT_UP, DIR_LEFT_UP, nullptr); }
int pt_visca_down_left_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_LEFT_UP, DIR_RIGHT_DOWN, nullptr); }
int pt_visca_up_right_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_RIGHT_DOWN, DIR_LEFT_UP, nullptr); }
int pt_visca_down_right_func(uint8_t *f, net_reply_content_t *) { return visca_drive(f, DIR_RIGHT_DOWN, DIR_RIGHT_DOWN, nullptr); }

int pt_pelco_up_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_NONE, DIR_LEFT_UP); }
int pt_pelco_down_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_NONE, DIR_RIGHT_DOWN); }
int pt_pelco_left_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_LEFT_UP, DIR_NONE); }
int pt_pelco_right_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_RIGHT_DOWN, DIR_NONE); }
int pt_pelco_left_up_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_LEFT_UP, DIR_LEFT_UP); }
int pt_pelco_left_down_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_LEFT_UP, DIR_RIGHT_DOWN); }
int pt_pelco_right_up_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_RIGHT_DOWN, DIR_LEFT_UP); }
int pt_pelco_right_down_func(uint8_t *f, net_reply_content_t *) { return pelco_drive(f, DIR_RIGHT_DOWN, DIR_RIGHT_DOWN); }

// Pelco stop: the head with the frame's speed bytes as they are, and the lens.
int ptz_stop_func(uint8_t *frame, net_reply_content_t *)
{
    set_drive(frame[4], frame[5], DIR_NONE, DIR_NONE);
    to_mcu(g_drive, sizeof g_drive);
    zoom_speed(0, 0);
    focus_speed(0, 0);
    return VISCA_REPLY_NONE;
}

// 81 01 06 01 00 vv ww xx yy FF from the person tracker: only while tracking, and never
// past the edges the position-limit thread has closed.
int net_visca_track_pt_func(uint8_t *frame, net_reply_content_t *)
{
    int state = get_track_on_flag();
    if ((state != 1 && state != 2) || track_area_get(get_track_area()->track_mode) == 9) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "tracking already off !!!!!!!!!!!!\n");
        return VISCA_REPLY_ACK_COMPLETION;
    }
    const uint8_t xx = frame[7], yy = frame[8];
    const char *blocked = nullptr;
    if (yy == DIR_LEFT_UP && !get_tilt_up_allowed())
        blocked = "enter not up";
    else if (yy == DIR_RIGHT_DOWN && !get_tilt_down_allowed())
        blocked = "enter not down";
    else if (xx == DIR_LEFT_UP && !get_pan_left_allowed())
        blocked = "enter not left";
    else if (xx == DIR_RIGHT_DOWN && !get_pan_right_allowed())
        blocked = "enter not right";
    if (blocked) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", blocked);
        send_track_pt_stop();
        return VISCA_REPLY_ACK_COMPLETION;
    }
    to_mcu(frame, 10);
    return VISCA_REPLY_ACK_COMPLETION;
}

// ---- Home, reset and positioned moves ----

int pt_home_func(uint8_t *, net_reply_content_t *content)
{
    static const uint8_t kHome[] = {0x81, 0x01, 0x06, 0x04, 0xFF};
    static const uint8_t kAutoFocus[] = {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF};
    if (mcu_refuses("home"))
        return VISCA_REPLY_NOT_EXECUTABLE;
    mcu_link_used();
    to_mcu_and_usb(kHome, sizeof kHome);
    if (krv_exists("/dev/krv_tracking_flag"))
        zoom_to_speed(0, 7);
    to_mcu(kAutoFocus, sizeof kAutoFocus);
    focus_mode(1);
    zoom_to_speed(0, 7);
    send_for_receive_af_stop_state();
    ptz_return_preset_break_process_clean_status();
    return register_completion(content, KRV_PTZ_TYPE_PRESET);
}

int pt_visca_reset_func(uint8_t *frame, net_reply_content_t *)
{
    if (mcu_refuses("pan-tilt reset"))
        return VISCA_REPLY_NOT_EXECUTABLE;
    mcu_link_used();
    to_mcu_and_usb(frame, 5);
    return VISCA_REPLY_ACK_COMPLETION;
}

int pt_abs_func(uint8_t *frame, net_reply_content_t *content)
{
    return absolute_or_relative(frame, content);
}

int pt_rel_func(uint8_t *frame, net_reply_content_t *content)
{
    return absolute_or_relative(frame, content);
}

int net_visca_single_pt_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 11);
    return VISCA_REPLY_NONE;
}

int net_visca_pan_to_home_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 6);
    return VISCA_REPLY_NONE;
}

int net_visca_tilt_to_home_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 6);
    return VISCA_REPLY_NONE;
}

int net_visca_speed_by_zoom_func(uint8_t *frame, net_reply_content_t *)
{
    set_speed_by_zoom(frame[4] == 0x02 ? 1 : 0);
    to_mcu(frame, 6);
    return VISCA_REPLY_NONE;
}

// ---- Inquiries ----

int net_visca_speed_by_zoom_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[4] = {0x90, 0x50, (uint8_t)(get_speed_by_zoom() ? 0x02 : 0x03), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int net_visca_presetspeed_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[4] = {0x90, 0x50, (uint8_t)get_preset_speed(), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int net_visca_pan_tilt_speed_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[5] = {0x90, 0x50, (uint8_t)get_max_pan_speed(), (uint8_t)get_max_tilt_speed(), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int pt_max_speed_query_func(uint8_t *, net_reply_content_t *content)
{
    int pan = get_max_pan_speed(), tilt = get_max_tilt_speed();
    const uint8_t answer[9] = {0x88, 0x09, 0x06, 0x21, (uint8_t)(pan >> 4 & 0x0F), (uint8_t)(pan & 0x0F),
                               (uint8_t)(tilt >> 4 & 0x0F), (uint8_t)(tilt & 0x0F), 0xFF};
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int pt_moving_status_query_func(uint8_t *frame, net_reply_content_t *)
{
    to_mcu(frame, 6);
    return VISCA_REPLY_NONE;
}

// The microcontroller answers the position; each requester waits for its own answer.
int pt_pos_query_func(uint8_t *, net_reply_content_t *content)
{
    return mcu_inquiry_forward(MCU_INQUIRY_POSITION, content);
}

int pt_zoom_query_func(uint8_t *, net_reply_content_t *content)
{
    return mcu_inquiry_forward(MCU_INQUIRY_PT_ZOOM, content);
}

int get_pt_zoom_query_flag(void)
{
    return mcu_inquiry_waiting(MCU_INQUIRY_POSITION) == MCU_INQUIRY_PT_ZOOM ? 1 : 0;
}

int arm_send_pt_zoom_to_net_func(uint16_t pan, uint16_t tilt)
{
    int kind = -1;
    net_reply_content_t requester{};
    if (!get_pt_zoom_query_flag() || !mcu_inquiry_answered(MCU_INQUIRY_POSITION, &kind, &requester)) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "warning: not init\n");
        return -1;
    }
    net_pt_zoom_reply(&requester, pan, tilt);
    return 0;
}

void send_track_pt_stop(void)
{
    static const uint8_t kStop[] = {0x81, 0x01, 0x06, 0x01, 0x00, 0x03, 0x03, 0x03, 0x03, 0xFF};
    to_mcu(kStop, sizeof kStop);
}

void net_command_ptz_test_reset(void)
{
    set_osd_menu_key_state(0xFF);
    mcu_link_test_reset();
}
