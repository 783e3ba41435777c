// Zoom, focus and autofocus commands from the microcontroller's line (rows of the serial
// table) and their USB-side twins, the lens reports the USB side asks for, and the zoom
// limits sent to the microcontroller. A command from one controller is copied to the other,
// so both know every focus change.
#include "control/net_command_handlers.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include "control/communication.h"
#include "krv_log.h"
#include "ptz/lens_control.h"
#include "control/net_reply.h"
#include "sample_parameter_base_accessor.h"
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

#include <unistd.h>

#include <atomic>

#define LOG_TAG "LENS"

enum { FOCUS_MANUAL = 0, FOCUS_AUTO = 1, FOCUS_ONE_PUSH = 3 };

namespace {

// Each USB zoom handler ORs in its own bit. The operation is atomic, so two threads raising
// different bits cannot lose one of them.
std::atomic<int> g_usb_zoom_report_flag{0}; // bit 2 USB zoom drive, bit 1 USB zoom direct

// Four nibble bytes shifted together. Zoom positions take the bytes as they come; focus
// positions keep 16 bits.
int unmasked_value(const uint8_t *p)
{
    // Bytes 01 02 03 04 give 0x1234. Nothing is masked, so a first byte of 0x10 gives 0x10000,
    // which no longer fits in 16 bits.
    return p[0] << 12 | p[1] << 8 | p[2] << 4 | p[3];
}

int focus_value(const uint8_t *p)
{
    // The mask drops what an oversized first byte adds: 10 00 00 05 becomes 0x10005 and then
    // 0x0005.
    return unmasked_value(p) & 0xFFFF;
}

// The reverse of unmasked_value(): 0x1234 becomes 01 02 03 04. Each byte stays at or below 0F, so
// a position can never contain the FF that ends a frame.
void put_nibbles(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 12 & 0x0F);
    p[1] = (uint8_t)(v >> 8 & 0x0F);
    p[2] = (uint8_t)(v >> 4 & 0x0F);
    p[3] = (uint8_t)(v & 0x0F);
}

// Drive byte: 00 stop, 02 / 03 tele-far / wide-near at speed 4, 2p / 3p at speed p.
bool drive_of(uint8_t pp, int &direction, int &speed)
{
    if (pp == 0x00) {
        direction = 0, speed = 0;
    } else if (pp == 0x02 || pp == 0x03) {
        // The short forms need their own test, because their high nibble is 0 and the range test
        // below would not match them.
        direction = pp, speed = 4;
    } else if ((pp & 0xF0) == 0x20 || (pp & 0xF0) == 0x30) {
        // 0x27 gives direction 2 at speed 7. The speed nibble is passed on uncapped, so 0x2F gives
        // speed 15.
        direction = pp >> 4, speed = pp & 0x0F;
    } else {
        // Direction and speed are left unset here, so a caller must not use them after a false
        // return.
        return false;
    }
    return true;
}

