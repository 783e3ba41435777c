/*
 * Checks changes to a stream's rate control, GOP and frame rate on the live path, and the
 * preparation of a stream from its parameters. Most of the rate control cases put a format
 * straight into the driver with stream0, call the setter and read back the stored item. The
 * encoding test uses the full bring-up instead, since its changes must reach running streams.
 * Refused values must leave both the driver and the frame rate table as they were, with the reason
 * in the log.
 */
#include "pipeline_fixture.h"

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class Dynamic : public PipelineTest {
protected:
    // Stream 0 configured in the driver as a stream of that codec and size.
    void stream0(int type, uint32_t w, uint32_t h, uint32_t fps)
    {
        iavsim_set_state(IAV_STATE_PREVIEW);
        iav_stream_cfg c{};
        c.arg.format.type = (uint32_t)type;
        c.arg.format.width = w;
        c.arg.format.height = h;
        iavsim_put_stream_item(0, IAV_ITEM_FORMAT, c);
        // Stream 0 encodes fps frames out of an input of 60. The QP rules use the first number,
        // and the second is the limit for a new frame rate.
        framerate_factor[0][0] = fps;
        framerate_factor[0][1] = 60;
        // Drops the set-up requests, so a test's journal holds only what the code under test sent.
        iavsim_journal_clear();
    }
    // H.264 and H.265 keep their rate control in separate items, so an H.265 test has to name its
    // own.
    iav_stream_rate_control rc(uint32_t item = IAV_ITEM_H264_RATE_CONTROL)
    {
        return iavsim_stream_item(0, item).arg.rc;
    }
    void expect_ranges(const iav_stream_rate_control &r, int lo, int hi)
    {
        EXPECT_EQ(r.qp_min_on_I, lo);
        EXPECT_EQ(r.qp_min_on_P, lo);
        EXPECT_EQ(r.qp_min_on_B, lo);
        EXPECT_EQ(r.qp_min_on_Q, lo);
        EXPECT_EQ(r.qp_max_on_I, hi);
        EXPECT_EQ(r.qp_max_on_Q, hi);
    }
};

// CBR on the live path: the minimum QP from bit rate against the picture's standard rate.
TEST_F(Dynamic, CbrQpRule)
{
    // The standard rate is 1024 for 1920 x 1080 at 30 frames and half of that, 512, for H.265. It
    // scales with picture size and frame rate: 320 x 240 at 5 frames gives 1024 / 27 / 6, cut to
    // 6. A rate at or below the standard gets the highest minimum, 24, as 1000 and the H.265 case
    // show. The minimum doesn't keep falling as the rate grows: 20000 gives 0 to 50, but 90000
    // gives 1 to 51 again.
    const struct {
        int type;
        uint32_t w, h, fps;
        int kbps, lo, hi;
    } cases[] = {
        {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 8000, 1, 51},  {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 9000, 1, 51},
        {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 2000, 21, 51}, {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 20000, 0, 50},
        {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 90000, 1, 51}, {IAV_STREAM_TYPE_H264, 1920, 1080, 30, 1000, 24, 51},
        {IAV_STREAM_TYPE_H265, 1920, 1080, 30, 512, 24, 51},  {IAV_STREAM_TYPE_H264, 320, 240, 5, 100, 10, 51},
    };
    for (const auto &c : cases) {
        stream0(c.type, c.w, c.h, c.fps);
        ASSERT_EQ(krv_dynamic_set_rcModeBitrate(0, 0, c.kbps, 1), 0) << c.kbps;
        iav_stream_rate_control r =
            rc(c.type == IAV_STREAM_TYPE_H264 ? IAV_ITEM_H264_RATE_CONTROL : IAV_ITEM_H265_RATE_CONTROL);
        expect_ranges(r, c.lo, c.hi);
        // Kilobits are counted as 1024 bits, so 8000 is stored as 8192000.
        EXPECT_EQ(r.average_bitrate, (uint32_t)c.kbps * 1024);
        EXPECT_EQ(r.vbr_setting, 4);
        // These two fields stay at 21 and 51 in all the cases, whatever range the rule picks for
        // the others.
        EXPECT_EQ(r.qp_min_on_C, 21);
        EXPECT_EQ(r.qp_max_on_D, 51);
    }
    EXPECT_THAT(syslog(), HasSubstr("standardMinBps:1024, w:1920, h:1080, fps:30"));
    EXPECT_THAT(syslog(), HasSubstr("h265 standardMinBps:512"));
    EXPECT_THAT(syslog(), HasSubstr("standardMinBps:6, w:320, h:240, fps:5"));
    // The fixed ranges of the other QP rule.
    stream0(IAV_STREAM_TYPE_H264, 1920, 1080, 30);
    // The last argument chooses the rule. With 0 the frame types get different minimums instead of
    // one value worked out from the bit rate.
    ASSERT_EQ(krv_dynamic_set_rcModeBitrate(0, 0, 4000, 0), 0);
    iav_stream_rate_control r = rc();
    EXPECT_EQ(r.qp_min_on_I, 14);
    EXPECT_EQ(r.qp_min_on_P, 17);
    EXPECT_EQ(r.qp_min_on_B, 21);
    EXPECT_EQ(r.qp_min_on_Q, 15);
}

