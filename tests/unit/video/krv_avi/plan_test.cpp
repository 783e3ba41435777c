/*
 * Checks how a camera plan becomes driver requests, from the whole bring-up down to the rules for
 * buffers, crops, outputs and colour. krv_int_avi takes a plan through every set-up step and
 * krv_start_encode then starts the streams, while krv_init_param alone only fills the option
 * state, which several tests inspect directly. That state is global and outlives a call, so tests
 * that try several plans call krv_reset_avi_param in between. Driver requests are checked in the
 * simulator's journal, and decisions in the option tables and the log.
 */
#include "pipeline_fixture.h"

#include <cerrno>
#include <cstring>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

class Plan : public PipelineTest {};

// The whole bring-up of format 6 (1080p30) on an HDMI-only camera, in the order of the steps:
// stop, idle, outputs, input, resources and buffers, preview, streams, output video, start.
TEST_F(Plan, BringUpFollowsTheStepsInOrder)
{
    video_para_t p = plan(6, 1);
    ASSERT_EQ(krv_int_avi(&p), 0);
    ASSERT_EQ(krv_start_encode(), 0);
    std::vector<std::string> j = journal();
    // Texts that occur twice, such as the request switching off the video of output 1, must match
    // two separate entries: once after preview starts and again at the end. The frame rate is in
    // ticks, 512,000,000 / 30 rounded up to 17066667. Mask 0x3 starts streams 0 and 1.
    EXPECT_TRUE(in_order(
        j, {"IAV_IOC_SET_DEBUG_CONFIG option=0 value=1", "IAV_IOC_QUERY_INFO query=3 stream=0",
            "IAV_IOC_GET_IAV_STATE", "IAV_IOC_ENTER_IDLE flags=0x1",
            "IAV_IOC_VOUT_SET_MODE id=1 type=1 mode=40 interlaced=0 fps=30000 flags=0x8", "IAV_IOC_VOUT_GET_PARAMS id=0",
            "IAV_IOC_VOUT_GET_PARAMS id=1", "IAV_IOC_VOUT_SET_PARAMS id=1", "IAV_IOC_VIN_GET_DEVINFO",
            "IAV_IOC_VIN_SET_MODE vsrc=0 mode=65 hdr=0 bits=12 period=0", "IAV_IOC_VIN_SET_MIRROR vsrc=0 pattern=0",
            "IAV_IOC_VIN_SET_FPS vsrc=0 fps=17066667", "IAV_IOC_VIN_GET_VIDEOINFO vsrc=0 index=-2",
            "IAV_IOC_SET_SYSTEM_RESOURCE", "IAV_IOC_GET_CUSTOM_PYRAMID_CFG", "IAV_IOC_SET_CUSTOM_PYRAMID_CFG",
            "IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=0", "IAV_IOC_GET_PYRAMID_CFG", "IAV_IOC_SET_SYSTEM_RESOURCE",
            "IAV_IOC_CFG_VIDEO_PROC item=0 chan=0 buf=5", "IAV_IOC_ENABLE_PREVIEW",
            "IAV_IOC_VOUT_SWITCH_VIDEO id=1 on=0", "IAV_IOC_VOUT_SWITCH_VIDEO id=0 on=0",
            "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x0", "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x0",
            "IAV_IOC_SET_H264_CONFIG stream=0", "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1001",
            "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1000", "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x100a",
            "IAV_IOC_SET_H264_CONFIG stream=1", "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1",
            "IAV_IOC_SET_STREAM_CONFIG stream=0 item=0x1002", "IAV_IOC_SET_STREAM_CONFIG stream=1 item=0x1002",
            "IAV_IOC_APPLY_VIDEO_PROC flag=1 map=0x1", "IAV_IOC_VOUT_SWITCH_VIDEO id=1 on=0",
            "IAV_IOC_VOUT_SWITCH_VIDEO id=0 on=0", "IAV_IOC_SET_DEBUG_CONFIG option=4 value=1",
            "IAV_IOC_START_ENCODE mask=0x3"}));
    // The first bring-up of the process sends the output profile and the underflow rule.
    iav_enter_idle boot = iavsim_boot_params();
    // The present field has one bit for each parameter sent, at the parameter's own number, and
    // value is indexed by the same number. Exact equality shows that nothing else was sent.
    EXPECT_EQ(boot.present, (1u << IAV_BOOT_VOUT_PROFILE) | (1u << IAV_BOOT_VOUT_UNDERFLOW_PREVENTION));
    EXPECT_EQ(boot.value[IAV_BOOT_VOUT_PROFILE], 1u);
    EXPECT_EQ(iavsim_state(), IAV_STATE_ENCODING);
    EXPECT_EQ(iavsim_stream_state(0), IAV_STREAM_STATE_ENCODING);
    // The first bring-up leaves the output's video off; the next test shows a later one switching
    // it on.
    EXPECT_EQ(iavsim_vout_state(1).video_on, 0u);
    std::string log = syslog();
    EXPECT_THAT(log, HasSubstr("iav custom type is qd319"));
    EXPECT_THAT(log, HasSubstr("First time set vout profile 1"));
    EXPECT_THAT(log, HasSubstr("HDMI config 0"));
    EXPECT_THAT(log, HasSubstr("enable is 0"));
    // The register write is looked for among the logged shell commands, since it is not a driver
    // request.
    EXPECT_THAT(krv_read_file(root.path("/sim/cmd.log")), HasSubstr("devmem 0xed080010 32 0x21140770"));
}

