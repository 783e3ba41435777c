// The tally lamp, reset and service-switch handlers of the network table, driven through the
// dispatcher: frames in; answers, autofocus messages, line copies, files, recorded commands
// and the forced reboot out.
#include "af_test_util.h"
#include "conf_test_util.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_reset.h"
#include "core/led.h"
#include "krv_test_root.h"
#include "net_test_util.h"
#include "stream/ndi/ndi_ptz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using V = std::vector<std::string>;

// The fixture's dispatch always passes index 2, and these replies carry socket 1 in the low nibble
// of 41 and 51.
const V kAckDone = {"90 41 FF", "90 51 FF"}; // index 2: socket 1
// This refusal has no socket nibble (60), whereas kCannot names socket 1 (61), so the two also
// differ in their second byte.
const V kSyntax = {"90 60 02 FF"};
const V kCannot = {"90 61 41 FF"};

// The MAC line is left out because it must come from the file being reset; the tests append the
// expected one themselves.
const char kFactoryNet[] = "dhcp=0\nipaddr=192.168.100.88\nnetmask=255.255.255.0\ngateway=192.168.100.1\n";

class NetSystemTest : public ::testing::Test
{
protected:
    // The tally and reset states are globals that outlive a test, so they are set to a known start
    // here and put back in TearDown. Mode 3 with colour 0 is the lamp-off state that the first
    // inquiry of a test reports.
    void SetUp() override
    {
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        tally_led_set_enable(0);
        tally_report_color = 0;
        tally_report_mode = 3;
        set_web_full_reset_mode(0);
    }
    void TearDown() override
    {
        tally_led_set_enable(0);
        tally_report_color = 0;
        tally_report_mode = 3;
        set_web_full_reset_mode(0);
        unsetenv("KRV_DELAY_SCALE");
    }
    // Returns the replies that reached the client, in hex; an empty result means nothing arrived
    // within the wait.
    V dispatch(const std::string &frame_hex, int wait_ms = 60)
    {
        bytes_t f = hex(frame_hex);
        // The length is taken before the buffer grows to 512 bytes, so the handler sees the real
        // frame length with zeros behind it.
        int length = (int)f.size();
        f.resize(512);
        net_command_process(f.data(), length, NET_CHANNEL_UDP, udp.camera, 1, 2, &udp.client_addr);
        V got;
        for (const bytes_t &b : receive_all(udp.client, wait_ms))
            got.push_back(to_hex(b));
        return got;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog().find(text) != std::string::npos; }
    std::string cmd_log() { return krv_read_file(root.path("/sim/cmd.log")); }
    bool exists(const char *device_path) { return krv_file_exists(root.path(device_path)); }

    // Declared first, so it is built before the sockets and lines and destroyed after them.
    KrvTestRoot root;
    udp_pair_t udp;
    af_peer_t af;
    serial_lines_t lines;
};

// ---------------------------------------------------------------- tally

TEST_F(NetSystemTest, TallyDisabledAnswersCannotExecuteAndLightsNothing)
{
    // Both command forms are refused while the lamp is disabled, and neither the autofocus side
    // nor the microcontroller's line sees anything.
    EXPECT_EQ(dispatch("81 0A 02 02 02 01 FF"), kCannot);
    EXPECT_EQ(dispatch("81 01 7E 01 0A 00 02 FF"), kCannot);
    EXPECT_EQ(af.messages(), V{});
    EXPECT_EQ(lines.mcu_text(), "");
    EXPECT_EQ(dispatch("81 09 11 47 FF"), V{"90 50 03 FF"});
    EXPECT_EQ(dispatch("81 09 11 69 FF"), V{"90 50 03 FF"});
    EXPECT_EQ(dispatch("81 09 06 6A FF"), V{"90 50 03 00 FF"});
}

