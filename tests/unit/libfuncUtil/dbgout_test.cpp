/*
 * Tests the debug output of the library: where text goes (log file, syslog or nowhere), how the
 * log file is limited and rotated, and how time stamps and command bytes are formatted. The
 * settings live in one record inside the library, which lib() returns and the cfg() functions
 * change, so the fixture puts them back to a known state before its tests. Output lands under a
 * KrvTestRoot, where the tests read it back as files. Stamp tests replace the clock to get fixed
 * text. The last tests go through the sample_ functions, which choose a destination and start the
 * library in one call.
 */
#include "extern_libfuncUtil_interface.h"
#include "krv_test_root.h"
#include "util_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const util_dbgout_cfg_ops_t *cfg() { return pUtilFunc->dbgout->cfg; }
// Points at the record the library itself uses, so writing to lib()->mode takes effect on the next
// print.
util_dbgout_t *lib() { return cfg()->Func_dbgout_get_attr(); }

// Time that fixed_clock reports; a test sets it before printing. The clock callback takes no
// context argument, hence globals.
int64_t g_fixed_sec = 0;
int64_t g_fixed_usec = 0;
void fixed_clock(struct timeval *tv)
{
    tv->tv_sec = (time_t)g_fixed_sec;
    tv->tv_usec = (suseconds_t)g_fixed_usec;
}

// The library state outlasts a single test, so SetUp overwrites the mode, flags, path, size limit,
// syslog settings and time settings that a previous test may have changed.
class DbgoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A file still open from earlier would keep receiving text outside this test's root, so it
        // is closed before the path is set.
        cfg()->Func_dbgout_fclose_dbglog_fp();
        lib()->mode = UTIL_DBGOUT_MODE_FILE;
        // 1048576 bytes is far more than these tests write, so the limit is reached only where a
        // test sets a smaller one.
        cfg()->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 1048576);
        cfg()->Func_dbgout_set_syslog_attr(6, 0);
        cfg()->Func_dbgout_set_time_attr(0, 0, 0);
    }
    void TearDown() override
    {
        // Runs while root still exists, as members are destroyed only after TearDown. Clearing the
        // clock keeps the frozen time out of later tests.
        cfg()->Func_dbgout_fclose_dbglog_fp();
        util_dbgout_set_clock(nullptr);
    }
    // Reads what has reached the disk. Tests usually close the log first, because text may still
    // sit in the stream's buffer.
    std::string log() { return krv_read_file(root.path("/dev/util_dbgout.log")); }
    KrvTestRoot root;
};

} // namespace

// A null record is an error, -1, whereas mode 0 is a valid setting: the call returns 0 and does
// not even create the file.
TEST_F(DbgoutTest, NullRecordAndModeZero)
{
    EXPECT_EQ(pUtilFunc->dbgout->Func_dbgout_printf(nullptr, "x"), -1);
    lib()->mode = 0;
    EXPECT_EQ(pUtilFunc->dbgout->Func_dbgout_printf(lib(), "nothing\n"), 0);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dbgout.log")));
}

// The text is cut without an error or a marker: of 300 characters the first 223 are kept.
TEST_F(DbgoutTest, LongTextIsCutTo223Characters)
{
    std::string msg(300, 'a');
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", msg.c_str());
    cfg()->Func_dbgout_fclose_dbglog_fp();
    EXPECT_EQ(log(), std::string(223, 'a'));
}

// The limit is not a hard cap. The first line brings the file to 60 bytes and the second to 120,
// past 100; after that the library clears its own write flag and the third line is dropped.
TEST_F(DbgoutTest, SizeLimitWithoutRotationStopsWriting)
{
    cfg()->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 100);
    std::string line(59, 'x');
    line += '\n'; // 60 bytes a line
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", line.c_str());
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", line.c_str()); // takes it past 100: still written
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", line.c_str()); // lost
    EXPECT_EQ(log().size(), 120u);
    EXPECT_EQ(cfg()->Func_dbgout_get_enable() & UTIL_DBGLOG_WRITE, 0u);
    cfg()->Func_dbgout_set_enable(UTIL_DBGLOG_WRITE);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "again\n");
    cfg()->Func_dbgout_fclose_dbglog_fp();
    // Re-enabled: the file is over the limit, so writing starts over its beginning.
    EXPECT_EQ(log().substr(0, 6), "again\n");
}

