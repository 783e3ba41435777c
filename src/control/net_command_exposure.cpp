// Exposure handlers of the network table: AE mode, anti-flicker, gain limit, manual gain,
// iris, exposure level, shutter, exposure compensation, backlight and DRC, and their
// inquiries. A setting is applied through the image service (or the lens for the iris),
// stored in the parameter base and copied to the controllers' lines; each command is a row
// of data run by the shared setting runner.
#include "control/net_command_handlers.h"
#include "control/net_command_image.h"

#include "control/net_command_lens.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "sample_parameter_base_accessor.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <unistd.h>

// Runs exposure commands along two routes. Relative commands pass a step rule and a setting row to
// net_image_run_step, and direct ones pass a row to net_image_run_direct; the rows hold the mode
// gate, the range, and the store and apply functions. AE mode, anti-flicker, the direct gain
// limit, compensation on/off, backlight and one DRC command are coded by hand. Gates ask the image
// service for the current AE mode on each call, so a mode change affects later commands at once.
// Brightness and exposure compensation drive the same exposure level. Inquiries read either the
// parameter base or the live service, depending on the setting.
#define LOG_TAG "net_visca"

namespace {

// These numbers are both the mode bytes of the command and the values given to the image service,
// so no translation is made between them.
enum { AE_AUTO = 0, AE_MANUAL = 3, AE_SHUTTER = 10, AE_IRIS = 11, AE_BRIGHT = 13 };

// The gate functions return nonzero when a command may run. Rows hold pointers to them, so the
// mode is read when the command arrives and not when the table is built.
int ae_is_bright(void) { return krv_get_exposure_mode() == AE_BRIGHT; }
int ae_is_manual(void) { return krv_get_exposure_mode() == AE_MANUAL; }
int ae_not_manual(void) { return krv_get_exposure_mode() != AE_MANUAL; }
// Wider than ae_is_manual: direct gain commands use it and so work in shutter priority too, where
// the relative gain step is refused.
int ae_manual_or_shutter(void)
{
    int m = krv_get_exposure_mode();
    return m == AE_MANUAL || m == AE_SHUTTER;
}

// The rows need an apply function with a single int argument, so the device descriptor is fetched
// here at each call.
int apply_sensor_gain(int v) { return krv_set_sensor_gain(get_iav_fd(), v); }
// Passes on -1 as failure and turns every other result into 0, so other return values count as
// success.
int apply_level_or_mode_error(int v) { return krv_set_exposure_level(v) == -1 ? -1 : 0; }
// The service's result is not looked at and success is always reported, which is why the DRC rows
// have no error text.
int apply_drc(int v)
{
    krv_set_drcstrength(v);
    return 0;
}
// The lens refuses an iris outside AE modes 3 and 11 with 2.
int apply_iris(int v) { return isp_iris(v) == 2 ? -1 : 0; }
// These thin readers give the getters the plain int signature used by the step rules.
int read_iris(void) { return get_cam_iris(); }
int read_gain_limit(void) { return get_krv_exposure_gain_limit(); }
int read_drc(void) { return get_krv_exposure_drc(); }

// Letters in the order string stand for forward, store and apply, in the order they run. This row
// works in bright mode (13) alone, and its forwarded frame is built with code 0D instead of being
// copied from the request.
const net_image_setting_t kBright = {"bright", ae_is_bright, "cam_ae_mode!=BRIGHT_PRIORITY", 0, 17, "fsa",
                                     NET_FORWARD_BUILT, 0x0D, false, set_krv_exposure_bright,
                                     krv_set_exposure_level, "krv_set_exposure_level error", nullptr};
const net_image_step_t kBrightStep = {krv_get_exposure_level, 7, 0, 17, "Bright para invalid", VISCA_REPLY_SYNTAX_ERROR};
// Has no mode gate, so a direct brightness is taken in any AE mode, unlike the step above.
const net_image_setting_t kBrightTo = {"bright to", nullptr, nullptr, 0, 17, "fsa", NET_FORWARD_RECEIVED, 0, false,
                                       set_krv_exposure_bright, krv_set_exposure_level,
                                       "krv_set_exposure_level error", nullptr};
// Nothing in the parameter base: the web's exposure level line is the record.
const net_image_setting_t kBrightToExt = {"bright to ext", nullptr, nullptr, 0, 17, "fa", NET_FORWARD_RECEIVED, 0,
                                          false, nullptr, krv_set_exposure_level,
                                          "krv_set_exposure_level error", "luminance"};

// The order saf puts forwarding last, after the gain is stored and applied. Manual mode is
// required here.
const net_image_setting_t kGain = {"gain", ae_is_manual, "Mode error", 0, 15, "saf", NET_FORWARD_BUILT, 0x4C, false,
                                   set_krv_exposure_manual_gain, apply_sensor_gain, "krv_set_sensor_gain error",
                                   nullptr};
// Works on the live gain read from the image service, within 0..15. A bad step code is answered as
// not executable, where the brightness rule answers with a syntax error.
const net_image_step_t kGainStep = {krv_get_sensor_gain, 2, 0, 15, "Para invalid", VISCA_REPLY_NOT_EXECUTABLE};
const net_image_setting_t kGainTo = {"gain to", ae_manual_or_shutter, "Mode error", 0, 15, "fsa",
                                     NET_FORWARD_RECEIVED, 0, false, set_krv_exposure_manual_gain, apply_sensor_gain,
                                     "krv_set_sensor_gain error", nullptr};
// Differs from kGainTo in its forward mode alone: the received frame goes to the microcontroller.
const net_image_setting_t kGainToExt = {"gain to ext", ae_manual_or_shutter, "Mode error", 0, 15, "fsa",
                                        NET_FORWARD_RECEIVED_MCU, 0, false, set_krv_exposure_manual_gain,
                                        apply_sensor_gain, "krv_set_sensor_gain error", nullptr};

// The gate is the reverse of the gain's: a limit is accepted in every mode except manual.
const net_image_setting_t kGainLimitRel = {"gain limit", ae_not_manual, "Mode error", 0, 15, "fsa",
                                           NET_FORWARD_RECEIVED, 0, false, set_krv_exposure_gain_limit,
                                           krv_set_sensor_gain_max, "krv_set_sensor_gain_max error", nullptr};
// Starts from the limit in the parameter base, not from the one the image service reports.
const net_image_step_t kGainLimitStep = {read_gain_limit, 4, 0, 15, "Comp para invalid", VISCA_REPLY_SYNTAX_ERROR};

const net_image_setting_t kShutter = {"shutter", nullptr, nullptr, 0, 17, "saf", NET_FORWARD_BUILT, 0x4A, false,
                                      set_krv_exposure_shutter, krv_set_auto_shutter_time,
                                      "mw_set_shutter_time error", nullptr};
// The lower bound is 1, the same as in the direct shutter row, although kShutter itself starts at
// 0.
const net_image_step_t kShutterStep = {krv_get_shutter_time, 5, 1, 17, "Shutter para invalid",
                                       VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kShutterTo = {"shutter to", nullptr, nullptr, 1, 17, "saf", NET_FORWARD_RECEIVED, 0, false,
                                        set_krv_exposure_shutter, krv_set_auto_shutter_time,
                                        "mw_set_shutter_time error", nullptr};

// Applies to the same exposure level as brightness but with a range of 0..14 and its own entry in
// the parameter base.
const net_image_setting_t kExpComp = {"exposure compensation", nullptr, nullptr, 0, 14, "saf", NET_FORWARD_BUILT,
                                      0x4E, false, set_krv_exposure_expcomp_level, apply_level_or_mode_error,
                                      "Mode error", nullptr};
const net_image_step_t kExpCompStep = {krv_get_exposure_level, 7, 0, 14, "Comp para invalid", VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kExpCompTo = {"exposure compensation to", nullptr, nullptr, 0, 14, "fsa",
                                        NET_FORWARD_RECEIVED, 0, false, set_krv_exposure_expcomp_level,
                                        apply_level_or_mode_error, "Mode error", nullptr};

// The iris is forwarded before anything is checked, so the controllers see refused frames too.
const net_image_setting_t kIris = {"iris", nullptr, nullptr, 0, 12, "a", NET_FORWARD_RECEIVED, 0, false, nullptr,
                                   apply_iris, "Mode error", nullptr};
// Steps from the camera's own iris position, within 0..12. The kIris row has no store function,
// and its order string is just a, because the handler has already forwarded the frame.
const net_image_step_t kIrisStep = {read_iris, 12, 0, 12, "Para invalid", VISCA_REPLY_NOT_EXECUTABLE};
// The lens caps the direct iris at 12 itself.
const net_image_setting_t kIrisTo = {"iris to", nullptr, nullptr, 0, 255, "a", NET_FORWARD_RECEIVED, 0, false,
                                     nullptr, apply_iris, "Mode error", nullptr};

// Applies first, then stores, then forwards the received frame.
const net_image_setting_t kDrcTo = {"drc to", nullptr, nullptr, 0, 8, "asf", NET_FORWARD_RECEIVED, 0, false,
                                    set_krv_exposure_drc, apply_drc, nullptr, nullptr};
const net_image_setting_t kDrcStep = {"drc", nullptr, nullptr, 0, 8, "asf", NET_FORWARD_BUILT_WHOLE, 0x25, false,
                                      set_krv_exposure_drc, apply_drc, nullptr, nullptr};
// The starting strength comes from the parameter base, so the stored value has to be kept up to
// date by each command that changes DRC.
const net_image_step_t kDrcStepRule = {read_drc, 3, 0, 8, "Comp para invalid", VISCA_REPLY_SYNTAX_ERROR};

// One-byte answer, for modes and on/off codes. The reply goes out here, so the caller gets
// VISCA_REPLY_NONE.
int answer_value(net_reply_content_t *content, int v)
{
    net_value_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

// Two-nibble answer, matching the 0p 0q form of the direct commands: 17 is 0x11 and goes out as 01
// 01.
int answer_nibbles(net_reply_content_t *content, int v)
{
    net_nibble_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

} // namespace

// 81 01 04 39 pp FF (and the 10-byte 81 01 04 39 02 .. FF): ACK at once, the completion after
// the mode has been switched.
int net_visca_exposure_mode_func(uint8_t *frame, net_reply_content_t *content)
{
    uint8_t pp = frame[4];
    // Codes 1 and 2 pass this check although they change nothing; they are acknowledged and
    // completed below.
    if (pp != 0 && pp != 1 && pp != 2 && pp != AE_MANUAL && pp != AE_SHUTTER && pp != AE_IRIS && pp != AE_BRIGHT) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "unsupport mode\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    // The ACK is sent through a copy, so the caller's reply content is left as it was for the
    // completion that follows.
    net_reply_content_t early = *content;
    net_reply_message(VISCA_REPLY_ACK_ONLY, &early);
    // A sixth byte other than FF marks the longer form of the command. That form, like codes 1 and
    // 2, is completed without switching the mode, storing it or forwarding the frame.
    if (pp == 1 || pp == 2 || frame[5] != 0xFF)
        return VISCA_REPLY_COMPLETION_ONLY;
    net_image_write_lines(frame, 6);
    net_image_exposure_mode_set(pp);
    krv_save_exposure_mode(pp);
    return VISCA_REPLY_COMPLETION_ONLY;
}

// Sets the iris mode, the parameter base and the image service together. It neither checks the
// mode nor forwards a frame; both are left to the caller.
void net_image_exposure_mode_set(uint8_t mode)
{
    // Manual and iris priority take the iris away from automatic control; every other mode gives
    // it back. This is done before the AE mode itself is switched.
    if (mode == AE_MANUAL || mode == AE_IRIS) {
        iris_mode(0);
    } else {
        iris_mode(1);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "IRIS_AUTO\n");
    }
    set_krv_exposure_exposure_mode(mode);
    krv_set_exposure_mode(mode, get_iav_fd());
    // Gives the new mode 100 ms before returning, so the completion from
    // net_visca_exposure_mode_func follows that wait.
    usleep(100 * 1000);
}

// 81 09 04 39 FF: the AE mode of the parameter base.
int net_visca_exposure_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_value(content, get_krv_exposure_exposure_mode());
}

// 81 01 04 23 pp FF: 0 off, 1 50 Hz, 2 60 Hz.
int net_visca_exposure_antiflicker_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[4];
    // pp is unsigned, so one upper bound covers the whole valid range 0..2.
    if (pp > 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    set_krv_exposure_antiflicker(pp);
    if (krv_set_anti_flicker(pp) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_anti_flicker error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    // The controllers are told after the image service has accepted the value, so they do not see
    // a setting that failed.
    net_image_write_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_exposure_antiflicker_query_func(uint8_t *, net_reply_content_t *content)
{
    int v = krv_get_anti_flicker();
    // A negative reading means an error, and is refused here before answer_value would narrow it
    // to a byte.
    if (v < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_get_anti_flicker error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return answer_value(content, v);
}

// 81 01 04 2C pp FF: the gain limit as received (the image service keeps 1..15).
int net_visca_exposure_gain_limit_func(uint8_t *frame, net_reply_content_t *)
{
    // In manual mode the command is refused before the frame is forwarded or anything is stored.
    if (!ae_not_manual())
        return VISCA_REPLY_NOT_EXECUTABLE;
    net_image_write_lines(frame, 6);
    set_krv_exposure_gain_limit(frame[4]);
    if (krv_set_sensor_gain_max(frame[4]) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_sensor_gain_max error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_exposure_gain_limit_rel_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kGainLimitStep, kGainLimitRel);
}

int net_visca_exposure_gain_limit_query_func(uint8_t *, net_reply_content_t *content)
{
    // Reports the limit held by the image service, whereas a relative step begins from the
    // parameter base.
    return answer_value(content, krv_get_sensor_gain_max());
}

int net_visca_me_gain_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kGainStep, kGain);
}

// 81 01 04 4C 00 00 0p 0q FF: 16 and above are refused, not capped.
int net_visca_me_gain_to_func(uint8_t *frame, net_reply_content_t *)
{
    // Tested ahead of the runner, so a refused gain is neither stored, applied nor forwarded. 00
    // 0F is 15 and passes; 01 00 is 16 and is refused.
    if (net_image_direct_value(frame) > 15) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "over max gain value!!!\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return net_image_run_direct(frame, kGainTo);
}

int net_visca_me_gain_to_ext_func(uint8_t *frame, net_reply_content_t *)
{
    // The same limit as the plain direct gain, tested here because both rows go through the shared
    // runner.
    if (net_image_direct_value(frame) > 15) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "over max gain value!!!\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return net_image_run_direct(frame, kGainToExt);
}

// A gain the image service cannot read (-1) answers 0F 0F.
int net_visca_me_gain_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_nibbles(content, krv_get_sensor_gain());
}

// 81 01 04 0B pp FF: forwarded before the step code or the AE mode is looked at.
int net_visca_iris_func(uint8_t *frame, net_reply_content_t *)
{
    net_image_write_lines(frame, 6);
    return net_image_run_step(frame, kIrisStep, kIris);
}

int net_visca_iris_to_func(uint8_t *frame, net_reply_content_t *)
{
    // The direct form is nine bytes long, against six for a step. It is forwarded here because the
    // kIrisTo row does nothing but apply.
    net_image_write_lines(frame, 9);
    return net_image_run_direct(frame, kIrisTo);
}

// In manual and iris priority the camera sets the iris itself; otherwise the autofocus
// program reports where the auto iris stands.
int net_visca_iris_query_func(uint8_t *, net_reply_content_t *content)
{
    int mode = krv_get_exposure_mode();
    if (mode == AE_MANUAL || mode == AE_IRIS)
        return answer_nibbles(content, get_cam_iris());
    // The position is asked for and arrives separately, so the handler waits 100 ms before reading
    // it. Without the wait the answer could be an earlier position.
    send_for_iris_number();
    usleep(100 * 1000);
    return answer_nibbles(content, get_lens_iris_value());
}

int net_visca_bright_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kBrightStep, kBright);
}

