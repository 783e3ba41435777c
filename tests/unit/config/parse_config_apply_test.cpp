/*
 * Checks how camcored takes over changed settings while it runs. For a part of a configuration
 * file, a reader compares the file with g_media_config and returns 1 for a change that counts, 0
 * for none and -1 for a failed read; the matching apply function calls for a restart of the
 * service only when it is needed. Tests first load the factory netport.conf as the baseline, edit
 * single keys, run the reader or the apply function, and then look at the settings, the syslog and
 * the command log. The settings are global and services run in threads of their own, so the
 * fixture has to stop those threads and reset the settings between tests.
 */
#include "krv_test_root.h"
#include "conf_test_util.h"
#include "core/ntp_process.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "config/parse_config_reader.h"
#include "config/srt_settings.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ndi/ndi_sender.h"
#include "stream/ts_output.h"
#include "video/krv_video_start.h"

#include <gmock/gmock.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

namespace fs = std::filesystem;

// Short name for the global settings that the code under test fills. Tests also write to it
// directly when they need a starting value that no file supplies.
media_config_t &C = g_media_config;
const char kNetport[] = "/data/netport.conf";

// Services write their log lines from other threads, so a result is polled for up to five seconds
// instead of being checked once.
bool wait_until(const std::function<bool()> &cond, double seconds = 5)
{
    return krv_wait_until(cond, seconds);
}

size_t count_of(const std::string &text, const std::string &what)
{
    return krv_count_of(text, what);
}

// What each service's restart leaves in the logs.
const char *const kRestartMarks[] = {"srtserver_main start", "start_mcast", "set_ptz_position_report",
                                     "/home/onvifd 1", "set_flag_ntp_client_refresh", "ndi_main_restart"};

// Camcored as after start-up: the factory netport.conf read by the full reader. Waits of a
// second or more are scaled down (SRT's 3 s, multicast's 10 s).
class ApplyTest : public ConfTest
{
protected:
    // With the factor 0.01, SRT's 3 s wait takes 30 ms and multicast's 10 s wait takes 100 ms. The
    // reset then removes what an earlier test may have left in the settings.
    void SetUp() override
    {
        ConfTest::SetUp();
        setenv("KRV_DELAY_SCALE", "0.01", 1);
        parse_config_apply_reset();
    }

    void TearDown() override
    {
        // The SRT thread and the multicast sinks of this test end before the next one.
        stop_mcast();
        // A test may have started SRT in any of its three modes, so the running flags of all three
        // are cleared.
        set_srtserver_running(0);
        set_srtclient_running(0);
        set_srtrendezvous_running(0);
        // Each SRT thread logs one start and one end line, so the threads are done once the ends
        // have caught up with the starts. This comes before the reset and the base clean-up, as a
        // live thread could still read the settings or write to the log.
        wait_until([&] {
            std::string log = syslog();
            return count_of(log, "_main start\n") <= count_of(log, "_main end\n");
        });
        parse_config_apply_reset();
        // The variable belongs to the whole process and would otherwise shorten the waits of later
        // tests as well.
        unsetenv("KRV_DELAY_SCALE");
        ConfTest::TearDown();
    }

    // What the NDI library's finder sees ("name<TAB>url" lines), taken by one search of the
    // finder thread.
    void found_sources(const std::string &lines)
    {
        // The list and the trigger are in place before the finder thread starts, so its first
        // search already sees these sources.
        write("/sim/ndi/sources", lines);
        ndi_find_sources_trigger();
        pthread_t finder;
        ASSERT_EQ(pthread_create(&finder, nullptr, ndi_find_main, nullptr), 0);
        ASSERT_TRUE(wait_until([&] { return fs::exists(root.path("/dev/ndi_find_finish")); }, 10));
        // Zero asks the finder loop to end and 2 is its answer. Waiting for that answer keeps the
        // thread from searching again during the rest of the test.
        ndi_find_running_flag = 0;
        ASSERT_TRUE(wait_until([&] { return ndi_find_running_flag.load() == 2; }, 10));
    }

    // Reading the file once makes its values the baseline in C; a later reader call then reports
    // just what set_key changed. The optional edit works on the text before it is written, for
    // example to remove a key.
    void start_from_factory(const std::function<std::string(std::string)> &edit = nullptr)
    {
        std::string text = krv_read_file(factory_conf_dir() + "/netport.conf");
        write(kNetport, edit ? edit(text) : text);
        ASSERT_EQ(parse_netport_config(kNetport), 0);
    }

