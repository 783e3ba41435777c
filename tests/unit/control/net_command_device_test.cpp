// The white-balance tuning, colour-temperature, metering, region, language, version, output
// and Dante rows of the network table, driven through the dispatcher (frames in; replies,
// copies on both controllers' lines, files and settings lines out), and the device-search
// responder on the namespace's eth0.
#include "config/parse_config.h"
#include "control/communication.h"
#include "control/net_command.h"
#include "control/net_command_device.h"
#include "control/net_command_handlers.h"
#include "control/visca_ip_search.h"
#include "core/main_app.h"
#include "image/image_service.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/lens_control.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_system.h"
#include "sample_parameter_base_accessor.h"
#include "video/krv_video.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

using V = std::vector<std::string>;

// A command is answered by two frames in this order, acknowledge and then completion, so a
// comparison with this list also fails when they arrive swapped or when the second is missing.
const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1
// A syntax error carries socket 0, because the frame is rejected before a socket is given to it.
const V kSyntax = {"90 60 02 FF"};
// Not executable: the frame is well formed, but its value or the present state rules it out. The
// low digit of 61 is the socket number, as in the acknowledge.
const V kCannot = {"90 61 41 FF"};
const V kNone = {};

// Each test sends hex frames through dispatch() and then reads what came out: the UDP replies, the
// bytes on the two serial lines, the settings datagrams on sync_fd, and the files and logs below
// root. State kept by the modules outlives a fixture object, so SetUp and TearDown put it back
// explicitly.
class NetDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Shortens the delays to a hundredth. It is set before the modules are initialised, so
        // that it already holds for anything they start.
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        image_service_reset();
        lens_control_reset();
        set_image_reset_flag(0);
        net_command_device_test_reset();
        // Settings lines arrive as datagrams on loopback port 6790. The socket is bound before a
        // test dispatches anything, since a datagram sent to a port without a socket is lost.
        sync_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(6790);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A fatal failure here skips the test body, while TearDown still runs. The port is fixed,
        // so two processes in one network namespace cannot run these tests at the same time.
        ASSERT_EQ(bind(sync_fd, (sockaddr *)&a, sizeof a), 0);
    }
    void TearDown() override
    {
        close(sync_fd);
        net_command_device_test_reset();
        lens_control_reset();
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // The real length is taken before the buffer grows to 512 bytes, so the handler is told the
    // frame's own size while the bytes behind it are zeros. The address is split off the first
    // byte (0x81 gives 1, 0x88 would give 8) and passed separately, and the byte itself is set to
    // 0x81.
    V dispatch(const std::string &frame_hex, const udp_pair_t &from, int wait_ms = 60)
    {
        bytes_t f = hex(frame_hex);
        int length = (int)f.size();
        f.resize(512);
        int address = f[0] - 0x80;
        f[0] = 0x81;
        net_command_process(f.data(), length, NET_CHANNEL_UDP, from.camera, address, 2, &from.client_addr);
        return answers(from, wait_ms);
    }
    V dispatch(const std::string &frame_hex, int wait_ms = 60) { return dispatch(frame_hex, udp, wait_ms); }
    // Returns the datagrams in order of arrival as hex text. An empty result means that nothing
    // came within the wait, which is how the tests show that a command stays silent.
    static V answers(const udp_pair_t &to, int wait_ms = 60)
    {
        V got;
        for (const bytes_t &b : receive_all(to.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    // A settings datagram has a fixed size of 32 bytes. The text ends at the first zero byte, or
    // at byte 32 if there is none, so the padding does not reach the comparison.
    V synced()
    {
        V got;
        for (const bytes_t &b : receive_all(sync_fd, 20)) {
            EXPECT_EQ(b.size(), 32u);
            got.emplace_back((const char *)b.data(), strnlen((const char *)b.data(), b.size()));
        }
        return got;
    }
    std::string file(const std::string &device_path) { return krv_read_file(root.path(device_path)); }
    // The parent directory is created first, since a test may name a path whose directory does not
    // exist yet in the test root. Existing text is replaced, which the table tests rely on when
    // they write one file again and again.
    void put(const std::string &device_path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(root.path(device_path)).parent_path());
        krv_write_file(root.path(device_path), text);
    }
    // Searches the whole log, so a message from an earlier step of the same test matches too. A
    // check that a message is absent has to come before the step that writes it.
    bool logged(const std::string &text)
    {
        return krv_read_file(root.path("/sim/syslog.log")).find(text) != std::string::npos;
    }

    // Members are built in the order of declaration and destroyed in reverse, so the test root
    // exists before the sockets and serial lines and is still there while they go away.
    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
    int sync_fd = -1;
};

// ---------------------------------------------------------------- white balance and metering

TEST_F(NetDeviceTest, TuningIsRefusedOutsideTheTuningModes)
{
    krv_set_white_balance_mode(5); // manual
    set_krv_color_rgain_tuning(12);
    // Steps, set forms, direct forms and two inquiries are all refused in this mode. The fifth
    // character of the text is the low digit of the second byte, and a 9 there marks an inquiry.
    for (const char *frame : {"81 0A 11 9A 02 FF", "81 0A 11 9B 03 FF", "81 0A 01 12 05 FF", "81 0A 01 13 05 FF",
                              "81 01 04 12 00 00 00 05 FF", "81 01 04 13 00 00 00 05 FF", "81 09 01 12 FF",
                              "81 09 04 13 FF"})
        // An inquiry's error carries no socket number.
        EXPECT_EQ(dispatch(frame), V{frame[4] == '9' ? "90 60 41 FF" : "90 61 41 FF"}) << frame;
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(lines.usb_text(), "");
    // Still 12: the step up would have left 13, and the set and direct forms 5.
    EXPECT_EQ(get_krv_color_rgain_tuning(), 12);
    EXPECT_TRUE(logged("krv_get_white_balance_mode() != AUTO_WHITE_BALANCE return"));
}

TEST_F(NetDeviceTest, TuningTable)
{
    // Modes 0, 3 and 32 let the tuning through. Whichever form comes in, the lines get the short
    // set form with the new value: the direct frame's last digits 01 02 make 0x12, which is stored
    // as 18 and sent on as 81 0A 01 12 12 FF.
    struct case_t {
        int wb_mode;
        int stored_red, stored_blue; // -1: as left by the case before
        const char *frame;
        V replies;
        const char *mcu, *usb;   // the lines' bytes
        int red, blue;           // stored afterwards (-1: not checked)
    } cases[] = {
        // Steps keep 0..20: up from 20 stays 20, down from 0 stays 0, and two steps down from
        // neutral give 9 and then 8.
        {0, 20, 10, "81 0A 11 9A 02 FF", kAckDone, "81 0A 01 12 14 FF", "81 0A 01 12 14 FF", 20, 10},
        {0, 0, 10, "81 0A 11 9A 03 FF", kAckDone, "81 0A 01 12 00 FF", "81 0A 01 12 00 FF", 0, 10},
        {0, 10, 10, "81 0A 11 9A 03 FF", kAckDone, "81 0A 01 12 09 FF", "81 0A 01 12 09 FF", 9, 10},
        {0, -1, -1, "81 0A 11 9A 03 FF", kAckDone, "81 0A 01 12 08 FF", "81 0A 01 12 08 FF", 8, 10},
        {3, 10, 19, "81 0A 11 9B 02 FF", kAckDone, "81 0A 01 13 14 FF", "81 0A 01 13 14 FF", 10, 20},
        {32, 10, 20, "81 0A 11 9B 02 FF", kAckDone, "81 0A 01 13 14 FF", "81 0A 01 13 14 FF", 10, 20},
        {0, 10, 10, "81 0A 11 9A 05 FF", kSyntax, "", "", 10, 10},
        // Set and direct forms: the red direct goes to both lines, the blue one to the
        // microcontroller only.
        {0, 10, 10, "81 0A 01 12 0C FF", kAckDone, "81 0A 01 12 0C FF", "81 0A 01 12 0C FF", 12, 10},
        {0, 10, 10, "81 0A 01 13 03 FF", kAckDone, "81 0A 01 13 03 FF", "81 0A 01 13 03 FF", 10, 3},
        {0, 10, 10, "81 01 04 12 00 00 01 02 FF", kAckDone, "81 0A 01 12 12 FF", "81 0A 01 12 12 FF", 18, 10},
        {0, 10, 10, "81 01 04 13 00 00 00 05 FF", kAckDone, "81 0A 01 13 05 FF", "", 10, 5},
    };
    // Mode and stored values are put in place before the frame is sent. Reading a line's text
    // gives just the bytes since the last reading, so each case sees its own output.
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.frame);
        krv_set_white_balance_mode(c.wb_mode);
        // A negative entry skips the setter and leaves the previous case's result. The fourth row
        // starts from the 9 that the third one left and ends at 8.
        if (c.stored_red >= 0)
            set_krv_color_rgain_tuning(c.stored_red);
        if (c.stored_blue >= 0)
            set_krv_color_bgain_tuning(c.stored_blue);
        EXPECT_EQ(dispatch(c.frame), c.replies);
        EXPECT_EQ(lines.mcu_text(), c.mcu);
        EXPECT_EQ(lines.usb_text(), c.usb);
        EXPECT_EQ(get_krv_color_rgain_tuning(), c.red);
        EXPECT_EQ(get_krv_color_bgain_tuning(), c.blue);
    }
    // The image service took the last values (offset from neutral 10).
    EXPECT_EQ(krv_get_awb_bgain_offset(), 5 - 10);
}