// Both controllers' zoom drives end here. Unlike focus_drive() it copies nothing to the other
// side, and a bad drive byte is refused before the lens is touched.
int zoom_drive(const uint8_t *frame)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Zoom:%d \n", frame[4]);
    int direction, speed;
    if (!drive_of(frame[4], direction, speed)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    zoom_speed(direction, speed);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The gate for commands that move the focus by hand: in auto focus they are answered as not
// executable and the lens stays where it is.
bool focus_manual_or_one_push(void)
{
    int mode = get_focus_mode();
    if (mode == FOCUS_MANUAL || mode == FOCUS_ONE_PUSH)
        return true;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Focus mode invalid\n");
    return false;
}

// 81 01 04 38 pp FF: 02 auto, 03 manual, 04 one-push (serial line only), 10 toggle.
int focus_mode_command(const uint8_t *frame, bool one_push_allowed)
{
    switch (frame[4]) {
    case 0x02: focus_mode(FOCUS_AUTO); break;
    case 0x03: focus_mode(FOCUS_MANUAL); break;
    // From one-push the toggle goes to auto, as it does from manual; only auto turns into manual.
    case 0x10: focus_mode(get_focus_mode() == FOCUS_AUTO ? FOCUS_MANUAL : FOCUS_AUTO); break;
    case 0x04:
        // On the USB side this test fails and 04 falls through to the same syntax error as an
        // unknown byte.
        if (one_push_allowed) {
            focus_mode(FOCUS_ONE_PUSH);
            break;
        }
        [[fallthrough]];
    default:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

// A focus drive in manual or one-push focus, copied to the other controller once done.
int focus_drive(const uint8_t *frame, int copy_target)
{
    // The mode is tested before the drive byte is read, so a malformed byte sent during auto focus
    // is answered as not executable, not as a syntax error.
    if (!focus_manual_or_one_push())
        return VISCA_REPLY_NOT_EXECUTABLE;
    int direction, speed;
    if (!drive_of(frame[4], direction, speed)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    focus_speed(direction, speed);
    // Reached only after both checks passed, so a refused drive is never copied. The six bytes are
    // the whole frame, with the drive byte at index 4 and FF last.
    PRODUCT_write(copy_target, frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int focus_direct(const uint8_t *frame, int copy_target)
{
    if (!focus_manual_or_one_push())
        return VISCA_REPLY_NOT_EXECUTABLE;
    // The target is in bytes 4 to 7 as nibbles, and the speed is fixed at 7 because this frame
    // carries none. The nine bytes copied next are four of header, the four nibbles and FF.
    focus_to_speed(focus_value(frame + 4), 7);
    PRODUCT_write(copy_target, frame, 9);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 90 50 0p 0q 0r 0s FF to the microcontroller and the same to the USB side.
void answer_position(int value)
{
    uint8_t answer[7] = {0x90, 0x50, 0, 0, 0, 0, 0xFF};
    // The cast keeps the low 16 bits, which is as much as four nibbles can carry.
    put_nibbles(answer + 2, (uint16_t)value);
    PRODUCT_write(PRODUCT_TARGET_STM32, answer, sizeof answer);
    PRODUCT_write(PRODUCT_TARGET_USB, answer, sizeof answer);
}

// Sends a position to the USB side in the layout of a direct command, with the code in byte 3 and
// the nibbles in bytes 4 to 7. Until the lens init flag is 1, or while the position is negative,
// nothing is sent and the log gets "NULL".
void report_to_usb(uint8_t what, int value)
{
    if (get_lens_init_flag() != 1 || value < 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "NULL\n");
        return;
    }
    uint8_t frame[9] = {0x82, 0x01, 0x04, what, 0, 0, 0, 0, 0xFF};
    put_nibbles(frame + 4, (uint16_t)value);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, sizeof frame);
}

void send_max_min_zoom_limit_to_stm32(void)
{
    const lens_parameter_t *lens = get_lens_parameter();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "stm32_fd:%d\n", get_stm32_fd());
    // Without lens parameters there are no limits to report, so the function returns before the
    // pointer is read and no frame goes out.
    if (!lens) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
        return;
    }
    uint8_t frame[14] = {0x81, 0x19, 0x04, 0x47, 0x48};
    // The maximum fills bytes 5 to 8 and the minimum bytes 9 to 12, so the end byte belongs at
    // index 13. Changing the five-byte header means moving all three.
    put_nibbles(frame + 5, lens->max_zoom_point);
    put_nibbles(frame + 9, lens->min_zoom_point);
    frame[13] = 0xFF;
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "send cmd: max:%d min:%d zoom\n", lens->max_zoom_point, lens->min_zoom_point);
    // Blocks the calling thread for 50 ms after the write, which keeps whatever it sends next at
    // least that far behind this frame.
    usleep(50 * 1000);
}

} // namespace

int visca_zoom_func(uint8_t *frame, uint32_t, int)
{
    return zoom_drive(frame);
}

int visca_zoom_to_func(uint8_t *frame, uint32_t, int index)
{
    reply_message(VISCA_REPLY_ACK, index);
    int value = unmasked_value(frame + 4);
    zoom_to_speed(value, 7);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 9);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "commandValue:  %d\n", value);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_zoom_to_speed_func(uint8_t *frame, uint32_t, int index)
{
    // The acknowledgement goes out before the move is requested, which is why the return code
    // below carries the completion alone.
    reply_message(VISCA_REPLY_ACK, index);
    // Byte 4 is the speed, so the position starts one byte later than in the plain direct zoom.
    // Speeds 0 to 8 pass unchanged, and 9 or more becomes 8.
    zoom_to_speed(unmasked_value(frame + 5), frame[4] >= 9 ? 8 : frame[4]);
    return VISCA_REPLY_COMPLETION;
}

int visca_zoom_query_func(uint8_t *, uint32_t, int)
{
    int zoom = lensPara_get_now_zoom_point();
    // A negative position is answered as 0F 0F 0F 0F, so the asking side still gets a reply. The
    // focus query differs: it logs the error and sends nothing.
    answer_position(zoom < 0 ? 0xFFFF : zoom);
    return VISCA_REPLY_NONE;
}

int visca_focus_one_push_func(uint8_t *, uint32_t, int)
{
    focus_mode(FOCUS_ONE_PUSH);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_focus_mode_func(uint8_t *frame, uint32_t, int)
{
    int code = focus_mode_command(frame, true);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 6);
    return code;
}

