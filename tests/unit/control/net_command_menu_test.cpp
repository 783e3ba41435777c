// The network OSD menu, pass-through, lens, snapshot and face-detection handlers, driven
// through the dispatcher: frames in; replies, serial-line copies, autofocus messages, files
// and log lines out.
#include "af_test_util.h"
#include "control/communication.h"
#include "control/communication_internal.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "config/parse_config.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/mcu_link.h"
#include "ptz/af_link.h"
#include "ptz/lens_control.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_return.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "snapshot_standin.h"
#include "video/mpp_hal_snap.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using V = std::vector<std::string>;

const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1
const V kAck = {"90 41 FF"};
const V kCannot = {"90 61 41 FF"};

// Feeds VISCA frames to the dispatcher from one or more simulated controllers and watches what
// comes out on each side. Answers from the microcontroller are played by calling the
// visca_..._func handlers directly, so a test decides when, and whether, an inquiry is answered.
// Reading the line texts or the autofocus messages empties them, so each check covers what
// happened since the last read.
class NetMenuTest : public ::testing::Test
{
protected:
    // The resets cover state kept outside the fixture. Inquiries go to the microcontroller one at
    // a time, so one left open by an earlier test would hold back the first inquiry of the next.
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        lens_control_reset();
        af_link_reset();
        ptz_return_list_init();
        set_track_mode_requester(nullptr);
        mcu_link_test_reset();
    }
    // Repeats the resets of SetUp because tests may end with waits or inquiries still open; both
    // calibration tests, for example, start runs they do not all finish.
    void TearDown() override
    {
        af_link_reset();
        lens_control_reset();
        ptz_return_list_init();
        set_track_mode_requester(nullptr);
        mcu_link_test_reset();
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // Dispatches a UDP frame as the processing thread does; the answers the client got.
    V dispatch(const std::string &frame_hex, int index = 2, udp_pair_t *from = nullptr)
    {
        // A second controller is a separate udp_pair_t passed as from; without one the fixture's
        // own client sends the frame and receives the replies.
        udp_pair_t &u = from ? *from : udp;
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        // The address is taken before the header is overwritten with 81. This version expects
        // VISCA headers alone; the Pelco forms are not handled here.
        int address = f[0] - 0x80;
        f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, u.camera, address, index, &u.client_addr);
        V got;
        for (const bytes_t &b : receive_all(u.client, 60))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text, log_mark) != std::string::npos; }
    // Later look-ups see only what was logged from here on.
    void mark_log() { log_mark = syslog().size(); }

    // Zero makes logged() search the whole log. A test that repeats the same log text has to call
    // mark_log() first, or an earlier line would satisfy the check.
    size_t log_mark = 0;
    KrvTestRoot root;
    udp_pair_t udp;
    af_peer_t af;
    serial_lines_t lines;
};

