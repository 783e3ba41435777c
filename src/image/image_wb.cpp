// White balance and colour: the white-balance mode switch, manual gains, red and blue fine
// tuning, colour temperature, the one-push measurement with its record on flash, the saving
// and restoring of the automatic gains around mode changes, and the hue.
#include "image/image_service.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/stm32_func.h"

#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
// Sixteen bytes: enable, red, green and blue as little-endian 32-bit values, written by pack and
// read by get_krv_one_push_value.
const char kOnePushFile[] = "/data/krv_one_push_balance.dat";
const int kHue[15] = {-14, -12, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 12, 14};
// Red, green and blue for mode 3 while no enabled record exists. The disabled record that
// default_krv_one_push_reduction writes has its own numbers, which one_push_gains does not use.
const int kDefaultOnePush[3] = {2226, 1024, 2249};

void wait_ms(unsigned ms) { usleep(ms * 1000); }

// A Q10 factor: offset 0 is 1024, a gain of 1, and each step adds 20, about 2 percent. Offset 5
// gives 1124, which turns 2226 into 2226 * 1124 / 1024 = 2443.
int tuning_factor(int t) { return t * 20 + 1024; }

// Custom gains: method 0, 100 ms, mode 10, the gain triple. The first failing call ends it.
// `to_stdout`: some callers print the failure texts instead of logging them.
int apply_custom_gain(uint32_t r, uint32_t g, uint32_t b, bool to_stdout = false)
{
    auto fail = [&](const char *text) {
        if (to_stdout) {
            printf("%s\n", text);
            fflush(stdout);
        } else {
            KRV_SYSLOG(LOG_INFO, SOC, "%s\n", text);
        }
        return -1;
    };
    if (imgflow_set_awb_method(0, image_channel) < 0)
        return fail("imgflow_set_awb_method error!");
    wait_ms(100);
    if (imgflow_set_awb_mode(10, image_channel) < 0)
        return fail("imgflow_set_awb_mode error!");
    img_awb_gain gain{r, g, b};
    if (imgflow_set_awb_custom_gain(&gain, image_channel) < 0)
        return fail("imgflow_set_awb_custom_gain error!");
    return 0;
}

// The one-push gains with the tunings: the stored record when enabled, else the defaults.
void one_push_gains(uint32_t &r, uint32_t &g, uint32_t &b)
{
    int en = 0, rg = 0, gg = 0, bg = 0;
    int rr = g_img.wb_rr, br = g_img.wb_br;
    // A record that cannot be opened and one with enable other than 1 both lead to the defaults.
    // The record holds untuned gains, so the tuning is multiplied in here on each use.
    if (get_krv_one_push_value(&en, &rg, &gg, &bg) == 0 && en == 1) {
        KRV_SYSLOG(LOG_INFO, SOC, "one push balance cout effect\n");
        r = (uint32_t)(tuning_factor(rr) * rg / 1024);
        g = (uint32_t)gg;
        b = (uint32_t)(tuning_factor(br) * bg / 1024);
    } else {
        r = (uint32_t)(tuning_factor(rr) * kDefaultOnePush[0] / 1024);
        g = 1024;
        b = (uint32_t)(tuning_factor(br) * kDefaultOnePush[2] / 1024);
    }
}

int awb_speed_for_fps(int fps)
{
    switch (fps) {
    case 30: return 128;
    case 60: return 32;
    case 25: return 140;
    default: return 48;
    }
}

