// The zoom, focus and autofocus handlers of the network table, driven through the dispatcher:
// frames in; replies, autofocus messages and serial-line copies out.
#include "ptz/af_link.h"
#include "af_test_util.h"
#include "control/communication.h"
#include "krv_test_root.h"
#include "ptz/lens_control.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "ptz/ptz_return.h"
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
#include "ptz/track_area.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using V = std::vector<std::string>;


// Runs network frames through net_command_process against a simulated root, a UDP client, an
// autofocus peer and captured serial lines. A test calls dispatch() for the replies, then reads
// af.messages() and the line texts. Those reads hand over what came since the last read and empty
// it, so a leftover from one step would show up in the next expectation.
class NetLensTest : public ::testing::Test
{
protected:
    // gtest builds the members before SetUp and destroys them after TearDown, so the simulated
    // root exists for each call here. The flags are set one by one because the setters act on
    // state outside the fixture, which an earlier test may have changed.
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        lens_control_reset();
        lens_parameter_unmap();
        ptz_return_workers_init();
        // 0xFF is none of the key states the menu test sees (0, 2 and 3), so the first menu key of
        // a test counts as a change.
        set_osd_menu_key_state(0xFF);
        set_osd_menu_show_flag(0);
        set_track_on_flag(0);
        *get_track_area() = track_area_t{};
        set_video_on_state(1);
        // With this flag at 0 the position inquiries are answered with an error, as
        // PositionInquiries checks.
        set_lens_init_flag(1);
    }
    void TearDown() override
    {
        lens_parameter_unmap();
        lens_control_reset();
        ptz_return_workers_init();
        set_lens_init_flag(0);
        krv_parameter_base_exit();
        // The environment belongs to the whole process, so the delay scale has to be removed or it
        // would reach tests of other fixtures.
        unsetenv("KRV_DELAY_SCALE");
    }
    // Writes the lens block of eight 16-bit words, zoom first and focus second. The seventh,
    // 0x0ABC, comes back in the combined inquiry as 0A 0B 0C. Until a test calls this there is no
    // block, and several tests depend on that. Nothing moves the values afterwards: the block
    // keeps its position whatever the lens is told.
    void lens(uint16_t now_zoom, uint16_t now_focus = 0x0345)
    {
        const uint16_t f[8] = {now_zoom, now_focus, 0x4000, 0x1000, 0, 0, 0x0ABC, 0x8000};
        write_lens_file(root.path("/dev/sm_af_zoom_focus_value"), f);
    }
    // Dispatches a frame as the processing thread does; the answers the client got.
    V dispatch(const std::string &frame_hex, int index = 2)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        // The buffer grows to 512 bytes while length keeps the real frame size, so a handler is
        // given the true length inside a larger buffer.
        f.resize(512);
        // A header of 81 to 88 gives address 1 to 8; a Pelco frame, starting with FF or A0, has
        // its address in the second byte. This must come before the header is rewritten: 83 gives
        // address 3 and a reply starting with B0, but after the rewrite it would give 1.
        int address = f[0] >= 0x81 && f[0] <= 0x88 ? f[0] - 0x80 : f[1];
        if (f[0] >= 0x81 && f[0] <= 0x88)
            f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, address, index, &udp.client_addr);
        V got;
        for (const bytes_t &b : receive_all(udp.client, 60))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    // Declared first so that it is built before the other members and destroyed after them.
    KrvTestRoot root;
    udp_pair_t udp;
    af_peer_t af;
    serial_lines_t lines;
};

const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1
const V kAck = {"90 41 FF"};
// A syntax error has 0 in the socket nibble even for a command, while kCannot below names socket
// 1.
const V kSyntax = {"90 60 02 FF"};
const V kCannot = {"90 61 41 FF"};

