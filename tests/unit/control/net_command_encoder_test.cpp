// The encoder, stream, USB and tracking-switch handlers, the web apply's groups that need no
// running pipeline, the GB/T 28181 snapshot and the network-info page and message.
#include "config/parse_config.h"
#include "control/communication.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_query.h"
#include "control/net_web_apply.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "ptz/track_area.h"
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
#include "ptz/person_track/person_track.h"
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

const V kAckDone = {"90 41 FF", "90 51 FF"};
const V kSyntax = {"90 60 02 FF"};
const V kCannot = {"90 61 41 FF"};

// Sends frames as a UDP client and checks replies, serial bytes, settings datagrams and the log.
// The configuration and the tracking area are process-wide, so they are zeroed for each test.
class NetEncoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        krv_parameter_base_init();
        set_image_reset_flag(0);
        // Empties the whole media configuration, its string pointers included. The GB28181 test
        // depends on this to see the case in which no settings have been read.
        g_media_config = media_config_t{};
        *get_track_area() = track_area_t{};
        // Has to be bound before the first setter runs, as a settings datagram without a receiver
        // is lost and synced() would come back empty.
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
        g_media_config = media_config_t{};
        krv_parameter_base_exit();
        unsetenv("KRV_DELAY_SCALE");
    }
    // The first byte gives the address and is then replaced: a frame written as 88 30 01 FF is
    // handed over as address 8 with 81 in front. The length is that of the frame and excludes the
    // zeros added up to 512 bytes.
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
    // Takes the datagrams waiting on the sync socket, so each call shows just what was sent since
    // the one before. The zero padding of the 32 bytes is cut off.
    V synced()
    {
        V got;
        for (const bytes_t &b : receive_all(sync_fd, 20)) {
            EXPECT_EQ(b.size(), 32u);
            got.emplace_back((const char *)b.data(), strnlen((const char *)b.data(), b.size()));
        }
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }

    KrvTestRoot root;
    udp_pair_t udp;
    serial_lines_t lines;
    int sync_fd = -1;
};

TEST_F(NetEncoderTest, SettersStoreSyncTheClampedValueAndAnswerNothing)
{
    // Values come as hex digits, one to a byte, and are limited before they are stored: 05 00 is
    // 0x500, 1280, and becomes GOP 1200, while 06 04 is 100 and becomes quality 99. In the
    // rate-control frames the byte before the mode picks the stream, so 01 02 sets rcmode_2 to
    // VBR.
    struct case_t {
        const char *frame;
        V replies;
        V synced;
    } cases[] = {
        {"81 0B 01 04 02 00 00 00 00 FF", {}, {"fps_1 = \"1\""}},
        {"81 0B 01 04 02 00 00 01 09 FF", {}, {"fps_1 = \"25\""}},
        {"81 0B 01 04 03 00 00 00 01 FF", {}, {"bps_1 = \"64\""}},
        {"81 0B 01 04 03 01 07 07 00 FF", {}, {"bps_1 = \"6000\""}},
        {"81 0B 01 04 04 00 05 00 00 FF", {}, {"gop_1 = \"1200\""}},
        {"81 0B 01 04 06 06 04 FF", {}, {"qfactor_1 = \"99\""}},
        {"81 0B 01 06 08 02 FF", {}, {"profile = highprofile"}},
        {"81 0B 01 06 08 00 FF", {}, {"profile = baseline"}},
        {"81 0B 01 06 08 07 FF", {}, {}},
        {"81 0B 01 06 09 01 02 FF", {}, {"rcmode_2 = \"VBR\""}},
        {"81 0B 01 06 09 00 01 FF", {}, {"rcmode_1 = \"CBR\""}},
        {"81 0B 01 06 09 00 03 FF", kCannot, {}},
        {"81 0B 01 04 01 00 07 08 00 00 04 03 08 FF", {}, {}},
    };
    // The settings line is read right after each frame, so a line that belongs to another setter
    // would show up under the wrong case.
    for (const case_t &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
        EXPECT_EQ(synced(), c.synced) << c.frame;
    }
    // The stored values are the limited ones that were also synced. The refused rate-control mode
    // 3 left stream 0 at CBR, which is 0.
    EXPECT_EQ(get_framerate(0), 25);
    EXPECT_EQ(get_bitrate(0), 6000);
    EXPECT_EQ(get_gop(0), 1200);
    EXPECT_EQ(get_rcMode(1), 1);
    EXPECT_EQ(get_rcMode(0), 0);
    EXPECT_TRUE(logged("Leave resolution_set"));
    EXPECT_TRUE(logged("error: val:3"));
}

