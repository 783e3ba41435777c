// The exposure, colour and picture rows of the serial table and their USB-side twins: a frame
// from the microcontroller's line (or the USB side's) in; the reply code and the bytes it puts
// on the microcontroller's line, the copy on the other line, the settings-sync lines, the
// parameter base, the image service, the lens and the sensor mirror out.
#include "control/communication.h"
#include "control/communication_internal.h"
#include "core/main_app.h"
#include "af_test_util.h"
#include "iavsim.h"
#include "image/image_service.h"
#include "img_aaa.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/lens_control.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "sample_parameter_base_accessor.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using V = std::vector<std::string>;

enum { NONE = 0, DONE = 3, SYNTAX = 4, CANNOT = 5 };

class ViscaImageSerialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        image_service_reset();
        lens_control_reset();
        visca_picture_test_reset();
        set_usb_enable(1);
        iavsim_reset();
        krv_write_file(root.path("/dev/iav"), "");
        ASSERT_GE(krv_open_iav(), 0);
        iavsim_set_state(IAV_STATE_PREVIEW);
        krv_set_iav_custom_type(1); // the mirror bit set means mirrored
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
        krv_close_iav();
        lens_control_reset();
        krv_parameter_base_exit();
        set_usb_enable(-1);
        unsetenv("KRV_DELAY_SCALE");
    }
    // A frame from the microcontroller's line, run and answered as the dispatcher does (a
    // frame that matches no row gives -1); the handler's reply code.
    int run(const std::string &frame_hex, int index = 2)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        const visca_serial_cmd_entry_t *table = get_visca_cmd_table();
        for (int i = 0; i < get_visca_cmd_table_size(); ++i) {
            if ((int)table[i].length == length && visca_pattern_compare(f.data(), table[i].pattern, length) == 0) {
                int code = table[i].handler(f.data(), 0, index);
                reply_message(code, index);
                return code;
            }
        }
        return -1;
    }
    // A frame from the USB-side line, through the USB command chain.
    void usb(const std::string &frame_hex)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        usb_command_process(f.data(), length, 0, 1);
    }
    V synced()
    {
        V got;
        for (const bytes_t &b : receive_all(sync_fd, 20)) {
            EXPECT_EQ(b.size(), 32u);
            got.emplace_back((const char *)b.data(), strnlen((const char *)b.data(), b.size()));
        }
        return got;
    }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // The iris messages (w 2) the lens sent to the autofocus program: the f-numbers.
    std::vector<int> iris_messages()
    {
        std::vector<int> out;
        for (const std::string &m : af.messages(20))
            if (m.compare(0, 5, "77 02") == 0)
                out.push_back((int)strtol(m.substr(9, 2).c_str(), nullptr, 16));
        return out;
    }

    KrvTestRoot root;
    serial_lines_t lines;
    af_peer_t af;
    int sync_fd = -1;
};