// In a variable-speed byte the high nibble is the direction and the low one the speed: 35 gives
// zoom_dir 0 at speed 5, and 20 gives zoom_dir 1 at speed 0, still sent as a drive. The plain 02
// uses speed 4.
TEST_F(NetLensTest, ZoomDrivesAndStops)
{
    struct case_t {
        const char *frame;
        V replies;
        V sent;
    } cases[] = {
        {"81 01 04 07 02 FF", kAckDone, {w0({.mode = 0, .zoom_speed = 4, .zoom_dir = 1})}},
        {"81 01 04 07 35 FF", kAckDone, {w0({.mode = 0, .zoom_speed = 5, .zoom_dir = 0})}},
        {"81 01 04 07 00 FF", kAckDone, {w0({.mode = 9, .zoom_speed = 5, .zoom_dir = 0})}},
        {"81 01 04 07 20 FF", kAckDone, {w0({.mode = 0, .zoom_speed = 0, .zoom_dir = 1})}},
        {"81 01 04 07 04 FF", kSyntax, {}},
        {"81 01 04 07 41 FF", kSyntax, {}},
    };
    // The rows depend on their order: the stop message repeats speed 5 and direction 0 from the
    // row before it.
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(af.messages(), c.sent) << c.frame;
    }
    EXPECT_TRUE(logged("Para invalid"));
    EXPECT_EQ(lines.mcu_text(), "");
}

// While a page is shown a zoom key writes a menu frame when the remembered key state changes, and
// a repeat is just acknowledged. 02 and 25 both lead to state 2, so the second writes nothing; a
// stop puts the state back to 0, after which 35 writes its exit frame again.
TEST_F(NetLensTest, ZoomKeysDriveTheMenuWhileAPageIsShown)
{
    const std::string confirm = "81 01 06 06 05 FF", exit = "81 01 06 06 03 FF";
    set_osd_menu_show_flag(1);
    struct case_t {
        const char *frame;
        std::string written;
        int key_after;
    } cases[] = {
        {"81 01 04 07 00 FF", "", 0}, // stop: nothing written, and the zoom is not stopped
        {"81 01 04 07 02 FF", confirm, 2},
        {"81 01 04 07 02 FF", "", 2}, // the same key again: only answered
        {"81 01 04 07 25 FF", "", 2},
        {"81 01 04 07 03 FF", exit + " " + exit, 3}, // standard-speed wide: exit twice
        {"81 01 04 07 03 FF", "", 3},
        {"81 01 04 07 00 FF", "", 0},
        {"81 01 04 07 35 FF", exit, 3}, // variable-speed wide: once
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), kAckDone) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.written) << c.frame;
        EXPECT_EQ(get_osd_menu_key_state(), c.key_after) << c.frame;
    }
    EXPECT_EQ(af.messages(), V{});
    EXPECT_TRUE(logged("exit osd menu,but state no change"));

    // While tracking steers the camera the keys drive the lens again.
    set_track_on_flag(1);
    // The menu flag is still 1, so the tracking flag alone gives the key back to the lens. The
    // remembered key state goes back to 0xFF as well.
    EXPECT_EQ(dispatch("81 01 04 07 02 FF"), kAckDone);
    EXPECT_EQ(af.messages().size(), 1u);
    EXPECT_EQ(get_osd_menu_key_state(), 0xFF);
}

// A refused tracker zoom gets no reply at all, neither an ACK nor an error, so the log and the
// lack of lens messages are what show the refusal.
TEST_F(NetLensTest, TrackerZoomOnlyWhileTrackingRunsAndIsNotAudioTracking)
{
    EXPECT_EQ(dispatch("81 0A 04 07 02 01 FF"), V{});
    EXPECT_TRUE(logged("will not act track zoom cmd while tracking is off"));
    get_track_area()->track = 1;
    // Tracking runs now, yet mode 9 is still refused; the same frame passes below once the mode is
    // 3.
    get_track_area()->track_mode = 9;
    EXPECT_EQ(dispatch("81 0A 04 07 02 01 FF"), V{});
    EXPECT_EQ(af.messages(), V{});
    get_track_area()->track_mode = 3;
    EXPECT_EQ(dispatch("81 0A 04 07 02 01 FF"), kAckDone);
    EXPECT_EQ(af.messages(), V{w0({.mode = 0, .zoom_speed = 4, .zoom_dir = 1})});
}

