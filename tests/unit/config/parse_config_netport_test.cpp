/*
 * Checks how netport.conf is turned into settings, by the full read and by a smaller read for the
 * RTMP keys. A test writes the file under a private root, calls a reader, then looks at its return
 * value, the global record, the port getters and the captured system log. The readers remember key
 * texts between calls, so tests that try many files reset that state before each one. The full
 * read also carries the RTSP port into a Dante bridge script, and the last tests follow an enable
 * request out through a UDP socket and back through a re-read.
 */
#include "conf_test_util.h"
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "video/krv_video.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <functional>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// An alias of the global record and no copy: what a test assigns here is what the next read starts
// from.
media_config_t &C = g_media_config;
// Paths are written as the device knows them. write() and read() take them as they are, while
// direct system calls such as unlink() need root.path() to reach the file under the test root.
const char kNetport[] = "/data/netport.conf";
const char kBridge[] = "/mnt/dante/dep_examples/scripts/start_rtsp_bridge_example.sh";

class NetportConf : public ConfTest
{
protected:
    // The base set-up goes first because root belongs to ConfTest and the scripts are installed
    // under it. Without the scripts, the tests that compare kBridge with the fixture would have
    // nothing to read.
    void SetUp() override
    {
        ConfTest::SetUp();
        install_dante_scripts(root);
    }
};

// A failed read returns -1 and leaves the built-in values standing. These differ from what a
// readable file without the keys gives: SRT is on here and off after an empty file.
TEST_F(NetportConf, MissingFileKeepsBuiltInValues)
{
    EXPECT_EQ(parse_netport_config(kNetport), -1);
    EXPECT_EQ(get_http_port(), 80);
    EXPECT_EQ(get_tcp_ptzport(), 5678);
    EXPECT_EQ(get_udp_port(), 1259);
    EXPECT_EQ(get_rtsp_listen_port(), 554);
    EXPECT_EQ(get_visca_address(), 1);
    EXPECT_EQ(C.gConfig_rtmp_enable[0], 0);
    EXPECT_STREQ(C.gConfig_rtmp_outurl[0], KRV_FACTORY_RTMP_URL_1);
    EXPECT_STREQ(C.gConfig_rtmp_outurl[1], KRV_FACTORY_RTMP_URL_2);
    EXPECT_EQ(C.gConfig_srt_en, 1);
    EXPECT_EQ(C.gConfig_srt_mode, 0);
    EXPECT_EQ(C.gConfig_srtport, 1225);
    EXPECT_EQ(C.gConfig_srt_latency, 120);
    EXPECT_EQ(C.gConfig_mcast_en, 0);
    EXPECT_EQ(C.gConfig_mcastport, 6688);
    // The bridge script must stay byte for byte as installed, so a failed read does not push a
    // port into it either.
    EXPECT_EQ(read(kBridge), fixture_text("dante/start_rtsp_bridge_example.sh"));
}

// An empty file is a successful read with every key missing. Each field then takes its missing-key
// value, which need not be the built-in one: gConfig_srt_en goes from 1 to 0, while the RTMP URL
// ends up the same both ways.
TEST_F(NetportConf, EmptyFileGivesMissingKeyValues)
{
    write(kNetport, "");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_rtmp_enable_video[0], 0); // the built-in 1 holds only until a read
    EXPECT_EQ(C.gConfig_rtmp_enable_audio[1], 0);
    EXPECT_EQ(C.gConfig_srt_en, 0);
    EXPECT_EQ(C.gConfig_freeddataport, 19148);
    EXPECT_EQ(C.gConfig_freedctrlport, 19147);
    EXPECT_EQ(C.gConfig_ntp_time_interval, 1440);
    EXPECT_EQ(str(C.gConfig_sip_stream_channels), "2");
    EXPECT_EQ(str(C.gConfig_sip_main_channel_id), "1");
    EXPECT_EQ(str(C.gConfig_sip_sub_channel_id), "2");
    EXPECT_STREQ(C.gConfig_rtmp_outurl[0], KRV_FACTORY_RTMP_URL_1);
    EXPECT_THAT(syslog(), HasSubstr("netport_httpport_str is NULL,set default 80"));
    EXPECT_THAT(syslog(), HasSubstr("parse netport config end ok."));
}

