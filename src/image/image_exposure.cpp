// Exposure control: AE mode, exposure level and backlight (AE target ratio), shutter and gain
// ranges, anti-flicker through the AE line, metering weights, AE lock and the exposure
// readings used by the image service's own loops.
#include "image/image_service.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/stm32_func.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Level 7 gives 1024, the neutral ratio; level 14 gives 1724 and level 17 gives 2024. The
// statistics loop computes the same step in its own formula, so both must change together.
int level_ratio(int level) { return 324 + 100 * level; }
// Gain limits in dB by menu index. They must rise, since krv_get_sensor_gain searches them as
// ranges.
const int kGainDb[16] = {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 41, 43, 45};
// Denominators of the shutter time, so larger means shorter. Entries 0 and 1 are equal in both
// tables, which is why the search in krv_get_shutter_time starts at 1.
const int kShutter60[18] = {30, 30, 60, 90, 100, 125, 180, 250, 350, 500, 725, 1000, 1500, 2000, 3000, 4000, 6000, 10000};
const int kShutter50[18] = {25, 25, 50, 75, 100, 120, 150, 250, 350, 500, 725, 1000, 1500, 2000, 3000, 4000, 6000, 10000};

const int *shutter_table(void)
{
    if (g_img.shutter_table_50hz == 1) {
        KRV_SYSLOG(LOG_INFO, SOC, "use osd_shutter_50hz_val arrary\n");
        return kShutter50;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "use osd_shutter_60hz_val arrary\n");
    return kShutter60;
}

void pause_ms(int ms) { usleep(ms * 1000); }

// What the exposure report read: the first exposure's shutter denominator and gain in dB.
struct exposure_reading {
    int denominator;
    int db;
};

