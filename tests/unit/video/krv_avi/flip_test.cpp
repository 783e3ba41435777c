/*
 * Drives the flips of the input image, of the streams' format and of an output against the
 * simulated driver. The fixture leaves the driver in preview, a test picks a board type where it
 * matters, and results are read back from the simulator's mirror pattern, stream items or output
 * flags. In the mirror pattern, 2 is the horizontal bit and 1 the vertical one. The board type is
 * shared state that decides which flip value sets a bit and which clears it.
 */
#include "pipeline_fixture.h"

using ::testing::HasSubstr;

namespace {

class Flip : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        iavsim_set_state(IAV_STATE_PREVIEW);
    }
    void set_pattern(uint32_t p)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        iav_vin_mirror m{0, p, 255};
        ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_MIRROR, &m), 0);
    }
};

TEST_F(Flip, MirrorSenseByBoardType)
{
    // On board 1 the value 2 sets the horizontal bit and 3 clears it. Board 0 reverses this, so
    // value 2 turns pattern 3 into 1, and value 0 leaves the pattern as it was. Board 3 still
    // flips vertically through this pattern.
    const struct {
        int board;
        int (*flip)(int);
        int value;
        uint32_t before, after;
    } cases[] = {
        {1, krv_h_flip, 2, 0, 2}, {1, krv_h_flip, 3, 3, 1}, {0, krv_h_flip, 2, 3, 1}, {0, krv_h_flip, 3, 0, 2},
        {0, krv_h_flip, 0, 1, 1}, {1, krv_v_flip, 2, 0, 1}, {3, krv_v_flip, 2, 0, 1}, {6, krv_v_flip, 2, 3, 2},
    };
    for (const auto &c : cases) {
        krv_set_iav_custom_type(c.board);
        set_pattern(c.before);
        ASSERT_EQ(c.flip(c.value), 0);
        EXPECT_EQ(iavsim_vin_mirror(), c.after) << c.board << " " << c.value;
    }
    EXPECT_THAT(syslog(), HasSubstr("mirror_mode.pattern 3"));
}

TEST_F(Flip, FlipState)
{
    int h = 9, v = 9;
    krv_set_iav_custom_type(0);
    set_pattern(3);
    ASSERT_EQ(krv_get_flip_state(&h, &v), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(v, 0);
    krv_set_iav_custom_type(1);
    ASSERT_EQ(krv_get_flip_state(&h, &v), 0);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(v, 1);
    krv_set_iav_custom_type(3);
    // Reset to 9, which is no flip state, so that a write by the next call would show.
    h = v = 9;
    ASSERT_EQ(krv_get_flip_state(&h, &v), 0);
    EXPECT_EQ(h, 9); // untouched
    EXPECT_EQ(krv_get_vin_mirror_mode(), 3);
}

// Board type 3 flips in the streams' format; any value but 2 turns it off.
TEST_F(Flip, BoardThreeFlipsTheStreams)
{
    krv_set_iav_custom_type(3);
    ASSERT_EQ(krv_h_flip(2), 0);
    for (int s : {0, 5, 12})
        EXPECT_NE(iavsim_stream_item(s, IAV_ITEM_FORMAT).arg.format.flags & IAV_FORMAT_HFLIP, 0) << s;
    EXPECT_EQ(krv_get_stream_hflip_state(), 1u);
    ASSERT_EQ(krv_h_flip(1), 0);
    EXPECT_EQ(iavsim_stream_item(0, IAV_ITEM_FORMAT).arg.format.flags & IAV_FORMAT_HFLIP, 0);
    EXPECT_EQ(krv_get_stream_hflip_state(), 0u);
    EXPECT_EQ(krv_get_stream_vflip_state(), 0u);
    EXPECT_THAT(syslog(), HasSubstr("format->hflip 1"));
}

// The restart stores the driver's pattern as pending; the next bring-up applies it.
TEST_F(Flip, FlipSurvivesARestart)
{
    bring_up();
    ASSERT_EQ(krv_h_flip(2), 0);
    ASSERT_EQ(krv_set_vin_mirror_mode(krv_get_vin_mirror_mode()), 0);
    // Clearing the driver's pattern means that only the stored pending one can bring the
    // horizontal bit back.
    iav_vin_mirror m{0, 0, 255};
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_VIN_SET_MIRROR, &m), 0); // as a reloaded driver would have it
    video_para_t p = plan();
    ASSERT_EQ(krv_int_avi(&p), 0);
    EXPECT_EQ(iavsim_vin_mirror(), IAV_MIRROR_HORIZONTAL);
}

TEST_F(Flip, OutputFlipTable)
{
    iavsim_set_state(IAV_STATE_IDLE);
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 0, 0, 0, 0), 0);
    ASSERT_EQ(krv_vout_handle_options(2, "1080p30", 0, 0, 0, 0), 0);
    ASSERT_EQ(set_vout_mode(get_iav_fd()), 0);
    const struct {
        int mode, value;
        uint32_t f;
    } steps[] = {{3, 0, 1}, {0, 1, 3}, {1, 0, 1}, {2, 0, 1}, {2, 1, 3}, {0, 2, 0}, {1, 5, 2}, {7, 0, 2}};
    // The steps run on without a reset, so their order counts: mode 7 succeeds and leaves the 2
    // from the step before.
    for (const auto &s : steps) {
        ASSERT_EQ(krv_vo_flip(s.mode, s.value), 0);
        EXPECT_EQ((iavsim_vout_state(1).params.flags >> IAV_VOUT_FLIP_SHIFT) & 3, s.f) << s.mode << "," << s.value;
    }
}

} // namespace