TEST_F(NetDeviceTest, TuningInquiries)
{
    krv_set_white_balance_mode(0);
    set_krv_color_rgain_tuning(18);
    set_krv_color_bgain_tuning(5);
    // The value is split into hex digits, one to a byte: 18 is 0x12 and is answered as 01 02. The
    // 01 12 and 04 12 inquiries give the same answer.
    EXPECT_EQ(dispatch("81 09 01 12 FF"), V{"90 50 00 00 01 02 FF"});
    EXPECT_EQ(dispatch("81 09 04 12 FF"), V{"90 50 00 00 01 02 FF"});
    EXPECT_EQ(dispatch("81 09 01 13 FF"), V{"90 50 00 00 00 05 FF"});
    set_krv_color_bgain_tuning(-3); // below 16: the low byte whole
    // As a byte -3 is 0xFD. It appears undivided in the last place, where a split into digits
    // would give 0F 0D.
    EXPECT_EQ(dispatch("81 09 04 13 FF"), V{"90 50 00 00 00 FD FF"});
}

TEST_F(NetDeviceTest, ColourTemperature)
{
    set_krv_color_temperature(30);
    // Index 56 is above 8000 K: answered, nothing changes.
    EXPECT_EQ(dispatch("81 01 04 20 03 08 FF"), kAckDone);
    // The refused index 56 (digits 03 08, 0x38) is acknowledged like a good one, so the empty
    // line, the stored 30 and the log text are what tell the two apart.
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(get_krv_temperature(), 30);
    EXPECT_TRUE(logged("lager than 8000K"));

    // The digits 02 0A make 0x2A, index 42. The frame goes on to both lines unchanged, and the
    // value ends up in the settings as well as in the image service.
    EXPECT_EQ(dispatch("81 01 04 20 02 0A FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 20 02 0A FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 20 02 0A FF");
    EXPECT_EQ(get_krv_temperature(), 42);
    EXPECT_EQ(krv_get_wb_temperature(), 42);

    // The last byte selects the action: 02 steps up and stops at 55, 03 at 0 stays at 0, and 00
    // goes to 40 whatever was stored. The lines get the resulting index and not the step, so 20
    // stepped up is sent as 01 05 (0x15, 21).
    struct {
        int stored;
        const char *frame;
        V replies;
        const char *sent;
        int after;
    } steps[] = {
        {55, "81 01 04 20 02 FF", kAckDone, "81 01 04 20 03 07 FF", 55},
        {12, "81 01 04 20 00 FF", kAckDone, "81 01 04 20 02 08 FF", 40},
        {0, "81 01 04 20 03 FF", kAckDone, "81 01 04 20 00 00 FF", 0},
        {20, "81 01 04 20 02 FF", kAckDone, "81 01 04 20 01 05 FF", 21},
        {20, "81 01 04 20 07 FF", kSyntax, "", 20},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.frame);
        set_krv_color_temperature(s.stored);
        EXPECT_EQ(dispatch(s.frame), s.replies);
        EXPECT_EQ(lines.mcu_text(), s.sent);
        EXPECT_EQ(lines.usb_text(), s.sent);
        EXPECT_EQ(get_krv_temperature(), s.after);
    }
    set_krv_color_temperature(40);
    // The inquiry gives the index as one byte, 40 as 28, unlike the set form, which takes it as
    // two digits.
    EXPECT_EQ(dispatch("81 09 04 20 FF"), V{"90 50 28 FF"});
}

