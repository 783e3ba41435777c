/*
 * Implements stateless helpers for arithmetic, sorting, text and UTF-8, which other code reaches
 * through the function table at the end. Small private routines carry the shared work: the root
 * functions refine one bit-level estimate, and the number formatters build their digits in one
 * place. Results go into memory the caller supplies, without a size being passed for the number
 * texts, so the caller must know the longest output. Only the string-list pair allocates and frees
 * memory.
 */
#include "util_common_base_function.h"

#include "krv_log.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

// Euclid's method: 48 and 18 go through 18, 12 and 12, 6 to 6. The sign follows the C++ remainder,
// so 4 and -6 end at -2, and gcd(a, 0) is a itself.
static int32_t Func_gcd(int32_t a, int32_t b)
{
    while (b != 0) {
        // INT_MIN % -1 traps on most machines; its remainder is 0 anyway.
        int32_t r = (b == -1) ? 0 : a % b;
        a = b;
        b = r;
    }
    return a;
}

static float invsqrt_step(float x, float y)
{
    return y * (1.5f - 0.5f * x * y * y);
}

// Shifting the float's bits right halves the exponent and the subtraction negates it, which gives
// a rough 1/sqrt(x) for positive x. memcpy moves the bits because reading a float through an int
// pointer is undefined.
static float invsqrt_estimate(float x)
{
    int32_t i;
    memcpy(&i, &x, sizeof i);
    i = 0x5F375A86 - (i >> 1);
    float y;
    memcpy(&y, &i, sizeof y);
    return y;
}

static float Func_invSqrt(float x)
{
    float y = invsqrt_estimate(x);
    for (int n = 0; n < 3; ++n)
        y = invsqrt_step(x, y);
    return y;
}

// The first step is run whatever steps says, so 1, 0 and negative counts give the same result; 3
// matches Func_invSqrt.
static float Func_invSqrt_n(float x, int32_t steps)
{
    float y = invsqrt_step(x, invsqrt_estimate(x));
    for (; steps > 1; --steps)
        y = invsqrt_step(x, y);
    return y;
}

static float Func_sqrt(float x)
{
    // Zero is answered apart: its estimate is a large finite number, not infinity, so the
    // reciprocal would be small but not 0.
    return x == 0.0f ? 0.0f : 1.0f / Func_invSqrt(x);
}

static float Func_sqrt_n(float x, int32_t steps)
{
    return x == 0.0f ? 0.0f : 1.0f / Func_invSqrt_n(x, steps);
}

static void Func_bubbleSort(int32_t *values, int32_t count)
{
    if (!values)
        return;
    for (int32_t i = 0; i < count - 1; ++i)
        for (int32_t j = 0; j < count - i - 1; ++j)
            if (values[j + 1] < values[j])
                std::swap(values[j], values[j + 1]);
}

static void Func_cocktailSort(int32_t *values, int32_t count)
{
    if (!values)
        return;
    int32_t end = count - 1;
    // Values outside i..end are already in their final places. The forward pass carries the
    // largest to end, which then shrinks so that the backward pass, carrying the smallest down to
    // i, leaves that value alone.
    for (int32_t i = 0; i < end; ++i) {
        for (int32_t j = i; j < end; ++j)
            if (values[j + 1] < values[j])
                std::swap(values[j], values[j + 1]);
        --end;
        for (int32_t j = end; j > i; --j)
            if (values[j] < values[j - 1])
                std::swap(values[j], values[j - 1]);
    }
}

static int32_t Func_median3(int32_t a, int32_t b, int32_t c)
{
    if ((a <= b && b <= c) || (c <= b && b <= a))
        return b;
    if ((b <= a && a <= c) || (c <= a && a <= b))
        return a;
    return c;
}

static char *Func_str_rtrim(char *s)
{
    if (!s || !*s)
        return nullptr;
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1]))
        s[--n] = '\0';
    return s;
}

static char *Func_str_ltrim(char *s)
{
    if (!s || !*s)
        return nullptr;
    size_t skip = 0;
    while (s[skip] && isspace((unsigned char)s[skip]))
        ++skip;
    // The text is moved down instead of returning s + skip, so the caller keeps the pointer it
    // started with. The ranges overlap, hence memmove; the + 1 takes the NUL along.
    if (skip)
        memmove(s, s + skip, strlen(s + skip) + 1);
    return s;
}

// A text of blanks only gives nullptr, although the buffer then holds "": the right trim empties
// it and the left trim answers an empty text with nullptr.
static char *Func_str_trim(char *s)
{
    return Func_str_ltrim(Func_str_rtrim(s));
}