    // Replaces the value of one key of netport.conf, as the web page saves it.
    void set_key(const std::string &key, const std::string &value)
    {
        // The pattern covers one whole line, so a key that is merely part of a longer name does
        // not match.
        std::regex line("^" + key + " = \".*\"$", std::regex::multiline);
        std::string text = read(kNetport);
        // An absent key fails here; without this check the file would stay the same and a test
        // expecting no change could pass for the wrong reason.
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        // The value becomes part of a regex replacement format, in which a dollar sign has a
        // special meaning.
        write(kNetport, std::regex_replace(text, line, key + " = \"" + value + "\""));
    }

    // Joins both places where a restart can show up: the services' own lines in the syslog and
    // started programs such as onvifd in the command log.
    std::string logs() { return syslog() + read("/sim/cmd.log"); }
};

// The line break is removed along with the key, so no blank line stays behind.
std::string without_line(std::string text, const std::string &key)
{
    return std::regex_replace(text, std::regex("^" + key + " = .*\n", std::regex::multiline), "");
}

// One row describes a service: how its part of the file is read and applied, one key to change,
// and the log texts that prove or rule out a restart.
struct section_case {
    const char *name;
    int (*reader)(const char *);
    int (*reapply)(void);
    const char *key, *value; // one changed key
    const char *not_modified;
    const char *restart_mark;
    int result; // of the re-apply of the changed key
};

// In each row the value differs from the factory file, as ChangedKeyRestartsExactlyItsService
// needs the first read to return 1. A new service also needs its mark in kRestartMarks, or the
// other rows would not notice an unwanted restart of it.
const section_case kSections[] = {
    {"srt", parse_netport_srt_config, krv_parse_valid_netport_srt_config, "srt_port", "1226",
     "srt param not modified", "srtserver_main start", 0},
    {"multicast", parse_netport_multicast_config, krv_parse_valid_netport_multicast_config, "mcast_en", "1",
     "multicast param not modified", "start_mcast", -1}, // the factory file has no group address
    {"freed", parse_netport_freed_config, krv_parse_valid_netport_freed_config, "freedoutput_en", "1",
     "freed param not modified", "set_ptz_position_report", 0},
    {"onvif", parse_netport_onvif_config, krv_parse_valid_netport_onvif_config, "onvif_en", "1",
     "onvif param not modified", "/home/onvifd 1", 0},
};

// Runs each test below once for every row of kSections, on top of the fixture's clean settings.
class SectionTest : public ApplyTest, public ::testing::WithParamInterface<section_case>
{
protected:
    void expect_no_restart()
    {
        for (const char *mark : kRestartMarks)
            EXPECT_THAT(logs(), Not(HasSubstr(mark))) << mark;
    }
};

// The apply function reads the file again by itself; finding it equal to the baseline, it logs the
// "not modified" text and leaves every service alone.
TEST_P(SectionTest, UnchangedFileRestartsNothing)
{
    start_from_factory();
    EXPECT_EQ(GetParam().reader(kNetport), 0);
    EXPECT_EQ(GetParam().reapply(), 0);
    EXPECT_THAT(syslog(), HasSubstr(GetParam().not_modified));
    expect_no_restart();
}

TEST_P(SectionTest, ChangedKeyRestartsExactlyItsService)
{
    start_from_factory();
    set_key(GetParam().key, GetParam().value);
    // The reader stores the new value while comparing, so this call uses up the change. That is
    // why the baseline is loaded again before the apply function is tested.
    EXPECT_EQ(GetParam().reader(kNetport), 1);
    EXPECT_EQ(GetParam().reader(kNetport), 0); // taken: a second read finds nothing new

    // Back to the factory settings, then the web page saves the change and applies it.
    start_from_factory();
    set_key(GetParam().key, GetParam().value);
    // The result and the restart are separate matters: the multicast row returns -1, yet its
    // start_mcast mark must still appear in the log.
    EXPECT_EQ(GetParam().reapply(), GetParam().result);
    std::string mark = GetParam().restart_mark;
    EXPECT_TRUE(wait_until([&] { return logs().find(mark) != std::string::npos; })) << mark;
    EXPECT_THAT(syslog(), Not(HasSubstr(GetParam().not_modified)));
    for (const char *other : kRestartMarks) {
        // The service's own mark is expected, so it is left out of the check that no other service
        // was restarted.
        if (mark == other)
            continue;
        EXPECT_THAT(logs(), Not(HasSubstr(other))) << other;
    }
}

