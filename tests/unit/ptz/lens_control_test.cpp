/*
 * Calls the lens operations and compares the messages that reach the autofocus peer byte by byte.
 * Moves, drives and focus settings share one command record that is kept between calls: an
 * operation changes its own fields and sends the whole record, so what goes out depends on the
 * calls before it. Position moves also read the mapped lens block for the limits and the present
 * zoom. Settings such as focus mode and iris are checked in the parameter base as well, which the
 * fixture opens before a test and closes after it.
 */
#include "ptz/af_link.h"
#include "af_test_util.h"
#include "krv_test_root.h"
#include "ptz/lens_control.h"
#include "sample_parameter_base_accessor.h"
#include "image/image_service.h"
#include "image/krv_osd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using V = std::vector<std::string>;


// Neither the lens file nor a mapping exists when a test begins. Tests of position moves call
// lens() first, while those of the focus mode and iris do without it.
class LensControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        // Empties the kept command record and focus mode, since fields left by an earlier test
        // would go out again with the next command.
        lens_control_reset();
        lens_parameter_unmap();
        // Mode 0 is full auto, in which the iris command is refused. Tests that need another mode
        // set it themselves.
        krv_set_exposure_mode(0, -1);
    }
    void TearDown() override
    {
        lens_parameter_unmap();
        lens_control_reset();
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // now zoom, now focus, max zoom, max focus, min zoom, min focus, seventh, max ezoom
    void lens(uint16_t now_zoom, uint16_t min_zoom = 0, uint16_t max_zoom = 0x4000)
    {
        const uint16_t f[8] = {now_zoom, 0x300, max_zoom, 0x1000, min_zoom, 0x10, 0x20, 0x5000};
        write_lens_file(root.path("/dev/sm_af_zoom_focus_value"), f);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    af_peer_t af;
};

// After the two bytes 77 00 come the 18 bytes of the record: mode 1 at byte 0, the zoom speed 7 at
// byte 2 and the target 0x1234 as 34 12 at bytes 8 and 9.
TEST_F(LensControlTest, CommandRecordGoesOutWholeLittleEndian)
{
    lens(0);
    EXPECT_EQ(zoom_to_speed(0x1234, 7), 0);
    EXPECT_EQ(af.messages(), V{"77 00 01 00 07 00 00 00 00 00 34 12 00 00 00 00 00 00 00 00"});
    EXPECT_TRUE(logged("Zoom position:4660, speed:7"));
}

// The rows form one sequence and can't be reordered: each expected record holds the fields of its
// own step plus what the earlier steps left. The present zoom 0x100 lies between the limits 0x40
// and 0x3000, so no move counts as being at its limit already.
TEST_F(LensControlTest, EachOperationFillsItsFieldsAndLeavesTheRest)
{
    lens(0x100, 0x40, 0x3000);
    // Direction 2 goes out as 1 and 3 as 0, while 5 is passed on unchanged. That 5 then stays in
    // the rows below, as the position moves do not touch the direction.
    struct step_t {
        const char *what;
        std::function<int()> call;
        lens_cmd_t sent;
    } steps[] = {
        {"tele drive", [] { return zoom_speed(2, 5); }, {.mode = 0, .zoom_speed = 5, .zoom_dir = 1}},
        // A stop keeps the direction and speed of the drive before it.
        {"zoom stop", [] { return zoom_speed(0, 0); }, {.mode = 9, .zoom_speed = 5, .zoom_dir = 1}},
        {"wide drive", [] { return zoom_speed(3, 2); }, {.mode = 0, .zoom_speed = 2, .zoom_dir = 0}},
        {"further drive", [] { return zoom_speed(5, 1); }, {.mode = 0, .zoom_speed = 1, .zoom_dir = 5}},
        {"zoom clamped to max", [] { return zoom_to_speed(0x3500, 6); },
         {.mode = 1, .zoom_speed = 6, .zoom_dir = 5, .zoom_target = 0x3000}},
        {"zoom clamped to min", [] { return zoom_to_speed(0x10, 6); },
         {.mode = 1, .zoom_speed = 6, .zoom_dir = 5, .zoom_target = 0x40}},
        {"far drive", [] { return focus_speed(2, 3); },
         {.mode = 4, .focus_speed = 3, .zoom_speed = 6, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40}},
        {"focus to", [] { return focus_to_speed(0x0ABC, 7); },
         {.mode = 5, .focus_speed = 7, .zoom_speed = 6, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0ABC}},
        {"zoom and focus, zoom raised to min", [] { return zoom_to_focus_to_speed(0x20, 0x0800, 4, 7); },
         {.mode = 7, .focus_speed = 7, .zoom_speed = 4, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0800}},
        {"auto focus", [] { return focus_mode(1); },
         {.mode = 8, .focus_speed = 7, .zoom_speed = 4, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0800, .autofocus_en = 1}},
        {"sensitivity", [] { return af_sensitivity(3); },
         {.mode = 10, .focus_speed = 7, .zoom_speed = 4, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0800, .autofocus_en = 1, .af_sensitivity = 3}},
        {"region", [] { return af_region(2); },
         {.mode = 11, .focus_speed = 7, .zoom_speed = 4, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0800, .autofocus_en = 1, .af_sensitivity = 3, .af_region = 2}},
        {"pan-tilt moving", [] { return lens_pt_status_notice(LENS_MODE_PT_MOVING); },
         {.mode = 14, .focus_speed = 7, .zoom_speed = 4, .focus_dir = 1, .zoom_dir = 5, .zoom_target = 0x40,
          .focus_target = 0x0800, .autofocus_en = 1, .af_sensitivity = 3, .af_region = 2}},
    };
    for (const step_t &s : steps) {
        EXPECT_EQ(s.call(), 0) << s.what;
        // Comparing with a list of one entry also proves that the operation sent a single message.
        EXPECT_EQ(af.messages(), V{w0(s.sent)}) << s.what;
    }
    EXPECT_EQ(get_focus_mode(), 1);
    EXPECT_EQ(get_krv_camera_setup_autofocus_mode(), 1);
    EXPECT_EQ(get_krv_eptz_focus_auto_mode(), 1);
    // The last focus_to_speed left this value. The combined move to 0x0800 after it did not store
    // its focus target here.
    EXPECT_EQ(get_krv_eptz_focus_value(), 0x0ABC);
    EXPECT_EQ(get_krv_menu_ptz_focus_sensitivity(), 3);
    EXPECT_EQ(get_krv_menu_ptz_focus_region(), 2);
}

// The focus mode kept in memory starts as the parameter base holds it (a restart keeps what
// the focus-mode command stored), and the autofocus program is told it without a new store.
TEST_F(LensControlTest, FocusModeIsLoadedFromTheParameterBaseAndAppliedUnchanged)
{
    // 0, 1 and 3 are kept as stored. The unknown values 2 and -5 become 1, auto focus, but only in
    // memory.
    const struct {
        int stored, kept;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {2, 1}, {-5, 1}};
    for (const auto &c : cases) {
        set_krv_camera_setup_autofocus_mode(c.stored);
        lens_control_reset(); // a new process: the kept mode starts at 0
        focus_mode_load();
        EXPECT_EQ(get_focus_mode(), c.kept) << c.stored;
        EXPECT_EQ(focus_mode_apply(), 0);
        char autofocus_en[4];
        // Two hex digits, the form in which the peer prints a byte, so the result can be compared
        // with a piece of the message text.
        snprintf(autofocus_en, sizeof autofocus_en, "%02x", c.kept);
        const V sent = af.messages();
        ASSERT_EQ(sent.size(), 1u) << c.stored;
        EXPECT_EQ(sent[0].substr(0, 8), "77 00 08") << c.stored;
        // A byte takes three characters in the text, two digits and a space. Two bytes precede the
        // record, so its byte 13 is byte 15 of the message and starts at character 45.
        EXPECT_EQ(sent[0].substr(15 * 3, 2), autofocus_en) << c.stored; // byte 13 of the record
        // Even the unknown value is left in the parameter base: neither loading nor applying
        // writes the corrected mode back.
        EXPECT_EQ(get_krv_camera_setup_autofocus_mode(), c.stored) << c.stored;
    }
    EXPECT_TRUE(logged("stored focus mode -5 unknown, auto focus"));
}

TEST_F(LensControlTest, BadDirectionsSendNothing)
{
    EXPECT_EQ(zoom_speed(1, 4), -1);
    EXPECT_EQ(focus_speed(4, 4), -1);
    EXPECT_EQ(af.messages(), V{});
    EXPECT_TRUE(logged("Zoom para error "));
    EXPECT_TRUE(logged("focus para error "));
}

// With the lock set, the request for auto focus goes out as enable 0 and the kept mode stays 0. A
// position move uses code 3 in place of 1 and a drive code 2 in place of 0.
TEST_F(LensControlTest, LockedManualFocusUsesTheLockedCodesAndManualFocus)
{
    lens(0x100);
    set_lock_mfocus_flag(1);
    focus_mode(1);
    zoom_to_speed(0x200, 7);
    zoom_speed(2, 4);
    V got = af.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], w0({.mode = 8, .autofocus_en = 0}));
    EXPECT_EQ(got[1], w0({.mode = 3, .zoom_speed = 7, .zoom_target = 0x200}));
    // The target 0x200 is left over from the move before, as a drive does not clear it.
    EXPECT_EQ(got[2], w0({.mode = 2, .zoom_speed = 4, .zoom_dir = 1, .zoom_target = 0x200}));
    EXPECT_TRUE(logged("###lock mfocus"));
    EXPECT_EQ(get_focus_mode(), 0);
}

