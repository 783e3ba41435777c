#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// However many lines follow, the first lines of the log (the start-up record) stay in it: every
// rotation keeps them at the head of the new file, with one line that marks the rotation, and
// the file stays within its cap. A flood of 100 times the cap is tried.
TEST(KrvLogRotation, TheStartUpRecordOutlivesAnyNumberOfRotations)
{
    KrvTestRoot root;
    const long long cap = 16 << 10;
    krv_log_set_sim_cap(cap);
    for (int i = 0; i < 20; ++i)
        krv_syslog(LOG_INFO, "start-up line %d of the banner", i);
    const std::string filler(200, 'x');
    for (long long written = 0; written < 100 * cap; written += 240)
        krv_syslog(LOG_ERR, "flood %s", filler.c_str());
    krv_syslog(LOG_INFO, "the last line");
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    std::string old = krv_read_file(root.path("/sim/syslog.log.1"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(occurrences(log, "start-up line " + std::to_string(i) + " of the banner\n"), 1u) << i;
        EXPECT_EQ(occurrences(old, "start-up line " + std::to_string(i) + " of the banner\n"), 1u) << i;
    }
    EXPECT_LT(log.find("start-up line 19"), log.find("log rotated"));
    EXPECT_EQ(occurrences(log, "log rotated: the lines above are the start-up record"), 1u);
    EXPECT_NE(log.find("the last line"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(root.path("/sim/syslog.log").c_str(), &st), 0);
    EXPECT_LE(st.st_size, cap);
    EXPECT_FALSE(krv_file_exists(root.path("/sim/syslog.log.new")));
    krv_log_set_sim_cap(0);
}

// Inside an escape scope a line's outside bytes are written as escapes: no raw byte, no line
// break of the sender's making; the final newline stays, and outside the scope nothing changes.
TEST(KrvLogEscape, LinesInTheScopeHoldOnlyPrintableAscii)
{
    EXPECT_EQ(krv_log_escape(std::string_view("a\xff\xe7 b\r\nc\td\x1b[2J\\", 15)), "a\\xff\\xe7 b\\r\\nc\\td\\x1b[2J\\");
    EXPECT_EQ(krv_log_escape(krv_log_escape("\x01\x7f")), "\\x01\\x7f");
    KrvTestRoot root;
    {
        krv_log_escape_scope escaped;
        krv_syslog(LOG_INFO, "recv:%s\n", "INVITE \xff\xe7 SIP/2.0\r\nforged line\r\n");
    }
    krv_syslog(LOG_INFO, "plain\tline\n");
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_NE(log.find("recv:INVITE \\xff\\xe7 SIP/2.0\\r\\nforged line\\r\\n\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nforged line"), std::string::npos);
    EXPECT_NE(log.find("plain\tline\n"), std::string::npos);
    EXPECT_EQ(occurrences(log, "\n"), 2u);
}

// A line held back by its interval costs no line of its own: the next one let through carries
// the count, so a busy call site writes one line per interval, not two.
TEST(KrvLogEvery, TheCountOfHeldBackLinesRidesOnTheNextLine)
{
    KrvTestRoot root;
    auto pass = [](int n) { KRV_SYSLOG_EVERY(1, LOG_INFO, "test", "sink %d made\n", n); };
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int n = 1; n <= 4; ++n)
        pass(n);
    // The interval counts whole seconds of the monotonic clock (the first line may have come
    // in the second after the start).
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 2)
            break;
        usleep(20 * 1000);
    }
    pass(5);
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_EQ(occurrences(log, "\n"), 2u) << log;
    EXPECT_NE(log.find("sink 1 made\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sink 5 made (3 like it held back)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sink 2 made"), std::string::npos) << log;
}

// In a quiet scope the thread's notices are counted, its warnings written; other threads and
// the thread after the scope log as always.
TEST(KrvLogQuiet, NoticesAreCountedAndWarningsWritten)
{
    KrvTestRoot root;
    std::atomic<unsigned> held{0};
    {
        krv_log_quiet_scope quiet(&held);
        krv_syslog(LOG_INFO, "exchange step 1\n");
        krv_syslog(LOG_DEBUG, "exchange step 2\n");
        krv_syslog(LOG_WARNING, "exchange went wrong\n");
        std::thread other([] { krv_syslog(LOG_INFO, "another thread\n"); });
        other.join();
    }
    krv_syslog(LOG_INFO, "after the scope\n");
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_EQ(held.load(), 2u);
    EXPECT_EQ(log.find("exchange step"), std::string::npos) << log;
    EXPECT_NE(log.find("exchange went wrong\n"), std::string::npos) << log;
    EXPECT_NE(log.find("another thread\n"), std::string::npos) << log;
    EXPECT_NE(log.find("after the scope\n"), std::string::npos) << log;
}
