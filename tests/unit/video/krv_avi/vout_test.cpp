/*
 * Tests the video output set-up in its three stages. Options come from a plan
 * (krv_vout_handle_options) or from command-line numbers (handle_vout_option) and are collected
 * per output in the global vout_options. set_vout_mode() then parses the stored text and sends the
 * modes, and set_vout_params() reads, changes and writes back the parameters. Mode texts are not
 * checked when they are stored, so a bad one fails only when the modes are set.
 */
#include "pipeline_fixture.h"

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

class Vout : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        iavsim_set_state(IAV_STATE_IDLE);
    }
    void TearDown() override
    {
        // One test takes output 0 away; it is put back here so that the next test finds it again.
        iavsim_set_vout_present(0, true);
        PipelineTest::TearDown();
    }
    int fd() { return get_iav_fd(); }
};

TEST_F(Vout, ModeTexts)
{
    // Rates are in thousandths. A text without a rate gets the default of its mode: 59940 for
    // 1080i, 60000 for 720 and 50000 for 576i.
    const struct {
        const char *text;
        int result, mode, interlaced, fps;
    } cases[] = {
        {"1080p59.94", 0, 40, 0, 59940}, {"1080i", 0, 40, 1, 59940}, {"720", 0, 27, 0, 60000},
        {"2160p30", 0, 65, 0, 30000},    {"2160p29.97", 0, 65, 0, 29970}, {"576i", 0, 14, 1, 50000},
        {"p25", 0, 111, 0, 25000}, // an empty size part matches the first empty alias
        {"native", -1, 0, 0, 0},   // contains an 'i': cut to "nat"
        {"4k", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int mode = 0, interlaced = 0, fps = 0;
        ASSERT_EQ(parse_vout_mode(c.text, &mode, &interlaced, &fps), c.result) << c.text;
        // The outputs are compared only after a successful parse; the zeros in the failing rows
        // are fillers.
        if (c.result == 0) {
            EXPECT_EQ(mode, c.mode) << c.text;
            EXPECT_EQ(interlaced, c.interlaced) << c.text;
            EXPECT_EQ(fps, c.fps) << c.text;
        }
    }
}

TEST_F(Vout, PlanOptions)
{
    ASSERT_EQ(krv_vout_handle_options(0, "2160p30", 1280, 720, 16, 8), 0);
    EXPECT_EQ(cur_vout_id, 1);
    EXPECT_EQ(vout_flag, 1);
    EXPECT_STREQ(vout_options[1].mode_buf, "2160p30");
    // A window with a width sets two option bits, 1 + 2 = 3.
    EXPECT_EQ(vout_options[1].option_mask, 3u);
    EXPECT_EQ(vout_options[1].video.width, 1280);
    EXPECT_EQ(vout_options[1].video.x, 16);
    // The first argument picks the output and how it is used: 0 and 1 act on output 1, while 3
    // acts on output 0 and gives it a canvas but no mode.
    ASSERT_EQ(krv_vout_handle_options(3, "1080p60", 0, 0, 0, 0), 0);
    EXPECT_EQ(vout_options[0].has_mode, 0);
    EXPECT_EQ(vout_options[0].canvas_flag, 1);
    EXPECT_EQ(vout_flag, 1);
    ASSERT_EQ(krv_vout_handle_options(1, "1080p60", 0, 0, 0, 0), 0); // HDMI without a mode
    EXPECT_EQ(cur_vout_id, 1);
    EXPECT_EQ(vout_flag, 2);
    CaptureStdout();
    EXPECT_EQ(krv_vout_handle_options(4, "1080p60", 0, 0, 0, 0), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("krv_vout_handle_options error!"));
}

// Modes first, then parameters; an output given a mode has the driver's video flag replaced.
TEST_F(Vout, ModesAndParameters)
{
    snprintf(hdmi_color_format, sizeof hdmi_color_format, "yuv422");
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 0, 0, 0, 0), 0);
    // Planned second but sent first: requests go out in order of output id, and this is output 0.
    // The colour format shows only on output 1, as flags=0x8.
    ASSERT_EQ(krv_vout_handle_options(2, "1080p60", 0, 0, 0, 0), 0);
    ASSERT_EQ(set_vout_mode(fd()), 0);
    ASSERT_EQ(set_vout_params(fd()), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_VOUT_SET_MODE id=0 type=0 mode=40 interlaced=0 fps=60000 flags=0x0",
                                       "IAV_IOC_VOUT_SET_MODE id=1 type=1 mode=40 interlaced=0 fps=30000 flags=0x8",
                                       "IAV_IOC_VOUT_GET_PARAMS id=0", "IAV_IOC_VOUT_SET_PARAMS id=0",
                                       "IAV_IOC_VOUT_GET_PARAMS id=1", "IAV_IOC_VOUT_SET_PARAMS id=1"));
    EXPECT_EQ(iavsim_vout_state(1).params.flags & IAV_VOUT_FLAG_VIDEO, 0u);

    // A window of width 0 sets no option: an output whose driver flag is clear is left alone.
    vout_options_reset();
    iavsim_journal_clear();
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 0, 720, 0, 0), 0);
    // A planned mode alone would cause a write, so it is taken back. Both outputs are then read
    // and neither is written.
    vout_options[1].has_mode = 0;
    ASSERT_EQ(set_vout_params(fd()), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_VOUT_GET_PARAMS id=0", "IAV_IOC_VOUT_GET_PARAMS id=1"));
}

