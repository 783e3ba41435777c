/*
 * Tests the video input set-up, from option texts to driver requests. krv_init_vin() turns a mode
 * name, a rate and a bit depth into the global vin_options, and set_vin_mode() then sends the
 * mode, the mirror and the rate and loads calibration rows if a file is given. Further tests cover
 * the resource limits and the pyramid set-up, which read the driver's current state, change parts
 * of it and write it back. The simulated driver's journal shows the order of requests, and its
 * stored state shows their effect.
 */
#include "pipeline_fixture.h"

#include <cerrno>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

class Vin : public PipelineTest {
protected:
    void idle() { iavsim_set_state(IAV_STATE_IDLE); }
};

TEST_F(Vin, InitVinStoresTheInputOptions)
{
    // A rate is stored as a period, 512000000 divided by the frames per second: 25 gives 20480000
    // and 30 gives 17066667 after rounding. 65536 and 65537 are codes for 29.97 and 59.94, and 0
    // stays 0. Depths of 10 and 12 are stored as given, while 8 and 14 are stored as 0.
    const struct {
        const char *name;
        uint32_t fps;
        int bits;
        int mode;
        int32_t period;
        int stored_bits;
    } cases[] = {
        {"3840x2160", 25, 10, 65, 20480000, 10}, {"1080p", 30, 12, 40, 17066667, 12},
        {"720p", 65536, 8, 27, 17083750, 0},     {"poweroff", 0, 14, 61440, 0, 0},
        {"1920x1080", 65537, 10, 40, 8541875, 10},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so a value left by the row before cannot satisfy the checks.
        vin_options = vin_options_t{};
        ASSERT_EQ(krv_init_vin(c.name, c.fps, c.bits), 0) << c.name;
        EXPECT_EQ(vin_flag, 1);
        EXPECT_EQ(vin_options.mode, c.mode) << c.name;
        EXPECT_EQ(vin_options.frame_period, c.period) << c.name;
        EXPECT_EQ(vin_options.bits, c.stored_bits) << c.name;
    }
    CaptureStdout();
    EXPECT_EQ(krv_init_vin("3840X2160", 30, 10), -1); // names match exactly
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("vin mode '3840X2160' not found\n"));
    EXPECT_THAT(out, HasSubstr("vin mode error!\n"));
    EXPECT_EQ(lookup_vin_mode("auto"), 0);
    // Eight bytes leave room for seven characters and the terminator.
    char name[8];
    EXPECT_STREQ(vin_mode_name(65, name, sizeof name), "3840x21"); // truncated to the size
    EXPECT_EQ(vin_mode_name(999, name, sizeof name), nullptr);
}

TEST_F(Vin, RateTexts)
{
    char text[16];
    // Starts at 1 so that the 0 written for the automatic rate can be told from an untouched
    // variable.
    uint32_t milli = 1;
    format_vin_fps(0, &milli, text);
    EXPECT_STREQ(text, "AUTO");
    EXPECT_EQ(milli, 0u);
    format_vin_fps(17083750, &milli, text);
    EXPECT_STREQ(text, "29.970");
    EXPECT_EQ(milli, 29970u);
    // The output for thousandths is optional and may be null.
    format_vin_fps(20480000, nullptr, text);
    EXPECT_STREQ(text, "25.000");
    uint32_t period;
    // With 1 as the second argument the rate is in thousandths, so 30000 is 30 fps. With 0 it is a
    // plain rate or one of the codes, such as 65537 for 59.94. 400 thousandths, less than one
    // frame per second, is refused.
    EXPECT_EQ(convert_vsrc_fps(30000, 1, &period), 0);
    EXPECT_EQ(period, 17066667u);
    EXPECT_EQ(convert_vsrc_fps(65537, 0, &period), 0);
    EXPECT_EQ(period, 8541875u);
    EXPECT_EQ(convert_vsrc_fps(400, 1, &period), -1);
    EXPECT_EQ(parse_buffer_type("prev"), 2);
    EXPECT_EQ(parse_buffer_type("x"), -1);
}

