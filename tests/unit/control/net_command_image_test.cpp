// The exposure, colour and picture handlers of the network table, driven through the
// dispatcher: frames in; the client's replies, the copies on both controllers' lines, the
// settings-sync lines, the parameter base and the image service's values out.
#include "control/communication.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "image/image_service.h"
#include "img_aaa.h"
#include "krv_test_fds.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/lens_control.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using V = std::vector<std::string>;

const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1
const V kSyntax = {"90 60 02 FF"};
const V kCannot = {"90 61 41 FF"};
const V kNone = {};

class NetImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        image_service_reset();
        lens_control_reset();
        set_image_reset_flag(0);
        sync_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(6790);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sync_fd, (sockaddr *)&a, sizeof a), 0);
    }
    void TearDown() override
    {
        close(sync_fd);
        lens_control_reset();
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    V dispatch(const std::string &frame_hex, int wait_ms = 60)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        int address = f[0] - 0x80;
        f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, address, 2, &udp.client_addr);
        V got;
        for (const bytes_t &b : receive_all(udp.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    // Settings-sync lines sent since the last call.
    V synced()
    {
        V got;
        for (const bytes_t &b : receive_all(sync_fd, 20)) {
            EXPECT_EQ(b.size(), 32u);
            got.emplace_back((const char *)b.data(), strnlen((const char *)b.data(), b.size()));
        }
        return got;
    }
    bool logged(const std::string &text)
    {
        return krv_read_file(root.path("/sim/syslog.log")).find(text) != std::string::npos;
    }

    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
    int sync_fd = -1;
};

TEST_F(NetImageTest, AeModeAcksAtOnceAndCompletesAfterTheSwitch)
{
    EXPECT_EQ(dispatch("81 01 04 39 0C FF"), kSyntax);
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_TRUE(logged("unsupport mode"));

    // Lock (1, 2) is answered and changes nothing.
    EXPECT_EQ(dispatch("81 01 04 39 01 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 01 04 39 02 00 00 00 00 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(krv_get_exposure_mode(), 0);

    EXPECT_EQ(dispatch("81 01 04 39 03 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 39 03 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 39 03 FF");
    EXPECT_EQ(krv_get_exposure_mode(), 3);
    EXPECT_EQ(get_krv_exposure_exposure_mode(), 3);
    EXPECT_EQ(dispatch("81 09 04 39 FF"), V{"90 50 03 FF"});
}

// Steps and directs: the reply, the frame forwarded to both lines, the stored and live value.
TEST_F(NetImageTest, ExposureSettingsTable)
{
    struct case_t {
        int ae_mode;
        const char *frame;
        V replies;
        const char *forwarded; // on both lines ("" nothing)
        int (*read)(void);
        int value; // -1: not checked
    } cases[] = {
        // Manual gain: only in manual; a step reset gives 2; 16 refused, 15 taken in 3 and 10.
        {0, "81 01 04 0C 00 FF", kCannot, "", nullptr, -1},
        {0, "81 01 04 0C 07 FF", kCannot, "", nullptr, -1},
        {3, "81 01 04 0C 00 FF", kAckDone, "81 01 04 4C 00 00 00 02 FF", krv_get_sensor_gain, 2},
        {3, "81 01 04 0C 07 FF", kCannot, "", nullptr, -1},
        {3, "81 01 04 4C 00 00 01 00 FF", kCannot, "", nullptr, -1},
        {3, "81 01 04 4C 00 00 00 0F FF", kAckDone, "81 01 04 4C 00 00 00 0F FF", krv_get_sensor_gain, 15},
        {10, "81 01 04 4C 00 00 00 0E FF", kAckDone, "81 01 04 4C 00 00 00 0E FF", get_krv_exposure_manual_gain, 14},
        {0, "81 01 04 4C 00 00 00 0E FF", kCannot, "", nullptr, -1},
        // Exposure level: the step only in bright AE; the directs in any mode, capped at 17.
        {0, "81 01 04 0D 02 FF", kCannot, "", nullptr, -1},
        {13, "81 01 04 0D 00 FF", kAckDone, "81 01 04 0D 00 00 00 07 FF", krv_get_exposure_level, 7},
        {13, "81 01 04 0D 05 FF", kSyntax, "", nullptr, -1},
        {0, "81 01 04 0D 00 00 02 00 FF", kAckDone, "81 01 04 0D 00 00 02 00 FF", get_krv_exposure_bright, 17},
        // Shutter: a direct 0 refused, 0x20 becomes 17; down from 1 stays 1.
        {3, "81 01 04 4A 00 00 00 00 FF", kCannot, "", nullptr, -1},
        {3, "81 01 04 4A 00 00 02 00 FF", kAckDone, "81 01 04 4A 00 00 02 00 FF", get_krv_exposure_shutter, 17},
        {3, "81 01 04 4A 00 00 00 01 FF", kAckDone, "81 01 04 4A 00 00 00 01 FF", get_krv_exposure_shutter, 1},
        {3, "81 01 04 0A 03 FF", kAckDone, "81 01 04 4A 00 00 00 01 FF", get_krv_exposure_shutter, 1},
        {3, "81 01 04 0A 04 FF", kSyntax, "", nullptr, -1},
        // Exposure compensation in every mode; its reset gives 7.
        {0, "81 01 04 0E 00 FF", kAckDone, "81 01 04 4E 00 00 00 07 FF", get_krv_exposure_expcomp_level, 7},
        // The relative gain limit resets to 4, and is refused in manual.
        {0, "81 0A 11 24 00 FF", kAckDone, "81 0A 11 24 00 FF", get_krv_exposure_gain_limit, 4},
        {3, "81 0A 11 24 02 FF", kCannot, "", nullptr, -1},
        // DRC: a direct 0x10 applies 8; the step reset gives 3 with the value whole in byte 7.
        {0, "81 01 04 25 00 00 01 00 FF", kAckDone, "81 01 04 25 00 00 01 00 FF", krv_get_drcstrength, 8},
        {0, "81 01 04 25 00 FF", kAckDone, "81 01 04 25 00 00 00 03 FF", get_krv_exposure_drc, 3},
        // Iris: forwarded before the mode is checked; refused outside manual and iris priority.
        {0, "81 01 04 0B 02 FF", kCannot, "81 01 04 0B 02 FF", nullptr, -1},
        // Backlight 04: a syntax error after the forward, the stored value unchanged.
        {0, "81 01 04 33 04 FF", kSyntax, "81 01 04 33 04 FF", get_krv_exposure_backlight, 3},
        {0, "81 01 04 33 02 FF", kAckDone, "81 01 04 33 02 FF", krv_get_backlight, 1},
        {0, "81 01 04 23 03 FF", kSyntax, "", nullptr, -1},
        {0, "81 01 04 23 01 FF", kAckDone, "81 01 04 23 01 FF", krv_get_anti_flicker, 1},
    };
    for (const case_t &c : cases) {
        set_krv_exposure_backlight(3);
        krv_set_exposure_mode(c.ae_mode, -1);
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.forwarded) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.forwarded) << c.frame;
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << c.frame;
        }
    }
    EXPECT_TRUE(logged("cam_ae_mode!=BRIGHT_PRIORITY"));
    EXPECT_TRUE(logged("over max gain value!!!"));
    EXPECT_EQ(synced(), V{});
}

TEST_F(NetImageTest, ExposureLevelOfTheWebIsSyncedNotStored)
{
    set_krv_exposure_bright(5);
    EXPECT_EQ(dispatch("81 01 04 4D 00 00 00 09 FF"), kAckDone);
    EXPECT_EQ(krv_get_exposure_level(), 9);
    EXPECT_EQ(get_krv_exposure_bright(), 5);
    EXPECT_EQ(synced(), V{"luminance = \"9\""});
    // The gain-limited manual gain goes to the microcontroller only.
    krv_set_exposure_mode(3, -1);
    EXPECT_EQ(dispatch("81 01 04 0C 00 00 00 05 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 4D 00 00 00 09 FF 81 01 04 0C 00 00 00 05 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 4D 00 00 00 09 FF");
}

TEST_F(NetImageTest, InquiriesAnswerWith90WhateverTheAddress)
{
    krv_set_exposure_mode(3, -1);
    krv_set_sensor_gain(-1, 11);
    krv_set_auto_shutter_time(12);
    set_krv_exposure_backlight(2);
    struct case_t {
        const char *frame;
        V replies;
    } cases[] = {
        {"83 09 04 33 FF", {"90 50 02 FF"}},
        {"81 09 04 4C FF", {"90 50 00 00 00 0B FF"}},
        {"81 09 04 4A FF", {"90 50 00 00 00 0C FF"}},
        {"81 09 04 39 FF", {"90 50 00 FF"}}, // the parameter base's mode (never stored here)
        {"81 09 11 55 FF", {"90 50 FF FF"}},
        {"81 09 04 05 FF", {"90 50 03 FF"}},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(NetImageTest, ColourSettingsTable)
{
    struct case_t {
        const char *frame;
        V replies;
        const char *forwarded;
        V synced;
        int (*read)(void);
        int value;
    } cases[] = {
        // Saturation, hue, contrast and brightness have no reset code.
        {"81 01 04 49 00 FF", kSyntax, "", {}, nullptr, -1},
        {"81 01 04 4F 00 FF", kSyntax, "", {}, nullptr, -1},
        {"81 01 04 A2 00 FF", kSyntax, "", {}, nullptr, -1},
        {"81 01 04 A1 00 FF", kSyntax, "", {}, nullptr, -1},
        // Sharpness, red and blue gain do reset.
        {"81 01 04 02 00 FF", kAckDone, "81 01 04 42 00 00 00 06 FF", {"sharpness = \"6\""}, krv_get_sharpness, 6},
        {"81 01 04 03 00 FF", kAckDone, "81 01 04 43 00 00 03 0D FF", {}, krv_get_awb_manual_rgain, 61},
        {"81 01 04 04 00 FF", kAckDone, "81 01 04 44 00 00 04 03 FF", {}, krv_get_awb_manual_bgain, 67},
        // A sharpness step with an unknown code gets no reply at all.
        {"81 01 04 02 05 FF", kNone, "", {}, nullptr, -1},
        // Red gain stops at 255 and at 0.
        {"81 01 04 43 00 00 0F 0F FF", kAckDone, "81 01 04 43 00 00 0F 0F FF", {}, get_krv_color_rgain, 255},
        {"81 01 04 03 02 FF", kAckDone, "81 01 04 43 00 00 0F 0F FF", {}, krv_get_awb_manual_rgain, 255},
        {"81 01 04 43 00 00 00 00 FF", kAckDone, "81 01 04 43 00 00 00 00 FF", {}, krv_get_awb_manual_rgain, 0},
        {"81 01 04 03 03 FF", kAckDone, "81 01 04 43 00 00 00 00 FF", {}, krv_get_awb_manual_rgain, 0},
        // A blue-gain direct of 0 is the blue-gain direct, not any other row.
        {"81 01 04 44 00 00 00 00 FF", kAckDone, "81 01 04 44 00 00 00 00 FF", {}, get_krv_color_bgain, 0},
        // Hue 15 is stored and synced as 15; the image service applies 14.
        {"81 01 04 4F 00 00 00 0F FF", kAckDone, "81 01 04 4F 00 00 00 0F FF", {"hue = \"15\""}, krv_get_color_hue, 14},
        {"81 01 04 4F 02 FF", kAckDone, "81 01 04 4F 00 00 00 0F FF", {"hue = \"15\""}, get_krv_color_hue, 15},
        {"81 01 04 A2 00 00 00 0F FF", kAckDone, "81 01 04 A2 00 00 00 0F FF", {"contrast = \"14\""}, krv_get_contrast, 14},
        {"81 01 04 A2 03 FF", kAckDone, "81 01 04 A2 00 00 00 0D FF", {"contrast = \"13\""}, get_krv_image_contrast, 13},
        {"81 01 04 A1 00 00 00 05 FF", kAckDone, "81 01 04 A1 00 00 00 05 FF", {"bright = \"5\""}, get_krv_image_luminance, 5},
        {"81 01 04 A1 02 FF", kAckDone, "81 01 04 A1 00 00 00 06 FF", {"bright = \"6\""}, krv_get_brightness, 6},
        {"81 01 04 49 00 00 01 00 FF", kAckDone, "81 01 04 49 00 00 01 00 FF", {"saturation = \"14\""}, krv_get_saturation, 14},
        // White balance: 0x81 answered and nothing else; 0x20 stored, forwarded and applied.
        {"81 01 04 35 81 FF", kAckDone, "", {}, krv_get_white_balance_mode, 0},
        {"81 01 04 35 20 FF", kAckDone, "81 01 04 35 20 FF", {}, get_krv_color_wb_mode, 0x20},
        // One push outside one-push white balance: refused, nothing forwarded.
        {"81 01 04 10 05 FF", kCannot, "", {}, nullptr, -1},
        // Image style: forwarded and stored, never answered.
        {"81 0A 01 1C 05 FF", kNone, "81 0A 01 1C 05 FF", {}, get_krv_image_style, 5},
        {"81 01 04 63 04 FF", kAckDone, "81 01 04 63 04 FF", {}, krv_get_day_night_mode, 1},
        {"81 01 04 63 02 FF", kSyntax, "", {}, nullptr, -1},
        {"81 01 04 54 05 FF", kAckDone, "81 01 04 54 05 FF", {}, krv_get_mctf_strength, 5},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.forwarded) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.forwarded) << c.frame;
        EXPECT_EQ(synced(), c.synced) << c.frame;
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << c.frame;
        }
    }
    const uint8_t blue_zero[] = {0x81, 0x01, 0x04, 0x44, 0x00, 0x00, 0x00, 0x00, 0xFF};
    const visca_cmd_entry_t *row = net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, blue_zero, 9);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->handler, net_visca_bg_to_func);
    EXPECT_TRUE(logged("krv_get_white_balance_mode() != ONE_PUSH_WHITE_BALANCE"));
}

