// The version, status and block inquiries of the network table, driven through the
// dispatcher: frames in; answers, files and the microcontroller line's copies out.
#include "control/communication.h"
#include "control/communication_internal.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_inquiry.h"
#include "image/image_service.h"
#include "krv_test_root.h"
#include "af_test_util.h"
#include "net_test_util.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using V = std::vector<std::string>;

const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1

// A track.conf with every key the tracking inquiries read.
std::string track_conf(const std::string &mode, int body_mode, int body_thresh, int preset, int region_preset)
{
    // Only the mode and the four numbers vary between tests. The fixed values reappear in the
    // expected answers: auto zoom 1, auto tilt 0 and a return time of 10 open the standard block
    // as 01 00 0A, so changing one here means changing those strings too.
    return "common.track = \"0\"\n"
           "common.track_mode = \"" + mode + "\"\n"
           "common.debug_mode = \"4\"\n"
           "tracking.auto_zoom = \"1\"\n"
           "tracking.auto_tilt = \"0\"\n"
           "tracking.return_preset_time = \"10\"\n"
           "tracking.body_mode = \"" + std::to_string(body_mode) + "\"\n"
           "tracking.body_thresh = \"" + std::to_string(body_thresh) + "\"\n"
           "tracking.stop_direction = \"right\"\n"
           "tracking.preset = \"" + std::to_string(preset) + "\"\n"
           "region.preset = \"" + std::to_string(region_preset) + "\"\n";
}