TEST_F(Dynamic, VbrQpTable)
{
    // Mode 1 is VBR, where only the minimum QP varies and the maximum stays at 51. At 3000 kbps
    // the minimum rises with the width, 24 for 1920 against 29 for 3840, and with the frame rate,
    // 31 for 3840 at 60 frames.
    const struct {
        uint32_t w, fps;
        int kbps, lo;
    } cases[] = {{1920, 30, 3000, 24}, {3840, 60, 3000, 31}, {3840, 30, 3000, 29}, {1280, 30, 100000, 15}, {640, 30, 400, 23}};
    for (const auto &c : cases) {
        stream0(IAV_STREAM_TYPE_H264, c.w, 1080, c.fps);
        ASSERT_EQ(krv_dynamic_set_rcModeBitrate(0, 1, c.kbps, 1), 0);
        expect_ranges(rc(), c.lo, 51);
    }
    EXPECT_THAT(syslog(), HasSubstr("vbrMinKbps:300 kbps=3000"));
}

TEST_F(Dynamic, RefusalsWriteNothing)
{
    stream0(IAV_STREAM_TYPE_H264, 1920, 1080, 30);
    EXPECT_EQ(krv_dynamic_set_rcModeBitrate(0, 2, 1000, 1), -1);
    stream0(IAV_STREAM_TYPE_MJPEG, 1920, 1080, 30);
    EXPECT_EQ(krv_dynamic_set_rcModeBitrate(0, 0, 1000, 1), -1);
    // The codec is known only from the stored format, so one read is made before MJPEG is refused.
    // stream0 cleared the journal just before, so the list covers this call alone.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_STREAM_CONFIG stream=0 item=0x0"));
    EXPECT_EQ(krv_dynamic_set_rcModeIPQP(0, 30, 20, 10, 40), -1);
    EXPECT_EQ(krv_dynamic_set_rcModeIPQP(0, 10, 20, 10, 52), -1);
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("warning, rc_mode:2, not support!!!"));
    EXPECT_THAT(log, HasSubstr("warning,not support MJPEG!!!"));
    EXPECT_THAT(log, HasSubstr("error, invalid value Iqp, (min=30, max=20), must in(0,51)"));
    EXPECT_THAT(log, HasSubstr("error, invalid value Pqp, (min=10, max=52), must in(0,51)"));
    framerate_factor[0][0] = 30;
    // 61 is one more than the input rate of 60 that stream0 stored.
    EXPECT_EQ(krv_dynamic_set_framerate(0, 61), -1);
    EXPECT_EQ(framerate_factor[0][0], 30u);
    EXPECT_THAT(syslog(), HasSubstr("warning, stream:0, dst_fps:61 more than vin_fps!"));
}

