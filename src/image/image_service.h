// The image service: every image-tuning setting of the camera as one 32-bit word with its
// default, a setter that stores the value and then applies it through the image libraries,
// a getter of the stored value and, for several settings, a re-apply operation used after a
// video restart. Setters return 0, or -1 when an image-library call failed (the value stays
// stored); values above a setter's maximum are clamped.
#pragma once
#include <cstdint>

// The image channel passed to every image-library call.
extern const uint8_t image_channel;

// Product type 0..9 (customer tuning); other values -1 and unchanged.
int krv_set_aaa_custom_type(int type);
int krv_get_aaa_custom_type(void);
int krv_set_iris_table_variant(int v); // 0..1, else -1
int krv_get_iris_table_variant(void);
int krv_set_img_style(int style);
int krv_get_img_style(void);
int krv_set_expcomp_mode(int mode); // 2 on, 3 off; stored only
int krv_get_expcomp_mode(void);
int krv_set_ae_lock_flag(int v);
int krv_get_ae_lock_flag(void);
int krv_save_exposure_mode(int mode);
int krv_get_saved_exposure_mode(void);
int krv_set_wb_hold_flag(int v);
int krv_get_wb_hold_flag(void);
int krv_save_wb_mode(int mode);
int krv_get_saved_wb_mode(void);
int krv_set_shutter_table_50hz(int v);
int krv_get_shutter_table_50hz(void);

// Exposure control.
// AE modes: 0 full auto, 2 lock, 3 manual, 10 shutter priority, 11 iris priority, 13 bright.
int krv_set_exposure_mode(int mode, int handle);
int krv_get_exposure_mode(void);
int krv_enable_ae(int on);
int krv_set_exposure_level(int level);
int krv_get_exposure_level(void);
int krv_set_backlight(int on);
int krv_get_backlight(void);
int krv_set_auto_shutter_time(int index);
int krv_set_shutter_time(int handle, int index);
int krv_get_shutter_time(void); // reads the sensor outside AE modes 3 and 10
int krv_set_sensor_gain_max(int index);
int krv_get_sensor_gain_max(void);
int krv_set_sensor_gain(int handle, int index);
int krv_get_sensor_gain(void); // reads the sensor outside AE mode 3
int krv_set_anti_flicker(int mode); // 0 off, 1 50 Hz, 2 60 Hz
int krv_get_anti_flicker(void);
int krv_set_ae_metering_table(int mode);
int krv_get_ae_metering_mode(void);
int krv_ae_lock(void);
void krv_ispImage_update_max_zoom_func(int zoom);
int krv_ispImage_update_src_zoom_func(int zoom);
int krv_ispImage_update_dst_zoom_func(int zoom);

// Exposure readings of the sensor: ISO, the ISO of the gain limit, the shutter in
// microseconds, and ISO x shutter / 1000; -1 when a reading fails.
int get_exp_iso(void);
int get_exp_max_iso(void);
int get_exp_shutter(void);
int krv_get_exposure_index(void);

// Picture adjustments.
int krv_set_sharpness(int level);
int krv_get_sharpness(void);
int krv_set_mctf_strength(int strength);
int krv_get_mctf_strength(void);
int krv_set_color_space_style(int style); // 0..2
int krv_get_color_space_style(void);
int krv_set_brightness(int level);
int krv_get_brightness(void);
int krv_set_day_night_mode(int on);
int krv_get_day_night_mode(void);
int krv_freeze_func(int on);
// The HLG switch: the number of the line `hlg_enable = "N"` of /data/image.conf, or -1.
int get_hlg_gamma_enable_value(void);

// Tone curves (contrast and gamma, HLG as gamma mode 7) and DRC.
int krv_set_contrast(int level);
int krv_get_contrast(void);
int krv_set_gamma(int mode);
int krv_get_gamma(void);
int krv_set_drcstrength(int strength);
int krv_get_drcstrength(void);
int krv_reapply_drcstrength(void);
// The curves behind them, for the auto-gamma blend: 256 entries 0..1023 each.
const int32_t *krv_contrast_curve(int level); // 0..14
const int32_t *krv_gamma_curve(int mode);     // 0..5, 7; null for others

// Colour.
int krv_set_saturation(int level);
int krv_get_saturation(void);
int krv_set_color_hue(int level);
int krv_get_color_hue(void);

// White balance. Mode codes: 0 auto, 1 indoor, 2 outdoor, 3 one-push, 5 manual,
// 32 colour temperature, 129 hold the current gains.
int krv_set_white_balance_mode(int mode);
int krv_get_white_balance_mode(void);
int krv_reset_white_balance_mode(void);
int krv_set_awb_rgain_tuning(int v); // 10 neutral
int krv_set_awb_bgain_tuning(int v);
int krv_reapply_awb_rgain_tuning(void);
int krv_reapply_awb_bgain_tuning(void);
int krv_get_awb_rgain_offset(void); // stored tuning minus 10
int krv_get_awb_bgain_offset(void);
int krv_set_awb_manual_rgain(unsigned level);
int krv_set_awb_manual_bgain(unsigned level);
int krv_get_awb_manual_rgain(void);
int krv_get_awb_manual_bgain(void);
int krv_set_wb_temperature(unsigned index);
int krv_get_wb_temperature(void);
int krv_set_wbmode_onepush(void);
int krv_get_dsp_wb_gain(void);
int krv_set_dsp_wb_gain(void);
struct krv_wb_gain_t {
    uint32_t r_gain;
    uint32_t g_gain;
    uint32_t b_gain;
};
void set_awb_rgain_bgain_tuning(int b_tuning_x20, int r_tuning_x20, krv_wb_gain_t *out);
// The one-push record /data/krv_one_push_balance.dat: enable, red, green, blue (int32 LE).
int get_krv_one_push_value(int *enable, int *r_gain, int *g_gain, int *b_gain);
int set_krv_one_push(int enable, int r_gain, int g_gain, int b_gain);
int default_krv_one_push_reduction(void);

// Re-apply the stored value after a video restart (what the setter returns).
int krv_reapply_exposure_level(void);
int krv_reapply_backlight(void);
int krv_reapply_anti_flicker(void);
int krv_reapply_ae_metering_table(void);
int krv_reapply_sharpness(void);
int krv_reapply_brightness(void);
int krv_reapply_day_night_mode(void);

// Test hook: every setting back to its default.
void image_service_reset(void);