TEST_P(SectionTest, MissingFileIsNotModified)
{
    start_from_factory();
    fs::remove(root.path(kNetport));
    // A failed read gives -1, but the apply function treats it like an unchanged file and returns
    // 0. Running services therefore survive a missing file.
    EXPECT_EQ(GetParam().reader(kNetport), -1);
    EXPECT_EQ(GetParam().reapply(), 0);
    EXPECT_THAT(syslog(), HasSubstr("cfg_parse error!"));
    EXPECT_THAT(syslog(), HasSubstr(GetParam().not_modified));
    expect_no_restart();
}

INSTANTIATE_TEST_SUITE_P(Netport, SectionTest, ::testing::ValuesIn(kSections),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- SRT ----

TEST_F(ApplyTest, SrtStreamIdSwitchInListenerModeCountsButStaysOff)
{
    start_from_factory();
    set_key("srt_streamid_en", "1");
    // The reader counts the changed key, although listener mode keeps the stored switch at 0. In
    // caller mode the field becomes 1, as SrtModeChangeRestartsInTheNewMode shows.
    EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_srt_stream_id_en, 0);
}

TEST_F(ApplyTest, SrtLatencyIsTakenOnlyFrom20To8000)
{
    start_from_factory();
    set_key("srt_latency", "10");
    // The value 10 lies below the lower limit, so 120 is kept and no change is reported. The upper
    // limit 8000 itself is accepted.
    EXPECT_EQ(parse_netport_srt_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_srt_latency, 120);
    set_key("srt_latency", "8000");
    EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_srt_latency, 8000);
}

// The SRT threads read the settings while a change is read in: each copy they take is
// either the old or the new set, never a mix (and ThreadSanitizer sees no race).
TEST_F(ApplyTest, SrtThreadsReadWholeSettingsWhileAChangeIsRead)
{
    start_from_factory();
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, copies{0};
    std::thread reader([&] {
        while (!done.load()) {
            // One call returns a full copy of the settings, and both fields are compared within
            // that copy. Reading them from C one after the other could catch them on either side
            // of a change.
            srt_settings_t s = srt_settings();
            // The two keys change together below.
            if ((s.gConfig_srt_latency == 120) != (s.gConfig_srt_bw_precent == 25))
                mixed++;
            copies++;
        }
    });
    for (int i = 0; i < 20; i++) {
        // Even rounds write 500 and 50, odd rounds 120 and 25, so each round differs from the one
        // before and the reader must return 1. A copy with 120 and 50, for instance, would count
        // as mixed.
        set_key("srt_latency", i % 2 ? "120" : "500");
        set_key("srt_bw_precent", i % 2 ? "25" : "50");
        EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    }
    done = true;
    reader.join();
    // Without a single copy the check for mixed values would pass while proving nothing.
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

// Zero is a real setting for these two keys. Both are first raised, to 2 and 1, so that the way
// back to zero is a change the reader has to see.
TEST_F(ApplyTest, SrtKeyLengthAndFecCanGoBackToZero)
{
    start_from_factory();
    set_key("srt_passsid", "2");
    set_key("srt_fec_filter", "1");
    EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_srtpassid, 2);
    EXPECT_EQ(C.gConfig_srt_fec_filter, 1);
    set_key("srt_passsid", "0");
    set_key("srt_fec_filter", "0");
    EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_srtpassid, 0);
    EXPECT_EQ(C.gConfig_srt_fec_filter, 0);
}

TEST_F(ApplyTest, SrtPassphraseIsNeverLogged)
{
    start_from_factory();
    set_key("srt_passstr", "s3cret-phrase");
    EXPECT_EQ(parse_netport_srt_config(kNetport), 1);
    // The phrase must have reached the settings first; only then does its absence from the log
    // mean anything.
    EXPECT_STREQ(C.gConfig_srtpassstr, "s3cret-phrase");
    EXPECT_THAT(syslog(), Not(HasSubstr("s3cret-phrase")));
}