TEST_F(NetDeviceTest, MeteringGoesToTheLinesEvenWhenRefused)
{
    // The value 04 is refused, yet both lines carry the frame. Passing it on does not depend on
    // the check of the value, and moving that check in front of it would change what the
    // controllers see.
    EXPECT_EQ(dispatch("81 01 04 3A 04 FF"), kSyntax);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3A 04 FF");
    EXPECT_EQ(lines.usb_text(), "81 01 04 3A 04 FF");
    EXPECT_EQ(dispatch("81 01 04 3A 02 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 01 04 3A 02 FF");
    EXPECT_EQ(get_krv_exposure_meter(), 2);
    EXPECT_EQ(dispatch("81 09 04 3A FF"), V{"90 50 02 FF"});
}

// ---------------------------------------------------------------- region and languages

const char kFactoryVideo[] = "hdmi_sdi = \"1\"\nvinorm = \"IMG_1080P30\"\nfps_1 = \"30\"\nfps_2 = \"30\"\n"
                             "gop_1 = \"30\"\ngop_2 = \"30\"\nbps_1 = \"4096\"\n";

TEST_F(NetDeviceTest, RegionIsWrittenIntoTheRunningFilesAndTheFactoryCopies)
{
    // The running file differs from the factory copy in bps_1 and has a size_1 line of its own, so
    // the later comparison can tell a replaced file from one edited in place.
    put("/home/conf_backup/video.conf", kFactoryVideo);
    put("/data/video.conf", "vinorm = \"IMG_2160P30\"\nbps_1 = \"9999\"\nsize_1 = \"PIC_HD1080\"\n");
    for (const char *f : {"/data/netport.conf", "/home/conf_backup/netport.conf"})
        put(f, "ntp_en = \"1\"\nntp_time_zone = \"GMT-8\"\n");
    for (const char *f : {"/data/image.conf", "/home/image_default.conf", "/home/conf_backup/image.conf"})
        put(f, "bright = \"7\"\nantiflicker = \"0\"\n");

    // Region 03 is refused before anything is written: no country file appears and the
    // microcontroller hears nothing.
    EXPECT_EQ(dispatch("81 0A 11 B0 03 FF"), kCannot);
    EXPECT_FALSE(krv_file_exists(root.path("/data/country.conf")));
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(dispatch("81 0B 11 FF"), kCannot); // no country file yet

    // One command changes the country, video, network and image files together. Region 01 stands
    // for UA, 50 frames, GMT0 and antiflicker 1.
    EXPECT_EQ(dispatch("81 0A 11 B0 01 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 B0 01 FF");
    EXPECT_EQ(file("/data/country.conf"), "default_country = \"UA\"");
    EXPECT_EQ(file("/home/conf_backup/country.conf"), "default_country = \"UA\"");
    // Starting from the factory text, only the norm, the frame rates and the GOP lengths change.
    // The other lines and their order stay.
    const std::string video = "hdmi_sdi = \"1\"\nvinorm = \"IMG_1080P50\"\nfps_1 = \"50\"\nfps_2 = \"50\"\n"
                              "gop_1 = \"50\"\ngop_2 = \"50\"\nbps_1 = \"4096\"\n";
    EXPECT_EQ(file("/home/conf_backup/video.conf"), video);
    EXPECT_EQ(file("/data/video.conf"), video); // the whole running file replaced
    // These files are edited in place, each in its running and factory copies: the lines around
    // the changed key keep their text.
    for (const char *f : {"/data/netport.conf", "/home/conf_backup/netport.conf"})
        EXPECT_EQ(file(f), "ntp_en = \"1\"\nntp_time_zone = \"GMT0\"\n") << f;
    for (const char *f : {"/data/image.conf", "/home/image_default.conf", "/home/conf_backup/image.conf"})
        EXPECT_EQ(file(f), "bright = \"7\"\nantiflicker = \"1\"\n") << f;
    EXPECT_EQ(dispatch("81 0B 11 FF"), V{"90 50 01 FF"});

    // Runs on the files that region 01 left, so it also shows that values already changed once are
    // found and changed again.
    EXPECT_EQ(dispatch("81 0A 11 B0 02 FF"), kAckDone);
    EXPECT_EQ(file("/data/country.conf"), "default_country = \"JAN\"");
    // The norm is named 59_94, while the frame rate next to it is written as the whole number 60.
    EXPECT_NE(file("/data/video.conf").find("vinorm = \"IMG_1080P59_94\"\nfps_1 = \"60\""), std::string::npos);
    EXPECT_NE(file("/data/netport.conf").find("ntp_time_zone = \"GMT-9\""), std::string::npos);
    EXPECT_NE(file("/data/image.conf").find("antiflicker = \"2\""), std::string::npos);
    EXPECT_EQ(dispatch("81 0B 11 FF"), V{"90 50 02 FF"});
}

// Once the file exists, an unreadable or unknown country is answered with code 0, the same as US.
// A missing file is refused instead, as the region test shows.
TEST_F(NetDeviceTest, CountryFileReader)
{
    // The value needs its closing quote, so a UA cut off at the end of the file counts as 0. The
    // comparison stops after the name's own length, and so UAX is still taken as UA.
    struct {
        const char *text;
        int code;
    } cases[] = {
        {"default_country = \"US\"", 0},
        {"default_country = \"UA\"", 1},
        {"default_country = \"JAN\"\n", 2},
        {"# region\nother = \"1\"\ndefault_country = \"UA\"\n", 1},
        {"default_country = \"UA", 0},        // cut before the closing quote
        {"default_country = \"FR\"", 0},      // unknown
        {"country = \"UA\"", 0},              // no key
        {"", 0},
        {"default_country = ", 0},            // the line ends before the value
        {"default_country = \"UAX\"", 1},     // compared by its first characters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        put("/data/country.conf", c.text);
        EXPECT_EQ(dispatch("81 0B 11 FF"), (V{c.code == 0 ? "90 50 00 FF" : c.code == 1 ? "90 50 01 FF" : "90 50 02 FF"}));
    }
    // A line longer than the read size: the key is found in its first part.
    put("/data/country.conf", "default_country = \"" + std::string(80, 'U') + "\"");
    // The long value begins with UU, which is neither UA nor JAN, so it is answered like an
    // unknown country.
    EXPECT_EQ(dispatch("81 0B 11 FF"), V{"90 50 00 FF"});
}

TEST_F(NetDeviceTest, WebLanguageAndDefaultLanguage)
{
    // Without its file this inquiry is refused with socket 0, while the country inquiry in the
    // same situation gives 90 61 41. The two replies are not interchangeable.
    EXPECT_EQ(dispatch("81 09 12 49 FF"), V{"90 60 41 FF"}); // no /data/param.conf
    // An unknown language, a missing key and an empty file are answered with 0. A value cut off
    // before the closing quote still counts here, French as 3, in contrast to the country reader.
    struct {
        const char *text;
        const char *answer;
    } cases[] = {
        {"default_language = \"Deutsch\"", "90 50 06 FF"},
        {"default_language = \"Japanese\"\n", "90 50 07 FF"},
        {"x = \"1\"\ndefault_language = \"Chinese\"\n", "90 50 01 FF"},
        {"default_language = \"Klingon\"", "90 50 00 FF"},
        {"focus_mode_status = \"1\"\n", "90 50 00 FF"},
        {"default_language = \"French", "90 50 03 FF"},
        {"", "90 50 00 FF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        put("/data/param.conf", c.text);
        EXPECT_EQ(dispatch("81 09 12 49 FF"), V{c.answer});
    }
    // The default OSD language: the line rewritten, the frame on to the microcontroller.
    put("/data/param.conf", "default_language = \"English\"\n");
    // Code 06 is written as the word Deutsch, and the inquiry that follows reads the file back to
    // 06, so the table for writing and the one for reading have to agree.
    EXPECT_EQ(dispatch("81 0A 11 58 06 FF"), kAckDone);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 58 06 FF");
    EXPECT_EQ(file("/data/param.conf"), "default_language = \"Deutsch\"\n");
    EXPECT_EQ(dispatch("81 09 12 49 FF"), V{"90 50 06 FF"});
}

TEST_F(NetDeviceTest, OsdLanguageGoesToTheLastRequester)
{
    // With no request on record there is nobody to send the report to, which gives -1.
    EXPECT_EQ(arm_send_osd_language_to_net_func(2), -1);
    udp_pair_t second;
    // The inquiry itself is not answered. It goes to the microcontroller, and the reply leaves
    // later, when the reported language is handed to arm_send_osd_language_to_net_func.
    EXPECT_EQ(dispatch("81 09 11 53 FF"), kNone);
    EXPECT_EQ(dispatch("81 09 11 53 FF", second), kNone);
    EXPECT_EQ(lines.mcu_text(), "81 09 11 53 FF 81 09 11 53 FF");
    EXPECT_EQ(arm_send_osd_language_to_net_func(6), 0);
    // One requester is remembered and the newer replaces the older: both inquiries went out on the
    // line, but the first client gets nothing.
    EXPECT_EQ(answers(second), V{"90 50 06 FF"});
    EXPECT_EQ(answers(udp, 20), kNone);
    // The requester stays: a later report reaches it again.
    EXPECT_EQ(arm_send_osd_language_to_net_func(1), 0);
    EXPECT_EQ(answers(second), V{"90 50 01 FF"});
}

TEST_F(NetDeviceTest, UsbVersionsAskedOnceAnsweredOnce)
{
    // A record of zeros counts as versions not yet known, which makes the inquiry below go to the
    // USB side instead of being answered from the store.
    uint8_t zero[10] = {};
    set_camera_version_USB_version_info(zero);
    EXPECT_EQ(usb_send_usb_version_to_net_func(zero), -1);
    EXPECT_EQ(dispatch("81 0B 01 AB FF"), kNone);
    EXPECT_EQ(lines.usb_text(), "81 0B 01 AB FF");
    // Nine of the ten bytes are sent, as the fourth (0x5A) is left out. Each number is turned into
    // decimal digits, so 34 goes out as the byte 34 hex and 99 as 99 hex.
    const uint8_t record[10] = {1, 2, 34, 0x5A, 3, 4, 56, 7, 8, 99};
    EXPECT_EQ(usb_send_usb_version_to_net_func(record), 0);
    EXPECT_EQ(answers(udp), V{"90 50 01 02 34 03 04 56 07 08 99 FF"});
    // The first report used up the request. This differs from the OSD language, whose requester
    // stays on record.
    EXPECT_EQ(usb_send_usb_version_to_net_func(record), -1); // answered once
    // Known versions: answered at once, nothing to the USB side.
    set_camera_version_USB_version_info(record);
    EXPECT_EQ(dispatch("81 0B 01 AB FF"), V{"90 50 01 02 34 03 04 56 07 08 99 FF"});
    EXPECT_EQ(lines.usb_text(), "");
    // Puts the versions back to unknown, so that an inquiry later in this process does not find
    // this test's record.
    set_camera_version_USB_version_info(zero);
}

TEST_F(NetDeviceTest, SmallInquiriesAndSwitches)
{
    uint8_t a = 0, b = 0, c = 0;
    get_camera_version_ARM_version_info(&a, &b, &c);
    // Packs a number from 0 to 99 into two decimal digits: 27 gives 27 + 2 * 6 = 39, which is
    // 0x27.
    auto bcd = [](int n) { return (uint8_t)(n + n / 10 * 6); };
    bytes_t version = {0x90, 0x50, bcd(b), bcd(c), bcd(get_soc_version_minor()), bcd(get_soc_version_patch()), 'M',
                       0x27, 0xFF};
    EXPECT_EQ(dispatch("81 09 11 49 FF"), V{to_hex(version)});

    // Switch value 05 is acknowledged but neither stored nor synced, so the flag is compared with
    // what it was before. After that 02 switches on and 03 off.
    int audio = get_audio_switch_flag();
    EXPECT_EQ(dispatch("81 01 13 49 05 FF"), kAckDone);
    EXPECT_EQ(get_audio_switch_flag(), audio);
    EXPECT_EQ(synced(), kNone);
    EXPECT_EQ(dispatch("81 01 13 49 02 FF"), kAckDone);
    EXPECT_EQ(synced(), V{"audio_switch = \"1\""});
    EXPECT_EQ(dispatch("81 09 13 49 FF"), V{"90 50 01 FF"});
    EXPECT_EQ(dispatch("81 01 13 49 03 FF"), kAckDone);
    EXPECT_EQ(synced(), V{"audio_switch = \"0\""});
    EXPECT_EQ(dispatch("81 09 13 49 FF"), V{"90 50 00 FF"});

    EXPECT_EQ(dispatch("81 09 11 54 FF"), V{"90 50 00 FF"});
    // The file's existence is the state; its empty content does not matter.
    put("/home/sdi_3g_level_B_flag", "");
    EXPECT_EQ(dispatch("81 09 11 54 FF"), V{"90 50 01 FF"});

    // The frequency is given as decimal digits, one to a byte: 7 9 2 here, and 8 4 0 once the
    // marker file exists.
    EXPECT_EQ(dispatch("81 0B 01 17 05 01 FF"), V{"90 50 00 07 09 02 FF"});
    put("/dev/cpu_freq_840", "");
    EXPECT_EQ(dispatch("81 0B 01 17 05 01 FF"), V{"90 50 00 08 04 00 FF"});

    EXPECT_EQ(dispatch("81 09 01 03 14 FF"), V{"90 50 03 FF"});
    put("/data/iris_data.dat", "x");
    EXPECT_EQ(dispatch("81 09 01 03 14 FF"), V{"90 50 02 FF"});

    EXPECT_EQ(dispatch("81 0A 11 AE 03 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 0A 11 AE 02 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 0A 11 AE 04 FF"), kCannot);
}

TEST_F(NetDeviceTest, BootLoaderDownloadIsOnlyRecorded)
{
    EXPECT_EQ(dispatch("81 AB 01 01 01 06 FF"), kNone);
    std::string log = file("/sim/cmd.log");
    // The command log is searched for the three commands, and their positions give the order in
    // which they were issued.
    size_t gw = log.find("upgrade_partition --lan_gw " NET_UPGRADE_LAN_GATEWAY);
    size_t dl = log.find("upgrade_partition --auto_dl 1");
    size_t rb = log.find("reboot -f");
    // These have to be fatal. A command that was not found gives npos, the largest value, and the
    // comparisons below could then pass with a command missing.
    ASSERT_NE(gw, std::string::npos) << log;
    ASSERT_NE(dl, std::string::npos) << log;
    ASSERT_NE(rb, std::string::npos) << log;
    // Gateway and download flag are set before the reboot, since a forced reboot leaves no chance
    // to set them afterwards.
    EXPECT_LT(gw, dl);
    EXPECT_LT(dl, rb);
}

TEST_F(NetDeviceTest, OutputSwitchThatChangesNothingGivesNoReply)
{
    // This fixture's SetUp does not reset the media configuration, so the test saves the flag and
    // puts it back itself.
    int saved = g_media_config.gConfig_show_flag;
    g_media_config.gConfig_show_flag = 1;
    EXPECT_EQ(dispatch("81 11 30 00 00 FF"), kNone); // already HDMI only
    g_media_config.gConfig_show_flag = 2;
    EXPECT_EQ(dispatch("81 11 30 00 01 FF"), kNone); // both outputs
    // From 0 the same frame would ask for a real change, so it is the running image reset that
    // stops it here and leaves the flag at 0.
    g_media_config.gConfig_show_flag = 0;
    set_image_reset_flag(1);
    EXPECT_EQ(dispatch("81 11 30 00 00 FF"), kNone); // an image reset runs
    EXPECT_EQ(g_media_config.gConfig_show_flag, 0);
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    set_image_reset_flag(0);
    g_media_config.gConfig_show_flag = saved;
}

TEST_F(NetDeviceTest, DanteSwitchRefusals)
{
    // The state is the presence of /data/dante_flag. Asking for the state that already holds is
    // refused, which avoids a needless reboot.
    EXPECT_EQ(dispatch("81 0A 11 A8 00 00 FF"), kCannot); // already off
    EXPECT_TRUE(logged("dante already off"));
    EXPECT_EQ(dispatch("81 0A 11 A8 00 02 FF"), kCannot);
    EXPECT_TRUE(logged("error:invalid param"));
    put("/data/dante_flag", "");
    EXPECT_EQ(dispatch("81 0A 11 A8 00 01 FF"), kCannot); // already on: no reboot
    EXPECT_TRUE(logged("dante already on"));
    EXPECT_EQ(synced(), kNone);
}

// ---------------------------------------------------------------- device search

TEST(ViscaIpSearch, RequestForms)
{
    auto req = [](std::initializer_list<std::string> parts) {
        bytes_t b;
        for (const std::string &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // Built by count because a zero byte in a literal would end the string. Keeping the control
    // bytes apart also stops a hex escape from taking in the letter E that follows.
    const std::string stx(1, '\x02'), etx(1, '\x03'), ff(1, '\xFF'), nul(1, '\0');
    // A valid request has 02 as its first byte, 03 as its fourteenth, and the text ENQ:network
    // wholly inside bytes 2 to 13. The text has 11 characters, so it may start at byte 2 or 3.
    struct {
        bytes_t request;
        bool ok;
    } cases[] = {
        {req({stx, "ENQ:network", ff, etx}), true},
        {req({stx, "ENQ:network", ff, "\x04"}), false},
        {req({stx, "ENQ:network", ff, etx, "tail"}), true}, // only 14 bytes are looked at
        {req({"\x01", "ENQ:network", ff, etx}), false},
        {req({stx, "ENQ:netwXrk", ff, etx}), false},
        {req({stx, nul, "ENQ:network", etx}), true},
        {req({stx, "ENQ:network", etx}), false}, // 13 bytes: the fourteenth counts as zero
        {req({stx, "xENQ:network", etx}), true},
        {req({stx, "xxENQ:network", etx}), false}, // the text runs past byte 13
        {req({stx}), false},
        {{}, false},
    };
    // The last case passes length 0, and data() of an empty vector may be null, so the length has
    // to be looked at before the bytes.
    for (const auto &c : cases)
        EXPECT_EQ(search_request_ok(c.request.data(), (int)c.request.size()), c.ok) << to_hex(c.request);
}

TEST(ViscaIpSearch, AnswerLayout)
{
    search_net_info_t info{};
    strcpy(info.mac, "AB: 1: 0:FF:10: E");
    strcpy(info.ipaddr, "10.77.0.2");
    strcpy(info.netmask, "255.255.255.0");
    strcpy(info.gateway, "10.77.0.1");
    // The DNS address is filled in but does not appear in the expected answer.
    strcpy(info.dns, "8.8.8.8");
    uint8_t out[SEARCH_ANSWER_MAX];
    int n = search_build_answer(&info, out);
    std::string version = std::to_string(get_soc_version_major()) + "." + std::to_string(get_soc_version_minor()) +
                          "." + std::to_string(get_soc_version_patch());
    std::string want = std::string("\x02") + "MAC:AB: 1: 0:FF:10: E\xFF" + "MODEL:IPCARD\xFF" + "SOFTVERSION:" + version +
                       "\xFF" + "IPADR:10.77.0.2\xFF" + "MASK:255.255.255.0\xFF" + "GATEWAY:10.77.0.1\xFF" +
                       "NAME:M27.V  \xFF" + "WRITE:on\xFF" + "\x03";
    // Compared by length and not as a C string, so the count returned by search_build_answer is
    // checked together with the bytes.
    EXPECT_EQ(std::string((const char *)out, (size_t)n), want);

    // Each byte takes two places, padded with a space instead of a zero and in capitals: 0x0A
    // becomes " A" and 0x5e becomes "5E".
    const uint8_t mac[6] = {0x00, 0x0A, 0x10, 0xFF, 0x5e, 0x01};
    char text[SEARCH_TEXT_SIZE];
    search_format_mac(mac, text);
    EXPECT_STREQ(text, " 0: A:10:FF:5E: 1");
}

// The responder on the namespace's eth0; the client's broadcast on eth0 reaches it through the
// local copy of every broadcast, and so does the broadcast answer to the client's port.
TEST(ViscaIpSearch, BroadcastOnEth0)
{
    KrvTestRoot root;
    // Static because the detached thread keeps using it and is not joined. A local would be gone
    // as soon as the test returns.
    static visca_ip_search_t ctx;
    init_broadcast(&ctx);
    ASSERT_GE(ctx.fd, 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, broadcast_func, &ctx), 0);
    pthread_detach(t);

    int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Without this option the kernel refuses to send to the broadcast address.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    // Ties the client to eth0, so its broadcast leaves there whatever the routing table says.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_BINDTODEVICE, "eth0", sizeof "eth0"), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(50000);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(client, (sockaddr *)&a, sizeof a), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(VISCA_IP_SEARCH_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    const char bad[] = "\x02" "ENQ:network\xFF\x04";
    const char good[] = "\x02" "ENQ:network\xFF\x03";
    // The bad request goes first. Both reach the same socket in order, so an answer to it would
    // arrive as well and make the count two. Fourteen bytes are sent, without the literal's
    // closing zero.
    ASSERT_EQ(sendto(client, bad, 14, 0, (sockaddr *)&to, sizeof to), 14);
    ASSERT_EQ(sendto(client, good, 14, 0, (sockaddr *)&to, sizeof to), 14);
    std::vector<bytes_t> got = receive_all(client, 5000);
    ASSERT_EQ(got.size(), 1u); // the bad request came first and got nothing
    std::string answer(got[0].begin(), got[0].end());
    search_net_info_t info;
    // The expected answer is built from the interface's own data, because the MAC address is not
    // known beforehand. The three addresses are checked against constants first, so a wrong
    // reading cannot confirm itself.
    search_get_net_info(&info);
    EXPECT_STREQ(info.ipaddr, "10.77.0.2");
    EXPECT_STREQ(info.netmask, "255.255.255.0");
    EXPECT_STREQ(info.gateway, "10.77.0.1");
    uint8_t want[SEARCH_ANSWER_MAX];
    int n = search_build_answer(&info, want);
    EXPECT_EQ(answer, std::string((const char *)want, (size_t)n));
    EXPECT_NE(answer.find("IPADR:10.77.0.2\xFF"), std::string::npos);
    close(client);
}

} // namespace
