/*
 * Checks how an output code and the global media settings become a video start plan, and how a
 * media start behaves when it succeeds, is repeated or fails. The plan tests set fields of
 * g_media_config, call krv_video_start_plan and compare the filled plan and the global flags it
 * leaves behind. The start tests run the bring-up against the simulated driver and judge it by
 * return code, state getters and syslog. Settings and start state are process-wide, so the fixture
 * resets them before each test, and bring-ups that succeed run in a child process.
 */
#include "iavsim.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "krv_test_child.h"
#include "krv_test_root.h"
#include "video/krv_video.h"
#include "video/krv_video_start.h"
#include "video/mpp_hal_sub.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"
#include "ptz/visca_system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MediaStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The root member is constructed before this runs, so the resets already happen with the
        // test's own root in place.
        parse_config_reset();
        krv_video_start_reset();
        stm32_func_reset();
    }
    void TearDown() override { parse_config_reset(); }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }

    KrvTestRoot root;
    // GoogleTest makes a new fixture object per test, so the plan starts zeroed; repeated calls
    // within one test refill the same record.
    video_para_t plan{};
};

TEST_F(MediaStartTest, SdiOnly2160p60RunsAs1080p60)
{
    g_media_config.gConfig_show_flag = 0;
    // The result is 0 although code 19 was asked for; the requested code survives only in the
    // backup format checked below.
    EXPECT_EQ(krv_video_start_plan(19, &plan), 0);
    EXPECT_STREQ(plan.vo_para_sdi.vo_resolution, "1080p60");
    EXPECT_EQ(get_sdi_rate_3g_flag(), 1);
    EXPECT_EQ(get_backup_format(), 19);
    EXPECT_EQ(hdmi_over_4k50_flag, 0);
    EXPECT_EQ(plan.source_para_j.width, 1920u); // the SDI preview is 1080p
    EXPECT_EQ(plan.source_para_l.type, 0u);
    EXPECT_EQ(plan.vo_para_hdmi.vo_option, 1u);
    EXPECT_EQ(plan.vo_para_sdi.vo_option, 2u);
}

TEST_F(MediaStartTest, Hdmi2160p60KeepsItsCode)
{
    g_media_config.gConfig_show_flag = 1;
    // With the HDMI output shown, the same code 19 comes back unchanged, and the 4K flag that
    // stayed 0 for SDI alone is now set.
    EXPECT_EQ(krv_video_start_plan(19, &plan), 19);
    EXPECT_STREQ(plan.vo_para_hdmi.vo_resolution, "2160p60");
    EXPECT_EQ(hdmi_over_4k50_flag, 1);
    EXPECT_EQ(plan.source_para_j.width, 3840u);
}

// Started at 2160p50/60 with an HDMI output, the camera refuses DVI: the flag the start sets is
// the lock the HDMI/DVI selector obeys. At 1080p, DVI can still be chosen.
TEST_F(MediaStartTest, Hdmi2160p60LocksDviOut)
{
    g_media_config.gConfig_show_flag = 1;
    // The fixture does not reset the HDMI/DVI selector, so this test does it at both ends.
    visca_system_test_reset();
    set_hdmi_dvi_mode(1);
    EXPECT_EQ(krv_video_start_plan(17, &plan), 17);
    set_hdmi_dvi_mode(0);
    EXPECT_EQ(get_hdmi_dvi_mode(), 0);
    // Back to 1 first, so that a refused change to 0 after the next start shows up as a mode that
    // is still 1.
    set_hdmi_dvi_mode(1);

    krv_video_start_reset();
    EXPECT_EQ(krv_video_start_plan(19, &plan), 19);
    set_hdmi_dvi_mode(0);
    EXPECT_EQ(get_hdmi_dvi_mode(), 1);
    // The refused selection must leave no flag file either, in step with the mode that did not
    // change.
    EXPECT_FALSE(krv_file_exists(root.path("/data/krv_dvi_flag")));
    visca_system_test_reset();
}

TEST_F(MediaStartTest, UnknownCodeGives1080p30)
{
    g_media_config.gConfig_show_flag = 0;
    // The unknown code is returned as it came; only the resolutions fall back.
    EXPECT_EQ(krv_video_start_plan(9, &plan), 9);
    EXPECT_STREQ(plan.vo_para_hdmi.vo_resolution, "1080p30");
    EXPECT_STREQ(plan.vo_para_sdi.vo_resolution, "1080p30");
    EXPECT_EQ(get_sdi_rate_3g_flag(), 0);
    EXPECT_NE(syslog().find("UNkown format,set default 1080p30"), std::string::npos);
}