// Each row: the AE mode before, the frame, the reply code, what reached the USB side (the
// microcontroller's line gets nothing: no code here writes), and a value read back.
TEST_F(ViscaImageSerialTest, ExposureRows)
{
    struct case_t {
        int ae_mode;
        const char *frame;
        int code;
        const char *usb;
        int (*read)(void);
        int value; // -1: not read
    } cases[] = {
        // WDR level: taken and changing nothing.
        {0, "81 01 04 51 00 00 00 05 FF", DONE, "", nullptr, -1},
        {0, "81 01 04 21 02 FF", DONE, "", nullptr, -1},
        {0, "81 01 04 3D 07 FF", SYNTAX, "", nullptr, -1},
        // AE mode: copied after it is set; the iris loop follows manual and iris priority.
        {0, "81 01 04 39 03 FF", DONE, "81 01 04 39 03 FF", krv_get_exposure_mode, 3},
        {3, "81 01 04 39 00 FF", DONE, "81 01 04 39 00 FF", get_krv_exposure_exposure_mode, 0},
        // Manual gain: manual AE only; the step reset is 6; a direct above 14 is 15.
        {3, "81 01 04 0C 00 FF", DONE, "", krv_get_sensor_gain, 6},
        {3, "81 01 04 0C 03 FF", DONE, "", get_krv_exposure_manual_gain, 5},
        {3, "81 01 04 0C 07 FF", CANNOT, "", nullptr, -1},
        {0, "81 01 04 0C 02 FF", CANNOT, "", nullptr, -1},
        {3, "81 01 04 4C 00 00 02 00 FF", DONE, "81 01 04 4C 00 00 02 00 FF", get_krv_exposure_manual_gain, 15},
        {10, "81 01 04 4C 00 00 02 00 FF", CANNOT, "", nullptr, -1},
        // Gain limit: as received, not in manual, not copied.
        {0, "81 01 04 2C 05 FF", DONE, "", get_krv_exposure_gain_limit, 5},
        {3, "81 01 04 2C 06 FF", CANNOT, "", get_krv_exposure_gain_limit, 5},
        // Iris: manual and iris priority only; the step resets to 12; a direct goes to the USB
        // side in its own scale (7 as 12).
        {3, "81 01 04 0B 00 FF", DONE, "", get_cam_iris, 12},
        {3, "81 01 04 0B 03 FF", DONE, "", get_cam_iris, 11},
        {3, "81 01 04 0B 07 FF", SYNTAX, "", nullptr, -1},
        {0, "81 01 04 0B 02 FF", CANNOT, "", nullptr, -1},
        {11, "81 01 04 4B 00 00 00 07 FF", DONE, "81 01 04 4B 00 00 00 0C FF", get_cam_iris, 7},
        {11, "81 01 04 4B 00 00 00 00 FF", DONE, "81 01 04 4B 00 00 00 00 FF", get_cam_iris, 0},
        {11, "81 01 04 4B 00 00 02 00 FF", DONE, "81 01 04 4B 00 00 01 06 FF", get_cam_iris, 12},
        {0, "81 01 04 4B 00 00 00 07 FF", CANNOT, "", nullptr, -1},
        // Shutter: the step resets to 5; a direct 0 is refused, 0x20 is 17.
        {3, "81 01 04 0A 00 FF", DONE, "", get_krv_exposure_shutter, 5},
        {3, "81 01 04 0A 04 FF", SYNTAX, "", nullptr, -1},
        {3, "81 01 04 4A 00 00 00 00 FF", CANNOT, "", nullptr, -1},
        {3, "81 01 04 4A 00 00 02 00 FF", DONE, "81 01 04 4A 00 00 02 00 FF", krv_get_shutter_time, 17},
        // Exposure level: the step in bright AE only, reset 7; both direct forms in any mode.
        {13, "81 01 04 0D 00 FF", DONE, "", get_krv_exposure_bright, 7},
        {13, "81 01 04 0D 05 FF", SYNTAX, "", nullptr, -1},
        {0, "81 01 04 0D 02 FF", CANNOT, "", nullptr, -1},
        {0, "81 01 04 4D 00 00 02 00 FF", DONE, "", get_krv_exposure_bright, 17},
        {0, "81 01 04 0D 00 00 00 09 FF", DONE, "", get_krv_exposure_bright, 9},
        // Exposure compensation: the switch resets the level to 7; steps and directs to 14.
        {0, "81 01 04 3E 02 FF", DONE, "", get_krv_exposure_expcomp_swith, 2},
        {0, "81 01 04 3E 04 FF", SYNTAX, "", nullptr, -1},
        {0, "81 01 04 0E 00 FF", DONE, "", get_krv_exposure_expcomp_level, 7},
        {0, "81 01 04 0E 09 FF", SYNTAX, "", nullptr, -1},
        {0, "81 01 04 4E 00 00 01 00 FF", DONE, "", get_krv_exposure_expcomp_level, 14},
        // Backlight and anti-flicker: copied once applied.
        {0, "81 01 04 33 02 FF", DONE, "81 01 04 33 02 FF", krv_get_backlight, 1},
        {0, "81 01 04 33 04 FF", SYNTAX, "", get_krv_exposure_backlight, 2},
        {0, "81 01 04 23 02 FF", DONE, "81 01 04 23 02 FF", krv_get_anti_flicker, 2},
        {0, "81 01 04 23 03 FF", SYNTAX, "", nullptr, -1},
        // DRC: the low nibble, not copied.
        {0, "81 0A 01 15 15 FF", DONE, "", get_krv_exposure_drc, 5},
    };
    for (const case_t &c : cases) {
        krv_set_exposure_mode(c.ae_mode, -1);
        EXPECT_EQ(run(c.frame), c.code) << c.frame;
        EXPECT_EQ(lines.mcu_text(), "") << c.frame;
        EXPECT_EQ(lines.usb_text(), c.usb) << c.frame;
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << c.frame;
        }
    }
    EXPECT_TRUE(logged("cam_ae_mode!=BRIGHT_PRIORITY"));
    EXPECT_TRUE(logged("actual gain commandValue 15"));
    EXPECT_EQ(synced(), V{});
}

