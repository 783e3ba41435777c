// Tone curves and dynamic-range compression. The tone curve loaded into the image pipeline
// is a gamma curve followed by a contrast curve; HLG is gamma mode 7 and is also written to
// /data/image.conf, where other parts of the system read it back.
#include "config/send_web_sync_by_udp.h"
#include "image/image_service.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "krv_log.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Fixed points of the curves (entries 16, 32, ... 224); entry 0 is 0 and entry 255 is 1023.
const int kAt[7 + 2] = {0, 16, 32, 64, 96, 128, 160, 192, 224};
// One row per contrast level, with the curve's values at entries 16 to 224. Higher levels press
// dark entries down and lift bright ones: at entry 32 level 0 has 241, level 14 has 15. Row 7 is
// not read, because Curves fills that level with a straight line.
const int kContrastPoints[15][8] = {
    {121, 241, 346, 429, 513, 597, 680, 789}, {113, 225, 334, 423, 513, 603, 693, 805},
    {105, 209, 321, 417, 514, 610, 706, 820}, {97, 193, 308, 410, 514, 616, 718, 836},
    {88, 176, 295, 404, 514, 623, 731, 852},  {80, 160, 283, 398, 514, 629, 744, 868},
    {72, 144, 270, 391, 514, 636, 757, 883},  {64, 128, 257, 385, 514, 642, 770, 899},
    {56, 112, 244, 379, 514, 649, 783, 915},  {48, 96, 232, 372, 514, 655, 796, 930},
    {40, 80, 219, 366, 514, 662, 809, 946},   {31, 63, 206, 360, 514, 668, 822, 962},
    {23, 47, 193, 353, 515, 675, 835, 978},   {15, 31, 181, 347, 515, 681, 847, 993},
    {7, 15, 168, 341, 515, 688, 860, 1009},
};
const int kGammaPoints[6][8] = {
    {47, 104, 257, 426, 592, 738, 855, 947}, {76, 109, 205, 318, 440, 572, 706, 863},
    {66, 96, 187, 297, 419, 554, 691, 855},  {68, 109, 209, 324, 448, 580, 712, 866},
    {42, 65, 141, 242, 362, 500, 647, 830},  {53, 113, 259, 417, 565, 695, 811, 920},
};

