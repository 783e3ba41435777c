/*
 * Formats text into a bounded buffer and parses leading decimal digits without needing a
 * terminator.
 */
#include "stream/rtspserver/rtsp_text.h"

#include <cstdarg>
#include <cstdio>

void rtsp_put(rtsp_text_out *o, const char *fmt, ...)
{
    if (!o->ok)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(o->buf + o->len, (size_t)(o->size - o->len), fmt, ap);
    va_end(ap);
    // With 10 bytes left, n = 10 is already cut short, as the terminator takes one.
    if (n < 0 || n >= o->size - o->len) {
        o->ok = false;
        return;
    }
    o->len += n;
}

bool rtsp_lead_number(const char *s, const char *end, int32_t *out)
{
    int64_t v = 0;
    const char *p = s;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps v far from int64 overflow, however long the digit run.
        if (v > INT32_MAX)
            return false;
    }
    if (p == s)
        return false;
    *out = (int32_t)v;
    return true;
}