TEST_F(ViscaImageSerialTest, AeModeIsPassedOnWhateverItIs)
{
    EXPECT_EQ(run("81 01 04 39 02 FF"), DONE); // AE lock
    EXPECT_EQ(krv_get_exposure_mode(), 2);
    EXPECT_EQ(krv_get_ae_lock_flag(), 1);
    krv_set_exposure_mode(3, -1);
    EXPECT_EQ(run("81 01 04 39 05 FF"), DONE); // stored and copied; the service keeps manual
    EXPECT_EQ(krv_get_exposure_mode(), 3);
    EXPECT_EQ(get_krv_exposure_exposure_mode(), 5);
    EXPECT_EQ(lines.usb_text(), "81 01 04 39 02 FF 81 01 04 39 05 FF");
    EXPECT_TRUE(logged("mode not support"));
}

TEST_F(ViscaImageSerialTest, IrisStepsAndDirectsMoveTheLens)
{
    krv_set_exposure_mode(3, -1);
    af.messages(20);
    EXPECT_EQ(run("81 01 04 4B 00 00 00 07 FF"), DONE);
    EXPECT_EQ(iris_messages(), std::vector<int>{5}); // f-number 12 - iris
    EXPECT_EQ(get_krv_exposure_iris(), 7);
    krv_set_exposure_mode(0, -1);
    EXPECT_EQ(run("81 01 04 4B 00 00 00 03 FF"), CANNOT);
    EXPECT_EQ(iris_messages(), std::vector<int>{});
    EXPECT_TRUE(logged("Mode error"));
}

// Inquiries from the microcontroller get no answer on either line (the gamma inquiry is a
// syntax error, which writes nothing either).
TEST_F(ViscaImageSerialTest, InquiriesPutNothingOnTheLines)
{
    const char *inquiries[] = {"81 09 04 3D FF", "81 09 04 39 FF", "81 09 04 4A FF", "81 09 04 4D FF",
                               "81 09 04 4B FF", "81 09 04 0C FF", "81 09 04 4C FF", "81 09 04 3E FF",
                               "81 09 04 4E FF", "81 09 04 33 FF", "81 09 04 55 FF", "81 09 04 23 FF",
                               "81 09 04 35 FF", "81 09 04 43 FF", "81 09 04 44 FF", "81 09 04 4F FF",
                               "81 09 04 63 FF", "81 09 04 42 FF", "81 09 04 61 FF", "81 09 04 66 FF",
                               "81 09 04 54 FF"};
    for (const char *q : inquiries) {
        EXPECT_EQ(run(q), NONE) << q;
        EXPECT_EQ(lines.mcu_text(), "") << q;
        EXPECT_EQ(lines.usb_text(), "") << q;
    }
    EXPECT_EQ(run("81 09 04 5B FF"), SYNTAX);
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_TRUE(logged("get cmd: Hue query"));
    EXPECT_EQ(synced(), V{});
}