// Most frames go on unchanged, but some are translated: menu key 02 goes out as 10 and 03 as 06.
// Lens select adds a save frame, 81 01 04 A5 10 FF, behind its own, whereas the same save frame
// received from the network is answered and logged without being written to a line.
TEST_F(NetMenuTest, PassThroughsReachTheirLines)
{
    struct case_t {
        const char *frame;
        V replies;
        const char *mcu, *usb, *log;
    } cases[] = {
        {"81 01 06 06 02 FF", kAckDone, "81 01 06 06 10 FF", "", nullptr},
        {"81 01 06 06 10 FF", kAckDone, "81 01 06 06 10 FF", "", nullptr},
        {"81 01 06 06 06 FF", kAckDone, "81 01 06 06 06 FF", "", nullptr},
        {"81 01 06 06 03 FF", kAckDone, "81 01 06 06 06 FF", "", nullptr},
        {"81 01 06 06 04 FF", kAckDone, "81 01 06 06 04 FF", "", "get cmd: exit osd menu"},
        {"81 01 06 06 05 FF", kAckDone, "81 01 06 06 05 FF", "", nullptr},
        {"81 01 7E 01 02 00 01 FF", kAckDone, "81 01 7E 01 02 00 01 FF", "", nullptr},
        {"81 01 04 A5 10 FF", kAckDone, "", "", "get cmd: setting save"},
        {"81 01 04 A0 10 FF", kAckDone, "81 01 04 A0 10 FF", "81 01 04 A0 10 FF", nullptr},
        {"81 0A 01 04 1B 03 FF", kAckDone, "81 0A 01 04 1B 03 FF 81 01 04 A5 10 FF", "", "get cmd: lens select 3"},
        {"81 01 04 3F 02 05 10 02 FF", kAckDone, "81 01 04 3F 02 05 10 02 FF", "", nullptr},
        {"81 01 06 07 00 00 01 02 03 04 05 06 07 08 FF", kAckDone, "81 01 06 07 00 00 01 02 03 04 05 06 07 08 FF",
         "", nullptr},
        {"81 01 06 07 01 01 07 0F 0F 0F 07 0F 0F 0F FF", kAckDone, "81 01 06 07 01 01 07 0F 0F 0F 07 0F 0F 0F FF",
         "", nullptr},
        {"81 0A 11 33 02 FF", kAckDone, "81 0A 11 33 02 FF", "", nullptr},
        {"81 0A 01 0B 01 FF", kAckDone, "81 0A 01 0B 01 FF", "", "Enter with switch 1"},
        {"81 01 06 08 02 FF", kAckDone, "81 01 06 08 02 FF", "81 01 06 08 02 FF",
         "get cmd: net_visca_infrared_control value: 2"},
        {"81 0A 02 02 01 FF", kAckDone, "81 0A 02 02 01 FF", "", nullptr},
        {"81 0A 04 01 02 FF", kAckDone, "", "", "get cmd: net_visca_tracking_control_cmd"},
        {"81 0B 04 1B FF", V{"90 50 FF FF"}, "", "", nullptr},
        // The booth: mode 5 is neither photos nor videos, so no series starts.
        {"81 0A 11 38 01 01 01 05 01 FF", kAckDone, "", "", "leave, ret=0"},
        // Face detection: relayed to both lines, nothing answered.
        {"81 50 0A 03 FF", V{}, "90 50 0A 03 FF", "90 50 0A 03 FF", "get cmd: net_visca_recv_face_num"},
        {"81 0A 0B 02 FF", V{}, "81 0A 0B 02 FF", "81 0A 0B 02 FF", "get cmd: net_visca_response_facedetect"},
        {"81 0A 0B 03 FF", V{}, "81 0A 0B 03 FF", "81 0A 0B 03 FF", "get cmd: net_visca_stop_facedetect"},
        {"81 0A 0B 01 01 02 03 04 FF", V{}, "", "", "get cmd:  net_visca_overlay_image_cmd"},
    };
    // Both lines are read for each row even where nothing is expected, so an unwanted copy fails
    // at the row that caused it.
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.usb) << c.frame;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.frame;
        }
    }
}

// The rows sit on both sides of each limit. The single speed may be 01 to 18 hex, that is 1 to 24;
// in the longer frame the first value may be 0 to 0x64 (100) and the other two 1 to 5. A value
// outside is refused and must reach neither line.
TEST_F(NetMenuTest, PresetSpeedsAreCheckedBeforeTheyAreForwarded)
{
    struct case_t {
        const char *frame;
        bool forwarded;
    } cases[] = {
        {"81 01 06 01 00 FF", false},
        {"81 01 06 01 19 FF", false},
        {"81 01 06 01 FF FF", false},
        {"81 01 06 01 01 FF", true},
        {"81 01 06 01 18 FF", true},
        {"81 0A 11 22 64 05 05 FF", true},
        {"81 0A 11 22 00 01 01 FF", true},
        {"81 0A 11 22 65 01 01 FF", false},
        {"81 0A 11 22 10 00 01 FF", false},
        {"81 0A 11 22 10 01 00 FF", false},
        {"81 0A 11 22 10 06 01 FF", false},
        {"81 0A 11 22 10 01 06 FF", false},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.forwarded ? kAckDone : kCannot) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.forwarded ? c.frame : "") << c.frame;
        EXPECT_EQ(lines.usb_text(), c.forwarded ? c.frame : "") << c.frame;
    }
}

