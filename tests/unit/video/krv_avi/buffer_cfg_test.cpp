/*
 * Checks how the source buffers and canvases of the one channel are set up from the registered
 * buffer parameters. A test registers buffers by letter, optionally chooses video outputs, then
 * calls krv_set_buf_cfg_for_single_chan. With 1 in the idle state it writes the resource limits as
 * well as the buffer bodies; with 0 in preview only the bodies are written and applied. Results
 * are read back from the simulated driver's resource and from the bodies, where X, Y, J, K and L
 * are buffers 0 to 4.
 */
#include "pipeline_fixture.h"

using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

class BufferCfg : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        iavsim_set_state(IAV_STATE_IDLE);
        vin_flag = 1;
        // The second number is the input rate. Streams A and B get different ones, 60 and 50, so a
        // canvas rate shows which stream it was taken from.
        framerate_factor[0][0] = 30, framerate_factor[0][1] = 60;
        framerate_factor[1][0] = 30, framerate_factor[1][1] = 50;
    }
    // X, Y, J (preview) and K configured as the camera's plan does.
    void buffers(uint32_t j_w = 1920, uint32_t j_h = 1080)
    {
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 3840, 2160, 3840, 2160, 'X'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 320, 240, 'Y'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{2, 0, 0, j_w, j_h, 'J'}), 0);
        ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 640, 360, 'K'}), 0);
    }
    // Returns the body as last written, which may not be in effect yet; iavsim_buffer gives the
    // one in effect. EXPECT is used because ASSERT can't stand in a function that returns a value.
    iav_buf_body body(int b)
    {
        iav_video_proc v{};
        v.arg.buf.buf_id = (uint8_t)b;
        EXPECT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_GET_VIDEO_PROC, &v), 0);
        return v.arg.buf.body;
    }
};

TEST_F(BufferCfg, MainBufferEncodingOnOneHdmiOutput)
{
    buffers();
    // This flag makes canvas 0 run at the full input rate with its YUV in DRAM. The next test
    // leaves it at 0 and gets one frame per second with DRAM off.
    canvas4_idle_flag = 1;
    ASSERT_EQ(krv_vout_handle_options(0, "1080p30", 0, 0, 0, 0), 0);
    CaptureStdout();
    ASSERT_EQ(krv_set_buf_cfg_for_single_chan(1), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("!!! set canvas 3 for hdmi ,vout id [1] !!!"));
    EXPECT_THAT(out, HasSubstr("<krv_set_buf_cfg_for_single_chan> canvas4_idle_flag 1"));
    iav_system_resource r = iavsim_resource();
    EXPECT_EQ(r.canvas[0].fps, 60);                                  // the input rate of stream A
    EXPECT_EQ(r.canvas[0].flags15 & IAV_CANVAS_YUV_DRAM_DISABLED, 0); // YUV DRAM on
    EXPECT_EQ(r.canvas[3].fps, 20);
    EXPECT_EQ(r.canvas[1].fps, 0);
    EXPECT_EQ(r.canvas[2].out13 & IAV_CANVAS_OUT_ID, 1);
    EXPECT_EQ(r.canvas[2].type, (uint32_t)IAV_CANVAS_TYPE_PREVIEW);
    // The canvas is sized by the declared maximum, while the body below keeps K's configured
    // output of 640 x 360.
    EXPECT_EQ(r.canvas[3].width, 3840u); // K declares 3840 x 2160
    EXPECT_EQ(r.chan[0].max_buf[1].width, 720u);
    // The bodies: the configured sizes, the other buffers take buffer 0's picture.
    iav_buf_body k = body(3);
    EXPECT_EQ(k.out_size.width, 640u);
    EXPECT_EQ(k.input.width, 0u); // K's input size of 0 x 0: the whole of buffer 0
    EXPECT_EQ(k.canvas_id, 3);
    EXPECT_EQ(body(0).input.width, 3840u);
}