TEST_F(NetEncoderTest, StreamInquiriesGiveTheRunningValues)
{
    // The two streams get different values, so a reply taken from the wrong one is noticed. In the
    // inquiry's last byte the high digit picks the stream: 01 asks for the first one's frame rate
    // and 11 for the second's.
    set_framerate(0, 25);
    set_framerate(1, 15);
    set_bitrate(0, 0x1F40);
    set_gop(1, 60);
    set_qfactor(0, 0x4B);
    set_encode_level(0, 2);
    g_media_config.gConfig_enType[0] = 265;
    g_media_config.gConfig_enType[1] = 1002;
    g_media_config.gConfig_samplerate = 44100;
    g_media_config.gConfig_streamrate = 64000;
    // The picture size is asked from the same functions the configuration uses, so the expected
    // reply follows the default size instead of fixing it here.
    int main_size[2], sub_size[2];
    getPicSize(0, get_config_size(0), main_size);
    getPicSize(0, get_config_size(1), sub_size);
    char resolution[64];
    // Width and height take four hex digits each, highest first and one to a byte. A width of 1920
    // is 0x0780 and appears as 00 07 08 00.
    snprintf(resolution, sizeof resolution, "88 19 06 55 AA 00 00 %02X %02X %02X %02X %02X %02X %02X %02X FF",
             main_size[0] >> 12 & 15, main_size[0] >> 8 & 15, main_size[0] >> 4 & 15, main_size[0] & 15,
             main_size[1] >> 12 & 15, main_size[1] >> 8 & 15, main_size[1] >> 4 & 15, main_size[1] & 15);
    struct case_t {
        const char *frame;
        V replies;
    } cases[] = {
        {"81 19 06 55 AA 00 00 FF", {resolution}},
        {"81 19 06 55 AA 00 01 FF", {"88 19 06 55 AA 00 01 19 FF"}},
        {"81 19 06 55 AA 00 11 FF", {"88 19 06 55 AA 00 11 0F FF"}},
        {"81 19 06 55 AA 00 02 FF", {"88 19 06 55 AA 00 02 01 0F 04 00 FF"}},
        {"81 19 06 55 AA 00 13 FF", {"88 19 06 55 AA 00 13 3C FF"}},
        {"81 19 06 55 AA 00 04 FF", {"88 19 06 55 AA 00 04 02 FF"}},
        {"81 19 06 55 AA 00 14 FF", {"88 19 06 55 AA 00 14 02 FF"}},
        {"81 19 06 55 AA 00 05 FF", {"88 19 06 55 AA 00 05 03 FF"}},
        {"81 19 06 55 AA 00 15 FF", {"88 19 06 55 AA 00 15 01 FF"}},
        {"81 19 06 55 AA 00 06 FF", {"88 19 06 55 AA 00 06 04 0B FF"}},
        {"81 19 06 55 AA 01 01 FF", {"88 19 06 55 AA 01 01 00 FF"}},
    };
    // These replies repeat the inquiry with 88 in front and add the value. They do not have the
    // usual 90 50 form.
    for (const case_t &c : cases)
        EXPECT_EQ(dispatch(c.frame), c.replies) << c.frame;
    EXPECT_EQ(sub_size[0] > 0, true);
}

