/*
 * Drives the network command path from a raw frame to its visible effects: replies on a UDP client
 * socket, bytes written to the microcontroller's descriptor, files under a test root and lines in
 * a log. The fixture resets shared camera state, puts a pipe in place of the serial line and
 * offers a dispatch helper that pads the frame, works out its address and collects the replies.
 * The setters change process-wide state, so SetUp must run before a frame is sent. The log only
 * grows during a test, so a check that a text is absent has to come before the step that writes
 * it.
 */
#include "control/communication.h"
#include "control/communication_internal.h"
#include "krv_test_root.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "net_test_util.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "video/krv_video.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

class NetCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Video has to be on here, because in standby even a plain inquiry is refused with 90 60
        // 41 FF and the other tests would not reach their handlers.
        set_video_on_state(1);
        set_osd_menu_show_flag(0);
        *get_track_area() = track_area_t{};
        set_pelco_d_address(1);
        set_pelco_p_address(1);
        // The pipe must be non-blocking: its write end stays open in this process, so a blocking
        // read in mcu_line() would hang once the pipe is empty.
        ASSERT_EQ(pipe2(mcu, O_NONBLOCK), 0);
        set_stm32_fd(mcu[1]);
    }
    void TearDown() override
    {
        // Detached before the close, so that a later write cannot go to a descriptor number that
        // has been closed or reused.
        set_stm32_fd(0);
        close(mcu[0]);
        close(mcu[1]);
    }
    // What the camera wrote to the microcontroller's line since the last call.
    std::string mcu_line()
    {
        // Reading empties the pipe, so each call sees new bytes only. Frames sent back to back
        // come out as one joined string, and silence gives an empty one.
        bytes_t all;
        uint8_t buf[256];
        for (ssize_t n; (n = read(mcu[0], buf, sizeof buf)) > 0;)
            all.insert(all.end(), buf, buf + n);
        return to_hex(all);
    }

    // Dispatches a UDP frame as the processing thread does (address byte rewritten to 0x81)
    // and returns the answers the client got.
    std::vector<std::string> dispatch(const std::string &frame_hex, int index = 1)
    {
        bytes_t f = hex(frame_hex);
        f.resize(512); // a queue slot: zero behind the frame
        // The length comes from the text again because f has already grown to 512 bytes.
        int length = (int)hex(frame_hex).size();
        // Taken before the first byte is rewritten. 0x88 gives address 8; a Pelco frame such as FF
        // 05 ... carries its address in the second byte and gives 5.
        int address = f[0] >= 0x81 && f[0] <= 0x88 ? f[0] - 0x80 : f[1];
        if (f[0] >= 0x81 && f[0] <= 0x88)
            f[0] = 0x81;
        // With index 2 the replies carry socket 1, as in 90 41 FF and 90 61 41 FF, while a syntax
        // error or a refused inquiry keeps 60.
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, address, index, &udp.client_addr);
        std::vector<std::string> got;
        for (const bytes_t &b : receive_all(udp.client, 100))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    udp_pair_t udp;
    int mcu[2] = {-1, -1};
};

using V = std::vector<std::string>;

TEST_F(NetCommandTest, TablesHaveTheirRowsAndPatternsTheirLengths)
{
    EXPECT_EQ(net_visca_cmd_table_size, 299);
    EXPECT_EQ(net_pelco_d_cmd_table_size, 19);
    EXPECT_EQ(net_pelco_p_cmd_table_size, 19);
    for (int i = 0; i < net_visca_cmd_table_size; ++i) {
        const visca_cmd_entry_t &e = net_visca_cmd_table[i];
        // Patterns hold address 1 only, which is why dispatch() rewrites 0x82 to 0x88 as 0x81
        // before the lookup.
        EXPECT_EQ(e.pattern[0], 0x81) << i;
        EXPECT_EQ(e.pattern[e.length - 1], 0xFF) << i;
        EXPECT_NE(e.handler, nullptr) << i;
    }
}

