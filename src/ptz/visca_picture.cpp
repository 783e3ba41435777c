// Colour and picture commands from the microcontroller's line (rows of the serial table) and
// their USB-side twins: white balance, one push, red and blue gain, saturation, hue, black and
// white, brightness, contrast, sharpness, the flips (the only commands that change the sensor
// mirror), gamma, freeze and 3D noise reduction. Most are setting rows for the runner the
// network commands use; a command from one controller is copied to the other. Also the
// picture state these commands keep for the camera: the image-reset flag, the freeze and the
// last white-balance mode asked for.
#include "ptz/visca_picture.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"

#include "control/communication.h"
#include "control/net_command_image.h"
#include "control/net_command_video.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "sample_parameter_base_accessor.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "video/krv_avi/krv_flip.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#define LOG_TAG "visca"

namespace {

std::atomic<int> g_image_reset_flag{0xFF};
std::atomic<int> g_freeze_state{0};
std::atomic<int> g_last_wb_mode{0};

enum { WB_AUTO = 0, WB_ONE_PUSH = 3, WB_TEMPERATURE = 32 };
enum { FLIP_ON = 2, FLIP_OFF = 3 };

// Holds the image-command lock for a scope: the white-balance mode and the direct saturation,
// brightness, contrast and sharpness commands of the microcontroller's line run under it, as
// does the autofocus statistics handling.
struct image_cmd_lock {
    image_cmd_lock() { pthread_mutex_lock(&image_cmd_mutex); }
    ~image_cmd_lock() { pthread_mutex_unlock(&image_cmd_mutex); }
    image_cmd_lock(const image_cmd_lock &) = delete;
    image_cmd_lock &operator=(const image_cmd_lock &) = delete;
};

int apply_rgain(int v) { return krv_set_awb_manual_rgain((unsigned)v); }
int apply_bgain(int v) { return krv_set_awb_manual_bgain((unsigned)v); }

// The red-gain step tells the microcontroller the new gain and leaves the record to the
// direct frame it sends back; the blue-gain step only applies.
const net_image_setting_t kRgain = {"rgain", nullptr, nullptr, 0, 255, "fa", NET_FORWARD_BUILT_MCU, 0x43, false,
                                    nullptr, apply_rgain, nullptr, nullptr};
const net_image_step_t kRgainStep = {get_krv_color_rgain, 226, 0, 255, "Para invalid", VISCA_REPLY_NONE};
const net_image_setting_t kRgainTo = {"rgain to", nullptr, nullptr, 0, 255, "sa", NET_FORWARD_RECEIVED_USB, 0, false,
                                      set_krv_color_rgain, apply_rgain, nullptr, nullptr};
const net_image_setting_t kBgain = {"bgain", nullptr, nullptr, 0, 255, "a", NET_FORWARD_RECEIVED_USB, 0, false,
                                    nullptr, apply_bgain, nullptr, nullptr};
const net_image_step_t kBgainStep = {get_krv_color_bgain, 188, 0, 255, "Para invalid", VISCA_REPLY_NONE};
const net_image_setting_t kBgainTo = {"bgain to", nullptr, nullptr, 0, 255, "sa", NET_FORWARD_RECEIVED_USB, 0, false,
                                      set_krv_color_bgain, apply_bgain, nullptr, nullptr};

// The USB side's saturation and brightness are applied as sent (the image service caps them
// at 14) and not stored; the settings-sync line carries them.
const net_image_setting_t kUsbSaturation = {"usb saturation", nullptr, nullptr, 0, 255, "af",
                                            NET_FORWARD_RECEIVED_MCU, 0, false, nullptr, krv_set_saturation,
                                            "Mode error", "saturation"};
const net_image_setting_t kHueTo = {"hue to", nullptr, nullptr, 0, 15, "saf", NET_FORWARD_RECEIVED_USB, 0, false,
                                    set_krv_color_hue, krv_set_color_hue, "Mode error", "hue"};
const net_image_setting_t kUsbHueTo = {"usb hue to", nullptr, nullptr, 0, 15, "saf", NET_FORWARD_RECEIVED_MCU, 0,
                                       false, set_krv_color_hue, krv_set_color_hue, "Mode error", "hue"};
const net_image_setting_t kBrightnessTo = {"brightness to", nullptr, nullptr, 0, 14, "saf", NET_FORWARD_RECEIVED_USB,
                                           0, false, set_krv_image_luminance, krv_set_brightness, nullptr, "bright"};
const net_image_setting_t kUsbBrightnessTo = {"usb brightness to", nullptr, nullptr, 0, 255, "af",
                                              NET_FORWARD_RECEIVED_MCU, 0, false, nullptr, krv_set_brightness,
                                              "Mode error", "bright"};

const net_image_setting_t kSharpness = {"sharpness", nullptr, nullptr, 0, 11, "fsa", NET_FORWARD_BUILT_MCU, 0x42,
                                        false, set_krv_image_sharpness, krv_set_sharpness, nullptr, "sharpness"};
const net_image_step_t kSharpnessStep = {krv_get_sharpness, 3, 0, 11, "Para invalid", VISCA_REPLY_NONE};
const net_image_setting_t kSharpnessTo = {"sharpness to", nullptr, nullptr, 0, 11, "saf", NET_FORWARD_RECEIVED_USB, 0,
                                          false, set_krv_image_sharpness, krv_set_sharpness,
                                          "krv_set_sharpness error", "sharpness"};
const net_image_setting_t kUsbSharpnessTo = {"usb sharpness to", nullptr, nullptr, 0, 11, "saf",
                                             NET_FORWARD_RECEIVED_MCU, 0, false, set_krv_image_sharpness,
                                             krv_set_sharpness, "krv_set_sharpness error", "sharpness"};

const net_image_setting_t kNoise3d = {"noise3d", nullptr, nullptr, 0, 255, "saf", NET_FORWARD_RECEIVED_USB, 0, false,
                                      set_krv_noise_reduction_nr3d, krv_set_mctf_strength,
                                      "krv_set_mctf_strength error", nullptr};

int unanswered_inquiry(void)
{
    usleep(50 * 1000);
    return VISCA_REPLY_NONE;
}

// The contrast of either controller, 0..14: stored, applied (a failure is printed and
// refused), copied to the other controller and synced.
int contrast(uint8_t *frame, int copy_target)
{
    int v = net_image_direct_value(frame);
    if (v > 14)
        v = 14;
    set_krv_image_contrast(v);
    if (krv_set_contrast(v) < 0) {
        printf("krv_set_contrast error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    PRODUCT_write(copy_target, frame, 9);
    net_image_sync("contrast", v);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The white-balance tunings re-applied after a switch to auto, one push or colour temperature.
void apply_wb_tunings(void)
{
    int r = krv_set_awb_rgain_tuning(get_krv_color_rgain_tuning());
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "RGain tuning error :%d\n", r);
    r = krv_set_awb_bgain_tuning(get_krv_color_bgain_tuning());
    if (r != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "RGain tuning error :%d\n", r);
}

void gain_to_mcu(uint8_t code, int v)
{
    uint8_t frame[9];
    net_image_direct_frame(frame, code, v);
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, sizeof frame);
}

// One mirror, horizontal or vertical: 81 01 04 61 / 66 pp FF. 00..03 are stored as given;
// 02 and 04 mirror, 03 and 05 un-mirror, and only 02 and 03 sync the web's line.
struct mirror_axis_t {
    int32_t (*store)(int32_t);
    int (*flip)(int);
    const char *sync_key;
    const char *fail_log;
    int invalid_code;
};

int mirror(const uint8_t *frame, const mirror_axis_t &axis)
{
    uint8_t pp = frame[4];
    if (pp <= 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "flip %d\n", pp);
        axis.store(pp);
    }
    int value;
    if (pp == 0x02 || pp == 0x04) {
        value = FLIP_ON;
    } else if (pp == 0x03 || pp == 0x05) {
        value = FLIP_OFF;
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Invalid para\n");
        return axis.invalid_code;
    }
    if (axis.flip(value) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", axis.fail_log);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (pp == 0x02 || pp == 0x03)
        net_image_sync(axis.sync_key, value == FLIP_ON ? 1 : 0);
    return VISCA_REPLY_ACK_COMPLETION;
}

const mirror_axis_t kHorizontal = {set_krv_image_flip_h, krv_h_flip, "mirror", "krv_h_flip error",
                                   VISCA_REPLY_ACK_COMPLETION};
const mirror_axis_t kVertical = {set_krv_image_flip_v, krv_v_flip, "flip", "krv_v_flip error",
                                 VISCA_REPLY_SYNTAX_ERROR};

} // namespace

int get_image_reset_flag(void) { return g_image_reset_flag; }
void set_image_reset_flag(int flag) { g_image_reset_flag = flag & 0xFF; }

int get_freeze_state(void) { return g_freeze_state; }
int set_freeze_state(int state)
{
    g_freeze_state = state;
    return 0;
}

int get_last_wb_mode(void) { return g_last_wb_mode; }

void visca_picture_test_reset(void)
{
    g_image_reset_flag = 0xFF;
    g_freeze_state = 0;
    g_last_wb_mode = 0;
}

// 81 01 04 35 pp FF: every mode goes to the image service (also 129 and 130); the record
// takes it first.
int visca_wb_mode_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    g_last_wb_mode = pp;
    image_cmd_lock hold;
    set_krv_color_wb_mode(pp);
    if (krv_set_white_balance_mode(pp) == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (pp == WB_AUTO || pp == WB_ONE_PUSH || pp == WB_TEMPERATURE)
        apply_wb_tunings();
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The USB side's white-balance mode is the microcontroller's business; it is only logged.
int visca_usb_wb_mode_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: usb wb mode %d\n", frame[4]);
    return VISCA_REPLY_NONE;
}

int visca_wb_mode_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 10 05 FF: measures the grey card in front of the lens (about 5.5 s), then tells
// the microcontroller the new red and blue gains and records them.
int visca_wb_one_push_func(uint8_t *, uint32_t, int)
{
    if (krv_set_wbmode_onepush() < 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_set_wbmode_onepush error\n");
    int r = krv_get_awb_manual_rgain();
    int b = krv_get_awb_manual_bgain();
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "rgain= %d,bgain= %d\n", r, b);
    gain_to_mcu(0x43, r);
    set_krv_color_rgain(r);
    gain_to_mcu(0x44, b);
    set_krv_color_bgain(b);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 03 pp FF: reset 226; an unknown step is not answered.
int visca_rg_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kRgainStep, kRgain);
}

