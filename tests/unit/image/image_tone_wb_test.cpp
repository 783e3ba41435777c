// Tone curves, DRC, white balance and colour of the image service.
#include "image_test_util.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

namespace {
// The identity ramp from 8-bit input to 10-bit output, rounded to nearest: 128 gives 513.5 and so
// 514, 243 gives 974.9 and so 975. Contrast 7 must equal it at each entry.
int32_t straight(int i) { return (int32_t)std::lround(i * 1023.0 / 255.0); }
} // namespace

TEST_F(ImageTest, CurvesAreMonotonicThroughTheirSamplePoints)
{
    const int at[8] = {16, 32, 64, 96, 128, 160, 192, 224};
    struct {
        int level;
        int v[8];
    } contrast[] = {{0, {121, 241, 346, 429, 513, 597, 680, 789}},
                    {7, {64, 128, 257, 385, 514, 642, 770, 899}},
                    {11, {31, 63, 206, 360, 514, 668, 822, 962}},
                    {14, {7, 15, 168, 341, 515, 688, 860, 1009}}};
    for (const auto &c : contrast)
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(krv_contrast_curve(c.level)[at[k]], c.v[k]) << c.level << " " << at[k];
    struct {
        int mode;
        int v[8];
    } gamma[] = {{0, {47, 104, 257, 426, 592, 738, 855, 947}},
                 {4, {42, 65, 141, 242, 362, 500, 647, 830}},
                 {7, {64, 128, 257, 385, 514, 642, 770, 899}}};
    for (const auto &g : gamma)
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(krv_gamma_curve(g.mode)[at[k]], g.v[k]) << g.mode << " " << at[k];
    for (int l = 0; l < 15; l++) {
        const int32_t *c = krv_contrast_curve(l);
        EXPECT_EQ(c[0], 0);
        EXPECT_EQ(c[255], 1023);
        for (int i = 1; i < 256; i++)
            ASSERT_GE(c[i], c[i - 1]) << "contrast " << l << " entry " << i;
    }
    // Mode 6 is left out because it has no curve: the lookup returns null, and indexing that here
    // would crash.
    for (int m : {0, 1, 2, 3, 4, 5, 7}) {
        const int32_t *g = krv_gamma_curve(m);
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[255], 1023);
        for (int i = 1; i < 256; i++)
            ASSERT_GE(g[i], g[i - 1]) << "gamma " << m << " entry " << i;
    }
    EXPECT_EQ(krv_gamma_curve(6), nullptr);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(krv_contrast_curve(7)[i], straight(i));
    // The HLG curve: the straight line up to 243, a faster rise, then the top.
    const int32_t *h = krv_gamma_curve(7);
    EXPECT_EQ(h[243], straight(243));
    // The straight line climbs about 4 per entry. From 975 at 243 the steps are 6, 6, 6, 8 and 10,
    // then 12 to reach 1023 at 249.
    const int top[5] = {981, 987, 993, 1001, 1011};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(h[244 + i], top[i]);
    for (int i = 249; i < 256; i++)
        EXPECT_EQ(h[i], 1023);
}

// Contrast 7 is a straight line, so composing with it changes little. Custom type 4 sends the
// gamma curve untouched, while type 5 still runs it through the contrast table, and the two
// results differ by rounding.
TEST_F(ImageTest, ContrastSevenWithDefaultGammaByProductType)
{
    krv_set_aaa_custom_type(4);
    EXPECT_EQ(krv_set_contrast(7), 0);
    img_tone_curve tc = img_aaa_sim_tone_curve();
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(tc.red[i], krv_gamma_curve(0)[i]);
        ASSERT_EQ(tc.green[i], tc.red[i]);
        ASSERT_EQ(tc.blue[i], tc.red[i]);
    }
    krv_set_aaa_custom_type(5);
    EXPECT_EQ(krv_set_contrast(7), 0);
    tc = img_aaa_sim_tone_curve();
    int differ = 0;
    for (int i = 0; i < 256; i++) {
        // Gamma output has 10 bits and the contrast table 256 entries, hence the division by 4,
        // which drops the two low bits. Input 128: gamma 0 gives 592, index 148, and contrast 7
        // there gives 594.
        ASSERT_EQ(tc.red[i], krv_contrast_curve(7)[krv_gamma_curve(0)[i] / 4]);
        differ += tc.red[i] != krv_gamma_curve(0)[i];
    }
    EXPECT_GT(differ, 0);
    // Contrast above its range is clamped and composed with the gamma curve.
    EXPECT_EQ(krv_set_contrast(20), 0);
    EXPECT_EQ(krv_get_contrast(), 14);
    tc = img_aaa_sim_tone_curve();
    EXPECT_EQ(tc.red[128], krv_contrast_curve(14)[krv_gamma_curve(0)[128] / 4]);
}

