// Exposure commands from the microcontroller's line (rows of the serial table) and their
// USB-side twins: WDR level, AE mode, manual gain, gain limit, iris, exposure level, shutter,
// exposure compensation, backlight, anti-flicker and DRC. They apply through the same image
// service, lens and parameter base as the network commands, and most are setting rows for the
// same runner; a command from one controller is copied to the other, so both know the
// setting. Inquiries are not answered on either line.
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include "control/net_command_image.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "ptz/lens_control.h"
#include "sample_parameter_base_accessor.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <unistd.h>

#define LOG_TAG "visca"

namespace {

enum { AE_MANUAL = 3, AE_SHUTTER = 10, AE_BRIGHT = 13 };

// The USB-side controller counts the iris 0, 6..17 where the lens counts 0..12, and the
// shutter one above the image service's index.
#define USB_IRIS_OFFSET 5

int ae_is_bright(void) { return krv_get_exposure_mode() == AE_BRIGHT; }
int ae_is_manual(void) { return krv_get_exposure_mode() == AE_MANUAL; }

int apply_sensor_gain(int v) { return krv_set_sensor_gain(get_iav_fd(), v); }
int apply_level_or_mode_error(int v) { return krv_set_exposure_level(v) == -1 ? -1 : 0; }
// The lens refuses an iris outside AE modes 3 and 11 with 2.
int apply_iris(int v) { return isp_iris(v) == 2 ? -1 : 0; }
int apply_usb_shutter(int v) { return krv_set_auto_shutter_time(v - 1); }
int read_iris(void) { return get_cam_iris(); }

// Nothing is copied for the exposure level, gain, gain limit, iris step, shutter step and
// compensation rows: their order has no forward step.
const net_image_setting_t kBright = {"bright", ae_is_bright, "cam_ae_mode!=BRIGHT_PRIORITY", 0, 17, "sa",
                                     NET_FORWARD_RECEIVED_USB, 0, false, set_krv_exposure_bright,
                                     krv_set_exposure_level, "krv_set_exposure_level error", nullptr};
const net_image_step_t kBrightStep = {krv_get_exposure_level, 7, 0, 17, "Bright para invalid",
                                      VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kBrightTo = {"bright to", nullptr, nullptr, 0, 17, "sa", NET_FORWARD_RECEIVED_USB, 0, false,
                                       set_krv_exposure_bright, krv_set_exposure_level,
                                       "krv_set_exposure_level error", nullptr};

const net_image_setting_t kGain = {"gain", ae_is_manual, "Mode error", 0, 15, "sa", NET_FORWARD_RECEIVED_USB, 0,
                                   false, set_krv_exposure_manual_gain, apply_sensor_gain,
                                   "krv_set_sensor_gain error", nullptr};
const net_image_step_t kGainStep = {krv_get_sensor_gain, 6, 0, 15, "Para invalid", VISCA_REPLY_NOT_EXECUTABLE};
const net_image_setting_t kGainTo = {"gain to", ae_is_manual, "Mode error", 0, 15, "saf", NET_FORWARD_RECEIVED_USB, 0,
                                     false, set_krv_exposure_manual_gain, apply_sensor_gain,
                                     "krv_set_sensor_gain error", nullptr};

const net_image_setting_t kGainLimit = {"gain limit", nullptr, nullptr, 0, 255, "sa", NET_FORWARD_RECEIVED_USB, 0,
                                        false, set_krv_exposure_gain_limit, krv_set_sensor_gain_max,
                                        "krv_set_sensor_gain_max error", nullptr};

const net_image_setting_t kIris = {"iris", nullptr, nullptr, 0, 12, "a", NET_FORWARD_RECEIVED_USB, 0, false, nullptr,
                                   apply_iris, "Mode error", nullptr};
const net_image_step_t kIrisStep = {read_iris, 12, 0, 12, "Para invalid", VISCA_REPLY_SYNTAX_ERROR};

const net_image_setting_t kShutter = {"shutter", nullptr, nullptr, 0, 17, "sa", NET_FORWARD_RECEIVED_USB, 0, false,
                                      set_krv_exposure_shutter, krv_set_auto_shutter_time,
                                      "mw_set_shutter_time error", nullptr};
const net_image_step_t kShutterStep = {krv_get_shutter_time, 5, 1, 17, "Shutter para invalid",
                                       VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kShutterTo = {"shutter to", nullptr, nullptr, 1, 17, "saf", NET_FORWARD_RECEIVED_USB, 0,
                                        false, set_krv_exposure_shutter, krv_set_auto_shutter_time,
                                        "mw_set_shutter_time error", nullptr};
const net_image_setting_t kUsbShutterTo = {"usb shutter to", nullptr, nullptr, 1, 17, "af", NET_FORWARD_RECEIVED_MCU,
                                           0, false, nullptr, apply_usb_shutter, "mw_set_shutter_time error",
                                           nullptr};

const net_image_setting_t kExpComp = {"exposure compensation", nullptr, nullptr, 0, 14, "sa",
                                      NET_FORWARD_RECEIVED_USB, 0, false, set_krv_exposure_expcomp_level,
                                      apply_level_or_mode_error, "Mode error", nullptr};
const net_image_step_t kExpCompStep = {krv_get_exposure_level, 7, 0, 14, "Comp para invalid", VISCA_REPLY_SYNTAX_ERROR};

// A serial inquiry is not answered on either line; most hold the thread 50 ms as the
// controller expects.
int unanswered_inquiry(void)
{
    usleep(50 * 1000);
    return VISCA_REPLY_NONE;
}

int iris_to_usb_scale(int v) { return v == 0 ? 0 : v + USB_IRIS_OFFSET; }

int exposure_mode(uint8_t *frame, int copy_target)
{
    net_image_exposure_mode_set(frame[4]);
    PRODUCT_write(copy_target, frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int backlight(uint8_t *frame, int copy_target)
{
    int code = net_image_backlight_set(frame[4]);
    if (code == VISCA_REPLY_ACK_COMPLETION)
        PRODUCT_write(copy_target, frame, 6);
    return code;
}

} // namespace

// 81 01 04 51 xx xx 0p 0q FF: the WDR level is not adjustable; taken and logged only.
int visca_wdr_to_strength_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: wdr strength %d\n", frame[7]);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 21 pp FF and 81 01 04 3D pp FF: the steps are accepted and change nothing.
int visca_wdr_strength_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp != 0x00 && pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_wdr_query_func(uint8_t *, uint32_t, int) { return VISCA_REPLY_NONE; }

// 81 01 04 39 pp FF: every mode is passed to the image service, which keeps its own mode for
// one it does not support (the parameter base takes it all the same).
int visca_exposure_mode_func(uint8_t *frame, uint32_t, int)
{
    return exposure_mode(frame, PRODUCT_TARGET_USB);
}

int visca_usb_exposure_mode_func(uint8_t *frame, uint32_t, int)
{
    return exposure_mode(frame, PRODUCT_TARGET_STM32);
}

int visca_exposure_mode_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 0C pp FF: manual AE only; the reset is index 6.
int visca_me_gain_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kGainStep, kGain);
}

// 81 01 04 4C 00 00 0p 0q FF: manual AE only; a value above 14 is taken as 15.
int visca_me_gain_to_func(uint8_t *frame, uint32_t, int)
{
    int v = net_image_direct_value(frame);
    if (v > 14) {
        v = 15;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "actual gain commandValue %d\n", v);
    }
    if (!ae_is_manual()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return net_image_run_setting(frame, 9, kGainTo, v);
}

// The USB side's gain is applied in manual and shutter-priority AE and only copied otherwise;
// the image service caps it at 15. Nothing is stored.
int visca_usb_me_gain_to_func(uint8_t *frame, uint32_t, int)
{
    int mode = krv_get_exposure_mode();
    if (mode == AE_MANUAL || mode == AE_SHUTTER) {
        if (apply_sensor_gain(net_image_direct_value(frame)) < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_sensor_gain error\n");
            return VISCA_REPLY_NOT_EXECUTABLE;
        }
    }
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 9);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_me_gain_query_func(uint8_t *, uint32_t, int) { return VISCA_REPLY_NONE; }
int visca_gain_limit_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 2C pp FF: not in manual AE; pp as received (the image service keeps 1..15).
int visca_gain_limit_to_func(uint8_t *frame, uint32_t, int)
{
    if (ae_is_manual()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return net_image_run_setting(frame, 6, kGainLimit, frame[4]);
}

// 81 01 04 0B pp FF: the lens iris 0..12, reset 12; only in manual and iris priority.
int visca_iris_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kIrisStep, kIris);
}

// 81 01 04 4B 00 00 0p 0q FF: applied (the lens caps at 12), then copied to the USB side in
// its own scale.
int visca_iris_to_func(uint8_t *frame, uint32_t, int)
{
    int v = net_image_direct_value(frame);
    if (v > 17)
        v = 17;
    if (apply_iris(v) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int u = iris_to_usb_scale(v);
    frame[6] = (uint8_t)(u >> 4 & 0x0F);
    frame[7] = (uint8_t)(u & 0x0F);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 9);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "commandValue %#x\n", v);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The USB side's iris: 0 and 6..17 are the lens's 0..12; 1..5 mean nothing. The
// microcontroller receives it in the lens's scale.
int visca_usb_iris_to_func(uint8_t *frame, uint32_t, int)
{
    int u = net_image_direct_value(frame);
    if (u > 17)
        u = 17;
    if (u >= 1 && u <= USB_IRIS_OFFSET) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "usb iris %d out of range\n", u);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int b = u == 0 ? 0 : u - USB_IRIS_OFFSET;
    uint8_t out[9];
    net_image_direct_frame(out, 0x4B, 0);
    out[7] = (uint8_t)b;
    if (apply_iris(b) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    PRODUCT_write(PRODUCT_TARGET_STM32, out, sizeof out);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_iris_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 0A pp FF: reset 5, up to 17, down to 1.
int visca_shutter_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kShutterStep, kShutter);
}