// One row of the table: a key line without its newline, a callable that fetches the resulting
// value, and the value wanted. std::function lets plain getters and small lambdas over the record
// stand in the same column.
struct netport_case {
    const char *text;
    std::function<int()> field;
    int want;
};

// Rows sit on both sides of a limit where there is one. For ptzport, 1024 and 70000 are refused
// and give the built-in 5678, while 1025 and 65535 are taken. srt_latency accepts 20 to 8000 with
// both ends included, and visca_addr accepts 8 but turns 0 and 9 into 1. A switch is on for "yes"
// and even for an empty text, but "0ff" reads as 0. The SIP protocol knows "TCP" and "tcp", not
// the mixed "Tcp".
TEST_F(NetportConf, ValuesAreCheckedKeyByKey)
{
    const netport_case cases[] = {
        {"httpport = \"8080\"", get_http_port, 8080},
        {"ptzport = \"1024\"", get_tcp_ptzport, 5678},
        {"ptzport = \"70000\"", get_tcp_ptzport, 5678},
        {"ptzport = \"1025\"", get_tcp_ptzport, 1025},
        {"ptzport = \"65535\"", get_tcp_ptzport, 65535},
        {"udpport = \"2000\"", get_udp_port, 2000},
        {"rtspport = \"555\"", get_rtsp_listen_port, 554},
        {"rtspport = \"8554\"", get_rtsp_listen_port, 8554},
        {"pelcop_addr = \"31\"", get_pelco_p_address, 31},
        {"pelcop_addr = \"32\"", get_pelco_p_address, 1},
        {"pelcod_addr = \"0\"", get_pelco_d_address, 0},
        {"pelcod_addr = \"256\"", get_pelco_d_address, 1},
        {"visca_addr = \"0\"", get_visca_address, 1},
        {"visca_addr = \"9\"", get_visca_address, 1},
        {"visca_addr = \"8\"", get_visca_address, 8},
        {"rtmp1_en = \"\"", [] { return C.gConfig_rtmp_enable[0]; }, 1},
        {"rtmp1_en = \"0ff\"", [] { return C.gConfig_rtmp_enable[0]; }, 0},
        {"rtmp2_en = \"yes\"", [] { return C.gConfig_rtmp_enable[1]; }, 1},
        {"rtsp_auth_en = \"1\"", [] { return C.gConfig_rtsp_auth_en; }, 1},
        {"onvif_en = \"1\"", [] { return C.gConfig_onvif_en; }, 1},
        {"mcast_port = \"0\"", [] { return C.gConfig_mcastport; }, 6688},
        {"mcast_port = \"5000\"", [] { return C.gConfig_mcastport; }, 5000},
        {"srt_latency = \"19\"", [] { return C.gConfig_srt_latency; }, 120},
        {"srt_latency = \"8001\"", [] { return C.gConfig_srt_latency; }, 120},
        {"srt_latency = \"20\"", [] { return C.gConfig_srt_latency; }, 20},
        {"srt_latency = \"8000\"", [] { return C.gConfig_srt_latency; }, 8000},
        {"srt_passsid = \"0\"", [] { return C.gConfig_srtpassid; }, 0},
        {"srt_passsid = \"3\"", [] { return C.gConfig_srtpassid; }, 3},
        {"srt_fec_filter = \"2\"", [] { return C.gConfig_srt_fec_filter; }, 2},
        {"srt_bw_precent = \"0\"", [] { return C.gConfig_srt_bw_precent; }, 25},
        {"ntp_time_interval = \"0\"", [] { return C.gConfig_ntp_time_interval; }, 1440},
        {"ntp_time_interval = \"60\"", [] { return C.gConfig_ntp_time_interval; }, 60},
        {"freeddataport = \"0\"", [] { return C.gConfig_freeddataport; }, 0},
        {"freedctrlport = \"-1\"", [] { return C.gConfig_freedctrlport; }, 0},
        {"sipsession_transport_protocol = \"TCP\"", [] { return C.gConfig_sip_protocol; }, 1},
        {"sipsession_transport_protocol = \"tcp\"", [] { return C.gConfig_sip_protocol; }, 1},
        {"sipsession_transport_protocol = \"Tcp\"", [] { return C.gConfig_sip_protocol; }, 0},
        {"sipsession_transport_protocol = \"udp\"", [] { return C.gConfig_sip_protocol; }, 0},
    };
    for (const netport_case &c : cases) {
        // The values under test do not all live in the record, so the video settings and control
        // ports are put back as well. Otherwise a refused value would be compared with what an
        // earlier row left instead of the built-in one.
        parse_config_reset();
        krv_video_settings_reset();
        control_ports_reset();
        write(kNetport, std::string(c.text) + "\n");
        ASSERT_EQ(parse_netport_config(kNetport), 0) << c.text;
        // The callable runs after the read, which is why the table holds functions and not values:
        // a value taken while the table was built would predate the parse.
        EXPECT_EQ(c.field(), c.want) << c.text;
    }
    // The log is looked at once for the whole table; the rows with visca_addr 0 and 9 are the ones
    // that produce this message.
    EXPECT_THAT(syslog(), HasSubstr("netport_visca_address_str is invalid!"));
    // The factory key length (none) is no invalid value.
    EXPECT_THAT(syslog(), Not(HasSubstr("netport_srt_passid_str is invalid!")));
}