TEST_F(NetCommandTest, FirstMatchingRowOfTheFramesLengthWins)
{
    // Several frames share a prefix and differ in length: 81 01 04 3F 02 leads to three different
    // handlers at 7, 8 and 9 bytes. A row that ignored the length would catch its neighbours'
    // frames.
    struct row_case {
        const char *frame;
        net_visca_handler_fn *handler;
    } cases[] = {
        {"81 09 04 47 FF", zoom_query_func},
        {"81 01 04 A5 10 FF", net_visca_setting_save_func},
        {"81 01 04 3F 02 5F FF", pt_call_preset_func},
        {"81 01 04 3F 02 00 05 FF", net_visca_track_call_preset_func},
        {"81 01 04 3F 02 05 01 02 FF", net_visca_call_ext_preset_func},
        {"81 0A 01 04 1C 05 FF", net_visca_trackmode_select_func},
        {"81 0A 01 04 1C FF", net_visca_lens_file_check_func},
        {"81 01 06 01 08 08 01 03 FF", pt_visca_left_func},
        {"81 01 06 01 00 08 08 03 03 FF", net_visca_track_pt_func},
        {"81 0B 11 FF", net_visca_query_default_country_func},
    };
    for (const row_case &c : cases) {
        bytes_t f = hex(c.frame);
        const visca_cmd_entry_t *e =
            net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, f.data(), (int)f.size());
        ASSERT_NE(e, nullptr) << c.frame;
        EXPECT_EQ(e->handler, c.handler) << c.frame;
    }
    // The zoom inquiry with one extra zero byte: no 6-byte row fits, and the 5-byte row must not
    // match as a prefix.
    bytes_t six = hex("81 09 04 47 00 FF");
    EXPECT_EQ(net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, six.data(), 6), nullptr);
}

TEST_F(NetCommandTest, UnknownFramesGetSyntaxErrorAndAnyAddressIsServed)
{
    EXPECT_EQ(dispatch("81 09 04 47 00 FF"), V{"90 60 02 FF"});
    EXPECT_EQ(dispatch("81 7F FF"), V{"90 60 02 FF"});
    EXPECT_EQ(dispatch("81 09 04 47 FF", 1), V{"90 60 41 FF"}); // an inquiry's error: no socket
    // The expected byte is read from the running code, so the test does not depend on one format.
    // The mask keeps a negative value to two hex digits.
    char format[16];
    snprintf(format, sizeof format, "90 50 %02X FF", get_video_format_for_stm32() & 0xFF);
    EXPECT_EQ(dispatch("88 09 06 23 FF", 2), V{format});
}

TEST_F(NetCommandTest, StandbyRunsOnlyThePowerCommand)
{
    set_video_on_state(0);
    EXPECT_EQ(dispatch("81 09 04 00 FF", 2), V{"90 60 41 FF"}); // an inquiry's error: no socket
    EXPECT_TRUE(logged("camera standby"));
    EXPECT_FALSE(logged("net_visca_video_on_off_query_cmd_func"));
    // The handler's own log line proves that it ran in standby; the reply does not matter here.
    dispatch("81 01 04 00 02 FF");
    EXPECT_TRUE(logged("get cmd: Video on/off:2"));
    EXPECT_EQ(dispatch("81 09 04 47 00 FF"), V{"90 60 02 FF"}); // unknown stays a syntax error
    // Only the video state means standby: the flag file alone (left from a former run) does not.
    set_video_on_state(1);
    krv_write_file(root.path("/dev/standby_all_off_flag"), "");
    EXPECT_EQ(get_video_on_state(), 1);
    EXPECT_EQ(dispatch("81 09 04 4E FF", 2), V{"90 50 00 00 00 07 FF"});
}

TEST_F(NetCommandTest, PelcoFramesGoOnlyToTheirAddressAndAreNeverAnswered)
{
    // The same movement is sent to address 1 and then to 5. The first leaves nothing on the
    // microcontroller's line, the second arrives there converted to a VISCA frame.
    set_pelco_d_address(5);
    EXPECT_EQ(dispatch("FF 01 00 08 20 20 49"), V{});
    EXPECT_TRUE(logged("net pelco-d address error"));
    EXPECT_EQ(mcu_line(), "");
    EXPECT_EQ(dispatch("FF 05 00 08 20 20 4D"), V{});
    EXPECT_TRUE(logged("net pelco-d command process"));
    EXPECT_EQ(mcu_line(), "81 01 06 01 11 0B 03 01 FF"); // speeds 32 scaled to 24 / 20
    // Rows that fix the checksum match only that checksum.
    set_pelco_d_address(1);
    // The bytes 01 00 2B 00 01 add up to 2D, so 2E is a wrong checksum. This frame has to go
    // first, because the log text stays once the valid one has run.
    dispatch("FF 01 00 2B 00 01 2E");
    EXPECT_FALSE(logged("focus mode:1"));
    dispatch("FF 01 00 2B 00 01 2D"); // autofocus
    EXPECT_TRUE(logged("focus mode:1"));
    set_pelco_p_address(2);
    EXPECT_EQ(dispatch("A0 02 00 10 00 20 AF 9F"), V{});
    EXPECT_EQ(mcu_line(), "81 01 06 01 01 0B 03 02 FF");
    dispatch("A0 03 00 04 00 20 AF 9F");
    EXPECT_TRUE(logged("net pelco-p address error"));
}