// 81 01 04 4A xx xx 0p 0q FF: 1..17 (0 refused).
int visca_shutter_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kShutterTo);
}

int visca_usb_shutter_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kUsbShutterTo);
}

int visca_shutter_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 0D pp FF: bright AE only; reset 7, 0..17.
int visca_bright_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kBrightStep, kBright);
}

// 81 01 04 4D (or 0D) xx xx 0p 0q FF: 0..17 in any AE mode.
int visca_bright_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kBrightTo);
}

int visca_bright_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 3E pp FF: 02 on, 03 off; the level goes back to the middle (7).
int visca_exposure_com_mode_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    set_krv_exposure_expcomp_swith(pp);
    krv_set_expcomp_mode(pp);
    if (krv_set_exposure_level(7) == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_exposure_com_mode_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 0E pp FF: reset 7, 0..14.
int visca_exposure_com_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kExpCompStep, kExpComp);
}

int visca_exposure_com_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kExpComp);
}

int visca_exposure_com_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 33 pp FF: 02 on, 03 off; copied once applied.
int visca_backlight_func(uint8_t *frame, uint32_t, int)
{
    return backlight(frame, PRODUCT_TARGET_USB);
}

int visca_usb_backlight_func(uint8_t *frame, uint32_t, int)
{
    return backlight(frame, PRODUCT_TARGET_STM32);
}

int visca_backlight_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 23 pp FF: 0 off, 1 50 Hz, 2 60 Hz.
int visca_antiflicker_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp > 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    set_krv_exposure_antiflicker(pp);
    if (krv_set_anti_flicker(pp) == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    usleep(100 * 1000);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_usb_antiflicker_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp > 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    set_krv_exposure_antiflicker(pp);
    if (krv_set_anti_flicker(pp) < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_anti_flicker error\n");
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_antiflicker_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 0A 01 15 pp FF: the low nibble as the strength (the image service caps at 8).
int visca_drc_func(uint8_t *frame, uint32_t, int)
{
    int v = frame[4] & 0x0F;
    set_krv_exposure_drc(v);
    krv_set_drcstrength(v);
    return VISCA_REPLY_ACK_COMPLETION;
}
