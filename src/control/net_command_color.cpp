// Colour and picture handlers of the network table: white balance, red and blue gain,
// saturation, hue, black and white, brightness, contrast, sharpness, flips, gamma (with its
// video restart), colour matrix and style, 3D noise reduction, and their inquiries. Settings
// are rows of data run by the shared setting runner; the flips, the colour matrix and the
// one-push trigger are only relayed to the controllers.
#include "control/net_command_handlers.h"
#include "control/net_command_image.h"
#include "control/net_video_restart.h"

#include "control/net_command_lens.h"
#include "image/image_service.h"
#include "krv_log.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_avi/krv_flip.h"

#include <cstdio>

#define LOG_TAG "net_visca"

namespace {

// WB_ONE_PUSH is compared with the live white balance mode. GAMMA_HLG sits directly above the
// standard curves 0 to 6, so gamma_needs_restart can tell the two groups apart by value.
enum { WB_ONE_PUSH = 3, GAMMA_HLG = 7 };

// The cast lets the unsigned setter stand in a setting row as a function of one int. A negative
// value would wrap to a huge one, so the value has to be within the row's 0 to 255 before it gets
// here.
int apply_rgain(int v) { return krv_set_awb_manual_rgain((unsigned)v); }
int apply_bgain(int v) { return krv_set_awb_manual_bgain((unsigned)v); }
int read_rgain(void) { return krv_get_awb_manual_rgain(); }
int read_bgain(void) { return krv_get_awb_manual_bgain(); }
int read_saturation(void)
{
    // A live value above 14 counts as 14, the top of the saturation rows, so a step starts inside
    // its range: a live 15 is stepped from 14. The inquiry reads the live value without this cap.
    int v = krv_get_saturation();
    return v > 14 ? 14 : v;
}
// Steps start from the stored hue, not the applied one. With 15 stored the service applies 14, so
// starting from the applied value would put the next step one too low.
int read_hue(void) { return get_krv_color_hue(); }
// Brightness steps also start from the parameter base, while the inquiry answers with the live
// value of the image service.
int read_luminance(void) { return get_krv_image_luminance(); }

// Red gain: forward, store, apply; a failed apply of the step answers 5.
const net_image_setting_t kRgain = {"rgain", nullptr, nullptr, 0, 255, "fsa", NET_FORWARD_BUILT, 0x43, false,
                                    set_krv_color_rgain, apply_rgain, "Mode error", nullptr};
// The limits repeat the 0 to 255 of kRgain and have to change together with it. The last field is
// the reply to an unknown step: not executable for the two gains, a syntax error for saturation,
// hue, brightness and contrast.
const net_image_step_t kRgainStep = {read_rgain, 61, 0, 255, "Para invalid", VISCA_REPLY_NOT_EXECUTABLE};
// The direct form passes on the received frame, which already holds the value. The step form has a
// frame built with 0x43 instead, because a step command does not carry the resulting gain.
const net_image_setting_t kRgainTo = {"rgain to", nullptr, nullptr, 0, 255, "fsa", NET_FORWARD_RECEIVED, 0, false,
                                      set_krv_color_rgain, apply_rgain, nullptr, nullptr};
const net_image_setting_t kBgain = {"bgain", nullptr, nullptr, 0, 255, "fsa", NET_FORWARD_BUILT, 0x44, false,
                                    set_krv_color_bgain, apply_bgain, nullptr, nullptr};
const net_image_step_t kBgainStep = {read_bgain, 67, 0, 255, "Para invalid", VISCA_REPLY_NOT_EXECUTABLE};
const net_image_setting_t kBgainTo = {"bgain to", nullptr, nullptr, 0, 255, "fsa", NET_FORWARD_RECEIVED, 0, false,
                                      set_krv_color_bgain, apply_bgain, nullptr, nullptr};

// The letters give the order of the work. As "fsa" means forward, store, apply, "asf" here applies
// first, then stores, and forwards last.
const net_image_setting_t kSaturation = {"saturation", nullptr, nullptr, 0, 14, "asf", NET_FORWARD_BUILT, 0x49, true,
                                         set_krv_color_saturation, krv_set_saturation, "krv_set_saturation error",
                                         "saturation", krv_get_saturation};
const net_image_step_t kSaturationStep = {read_saturation, -1, 0, 14, "sat para invalid", VISCA_REPLY_SYNTAX_ERROR};
// "fas" forwards the received frame first, then applies and stores. The step row above forwards
// last, so the two forms of one setting do not share an order.
const net_image_setting_t kSaturationTo = {"saturation to", nullptr, nullptr, 0, 14, "fas", NET_FORWARD_RECEIVED, 0,
                                           true, set_krv_color_saturation, krv_set_saturation,
                                           "krv_set_saturation error", "saturation", krv_get_saturation};

// The hue is stored and synced up to 15; the image service caps what it applies at 14.
const net_image_setting_t kHue = {"hue", nullptr, nullptr, 0, 15, "asf", NET_FORWARD_BUILT, 0x4F, true,
                                  set_krv_color_hue, krv_set_color_hue, "krv_set_color_hue eroor", "hue", krv_get_color_hue};
// The top is 15 to match the stored range of kHue. With 14 here, a step could not reach the
// highest hue that the direct command accepts.
const net_image_step_t kHueStep = {read_hue, -1, 0, 15, "hue para invalid", VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kHueTo = {"hue to", nullptr, nullptr, 0, 15, "fsa", NET_FORWARD_RECEIVED, 0, true,
                                    set_krv_color_hue, krv_set_color_hue, "krv_set_color_hue eroor", "hue", krv_get_color_hue};

// The picture brightness is "bright" in image.conf and luminance in the parameter base.
const net_image_setting_t kBrightness = {"brightness", nullptr, nullptr, 0, 14, "saf", NET_FORWARD_BUILT, 0xA1, true,
                                         set_krv_image_luminance, krv_set_brightness, nullptr, "bright",
                                         krv_get_brightness};
// The start value comes from the parameter base through read_luminance, so a step builds on the
// last stored brightness.
const net_image_step_t kBrightnessStep = {read_luminance, -1, 0, 14, "brightness para invalid",
                                          VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kBrightnessTo = {"brightness to", nullptr, nullptr, 0, 14, "fsa", NET_FORWARD_RECEIVED, 0,
                                           true, set_krv_image_luminance, krv_set_brightness, nullptr, "bright",
                                           krv_get_brightness};

// "saf" stores, applies, then forwards the built frame. The direct row kContrastTo forwards first.
const net_image_setting_t kContrast = {"contrast", nullptr, nullptr, 0, 14, "saf", NET_FORWARD_BUILT, 0xA2, true,
                                       set_krv_image_contrast, krv_set_contrast, "krv_set_contrast error",
                                       "contrast", krv_get_contrast};
// Unlike brightness and hue, a contrast step starts from the live value of the image service.
const net_image_step_t kContrastStep = {krv_get_contrast, -1, 0, 14, "contrast para invalid",
                                        VISCA_REPLY_SYNTAX_ERROR};
const net_image_setting_t kContrastTo = {"contrast to", nullptr, nullptr, 0, 14, "fsa", NET_FORWARD_RECEIVED, 0, true,
                                         set_krv_image_contrast, krv_set_contrast, "krv_set_contrast error",
                                         "contrast", krv_get_contrast};

// An unknown sharpness step is not answered at all.
const net_image_setting_t kSharpness = {"sharpness", nullptr, nullptr, 0, 11, "fsa", NET_FORWARD_BUILT, 0x42, false,
                                        set_krv_image_sharpness, krv_set_sharpness, nullptr, "sharpness"};
// The start value is the live sharpness. VISCA_REPLY_NONE is what leaves an unknown step without
// an answer; another code here would be sent to the requester.
const net_image_step_t kSharpnessStep = {krv_get_sharpness, 6, 0, 11, "Para invalid", VISCA_REPLY_NONE};
const net_image_setting_t kSharpnessTo = {"sharpness to", nullptr, nullptr, 0, 11, "fsa", NET_FORWARD_RECEIVED, 0,
                                          true, set_krv_image_sharpness, krv_set_sharpness,
                                          "krv_set_sharpness error", "sharpness"};

// One row is enough because the command carries its value directly. The range 0 to 255 covers the
// whole byte, so no value taken from the frame lies outside it.
const net_image_setting_t kNoise3d = {"noise3d", nullptr, nullptr, 0, 255, "saf", NET_FORWARD_RECEIVED, 0, false,
                                      set_krv_noise_reduction_nr3d, krv_set_mctf_strength,
                                      "krv_set_mctf_strength error", nullptr};

int answer_value(net_reply_content_t *content, int v)
{
    // The reply is sent here through the requester's context. The handler then returns
    // VISCA_REPLY_NONE so that the interpreter does not answer the same frame a second time.
    net_value_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

int answer_nibbles(net_reply_content_t *content, int v)
{
    // Used for the gains, which go up to 255, and for brightness and contrast. The cast keeps the
    // low byte only.
    net_nibble_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

int answer_low_nibble(net_reply_content_t *content, int v)
{
    // For settings that fit in four bits: saturation up to 14, hue up to 15, sharpness up to 11. A
    // setting with a larger range needs answer_nibbles.
    net_low_nibble_reply(content, (uint8_t)v);
    return VISCA_REPLY_NONE;
}

// The sensor mirror: h and v each 1 when mirrored; false when it cannot be read.
bool flip_state(int *h, int *v)
{
    // After a negative result h and v do not describe the sensor, so the callers answer not
    // executable instead of a mirror state.
    if (krv_get_flip_state(h, v) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "get_krv_h_vflip error\n");
        return false;
    }
    return true;
}

// Flip commands only relay: the microcontroller sends them back on its line, where the serial
// handlers set the sensor mirror.
int relay(const uint8_t *frame, bool flush)
{
    // The completion is answered as soon as the frame is passed on. The mirror changes later, when
    // the frame comes back, so an inquiry sent at once may still report the old state.
    net_image_write_lines(frame, 6);
    if (flush)
        net_image_flush_mcu();
    return VISCA_REPLY_ACK_COMPLETION;
}

// Whether gamma pp needs the pipeline restarted: switching between HLG and a standard curve does.
bool gamma_needs_restart(uint8_t pp)
{
    // Compares pp with the curve in force, so it has to run before the new gamma is set. With HLG
    // on, pp 2 gives true and pp 7 gives false; with HLG off it is the other way round.
    bool hlg_on = get_hlg_gamma_enable_value() == 1;
    if (pp <= 6) {
        if (hlg_on)
            return true;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current gamma is default, break\n");
        return false;
    }
    if (pp == GAMMA_HLG) {
        if (!hlg_on)
            return true;
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "current gamma is HLG, break\n");
        return false;
    }
    // An unknown value such as 9 only means no restart here. net_image_gamma_set still applies and
    // stores it.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gamma %d not found!\n", pp);
    return false;
}

} // namespace

// 81 01 04 35 pp FF. 0x81 and 0x82 are answered and change nothing.
int net_visca_wb_mode_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[4];
    if (pp == 0x81 || pp == 0x82)
        return VISCA_REPLY_ACK_COMPLETION;
    // The image service decides which modes exist. A refused mode returns before the store, the
    // relay and the save, so the old mode stays in all of them.
    if (krv_set_white_balance_mode(pp) < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mode error, no support wb_mode=%d\n", pp);
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_krv_color_wb_mode(pp);
    net_image_write_lines(frame, 6);
    krv_save_wb_mode(pp);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_wb_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_value(content, krv_get_white_balance_mode());
}

// 81 01 04 10 05 FF: relayed in one-push white balance only; the microcontroller triggers it.
int net_visca_wb_one_push_func(uint8_t *frame, net_reply_content_t *)
{
    // The live mode is checked, not the stored one. In another mode the frame goes no further and
    // the requester gets not executable.
    if (krv_get_white_balance_mode() != WB_ONE_PUSH) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "krv_get_white_balance_mode() != ONE_PUSH_WHITE_BALANCE\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    net_image_write_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// The step row supplies the start value and limits, and the setting row says how the result is
// forwarded, stored and applied. The other step handlers pair their rows in the same way.
int net_visca_rg_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_step(frame, kRgainStep, kRgain); }
int net_visca_rg_to_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_direct(frame, kRgainTo); }
int net_visca_rg_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_nibbles(content, krv_get_awb_manual_rgain());
}