// With the rotate flag, passing the limit renames the file instead of stopping output. Both
// 60-byte lines end up in the _bak file, and no new log exists until the next print creates it.
TEST_F(DbgoutTest, RotationMovesFileToBak)
{
    cfg()->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE | UTIL_DBGLOG_ROTATE, "/dev/util_dbgout.log", 100);
    std::string line(59, 'y');
    line += '\n';
    testing::internal::CaptureStderr();
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", line.c_str());
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "%s", line.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("update /dev/util_dbgout.log_bak success"));
    EXPECT_EQ(krv_read_file(root.path("/dev/util_dbgout.log_bak")).size(), 120u);
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dbgout.log")));
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "next\n");
    cfg()->Func_dbgout_fclose_dbglog_fp();
    EXPECT_EQ(log(), "next\n");
}

// A file already over the limit when it is opened is neither rotated nor truncated. The 4 bytes of
// "new\n" replace the first four, the fifth is still an old 'o', and the size stays 200.
TEST_F(DbgoutTest, OversizedFileIsOverwrittenFromItsStart)
{
    krv_write_file(root.path("/dev/util_dbgout.log"), std::string(200, 'o'));
    cfg()->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE | UTIL_DBGLOG_ROTATE, "/dev/util_dbgout.log", 150);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "new\n");
    cfg()->Func_dbgout_fclose_dbglog_fp();
    std::string s = log();
    EXPECT_EQ(s.size(), 200u);
    EXPECT_EQ(s.substr(0, 5), "new\no");
}

// The print that finds the file missing reports it on stderr and its text is lost; the one after
// it creates the file again. So "one" went with the deleted file, "two" was dropped and only
// "three" remains.
TEST_F(DbgoutTest, RemovedFileIsRecreated)
{
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "one\n");
    unlink(root.path("/dev/util_dbgout.log").c_str());
    testing::internal::CaptureStderr();
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "two\n");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("stat ERR"));
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "three\n");
    cfg()->Func_dbgout_fclose_dbglog_fp();
    EXPECT_EQ(log(), "three\n");
}

// The 5 characters of "/dev/" and 59 more make 64, one too many, and the previous path stays in
// force. 63 characters are accepted, and a null path changes nothing.
TEST_F(DbgoutTest, LogPathLongerThan63IsIgnored)
{
    std::string p64 = "/dev/" + std::string(59, 'p');
    ASSERT_EQ(p64.size(), 64u);
    cfg()->Func_dbgout_set_log_path(p64.c_str());
    EXPECT_STREQ(cfg()->Func_dbgout_get_log_path(), "/dev/util_dbgout.log");
    std::string p63 = p64.substr(0, 63);
    cfg()->Func_dbgout_set_log_path(p63.c_str());
    EXPECT_EQ(std::string(cfg()->Func_dbgout_get_log_path()), p63);
    cfg()->Func_dbgout_set_log_path(nullptr);
    EXPECT_EQ(std::string(cfg()->Func_dbgout_get_log_path()), p63);
}