TEST_F(ViscaImageSerialTest, ColourAndPictureRows)
{
    set_krv_color_rgain(100);
    set_krv_color_bgain(100);
    struct case_t {
        const char *frame;
        int code;
        const char *mcu;
        const char *usb;
        V synced;
        int (*read)(void);
        int value;
    } cases[] = {
        // Red gain: the step tells the microcontroller, applies, and stores nothing.
        {"81 01 04 03 00 FF", DONE, "81 01 04 43 00 00 0E 02 FF", "", {}, krv_get_awb_manual_rgain, 226},
        {"81 01 04 03 02 FF", DONE, "81 01 04 43 00 00 06 05 FF", "", {}, get_krv_color_rgain, 100},
        {"81 01 04 03 07 FF", NONE, "", "", {}, nullptr, -1},
        {"81 01 04 43 00 00 08 00 FF", DONE, "", "", {}, get_krv_color_rgain, 128},
        // Blue gain: the step only applies.
        {"81 01 04 04 00 FF", DONE, "", "", {}, krv_get_awb_manual_bgain, 188},
        {"81 01 04 04 03 FF", DONE, "", "", {}, krv_get_awb_manual_bgain, 99},
        {"81 01 04 44 00 00 01 00 FF", DONE, "", "", {}, get_krv_color_bgain, 16},
        // Saturation, hue, brightness, contrast: stored, applied, copied to the USB side, synced.
        {"81 01 04 49 00 00 01 00 FF", DONE, "", "81 01 04 49 00 00 01 00 FF", {"saturation = \"14\""},
         get_krv_color_saturation, 14},
        {"81 01 04 4F 00 00 00 0F FF", DONE, "", "81 01 04 4F 00 00 00 0F FF", {"hue = \"15\""}, get_krv_color_hue, 15},
        {"81 01 04 A1 00 00 00 05 FF", DONE, "", "81 01 04 A1 00 00 00 05 FF", {"bright = \"5\""},
         get_krv_image_luminance, 5},
        {"81 01 04 A2 00 00 00 0F FF", DONE, "", "81 01 04 A2 00 00 00 0F FF", {"contrast = \"14\""}, krv_get_contrast,
         14},
        // Sharpness: the step resets to 3 and tells the microcontroller; an unknown step is
        // not answered; the direct takes byte 7 whole.
        {"81 01 04 02 00 FF", DONE, "81 01 04 42 00 00 00 03 FF", "", {"sharpness = \"3\""}, krv_get_sharpness, 3},
        {"81 01 04 02 07 FF", NONE, "", "", {}, nullptr, -1},
        {"81 01 04 42 00 00 01 00 FF", DONE, "", "81 01 04 42 00 00 01 00 FF", {"sharpness = \"0\""},
         krv_get_sharpness, 0},
        {"81 01 04 42 00 00 00 0C FF", DONE, "", "81 01 04 42 00 00 00 0C FF", {"sharpness = \"11\""},
         get_krv_image_sharpness, 11},
        // Sharpness mode: auto records 11, manual brings the controllers to 6; live unchanged.
        {"81 01 04 05 02 FF", DONE, "", "", {"sharpness = \"11\""}, krv_get_sharpness, 11},
        {"81 01 04 05 03 FF", DONE, "81 01 04 42 00 00 00 06 FF", "", {"sharpness = \"6\""}, krv_get_sharpness, 11},
        {"81 01 04 05 04 FF", SYNTAX, "", "", {}, nullptr, -1},
        // Black and white: applied and stored, not copied.
        {"81 01 04 63 04 FF", DONE, "", "", {}, krv_get_day_night_mode, 1},
        {"81 01 04 63 00 FF", DONE, "", "", {}, get_krv_image_blackwhite_mode, 0},
        {"81 01 04 63 02 FF", SYNTAX, "", "", {}, nullptr, -1},
        // 3D noise reduction: stored, applied (capped at 11), copied.
        {"81 01 04 54 0F FF", DONE, "", "81 01 04 54 0F FF", {}, get_krv_nr3d, 15},
        {"81 01 04 56 02 FF", DONE, "", "", {}, nullptr, -1},
        {"81 0B 01 18 05 FF", DONE, "", "", {}, nullptr, -1},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(run(c.frame), c.code) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.usb) << c.frame;
        EXPECT_EQ(synced(), c.synced) << c.frame;
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << c.frame;
        }
    }
    EXPECT_EQ(krv_get_mctf_strength(), 11);
    EXPECT_TRUE(logged("get cmd: Dynamic:2"));
}