int net_visca_bg_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_step(frame, kBgainStep, kBgain); }
int net_visca_bg_to_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_direct(frame, kBgainTo); }
int net_visca_bg_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_nibbles(content, krv_get_awb_manual_bgain());
}

int net_color_gain_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kSaturationStep, kSaturation);
}
int net_color_gain_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kSaturationTo);
}
int net_color_gain_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_low_nibble(content, krv_get_saturation());
}

int net_hue_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_step(frame, kHueStep, kHue); }
int net_hue_to_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_direct(frame, kHueTo); }
// Answers the stored hue, so 15 reads back as 15 although the picture uses 14.
int net_hue_query_func(uint8_t *, net_reply_content_t *content) { return answer_low_nibble(content, get_krv_color_hue()); }

int net_brightness_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kBrightnessStep, kBrightness);
}
int net_brightness_to_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_direct(frame, kBrightnessTo);
}
int net_brightness_query_func(uint8_t *, net_reply_content_t *content)
{
    // Reads the live brightness, whereas a step starts from the stored luminance. The two can
    // differ if the service holds another value than the parameter base.
    return answer_nibbles(content, krv_get_brightness());
}

int net_contrast_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kContrastStep, kContrast);
}
int net_contrast_to_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_direct(frame, kContrastTo); }
int net_contrast_query_func(uint8_t *, net_reply_content_t *content) { return answer_nibbles(content, krv_get_contrast()); }

