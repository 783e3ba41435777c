/*
 * Checks the trace writer, which sends each line to stdout and to a log file of limited size. The
 * tests prepare a file of a chosen size, write short lines and look at where the bytes landed. The
 * writer keeps state between calls, so it is reset around each test, and stdout is captured to
 * keep the lines out of the test report.
 */
#include "core/dbgout.h"
#include "krv_test_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using ::testing::HasSubstr;

class TraceoutTest : public ::testing::Test {
protected:
    void SetUp() override { traceout_reset(); }
    void TearDown() override { traceout_reset(); }
    std::string file() { return root.path("/dev/krv.log"); }
    KrvTestRoot root;
};

TEST_F(TraceoutTest, FirstCallCreatesFileWithTheLine)
{
    testing::internal::CaptureStdout();
    traceout("first %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first 1\n");
    EXPECT_EQ(krv_read_file(file()), "first 1\n");
}

TEST_F(TraceoutTest, AppendsToExistingFileUnderTheLimit)
{
    std::string old(5 * 1024 * 1024, 'o');
    krv_write_file(file(), old);
    testing::internal::CaptureStdout();
    traceout("more\n");
    testing::internal::GetCapturedStdout();
    std::string s = krv_read_file(file());
    // The five bytes of "more\n" are added at the end, and the old content keeps its place.
    EXPECT_EQ(s.size(), old.size() + 5);
    EXPECT_EQ(s.substr(old.size()), "more\n");
}

TEST_F(TraceoutTest, WrapsPastTenMiB)
{
    // Three bytes are left below the limit. The 11-byte line runs 8 bytes past it, and the next
    // one starts again at the front.
    krv_write_file(file(), std::string(KRV_TRACE_MAX_SIZE - 3, 'o'));
    testing::internal::CaptureStdout();
    traceout("whole line\n"); // crosses the limit: written whole
    traceout("wrapped\n");    // starts at byte 0 over the oldest content
    testing::internal::GetCapturedStdout();
    std::string s = krv_read_file(file());
    EXPECT_EQ(s.size(), (size_t)KRV_TRACE_MAX_SIZE - 3 + 11);
    EXPECT_EQ(s.substr(s.size() - 11), "whole line\n");
    // "wrapped\n" replaces 8 bytes and the ninth is still old content, so wrapping overwrites the
    // file without emptying it.
    EXPECT_EQ(s.substr(0, 9), "wrapped\no");
}

TEST_F(TraceoutTest, LargerFileAtStartIsWrittenFromItsBeginning)
{
    krv_write_file(file(), std::string(KRV_TRACE_MAX_SIZE + 10, 'o'));
    testing::internal::CaptureStdout();
    traceout("top\n");
    testing::internal::GetCapturedStdout();
    std::string s = krv_read_file(file());
    // The size is unchanged: the four new bytes replace old ones and nothing is cut off.
    EXPECT_EQ(s.size(), (size_t)KRV_TRACE_MAX_SIZE + 10);
    EXPECT_EQ(s.substr(0, 5), "top\no");
}

TEST_F(TraceoutTest, RemovedFileIsRecreated)
{
    testing::internal::CaptureStdout();
    traceout("a\n");
    unlink(file().c_str());
    // The call that finds the file gone reports it on stderr, and its line is missing from the new
    // file. The call after it creates the file again.
    testing::internal::CaptureStderr();
    traceout("b\n");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("stat ERR"));
    traceout("c\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(krv_read_file(file()), "c\n");
}

TEST_F(TraceoutTest, UnwritableFileStillGoesToStdout)
{
    // With its directory gone the file can neither be opened nor created.
    rmdir(root.path("/dev").c_str());
    testing::internal::CaptureStdout();
    traceout("only stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "only stdout\n");
}

TEST_F(TraceoutTest, TimeTextAndLineForm)
{
    EXPECT_THAT(std::string(dbgout_time_str()),
                ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3})"));
    testing::internal::CaptureStdout();
    TRACE("get MEMGETINFO failed!\n\n");
    std::string out = testing::internal::GetCapturedStdout();
    // The pattern has to match the whole output, so it also shows that TRACE adds no line end:
    // both come from the message. TestBody is the method in which gtest places the body of a test.
    EXPECT_THAT(out, ::testing::MatchesRegex(
                         R"(\[[0-9-]+ [0-9:.]+ traceout_test\.cpp \+[0-9]+ +TestBody\] get MEMGETINFO failed!)" "\n\n"));
}
