/*
 * Checks what the logger lets through and how it writes it. Some tests install a callback that
 * collects formatted messages in a shared list, which is emptied before each test; the others log
 * under a temporary root and read back the syslog file. Level and callback outlive a test, so the
 * fixture puts both back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "krv_test_root.h"
#include "ucam_log.h"

namespace {

std::vector<std::pair<int, std::string>> g_seen;

void capture(int level, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    g_seen.emplace_back(level, buf);
}

struct UcamLog : ::testing::Test {
    void SetUp() override { g_seen.clear(); }
    void TearDown() override
    {
        ucam_log_set_level(8);
        ucam_log_set_callback(nullptr);
    }
};

TEST_F(UcamLog, DefaultThresholdPassesDebugToCallback)
{
    ucam_log_set_callback(capture);
    // The field %-4d pads 12 to four columns, and the format's own space follows, hence three
    // spaces before fn.
    ucam_log_debug("%-4d %s hello %d\n", 12, "fn", 5);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, 7);
    EXPECT_EQ(g_seen[0].second, "12   fn hello 5\n");
}

TEST_F(UcamLog, ThresholdKeepsOnlyLevelsAtOrBelow)
{
    ucam_log_set_callback(capture);
    ucam_log_set_level(3);
    ucam_log_debug("d");
    ucam_log_info("i");
    ucam_log_notice("n");
    ucam_log_warn("w");
    ucam_log_err("e");
    ucam_log(3, "x%d", 1);
    ucam_log(4, "y");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], (std::pair<int, std::string>{3, "e"}));
    EXPECT_EQ(g_seen[1], (std::pair<int, std::string>{3, "x1"}));
}

TEST_F(UcamLog, SyslogLineHasTimestampAndKeepsPercentLiterally)
{
    KrvTestRoot root;
    // The percent signs arrive inside an argument, so a second formatting pass over the finished
    // text would change them.
    ucam_log_err("%-4d %s rate %s\n", 7, "f", "100%d %s");
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} 7    f rate 100%d %s)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
}

TEST_F(UcamLog, LongMessageIsCutTo256Bytes)
{
    KrvTestRoot root;
    std::string big(600, 'z');
    ucam_log_err("%s", big.c_str());
    std::string log = krv_read_file(root.path("/sim/syslog.log"));
    auto first = log.find('z');
    ASSERT_NE(first, std::string::npos);
    auto last = log.find_last_of('z');
    // The accepted span is 201 to 255 of the 600 letters, which leaves room for a prefix within
    // the limit.
    size_t zs = last - first + 1;
    EXPECT_LT(zs, 256u);
    EXPECT_GT(zs, 200u);
}

} // namespace