// The target is sent as four low nibbles, so 02 00 00 00 is 0x2000. A move that has to wait is
// acknowledged at once and registered, and its completion is sent when the autofocus side reports
// status 0.
TEST_F(NetLensTest, AbsoluteZoomCompletesAtTheLensStop)
{
    EXPECT_EQ(dispatch("81 01 04 47 02 00 00 00 FF"), kCannot); // no lens block
    lens(0x1000);
    EXPECT_EQ(dispatch("81 01 04 47 02 00 00 00 FF"), kAck);
    EXPECT_EQ(af.messages(), V{w0({.mode = 1, .zoom_speed = 7, .zoom_target = 0x2000})});
    EXPECT_EQ(ptz_return_pending_count(), 1);
    af.event(af_status(0));
    EXPECT_EQ(receive_all(udp.client, 100).size(), 1u); // 90 51 FF
    EXPECT_EQ(ptz_return_pending_count(), 0);

    // Where the lens already is: ACK and completion at once, nothing registered.
    EXPECT_EQ(dispatch("81 01 04 47 01 00 00 00 FF"), kAckDone);
    EXPECT_EQ(ptz_return_pending_count(), 0);

    // A new absolute zoom first completes the one still waiting.
    EXPECT_EQ(dispatch("81 01 04 47 03 00 00 00 FF"), kAck);
    // The first reply completes the move to 0x3000 and the second acknowledges the one to 0x3800.
    // One wait replaces the other, which is why the count stays at 1.
    EXPECT_EQ(dispatch("81 01 04 47 03 08 00 00 FF"), (V{"90 51 FF", "90 41 FF"}));
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

// The byte before the position is the speed, and 0F goes out as 8. Unlike the form without a
// speed, this one registers no wait, so no status event is needed for the completion.
TEST_F(NetLensTest, AbsoluteZoomWithSpeedAnswersBeforeTheLensMoves)
{
    lens(0);
    EXPECT_EQ(dispatch("81 0A 04 47 0F 01 00 00 00 FF"), kAckDone);
    EXPECT_EQ(af.messages(), V{w0({.mode = 1, .zoom_speed = 8, .zoom_target = 0x1000})});
    EXPECT_EQ(ptz_return_pending_count(), 0);
}

TEST_F(NetLensTest, PositionInquiries)
{
    set_lens_init_flag(0);
    EXPECT_EQ(dispatch("81 09 04 47 FF"), V{"90 60 41 FF"}); // an inquiry's error: no socket
    EXPECT_EQ(dispatch("81 09 04 48 FF"), V{"90 60 41 FF"});
    EXPECT_TRUE(logged("lens stop False"));
    set_lens_init_flag(1);
    EXPECT_EQ(dispatch("81 09 04 47 FF"), V{}); // no lens block: no answer
    // Each position is returned as four nibbles, so 0x2345 becomes 02 03 04 05. The combined
    // inquiry adds 0x0ABC, the seventh word of the block, as 00 0A 0B 0C.
    lens(0x2345, 0x0678);
    EXPECT_EQ(dispatch("81 09 04 47 FF"), V{"90 50 02 03 04 05 FF"});
    EXPECT_EQ(dispatch("83 09 04 48 FF"), V{"B0 50 00 06 07 08 FF"});
    EXPECT_EQ(dispatch("81 19 04 57 FF"), V{"90 50 02 03 04 05 00 0A 0B 0C FF"});
}

TEST_F(NetLensTest, ZoomWithFocusOnlyInManualFocus)
{
    lens(0);
    focus_mode(1);
    // Setting the focus mode may itself send messages; this read discards them so that the next
    // check sees what the frame caused.
    af.messages();
    EXPECT_EQ(dispatch("81 01 04 47 01 00 00 00 00 02 00 00 FF"), kCannot);
    EXPECT_TRUE(logged("Focus mode invalid"));
    EXPECT_EQ(af.messages(), V{});
    focus_mode(0);
    af.messages();
    // The eight nibbles are two targets, 0x1000 for zoom and 0x0200 for focus, and without a speed
    // byte both speeds are 7.
    EXPECT_EQ(dispatch("81 01 04 47 01 00 00 00 00 02 00 00 FF"), kAck);
    EXPECT_EQ(af.messages(), V{w0({.mode = 7, .focus_speed = 7, .zoom_speed = 7, .zoom_target = 0x1000,
                                   .focus_target = 0x0200})});
    const V done_and_ack = {"90 51 FF", "90 41 FF"}; // the wait before is completed first
    // The longer form has a zoom speed in front: 0A is sent as 7, while 03 below is sent as it is.
    // Focus speed stays 7 in both. No status event arrives between these moves, so each one finds
    // the previous wait still open.
    EXPECT_EQ(dispatch("81 01 04 47 0A 02 00 00 00 00 03 00 00 FF"), done_and_ack);
    EXPECT_EQ(af.messages(), V{w0({.mode = 7, .focus_speed = 7, .zoom_speed = 7, .zoom_target = 0x2000,
                                   .focus_target = 0x0300})});
    EXPECT_EQ(dispatch("81 01 04 47 03 02 00 00 00 00 03 00 00 FF"), done_and_ack);
    EXPECT_EQ(af.messages(), V{w0({.mode = 7, .focus_speed = 7, .zoom_speed = 3, .zoom_target = 0x2000,
                                   .focus_target = 0x0300})});
}

// Focus moves are refused in mode 1 and taken in mode 3, which the messages repeat as
// autofocus_en. Speed nibble A passes as 10. As with zoom, a stop repeats the last speed and
// direction.
TEST_F(NetLensTest, FocusDrivesAndPositions)
{
    lens(0);
    focus_mode(1);
    af.messages();
    EXPECT_EQ(dispatch("81 01 04 08 02 FF"), kCannot); // auto focus
    EXPECT_EQ(dispatch("81 01 04 48 01 00 00 00 FF"), kCannot);
    EXPECT_EQ(af.messages(), V{});
    focus_mode(3); // one-push takes focus moves
    af.messages();
    struct case_t {
        const char *frame;
        V replies;
        V sent;
    } cases[] = {
        {"81 01 04 08 02 FF", kAckDone, {w0({.mode = 4, .focus_speed = 4, .focus_dir = 1, .autofocus_en = 3})}},
        {"81 01 04 08 3A FF", kAckDone, {w0({.mode = 4, .focus_speed = 10, .focus_dir = 0, .autofocus_en = 3})}},
        {"81 01 04 08 00 FF", kAckDone, {w0({.mode = 9, .focus_speed = 10, .focus_dir = 0, .autofocus_en = 3})}},
        {"81 01 04 08 05 FF", kSyntax, {}},
        {"81 0A 04 48 02 00 01 02 03 FF", kAckDone,
         {w0({.mode = 5, .focus_speed = 2, .focus_target = 0x0123, .autofocus_en = 3})}},
        {"81 01 04 48 00 04 05 06 FF", kAck, {w0({.mode = 5, .focus_speed = 7, .focus_target = 0x0456, .autofocus_en = 3})}},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(af.messages(), c.sent) << c.frame;
    }
    // Of all the rows, the last alone leaves a wait: the position frame with its own speed byte is
    // completed at once, and the one without is not.
    EXPECT_EQ(ptz_return_pending_count(), 1);
}

// The stored mode and the byte on the wire differ: 03 is stored as 0, 04 as 3 and 02 as 1, and the
// inquiry translates back. The toggle rows start from the mode the row before left, so their order
// matters.
TEST_F(NetLensTest, FocusModesAreCopiedToBothLines)
{
    struct case_t {
        const char *frame;
        V replies;
        int mode_after;
        const char *inquiry;
    } cases[] = {
        {"81 01 04 38 03 FF", kAckDone, 0, "90 50 03 FF"},
        {"81 01 04 38 04 FF", kAckDone, 3, "90 50 04 FF"},
        {"81 01 04 38 10 FF", kAckDone, 1, "90 50 02 FF"}, // toggle from one-push: auto
        {"81 01 04 38 10 FF", kAckDone, 0, "90 50 03 FF"},
        {"81 01 04 38 02 FF", kAckDone, 1, "90 50 02 FF"},
        {"81 01 04 38 07 FF", kSyntax, 1, "90 50 02 FF"}, // still copied
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(lines.mcu_text(), c.frame);
        EXPECT_EQ(lines.usb_text(), c.frame);
        EXPECT_EQ(get_focus_mode(), c.mode_after) << c.frame;
        EXPECT_EQ(dispatch("81 09 04 38 FF"), V{c.inquiry}) << c.frame;
    }
    // The rejected 07 came last and has not changed the saved mode.
    EXPECT_EQ(get_krv_camera_setup_autofocus_mode(), 1);

    // This command stores mode 3, but both lines get the 38 03 frame instead of the frame
    // received.
    EXPECT_EQ(dispatch("81 01 04 18 01 FF"), kAckDone);
    EXPECT_EQ(get_focus_mode(), 3);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 38 03 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 38 03 FF");
}

TEST_F(NetLensTest, AutofocusRangeLimit)
{
    EXPECT_EQ(dispatch("81 0A 11 42 01 02 05 FF"), kCannot); // far below near
    EXPECT_TRUE(logged("Para error"));
    // The far limit 0x19 is 25 and is cut to 20, so the autofocus message and the stored value
    // have 0x14, while the microcontroller line still shows 19.
    EXPECT_EQ(dispatch("81 0A 11 42 01 19 03 FF"), kAckDone);
    EXPECT_EQ(af.messages(), V{"77 12 01 14 03"});
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 42 01 19 03 FF"); // as received
    EXPECT_TRUE(logged("max 21"));
    int32_t en = 0, far = 0, near = 0;
    get_krv_focus_limit(&en, &far, &near);
    EXPECT_EQ(far, 20);
    EXPECT_EQ(near, 3);
    EXPECT_EQ(dispatch("81 09 06 69 FF"), V{"90 50 01 14 03 FF"});
    // Saved without a network frame, to show that the inquiry answers from the stored limits
    // whoever wrote them.
    save_af_range_limit(0, 7, 2); // the serial handler's copy
    EXPECT_EQ(dispatch("81 09 06 69 FF"), V{"90 50 00 07 02 FF"});
}

TEST_F(NetLensTest, AutofocusRegionAndSensitivity)
{
    EXPECT_EQ(dispatch("81 01 04 AA 02 FF"), kAckDone);
    EXPECT_EQ(af.messages(), V{w0({.mode = 11, .af_region = 2})});
    EXPECT_EQ(lines.mcu_text(), "81 01 04 AA 02 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 AA 02 FF");
    EXPECT_EQ(dispatch("81 09 04 AA FF"), V{"90 50 02 FF"});
    EXPECT_EQ(dispatch("81 01 04 AA 04 FF"), kSyntax);

    EXPECT_EQ(dispatch("81 01 04 58 04 FF"), kAckDone);
    // The message also repeats region 2 from the command above. Being the one message here, it
    // shows too that the rejected region 04 sent nothing.
    EXPECT_EQ(af.messages(), V{w0({.mode = 10, .af_sensitivity = 4, .af_region = 2})});
    EXPECT_EQ(lines.usb_text(), "81 01 04 58 04 FF");
    EXPECT_EQ(dispatch("81 09 04 58 FF"), V{"90 50 04 FF"});
    EXPECT_EQ(dispatch("81 01 04 58 00 FF"), kSyntax);
    EXPECT_EQ(dispatch("81 01 04 58 05 FF"), kSyntax);
    EXPECT_EQ(af.messages(), V{});
}

// A zoom frame first sends mode 8 with autofocus on, then the drive; a focus frame first switches
// autofocus off, so that it does not work against the manual move. Fields left from earlier rows
// stay in later messages, so the rows cannot be reordered freely.
TEST_F(NetLensTest, PelcoRowsMoveTheLensWithoutAnswers)
{
    struct case_t {
        const char *frame;
        V sent;
    } cases[] = {
        {"FF 01 00 20 00 00 21", {w0({.mode = 8, .autofocus_en = 1}), w0({.mode = 0, .zoom_speed = 4, .zoom_dir = 1, .autofocus_en = 1})}},
        {"A0 01 00 40 00 00 AF 00", {w0({.mode = 8, .zoom_speed = 4, .zoom_dir = 1, .autofocus_en = 1}),
                                     w0({.mode = 0, .zoom_speed = 4, .zoom_dir = 0, .autofocus_en = 1})}},
        {"FF 01 00 80 00 00 81", {w0({.mode = 8, .zoom_speed = 4, .autofocus_en = 0}),
                                  w0({.mode = 4, .focus_speed = 4, .zoom_speed = 4, .focus_dir = 1})}},
        {"FF 01 00 2B 00 01 2D", {w0({.mode = 8, .focus_speed = 4, .zoom_speed = 4, .focus_dir = 1, .autofocus_en = 1})}},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), V{}) << c.frame;
        EXPECT_EQ(af.messages(), c.sent) << c.frame;
    }
    // These two frames reach the microcontroller line byte for byte, with their own header and
    // last byte, and are not rewritten as VISCA.
    dispatch("FF 01 00 07 00 21 29");
    EXPECT_EQ(lines.mcu_text(), "FF 01 00 07 00 21 29");
    dispatch("A0 01 00 07 00 21 AF 28");
    EXPECT_EQ(lines.mcu_text(), "A0 01 00 07 00 21 AF 28");
}

} // namespace