TEST_F(MediaStartTest, Code12InputRateFollowsTheStreamRates)
{
    g_media_config.gConfig_frameRate[0] = g_media_config.gConfig_frameRate[1] = 30;
    krv_video_start_plan(12, &plan);
    EXPECT_EQ(plan.vi_para.vin_fps, 65536u);
    EXPECT_EQ(get_vi_frac_flag(), 1);
    // Raising one stream to 60 is enough to change the input rate, with the other still at 30.
    g_media_config.gConfig_frameRate[0] = 60;
    krv_video_start_plan(12, &plan);
    EXPECT_EQ(plan.vi_para.vin_fps, 65537u);
    krv_video_start_plan(6, &plan);
    // The flag set by code 12 must not outlive a plan made for another code.
    EXPECT_EQ(get_vi_frac_flag(), 0);
}

TEST_F(MediaStartTest, StreamsFollowTheSettings)
{
    g_media_config.gConfig_show_flag = 2;
    // Stream 0 becomes codec 'm' and stream 1 codec 'H' in the checks below.
    g_media_config.gConfig_enType[0] = 1002;
    g_media_config.gConfig_enType[1] = 265;
    g_media_config.gConfig_size[0] = 22; // 3840 x 2160: MJPEG quality capped
    g_media_config.gConfig_Qfactor[0] = 90;
    krv_video_start_plan(6, &plan);
    EXPECT_EQ(plan.stream_para_k.codec, 'm');
    EXPECT_EQ(plan.stream_para_k.source_buffer, 4u); // buffer L with both outputs
    EXPECT_EQ(plan.stream_para_k.width, 3840u);
    EXPECT_EQ(plan.stream_para_k.qfactor, 50u);
    // The cap from 90 to 50 also reaches stream_para_x, although that stream is not enabled.
    EXPECT_EQ(plan.stream_para_x.qfactor, 50u);
    EXPECT_EQ(plan.stream_para_y.codec, 'H');
    EXPECT_EQ(plan.stream_para_y.id, 'B');
    EXPECT_EQ(plan.stream_para_x.enable, 0u);
    EXPECT_EQ(plan.source_para_l.type, 2u);
}

TEST_F(MediaStartTest, SecondStartIsRefused)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        // This file stands for the driver; without it the bring-up fails, as
        // FailedBringUpLeavesTheStartOpen shows.
        krv_write_file(root.path("/dev/iav"), "");
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        g_media_config.gConfig_show_flag = 0;
        g_media_config.gConfig_audio_switch = 0;
        g_media_config.gConfig_size[0] = 33; // 640 x 360
        g_media_config.gConfig_size[1] = 6;  // 320 x 240
        ASSERT_EQ(amb_media_Start(19), 0);
        EXPECT_EQ(get_media_started(), 1);
        EXPECT_EQ(get_video_format_for_stm32(), 0);
        EXPECT_NE(bsb_base, nullptr);
        EXPECT_NE(syslog().find("InitOSD finished!"), std::string::npos);
        // A failed bring-up returns -1 as well, so the log line below is what proves that the
        // repeat was refused.
        EXPECT_EQ(amb_media_Start(6), -1);
        EXPECT_NE(syslog().find("already init amba media!"), std::string::npos);
    }));
}

TEST_F(MediaStartTest, FailedBringUpLeavesTheStartOpen)
{
    g_media_config.gConfig_audio_switch = 0;
    EXPECT_EQ(amb_media_Start(6), -1); // no driver under this root
    EXPECT_NE(syslog().find("krv_int_avi eror"), std::string::npos);
    EXPECT_NE(syslog().find("KRV_VIDEO_START failed!check parameter configuration!"), std::string::npos);
    // A failed start must not count as a start, or the next attempt would be refused as a repeat.
    EXPECT_EQ(get_media_started(), 0);
}

// The test start brings the pipeline up with its fixed plan: the 3840x2160 input at 30
// frames/s with 10-bit samples. In a child: the bring-up leaves the pipeline's state behind.
TEST_F(MediaStartTest, TestStartBringsUpTheFixedPlan)
{
    EXPECT_TRUE(krv_run_in_child([&] {
        krv_write_file(root.path("/dev/iav"), "");
        iavsim_reset();
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        ASSERT_GE(krv_open_iav(), 0);
        EXPECT_EQ(krv_video_test_start(), 0);
        bool mode = false, rate = false;
        for (const std::string &t : iavsim_journal_texts()) {
            // Comparing find with 0 demands that the entry begins with the request name, while the
            // sample depth may stand anywhere in it.
            mode = mode || (t.find("IAV_IOC_VIN_SET_MODE") == 0 && t.find("bits=10") != std::string::npos);
            rate = rate || t == "IAV_IOC_VIN_SET_FPS vsrc=0 fps=17066667";
        }
        EXPECT_TRUE(mode);
        EXPECT_TRUE(rate);
        EXPECT_EQ(syslog().find("krv_int_avi: krv_set_up_vedio error!"), std::string::npos);
    }));
}

} // namespace