TEST_F(NetEncoderTest, EncoderResetDuringAnImageResetDoesNothing)
{
    set_image_reset_flag(1);
    EXPECT_EQ(dispatch("81 0B 01 04 10 FF"), V{});
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    // The absence of this text shows that the handler returned before it began the encoder reset.
    EXPECT_FALSE(logged("get cmd: encode reset func"));
}

TEST_F(NetEncoderTest, AddressSetAnswersTheNextAddress)
{
    // The address outlives a fixture, so the test starts from a known one and puts it back at the
    // end.
    set_visca_address(1);
    // The device takes the address offered and answers with the next one for the device behind it:
    // 1 gives 2, and 5 gives 6.
    EXPECT_EQ(dispatch("88 30 01 FF"), V{"88 30 02 FF"});
    EXPECT_EQ(get_visca_address(), 1);
    EXPECT_EQ(dispatch("88 30 05 FF"), V{"88 30 06 FF"});
    EXPECT_EQ(get_visca_address(), 5);
    // Addresses 0 and 8 are not taken over, although the reply still counts up by one. The device
    // stays at 5 after both.
    EXPECT_EQ(dispatch("88 30 00 FF"), V{"88 30 01 FF"});
    EXPECT_EQ(dispatch("88 30 08 FF"), V{"88 30 09 FF"});
    EXPECT_EQ(get_visca_address(), 5);
    set_visca_address(1);
}

TEST_F(NetEncoderTest, PeopleTrackingSwitch)
{
    // Disabled by the flag file: answered, nothing changes.
    EXPECT_EQ(dispatch("81 1A 01 00 FF"), kAckDone);
    // The 1A command with 00 creates the marker file and with 01 removes it. The file's presence
    // alone disables tracking.
    EXPECT_TRUE(std::ifstream(root.path("/data/disable_track_fun_flag")).good());
    // While tracking is disabled the switch is acknowledged as usual, so the client cannot tell
    // from the reply. The log, the quiet line and the unchanged flag can.
    EXPECT_EQ(dispatch("81 0A 11 54 02 FF"), kAckDone);
    EXPECT_TRUE(logged("disable track function"));
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(get_track_area()->track, 0);

    EXPECT_EQ(dispatch("81 1A 01 01 FF"), kAckDone);
    EXPECT_FALSE(std::ifstream(root.path("/data/disable_track_fun_flag")).good());
    // The mode chosen here comes back as the 05 in the last frame sent to the microcontroller.
    get_track_area()->track_mode = 5;
    EXPECT_EQ(dispatch("81 0A 11 54 02 FF"), kAckDone);
    // The switch itself sends autoframe's start position, the home preset 90, between the two.
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 04 1C 82 FF 81 01 04 3F 02 5A FF 81 0A 01 04 1C 05 FF");
    EXPECT_EQ(get_track_area()->track, 1);
    EXPECT_EQ(get_people_track_flag(), 1);
    EXPECT_EQ(dispatch("81 0A 11 54 07 FF"), kSyntax);
    EXPECT_EQ(dispatch("81 0A 11 54 03 FF"), kAckDone);
    EXPECT_EQ(get_track_area()->track, 0);

    // Command A3 with 02 sets the display flag. With 04 it ends person tracking and marks target
    // selection, so the flag has to be on beforehand for its clearing to be seen.
    set_person_track_flag(1);
    EXPECT_EQ(dispatch("81 0A 11 A3 02 FF"), kAckDone);
    EXPECT_EQ(get_switch_display_flag(), 2);
    EXPECT_EQ(dispatch("81 0A 11 A3 04 FF"), kAckDone);
    EXPECT_EQ(get_person_track_flag(), 0);
    EXPECT_EQ(get_target_select_flag(), 1);
}

