/*
 * Drives the functions that change encoder streams while the device is in preview, against a
 * simulated driver. A test seeds the driver's stream items or system resource, fills the global
 * masks and settings tables, and calls the function under test. It then checks the result in the
 * request journal, in the item read back from the simulator, or in the printed text. Bit n of a
 * mask selects stream n, and the tables are indexed by the same number. Masks and driver items
 * carry over from one call to the next within a test, so the order of the steps in a test matters.
 */
#include "avi_fixture.h"

#include <gmock/gmock.h>

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

class RealtimeItems : public AviTest {
protected:
    // Plants the format item straight into the simulator, so the journal of a test starts with the
    // requests of the function under test. Fields other than the type and the source canvas are
    // zero.
    void stream(int s, int type, int canvas = 0)
    {
        iav_stream_cfg c{};
        c.arg.format.type = (uint32_t)type;
        c.arg.format.src_canvas = (uint8_t)canvas;
        iavsim_put_stream_item(s, IAV_ITEM_FORMAT, c);
    }
    int count(const std::string &text)
    {
        // Whole entries are compared, not prefixes: counting "item=0x1" must not pick up an entry
        // that ends in "item=0x1002".
        int n = 0;
        for (const std::string &t : journal())
            n += t == text;
        return n;
    }
};

TEST_F(RealtimeItems, FrameFactorReadsEveryStreamAndWritesThePreparedOnes)
{
    preview();
    stream(0, IAV_STREAM_TYPE_H264, 0);
    stream(1, IAV_STREAM_TYPE_H264, 1);
    framerate_factor[0][0] = 25, framerate_factor[0][1] = 50;
    framerate_factor[1][0] = 15, framerate_factor[1][1] = 30;
    // 3 is bits 0 and 1, so streams 0 and 1 are to be written. Stream 2 stays out of the mask and
    // serves below as the stream that is read but not written.
    frame_factor_mask = 3;
    CaptureStdout();
    ASSERT_EQ(set_frame_factor(), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("The current canvas[0] fps is 30.000000, stream[0] encoding fps will be 30.000000 x 25/50!"));
    EXPECT_THAT(out, HasSubstr("The current canvas[1] fps is 30.000000, stream[1] encoding fps will be 30.000000 x 15/30!"));
    std::vector<std::string> j = journal();
    ASSERT_FALSE(j.empty());
    // The resource is read first because the printed rates come from the canvases, and each stream
    // names its source canvas in its format item.
    EXPECT_EQ(j[0], "IAV_IOC_GET_SYSTEM_RESOURCE mode=255");
    for (int s = 0; s < IAV_MAX_ENCODE_STREAMS; s++)
        EXPECT_EQ(count("IAV_IOC_GET_STREAM_CONFIG stream=" + std::to_string(s) + " item=0x1"), 1) << s;
    EXPECT_EQ(count("IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1"), 1);
    EXPECT_EQ(count("IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x1"), 1);
    EXPECT_EQ(count("IAV_IOC_SET_STREAM_CONFIG stream=2 item=0x1"), 0);
    iav_stream_frame_factor ff = iavsim_stream_item(1, IAV_ITEM_FRAME_FACTOR).arg.frame_factor;
    EXPECT_EQ(ff.num, 15u);
    EXPECT_EQ(ff.den, 30u);

    // A driver that refuses the read for any stream fails the call.
    iavsim_fail(IAV_IOC_GET_STREAM_CONFIG, EINVAL, 1, 12);
    CaptureStdout();
    EXPECT_EQ(set_frame_factor(), -1);
    // The capture has to be ended even though its text is not used: gtest allows one stdout
    // capture at a time.
    GetCapturedStdout();
}

TEST_F(RealtimeItems, CanvasMapSumAndHighPrecision)
{
    preview();
    iav_system_resource r = iavsim_resource();
    r.flags |= IAV_RESOURCE_HIGH_PRECISION_FPS;
    // Rates are in thousandths here. Map 0xD has bits 0, 2 and 3 set, and the expected total is
    // 29970 + 25000 = 54970, printed as 54.970000; the 60000 of canvas 3 would show up at once if
    // its exclude bit were ignored.
    r.canvas[0].fps_1000 = 29970;
    r.canvas[2].fps_1000 = 25000;
    r.canvas[3].fps_1000 = 60000;
    r.canvas[3].word32 |= IAV_CANVAS_EXCLUDE_FPS_SUM;
    // r is a local copy, so the edits reach the driver only through this call. The same copy is
    // used for the direct checks at the end.
    iavsim_put_resource(r);
    iav_stream_cfg c{};
    c.arg.format.type = IAV_STREAM_TYPE_H264;
    c.arg.format.flags = IAV_FORMAT_CANVAS_MAP_MODE;
    c.arg.format.canvas_map = 0xD; // canvases 0, 2, 3; 3 does not count
    iavsim_put_stream_item(0, IAV_ITEM_FORMAT, c);
    framerate_factor[0][0] = 1, framerate_factor[0][1] = 2;
    frame_factor_mask = 1;
    CaptureStdout();
    ASSERT_EQ(set_frame_factor(), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("The current canvas_map[0xd] total fps is 54.970000, stream[0] encoding "
                                               "fps will be 54.970000 x 1/2!"));
    EXPECT_EQ(get_canvas_fps(&r.canvas[0], 1), 29970u);
    // The second argument selects the unit. With 0 the answer is whole frames, 30 and not the 29
    // that cutting off 29970 / 1000 would give.
    EXPECT_EQ(get_canvas_fps(&r.canvas[0], 0), 30u);
}

