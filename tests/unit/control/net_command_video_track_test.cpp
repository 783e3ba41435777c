// The video power, output, format and freeze handlers and the tracking handlers of the
// network table: frames in, answers to the client, bytes on the controllers' lines, flag
// files, /data/track.conf lines and the command journal out.
#include "config/parse_config.h"
#include "control/communication_internal.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_video.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/person_track/person_track.h"
#include "ptz/track_area.h"
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using V = std::vector<std::string>;

// The socket digit 1 in these replies follows from the index 2 that this fixture passes with its
// frames. Syntax errors carry no socket and keep 60.
const V kAckDone = {"90 41 FF", "90 51 FF"};
const V kSyntax = {"90 60 02 FF"};
const V kCannot = {"90 61 41 FF"};

// Opens a loopback receiver for datagrams the handlers send out. It returns -1 when the port
// cannot be bound, for example because another process holds it, and SetUp then stops the test.
// Close-on-exec keeps the socket out of programs started by the code under test.
int bind_udp(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class NetVideoTrackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before a frame is dispatched and removed in TearDown, so that it does not carry over
        // into other tests of the same process.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        g_media_config = media_config_t{};
        *get_track_area() = track_area_t{};
        // These modules keep their state in process-wide variables. Without the resets a test
        // would start with the standby, freeze or format state its predecessor left.
        visca_format_test_reset();
        visca_system_test_reset();
        visca_picture_test_reset();
        net_video_power_test_reset();
        track_conf_test_reset();
        set_image_reset_flag(0);
        // Bound before anything is dispatched, since a datagram sent to a port nobody listens on
        // is lost. Port 6790 gets configuration lines as text, port 8791 gets the notices for the
        // tracker as frames.
        sync_fd = bind_udp(6790);
        tracker_fd = bind_udp(8791);
        ASSERT_GE(sync_fd, 0);
        ASSERT_GE(tracker_fd, 0);
    }
    void TearDown() override
    {
        // The ports are fixed, so they must be free again before the next test's SetUp binds them.
        close(sync_fd);
        close(tracker_fd);
        g_media_config = media_config_t{};
        visca_format_test_reset();
        visca_system_test_reset();
        visca_picture_test_reset();
        net_video_power_test_reset();
        unsetenv("KRV_DELAY_SCALE");
    }
    // The microcontroller's start-up finished, as its finish message leaves it.
    void arm_finished()
    {
        uint8_t finish[5] = {0x81, 0x0A, 0x11, 0xAA, 0xFF};
        visca_arm_finish_init_cmd_func(finish, 0, 0);
        ASSERT_EQ(get_arm_finish_init_flag(), 1);
        // Both lines are read once to drop what the finish message caused, so that later checks
        // see only the bytes of the frames they send.
        lines.mcu_text();
        lines.usb_text();
    }
    V dispatch(const std::string &frame_hex, int wait_ms = 60)
    {
        bytes_t f = hex(frame_hex);
        // Taken before the padding; afterwards the size would be 512 for every frame.
        int length = (int)f.size();
        f.resize(512);
        f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, 1, 2, &udp.client_addr);
        return answers(wait_ms);
    }
    // Kept apart from dispatch() for replies that come later than the frame, as with the freeze
    // command, and for checking that none came.
    V answers(int wait_ms = 60)
    {
        V got;
        for (const bytes_t &b : receive_all(udp.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    V received(int fd, bool text)
    {
        V got;
        // Text is cut at the first zero byte. strnlen is bounded by the datagram's size, so a text
        // without a terminator is not read past its end.
        for (const bytes_t &b : receive_all(fd, 20))
            got.push_back(text ? std::string((const char *)b.data(), strnlen((const char *)b.data(), b.size()))
                               : to_hex(b));
        return got;
    }
    std::string file(const std::string &device_path) { return krv_read_file(root.path(device_path)); }
    bool exists(const std::string &device_path) { return krv_file_exists(root.path(device_path)); }
    std::string syslog() { return file("/sim/syslog.log"); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
    int sync_fd = -1;
    int tracker_fd = -1;
};

// ---------------------------------------------------------------- power

TEST_F(NetVideoTrackTest, PowerFramesBeforeTheMicrocontrollerFinishedAreRefusedUnsent)
{
    // arm_finished() is deliberately not called here. The refusal has to come before the frame is
    // forwarded and before the standby flag file is made.
    EXPECT_EQ(dispatch("81 01 04 00 03 FF"), kCannot);
    EXPECT_TRUE(logged("arm don't init finish,return CAN_NOT_EXECUTABLE"));
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_FALSE(exists("/dev/standby_all_off_flag"));
}

TEST_F(NetVideoTrackTest, StandbyOnAnHdmiCameraAndBack)
{
    arm_finished();
    // With 1 here, standby also makes krv_standby_flag and writes a register through devmem. The
    // SDI test below sets 0 and expects neither.
    g_media_config.gConfig_show_flag = 1;
    // The rows run in order on one camera, each starting from the state the previous one left.
    // Power commands are forwarded before they are judged: even the invalid value 05 and the
    // refused repeats show up on the microcontroller's line, while inquiries do not.
    struct case_t {
        const char *frame;
        V replies;
        const char *mcu; // what reached the microcontroller's line
    } cases[] = {
        {"81 01 04 00 05 FF", kSyntax, "81 01 04 00 05 FF"},
        {"81 01 04 00 02 FF", kCannot, "81 01 04 00 02 FF"}, // already on
        {"81 09 04 00 FF", {"90 50 02 FF"}, ""},
        {"81 01 04 00 03 FF", kAckDone, "81 01 04 00 03 FF"},
        {"81 09 04 00 FF", {"90 60 41 FF"}, ""},             // standby: only the power frame runs
        {"81 09 04 47 FF", {"90 60 41 FF"}, ""},             // (an inquiry's error: no socket)
        {"81 01 04 00 03 FF", kCannot, "81 01 04 00 03 FF"}, // again: forwarded and refused
        {"81 01 04 00 02 FF", kAckDone, "81 01 04 00 02 FF"},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        // Reading empties the line, so an empty expectation means this very frame sent nothing.
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
    }
    EXPECT_EQ(get_video_on_state(), 0); // leaving standby is the serial power-on's work
    EXPECT_TRUE(exists("/dev/standby_all_off_flag"));
    EXPECT_TRUE(exists("/dev/krv_standby_flag"));
    std::string journal = file("/sim/cmd.log");
    EXPECT_NE(journal.find("killall -9 vin_check.sh"), std::string::npos) << journal;
    EXPECT_NE(journal.find("killall -9 /home/autofocus"), std::string::npos) << journal;
    EXPECT_NE(journal.find("devmem 0xed080010 32 0x18840ff0"), std::string::npos) << journal;
    // The second search starts one character behind the first hit. Finding nothing shows that the
    // repeated standby frame did not write the register again.
    EXPECT_EQ(journal.find("0x18840ff0", journal.find("0x18840ff0") + 1), std::string::npos) << "written once";
    EXPECT_NE(lines.usb_text().find("81 01 04 00 03 FF"), std::string::npos); // USB side told: disconnected
    EXPECT_TRUE(logged("warning: video off again"));
}

TEST_F(NetVideoTrackTest, StandbyOnAnSdiCameraWritesNoHdmiRegister)
{
    arm_finished();
    g_media_config.gConfig_show_flag = 0;
    EXPECT_EQ(dispatch("81 01 04 00 03 FF"), kAckDone);
    EXPECT_TRUE(exists("/dev/standby_all_off_flag"));
    EXPECT_FALSE(exists("/dev/krv_standby_flag"));
    EXPECT_EQ(file("/sim/cmd.log").find("devmem"), std::string::npos);
}

TEST_F(NetVideoTrackTest, WebVideoAllSwitchKeepsItsFlagFile)
{
    arm_finished();
    // A sequence again: 02 means on and 03 off, both in the command's low digit and in the query's
    // answer. A switch to the state already in force is refused and must leave the flag file as it
    // was.
    struct case_t {
        const char *frame;
        V replies;
        bool flag;
    } cases[] = {
        {"81 09 04 00 A0 FF", {"90 50 02 FF"}, false},
        {"81 01 04 00 A2 FF", kCannot, false},
        {"81 01 04 00 A3 FF", kAckDone, true},
        {"81 09 04 00 A0 FF", {"90 50 03 FF"}, true},
        {"81 01 04 00 A3 FF", kCannot, true},
        {"81 01 04 00 A2 FF", kAckDone, false},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(exists("/dev/web_video_all_off_flag"), c.flag) << c.frame;
    }
    EXPECT_EQ(get_web_video_all_state(), 1);
}

// ---------------------------------------------------------------- inquiries and format frames

TEST_F(NetVideoTrackTest, InquiriesAndFormatFrames)
{
    // The output query translates this setting: 2 answers 12 (both outputs), 1 answers 00, 0
    // answers 01, and an unknown value such as 5 answers FF.
    g_media_config.gConfig_hdmi_sdi = 2;
    struct case_t {
        const char *frame;
        V replies;
        const char *mcu;
    } cases[] = {
        {"81 0B 11 70 FF", {"90 50 12 FF"}, ""},
        {"81 09 04 AB FF", {"90 50 03 FF"}, ""},
        {"81 09 04 24 72 FF", {"90 50 FF FF"}, ""},
        {"81 AB 09 00 00 00 00 FF", {"90 50 01 FF"}, ""},
        {"81 09 06 68 FF", {"90 50 04 FF"}, "90 50 04 FF"},
        {"81 0B 01 04 0D 00 FF", kAckDone, ""},
        {"81 0B 01 04 0D 01 FF", kAckDone, ""},
        {"81 0B 01 04 0D 02 FF", kSyntax, ""},
        {"81 0A 02 04 07 FF", kAckDone, "81 0A 02 04 07 FF"},
        {"81 01 04 A3 06 FF", kAckDone, "81 01 04 A3 06 FF"},
        {"81 01 04 24 72 06 00 FF", kCannot, ""},
        {"81 01 04 24 72 01 10 FF", kCannot, ""},
        {"81 0A 11 70 07 FF", kAckDone, ""}, // no such output: nothing changes
        {"81 0A 11 70 12 FF", kCannot, ""},  // both already
    };
    // The rows that select an output name either an unknown one or the one in force. A real change
    // would end the process, so those are tested separately as exit tests.
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
    }
    // The presence of this file alone changes the answer to the same inquiry from 04 to 06.
    krv_write_file(root.path("/dev/test_imx678mipi"), "");
    EXPECT_EQ(dispatch("81 09 06 68 FF"), V{"90 50 06 FF"});
    g_media_config.gConfig_hdmi_sdi = 1;
    EXPECT_EQ(dispatch("81 0B 11 70 FF"), V{"90 50 00 FF"});
    // Selecting the output already in use is refused, so nothing is rewritten and no reboot
    // follows.
    EXPECT_EQ(dispatch("81 0A 11 70 00 FF"), kCannot);
    g_media_config.gConfig_hdmi_sdi = 0;
    EXPECT_EQ(dispatch("81 0B 11 70 FF"), V{"90 50 01 FF"});
    EXPECT_EQ(dispatch("81 0A 11 70 01 FF"), kCannot);
    g_media_config.gConfig_hdmi_sdi = 5;
    EXPECT_EQ(dispatch("81 0B 11 70 FF"), V{"90 50 FF FF"});
    EXPECT_TRUE(logged("vo is SDI,don't need change"));
}

TEST_F(NetVideoTrackTest, H264QpRangeIsCappedAndOrdered)
{
    // Each limit comes as two low nibbles, high one first: 03 0A is 0x3A = 58 for the minimum and
    // 01 04 is 0x14 = 20 for the maximum. The minimum is capped at 51 first, then the maximum is
    // lifted to it.
    uint8_t main_frame[12] = {0x81, 0x0A, 0x01, 0x04, 0x20, 0, 0, 0x03, 0x0A, 0x01, 0x04, 0xFF};
    EXPECT_EQ(net_visca_h264Qp_set_func(main_frame, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_TRUE(logged("h264 qp stream 0 min 51 max 51")); // 58 capped; 20 raised to the minimum
    // 01 04 gives 20 and 02 08 gives 40, which are in range and in order, so they pass unchanged.
    uint8_t sub_frame[12] = {0x81, 0x0A, 0x01, 0x06, 0x20, 0, 0, 0x01, 0x04, 0x02, 0x08, 0xFF};
    EXPECT_EQ(visca_h264Qp_parent_set_func(sub_frame, nullptr), VISCA_REPLY_ACK_COMPLETION);
    EXPECT_TRUE(logged("h264 qp stream 1 min 20 max 40"));
    // The fourth byte selects the stream; 06 was accepted as stream 1 above, and 05 belongs to
    // none.
    sub_frame[3] = 0x05;
    EXPECT_EQ(visca_h264Qp_parent_set_func(sub_frame, nullptr), VISCA_REPLY_SYNTAX_ERROR);
}

// The encoders stopped and the pipeline brought up in its full plan; the answer comes after it,
// whatever the bring-up gave (here, without a video device, it fails).
TEST_F(NetVideoTrackTest, EncodeFullAnswersAfterTheBringUp)
{
    // The reply follows the bring-up, so this waits much longer than the default 60 ms.
    EXPECT_EQ(dispatch("81 01 05 00 FF", 500), kAckDone);
    EXPECT_TRUE(logged("get cmd,it will set encode full"));
    EXPECT_TRUE(logged("krv_int_avi"));
}

// ---------------------------------------------------------------- outputs and reboots

TEST_F(NetVideoTrackTest, OutputSelectionEditsTheFactoryCopyAndTheTrackerLineThenReboots)
{
    // The lines before and after hdmi_sdi are there to show that the edit replaces one value and
    // leaves its neighbours alone.
    krv_write_file(root.path("/home/conf_backup/video.conf"), "size_1 = \"PIC_1080P\"\nhdmi_sdi = \"1\"\nfps_1 = \"30\"\n");
    krv_write_file(root.path("/home/vin_check.sh"),
                   "#!/bin/sh\ncd /home\n./krv_person_track 21259 1 2 > /dev/null &\necho done\n");
    g_media_config.gConfig_hdmi_sdi = 1;
    // The dispatch ends the process, so it runs in a child. Its files, datagrams and serial bytes
    // remain visible to this process, but its memory does not: gConfig_hdmi_sdi is still 1 here
    // when the next frame is sent.
    EXPECT_EXIT(dispatch("81 0A 11 70 12 FF", 0), testing::ExitedWithCode(0), "");
    EXPECT_EQ(file("/home/conf_backup/video.conf"), "size_1 = \"PIC_1080P\"\nhdmi_sdi = \"2\"\nfps_1 = \"30\"\n");
    // For both outputs the tracker's last two arguments change from 1 2 to 0 3, while the port
    // argument and the redirection stay.
    EXPECT_EQ(file("/home/vin_check.sh"), "#!/bin/sh\ncd /home\n./krv_person_track 21259 0 3 > /dev/null &\necho done\n");
    EXPECT_NE(lines.mcu_text().find("81 0A 11 70 12 FF"), std::string::npos);
    EXPECT_EQ(received(sync_fd, true), V{"hdmi_sdi = \"2\""});
    EXPECT_NE(file("/sim/cmd.log").find("reboot -f"), std::string::npos);
    // The process exits without answering, so a client cannot wait for a completion of this
    // command.
    EXPECT_EQ(answers(0), V{});

    // SDI only: the factory copy stays, the tracker gets 0 2.
    EXPECT_EXIT(dispatch("81 0A 11 70 01 FF", 0), testing::ExitedWithCode(0), "");
    EXPECT_EQ(file("/home/conf_backup/video.conf"), "size_1 = \"PIC_1080P\"\nhdmi_sdi = \"2\"\nfps_1 = \"30\"\n");
    EXPECT_EQ(file("/home/vin_check.sh"), "#!/bin/sh\ncd /home\n./krv_person_track 21259 0 2 > /dev/null &\necho done\n");
    // The running side is told 0 although the factory copy still says 2, so the two can differ
    // after an SDI-only selection.
    EXPECT_EQ(received(sync_fd, true), V{"hdmi_sdi = \"0\""});
}

TEST_F(NetVideoTrackTest, TrackerArgumentsChangeOnlyOnTheTrackerLine)
{
    // The result is 0 when the two arguments were found and replaced, else -1 with the file
    // unchanged. Spacing is preserved, as the double blanks in the second row show. Both arguments
    // must be single digits: 12 3 is left alone, and so is a line that lacks the second one.
    struct case_t {
        const char *before;
        int output;
        int result;
        const char *after;
    } cases[] = {
        {"/home/krv_person_track 21259 1 3 >/dev/null &\n", 2, 0, "/home/krv_person_track 21259 0 2 >/dev/null &\n"},
        {"krv_person_track 21259  0  2 > /dev/null &", 3, 0, "krv_person_track 21259  0  3 > /dev/null &"},
        {"other 21259 1 3 &\n", 2, -1, "other 21259 1 3 &\n"},
        {"krv_person_track 21259 12 3 &\n", 2, -1, "krv_person_track 21259 12 3 &\n"},
        {"krv_person_track 21259 1\n", 2, -1, "krv_person_track 21259 1\n"},
    };
    for (const case_t &c : cases) {
        krv_write_file(root.path("/home/vin_check.sh"), c.before);
        EXPECT_EQ(set_person_track_output_arg(c.output), c.result) << c.before;
        EXPECT_EQ(file("/home/vin_check.sh"), c.after) << c.before;
    }
    // A missing script gives the same -1 as a script without a matching line.
    unlink(root.path("/home/vin_check.sh").c_str());
    EXPECT_EQ(set_person_track_output_arg(2), -1);
}

TEST_F(NetVideoTrackTest, FormatChangeWithSyncReboots)
{
    // Also run in a child, because a changed format ends in a reboot. The log and the command
    // journal are files, so the parent can read what the child wrote.
    EXPECT_EXIT(dispatch("81 01 04 24 72 01 04 FF", 0), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(logged("get cmd: Video format, format:1"));
    EXPECT_TRUE(logged("reboot for changing video format"));
    EXPECT_NE(file("/sim/cmd.log").find("reboot -f"), std::string::npos);
}

TEST_F(NetVideoTrackTest, HdmiDviSwitch)
{
    // To HDMI without the DVI flag: nothing to do, no reply, nothing sent.
    EXPECT_EQ(dispatch("81 01 04 AB 02 FF"), V{});
    EXPECT_EQ(lines.mcu_text(), "");
    // To DVI while an image reset runs: the flags and the lines change, the restart is skipped.
    set_image_reset_flag(1);
    // The reset flag blocks only the video restart, which lets the rest of the switch run here.
    // Neither direction of this command sends a network reply, so the effects are checked through
    // files, mode and lines.
    EXPECT_EQ(dispatch("81 01 04 AB 03 FF"), V{});
    EXPECT_TRUE(exists("/data/krv_dvi_flag"));
    EXPECT_TRUE(exists("/data/krv_dvi_init_flag"));
    EXPECT_EQ(get_hdmi_dvi_mode(), 0);
    // Two frames go out: the switch itself, then 81 01 04 A5 10 FF, the frame that the network
    // table maps to the settings save. The USB side gets only the first.
    EXPECT_EQ(lines.mcu_text(), "81 01 04 AB 03 FF 81 01 04 A5 10 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 AB 03 FF");
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    EXPECT_EQ(dispatch("81 01 04 AB 03 FF"), V{}); // DVI already
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(dispatch("81 01 04 AB 02 FF"), V{});
    EXPECT_FALSE(exists("/data/krv_dvi_flag"));
    EXPECT_FALSE(exists("/data/krv_dvi_init_flag"));
    // Mode 1 is HDMI and 0 is DVI, the reverse of what the flag file's presence might suggest.
    EXPECT_EQ(get_hdmi_dvi_mode(), 1);
    EXPECT_EQ(dispatch("81 09 04 AB FF"), V{"90 50 02 FF"});
    // A 4K 50/60 format locks DVI out: the init flag is made, the mode stays HDMI.
    set_hdmi_dvi_lock_flag(1);
    EXPECT_EQ(dispatch("81 01 04 AB 03 FF"), V{});
    EXPECT_FALSE(exists("/data/krv_dvi_flag"));
    EXPECT_TRUE(exists("/data/krv_dvi_init_flag"));
    EXPECT_EQ(get_hdmi_dvi_mode(), 1);
}

// ---------------------------------------------------------------- freeze

TEST_F(NetVideoTrackTest, FreezeWaitsForTheMicrocontrollersAnswer)
{
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION), -1); // no slot yet
    EXPECT_TRUE(logged("warning: not init"));
    EXPECT_EQ(dispatch("81 01 04 62 05 FF"), kCannot);
    EXPECT_EQ(dispatch("81 01 04 62 03 FF"), kAckDone); // live already: at once, not asked
    EXPECT_EQ(lines.mcu_text(), "");

    // The deferred path: the handler forwards the frame, remembers who asked and stays silent. The
    // reply goes out only when arm_send_freeze_to_net_func() is called with the microcontroller's
    // result.
    EXPECT_EQ(dispatch("81 01 04 62 02 FF"), V{});
    EXPECT_EQ(lines.mcu_text(), "81 01 04 62 02 FF");
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION), 0);
    EXPECT_EQ(answers(), kAckDone);
    // Answering clears the pending request, so a second result has no receiver and returns -1
    // instead of sending the client a duplicate.
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION), -1); // answered once
    EXPECT_TRUE(logged("warning: not net query IR addr, flag=0"));
    EXPECT_EQ(answers(20), V{});

    // A newer request takes the slot; a refusal reaches it as "cannot execute".
    EXPECT_EQ(dispatch("81 01 04 62 02 FF"), V{});
    // The return value 0 says that a request was pending, even though the result passed on is a
    // refusal.
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_NOT_EXECUTABLE), 0);
    EXPECT_EQ(answers(), kCannot);
}