TEST_F(NetImageTest, ColourInquiries)
{
    krv_set_saturation(9);
    krv_set_awb_manual_rgain(0xA7);
    set_krv_color_hue(12);
    struct case_t {
        const char *frame;
        V replies;
    } cases[] = {
        {"81 09 04 49 FF", {"90 50 00 00 00 09 FF"}},
        {"81 09 04 43 FF", {"90 50 00 00 0A 07 FF"}},
        {"81 09 04 4F FF", {"90 50 00 00 00 0C FF"}},
        {"81 09 04 63 FF", {"90 50 02 FF"}},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
}

TEST_F(NetImageTest, GammaWithoutARestartAnswersAtOnce)
{
    EXPECT_EQ(dispatch("81 01 04 5B 03 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 5B 03 FF");
    EXPECT_EQ(synced(), V{"gamma = \"3\""});
    EXPECT_TRUE(logged("current gamma is default, break"));

    EXPECT_EQ(dispatch("81 01 04 5B 09 FF"), kAckDone);
    EXPECT_TRUE(logged("gamma 9 not found!"));
    EXPECT_EQ(get_krv_image_gamma(), 9);
    EXPECT_EQ(dispatch("81 09 04 5B FF"), V{"90 50 09 FF"});

    // During an image reset a switch to HLG is applied and stored, not restarted or forwarded.
    lines.mcu_text();
    set_image_reset_flag(1);
    EXPECT_EQ(dispatch("81 01 04 5B 07 FF"), kAckDone);
    EXPECT_TRUE(logged("reseting image, ignore this"));
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(get_krv_image_gamma(), 7);
}

TEST_F(NetImageTest, FlipsOnlyRelay)
{
    EXPECT_EQ(dispatch("81 01 04 61 02 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 01 04 A4 03 FF"), kAckDone);
    EXPECT_EQ(lines.usb_text(), "81 01 04 61 02 FF 81 01 04 A4 03 FF");
    V h = dispatch("81 09 04 61 FF");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0] == "90 50 02 FF" || h[0] == "90 50 03 FF" || h[0] == "90 60 41 FF") << h[0];
}

} // namespace