// 0xFF in the pattern matches any byte; otherwise the first difference decides.
static int32_t Func_cmd_compare(const uint8_t *data, int32_t dataLen, const uint8_t *pattern, int32_t patternLen)
{
    // Length decides before content: 3 bytes against a pattern of 5 give -2, even if the first 3
    // match.
    if (dataLen != patternLen)
        return dataLen - patternLen;
    if (dataLen > 0 && (!data || !pattern))
        return -1;
    for (int32_t i = 0; i < dataLen; ++i)
        if (pattern[i] != 0xFF && data[i] != pattern[i])
            return (int32_t)data[i] - (int32_t)pattern[i];
    return 0;
}

static int32_t Func_strList_malloc(util_strList_t *list, int32_t count, int32_t size)
{
    if (!list || count < 0 || size < 0) {
        DBG_ERR("error: pbuf is NULL, or count:%d or size:%d is below 0\n", count, size);
        return -1;
    }
    // At least one element is requested, since calloc of zero bytes may return null and would look
    // like a failure.
    list->strList = (util_string_t *)calloc((size_t)count ? (size_t)count : 1, sizeof(util_string_t));
    if (!list->strList) {
        DBG_ERR("error: malloc faild!!! buffer:%s, type:%s, count:%d\n", "pbuf->strList", "util_string_t", count);
        return -1;
    }
    // Set before the items are allocated, so that after a failure part-way Func_strList_free can
    // take this array and count: the items not reached hold null, which free ignores.
    list->count = count;
    for (int32_t index = 0; index < count; ++index) {
        list->strList[index].string = (char *)calloc((size_t)size ? (size_t)size : 1, 1);
        if (!list->strList[index].string) {
            DBG_ERR("error: malloc faild!!! buffer:%s, type:%s, count:%d\n", "pbuf->strList[index].string", "char",
                    size);
            return -1;
        }
        list->strList[index].len = size;
    }
    return 0;
}

// Frees the items' buffers and the item array; the list record's pointer is the caller's.
static int32_t Func_strList_free(util_string_t *items, int32_t count)
{
    if (!items)
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        free(items[i].string);
        items[i].string = nullptr;
        items[i].len = 0;
    }
    free(items);
    return 0;
}

// Letters count from 10 upward, so letters after f are taken with values above 15.
static int32_t Func_hexStrToInt(const char *text, int32_t *value, int32_t len)
{
    if (!text || !value)
        return -1;
    int32_t start = 0;
    bool negative = false;
    if (len > 0 && text[0] == '-') {
        // A minus sign is taken only before 0x and at least one digit: "-0x10" gives -16, "-16" is
        // refused.
        if (len <= 3 || text[1] != '0' || (text[2] != 'x' && text[2] != 'X'))
            return -1;
        negative = true;
        start = 3;
    } else if (len > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    }
    // Unsigned, so more than 8 digits drop the highest ones instead of overflowing, and
    // "0xFFFFFFFF" ends as -1.
    uint32_t v = 0;
    for (int32_t i = start; i < len; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (isdigit(c))
            v = v * 16 + (uint32_t)(c - '0');
        else if (isalpha(c))
            v = v * 16 + (uint32_t)(tolower(c) - 'a' + 10);
        else
            return -1;
    }
    *value = (int32_t)(negative ? 0u - v : v);
    return 0;
}

// Digits of an unsigned magnitude in `base`, most significant first; 0 gives "".
static int32_t put_digits(uint32_t mag, uint32_t base, char *out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char tmp[33];
    int32_t n = 0;
    // Digits come out lowest first, 6 in base 2 as 0, 1, 1, and are reversed below. A 32-bit value
    // has at most 32 of them, which fits tmp.
    for (; mag; mag /= base)
        tmp[n++] = kDigits[mag % base];
    for (int32_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    out[n] = '\0';
    return n;
}

// Negating as unsigned also covers INT_MIN, giving 2147483648, where -v would overflow.
static uint32_t magnitude(int32_t v)
{
    return v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
}

static int32_t Func_intToDecStr(int32_t v, char *buf)
{
    if (!buf)
        return -1;
    if (v == 0) {
        strcpy(buf, "0");
        return 0;
    }
    char *p = buf;
    if (v < 0)
        *p++ = '-';
    put_digits(magnitude(v), 10, p);
    return 0;
}

// Only negative values get a prefix: 255 gives "FF" and returns 2, -255 gives "-0xFF" and returns
// 5. The longest text needs 12 bytes with its NUL.
static int32_t Func_intToHexStr(int32_t v, char *buf)
{
    if (!buf)
        return -1;
    if (v < 0) {
        memcpy(buf, "-0x", 3);
        return 3 + put_digits(magnitude(v), 16, buf + 3);
    }
    return put_digits((uint32_t)v, 16, buf);
}

static int32_t Func_intToBinStr(int32_t v, char *buf)
{
    if (!buf)
        return -1;
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 32; ++i)
        buf[i] = (u & (0x80000000u >> i)) ? '1' : '0';
    buf[32] = '\0';
    return 32;
}