// The saved requester keeps its TCP client's generation: a late answer never reaches the next
// client that got the same descriptor number.
TEST_F(NetVideoTrackTest, LateFreezeAnswerReachesOnlyTheTcpClientThatAsked)
{
    // A connected socket pair plays the TCP connection: element 0 is the camera's end and is
    // registered as a client, element 1 is what the remote client reads.
    int a[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    int slot = tcp_client_add(a[0]);
    ASSERT_GE(slot, 0);
    bytes_t frame = hex("81 01 04 62 02 FF");
    frame.resize(512);
    // TCP replies go to the descriptor, so there is no peer address. The generation is passed
    // along to tell this client from a later one with the same descriptor number.
    net_command_process(frame.data(), 6, NET_CHANNEL_TCP, a[0], 1, 2, nullptr, tcp_client_generation(slot));
    EXPECT_EQ(lines.mcu_text(), "81 01 04 62 02 FF");
    EXPECT_TRUE(receive_stream(a[1], 20).empty());
    // Closing while the freeze request is still pending creates the case under test. It also frees
    // the camera's descriptor number, and the next socketpair() takes the lowest free one.
    tcp_client_close(slot);
    close(a[1]);

    int b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    int slot2 = tcp_client_add(b[0]);
    ASSERT_GE(slot2, 0);
    ASSERT_EQ(b[0], a[0]) << "the descriptor number was not reused; the check below would prove nothing";
    // The result is 0 because a request was pending, although the client is gone and nothing is
    // delivered. Callers cannot take 0 as proof of delivery.
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION), 0);
    EXPECT_TRUE(receive_stream(b[1], 50).empty());

    // A request of the new client is answered to it.
    frame = hex("81 01 04 62 02 FF");
    frame.resize(512);
    net_command_process(frame.data(), 6, NET_CHANNEL_TCP, b[0], 1, 2, nullptr, tcp_client_generation(slot2));
    EXPECT_EQ(arm_send_freeze_to_net_func(VISCA_REPLY_ACK_COMPLETION), 0);
    // A stream has no message boundaries, so acknowledgement and completion are compared as one
    // string, not as two entries as with UDP.
    EXPECT_EQ(to_hex(receive_stream(b[1])), "90 41 FF 90 51 FF");
    tcp_client_close(slot2);
    close(b[1]);
}