// Fine tuning in one colour; `red` selects the red setter, the blue one mirrors it.
int set_tuning(int v, bool red)
{
    // The level v is centred on 10, and the offset v - 10 is kept whatever the mode, so a tuning
    // set in a mode that does not use it counts after a later switch.
    if (red)
        g_img.wb_rr = v - 10;
    else
        g_img.wb_br = v - 10;
    // 128 is the neutral ratio and each step is worth 3: v = 15 gives 15 * 3 - 30 + 128 = 143.
    int mine = v * 3 - 30 + 128;
    if (mine > 255)
        mine = 255;
    int other = ((red ? g_img.wb_br.load() : g_img.wb_rr.load()) * 3 + 128) & 0xFF;
    int mode = g_img.wb_mode;
    KRV_SYSLOG(LOG_INFO, SOC, "white_balance_mode,cam_rr,cam_br %d, %d, %d\n", mode, g_img.wb_rr.load(),
               g_img.wb_br.load());
    if (mode == 0) {
        uint8_t ratio[2];
        ratio[0] = (uint8_t)(red ? mine : other);
        ratio[1] = (uint8_t)(red ? other : mine);
        if (imgflow_set_wb_property_ratio(ratio, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_wb_property_ratio error!\n");
            return -1;
        }
        return 0;
    }
    if (mode == 32) {
        krv_wb_gain_t g{};
        // Blue comes first in this parameter list.
        set_awb_rgain_bgain_tuning(g_img.wb_br * 20, g_img.wb_rr * 20, &g);
        return apply_custom_gain(g.r_gain, g.g_gain, g.b_gain);
    }
    if (mode == 3) {
        uint32_t r, g, b;
        one_push_gains(r, g, b);
        KRV_SYSLOG(LOG_INFO, SOC, "Current WB gain is %d, %d, %d\n", (int)r, (int)g, (int)b);
        return apply_custom_gain(r, g, b);
    }
    return 0;
}

int set_manual(unsigned level, bool red)
{
    if (level > 255)
        level = 255;
    if (red)
        g_img.wb_manual_r = (int)level;
    else
        g_img.wb_manual_b = (int)level;
    int mode = g_img.wb_mode;
    if (red)
        KRV_SYSLOG(LOG_INFO, SOC, "cam_wb_mode %d\n", mode);
    if (mode != 5) {
        if (!red)
            KRV_SYSLOG(LOG_INFO, SOC, "krv_set_awb_manual_bgain only set in MANUAL_WHITE_BALANCE mode\n");
        return 0;
    }
    // Level 0 is unity gain (1024) and 255 gives 6124, just under 6. Both colours go out together,
    // the other one from its stored level.
    uint32_t r = (uint32_t)g_img.wb_manual_r * 20 + 1024, b = (uint32_t)g_img.wb_manual_b * 20 + 1024;
    if (apply_custom_gain(r, 1024, b, true) < 0)
        return -1;
    if (red)
        KRV_SYSLOG(LOG_INFO, SOC, "wb_rgain :0x%x\n", r);
    else
        KRV_SYSLOG(LOG_INFO, SOC, "wb_bgain :0x%x\n", b);
    return 0;
}

// The ISP's current automatic gains (red, blue), Q10.
int read_isp_gains(uint32_t &r, uint32_t &b)
{
    img_wb_gain g{};
    if (ik_get_before_ce_wb_gain(image_channel, &g) < 0)
        return -1;
    // Dropping two bits brings the value to the scale where 1024 is a gain of 1: 4096 becomes
    // 1024. Green, gain[1], is not read; the callers use 1024 for it.
    r = (uint32_t)g.gain[0] >> 2;
    b = (uint32_t)g.gain[2] >> 2;
    return 0;
}
} // namespace

int krv_get_white_balance_mode(void) { return g_img.wb_mode; }
int krv_get_awb_rgain_offset(void) { return g_img.wb_rr; }
int krv_get_awb_bgain_offset(void) { return g_img.wb_br; }
int krv_get_awb_manual_rgain(void) { return g_img.wb_manual_r; }
int krv_get_awb_manual_bgain(void) { return g_img.wb_manual_b; }
int krv_get_wb_temperature(void) { return g_img.wb_temperature; }
int krv_get_color_hue(void) { return g_img.hue; }