TEST_F(NetSystemTest, TallyEnabledLightsTheLampAndAnswersTheState)
{
    // Enabling is a precondition for the table below: with the lamp still disabled, its commands
    // would be refused.
    EXPECT_EQ(dispatch("81 0A 11 47 02 FF"), kAckDone);
    EXPECT_EQ(tally_led_get_enable(), 1);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 47 02 FF");
    EXPECT_EQ(dispatch("81 09 11 47 FF"), V{"90 50 02 FF"});
    EXPECT_EQ(dispatch("81 09 11 69 FF"), V{"90 50 02 FF"});

    // frame, answer, lamp byte (colour low nibble, mode high), inquiry answer after it
    const struct {
        const char *frame;
        V answers;
        V lamp;
        const char *state;
    } cases[] = {
        {"81 0A 02 02 02 01 FF", kAckDone, {"77 10 21"}, "90 50 02 01 FF"},
        {"81 0A 02 02 04 00 FF", kCannot, {}, "90 50 02 01 FF"},
        {"81 0A 02 02 00 00 FF", kCannot, {}, "90 50 02 01 FF"},
        {"81 01 7E 01 0A 00 03 FF", kAckDone, {"77 10 31"}, "90 50 03 01 FF"}, // off, colour kept
        {"81 01 7E 01 0A 00 01 FF", kAckDone, {"77 10 20"}, "90 50 02 00 FF"},
        {"81 01 7E 01 0A 00 02 FF", kAckDone, {"77 10 21"}, "90 50 02 01 FF"},
        {"81 01 7E 01 0A 00 07 FF", kAckDone, {}, "90 50 02 01 FF"},
        {"81 0A 02 02 01 00 FF", kAckDone, {"77 10 10"}, "90 50 01 00 FF"}, // flashing
        {"81 0A 02 02 03 01 FF", kAckDone, {"77 10 31"}, "90 50 03 01 FF"},
    };
    // The rows depend on their order, since each starts from the state the last one left. After 02
    // 01 the lamp byte is 0x21, mode 2 and colour 1; the off command then changes only the mode,
    // giving 0x31. The 07 row is acknowledged but sends no lamp message and leaves the state
    // alone.
    for (const auto &c : cases) {
        EXPECT_EQ(dispatch(c.frame), c.answers) << c.frame;
        EXPECT_EQ(af.messages(), c.lamp) << c.frame;
        // Acknowledged frames are copied to the microcontroller unchanged, even when the lamp does
        // not change; refused ones are not. Reading the line also empties it, so each row sees
        // only its own frame.
        EXPECT_EQ(lines.mcu_text(), c.answers == kAckDone ? std::string(c.frame) : "") << c.frame;
        EXPECT_EQ(dispatch("81 09 06 6A FF"), V{c.state}) << c.frame;
    }
    EXPECT_TRUE(logged("led color:1,led mode:2"));
    EXPECT_TRUE(logged("## TALLY_YELLOW"));
    EXPECT_TRUE(logged("## close tally led"));

    // Value 05 is acknowledged and forwarded like 02 and 03, but leaves the enable as it was.
    EXPECT_EQ(dispatch("81 0A 11 47 05 FF"), kAckDone) << "no change";
    EXPECT_EQ(tally_led_get_enable(), 1);
    EXPECT_EQ(dispatch("81 0A 11 47 03 FF"), kAckDone);
    EXPECT_EQ(tally_led_get_enable(), 0);
    EXPECT_EQ(lines.mcu_text(), "81 0A 11 47 05 FF 81 0A 11 47 03 FF");
}

// ---------------------------------------------------------------- network reset