TEST_F(Vout, MissingOutputAndBadWindows)
{
    iavsim_set_vout_present(0, false);
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 0, 0, 0, 0), 0);
    ASSERT_EQ(set_vout_mode(fd()), 0);
    CaptureStdout();
    // A missing output is reported and skipped; the call still succeeds.
    ASSERT_EQ(set_vout_params(fd()), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Not Detect Vout[0]\n"));

    vout_options_reset();
    // 8 + 1920 = 1928, which is 8 more than the 1920 columns of the mode.
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 1920, 1080, 8, 0), 0); // runs off the area
    CaptureStdout();
    EXPECT_EQ(set_vout_params(fd()), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Invalid VOUT video window!"));

    vout_options_reset();
    ASSERT_EQ(krv_vout_handle_options(0, "1080z", 0, 0, 0, 0), 0);
    CaptureStdout();
    EXPECT_EQ(set_vout_mode(fd()), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Unknown vout mode"));
}

TEST_F(Vout, CommandLineOptions)
{
    // Has to come first: it makes output 1 the current one, and the options after it act on the
    // current output. The part after the colon is the colour format.
    ASSERT_EQ(handle_vout_option(770, "1080p60:yuv444", fd()), 0);
    EXPECT_EQ(cur_vout_id, 1);
    EXPECT_STREQ(vout_options[1].mode_buf, "1080p60");
    EXPECT_STREQ(hdmi_color_format, "yuv444");
    ASSERT_EQ(handle_vout_option(776, "hv", fd()), 0);
    ASSERT_EQ(handle_vout_option(772, "1280x720", fd()), 0);
    ASSERT_EQ(handle_vout_option(787, "", fd()), 0);
    EXPECT_EQ(vout_options[1].flip, 1);
    EXPECT_EQ(vout_options[1].halted, 1);
    EXPECT_EQ(vout_options[1].option_mask, (1u << VOUT_OPT_FLIP) | (1u << VOUT_OPT_VIDEO_SIZE) | (1u << VOUT_OPT_HALT));
    EXPECT_EQ(handle_vout_option(12, "", fd()), 0); // not an output option
    EXPECT_EQ(parse_vout_flip("v"), 3);
    vout_options_reset();
    // This option ends the process instead of returning. EXPECT_EXIT runs it in a child process,
    // so the test program goes on; 255 is how an exit status of -1 is seen.
    EXPECT_EXIT(handle_vout_option(773, "1,2", fd()), ::testing::ExitedWithCode(255), "");
}

} // namespace
