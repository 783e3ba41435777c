// The microcontroller's start-up notice and format rows, and its pan-tilt notices and answers.
#include "iavsim.h"
#include "krv_test_child.h"
#include "krv_test_root.h"
#include "audio_test_util.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_ptz.h"
#include "net_test_util.h"
#include "config/parse_config.h"
#include "ptz/ptz_position.h"
#include "core/raze_gpio.h"
#include "video/krv_video_restart.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_ptz.h"
#include "ptz/mcu_link.h"
#include "control/communication_internal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class McuRowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        visca_format_test_reset();
        visca_ptz_test_reset();
        net_command_ptz_test_reset();
        ptz_return_list_init();
        *get_track_area() = track_area_t{};
    }
    void TearDown() override
    {
        g_media_config.gConfig_show_flag = 1;
        g_media_config.gConfig_freedoutput_en = 0;
        g_media_config.gConfig_freeddest_ip = nullptr;
        set_pan_tilt_speed(24, 20);
        ptz_return_list_init();
    }
    int run(const std::string &frame_hex, int index = 1)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        return visca_serial_dispatch(f.data(), length, 0, index);
    }
    std::vector<std::string> client_got()
    {
        std::vector<std::string> got;
        for (const bytes_t &b : receive_all(udp.client, 100))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    serial_lines_t lines;
    udp_pair_t udp;
};

using V = std::vector<std::string>;

TEST_F(McuRowsTest, FinishNoticeSendsTheRemainingStartUpSettings)
{
    setenv("KRV_DELAY_SCALE", "0.01", 1);
    g_media_config.gConfig_show_flag = 2;
    EXPECT_EQ(get_arm_finish_init_flag(), 0);
    run("81 0A 11 AA FF");
    EXPECT_EQ(get_arm_finish_init_flag(), 1);
    // The menu language goes first (English: no /data/param.conf yet, so it is written).
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 58 00 FF 81 0A 01 0B 02 FF 81 0A 11 70 03 FF");
    EXPECT_TRUE(logged("arm finish init, last instruction, start recevice command"));
    EXPECT_TRUE(logged("tracking is not Turn on"));

    // USB 3 support, stage tracking on, FreeD output with a destination, HDMI only.
    krv_write_file(root.path("/dev/usb3_support"), "");
    get_track_area()->track = 1;
    get_track_area()->track_mode = 6;
    g_media_config.gConfig_show_flag = 1;
    g_media_config.gConfig_freedoutput_en = 1;
    g_media_config.gConfig_freeddest_ip = "10.0.0.9";
    g_media_config.gConfig_frameRate[0] = 25;
    // The language reached the microcontroller at the first notice: it is not sent again.
    run("81 0A 11 AA FF");
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 0B 03 FF 81 0A 11 78 01 14 FF 81 0A 11 78 01 19 FF");
    unsetenv("KRV_DELAY_SCALE");
}

TEST_F(McuRowsTest, FormatReportStartsTheMediaOnce)
{
    // The media start's threads run until their process ends: the body runs in a child.
    EXPECT_TRUE(krv_run_in_child([&] {
        g_media_config.gConfig_show_flag = 0;
        krv_write_file(root.path("/dev/iav"), ""); // the pipeline comes up without encoding
        iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
        krv_write_test_sound_card(root.dir()); // and audio from the stand-in card
        krv_write_file(root.path("/sys/class/gpio/export"), "");
        raze_gpio_config(RAZE_GPIO_SDI_ENABLE, 1); // exported at boot
        raze_gpio_set(RAZE_GPIO_SDI_ENABLE, 1);
        uint8_t frame[7] = {0x81, 0x0A, 0x01, 0x04, 0x09, 0x00, 0xFF};
        EXPECT_EQ(visca_video_version_format_func(frame), 0);
        EXPECT_TRUE(logged("wbq get cmd: Video format, format:9"));
        EXPECT_TRUE(logged("format from arm is 9"));
        EXPECT_EQ(krv_read_file(root.path("/sys/class/gpio/gpio99/value")), "0\n"); // SDI held in reset
        g_media_config.gConfig_show_flag = 1;
        visca_video_version_format_func(frame);
        EXPECT_TRUE(logged("enable [0]"));
        EXPECT_FALSE(logged("already init amba media!")); // asked once only
    }));
}