// Neither dispatch gets a reply, because the answer has to come from the microcontroller. Each
// answer is matched to the inquiry that has waited longest, not to whoever asked last.
TEST_F(NetMenuTest, PresetSpeedAnswersGoToTheOldestRequester)
{
    udp_pair_t second;
    EXPECT_EQ(dispatch("81 09 11 19 FF"), V{});
    EXPECT_EQ(dispatch("81 09 11 19 FF", 2, &second), V{});
    EXPECT_EQ(lines.mcu_text(), "81 09 11 19 FF"); // one at a time on the line

    uint8_t answer[] = {0x81, 0x09, 0x11, 0x19, 0x10, 0x03, 0x04, 0xFF};
    // The three bytes after the echoed inquiry, 10 03 04, are put between 90 50 and FF in the
    // client's reply.
    visca_preset_speed_query_func(answer, sizeof answer, 1);
    auto first = receive_all(udp.client, 100);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(to_hex(first[0]), "90 50 10 03 04 FF");
    EXPECT_TRUE(receive_all(second.client, 20).empty());

    // A different first value tells the second answer from a repeat of the first.
    answer[4] = 0x11;
    visca_preset_speed_query_func(answer, sizeof answer, 1);
    auto later = receive_all(second.client, 100);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(to_hex(later[0]), "90 50 11 03 04 FF");
    // With both inquiries answered the link must be idle, or it would hold back later ones.
    EXPECT_FALSE(mcu_inquiry_pending());
}

// Inquiries the microcontroller leaves unanswered get the inquiry's error (no socket number)
// 0.5 s after they came, also the one still waiting its turn; an answer that comes after that
// is nobody's.
TEST_F(NetMenuTest, UnansweredInquiriesGetTheInquiryErrorAndALateAnswerIsNobodys)
{
    udp_pair_t second;
    // Taken before the first dispatch, so asked plus 400 ms is less than 0.5 s after either
    // inquiry came.
    const long long asked = monotonic_us();
    EXPECT_EQ(dispatch("81 09 11 19 FF"), V{});
    EXPECT_EQ(dispatch("81 09 11 19 FF", 2, &second), V{});
    // mcu_link_watch is given the time to judge by, so the test need not sleep. On a slow machine
    // the dispatches may already have used up the 400 ms; the early check is then skipped, since
    // it would step back in time.
    if (monotonic_us() < asked + 400 * 1000) {
        mcu_link_watch(asked + 400 * 1000);
        EXPECT_TRUE(receive_all(udp.client, 20).empty());
    }
    // 700 ms from now is past the limit for both inquiries, including the one that was never
    // written to the line.
    mcu_link_watch(monotonic_us() + 700 * 1000);
    for (udp_pair_t *u : {&udp, &second}) {
        auto got = receive_all(u->client, 100);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(to_hex(got[0]), "90 60 41 FF");
    }
    // Both inquiries are closed by now, so this answer has no requester and neither client may
    // receive it.
    uint8_t answer[] = {0x81, 0x09, 0x11, 0x19, 0x10, 0x03, 0x04, 0xFF};
    visca_preset_speed_query_func(answer, sizeof answer, 1);
    EXPECT_TRUE(receive_all(udp.client, 50).empty());
    EXPECT_TRUE(receive_all(second.client, 50).empty());
}

// An address that keeps many inquiries waiting is served after one that asks at a usual pace.
TEST_F(NetMenuTest, TheAddressWithTheFewestInquiriesWaitingIsServedFirst)
{
    udp_pair_t other;
    // The first of the three goes out to the microcontroller at once; the other two wait behind
    // it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dispatch("81 09 11 20 FF"), V{});
    net_reply_content_t outsider = other.content();
    outsider.addr.sin_addr.s_addr = htonl(0x7F000009); // 127.0.0.9: another address, nobody reads
    uint8_t inquiry[5] = {0x81, 0x09, 0x11, 0x20, 0xFF};
    // The handler is called directly because the reply address was changed by hand; dispatch()
    // would use the client's real address.
    EXPECT_EQ(net_visca_query_ptz_track_mode_func(inquiry, &outsider), 0);
    uint8_t answer[] = {0x81, 0x0A, 0x11, 0x13, 0x01, 0xFF};
    visca_track_mode_return_func(answer, sizeof answer, 1); // the first one, outstanding
    EXPECT_EQ(receive_all(udp.client, 100).size(), 1u);
    answer[4] = 0x02;
    // The outsider has one inquiry waiting and the first controller two, so this answer belongs to
    // the outsider although it asked last. The check is that the first controller receives
    // nothing.
    visca_track_mode_return_func(answer, sizeof answer, 1); // the other address's comes next
    EXPECT_TRUE(receive_all(udp.client, 50).empty());
}

