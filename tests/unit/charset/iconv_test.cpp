/*
 * Checks the conversion between UTF-8 and GB2312 through the pIconvFunc table, both into a
 * caller's buffer and into memory that the library allocates. The fixture sends the debug log to a
 * file under a temporary root, so a test can check the messages as well as the results. Each test
 * makes its calls first and then reads the log, which closes the file. Pointers filled by the
 * allocating calls belong to the test: they must be null or hold an earlier result when passed in,
 * and the test frees the last one.
 */
#include "krv_test_root.h"
#include "util_function.h"
#include "util_libiconv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Texts and their GB2312 bytes as iconv(1) gives them (iconv -f utf-8 -t gb2312).
struct Sample {
    const char *utf8;
    const char *gb2312;
};
// Some literals are split, as in "\xC4\xEA" "05", because a hex escape takes in every hex digit
// that follows it and would swallow the 05.
const Sample kSamples[] = {
    {"Hello World", "Hello World"},
    {"参考点阵字库范例", "\xB2\xCE\xBF\xBC\xB5\xE3\xD5\xF3\xD7\xD6\xBF\xE2\xB7\xB6\xC0\xFD"},
    {"2024年05月06日 星期一 12:34:56",
     "2024\xC4\xEA" "05\xD4\xC2" "06\xC8\xD5 \xD0\xC7\xC6\xDA\xD2\xBB 12:34:56"},
    {"АБВ абв", "\xA7\xA1\xA7\xA2\xA7\xA3 \xA7\xD1\xA7\xD2\xA7\xD3"},
    {"āáǎà ü", "\xA8\xA1\xA8\xA2\xA8\xA3\xA8\xA4 \xA8\xB9"},
    {"℃ ①Ⅻ ，。！", "\xA1\xE6 \xA2\xD9\xA2\xFC \xA3\xAC\xA1\xA3\xA3\xA1"},
};

class IconvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const util_dbgout_cfg_ops_t *cfg = pUtilFunc->dbgout->cfg;
        // Closes any log left open earlier, so that the next message opens the file under this
        // test's root.
        cfg->Func_dbgout_fclose_dbglog_fp();
        cfg->Func_dbgout_get_attr()->mode = UTIL_DBGOUT_MODE_FILE;
        cfg->Func_dbgout_set_dbglog_attr(UTIL_DBGLOG_WRITE, "/dev/util_dbgout.log", 1 << 20);
        cfg->Func_dbgout_set_time_attr(0, 0, 0);
    }
    void TearDown() override { pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp(); }
    std::string log()
    {
        // Closing first writes out buffered text, which the read could otherwise miss. Later
        // messages can still be logged, and a test may call this again.
        pUtilFunc->dbgout->cfg->Func_dbgout_fclose_dbglog_fp();
        return krv_read_file(root.path("/dev/util_dbgout.log"));
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the directory outlasts
    // the open log.
    KrvTestRoot root;
};

} // namespace

TEST_F(IconvTest, BothDirectionsAgreeWithIconvTool)
{
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.utf8);
        char out[128];
        ASSERT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312(s.utf8, (int)strlen(s.utf8), out, sizeof out), 0);
        EXPECT_STREQ(out, s.gb2312);
        ASSERT_EQ(pIconvFunc->Iconv_code_gb2312_to_utf8(s.gb2312, (int)strlen(s.gb2312), out, sizeof out), 0);
        EXPECT_STREQ(out, s.utf8);

        char *mem = nullptr;
        ASSERT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312(s.utf8, &mem), 0);
        EXPECT_STREQ(mem, s.gb2312);
        ASSERT_EQ(pIconvFunc->Iconv_mem_strGB2312ToUnicode(s.gb2312, &mem), 0); // frees the old copy
        EXPECT_STREQ(mem, s.utf8);
        free(mem);
    }
    EXPECT_THAT(log(), HasSubstr("[util_libiconv +"));
}

