/*
 * Drives the image service's setters and checks each result from up to three sides: the value its
 * getter returns, the values and call journal of the simulated image library, and the text in the
 * system log. The ImageTest fixture resets service and library around each test, while rows of a
 * table inside one test share state unless the loop resets it. Many tests clear the journal just
 * before the call they examine, so that set-up calls are not counted. Several setters return 0 or
 * store a value without reaching the library, which is why return value, getter and journal are
 * checked separately.
 */
#include "image_test_util.h"

#include <sys/stat.h>

TEST_F(ImageTest, ProductTypeOutsideRangeIsRefusedAndKept)
{
    struct {
        int type;
        int result;
        int stored;
    } cases[] = {{9, 0, 9}, {10, -1, 9}, {-1, -1, 9}, {0, 0, 0}, {4, 0, 4}};
    // The rows depend on their order: 10 and -1 are refused, and the 9 expected after them is the
    // value the first row stored.
    for (const auto &c : cases) {
        EXPECT_EQ(krv_set_aaa_custom_type(c.type), c.result) << c.type;
        EXPECT_EQ(krv_get_aaa_custom_type(), c.stored) << c.type;
    }
    EXPECT_EQ(krv_set_iris_table_variant(2), -1);
    EXPECT_EQ(krv_set_iris_table_variant(1), 0);
    EXPECT_EQ(krv_get_iris_table_variant(), 1);
}

TEST_F(ImageTest, DefaultsAtStart)
{
    EXPECT_EQ(krv_get_anti_flicker(), 1); // 50 Hz
    EXPECT_EQ(krv_get_exposure_mode(), 0);
    EXPECT_EQ(krv_get_expcomp_mode(), 3);
    EXPECT_EQ(krv_get_exposure_level(), 7);
    EXPECT_EQ(krv_get_sensor_gain_max(), 9);
    EXPECT_EQ(krv_get_sharpness(), 6);
    EXPECT_EQ(krv_get_mctf_strength(), 6);
    EXPECT_EQ(krv_get_color_space_style(), 1);
    EXPECT_EQ(krv_get_brightness(), 7);
    EXPECT_EQ(krv_get_saturation(), 4);
    EXPECT_EQ(krv_get_ae_metering_mode(), 0);
    EXPECT_EQ(krv_get_backlight(), 0);
    EXPECT_EQ(krv_get_day_night_mode(), 0);
    EXPECT_TRUE(img_aaa_sim_journal().empty()); // nothing applied by itself
}

// Where the level counts, the ratios fit 324 + 100 x level, plus 1000 with backlight: level 14
// gives 1724, and 2724 with backlight. In mode 0 with compensation 3 and no backlight the ratio is
// 1024 whatever the level. Level 20 is limited to 14 in mode 0 but to 17 in mode 13.
TEST_F(ImageTest, ExposureLevelToTargetRatio)
{
    struct {
        int ae_mode, expcomp, backlight, level;
        int stored, ratio;
    } cases[] = {
        {0, 2, 0, 20, 14, 1724}, {13, 2, 0, 20, 17, 2024}, {0, 3, 0, 0, 0, 1024},  {0, 3, 0, 14, 14, 1024},
        {0, 3, 1, 3, 3, 1624},   {0, 2, 1, 14, 14, 2724},  {11, 3, 0, 2, 2, 524}, {10, 2, 0, 16, 14, 1724},
    };
    for (const auto &c : cases) {
        // Modes from the previous row would change the result, so each row starts from the
        // defaults. The journal is cleared after the three set-up setters, because they may call
        // the library themselves.
        image_service_reset();
        krv_set_expcomp_mode(c.expcomp);
        krv_set_backlight(c.backlight);
        krv_set_exposure_mode(c.ae_mode, -1);
        img_aaa_sim_clear_journal();
        EXPECT_EQ(krv_set_exposure_level(c.level), 0);
        EXPECT_EQ(krv_get_exposure_level(), c.stored) << c.ae_mode << " " << c.level;
        EXPECT_EQ(img_aaa_sim_value("target_ratio"), c.ratio) << c.ae_mode << " " << c.level;
        // Comparing the whole list fixes both the order and the number of library calls; one extra
        // call fails the row.
        EXPECT_EQ(calls(), (std::vector<std::string>{"imgflow_set_ae_auto_knee", "imgflow_set_ae_speed",
                                                     "imgflow_set_ae_target_adj", "imgflow_set_ae_target_ratio"}));
        EXPECT_EQ(img_aaa_sim_value("ae_speed"), 0);
        EXPECT_EQ(img_aaa_sim_value("target_adj"), 2);
    }
}