TEST_F(ImageTest, GammaWritesTheHlgSwitch)
{
    // The keys before and after hlg_enable show that the switch is rewritten in place while the
    // other lines keep their text and order.
    krv_write_file(root.path("/data/image.conf"), "saturation = \"4\"\nhlg_enable = \"0\"\nother = \"1\"\n");
    EXPECT_EQ(krv_set_gamma(9), 0);
    EXPECT_EQ(krv_get_gamma(), 7);
    EXPECT_EQ(krv_read_file(root.path("/data/image.conf")),
              "saturation = \"4\"\nhlg_enable = \"1\"\nother = \"1\"\n");
    EXPECT_EQ(get_hlg_gamma_enable_value(), 1);
    img_tone_curve tc = img_aaa_sim_tone_curve();
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(tc.red[i], krv_contrast_curve(7)[krv_gamma_curve(7)[i] / 4]);

    // Auto gamma: the switch goes off, the curve in the library stays, also on a contrast change.
    krv_set_contrast(3);
    img_tone_curve before = img_aaa_sim_tone_curve();
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_gamma(6), 0);
    EXPECT_EQ(get_hlg_gamma_enable_value(), 0);
    // Contrast 10 is stored although nothing is sent. It shows up later, when gamma 1 loads a
    // curve composed with contrast 10 and not with 3.
    EXPECT_EQ(krv_set_contrast(10), 0);
    EXPECT_TRUE(img_aaa_sim_journal().empty());
    img_tone_curve after = img_aaa_sim_tone_curve();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_NE(syslog().find("auto_gamma"), std::string::npos);

    // Without the configuration file the curve is still loaded.
    unlink(root.path("/data/image.conf").c_str());
    EXPECT_EQ(krv_set_gamma(1), 0);
    // The reader reports the missing file as -1 while krv_set_gamma still returned 0, so that
    // result does not tell whether the switch was written.
    EXPECT_EQ(get_hlg_gamma_enable_value(), -1);
    EXPECT_EQ(img_aaa_sim_tone_curve().red[128], krv_contrast_curve(10)[krv_gamma_curve(1)[128] / 4]);
}

TEST_F(ImageTest, DrcBoostTables)
{
    img_ce_table in = img_aaa_sim_ce_table(0), out = img_aaa_sim_ce_table(1);
    // Each table is described by its first and last non-zero entry and its sum. Strength 0 is all
    // zeros, so both positions stay at -1; 12 is clamped to 8 and must give the same numbers as 8.
    struct {
        int strength;
        int stored;
        int first, last;
        int sum;
    } cases[] = {{0, 0, -1, -1, 0},   {1, 1, 30, 51, 46},  {2, 2, 24, 52, 98},  {3, 3, 24, 54, 156},
                 {4, 4, 24, 56, 206}, {5, 5, 21, 56, 275}, {6, 6, 16, 57, 445}, {7, 7, 13, 58, 607},
                 {8, 8, 13, 58, 690}, {12, 8, 13, 58, 690}};
    for (const auto &c : cases) {
        EXPECT_EQ(krv_set_drcstrength(c.strength), 0);
        EXPECT_EQ(krv_get_drcstrength(), c.stored);
        img_ce_config ce = img_aaa_sim_ce();
        EXPECT_EQ(ce.boost_gain_shift, 7);
        EXPECT_EQ(ce.radius, 32); // other fields kept
        int sum = 0, first = -1, last = -1;
        for (int i = 0; i < IMG_CE_BOOSTS; i++) {
            sum += ce.boost_table[i];
            if (ce.boost_table[i] && first < 0)
                first = i;
            if (ce.boost_table[i])
                last = i;
        }
        EXPECT_EQ(first, c.first) << c.strength;
        EXPECT_EQ(last, c.last) << c.strength;
        EXPECT_EQ(sum, c.sum) << c.strength;
    }
    // One exact entry of strength 8 backs up the summary, which would miss values moved between
    // inner entries.
    EXPECT_EQ(img_aaa_sim_ce().boost_table[24], 24);
    img_ce_table in2 = img_aaa_sim_ce_table(0), out2 = img_aaa_sim_ce_table(1);
    EXPECT_EQ(memcmp(&in, &in2, sizeof in), 0);
    EXPECT_EQ(memcmp(&out, &out2, sizeof out), 0);
    // Three reads come before three writes: the settings are fetched, changed and written back,
    // which is how fields such as radius keep their values.
    std::vector<std::string> want = {"ik_get_ce", "ik_get_ce_input_table", "ik_get_ce_out_table",
                                     "ik_set_ce", "ik_set_ce_input_table", "ik_set_ce_out_table"};
    img_aaa_sim_clear_journal();
    krv_reapply_drcstrength();
    EXPECT_EQ(calls(), want);
}