// The mode request, then the mirror, the rate (a sensor takes one) and the active mode.
TEST_F(Vin, SetModeInitialisesTheInput)
{
    idle();
    ASSERT_EQ(krv_init_vin("3840x2160", 25, 10), 0);
    vin_mirror_pattern = 3;
    CaptureStdout();
    // The rate argument is 0, so the mode request carries period 0 and the stored 20480000 follows
    // in a separate rate request. The 10 bits come from vin_options as well, which is why
    // krv_init_vin() has to run first.
    ASSERT_EQ(set_vin_mode(0, vin_options.mode, 0, 0, nullptr), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Find Vin Source krvsim_sensor it supports:\nDefault mode:\n"));
    EXPECT_THAT(out, HasSubstr("\t3840x2160P(Linear)            \t25.000\tRGB\t10bits\t16:9\tAUTO\trev[0]\n"));
    EXPECT_THAT(out, HasSubstr("Active src 0's mode is:\n\t3840x2160P(Linear)            \t25.000(max:25.000)"));
    EXPECT_THAT(out, HasSubstr("init_vin done"));
    std::vector<std::string> j = journal();
    // The two VIDEOINFO entries listed here, index 0 and index -2, are the 2 added to the request
    // count below.
    EXPECT_TRUE(in_order(j, {"IAV_IOC_VIN_GET_DEVINFO", "IAV_IOC_VIN_GET_VIDEOINFO vsrc=0 index=0",
                             "IAV_IOC_VIN_SET_MODE vsrc=0 mode=65 hdr=0 bits=10 period=0",
                             "IAV_IOC_VIN_SET_MIRROR vsrc=0 pattern=3 bayer=255", "IAV_IOC_VIN_GET_DEVINFO",
                             "IAV_IOC_VIN_SET_FPS vsrc=0 fps=20480000", "IAV_IOC_VIN_GET_VIDEOINFO vsrc=0 index=-2"}));
    // The mode listing asks about every combination without journaling them.
    EXPECT_EQ(iavsim_request_count(IAV_IOC_VIN_GET_VIDEOINFO), 126u * 16 * 3 * 5 * 52 + 2);
    EXPECT_EQ(iavsim_vin_mirror(), 3u);

    // A rate in thousandths goes into the mode request as a period.
    iavsim_journal_clear();
    ASSERT_EQ(set_vin_mode(0, 65, 0, 30000, nullptr), 0);
    EXPECT_TRUE(in_order(journal(), {"IAV_IOC_VIN_SET_MODE vsrc=0 mode=65 hdr=0 bits=10 period=17066667"}));
}

TEST_F(Vin, PowerOffAndRefusedMode)
{
    CaptureStdout();
    // Switching off counts as success and sends no request at all, not even in the state the
    // fixture starts in.
    EXPECT_EQ(init_vin(0, IAV_VIN_MODE_OFF), 0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("VIN is power off."));
    EXPECT_TRUE(journal().empty());

    idle();
    // The chip status is asked for only once the mode has been refused, and a planted 5 makes it
    // recognisable in the message.
    iavsim_set_vin_chip_status(5);
    ASSERT_EQ(krv_init_vin("3840x2160", 30, 10), 0);
    CaptureStdout();
    EXPECT_EQ(set_vin_mode(0, 27, 0, 0, nullptr), -1); // the sensor has no 720p mode
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("vsrc[0] is broken with chip_status = 5."));
    EXPECT_TRUE(in_order(journal(), {"IAV_IOC_VIN_SET_MODE vsrc=0 mode=27", "IAV_IOC_VIN_GET_CHIP_STATUS"}));
}

// The multi-channel configuration-file variant is not offered: with its flag set the resource
// operations, and the input and memory-layout set-up of that variant, refuse without a request.
TEST_F(Vin, ConfigurationFileVariantIsRefused)
{
    snprintf(resource_cfg_file, sizeof resource_cfg_file, "/data/multi_chan.cfg");
    resource_cfg_flag = 1;
    iavsim_journal_clear();
    // The braced list works because the four functions have the same signature.
    for (auto op : {setup_resource_limit, krv_setup_pyramid_cfg, init_vin_from_resource_cfg,
                    setup_mem_layout_from_resource_cfg}) {
        CaptureStdout();
        EXPECT_EQ(op(), -1);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr("get resource config from file(/data/multi_chan.cfg) error"));
    }
    EXPECT_TRUE(journal().empty());
    // These globals outlive the test, and with the flag left set later resource calls would be
    // refused. The loop uses EXPECT, so a failed check does not skip this clean-up.
    resource_cfg_flag = 0;
    resource_cfg_file[0] = 0;
}

TEST_F(Vin, CalibrationRowsGoToTheRegisters)
{
    idle();
    ASSERT_EQ(krv_init_vin("3840x2160", 30, 10), 0);
    // A row is three 32-bit words: source id, register address, data. The 9 differs from the real
    // source 0, so the check below can see it being replaced.
    uint32_t rows[3][3] = {{9, 0x100, 1}, {9, 0x104, 2}, {9, 0x108, 3}};
    krv_write_file(root.path("/data/calib.bin"), std::string(reinterpret_cast<char *>(rows), sizeof rows));
    ASSERT_EQ(set_vin_mode(0, 65, 0, 0, "/data/calib.bin"), 0);
    std::vector<iav_vin_reg> regs = iavsim_vin_regs();
    ASSERT_EQ(regs.size(), 3u);
    EXPECT_EQ(regs[2].vsrc_id, 0u); // the source id replaces the row's first word
    EXPECT_EQ(regs[2].addr, 0x108u);
    EXPECT_EQ(regs[2].data, 3u);
    // The first row the driver refuses ends the load; the rows before it stay written.
    iavsim_fail(IAV_IOC_VIN_SET_REG, EIO, 1, 1);
    EXPECT_EQ(load_vin_calib_data(0, "/data/calib.bin"), -1);
    EXPECT_EQ(iavsim_vin_regs().size(), 4u);
    CaptureStdout();
    EXPECT_EQ(load_vin_calib_data(0, "/data/missing.bin"), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("load calib data failed."));
}