// The flag file wins over the HLG switch (120), and the switch wins over the type's own value:
// type 7 drops from 110 to 100. Type 1 stays at 128 even with the switch on.
TEST_F(ImageTest, KneeStrengthByTypeHlgAndFlagFile)
{
    mkdir(root.path("/data").c_str(), 0755);
    struct {
        int type;
        const char *conf; // nullptr: no file
        bool zrn;
        int knee;
    } cases[] = {
        {0, nullptr, false, 128},
        {7, nullptr, false, 110},
        {0, "a = \"1\"\nhlg_enable = \"1\"\n", false, 100},
        {1, "hlg_enable = \"1\"\n", false, 128},
        {7, "x = \"2\"\nhlg_enable = \"1\"\n", false, 100},
        {7, "hlg_enable = \"0\"\n", false, 110},
        {0, "hlg_enable = \"1\"\n", true, 120},
    };
    for (const auto &c : cases) {
        // Both files are removed before each row, otherwise a row without a file would still see
        // the one written for an earlier row.
        unlink(root.path("/data/image.conf").c_str());
        unlink(root.path("/data/zrn_mac_flag").c_str());
        if (c.conf)
            krv_write_file(root.path("/data/image.conf"), c.conf);
        if (c.zrn)
            krv_write_file(root.path("/data/zrn_mac_flag"), "");
        // The type has to be set before the exposure level, since it is the level setter that
        // sends the knee strength to the library.
        krv_set_aaa_custom_type(c.type);
        krv_set_exposure_level(7);
        EXPECT_EQ(img_aaa_sim_value("knee"), c.knee) << c.type << " " << (c.conf ? c.conf : "-");
    }
    EXPECT_NE(syslog().find("ZRN knee_strength 120"), std::string::npos);
}

TEST_F(ImageTest, HlgSwitchReadFromImageConf)
{
    mkdir(root.path("/data").c_str(), 0755);
    EXPECT_EQ(get_hlg_gamma_enable_value(), -1);
    EXPECT_NE(syslog().find("open file failed"), std::string::npos);
    krv_write_file(root.path("/data/image.conf"), "brightness = \"7\"\nhlg_enable = \"1\"\n");
    EXPECT_EQ(get_hlg_gamma_enable_value(), 1);
    // The key is now gone and the answer returns to -1, so the 1 read before is not remembered
    // between calls.
    krv_write_file(root.path("/data/image.conf"), "brightness = \"7\"\n");
    EXPECT_EQ(get_hlg_gamma_enable_value(), -1);
    // The key written without spaces and quotes is not recognised and counts as absent.
    krv_write_file(root.path("/data/image.conf"), "hlg_enable=1\n");
    EXPECT_EQ(get_hlg_gamma_enable_value(), -1);
}

TEST_F(ImageTest, BacklightOnlyInFullAuto)
{
    // Outside full auto the switch is stored and 0 is returned, but no library call follows; only
    // the log tells the caller that nothing was applied.
    krv_set_exposure_mode(10, -1);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_backlight(1), 0);
    EXPECT_EQ(krv_get_backlight(), 1);
    EXPECT_TRUE(img_aaa_sim_journal().empty());
    EXPECT_NE(syslog().find("backlight unfit cam_ae_mode :0xa"), std::string::npos);

    image_service_reset();
    EXPECT_EQ(krv_set_backlight(1), 0);
    EXPECT_EQ(img_aaa_sim_value("target_ratio"), 2024); // entry 7 + 1000 with compensation off
    // With compensation 2 the level counts. Switching backlight off recalculates the ratio from
    // level 3 without the extra 1000: 324 + 300 = 624.
    krv_set_expcomp_mode(2);
    krv_set_exposure_level(3);
    EXPECT_EQ(krv_set_backlight(0), 0);
    EXPECT_EQ(img_aaa_sim_value("target_ratio"), 624);
}