// Two controllers ask: one inquiry at a time goes to the microcontroller, and each answer goes
// to the controller whose inquiry it answers.
TEST_F(NetMenuTest, TrackModeAnswersGoToEachRequesterInTurn)
{
    udp_pair_t second;
    EXPECT_EQ(dispatch("81 09 11 20 FF"), V{});
    EXPECT_EQ(dispatch("81 09 11 20 FF", 2, &second), V{});
    EXPECT_EQ(lines.mcu_text(), "81 09 11 20 FF");
    uint8_t answer[] = {0x81, 0x09, 0x11, 0x20, 0x02, 0xFF};
    visca_track_mode_return_func(answer, sizeof answer, 1);
    auto first = receive_all(udp.client, 100);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(to_hex(first[0]), "90 50 02 FF");
    EXPECT_TRUE(receive_all(second.client, 20).empty());
    // The line was emptied by the read above, so this is the second controller's inquiry, sent
    // once the first had its answer.
    EXPECT_EQ(lines.mcu_text(), "81 09 11 20 FF");
    answer[4] = 0x03;
    visca_track_mode_return_func(answer, sizeof answer, 1);
    auto got = receive_all(second.client, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(to_hex(got[0]), "90 50 03 FF");
    EXPECT_TRUE(receive_all(udp.client, 20).empty());
}

// A late answer never reaches the next client given the TCP descriptor of the one that asked.
TEST_F(NetMenuTest, LateAnswersSkipAReusedTcpDescriptor)
{
    // Both kinds of inquiry are tried, each with a function that plays its late answer. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    struct case_t {
        const char *inquiry;
        void (*answer)(void);
    } cases[] = {
        {"81 09 11 19 FF",
         [] {
             uint8_t f[] = {0x81, 0x09, 0x11, 0x19, 0x10, 0x03, 0x04, 0xFF};
             visca_preset_speed_query_func(f, sizeof f, 1);
         }},
        {"81 09 11 20 FF",
         [] {
             uint8_t f[] = {0x81, 0x09, 0x11, 0x20, 0x02, 0xFF};
             visca_track_mode_return_func(f, sizeof f, 1);
         }},
    };
    for (const case_t &c : cases) {
        int a[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
        int slot = tcp_client_add(a[0]);
        ASSERT_GE(slot, 0);
        bytes_t f = hex(c.inquiry);
        int length = (int)f.size();
        f.resize(512);
        // dispatch() is for UDP, so the TCP call is made here, with the same padding to 512 bytes.
        // The generation identifies this use of the slot; the descriptor number alone could not
        // tell the old client from the next one.
        net_command_process(f.data(), length, NET_CHANNEL_TCP, a[0], 1, 2, nullptr, tcp_client_generation(slot));
        // The client leaves with its inquiry still open. Both ends have to be closed before the
        // next socketpair, which takes the lowest free descriptor numbers and so can return the
        // same one.
        tcp_client_close(slot);
        close(a[1]);
        int b[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
        int slot2 = tcp_client_add(b[0]);
        ASSERT_EQ(b[0], a[0]) << "the descriptor number was not reused; the check proves nothing";
        // The answer arrives while the old descriptor number belongs to the new client, which must
        // read nothing.
        c.answer();
        EXPECT_TRUE(receive_stream(b[1], 50).empty()) << c.inquiry;
        tcp_client_close(slot2);
        close(b[1]);
    }
    // Empties the line of the inquiries written in the loop.
    lines.mcu_text();
}

// The value is both forwarded and stored. The second frame sets it back to 0, which shows that the
// handler stores the byte received and not a fixed 1.
TEST_F(NetMenuTest, PresetFreezeIsStored)
{
    EXPECT_EQ(dispatch("81 0A 11 59 01 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 59 01 FF");
    EXPECT_EQ(get_krv_menu_ptz_preset_image_freeze(), 1);
    EXPECT_TRUE(logged("val:1"));
    EXPECT_EQ(dispatch("81 0A 11 59 00 FF"), kAckDone);
    EXPECT_EQ(get_krv_menu_ptz_preset_image_freeze(), 0);
}

TEST_F(NetMenuTest, InterfaceClearEmptiesTheQueuesAndStopsTheLens)
{
    command_queues_create();
    cmd_queue_t *q = communication_queue(CMD_QUEUE_UDP);
    const bytes_t waiting = hex("81 01 04 07 02 FF");
    // The frames are put straight into the queue, and nothing in this test takes them out to run
    // them, so a count of 0 later can come from the clear command alone.
    for (int i = 0; i < 3; ++i)
        command_queue_write(q, waiting.data(), (int)waiting.size(), udp.camera, &udp.client_addr, 0);
    ASSERT_EQ(queue_count(q), 3);
    EXPECT_EQ(dispatch("81 01 00 01 FF"), V{"90 50 FF"});
    EXPECT_EQ(queue_count(q), 0);
    EXPECT_EQ(lines.mcu_text(), "81 01 00 01 FF");
    // The lens is told to stop zoom and focus.
    V sent = af.messages();
    ASSERT_EQ(sent.size(), 2u);
    // Nothing has driven the lens in this test, so all the other fields are still zero and the two
    // stops look the same.
    EXPECT_EQ(sent[0], w0({.mode = 9})); // zoom stop
    EXPECT_EQ(sent[1], w0({.mode = 9})); // focus stop
}

TEST_F(NetMenuTest, LensCalibrationAnswersWhenTheAutofocusProgramEndsIt)
{
    // The run counter is a text file; the start of a calibration rewrites 41 as 42.
    krv_write_file(root.path("/data/curve_times.dat"), "41\n");
    // Just the ACK comes now. The completion is held until the autofocus side reports the end, and
    // the flag and the pending count stay at 1 until then.
    EXPECT_EQ(dispatch("81 0A 01 03 00 FF"), kAck);
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 03 00 FF");
    EXPECT_TRUE(logged("##### val: 1"));
    EXPECT_EQ(get_lens_calibration_flag(), 1);
    EXPECT_EQ(get_lens_calibration_pending(), 1);
    EXPECT_EQ(krv_read_file(root.path("/data/curve_times.dat")), "42\n");
    V sent = af.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 8), "77 03 01"); // calibration on with 1
    EXPECT_EQ(sent[1].substr(0, 5), "72 03");    // its state, please

    // State 0 in this event ends the run: it sends the completion to the client that started it
    // and clears both values.
    af.event(hex("72 03 00 00"));
    auto done = receive_all(udp.client, 100);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(to_hex(done[0]), "90 52 FF");
    EXPECT_EQ(get_lens_calibration_flag(), 0);
    EXPECT_EQ(get_lens_calibration_pending(), 0);
}

// Parameter 14 gives calibration value 4 and one message more than the lens calibration above:
// auto iris is switched off before the calibration starts.
TEST_F(NetMenuTest, IrisCalibrationLocksTheExposureAndAMissingCounterStaysMissing)
{
    EXPECT_EQ(dispatch("81 0A 01 03 14 FF"), kAck);
    EXPECT_TRUE(logged("##### val: 4"));
    EXPECT_TRUE(logged("fread /data/curve_times.dat failed"));
    // The counter is updated if it can be read, but a failed read must not create the file. The
    // calibration itself still starts.
    EXPECT_FALSE(krv_file_exists(root.path("/data/curve_times.dat")));
    V sent = af.messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].substr(0, 5), "77 02"); // auto iris off
    EXPECT_EQ(sent[1].substr(0, 8), "77 03 04");

    // An empty counter file holds no number to raise and must stay empty.
    krv_write_file(root.path("/data/curve_times.dat"), "");
    // No end event was played for the first calibration, so the link state is cleared before the
    // second one.
    af_link_reset();
    EXPECT_EQ(dispatch("81 0A 01 03 02 FF"), kAck);
    EXPECT_EQ(krv_read_file(root.path("/data/curve_times.dat")), "");
}

