// The system, tracking, encoder, housekeeping and settings rows of the serial table: frames in,
// bytes on the microcontroller's and the USB side's lines out, files and state changed.
#include "krv_test_root.h"
#include "net_test_util.h"
#include "config/parse_config.h"
#include "control/communication.h"
#include "core/led.h"
#include "image/image_service.h"
#include "ptz/lens_control.h"
#include "ptz/stm32_func.h"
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
#include "ptz/visca.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "usb/ucam_file.h"
#include "video/krv_avi/krv_avi_plan.h"
#include "video/krv_video.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Tests go in by two ways. run() passes through the table and returns the row, while call() skips
// the table and returns the handler's own code. The modules' settings are process-wide, so SetUp
// puts back those that would carry over from an earlier test.
class SerialSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The delay scale is set before the parameter base starts, so that whatever reads it from
        // then on finds the shortened value. The last argument replaces a value already in the
        // environment.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        visca_system_test_reset();
        // A reset flag left at 1 by an earlier test would make the encoder and output commands
        // refuse their restart.
        set_image_reset_flag(0);
    }
    // This runs before the fixture's members are destroyed, so the parameter base is closed while
    // the root and the lines still exist. The variable is removed so that later tests in the
    // process do not inherit it.
    void TearDown() override
    {
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // Dispatches a frame as the processing thread does (in a zero-filled queue slot).
    int run(const std::string &frame_hex, int index = 1)
    {
        // The size is noted before padding, because the table is searched by the length of the
        // frame and not of the slot.
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        return visca_serial_dispatch(f.data(), length, 0, index);
    }
    // Calls a handler directly: its reply code.
    int call(visca_serial_handler_t *handler, const std::string &frame_hex, int index = 1)
    {
        // No length reaches a handler, so it can only rely on the frame's layout and the zeros
        // after it. Since dispatch is skipped, nobody turns the returned code into a reply: bytes
        // on the line are those the handler wrote itself.
        bytes_t f = hex(frame_hex);
        f.resize(512);
        return handler(f.data(), 0, index);
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }
    std::string cmds() { return krv_read_file(root.path("/sim/cmd.log")); }

    KrvTestRoot root;
    serial_lines_t lines;
};