TEST_F(ViscaImageSerialTest, RedGainStepStopsAtTheEnds)
{
    set_krv_color_rgain(255);
    EXPECT_EQ(run("81 01 04 03 02 FF"), DONE);
    EXPECT_EQ(krv_get_awb_manual_rgain(), 255);
    set_krv_color_rgain(0);
    EXPECT_EQ(run("81 01 04 03 03 FF"), DONE);
    EXPECT_EQ(krv_get_awb_manual_rgain(), 0);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 43 00 00 0F 0F FF 81 01 04 43 00 00 00 00 FF");
}

// Mode 0 re-applies the stored tunings, mode 5 does not; each is copied to the USB side once.
TEST_F(ViscaImageSerialTest, WhiteBalanceModeReappliesTheTunings)
{
    set_krv_color_rgain_tuning(14);
    set_krv_color_bgain_tuning(7);
    EXPECT_EQ(run("81 01 04 35 05 FF"), DONE);
    EXPECT_EQ(krv_get_white_balance_mode(), 5);
    EXPECT_EQ(krv_get_awb_rgain_offset(), 0);
    EXPECT_EQ(get_last_wb_mode(), 5);
    EXPECT_EQ(lines.usb_text(), "81 01 04 35 05 FF");
    EXPECT_EQ(run("81 01 04 35 00 FF"), DONE);
    EXPECT_EQ(krv_get_awb_rgain_offset(), 4);
    EXPECT_EQ(krv_get_awb_bgain_offset(), -3);
    EXPECT_EQ(get_krv_color_wb_mode(), 0);
    EXPECT_EQ(lines.usb_text(), "81 01 04 35 00 FF");
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(ViscaImageSerialTest, OnePushTellsTheMicrocontrollerTheMeasuredGains)
{
    EXPECT_EQ(run("81 01 04 10 05 FF"), DONE);
    int r = krv_get_awb_manual_rgain(), b = krv_get_awb_manual_bgain();
    EXPECT_EQ(get_krv_color_rgain(), r);
    EXPECT_EQ(get_krv_color_bgain(), b);
    char want[80];
    snprintf(want, sizeof want, "81 01 04 43 00 00 %02X %02X FF 81 01 04 44 00 00 %02X %02X FF", r >> 4 & 15, r & 15,
             b >> 4 & 15, b & 15);
    EXPECT_EQ(lines.mcu_text(), want);
    EXPECT_TRUE(logged("rgain= "));
}

TEST_F(ViscaImageSerialTest, FlipsSetTheSensorMirror)
{
    struct case_t {
        const char *frame;
        int code;
        uint32_t pattern; // bit 1 horizontal, bit 0 vertical
        V synced;
        int flip_h, flip_v; // stored
    } cases[] = {
        {"81 01 04 A4 01 FF", DONE, 2, {"flip = \"0\"", "mirror = \"1\""}, 2, 3},
        {"81 01 04 A4 02 FF", DONE, 1, {"flip = \"1\"", "mirror = \"0\""}, 3, 2},
        {"81 01 04 A4 03 FF", DONE, 3, {"flip = \"1\"", "mirror = \"1\""}, 2, 2},
        {"81 01 04 A4 04 FF", SYNTAX, 3, {}, 2, 2},
        {"81 01 04 61 00 FF", DONE, 3, {}, 0, 2},  // stored, no mirror changed
        {"81 01 04 61 03 FF", DONE, 1, {"mirror = \"0\""}, 3, 2},
        {"81 01 04 61 04 FF", DONE, 3, {}, 3, 2},  // mirrored, not stored, not synced
        {"81 01 04 61 09 FF", DONE, 3, {}, 3, 2},
        {"81 01 04 66 00 FF", SYNTAX, 3, {}, 3, 0},
        {"81 01 04 66 03 FF", DONE, 2, {"flip = \"0\""}, 3, 3},
        {"81 01 04 66 05 FF", DONE, 2, {}, 3, 3},
        {"81 01 04 66 02 FF", DONE, 3, {"flip = \"1\""}, 3, 2},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(run(c.frame), c.code) << c.frame;
        EXPECT_EQ(iavsim_vin_mirror(), c.pattern) << c.frame;
        EXPECT_EQ(synced(), c.synced) << c.frame;
        EXPECT_EQ(get_krv_flip_h(), c.flip_h) << c.frame;
        EXPECT_EQ(get_krv_image_flip_v(), c.flip_v) << c.frame;
    }
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(lines.usb_text(), "");
    // Without the video driver the mirror cannot be set.
    krv_close_iav();
    EXPECT_EQ(run("81 01 04 A4 00 FF"), CANNOT);
    EXPECT_TRUE(logged("krv_h_flip error"));
}

TEST_F(ViscaImageSerialTest, FreezeCallsTheImageServiceOncePerChange)
{
    img_aaa_sim_clear_journal();
    EXPECT_EQ(run("81 01 04 62 02 FF"), DONE);
    EXPECT_EQ(run("81 01 04 62 02 FF"), DONE);
    EXPECT_EQ(get_freeze_state(), 1);
    EXPECT_TRUE(logged("the same as latest enable:1"));
    EXPECT_EQ(run("81 01 04 62 03 FF"), DONE);
    EXPECT_EQ(get_freeze_state(), 0);
    EXPECT_EQ(run("81 01 04 62 07 FF"), CANNOT);
    EXPECT_TRUE(logged("Para error, cmd[4]:7"));
    const std::vector<std::string> journal = img_aaa_sim_journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string &l) { return l.find("freeze") != std::string::npos; }),
              2);
    // Each change is also the answer a network freeze request would wait for (none waits).
    std::string log = syslog();
    size_t answers = 0;
    for (size_t p = 0; (p = log.find("warning: not init", p)) != std::string::npos; ++p)
        ++answers;
    EXPECT_EQ(answers, 2u);
    EXPECT_EQ(lines.mcu_text(), "");
}