int net_sharpness_func(uint8_t *frame, net_reply_content_t *)
{
    return net_image_run_step(frame, kSharpnessStep, kSharpness);
}
int net_sharpness_to_func(uint8_t *frame, net_reply_content_t *) { return net_image_run_direct(frame, kSharpnessTo); }
int net_sharpness_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_low_nibble(content, krv_get_sharpness());
}

// 81 01 04 05 pp FF: only manual sharpness (03) exists; it brings the sharpness lines of the
// controllers and the web back to 6 without changing the live sharpness.
int net_sharpness_mode_func(uint8_t *frame, net_reply_content_t *)
{
    uint8_t pp = frame[4];
    // Automatic sharpness is refused with a syntax error, but the stored mode is still set to 3,
    // so the parameter base keeps saying manual.
    if (pp == 0x02) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not support auto sharpness mode\n");
        set_krv_image_sharpness_mode(3);
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    if (pp != 0x03) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invald\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    // Builds the nine-byte direct sharpness frame with value 6, using the same 0x42 as kSharpness.
    // The received mode frame carries no sharpness value, so it cannot be used for this.
    uint8_t sharpness[9];
    net_image_direct_frame(sharpness, 0x42, 6);
    net_image_write_lines(sharpness, sizeof sharpness);
    net_image_flush_mcu();
    net_image_sync("sharpness", 6);
    set_krv_image_sharpness_mode(3);
    // The mode frame itself follows last, after the value 6 has been written and flushed, and goes
    // to the microcontroller only.
    net_lens_write_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// A constant is enough, as manual is the one mode that net_sharpness_mode_func accepts.
int net_sharpness_mode_query_func(uint8_t *, net_reply_content_t *content) { return answer_value(content, 0x03); }

// 81 01 04 63 pp FF: 00 colour, 04 black and white.
int net_visca_black_white_mode_func(uint8_t *frame, net_reply_content_t *)
{
    // The mode is set before the relay, so a frame that is refused never reaches the controllers.
    // The setter takes only the byte and does no forwarding; a caller without a frame can use it.
    int code = net_image_black_white_set(frame[4]);
    if (code == VISCA_REPLY_ACK_COMPLETION)
        net_image_write_lines(frame, 6);
    return code;
}

int net_image_black_white_set(uint8_t pp)
{
    if (pp != 0x00 && pp != 0x04) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Para invalid\n");
        return VISCA_REPLY_SYNTAX_ERROR;
    }
    if (krv_set_day_night_mode(pp == 0x04) < 0) {
        printf("krv_set_day_night_mode error\n");
        if (pp == 0x00)
            return VISCA_REPLY_NOT_EXECUTABLE;
    }
    set_krv_image_blackwhite_mode(pp);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_black_white_mode_query_func(uint8_t *, net_reply_content_t *content)
{
    // Colour is reported as 02 although it is set with 00: after 81 01 04 63 00 FF the inquiry
    // answers 02. Black and white is 04 both ways.
    return answer_value(content, krv_get_day_night_mode() ? 0x04 : 0x02);
}

// The single flips flush the microcontroller's line after writing; the combined flip below only
// writes.
int net_visca_flip_h_func(uint8_t *frame, net_reply_content_t *) { return relay(frame, true); }
int net_visca_flip_v_func(uint8_t *frame, net_reply_content_t *) { return relay(frame, true); }
int net_visca_flip_hv_func(uint8_t *frame, net_reply_content_t *) { return relay(frame, false); }

int net_visca_flip_h_query_func(uint8_t *, net_reply_content_t *content)
{
    int h = 0, v = 0;
    if (!flip_state(&h, &v))
        return VISCA_REPLY_NOT_EXECUTABLE;
    // 02 means mirrored and 03 not mirrored, here and in the vertical inquiry.
    return answer_value(content, h == 1 ? 0x02 : 0x03);
}

int net_visca_flip_v_query_func(uint8_t *, net_reply_content_t *content)
{
    int h = 0, v = 0;
    if (!flip_state(&h, &v))
        return VISCA_REPLY_NOT_EXECUTABLE;
    return answer_value(content, v == 1 ? 0x02 : 0x03);
}

int net_visca_flip_hv_query_func(uint8_t *, net_reply_content_t *content)
{
    int h = 0, v = 0;
    if (!flip_state(&h, &v))
        return VISCA_REPLY_NOT_EXECUTABLE;
    // Bit 0 is the horizontal mirror and bit 1 the vertical one: none gives 0, horizontal 1,
    // vertical 2, both 3.
    return answer_value(content, (h == 1 ? 0x01 : 0) | (v == 1 ? 0x02 : 0));
}

// 81 01 04 5B pp FF: 0..6 standard curves, 7 HLG. Switching between HLG and a standard curve
// restarts the pipeline (not while an image reset runs); the value is applied, stored and
// synced in every case.
int net_visca_gamma_to_func(uint8_t *frame, net_reply_content_t *)
{
    // The frame is forwarded unless a needed restart was skipped during an image reset. The
    // requester gets the completion in both cases.
    if (net_image_gamma_set(frame[4]))
        net_image_write_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

bool net_image_gamma_set(uint8_t pp)
{
    // Asked before krv_set_gamma, so the answer rests on the curve that was active until now.
    // Asked afterwards, a switch to HLG could look as if nothing had changed.
    bool restart = gamma_needs_restart(pp);
    krv_set_gamma(pp);
    set_krv_image_gamma(pp);
    net_image_sync("gamma", pp);
    // The reset matters only when a restart is needed. Going from curve 0 to 3 during a reset
    // still returns true and is forwarded; going from 0 to 7 returns false, with 7 already
    // applied, stored and synced.
    if (restart && get_image_reset_flag() == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "reseting image, ignore this\n");
        return false;
    }
    // The restart comes after the value is stored and synced, and before the caller forwards the
    // frame.
    if (restart)
        net_video_gamma_restart();
    return true;
}

int net_visca_gamma_query_func(uint8_t *, net_reply_content_t *content)
{
    // Answers the stored value, so a new gamma is reported even when its restart was skipped.
    return answer_value(content, get_krv_image_gamma());
}

int net_visca_ccm_style_func(uint8_t *frame, net_reply_content_t *)
{
    // Despite the log text, nothing is set here; the frame is only passed on.
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "krv_set_ccm\n");
    net_image_write_lines(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

// Forwarded and stored, never answered.
int net_visca_image_style_func(uint8_t *frame, net_reply_content_t *)
{
    net_image_write_lines(frame, 6);
    set_krv_image_style(frame[4]);
    return VISCA_REPLY_NONE;
}

int net_visca_noise3d_func(uint8_t *frame, net_reply_content_t *)
{
    // Takes the value straight from frame[4] and gives the length 6 itself, because this short
    // frame does not have the form that net_image_run_direct handles for the other settings.
    return net_image_run_setting(frame, 6, kNoise3d, frame[4]);
}

int net_visca_noise3d_query_func(uint8_t *, net_reply_content_t *content)
{
    return answer_value(content, krv_get_mctf_strength());
}

// Relayed and not answered.
int net_visca_dynamic_func(uint8_t *frame, net_reply_content_t *)
{
    net_image_write_lines(frame, 6);
    return VISCA_REPLY_NONE;
}

// Does nothing but confirm, so a sender of this command gets a completion and not an error.
int net_visca_nop_0a0119_func(uint8_t *, net_reply_content_t *) { return VISCA_REPLY_ACK_COMPLETION; }

// 81 09 11 55 FF: the fixed four bytes 90 50 FF FF.
int net_visca_lens_type_query_func(uint8_t *, net_reply_content_t *content)
{
    const uint8_t answer[4] = {0x90, 0x50, 0xFF, 0xFF};
    // The bytes are already a finished reply, so they bypass the value helpers. VISCA_REPLY_NONE
    // then keeps a second answer from following.
    send_by_net(content, answer, sizeof answer);
    return VISCA_REPLY_NONE;
}
