// Digital zoom and PTZ window of the main source buffer.
#include "dzoom_fixture.h"
#include "video/krv_avi/krv_dzoom_window.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The whole request sequence of one zoom step: the buffer's current setup, the resource limits and
// the sensor's size are read first, then one write and one apply follow. The read must come before
// the write, because the new window is computed from the values read. ElementsAre compares the
// full list, so an extra or reordered request fails here.
TEST_F(DzoomTest, ZoomByStepRequestsAndJournal)
{
    ASSERT_EQ(krv_digital_zoom_by_step(16, 0, 0, 0, 0), 0);
    expect_window(window(), 8, 4, 3824, 2152);
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_VIDEO_PROC item=0 chan=0 buf=0", "IAV_IOC_GET_SYSTEM_RESOURCE mode=255",
                                       "IAV_IOC_VIN_GET_VIDEOINFO vsrc=0 index=-2",
                                       "IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=0",
                                       "IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1"));
    // The journal texts carry only the requests, while the driver's log file also records each
    // result, so the zeros are checked there.
    std::string log = krv_read_file(root.path("/sim/iav.log"));
    EXPECT_THAT(log, HasSubstr("IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=0 -> 0\n"));
    EXPECT_THAT(log, HasSubstr("IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1 -> 0\n"));
}

TEST_F(DzoomTest, ZoomByStepWindowArithmetic)
{
    // The step is what the width loses, and the height loses its share by the aspect ratio. Step
    // 16 on 3840 x 2160 gives width 3824, height 2160 - 9 = 2151 rounded up to 2152, and offsets 8
    // and 4, half of what was taken off.
    const struct {
        uint32_t step, in_w, in_h, off_x, off_y;
        iav_rect want;
    } cases[] = {
        {0, 0, 0, 0, 0, {0, 0, 3840, 2160}},
        {16, 0, 0, 0, 0, {8, 4, 3824, 2152}},
        {17, 0, 0, 0, 0, {8, 4, 3824, 2152}},    // odd step: width rounded up to even
        {33, 0, 0, 0, 0, {16, 8, 3808, 2142}},   // y 9 rounded down to even
        {192, 0, 0, 0, 0, {96, 54, 3648, 2052}},
        {0, 1920, 1080, 100, 50, {100, 50, 1920, 1080}}, // a given input at its offset
        {32, 1920, 1080, 100, 50, {116, 58, 1888, 1062}},
        {32, 1920, 0, 100, 50, {16, 8, 3808, 2142}},     // a zero height: the sensor, offset 0
    };
    for (const auto &c : cases) {
        ASSERT_EQ(krv_digital_zoom_by_step(c.step, c.in_w, c.in_h, c.off_x, c.off_y), 0) << c.step;
        const iav_rect &w = c.want;
        iav_rect got = window();
        expect_window(got, w.x, w.y, w.width, w.height, std::to_string(c.step));
        // The sum is zero only when all four fields are even.
        EXPECT_EQ(got.x % 2 + got.y % 2 + got.width % 2 + got.height % 2, 0u) << c.step;
    }
}

TEST_F(DzoomTest, StepLogOnlyWithTheDebugFlagFile)
{
    ASSERT_EQ(krv_digital_zoom_by_step(16, 0, 0, 0, 0), 0);
    EXPECT_THAT(syslog(), Not(HasSubstr("DPTZ Type I")));
    // The file is empty: its presence alone turns the log line on. The line gives the window as
    // width, height, x, y, so 3824,2152,8,4 is the window at 8,4.
    krv_write_file(root.path("/dev/_priDigitalZoomByStep.dzoom"), "");
    ASSERT_EQ(krv_digital_zoom_by_step(16, 0, 0, 0, 0), 0);
    EXPECT_THAT(syslog(), HasSubstr("##tovrek##(DPTZ Type I) out(3824,2152,8,4), step;16, in(3840,2160)"));
}

TEST_F(DzoomTest, ZoomByStepFailures)
{
    // Sets a known window first, so that a failed call can be told from a successful one: step 64
    // would have given 3776 x 2124 at 32,18.
    ASSERT_EQ(krv_digital_zoom_by_step(16, 0, 0, 0, 0), 0);
    for (unsigned long req : {IAV_IOC_GET_VIDEO_PROC, IAV_IOC_VIN_GET_VIDEOINFO, IAV_IOC_CFG_VIDEO_PROC}) {
        iavsim_fail(req, EIO, 1);
        EXPECT_EQ(krv_digital_zoom_by_step(64, 0, 0, 0, 0), -1) << req;
        expect_window(window(), 8, 4, 3824, 2152); // unchanged
    }
    // Apply is the last request, so by now the new body has been written. The window in effect
    // must still be the one of step 16.
    iavsim_fail(IAV_IOC_APPLY_VIDEO_PROC, EIO, 1);
    EXPECT_EQ(krv_digital_zoom_by_step(64, 0, 0, 0, 0), -1);
    expect_window(window(), 8, 4, 3824, 2152); // written, not in effect
    // A step that takes the whole width off leaves no picture: refused before any write.
    iavsim_journal_clear();
    // 3840 - 3840 leaves a width of 0. The journal was cleared just above, so the count covers
    // this call alone.
    EXPECT_EQ(krv_digital_zoom_by_step(3840, 0, 0, 0, 0), -1);
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=0"), 0);
}