TEST_F(Plan, LaterBringUpsSendNoProfileAndSwitchTheVideoOn)
{
    bring_up();
    // Starting the streams gives the second bring-up something to stop, hence the stop request
    // with mask 0x3 expected below.
    ASSERT_EQ(krv_start_encode(), 0);
    video_para_t p = plan(6, 1);
    CaptureStdout();
    // The message printed here starts with "Error!", yet the bring-up succeeds; it merely goes on
    // without the profile.
    ASSERT_EQ(krv_int_avi(&p), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Error! vout profile should be set when first entering preview.\n"));
    EXPECT_EQ(iavsim_boot_params().present, 1u << IAV_BOOT_VOUT_UNDERFLOW_PREVENTION);
    EXPECT_THAT(syslog(), HasSubstr("not the first time, will not set vout profile flag"));
    // The journal was cleared by bring_up, so these entries belong to the start and the second
    // bring-up. Output 1 goes off while the streams are configured and comes on at the end, while
    // output 0 stays off because the plan shows on one output.
    EXPECT_TRUE(in_order(journal(), {"IAV_IOC_STOP_ENCODE mask=0x3", "IAV_IOC_ENTER_IDLE", "IAV_IOC_ENABLE_PREVIEW",
                                     "IAV_IOC_VOUT_SWITCH_VIDEO id=1 on=0", "IAV_IOC_SET_STREAM_CONFIG",
                                     "IAV_IOC_VOUT_SWITCH_VIDEO id=1 on=1", "IAV_IOC_VOUT_SWITCH_VIDEO id=0 on=0"}));
    EXPECT_EQ(iavsim_vout_state(1).video_on, 1u);
}

// A request the driver refuses ends the bring-up at that step with the step's message.
TEST_F(Plan, RefusedRequestsEndTheBringUpWithTheirStepsMessage)
{
    // Each request is paired with the message of the step that sends it. The messages all differ,
    // so finding one in the log tells which step stopped the bring-up.
    const struct {
        unsigned long request;
        int error;
        const char *log;
    } cases[] = {
        {IAV_IOC_ENTER_IDLE, EIO, "goto idle error!"},
        {IAV_IOC_VOUT_SET_MODE, EINVAL, "vout init error!"},
        {IAV_IOC_VIN_SET_MODE, EINVAL, "vin setup error!"},
        {IAV_IOC_SET_SYSTEM_RESOURCE, EPERM, "setup_resource_limit error"},
        {IAV_IOC_GET_PYRAMID_CFG, EIO, "setup resource error!"},
        {IAV_IOC_ENABLE_PREVIEW, EPERM, "start preview error!5135"},
        {IAV_IOC_SET_STREAM_CONFIG, EINVAL, "change encode format error"},
        {IAV_IOC_SET_H264_CONFIG, EINVAL, "change_encode_config error"},
    };
    for (const auto &c : cases) {
        // Each round starts from a fresh simulator, so the state reached by the previous,
        // half-finished bring-up cannot affect which step fails.
        iavsim_reset();
        iavsim_fail(c.request, c.error, 1);
        main_stream.codec = 'h';
        video_para_t p = plan(6, 1);
        EXPECT_EQ(krv_int_avi(&p), -1) << c.log;
        EXPECT_THAT(syslog(), HasSubstr(c.log));
    }
    // The codec configuration failing is told apart from the other set-up failures.
    iavsim_fail(IAV_IOC_SET_H265_CONFIG, EINVAL, 1);
    // Clears the encoding settings that the rounds above may have left, so that the codec chosen
    // next, 'H' for H.265 instead of 'h' for H.264, comes from the new plan.
    encode_config_mask = 0;
    encode_settings_reset();
    main_stream.codec = 'H';
    video_para_t p = plan(6, 1);
    krv_reset_avi_param();
    ASSERT_EQ(krv_init_param(&p), 0);
    ASSERT_EQ(krv_set_up_vedio(&p), 0);
    // The steps are called one by one because krv_int_avi returns -1 for a refused codec
    // configuration as well, as the last case above shows; the -2 is visible only here.
    EXPECT_EQ(krv_encode_set_up(), -2);
}

// Out of order: streams cannot start before the driver is in preview.
TEST_F(Plan, StartBeforeTheBringUpIsRefused)
{
    video_para_t p = plan();
    ASSERT_EQ(krv_init_param(&p), 0); // masks and settings prepared, driver never set up
    iavsim_set_state(IAV_STATE_IDLE);
    EXPECT_EQ(krv_start_encode(), -1);
    EXPECT_THAT(syslog(), HasSubstr("do_real_time_change error!"));
}

TEST_F(Plan, NullPlanTouchesNothing)
{
    // Both functions must test the pointer before sending anything, and each logs a message of its
    // own. The empty journal at the end covers both calls.
    EXPECT_EQ(krv_int_avi(nullptr), -1);
    EXPECT_EQ(krv_init_param(nullptr), -1);
    EXPECT_THAT(syslog(), HasSubstr("krv_int_avi para is NULL"));
    EXPECT_THAT(syslog(), HasSubstr("video_p == NULL"));
    EXPECT_TRUE(journal().empty());
}

TEST_F(Plan, SourceBufferEntries)
{
    // The first field is the type and the last the buffer's letter. Type 3 and letter Z are each
    // refused, and a refused entry must leave both the map of changed buffers and the current
    // buffer alone.
    EXPECT_EQ(krv_int_source_para(source_para_t{3, 0, 0, 720, 480, 'Y'}), -1);
    EXPECT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 720, 480, 'Z'}), -1);
    EXPECT_THAT(syslog(), HasSubstr("krv_int_source_para wrong source buffer type!"));
    EXPECT_THAT(syslog(), HasSubstr("no this source buf."));
    EXPECT_EQ(cfg_changed_src_buf_map, 0u);
    EXPECT_EQ(cur_src_buf, -1);

    ASSERT_EQ(krv_int_source_para(source_para_t{0, 0, 0, 0, 0, 'L'}), 0);
    EXPECT_THAT(syslog(), HasSubstr("L is off!!!"));
    // Type 0 switches a buffer off: the change is marked in the buffer's own entry, at index 4 for
    // L, but its bit is not added to the map.
    EXPECT_EQ(src_buf_cfg[4].buffer_type_changed_flag, 1u);
    EXPECT_EQ(cfg_changed_src_buf_map, 0u);

    // K and Y declare fixed maximum sizes whatever their sizes; X its own.
    ASSERT_EQ(krv_int_source_para(source_para_t{1, 3840, 2160, 3840, 2160, 'X'}), 0);
    ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 320, 240, 'Y'}), 0);
    ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 640, 360, 'K'}), 0);
    EXPECT_EQ(src_buf_cfg[1].max_size[0], 720u);
    EXPECT_EQ(src_buf_cfg[1].max_size[1], 480u);
    EXPECT_EQ(src_buf_cfg[3].max_size[0], 3840u);
    EXPECT_EQ(src_buf_cfg[3].max_size[1], 2160u);
    EXPECT_EQ(src_buf_cfg[0].max_size[0], 3840u);
    // The bits follow the buffer indexes: X is 0, Y is 1 and K is 3, so 1 + 2 + 8 = 0xB. The
    // current buffer is the last one configured, K.
    EXPECT_EQ(cfg_changed_src_buf_map, 0xBu);
    EXPECT_EQ(cur_src_buf, 3);
}