TEST_F(BufferCfg, WithoutTheMainBufferEncodingItsCanvasRunsAtOneFrame)
{
    buffers();
    ASSERT_EQ(krv_set_buf_cfg_for_single_chan(1), 0);
    iav_system_resource r = iavsim_resource();
    EXPECT_EQ(r.canvas[0].fps, 1);
    EXPECT_NE(r.canvas[0].flags15 & IAV_CANVAS_YUV_DRAM_DISABLED, 0);
    EXPECT_EQ(r.canvas[0].fps_1000, 0u);
    EXPECT_THAT(syslog(), HasSubstr("resource.canvas_cfg[i].disable_yuv_dram:1,canvas4_idle_flag:0"));
}

// Buffer J declaring 0 x 0 loses its canvas; K's canvas moves down to 2.
TEST_F(BufferCfg, ABufferWithoutSizeLosesItsCanvas)
{
    // Without J only X, Y and K need a canvas, so the count drops to 3. Canvas 2 now carries K's
    // width of 3840, which shows that the canvas moved with its buffer and not just the number in
    // the body.
    buffers(0, 0);
    ASSERT_EQ(krv_set_buf_cfg_for_single_chan(1), 0);
    iav_system_resource r = iavsim_resource();
    EXPECT_EQ(r.max_num_canvas, 3);
    EXPECT_EQ(body(2).canvas_id, IAV_NO_CANVAS);
    EXPECT_EQ(body(3).canvas_id, 2);
    EXPECT_EQ(r.canvas[2].width, 3840u);
}

TEST_F(BufferCfg, TwoOutputsSwapTheCanvasesOfBuffersKAndL)
{
    set_dual_vo_flag(1);
    buffers();
    ASSERT_EQ(krv_int_source_para(source_para_t{2, 0, 0, 1920, 1080, 'L'}), 0);
    ASSERT_EQ(krv_vout_handle_options(0, "2160p30", 0, 0, 0, 0), 0);
    ASSERT_EQ(krv_vout_handle_options(2, "1080p30", 0, 0, 0, 0), 0);
    ASSERT_EQ(krv_set_buf_cfg_for_single_chan(1), 0);
    // Buffer 3 takes canvas 4 and buffer 4 takes canvas 3. The canvas checks below therefore read
    // canvas 4 for K.
    EXPECT_EQ(body(3).canvas_id, 4);
    EXPECT_EQ(body(4).canvas_id, 3);
    iav_system_resource r = iavsim_resource();
    EXPECT_EQ(r.max_num_canvas, 5);
    EXPECT_EQ(r.canvas[1].fps, 50);      // stream B's input rate
    EXPECT_EQ(r.canvas[4].fps, 60);      // stream A's input rate
    EXPECT_EQ(r.canvas[4].word32 & 0xFF, 1u);
    EXPECT_EQ(r.chan[0].max_buf[5].width, 0u);
    EXPECT_THAT(syslog(), HasSubstr("need change canvas[3] and canvas[4]"));
}

// While encoding: the bodies are written and applied, the resource is not touched.
TEST_F(BufferCfg, RealTimeChangeAppliesTheBodies)
{
    buffers();
    iavsim_set_state(IAV_STATE_PREVIEW);
    ASSERT_EQ(krv_set_buf_cfg_for_single_chan(0), 0);
    std::vector<std::string> j = journal();
    // The last body write is for buffer 5 and the single apply comes directly after it, so all the
    // bodies take effect together.
    ASSERT_EQ(j.size(), 14u);
    EXPECT_EQ(j[6], "IAV_IOC_GET_PYRAMID_CFG chan=0 word0=0x0");
    EXPECT_EQ(j[12], "IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=5");
    EXPECT_EQ(j[13], "IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1");
    EXPECT_EQ(iavsim_buffer(0, 1).out_size.width, 320u); // in effect now
}

} // namespace