int net_visca_bright_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kBrightTo);
}

int net_visca_bright_to_ext_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kBrightToExt);
}

int net_visca_bright_query_func(uint8_t *, net_reply_content_t *content)
{
    // Reads the shared exposure level, the same source as the compensation inquiry, so both give
    // the same number.
    return answer_nibbles(content, krv_get_exposure_level());
}

int net_visca_shutter_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kShutterStep, kShutter);
}

int net_visca_shutter_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kShutterTo);
}

int net_visca_shutter_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_nibbles(content, krv_get_shutter_time());
}

// 81 01 04 3E pp FF: 02 on, 03 off; forwarded before the code is checked.
int net_visca_exposure_com_mode_func(uint8_t *frame, net_reply_content_t *)
{
    net_image_write_lines(frame, 6);
    uint8_t pp = frame[4];
    if (pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    krv_set_expcomp_mode(pp);
    set_krv_exposure_expcomp_swith(pp);
    // Switching compensation either on or off puts the level back to 7, the middle of its 0..14
    // range.
    krv_set_exposure_level(7);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_exposure_com_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_value(content, krv_get_expcomp_mode());
}

int net_visca_exposure_com_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kExpCompStep, kExpComp);
}

int net_visca_exposure_com_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kExpCompTo);
}

int net_visca_exposure_com_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_nibbles(content, krv_get_exposure_level());
}