// ---------------------------------------------------------------- tracking

const char kTrackConf[] = "common.track = \"0\"\n"
                          "common.track_mode = \"tracking\"\n"
                          "common.debug_mode = \"2\"\n"
                          "common.osd_mode = \"0\"\n"
                          "common.algorithm_mode = \"no_stream\"\n"
                          "tracking.area.enable = \"0\"\n"
                          "tracking.auto_zoom = \"1\"\n"
                          "tracking.auto_tilt = \"1\"\n"
                          "tracking.return_preset_time = \"5\"\n"
                          "tracking.body_mode = \"0\"\n"
                          "tracking.body_thresh = \"141\"\n"
                          "tracking.preset = \"-1\"\n"
                          "tracking.stop_direction = \"median\"\n"
                          "tracking.speed = \"1.0\"\n"
                          "tracking.stop_direction_thresh = \"200\"\n"
                          "tracking.top_control_thresh = \"100\"\n"
                          "region.preset = \"187\"\n"
                          "hybrid.preset = \"193\"\n";

class NetTrackTest : public NetVideoTrackTest
{
protected:
    void SetUp() override
    {
        // The base part runs first so that the tracking state is reset before this file appears.
        NetVideoTrackTest::SetUp();
        krv_write_file(root.path("/data/track.conf"), kTrackConf);
    }
    // The value of a key in /data/track.conf, or "?" when the line is missing.
    std::string value(const std::string &key)
    {
        std::string text = file("/data/track.conf");
        std::string head = key + " = \"";
        size_t at = text.find(head);
        // The hit must stand at the start of a line, or a key that is the tail of a longer one
        // would be taken for it. The head includes the equals sign and quote, so common.track does
        // not match common.track_mode.
        if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
            return "?";
        at += head.size();
        return text.substr(at, text.find('"', at) - at);
    }
};