int visca_focus_mode_query_func(uint8_t *, uint32_t, int)
{
    // One-push is reported as 02, the same as auto, since only manual gives 03.
    const uint8_t answer[4] = {0x90, 0x50, (uint8_t)(get_focus_mode() == FOCUS_MANUAL ? 3 : 2), 0xFF};
    PRODUCT_write(PRODUCT_TARGET_STM32, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}

int visca_focus_func(uint8_t *frame, uint32_t, int)
{
    return focus_drive(frame, PRODUCT_TARGET_USB);
}

int visca_focus_to_func(uint8_t *frame, uint32_t, int)
{
    return focus_direct(frame, PRODUCT_TARGET_USB);
}

int visca_focus_query_func(uint8_t *, uint32_t, int)
{
    int focus = lensPara_get_now_focus_point();
    if (focus < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "please check af is not start?or not the config file\n");
    else
        answer_position(focus);
    return VISCA_REPLY_NONE;
}

int visca_af_sensitivity_func(uint8_t *frame, uint32_t, int)
{
    int value = frame[4];
    // Checked before the lens or the menu record is touched, so a refused 0 or 5 leaves both as
    // they were.
    if (value < 1 || value > 4) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para error\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    af_sensitivity(value);
    set_krv_menu_ptz_focus_sensitivity(value);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_af_sensitivity_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Af sensitivity query\n");
    return VISCA_REPLY_NONE;
}

int visca_af_region_func(uint8_t *frame, uint32_t, int)
{
    int value = frame[4];
    // The byte is unsigned, so the upper bound is the only test needed; 0 to 3 are accepted.
    if (value > 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para error\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    af_region(value);
    set_krv_menu_ptz_focus_region(value);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_zoom_focus_to_func(uint8_t *frame, uint32_t, int)
{
    // In auto focus the whole command is refused, so the zoom half does not move either.
    if (!focus_manual_or_one_push())
        return VISCA_REPLY_NOT_EXECUTABLE;
    // Zoom comes from bytes 4 to 7 and focus from bytes 8 to 11, both at speed 7.
    zoom_to_focus_to_speed(unmasked_value(frame + 4), focus_value(frame + 8), 7, 7);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 0A 11 42 ee ff nn FF: the autofocus range limit (enable, far, near; both at most 20).
int visca_af_range_limit_set_func(uint8_t *frame, uint32_t, int)
{
    int enable = frame[4], far = frame[5], near = frame[6];
    // Compared as received, before the cap: far 10 with near 12 is refused, while equal values
    // pass.
    if (far < near) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    // Both values are cut to the same ceiling, so far cannot drop below near here: far 25 and near
    // 22 become 20 and 20, and far 25 with near 5 becomes 20 and 5.
    if (far > 20 || near > 20) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "max 21\n");
        far = far > 20 ? 20 : far;
        near = near > 20 ? 20 : near;
    }
    // The lens, the saved setting and the menu record all get the capped values, so they must stay
    // below the cap.
    af_range_limit(enable, far, near);
    save_af_range_limit(enable, far, near);
    set_krv_focus_limit(enable, far, near);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_zoom_speed_focus_to_func(uint8_t *frame, uint32_t, int)
{
    // The speed is capped at 7 here, where visca_zoom_to_speed_func() allows 8. The speed byte
    // shifts zoom to bytes 5 to 8 and focus to bytes 9 to 12.
    int speed = frame[4] > 7 ? 7 : frame[4];
    zoom_to_focus_to_speed(unmasked_value(frame + 5), focus_value(frame + 9), speed, 7);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_lens_stop_query_func(uint8_t *, uint32_t, int)
{
    send_for_receive_af_stop_state();
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_nop_110000_func(uint8_t *, uint32_t, int)
{
    return VISCA_REPLY_NONE;
}

int visca_zoom_limit_query_func(uint8_t *, uint32_t, int)
{
    send_max_min_zoom_limit_to_stm32();
    return VISCA_REPLY_NONE;
}

// ---- The USB side ----

int visca_usb_zoom_func(uint8_t *frame, uint32_t, int)
{
    int code = zoom_drive(frame);
    g_usb_zoom_report_flag |= 1 << 2;
    return code;
}

int visca_usb_zoom_to_func(uint8_t *frame, uint32_t, int)
{
    zoom_to_speed(unmasked_value(frame + 4), 7);
    g_usb_zoom_report_flag |= 1 << 1;
    return VISCA_REPLY_COMPLETION;
}

int visca_usb_focus_mode_func(uint8_t *frame, uint32_t, int)
{
    // False shuts out one-push, so 04 from the USB side returns a syntax error and the focus mode
    // does not change.
    int code = focus_mode_command(frame, false);
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 6);
    return code;
}

int visca_usb_focus_func(uint8_t *frame, uint32_t, int)
{
    return focus_drive(frame, PRODUCT_TARGET_STM32);
}

int visca_usb_focus_to_func(uint8_t *frame, uint32_t, int)
{
    return focus_direct(frame, PRODUCT_TARGET_STM32);
}

// A zoom position of 0x4000 goes out as 82 01 04 47 04 00 00 00 FF. The focus report below differs
// only in its code, 48.
void write_zoom_uart2usb(void)
{
    report_to_usb(0x47, lensPara_get_now_zoom_point());
}

void write_focus_uart2usb(void)
{
    report_to_usb(0x48, lensPara_get_now_focus_point());
}

void send_af_stop_signal_to_stm32(int value)
{
    // Only the low byte of the value travels in the frame, while the log line shows the full
    // integer.
    const uint8_t frame[5] = {0x81, 0x50, 0x00, (uint8_t)value, 0xFF};
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Send af stop signal to stm32 :%d\n", value);
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
}
