/*
 * Checks the basic helpers that callers reach through the common_base function table: arithmetic,
 * sorting, text trimming, command matching, number conversion and UTF-8. The tests are independent
 * and mostly run a table of inputs with the expected results, chosen at limits such as INT_MIN,
 * empty text and null pointers. Several expected values pin unusual behaviour that callers may
 * rely on, so a changed result is a changed interface.
 */
#include "util_function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

const util_common_base_ops_t *base() { return pUtilFunc->common_base; }

// The slot order is the interface: members must sit at their slot's offset.
static_assert(sizeof(util_common_base_ops_t) == 23 * sizeof(void *));
// The slot numbers count from 0, so 22 is the last of the 23 members. A member inserted before
// either slot moves it by one pointer and stops the build.
static_assert(offsetof(util_common_base_ops_t, Func_cmd_compare) == 11 * sizeof(void *));
static_assert(offsetof(util_common_base_ops_t, Func_utf8_count) == 22 * sizeof(void *));

} // namespace

TEST(CommonBase, Gcd)
{
    struct Case {
        // The sign follows C's remainder: for 4, -6 the chain is 4 % -6 = 4, -6 % 4 = -2, 4 % -2 =
        // 0, which leaves -2. INT_MIN with -1 needs care because INT_MIN % -1 is undefined in C++,
        // its quotient not fitting an int32_t.
        int32_t a, b, want;
    } cases[] = {{12, 18, 6}, {7, 0, 7}, {0, 0, 0}, {-4, 6, 2}, {4, -6, -2}, {INT_MIN, -1, -1}, {INT_MIN, 6, -2}};
    for (const auto &c : cases)
        EXPECT_EQ(base()->Func_gcd(c.a, c.b), c.want) << c.a << "," << c.b;
}

TEST(CommonBase, SquareRoots)
{
    // The roots are approximations and are compared with a tolerance. Zero is checked for
    // equality, as an inverse root has no finite value there.
    EXPECT_NEAR(base()->Func_sqrt(4.0f), 2.0f, 5e-6);
    EXPECT_EQ(base()->Func_sqrt(0.0f), 0.0f);
    EXPECT_EQ(base()->Func_sqrt_n(0.0f, 5), 0.0f);
    EXPECT_NEAR(base()->Func_invSqrt(16.0f), 0.25f, 1e-6);
    // Steps below 2 make one refinement; three steps equal the plain form.
    EXPECT_EQ(base()->Func_invSqrt_n(2.0f, 0), base()->Func_invSqrt_n(2.0f, 1));
    // Exact float equality is right here, since both forms should run the same three steps on the
    // same input.
    EXPECT_EQ(base()->Func_invSqrt_n(2.0f, 3), base()->Func_invSqrt(2.0f));
    // One refinement must end farther from 1/sqrt(2) = 0.70710678 than the full form, which proves
    // that the step count has an effect.
    EXPECT_GT(std::abs(base()->Func_invSqrt_n(2.0f, 1) - 0.70710678f), std::abs(base()->Func_invSqrt(2.0f) - 0.70710678f));
}

TEST(CommonBase, SortsAreAscending)
{
    // Covers no elements, one element, duplicates, reversed and already sorted input. INT_MAX
    // beside INT_MIN catches a comparison by subtraction, which would overflow.
    const std::vector<std::vector<int32_t>> inputs = {
        {}, {1}, {3, 1, 2}, {5, -1, 5, 0, -7}, {INT_MAX, INT_MIN, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3}};
    for (const auto &in : inputs) {
        std::vector<int32_t> want = in;
        std::sort(want.begin(), want.end());
        for (auto sort : {base()->Func_bubbleSort, base()->Func_cocktailSort}) {
            // Sorting is in place, so each function gets a fresh copy. Otherwise the second one
            // would be handed sorted data.
            std::vector<int32_t> v = in;
            sort(v.data(), (int32_t)v.size());
            EXPECT_EQ(v, want);
        }
    }
}