TEST_F(ImageTest, FailingLibraryCallStopsSetterAndKeepsValue)
{
    // The failure hits the second of the four calls. The knee call has already gone out, the
    // target calls must not follow, and level 9 is stored although the setter returns -1.
    img_aaa_sim_fail("imgflow_set_ae_speed");
    EXPECT_EQ(krv_set_exposure_level(9), -1);
    EXPECT_EQ(krv_get_exposure_level(), 9);
    EXPECT_EQ(calls(), (std::vector<std::string>{"imgflow_set_ae_auto_knee", "imgflow_set_ae_speed"}));
    EXPECT_NE(syslog().find("imgflow_set_ae_speed error!"), std::string::npos);

    // Plain function pointers hold the setters and getters, so the lambdas must not capture
    // anything. The last row has no getter for its index; its lambda checks that the mode is still
    // 0 and then returns the expected 9.
    struct {
        const char *call;
        int (*set)(void);
        int (*get)(void);
        int stored;
    } cases[] = {
        {"imgflow_set_sharpen_property_ratio", [] { return krv_set_sharpness(3); }, krv_get_sharpness, 3},
        {"imgflow_set_mctf_property_ratio", [] { return krv_set_mctf_strength(2); }, krv_get_mctf_strength, 2},
        {"imgflow_set_color_brightness", [] { return krv_set_brightness(2); }, krv_get_brightness, 2},
        {"imgflow_set_bw_mode", [] { return krv_set_day_night_mode(1); }, krv_get_day_night_mode, 1},
        {"imgflow_set_color_saturation", [] { return krv_set_saturation(9); }, krv_get_saturation, 9},
        {"imgflow_set_color_style", [] { return krv_set_color_space_style(2); }, krv_get_color_space_style, 2},
        {"imgflow_get_color_style", [] { return krv_set_color_space_style(0); }, krv_get_color_space_style, 0},
        {"imgflow_get_ae_meter_config", [] { return krv_set_ae_metering_table(2); }, krv_get_ae_metering_mode, 2},
        {"imgflow_set_ae_meter_config", [] { return krv_set_ae_metering_table(1); }, krv_get_ae_metering_mode, 1},
        {"imgflow_set_ae_target_ratio", [] { return krv_set_backlight(1); }, krv_get_backlight, 1},
        {"imgflow_set_sensor_shutter_min", [] { return krv_set_auto_shutter_time(9); },
         [] { return krv_get_exposure_mode() == 0 ? 9 : -1; }, 9},
    };
    for (const auto &c : cases) {
        img_aaa_sim_fail(c.call);
        EXPECT_EQ(c.set(), -1) << c.call;
        // The getter must already return the new value after the failed call: a setter's -1 means
        // the library was not fully updated, not that the old setting is still stored.
        EXPECT_EQ(c.get(), c.stored) << c.call;
        // Two of the calls report on standard output instead of the log.
        if (std::string(c.call) != "imgflow_set_color_saturation" &&
            std::string(c.call) != "imgflow_get_ae_meter_config") {
            EXPECT_NE(syslog().find(std::string(c.call) + " error"), std::string::npos) << c.call;
        }
        EXPECT_EQ(c.set(), 0) << c.call; // the failure was one call only
    }
}