TEST_F(NetTrackTest, FeatureFramesWriteTheirLinesAndReload)
{
    // Values carry over from row to row, and a refused frame's row names the value that must have
    // survived. 0xB4 stores 180 while 0x31 = 49 is refused. The body threshold comes as four
    // nibbles: 00 01 02 02 is 0x122 = 290 and accepted, 00 01 02 0C is 0x12C = 300 and refused.
    // Level 3 had set body_mode to 1 and the threshold to 80 before that.
    struct case_t {
        const char *frame;
        V replies;
        const char *key;
        const char *value;
    } cases[] = {
        {"81 0A 0F 01 02 00 FF", kAckDone, "tracking.auto_zoom", "0"},
        {"81 0A 0F 01 03 00 FF", kAckDone, "tracking.auto_tilt", "0"},
        {"81 0A 0F 01 03 02 FF", kSyntax, "tracking.auto_tilt", "0"},
        {"81 0A 0F 01 04 0F FF", kAckDone, "tracking.return_preset_time", "15"},
        {"81 0A 0F 01 04 04 FF", kSyntax, "tracking.return_preset_time", "15"},
        {"81 0A 0F 01 05 03 FF", kSyntax, "tracking.speed", "1.0"},
        {"81 0A 0F 01 06 B4 FF", kAckDone, "tracking.top_control_thresh", "180"},
        {"81 0A 0F 01 06 31 FF", kSyntax, "tracking.top_control_thresh", "180"},
        {"81 0A 0F 01 07 00 FF", kAckDone, "tracking.stop_direction", "left"},
        {"81 0A 0F 01 07 03 FF", kSyntax, "tracking.stop_direction", "left"},
        {"81 0A 0F 01 01 00 FF", kSyntax, "tracking.body_mode", "0"},
        {"81 0A 0F 01 08 00 FF", kSyntax, "tracking.body_mode", "0"},
        {"81 0A 0F 01 00 01 FF", kAckDone, "tracking.body_thresh", "141"},
        {"81 0A 0F 01 00 03 FF", kAckDone, "tracking.body_mode", "1"},
        {"81 0A 0F 01 00 04 FF", kSyntax, "tracking.body_mode", "1"},
        {"81 0A 0F 01 08 00 01 02 0C FF", kSyntax, "tracking.body_thresh", "80"}, // 300
        {"81 0A 0F 01 09 00 01 02 02 FF", kSyntax, "tracking.body_thresh", "80"},
        {"81 0A 0F 01 08 00 01 02 02 FF", kAckDone, "tracking.body_thresh", "290"},
        {"81 0A 0F 01 0C 00 FF", kAckDone, "tracking.body_thresh", "290"}, // nothing written
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(value(c.key), c.value) << c.frame;
    }
    EXPECT_EQ(value("tracking.body_mode"), "1");
    // Every accepted frame reloaded the file: its body level went to the microcontroller.
    EXPECT_NE(lines.mcu_text().find("81 0A 0F 01 00 03 FF"), std::string::npos); // body mode 1: level 3
}