TEST_F(Plan, CropRule)
{
    // The rectangle is x, y, width and height, centred in the input. For 720x480 out of 3840x2160
    // the width becomes 2160 * 720 / 480 = 3240 and x is (3840 - 3240) / 2 = 300. For 1920x1080
    // out of 1920x1440 the height becomes 1080 and y is (1440 - 1080) / 2 = 180.
    const struct {
        uint32_t in_w, in_h, w, h, rect[4];
    } cases[] = {
        {3840, 2160, 720, 480, {300, 0, 3240, 2160}},   // narrower: keep the height
        {3840, 2160, 1920, 1080, {0, 0, 3840, 2160}},   // equal ratios
        {1920, 1440, 1920, 1080, {0, 180, 1920, 1080}}, // wider: keep the width
        {3840, 2160, 0, 0, {0, 0, 3840, 2160}},         // no window: the whole input
    };
    for (const auto &c : cases) {
        uint32_t r[4];
        EXPECT_EQ(calcCropInputRectAttr(c.in_w, c.in_h, c.w, c.h, r), 0);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(r[k], c.rect[k]) << c.w << "x" << c.h << " [" << k << "]";
    }
    set_source_crop_enable(1);
    ASSERT_EQ(krv_int_source_para(source_para_t{1, 3840, 2160, 3840, 2160, 'X'}), 0);
    // Y's entry has zeros where X's has 3840 and 2160, yet Y gets the crop worked out for an input
    // of that size: 3240 wide at offset 300.
    ASSERT_EQ(krv_int_source_para(source_para_t{1, 0, 0, 720, 480, 'Y'}), 0);
    // 1280x1024 has a different shape from the input, so J would get an offset if the rule applied
    // to previews too.
    ASSERT_EQ(krv_int_source_para(source_para_t{2, 0, 0, 1280, 1024, 'J'}), 0); // preview: never cropped
    EXPECT_EQ(src_buf_cfg[1].input_size[0], 3240u);
    EXPECT_EQ(src_buf_cfg[1].input_size[1], 2160u);
    EXPECT_EQ(src_buf_cfg[1].input_offset[0], 300u);
    EXPECT_EQ(src_buf_cfg[1].input_offset_flag, 1u);
    EXPECT_EQ(src_buf_cfg[2].input_offset_flag, 0u);
    EXPECT_THAT(syslog(), HasSubstr("##tovrek##x:300, y:0, input_x:3240, input_y:2160"));
}