// Monotone cubic (Fritsch-Carlson) interpolation through the fixed points, rounded.
void build_curve(const int *points, int32_t *out)
{
    double x[10], y[10];
    int n = 0;
    // Ten knots: (0, 0) comes before the eight points and (255, 1023) after them, so points[i - 1]
    // belongs to kAt[i].
    for (int i = 0; i < 9; i++) {
        x[n] = kAt[i];
        y[n] = i == 0 ? 0 : points[i - 1];
        n++;
    }
    x[n] = 255;
    y[n] = 1023;
    n++;
    double d[10], m[10];
    // d is the straight slope across each segment, m the curve's slope at each knot. For gamma
    // mode 0 the first segments rise by 47/16 = 2.94 and 57/16 = 3.56 per entry, so m[1] starts at
    // their mean, 3.25.
    for (int i = 0; i < n - 1; i++)
        d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (int i = 1; i < n - 1; i++)
        m[i] = (d[i - 1] * d[i] <= 0) ? 0 : (d[i - 1] + d[i]) / 2;
    // Knot slopes too steep for their segment would make the cubic swing past its end points;
    // holding a * a + b * b to 9 prevents it. The order matters: a reduced m[i + 1] is the next
    // segment's starting slope.
    for (int i = 0; i < n - 1; i++) {
        if (d[i] == 0) {
            m[i] = m[i + 1] = 0;
            continue;
        }
        double a = m[i] / d[i], b = m[i + 1] / d[i];
        double s = a * a + b * b;
        if (s > 9) {
            double t = 3 / std::sqrt(s);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    for (int seg = 0; seg < n - 1; seg++) {
        int from = (int)x[seg], to = (int)x[seg + 1];
        double h = x[seg + 1] - x[seg];
        // Both ends are included, so two segments write each inner knot, with the same value.
        for (int i = from; i <= to; i++) {
            double t = (i - x[seg]) / h;
            double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
            double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
            double v = h00 * y[seg] + h10 * h * m[seg] + h01 * y[seg + 1] + h11 * h * m[seg + 1];
            long r = std::lround(v);
            out[i] = (int32_t)(r < 0 ? 0 : r > 1023 ? 1023 : r);
        }
    }
}

int32_t straight(int i) { return (int32_t)std::lround(i * 1023.0 / 255.0); }

struct Curves {
    int32_t contrast[15][256];
    int32_t gamma[8][256];
    Curves()
    {
        for (int l = 0; l < 15; l++) {
            if (l == 7)
                for (int i = 0; i < 256; i++)
                    contrast[l][i] = straight(i);
            else
                build_curve(kContrastPoints[l], contrast[l]);
        }
        for (int g = 0; g < 6; g++)
            build_curve(kGammaPoints[g], gamma[g]);
        // Mode 6 has no curve: load_tone_curve and krv_gamma_curve turn it away before these zeros
        // are read.
        memset(gamma[6], 0, sizeof gamma[6]);
        static const int32_t kHlgTop[5] = {981, 987, 993, 1001, 1011};
        // Mode 7 follows the straight line up to entry 243 (975), climbs through the five fixed
        // values to 1011 at entry 248 and stays at 1023 from entry 249 on.
        for (int i = 0; i < 256; i++)
            gamma[7][i] = i <= 243 ? straight(i) : i <= 248 ? kHlgTop[i - 244] : 1023;
    }
};
const Curves &curves()
{
    static const Curves c;
    return c;
}

// Builds and loads the tone curve of the stored contrast level and gamma mode.
void load_tone_curve(int contrast, int gamma)
{
    const Curves &c = curves();
    img_tone_curve tc{};
    // Mode 6 loads nothing, so a contrast change under it is only stored until another mode is
    // set.
    if (gamma == 6) {
        KRV_SYSLOG(LOG_INFO, SOC, "auto_gamma \n\n");
        return;
    }
    if (gamma < 0 || gamma > 7) {
        KRV_SYSLOG(LOG_INFO, SOC, "gamma not support\n\n");
        return;
    }
    int type = krv_get_aaa_custom_type();
    const int32_t *g = c.gamma[gamma];
    const int32_t *k = c.contrast[contrast];
    // Contrast 7 is a straight line, so the lookup can be skipped, which keeps the gamma values at
    // full resolution. In mode 0 entry 128 is 592 this way; through the lookup it is 592 / 4 =
    // 148, then 594. Custom types 5 and 9 still take the lookup.
    bool plain = gamma == 0 && contrast == 7 && type != 5 && type != 9;
    for (int i = 0; i < 256; i++) {
        // Dividing by 4 turns a gamma value of 0 to 1023 into a contrast index of 0 to 255. In
        // mode 7 entry 64 is 257, index 64, which level 14 turns into 168 and level 0 into 346.
        int32_t v = plain ? g[i] : k[g[i] / 4];
        tc.red[i] = tc.green[i] = tc.blue[i] = v;
    }
    ik_set_tone_curve(image_channel, &tc);
}

// First and last boost entry per strength, inclusive; {0, -1} is empty. Rows 1 to 5 must be as
// wide as s1 to s5: 30 to 51 is 22 entries, the length of s1.
const int kDrcRanges[9][2] = {{0, -1}, {30, 51}, {24, 52}, {24, 54}, {24, 56}, {21, 56}, {16, 57}, {13, 58}, {13, 58}};

// strength must be 0 to 8, as it indexes kDrcRanges, and t must hold IMG_CE_BOOSTS entries.
// Clearing first leaves 0 outside the strength's range, and everywhere for strength 0.
void drc_table(int strength, int32_t *t)
{
    memset(t, 0, sizeof(int32_t) * IMG_CE_BOOSTS);
    static const int s1[] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1};
    static const int s2[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 4, 3, 2, 1};
    static const int s3[] = {2, 2, 2, 4, 4, 4, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7,
                             7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 5, 4, 3, 2, 1};
    static const int s4[] = {2, 2, 2, 4, 4, 4, 6, 6, 6, 8, 8, 8, 8, 8, 8, 9, 9,
                             9, 9, 9, 9, 8, 8, 8, 8, 8, 7, 6, 5, 4, 3, 2, 1};
    static const int s5[] = {2,  2,  2,  4,  4,  4,  6,  6,  6,  8,  8,  8,  10, 10, 10, 10, 10, 10,
                             11, 11, 11, 11, 11, 11, 10, 10, 10, 10, 10, 9,  8,  7,  6,  5,  3,  1};
    const int *v = nullptr;
    switch (strength) {
    case 1: v = s1; break;
    case 2: v = s2; break;
    case 3: v = s3; break;
    case 4: v = s4; break;
    case 5: v = s5; break;
    default: break;
    }
    int from = kDrcRanges[strength][0], to = kDrcRanges[strength][1];
    if (v) {
        for (int i = from; i <= to; i++)
            t[i] = v[i - from];
        return;
    }
    if (strength == 6) {
        static const int head[] = {3, 3, 5, 5, 8, 12};
        static const int tail[] = {12, 12, 12, 12, 12, 12, 11, 9, 7, 5, 3, 2, 1};
        for (int i = 0; i < 6; i++)
            t[16 + i] = head[i];
        for (int i = 22; i <= 44; i++)
            t[i] = 13;
        for (int i = 0; i < 13; i++)
            t[45 + i] = tail[i];
    } else if (strength == 7 || strength == 8) {
        static const int head[] = {1, 3, 5, 7, 7, 9, 9, 10, 14};
        static const int tail[] = {14, 12, 10, 8, 6, 4, 2, 1};
        for (int i = 0; i < 9; i++)
            t[13 + i] = head[i];
        if (strength == 7) {
            for (int i = 22; i <= 42; i++)
                t[i] = 17;
        } else {
            // Strength 8 differs from 7 only in entries 22 to 37, where it rises to 24 and falls
            // back towards 17.
            t[22] = 18;
            t[23] = 22;
            for (int i = 24; i <= 31; i++)
                t[i] = 24;
            static const int mid[] = {23, 22, 21, 20, 19, 18};
            for (int i = 0; i < 6; i++)
                t[32 + i] = mid[i];
            for (int i = 38; i <= 42; i++)
                t[i] = 17;
        }
        for (int i = 43; i <= 50; i++)
            t[i] = 16;
        for (int i = 0; i < 8; i++)
            t[51 + i] = tail[i];
    }
}
} // namespace