TEST_F(NetSystemTest, NetConfKeepsTheMacLineAndNothingOfTheOldTail)
{
    krv_write_file(root.path("/data/net.conf"), fixture_text("network/net.conf"));
    // The result tells the cases apart: 0 when the file was rebuilt with its MAC line, 1 when it
    // held none and was removed, -1 when there was no file to open.
    EXPECT_EQ(net_conf_reset_to_factory(), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), std::string(kFactoryNet) + "macaddr=00:1A:2B:3C:4D:5E\n");
    EXPECT_TRUE(logged("net.conf rebuild 3:macaddr=FF:FF")) << "read, but a continuation piece starts no line";
    EXPECT_TRUE(logged("net.conf rebuild 6"));

    // The MAC line stands alone here and lacks its newline; the rebuilt file must still end with
    // one.
    krv_write_file(root.path("/data/net.conf"), "macaddr=00:1A:2B:3C:4D:5E");
    EXPECT_EQ(net_conf_reset_to_factory(), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), std::string(kFactoryNet) + "macaddr=00:1A:2B:3C:4D:5E\n");

    krv_write_file(root.path("/data/net.conf"), fixture_text("network/net_without_mac.conf"));
    EXPECT_EQ(net_conf_reset_to_factory(), 1);
    EXPECT_FALSE(exists("/data/net.conf"));
    // The call before removed the file, so this one finds nothing to reset.
    EXPECT_EQ(net_conf_reset_to_factory(), -1);
}