// Shutter times are in units of 1/512000000 s, so 5120000 is 1/100 s and 4266667 is 1/120 s. No
// line may be longer than a frame: at 50 fps in mode 1 the frame lasts 10240000, so the third line
// repeats the second, and at 60 fps (8533333) only 1/100 s fits and all three are equal.
TEST_F(ImageTest, AntiFlickerLinesByFrameRate)
{
    struct {
        int fps, mode;
        uint32_t s1, s2, s3;
    } cases[] = {
        {25, 1, 5120000, 10240000, 15360000}, {50, 1, 5120000, 10240000, 10240000},
        {60, 1, 5120000, 5120000, 5120000},   {30, 2, 4266667, 8533333, 17066667},
        {50, 2, 4266667, 8533333, 8533333},   {60, 2, 4266667, 8533333, 8533333},
    };
    for (const auto &c : cases) {
        // The frame rate must be set first, because the lines are worked out when anti-flicker is
        // set.
        set_vi_fps(c.fps);
        EXPECT_EQ(krv_set_anti_flicker(c.mode), 0);
        img_ae_line_config l = img_aaa_sim_line();
        EXPECT_EQ(l.anti_flicker_mode, c.mode - 1);
        EXPECT_EQ(l.line_count, 3);
        EXPECT_EQ(l.line_count2, 3);
        uint32_t s[3] = {c.s1, c.s2, c.s3};
        int g[3] = {6, 6, 30}; // gain limit index 9 is 30 dB
        // Each line keeps its shutter fixed from start to end while the gain rises from 0 dB. Only
        // the last line reaches the gain limit; the first two end at 6 dB.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(l.line[i].start.shutter, s[i]) << c.fps << " line " << i;
            EXPECT_EQ(l.line[i].end.shutter, s[i]);
            EXPECT_EQ(l.line[i].start.db, 0);
            EXPECT_EQ(l.line[i].end.db, g[i]);
            EXPECT_EQ(l.line[i].end.iris, 0);
        }
        EXPECT_EQ(l.shutter_min, c.s1);
        EXPECT_EQ(l.shutter_max, c.s3);
        EXPECT_EQ(l.gain_max, 30);
        EXPECT_EQ(l.gain_min, 0);
        EXPECT_EQ(krv_get_anti_flicker(), c.mode);
    }
}

TEST_F(ImageTest, AntiFlickerRefusedInManualAndOffRestoresTuningLine)
{
    // In mode 3 the new setting is stored and 0 returned, with no library call.
    krv_set_exposure_mode(3, -1);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_anti_flicker(2), 0);
    EXPECT_EQ(krv_get_anti_flicker(), 2);
    EXPECT_TRUE(img_aaa_sim_journal().empty());

    image_service_reset();
    krv_set_anti_flicker(2);
    // The tuning line is fetched for comparison before the journal is cleared, because this read
    // is journalled too and would shift the call positions checked below.
    img_ae_line_config tuning{};
    imgflow_get_ae_line_from_aeb_config(&tuning, 0);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_anti_flicker(0), 0);
    EXPECT_EQ(krv_get_anti_flicker(), 0);
    img_ae_line_config l = img_aaa_sim_line();
    EXPECT_EQ(l.shutter_max, tuning.shutter_max);
    EXPECT_EQ(l.gain_max, tuning.gain_max);
    EXPECT_EQ(img_aaa_sim_value("agc_max"), 30); // the gain limit set directly
    auto c = calls();
    EXPECT_EQ(c[0], "imgflow_get_ae_line_config");
    EXPECT_EQ(c[1], "imgflow_get_ae_line_from_aeb_config");
    EXPECT_EQ(c[2], "imgflow_set_ae_line_config");
    EXPECT_EQ(c[3], "imgflow_set_sensor_agc_max");

    // Only slow_shutter is changed in a copy of the current line. Unlike the manual case above,
    // this refusal returns -1.
    img_ae_line_config slow = img_aaa_sim_line();
    slow.slow_shutter = 1;
    img_aaa_sim_set_line(slow);
    EXPECT_EQ(krv_set_anti_flicker(1), -1);
    EXPECT_NE(syslog().find("set anti-flicker only when slow_shutter is disabled."), std::string::npos);
}

