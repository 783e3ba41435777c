/*
 * Runs the watchdog thread, the forced reboot and a few small helpers against a simulated watchdog
 * device. Nominal delays are scaled down, and the results are read from watchdog.log, syslog.log
 * and cmd.log. The thread runs beside the test body, so tests wait for a log line or an event
 * before they check anything. A test that starts the thread has to stop it and wait for it to
 * leave, because the next test uses a different root. The forced reboot ends its process and
 * therefore runs in a child.
 */
#include "krv_test_root.h"
#include "core/led.h"
#include "core/wdt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Nominal seconds are scaled by this in every test, so 5 s become 200 ms.
const double kScale = 0.04;

// Times are comparable within one log only: the watchdog log counts from the epoch, the syslog
// from midnight.
struct Event {
    double t; // seconds
    std::string what;
};

bool wait_until(const std::function<bool()> &cond, double seconds = 5)
{
    return krv_wait_until(cond, seconds);
}

bool thread_named(const std::string &name)
{
    // Linux lists the threads of the process here, and each comm file holds the thread's name
    // followed by a line end.
    for (auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        if (krv_read_file(task.path().string() + "/comm") == name + "\n")
            return true;
    return false;
}

std::vector<std::string> texts(const std::vector<Event> &ev)
{
    std::vector<std::string> t;
    for (const auto &e : ev)
        t.push_back(e.what);
    return t;
}

} // namespace

class WdtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to be set before the code under test starts to sleep, so it is done ahead of every
        // start.
        setenv("KRV_DELAY_SCALE", std::to_string(kScale).c_str(), 1);
        krv_write_file(root.path("/dev/watchdog"), "");
    }
    void TearDown() override { unsetenv("KRV_DELAY_SCALE"); }

    // sim/watchdog.log: "<epoch seconds> <event>".
    std::vector<Event> watchdog()
    {
        std::vector<Event> ev;
        std::istringstream in(krv_read_file(root.path("/sim/watchdog.log")));
        double t;
        std::string what;
        // Extraction splits at white space, so an event has to be a single word such as
        // "timeout=10".
        while (in >> t >> what)
            ev.push_back({t, what});
        return ev;
    }
    std::vector<Event> keepalives()
    {
        std::vector<Event> k;
        for (const auto &e : watchdog())
            if (e.what == "keepalive")
                k.push_back(e);
        return k;
    }
    // sim/syslog.log lines with their time of day ("YYYY-MM-DD HH:MM:SS.mmm ...").
    std::vector<Event> syslog()
    {
        std::vector<Event> lines;
        std::istringstream in(krv_read_file(root.path("/sim/syslog.log")));
        std::string line;
        while (std::getline(in, line)) {
            int h = 0, m = 0, s = 0, ms = 0;
            // Skips the 11 characters of the date and its blank. A time of 01:02:03.250 becomes
            // 3723.25 seconds.
            sscanf(line.c_str() + 11, "%d:%d:%d.%d", &h, &m, &s, &ms);
            lines.push_back({h * 3600.0 + m * 60 + s + ms / 1000.0, line});
        }
        return lines;
    }
    std::string syslog_text() { return krv_read_file(root.path("/sim/syslog.log")); }
    bool logged(const std::string &text) { return syslog_text().find(text) != std::string::npos; }
    // Stops the watchdog and waits until its thread has left, so nothing outlives the test.
    void stop_and_wait()
    {
        // wdt_stop may return while the thread is still finishing, so the last events are complete
        // once "wdt leave" is logged.
        wdt_stop();
        EXPECT_TRUE(wait_until([&] { return logged("wdt leave"); }));
    }
    KrvTestRoot root;
};

TEST_F(WdtTest, FeedsEveryFiveSecondsAgainstATenSecondTimeout)
{
    wdt_start();
    ASSERT_TRUE(wait_until([&] { return keepalives().size() >= 4; }));
    EXPECT_TRUE(thread_named("wdt_main"));
    stop_and_wait();
    EXPECT_EQ(get_wdt_fd(), -1);

    std::vector<Event> ev = watchdog();
    // Four keepalives plus open, timeout, disablecard and close make at least eight events.
    ASSERT_GE(ev.size(), 8u);
    EXPECT_EQ(ev[0].what, "open");
    EXPECT_EQ(ev[1].what, "timeout=10");
    EXPECT_EQ(ev[ev.size() - 2].what, "disablecard");
    EXPECT_EQ(ev.back().what, "close");
    // Leaves out the first two and last two events. The first gap runs from the timeout setting to
    // the first keepalive, which shows that the thread sleeps before it feeds.
    for (size_t i = 2; i + 2 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].what, "keepalive");
        double gap = ev[i].t - ev[i - 1].t;
        // Five nominal seconds are 0.2 s here, so a gap may lie between 0.19 s and 0.6 s. The
        // upper limit is wide to allow for a busy machine.
        EXPECT_GE(gap, 5 * kScale * 0.95) << i;
        EXPECT_LE(gap, 5 * kScale * 3) << i;
    }
    std::string log = syslog_text();
    EXPECT_THAT(log, HasSubstr("SOC    wdt.cpp"));
    EXPECT_THAT(log, HasSubstr("create wdt thread OK!"));
    EXPECT_THAT(log, HasSubstr("gap defefore:60"));
    EXPECT_THAT(log, HasSubstr("wdt time tmp_gap:10"));
    EXPECT_THAT(log, HasSubstr("gap after:10"));
}