// "push" is another word for "caller". The file asks for the stream id in every case, yet it stays
// enabled only in mode 1; listener (0) and rendezvous (2) force it to 0.
TEST_F(NetportConf, SrtModeDecidesTheStreamId)
{
    const struct {
        const char *mode;
        int want_mode, want_stream_id;
    } cases[] = {{"caller", 1, 1}, {"push", 1, 1}, {"listener", 0, 0}, {"rendezvous", 2, 0}};
    for (const auto &c : cases) {
        // Forgets the mode and stream id of the case before, so each result comes from its own two
        // lines.
        parse_config_reset();
        write(kNetport, std::string("srt_mode = \"") + c.mode + "\"\nsrt_streamid_en = \"1\"\n");
        ASSERT_EQ(parse_netport_config(kNetport), 0);
        EXPECT_EQ(C.gConfig_srt_mode, c.want_mode) << c.mode;
        EXPECT_EQ(C.gConfig_srt_stream_id_en, c.want_stream_id) << c.mode;
    }
}

// One 2000-letter text goes into eight keys, and each is cut to its own length without failing the
// read. The stream id comes through whole, so 2000 is still within what that key takes. The full
// read keeps 1024 characters of an RTMP URL, one more than the RTMP-only read does.
TEST_F(NetportConf, TextsAreCutToTheirLimits)
{
    const std::string long_text(2000, 'a');
    write(kNetport, "mcast_addr = \"" + long_text + "\"\nsrt_server = \"" + long_text + "\"\nsrt_addr = \"" +
                        long_text + "\"\nsrt_streamid_str = \"" + long_text + "\"\nntp_addr = \"" + long_text +
                        "\"\nsipserver_id = \"" + long_text + "\"\nfreeddestip = \"" + long_text +
                        "\"\nrtmp1_mrl = \"" + long_text + "\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(str(C.gConfig_mcastip).size(), 32u);
    EXPECT_EQ(str(C.gConfig_srt_server).size(), 64u);
    EXPECT_EQ(str(C.gConfig_srtip).size(), 32u);
    EXPECT_EQ(str(C.gConfig_srt_streamid).size(), 2000u);
    EXPECT_EQ(str(C.gConfig_ntp_addr).size(), 64u);
    EXPECT_EQ(str(C.gConfig_sipserver_id).size(), 168u);
    EXPECT_EQ(str(C.gConfig_freeddest_ip).size(), 1024u);
    EXPECT_EQ(str(C.gConfig_rtmp_outurl[0]).size(), 1024u);
}

// The address was put into the record by hand, not by a read, so a file without the key sets the
// pointer to null. Code that uses this field has to expect null even when FreeD output is enabled,
// as it is here.
TEST_F(NetportConf, FreedDestinationIsClearedWhenNoReadFoundIt)
{
    // A string literal: the read may replace this pointer but must not free what it points to.
    C.gConfig_freeddest_ip = "10.0.0.9";
    write(kNetport, "freedoutput_en = \"1\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_freeddest_ip, nullptr);
    EXPECT_EQ(C.gConfig_freedoutput_en, 1);
}

// Passwords must reach the record in full and appear in neither output channel, stderr or the
// system log.
TEST_F(NetportConf, SecretsAreNeverLogged)
{
    // Capturing has to start before the read, since text printed earlier is not collected.
    testing::internal::CaptureStderr();
    write(kNetport, "srt_passstr = \"srt-secret-17\"\nsrt_port = \"9000\"\nsipdevice_ipc_pw = \"sip-secret-42\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(str(C.gConfig_srtpassstr), "srt-secret-17");
    EXPECT_EQ(str(C.gConfig_sipdevice_ipc_pw), "sip-secret-42");
    // Shows that the capture did collect the read's output; with an empty capture the two checks
    // below would pass without proving anything.
    EXPECT_THAT(err, HasSubstr("srt_port:9000"));
    for (const std::string &s : {err, syslog()}) {
        EXPECT_THAT(s, Not(HasSubstr("srt-secret-17")));
        EXPECT_THAT(s, Not(HasSubstr("sip-secret-42")));
    }
}

// mcast_mode is well formed but not a known key. Only that line is dropped, the keys before and
// after it are set, and the read still returns 0.
TEST_F(NetportConf, UndeclaredKeyCostsOnlyItsLine)
{
    write(kNetport, "mcast_en = \"1\"\nmcast_mode = \"x\"\nmcast_port = \"7000\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_mcast_en, 1);
    EXPECT_EQ(C.gConfig_mcastport, 7000);
    EXPECT_THAT(syslog(), HasSubstr("line 2: unknown key mcast_mode dropped"));
}

// A line the reader cannot take (a value ending in a backslash, an unclosed quote, a control
// character, a stray word) costs that line alone: the keys after it keep their values, also
// in the next file read.
TEST_F(NetportConf, UnreadableLineCostsOnlyItsLine)
{
    for (const char *bad : {"ptzport = \"5678\\\"", "ptzport = \"5678", "ptzport = \"56\x01\"", "ptzport 5678",
                            "prename = \"a${HOME}\"", "ptzport = \"1\" udpport = \"2\"", "\"\"\"", "/* x"}) {
        SCOPED_TRACE(bad);
        parse_config_reset();
        // Sound lines stand on both sides of the bad one. They also cover the three accepted ways
        // to write a value: in double quotes, bare, and in single quotes.
        write(kNetport, std::string("mcast_en = \"1\"\n") + bad +
                            "\nrtsp_auth_en = \"1\"\nonvif_en = 1\nmcast_port = '7000'\n");
        ASSERT_EQ(parse_netport_config(kNetport), 0);
        EXPECT_EQ(C.gConfig_mcast_en, 1);
        EXPECT_EQ(C.gConfig_rtsp_auth_en, 1);
        EXPECT_EQ(C.gConfig_onvif_en, 1);
        EXPECT_EQ(C.gConfig_mcastport, 7000);
        // Nothing of the broken line may be used, so the port stays at its built-in value.
        EXPECT_EQ(get_tcp_ptzport(), 5678);
        EXPECT_THAT(syslog(), HasSubstr("line 2 cannot be read: dropped"));
        // An open quote or comment could leave a scanner in the middle of a token. Reading a
        // different file straight afterwards shows that no such state is carried over.
        write("/data/record.conf", "duration = \"20\"\n");
        ASSERT_EQ(parse_record_config("/data/record.conf"), 0);
        EXPECT_EQ(C.gConfig_record_duration, 20);
    }
}

// A damaged netport.conf never turns RTSP authentication off: the switch keeps the value of the
// last read that found it, or is on when none did; set twice to different values it is on. The
// damage is told at warning level with the file's name, in a few lines whatever the file holds.
TEST_F(NetportConf, DamagedFileKeepsAuthenticationOn)
{
    // Repeatable noise from a linear congruential generator, so a failure can be reproduced. The
    // unsigned product wraps modulo 2^32. The byte is taken from bits 16 to 23 because the lowest
    // bits of such a generator repeat after short cycles. The first step turns 12345 into
    // 3554416254, and shifted right by 16 that is 54236, whose low byte is 220.
    std::string random(65536, '\0');
    uint32_t x = 12345;
    for (char &c : random) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    struct damage_case {
        const char *before; // the file of the read before, or nullptr for a first read
        // A std::string and not a C string, because the noise may contain zero bytes that would
        // cut it short.
        std::string damaged;
        // The expected switch, followed by the text the warning must contain; a null text marks a
        // sound file about which nothing may be said.
        int want;
        const char *told;
    } cases[] = {
        {nullptr, random, 1, "lines cannot be read"},
        {nullptr, std::string(), 1, "it is empty"},
        {nullptr, "rtsp_auth_en = \"1\"\nrtsp_auth_en = \"0\"\n", 1, "rtsp_auth_en is set twice to different values"},
        {nullptr, "rtsp_auth_en = \"0\"\nmcast_en = \"1\"\nrtsp_auth_en = 1\n", 1, "set twice"},
        {"rtsp_auth_en = \"1\"\n", random, 1, "lines cannot be read"},
        {"rtsp_auth_en = \"0\"\n", random, 0, "lines cannot be read"}, // the owner's last choice
        {"rtsp_auth_en = \"0\"\n", "mcast_en = \"1\"\n\x01\x02 rtsp\n", 0, "1 of its 2 lines cannot be read"},
        {"rtsp_auth_en = \"1\"\n", "rtsp_auth_en = \"0\"\nrtsp_auth_en = \"0\"\n", 0, nullptr}, // the same twice
    };
    // Two rows show the rule. After a read that found "0", a file with one unreadable line and no
    // switch keeps 0. A first read that finds both "0" and 1 gives 1, wherever the two stand in
    // the file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.told ? c.told : "sound");
        parse_config_reset();
        // Starts from off, so a wanted 1 has to be produced by the read itself.
        C.gConfig_rtsp_auth_en = 0;
        if (c.before) {
            write(kNetport, c.before);
            ASSERT_EQ(parse_netport_config(kNetport), 0);
        }
        // Drops the messages of the preparing read, so the checks below judge only the read of the
        // damaged file.
        unlink(root.path("/sim/syslog.log").c_str());
        write(kNetport, c.damaged);
        ASSERT_EQ(parse_netport_config(kNetport), 0);
        EXPECT_EQ(get_rtsp_auth_en(), c.want);
        std::string log = syslog();
        if (c.told) {
            // "<4>" is the syslog priority number of a warning.
            EXPECT_THAT(log, HasSubstr("<4>: SOC"));
            EXPECT_THAT(log, HasSubstr("/data/netport.conf is damaged: "));
            EXPECT_THAT(log, HasSubstr(c.told));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("damaged")));
        }
        // 65536 random bytes hold about 65536 / 256 = 256 newlines, so a log line for each bad
        // line would go well past this bound.
        EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 140); // the keys' own lines and a few more
    }
    // A file that cannot be read at all at the first read: on.
    parse_config_reset();
    // After the reset no earlier read counts, and the file is then removed. The read returns -1
    // and still has to switch authentication on, so this failure does change a setting.
    C.gConfig_rtsp_auth_en = 0;
    unlink(root.path(kNetport).c_str());
    EXPECT_EQ(parse_netport_config(kNetport), -1);
    EXPECT_EQ(get_rtsp_auth_en(), 1);
    // A sound file without the key keeps the built-in off.
    parse_config_reset();
    // Unlike an empty file, which counts as damaged and gives on, a readable file that merely
    // lacks the key is trusted to mean the built-in value.
    write(kNetport, "mcast_en = \"1\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(get_rtsp_auth_en(), 0);
}

// A successful read compares the RTSP port with the one in the bridge script and rewrites the
// script when they differ.
TEST_F(NetportConf, DanteBridgeFollowsTheRtspPort)
{
    write(kNetport, "rtspport = \"8554\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    std::string want = fixture_text("dante/start_rtsp_bridge_example.sh");
    // 15 is the length of RTSP_PORT="554": nine letters and signs of the name, the equals sign,
    // and five characters for the quoted number. The rest of the script must stay as it was. If
    // the fixture lost this text, find() would give npos and replace() would throw, failing the
    // test.
    want.replace(want.find("RTSP_PORT=\"554\""), 15, "RTSP_PORT=\"8554\"");
    EXPECT_EQ(read(kBridge), want);
    EXPECT_THAT(syslog(), HasSubstr("changing rtsp port"));
    // check_rtsp_port() returns the port found in the script, here the new one.
    EXPECT_EQ(check_rtsp_port(), 8554);

    // Already in step: the script is left alone.
    unlink(root.path("/sim/syslog.log").c_str());
    // The same file again. The log was removed first, since the message of the first change would
    // otherwise still be found.
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(read(kBridge), want);
    EXPECT_THAT(syslog(), Not(HasSubstr("changing rtsp port")));
}

// Without the script check_rtsp_port() gives -1, but the read still succeeds, applies its other
// keys and does not create the script.
TEST_F(NetportConf, MissingDanteBridgeScript)
{
    unlink(root.path(kBridge).c_str());
    EXPECT_EQ(check_rtsp_port(), -1);
    write(kNetport, "rtspport = \"8554\"\nonvif_en = \"1\"\n");
    ASSERT_EQ(parse_netport_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_onvif_en, 1);
    EXPECT_FALSE(krv_file_exists(root.path(kBridge)));
}

// A script that exists but has no port line gives 0, which callers can tell from the -1 of a
// missing script.
TEST_F(NetportConf, BridgeScriptWithoutPortLine)
{
    write(kBridge, "#!/bin/sh\n./rtsp_bridge &\n");
    EXPECT_EQ(check_rtsp_port(), 0);
}

// Fixture for the RTMP-only read. It does not install the Dante scripts.
class RtmpConf : public ConfTest
{
protected:
    void rtmp(const std::string &url1, const char *en1)
    {
        // Replaces the whole file, so the keys of the second channel are absent in tests that use
        // this helper.
        write(kNetport, "rtmp1_mrl = \"" + url1 + "\"\nrtmp1_en = \"" + en1 + "\"\n");
    }
};

// The changed flags compare one read with the state before it and are worked out anew by a read
// that finds the key. Enable goes 0 to 1 (flag 1), stays 1 (flag 0), then goes 1 to 0 (flag 1),
// while the URL flag stays 0 throughout.
TEST_F(RtmpConf, EnableChangeWithTheSameUrl)
{
    rtmp(KRV_FACTORY_RTMP_URL_1, "1");
    ASSERT_EQ(parse_netport_rtmp_config(kNetport), 0);
    EXPECT_EQ(get_rtmp_url_changed_flag(0), 0);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 1);
    EXPECT_EQ(C.gConfig_rtmp_enable[0], 1);
    ASSERT_EQ(parse_netport_rtmp_config(kNetport), 0);
    EXPECT_EQ(get_rtmp_url_changed_flag(0), 0);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 0);
    rtmp(KRV_FACTORY_RTMP_URL_1, "0");
    ASSERT_EQ(parse_netport_rtmp_config(kNetport), 0);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 1);
    EXPECT_EQ(C.gConfig_rtmp_enable[0], 0);
    EXPECT_THAT(syslog(), HasSubstr("rtmp_config_path:/data/netport.conf"));
    EXPECT_THAT(syslog(), HasSubstr("rtmp_url_changed_flag[0] 0 rtmp_url_changed_flag[1] 0"));
}