TEST_F(ImageTest, GainLimitClampsAndRebuildsLine)
{
    krv_set_anti_flicker(0); // off: the limit goes straight to the library
    EXPECT_EQ(krv_set_sensor_gain_max(0), 0);
    EXPECT_EQ(krv_get_sensor_gain_max(), 1);
    EXPECT_EQ(img_aaa_sim_value("agc_max"), 6);

    // With anti-flicker on, the limit arrives through the rebuilt line: index 15 becomes 45 dB
    // both at the end of the third line and in gain_max.
    set_vi_fps(30);
    krv_set_anti_flicker(2);
    EXPECT_EQ(krv_set_sensor_gain_max(15), 0);
    EXPECT_EQ(img_aaa_sim_line().line[2].end.db, 45);
    EXPECT_EQ(img_aaa_sim_line().gain_max, 45);

    // The rebuilt line's report reads first, then the setter's own report fails.
    img_aaa_sim_fail("imgflow_get_sensor_agc", 2);
    EXPECT_EQ(krv_set_sensor_gain_max(3), -1);
}

TEST_F(ImageTest, SensorGainAndShutterReadBackToIndex)
{
    // Gains between table steps still find an index: 4 and 5 dB give 1, as 6 dB does. A gain of 50
    // dB is not limited to the top index 15 but gives 2.
    struct {
        int db, index;
    } gains[] = {{45, 15}, {4, 1}, {5, 1}, {10, 2}, {6, 1}, {44, 14}, {41, 13}, {50, 2}};
    for (const auto &g : gains) {
        img_aaa_sim_set_sensor(5120000, g.db);
        EXPECT_EQ(krv_get_sensor_gain(), g.index) << g.db;
    }
    // At 512000000 units per second, 51200 is 1/10000 s (index 17), 17066667 is 1/30 s (index 1)
    // and 4096000 is 1/125 s (index 5).
    struct {
        uint32_t t;
        int index;
    } shutters[] = {{5120000, 4}, {25600, 4}, {51200, 17}, {17066667, 1}, {8533333, 2}, {4096000, 5}};
    // 1/20000 s is outside the table and answers the stored index (4).
    for (const auto &s : shutters) {
        img_aaa_sim_set_sensor(s.t, 6);
        EXPECT_EQ(krv_get_shutter_time(), s.index) << s.t;
    }
    krv_set_exposure_mode(3, -1);
    // Index 20 is limited to 15. Setting the gain in this mode pins it, so the library's minimum
    // and maximum both become 45 dB.
    krv_set_sensor_gain(-1, 20);
    EXPECT_EQ(krv_get_sensor_gain(), 15);
    EXPECT_EQ(img_aaa_sim_value("agc_max"), 45);
    EXPECT_EQ(img_aaa_sim_value("agc_min"), 45);
    img_aaa_sim_fail("imgflow_get_sensor_shutter_time");
    EXPECT_EQ(krv_get_shutter_time(), 4); // manual mode answers the stored index
}

TEST_F(ImageTest, ShutterRangeByAeMode)
{
    // The library's shutter limits are denominators: a maximum of 25 means 1/25 s, the longest
    // exposure, and a minimum of 10000 means 1/10000 s. Mode 0 gets a range, while mode 10 gets
    // the same value at both ends.
    set_vi_fps(25);
    EXPECT_EQ(krv_set_auto_shutter_time(20), 0);
    EXPECT_EQ(img_aaa_sim_value("shutter_max"), 25);
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 10000);
    krv_set_exposure_mode(10, -1);
    EXPECT_EQ(krv_set_auto_shutter_time(5), 0);
    EXPECT_EQ(img_aaa_sim_value("shutter_max"), 125);
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 125);
    // The 50 Hz table changes what an index means: index 5 is now 1/120 s instead of 1/125 s.
    krv_set_shutter_table_50hz(1);
    EXPECT_EQ(krv_set_shutter_time(-1, 5), 0);
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 120);
    // This resets the service only, not the simulated library. The 120 expected below is therefore
    // left from the previous call and shows that the ignored setter did not touch it.
    image_service_reset();
    EXPECT_EQ(krv_set_shutter_time(-1, 9), 0); // not in manual or shutter priority
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 120);
    EXPECT_NE(syslog().find("not in the right ae mode ,will not excute"), std::string::npos);
}