TEST_F(RealtimeItems, AbsoluteRateRules)
{
    preview();
    stream(0, IAV_STREAM_TYPE_H264);
    iav_stream_cfg held = iavsim_stream_item(0, IAV_ITEM_FRAME_FACTOR);
    // The enable bit is added to the item as read, which leaves its other bits as they were.
    held.arg.frame_factor.word8 |= IAV_FPS_ABS_ENABLE;
    iavsim_put_stream_item(0, IAV_ITEM_FRAME_FACTOR, held);
    frame_factor_mask = 1;
    // A plain 1:1 ratio; what gets it refused is the enable bit already held by the driver.
    framerate_factor[0][0] = framerate_factor[0][1] = 30;
    CaptureStdout();
    EXPECT_EQ(set_frame_factor(), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error! cannot set frame factor for stream [0] when abs fps enabled."));

    // The ratio request is withdrawn, so the calls below deal with the absolute rate alone.
    frame_factor_mask = 0;
    // The map says which streams have a new on/off setting and the array holds that setting.
    // Switching on without a rate in abs_fps_map is refused.
    abs_fps_enable_map = 1, abs_fps_enable[0] = 1;
    CaptureStdout();
    EXPECT_EQ(set_frame_factor(), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error! abs fps isn't set when abs fps enabled for stream [0]."));

    // With the switch and the rate given together the call succeeds. Both end up in word8: 24
    // under the rate mask, plus the enable bit.
    abs_fps_map = 1, abs_fps[0] = 24;
    ASSERT_EQ(set_frame_factor(), 0);
    iav_stream_frame_factor ff = iavsim_stream_item(0, IAV_ITEM_FRAME_FACTOR).arg.frame_factor;
    EXPECT_EQ(ff.word8 & IAV_FPS_ABS_MASK, 24u);
    EXPECT_NE(ff.word8 & IAV_FPS_ABS_ENABLE, 0u);

    // The map bit stays set, so this now asks for switching off, while the rate of 24 is still
    // requested from the step before. The two contradict each other and the call is refused.
    abs_fps_enable[0] = 0;
    CaptureStdout();
    EXPECT_EQ(set_frame_factor(), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error! cannot set abs fps when abs fps disabled for stream[0]."));
}

// A live frame-rate change of stream 1 writes its update bit as "current GOP" and touches
// no other stream's bit.
TEST_F(RealtimeItems, FpsUpdateOfOneStream)
{
    preview();
    stream(0, IAV_STREAM_TYPE_H264);
    stream(1, IAV_STREAM_TYPE_H264);
    // Both streams start with the next-GOP bit set. That makes the clearing on stream 1 visible,
    // and equally any stray write to stream 0.
    iav_stream_cfg held = iavsim_stream_item(0, IAV_ITEM_FRAME_FACTOR);
    held.arg.frame_factor.word8 |= IAV_FPS_UPDATE_NEXT_GOP;
    iavsim_put_stream_item(0, IAV_ITEM_FRAME_FACTOR, held);
    held = iavsim_stream_item(1, IAV_ITEM_FRAME_FACTOR);
    held.arg.frame_factor.word8 |= IAV_FPS_UPDATE_NEXT_GOP;
    iavsim_put_stream_item(1, IAV_ITEM_FRAME_FACTOR, held);
    // 2 is bit 1, which is stream 1; a setting of 0 for it clears the next-GOP bit.
    fps_update_mask = 2;
    fps_update_next_gop[1] = 0;
    ASSERT_EQ(set_frame_factor(), 0);
    EXPECT_EQ(iavsim_stream_item(1, IAV_ITEM_FRAME_FACTOR).arg.frame_factor.word8 & IAV_FPS_UPDATE_NEXT_GOP, 0u);
    EXPECT_NE(iavsim_stream_item(0, IAV_ITEM_FRAME_FACTOR).arg.frame_factor.word8 & IAV_FPS_UPDATE_NEXT_GOP, 0u);
}

// For each selected stream the format item (0x0) is read to learn the codec, and the codec decides
// which item carries the request: 0x1002 for H.264, 0x3002 for H.265 and also for MJPEG.
TEST_F(RealtimeItems, ForcedIdrByCodec)
{
    preview();
    stream(0, IAV_STREAM_TYPE_H264);
    stream(1, IAV_STREAM_TYPE_H265);
    stream(2, IAV_STREAM_TYPE_MJPEG);
    force_idr_mask = 7;
    ASSERT_EQ(force_idr_all(), 0);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1002",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=1 item=0x0",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x3002",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=2 item=0x0",
                                       "IAV_IOC_SET_STREAM_CONFIG stream=2 item=0x3002"));
    EXPECT_EQ(iavsim_idr_requests(2), 1);
    EXPECT_EQ(get_stream_codec_type(1), IAV_STREAM_TYPE_H265);
    // A failing stream stops the walk.
    iavsim_fail(IAV_IOC_SET_STREAM_CONFIG, EIO, 1);
    CaptureStderr();
    EXPECT_EQ(force_idr_all(), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_SET_STREAM_CONFIG: Input/output error"));
    // Still 1 from the first walk: the single planted failure hit stream 0, so stream 1 was not
    // reached again.
    EXPECT_EQ(iavsim_idr_requests(1), 1);
}

TEST_F(RealtimeItems, QpUpdateItem0eAndFrameTrigger)
{
    preview();
    stream(0, IAV_STREAM_TYPE_H265);
    qp_update_mask = 1;
    // Values are merged into what the driver holds, and a present flag decides which ones. Flag 1
    // covers the pair value[2] and value[3], flag 12 covers the value at 12 + 6, and flag 15
    // covers max_i_size_KB.
    qp_update_settings_t &u = qp_update_settings[0];
    u.value[2] = 20, u.value[3] = 40; // P
    u.present[1] = 1;
    u.value[12 + 6] = 3; // skip_flag
    u.present[12] = 1;
    u.max_i_size_KB = 500;
    u.present[15] = 1;
    ASSERT_EQ(update_qp_settings_all(), 0);
    iav_stream_rate_control rc = iavsim_stream_item(0, IAV_ITEM_H265_RATE_CONTROL).arg.rc;
    EXPECT_EQ(rc.qp_min_on_P, 20);
    EXPECT_EQ(rc.qp_max_on_P, 40);
    EXPECT_EQ(rc.qp_min_on_I, 14); // not present: as the driver had it
    EXPECT_EQ(rc.skip_flag, 3);
    EXPECT_EQ(rc.max_i_size_KB, 500u);

    item_0e_mask = 1;
    item_0e_settings[0].value[2] = 11, item_0e_settings[0].value[3] = 12;
    // Flag 2 brings in both value[2] and value[3] here. They land at twice their index, raw[4] and
    // raw[6], and raw[0] keeps its zero.
    item_0e_settings[0].present[2] = 1;
    ASSERT_EQ(set_h26x_item_0e_all(), 0);
    iav_stream_cfg e = iavsim_stream_item(0, IAV_ITEM_H265_ITEM_0E);
    EXPECT_EQ(e.arg.raw[4], 11);
    EXPECT_EQ(e.arg.raw[6], 12);
    EXPECT_EQ(e.arg.raw[0], 0);

    frame_trigger_mask = 1;
    frame_trigger_settings[0] = frame_trigger_settings_t{1, 1, 0, 0, 4, 1};
    ASSERT_EQ(set_frame_trigger(), 0);
    // The 4 of the settings is placed from bit 16 up, so the word is 0x40001.
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_FRAME_TRIGGER).arg.words[0], 1u | (4u << 16));
}

