/*
 * Appends formatted text to a fixed buffer; after one failure, later calls add nothing.
 */
#include "rtsp_text.h"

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
    // vsnprintf returns the length it needed without the NUL, so 10 characters do not fit 10 free
    // bytes.
    if (n < 0 || n >= o->size - o->len) {
        o->ok = false;
        return;
    }
    o->len += n;
}