TEST_F(NetEncoderTest, UsbAudioAlreadyInTheStateIsRefusedWithoutReboot)
{
    // The state is set to the one that will be requested, so the command is refused before it gets
    // to the reboot.
    set_usb_audio_enable(1);
    EXPECT_EQ(dispatch("81 2A 02 A0 04 02 FF"), kCannot);
    EXPECT_TRUE(logged("usb audio already enabled"));
    // The same command without a value byte is the inquiry. It uses the codes of the set form, 02
    // for on and 03 for off.
    EXPECT_EQ(dispatch("81 2A 02 A0 04 FF"), V{"90 50 02 FF"});
    set_usb_audio_enable(0);
    EXPECT_EQ(dispatch("81 2A 02 A0 04 03 FF"), kCannot);
    EXPECT_EQ(dispatch("81 2A 02 A0 04 FF"), V{"90 50 03 FF"});
    EXPECT_EQ(dispatch("81 2A 02 A0 04 07 FF"), kSyntax);
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(NetEncoderTest, HotPixelAcksOnly)
{
    // This frame gets the acknowledge without a completion, while the one below gets both. A
    // client waiting for a completion here would wait in vain.
    EXPECT_EQ(dispatch("81 0A 01 02 10 FF"), V{"90 41 FF"});
    EXPECT_EQ(dispatch("81 0A 11 A1 FF"), kAckDone);
}

// ---- web apply groups without a pipeline ----

TEST_F(NetEncoderTest, WebApplyShortImageFormWritesOnlyTheSettingsSave)
{
    // The selector alone sends just the A5 frame. With 03 00 behind it the web frame follows on
    // the line, and with 09 00 the web frame goes alone.
    EXPECT_EQ(dispatch("81 0A 01 04 1D 03 FF"), V{});
    EXPECT_EQ(lines.mcu_text(), "81 01 04 A5 10 FF");
    EXPECT_EQ(dispatch("81 0A 01 04 1D 03 03 00 FF"), V{});
    EXPECT_EQ(lines.mcu_text(), "81 01 04 A5 10 FF 81 0A 01 04 1D 03 03 00 FF");
    EXPECT_EQ(dispatch("81 0A 01 04 1D 03 09 00 FF"), V{});
    EXPECT_EQ(lines.mcu_text(), "81 0A 01 04 1D 03 09 00 FF");
    EXPECT_TRUE(logged("menu communication setup"));
}

TEST_F(NetEncoderTest, WebApplyNetworkStepsRunInOrder)
{
    // Without a sub-step the ten network groups run one after another in the order of the list
    // below.
    EXPECT_EQ(dispatch("81 0A 01 04 1D 04 FF"), V{});
    const char *steps[] = {"netport ip apply", "netport port apply", "netport rtmp apply", "netport srt apply",
                           "netport rtsp apply", "netport onvif apply", "netport multicast apply",
                           "netport ntp apply", "netport gb28181 apply", "netport freed apply"};
    std::string log = syslog();
    // Each search starts where the last one hit, so a step logged too early is not found again and
    // the test fails. Searching from the beginning would prove presence but not order.
    size_t at = 0;
    for (const char *s : steps) {
        size_t next = log.find(s, at);
        ASSERT_NE(next, std::string::npos) << s;
        at = next;
    }
    // One sub-step alone.
    size_t before = syslog().size();
    // Sub-step 02 is the second entry of the list, the ports.
    EXPECT_EQ(dispatch("81 0A 01 04 1D 04 02 FF"), V{});
    std::string added = syslog().substr(before);
    EXPECT_NE(added.find("netport port apply"), std::string::npos);
    EXPECT_EQ(added.find("netport ip apply"), std::string::npos);
}

TEST_F(NetEncoderTest, WebApplySelectorsWithoutAction)
{
    // Selector 14 is known but does nothing. It has to come before 05, because the log is searched
    // from its start and 05 leaves the text that must be absent here.
    EXPECT_EQ(dispatch("81 0A 01 04 1D 14 FF"), V{});
    EXPECT_FALSE(logged("don't define"));
    EXPECT_EQ(dispatch("81 0A 01 04 1D 05 FF"), V{});
    EXPECT_TRUE(logged("don't define"));
    EXPECT_EQ(dispatch("81 0A 01 04 1D 01 02 03 04 FF"), kSyntax); // no such form
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(NetEncoderTest, WebApplyVideoDuringAnImageResetDoesNothing)
{
    set_image_reset_flag(1);
    EXPECT_EQ(dispatch("81 0A 01 04 1D 01 FF"), V{});
    EXPECT_TRUE(logged("image reseting , not allowed to KRV_VIDEO_RESTART"));
    EXPECT_EQ(lines.mcu_text(), "");
}

TEST_F(NetEncoderTest, WebApplyTrackingWithTheDisableFlagSwitchesTrackingOff)
{
    // The temporary streams close at the end of their statements, so both files are complete
    // before the frame is dispatched.
    std::ofstream(root.path("/data/track.conf")) << "common.track = \"1\"\ncommon.track_mode = \"3\"\n";
    std::ofstream(root.path("/data/disable_track_fun_flag")) << "";
    EXPECT_EQ(dispatch("81 0A 01 04 1D 17 FF"), V{});
    // The file itself is rewritten with tracking off, and the mode line keeps its value for when
    // tracking is enabled again.
    EXPECT_EQ(krv_read_file(root.path("/data/track.conf")), "common.track = \"0\"\ncommon.track_mode = \"3\"\n");
    EXPECT_TRUE(logged("get cmd 0x17"));
}

TEST_F(NetEncoderTest, OverlayApplyAnswers)
{
    EXPECT_EQ(dispatch("81 0A 0B 05 01 01 FF"), kAckDone);
    EXPECT_TRUE(logged("overlay apply"));
}

TEST_F(NetEncoderTest, Gb28181SnapshotComparesEveryValueWhole)
{
    // The order matches the field list in the helper below, since the two are paired by index.
    const char *values[] = {"1", "domain", "3402000000", "10.0.0.1", "5060", "34020000001320000001", "secret",
                            "34020000001340000001", "3600", "UDP", "1"};
    // Stores pointers and does not copy the text, so the strings have to live for as long as the
    // configuration is compared.
    auto put = [&](const char *const v[11]) {
        media_config_t &c = g_media_config;
        const char **fields[] = {&c.gConfig_sipserver_en,        &c.gConfig_sipserver_domainname,
                                 &c.gConfig_sipserver_id,        &c.gConfig_sipserver_ipaddr,
                                 &c.gConfig_sipserver_port,      &c.gConfig_sipdevice_ipc_id,
                                 &c.gConfig_sipdevice_ipc_pw,    &c.gConfig_sipdevice_ipc_alarm_id,
                                 &c.gConfig_sipdevice_reg_expiry, &c.gConfig_sip_protocol_str,
                                 &c.gConfig_sip_stream_channels};
        for (int i = 0; i < 11; i++)
            *fields[i] = v[i];
    };
    // The fields are still null. Both the snapshot and the comparison report -1, which is neither
    // changed (1) nor unchanged (0).
    EXPECT_EQ(get_gb28181_settings(), -1); // nothing read yet
    EXPECT_TRUE(logged("get_gb28181_settings NULL!"));
    EXPECT_EQ(gb28181_settings_changed(), -1);
    put(values);
    // Takes the copy against which the later comparisons run. With nothing changed since, the
    // process step does not ask for a reboot.
    EXPECT_EQ(get_gb28181_settings(), 0);
    EXPECT_EQ(gb28181_settings_changed(), 0);
    gb28181_process();
    EXPECT_EQ(gsipserver_NeedReboot, 0);
    // Each value in turn loses its last character, 3600 becoming 360. A comparison limited to the
    // shorter length would call the two equal and miss the change.
    for (int i = 0; i < 11; i++) {
        const char *changed[11];
        std::copy(values, values + 11, changed);
        std::string shorter = std::string(values[i]).substr(0, strlen(values[i]) - 1);
        changed[i] = shorter.c_str();
        put(changed);
        EXPECT_EQ(gb28181_settings_changed(), 1) << i;
    }
    // Ends the use of the shortened string, whose memory went with the loop's last round. The
    // result 0 also shows that comparing did not renew the snapshot.
    put(values);
    EXPECT_EQ(gb28181_settings_changed(), 0);
}

// ---- the network-info page and message ----

class NetInfoTest : public NetEncoderTest
{
protected:
    void SetUp() override
    {
        // The base comes first, as it prepares the modules and the log that the following calls
        // use.
        NetEncoderTest::SetUp();
        // Makes ifconfig available inside the test root. The test for the error page takes it away
        // again by unlinking /bin/ifconfig.
        root.allow("/usr/bin/busybox", "ifconfig");
        // The timer and the menu flag are kept outside the fixture, so a page left showing by
        // another test is ended here.
        stop_net_query_timer();
        set_osd_menu_show_flag(0);
    }
    std::string page() { return krv_read_file(root.path("/sim/osd_page.txt")); }
};

TEST_F(NetInfoTest, PageShowsTheAddressesAndHidesAfterSixSeconds)
{
    char ip[16] = {};
    if (get_net_ipaddr("eth0", ip) != 0)
        GTEST_SKIP() << "no eth0 in this namespace";
    // Called directly with no frame, as the handler needs nothing from one.
    EXPECT_EQ(visca_net_info_query_func(nullptr, 0, 0), 0);
    std::string shown = page();
    // rfind with position 0 matches only at the start, so the page has to begin with the address
    // line.
    EXPECT_EQ(shown.rfind(std::string("IP:     ") + ip + "\nGateWay:", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nNetmask:255.255.255.0\n"), std::string::npos) << shown;
    EXPECT_EQ(get_osd_menu_show_flag(), 1);
    EXPECT_EQ(net_query_timer_on(), 1);
    // Called before the time is up, it leaves the page showing. The page goes away in a call to
    // this function, not by time alone.
    show_net_query_timer();
    EXPECT_EQ(get_osd_menu_show_flag(), 1);
    // The scaled time is 60 ms, which leaves a margin of 20 ms.
    usleep(80 * 1000); // 6 s at the scale of 0.01
    show_net_query_timer();
    EXPECT_EQ(get_osd_menu_show_flag(), 0);
    EXPECT_EQ(net_query_timer_on(), 0);
    EXPECT_EQ(page(), "");
    EXPECT_TRUE(logged("hide fb."));
}

TEST_F(NetInfoTest, WithoutIfconfigEveryLineShowsError)
{
    unlink(root.path("/bin/ifconfig").c_str());
    EXPECT_EQ(visca_net_info_query_func(nullptr, 0, 0), 0);
    // When the query fails the three labels stay and each shows Error, followed by the page's
    // empty lines, so the layout does not change.
    EXPECT_EQ(page(), "IP:     Error\nGateWay:Error\nNetmask:Error\n\n\n\n\n\n\n\n\n\n\n");
    EXPECT_TRUE(logged("Error: get net info"));
    // A page of the microcontroller's own stops the timer.
    stop_net_query_timer();
    EXPECT_EQ(net_query_timer_on(), 0);
}

TEST_F(NetInfoTest, NetworkMessageEscapes255)
{
    char ip[16] = {};
    if (get_net_ipaddr("eth0", ip) != 0)
        GTEST_SKIP() << "no eth0 in this namespace";
    EXPECT_EQ(visca_net_infor_query_func(nullptr, 0, 0), 0);
    unsigned a, b, c, d;
    ASSERT_EQ(sscanf(ip, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
    char gw[20] = {}, want[128];
    get_gateway(gw);
    // Zeros stand in if no gateway can be read, and the expected message then has four 00 bytes in
    // its place.
    unsigned g[4] = {};
    sscanf(gw, "%u.%u.%u.%u", &g[0], &g[1], &g[2], &g[3]);
    snprintf(want, sizeof want, "81 0A 11 12 %02X %02X %02X %02X 00 %02X %02X %02X %02X 00 FE FE FE 00 07 FF", a, b,
             c, d, g[0], g[1], g[2], g[3]);
    EXPECT_EQ(lines.mcu_text(), want);
}

} // namespace