// The resource step writes exactly the options the plan set, on top of what the driver had.
TEST_F(Vin, ResourceLimits)
{
    idle();
    iav_system_resource r = iavsim_resource();
    // Two channels, to show that the channel flag is written to both and not just to the first.
    r.chan_num = 2;
    r.chan[0].flags156 = 0xE; // bits 1..3, cleared for the input
    r.chan[0].word172 = 7;
    r.chan[0].word180 = 0xFFF0;
    // Starts from zero so that the exact comparison below sees only the bits that the options add.
    r.flags = 0;
    iavsim_put_resource(r);
    vin_flag = 1;
    // The first number is the value and the second marks the option as given. For example,
    // flag_10_11 with value 2 becomes 2 << 10 in the flags, and debug_11_13 with value 2 becomes 2
    // << 11 in the debug options.
    resource_options.vcap_statistics = krv_opt{1, 1};
    resource_options.flag_10_11 = krv_opt{2, 1};
    resource_options.precise_sync = krv_opt{1, 1};
    resource_options.extra_raw_buf = krv_opt{2, 1};
    resource_options.debug_11_13 = krv_opt{2, 1};
    resource_options.hx3_chan = krv_opt{0, 1};
    resource_options.stream_limit[1] = krv_opt2{{720, 480}, 1};
    // Bit 1 selects stream 1. The mask has to agree with the index filled in above, because
    // streams outside it keep the driver's limits.
    resource_options.stream_limit_mask = 2;
    ASSERT_EQ(setup_resource_limit(), 0);
    iav_system_resource w = iavsim_resource();
    EXPECT_EQ(w.flags, (2u << 10) | IAV_RESOURCE_PRECISE_SYNC);
    EXPECT_EQ(w.word32, IAV_RESOURCE_VCAP_STATISTICS | 2u);
    EXPECT_EQ(w.debug_options, 2u << 11);
    EXPECT_EQ(w.debug_enable, 0x80u);
    EXPECT_EQ(w.stream[1].max_width, 720u);
    EXPECT_EQ(w.stream[0].max_width, 3840u); // not in the mask: the driver's
    EXPECT_EQ(w.chan[0].flags156, IAV_CHAN_HX3_BIT);
    EXPECT_EQ(w.chan[1].flags156, IAV_CHAN_HX3_BIT);
    // Both words were given non-zero values above, so the zeros prove that they were cleared.
    EXPECT_EQ(w.chan[0].word172, 0u);
    EXPECT_EQ(w.chan[0].word180, 0u);
    EXPECT_TRUE(in_order(journal(), {"IAV_IOC_GET_SYSTEM_RESOURCE", "IAV_IOC_SET_SYSTEM_RESOURCE",
                                     "IAV_IOC_GET_CUSTOM_PYRAMID_CFG", "IAV_IOC_SET_CUSTOM_PYRAMID_CFG"}));
}

TEST_F(Vin, PyramidOffOnEveryChannelAndInputWindowReset)
{
    idle();
    iav_system_resource r = iavsim_resource();
    r.chan_num = 2;
    iavsim_put_resource(r);
    vin_flag = 1;
    CaptureStdout();
    ASSERT_EQ(krv_setup_pyramid_cfg(), 0);
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("<krv_setup_pyramid_cfg> resource.chan_num 2\n"));
    // One read and one write per channel. For channel 1 word0 is 0x1, since the low bits hold the
    // channel number; all other bits are zero, which leaves the pyramid off.
    EXPECT_THAT(journal(), ElementsAre("IAV_IOC_GET_SYSTEM_RESOURCE mode=255", "IAV_IOC_GET_PYRAMID_CFG chan=0 word0=0x0",
                                       "IAV_IOC_SET_PYRAMID_CFG chan=0 word0=0x0",
                                       "IAV_IOC_GET_PYRAMID_CFG chan=1 word0=0x1",
                                       "IAV_IOC_SET_PYRAMID_CFG chan=1 word0=0x1"));
    ASSERT_EQ(reset_chan_input_window(0), 0);
    iav_video_proc v{};
    v.arg.buf.buf_id = 0;
    ASSERT_EQ(iav_ioctl(get_iav_fd(), IAV_IOC_GET_VIDEO_PROC, &v), 0);
    EXPECT_EQ(v.arg.buf.body.input.width, 0u);
    EXPECT_EQ(test_option_bit(0x8, 3), 1);
    uint32_t mask = 0;
    // Bit 31 is the highest of the word and the edge case for the shift.
    set_option_bit(&mask, 31);
    EXPECT_EQ(mask, 0x80000000u);
}

} // namespace