// Every test gets its own file root, UDP client and captured serial lines, while the state behind
// the setters is shared by the process and has to be put back by SetUp and TearDown.
class NetInquiryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before anything under test runs and removed in TearDown, because the environment
        // belongs to the whole test process and would otherwise carry over into other suites.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        image_service_reset();
        lens_control_reset();
        // A lens map left by an earlier test would belong to that test's root. The lens block test
        // depends on starting with no map at all.
        lens_parameter_unmap();
        // The microcontroller's reported type and the requesters waiting for it must not survive
        // from another test; the type tests expect the first inquiry to find the type unknown.
        mcu_messages_test_reset();
        net_inquiry_test_reset();
        set_osd_menu_show_flag(0);
        // In standby the dispatcher refuses every inquiry, so tests going through dispatch() need
        // the power state on.
        set_video_on_state(1);
        *get_track_area() = track_area_t{};
    }
    void TearDown() override
    {
        net_inquiry_test_reset();
        mcu_messages_test_reset();
        lens_parameter_unmap();
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // Sends one frame as address 1 with index 2 and returns the replies that reach the chosen
    // client as hex text, in order of arrival. An empty result means that nothing came within
    // wait_ms, so tests of silence depend on that wait.
    V dispatch(const std::string &frame_hex, const udp_pair_t &to, int wait_ms = 60)
    {
        bytes_t f = hex(frame_hex);
        // The length is taken before the buffer grows to 512 bytes, so the dispatcher is told the
        // real frame size and the rest of the buffer is zeros.
        int length = (int)f.size();
        f.resize(512);
        net_command_process(f.data(), length, NET_CHANNEL_UDP, to.camera, 1, 2, &to.client_addr);
        V got;
        for (const bytes_t &b : receive_all(to.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    V dispatch(const std::string &frame_hex) { return dispatch(frame_hex, udp); }
    // Calls a handler without the table lookup and the dispatcher's checks, with an all-zero
    // frame. Anything but exactly one reply comes back as an empty string, so a missing or doubled
    // answer fails the caller's comparison.
    std::string direct(int (*handler)(uint8_t *, net_reply_content_t *))
    {
        uint8_t frame[16] = {};
        net_reply_content_t content = udp.content(1, 1);
        EXPECT_EQ(handler(frame, &content), 0);
        std::vector<bytes_t> got = receive_all(udp.client, 60);
        return got.size() == 1 ? to_hex(got[0]) : "";
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    // Searches the whole log of this test's root, so a match shows that the text was written at
    // some point in the test, not necessarily by the last frame.
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    // Declared first so that it is built before the sockets and serial lines and destroyed after
    // them; all three exist before SetUp runs.
    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
};

TEST_F(NetInquiryTest, FixedAnswersAndCodes)
{
    // The last part is sent as two decimal digits: 35 becomes 03 05 in the answer 01 02 03 05,
    // where a hexadecimal split would give 02 03.
    set_af_version(1, 2, 35);
    const struct {
        const char *frame;
        V answers;
    } cases[] = {
        {"81 09 00 02 FF", {"90 50 00 52 FF"}},
        {"81 09 7E 7E 70 FF", {"90 50 FF"}},
        {"81 0B 11 27 FF", {"90 60 02 FF"}},
        {"81 0B 01 12 FF", {"90 50 02 00 05 00 FF"}},
        {"81 0B 01 11 FF", {"90 50 01 02 03 05 FF"}},
        {"81 0B 01 33 06 FF", {}},
        {"81 0B 01 33 07 FF", {}},
        {"81 0B 01 33 0A FF", {}},
        {"81 0B 01 25 07 FF", kAckDone},
    };
    // An empty answer list is a real expectation: block numbers 06, 07 and 0A get no reply, not
    // even an error, whereas an unsupported inquiry such as 11 27 gets 60 02.
    for (const auto &c : cases)
        EXPECT_EQ(dispatch(c.frame), c.answers) << c.frame;
    EXPECT_TRUE(logged("little_version h:3"));
    EXPECT_EQ(lines.mcu_text(), "") << "inquiries are never copied";
}

TEST_F(NetInquiryTest, PackageDateIsCreatedWhenMissingAndTheLastLineCounts)
{
    // The file has to be absent for the first inquiry, which both creates it with a default date
    // and answers with that date, one digit per byte: 20200924 becomes 02 00 02 00 00 09 02 04.
    ASSERT_FALSE(krv_file_exists(root.path("/home/package_date")));
    EXPECT_EQ(dispatch("81 09 96 97 FF"), V{"90 50 02 00 02 00 00 09 02 04 FF"});
    EXPECT_EQ(krv_read_file(root.path("/home/package_date")), "20200924");
    EXPECT_TRUE(logged("not exists package_date,created!!"));

    const struct {
        const char *text;
        const char *answer;
    } cases[] = {
        {"20190101\n20231130\n", "90 50 02 00 02 03 01 01 03 00 FF"},
        {"20231130", "90 50 02 00 02 03 01 01 03 00 FF"},
        {"20231130\n\n", "90 50 02 00 02 03 01 01 03 00 FF"},
        {"20231130\n2024\n", "90 50 02 00 02 04 00 00 00 00 FF"}, // a short last line: zeros
        {"", "90 50 00 00 00 00 00 00 00 00 FF"},
    };
    // The last line with text is the one used: a blank line after 20231130 does not hide it, but a
    // later 2024 replaces it and is padded with zeros. An empty file exists, so it answers zeros
    // and does not bring the default date back.
    for (const auto &c : cases) {
        krv_write_file(root.path("/home/package_date"), c.text);
        EXPECT_EQ(dispatch("81 09 96 97 FF"), V{c.answer}) << c.text;
    }
}

TEST_F(NetInquiryTest, MotorTypeFromItsFile)
{
    EXPECT_EQ(dispatch("81 09 00 01 FF"), V{"90 50 01 FF"}) << "no file";
    const struct {
        const char *text;
        const char *answer;
    } cases[] = {
        {"motor_type=2\n", "90 50 02 FF"},
        {"motor_type=1\n", "90 50 01 FF"},
        {"motor_type=2 motor_type=1", "90 50 01 FF"},
        {"something else", "90 50 01 FF"},
        {"", "90 50 01 FF"},
    };
    // Type 1 is the answer for a missing, empty or unrecognised file as well as for an explicit 1,
    // so only the row with 2 proves that the file is read.
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/motor_type"), c.text);
        EXPECT_EQ(dispatch("81 09 00 01 FF"), V{c.answer}) << c.text;
    }
    EXPECT_TRUE(logged("not found motor_type"));
}

TEST_F(NetInquiryTest, MenuStateRunInformationAndStreamStatus)
{
    EXPECT_EQ(dispatch("81 09 06 06 FF"), V{"90 50 03 FF"});
    set_osd_menu_show_flag(1);
    EXPECT_EQ(dispatch("81 09 06 06 FF"), V{"90 50 02 FF"});
    // The later entry of the same pattern answers the same when called.
    net_reply_content_t content = udp.content();
    uint8_t frame[5] = {0x81, 0x09, 0x06, 0x06, 0xFF};
    // The lookup below returns net_visca_menu_query_func for this pattern, so a dispatched frame
    // would not exercise this handler; it has to be called directly.
    EXPECT_EQ(net_visca_menu_show_query_cmd_func(frame, &content), 0);
    EXPECT_EQ(to_hex(receive_all(udp.client).at(0)), "90 50 02 FF");
    const visca_cmd_entry_t *row = net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, frame, 5);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->handler, net_visca_menu_query_func);

    // These bits form the end of the run information answer, as the four bytes 00 00 00 0C. The
    // four bytes before them are the 01 02 03 04 that the notice carries just ahead of its FF.
    set_soc_error_bits(0x0C);
    uint8_t notice[10] = {0x81, 0x0B, 0x01, 0x16, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF};
    visca_arm_run_info_notify_func(notice, 0, 1);
    EXPECT_EQ(dispatch("81 09 7E 01 19 FF"), V{"81 09 7E 01 19 01 02 03 04 00 00 00 0C FF"});

    EXPECT_EQ(dispatch("81 09 06 07 FF"), kAckDone);
    EXPECT_TRUE(krv_file_exists(root.path("/dev/stream_netstat.conf")));
}

// The type inquiry before the microcontroller has reported asks it once and answers later,
// every requester once; once known it answers at once.
TEST_F(NetInquiryTest, MicrocontrollerTypeAnswersEveryRequesterOnce)
{
    udp_pair_t other;
    EXPECT_EQ(dispatch("81 09 11 21 FF", udp), V{});
    EXPECT_EQ(dispatch("81 09 11 21 FF", other), V{});
    // Two inquiries produced a single query: the second requester joins the wait without asking
    // again. Reading the text also empties the capture, which the later check for an empty line
    // relies on.
    EXPECT_EQ(lines.mcu_text(), "81 09 11 21 FF");
    EXPECT_TRUE(logged("init: query arm mcu type"));

    uint8_t report[6] = {0x81, 0x09, 0x11, 0x21, 0x02, 0xFF};
    visca_arm_mcu_type_func(report, 0, 1);
    auto first = receive_all(udp.client);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(to_hex(first[0]), "90 50 02 FF");
    EXPECT_EQ(receive_all(other.client).size(), 1u);
    // The first report used up the list of waiting requesters, so repeating it must send nothing
    // to either client.
    visca_arm_mcu_type_func(report, 0, 1); // a second report answers nobody again
    EXPECT_EQ(receive_all(udp.client, 50).size(), 0u);
    EXPECT_EQ(receive_all(other.client, 50).size(), 0u);

    EXPECT_EQ(dispatch("81 09 11 21 FF", udp), V{"90 50 02 FF"});
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_TRUE(logged("again: send arm mcu type"));
}

TEST_F(NetInquiryTest, LateTypeAnswerNeverReachesTheClientThatTookTheDescriptor)
{
    int first[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    int slot = tcp_client_add(first[0]);
    ASSERT_GE(slot, 0);
    bytes_t f = hex("81 09 11 21 FF");
    f.resize(512);
    // The generation goes along with the descriptor because the answer comes later: the descriptor
    // number alone cannot tell this client from a later one that is given the same number.
    net_command_process(f.data(), 5, NET_CHANNEL_TCP, first[0], 1, 2, nullptr, tcp_client_generation(slot));
    tcp_client_close(slot); // the client goes; its descriptor number is free again
    close(first[1]);

    // POSIX hands out the lowest free descriptor, so the new pair normally takes over the number
    // just closed. The new client has asked nothing yet, so any byte it receives from the report
    // was meant for the old one.
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
    int slot2 = tcp_client_add(second[0]);
    ASSERT_GE(slot2, 0);
    uint8_t report[6] = {0x81, 0x09, 0x11, 0x21, 0x01, 0xFF};
    visca_arm_mcu_type_func(report, 0, 1);
    EXPECT_EQ(receive_stream(second[1], 100), bytes_t{}) << "descriptor " << second[0] << " reused";

    // The new client's own inquiry is answered at once.
    net_command_process(f.data(), 5, NET_CHANNEL_TCP, second[0], 1, 2, nullptr, tcp_client_generation(slot2));
    EXPECT_EQ(to_hex(receive_stream(second[1], 200)), "90 50 01 FF");
    tcp_client_close(slot2);
    close(second[1]);
}

TEST_F(NetInquiryTest, LensBlockFromTheLensMap)
{
    EXPECT_EQ(dispatch("81 09 7E 7E 00 FF"), V{}) << "no lens map: the requester times out";
    EXPECT_TRUE(logged("please check af is not start?or not the config file"));
    // Only the first two words show in the answer, one hex digit per byte: 0x1A2B becomes 01 0A 02
    // 0B and 0x0345 becomes 00 03 04 05. The other values do not appear in it.
    const uint16_t lens[8] = {0x1A2B, 0x0345, 0x4000, 0x1000, 0, 0, 0, 0x4000};
    // Written after the failed inquiry on purpose: the next one must pick up the lens file, so an
    // earlier failure may not be remembered. From here only the second-last byte before FF
    // changes, giving 00, 01 and 0F for focus modes 0, 1 and 3.
    write_lens_file(root.path("/dev/sm_af_zoom_focus_value"), lens);
    focus_mode(0);
    EXPECT_EQ(dispatch("81 09 7E 7E 00 FF"), V{"90 50 01 0A 02 0B 00 00 00 03 04 05 00 00 00 FF"});
    focus_mode(1);
    EXPECT_EQ(dispatch("81 09 7E 7E 00 FF"), V{"90 50 01 0A 02 0B 00 00 00 03 04 05 00 01 00 FF"});
    focus_mode(3);
    EXPECT_EQ(dispatch("81 09 7E 7E 00 FF"), V{"90 50 01 0A 02 0B 00 00 00 03 04 05 00 0F 00 FF"});
}

TEST_F(NetInquiryTest, CameraOtherAndEnlargementBlocks)
{
    // The values differ so that a swapped field shows. The gains are split into digits, 0x3A as 03
    // 0A and 0x5C as 05 0C, the shutter goes out whole as 11, and of the compensation level 0x17
    // only the low digit is sent, as 07.
    krv_set_awb_manual_rgain(0x3A);
    krv_set_awb_manual_bgain(0x5C);
    krv_set_white_balance_mode(5);
    krv_set_sharpness(9);
    krv_set_exposure_mode(3, -1);
    krv_set_backlight(1);
    set_krv_exposure_expcomp_swith(2);
    set_krv_exposure_shutter(0x11);
    set_krv_exposure_bright(0x0D);
    set_krv_exposure_expcomp_level(0x17);
    EXPECT_EQ(dispatch("81 09 7E 7E 01 FF"),
              V{"90 50 03 0A 05 0C 05 09 03 07 11 " + to_hex({(uint8_t)get_cam_iris()}) + " 00 0D 07 FF"});
    set_krv_exposure_expcomp_swith(3);
    krv_set_backlight(0);
    // Each byte takes three characters, so offset 27 is byte 9, the flags. It was 07 with
    // compensation and backlight on; turning both off leaves 01.
    EXPECT_EQ(dispatch("81 09 7E 7E 01 FF").at(0).substr(27, 2), "01") << "flags without compensation and backlight";

    const struct {
        int power, flip_h, flip_v, bw;
        const char *other;
        const char *enlargement;
    } cases[] = {
        {1, 2, 3, 4, "90 50 01 04 00 04 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 00 49 01 06 05 FF"},
        {0, 3, 2, 0, "90 50 00 00 00 02 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 01 49 02 06 05 FF"},
        {1, 2, 2, 1, "90 50 01 04 00 0F 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 01 49 03 06 05 FF"},
        {1, 3, 3, 4, "90 50 01 00 00 04 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 00 49 00 06 05 FF"},
        {1, 5, 3, 4, "90 50 01 0F 00 04 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 00 49 09 06 05 FF"}, // other flips: the saturation
        {1, 2, 7, 4, "90 50 01 04 00 04 00 00 00 00 00 00 00 00 00 FF",
         "90 50 00 00 00 00 00 00 00 03 0F 49 09 06 05 FF"},
    };
    // Sensitivity, noise reduction and gain limit carry a high digit that must be dropped: 0x13,
    // 0x26 and 0x15 show up as 03, 06 and 05. The saturation of 9 is seen only in the rows with
    // other flip values.
    set_krv_menu_ptz_focus_sensitivity(0x13);
    set_krv_color_saturation(9);
    set_krv_noise_reduction_nr2d(0x26);
    set_krv_exposure_gain_limit(0x15);
    // In the enlargement block the third byte from the end combines the flips: horizontal 2 adds 1
    // and vertical 2 adds 2, so 2 with 2 gives 03 and 3 with 3 gives 00.
    for (const auto &c : cases) {
        set_video_on_state(c.power);
        set_krv_image_flip_h(c.flip_h);
        set_krv_image_flip_v(c.flip_v);
        set_krv_image_blackwhite_mode(c.bw);
        // Called directly: in standby the dispatcher refuses every inquiry.
        EXPECT_EQ(direct(net_visca_other_block_query_cmd_func), c.other) << c.flip_h << " " << c.flip_v;
        EXPECT_EQ(direct(net_visca_enlargement_block_query_cmd_func), c.enlargement) << c.flip_h << " " << c.flip_v;
    }
}

TEST_F(NetInquiryTest, TrackingInquiriesReadTrackConfAgain)
{
    const struct {
        std::string conf;
        const char *mode;
        const char *block;
    } cases[] = {
        {track_conf("tracking", 0, 141, 1, 187), "90 50 03 FF",
         "90 50 01 00 0A 01 00 00 08 0D 00 00 08 0D 02 00 01 FF"},
        {track_conf("region", 1, 80, -1, 186), "90 50 04 FF",
         "90 50 01 00 0A 03 00 00 05 00 00 00 05 00 02 02 00 FF"},
        {track_conf("hybrid", 0, 80, 5, 186), "90 50 07 FF",
         "90 50 01 00 0A 00 00 00 05 00 00 00 05 00 02 FF FF FF"},
        {track_conf("stage", 0, 290, 1, 186), "90 50 06 FF",
         "90 50 01 00 0A 02 00 01 02 02 00 01 02 02 02 00 01 FF"},
        {track_conf("audio", 0, 100, 1, 186), "90 50 09 FF",
         "90 50 01 00 0A FF 00 00 06 04 00 00 06 04 02 00 01 FF"},
        {track_conf("autoframe", 0, 80, 1, 186), "90 50 05 FF",
         "90 50 01 00 0A 00 00 00 05 00 00 00 05 00 02 00 01 FF"},
    };
    // Nothing is reset between rows, so each answer has to come from the file just written. In the
    // block the threshold is sent twice in hex digits, 141 (0x8D) as 00 00 08 0D, and the last two
    // bytes follow the presets: 1 gives 00 01, -1 with region preset 186 gives 02 00, and 5 gives
    // FF FF.
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/track.conf"), c.conf);
        EXPECT_EQ(dispatch("81 0B 01 31 FF"), V{c.mode}) << c.conf;
        EXPECT_EQ(dispatch("81 0B 01 32 FF"), V{"90 50 04 FF"});
        EXPECT_EQ(dispatch("81 0B 01 33 03 FF"), V{c.block}) << c.conf;
    }

    krv_write_file(root.path("/data/track.conf"), track_conf("region", 0, 80, 1, 187));
    EXPECT_EQ(dispatch("81 0B 01 33 04 FF"), V{"90 50 00 00 00 00 02 FF"});
    // The first four bytes of the region block tell which snapshots of presets 186 to 189 exist,
    // so files for 186 and 189 give 01 00 00 01. The last byte is the configured region preset
    // counted from 186 as 1, hence 02 for 187.
    krv_write_file(root.path("/home/www/img/snapshot_preset_186.jpg"), "jpeg");
    krv_write_file(root.path("/home/www/img/snapshot_preset_189.jpg"), "jpeg");
    EXPECT_EQ(dispatch("81 0B 01 33 04 FF"), V{"90 50 01 00 00 01 02 FF"});

    // The status is not passed through unchanged: 2 is answered as 02, but 1 as 03.
    set_track_status(2);
    EXPECT_EQ(dispatch("81 09 7E 11 54 FF"), V{"90 50 02 FF"});
    set_track_status(1);
    EXPECT_EQ(dispatch("81 09 7E 11 54 FF"), V{"90 50 03 FF"});
}

// The serial tracking-block inquiries send the same blocks on the microcontroller's line.
TEST_F(NetInquiryTest, SerialTrackingBlocksMatchTheNetworkOnes)
{
    krv_write_file(root.path("/data/track.conf"), track_conf("tracking", 0, 141, 1, 187));
    uint8_t frame[6] = {0x81, 0x0B, 0x01, 0x33, 0x03, 0xFF};
    visca_block_query_track_standard_func(frame, 0, 1);
    frame[4] = 0x04;
    visca_block_query_track_region_func(frame, 0, 1);
    // Both handlers run before the line is read, so the two blocks appear joined in call order.
    // The region flags are all zero because this test's root holds no snapshots.
    EXPECT_EQ(lines.mcu_text(), "90 50 01 00 0A 01 00 00 08 0D 00 00 08 0D 02 00 01 FF 90 50 00 00 00 00 02 FF");
}

} // namespace