TEST_F(ImageTest, WhiteBalanceGains)
{
    setenv("KRV_DELAY_SCALE", "0.001", 1);
    // One-push without a record: the defaults, with the tunings.
    EXPECT_EQ(krv_set_white_balance_mode(3), 0);
    img_awb_gain g = img_aaa_sim_custom_gain();
    EXPECT_EQ(g.r_gain, 2226u);
    EXPECT_EQ(g.g_gain, 1024u);
    EXPECT_EQ(g.b_gain, 2249u);
    EXPECT_EQ(krv_get_white_balance_mode(), 3);
    EXPECT_EQ(krv_get_saved_wb_mode(), 3);
    EXPECT_EQ(krv_set_awb_rgain_tuning(12), 0); // applied in one-push mode
    g = img_aaa_sim_custom_gain();
    // A tuning of 10 is neutral and each step above it adds 20 to a factor of 1024. For 12 that is
    // 1064 x 2226 / 1024, cut to 2312.
    EXPECT_EQ(g.r_gain, (uint32_t)((2 * 20 + 1024) * 2226 / 1024));

    // Manual levels: clamped at 255, applied as level x 20 + 1024 only in manual mode.
    EXPECT_EQ(krv_set_awb_manual_rgain(300), 0);
    EXPECT_EQ(krv_get_awb_manual_rgain(), 255);
    EXPECT_EQ(krv_set_white_balance_mode(5), 0);
    g = img_aaa_sim_custom_gain();
    // 255 x 20 + 1024. Blue has not been set in this test, so its check shows the level it starts
    // with, 188, giving 4784.
    EXPECT_EQ(g.r_gain, 6124u);
    EXPECT_EQ(g.b_gain, 188u * 20 + 1024);
    EXPECT_EQ(krv_set_awb_manual_bgain(0), 0);
    EXPECT_EQ(img_aaa_sim_custom_gain().b_gain, 1024u);

    // A tuning in manual mode only stores; automatic mode then sends it as property ratio.
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_awb_bgain_tuning(13), 0);
    EXPECT_TRUE(img_aaa_sim_journal().empty());
    EXPECT_EQ(krv_set_white_balance_mode(0), 0);
    // In automatic mode a step is worth 3 around a centre of 128: red is still at 12 and gives
    // 134, blue at 13 gives 137.
    EXPECT_EQ(img_aaa_sim_value("wb_ratio_r"), (2 * 3 + 128));
    EXPECT_EQ(img_aaa_sim_value("wb_ratio_b"), 13 * 3 - 30 + 128);
    // Red 60 works out as 50 x 3 + 128 = 278 and is capped at 255; red 0 gives -30 + 128 = 98.
    struct {
        int r;
        int ratio_r;
    } ratios[] = {{10, 128}, {60, 255}, {0, 98}};
    krv_set_awb_bgain_tuning(10);
    for (const auto &c : ratios) {
        EXPECT_EQ(krv_set_awb_rgain_tuning(c.r), 0);
        EXPECT_EQ(img_aaa_sim_value("wb_ratio_r"), c.ratio_r) << c.r;
        EXPECT_EQ(img_aaa_sim_value("wb_ratio_b"), 128);
    }
    krv_set_awb_rgain_tuning(10);

    // Colour temperature: the anchors and the interpolation between them.
    struct {
        // Index 30 lies a third of the way from 25 to 40: red is 2226 + 354 / 3 = 2344, blue 2249
        // - 307 / 3 = 2146.7, expected as 2146. Index 25 has the same gains as the one-push
        // defaults.
        unsigned index;
        uint32_t r, b;
    } temps[] = {{25, 2226, 2249}, {0, 1191, 4015}, {40, 2580, 1942}, {55, 2645, 1442}, {30, 2344, 2146}};
    EXPECT_EQ(krv_set_white_balance_mode(32), 0);
    for (const auto &t : temps) {
        EXPECT_EQ(krv_set_wb_temperature(t.index), 0);
        g = img_aaa_sim_custom_gain();
        EXPECT_EQ(g.r_gain, t.r) << t.index;
        EXPECT_EQ(g.g_gain, 1024u);
        EXPECT_EQ(g.b_gain, t.b) << t.index;
    }
}