// The USB side learns the gamma first, also while an image reset keeps the pipeline from
// restarting for a switch out of HLG.
TEST_F(ViscaImageSerialTest, GammaIsCopiedFirstAlsoDuringAReset)
{
    krv_write_file(root.path("/data/image.conf"), "hlg_enable = \"1\"\n");
    set_image_reset_flag(1);
    EXPECT_EQ(run("81 01 04 5B 02 FF"), DONE);
    EXPECT_EQ(lines.usb_text(), "81 01 04 5B 02 FF");
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(get_krv_image_gamma(), 2);
    EXPECT_EQ(krv_get_gamma(), 2);
    EXPECT_EQ(synced(), V{"gamma = \"2\""});
    EXPECT_TRUE(logged("reseting image, ignore this"));
    // The image-reset flag keeps its low byte.
    set_image_reset_flag(0x101);
    EXPECT_EQ(get_image_reset_flag(), 1);
}

TEST_F(ViscaImageSerialTest, UsbSideTwinsCopyToTheMicrocontroller)
{
    struct case_t {
        int ae_mode;
        const char *frame;
        const char *mcu;
        V synced;
        int (*read)(void);
        int value;
    } cases[] = {
        // Iris in the USB side's scale: 1..5 refused, 6 is 1, 0 is 0.
        {3, "81 01 04 4B 00 00 00 03 FF", "", {}, get_cam_iris, 0},
        {3, "81 01 04 4B 00 00 00 06 FF", "81 01 04 4B 00 00 00 01 FF", {}, get_cam_iris, 1},
        {3, "81 01 04 4B 00 00 01 01 FF", "81 01 04 4B 00 00 00 0C FF", {}, get_cam_iris, 12},
        {3, "81 01 04 4B 00 00 00 00 FF", "81 01 04 4B 00 00 00 00 FF", {}, get_cam_iris, 0},
        {0, "81 01 04 4B 00 00 00 08 FF", "", {}, get_cam_iris, 0},
        // Shutter one above the image service's index; nothing stored.
        {3, "81 01 04 4A 00 00 00 01 FF", "81 01 04 4A 00 00 00 01 FF", {}, krv_get_shutter_time, 0},
        {3, "81 01 04 4A 00 00 00 00 FF", "", {}, nullptr, -1},
        // Gain: applied in manual and shutter priority, only copied otherwise.
        {3, "81 01 04 4C 00 00 00 09 FF", "81 01 04 4C 00 00 00 09 FF", {}, krv_get_sensor_gain, 9},
        {0, "81 01 04 4C 00 00 00 04 FF", "81 01 04 4C 00 00 00 04 FF", {}, nullptr, -1},
        {0, "81 01 04 39 0A FF", "81 01 04 39 0A FF", {}, krv_get_exposure_mode, 10},
        {0, "81 01 04 33 02 FF", "81 01 04 33 02 FF", {}, get_krv_exposure_backlight, 2},
        {0, "81 01 04 33 05 FF", "", {}, nullptr, -1},
        {0, "81 01 04 23 01 FF", "81 01 04 23 01 FF", {}, get_krv_exposure_antiflicker, 1},
        {0, "81 01 04 23 04 FF", "", {}, nullptr, -1},
        // Picture: brightness and saturation applied as sent, synced, not stored.
        {0, "81 01 04 A1 00 00 01 00 FF", "81 01 04 A1 00 00 01 00 FF", {"bright = \"16\""}, krv_get_brightness, 14},
        {0, "81 01 04 49 00 00 00 09 FF", "81 01 04 49 00 00 00 09 FF", {"saturation = \"9\""}, krv_get_saturation, 9},
        {0, "81 01 04 4F 00 00 00 0C FF", "81 01 04 4F 00 00 00 0C FF", {"hue = \"12\""}, get_krv_color_hue, 12},
        {0, "81 01 04 A2 00 00 00 0F FF", "81 01 04 A2 00 00 00 0F FF", {"contrast = \"14\""}, get_krv_image_contrast,
         14},
        {0, "81 01 04 42 00 00 01 00 FF", "81 01 04 42 00 00 01 00 FF", {"sharpness = \"11\""}, krv_get_sharpness, 11},
        // Gamma only to the microcontroller; white balance only logged.
        {0, "81 01 04 5B 03 FF", "81 01 04 5B 03 FF", {}, krv_get_gamma, 0},
        {0, "81 01 04 35 05 FF", "", {}, krv_get_white_balance_mode, 0},
    };
    const int gain = get_krv_exposure_manual_gain(), luminance = get_krv_image_luminance(),
              shutter = get_krv_exposure_shutter();
    for (const case_t &c : cases) {
        krv_set_exposure_mode(c.ae_mode, -1);
        usb(c.frame);
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
        EXPECT_EQ(lines.usb_text(), "") << c.frame;
        EXPECT_EQ(synced(), c.synced) << c.frame;
        if (c.read) {
            EXPECT_EQ(c.read(), c.value) << c.frame;
        }
    }
    // The gain, brightness and shutter of the USB side are not stored.
    EXPECT_EQ(get_krv_exposure_manual_gain(), gain);
    EXPECT_EQ(get_krv_image_luminance(), luminance);
    EXPECT_EQ(get_krv_exposure_shutter(), shutter);
}

TEST_F(ViscaImageSerialTest, LensStopSignalAndTrackingDirection)
{
    send_af_stop_signal_to_stm32(0);
    EXPECT_EQ(lines.mcu_text(), "81 50 00 00 FF");
    EXPECT_TRUE(logged("Send af stop signal to stm32 :0"));
    EXPECT_EQ(Is_negative_direction(), 0);
    EXPECT_TRUE(logged("is_negative_direction=0"));
}

} // namespace