TEST_F(McuRowsTest, FormatInquiryAnswersAndTheFirstOneStartsTheUsbSide)
{
    set_video_format_for_stm32(7);
    run("81 09 06 23 FF");
    EXPECT_EQ(lines.mcu_text(), "81 19 06 23 07 FF 81 09 06 21 FF");
    EXPECT_EQ(lines.usb_text(), "82 0B 01 04 0F 12 02 00 05 00 FF");
    EXPECT_TRUE(krv_file_exists(root.path("/dev/video_init_done_flag")));
    run("81 09 06 23 FF");
    EXPECT_EQ(lines.mcu_text(), "81 19 06 23 07 FF 81 09 06 21 FF");
    EXPECT_EQ(lines.usb_text(), "");
}

TEST_F(McuRowsTest, FormatChangeIsRefusedDuringAReset)
{
    set_image_reset_flag(1);
    run("81 0A 01 04 09 FF");
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    EXPECT_FALSE(logged("KRV_VIDEO_RESTART 9"));
    set_image_reset_flag(0);
    run("81 0A 02 04 05 FF");
    EXPECT_TRUE(logged("get cmd: Video format, format:5"));
}

// A restart asked for while an image reset runs changes nothing and says so: a result of its
// own (the caller answers "cannot execute"), never the 0 of a done restart.
TEST_F(McuRowsTest, RestartDuringAnImageResetIsBusy)
{
    set_image_reset_flag(1);
    EXPECT_EQ(KRV_VIDEO_RESTART(9, nullptr, 0, 0), KRV_VIDEO_RESTART_BUSY);
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    EXPECT_FALSE(logged("vuktime leave"));
    EXPECT_FALSE(krv_file_exists(root.path("/dev/video_restart_flag")));
    set_image_reset_flag(0);
}

// The stream entry of the encode-only restarts.
TEST_F(McuRowsTest, StreamEntryOfTheEncodeOnlyRestarts)
{
    media_config_t saved = g_media_config;
    struct {
        int codec, size;
        char letter;
        uint32_t quality;
    } cases[] = {{96, 17, 'h', 80}, {265, 16, 'H', 80}, {1002, 17, 'm', 80}, {1002, 22, 'm', 50}, {269, 17, 'x', 80}};
    for (const auto &c : cases) {
        g_media_config.gConfig_enType[1] = c.codec;
        g_media_config.gConfig_size[1] = c.size;
        g_media_config.gConfig_Qfactor[1] = 80;
        stream_para_t e{};
        e.codec = 'x';
        fill_stream_para(&e, 1, 1);
        int size[2];
        getPicSize(g_media_config.gConfig_encodeMode, c.size, size);
        EXPECT_EQ(e.enable, 1u);
        EXPECT_EQ(e.id, 'B');
        EXPECT_EQ(e.codec, c.letter) << c.codec;
        EXPECT_EQ(e.qfactor, c.quality) << c.codec << " " << c.size;
        EXPECT_EQ(e.source_buffer, 1u);
        EXPECT_EQ((int)e.width, size[0]);
        EXPECT_EQ((int)e.height, size[1]);
        EXPECT_EQ((int)e.fps, get_framerate(1));
    }
    g_media_config = saved;
}

TEST_F(McuRowsTest, SpeedAndPresetSpeedRows)
{
    run("81 09 06 21 01 02 00 0F FF");
    EXPECT_EQ(get_max_pan_speed(), 18);
    EXPECT_EQ(get_max_tilt_speed(), 15);
    run("81 0A 11 82 02 FF");
    EXPECT_EQ(get_speed_by_zoom(), 1);
    run("81 0A 11 82 03 FF");
    EXPECT_EQ(get_speed_by_zoom(), 0);
    run("81 01 06 01 05 FF");
    EXPECT_EQ(get_preset_speed(), 6);
    EXPECT_EQ(get_pt_status_flag(), 1);
    run("81 09 06 22 00 FF");
    EXPECT_EQ(get_pt_status_flag(), 0);
    run("81 09 06 22 01 FF");
    EXPECT_EQ(get_pt_status_flag(), 1);
    run("81 09 06 22 07 FF");
    EXPECT_TRUE(logged("Para invalid"));
    EXPECT_EQ(lines.mcu_text(), "");
}

// A microcontroller that restarted while the camera runs reports its start-up finished: the
// frames of that start-up follow paced by its link, and the pass that took the report goes on
// at once (the first start-up's waits of 1.3 s would hold every controller's answers).
TEST_F(McuRowsTest, FinishNoticeOfAMicrocontrollerThatCameBackHoldsNoPass)
{
    setenv("KRV_DELAY_SCALE", "1", 1);
    mcu_link_restarted(1);
    lines.mcu_text();
    const long long t0 = monotonic_us();
    run("81 0A 11 AA FF");
    EXPECT_LT(monotonic_us() - t0, 200 * 1000);
    EXPECT_EQ(lines.mcu_text().find("81 0A 01 0B"), std::string::npos);
    std::string later;
    for (int i = 0; i < 40 && later.find("81 0A 01 0B 02 FF") == std::string::npos; ++i) {
        usleep(20 * 1000);
        mcu_link_watch(monotonic_us());
        later += lines.mcu_text();
    }
    EXPECT_NE(later.find("81 0A 01 0B 02 FF"), std::string::npos) << later;
    unsetenv("KRV_DELAY_SCALE");
}