TEST_F(NetTrackTest, PresetSetupOverlayDebugAndPresetCalls)
{
    // A cleared preset is stored as -1 in the file but read back as 255. For the region preset
    // 0xBA = 186 is accepted and 0xBE = 190 refused. The frame 81 0A 04 3F 02 07 01 02 03 FF is
    // forwarded with 0A replaced by 01 and with 07 and 03 exchanged.
    struct case_t {
        const char *frame;
        V replies;
        const char *key;
        const char *value;
        int def_preset; // -1: not checked
        const char *mcu;
    } cases[] = {
        {"81 0A 04 3F 02 00 01 00 FF", kAckDone, "tracking.preset", "1", 1, ""},
        {"81 0A 04 3F 02 00 05 02 FF", kAckDone, "tracking.preset", "-1", 255, ""},
        {"81 0A 04 3F 02 00 01 01 FF", kSyntax, "tracking.preset", "-1", 255, ""},
        {"81 0A 04 3F 02 00 00 03 01 00 FF", kAckDone, "tracking.preset", "1", 1, ""},
        {"81 0A 04 3F 02 00 00 04 BA 00 FF", kAckDone, "region.preset", "186", 186, ""},
        {"81 0A 04 3F 02 00 00 04 BE 00 FF", kSyntax, "region.preset", "186", 186, ""},
        {"81 0A 04 3F 02 00 00 04 BB 01 FF", kSyntax, "region.preset", "186", 186, ""},
        {"81 0A 04 3F 02 00 00 05 01 00 FF", kSyntax, "region.preset", "186", 186, ""},
        {"81 0A 04 16 01 FF", kAckDone, "common.osd_mode", "1", -1, ""},
        {"81 0A 04 16 02 FF", kSyntax, "common.osd_mode", "1", -1, ""},
        {"81 0A 11 56 03 FF", kAckDone, "common.debug_mode", "3", -1, ""},
        {"81 0A 04 3F 02 07 01 02 03 FF", kAckDone, "common.debug_mode", "3", -1, "81 01 04 3F 02 03 01 02 07 FF"},
        {"81 01 04 3F 02 00 05 FF", kAckDone, "common.debug_mode", "3", -1, "81 01 04 3F 02 00 05 FF"},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(value(c.key), c.value) << c.frame;
        if (c.def_preset >= 0) {
            EXPECT_EQ(get_def_preset(), c.def_preset) << c.frame;
        }
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
    }
    // The accepted frames must reach the settings in memory as well as the file, since the running
    // tracker state is read from here.
    EXPECT_EQ(get_track_area()->osd_mode, 1);
    EXPECT_EQ(get_track_area()->debug_mode, 3);
}

