#include "buffer.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

buffer *buffer_init()
{
    buffer *b = static_cast<buffer *>(calloc(1, sizeof(buffer)));
    assert(b != nullptr);
    return b;
}

int buffer_append_string(buffer *b, const char *s)
{
    if (b == nullptr || s == nullptr)
        return -1;
    size_t len = strlen(s);
    size_t needed = len + 1;
    size_t cap = b->size;
    if (b->size == 0 || b->ptr == nullptr)
        cap = (needed & ~static_cast<size_t>(63)) + 64;
    else if (b->used + needed > b->size)
        cap = ((b->size + needed) & ~static_cast<size_t>(63)) + 64;
    if (cap != b->size || b->ptr == nullptr) {
        char *p = static_cast<char *>(realloc(b->ptr, cap));
        assert(p != nullptr);
        if (b->ptr == nullptr)
            p[0] = '\0';
        b->ptr = p;
        b->size = cap;
    }
    size_t at = b->used == 0 ? 0 : b->used - 1;
    memcpy(b->ptr + at, s, len + 1);
    b->used = at + len + 1;
    return 0;
}

int buffer_append_printf(buffer *b, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return -1;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), fmt, ap2);
    va_end(ap2);
    return buffer_append_string(b, text.c_str());
}

void buffer_free(buffer *b)
{
    if (b == nullptr)
        return;
    free(b->ptr);
    free(b);
}

void buffer_reset(buffer *b)
{
    if (b == nullptr)
        return;
    b->used = 0;
    if (b->size > 4096) {
        free(b->ptr);
        b->ptr = nullptr;
        b->size = 0;
    } else if (b->ptr != nullptr) {
        b->ptr[0] = '\0';
    }
}

bool buffer_string_is_empty(const buffer *b)
{
    return b == nullptr || b->used <= 1;
}