int visca_rg_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kRgainTo);
}

int visca_rg_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 04 pp FF: reset 188; an unknown step is not answered.
int visca_bg_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kBgainStep, kBgain);
}

int visca_bg_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kBgainTo);
}

int visca_bg_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 49 xx xx 0p 0q FF: 0..14. The USB side and the web learn the value also when the
// image service refuses it.
int visca_color_gain_to_func(uint8_t *frame, uint32_t, int)
{
    int v = net_image_direct_value(frame);
    if (v > 14)
        v = 14;
    image_cmd_lock hold;
    set_krv_color_saturation(v);
    int r = krv_set_saturation(v);
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 9);
    net_image_sync("saturation", v);
    if (r == -1) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_usb_color_gain_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kUsbSaturation);
}

// 81 01 04 4F xx xx 0p 0q FF: 0..15 (the image service applies at most 14).
int visca_hue_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kHueTo);
}

int visca_usb_hue_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kUsbHueTo);
}

int visca_hue_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Hue query\n");
    return VISCA_REPLY_NONE;
}

int visca_black_white_mode_func(uint8_t *frame, uint32_t, int)
{
    return net_image_black_white_set(frame[4]);
}

int visca_black_white_query_func(uint8_t *, uint32_t, int)
{
    KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "black white mode %d\n", get_krv_image_blackwhite_mode());
    return VISCA_REPLY_NONE;
}