TEST_F(WdtTest, StopDuringTheSleepFeedsNoMore)
{
    wdt_start();
    // This line is logged before the first sleep, so the stop falls into the 0.2 s before the
    // first keepalive would be due.
    ASSERT_TRUE(wait_until([&] { return logged("gap after:"); }));
    stop_and_wait();
    EXPECT_THAT(texts(watchdog()), ElementsAre("open", "timeout=10", "disablecard", "close"));
}

TEST_F(WdtTest, DisableFlagStartsNothing)
{
    krv_write_file(root.path("/home/raze_disable_wdt_flag"), "");
    wdt_start();
    wdt_stop(); // nothing to disable
    // Longer than one scaled feeding period, so a thread started by mistake would have left traces
    // in the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(krv_file_exists(root.path("/sim/watchdog.log")));
    EXPECT_FALSE(logged("create wdt thread"));
    EXPECT_FALSE(thread_named("wdt_main"));
}

TEST_F(WdtTest, DriverReportingAnotherTimeoutIsStillFedEveryFiveSeconds)
{
    // The simulated driver now grants 8 seconds instead of the 10 that are asked for.
    krv_write_file(root.path("/sim/watchdog.max_timeout"), "8");
    wdt_start();
    ASSERT_TRUE(wait_until([&] { return keepalives().size() >= 2; }));
    stop_and_wait();
    EXPECT_TRUE(logged("gap after:8"));
    EXPECT_TRUE(logged("wdt time tmp_gap:8"));
    std::vector<Event> k = keepalives();
    // The period stays at five nominal seconds and is not worked out from the timeout the driver
    // granted.
    EXPECT_GE(k[1].t - k[0].t, 5 * kScale * 0.95);
    EXPECT_EQ(watchdog()[1].what, "timeout=8");
}

TEST_F(WdtTest, FailedKeepaliveIsLoggedAndRetried)
{
    krv_write_file(root.path("/sim/watchdog.fail_keepalive"), "");
    wdt_start();
    ASSERT_TRUE(wait_until([&] {
        std::string s = syslog_text();
        // Two separate error lines are needed: the second proves that the thread carried on after
        // the first failure.
        size_t first = s.find("feed wdt error");
        return first != std::string::npos && s.find("feed wdt error", first + 1) != std::string::npos;
    }));
    // Once the failure is lifted, the running thread has to feed again without a restart.
    unlink(root.path("/sim/watchdog.fail_keepalive").c_str());
    EXPECT_TRUE(wait_until([&] { return !keepalives().empty(); }));
    stop_and_wait();
}

TEST_F(WdtTest, MissingDeviceLeavesTheCameraWithoutWatchdog)
{
    unlink(root.path("/dev/watchdog").c_str());
    wdt_start();
    ASSERT_TRUE(wait_until([&] { return logged("wdt init error"); }));
    EXPECT_TRUE(logged("open /dev/watchdog fail!"));
    // The thread ends by itself when the device cannot be opened, so wdt_stop has no thread to
    // wait for.
    EXPECT_TRUE(wait_until([&] { return !thread_named("wdt_main"); }));
    wdt_stop();
    EXPECT_EQ(get_wdt_fd(), -1);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/watchdog.log")));
}

TEST_F(WdtTest, DisableSoon)
{
    // Opens the device without starting the thread, so no keepalive can appear between the events
    // below.
    ASSERT_GE(amb_wdt_init(), 0);
    wdt_disable_soon();
    wdt_stop();
    EXPECT_THAT(texts(watchdog()), ElementsAre("open", "timeout=2", "disablecard", "disablecard", "close"));
}