// The 96 weights form 8 rows of 12 columns, stored row by row, so tile (3, 5) is element 3 x 12 +
// 5 = 41. The sum together with three sample tiles tells the four tables apart without listing
// them.
TEST_F(ImageTest, MeteringWeights)
{
    struct {
        int mode;
        int sum;       // sum of the 96 weights
        int centre;    // tile (row 3, column 5)
        int corner;    // tile (0, 0)
        int bottom;    // tile (7, 5)
    } cases[] = {{0, 60, 1, 0, 0}, {1, 132, 4, 0, 0}, {2, 48, 0, 0, 1}, {3, 48, 1, 1, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(krv_set_ae_metering_table(c.mode), 0);
        img_ae_meter_config m = img_aaa_sim_meter();
        int sum = 0;
        for (auto w : m.weight)
            sum += w;
        EXPECT_EQ(m.mode, 3);
        EXPECT_EQ(sum, c.sum) << c.mode;
        EXPECT_EQ(m.weight[3 * 12 + 5], c.centre) << c.mode;
        EXPECT_EQ(m.weight[0], c.corner) << c.mode;
        EXPECT_EQ(m.weight[7 * 12 + 5], c.bottom) << c.mode;
    }
    img_aaa_sim_clear_journal();
    // An unknown mode is stored and answered with 0, but the sequence stops after reading the
    // library's configuration, so no weights are written.
    EXPECT_EQ(krv_set_ae_metering_table(5), 0);
    EXPECT_EQ(krv_get_ae_metering_mode(), 5);
    EXPECT_EQ(calls(), std::vector<std::string>{"imgflow_get_ae_meter_config"});
    EXPECT_NE(syslog().find("Para invalid"), std::string::npos);
}

TEST_F(ImageTest, ExposureModeSequences)
{
    krv_set_exposure_mode(3, -1);
    EXPECT_EQ(krv_get_exposure_mode(), 3);
    EXPECT_EQ(krv_get_saved_exposure_mode(), 3);
    EXPECT_EQ(krv_get_anti_flicker(), 0); // manual turns anti-flicker off
    // Mode 2 raises the lock flag and leaves the saved mode at 3, so the mode used before the lock
    // is still known.
    krv_set_exposure_mode(2, -1);
    EXPECT_EQ(krv_get_exposure_mode(), 2);
    EXPECT_EQ(krv_get_ae_lock_flag(), 1);
    EXPECT_EQ(krv_get_saved_exposure_mode(), 3);
    // Leaving the lock for mode 0 clears the flag and saves the new mode. The cleared journal lets
    // the test check that the shutter maximum is the first call made.
    img_aaa_sim_clear_journal();
    krv_set_exposure_mode(0, -1); // locked: no AE enable call
    EXPECT_EQ(krv_get_ae_lock_flag(), 0);
    EXPECT_EQ(krv_get_saved_exposure_mode(), 0);
    auto c = calls();
    EXPECT_EQ(std::count(c.begin(), c.end(), "imgflow_set_ae_status"), 0);
    EXPECT_EQ(c[0], "imgflow_set_sensor_shutter_max");
    img_aaa_sim_clear_journal();
    // An unsupported mode also returns 0; the unchanged mode, the empty journal and the log line
    // are what show that it was ignored.
    EXPECT_EQ(krv_set_exposure_mode(7, -1), 0);
    EXPECT_EQ(krv_get_exposure_mode(), 0);
    EXPECT_TRUE(img_aaa_sim_journal().empty());
    EXPECT_NE(syslog().find("mode not support"), std::string::npos);
}

TEST_F(ImageTest, PictureTables)
{
    EXPECT_EQ(krv_set_sharpness(15), 0);
    EXPECT_EQ(krv_get_sharpness(), 11);
    EXPECT_EQ(img_aaa_sim_sharpen(), (std::vector<uint32_t>{24, 64, 48, 255, 3, 64, 0, 0, 255, 255, 255, 64}));
    krv_set_sharpness(0);
    EXPECT_EQ(img_aaa_sim_sharpen(), (std::vector<uint32_t>{192, 64, 0, 32, 3, 64, 64, 64, 64, 64, 64, 64}));
    // Strength is limited to 11, and a negative value also ends at 11, not at 0. Rows 9, 10 and 11
    // hold the same words.
    struct {
        int in, stored;
        std::vector<uint32_t> row;
    } mctf[] = {{0, 0, {255, 0, 0, 0, 0}},     {6, 6, {64, 64, 64, 64, 64}},       {9, 9, {24, 255, 255, 255, 255}},
                {10, 10, {24, 255, 255, 255, 255}}, {20, 11, {24, 255, 255, 255, 255}}, {-3, 11, {24, 255, 255, 255, 255}}};
    for (const auto &m : mctf) {
        EXPECT_EQ(krv_set_mctf_strength(m.in), 0);
        EXPECT_EQ(krv_get_mctf_strength(), m.stored);
        EXPECT_EQ(img_aaa_sim_mctf(), m.row) << m.in;
    }
    // The offset is (level - 7) x 5, so level 14 gives 35 and level 0 gives -35. Level 30 has the
    // same effect as 14.
    struct {
        int level, offset;
    } bright[] = {{14, 35}, {0, -35}, {7, 0}, {30, 35}};
    for (const auto &b : bright) {
        EXPECT_EQ(krv_set_brightness(b.level), 0);
        EXPECT_EQ(img_aaa_sim_value("brightness"), b.offset);
    }
    // Saturation follows 44 + 5 x level: level 7 gives 79, and 99 is treated as 14, giving 114.
    struct {
        int level, value;
    } sat[] = {{0, 44}, {7, 79}, {14, 114}, {99, 114}};
    for (const auto &s : sat) {
        EXPECT_EQ(krv_set_saturation(s.level), 0);
        EXPECT_EQ(img_aaa_sim_value("saturation"), s.value);
    }
    struct {
        int style, lib;
    } styles[] = {{0, 1}, {1, 0}, {2, 3}};
    for (const auto &s : styles) {
        EXPECT_EQ(krv_set_color_space_style(s.style), 0);
        EXPECT_EQ(img_aaa_sim_value("color_style"), s.lib);
    }
    // Style 5 is outside the mapping: it is stored and 0 returned, but the library's style is only
    // read, never set.
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_set_color_space_style(5), 0);
    EXPECT_EQ(krv_get_color_space_style(), 5);
    EXPECT_EQ(calls(), std::vector<std::string>{"imgflow_get_color_style"});
    EXPECT_EQ(krv_freeze_func(1), 0);
    EXPECT_EQ(img_aaa_sim_value("freeze"), 1);
}