// A setting that cannot be persisted (no descriptor left for the settings line or the class
// file) is answered "cannot execute", never completion, and changes nothing: neither the live
// value the inquiry answers, nor the parameter base, nor the controllers' lines. Once
// descriptors are free the same commands are done and stored.
TEST_F(NetImageTest, SettingThatCannotBeStoredIsRefused)
{
    struct case_t {
        const char *frame;
        const char *inquiry;
        int (*stored)(void);
    } cases[] = {
        {"81 01 04 A1 00 00 00 05 FF", "81 09 04 A1 FF", get_krv_image_luminance},
        {"81 01 04 A1 02 FF", "81 09 04 A1 FF", get_krv_image_luminance},
        {"81 01 04 A2 03 FF", "81 09 04 A2 FF", get_krv_image_contrast},
        {"81 01 04 49 00 00 00 03 FF", "81 09 04 49 FF", get_krv_color_saturation},
        {"81 01 04 02 02 FF", "81 09 04 42 FF", get_krv_image_sharpness},
    };
    // Known values first, then every call made under the shortage once while descriptors are
    // left: a sanitizer's first check of a type opens descriptors of its own.
    EXPECT_EQ(dispatch("81 01 04 A1 00 00 00 09 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 01 04 49 00 00 00 06 FF"), kAckDone);
    synced();
    lines.mcu_text();
    lines.usb_text();
    for (const case_t &c : cases) {
        V before = dispatch(c.inquiry);
        int stored = c.stored();
        KrvNoFreeDescriptors none;
        ASSERT_TRUE(none.active());
        V replies = dispatch(c.frame);
        V after = dispatch(c.inquiry);
        none.release();
        EXPECT_EQ(replies, kCannot) << c.frame;
        EXPECT_EQ(after, before) << c.frame;
        EXPECT_EQ(dispatch(c.inquiry), before) << c.frame;
        EXPECT_EQ(c.stored(), stored) << c.frame;
        EXPECT_EQ(synced(), kNone) << c.frame;
        EXPECT_EQ(lines.mcu_text(), "") << c.frame;
        EXPECT_EQ(lines.usb_text(), "") << c.frame;
    }
    EXPECT_EQ(dispatch("81 01 04 A1 00 00 00 05 FF"), kAckDone);
    EXPECT_EQ(synced(), V{"bright = \"5\""});
    EXPECT_EQ(dispatch("81 09 04 A1 FF"), V{"90 50 00 00 00 05 FF"});
    EXPECT_EQ(get_krv_image_luminance(), 5);
}