TEST_F(ImageTest, WhiteBalanceModeSwitchAndHold)
{
    img_aaa_sim_set_wb_gain(1800, 2100);
    // Leaving automatic mode saves the ISP's gains; returning restores them first.
    EXPECT_EQ(krv_set_white_balance_mode(1), 0);
    EXPECT_EQ(img_aaa_sim_value("awb_mode"), 1);
    EXPECT_EQ(krv_set_white_balance_mode(2), 0);
    EXPECT_EQ(img_aaa_sim_value("awb_mode"), 3);
    // The reported gains change while a fixed mode is active. The return to automatic mode must
    // send the saved 1800 and 2100, not these; the hold further down picks these up.
    img_aaa_sim_set_wb_gain(1500, 1600);
    img_aaa_sim_clear_journal();
    stm32_func_reset();
    set_vi_fps(25);
    EXPECT_EQ(krv_set_white_balance_mode(0), 0);
    auto j = img_aaa_sim_journal();
    // The size is asserted first because the lines below index the journal. Their order matters:
    // the saved gains go in through custom mode 10 before mode 0 is selected, so automatic mode is
    // entered with them in place.
    ASSERT_GE(j.size(), 7u);
    EXPECT_EQ(j[0], "imgflow_set_awb_method 0");
    EXPECT_EQ(j[1], "imgflow_set_awb_mode 10");
    EXPECT_EQ(j[2], "imgflow_set_awb_custom_gain 1800 1024 2100");
    EXPECT_EQ(j[3], "imgflow_set_awb_method 0");
    EXPECT_EQ(j[4], "imgflow_set_awb_mode 0");
    EXPECT_EQ(j[5], "imgflow_set_awb_speed 140");
    EXPECT_EQ(j[6], "imgflow_get_awb_speed");

    // Hold: the current gains frozen once; the mode stays the one before.
    EXPECT_EQ(krv_set_white_balance_mode(129), 0);
    EXPECT_EQ(krv_get_wb_hold_flag(), 1);
    EXPECT_EQ(krv_get_white_balance_mode(), 0);
    EXPECT_EQ(img_aaa_sim_custom_gain().r_gain, 1500u);
    img_aaa_sim_clear_journal();
    // A second hold while the flag is set reads the gains but sends none, so the frozen ones stay.
    EXPECT_EQ(krv_set_white_balance_mode(129), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"ik_get_before_ce_wb_gain"}); // only the save
    EXPECT_EQ(krv_reset_white_balance_mode(), 0);
    EXPECT_EQ(krv_get_wb_hold_flag(), 0);

    // Codes outside the table change nothing.
    for (int code : {4, 6, 33, 200, -1}) {
        img_aaa_sim_clear_journal();
        EXPECT_EQ(krv_set_white_balance_mode(code), 0) << code;
        EXPECT_TRUE(img_aaa_sim_journal().empty()) << code;
        EXPECT_EQ(krv_get_white_balance_mode(), 0);
    }
    EXPECT_NE(syslog().find("mode not support"), std::string::npos);

    // A failing call ends the switch with -1; the mode code stays stored.
    img_aaa_sim_fail("imgflow_set_awb_custom_gain");
    // The mode is kept even though the gain call fails, so afterwards the getter reports 3
    // although the switch did not complete.
    EXPECT_EQ(krv_set_white_balance_mode(3), -1);
    EXPECT_EQ(krv_get_white_balance_mode(), 3);
    EXPECT_NE(syslog().find("imgflow_set_awb_custom_gain error!"), std::string::npos);
    stm32_func_reset();
}