TEST_F(IconvTest, CharacterMissingFromGb2312StopsTheConversionThere)
{
    const char *text = "ab€cd";
    char out[16];
    // The filler shows that the NUL after "ab" was written by the conversion.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312(text, (int)strlen(text), out, sizeof out), -1);
    EXPECT_STREQ(out, "ab");
    EXPECT_THAT(log(), HasSubstr("Iconv_code_convert] error: iconv failed!!!\n"));

    char *mem = nullptr;
    // Unlike the buffer call, this one returns 0 for the shortened text, so the return value
    // doesn't reveal the loss.
    EXPECT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312(text, &mem), 0);
    EXPECT_STREQ(mem, "ab");
    free(mem);
    // A GB2312 byte pair with no character behind it.
    mem = nullptr;
    EXPECT_EQ(pIconvFunc->Iconv_mem_strGB2312ToUnicode("ok\xA1\x30", &mem), 0);
    EXPECT_STREQ(mem, "ok");
    free(mem);
}

TEST_F(IconvTest, OutputBufferLimits)
{
    char out[8];
    // Exactly filled: no terminating NUL, the byte after the room is untouched.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312("abcd", 4, out, 4), 0);
    // The length is given explicitly, as no NUL ends the text.
    EXPECT_EQ(std::string(out, 5), "abcdx");
    // One byte more than the room: fails with the room full.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312("abcde", 5, out, 4), -1);
    EXPECT_EQ(std::string(out, 5), "abcdx");
    // Bad sizes are refused without touching the buffer.
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312("ab", 2, out, -1), -1);
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312("ab", -2, out, 4), -1);
    EXPECT_EQ(pIconvFunc->Iconv_code_utf8_to_gb2312("ab", 2, nullptr, 4), -1);
    // The 'a' is left from the conversion before the refused calls.
    EXPECT_EQ(out[0], 'a');
}

TEST_F(IconvTest, EmptyNullAndMissingOutput)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    // Zero length is a success here and gives an empty string, whereas the allocating calls below
    // reject empty text with -1.
    EXPECT_EQ(pIconvFunc->Iconv_code_gb2312_to_utf8("", 0, out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');

    char *mem = nullptr;
    EXPECT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312("", &mem), -1);
    EXPECT_EQ(pIconvFunc->Iconv_mem_strGB2312ToUnicode("", &mem), -1);
    EXPECT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312(nullptr, &mem), -1);
    EXPECT_EQ(pIconvFunc->Iconv_mem_strGB2312ToUnicode(nullptr, &mem), -1);
    EXPECT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312("abc", nullptr), -1);
    EXPECT_EQ(mem, nullptr);
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("warning: utf_len is 0!\n"));
    EXPECT_THAT(text, HasSubstr("warning: gb_len is 0\n"));
    EXPECT_THAT(text, HasSubstr("error: utf_str is NULL!\n"));
    EXPECT_THAT(text, HasSubstr("error: gb_str is NULL!\n"));
}

TEST_F(IconvTest, FlagFileAddsTheDetailLines)
{
    char *mem = nullptr;
    ASSERT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312("abc", &mem), 0);
    std::string text = log();
    // Three bytes of text and one for the NUL make 4.
    EXPECT_THAT(text, HasSubstr("Iconv_mem_strUnicodeToGB2312] utf:abc, utf len:3, gb malloc len;4\n"));
    EXPECT_THAT(text, Not(HasSubstr("gb_length=")));

    krv_write_file(root.path("/dev/util_iconv_log"), "");
    // The flag file is noticed although the library has already run without it. The copy from the
    // first call is freed by this one.
    ASSERT_EQ(pIconvFunc->Iconv_mem_strUnicodeToGB2312("abc", &mem), 0);
    ASSERT_EQ(pIconvFunc->Iconv_mem_strGB2312ToUnicode("\xB2\xCE", &mem), 0);
    free(mem);
    text = log();
    EXPECT_THAT(text, HasSubstr("gb_length=3\n"));
    EXPECT_THAT(text, HasSubstr("gb len:2, utf malloc max:5\n"));
    // The two GB2312 bytes become one character of three UTF-8 bytes.
    EXPECT_THAT(text, HasSubstr("utf:参,len:3\n"));
}