// Drops leading zeros, so 5 gives "101", but a negative value takes all 32 digits; buf needs 33
// bytes.
static int32_t Func_intToBinStr_short(int32_t v, char *buf)
{
    if (v < 0)
        return Func_intToBinStr(v, buf);
    if (!buf)
        return -1;
    return put_digits((uint32_t)v, 2, buf);
}

// The casts cut off the fraction and nothing is clamped, so inputs belong in 0 to 255. Pure red
// (255, 0, 0) gives 76, 84, 255, the last from 255.5.
static int32_t Func_rgbToYuv(int32_t r, int32_t g, int32_t b, int32_t *y, int32_t *u, int32_t *v)
{
    if (!y || !u || !v)
        return -1;
    *y = (int32_t)(0.299 * r + 0.587 * g + 0.114 * b);
    *u = (int32_t)(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
    *v = (int32_t)(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
    return 0;
}

static int32_t Func_utf8_charLen(uint8_t lead)
{
    if (lead <= 0x7F)
        return 1;
    // 0x80 to 0xBF are continuation bytes, which cannot start a character; callers take the 0 as
    // invalid.
    if (lead <= 0xBF)
        return 0;
    if (lead <= 0xDF)
        return 2;
    if (lead <= 0xEF)
        return 3;
    if (lead <= 0xF7)
        return 4;
    if (lead == 0xFC || lead == 0xFD)
        return 6;
    return 5;
}

static int32_t Func_utf8_isValid(const char *text)
{
    if (!text)
        return 0;
    // Continuation bytes still owed to the current character: 0xC3 sets it to 1 and 0xA9 brings it
    // back to 0. Anything left at the end means the text was cut short.
    int32_t expected = 0;
    for (const uint8_t *p = (const uint8_t *)text; *p; ++p) {
        if (expected == 0) {
            int32_t n = Func_utf8_charLen(*p);
            if (n == 0)
                return 0;
            expected = n - 1;
        } else {
            if (*p < 0x80 || *p > 0xBF)
                return 0;
            --expected;
        }
    }
    return expected == 0 ? 1 : 0;
}

// The walk trusts each lead byte's length; a character cut short by the terminating NUL is
// not counted and ends the walk there.
static int32_t Func_utf8_count(const char *text, util_utf8_count_t *out)
{
    if (!text || !out)
        return 0;
    const size_t bytes = strlen(text);
    size_t i = 0;
    int32_t chars = 0;
    while (text[i] && (size_t)chars < bytes) {
        int32_t n = Func_utf8_charLen((uint8_t)text[i]);
        // This exit leaves total unset, while single and wide keep what was added for the
        // characters before it.
        if (n == 0)
            return 0;
        if (strnlen(text + i, (size_t)n) < (size_t)n)
            break;
        // Characters of other lengths count in total only. The caller clears both counters first
        // unless it wants sums over several texts.
        if (n == 1)
            out->single++;
        else if (n == 3)
            out->wide++;
        ++chars;
        i += (size_t)n;
    }
    out->total = chars;
    return chars;
}

// Filled by position, so the order must match the struct's declaration. Neighbours such as the
// three trims share a type, and swapping them would still compile.
const util_common_base_ops_t util_common_base_ops = {
    Func_gcd,
    Func_invSqrt,
    Func_invSqrt_n,
    Func_sqrt,
    Func_sqrt_n,
    Func_bubbleSort,
    Func_cocktailSort,
    Func_median3,
    Func_str_rtrim,
    Func_str_ltrim,
    Func_str_trim,
    Func_cmd_compare,
    Func_strList_malloc,
    Func_strList_free,
    Func_hexStrToInt,
    Func_intToDecStr,
    Func_intToHexStr,
    Func_intToBinStr,
    Func_intToBinStr_short,
    Func_rgbToYuv,
    Func_utf8_charLen,
    Func_utf8_isValid,
    Func_utf8_count,
};
