// The frame rate of one canvas of the running pipeline.
#include "avi_fixture.h"

#include "video/krv_avi/krv_canvas.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_req.h"

#include <gmock/gmock.h>

#include <algorithm>

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace
{

class Canvas : public AviTest
{
protected:
    // The canvas rate item the driver holds: {whole frames, thousandths}.
    std::pair<uint32_t, uint32_t> stored(int canvas)
    {
        // The request takes the canvas index in word 0 and returns the two parts of the rate in
        // words 1 and 2.
        iav_video_proc v{};
        v.cid = IAV_VIDEO_PROC_CANVAS_FPS;
        v.arg.words[0] = (uint32_t)canvas;
        EXPECT_EQ(IAV_REQUEST(IAV_IOC_GET_VIDEO_PROC, &v), 0);
        return {v.arg.words[1], v.arg.words[2]};
    }
    size_t count(const std::string &what)
    {
        auto j = journal();
        // Matches at the start of the text only, so the request name is enough and its arguments
        // don't matter.
        return (size_t)std::count_if(j.begin(), j.end(), [&](const std::string &t) { return t.find(what) == 0; });
    }
};

TEST_F(Canvas, WholeFramesOrThousandths)
{
    preview();
    iav_system_resource r = iavsim_resource();
    int max = r.max_num_canvas;
    // Canvas 3 has to be valid and differ from the highest one, since both are set below.
    ASSERT_GT(max, 3);
    r.flags &= ~IAV_RESOURCE_HIGH_PRECISION_FPS;
    iavsim_put_resource(r);
    krv_set_canvas_framerate(3, 30);
    EXPECT_EQ(stored(3), std::make_pair(30u, 0u));
    // The resource flag picks the unit: 30 frames are stored as {30, 0} without it and as {0,
    // 30000} with it. The other word is zero in both cases.
    r.flags |= IAV_RESOURCE_HIGH_PRECISION_FPS;
    iavsim_put_resource(r);
    krv_set_canvas_framerate(max, 30); // the highest index is accepted
    EXPECT_EQ(stored(max), std::make_pair(0u, 30000u));
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC"), 2u);
}

TEST_F(Canvas, IndexAboveTheHighestIsRefusedAndNothingWritten)
{
    preview();
    int max = iavsim_resource().max_num_canvas;
    // Drops the requests made so far, so the zero counts below speak for the refused call alone.
    iavsim_journal_clear();
    CaptureStdout();
    krv_set_canvas_framerate(max + 1, 25);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("Invalid argument, canvas id : " + std::to_string(max + 1) + ", max:" + std::to_string(max)));
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC"), 0u);
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC"), 0u);
}

// The encoder control's wrapper passes canvas and rate through unchanged.
TEST_F(Canvas, WrapperSetsTheSameRate)
{
    preview();
    iav_system_resource r = iavsim_resource();
    // Fixes the unit to whole frames, because the stored pair would otherwise depend on the
    // driver's default resource.
    r.flags &= ~IAV_RESOURCE_HIGH_PRECISION_FPS;
    iavsim_put_resource(r);
    set_canvas_framerate_wrap(4, 25);
    EXPECT_EQ(stored(4), std::make_pair(25u, 0u));
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC"), 1u);
}

} // namespace