TEST_F(SerialSystemTest, FramesOfEachGroupAnswerOnlyWhereSaid)
{
    // These two settings are preconditions of the table below. The tuning row is accepted in white
    // balance mode 0, which therefore has to be in force before the loop.
    set_usb_audio_enable(1);
    set_krv_color_wb_mode(0);
    struct frame_case {
        const char *frame;
        int index;
        const char *mcu;
        const char *usb;
        const char *log;
    } cases[] = {
        // system
        {"81 09 04 24 74 FF", 1, "90 50 0F 0F FF", "", nullptr},          // no lens state: 0F 0F
        {"81 0B 01 10 FF", 1, "90 50 00 FF", "", nullptr},
        {"81 01 04 24 70 01 02 FF", 1, "90 52 FF", "", nullptr},          // completion only
        {"81 0A 01 02 10 FF", 2, "90 41 FF 90 52 FF", "", "get cmd: HOTPIXEL"},
        {"81 01 04 00 05 FF", 1, "90 42 FF", "", "Para invalid"},         // ACK, then nothing
        {"81 01 04 20 03 07 FF", 1, "", "81 01 04 20 03 07 FF", nullptr}, // index 55 applies
        {"81 01 04 20 03 08 FF", 1, "", "", "lager than 55"},             // index 56 refused
        {"81 0A 01 12 05 FF", 1, "", "81 0A 01 12 05 FF", nullptr},       // tuning in AWB mode 0
        {"81 0A 04 57 05 FF", 1, "", "", "please check af is not start"},
        {"81 09 04 26 FF", 1, "", "", "get cmd: digital_zoom_limit"},
        {"81 0B 01 15 FF", 1, "90 50 00 00 00 00 FF", "", "fopen /home/upgrade.pkg failed"},
        {"81 2A 02 A0 04 FF", 1, "90 50 02 FF", "", nullptr},
        {"81 2A 02 A0 04 05 FF", 1, "", "", nullptr},
        {"81 0A 49 41 50 AA 55 FF", 1, "90 41 FF", "", "get cmd: visca_upgrade_code_func"},
        {"81 01 04 3A 02 FF", 2, "90 41 FF 90 51 FF", "", nullptr},
        {"81 01 04 3A 05 FF", 2, "90 41 FF", "", "Para invalid"},
        // tracking, style, display
        {"81 0A 11 54 05 FF", 1, "", "", "visca_people_track_en val = 5"},
        {"81 09 7E 11 54 FF", 1, "90 50 03 FF", "", nullptr},
        {"81 0A 11 AE 07 FF", 1, "", "", "error:invalid param"},
        {"81 0A 01 1B 02 FF", 1, "", "", "krv_set_ccm"},
        // microcontroller messages
        {"81 09 06 06 FF", 1, "90 50 FF", "", nullptr},
        {"81 09 00 02 FF", 1, "90 50 00 52 FF", "", nullptr},
        {"81 09 7E 7E 70 FF", 1, "90 50 FF", "", nullptr},
        {"81 09 06 68 FF", 1, "90 50 04 FF", "", nullptr},
        {"81 0A 11 27 01 02 FF", 1, "", "", "visca_hardware_version val:1, val:2"},
        {"81 0A 11 43 02 FF", 1, "", "", "enter set_3g_levelB"},          // level 2: nothing
        {"81 0A 02 02 02 01 FF", 1, "", "", nullptr},                     // tally disabled
        // menu keys, network, settings
        {"81 01 06 01 05 05 03 01 FF", 1, "", "", "get cmd: osd func up"}, // moves nothing
        {"81 01 06 06 02 FF", 1, "81 01 06 06 10 FF", "", "get cmd: call osd menu"},
        {"81 01 06 06 03 FF", 1, "81 01 06 06 06 FF", "", "get cmd: exit osd menu"},
        {"81 01 06 06 04 FF", 1, "81 01 06 06 04 FF", "", nullptr},
        {"81 01 06 06 05 FF", 1, "81 01 06 06 05 FF", "", "get cmd: confirm osd menu"},
        {"81 0B 01 04 0D 02 FF", 1, "", "", "get cmd: get key frame"},
        {"81 01 04 A5 10 FF", 1, "", "", "get cmd: setting save"},
        {"81 0A 11 13 02 FF", 1, "", "", "warning: not init."},           // nobody asked
        {"81 0A 01 0B 07 FF", 1, "", "", "usb otg,not support now!"},
    };
    // The tally row expects silence, which holds only while the tally light is disabled.
    tally_led_set_enable(0);
    for (const auto &c : cases) {
        // A result of 0 or more means that the table had a row for the frame. The reply itself is
        // judged by the bytes on the lines and by the log.
        EXPECT_GE(run(c.frame, c.index), 0) << c.frame;
        // Each read takes what has arrived since the last one, so a row sees only its own answer.
        // Both lines must be read in every pass, even where nothing is expected.
        EXPECT_EQ(lines.mcu_text(), c.mcu) << c.frame;
        EXPECT_EQ(lines.usb_text(), c.usb) << c.frame;
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.frame;
        }
    }
    // The nibbles 03 07 make 0x37, which is 55 and the highest index accepted. The following frame
    // asked for 0x38, or 56, and left this value in place.
    EXPECT_EQ(get_krv_temperature(), 55);
    EXPECT_EQ(get_krv_color_rgain_tuning(), 5);
    EXPECT_EQ(get_digital_zoom_limit_point(), 0);
    // The level row was sent with 2, which is neither of the two levels, so no flag file may
    // appear.
    EXPECT_FALSE(krv_file_exists(root.path("/home/sdi_3g_level_B_flag")));
    EXPECT_FALSE(krv_file_exists(root.path("/data/audio.conf")));
}