// Points into the static tables, 256 entries per level; null when the level is out of range.
const int32_t *krv_contrast_curve(int level)
{
    if (level < 0 || level > 14)
        return nullptr;
    return curves().contrast[level];
}

const int32_t *krv_gamma_curve(int mode)
{
    if (mode < 0 || mode > 7 || mode == 6)
        return nullptr;
    return curves().gamma[mode];
}

int krv_set_contrast(int level)
{
    if (level > 14)
        level = 14;
    if (level < 0)
        level = 0;
    g_img.contrast = level;
    int gamma = g_img.gamma;
    load_tone_curve(level, gamma);
    KRV_SYSLOG(LOG_INFO, SOC, "contrast %d\n\n", level);
    KRV_SYSLOG(LOG_INFO, SOC, "gamma %d\n\n", gamma);
    return 0;
}
int krv_get_contrast(void) { return g_img.contrast; }

int krv_set_gamma(int mode)
{
    if (mode > 7)
        mode = 7;
    if (mode < 0)
        mode = 0;
    g_img.gamma = mode;
    char line[64];
    // Rewritten on each call, so leaving mode 7 puts the stored flag back to 0.
    snprintf(line, sizeof line, "hlg_enable = \"%d\"", mode == 7 ? 1 : 0);
    update_conf_2("/data/image.conf", "hlg_enable = ", line);
    KRV_SYSLOG(LOG_INFO, SOC, "hlg_enable = %d\n", mode == 7 ? 1 : 0);
    int contrast = g_img.contrast;
    load_tone_curve(contrast, mode);
    KRV_SYSLOG(LOG_INFO, SOC, "gamma :%d\n\n", mode);
    KRV_SYSLOG(LOG_INFO, SOC, "contrast %d\n\n", contrast);
    return 0;
}
int krv_get_gamma(void) { return g_img.gamma; }

int krv_set_drcstrength(int strength)
{
    if (strength > 8)
        strength = 8;
    if (strength < 0)
        strength = 0;
    g_img.drc_strength = strength;
    img_ce_config ce{};
    img_ce_table in{}, out{};
    // The setters take whole structures, so the current ones are read first and written back with
    // only the boost table and gain shift changed.
    ik_get_ce(image_channel, &ce);
    ik_get_ce_input_table(image_channel, &in);
    ik_get_ce_out_table(image_channel, &out);
    drc_table(strength, ce.boost_table);
    ce.boost_gain_shift = 7;
    ik_set_ce(image_channel, &ce);
    ik_set_ce_input_table(image_channel, &in);
    ik_set_ce_out_table(image_channel, &out);
    KRV_SYSLOG(LOG_INFO, SOC, "boost_gain_shift :%d\n\n", ce.boost_gain_shift);
    KRV_SYSLOG(LOG_INFO, SOC, "drcstrenth :%d\n\n", strength);
    return 0;
}
int krv_get_drcstrength(void) { return g_img.drc_strength; }
int krv_reapply_drcstrength(void) { return krv_set_drcstrength(g_img.drc_strength); }