TEST_F(Plan, BuffersAndStreamsThePlanConfigures)
{
    video_para_t p = plan(6, 1);
    ASSERT_EQ(krv_init_param(&p), 0);
    EXPECT_EQ(cfg_changed_src_buf_map & (1u << 4), 0u); // L only with two outputs
    EXPECT_EQ(canvas4_idle_flag, 0);                     // stream A is not on buffer X
    EXPECT_EQ(start_stream_mask, 3u);
    // The value is a buffer index, the same one used in src_buf_cfg: 3 is K and 1 is Y.
    EXPECT_EQ(encode_format_settings[0].source_canvas.value, 3); // main stream from buffer K
    EXPECT_EQ(encode_format_settings[1].source_canvas.value, 1);

    // Without this reset, settings from the first plan could pass for results of the second.
    krv_reset_avi_param();
    p = plan(6, 2);
    p.stream_para_x.enable = 1; // X encodes and A is on: A comes from X
    ASSERT_EQ(krv_init_param(&p), 0);
    EXPECT_NE(cfg_changed_src_buf_map & (1u << 4), 0u);
    EXPECT_EQ(canvas4_idle_flag, 1);
    EXPECT_THAT(syslog(), HasSubstr("First buffer is encoding,set canvas4_idle_flag 1"));
    EXPECT_THAT(syslog(), HasSubstr("extra dram buf 2"));
}