TEST_F(ApplyTest, SrtMissingKeyEndsTheReadWithTheKeysBeforeItTaken)
{
    start_from_factory([](std::string t) { return without_line(t, "srt_port"); });
    set_key("srt_server", "10.0.0.9");
    EXPECT_EQ(parse_netport_srt_config(kNetport), -1);
    EXPECT_THAT(syslog(), HasSubstr("netport_srtport_str is NULL"));
    // The server address comes before the port in the reading order, so it is already stored when
    // the missing port ends the read. The settings can thus be partly new after a result of -1.
    EXPECT_STREQ(C.gConfig_srt_server, "10.0.0.9");
    // The apply function takes the failed read as unmodified, so the new server address alone
    // restarts nothing.
    EXPECT_EQ(krv_parse_valid_netport_srt_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("srt param not modified"));
}

TEST_F(ApplyTest, SrtSwitchedOffStopsTheThreadAndStartsNone)
{
    start_from_factory();
    // A server thread has to be running before the switch goes off, otherwise there would be no
    // end line to wait for.
    ASSERT_EQ(start_media_srt(), 0);
    ASSERT_TRUE(wait_until([&] { return syslog().find("srtserver_main start") != std::string::npos; }));
    set_key("srt_en", "0");
    EXPECT_EQ(krv_parse_valid_netport_srt_config(), 0);
    EXPECT_TRUE(wait_until([&] { return syslog().find("srtserver_main end") != std::string::npos; }));
    EXPECT_THAT(syslog(), HasSubstr("SOC    parse_config_apply.cpp"));
    EXPECT_THAT(syslog(), HasSubstr("set_srtserver_running(0)\n"));
    EXPECT_EQ(count_of(syslog(), "srtserver_main start"), 1u);
    // The apply code remembers what it last put into effect; the next apply uses this to tell
    // whether a thread needs stopping.
    EXPECT_EQ(srt_last_applied_state.srt_en, 0);

    // Switched on again: nothing runs, so nothing is stopped before the new start.
    set_key("srt_en", "1");
    // The count is taken just before switching on again, so that equality afterwards proves no
    // further stop was made.
    size_t stops = count_of(syslog(), "set_srtserver_running(0)");
    EXPECT_EQ(krv_parse_valid_netport_srt_config(), 0);
    EXPECT_EQ(count_of(syslog(), "set_srtserver_running(0)"), stops);
    EXPECT_TRUE(wait_until([&] { return count_of(syslog(), "srtserver_main start") == 2; }));
    EXPECT_EQ(srt_last_applied_state.srt_en, 1);
}

TEST_F(ApplyTest, SrtModeChangeRestartsInTheNewMode)
{
    start_from_factory();
    ASSERT_EQ(start_media_srt(), 0);
    set_key("srt_mode", "caller");
    set_key("srt_server", "10.0.0.7");
    // The mode changes from listener to caller, so a different thread function has to start: the
    // log must show srtclient_main, not srtserver_main.
    EXPECT_EQ(krv_parse_valid_netport_srt_config(), 0);
    EXPECT_TRUE(wait_until([&] { return syslog().find("srtclient_main start") != std::string::npos; }));
    EXPECT_THAT(syslog(), HasSubstr("set_srtclient_running(0)\n")); // the stop line names the new mode
    EXPECT_EQ(C.gConfig_srt_stream_id_en, 1);
    // Caller mode is recorded as 1.
    EXPECT_EQ(srt_last_applied_state.srt_mode, 1);
}

// ---- multicast ----

TEST_F(ApplyTest, MulticastSwitchedOnStartsSinksWithAddressAndPort)
{
    start_from_factory();
    set_key("mcast_en", "1");
    set_key("mcast_addr", "239.1.1.1");
    set_key("mcast_port", "7000");
    EXPECT_EQ(krv_parse_valid_netport_multicast_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("start_mcast:  enter ip:239.1.1.1 port:7000"));
    set_key("mcast_en", "0");
    EXPECT_EQ(krv_parse_valid_netport_multicast_config(), 0);
    // The two applies leave two stops but one start in the log: switching off must not start the
    // sinks again.
    EXPECT_EQ(count_of(syslog(), "stop_mcast: enter"), 2u);
    EXPECT_EQ(count_of(syslog(), "start_mcast:  enter"), 1u);
}