TEST_F(NetSystemTest, NetworkResetRestoresAccountsShowsThePageAndReboots)
{
    krv_write_file(root.path("/data/net.conf"), fixture_text("network/net.conf"));
    krv_write_file(root.path("/data/passwd.conf"), "user = \"changed\"\n");
    krv_write_file(root.path("/home/conf_backup/passwd.conf"), "user = \"admin\"\n");
    // EXPECT_EXIT runs the dispatch in a child process. Changes to memory are lost with the child,
    // so the checks after it rely on files and logs, which remain.
    EXPECT_EXIT(dispatch("81 0A 01 AA FF"), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/data/net.conf")), std::string(kFactoryNet) + "macaddr=00:1A:2B:3C:4D:5E\n");
    EXPECT_EQ(krv_read_file(root.path("/data/passwd.conf")), "user = \"admin\"\n");
    EXPECT_TRUE(logged("reboot by net visca for reset ip"));
    EXPECT_NE(cmd_log().find("reboot -f"), std::string::npos);
    // The child inherited the same sockets, so a reply sent before its exit would still be waiting
    // here.
    EXPECT_EQ(receive_all(udp.client, 50).size(), 0u) << "no reply";
}

TEST_F(NetSystemTest, NetworkResetWithoutNetConfStillReboots)
{
    krv_write_file(root.path("/data/passwd.conf"), "user = \"changed\"\n");
    krv_write_file(root.path("/home/conf_backup/passwd.conf"), "user = \"admin\"\n");
    // The last argument must match the child's stderr, which shows that the missing net.conf was
    // noticed before the exit.
    EXPECT_EXIT(dispatch("81 0A 01 AA FF"), testing::ExitedWithCode(0), "open version_file fail");
    EXPECT_EQ(krv_read_file(root.path("/data/passwd.conf")), "user = \"changed\"\n") << "accounts not restored";
    EXPECT_TRUE(logged("reboot by net visca for reset ip"));
}

// ---------------------------------------------------------------- requests and switches

TEST_F(NetSystemTest, FullResetRequestsAreOnlyRecorded)
{
    const struct {
        const char *frame;
        int mode;
    } cases[] = {{"81 01 04 A0 20 FF", 1}, {"81 01 04 A0 05 FF", 1}, {"81 01 04 A0 1F FF", 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(dispatch(c.frame), V{}) << c.frame;
        EXPECT_EQ(get_web_full_reset_mode(), c.mode) << c.frame;
    }
    // The settings reset's entry comes first in the table.
    uint8_t frame[6] = {0x81, 0x01, 0x04, 0xA0, 0x10, 0xFF};
    // The row is only looked up, not run, so no settings reset happens in the test.
    const visca_cmd_entry_t *row = net_visca_find(net_visca_cmd_table, net_visca_cmd_table_size, frame, 6);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->handler, net_visca_setting_reset_func);
    EXPECT_TRUE(logged("full reset with net"));
    EXPECT_TRUE(logged("full reset without net"));
}

TEST_F(NetSystemTest, TelnetSwitch)
{
    EXPECT_EQ(dispatch("81 11 12 13 02 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 11 12 13 03 FF"), kAckDone);
    EXPECT_EQ(dispatch("81 11 12 13 05 FF"), kSyntax);
    // Commands are recorded as "not run" instead of being executed. The refused 05 adds no entry.
    EXPECT_EQ(cmd_log(), "telnetd\tnot run\nkillall telnetd\tnot run\n");
}

TEST_F(NetSystemTest, SshSwitchActsOnceAndGivesItsFolderToRoot)
{
    krv_write_file(root.path("/var/empty/sshd/key"), "k");
    bool as_root = geteuid() == 0;
    // Only root can give a file away, so the ownership part is skipped for other users. Starting
    // from owner 1000 proves that the later 0 comes from switching the service on.
    if (as_root) {
        ASSERT_EQ(lchown(root.path("/var/empty/sshd/key").c_str(), 1000, 1000), 0);
    }

    // The service counts as on while the flag file is absent, which is how the test root starts.
    EXPECT_EQ(dispatch("81 AB 01 01 01 03 02 FF"), V{}) << "already on";
    EXPECT_EQ(dispatch("81 AB 01 01 01 03 03 FF"), kAckDone);
    EXPECT_TRUE(exists("/home/raze_disable_ssh_port_flag"));
    EXPECT_EQ(dispatch("81 AB 01 01 01 03 03 FF"), V{}) << "already off";
    EXPECT_EQ(dispatch("81 AB 01 01 01 03 02 FF"), kAckDone);
    EXPECT_FALSE(exists("/home/raze_disable_ssh_port_flag"));
    // Four frames leave two commands: a request for the state already in force runs nothing and
    // gets no answer.
    EXPECT_EQ(cmd_log(), "/etc/init.d/S50sshd stop\tnot run\n/etc/init.d/S50sshd start\tnot run\n");
    if (as_root) {
        struct stat st{};
        ASSERT_EQ(lstat(root.path("/var/empty/sshd/key").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
}

TEST_F(NetSystemTest, WatchdogSwitchAlreadyInForceDoesNothing)
{
    // Without the flag file the watchdog counts as enabled, so 02 changes nothing; once the file
    // exists, the same holds for 03. A reboot here would end the test process itself.
    EXPECT_EQ(dispatch("81 AB 01 01 01 04 02 FF"), V{});
    krv_write_file(root.path("/home/raze_disable_wdt_flag"), "");
    EXPECT_EQ(dispatch("81 AB 01 01 01 04 03 FF"), V{});
    EXPECT_EQ(cmd_log(), "");
}

TEST_F(NetSystemTest, WatchdogSwitchRebootsWithTheFlagChanged)
{
    // The flag has to be on disk before the reboot, because the child does not return. The second
    // switch then starts from the flag the first one left.
    EXPECT_EXIT(dispatch("81 AB 01 01 01 04 03 FF"), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(exists("/home/raze_disable_wdt_flag"));
    EXPECT_TRUE(logged("reboot for disable wdt by net_visca"));
    EXPECT_EXIT(dispatch("81 AB 01 01 01 04 02 FF"), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(exists("/home/raze_disable_wdt_flag"));
    EXPECT_TRUE(logged("reboot for enable wdt  by net_visca"));
    std::string log = cmd_log();
    EXPECT_EQ(log, "reboot -f\tnot run\nreboot -f\tnot run\n");
}

TEST_F(NetSystemTest, NdiRefreshAndNotices)
{
    krv_write_file(root.path("/dev/ndi_find_finish"), "");
    // The refresh removes the finish marker, and the frame is acknowledged like an ordinary
    // command.
    EXPECT_EQ(dispatch("81 0A 11 A8 05 01 FF"), kAckDone);
    EXPECT_FALSE(exists("/dev/ndi_find_finish"));
    EXPECT_TRUE(logged("enter ndi find trigger"));
    // Notices are taken without any reply; the second one logs its byte before the frame end, here
    // 07 as 0x7.
    EXPECT_EQ(dispatch("81 0A 01 02 03 00 02 FF"), V{});
    EXPECT_EQ(dispatch("81 0B 01 02 04 07 FF"), V{});
    EXPECT_TRUE(logged("get cmd: net_visca_wifi_update_cmd, cmd: 0x7"));
}

} // namespace