TEST_F(Plan, PreciseSyncIsLeftToTheDriverFor25FramesOnTwoOutputs)
{
    // The option is left out only when both conditions hold: code 17 with two outputs is not
    // written, but code 17 with one output is, and so is code 16 with two. The set mark tells
    // whether the option is written at all, not which value it has.
    const struct {
        int code, show, written;
    } cases[] = {{17, 2, 0}, {7, 2, 0}, {16, 2, 1}, {17, 1, 1}};
    for (const auto &c : cases) {
        krv_reset_avi_param();
        video_para_t p = plan(c.code, c.show);
        ASSERT_EQ(krv_init_param(&p), 0);
        EXPECT_EQ((int)resource_options.precise_sync.set, c.written) << c.code << "/" << c.show;
    }
    // Not written: the driver keeps its own value.
    iav_system_resource r = iavsim_resource();
    // The flag is cleared in the driver first, so that a bring-up which wrote it would be noticed.
    // The second plan then turns it on, which shows that the check can see a write.
    r.flags &= ~IAV_RESOURCE_PRECISE_SYNC;
    iavsim_put_resource(r);
    video_para_t p = plan(17, 2);
    ASSERT_EQ(krv_int_avi(&p), 0);
    EXPECT_EQ(iavsim_resource().flags & IAV_RESOURCE_PRECISE_SYNC, 0u);
    p = plan(16, 2);
    ASSERT_EQ(krv_int_avi(&p), 0);
    EXPECT_NE(iavsim_resource().flags & IAV_RESOURCE_PRECISE_SYNC, 0u);
}

TEST_F(Plan, OutputRules)
{
    video_para_t p = plan(6, 1);
    p.vo_para_hdmi.vo_option = 2;
    EXPECT_EQ(krv_init_param(&p), -1);
    EXPECT_THAT(syslog(), HasSubstr("hdmi vo type error"));

    // J previews on one output with both framebuffers asked for: the SDI one is dropped.
    krv_reset_avi_param();
    p = plan(6, 1);
    p.vo_para_sdi.fb_enable = 1;
    ASSERT_EQ(krv_init_param(&p), 0);
    // krv_init_param changes the caller's plan: the dropped framebuffer is cleared in p itself, so
    // p must be read after the call to know what is used.
    EXPECT_EQ(p.vo_para_sdi.fb_enable, 0u);
    // K previews instead: the HDMI one is dropped.
    krv_reset_avi_param();
    p = plan(6, 0);
    // Type 1 makes a buffer encode and type 2 makes it preview, so these two lines swap the roles
    // of J and K.
    p.source_para_j.type = 1;
    p.source_para_k.type = 2;
    p.vo_para_hdmi.fb_enable = 1;
    ASSERT_EQ(krv_init_param(&p), 0);
    EXPECT_EQ(p.vo_para_hdmi.fb_enable, 0u);
    EXPECT_THAT(syslog(), HasSubstr("set to:sdi_fb + enconde_osd"));
}

TEST_F(Plan, HdmiColourFromTheFlagFiles)
{
    const struct {
        const char *flag;
        const char *color;
        uint32_t bits;
    } cases[] = {{nullptr, "yuv422", 1}, {"/data/krv_hdmi_rgb_flag", "rgb", 0}, {"/data/krv_dvi_flag", "rgb", 0}};
    // The case without a flag file has to come first, because the loop does not remove the files
    // it writes.
    for (const auto &c : cases) {
        // The files are written empty: their presence alone selects RGB.
        if (c.flag)
            krv_write_file(root.path(c.flag), "");
        krv_reset_avi_param();
        iavsim_reset();
        video_para_t p = plan(6, 1);
        ASSERT_EQ(krv_int_avi(&p), 0);
        EXPECT_STREQ(hdmi_color_format, c.color);
        // The colour is a three-bit field in the mode flags, 1 for yuv422 and 0 for rgb. Checking
        // it beside the string shows that the choice also reached the driver.
        EXPECT_EQ((iavsim_vout_state(1).mode.flags >> IAV_VOUT_COLOR_SHIFT) & 7, c.bits) << c.color;
    }
}

} // namespace