// A URL longer than the one it replaces must not be cut to the old length. The limit of this
// reader is 1023 characters, so 1500 letters lose their last 477.
TEST_F(RtmpConf, LongerUrlIsStoredWhole)
{
    const std::string url = std::string(KRV_FACTORY_RTMP_URL_1) + "/with/a/much/longer/path?key=abcdef";
    rtmp(url, "0");
    ASSERT_EQ(parse_netport_rtmp_config(kNetport), 0);
    EXPECT_EQ(get_rtmp_url_changed_flag(0), 1);
    EXPECT_EQ(str(C.gConfig_rtmp_outurl[0]), url);
    rtmp(std::string(1500, 'u'), "0");
    ASSERT_EQ(parse_netport_rtmp_config(kNetport), 0);
    EXPECT_EQ(str(C.gConfig_rtmp_outurl[0]), std::string(1023, 'u'));
}

// With no text known for rtmp1_en, the switch falls to 0 and its changed flag is not recomputed:
// it still shows the 1 from the first read. A caller cannot take that flag as news of the latest
// read.
TEST_F(RtmpConf, KeysNeverPresent)
{
    write(kNetport, "rtmp1_en = \"1\"\n");
    parse_netport_rtmp_config(kNetport);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 1);
    conf_kinds_reset(); // forget the texts: now rtmp1_en has never been present
    write(kNetport, "rtmp2_en = \"1\"\n");
    parse_netport_rtmp_config(kNetport);
    EXPECT_EQ(get_rtmp_url_changed_flag(0), 0);
    EXPECT_STREQ(C.gConfig_rtmp_outurl[0], KRV_FACTORY_RTMP_URL_1);
    EXPECT_EQ(C.gConfig_rtmp_enable[0], 0);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 1); // a missing key leaves the flag
    EXPECT_EQ(C.gConfig_rtmp_enable_video[0], 0);
}

