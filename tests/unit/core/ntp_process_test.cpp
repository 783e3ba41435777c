#include "krv_test_root.h"
#include "conf_test_util.h"
#include "core/ntp_process.h"
#include "config/parse_config.h"
#include "config/parse_config_apply.h"
#include "config/parse_config_reader.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The code under test reads this same global, so configure() has to run before ntp_process().
media_config_t &C = g_media_config;

// Nominal seconds are scaled by this: the 8 s first wait becomes 160 ms, a 1 s step 20 ms.
const double kScale = 0.02;

bool wait_until(const std::function<bool()> &cond, double seconds = 5)
{
    return krv_wait_until(cond, seconds);
}

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The kernel ends comm with a newline, so the comparison matches whole names only. It also keeps
// at most 15 characters of a thread name, which ntp_client_main fills exactly.
int threads_named(const std::string &name)
{
    int n = 0;
    for (auto &task : fs::directory_iterator("/proc/self/task"))
        if (krv_read_file(task.path().string() + "/comm") == name + "\n")
            n++;
    return n;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

uint32_t synced_flag(void)
{
    // Starts at 7, which is neither valid answer, so a call that stores nothing cannot pass for 0
    // or 1.
    uint32_t v = 7;
    g_ntp_client_flag_control(1, &v);
    return v;
}

std::atomic<int> g_lookups{0};

// Has the signature of getaddrinfo so that it can replace it. The result pointer stays untouched,
// as the error return tells the caller there is no list to use or free.
int never_resolves(const char *, const char *, const struct addrinfo *, struct addrinfo **)
{
    g_lookups++;
    return EAI_NONAME;
}

class NtpTest : public ConfTest
{
protected:
    void SetUp() override
    {
        ConfTest::SetUp();
        // Must be set before a test starts the thread, or its first wait could run at full length.
        setenv("KRV_DELAY_SCALE", std::to_string(kScale).c_str(), 1);
        // A copy inside the test root lets a test delete the client without touching the source.
        fs::copy_file(fs::path(KRV_FIXTURES) / ".." / ".." / "tools" / "sim" / "ntp_client",
                      root.path("/home/ntp_client"));
        chmod(root.path("/home/ntp_client").c_str(), 0755);
    }

    void TearDown() override
    {
        // Comes first, while the delay scale and the test root are still in place, since a running
        // client thread depends on both. Checking the result ties a failed reset to the test that
        // caused it.
        EXPECT_TRUE(ntp_process_reset(5));
        unsetenv("KRV_DELAY_SCALE");
        ConfTest::TearDown();
    }

    void configure(int en, const char *addr, const char *zone)
    {
        C.gConfig_ntp_en = en;
        conf_text_set(&C.gConfig_ntp_addr, addr, 64);
        conf_text_set(&C.gConfig_ntp_time_zone, zone, 64);
    }

    // What the stand-in recorded: "<date> <time> ntp_client <arguments>", arguments only.
    std::vector<std::string> client_runs()
    {
        std::vector<std::string> runs;
        for (const std::string &l : lines_of(read("/sim/ntp_client.log"))) {
            size_t at = l.find("ntp_client");
            // Cuts off the date and time, which change from run to run. A line without the name is
            // kept whole, so unexpected output shows up in the comparison.
            runs.push_back(at == std::string::npos ? l : l.substr(at));
        }
        return runs;
    }
};

TEST_F(NtpTest, DisabledRunsNoClientAndEveryCallerSeesSynchronised)
{
    configure(0, "127.0.0.1", "");
    EXPECT_EQ(ntp_process(), 0);
    std::vector<uint32_t> seen(4, 7);
    std::vector<std::thread> callers;
    // Each thread writes its own element and the vector is not resized, so no lock is needed and
    // the references stay valid. The joins make the values readable here.
    for (uint32_t &v : seen)
        callers.emplace_back([&v] { g_ntp_client_flag_control(1, &v); });
    for (auto &t : callers)
        t.join();
    EXPECT_THAT(seen, ::testing::Each(1u));
    uint32_t w = 0;
    g_ntp_client_flag_control(0, &w); // a write only reports 1 too
    EXPECT_EQ(w, 1u);
    EXPECT_THAT(syslog(), HasSubstr("gConfig_ntp_en == 0"));
    // Absence can only be seen by waiting past the first attempt (8 s, scaled).
    std::this_thread::sleep_for(std::chrono::duration<double>(8 * kScale + 0.3));
    EXPECT_FALSE(krv_file_exists(root.path("/sim/ntp_client.log")));
    EXPECT_THAT(read("/sim/cmd.log"), Not(HasSubstr("ntp_client")));
}

struct zone_case {
    const char *zone;
    const char *expected_args;
};

class NtpZoneTest : public NtpTest, public ::testing::WithParamInterface<zone_case>
{
};

TEST_P(NtpZoneTest, ClientStartsEightSecondsAfterTheMediaStart)
{
    configure(1, "127.0.0.1", GetParam().zone);
    auto t0 = clock_type::now();
    ntp_process();
    EXPECT_EQ(synced_flag(), 0u);
    ASSERT_TRUE(wait_until([&] { return !client_runs().empty(); }));
    // 8 s scaled by 0.02 is 0.16 s, so with the tolerance at least 0.15 s must have passed. t0 is
    // taken before the start, so a slow machine can only lengthen the measured time.
    EXPECT_GE(seconds_since(t0), 8 * kScale - 0.01);
    // Comparing the whole list also proves there was just one run, and that an empty zone adds no
    // argument.
    EXPECT_EQ(client_runs(), std::vector<std::string>{std::string("ntp_client ") + GetParam().expected_args});
    std::string cmd = std::string("/home/ntp_client ") + GetParam().expected_args;
    // The start is logged once the client runs in the background, so the client's own log can
    // come first.
    EXPECT_TRUE(wait_until([&] { return read("/sim/cmd.log").find(cmd + "\tstarted\n") != std::string::npos; }))
        << read("/sim/cmd.log");
    EXPECT_THAT(syslog(), HasSubstr("******************cmd:" + cmd + "\n"));
    EXPECT_THAT(syslog(), HasSubstr("the IP address is legal, continue, wait_count: 0"));
    EXPECT_TRUE(wait_until([] { return synced_flag() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Zones, NtpZoneTest,
                         ::testing::Values(zone_case{"", "127.0.0.1"}, zone_case{"CST-8", "127.0.0.1 CST-8"}),
                         [](const ::testing::TestParamInfo<zone_case> &info) {
                             // GoogleTest does not accept a hyphen in a test name, so CST-8 cannot
                             // be used as it stands.
                             return std::string(*info.param.zone ? "Cst8" : "NoZone");
                         });

TEST_F(NtpTest, AppliedSettingsSynchroniseWithinAboutASecond)
{
    configure(1, "127.0.0.1", "");
    ntp_process();
    ASSERT_TRUE(wait_until([&] { return client_runs().size() == 1; }));
    // The web page saves a new server; the interval (1440 min) is far from over.
    write("/data/netport.conf", "ntp_en = \"1\"\nntp_addr = \"127.0.0.2\"\nntp_time_zone = \"UTC\"\n"
                                "ntp_time_interval = \"1440\"\n");
    auto t0 = clock_type::now();
    EXPECT_EQ(krv_parse_valid_netport_ntp_config(), 0);
    ASSERT_TRUE(wait_until([&] { return client_runs().size() == 2; }));
    // 1440 minutes are 86400 s, still 1728 s after scaling, so a run this soon can only come from
    // the applied settings.
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_EQ(client_runs()[1], "ntp_client 127.0.0.2 UTC");
}

TEST_F(NtpTest, SecondMediaStartOnlyRequestsARefresh)
{
    configure(1, "127.0.0.1", "");
    ntp_process();
    ntp_process();
    // Polls because the thread may carry its name only a moment after ntp_process returns.
    ASSERT_TRUE(wait_until([] { return threads_named("ntp_client_main") == 1; }));
    EXPECT_EQ(threads_named("ntp_client_main"), 1);
    EXPECT_THAT(syslog(), HasSubstr("ntp client thread already created!"));
    // The pending refresh makes the countdown end at once after the first run.
    EXPECT_TRUE(wait_until([&] { return client_runs().size() == 2; }));
}

TEST_F(NtpTest, UnresolvableServerGivesUpAfterThirtyTries)
{
    configure(1, "ntp.invalid", "");
    ntp_set_getaddrinfo(never_resolves);
    g_lookups = 0;
    // Called directly on the test thread, so neither the first wait nor the background thread is
    // involved. One call makes all 30 lookups before giving up.
    EXPECT_EQ(krv_sync_ntp_client_once(), -1);
    EXPECT_EQ(g_lookups.load(), 30);
    EXPECT_THAT(syslog(), HasSubstr("The address is illegal! exit!!!, addr: ntp.invalid"));
    EXPECT_THAT(read("/sim/cmd.log"), Not(HasSubstr("ntp_client")));
}

TEST_F(NtpTest, ClientThatCannotStartIsReported)
{
    configure(1, "127.0.0.1", "");
    // With the program gone the launch itself fails, and the caller learns of it from the return
    // value as well as the syslog.
    fs::remove(root.path("/home/ntp_client"));
    EXPECT_EQ(ntp_client_run(), -1);
    EXPECT_THAT(syslog(), HasSubstr("fopen /home/ntp_client 127.0.0.1 failed"));
}

TEST_F(NtpTest, NumericAddressResolves)
{
    EXPECT_EQ(ntp_addr_resolvable("127.0.0.1"), 1);
    // The same numeric address now fails, which shows that it too goes through the replaceable
    // lookup and has no shortcut of its own.
    ntp_set_getaddrinfo(never_resolves);
    EXPECT_EQ(ntp_addr_resolvable("127.0.0.1"), 0);
}

} // namespace
