/*
 * Checks how an input format code settles the input rate and the stream settings that go with it.
 * The first test fills the global media configuration, passes a code to select_vi_fps and reads
 * the results from its return value, get_vi_fps and that same configuration. The second runs the
 * per-code classifiers over a range of codes and needs no configuration.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

#include <gmock/gmock.h>

namespace {

// A reference, not a copy: the values set here are the ones select_vi_fps reads and rewrites.
media_config_t &C = g_media_config;

class ViFps : public ConfTest {
protected:
    void SetUp() override
    {
        ConfTest::SetUp();
        stm32_func_reset();
    }
};

// Rows are filled by position, so a new field must keep this order: inputs first, then expected
// results.
struct vi_case {
    const char *what;
    int code;
    int show;
    int fps0, fps1, size0;
    int want_code, want_vi;
    int want_fps0, want_fps1, want_gop0, want_gop1, want_size0;
};

TEST_F(ViFps, InputRateAndClampsByCode)
{
    // On the half-rate codes 17, 16 and 6 a stream asking for more than the base rate doubles the
    // input rate: code 17 with main at 30 gives 50, while both at 25 stay at 25. Codes 13 and 30
    // come back as 0 with input rate 60.
    const vi_case cases[] = {
        {"2160p25, both 25", 17, 1, 25, 25, 17, 17, 25, 25, 25, 30, 30, 17},
        {"2160p25, main 30", 17, 1, 30, 25, 17, 17, 50, 30, 25, 30, 30, 17},
        {"2160p30 HDMI 4K main 60", 16, 1, 60, 30, 22, 16, 60, 30, 30, 30, 30, 22},
        {"2160p60 HDMI 4K main", 19, 2, 30, 30, 22, 19, 60, 30, 30, 30, 30, 17},
        {"2160p60 SDI only", 19, 0, 30, 30, 22, 19, 60, 30, 30, 30, 30, 22},
        {"720x576 code 13", 13, 1, 30, 30, 17, 0, 60, 30, 30, 30, 30, 17},
        {"code 30", 30, 1, 30, 30, 17, 0, 60, 30, 30, 30, 30, 17},
        {"1080p50 with 60", 1, 1, 60, 30, 17, 1, 50, 50, 30, 50, 30, 17},
        {"1080p30 both 30", 6, 1, 30, 15, 17, 6, 30, 30, 15, 30, 30, 17},
        {"1080p30 sub 60", 6, 1, 30, 60, 17, 6, 60, 30, 60, 30, 30, 17},
        {"negative fps", 0, 1, -1, 30, 17, 0, 60, 60, 30, 60, 30, 17},
    };
    for (const vi_case &c : cases) {
        // Starts each row afresh, since the call overwrites rates and sizes that would otherwise
        // leak into the next row.
        C = media_config_t{};
        // Starts at 1 so that the 0 expected below proves the call wrote it.
        C.gConfig_encodeMode = 1;
        C.gConfig_show_flag = c.show;
        C.gConfig_frameRate[0] = c.fps0;
        C.gConfig_frameRate[1] = c.fps1;
        C.gConfig_size[0] = c.size0;
        EXPECT_EQ(select_vi_fps(c.code), c.want_code) << c.what;
        EXPECT_EQ(get_vi_fps(), c.want_vi) << c.what;
        EXPECT_EQ(C.gConfig_frameRate[0], c.want_fps0) << c.what;
        EXPECT_EQ(C.gConfig_frameRate[1], c.want_fps1) << c.what;
        EXPECT_EQ(C.gConfig_frameInterval[0], c.want_gop0) << c.what;
        EXPECT_EQ(C.gConfig_frameInterval[1], c.want_gop1) << c.what;
        EXPECT_EQ(C.gConfig_size[0], c.want_size0) << c.what;
        EXPECT_EQ(C.gConfig_encodeMode, 0) << c.what; // pictures take the non-PAL sizes
    }
    EXPECT_THAT(syslog(), ::testing::HasSubstr(">>> VIDEO_ENCODING_MODE_DIAL  <<<"));
}

TEST_F(ViFps, CodeClassifiers)
{
    // The range includes -1 to cover a negative code.
    for (int code = -1; code <= 27; code++) {
        int frac = (code == 10 || code == 11 || code == 15 || code == 21) ? 65537
                   : (code == 12 || code == 20)                           ? 65536
                                                                          : 30;
        // Codes without a fractional rate hand back the second argument, here 30.
        EXPECT_EQ(format_frac_rate_code(code, 30), frac) << code;
        int hz50 = (code == 1 || code == 3 || code == 5 || code == 7 || code == 17 || code == 18);
        EXPECT_EQ(is_50hz_format(code), hz50) << code;
        int half = (code == 6 || code == 7 || code == 12 || code == 16 || code == 17 || code == 20);
        EXPECT_EQ(is_half_rate_format(code), half) << code;
    }
    EXPECT_EQ(get_vi_warning_flag(), 0);
    set_vi_frac_flag(1);
    EXPECT_EQ(get_vi_frac_flag(), 1);
}

} // namespace
