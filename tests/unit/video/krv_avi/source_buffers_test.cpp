// The complete set-up of channel 0's source buffers from the settings table.
#include "pipeline_fixture.h"

#include "video/krv_avi/krv_canvas.h"

#include <algorithm>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace
{

// Fixture for setup_source_buffers(). Mode 1 is run with the driver idle and rewrites the system
// resource; mode 0 is run in preview and applies the buffer bodies at once.
class SourceBuffers : public PipelineTest
{
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        // Set after the base set-up. Tests of mode 0 move on to preview themselves.
        iavsim_set_state(IAV_STATE_IDLE);
        vin_flag = 1;
    }
    void buffers(uint32_t j_w = 1920, uint32_t j_h = 1080)
    {
        // A failing ASSERT leaves only this helper, not the test that called it. The letters X, Y,
        // J and K stand for buffers 0, 1, 2 and 3, and the first number is the buffer type, where
        // 0 means off.
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 3840, 2160, 3840, 2160, 'X'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 320, 240, 'Y'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{2, 0, 0, j_w, j_h, 'J'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 640, 360, 'K'}), 0);
    }
    iav_buf_body body(int b)
    {
        iav_video_proc v{};
        v.arg.buf.buf_id = (uint8_t)b;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_GET_VIDEO_PROC, &v), 0);
        return v.arg.buf.body;
    }
    size_t count(const std::string &what)
    {
        auto j = journal();
        // Matches the start of an entry, so a name alone counts the request whatever its arguments
        // are.
        return (size_t)std::count_if(j.begin(), j.end(), [&](const std::string &t) { return t.find(what) == 0; });
    }
};

TEST_F(SourceBuffers, ResourceModeRebuildsCanvasesAndLeavesTheApplyOut)
{
    buffers();
    // Drops what came before, so the counts below belong to the set-up alone.
    iavsim_journal_clear();
    CaptureStdout();
    ASSERT_EQ(setup_source_buffers(1), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("<<<< canvas_id "));
    EXPECT_EQ(count("IAV_IOC_SET_SYSTEM_RESOURCE"), 1u);
    // Six bodies are written although buffers() fills in only four rows.
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC item=0"), 6u);
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC"), 0u);
    iav_system_resource r = iavsim_resource();
    iav_buf_body k = body(3);
    // The id is used as an index into r.canvas below, so it is checked first, against the
    // no-canvas mark and against the number of canvases.
    ASSERT_NE(k.canvas_id, IAV_NO_CANVAS);
    ASSERT_LT(k.canvas_id, r.max_num_canvas);
    EXPECT_EQ(r.canvas[k.canvas_id].type, 1u);
    EXPECT_EQ(k.out_size.width, 640u);
    EXPECT_EQ(body(1).out_size.width, 320u);
    EXPECT_EQ(body(5).input.width, 3840u); // buffer 0's size is the window of the others
    EXPECT_EQ(body(5).input.height, 2160u);
    EXPECT_EQ(body(2).input.width, 0u); // a buffer of its own size: the whole of buffer 0
    EXPECT_EQ(r.canvas[body(2).canvas_id].type, (uint32_t)IAV_CANVAS_TYPE_PREVIEW);
}

TEST_F(SourceBuffers, ABufferWithoutSizeLosesItsCanvasAndTheLaterOnesMoveDown)
{
    buffers(0, 0);
    ASSERT_EQ(setup_source_buffers(1), 0);
    iav_system_resource r = iavsim_resource();
    EXPECT_EQ(body(2).canvas_id, IAV_NO_CANVAS);
    // The canvas of buffer 3 is looked up through its id, since canvases move down when an earlier
    // buffer loses its own.
    iav_buf_body k = body(3);
    ASSERT_LT(k.canvas_id, r.max_num_canvas);
    EXPECT_EQ(r.canvas[k.canvas_id].type, 1u);
    // No gap may remain: every canvas up to max_num_canvas has to be in use.
    for (int n = 0; n < r.max_num_canvas; n++)
        EXPECT_NE(r.canvas[n].type, (uint32_t)IAV_CANVAS_TYPE_OFF) << n;
}

TEST_F(SourceBuffers, ModeZeroWritesAndAppliesTheBodiesWithoutTouchingTheResource)
{
    buffers();
    iavsim_set_state(IAV_STATE_PREVIEW);
    iavsim_journal_clear();
    ASSERT_EQ(setup_source_buffers(0), 0);
    EXPECT_EQ(count("IAV_IOC_GET_SYSTEM_RESOURCE"), 0u);
    EXPECT_EQ(count("IAV_IOC_SET_SYSTEM_RESOURCE"), 0u);
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC item=0"), 6u);
    auto j = journal();
    ASSERT_FALSE(j.empty());
    // The apply has to come after all the bodies, which is why the last entry is checked and not
    // just its presence.
    EXPECT_EQ(j.back(), "IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1");
    EXPECT_EQ(iavsim_buffer(0, 1).out_size.width, 320u); // in effect now
}