TEST_F(DzoomTest, AdjustWindowMakesItSymmetric)
{
    // Width and height go in as nonsense to show that they are recomputed from the offsets: 3840 -
    // 2 * 8 = 3824 and 2160 - 2 * 4 = 2152. The offsets themselves stay.
    uint32_t x = 8, y = 4, w = 17, h = 99999;
    dptz_adjust_window(&x, &y, &w, &h, 3840, 2160);
    EXPECT_EQ(w, 3824u);
    EXPECT_EQ(h, 2152u);
    EXPECT_EQ(x, 8u);
    EXPECT_EQ(y, 4u);
}

TEST_F(DzoomTest, PtzByRatio)
{
    // The arguments are numerator and denominator of the zoom: 2/1 halves 3840 x 2160 to 1920 x
    // 1080, and the offset is half of the rest, (3840 - 1920) / 2 = 960 and (2160 - 1080) / 2 =
    // 540.
    ASSERT_EQ(krv_digital_ptz(2, 1), 0);
    expect_window(window(), 960, 540, 1920, 1080);
    ASSERT_EQ(krv_digital_ptz(3, 1), 0); // 1280 x 720 centred
    expect_window(window(), 1280, 720, 1280, 720);
    ASSERT_EQ(krv_digital_ptz(0, 5), 0); // numerator 0: the whole input
    expect_window(window(), 0, 0, 3840, 2160);
    // The log is read once, after all four calls. The 1920x1080 window at 960x540 expected below
    // has the geometry of the 2/1 call.
    ASSERT_EQ(krv_digital_ptz(1501, 1), 0);
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("zoom_step  1504, vukfactor 564"));
    EXPECT_THAT(log, HasSubstr("ptz1 num 1501,dom 1"));
    EXPECT_THAT(log, HasSubstr("DPTZ Type I: Zoom Window: 1920x1080, Offset: 960x540, Rotate: 0."));
    EXPECT_THAT(log, HasSubstr("bcDPTZ Type I: Zoom Window: 1920x1080, Offset: 960x540, Rotate: 0."));
}

TEST_F(DzoomTest, PtzByRatioOnARotatedChannel)
{
    iav_system_resource res = iavsim_resource();
    // Rotation swaps the input to 2160 x 3840 before the ratio is applied: 2160 / 2 = 1080 wide,
    // 3840 / 2 = 1920 high, centred at 540,960. The flag is set in a copy of the current resource
    // so that the other fields keep their values.
    res.chan[0].flags156 |= IAV_CHAN_ROTATE_BIT;
    iavsim_put_resource(res);
    ASSERT_EQ(krv_digital_ptz(2, 1), 0);
    expect_window(window(), 540, 960, 1080, 1920);
    EXPECT_THAT(syslog(), HasSubstr("Rotate: 1."));
}

TEST_F(DzoomTest, ZoomByIndex)
{
    // The expected windows fit a ratio of 1 + index / 40: 40 gives 2x, 120 gives 4x and -40 gives
    // zero.
    ASSERT_EQ(zoom_for_main(40), 0); // 2x of the 3840 x 2160 buffer
    expect_window(window(), 960, 540, 1920, 1080);
    EXPECT_EQ(count("IAV_IOC_QUERY_ENC_BUF_CAP buf=0"), 1);
    EXPECT_THAT(syslog(), HasSubstr("DPTZ Type I: Zoom Window: 1920x1080 i 40"));
    ASSERT_EQ(zoom_for_main(120), 0); // 4x
    expect_window(window(), 1440, 810, 960, 540);

    // No change: the same window again, a window at or beyond the limits, a ratio of zero.
    iavsim_journal_clear();
    // Each of these returns 0 although nothing is written, so a caller can't tell from the result
    // whether the window moved.
    for (int i : {120, 0, -20, 1000, -40, -80})
        EXPECT_EQ(zoom_for_main(i), 0) << i;
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=0"), 0);
    expect_window(window(), 1440, 810, 960, 540);

    iavsim_fail(IAV_IOC_QUERY_ENC_BUF_CAP, EIO, 1);
    EXPECT_EQ(zoom_for_main(40), -1);
}

} // namespace