// The limits are applied before the comparison with the present zoom. 0x5000 becomes 0x4000, where
// the lens already stands, and with a minimum of 0x40 the target 0 becomes 0x40 in the same way.
TEST_F(LensControlTest, ZoomAtItsLimitOnlyAsksForAStatusReport)
{
    // As long as a command record message, 20 bytes, but starting with 72 and zero throughout
    // after that.
    const char *status_request = "72 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    lens(0x4000);
    zoom_to_speed(0x5000, 7);
    EXPECT_EQ(af.messages(), V{status_request});
    lens(0x40, 0x40);
    zoom_to_speed(0, 7);
    EXPECT_EQ(af.messages(), V{status_request});
    zoom_to_speed(0x41, 7); // away from the limit: a real move
    EXPECT_EQ(af.messages(), V{w0({.mode = 1, .zoom_speed = 7, .zoom_target = 0x41})});
}

// Without the lens file there are no limits to hold a target against, so the position moves return
// -1 before anything is sent.
TEST_F(LensControlTest, MovesThatNeedTheLensBlockSendNothingWithoutIt)
{
    EXPECT_EQ(zoom_to_speed(0x100, 7), -1);
    EXPECT_EQ(focus_to_speed(0x100, 7), -1);
    EXPECT_EQ(zoom_to_focus_to_speed(0x100, 0x100, 7, 7), -1);
    EXPECT_EQ(af.messages(), V{});
    EXPECT_TRUE(logged("please check af is not start?or not the config file"));
    EXPECT_TRUE(logged("open SM_AF_ZOOM_FOCUS_VALUE_PATH memory error,please check! try again"));
}

