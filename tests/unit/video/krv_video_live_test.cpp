/*
 * Checks that bit rate, GOP and frame rate changes reach a running encoder, with a simulated
 * driver standing in for the hardware. A test edits the shared settings, calls a setter or one of
 * the judge functions, then reads back the item the simulator holds for the sub stream. The judge
 * functions work from the difference between the gConfig_ values and the last_ copies, so a test
 * sets up both sides before the call and afterwards expects the copy to have caught up.
 */
#include "conf_test_util.h"
#include "iavsim.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_avi/krv_realtime_items.h"
#include "video/krv_video_live.h"
#include "config/parse_config.h"
#include "ptz/stm32_func.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

media_config_t &C = g_media_config;

class VideoLive : public ConfTest {
protected:
    void SetUp() override
    {
        ConfTest::SetUp();
        stm32_func_reset();
        iavsim_reset();
        krv_write_file(root.path("/dev/iav"), "");
        ASSERT_GE(krv_open_iav(), 0);
        iavsim_set_state(IAV_STATE_PREVIEW);
        iav_stream_cfg c{};
        c.arg.format.type = IAV_STREAM_TYPE_H264;
        iavsim_put_stream_item(1, IAV_ITEM_FORMAT, c); // only the sub stream is configured
        framerate_factor[1][0] = 15, framerate_factor[1][1] = 60;
    }
    void TearDown() override
    {
        krv_close_iav();
        iavsim_reset();
        ConfTest::TearDown();
    }
    uint32_t sub_bitrate() { return iavsim_stream_item(1, IAV_ITEM_H264_RATE_CONTROL).arg.rc.average_bitrate; }
};

// With the input at 60 and the sub stream at 15 frames/s, 1000 kbit/s is sent as 4000.
TEST_F(VideoLive, BitRateScaledByTheInputRate)
{
    set_vi_fps(60);
    C.gConfig_frameRate[1] = 15;
    ASSERT_EQ(dynamic_set_bitrate(1, 1000), 0);
    EXPECT_EQ(sub_bitrate(), 4000u * 1024);
    EXPECT_THAT(syslog(), HasSubstr("change kbps=1000"));
    EXPECT_THAT(syslog(), HasSubstr("success set krv_dynamic_set_rcModeBitrate kbps:1000, rc_mode:0"));
    // With the stream at the input rate the factor is 60 / 60 = 1, so the same request goes out
    // unscaled, as 1000 * 1024 bit/s.
    C.gConfig_frameRate[1] = 60;
    ASSERT_EQ(dynamic_set_bitrate(1, 1000), 0);
    EXPECT_EQ(sub_bitrate(), 1000u * 1024);
    EXPECT_EQ(dynamic_set_bitrate(2, 1000), -1);
    EXPECT_EQ(dynamic_set_bitrate(0, 1000), -1); // stream 0 is not configured
    EXPECT_THAT(syslog(), HasSubstr("error: set krv_dynamic_set_rcModeBitrate faild, ret=-1"));
}

TEST_F(VideoLive, JudgesApplyWhatChanged)
{
    set_vi_fps(30);
    C.gConfig_frameRate[1] = 30;
    C.gConfig_bitRate[1] = 700;
    ASSERT_EQ(judge_bitRate_update(), 0); // both streams, whatever the result
    EXPECT_EQ(sub_bitrate(), 700u * 1024);
    // The copy for stream 0 catches up as well, although setting the bit rate of that unconfigured
    // stream fails.
    EXPECT_EQ(C.last_bitRate[0], C.gConfig_bitRate[0]);
    EXPECT_EQ(C.last_bitRate[1], 700);

    // Equal pairs mean there is no change to apply to stream 1.
    C.last_rcMode[1] = C.gConfig_rcMode[1] = 0;
    C.last_frameInterval[1] = C.gConfig_frameInterval[1] = 30;
    iavsim_journal_clear();
    judge_rcMode_update();
    judge_frameInterval_update();
    EXPECT_TRUE(iavsim_journal().empty() || syslog().find("rcMode change! i:1") == std::string::npos);

    // The copy still holds 30, so 10 counts as a change and must arrive in the driver's GOP item
    // as N.
    C.gConfig_frameInterval[1] = 10;
    judge_frameInterval_update();
    EXPECT_EQ(C.last_frameInterval[1], 10);
    EXPECT_EQ(iavsim_stream_item(1, IAV_ITEM_H264_GOP).arg.gop.N, 10u);
    EXPECT_THAT(syslog(), HasSubstr("frameInterval change! i:1"));

    C.gConfig_frameRate[1] = 15;
    C.last_frameRate[1] = 30;
    judge_frameRate_update();
    EXPECT_EQ(C.last_frameRate[1], 15);
    EXPECT_EQ(framerate_factor[1][0], 15u);
    EXPECT_EQ(request_key_frame(1), 0);
    EXPECT_EQ(iavsim_idr_requests(1), 1);
}

} // namespace
