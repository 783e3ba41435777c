#include "util_libiconv.h"

#include "util_function.h"

#include "krv_path.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define UTIL_MODULE "util_libiconv"

// Lines written only while the flag file exists.
#define ICONV_FLAG_LOG(fmt, ...)                 \
    do {                                         \
        if (iconv_log_flag())                    \
            UTIL_LOG(fmt, ##__VA_ARGS__);        \
    } while (0)

static bool iconv_log_flag(void)
{
    return access(krv_cpath("/dev/util_iconv_log"), F_OK) == 0;
}

// One conversion call over the whole input; out is zeroed first, so a result shorter than
// out_size is NUL-terminated.
static int32_t Iconv_code_convert(const char *from, const char *to, const char *in, int32_t in_len, char *out,
                                  int32_t out_size)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        UTIL_LOG("error: iconv_open: -1!!!\n");
        return -1;
    }
    // Negative sizes or a missing output buffer would make the zeroing or the call write
    // through a bad pointer: they fail like a conversion error.
    if (in_len < 0 || out_size < 0 || (!out && out_size > 0) || (!in && in_len > 0)) {
        UTIL_LOG("error: iconv failed!!!\n");
        iconv_close(cd);
        return -1;
    }
    if (out_size > 0)
        memset(out, 0, (size_t)out_size);
    char *inp = const_cast<char *>(in ? in : "");
    size_t in_left = (size_t)in_len;
    char *outp = out;
    size_t out_left = (size_t)out_size;
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == (size_t)-1) {
        UTIL_LOG("error: iconv failed!!!\n");
        iconv_close(cd);
        return -1;
    }
    iconv_close(cd);
    return 0;
}

static int32_t Iconv_code_utf8_to_gb2312(const char *in, int32_t in_len, char *out, int32_t out_size)
{
    return Iconv_code_convert("utf-8", "gb2312", in, in_len, out, out_size);
}

static int32_t Iconv_code_gb2312_to_utf8(const char *in, int32_t in_len, char *out, int32_t out_size)
{
    return Iconv_code_convert("gb2312", "utf-8", in, in_len, out, out_size);
}

// A zeroed buffer of size bytes in place of *out (a previous one is freed); false when the
// allocation fails.
static bool replace_buffer(char **out, size_t size)
{
    free(*out);
    *out = (char *)calloc(size, 1);
    if (!*out) {
        UTIL_LOG("error: malloc failed!!!\n");
        return false;
    }
    return true;
}

static int32_t Iconv_mem_strUnicodeToGB2312(const char *str, char **out)
{
    if (!str) {
        UTIL_LOG("error: utf_str is NULL!\n");
        return -1;
    }
    const int32_t len = (int32_t)strlen(str);
    if (len == 0) {
        UTIL_LOG("warning: utf_len is 0!\n");
        return -1;
    }
    if (!out)
        return -1;
    UTIL_LOG("utf:%s, utf len:%d, gb malloc len;%d\n", str, len, len + 1);
    // A GB2312 character never takes more bytes than its UTF-8 form.
    if (!replace_buffer(out, (size_t)len + 1))
        return -1;
    pIconvFunc->Iconv_code_utf8_to_gb2312(str, len, *out, len + 1);
    ICONV_FLAG_LOG("gb_length=%d\n", (int)strlen(*out));
    return 0;
}

static int32_t Iconv_mem_strGB2312ToUnicode(const char *str, char **out)
{
    if (!str) {
        UTIL_LOG("error: gb_str is NULL!\n");
        return -1;
    }
    const int32_t len = (int32_t)strlen(str);
    if (len == 0) {
        UTIL_LOG("warning: gb_len is 0\n");
        return -1;
    }
    if (!out)
        return -1;
    // A two-byte GB2312 character takes at most three bytes in UTF-8.
    const int32_t size = len * 3 / 2 + 2;
    ICONV_FLAG_LOG("gb len:%d, utf malloc max:%d\n", len, size);
    if (!replace_buffer(out, (size_t)size))
        return -1;
    pIconvFunc->Iconv_code_gb2312_to_utf8(str, len, *out, size);
    ICONV_FLAG_LOG("utf:%s,len:%d\n", *out, (int)strlen(*out));
    return 0;
}

static const util_iconv_ops_t util_iconv_ops = {
    Iconv_code_utf8_to_gb2312,
    Iconv_code_gb2312_to_utf8,
    Iconv_mem_strUnicodeToGB2312,
    Iconv_mem_strGB2312ToUnicode,
};

const util_iconv_ops_t *const pIconvFunc = &util_iconv_ops;
