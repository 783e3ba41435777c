// Bounded text building for replies and session descriptions: appends to a buffer of `size`
// bytes, always keeping one byte for the terminator; once something does not fit, `ok` turns
// false and nothing more is written.
#pragma once
#include <cstdint>

struct rtsp_text_out {
    char *buf;
    int size;
    int len;
    bool ok;
};

void rtsp_put(rtsp_text_out *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The leading decimal digits of [s, end) into *out: false when there is none or the number
// does not fit an int32.
bool rtsp_lead_number(const char *s, const char *end, int32_t *out);

// The end of the line at p (its CR or LF, or end); past one line end, CR LF counting as one.
inline const char *rtsp_line_end(const char *p, const char *end)
{
    while (p < end && *p != '\r' && *p != '\n')
        p++;
    return p;
}

inline const char *rtsp_skip_line_end(const char *p, const char *end)
{
    if (p < end && *p == '\r')
        return (p + 1 < end && p[1] == '\n') ? p + 2 : p + 1;
    return (p < end && *p == '\n') ? p + 1 : p;
}