TEST_F(ImageTest, SaturationAndHueLevels)
{
    // Levels run from 0 to 14 and 20 is clamped. Saturation is level x 5 + 44, so 7 gives 79; hue
    // is (level - 7) x 2, so 7 leaves it at 0.
    struct {
        int level, stored, value;
    } sat[] = {{20, 14, 114}, {0, 0, 44}, {7, 7, 79}}, hue[] = {{20, 14, 14}, {0, 0, -14}, {7, 7, 0}};
    for (const auto &c : sat) {
        EXPECT_EQ(krv_set_saturation(c.level), 0);
        EXPECT_EQ(krv_get_saturation(), c.stored);
        EXPECT_EQ(img_aaa_sim_value("saturation"), c.value);
    }
    for (const auto &c : hue) {
        EXPECT_EQ(krv_set_color_hue(c.level), 0);
        EXPECT_EQ(krv_get_color_hue(), c.stored);
        EXPECT_EQ(img_aaa_sim_value("hue"), c.value);
    }
    img_aaa_sim_fail("imgflow_set_color_hue");
    EXPECT_EQ(krv_set_color_hue(3), -1);
    EXPECT_EQ(krv_get_color_hue(), 3);
    EXPECT_NE(syslog().find("imgflow_set_hue error!"), std::string::npos);
}

TEST_F(ImageTest, OnePushRecord)
{
    setenv("KRV_DELAY_SCALE", "0.001", 1);
    mkdir(root.path("/data").c_str(), 0755);
    int en = 9, r = 9, g = 9, b = 9;
    EXPECT_EQ(get_krv_one_push_value(&en, &r, &g, &b), -1); // no file
    // A measurement in a dark scene takes the library's manual gains and stores them.
    img_aaa_sim_set_wb_gain(2000, 1900);
    krv_set_awb_rgain_tuning(11); // stored only (automatic mode sends a ratio)
    EXPECT_EQ(krv_set_wbmode_onepush(), 0);
    // The record is four 32-bit integers: enable, red, green, blue. It holds the measured gains
    // without the tuning, which is applied when they are sent.
    std::string data = krv_read_file(root.path("/data/krv_one_push_balance.dat"));
    ASSERT_EQ(data.size(), 16u);
    // The record read by an independent reader.
    std::string cmd = "/usr/bin/python3 -c \"import struct,sys; "
                      "print(struct.unpack('<4i', open(sys.argv[1],'rb').read()))\" " +
                      root.path("/data/krv_one_push_balance.dat");
    // Going through Python keeps the library's own reader out of the check, so a layout error
    // shared by its writer and reader would still show.
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {0};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line, "(1, 2000, 1024, 1900)\n");
    img_awb_gain cg = img_aaa_sim_custom_gain();
    EXPECT_EQ(cg.r_gain, 2000u * 1044 >> 10);
    EXPECT_EQ(cg.b_gain, 1900u);
    // The manual red level follows the measurement: 2000 x 1044 / 1024 is 2039, and (2039 - 1024)
    // / 20 gives level 50.
    EXPECT_EQ(krv_get_awb_manual_rgain(), (int)((2000 * 1044 >> 10) - 1024) / 20);
    EXPECT_EQ(krv_get_white_balance_mode(), 0);
    // Mode 3 now applies the record with the tunings.
    EXPECT_EQ(krv_set_white_balance_mode(3), 0);
    cg = img_aaa_sim_custom_gain();
    EXPECT_EQ(cg.r_gain, (uint32_t)(1044 * 2000 / 1024));
    EXPECT_EQ(cg.b_gain, 1900u);
    // The default record: enable 0, so the defaults apply again.
    EXPECT_EQ(default_krv_one_push_reduction(), 0);
    EXPECT_EQ(get_krv_one_push_value(&en, &r, &g, &b), 0);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(r, 2440);
    EXPECT_EQ(b, 2288);
    // A short record reads as zeros for the missing fields.
    krv_write_file(root.path("/data/krv_one_push_balance.dat"), std::string("\x01\0\0\0\x10\0", 6));
    // The six bytes hold a whole enable field, 1, and the two low bytes of red, 0x0010 = 16. The
    // length is passed explicitly because the text contains zero bytes. Reading still succeeds,
    // and green is cleared instead of keeping its previous value.
    EXPECT_EQ(get_krv_one_push_value(&en, &r, &g, &b), 0);
    EXPECT_EQ(en, 1);
    EXPECT_EQ(r, 16);
    EXPECT_EQ(g, 0);
    // A failing luma read ends the measurement.
    img_aaa_sim_fail("imgflow_get_cfa_luma");
    EXPECT_EQ(krv_set_wbmode_onepush(), -1);
    unsetenv("KRV_DELAY_SCALE");
}