// A class file that cannot be written refuses the setting before it is applied or forwarded;
// a failed apply puts the stored value back.
TEST_F(NetImageTest, SettingThatCannotBeWrittenOrAppliedChangesNothing)
{
    EXPECT_EQ(dispatch("81 01 04 A1 00 00 00 09 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 01 04 49 00 00 00 06 FF"), kAckDone);
    synced();
    lines.mcu_text();
    lines.usb_text();

    std::string color = root.path("/dev/krv_color.dat"), saved = color + ".saved";
    ASSERT_EQ(rename(color.c_str(), saved.c_str()), 0);
    ASSERT_EQ(mkdir(color.c_str(), 0755), 0);
    EXPECT_EQ(dispatch("81 01 04 49 00 00 00 03 FF"), kCannot);
    EXPECT_EQ(krv_get_saturation(), 6);
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(synced(), kNone);
    ASSERT_EQ(rmdir(color.c_str()), 0);
    ASSERT_EQ(rename(saved.c_str(), color.c_str()), 0);

    img_aaa_sim_fail("imgflow_set_color_saturation");
    EXPECT_EQ(dispatch("81 01 04 49 00 00 00 03 FF"), kCannot);
    EXPECT_EQ(get_krv_color_saturation(), 6);
    EXPECT_EQ(synced(), kNone);
}