// 81 01 04 A1 xx xx 0p 0q FF: the picture brightness 0..14 ("bright" in image.conf).
int visca_brightness_to_func(uint8_t *frame, uint32_t, int)
{
    image_cmd_lock hold;
    return net_image_run_direct(frame, kBrightnessTo);
}

int visca_usb_brightness_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kUsbBrightnessTo);
}

int visca_contrast_to_func(uint8_t *frame, uint32_t, int)
{
    image_cmd_lock hold;
    return contrast(frame, PRODUCT_TARGET_USB);
}

int visca_usb_contrast_to_func(uint8_t *frame, uint32_t, int)
{
    return contrast(frame, PRODUCT_TARGET_STM32);
}

// 81 01 04 02 pp FF: reset 3, 0..11; the microcontroller is told the new value. An unknown
// step is not answered.
int visca_sharpness_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_step(frame, kSharpnessStep, kSharpness);
}

// 81 01 04 42 xx xx xx vv FF: the microcontroller sends the value whole in byte 7.
int visca_sharpness_to_func(uint8_t *frame, uint32_t, int)
{
    int v = frame[7] > 11 ? 11 : frame[7];
    image_cmd_lock hold;
    return net_image_run_setting(frame, 9, kSharpnessTo, v);
}

int visca_usb_sharpness_to_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_direct(frame, kUsbSharpnessTo);
}