// Logs the sensor's current shutter times and gains per exposure; 0, or -1 when a read fails.
int exposure_report(exposure_reading *first)
{
    // The reading is filled in only at the very end, so on failure the caller's structure is left
    // untouched.
    img_shutter_info sh{};
    if (imgflow_get_sensor_shutter_time(&sh, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_hdr_sensor_shutter_group error!\n\n");
        return -1;
    }
    img_config_info cfg{};
    if (get_img_config(&cfg, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "get_img_config error!\n\n");
        return -1;
    }
    // Keeps the loops inside the per-exposure arrays and reports at least one exposure even when
    // the configuration says 0.
    int n = cfg.exposures < 1 ? 1 : (cfg.exposures > IMG_MAX_EXPOSURES ? IMG_MAX_EXPOSURES : cfg.exposures);
    const char *kind = cfg.exposures < 2 ? "Linear" : "HDR";
    KRV_SYSLOG(LOG_INFO, SOC, "\n=== %s shutter time: ===\n\n", kind);
    for (int i = 0; i < n; i++) {
        // Times are in units of 1/512000000 second. The division rounds up: 10240000 gives 1/50
        // and 17066667 gives 1/30. A time of 0 is shown as 0 instead of dividing by it.
        int x = sh.time[i] ? (int)((512000000ull + sh.time[i] - 1) / sh.time[i]) : 0;
        KRV_SYSLOG(LOG_INFO, SOC, " Id[%d]\t 1/%d sec\n\n", i, x);
    }
    img_agc_info agc{};
    if (imgflow_get_sensor_agc(&agc, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_sensor_agc error!\n\n");
        return -1;
    }
    printf("=== %s sensor gain: ===\n", kind);
    fflush(stdout);
    for (int i = 0; i < n; i++)
        KRV_SYSLOG(LOG_INFO, SOC, " Id[%d]\t %d dB\n\n", i, agc.agc[i] >> 24);
    if (first) {
        first->denominator = image_time_to_denominator(sh.time[0]);
        // The whole dB sit in the top eight bits; the shift drops the fraction below them.
        first->db = agc.agc[0] >> 24;
    }
    return 0;
}

// Fixes gain and shutter to one value each, as the AE lock does.
int fix_exposure(int db, int x)
{
    // With the maximum equal to the minimum, auto exposure has nothing left to vary. The first
    // failure returns at once, and the limits already written stay in force.
    if (imgflow_set_sensor_agc_max(db, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_agc_max error\n\n");
        return -1;
    }
    if (imgflow_set_sensor_agc_min(db, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_agc_min error\n\n");
        return -1;
    }
    if (imgflow_set_sensor_shutter_max(x, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_shutter_max error\n\n");
        return -1;
    }
    if (imgflow_set_sensor_shutter_min(x, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_shutter_min error\n\n");
        return -1;
    }
    return 0;
}

void metering_weights(int mode, uint8_t w[IMG_AE_TILES])
{
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 12; c++) {
            uint8_t v = 0;
            // The grid has 8 rows of 12 tiles, and this is everything but its outermost ring. Mode
            // 0 weighs it evenly, mode 1 adds a centre of weight 4, mode 2 takes the lower half
            // and the remaining case the upper half.
            bool inner = r >= 1 && r <= 6 && c >= 1 && c <= 10;
            switch (mode) {
            case 0: v = inner ? 1 : 0; break;
            case 1: v = (r >= 2 && r <= 5 && c >= 3 && c <= 8) ? 4 : (inner ? 1 : 0); break;
            case 2: v = r >= 4 ? 1 : 0; break;
            default: v = r <= 3 ? 1 : 0; break;
            }
            // Row-major order: row 3, column 5 is entry 41.
            w[r * 12 + c] = v;
        }
}

// The AE enable step of the mode changes: a locked exposure only rearms the zoom compensation.
void ae_enable_step(void)
{
    if (g_img.ae_lock_flag == 1) {
        // Lets krv_ispImage_update_src_zoom_func record a new starting zoom.
        g_img.zoom_once = 0;
        KRV_SYSLOG(LOG_INFO, SOC, "ae is enable\n");
    } else {
        krv_enable_ae(1);
    }
}
} // namespace

int krv_enable_ae(int on)
{
    KRV_SYSLOG(LOG_INFO, SOC, "0-disable 1-enable ae mode:%d\n\n", on);
    if (imgflow_set_ae_status(on, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_status error!\n\n");
        return -1;
    }
    return 0;
}

int krv_set_exposure_mode(int mode, int handle)
{
    KRV_SYSLOG(LOG_INFO, SOC, "Enter ae_mode :0x%x\n\n", mode);
    bool accepted = true;
    switch (mode) {
    case 0:
        // The mode is stored before the helpers run, because they read it to choose the shutter
        // range, the level cap and whether anti-flicker applies.
        g_img.ae_mode = 0;
        ae_enable_step();
        krv_set_auto_shutter_time(g_img.shutter_index);
        krv_set_exposure_level(g_img.exposure_level);
        krv_set_brightness(g_img.brightness);
        // The stored value is one less than the parameter, which krv_set_anti_flicker subtracts
        // again.
        krv_set_anti_flicker(g_img.anti_flicker + 1);
        break;
    case 2:
        // Only marks the exposure as locked; the gain and shutter are pinned by krv_ae_lock.
        g_img.ae_mode = 2;
        if (g_img.ae_lock_flag != 1)
            g_img.ae_lock_flag = 1;
        accepted = false; // neither saved nor clearing the lock
        break;
    case 3:
        g_img.ae_mode = 3;
        // In this mode the call only stores -1 as the anti-flicker setting and returns before it
        // touches the AE line.
        krv_set_anti_flicker(0);
        // AE stays switched on in manual mode; gain and shutter are held by setting their maximum
        // and minimum to the same value.
        krv_enable_ae(1);
        krv_set_brightness(g_img.brightness);
        krv_set_sensor_gain(handle, g_img.gain_index);
        krv_set_auto_shutter_time(g_img.shutter_index);
        krv_set_saturation(g_img.saturation);
        break;
    case 10:
        g_img.ae_mode = 10;
        KRV_SYSLOG(LOG_INFO, SOC, "set shutter_time again\n\n");
        ae_enable_step();
        krv_set_exposure_level(g_img.exposure_level);
        // Turning anti-flicker off has to come before the gain limit: with a stored -1,
        // krv_set_sensor_gain_max writes the limit directly instead of rebuilding the flicker
        // lines. The fixed shutter is set last, after the AE line has been loaded.
        krv_set_anti_flicker(0);
        krv_set_sensor_gain_max(g_img.gain_max_index);
        krv_set_auto_shutter_time(g_img.shutter_index);
        break;
    case 11:
        // This first call still works under the previous mode; the one after the switch applies
        // the automatic range from the frame rate to 1/10000.
        krv_set_auto_shutter_time(g_img.shutter_index);
        pause_ms(100);
        g_img.ae_mode = 11;
        krv_set_auto_shutter_time(g_img.shutter_index);
        ae_enable_step();
        krv_set_anti_flicker(g_img.anti_flicker + 1);
        break;
    case 13:
        krv_set_auto_shutter_time(g_img.shutter_index);
        // Must precede krv_set_exposure_level, which allows levels up to 17 only in this mode and
        // otherwise cuts them to 14.
        g_img.ae_mode = 13;
        pause_ms(100);
        krv_set_auto_shutter_time(g_img.shutter_index);
        ae_enable_step();
        krv_set_exposure_level(g_img.exposure_level);
        krv_set_sensor_gain_max(g_img.gain_max_index);
        krv_set_anti_flicker(g_img.anti_flicker + 1);
        break;
    default:
        KRV_SYSLOG(LOG_INFO, SOC, "mode not support\n\n");
        accepted = false;
        break;
    }
    if (accepted) {
        krv_save_exposure_mode(mode);
        // Cleared only after the switch, because ae_enable_step must still see the lock there.
        g_img.ae_lock_flag = 0;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "AE_Mode leave%d\n\n", g_img.zoom_once.load());
    return 0;
}

int krv_set_exposure_level(int level)
{
    int max = g_img.ae_mode == 13 ? 17 : 14;
    if (level > max)
        level = max;
    if (level < 0)
        level = 0;
    // The clamped level is stored before any write to the device, so it is kept for the next mode
    // change even if a write below fails.
    g_img.exposure_level = level;
    // Backlight adds 1000 to the ratio: level 10 gives 1324 without it and 2324 with it.
    int t = level_ratio(level) + 1000;
    KRV_SYSLOG(LOG_INFO, SOC, "backlight_enable exposure_level :0x%x\n\n", t);

    int type = g_img.custom_type;
    // The later choice wins: 128 by default, then 100 for HLG or else 110 for type 7, both skipped
    // for type 1. The marker file below overrides them all with 120.
    int knee = 128;
    if (type != 1) {
        if (get_hlg_gamma_enable_value() == 1)
            knee = 100;
        else if (type == 7)
            knee = 110;
    }
    if (access(krv_path("/data/zrn_mac_flag").c_str(), F_OK) == 0) {
        knee = 120;
        KRV_SYSLOG(LOG_INFO, SOC, "ZRN knee_strength %d\n", knee);
    }
    if (imgflow_set_ae_auto_knee(knee, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_auto_knee error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "knee_strength %d\n\n", knee);
    if (imgflow_set_ae_speed(0, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_speed error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "ae_speed %d\n\n", 0);
    if (imgflow_set_ae_target_adj(2, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_target_adj error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "target_adj %d\n\n", 2);

    int ratio;
    bool backlight = g_img.backlight != 0;
    if (backlight) {
        ratio = t;
    } else {
        // With expcomp_mode 3 in mode 0 the neutral level is used, while the stored level stays as
        // the user set it.
        int used = (g_img.ae_mode == 0 && g_img.expcomp_mode == 3) ? 7 : level;
        ratio = level_ratio(used);
    }
    if (imgflow_set_ae_target_ratio(ratio, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_target_ratio error!\n\n");
        return -1;
    }
    if (backlight)
        KRV_SYSLOG(LOG_INFO, SOC, "backlight_enable exposure_level :0x%x\n\n", ratio);
    else
        KRV_SYSLOG(LOG_INFO, SOC, "backlight_disable exposure_level :0x%x\n\n", ratio);
    return 0;
}

int krv_set_backlight(int on)
{
    KRV_SYSLOG(LOG_INFO, SOC, "Enter:backlight_mode:0x%x\n\n", on);
    // Stored in every mode. Outside mode 0 nothing is written here, and the next
    // krv_set_exposure_level picks the flag up.
    g_img.backlight = on;
    int mode = g_img.ae_mode;
    if (mode != 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "backlight unfit cam_ae_mode :0x%x\n\n", mode);
        return 0;
    }
    int lvl = g_img.expcomp_mode == 3 ? 7 : (int)g_img.exposure_level;
    // At level 7 the ratio is 1024 with backlight off and 2024 with it on.
    int ratio = level_ratio(lvl) + (on ? 1000 : 0);
    if (imgflow_set_ae_target_ratio(ratio, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_target_ratio error!\n\n");
        return -1;
    }
    if (on)
        KRV_SYSLOG(LOG_INFO, SOC, "backlight_enable exposure_level :0x%x\n\n", ratio);
    else
        KRV_SYSLOG(LOG_INFO, SOC, "backlight_disable exposure_level :0x%x\n\n", ratio);
    return 0;
}

int krv_set_auto_shutter_time(int index)
{
    if (index > 17)
        index = 17;
    if (index < 0)
        index = 0;
    g_img.shutter_index = index;
    const int *table = shutter_table();
    int mode = g_img.ae_mode;
    int max, min;
    // Modes 3 and 10 fix the shutter to one table entry by giving both limits the same value.
    if (mode == 3 || mode == 10) {
        max = min = table[index];
    } else {
        // The maximum is the longest time and so the smallest denominator: one frame period, 1/30
        // at 30 fps. The shortest time is 1/10000.
        max = get_vi_fps();
        min = 10000;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "shutter time max 1/%d sec\n\n", max);
    if (imgflow_set_sensor_shutter_max(max, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_shutter_max error\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "shutter time min 1/%d sec\n\n", min);
    if (imgflow_set_sensor_shutter_min(min, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_shutter_min error\n\n");
        return -1;
    }
    return 0;
}

int krv_set_shutter_time(int, int index)
{
    int mode = g_img.ae_mode;
    // Returns before the index is stored, so a request in another mode leaves the saved shutter
    // unchanged.
    if (mode != 3 && mode != 10) {
        KRV_SYSLOG(LOG_INFO, SOC, "not in the right ae mode ,will not excute \n");
        return 0;
    }
    if (index > 17)
        index = 17;
    if (index < 0)
        index = 0;
    g_img.shutter_index = index;
    krv_set_auto_shutter_time(index);
    KRV_SYSLOG(LOG_INFO, SOC, "shutter time 1/%d sec\n\n", shutter_table()[index]);
    return 0;
}

int krv_get_shutter_time(void)
{
    int mode = g_img.ae_mode;
    // With a fixed shutter the saved index is the answer; in the other modes it is worked out from
    // the sensor's present time.
    if (mode == 3 || mode == 10)
        return g_img.shutter_index;
    img_shutter_info sh{};
    if (imgflow_get_sensor_shutter_time(&sh, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_sensor_shutter_time error\n\n");
        return -1;
    }
    const int *table = shutter_table();
    int x = image_time_to_denominator(sh.time[0]);
    KRV_SYSLOG(LOG_INFO, SOC, "len:%d\n\n", 18);
    KRV_SYSLOG(LOG_INFO, SOC, " 1/%d sec.\n\n", x);
    // Finds the entry at or just below the measured denominator: 1/110 lies between 100 and 125 in
    // the 60 Hz table and gives 4. The limit of 16 keeps i + 1 inside the table.
    for (int i = 1; i <= 16; i++)
        if (table[i] <= x && x < table[i + 1]) {
            KRV_SYSLOG(LOG_INFO, SOC, "shuuter return i:%d\n", i);
            return i;
        }
    if (x == table[17]) {
        KRV_SYSLOG(LOG_INFO, SOC, "shuuter return i:%d\n", 17);
        return 17;
    }
    // Times longer than the first entry or shorter than the last match nothing and report the
    // saved index.
    return g_img.shutter_index;
}

int krv_set_sensor_gain_max(int index)
{
    if (index > 15)
        index = 15;
    // The lowest entry, 3 dB, is not offered as an upper limit, unlike in krv_set_sensor_gain.
    if (index < 1)
        index = 1;
    // Must be stored before the anti-flicker call below, which takes the gain limit from this
    // index.
    g_img.gain_max_index = index;
    int db = kGainDb[index];
    int flicker = g_img.anti_flicker;
    // With anti-flicker active the limit is part of the AE line, so the line is rebuilt. The two
    // functions call each other, but krv_set_anti_flicker calls back only after storing a value
    // other than 0 or 1, which leads to the direct write here and ends the recursion.
    if (flicker == 0 || flicker == 1) {
        krv_set_anti_flicker(flicker + 1);
    } else if (imgflow_set_sensor_agc_max(db, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_agc_max error\n\n");
        return -1;
    }
    pause_ms(100);
    if (exposure_report(nullptr) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, SOC, "sensor_gain_max :0x%x cam_anti_flicker %d\n\n", db, g_img.anti_flicker.load());
    return 0;
}

int krv_set_sensor_gain(int, int index)
{
    if (index > 15)
        index = 15;
    if (index < 0)
        index = 0;
    // Saved in every mode, but applied only in mode 3; krv_set_exposure_mode applies it when that
    // mode is entered.
    g_img.gain_index = index;
    if (g_img.ae_mode != 3)
        return 0;
    int db = kGainDb[index];
    KRV_SYSLOG(LOG_INFO, SOC, "value :0x%x\n\n", db);
    if (imgflow_set_sensor_agc_max(db, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_agc_max error\n\n");
        return -1;
    }
    if (imgflow_set_sensor_agc_min(db, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sensor_agc_min error\n\n");
        return -1;
    }
    return 0;
}

int krv_get_sensor_gain(void)
{
    if (g_img.ae_mode == 3)
        return g_img.gain_index;
    img_agc_info agc{};
    if (imgflow_get_sensor_agc(&agc, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "mw_get_sensor_gain error\n\n");
        return -1;
    }
    int db = agc.agc[0] >> 24;
    KRV_SYSLOG(LOG_INFO, SOC, " mw_get_sensor_gain %d dB.\n\n", db);
    // Anything below the 6 dB of entry 1 reports index 1, so index 0 is returned only as a saved
    // value.
    if (db <= 5) {
        KRV_SYSLOG(LOG_INFO, SOC, "count_value < 6, return 1\n");
        return 1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "i:%d\n\n", 16);
    // Picks the entry at or just below the measured gain: 20 dB lies between 18 and 21 and gives
    // 5.
    for (int i = 1; i <= 14; i++)
        if (kGainDb[i] <= db && db < kGainDb[i + 1]) {
            KRV_SYSLOG(LOG_INFO, SOC, "gain return i:%d\n", i);
            return i;
        }
    if (db == kGainDb[15]) {
        KRV_SYSLOG(LOG_INFO, SOC, "gain return i:%d\n", 15);
        return 15;
    }
    // A gain above the last entry of 45 dB reports the saved index.
    return g_img.gain_index;
}

int krv_set_anti_flicker(int mode)
{
    // Parameter 0 turns anti-flicker off, 1 means 50 Hz and 2 means 60 Hz, stored as -1, 0 and 1.
    int f = mode - 1;
    int fps = get_vi_fps();
    KRV_SYSLOG(LOG_INFO, SOC, "Enter:anti_flicker_mode 0-50HZ 1-60HZ:0x%x, fps %d \n\n", f, fps);
    // Stored before any check, so the choice is kept in mode 3 and when a step below fails.
    g_img.anti_flicker = f;
    int gmax = kGainDb[g_img.gain_max_index];
    if (g_img.ae_mode == 3) {
        KRV_SYSLOG(LOG_INFO, SOC, "anti_flicker unfit\n\n");
        return 0;
    }
    // The current configuration is the base for the changes, so fields not set below keep their
    // values.
    img_ae_line_config cur{};
    if (imgflow_get_ae_line_config(&cur, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_line_config error\n\n");
        return -1;
    }
    if (cur.slow_shutter) {
        KRV_SYSLOG(LOG_INFO, SOC, "set anti-flicker only when slow_shutter is disabled.\n\n");
        return -1;
    }
    img_ae_line_config tuning{};
    if (imgflow_get_ae_line_from_aeb_config(&tuning, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_line_from_aeb_config error\n\n");
        return -1;
    }
    // Without anti-flicker the line from the tuning data is restored, and the user's gain limit
    // and shutter range are then applied on top of it.
    if (f != 0 && f != 1) {
        if (imgflow_set_ae_line_config(&tuning, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_line_config error\n\n");
            return -1;
        }
        krv_set_sensor_gain_max(g_img.gain_max_index);
        krv_set_auto_shutter_time(g_img.shutter_index);
        return 0;
    }
    // Times in 1/512000000 second, multiples of the lamp's half period so that each exposure takes
    // in whole light pulses: 1/100, 1/50 and 3/100 second for 50 Hz, and 1/120, 1/60 and 1/30 for
    // 60 Hz.
    static const uint32_t k50[3] = {5120000, 10240000, 15360000};
    static const uint32_t k60[3] = {4266667, 8533333, 17066667};
    uint32_t s[3];
    const uint32_t *base = f == 0 ? k50 : k60;
    // The longest step must fit in a frame. Up to 30 fps all three fit; at 50 fps, or with 60 Hz
    // light, the second is the limit. For 50 Hz light at 60 fps even 1/50 is too long, so only
    // 1/100 remains.
    if (fps <= 30) {
        s[0] = base[0], s[1] = base[1], s[2] = base[2];
    } else if (fps == 50 || f == 1) {
        s[0] = base[0], s[1] = base[1], s[2] = base[1];
    } else {
        s[0] = s[1] = s[2] = base[0];
    }
    // Along each line the shutter stands still while the gain rises from 0 dB, to 6 dB on the
    // first two and to the user's limit on the last. With gain index 10 the last line ends at 33
    // dB.
    for (int i = 0; i < 3; i++) {
        int g = i < 2 ? 6 : gmax;
        cur.line[i].start = {s[i], 0, 0};
        cur.line[i].end = {s[i], g, 0};
    }
    cur.anti_flicker_mode = f;
    cur.line_count = 3;
    cur.line_count2 = 3;
    // The overall limits are taken from the lines just built, so the two cannot disagree.
    cur.shutter_min = cur.line[0].start.shutter;
    cur.shutter_max = cur.line[2].end.shutter;
    cur.gain_max = cur.line[2].end.db;
    cur.gain_min = cur.line[1].start.db;
    pause_ms(100);
    if (imgflow_set_ae_line_config(&cur, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_line_config error\n\n");
        return -1;
    }
    // Read back so that the log below shows what the device now holds.
    if (imgflow_get_ae_line_config(&cur, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_ae_line_config error\n\n");
        return -1;
    }
    pause_ms(100);
    exposure_report(nullptr);
    KRV_SYSLOG(LOG_INFO, SOC, "#flicker_mode#current_ae_line_param.anti_flicker_mode %d\n", cur.anti_flicker_mode);
    KRV_SYSLOG(LOG_INFO, SOC, "#sensor_gain_val[sensor_gain_max_tmp] %d\n", gmax);
    return 0;
}

int krv_set_ae_metering_table(int mode)
{
    g_img.metering_mode = mode;
    img_ae_meter_config cfg{};
    // Reads the whole configuration first, so that only the mode and the weights are replaced.
    if (imgflow_get_ae_meter_config(&cfg, image_channel) < 0) {
        printf("imgflow_get_ae_meter_config error!\n");
        fflush(stdout);
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "meter mode %d\n", mode);
    // An unknown mode is logged and changes nothing on the device, though it is already stored and
    // the function still returns 0.
    if (mode >= 0 && mode <= 3) {
        cfg.mode = 3;
        metering_weights(mode, cfg.weight);
        if (imgflow_set_ae_meter_config(&cfg, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_ae_meter_config error!\n\n");
            return -1;
        }
    } else {
        KRV_SYSLOG(LOG_INFO, SOC, "Para invalid\n\n");
    }
    KRV_SYSLOG(LOG_INFO, SOC, "MW_MAX_AE_TILE_COL %d mode %d\n\n", IMG_AE_TILES, mode);
    return 0;
}

int krv_ae_lock(void)
{
    // In manual mode gain and shutter are already held at single values, so there is nothing to
    // pin.
    if (g_img.ae_mode == 3) {
        KRV_SYSLOG(LOG_INFO, SOC, "EXPOSURE IS MANUAL!\n\n");
        return 0;
    }
    exposure_reading r{};
    if (exposure_report(&r) < 0)
        return -1;
    pause_ms(200);
    // Pins gain and shutter to what AE had just reached, so the picture keeps its brightness.
    if (fix_exposure(r.db, r.denominator) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, SOC, "shutter time 1/%d sec\n", r.denominator);
    KRV_SYSLOG(LOG_INFO, SOC, "sensor_gain :0x%x\n", r.db);
    return 0;
}

void krv_ispImage_update_max_zoom_func(int zoom)
{
    g_img.max_zoom = zoom;
    KRV_SYSLOG(LOG_INFO, SOC, "max_zoom:%d\n", zoom);
}

int krv_ispImage_update_src_zoom_func(int zoom)
{
    KRV_SYSLOG(LOG_INFO, SOC, "com_gain_once_flag:%d, src_zoom:%d\n", g_img.zoom_once.load(), zoom);
    // Only the first zoom after rearming counts as the start; later calls are ignored until
    // zoom_once is 0 again.
    if (g_img.zoom_once == 0) {
        g_img.zoom_once = 1;
        g_img.src_zoom = zoom;
        KRV_SYSLOG(LOG_INFO, SOC, "src_zoom:%d\n", zoom);
    }
    return 0;
}

int krv_ispImage_update_dst_zoom_func(int zoom)
{
    KRV_SYSLOG(LOG_INFO, SOC, "com_gain_once_flag:%d, dst_zoom:%d\n", g_img.zoom_once.load(), zoom);
    // Needs a locked exposure and a recorded starting zoom, so the compensation runs once per
    // lock.
    if (g_img.ae_lock_flag != 1 || g_img.zoom_once != 1)
        return 0;
    // Set before the readings, so a failure below is not tried again until the compensation is
    // rearmed.
    g_img.zoom_once = 2;
    int max = g_img.max_zoom;
    if (zoom > max)
        zoom = max;
    g_img.dst_zoom = zoom;
    int src = g_img.src_zoom;
    // Zooming over the full range changes the gain by 6 dB: from 10 to 20 with a maximum of 30 it
    // adds 2 dB, and zooming back out subtracts. The test avoids dividing by a maximum of 0.
    int c = max == 0 ? 0 : 6 * (zoom - src) / max;
    exposure_reading r{};
    if (exposure_report(&r) < 0)
        return -1;
    pause_ms(200);
    // Only the gain is corrected; the shutter is pinned at the value just read.
    if (fix_exposure(r.db + c, r.denominator) < 0)
        return -1;
    KRV_SYSLOG(LOG_INFO, SOC, "src_zoom:%d\n", src);
    KRV_SYSLOG(LOG_INFO, SOC, "dst_zoom:%d\n", zoom);
    KRV_SYSLOG(LOG_INFO, SOC, "max_zoom:%d\n", max);
    KRV_SYSLOG(LOG_INFO, SOC, "shutter time 1/%d sec\n", r.denominator);
    KRV_SYSLOG(LOG_INFO, SOC, "sensor_gain :0x%x\n", r.db + c);
    KRV_SYSLOG(LOG_INFO, SOC, "com_gain :0x%x\n", c);
    KRV_SYSLOG(LOG_INFO, SOC, "dst_zoom:%d\n", zoom);
    return 0;
}

int get_exp_iso(void)
{
    img_agc_info agc{};
    if (imgflow_get_sensor_agc(&agc, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "mw_get_sensor_gain error\n");
        return -1;
    }
    int db = agc.agc[0] >> 24;
    // Gain of 0 dB counts as ISO 100 and every 20 dB multiplies it by ten; 6 dB gives 199 after
    // truncation.
    return (int)(100.0 * pow(10.0, db / 20.0));
}

int get_exp_max_iso(void)
{
    int32_t limit = 0;
    if (imgflow_get_sensor_agc_max(&limit, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_sensor_agc_max error\n");
        return -1;
    }
    // Counts one dB less than the limit: a limit of 31 gives 30 dB and ISO 3162.
    return (int)(100.0 * pow(10.0, (limit - 1) / 20.0));
}

int get_exp_shutter(void)
{
    img_shutter_info sh{};
    if (imgflow_get_sensor_shutter_time(&sh, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_sensor_shutter_time error\n");
        return -1;
    }
    // 512 units make a microsecond, so 10240000 gives 20000 us, or 1/50 second. The statistics
    // loop relies on this unit.
    return (int)(sh.time[0] >> 9);
}

// ISO 100 at 20000 us gives 2000. The product is formed as an int before the division, so it has
// to fit in one.
int krv_get_exposure_index(void) { return get_exp_iso() * get_exp_shutter() / 1000; }

// The HLG switch of /data/image.conf: the number of the line `hlg_enable = "N"`, or -1.
int get_hlg_gamma_enable_value(void)
{
    FILE *f = fopen(krv_path("/data/image.conf").c_str(), "r");
    if (!f) {
        KRV_SYSLOG(LOG_INFO, SOC, "open file failed\n\n");
        return -1;
    }
    char line[256];
    int value = -1;
    while (fgets(line, sizeof line, f)) {
        // The key must start the line; the first line that matches decides and the rest is not
        // read.
        if (strncmp(line, "hlg_enable", 10) != 0)
            continue;
        // Blanks in the format match any amount of white space, including none, but the quote
        // before the number is required. A line without a number reads as -1, the same as a
        // missing file.
        if (sscanf(line, "hlg_enable = \"%d\"", &value) != 1)
            value = -1;
        break;
    }
    fclose(f);
    return value;
}