TEST_F(McuRowsTest, PresetSpeedAnswerGoesToTheOldestWaitingRequester)
{
    udp_pair_t second;
    net_reply_content_t first = udp.content(), later = second.content();
    uint8_t inquiry[5] = {0x81, 0x09, 0x11, 0x19, 0xFF};
    EXPECT_EQ(net_visca_query_preset_speed_func(inquiry, &first), 0);
    EXPECT_EQ(net_visca_query_preset_speed_func(inquiry, &later), 0);
    EXPECT_EQ(lines.mcu_text(), "81 09 11 19 FF"); // one at a time on the line
    run("81 09 11 19 01 02 03 FF");
    EXPECT_EQ(client_got(), V{"90 50 01 02 03 FF"});
    run("81 09 11 19 04 05 06 FF");
    EXPECT_EQ(client_got(), V{});
    std::vector<std::string> got;
    for (const bytes_t &b : receive_all(second.client, 100))
        got.push_back(to_hex(b));
    EXPECT_EQ(got, V{"90 50 04 05 06 FF"});
    run("81 09 11 19 07 08 09 FF");
    EXPECT_TRUE(logged("Para Error"));
}

TEST_F(McuRowsTest, PositionAnswerKeepsTheAnglesAndAnswersTheRequester)
{
    uint8_t inquiry[5] = {0x81, 0x09, 0x06, 0x12, 0xFF};
    net_reply_content_t c = udp.content();
    pt_pos_query_func(inquiry, &c);
    EXPECT_EQ(lines.mcu_text(), "81 09 06 12 01 FF");
    run("81 09 06 12 00 00 09 00 0F 0F 0F 00 01 FF"); // pan 0x90 = 144, tilt 0xFFF0 = -16
    EXPECT_EQ(client_got(), V{"90 50 00 00 09 00 0F 0F 0F 00 FF"});
    EXPECT_FLOAT_EQ(get_cur_horizontal_angle(), 10.0f);
    EXPECT_NEAR(get_cur_vertical_angle(), -16 / 14.4f, 1e-4);

    // While a pan-tilt-zoom inquiry waits, the answer goes there with the zoom.
    write_lens_block(root.dir(), 0x0800, 0, 0x4000);
    uint8_t zoom_inquiry[5] = {0x81, 0x09, 0x06, 0x64, 0xFF};
    pt_zoom_query_func(zoom_inquiry, &c);
    EXPECT_EQ(get_pt_zoom_query_flag(), 1);
    run("81 09 06 12 00 00 00 01 00 00 00 02 01 FF");
    EXPECT_EQ(client_got(), V{"90 50 00 00 00 01 00 00 00 02 00 08 00 00 FF"});
    EXPECT_EQ(get_pt_zoom_query_flag(), 0);

    // Index 0 answers a preset store: kept, nobody answered.
    run("81 09 06 12 0F 0F 0F 00 00 00 00 00 00 FF");
    EXPECT_EQ(client_got(), V{});
    EXPECT_LT(get_cur_horizontal_angle(), 0.0f);
}

TEST_F(McuRowsTest, UsbSideDrivesAreSlowedByTheZoom)
{
    struct drive_case {
        uint16_t zoom;
        const char *in, *out;
    } cases[] = {
        {5000, "82 01 06 01 18 14 01 03 FF", "82 01 06 01 05 05 01 03 FF"},
        {5617, "82 01 06 01 18 14 01 03 FF", "82 01 06 01 00 03 01 03 FF"},
        {9000, "82 01 06 01 18 14 02 01 FF", "82 01 06 01 00 03 02 01 FF"},
        {0, "82 01 06 01 18 14 01 03 FF", "82 01 06 01 0F 0F 01 03 FF"},
        {5000, "82 01 06 01 18 14 03 03 FF", "82 01 06 01 18 14 03 03 FF"}, // a stop stays
    };
    for (const auto &c : cases) {
        write_lens_block(root.dir(), c.zoom, 0, 0x4000);
        bytes_t f = hex(c.in);
        visca_control_ptz_func(f.data());
        EXPECT_EQ(lines.mcu_text(), c.out) << c.zoom;
    }
}

} // namespace