TEST_F(Dynamic, QpGopAndFrameRateWhileEncoding)
{
    bring_up();
    ASSERT_EQ(krv_start_encode(), 0);
    iavsim_journal_clear();
    ASSERT_EQ(krv_dynamic_set_rcModeIPQP(0, 20, 40, 22, 44), 0);
    iav_stream_rate_control r = rc();
    EXPECT_EQ(r.qp_min_on_I, 20);
    EXPECT_EQ(r.qp_max_on_B, 40);
    EXPECT_EQ(r.qp_min_on_P, 22);
    EXPECT_EQ(r.qp_max_on_P, 44);
    ASSERT_EQ(krv_dynamic_set_gop(0, 15), 0);
    // The new GOP has to show in two places, the codec's configuration and the live GOP item.
    EXPECT_EQ(iavsim_h26x_config(0, IAV_STREAM_TYPE_H264).N, 15);
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_H264_GOP).arg.gop.N, 15u);
    ASSERT_EQ(krv_dynamic_set_framerate(1, 15), 0);
    // The rate is stored as a fraction of the input: 15 out of 30 frames. Bit 1 of the update
    // mask, value 2, marks stream 1 as changed.
    iav_stream_frame_factor ff = iavsim_stream_item(1, IAV_ITEM_FRAME_FACTOR).arg.frame_factor;
    EXPECT_EQ(ff.num, 15u);
    EXPECT_EQ(ff.den, 30u);
    EXPECT_EQ(fps_update_mask, 2u);
    EXPECT_THAT(syslog(), HasSubstr("success do_real_time_change!"));
}

TEST_F(Dynamic, StreamPreparation)
{
    stream_para_t p{1, 1920, 1080, 1, 30, 30, 3, 4000, 0, 80, 'A', 'H'};
    // 65536 isn't taken as the input rate; the log reports 30, and 30 becomes the second number of
    // the frame rate pair.
    ASSERT_EQ(krv_stream_init_param(p, 65536), 0);
    EXPECT_EQ(encode_format_settings[0].type.value, IAV_STREAM_TYPE_H265);
    EXPECT_EQ(framerate_factor[0][0], 30u);
    EXPECT_EQ(framerate_factor[0][1], 30u);
    EXPECT_EQ(encode_codec_settings[0].h26x.cbr_bitrate.value, 4000 * 1024);
    // The stream's limit is twice the configured size: 3840 for a width of 1920 here, and 480 for
    // a height of 240 on stream B below.
    EXPECT_EQ(resource_options.stream_limit[0].value[0], 3840);
    EXPECT_EQ(encode_codec_settings[0].h26x.slice_num.value, 1);
    EXPECT_EQ(start_stream_mask, 1u);
    EXPECT_EQ(force_idr_mask, 1u);
    EXPECT_THAT(syslog(), HasSubstr("vin set to 30"));
    // A stream slower than the input gets the rate the input's frames are counted by.
    p = stream_para_t{1, 320, 240, 1, 15, 15, 1, 500, 0, 80, 'B', 'h'};
    ASSERT_EQ(krv_stream_init_param(p, 60), 0);
    // The bit rate is scaled up by input rate over stream rate: 500 * 60 / 15 = 2000 kilobits, or
    // 2048000 bits.
    EXPECT_EQ(encode_codec_settings[1].h26x.cbr_bitrate.value, 500 * 60 / 15 * 1024);
    EXPECT_EQ(resource_options.stream_limit[1].value[1], 480);

    // One entry for each refusal: stream letter, codec letter, MJPEG quality of 0, a frame rate of
    // 61 above the input's 30, and profile 3.
    const struct {
        stream_para_t p;
        const char *log;
    } bad[] = {
        {{1, 1920, 1080, 1, 30, 30, 3, 4000, 0, 80, 'F', 'h'}, "don't support the stream!"},
        {{1, 1920, 1080, 1, 30, 30, 3, 4000, 0, 80, 'C', 'x'}, "error encode type!"},
        {{1, 1920, 1080, 1, 30, 30, 3, 4000, 0, 0, 'C', 'm'}, "quality of mjpeg should be 1~100"},
        {{1, 1920, 1080, 1, 61, 30, 3, 4000, 0, 80, 'C', 'h'}, "error fps for stream!"},
        {{1, 1920, 1080, 3, 30, 30, 3, 4000, 0, 80, 'C', 'h'}, "error profile for stream2!"},
    };
    for (const auto &b : bad) {
        EXPECT_EQ(krv_stream_init_param(b.p, 30), -1) << b.log;
        EXPECT_THAT(syslog(), HasSubstr(b.log));
    }
    // Index 2 is stream C, so the current stream is set even by calls that are then refused.
    EXPECT_EQ(krv_current_stream, 2);
    p = stream_para_t{1, 1920, 1080, 1, 30, 0, 3, 4000, 0, 80, 'D', 'h'};
    EXPECT_EQ(krv_stream_init_param(p, 30), 0); // GOP 0 only logs
    EXPECT_THAT(syslog(), HasSubstr("error gop for stream3!"));
}

} // namespace