// An MJPEG stream gets its sinks too: nothing starts multicast again when a live change
// makes the stream H.264 later, and its frames then go out.
TEST_F(ApplyTest, MulticastOfAnMjpegStreamStartsAndWaitsForH264)
{
    start_from_factory();
    // The value 1002 makes stream 0 an MJPEG stream, as the log line expected below confirms. It
    // is set after the factory file is read and before multicast is switched on.
    C.gConfig_enType[0] = 1002;
    set_key("mcast_en", "1");
    set_key("mcast_addr", "239.1.1.1");
    // Success is expected although nothing can be sent yet; the sinks exist and wait for a
    // suitable codec.
    EXPECT_EQ(krv_parse_valid_netport_multicast_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("stream 0 is MJPEG: multicast sends it once it is H.264 or H.265"));
    EXPECT_THAT(syslog(), Not(HasSubstr("start_mcast fail!")));
    set_key("mcast_en", "0");
    EXPECT_EQ(krv_parse_valid_netport_multicast_config(), 0);
}

// ---- FreeD ----

TEST_F(ApplyTest, FreedReportsFollowTheSwitch)
{
    // The switch also drives the position reports: on asks for 30 and off for 0, so the reports
    // end together with the output.
    start_from_factory();
    set_key("freedoutput_en", "1");
    EXPECT_EQ(krv_parse_valid_netport_freed_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("freedoutput is start"));
    EXPECT_THAT(syslog(), HasSubstr("set_ptz_position_report: position reports 30"));
    set_key("freedoutput_en", "0");
    EXPECT_EQ(krv_parse_valid_netport_freed_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("freedoutput is stop"));
    EXPECT_THAT(syslog(), HasSubstr("set_ptz_position_report: position reports 0"));
}

TEST_F(ApplyTest, FreedMissingDataPortTakesDefaultWithoutCountingAsChange)
{
    start_from_factory([](std::string t) { return without_line(t, "freeddataport"); });
    // The odd value 5 makes the default visible: the field must go to 19148, and this move must
    // not count as a change.
    C.gConfig_freeddataport = 5;
    EXPECT_EQ(parse_netport_freed_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_freeddataport, 19148);
    EXPECT_THAT(syslog(), HasSubstr("freeddataport_str is NULL"));
    set_key("freedctrlport", "4000");
    // The data port is still missing here, yet the change of the control port is found. This
    // reader carries on after that missing key, unlike the SRT reader at a missing srt_port.
    EXPECT_EQ(parse_netport_freed_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_freedctrlport, 4000);
    EXPECT_THAT(syslog(), HasSubstr("gConfig_freedctrlport 4000"));
}

// ---- NTP ----

TEST_F(ApplyTest, NtpApplyAlwaysRefreshesAndCountsOnlyTheSwitch)
{
    start_from_factory();
    set_key("ntp_addr", "10.0.0.1");
    set_key("ntp_time_interval", "60");
    // Address and interval are stored, but the result stays 0 because only the on/off switch
    // counts as a change for this reader.
    EXPECT_EQ(parse_netport_ntp_config(kNetport), 0);
    EXPECT_STREQ(C.gConfig_ntp_addr, "10.0.0.1");
    EXPECT_EQ(C.gConfig_ntp_time_interval, 60);
    // The values were already taken by the reader above, and the refresh still happens: this apply
    // function does not depend on a detected change.
    EXPECT_EQ(krv_parse_valid_netport_ntp_config(), 0);
    EXPECT_EQ(count_of(syslog(), "set_flag_ntp_client_refresh: enter"), 1u);
    set_key("ntp_en", "1");
    EXPECT_EQ(parse_netport_ntp_config(kNetport), 1);
    EXPECT_EQ(C.gConfig_ntp_en, 1);
    set_key("ntp_time_interval", "0"); // not above 0: kept
    EXPECT_EQ(parse_netport_ntp_config(kNetport), 0);
    EXPECT_EQ(C.gConfig_ntp_time_interval, 60);
}

// ---- ONVIF ----

TEST_F(ApplyTest, OnvifSwitchedOnTwiceStartsTheServerOnce)
{
    start_from_factory();
    set_key("onvif_en", "1");
    EXPECT_EQ(krv_parse_valid_netport_onvif_config(), 0);
    // The first apply stored the switch as on, so the second finds no difference and starts no
    // second server.
    EXPECT_EQ(krv_parse_valid_netport_onvif_config(), 0);
    // The tab after the command in the log closes the pattern, so that exactly this command line
    // is counted.
    EXPECT_EQ(count_of(read("/sim/cmd.log"), "/home/onvifd 1\t"), 1u);
    EXPECT_THAT(syslog(), HasSubstr("onvif param not modified"));
    set_key("onvif_en", "0");
    EXPECT_EQ(krv_parse_valid_netport_onvif_config(), 0);
    // Switching off ends the server through a killall command, which is why the proof is in the
    // command log.
    EXPECT_THAT(read("/sim/cmd.log"), HasSubstr("killall onvifd\t"));
}