int krv_set_awb_rgain_tuning(int v) { return set_tuning(v, true); }
int krv_set_awb_bgain_tuning(int v) { return set_tuning(v, false); }
// The setters take the level, not the stored offset, so 10 is added back.
int krv_reapply_awb_rgain_tuning(void) { return krv_set_awb_rgain_tuning(g_img.wb_rr + 10); }
int krv_reapply_awb_bgain_tuning(void) { return krv_set_awb_bgain_tuning(g_img.wb_br + 10); }
int krv_set_awb_manual_rgain(unsigned level) { return set_manual(level, true); }
int krv_set_awb_manual_bgain(unsigned level) { return set_manual(level, false); }

// Saves the automatic gains into g_img and returns 0 even when reading fails, which keeps the
// earlier pair. Outside mode 0 it does nothing, so krv_set_white_balance_mode must call it before
// changing wb_mode.
int krv_get_dsp_wb_gain(void)
{
    if (g_img.wb_mode != 0)
        return 0;
    uint32_t r, b;
    if (read_isp_gains(r, b) == 0) {
        g_img.dsp_r = r;
        g_img.dsp_b = b;
        KRV_SYSLOG(LOG_INFO, SOC, "count finsh.WB gain is %d, %d\n", (int)r, (int)b);
    }
    return 0;
}

int krv_set_dsp_wb_gain(void) { return apply_custom_gain(g_img.dsp_r, 1024, g_img.dsp_b, true); }

// Turns the stored temperature index into a gain pair by linear interpolation between two anchors,
// then multiplies each gain by its tuning, which arrives already scaled by 20. For index 20,
// halfway from 15 to 25, R is 2180 and B is 2750; a red offset of 10 arrives as 200 and gives 2180
// * 1224 / 1024 = 2605.
void set_awb_rgain_bgain_tuning(int b_tuning_x20, int r_tuning_x20, krv_wb_gain_t *out)
{
    struct Anchor {
        int c, r, b;
    };
    // Index, red gain and blue gain. The indexes must rise and the comparisons below must match
    // them, as seg picks the pair kAnchors[seg] and kAnchors[seg + 1].
    static const Anchor kAnchors[7] = {{0, 1191, 4015},  {4, 1361, 3507},  {15, 2134, 3251}, {25, 2226, 2249},
                                       {40, 2580, 1942}, {50, 2630, 1595}, {55, 2645, 1442}};
    int c = g_img.wb_temperature;
    int seg = 0;
    if (c <= 4)
        seg = 0;
    else if (c <= 15)
        seg = 1;
    else if (c <= 25)
        seg = 2;
    else if (c <= 40)
        seg = 3;
    else if (c <= 50)
        seg = 4;
    else
        seg = 5;
    // An index above 55 stays in the last segment and follows its line onwards.
    const Anchor &a = kAnchors[seg], &z = kAnchors[seg + 1];
    int n = z.c - a.c;
    int R = (c * (z.r - a.r) + (z.c * a.r - a.c * z.r)) / n;
    int B = (c * (z.b - a.b) + (z.c * a.b - a.c * z.b)) / n;
    if (!out)
        return;
    out->r_gain = (uint32_t)(R * (r_tuning_x20 + 1024) / 1024);
    out->g_gain = 1024;
    out->b_gain = (uint32_t)(B * (b_tuning_x20 + 1024) / 1024);
    KRV_SYSLOG(LOG_INFO, SOC, "Current WB gain is %d, %d, %d\n", (int)out->r_gain, (int)out->g_gain,
               (int)out->b_gain);
}

int krv_set_wb_temperature(unsigned index)
{
    // Stored in every mode, used at once only in mode 32; entering mode 32 calls this again with
    // the stored index.
    g_img.wb_temperature = (int)index;
    if (g_img.wb_mode != 32)
        return 0;
    KRV_SYSLOG(LOG_INFO, SOC, "cur_wb_temperature rgaintuning bgaintuning is %d, %d, %d\n", (int)index,
               g_img.wb_rr.load(), g_img.wb_br.load());
    krv_wb_gain_t g{};
    set_awb_rgain_bgain_tuning(g_img.wb_br * 20, g_img.wb_rr * 20, &g);
    return apply_custom_gain(g.r_gain, g.g_gain, g.b_gain);
}

