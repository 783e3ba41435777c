// Picture adjustments that need no curves: sharpness, 3D noise reduction, colour style,
// brightness, black-and-white mode, freeze, and the colour saturation.
#include "image/image_service.h"
#include "image/image_settings.h"
#include "img_aaa.h"
#include "krv_log.h"

#include <unistd.h>

#include <cstdio>

namespace {
// One row per sharpness level 0..11, handed to the library as twelve ratios; the clamp in
// krv_set_sharpness keeps the index within the table.
const uint32_t kSharpen[12][12] = {
    {192, 64, 0, 32, 3, 64, 64, 64, 64, 64, 64, 64},     {128, 64, 1, 32, 3, 64, 64, 64, 64, 64, 64, 64},
    {116, 64, 3, 48, 3, 64, 64, 64, 64, 64, 64, 64},     {102, 64, 5, 64, 3, 64, 64, 64, 64, 64, 64, 64},
    {92, 64, 8, 64, 3, 64, 64, 64, 64, 64, 64, 64},      {80, 64, 12, 64, 3, 64, 64, 64, 64, 64, 64, 64},
    {64, 64, 16, 64, 3, 64, 64, 64, 64, 64, 64, 64},     {56, 64, 24, 96, 3, 64, 51, 51, 96, 96, 96, 64},
    {48, 64, 32, 128, 3, 64, 39, 39, 128, 128, 128, 64}, {40, 64, 40, 160, 3, 64, 27, 27, 160, 160, 160, 64},
    {32, 64, 48, 192, 3, 64, 15, 15, 192, 192, 192, 64}, {24, 64, 48, 255, 3, 64, 0, 0, 255, 255, 255, 64},
};
// Rows for strengths 0..9; the stored strengths 10 and 11 load the strongest row.
const uint32_t kMctf[10][5] = {
    {255, 0, 0, 0, 0},         {224, 8, 8, 8, 8},     {192, 18, 18, 18, 18}, {160, 28, 28, 28, 28},
    {128, 40, 40, 40, 40},     {96, 52, 52, 52, 52},  {64, 64, 64, 64, 64},  {50, 128, 128, 128, 128},
    {36, 192, 192, 192, 192},  {24, 255, 255, 255, 255},
};
// Offset is 5 x (level - 7): level 7 leaves brightness unchanged and level 14 gives 35.
const int kBrightness[15] = {-35, -30, -25, -20, -15, -10, -5, 0, 5, 10, 15, 20, 25, 30, 35};
// Value is 44 + 5 x level, so level 4 gives 64 and level 14 gives 114.
const int kSaturation[15] = {44, 49, 54, 59, 64, 69, 74, 79, 84, 89, 94, 99, 104, 109, 114};
} // namespace

// Levels outside 0..11 move to the nearest end. The level is stored before the library call, so
// g_img holds the requested value even when -1 is returned.
int krv_set_sharpness(int level)
{
    if (level > 11)
        level = 11;
    if (level < 0)
        level = 0;
    g_img.sharpness = level;
    const uint32_t *r = kSharpen[level];
    if (imgflow_set_sharpen_property_ratio(r, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_sharpen_property_ratio error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC,
               "\nSetting Sharpen property ratio: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d\n\n", r[0], r[1],
               r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]);
    KRV_SYSLOG(LOG_INFO, SOC, "sharpness %d\n\n", level);
    return 0;
}

// Out-of-range values on either side become 11, so -1 selects the strongest reduction, not the
// weakest.
int krv_set_mctf_strength(int strength)
{
    if (strength > 11 || strength < 0)
        strength = 11;
    g_img.mctf_strength = strength;
    // Strengths 10 and 11 are stored as given but use row 9, the last one; indexing with them
    // directly would read past the table.
    const uint32_t *r = kMctf[strength > 9 ? 9 : strength];
    if (imgflow_set_mctf_property_ratio(r, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_mctf_property_ratio error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "\nSetting mctf property ratio: %d, %d, %d, %d, %d\n\n", r[0], r[1], r[2], r[3], r[4]);
    KRV_SYSLOG(LOG_INFO, SOC, "mctf_strength :0x%x\n\n", strength);
    return 0;
}

// Styles 0, 1 and 2 map to library values 1, 0 and 3. Another value is stored in g_img but not
// written to the library; the read-back still runs and the result can be 0.
int krv_set_color_space_style(int style)
{
    g_img.color_style = style;
    static const int kLibStyle[3] = {1, 0, 3};
    if (style >= 0 && style <= 2 && imgflow_set_color_style(kLibStyle[style], image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_color_style error!\n\n");
        return -1;
    }
    // The caller is blocked for at least 50 ms here before the style is read back. The value read
    // is only logged, not compared with the request, but a failed read still returns -1.
    usleep(50 * 1000);
    int32_t read = 0;
    if (imgflow_get_color_style(&read, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_get_color_style error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "color_style :%d\n\n", read);
    KRV_SYSLOG(LOG_INFO, SOC, "mode :%d\n\n", style);
    return 0;
}

// The level is clamped to 0..14 and stored, while the library and the log get the table offset:
// level 20 becomes 14 and is logged as 35.
int krv_set_brightness(int level)
{
    if (level > 14)
        level = 14;
    if (level < 0)
        level = 0;
    g_img.brightness = level;
    int offset = kBrightness[level];
    if (imgflow_set_color_brightness(offset, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_color_brightness error!\n\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SOC, "brightness %d\n\n", offset);
    return 0;
}

// The value goes to g_img and to the library without clamping, so the caller chooses what counts
// as on. A failed call leaves the new value stored.
int krv_set_day_night_mode(int on)
{
    g_img.day_night = on;
    KRV_SYSLOG(LOG_INFO, SOC, "enable :%d\n\n", on);
    if (imgflow_set_bw_mode(on, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_bw_mode error!\n\n");
        return -1;
    }
    return 0;
}

// Unlike the other setters here, this one records nothing in g_img, so the freeze state cannot be
// read back from the settings.
int krv_freeze_func(int on)
{
    if (imgflow_set_video_freeze(on, image_channel) < 0) {
        KRV_SYSLOG(LOG_INFO, SOC, "imgflow_set_video_freeze error!\n\n");
        return -1;
    }
    return 0;
}

// Clamped to 0..14 like brightness, because the level indexes a 15-entry table.
int krv_set_saturation(int level)
{
    if (level > 14)
        level = 14;
    if (level < 0)
        level = 0;
    g_img.saturation = level;
    if (imgflow_set_color_saturation(kSaturation[level], image_channel) < 0) {
        printf("imgflow_set_color_saturation error!\n");
        // Standard output may be buffered when it is not a terminal; flushing makes the message
        // appear at once.
        fflush(stdout);
        return -1;
    }
    return 0;
}