TEST_F(ImageTest, ReapplyUsesStoredValues)
{
    krv_set_sharpness(9);
    krv_set_brightness(3);
    krv_set_day_night_mode(1);
    krv_set_ae_metering_table(1);
    krv_set_mctf_strength(2);
    // Only the library loses its values here; the service keeps its own, and the calls below must
    // bring them back from there.
    img_aaa_sim_reset(); // a fresh pipeline after a restart
    EXPECT_EQ(krv_reapply_ae_metering_table(), 0);
    EXPECT_EQ(krv_reapply_sharpness(), 0);
    EXPECT_EQ(krv_reapply_backlight(), 0);
    EXPECT_EQ(krv_reapply_exposure_level(), 0);
    EXPECT_EQ(krv_reapply_brightness(), 0);
    EXPECT_EQ(krv_reapply_day_night_mode(), 0);
    EXPECT_EQ(krv_reapply_anti_flicker(), 0);
    // The expected values come from the stored settings: brightness 3 gives (3 - 7) x 5 = -20, and
    // metering mode 1 has centre weight 4. Anti-flicker was not set in this test, so its default 1
    // yields library mode 0 and a first line of 1/100 s.
    EXPECT_EQ(img_aaa_sim_sharpen()[0], 40u);
    EXPECT_EQ(img_aaa_sim_value("brightness"), -20);
    EXPECT_EQ(img_aaa_sim_value("bw_mode"), 1);
    EXPECT_EQ(img_aaa_sim_meter().weight[3 * 12 + 5], 4);
    EXPECT_TRUE(img_aaa_sim_mctf().empty()); // not re-applied
    EXPECT_EQ(img_aaa_sim_line().anti_flicker_mode, 0);
    EXPECT_EQ(img_aaa_sim_line().line[0].start.shutter, 5120000u);
}