// An early return with -1 skips krv_save_wb_mode and the clearing of wb_hold_flag. An unknown
// mode, negative ones included, changes nothing and returns 0.
int krv_set_white_balance_mode(int mode_in)
{
    unsigned mode = (unsigned)mode_in;
    KRV_SYSLOG(LOG_INFO, SOC, "Enter white_balance_mode %d\n", mode_in);
    switch (mode) {
    case 0: {
        // Set first, because the tuning calls at the end of this case look at wb_mode to choose
        // the ratio path.
        g_img.wb_mode = 0;
        // The saved automatic gains are loaded and held for half a second, so automatic balance
        // starts from them rather than from the previous mode's gains.
        krv_set_dsp_wb_gain();
        wait_ms(500);
        if (imgflow_set_awb_method(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_method error!\n");
            return -1;
        }
        if (imgflow_set_awb_mode(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_mode error!\n");
            return -1;
        }
        int fps = get_vi_fps();
        if (imgflow_set_awb_speed(awb_speed_for_fps(fps), image_channel) < 0)
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_speed error!\n");
        wait_ms(200);
        int32_t speed = 0;
        if (imgflow_get_awb_speed(&speed, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_awb_speed error!\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, SOC, "Current AWB speed  fps is:%d %d\n", speed, fps);
        krv_set_awb_rgain_tuning(g_img.wb_rr + 10);
        krv_set_awb_bgain_tuning(g_img.wb_br + 10);
        break;
    }
    case 1:
    case 2:
        // Must come before wb_mode changes, or krv_get_dsp_wb_gain would skip the save.
        krv_get_dsp_wb_gain();
        g_img.wb_mode = (int)mode;
        wait_ms(500);
        if (imgflow_set_awb_method(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_method error!\n");
            return -1;
        }
        if (imgflow_set_awb_mode(mode == 1 ? 1 : 3, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_mode error!\n");
            return -1;
        }
        break;
    case 3: {
        g_img.wb_mode = 3;
        uint32_t r, g, b;
        one_push_gains(r, g, b);
        if (apply_custom_gain(r, g, b) < 0)
            return -1;
        break;
    }
    case 5:
        krv_get_dsp_wb_gain();
        g_img.wb_mode = 5;
        KRV_SYSLOG(LOG_INFO, SOC, "Enter normal method:custom mode\n");
        if (apply_custom_gain((uint32_t)g_img.wb_manual_r * 20 + 1024, 1024, (uint32_t)g_img.wb_manual_b * 20 + 1024,
                              true) < 0)
            return -1;
        break;
    case 32:
        krv_get_dsp_wb_gain();
        // krv_set_wb_temperature loads gains only when wb_mode is already 32.
        g_img.wb_mode = 32;
        krv_set_wb_temperature((unsigned)g_img.wb_temperature);
        break;
    case 129: {
        // Mode 129 freezes the current automatic gains: it reads them and loads them back as
        // custom ones. It leaves wb_mode alone and is not saved, so krv_reset_white_balance_mode
        // returns to the mode before it.
        krv_get_dsp_wb_gain();
        if (g_img.wb_hold_flag == 1)
            break;
        if (imgflow_set_awb_method(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_method error!\n");
            return -1;
        }
        if (imgflow_set_awb_mode(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_mode error!\n");
            return -1;
        }
        uint32_t r = 0, b = 0;
        read_isp_gains(r, b);
        KRV_SYSLOG(LOG_INFO, SOC, "Current WB gain is %d, %d, %d\n", (int)r, 1024, (int)b);
        if (apply_custom_gain(r, 1024, b) < 0)
            return -1;
        g_img.wb_hold_flag = 1;
        KRV_SYSLOG(LOG_INFO, SOC, "Leave white_balance_mode\n");
        return 0;
    }
    default:
        KRV_SYSLOG(LOG_INFO, SOC, "mode not support\n");
        return 0;
    }
    // Mode 129 gets here only when the gains are already held, and then the flag must stay 1.
    if (mode != 129) {
        krv_save_wb_mode((int)mode);
        g_img.wb_hold_flag = 0;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "Leave white_balance_mode\n");
    return 0;
}

// Loads mode, saturation and hue again from g_img. A successful mode switch also ends a hold set
// by mode 129.
int krv_reset_white_balance_mode(void)
{
    krv_set_white_balance_mode(g_img.wb_mode);
    krv_set_saturation(g_img.saturation);
    krv_set_color_hue(g_img.hue);
    return 0;
}

int krv_set_color_hue(int level)
{
    if (level > 14)
        level = 14;
    if (level < 0)
        level = 0;
    g_img.hue = level;
    if (imgflow_set_color_hue(kHue[level], image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_hue error!\n");
        return -1;
    }
    return 0;
}

// Measures the balance on a gray card, through automatic balance or, with a luma of 512 or below,
// through method 1, then records, tunes and loads the gains. wb_mode is not changed. The early
// returns come before the record is written, so a failed measurement keeps the old one.
int krv_set_wbmode_onepush(void)
{
    uint16_t luma = 0;
    if (imgflow_get_cfa_luma(&luma, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_cfa_luma error!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "cfa_luma %d\n", luma);
    uint32_t r = 0, g = 1024, b = 0;
    if (luma > 512) {
        if (imgflow_set_awb_speed(254, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_speed error!\n");
            return -1;
        }
        // Neutral ratios keep the red and blue tuning out of the measurement; it is multiplied in
        // once, after the record is written.
        const uint8_t neutral[2] = {128, 128};
        if (imgflow_set_wb_property_ratio(neutral, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_wb_property_ratio error!\n");
            return -1;
        }
        if (imgflow_set_awb_method(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_method error!\n");
            return -1;
        }
        wait_ms(500);
        if (imgflow_set_awb_mode(0, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_mode error!\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, SOC, "Must put a gray card in the front of the lens at first\n");
        krv_delay_s(5);
        if (read_isp_gains(r, b) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "ik_get_before_ce_wb_gain error!\n");
            return -1;
        }
        g = 1024;
        KRV_SYSLOG(LOG_INFO, SOC, "Enter normal method:AWB_NORMAL mode \n");
    } else {
        if (imgflow_set_awb_method(1, image_channel) < 0) {
            KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_awb_method error!\n");
            return -1;
        }
        KRV_SYSLOG(LOG_INFO, SOC, "Must put a gray card in the front of the lens at first\n");
        krv_delay_s(5);
        img_awb_gain m{};
        if (imgflow_get_awb_manual_gain(&m, image_channel) < 0) {
            printf("imgflow_get_awb_manual_gain error!\n");
            fflush(stdout);
            return -1;
        }
        r = m.r_gain;
        g = m.g_gain;
        b = m.b_gain;
        KRV_SYSLOG(LOG_INFO, SOC, "Enter normal method:custom mode \n");
    }
    KRV_SYSLOG(LOG_INFO, SOC, "Current WB gain is %d, %d, %d\n", (int)r, (int)g, (int)b);
    // Stored without tuning: one_push_gains multiplies it in on each use, so tuned values would be
    // tuned twice.
    set_krv_one_push(1, (int)r, (int)g, (int)b);
    // The tuned gains are also turned back into manual levels, the reverse of level * 20 + 1024.
    // With r = 2000 and offset 5, rt is 2000 * 1124 / 1024 = 2195 and the level is 1171 / 20 = 58,
    // which mode 5 would load as 2184.
    uint32_t rt = (r * (uint32_t)tuning_factor(g_img.wb_rr)) >> 10;
    uint32_t bt = (b * (uint32_t)tuning_factor(g_img.wb_br)) >> 10;
    // A gain below unity would wrap the unsigned level; such a level reads as 0.
    g_img.wb_manual_r = rt >= 1024 ? (int)((rt - 1024) / 20 > 255 ? 255 : (rt - 1024) / 20) : 0;
    g_img.wb_manual_b = bt >= 1024 ? (int)((bt - 1024) / 20 > 255 ? 255 : (bt - 1024) / 20) : 0;
    return apply_custom_gain(rt, 1024, bt);
}

int get_krv_one_push_value(int *enable, int *r_gain, int *g_gain, int *b_gain)
{
    FILE *f = fopen(krv_path(kOnePushFile).c_str(), "rb");
    if (!f) {
        KRV_SYSLOG(LOG_INFO, SOC, "fopen error\n");
        return -1;
    }
    // An empty file reads as enable 0; a short one has zeros for the missing bytes.
    unsigned char buf[16] = {0};
    size_t n = fread(buf, 1, sizeof buf, f);
    (void)n;
    fclose(f);
    int v[4];
    for (int i = 0; i < 4; i++)
        v[i] = (int)((uint32_t)buf[4 * i] | (uint32_t)buf[4 * i + 1] << 8 | (uint32_t)buf[4 * i + 2] << 16 |
                     (uint32_t)buf[4 * i + 3] << 24);
    if (enable)
        *enable = v[0];
    if (r_gain)
        *r_gain = v[1];
    if (g_gain)
        *g_gain = v[2];
    if (b_gain)
        *b_gain = v[3];
    KRV_SYSLOG(LOG_INFO, SOC, "enable %d,r_gain %d,g_gain %d,b_gain %d\n", v[0], v[1], v[2], v[3]);
    return 0;
}

static void pack(unsigned char *buf, int enable, int r, int g, int b)
{
    int v[4] = {enable, r, g, b};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            buf[4 * i + k] = (unsigned char)((uint32_t)v[i] >> (8 * k));
}

int default_krv_one_push_reduction(void)
{
    FILE *f = fopen(krv_path(kOnePushFile).c_str(), "wb");
    if (!f) {
        KRV_SYSLOG(LOG_INFO, SOC, "fopen error\n");
        return -1;
    }
    unsigned char buf[16];
    pack(buf, 0, 2440, 1024, 2288);
    size_t n = fwrite(buf, 1, sizeof buf, f);
    int r = fclose(f);
    return n == sizeof buf && r == 0 ? 0 : -1;
}

int set_krv_one_push(int enable, int r_gain, int g_gain, int b_gain)
{
    std::string path = krv_path(kOnePushFile);
    // Opening with r+ neither creates nor truncates: a missing file is first written with the
    // defaults, and the old record is not wiped before the lock is held.
    FILE *f = fopen(path.c_str(), "r+b");
    if (!f) {
        default_krv_one_push_reduction();
        f = fopen(path.c_str(), "r+b");
        if (!f) {
            KRV_SYSLOG(LOG_INFO, SOC, "fopen error\n");
            return -1;
        }
    }
    if (flock(fileno(f), LOCK_EX) != 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "flock error\n");
        fclose(f);
        return -1;
    }
    rewind(f);
    unsigned char old[16];
    size_t n = fread(old, 1, sizeof old, f);
    if (n != sizeof old && ferror(f)) {
        KRV_SYSLOG(LOG_INFO, SOC, "fread error\n");
        flock(fileno(f), LOCK_UN);
        fclose(f);
        return -1;
    }
    // Besides going back to the start, this is the repositioning C requires between reading and
    // writing on one stream.
    rewind(f);
    unsigned char buf[16];
    pack(buf, enable, r_gain, g_gain, b_gain);
    // Flushed before the lock is released, so the next holder sees the new record and not one
    // still waiting in this process's buffer.
    bool ok = fwrite(buf, 1, sizeof buf, f) == sizeof buf && fflush(f) == 0;
    if (flock(fileno(f), LOCK_UN) != 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "flock error\n");
        ok = false;
    }
    if (fclose(f) != 0)
        ok = false;
    return ok ? 0 : -1;
}
