/*
 * Trims and URL-decodes C strings inside the caller's own buffer, which works because neither
 * result can be longer than its input.
 */
#include "config/kvstore/kv_text.h"

#include <cstring>

namespace {

const char *const kTrimDefault = "\t\n\v\f\r \"";
const size_t kUrlDecodeMax = 2047;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

char *trim(char *s, const char *set)
{
    if (!s)
        return s;
    if (!set)
        set = kTrimDefault;
    size_t len = strlen(s);
    while (len > 0 && strchr(set, s[len - 1]))
        --len;
    s[len] = '\0';
    size_t lead = 0;
    // The lead < len test is needed because strchr also finds the terminating zero, so an emptied
    // string would be scanned past its end.
    while (lead < len && strchr(set, s[lead]))
        ++lead;
    memmove(s, s + lead, len - lead + 1);
    return s;
}

char *urldecode(char *s)
{
    if (!s)
        return s;
    size_t out = 0;
    for (size_t in = 0; s[in] && out < kUrlDecodeMax; ++out) {
        int hi, lo;
        // Short-circuiting keeps a '%' at the end of the text from reading past the terminator.
        if (s[in] == '%' && (hi = hex_value(s[in + 1])) >= 0 && (lo = hex_value(s[in + 2])) >= 0) {
            s[out] = (char)(hi << 4 | lo);
            in += 3;
        } else {
            s[out] = s[in++];
        }
    }
    s[out] = '\0';
    return s;
}