TEST(CommonBase, Median3)
{
    struct Case {
        // In the last row the difference of the inputs does not fit an int32_t, so the median has
        // to be found by comparing and not by subtracting.
        int32_t a, b, c, want;
    } cases[] = {{5, 1, 3, 3}, {1, 1, 2, 1}, {3, 2, 1, 2}, {2, 3, 1, 2}, {-1, -1, -1, -1}, {INT_MIN, INT_MAX, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(base()->Func_median3(c.a, c.b, c.c), c.want);
}

TEST(CommonBase, Trims)
{
    struct Case {
        const char *in;
        // Blank text tells the three apart: trimming "   " on one side leaves "", while "" itself
        // gives null. Trimming both sides therefore ends at null, and callers of the full trim
        // must check for it.
        const char *rtrim, *ltrim, *trim; // nullptr: the operation gives null
    } cases[] = {
        {"   ", "", "", nullptr},
        {"", nullptr, nullptr, nullptr},
        {" a b ", " a b", "a b ", "a b"},
        {"\tx\n", "\tx", "x\n", "x"},
        {"abc", "abc", "abc", "abc"},
    };
    using trim_fn = char *(*)(char *);
    for (const auto &c : cases) {
        const std::pair<trim_fn, const char *> ops[] = {
            {base()->Func_str_rtrim, c.rtrim}, {base()->Func_str_ltrim, c.ltrim}, {base()->Func_str_trim, c.trim}};
        for (const auto &[fn, want] : ops) {
            // The functions take a writable char pointer, so each call gets its own buffer and not
            // the literal. The result may point into that buffer and is compared while it still
            // lives.
            std::string buf = c.in;
            char *got = fn(buf.data());
            if (!want)
                EXPECT_EQ(got, nullptr) << "'" << c.in << "'";
            else
                EXPECT_STREQ(got, want) << "'" << c.in << "'";
        }
    }
    EXPECT_EQ(base()->Func_str_trim(nullptr), nullptr);
}

TEST(CommonBase, CmdCompareRanksAndWildcard)
{
    const std::vector<uint8_t> data = {0x81, 0x01, 0x04, 0x07, 0x02, 0xFF};
    struct Case {
        // 0xFF in the pattern matches any data byte, but 0xFF in the data is an ordinary value:
        // against 0x01 it gives 254. The result is data minus pattern at the first mismatch, so
        // 0x01 against 0x90 gives -143. Length decides only when the shared part matches.
        std::vector<uint8_t> pattern;
        int32_t want;
    } cases[] = {
        {{0x81, 0x01, 0x04, 0x07, 0xFF, 0xFF}, 0},
        {{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF}, 0},
        {{0x81, 0x01, 0x04, 0x07, 0xFF}, 1},             // one byte shorter
        {{0x81, 0x01, 0x04, 0x07, 0x02, 0xFF, 0xFF}, -1}, // one byte longer
        {{0x81, 0x01, 0x04, 0x06, 0xFF, 0xFF}, 1},       // first difference decides
        {{0x81, 0x90, 0x04, 0x07, 0xFF, 0xFF}, 0x01 - 0x90},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {{0x81, 0x01, 0x04, 0x07, 0x02, 0x01}, 0xFF - 0x01}, // bytes taken as unsigned
    };
    for (const auto &c : cases)
        EXPECT_EQ(base()->Func_cmd_compare(data.data(), (int32_t)data.size(), c.pattern.data(),
                                           (int32_t)c.pattern.size()),
                  c.want);
    // Two empty commands are equal, and with length 0 the null pointers are not an error.
    EXPECT_EQ(base()->Func_cmd_compare(nullptr, 0, nullptr, 0), 0);
}

TEST(CommonBase, StringListAllocateAndFree)
{
    util_strList_t list{};
    ASSERT_EQ(base()->Func_strList_malloc(&list, 3, 8), 0);
    ASSERT_EQ(list.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.strList[i].len, 8);
        // The string is built with an explicit length, so all 8 bytes are compared and not just
        // those up to the first NUL.
        EXPECT_EQ(std::string(list.strList[i].string, 8), std::string(8, '\0'));
    }
    // The array and the count are passed by value, so list still holds the old address afterwards
    // and must not be used or freed again.
    EXPECT_EQ(base()->Func_strList_free(list.strList, list.count), 0);
    EXPECT_EQ(base()->Func_strList_free(nullptr, 3), -1);
    EXPECT_EQ(base()->Func_strList_malloc(nullptr, 3, 8), -1);
}

TEST(CommonBase, HexTextToInt)
{
    // A minus sign is accepted only before 0x, so "-10" fails while "-0x10" is -16. Letters beyond
    // F count on in alphabetical order, G as 16 and z as 35, so "zz" is 35 * 16 + 35 = 595. Eight
    // digits fill all 32 bits, which makes "ffffffff" -1. A blank or a NUL within len fails.
    struct Case {
        const char *text;
        int32_t len, ret, value;
    } cases[] = {
        {"0x1A", 4, 0, 26}, {"1a", 2, 0, 26},   {"-0x10", 5, 0, -16},        {"-10", 3, -1, 0},
        {"0xG", 3, 0, 16},  {"0X1f", 4, 0, 31}, {"ffffffff", 8, 0, -1},     {"1 ", 2, -1, 0},
        {"-0x", 3, -1, 0},  {"zz", 2, 0, 35 * 16 + 35}, {"12", 1, 0, 1}, {"1", 4, -1, 0}, // NUL inside len
    };
    for (const auto &c : cases) {
        // Starts at a value that no row expects, so a call that returns 0 without storing a result
        // is caught.
        int32_t v = 12345;
        EXPECT_EQ(base()->Func_hexStrToInt(c.text, &v, c.len), c.ret) << c.text;
        if (c.ret == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(CommonBase, NumberTexts)
{
    struct Dec {
        int32_t v;
        const char *want;
    } decs[] = {{0, "0"}, {-5, "-5"}, {123, "123"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const auto &c : decs) {
        char buf[16];
        // The decimal form returns 0 on success, while the hex and binary forms below return the
        // length of the text.
        EXPECT_EQ(base()->Func_intToDecStr(c.v, buf), 0);
        EXPECT_STREQ(buf, c.want);
    }
    // Negative hex gets a sign and 0x, while positive hex has no prefix. Zero gives an empty text
    // in the hex and short binary forms, which drop leading zeros. The full binary form always has
    // 32 digits.
    struct Txt {
        int32_t (*fn)(int32_t, char *);
        int32_t v;
        const char *want;
    } txts[] = {
        {base()->Func_intToHexStr, -255, "-0xFF"},
        {base()->Func_intToHexStr, 0, ""},
        {base()->Func_intToHexStr, 255, "FF"},
        {base()->Func_intToHexStr, INT_MIN, "-0x80000000"},
        {base()->Func_intToBinStr, -1, "11111111111111111111111111111111"},
        {base()->Func_intToBinStr, 5, "00000000000000000000000000000101"},
        {base()->Func_intToBinStr_short, 5, "101"},
        {base()->Func_intToBinStr_short, 0, ""},
        {base()->Func_intToBinStr_short, -1, "11111111111111111111111111111111"},
    };
    for (const auto &c : txts) {
        // The longest text is 32 binary digits plus the terminator, 33 bytes.
        char buf[40];
        // Filled with x so that a missing terminator shows up as a longer string.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.fn(c.v, buf), (int32_t)strlen(c.want)) << c.v;
        EXPECT_STREQ(buf, c.want);
    }
}

TEST(CommonBase, RgbToYuvTruncatesWithoutClamping)
{
    struct Case {
        // Fractions are cut off, not rounded: full green gives y = 0.587 * 255 = 149.685, expected
        // as 149. Full red brings v to 128 + 127.5 = 255.5, which becomes 255.
        int32_t r, g, b, y, u, v;
    } cases[] = {{0, 0, 0, 0, 128, 128}, {255, 0, 0, 76, 84, 255}, {0, 0, 255, 29, 255, 107}, {0, 255, 0, 149, 43, 21}};
    for (const auto &c : cases) {
        int32_t y, u, v;
        EXPECT_EQ(base()->Func_rgbToYuv(c.r, c.g, c.b, &y, &u, &v), 0);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(u, c.u);
        EXPECT_EQ(v, c.v);
    }
}

TEST(CommonBase, Utf8LeadByteLengths)
{
    // The pairs are the two ends of each range. Continuation bytes 0x80 to 0xBF give 0, so a
    // caller that steps by this length must handle 0 or it will never advance. The old 5 and 6
    // byte forms are still recognised, and 0xFE and 0xFF give 5.
    const std::pair<uint8_t, int32_t> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
                                                 {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                                                 {0xFC, 6}, {0xFD, 6}, {0xFE, 5}, {0xFF, 5}};
    for (const auto &[lead, want] : cases)
        EXPECT_EQ(base()->Func_utf8_charLen(lead), want) << (int)lead;
}

TEST(CommonBase, Utf8Validity)
{
    // Two kinds of damage are told apart from good text: a character cut short by the end, and
    // 0x41 standing where a continuation byte is needed. Empty text is valid, while a null pointer
    // is not.
    const std::pair<const char *, int32_t> cases[] = {
        {"\xE4\xB8", 0}, {"\xE4\xB8\xAD", 1}, {"abc", 1}, {"\x80", 0}, {"", 1}, {"\xE4\x41\xAD", 0}, {"a\xC3\xA9z", 1}};
    for (const auto &[text, want] : cases)
        EXPECT_EQ(base()->Func_utf8_isValid(text), want) << text;
    EXPECT_EQ(base()->Func_utf8_isValid(nullptr), 0);
}

TEST(CommonBase, Utf8Count)
{
    struct Case {
        // One-byte characters count as single and three-byte ones as wide, so the two need not add
        // up to total.
        const char *text;
        int32_t ret, total, single, wide;
    } cases[] = {
        {"a\xE4\xB8\xAD", 2, 2, 1, 1},
        {"\xC3\xA9", 1, 1, 0, 0},       // two-byte characters count in total only
        {"a\xE4\xB8", 1, 1, 1, 0},      // a character cut short by the end is not counted
        {"\x80", 0, -7, 0, 0},          // not a lead byte: 0, total left alone
        {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The total starts at -7 to tell "set to 0", as for empty text, from "not written", as for
        // a text that opens with a stray continuation byte.
        util_utf8_count_t out{-7, 0, 0};
        EXPECT_EQ(base()->Func_utf8_count(c.text, &out), c.ret) << c.text;
        EXPECT_EQ(out.total, c.total) << c.text;
        EXPECT_EQ(out.single, c.single) << c.text;
        EXPECT_EQ(out.wide, c.wide) << c.text;
    }
    util_utf8_count_t out{};
    EXPECT_EQ(base()->Func_utf8_count(nullptr, &out), 0);
}