TEST_F(ImageTest, AeLockFixesCurrentExposure)
{
    // Locking copies the current sensor state into both ends of each range: 18 dB, and 5120000
    // units as 1/100 s. With minimum equal to maximum the exposure cannot move, although the
    // exposure mode stays 0.
    img_aaa_sim_set_sensor(5120000, 18);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_ae_lock(), 0);
    EXPECT_EQ(img_aaa_sim_value("agc_max"), 18);
    EXPECT_EQ(img_aaa_sim_value("agc_min"), 18);
    EXPECT_EQ(img_aaa_sim_value("shutter_max"), 100);
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 100);
    EXPECT_EQ(krv_get_exposure_mode(), 0);
    img_aaa_sim_fail("imgflow_set_sensor_shutter_min");
    EXPECT_EQ(krv_ae_lock(), -1);
    // In mode 3 the lock succeeds without any library call.
    krv_set_exposure_mode(3, -1);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_ae_lock(), 0);
    EXPECT_TRUE(img_aaa_sim_journal().empty());
}

TEST_F(ImageTest, ZoomCompensationOfLockedExposure)
{
    img_aaa_sim_set_sensor(5120000, 12);
    // The zoom limit and the starting zoom have to be known before the target arrives, since the
    // gain step is calculated from all three.
    krv_ispImage_update_max_zoom_func(100);
    EXPECT_EQ(krv_ispImage_update_src_zoom_func(10), 0);
    img_aaa_sim_clear_journal();
    // This call before the lock does not use up the single compensation: the one after the lock
    // still raises the gain from 12 to 12 + 5 = 17 dB, with the shutter left at 1/100 s.
    EXPECT_EQ(krv_ispImage_update_dst_zoom_func(60), 0); // not locked: nothing
    EXPECT_TRUE(img_aaa_sim_journal().empty());
    krv_set_exposure_mode(2, -1);
    EXPECT_EQ(krv_ispImage_update_dst_zoom_func(200), 0); // limited to 100: c = 6 * 90 / 100 = 5
    EXPECT_EQ(img_aaa_sim_value("agc_max"), 17);
    EXPECT_EQ(img_aaa_sim_value("shutter_min"), 100);
    img_aaa_sim_clear_journal();
    EXPECT_EQ(krv_ispImage_update_dst_zoom_func(50), 0); // done once
    EXPECT_TRUE(img_aaa_sim_journal().empty());
}

TEST_F(ImageTest, ExposureReadings)
{
    // The shutter reading is in microseconds, so 1/100 s is 10000.
    img_aaa_sim_set_sensor(5120000, 20); // 1/100 s, 20 dB
    EXPECT_EQ(get_exp_iso(), 1000);
    EXPECT_EQ(get_exp_shutter(), 10000);
    EXPECT_EQ(krv_get_exposure_index(), 10000);
    // Only the upper gain limit is raised here, and the maximum ISO follows that limit, not the
    // sensor's current 20 dB.
    imgflow_set_sensor_agc_max(41, 0);
    EXPECT_EQ(get_exp_max_iso(), 10000);
    // A failed library read must come back as -1, not as the last good reading.
    img_aaa_sim_fail("imgflow_get_sensor_agc");
    EXPECT_EQ(get_exp_iso(), -1);
    img_aaa_sim_fail("imgflow_get_sensor_shutter_time");
    EXPECT_EQ(get_exp_shutter(), -1);
}