int visca_sharpness_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 05 pp FF: auto (02) records the top sharpness 11; manual (03) brings the
// microcontroller's and the web's sharpness back to 6. The live sharpness stays.
int visca_sharpness_mode_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp == 0x02) {
        set_krv_image_sharpness(11);
        net_image_sync("sharpness", 11);
    } else if (pp == 0x03) {
        uint8_t sharpness[9];
        net_image_direct_frame(sharpness, 0x42, 6);
        PRODUCT_write(PRODUCT_TARGET_STM32, sharpness, sizeof sharpness);
        net_image_flush_mcu();
        net_image_sync("sharpness", 6);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    return VISCA_REPLY_ACK_COMPLETION;
}

int visca_flip_h_func(uint8_t *frame, uint32_t, int) { return mirror(frame, kHorizontal); }
int visca_flip_v_func(uint8_t *frame, uint32_t, int) { return mirror(frame, kVertical); }
int visca_flip_h_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }
int visca_flip_v_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

// 81 01 04 A4 pp FF: bit 0 the horizontal mirror, bit 1 the vertical one. The web's lines
// follow: "flip" (vertical) first, "mirror" (horizontal) 100 ms later.
int visca_flip_hv_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp > 3) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Invalid para\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    int h = pp & 0x01 ? FLIP_ON : FLIP_OFF;
    int v = pp & 0x02 ? FLIP_ON : FLIP_OFF;
    if (krv_h_flip(h) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_h_flip error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    if (krv_v_flip(v) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_v_flip error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_krv_image_flip_h(h);
    set_krv_image_flip_v(v);
    net_image_sync("flip", v == FLIP_ON ? 1 : 0);
    usleep(100 * 1000);
    net_image_sync("mirror", h == FLIP_ON ? 1 : 0);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 5B pp FF: the USB side learns it first, also when a running image reset keeps the
// pipeline from restarting.
int visca_gamma_to_func(uint8_t *frame, uint32_t, int)
{
    PRODUCT_write(PRODUCT_TARGET_USB, frame, 6);
    net_image_gamma_set(frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The USB side's gamma is only passed to the microcontroller, which sends it back.
int visca_usb_gamma_to_func(uint8_t *frame, uint32_t, int)
{
    PRODUCT_write(PRODUCT_TARGET_STM32, frame, 6);
    return VISCA_REPLY_NONE;
}

int visca_gamma_query_func(uint8_t *, uint32_t, int) { return VISCA_REPLY_SYNTAX_ERROR; }

int visca_nop_0b0118_func(uint8_t *, uint32_t, int) { return VISCA_REPLY_ACK_COMPLETION; }

// 81 01 04 62 pp FF: 02 freeze, 03 live. A change (or a failure) is also the answer a network
// freeze command waits for.
int visca_freeze_func(uint8_t *frame, uint32_t, int)
{
    uint8_t pp = frame[4];
    if (pp != 0x02 && pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para error, cmd[4]:%d\n", pp);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    int state = pp == 0x02 ? 1 : 0;
    if (state == get_freeze_state()) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "the same as latest enable:%d\n", state);
        return VISCA_REPLY_ACK_COMPLETION;
    }
    if (krv_freeze_func(state) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "error, freeze failed!!!!\n");
        arm_send_freeze_to_net_func(VISCA_REPLY_NOT_EXECUTABLE);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_freeze_state(state);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "freeze:%d\n", state);
    arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION);
    return VISCA_REPLY_ACK_COMPLETION;
}

// 81 01 04 54 pp FF: as received (the image service caps at 11); stored before it is applied.
int visca_noise3d_func(uint8_t *frame, uint32_t, int)
{
    return net_image_run_setting(frame, 6, kNoise3d, frame[4]);
}

int visca_noise3d_query_func(uint8_t *, uint32_t, int) { return unanswered_inquiry(); }

int visca_dynamic_func(uint8_t *frame, uint32_t, int)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: Dynamic:%d\n", frame[4]);
    return VISCA_REPLY_ACK_COMPLETION;
}