// The settings lines go to the settings-sync port; the test listens there itself.
TEST_F(RtmpConf, EnableRequestSendsSettingsLinesThenReReads)
{
    // The socket must be bound before the request is made, because UDP drops datagrams for a port
    // nobody holds. Once bound, the kernel queues them until received() collects them.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6790);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock, (sockaddr *)&a, sizeof a) != 0) {
        close(sock);
        GTEST_SKIP() << "the settings-sync port is taken on this machine";
    }
    // With a 300 ms limit recv() returns -1 when nothing more comes, which ends the loop in
    // received(). Each call therefore waits that long at its end.
    timeval tv{0, 300 * 1000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto received = [&] {
        std::vector<std::string> lines;
        // Larger than the expected 32 bytes on purpose: a datagram that is too long shows up as a
        // wrong size instead of being cut to 32.
        char buf[64];
        ssize_t n;
        while ((n = recv(sock, buf, sizeof buf, 0)) > 0) {
            EXPECT_EQ(n, 32); // a line padded with zero bytes to 32
            // Other tests running at the same time may send their own settings lines to
            // this port: only the RTMP lines are this test's.
            std::string line(buf, strnlen(buf, (size_t)n));
            if (line.rfind("rtmp", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };

    // The new value is put in the file before the request, so the re-read finds it and sees the
    // switch go from 0 to 1.
    rtmp(KRV_FACTORY_RTMP_URL_1, "1");
    // -1 leaves a channel alone. Enabling the first one sends three lines in this order, the
    // switch and then its video and audio parts, and nothing for the second.
    ASSERT_EQ(update_netport_rtmp_enable(1, -1), 0);
    EXPECT_THAT(received(), ::testing::ElementsAre("rtmp1_en = \"1\"", "rtmp1_video_en = \"1\"",
                                                   "rtmp1_audio_en = \"1\""));
    EXPECT_EQ(C.gConfig_rtmp_enable[0], 1);
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 1);

    unlink(root.path("/sim/syslog.log").c_str());
    // With both channels left alone no line is sent, but the file is still read again. The value
    // has not changed since, so the flag returns to 0.
    ASSERT_EQ(update_netport_rtmp_enable(-1, -1), 0);
    EXPECT_TRUE(received().empty());
    EXPECT_THAT(syslog(), HasSubstr("parse netport rtmp config end ok."));
    EXPECT_EQ(get_rtmp_enable_changed_flag(0), 0);
    close(sock);
}

} // namespace