// The zone is given in seconds west of UTC, so it is subtracted: -28800 turns 07:08:09 into
// 15:08:09. The daylight flag adds one hour. Day of year counts from 0, so 5 March 2024 is 31 + 29
// + 5 - 1 = 64.
TEST(DbgoutCalendar, ConvertsWithOwnZoneAndLeapYears)
{
    struct Case {
        int64_t epoch;
        int64_t zone;
        int32_t daylight;
        int year, mon, mday, hour, min, sec, wday, yday;
    } cases[] = {
        {0, 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        {951782400, 0, 0, 2000, 2, 29, 0, 0, 0, 2, 59},       // 2000 is a leap year (divisible by 400)
        {1709164800, 0, 0, 2024, 2, 29, 0, 0, 0, 4, 59},      // 2024-02-29
        {4107542400, 0, 0, 2100, 3, 1, 0, 0, 0, 1, 59},       // 2100 is not: 28 Feb is followed by 1 Mar
        {1709622489, 0, 0, 2024, 3, 5, 7, 8, 9, 2, 64},        // 2024-03-05 07:08:09 UTC
        {1709622489, -28800, 0, 2024, 3, 5, 15, 8, 9, 2, 64},  // UTC + 8 hours
        {1709622489, 0, 1, 2024, 3, 5, 8, 8, 9, 2, 64},        // one daylight hour
        {1704067199, -28800, 0, 2024, 1, 1, 7, 59, 59, 1, 0},  // the zone moves the date across the year
        {1735689599, 0, 0, 2024, 12, 31, 23, 59, 59, 2, 365},  // last second of a leap year
    };
    for (const auto &c : cases) {
        // Left uninitialised, so the conversion has to fill in each field checked below.
        struct tm tm;
        Func_dbgout_localtime(c.epoch, c.zone, c.daylight, &tm);
        SCOPED_TRACE(c.epoch);
        // struct tm counts years from 1900 and months from 0; the table holds calendar values.
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
        EXPECT_EQ(tm.tm_wday, c.wday);
        EXPECT_EQ(tm.tm_yday, c.yday);
        EXPECT_EQ(tm.tm_isdst, c.daylight);
    }
}

// The third time setting selects how much of the date and fraction is printed. 12345 microseconds
// appear as 012 milliseconds and 345 microseconds, and the zone moves 07 to 15 hours.
TEST_F(DbgoutTest, FileStampForms)
{
    util_dbgout_set_clock(fixed_clock);
    g_fixed_sec = 1709622489; // 2024-03-05 07:08:09 UTC
    g_fixed_usec = 12345;
    struct Case {
        int32_t code;
        const char *want;
    } cases[] = {
        {255, "2024-03-05 15:08:09.012.345 m\n"},
        {254, "2024-03-05 15:08:09.012 m\n"},
        {126, "03-05 15:08:09.012 m\n"},
        {63, "05 15:08:09.012 m\n"},
        {0, "15:08:09.012 m\n"},
    };
    for (const auto &c : cases) {
        // Starts each case with no file, so the log holds exactly one line to compare.
        cfg()->Func_dbgout_fclose_dbglog_fp();
        unlink(root.path("/dev/util_dbgout.log").c_str());
        cfg()->Func_dbgout_set_enable(UTIL_DBGLOG_WRITE | UTIL_DBGLOG_STAMP);
        cfg()->Func_dbgout_set_time_attr(-28800, 0, c.code);
        pUtilFunc->dbgout->Func_dbgout_printf(lib(), "m\n");
        cfg()->Func_dbgout_fclose_dbglog_fp();
        EXPECT_EQ(log(), c.want) << c.code;
    }
}

// For syslog, 31 gives the time with the full fraction, 3 the fraction alone and 7 only its
// milliseconds. The first syslog setting becomes the number in angle brackets; a second setting of
// 0 drops the stamp, as line "d" shows.
TEST_F(DbgoutTest, SyslogStampFormsAndPriority)
{
    util_dbgout_set_clock(fixed_clock);
    g_fixed_sec = 1709622489;
    g_fixed_usec = 12345;
    lib()->mode = UTIL_DBGOUT_MODE_SYSLOG;
    cfg()->Func_dbgout_set_time_attr(0, 0, 31);
    cfg()->Func_dbgout_set_syslog_attr(5, 1);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "a");
    cfg()->Func_dbgout_set_time_attr(0, 0, 3);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "b");
    cfg()->Func_dbgout_set_time_attr(0, 0, 7);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "c");
    cfg()->Func_dbgout_set_syslog_attr(6, 0);
    pUtilFunc->dbgout->Func_dbgout_printf(lib(), "d");
    std::string sys = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_THAT(sys, HasSubstr("<5>: 07:08:09.012.345 a\n"));
    EXPECT_THAT(sys, HasSubstr("<5>: 012.345 b\n"));
    EXPECT_THAT(sys, HasSubstr("<5>: 012 c\n"));
    EXPECT_THAT(sys, HasSubstr("<6>: d\n"));
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dbgout.log")));
}

