// Growable text in which every reply of the CGI programs is built.
#pragma once
#include <cstddef>

struct buffer {
    char *ptr;   // NUL-terminated text once anything is stored
    size_t used; // bytes held including the terminating NUL (0 when empty)
    size_t size; // capacity, a multiple of 64
};

buffer *buffer_init();
int buffer_append_string(buffer *b, const char *s);
// Appends printf-style text (a convenience over buffer_append_string).
int buffer_append_printf(buffer *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void buffer_free(buffer *b);
void buffer_reset(buffer *b);
bool buffer_string_is_empty(const buffer *b);
