// Encode option parsers: resolution names and sizes, value pairs, rate-control names, chroma
// format, rate-control checks, the MD category table and the frame ratio.
#include "video/krv_avi/krv_encode_opts.h"

#include <gtest/gtest.h>

namespace
{

TEST(EncodeOpts, Resolutions)
{
    struct {
        const char *text;
        int w, h;
    } rows[] = {{"4k", 4096, 2160}, {"4kx2k", 4096, 2160}, {"qfhd", 3840, 2160}, {"1080p", 1920, 1080},
                {"pal_vin_pal_preview", 720, 576}, {"480x854", 480, 854}, {"1234x567", 1234, 567},
                {"nonsense", 11, 22}, {"", 0, 0}};
    for (auto r : rows) {
        // These start values show whether the outputs were touched. An unknown name still returns
        // 0 but leaves them alone, so "nonsense" ends with 11 and 22.
        int w = 11, h = 22;
        EXPECT_EQ(get_resolution(r.text, &w, &h), 0) << r.text;
        EXPECT_EQ(w, r.w) << r.text;
        EXPECT_EQ(h, r.h) << r.text;
    }
}

TEST(EncodeOpts, PairsModesChroma)
{
    int a = 0, b = 0;
    EXPECT_EQ(get_two_values("100~2000", &a, &b, '~'), 0);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 2000);
    // Without the separator there is no second value, and the call fails.
    EXPECT_EQ(get_two_values("100", &a, &b, '~'), -1);
    EXPECT_EQ(get_rate_control_mode("cbr"), 0);
    EXPECT_EQ(get_rate_control_mode("vbr-quality"), 3);
    EXPECT_EQ(get_rate_control_mode("cbr-quality"), 2);
    EXPECT_EQ(get_rate_control_mode("CBR"), -1);
    // The result depends on both arguments: 0 maps to 0 or to 1 according to the second one, and a
    // first argument of 2 is refused.
    EXPECT_EQ(get_chroma_format(0, 1), 0);
    EXPECT_EQ(get_chroma_format(0, 2), 1);
    EXPECT_EQ(get_chroma_format(1, 2), 0);
    EXPECT_EQ(get_chroma_format(2, 1), -1);
}

TEST(EncodeOpts, RateControlChecks)
{
    encode_settings_reset();
    EXPECT_EQ(check_rate_control_settings(), 0);
    // Stream 1 is used, which shows that the check looks beyond stream 0.
    h26x_codec_settings_t &c = encode_codec_settings[1].h26x;
    c.rc_mode = {1, 1};
    EXPECT_EQ(check_rate_control_settings(), -1); // VBR without its bit rates
    c.vbr_bitrate = {{1000, 2000}, 1};
    EXPECT_EQ(check_rate_control_settings(), 0);
    c.cbr_stable_mode = {1, 1};
    EXPECT_EQ(check_rate_control_settings(), -1); // stable mode needs CBR
    c.rc_mode = {2, 1};
    EXPECT_EQ(check_rate_control_settings(), -1); // and the CBR bit rate
    c.cbr_bitrate = {4000000, 1};
    EXPECT_EQ(check_rate_control_settings(), 0);
    // The settings are global, so they are cleared again for the tests that follow.
    encode_settings_reset();
}

TEST(EncodeOpts, MdCategoryLut)
{
    h26x_codec_settings_t c{};
    // The seven numbers fill entries 1 to 7 and entry 0 stays 0, so the last number, 2, lands in
    // entry 7.
    EXPECT_EQ(get_md_category_lut("1,2,3,4,0,1,2", &c), 0);
    EXPECT_EQ(c.md_category_lut.set, 1u);
    EXPECT_EQ(c.md_category_lut.entry[0], 0);
    EXPECT_EQ(c.md_category_lut.entry[1], 1);
    EXPECT_EQ(c.md_category_lut.entry[7], 2);
    EXPECT_EQ(get_md_category_lut("1,2,3", &c), -1);
    // The count is right here, but 5 is out of range, while 4 was accepted above.
    EXPECT_EQ(get_md_category_lut("1,2,3,4,5,1,2", &c), -1);
}

TEST(EncodeOpts, FrameRatio)
{
    uint32_t p = 0;
    // Each part takes one byte with the last part lowest, so 1:2:3 becomes 0x010203 and 10:0
    // becomes 0x0a00. Parts go up to 10, and one part or four are refused.
    EXPECT_EQ(get_frame_ratio("1:2:3", &p), 0);
    EXPECT_EQ(p, 0x010203u);
    EXPECT_EQ(get_frame_ratio("10:0", &p), 0);
    EXPECT_EQ(p, 0x0a00u);
    EXPECT_EQ(get_frame_ratio("1:11", &p), -1);
    EXPECT_EQ(get_frame_ratio("1:2:3:4", &p), -1);
    EXPECT_EQ(get_frame_ratio("5", &p), -1);
}

} // namespace