TEST_F(SourceBuffers, NothingConfiguredWritesNothing)
{
    iavsim_set_state(IAV_STATE_PREVIEW);
    iavsim_journal_clear();
    ASSERT_EQ(setup_source_buffers(0), 0);
    EXPECT_EQ(count("IAV_IOC_CFG_VIDEO_PROC"), 0u);
    EXPECT_EQ(count("IAV_IOC_APPLY_VIDEO_PROC"), 0u);
}

TEST_F(SourceBuffers, ThePyramidInputBufferSwitchedOffDisablesThePyramid)
{
    buffers();
    iav_pyramid_cfg p{};
    // The three fields give word0 = 0x10 + 0x100 + 0x70000 = 0x70110. The layers are a bit mask,
    // so 7 means three of them.
    krv_bits_put(p.word0, 4, 1, 1);  // pyramid on
    krv_bits_put(p.word0, 8, 8, 1);  // from buffer Y
    krv_bits_put(p.word0, 16, 6, 7); // three layers
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_SET_PYRAMID_CFG, &p), 0);
    // Type 0 replaces the 1 that buffers() gave to Y; the size is unchanged, so it is the type
    // that switches the buffer off.
    ASSERT_EQ(krv_int_source_para(source_para_t{0, 0, 0, 320, 240, 'Y'}), 0);
    CaptureStdout();
    ASSERT_EQ(setup_source_buffers(1), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Source buffer[0,1] is for Pyramid. Disable it.\n"));
    iav_pyramid_cfg now = iavsim_pyramid(0);
    EXPECT_EQ(krv_bits_get(now.word0, 4, 1), 0u);
    EXPECT_EQ(krv_bits_get(now.word0, 16, 6), 0u);
}

// Each failing request stops the set-up with -1 and its name printed.
TEST_F(SourceBuffers, AFailingRequestStopsWithItsName)
{
    // Mode and state go together in each row: the resource is written only in mode 1, and the
    // apply is sent only in mode 0.
    struct {
        unsigned long request;
        const char *name;
        int mode;
        bool preview;
    } cases[] = {
        {IAV_IOC_GET_VIDEO_PROC, "IAV_IOC_GET_VIDEO_PROC", 1, false},
        {IAV_IOC_GET_PYRAMID_CFG, "IAV_IOC_GET_PYRAMID_CFG", 1, false},
        {IAV_IOC_SET_SYSTEM_RESOURCE, "IAV_IOC_SET_SYSTEM_RESOURCE", 1, false},
        {IAV_IOC_CFG_VIDEO_PROC, "IAV_IOC_CFG_VIDEO_PROC", 1, false},
        {IAV_IOC_APPLY_VIDEO_PROC, "IAV_IOC_APPLY_VIDEO_PROC", 0, true},
    };
    buffers();
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        iavsim_set_state(c.preview ? IAV_STATE_PREVIEW : IAV_STATE_IDLE);
        // The failure is planted for one request, so it is used up within its own case and the
        // next case starts without it.
        iavsim_fail(c.request, EIO, 1);
        CaptureStderr();
        EXPECT_EQ(setup_source_buffers(c.mode), -1);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(std::string(c.name) + ": "));
    }
    // The refused apply came last: nothing else failed on the way.
    iavsim_set_state(IAV_STATE_PREVIEW);
    CaptureStderr();
    EXPECT_EQ(setup_source_buffers(0), 0);
    EXPECT_THAT(GetCapturedStderr(), Not(HasSubstr("IAV_IOC")));
}

TEST_F(SourceBuffers, TheRefusedPyramidWriteStopsTheSetUp)
{
    buffers();
    iav_pyramid_cfg p{};
    // The on bit is left clear this time. The write is attempted all the same, because the buffer
    // field names the buffer that is switched off.
    krv_bits_put(p.word0, 8, 8, 1);
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_SET_PYRAMID_CFG, &p), 0);
    ASSERT_EQ(krv_int_source_para(source_para_t{0, 0, 0, 320, 240, 'Y'}), 0);
    // Planted only after the test's own pyramid write above, which would otherwise have taken the
    // failure.
    iavsim_fail(IAV_IOC_SET_PYRAMID_CFG, EIO, 1);
    iavsim_journal_clear();
    CaptureStderr();
    EXPECT_EQ(setup_source_buffers(1), -1);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("IAV_IOC_SET_PYRAMID_CFG: "));
    // The pyramid is written before the resource, so a refusal here leaves the resource as it was.
    EXPECT_EQ(count("IAV_IOC_SET_SYSTEM_RESOURCE"), 0u);
}

} // namespace