TEST_F(RealtimeItems, FrameSync)
{
    preview();
    // The two streams use different canvases, so the journal can show whose canvas is queried.
    stream(0, IAV_STREAM_TYPE_H264, 2);
    stream(1, IAV_STREAM_TYPE_H264, 0);
    EXPECT_EQ(set_frame_sync(), 0);
    EXPECT_TRUE(journal().empty()); // an empty mask sends nothing
    frame_sync_mask = 3;
    framerate_factor[0][0] = 1, framerate_factor[0][1] = 2;
    framerate_factor[1][0] = 1, framerate_factor[1][1] = 1;
    CaptureStdout();
    ASSERT_EQ(set_frame_sync(), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Stream [0] sync frame interval 1/2 \n"));
    // Each stream is configured on its own and one apply with map 0x3 then puts both into effect.
    // The format is read only for stream 0, the first one selected, and its canvas 2 is the one
    // queried.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_CFG_FRAME_SYNC_PROC stream=0 1/2",
                                       "IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0",
                                       "IAV_IOC_CFG_FRAME_SYNC_PROC stream=1 1/1", "IAV_IOC_QUERY_DESC query=6 canvas=2",
                                       "IAV_IOC_APPLY_FRAME_SYNC_PROC map=0x3"));
}

} // namespace