TEST_F(ImageTest, RestartReapplySequenceLeavesGammaAndMctf)
{
    krv_write_file(root.path("/data/image.conf"), "hlg_enable = \"0\"\n");
    krv_set_gamma(3);
    krv_set_mctf_strength(2);
    krv_set_contrast(9);
    krv_set_drcstrength(4);
    krv_set_sharpness(8);
    krv_set_brightness(10);
    krv_set_saturation(6);
    krv_set_color_hue(9);
    krv_set_awb_rgain_tuning(13);
    img_aaa_sim_reset(); // the pipeline restarted: the library forgot everything
    std::string conf_before = krv_read_file(root.path("/data/image.conf"));
    // The video restart's order of re-applies.
    krv_reset_white_balance_mode();
    krv_reapply_awb_rgain_tuning();
    krv_reapply_awb_bgain_tuning();
    krv_reapply_ae_metering_table();
    krv_reapply_sharpness();
    krv_reapply_drcstrength();
    krv_reapply_backlight();
    krv_reapply_exposure_level();
    krv_reapply_brightness();
    krv_reapply_day_night_mode();
    krv_set_color_space_style(krv_get_color_space_style());
    krv_set_contrast(krv_get_contrast());
    krv_reapply_anti_flicker();
    // No call in the sequence is named for saturation or hue, yet the list expects both after the
    // white balance mode and before the property ratio.
    std::vector<std::string> want = {"imgflow_set_awb_mode",         "imgflow_set_color_saturation",
                                     "imgflow_set_color_hue",        "imgflow_set_wb_property_ratio",
                                     "imgflow_set_ae_meter_config",  "imgflow_set_sharpen_property_ratio",
                                     "ik_set_ce",                    "imgflow_set_ae_target_ratio",
                                     "imgflow_set_color_brightness", "imgflow_set_bw_mode",
                                     "imgflow_set_color_style",      "ik_set_tone_curve",
                                     "imgflow_set_ae_line_config"};
    auto got = calls();
    size_t at = 0;
    // Walks the journal once and steps through want at each match. Extra calls in between are
    // allowed, while a missing or misplaced one stops the progress there, and the failure text
    // names it.
    for (const auto &c : got)
        if (at < want.size() && c == want[at])
            at++;
    EXPECT_EQ(at, want.size()) << "missing from the journal in order: " << (at < want.size() ? want[at] : "");
    EXPECT_EQ(std::count(got.begin(), got.end(), "imgflow_set_mctf_property_ratio"), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "ik_set_tone_curve"), 1); // the contrast's only
    EXPECT_EQ(krv_read_file(root.path("/data/image.conf")), conf_before);   // no gamma write
    // The curve is the contrast over the stored gamma; the library's MCTF was not set again.
    EXPECT_EQ(img_aaa_sim_tone_curve().red[100], krv_contrast_curve(9)[krv_gamma_curve(3)[100] / 4]);
    EXPECT_TRUE(img_aaa_sim_mctf().empty());
    // The levels set before the restart, worked out again: 6 x 5 + 44 = 74, (9 - 7) x 2 = 4 and 3
    // x 3 + 128 = 137.
    EXPECT_EQ(img_aaa_sim_value("saturation"), 74);
    EXPECT_EQ(img_aaa_sim_value("hue"), 4);
    EXPECT_EQ(img_aaa_sim_value("wb_ratio_r"), 13 * 3 - 30 + 128);
}
