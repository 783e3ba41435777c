/*
 * Converts between hexadecimal digits and their values, decodes percent escapes inside the
 * caller's buffer and tests whether texts fit a setting. The escape decoder and the hexadecimal
 * test both rely on hex2dec.
 */
#include "utils.h"

#include <cstring>

#include "krv_conf_line.h"

int hex2dec(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char dec2hex(int v)
{
    return "0123456789ABCDEF"[v & 0xF];
}

void urldecode(char *s)
{
    if (s == nullptr)
        return;
    // Writing never overtakes reading, because an escape shrinks three characters to one: "%41b"
    // becomes "Ab" in the same buffer.
    char *out = s;
    for (char *in = s; *in != '\0'; in++) {
        if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
            int v = 16 * hex2dec(in[1]) + hex2dec(in[2]);
            char c = static_cast<char>(v);
            *out++ = c == '\0' ? '\r' : c;
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

bool cgi_unsafe_setting_text(const char *s)
{
    return s != nullptr && krv_conf_value_fault(s) != nullptr;
}

bool cgi_all_digits(const char *s)
{
    // A null text ends the loop at once and passes like an empty one.
    for (; s && *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

bool cgi_all_hex(const char *s)
{
    for (; s && *s; s++)
        if (hex2dec(*s) < 0)
            return false;
    return true;
}