TEST_F(ApplyTest, OnvifMissingKeyIsNotModified)
{
    start_from_factory([](std::string t) { return without_line(t, "onvif_en"); });
    // This reader gives up with -1 when its key is absent.
    EXPECT_EQ(parse_netport_onvif_config(kNetport), -1);
    EXPECT_THAT(syslog(), HasSubstr("gConfig_onvif_str is NULL"));
}

// ---- GB/T 28181 ----

TEST_F(ApplyTest, Gb28181ReloadTakesTheServerKeys)
{
    // The main channel key is removed to show its default, while the sub channel key stays and
    // must still be read after it.
    start_from_factory([](std::string t) { return without_line(t, "sip_main_channel_id"); });
    set_key("sipserver_id", "34020000002000000001");
    set_key("sipserver_ipaddr", "10.0.0.50");
    set_key("sipdevice_ipc_pw", "gb-pass-77");
    set_key("sipsession_transport_protocol", "TCP");
    set_key("sip_sub_channel_id", "34020000001320000002");
    // The reader returns 0 in spite of five changed keys and stores none of them. Only
    // reload_netport_28181_config below copies them into the settings.
    EXPECT_EQ(parse_netport_gb28181_config(kNetport), 0);
    EXPECT_EQ(krv_parse_valid_netport_gb28181_config(), 0);
    EXPECT_THAT(syslog(), HasSubstr("GB28181 param not modified"));
    EXPECT_STREQ(C.gConfig_sipserver_id, ""); // the section reader only parses

    EXPECT_EQ(reload_netport_28181_config(), 0);
    EXPECT_STREQ(C.gConfig_sipserver_id, "34020000002000000001");
    EXPECT_STREQ(C.gConfig_sipserver_ipaddr, "10.0.0.50");
    EXPECT_STREQ(C.gConfig_sipdevice_ipc_pw, "gb-pass-77");
    // The protocol is kept as a number, with the text TCP becoming 1.
    EXPECT_EQ(C.gConfig_sip_protocol, 1);
    EXPECT_STREQ(C.gConfig_sip_stream_channels, "1");
    // The missing key gets the channel text "1" and does not stop the reload.
    EXPECT_STREQ(C.gConfig_sip_main_channel_id, "1");
    EXPECT_STREQ(C.gConfig_sip_sub_channel_id, "34020000001320000002");
    EXPECT_THAT(syslog(), HasSubstr("sip_protocol_str = TCP, gConfig_sip_protocol = 1"));
    EXPECT_THAT(syslog(), HasSubstr("sip_main_channel_id_str is NULL"));
    // The device password is in the settings by now, but must not show up among the values the
    // reload logs.
    EXPECT_THAT(syslog(), Not(HasSubstr("gb-pass-77")));
}

// No netport.conf is written in this test, so both calls fail with -1, and the channel text keeps
// the null pointer it has after the reset.
TEST_F(ApplyTest, Gb28181ReloadOfMissingFileChangesNothing)
{
    EXPECT_EQ(parse_netport_gb28181_config(kNetport), -1);
    EXPECT_EQ(reload_netport_28181_config(), -1);
    EXPECT_EQ(C.gConfig_sip_stream_channels, nullptr);
    EXPECT_THAT(syslog(), HasSubstr("cfg_parse error!"));
}

// ---- NDI and device ----

const char kNdiConf[] = "/data/ndi_config.conf";

// Builds a file with two named sources, of which the clock never gets an address. The tests vary
// only the stored address of the failover source.
std::string ndi_conf(const std::string &failover_url)
{
    return "channelName = \"cam\"\nfailover_src_name = \"Studio\"\nfailover_src_url = \"" + failover_url +
           "\"\ngenlock_src_name = \"Clock\"\ngenlock_src_url = \"\"\nfind_ips = \"\"\n";
}