TEST_F(SerialSystemTest, ReplyCodesOfTheHandlers)
{
    tally_led_set_enable(0);
    struct code_case {
        // The codes are those reply_message understands: 3 logs a completed command, 4 a sync
        // error and 5 a command that cannot be executed. None of the three puts bytes on the line.
        visca_serial_handler_t *handler;
        const char *frame;
        int code;
    } cases[] = {
        {visca_get_key_frame_func, "81 0B 01 04 0D 01 FF", 3},
        {visca_get_key_frame_func, "81 0B 01 04 0D 02 FF", 4},
        {visca_lock_mfocus_func, "81 0A 04 68 04 FF", 4},
        {visca_lcd_en_cmd_func, "81 0A 11 AE 02 FF", 3},
        {visca_lcd_en_cmd_func, "81 0A 11 AE 04 FF", 5},
        {visca_tally_led_control_cmd_func, "81 0A 02 02 02 01 FF", 5},
        {visca_tally_std_led_en_cmd_func, "81 01 7E 01 0A 00 02 FF", 5},
        {visca_video_on_off_func, "81 01 04 00 05 FF", 4},
        {visca_video_on_off_func, "81 01 04 00 02 FF", 5}, // already on
        {visca_setting_save_func, "81 01 04 A5 10 FF", 3},
        {visca_hdmi_vo_mode_func, "81 0A 11 9C 07 FF", 3},
        {visca_usb_function_switch_func, "81 0A 01 0B 02 FF", 4},
        {visca_people_track_select_target_func, "81 0A 11 A3 03 FF", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call(c.handler, c.frame), c.code) << c.frame;
    // The root starts without this file, and neither the refused focus lock value nor the settings
    // save may create it.
    EXPECT_FALSE(krv_file_exists(root.path("/data/param.conf")));
}

TEST_F(SerialSystemTest, StandbyOnceThenOnlyAck)
{
    g_media_config.gConfig_show_flag = 1; // HDMI only
    // The handler sends both the acknowledgement and the completion itself and then returns 0, a
    // code that adds no reply. Odd index 1 gives nibble 2 in both.
    EXPECT_EQ(call(visca_video_on_off_func, "81 01 04 00 03 FF", 1), 0);
    EXPECT_EQ(lines.mcu_text(), "90 42 FF 90 52 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 00 03 FF"); // the USB side disconnects
    EXPECT_EQ(get_video_on_state(), 0);
    EXPECT_TRUE(krv_file_exists(root.path("/dev/standby_all_off_flag")));
    EXPECT_TRUE(krv_file_exists(root.path("/dev/krv_standby_flag")));
    // The register write is looked for in the command log, where the command line is recorded.
    EXPECT_NE(cmds().find("devmem 0xed080010 32 0x18840ff0"), std::string::npos) << cmds();
    EXPECT_TRUE(logged("leave"));
    // Video is already off, so the command is only acknowledged and code 5 reports that it was not
    // carried out. Even index 2 gives 41, and no completion follows.
    EXPECT_EQ(call(visca_video_on_off_func, "81 01 04 00 03 FF", 2), 5);
    EXPECT_EQ(lines.mcu_text(), "90 41 FF");
    EXPECT_TRUE(logged("warning: video off again"));
}

TEST_F(SerialSystemTest, CompileDateAnswersTheLastLineOrTheDefault)
{
    // No date file exists yet, so the default 20200924 is answered, one digit per byte, and also
    // stored in the file.
    run("81 09 96 97 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 02 00 02 00 00 09 02 04 FF");
    EXPECT_EQ(krv_read_file(root.path("/home/package_date")), "20200924");
    // With two lines in the file the later one counts: 20231107 goes out as 02 00 02 03 01 01 00
    // 07.
    krv_write_file(root.path("/home/package_date"), "20190101\n20231107\n");
    run("81 09 96 97 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 02 00 02 03 01 01 00 07 FF");
}

TEST_F(SerialSystemTest, PackageVersionFromTheLastMarkOfThePackage)
{
    // The filler puts the marks well away from the start of the package. The last mark wins over
    // the earlier 1.2: major 3 goes out as 00 03, and minor 17, which is 0x11, as 01 01.
    std::string pkg(1000, 'x');
    pkg += "<1.2> padding <3.17>\n";
    krv_write_file(root.path("/home/upgrade.pkg"), pkg);
    run("81 0B 01 15 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 00 03 01 01 FF");
    struct version_case {
        const char *tail;
        int result, major, minor;
    } cases[] = {
        {"abc<2.5>", 0, 2, 5},
        {"<12>", 0, 12, 0},
        {"<1234567890123456789.7>", 0, atoi("123456789012345"), 7}, // at most 15 digits each
        {"no marks", -1, 0, 0},
        {"<4.", 0, 4, 0},
    };
    for (const auto &c : cases) {
        // Starting at -1 shows that the parser writes both numbers even when it fails: without a
        // mark it returns -1 and leaves 0 and 0. A missing minor part also reads as 0, and a
        // missing closing bracket is tolerated, as in the last case.
        int major = -1, minor = -1;
        EXPECT_EQ(parse_package_version(c.tail, (int)strlen(c.tail), &major, &minor), c.result) << c.tail;
        EXPECT_EQ(major, c.major) << c.tail;
        EXPECT_EQ(minor, c.minor) << c.tail;
    }
}

// The customer code is copied from index 12 of the line for (position of "]" - position of
// "." - 1) characters: never past the 31 characters of the line.
TEST_F(SerialSystemTest, CustomerCodeStaysInsideTheLine)
{
    struct code_case {
        std::string line; // the line, then bytes that are not part of it
        int length;
        const char *code;
    } cases[] = {
        {"KRV-M27-0001.V12] tail", 22, ".V1"},             // dot 12, bracket 16: 3 from index 12
        {"model line: VDX.ABC]", 20, "VDX"},                // dot 15, bracket 19
        {".bbbbbbbbbbbcccccccccccccccccc]ZZZZZZZZZZ", 31, "cccccccccccccccccc]"}, // count 29, 19 held
        {"]...........x.", 14, ""},                          // "]" before ".": nothing
        {"no marks at all in this line", 28, ""},
        {"short.]", 7, ""},
    };
    for (auto &c : cases) {
        // The buffer is zeroed first, so a line that yields nothing compares as an empty string.
        char out[32] = {};
        // The length bounds the reading, not the end of the string. In the third case the marks
        // ask for 29 characters from index 12, but 31 - 12 leaves 19, so the copy ends with the
        // bracket and no Z from behind the line gets in.
        parse_cstcode(c.line.data(), c.length, out);
        EXPECT_EQ(std::string(out), c.code) << c.line;
    }
    // From the file: the line is cut to 31 characters; its marks ask for 29 from index 12.
    krv_write_file(root.path("/home/device_model_file"), ".bbbbbbbbbbbcccccccccccccccccc]extra text\n");
    // The file's line is longer than 31 characters. After the cut its bracket at index 30 is the
    // last character, which gives the 18 letters and the bracket expected here.
    char out[32] = {};
    get_cstcode(out);
    EXPECT_EQ(std::string(out), std::string(18, 'c') + "]");
    // The model inquiry: "M27" and the first three characters of the customer code, as nibbles.
    krv_write_file(root.path("/home/device_model_file"), "xxxxxxx.xxxxVDX]\n");
    // Each character is split into two nibbles: M is 0x4D and goes out as 04 0D, V is 0x56 and
    // goes out as 05 06. The code starts at index 12 of the line, hence the twelve characters in
    // front of it.
    run("81 0B 01 17 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 04 0D 03 02 03 07 05 06 04 04 05 08 FF");
}

TEST_F(SerialSystemTest, FirstHdmiSdiCommandIsIgnored)
{
    g_media_config.gConfig_show_flag = 0;
    // The very first command is swallowed: it returns 3 like a completed one but leaves no trace
    // in the log.
    EXPECT_EQ(call(visca_hdmi_sdi_vo_func, "81 0A 11 70 00 FF"), 3);
    EXPECT_FALSE(logged("hdmi_sdi"));
    set_image_reset_flag(1);
    // The same frame now gets through and meets the reset flag. It is skipped with a log line and
    // returns 0, so the flag must be cleared again before the next command.
    EXPECT_EQ(call(visca_hdmi_sdi_vo_func, "81 0A 11 70 00 FF"), 0);
    EXPECT_TRUE(logged("arm image reseting , not need to reset"));
    set_image_reset_flag(0);
    EXPECT_EQ(call(visca_hdmi_sdi_vo_func, "81 0A 11 70 05 FF"), 3);
}

TEST_F(SerialSystemTest, NetworkResetRewritesTheFileWholeAndReboots)
{
    // The old text is longer than the new one on purpose: leftover bytes would show up at the end
    // if the file were overwritten without being cut. Only the macaddr line is carried over, while
    // sdns and the unknown line disappear.
    std::string old = "dhcp=1\nipaddr=10.1.2.3\nnetmask=255.0.0.0\ngateway=10.0.0.1\nfdns=8.8.8.8\n"
                      "sdns=8.8.4.4\nmacaddr=00:11:22:33:44:55\nextra_line_that_is_long=1234567890\n";
    krv_write_file(root.path("/data/net.conf"), old);
    krv_write_file(root.path("/home/conf_backup/passwd.conf"), "admin:admin\n");
    krv_write_file(root.path("/data/passwd.conf"), "admin:changed\n");
    // The handler ends the process, so it runs in a child made by the death test, and exit status
    // 0 is expected. Changes in memory are lost with the child. Everything checked afterwards is
    // therefore read from files in the root.
    EXPECT_EXIT(call(visca_hi351x_net_reset_func, "81 0A 01 AA FF"), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")),
              "dhcp=0\nipaddr=192.168.100.88\nnetmask=255.255.255.0\ngateway=192.168.100.1\n"
              "fdns=192.168.100.1\nmacaddr=00:11:22:33:44:55\n");
    EXPECT_EQ(krv_read_file(root.path("/data/passwd.conf")), "admin:admin\n");
    EXPECT_TRUE(logged("reboot by visca for reset ip"));
    // The reboot command is recorded with the remark that it was not run, so the test machine
    // stays up.
    EXPECT_NE(cmds().find("reboot -f\tnot run"), std::string::npos);
    // Without a macaddr line the file goes.
    krv_write_file(root.path("/data/net.conf"), "dhcp=1\n");
    EXPECT_EXIT(call(visca_hi351x_net_reset_func, "81 0A 01 AA FF"), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(krv_file_exists(root.path("/data/net.conf")));
}

TEST_F(SerialSystemTest, DhcpOnRewritesItsLineAndReboots)
{
    krv_write_file(root.path("/data/net.conf"), "dhcp=0\nipaddr=10.1.2.3\n");
    // This one goes through the table as well, again in a child process because the command ends
    // in a reboot. Unlike the network reset it replaces only the dhcp line and keeps the address.
    EXPECT_EXIT(run("81 0A 01 21 02 FF"), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), "dhcp=1\nipaddr=10.1.2.3\n");
    EXPECT_TRUE(logged("reboot for open dhcp"));
    EXPECT_NE(cmds().find("reboot -f\tnot run"), std::string::npos);
}

TEST_F(SerialSystemTest, FocusLockWritesItsLine)
{
    // The setting stands next to an unrelated line, which has to survive both rewrites. The words
    // also differ in length, so the file first shrinks and then grows back to its original text.
    krv_write_file(root.path("/data/param.conf"), "default_language = \"English\"\nfocus_mode_status = \"unlock\"\n");
    EXPECT_EQ(call(visca_lock_mfocus_func, "81 0A 04 68 02 FF"), 3);
    EXPECT_EQ(get_lock_mfocus_flag(), 1);
    EXPECT_EQ(krv_read_file(root.path("/data/param.conf")),
              "default_language = \"English\"\nfocus_mode_status = \"lock\"\n");
    // Value 02 locks and 03 unlocks. Any doubt about 04 is settled here: it returns 4 and the lock
    // set before stays on.
    EXPECT_EQ(call(visca_lock_mfocus_func, "81 0A 04 68 04 FF"), 4);
    EXPECT_EQ(get_lock_mfocus_flag(), 1);
    EXPECT_EQ(call(visca_lock_mfocus_func, "81 0A 04 68 03 FF"), 3);
    EXPECT_EQ(get_lock_mfocus_flag(), 0);
    EXPECT_TRUE(logged("++unlock mfocus"));
    EXPECT_EQ(krv_read_file(root.path("/data/param.conf")),
              "default_language = \"English\"\nfocus_mode_status = \"unlock\"\n");
}

TEST_F(SerialSystemTest, SettingsResetRefusesRestartsUntilItsDoneFrame)
{
    // The backup and the live file differ in their value, so the later comparison proves that the
    // backup was copied over.
    krv_write_file(root.path("/home/conf_backup/track.conf"), "common.track = \"0\"\n");
    krv_write_file(root.path("/data/track.conf"), "common.track = \"1\"\n");
    // The exposure mode decides whether the reset sends a gain frame to the microcontroller. Mode
    // 0 keeps the line empty.
    krv_set_exposure_mode(0, -1);
    EXPECT_EQ(call(visca_setting_reset_func, "81 01 04 A0 10 FF"), 3);
    // The flag stays set after the handler has returned. It is cleared by the separate done frame,
    // not by the end of the reset command.
    EXPECT_EQ(get_image_reset_flag(), 1);
    EXPECT_EQ(lines.mcu_text(), ""); // exposure mode 0: no gain frame
    EXPECT_EQ(krv_read_file(root.path("/data/track.conf")), "common.track = \"0\"\n");
    // The refusal does not show in the return value, which is 0 as for an accepted command. Only
    // the log tells the two apart.
    EXPECT_EQ(call(visca_encode_set_func, "81 0B 01 04 05 04 FF"), 0);
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    EXPECT_FALSE(logged("video restart not yuv"));
    EXPECT_EQ(call(visca_setting_reset_done_func, "81 01 04 A0 30 FF"), 3);
    // The log gives the frame's value byte in decimal, so 0x30 appears as 48.
    EXPECT_TRUE(logged("get cmd: setting reset done 48"));
    EXPECT_EQ(get_image_reset_flag(), 0);
}

// A requested format code is replaced by its counterpart for the configured frame rate. At 30
// frames with size 17, code 1 becomes 0 and the input runs at 60; at 25 frames, code 0 becomes 1
// and the input runs at 50. A vi_fps of -1 in the table means that the input rate is not touched.
TEST_F(SerialSystemTest, FitFormatToFrameRate)
{
    struct fit_case {
        int fps, size, code, out, vi_fps;
    } cases[] = {
        {30, 17, 1, 0, 60},   {60, 17, 9, 8, 60},   {30, 17, 2, 2, -1},  {60, 22, 16, 6, 60},
        {30, 22, 17, 16, 60}, {30, 17, 18, 19, 60}, {60, 22, 21, 0, 60}, {30, 22, 19, 16, 60},
        {25, 17, 0, 1, 50},   {50, 17, 11, 3, 50},  {25, 17, 15, 9, 50}, {50, 22, 20, 7, 50},
        {25, 22, 16, 17, 50}, {50, 17, 19, 18, 50}, {50, 22, 19, 1, 50}, {25, 22, 21, 17, 50},
        {24, 17, 1, 1, -1},   {50, 17, 13, 13, -1},
    };
    for (const auto &c : cases) {
        // The rate is cleared before each case, so a case that leaves it alone reads back 0 and
        // not the value of the case before. The 24 frame row and code 13 at 50 frames depend on
        // this.
        set_vi_fps(0);
        g_media_config.gConfig_frameRate[0] = c.fps;
        g_media_config.gConfig_size[0] = c.size;
        EXPECT_EQ(fit_format_to_frame_rate(c.code), c.out) << c.fps << " " << c.size << " " << c.code;
        EXPECT_EQ(get_vi_fps(), c.vi_fps < 0 ? 0 : c.vi_fps) << c.fps << " " << c.code;
    }
}

TEST_F(SerialSystemTest, RawEncodeWithSdiOnlyRunsTheOutputToolWithoutARestart)
{
    g_media_config.gConfig_show_flag = 0;
    int size[2] = {0, 0};
    // The size is taken from the configuration and stored for channel 0, so the two agree when the
    // raw encode command arrives.
    getPicSize(g_media_config.gConfig_encodeMode, g_media_config.gConfig_size[0], size);
    set_width_height(0, size[0], size[1]);
    set_usb_encode_type(0);
    EXPECT_EQ(call(visca_encode_set_func, "81 0B 01 04 05 00 FF"), 0);
    // The output tool appears in the command log and no restart in the system log. Together they
    // show which of the two ways was taken.
    EXPECT_NE(cmds().find("/usr/local/bin/test_encode --lcd "), std::string::npos) << cmds();
    EXPECT_FALSE(logged("video restart"));
    EXPECT_EQ(krv_get_color_space_style(), 2);
}

TEST_F(SerialSystemTest, EncoderAndStreamRows)
{
    struct encoder_case {
        visca_serial_handler_t *handler;
        const char *frame;
        int code;
    } cases[] = {
        {visca_resolution_set_func, "81 0B 01 04 01 00 07 08 00 00 04 03 08 FF", 0},
        {visca_resolution_sub_set_func, "81 0B 01 05 01 00 07 08 00 00 04 03 08 FF", -1},
        {visca_framerate_set_func, "81 0B 01 06 02 00 00 01 09 FF", 0},
        {visca_framerate_set_func, "81 0B 01 07 02 00 00 01 09 FF", -1},
        {visca_bitrate_set_func, "81 0B 01 04 03 00 0F 0A 00 FF", 0},
        {visca_gop_set_func, "81 0B 01 04 04 00 00 03 0C FF", 0},
        {visca_mjpeg_qfactor_func, "81 0B 01 04 06 05 00 FF", 0},
    };
    // Numbers arrive as one nibble per byte: 00 07 08 00 is 0x780 or 1920, 00 04 03 08 is 0x438 or
    // 1080, 0F 0A 00 is 0xFA0 or 4000, and 03 0C is 0x3C or 60.
    for (const auto &c : cases)
        EXPECT_EQ(call(c.handler, c.frame), c.code) << c.frame;
    int w = 0, h = 0;
    get_width_height(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // The byte at index 3 selects the channel: 04 is channel 0 and 06 is channel 1. The frames
    // with 05 and 07 there return -1, so the 25 read here came from the 06 frame.
    EXPECT_EQ(get_framerate(1), 25);
    EXPECT_EQ(get_bitrate(0), 4000);
    EXPECT_EQ(get_gop(0), 60);
    EXPECT_EQ(get_qfactor(0), 80);
    EXPECT_TRUE(logged("error: the command[3] is not 0x04 or 0x06"));
    // Host/device switch: present flag, host asked: nothing.
    krv_write_file(root.path("/data/usb_host_flag"), "");
    EXPECT_EQ(call(visca_usb_function_switch_func, "81 0A 01 0B 00 FF"), 0);
    EXPECT_TRUE(krv_file_exists(root.path("/data/usb_host_flag")));
    // Value 01 removes the flag file and 00 creates it. A real change returns 3, while asking for
    // the state already in force returns 0.
    EXPECT_EQ(call(visca_usb_function_switch_func, "81 0A 01 0B 01 FF"), 3);
    EXPECT_FALSE(krv_file_exists(root.path("/data/usb_host_flag")));
    EXPECT_EQ(call(visca_usb_function_switch_func, "81 0A 01 0B 00 FF"), 3);
    EXPECT_TRUE(krv_file_exists(root.path("/data/usb_host_flag")));
}

TEST_F(SerialSystemTest, RunInformationAfterAFocusError)
{
    // The error bits are set first and must survive the frame that follows. The inquiry returns
    // both: the four bytes 01 02 03 04 from that frame, then the bits, ending in 08.
    set_soc_error_bits(0x08);
    run("81 0B 01 16 01 01 02 03 04 FF");
    EXPECT_TRUE(logged("ARM Error com: 0x4"));
    run("81 09 7E 01 19 FF");
    EXPECT_EQ(lines.mcu_text(), "81 09 7E 01 19 01 02 03 04 00 00 00 08 FF");
}

TEST_F(SerialSystemTest, LanguageFromParamConf)
{
    struct language_case {
        const char *param; // null: no file
        bool sent_before;  // /home/langeuage_flag present at the start-up notice
        const char *sent;
        bool nouse;
    } cases[] = {
        {"default_language = \"Chinese\"", false, "81 0A 11 58 01 FF", true},
        {"default_language = \"Russian\"", false, "81 0A 11 58 02 FF", false},
        {"default_language = \"Traditional\"", false, "81 0A 11 58 03 FF", false},
        {"default_language = \"Klingon\"", false, "81 0A 11 58 00 FF", false},
        // Sent once already: nothing goes to the microcontroller, nothing is written.
        {"default_language = \"Chinese\"", true, "", false},
        {nullptr, true, "", false},
        {nullptr, false, "81 0A 11 58 00 FF", false},
    };
    // The root is shared by the rows, so the files left by the previous one are removed first. An
    // unlink of a file that is not there simply fails.
    for (const auto &c : cases) {
        unlink(root.path("/data/langeuage_flag_nouse").c_str());
        unlink(root.path("/home/langeuage_flag").c_str());
        unlink(root.path("/data/param.conf").c_str());
        if (c.param)
            krv_write_file(root.path("/data/param.conf"), c.param);
        if (c.sent_before)
            krv_write_file(root.path("/home/langeuage_flag"), "");
        // The flag file in /home marks the notice as sent. Without it the language number goes to
        // the microcontroller, 0 for an unknown name or a missing file, and the flag is created.
        soc_set_arm_language();
        // The trace adds the row's setting to failure messages until the end of this pass.
        SCOPED_TRACE(std::string(c.param ? c.param : "none") + (c.sent_before ? ", flag" : ""));
        EXPECT_EQ(lines.mcu_text(), c.sent);
        EXPECT_EQ(krv_file_exists(root.path("/data/langeuage_flag_nouse")), c.nouse);
        EXPECT_TRUE(krv_file_exists(root.path("/home/langeuage_flag")));
        // The file is there if the row wrote it, or if the function created it because the notice
        // had not been sent yet.
        EXPECT_EQ(krv_file_exists(root.path("/data/param.conf")), c.param || !c.sent_before);
    }
    // This checks the last row of the table, which had neither file: the default was written
    // without a line end. The row must stay last for this check to hold.
    EXPECT_EQ(krv_read_file(root.path("/data/param.conf")), "default_language = \"English\"");
    // The microcontroller's default-language command stores the line in both files.
    krv_write_file(root.path("/home/conf_backup/param.conf"), "default_language = \"English\"\n");
    // The flag is put in place only to show that the command removes it. Number 4 is Spanish, and
    // both copies begin as English, so a copy left alone would be noticed.
    krv_write_file(root.path("/data/langeuage_flag"), "");
    run("81 0A 11 58 04 FF");
    EXPECT_EQ(krv_read_file(root.path("/data/param.conf")), "default_language = \"Spanish\"\n");
    EXPECT_EQ(krv_read_file(root.path("/home/conf_backup/param.conf")), "default_language = \"Spanish\"\n");
    EXPECT_FALSE(krv_file_exists(root.path("/data/langeuage_flag")));
}

TEST_F(SerialSystemTest, SdiLevelFlag)
{
    g_media_config.gConfig_show_flag = 1; // HDMI only: the serializer is left alone
    // Level 1 creates the flag file and level 0 removes it. Another value is refused with -1 and
    // must not bring the file back.
    EXPECT_EQ(mpp_set_sdi_levelA_or_levelB_func(1, 19), 0);
    EXPECT_TRUE(krv_file_exists(root.path("/home/sdi_3g_level_B_flag")));
    EXPECT_EQ(mpp_set_sdi_levelA_or_levelB_func(0, 19), 0);
    EXPECT_FALSE(krv_file_exists(root.path("/home/sdi_3g_level_B_flag")));
    EXPECT_EQ(mpp_set_sdi_levelA_or_levelB_func(2, 19), -1);
    EXPECT_TRUE(logged("levelA now!!"));
    // The same change made through the table: the frame's value byte 01 is the level.
    run("81 0A 11 43 01 FF");
    EXPECT_TRUE(krv_file_exists(root.path("/home/sdi_3g_level_B_flag")));
}

TEST_F(SerialSystemTest, TrackingRowsAndBlocks)
{
    // The blocks are answered from this file, so the values are chosen to differ from one another
    // where the reply has to tell them apart.
    krv_write_file(root.path("/data/track.conf"),
                   "common.track = \"1\"\ncommon.track_mode = \"tracking\"\ncommon.debug_mode = \"0\"\n"
                   "tracking.auto_zoom = \"1\"\ntracking.auto_tilt = \"0\"\ntracking.return_preset_time = \"5\"\n"
                   "tracking.body_mode = \"0\"\ntracking.body_thresh = \"290\"\ntracking.preset = \"-1\"\n"
                   "tracking.stop_direction = \"median\"\nregion.preset = \"187\"\n");
    run("81 0B 01 33 03 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 01 00 05 02 00 01 02 02 00 01 02 02 01 02 00 FF");
    // The picture carries the number that region.preset names, and it has to exist before the
    // region block is asked for.
    krv_write_file(root.path("/home/www/img/snapshot_preset_187.jpg"), "");
    run("81 0B 01 33 04 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 00 01 00 00 02 FF");
    run("81 0B 01 31 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 03 FF");
    run("81 0A 11 56 01 FF");
    run("81 0B 01 32 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 01 FF");
    // The track-mode row lets value 0 through only: the file is never changed.
    std::string before = krv_read_file(root.path("/data/track.conf"));
    run("81 0A 01 04 1C 00 FF");
    EXPECT_EQ(krv_read_file(root.path("/data/track.conf")), before);
    EXPECT_TRUE(logged("common.track_mode is error"));
    // Tracking already on: no notice, but the flag file and the status code.
    set_track_on_flag(1);
    run("81 0A 11 54 02 FF");
    EXPECT_TRUE(krv_file_exists(root.path("/dev/krv_tracking_flag")));
    run("81 09 7E 11 54 FF");
    EXPECT_EQ(lines.mcu_text(), "90 50 02 FF");
    // Off: preset 90 to the microcontroller, the flag file goes.
    run("81 0A 11 54 03 FF");
    // The preset number is one whole byte here, 0x5A for 90, not a pair of nibbles. The state flag
    // then holds 3, the value sent in the frame.
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3F 02 00 5A FF");
    EXPECT_EQ(get_track_on_flag(), 3);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/krv_tracking_flag")));
    // Target selection with boxes drawn: the confirmation display.
    set_person_track_flag(1);
    run("81 0A 11 A3 03 FF");
    EXPECT_EQ(get_switch_display_flag(), 2);
}

} // namespace

namespace {

// The network-information message: an octet of 255 goes out as FE, marked in its address's
// escape byte (bit i for octet i), so no byte of the body is FF.
TEST_F(SerialSystemTest, NetworkMessageEscapesAnAddressEndingIn255)
{
    // A script in the root stands in for the system's tool, so the answer does not depend on the
    // machine's own network. The address and the mask both contain 255, which the message may not
    // carry as such.
    krv_write_file(root.path("/bin/ifconfig"),
                   "#!/bin/sh\n"
                   "echo 'eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55  '\n"
                   "echo '          inet addr:192.168.1.255  Bcast:192.168.255.255  Mask:255.255.0.0'\n");
    // The script has to be executable, or it could not be started as a command.
    chmod(root.path("/bin/ifconfig").c_str(), 0755);
    run("81 09 11 17 FF");
    std::string sent = lines.mcu_text();
    // Twenty bytes print as two digits each with a space between them, hence 20 * 3 - 1
    // characters. The assertion stops the test here, because the cuts below rely on that length.
    ASSERT_EQ(sent.size(), 20u * 3 - 1) << sent;
    EXPECT_EQ(sent.substr(0, 27), "81 0A 11 12 C0 A8 01 FE 08 ") << sent;
    EXPECT_EQ(sent.substr(sent.size() - 17), "FE FE 00 00 03 FF") << sent; // mask 255.255.0.0
    EXPECT_EQ(sent.find("FF"), sent.size() - 2) << sent;                   // the terminator only
}

} // namespace

#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

// The HID upgrade: the USB-side line is given up (its descriptor number stays taken, so nothing
// else is read as the line) and the device's own upgrade program gets SIGUSR1.
TEST_F(SerialSystemTest, HidUpgradeReleasesTheLineAndSignalsTheUpgradeProgram)
{
    // A copy of sleep under the upgrade program's name gives a harmless process whose executable
    // lies at the expected path in the root.
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(image.empty());
    krv_write_file(root.path("/bin/hid_upgrade"), image);
    chmod(root.path("/bin/hid_upgrade").c_str(), 0755);
    std::string program = root.path("/bin/hid_upgrade");
    pid_t child = fork();
    if (child == 0) {
        // The argument makes the program end by itself after 30 seconds, so the wait at the end
        // cannot hang if no signal comes.
        execl(program.c_str(), program.c_str(), "30", (char *)nullptr);
        // Reached only if the program could not be started. _exit leaves without running the exit
        // handlers that the child inherited from the test process.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Wait (up to 5 s) until the child runs the program, so the search finds it by name.
    std::string exe_link = "/proc/" + std::to_string(child) + "/exe";
    for (int i = 0; i < 500; ++i) {
        char exe[4096] = {};
        // Until the exec has happened the link still names the test program itself. Calling the
        // handler that early would find no process to signal.
        if (readlink(exe_link.c_str(), exe, sizeof exe - 1) > 0 && std::string(exe) == program)
            break;
        usleep(10 * 1000);
    }
    // The number is saved now, because afterwards the getter returns 0 and the descriptor could no
    // longer be examined.
    int fd = get_usb_uart_fd();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(call(visca_usb_run_hid_upgrade_func, "81 0B 01 04 0E 00 FF"), 0);
    EXPECT_EQ(get_usb_uart_fd(), 0);
    // F_GETFD fails on a closed descriptor, so any other result shows that the number is still in
    // use and cannot be handed to the next file opened.
    EXPECT_NE(fcntl(fd, F_GETFD), -1); // still taken
    pollfd p{fd, POLLIN, 0};
    // A result of 0 means that the 50 ms passed without an event. poll reports a hang-up or an
    // error even when not asked, so those are ruled out as well.
    EXPECT_EQ(poll(&p, 1, 50), 0);     // and never readable
    EXPECT_TRUE(logged("##### colse usb fd #####"));
    int status = 0;
    // The wait also collects the child, so it does not remain as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // sleep does not handle SIGUSR1, so the signal ends it and its status names the signal. An
    // ordinary exit after 30 seconds would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    EXPECT_TRUE(logged("kill_hid_pid_cmd: kill -10 "));
}

} // namespace