TEST_F(NetTrackTest, ActionFramesReturnStepAndDisarm)
{
    set_track_return_armed_flag(1);
    EXPECT_EQ(dispatch("81 01 0F 00 00 06 FF"), kAckDone);
    EXPECT_EQ(get_track_return_armed_flag(), 0);
    EXPECT_EQ(dispatch("81 01 0F 00 00 09 FF"), kAckDone);
    // Neither disarming nor action 09 sends the tracker a notice. Reading here also leaves the
    // socket empty for the return check.
    EXPECT_EQ(received(tracker_fd, false), V{});

    // Return: the start preset of the file (none stored: the head stops), then the notice.
    EXPECT_EQ(dispatch("81 01 0F 00 00 02 FF", 200), kAckDone);
    // The file's tracking.preset is -1, which becomes 255 in a byte. The steps below count from
    // there: 255 + 1 wraps to 0, and 0 - 1 wraps back to 255.
    EXPECT_EQ(get_cur_preset(), 255);
    EXPECT_EQ(get_track_return_armed_flag(), 1);
    // The tracker is sent action 03, not a copy of the 02 that came in.
    EXPECT_EQ(received(tracker_fd, false), V{"81 01 0F 00 00 03 FF"});
    EXPECT_NE(lines.mcu_text().find("81 01 06 01 00 03 03 03 03 FF"), std::string::npos);

    // Steps through the presets: +1 and -1 without the negative direction (the byte wraps).
    EXPECT_EQ(dispatch("81 01 0F 00 00 04 FF", 200), kAckDone);
    EXPECT_EQ(get_cur_preset(), 0);
    EXPECT_EQ(dispatch("81 01 0F 00 00 05 FF", 200), kAckDone);
    EXPECT_EQ(get_cur_preset(), 255);
    EXPECT_EQ(dispatch("81 01 0F 00 00 15 FF", 200), kAckDone); // p 0, q 5 (byte 5 masked): -1
    EXPECT_EQ(get_cur_preset(), 254);
    // One notice for each of the three steps; the one from the return was already read above.
    EXPECT_EQ(received(tracker_fd, false).size(), 3u);
}

TEST_F(NetTrackTest, ModeSelectionReportsTheSwitchWithTheModeInForce)
{
    EXPECT_EQ(dispatch("81 0A 01 04 1C 04 FF", 300), kAckDone);
    EXPECT_EQ(value("common.track_mode"), "region");
    // This call also empties the line, so a mode frame found further down must come from the
    // second command.
    EXPECT_NE(lines.mcu_text().find("81 0A 01 04 1C 04 FF"), std::string::npos);
    EXPECT_EQ(dispatch("81 0A 01 04 1C 82 FF", 300), kAckDone);
    EXPECT_EQ(value("common.track"), "1");
    std::string mcu = lines.mcu_text();
    size_t at = mcu.find("81 0A 01 04 1C 82 FF");
    // An assertion that stops the test, because the position found here is the starting point of
    // the next search.
    ASSERT_NE(at, std::string::npos) << mcu;
    // Turning tracking on is followed by the mode in force, 04 for region. Searching from the
    // switch frame onwards checks that order.
    EXPECT_NE(mcu.find("81 0A 01 04 1C 04 FF", at), std::string::npos) << mcu;
}

} // namespace