TEST_F(LensControlTest, CameraIrisOnlyInManualOrIrisPriorityExposure)
{
    // The refusal has its own result 2, apart from the -1 that other refused commands return.
    EXPECT_EQ(isp_iris(5), 2); // full auto
    EXPECT_TRUE(logged("ISP unfit"));
    EXPECT_EQ(af.messages(), V{});
    krv_set_exposure_mode(3, -1);
    // The iris is cut to 12 first, and the F-number sent is 12 minus the iris: 0 here, and 8 for
    // the iris 4 below.
    EXPECT_EQ(isp_iris(15), 0);
    EXPECT_EQ(af.messages(), V{"77 02 00 00"}); // iris 12: F-number 0
    EXPECT_EQ(get_cam_iris(), 12);
    EXPECT_EQ(get_krv_exposure_iris(), 12);
    krv_set_exposure_mode(11, -1);
    iris_mode(1);
    EXPECT_EQ(isp_iris(4), 0);
    // The third byte is the auto-iris switch and the fourth the F-number. Switching to auto sends
    // the F-number 0 of the previous command again, and the next call changes only the number.
    EXPECT_EQ(af.messages(), (V{"77 02 01 00", "77 02 01 08"}));
    EXPECT_TRUE(logged("autoiris enble: 1  autoiris FNo:8"));
}

TEST_F(LensControlTest, SettingMessagesHaveTheirLayouts)
{
    // The values differ from one another so that a swapped field would show. 0x4000 goes out as 00
    // 40, and 0x8000, logged as 32768, as 00 80.
    const lens_parameter_t limits = {1, 2, 0x4000, 4, 5, 6, 7, 0x8000};
    struct case_t {
        std::function<int()> call;
        const char *sent;
    } cases[] = {
        {[] { return calibration_enable(4); }, "77 03 04 00"},
        {[&] { return digital_zoom_limit(&limits); },
         "77 01 01 00 02 00 00 40 04 00 05 00 06 00 07 00 00 80"},
        {[] { return af_range_limit(1, 20, 3); }, "77 12 01 14 03"},
        {[] { return lens_led_control(1, 3); }, "77 10 31"},
        {[] { return lens_led_control(0, 4); }, "77 10 40"},
        {[] { return send_for_video_restart(60); }, "77 15 3C 00 00 00"},
        {[] { return send_for_iris_number(); }, "72 02 00 00"},
        {[] { return send_for_receive_lens_calibration(); }, "72 03 00 00"},
        {[] { return send_for_receive_af_version(); }, "72 05 00 00 00"},
        {[] { return send_for_receive_af_error_state(); }, "72 06 00"},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(c.call(), 0) << c.sent;
        EXPECT_EQ(af.messages(), V{c.sent});
    }
    EXPECT_TRUE(logged("lens_para.max_ezoom_point:32768"));
    EXPECT_TRUE(logged("Lens parameter"));
    EXPECT_TRUE(logged("lens_calibration_t_en:4"));
}

// The empty list in the middle covers all the refused calls together. The valid iris command
// afterwards shows that the link does carry messages, with its six bytes sent unchanged behind 77
// 14.
TEST_F(LensControlTest, RefusedMessagesSendNothing)
{
    EXPECT_EQ(lens_led_control(2, 0), -1);
    EXPECT_EQ(lens_led_control(0, 5), -1);
    EXPECT_TRUE(logged("led error!!!,id:2   status:0"));
    EXPECT_EQ(send_lens_main(7, "x"), -1);
    EXPECT_TRUE(logged("Error mode"));
    set_auto_iris(nullptr);
    EXPECT_TRUE(logged("param == NULL"));
    EXPECT_EQ(af.messages(), V{});
    const uint8_t iris_command[6] = {1, 0, 0x10, 0x00, 0xFE, 0xFF};
    set_auto_iris(iris_command);
    EXPECT_EQ(af.messages(), V{"77 14 01 00 10 00 FE FF"});
}

} // namespace