TEST_F(ApplyTest, NdiSourcesFoundByNameAreWrittenBackAndNdiRestarts)
{
    write(kNdiConf, ndi_conf("10.0.0.1:5961"));
    // The saved name "Studio" is just the beginning of the found name, and the source still counts
    // as a match. No source named Clock is found, so that address stays empty.
    found_sources("Studio B (cam2)\t10.0.0.2:5961\n");
    // The counter is not assumed to start at zero, so the tests compare it with its value before
    // the call.
    int before = ndi_restart_count();
    EXPECT_EQ(krv_parse_valid_ndisdk_config(1), 0);
    EXPECT_STREQ(C.gConfig_ndi_failver_url, "10.0.0.2:5961");
    EXPECT_STREQ(C.gConfig_ndi_genlock_srcUrl, "");
    // The new address must reach the file as well as the settings, or the next read would bring
    // the old one back.
    EXPECT_THAT(read(kNdiConf), HasSubstr("\nfailover_src_url = \"10.0.0.2:5961\"\n"));
    EXPECT_THAT(read(kNdiConf), HasSubstr("\ngenlock_src_url = \"\"\n"));
    EXPECT_THAT(syslog(), HasSubstr("enter, flag;1"));
    EXPECT_EQ(ndi_restart_count(), before + 1);

    // Flag 0 does the same reading without restarting NDI.
    EXPECT_EQ(krv_parse_valid_ndisdk_config(0), 0);
    EXPECT_EQ(ndi_restart_count(), before + 1);
}

TEST_F(ApplyTest, NdiSourceUrlThatDoesNotFitKeepsTheFilesUrl)
{
    write(kNdiConf, ndi_conf("10.0.0.1:5961"));
    // Fifty characters are more than the address field takes. The whole address is refused, not
    // shortened, and the call still returns 0.
    found_sources("Studio\t" + std::string(50, 'u') + "\n");
    EXPECT_EQ(krv_parse_valid_ndisdk_config(0), 0);
    EXPECT_STREQ(C.gConfig_ndi_failver_url, "10.0.0.1:5961");
}

TEST_F(ApplyTest, NdiSourceUrlCannotAddLinesToTheFile)
{
    write(kNdiConf, ndi_conf(""));
    // The address holds quotes and a backslash followed by the letter n, not a real line break.
    // Written out as it stands, it could look like a second setting to a reader that knows
    // escapes.
    found_sources("Studio\ta\"\\nfind_ips = \"x\n");
    EXPECT_EQ(krv_parse_valid_ndisdk_config(0), 0);
    // Quotes and backslashes are dropped (no reader takes escapes); what is left is no source
    // address, so the file keeps its line.
    EXPECT_THAT(read(kNdiConf), HasSubstr("\nfailover_src_url = \"\"\n"));
    EXPECT_THAT(read(kNdiConf), Not(HasSubstr("find_ips = x")));
    // Clears the values held in memory, so that the checks after the next parse show what the file
    // really contains.
    parse_config_reset();
    EXPECT_EQ(parse_ndi_config(kNdiConf), 0);
    EXPECT_STREQ(C.gConfig_ndi_failver_url, "");
    EXPECT_STREQ(C.gConfig_ndi_find_ips, "");
}

std::string host_name()
{
    char h[128] = {0};
    // One byte less than the buffer is offered, so the zero from the initialisation always ends
    // the text, even when the name is cut.
    gethostname(h, sizeof h - 1);
    return h;
}

TEST_F(ApplyTest, DeviceNameRestartsNdiOnlyWhenItDiffersFromTheHostName)
{
    int before = ndi_restart_count();
    write("/data/devinfo.conf", "devname = \"" + host_name() + "\"\ndevtype = \"PTZ\"\n");
    EXPECT_EQ(krv_parse_valid_devinfo_config(0), 0);
    EXPECT_EQ(C.gConfig_devinfo_name, nullptr); // flag 0: not even read
    // The file names the device exactly like the host, so flag 1 reads it but has no reason to
    // restart NDI.
    EXPECT_EQ(krv_parse_valid_devinfo_config(1), 0);
    EXPECT_THAT(syslog(), HasSubstr("get hostname: cmdBuf=" + host_name()));
    EXPECT_EQ(ndi_restart_count(), before);

    // The suffix makes the name differ from the host name on whatever machine the test runs.
    write("/data/devinfo.conf", "devname = \"" + host_name() + "-studio\"\ndevtype = \"PTZ\"\n");
    EXPECT_EQ(krv_parse_valid_devinfo_config(1), 0);
    EXPECT_EQ(ndi_restart_count(), before + 1);
}