TEST_F(NetCommandTest, AddressSettersKeepTheirRanges)
{
    // A value out of range is ignored, not clamped: after 3, both 9 and 0 leave 3 in place. The
    // Pelco limits are tested at the last accepted value and the one above it.
    set_visca_address(3);
    set_visca_address(9);
    set_visca_address(0);
    EXPECT_EQ(get_visca_address(), 3);
    set_pelco_d_address(255);
    set_pelco_d_address(256);
    EXPECT_EQ(get_pelco_d_address(), 255);
    set_pelco_p_address(31);
    set_pelco_p_address(32);
    EXPECT_EQ(get_pelco_p_address(), 31);
    EXPECT_TRUE(logged("pelco_p_address:31"));
}

TEST_F(NetCommandTest, TrackingTurnsLeftRightAndHomeIntoNotices)
{
    // With tracking on and no OSD page, left, right and home become notices and other directions
    // are refused. In both cases the microcontroller's line must stay empty.
    get_track_area()->track = 1;
    set_switch_display_flag(0);
    EXPECT_EQ(dispatch("81 01 06 01 08 08 01 03 FF", 2), (V{"90 41 FF", "90 51 FF"}));
    EXPECT_TRUE(logged("------------------------ left  cmd"));
    EXPECT_EQ(get_switch_display_flag(), 1); // the notice reached the target selection
    EXPECT_EQ(mcu_line(), "");
    dispatch("81 01 06 01 08 08 02 03 FF");
    EXPECT_TRUE(logged("------------------------ right cmd"));
    dispatch("81 01 06 04 FF");
    EXPECT_TRUE(logged("------------------------ home cmd"));
    EXPECT_EQ(dispatch("81 01 06 01 08 08 03 01 FF", 2), V{"90 61 41 FF"});
    EXPECT_TRUE(logged("------------------------ other pt cmds"));
    EXPECT_EQ(mcu_line(), "");
    // With an OSD page shown the frames run as they are.
    set_osd_menu_show_flag(1);
    dispatch("81 01 06 01 08 08 01 03 FF");
    dispatch("81 01 06 01 08 08 03 01 FF");
    EXPECT_EQ(mcu_line(), "81 01 06 01 08 08 01 03 FF 81 01 06 01 08 08 03 01 FF");
}

TEST_F(NetCommandTest, SerialNumberSetThenQuery)
{
    EXPECT_EQ(dispatch("81 0B 01 18 FF"), V{"90 50 FF"}); // no file yet: an empty text
    EXPECT_EQ(dispatch("81 0B 01 23 41 42 43 44 45 FF", 2), (V{"90 41 FF", "90 51 FF"}));
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")), "ABCDE");
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file_new")), "ABCDE");
    EXPECT_EQ(dispatch("81 0B 01 18 FF"), V{"90 50 41 42 43 44 45 FF"});

    // The text ends at a zero byte; 32 text bytes is the longest frame.
    dispatch("81 0B 01 23 58 59 00 5A 5A FF");
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")), "XY");
    std::string thirty_two;
    // Appends the bytes 41 to 4A in turn. With four bytes in front and FF behind, 32 of them make
    // a 37-byte frame.
    for (int i = 0; i < 32; ++i)
        thirty_two += " 4" + std::string(1, "0123456789ABCDEF"[i % 10 + 1]);
    dispatch("81 0B 01 23" + thirty_two + " FF");
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")).size(), 32u);
    EXPECT_EQ(dispatch("81 0B 01 23" + thirty_two + " 41 FF"), V{"90 60 02 FF"}); // 38 bytes: no command
    // An empty text is not written, but the command is still answered.
    EXPECT_EQ(dispatch("81 0B 01 23 00 00 00 00 00 FF", 2), (V{"90 41 FF", "90 51 FF"}));
    EXPECT_EQ(krv_read_file(root.path("/data/serial_num_file")).size(), 32u);

    // The query answers at most 32 bytes of the file's last line.
    krv_write_file(root.path("/data/serial_num_file"), "old\n" + std::string(40, 'S') + "\n");
    auto got = dispatch("81 0B 01 18 FF");
    ASSERT_EQ(got.size(), 1u);
    // 35 bytes are 90 50, 32 text bytes and FF, so the 40-character line was cut.
    EXPECT_EQ(hex(got[0]).size(), 35u);
}

TEST_F(NetCommandTest, ViscaOverIpHeaderIsStrippedAndItsSequenceKept)
{
    // The header takes eight bytes and its last four are the sequence number. The length of 14
    // passed below counts the header and the six-byte VISCA frame.
    bytes_t f = hex("01 00 00 05 00 00 12 34 81 09 04 47 00 FF");
    f.resize(512);
    // Channel 4 answers go to port 52381 of the sender: only the kept sequence is checked here.
    net_command_process(f.data(), 14, NET_CHANNEL_VISCA_OVER_IP, udp.camera, 1, 1, &udp.client_addr);
    uint8_t seq[4];
    get_visca_over_ip_seq(seq);
    EXPECT_EQ(to_hex(bytes_t(seq, seq + 4)), "00 00 12 34");
}

} // namespace