// The forced reboot ends the process: each case runs it in a child (a death test).
TEST_F(WdtTest, ForcedRebootOrderAndTiming)
{
    const struct {
        int seconds;
        // One nominal second is added to the requested delay, and a negative delay counts as zero:
        // -5 gives 1, and 3 gives 4.
        double wait; // nominal seconds before the first microcontroller request
    } cases[] = {{-5, 1}, {3, 4}};
    for (const auto &c : cases) {
        // Both cases share one root, so the logs of the first would otherwise satisfy the second.
        unlink(root.path("/sim/syslog.log").c_str());
        unlink(root.path("/sim/cmd.log").c_str());
        // The function runs in a child process, but its logs are files in the shared root and can
        // be read here afterwards.
        EXPECT_EXIT(wdt_reboot_func(c.seconds), testing::ExitedWithCode(0), "") << c.seconds;

        // The reboot was asked for and not run: the machine is untouched.
        EXPECT_EQ(krv_read_file(root.path("/sim/cmd.log")), "reboot -f\tnot run\n");
        const char *order[] = {"get cmd: visca_usb_reconnection",
                               "leave",
                               "wdt time sleep:0, cnt:1",
                               "arm reboot...",
                               "wdt time sleep:0, cnt:0",
                               "arm reboot...",
                               "##warning##reboot -f",
                               "simulation: reboot recorded"};
        std::vector<Event> lines = syslog();
        std::vector<double> at;
        size_t i = 0;
        for (const char *want : order) {
            // The search goes on after the previous match, so other lines may lie in between and
            // the repeated "arm reboot..." has to appear twice.
            while (i < lines.size() && lines[i].what.find(want) == std::string::npos)
                ++i;
            ASSERT_LT(i, lines.size()) << want << " (case " << c.seconds << ")";
            at.push_back(lines[i++].t);
        }
        EXPECT_THAT(lines[0].what, HasSubstr("get cmd: visca_usb_reconnection"));
        // Entry 3 is the first "arm reboot...". For a delay of 3 the wait is 4 * 0.04 = 0.16 s,
        // accepted from 0.155 s to 0.26 s.
        EXPECT_GE(at[3] - at[0], c.wait * kScale - 0.005) << c.seconds;
        EXPECT_LE(at[3] - at[0], c.wait * kScale + 0.1) << c.seconds;
        EXPECT_GE(at[5] - at[3], kScale - 0.005); // the two requests are a second apart
        std::string text = syslog_text();
        EXPECT_THAT(text, HasSubstr("<2>: SOC    wdt.cpp")); // the warning is critical
        EXPECT_THAT(text, Not(HasSubstr("wdt time tmp_gap"))); // no watchdog open
    }
}

TEST_F(WdtTest, ForcedRebootShortensAnOpenWatchdog)
{
    // Opened in the parent, so the child that runs the reboot inherits an open watchdog.
    ASSERT_GE(amb_wdt_init(), 0);
    root.allow("/bin/true", "reboot"); // even a reboot that "ran" ends the simulated process
    EXPECT_EXIT(wdt_reboot_func(0), testing::ExitedWithCode(0), "");
    EXPECT_EQ(krv_read_file(root.path("/sim/cmd.log")), "reboot -f\tran 0\n");
    // The forced reboot shortens the timeout to 3 and leaves the watchdog running: there is
    // neither a disable nor a close.
    EXPECT_THAT(texts(watchdog()), ElementsAre("open", "timeout=3"));
    std::string log = syslog_text();
    // The reboot command comes first and the shorter timeout after it, so the watchdog is still
    // armed if the command returns without effect.
    EXPECT_LT(log.find("##warning##reboot -f"), log.find("wdt time tmp_gap:3"));
    // The child closed nothing in this process, so the parent has to release its own watchdog.
    wdt_stop();
}

TEST_F(WdtTest, TestModeSetsTheStatusLamp)
{
    set_test_mode(1);
    EXPECT_EQ(get_test_mode(), 1);
    EXPECT_EQ(led_get_mode(), 1);
    EXPECT_TRUE(logged("g_test_mode:1"));
    // Puts another mode in place to show that leaving test mode does not touch the lamp, whereas
    // entering it sets mode 1.
    led_set_mode(3);
    set_test_mode(0);
    EXPECT_EQ(get_test_mode(), 0);
    EXPECT_EQ(led_get_mode(), 3);
}

TEST(WdtPcm, MeanPower)
{
    // The expected values fit the mean of the squares divided by 225 and rounded down: {30, 0}
    // gives 900 / 2 / 225 = 2, and a sample of -32768 gives 4772185. No samples give 0.
    const struct {
        std::vector<int16_t> samples;
        int32_t power;
    } cases[] = {
        {{}, 0},
        {{15}, 1},
        {{-15, 15}, 1},
        {{30, 0}, 2},
        {{-32768}, 4772185},
        {std::vector<int16_t>(100000, -32768), 4772185}, // no overflow of the sum
    };
    for (const auto &c : cases)
        EXPECT_EQ(pcm_mean_power(c.samples.data(), (int32_t)c.samples.size()), c.power) << c.samples.size();
}

TEST_F(WdtTest, InterruptCountFromTheVideoInputTable)
{
    // The count is read through a cat command, which has to be permitted in the test root first.
    root.allow("/bin/cat");
    // The third case holds 200 characters, too few for the read to succeed, and gives -1. A full
    // read without a table gives 0, so the two can be told apart.
    std::string banner(256, '#');
    const struct {
        std::string content;
        int32_t result;
    } cases[] = {
        {banner + "\n-----VI DEV STATUS\n Dev  IntCnt  RecvPic\n   42   7   9\n", 42},
        {banner + "\nno table here\n", 0},
        {banner.substr(0, 200), -1},
    };
    for (const auto &c : cases) {
        krv_write_file(root.path("/proc/umap/vi"), c.content);
        EXPECT_EQ(get_intcnt(), c.result);
    }
    EXPECT_TRUE(logged("fread cat /proc/umap/vi failed"));
    // Without the program the command cannot be started, which also gives -1 but logs a different
    // message.
    unlink(root.path("/bin/cat").c_str());
    EXPECT_EQ(get_intcnt(), -1);
    EXPECT_TRUE(logged("popen failed"));
}