// There is no devinfo.conf here. The call still returns 0, and a device without a name must not be
// taken for one that was renamed.
TEST_F(ApplyTest, NoDeviceNameRestartsNothing)
{
    int before = ndi_restart_count();
    EXPECT_EQ(krv_parse_valid_devinfo_config(1), 0);
    EXPECT_EQ(ndi_restart_count(), before);
}

// ---- overlay and recording ----

const char kOverlayConf[] = "/data/overlay.conf";

TEST_F(ApplyTest, OverlayReloadRebuildsTheOverlayAreas)
{
    // Keys in the file count from 1 and the arrays from 0, so text_show_en_1 fills element 0.
    write(kOverlayConf, "text_show_en_1 = \"1\"\ntext_osd_str_1 = \"Stage left\"\n");
    reload_overlay_config();
    EXPECT_EQ(C.gConfig_overlay_text_show_en[0], 1);
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[0], "Stage left");
    EXPECT_THAT(syslog(), HasSubstr("sdk_overlay_area_update_reinit"));
}

TEST_F(ApplyTest, RecordReloadTakesTheFile)
{
    write("/data/record.conf", "auto_record = \"0\"\nduration = \"30\"\nprename = \"CAM\"\ntype = \"1\"\n");
    // The reload gives no result of its own, so it is checked through the four fields, each set by
    // one line of the file.
    reload_record_config();
    EXPECT_EQ(C.gConfig_record_auto_enable, 0);
    EXPECT_EQ(C.gConfig_record_duration, 30);
    EXPECT_STREQ(C.gConfig_record_prename, "CAM");
    EXPECT_EQ(C.gConfig_record_type, 1);
}

TEST_F(ApplyTest, OverlayWriteBackOfTextOrTime)
{
    std::string factory = krv_read_file(factory_conf_dir() + "/overlay.conf");
    write(kOverlayConf, factory);
    // These values exist only in memory and differ from the factory file, so each one found in the
    // file later was put there by the write-back. Element 0 belongs to the keys ending in _1,
    // element 1 to those ending in _2.
    C.gConfig_overlay_text_show_en[0] = 1;
    C.gConfig_overlay_text_coord_x[1] = 640;
    C.gConfig_overlay_text_coord_y[0] = -4;
    strcpy(C.gConfig_overlay_text_osd_str[0], "Hall \"A\"");
    strcpy(C.gConfig_overlay_text_osd_str[1], "Sub");
    C.gConfig_overlay_date_show_en[1] = 1;
    C.gConfig_overlay_date_show_mode[0] = 3;

    // With both flags set only the text keys are written: time_show_en_2 stays "0" in the file
    // although the date switch in memory is already 1.
    EXPECT_EQ(krv_update_overlay_config(1, 1), 0); // text wins
    std::string text = read(kOverlayConf);
    for (const char *line : {"text_show_en_1 = \"1\"\n", "text_show_en_2 = \"0\"\n", "text_coord_x_2 = \"640\"\n",
                             "text_coord_y_1 = \"-4\"\n", "text_osd_str_1 = \"Hall A\"\n",
                             "text_osd_str_2 = \"Sub\"\n", "time_show_en_2 = \"0\"\n"})
        EXPECT_THAT(text, HasSubstr(line));
    EXPECT_THAT(syslog(), HasSubstr("recovery overlay config end ok."));

    // With the text flag at 0 the time keys get their turn, and the waiting date values reach the
    // file.
    EXPECT_EQ(krv_update_overlay_config(0, 1), 0);
    text = read(kOverlayConf);
    EXPECT_THAT(text, HasSubstr("time_show_en_2 = \"1\"\n"));
    EXPECT_THAT(text, HasSubstr("time_show_mode_1 = \"3\"\n"));
    EXPECT_EQ(count_of(text, "\n"), count_of(factory, "\n")); // every key keeps its one line

    // Emptying the settings before the file is parsed again proves that the values make the full
    // round trip through the file.
    parse_config_reset();
    ASSERT_EQ(parse_overlay_config(kOverlayConf), 0);
    EXPECT_STREQ(C.gConfig_overlay_text_osd_str[0], "Hall A"); // the quotes no reader takes are dropped
    EXPECT_EQ(C.gConfig_overlay_date_show_mode[0], 3);
}

} // namespace
