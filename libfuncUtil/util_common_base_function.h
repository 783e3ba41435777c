// Module util_common_base_function: small self-contained helpers (maths, sorts, trims, the
// wildcard byte compare, string lists, number texts, RGB to YUV, UTF-8 checks).
#pragma once
#include <cstdint>

// One text of a string list; the buffer is owned by the item.
struct util_string_t {
    char *string;
    int32_t len;
};

// A list of texts; the item array is owned by the list.
struct util_strList_t {
    util_string_t *strList;
    int32_t count;
};

// Character counts of a UTF-8 text: `total` is set by the count, `single` (one-byte
// characters) and `wide` (three-byte characters) are only added to.
struct util_utf8_count_t {
    int32_t total;
    int32_t single;
    int32_t wide;
};

struct util_common_base_ops_t {
    int32_t (*Func_gcd)(int32_t a, int32_t b);
    float (*Func_invSqrt)(float x);
    float (*Func_invSqrt_n)(float x, int32_t steps);
    float (*Func_sqrt)(float x);
    float (*Func_sqrt_n)(float x, int32_t steps);
    void (*Func_bubbleSort)(int32_t *values, int32_t count);
    void (*Func_cocktailSort)(int32_t *values, int32_t count);
    int32_t (*Func_median3)(int32_t a, int32_t b, int32_t c);
    char *(*Func_str_rtrim)(char *s);
    char *(*Func_str_ltrim)(char *s);
    char *(*Func_str_trim)(char *s);
    int32_t (*Func_cmd_compare)(const uint8_t *data, int32_t dataLen, const uint8_t *pattern, int32_t patternLen);
    int32_t (*Func_strList_malloc)(util_strList_t *list, int32_t count, int32_t size);
    int32_t (*Func_strList_free)(util_string_t *items, int32_t count);
    int32_t (*Func_hexStrToInt)(const char *text, int32_t *value, int32_t len);
    int32_t (*Func_intToDecStr)(int32_t v, char *buf);
    int32_t (*Func_intToHexStr)(int32_t v, char *buf);
    int32_t (*Func_intToBinStr)(int32_t v, char *buf);
    int32_t (*Func_intToBinStr_short)(int32_t v, char *buf);
    int32_t (*Func_rgbToYuv)(int32_t r, int32_t g, int32_t b, int32_t *y, int32_t *u, int32_t *v);
    int32_t (*Func_utf8_charLen)(uint8_t lead);
    int32_t (*Func_utf8_isValid)(const char *text);
    int32_t (*Func_utf8_count)(const char *text, util_utf8_count_t *out);
};

extern const util_common_base_ops_t util_common_base_ops;