// The answer byte tells whether iris_data.dat exists, 00 for no and 01 for yes. A single character
// as content is enough.
TEST_F(NetMenuTest, LensFileCheck)
{
    EXPECT_EQ(dispatch("81 0A 01 04 1C FF"), V{"90 50 00 FF"});
    krv_write_file(root.path("/data/iris_data.dat"), "x");
    EXPECT_EQ(dispatch("81 0A 01 04 1C FF"), V{"90 50 01 FF"});
}

TEST_F(NetMenuTest, AudioSelectProgramsTheCodecInput)
{
    // The simulated root has no codec device of its own accord, so an empty file takes its place.
    krv_write_file(root.path("/dev/tlv"), "");
    struct case_t {
        const char *frame, *ioctl, *log;
    } cases[] = {
        {"81 0A 01 04 0B 07 FF", "ioctl /dev/tlv 0x34 0", "get cmd: net_visca_audio_select_func value: 7"},
        {"81 0A 01 04 0B 00 FF", "ioctl /dev/tlv 0x34 1", "get cmd: net_visca_audio_select_func value: 0"},
    };
    for (const case_t &c : cases) {
        // The codec log grows over the whole test, so the text from before is cut off; otherwise
        // the first row's entry could be taken for the second's.
        std::string before = krv_read_file(root.path("/sim/codec.log"));
        EXPECT_EQ(dispatch(c.frame), kAckDone) << c.frame;
        std::string added = krv_read_file(root.path("/sim/codec.log")).substr(before.size());
        EXPECT_NE(added.find(c.ioctl), std::string::npos) << c.frame << ": " << added;
        EXPECT_TRUE(logged(c.log)) << c.frame;
    }
}