// 81 01 04 33 pp FF: 02 on, 03 off; forwarded before the code is checked.
int net_visca_backlight_func(uint8_t *frame, net_reply_content_t *)
{
    net_image_write_lines(frame, 6);
    // Forwarding belongs to this handler; net_image_backlight_set leaves it out, so another caller
    // has to forward for itself.
    return net_image_backlight_set(frame[4]);
}

int net_image_backlight_set(uint8_t pp)
{
    if (pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    // The raw code 02 or 03 is stored, which lets the inquiry return it unchanged. The image
    // service gets a plain 1 or 0 instead.
    set_krv_exposure_backlight(pp);
    if (krv_set_backlight(pp == 0x02) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "mw_enable_backlight_compensation error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_backlight_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_value(content, get_krv_exposure_backlight());
}

// 81 0A 01 15 pp FF: the low nibble as the strength (the image service caps at 8).
int net_visca_drc_func(uint8_t *frame, net_reply_content_t *)
{
    // The high nibble is ignored, so 25 and 05 both ask for strength 5. The controllers get the
    // frame with its original byte.
    int v = frame[4] & 0x0F;
    set_krv_exposure_drc(v);
    krv_set_drcstrength(v);
    net_image_write_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_drc_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kDrcTo);
}

int net_visca_drc_to_ext_func(uint8_t *frame, net_reply_content_t *)
{
    // Takes a step code and not a strength: the new value is worked out from the stored one by
    // kDrcStepRule.
    return net_image_run_step(frame, kDrcStepRule, kDrcStep);
}

int net_visca_drc_query_func(uint8_t *, net_reply_content_t *content)
{
    // Answers from the parameter base, the same value the next relative step starts from.
    return answer_nibbles(content, get_krv_exposure_drc());
}