// Each byte takes 6 characters, such as "0x81, "; the two braces make up for the separator missing
// after the last one. Three bytes thus need 18 characters plus the terminator. The 8 spare bytes
// filled with 'Z' would show a missing terminator as a longer string.
TEST(DbgoutCmd, CmdToStr)
{
    KrvTestRoot root; // the error line goes to the library's log file
    const uint8_t cmd[] = {0x81, 0x09, 0xFF};
    char buf[6 * 3 + 1 + 8];
    memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(pUtilFunc->dbgout->Func_dbgout_cmdToStr(cmd, 3, buf), 0);
    EXPECT_STREQ(buf, "{0x81, 0x09, 0xFF}");
    EXPECT_EQ(strlen(buf), 18u);
    const uint8_t lower[] = {0x0a, 0xbc, 0xde, 0x01};
    // Exactly the size needed for four bytes: 4 * 6 + 1 = 25.
    char buf4[25];
    ASSERT_EQ(pUtilFunc->dbgout->Func_dbgout_cmdToStr(lower, 4, buf4), 0);
    EXPECT_STREQ(buf4, "{0x0A, 0xBC, 0xDE, 0x01}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(pUtilFunc->dbgout->Func_dbgout_cmdToStr(cmd, 2, buf), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("the cmd length is less than 3"));
}

TEST_F(DbgoutTest, CmdPrintWritesLibraryLine)
{
    const uint8_t cmd[] = {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
    EXPECT_EQ(pUtilFunc->dbgout->Func_dbgout_cmdPrint(cmd, sizeof cmd), 0);
    cfg()->Func_dbgout_fclose_dbglog_fp();
    // The number after the plus sign is matched as any digits, so the test does not depend on its
    // value. The record ends in two newlines.
    EXPECT_THAT(log(), ::testing::MatchesRegex(
                           R"(\[util_dbgout_function \+[0-9]+ +Func_dbgout_cmdPrint\] cmd\[6\]:\{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF\})" "\n\n"));
}

// SetUp selected file output, so the missing log file shows that the init call switched the
// destination before the first line was written.
TEST_F(DbgoutTest, SyslogInitSendsInitLinesToSyslogOnly)
{
    sample_util_function_syslog_init(6, 0, 0, 0);
    sample_util_function_exit();
    std::string sys = krv_read_file(root.path("/sim/syslog.log"));
    EXPECT_THAT(sys, HasSubstr("<6>: [util_function +"));
    EXPECT_THAT(sys, HasSubstr("Func_util_func_init] verInfo:LibfuncUtil Version:V1.1.01, SVN:28 [Build:"));
    EXPECT_THAT(sys, HasSubstr("sizeof(UTIL_U16)=2,   sizeof(unsigned short)=2\n"));
    EXPECT_THAT(sys, HasSubstr("sizeof(unsigned long long int)=8\n"));
    EXPECT_THAT(sys, HasSubstr("UTIL   extern_libfuncUtil_interface +"));
    EXPECT_THAT(sys, HasSubstr("level:6, tEnable:0, tZone:0, tStamp\n"));
    EXPECT_THAT(sys, ::testing::ContainsRegex(R"(\[util_function \+[0-9]+ +Func_util_func_exit\] util exit)"));
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dbgout.log")));
}

// The explicit init call would normally write version lines; after the silent setup neither
// destination is even created.
TEST_F(DbgoutTest, NologInitSilencesEverything)
{
    sample_util_function_nolog_init();
    pUtilFunc->init();
    EXPECT_FALSE(krv_file_exists(root.path("/dev/util_dbgout.log")));
    EXPECT_FALSE(krv_file_exists(root.path("/sim/syslog.log")));
}

// Uses a path other than the fixture's. The exit call logs the closing of the file into that same
// file, so its line is the last step to look for.
TEST_F(DbgoutTest, DbglogInitWritesToGivenFile)
{
    sample_util_function_dbglog_init(UTIL_DBGLOG_WRITE, "/dev/mylib.log", 4096, 0, 0);
    sample_util_function_exit();
    std::string s = krv_read_file(root.path("/dev/mylib.log"));
    EXPECT_THAT(s, HasSubstr("verInfo:"));
    EXPECT_THAT(s, HasSubstr("path:/dev/mylib.log, size:4096, enable:1\n"));
    EXPECT_THAT(s, HasSubstr("fclose dbglog fp\n"));
}

// The text depends on the current time, so only its shape is checked: 19 characters plus the
// terminator, which fit the 32-byte buffer.
TEST_F(DbgoutTest, TimeTextOfTheInterfaceLayer)
{
    char buf[32];
    ASSERT_EQ(sample_get_time_buf_format_ymd_hms(buf), 0);
    EXPECT_THAT(std::string(buf), ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})"));
    EXPECT_EQ(sample_get_local_time_r(nullptr), -1);
}