TEST_F(NetMenuTest, SnapshotIsTakenWithoutAReply)
{
    const std::string jpeg = root.path("/tmp_source.jpg");
    // The explicit length makes a four-byte string of the JPEG start and end markers, which is all
    // the picture needs here.
    krv_write_file(jpeg, std::string("\xFF\xD8\xFF\xD9", 4));
    SnapshotStandIn snapper(jpeg);
    EXPECT_EQ(dispatch("81 0B 01 04 08 02 FF"), V{});
    // The picture is taken after the dispatch has returned, so the test polls every 10 ms, for at
    // most 5 s.
    for (int i = 0; i < 500 && snapper.served() == 0; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(snapper.served(), 1);
    EXPECT_TRUE(krv_file_exists(root.path("/dev/jpeg/snapshot.jpg")));

    // Values 0A to 0D choose a picture size and are logged, again without a reply.
    struct case_t {
        const char *frame, *log;
    } sizes[] = {
        {"81 0B 01 04 08 0A FF", "select 960x600"},
        {"81 0B 01 04 08 0B FF", "select 480x300"},
        {"81 0B 01 04 08 0C FF", "select 1920x1080"},
        {"81 0B 01 04 08 0D FF", "select 3840x2160"},
    };
    for (const case_t &c : sizes) {
        EXPECT_EQ(dispatch(c.frame), V{}) << c.frame;
        EXPECT_TRUE(logged(c.log)) << c.frame;
    }
    EXPECT_EQ(dispatch("81 0B 01 04 08 0E FF"), V{});
    // Still 1: neither the size frames nor the unlisted value 0E has taken another picture.
    EXPECT_EQ(snapper.served(), 1);
}

// Command 02 forces automatic recording to 1 and 03 forces it to 0, whatever record.conf says. The
// warning is logged when the file held the other value, so two rows expect it and two do not.
TEST_F(NetMenuTest, RecordControlAnswersAndForcesTheAutomaticRecording)
{
    struct case_t {
        const char *file, *frame;
        int auto_record;
        const char *log;
        bool warned;
    } cases[] = {
        {"auto_record = \"1\"\n", "81 0A 03 01 02 FF", 1, "### Start Record", false},
        {"auto_record = \"0\"\n", "81 0A 03 01 02 FF", 1, "### Start Record", true},
        {"auto_record = \"0\"\n", "81 0A 03 01 03 FF", 0, "### Stop Record", false},
        {"auto_record = \"1\"\n", "81 0A 03 01 03 FF", 0, "### Stop Record", true},
    };
    for (const case_t &c : cases) {
        krv_write_file(root.path("/data/record.conf"), c.file);
        // The rows share their log texts. Without a new mark the warning from the second row would
        // still be found in the third, which expects none.
        mark_log();
        EXPECT_EQ(dispatch(c.frame), kAckDone) << c.frame;
        EXPECT_EQ(g_media_config.gConfig_record_auto_enable, c.auto_record) << c.frame;
        EXPECT_TRUE(logged(c.log)) << c.frame;
        EXPECT_EQ(logged("warning: auto_enable:"), c.warned) << c.frame << c.file;
    }
    mark_log();
    // An unlisted value is still acknowledged and completed, but it logs neither a start nor a
    // stop.
    EXPECT_EQ(dispatch("81 0A 03 01 07 FF"), kAckDone);
    EXPECT_TRUE(logged("get cmd: net_visca_record_control_cmd 7"));
    EXPECT_FALSE(logged("### "));
}

} // namespace
