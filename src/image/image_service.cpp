/*
 * Keeps the camera's image settings in the global g_img and serves the simple operations on them:
 * setters that just store, getters that return the stored word, and re-apply calls. A re-apply
 * call loads the stored value and hands it to the matching setter, so the setting takes its full
 * path to the image libraries again. Each setting is its own atomic, so one read or write is
 * whole, but two settings changed in a row can be seen half done by another thread.
 */
#include "image/image_service.h"

#include "image/image_settings.h"
#include "krv_log.h"

// External linkage comes from the extern declaration in the header included above; without it a
// const at namespace scope would be private to this source file.
const uint8_t image_channel = 0;
image_settings_t g_img;

int image_time_to_denominator(unsigned t)
{
    if (t == 0)
        return 0;
    // Adding half the divisor turns the truncating division into rounding. For t = 17066667 the
    // plain quotient would be 29, while (8533333 + 512000000) / 17066667 gives 30. Times above
    // 1024000000 round down to 0, the same answer as a zero time.
    return (int)(((uint64_t)t / 2 + 512000000ull) / t);
}

int krv_set_aaa_custom_type(int type)
{
    if (type < 0 || type > 9)
        return -1;
    g_img.custom_type = type;
    return 0;
}
int krv_get_aaa_custom_type(void) { return g_img.custom_type; }

int krv_set_iris_table_variant(int v)
{
    if (v < 0 || v > 1)
        return -1;
    g_img.iris_table_variant = v;
    return 0;
}
int krv_get_iris_table_variant(void) { return g_img.iris_table_variant; }

int krv_set_img_style(int style)
{
    g_img.img_style = style;
    KRV_SYSLOG(LOG_INFO, SOC, "cam_img_style :%d\n\n", style);
    return 0;
}
int krv_get_img_style(void) { return g_img.img_style; }

int krv_set_expcomp_mode(int mode)
{
    g_img.expcomp_mode = mode;
    return 0;
}
int krv_get_expcomp_mode(void) { return g_img.expcomp_mode; }
int krv_set_ae_lock_flag(int v)
{
    g_img.ae_lock_flag = v;
    return 0;
}
int krv_get_ae_lock_flag(void) { return g_img.ae_lock_flag; }
int krv_save_exposure_mode(int mode)
{
    // Writes saved_ae_mode and leaves ae_mode alone, so krv_get_exposure_mode still reports the
    // current mode.
    g_img.saved_ae_mode = mode;
    return 0;
}
int krv_get_saved_exposure_mode(void) { return g_img.saved_ae_mode; }
int krv_set_wb_hold_flag(int v)
{
    g_img.wb_hold_flag = v;
    return 0;
}
int krv_get_wb_hold_flag(void) { return g_img.wb_hold_flag; }
int krv_save_wb_mode(int mode)
{
    g_img.saved_wb_mode = mode;
    return 0;
}
int krv_get_saved_wb_mode(void) { return g_img.saved_wb_mode; }
int krv_set_shutter_table_50hz(int v)
{
    g_img.shutter_table_50hz = v;
    return 0;
}
int krv_get_shutter_table_50hz(void) { return g_img.shutter_table_50hz; }

int krv_get_exposure_mode(void) { return g_img.ae_mode; }
int krv_get_exposure_level(void) { return g_img.exposure_level; }
int krv_get_backlight(void) { return g_img.backlight; }
int krv_get_sensor_gain_max(void) { return g_img.gain_max_index; }
// The stored word is the mode minus 1, so the default 0 is reported as mode 1, 50 Hz.
int krv_get_anti_flicker(void) { return g_img.anti_flicker + 1; }
int krv_get_ae_metering_mode(void) { return g_img.metering_mode; }
int krv_get_sharpness(void) { return g_img.sharpness; }
int krv_get_mctf_strength(void) { return g_img.mctf_strength; }
int krv_get_color_space_style(void) { return g_img.color_style; }
int krv_get_brightness(void) { return g_img.brightness; }
int krv_get_day_night_mode(void) { return g_img.day_night; }
int krv_get_saturation(void) { return g_img.saturation; }

int krv_reapply_exposure_level(void) { return krv_set_exposure_level(g_img.exposure_level); }
int krv_reapply_backlight(void) { return krv_set_backlight(g_img.backlight); }
// The setter expects a mode, not the stored word: passing a stored 0 (50 Hz) without the + 1 would
// select mode 0, off.
int krv_reapply_anti_flicker(void) { return krv_set_anti_flicker(g_img.anti_flicker + 1); }
int krv_reapply_ae_metering_table(void) { return krv_set_ae_metering_table(g_img.metering_mode); }
int krv_reapply_sharpness(void) { return krv_set_sharpness(g_img.sharpness); }
int krv_reapply_brightness(void) { return krv_set_brightness(g_img.brightness); }
int krv_reapply_day_night_mode(void) { return krv_set_day_night_mode(g_img.day_night); }

void image_service_reset(void)
{
    // A fresh object carries the defaults from the member initialisers, so they are written down
    // in one place. Atomics can't be copy-assigned, hence one load and store per member; a new
    // setting needs its own line here or it survives the reset. Only the stored words change, and
    // no library call is made.
    image_settings_t d;
    g_img.custom_type = d.custom_type.load();
    g_img.iris_table_variant = d.iris_table_variant.load();
    g_img.img_style = d.img_style.load();
    g_img.ae_mode = d.ae_mode.load();
    g_img.expcomp_mode = d.expcomp_mode.load();
    g_img.exposure_level = d.exposure_level.load();
    g_img.backlight = d.backlight.load();
    g_img.anti_flicker = d.anti_flicker.load();
    g_img.shutter_table_50hz = d.shutter_table_50hz.load();
    g_img.shutter_index = d.shutter_index.load();
    g_img.gain_max_index = d.gain_max_index.load();
    g_img.gain_index = d.gain_index.load();
    g_img.metering_mode = d.metering_mode.load();
    g_img.ae_lock_flag = d.ae_lock_flag.load();
    g_img.saved_ae_mode = d.saved_ae_mode.load();
    g_img.sharpness = d.sharpness.load();
    g_img.mctf_strength = d.mctf_strength.load();
    g_img.color_style = d.color_style.load();
    g_img.brightness = d.brightness.load();
    g_img.day_night = d.day_night.load();
    g_img.wb_hold_flag = d.wb_hold_flag.load();
    g_img.saved_wb_mode = d.saved_wb_mode.load();
    g_img.saturation = d.saturation.load();
    g_img.contrast = d.contrast.load();
    g_img.gamma = d.gamma.load();
    g_img.drc_strength = d.drc_strength.load();
    g_img.hue = d.hue.load();
    g_img.wb_mode = d.wb_mode.load();
    g_img.wb_rr = d.wb_rr.load();
    g_img.wb_br = d.wb_br.load();
    g_img.wb_manual_r = d.wb_manual_r.load();
    g_img.wb_manual_b = d.wb_manual_b.load();
    g_img.wb_temperature = d.wb_temperature.load();
    g_img.dsp_r = d.dsp_r.load();
    g_img.dsp_b = d.dsp_b.load();
    g_img.max_zoom = d.max_zoom.load();
    g_img.src_zoom = d.src_zoom.load();
    g_img.dst_zoom = d.dst_zoom.load();
    g_img.zoom_once = d.zoom_once.load();
}
