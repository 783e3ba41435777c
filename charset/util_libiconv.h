// Character-set wrapper: converts texts between UTF-8 and GB2312 (EUC-CN byte form) for the
// on-screen display. Reached only through pIconvFunc and its table of operations.
#pragma once
#include <cstdint>

struct util_iconv_ops_t {
    // in_len bytes of in converted into out (out_size bytes, zeroed first): 0, or -1 when the
    // converter cannot be opened or the text cannot be converted whole (the part before the
    // failing point stays in out).
    int32_t (*Iconv_code_utf8_to_gb2312)(const char *in, int32_t in_len, char *out, int32_t out_size);
    int32_t (*Iconv_code_gb2312_to_utf8)(const char *in, int32_t in_len, char *out, int32_t out_size);
    // A newly allocated converted copy of a NUL-terminated text into *out (a previous *out is
    // freed; the caller frees the new one): 0, or -1 for a null or empty text, a null out or
    // a failed allocation. A conversion error leaves the converted part and still gives 0.
    int32_t (*Iconv_mem_strUnicodeToGB2312)(const char *str, char **out);
    int32_t (*Iconv_mem_strGB2312ToUnicode)(const char *str, char **out);
};

extern const util_iconv_ops_t *const pIconvFunc;
