/*
 * Reads a fixed number of hexadecimal values from a text into bytes. One cursor moves through the
 * text from value to value, and a value without digits leaves it where it stands.
 */
#include "visca_hex.h"

#include <cctype>

#include "utils.h"

namespace {

// One value as strtoul reads it in base 16: nothing is consumed when no digit follows.
unsigned read_one(const char *&p)
{
    const char *s = p;
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex2dec(s[2]) >= 0)
        s += 2;
    if (hex2dec(*s) < 0)
        return 0;
    unsigned v = 0;
    for (; hex2dec(*s) >= 0; s++)
        v = (v << 4) | static_cast<unsigned>(hex2dec(*s));
    // The sign wraps the value as unsigned: "-1" gives 0xFFFFFFFF, of which the caller keeps FF.
    p = s;
    return negative ? 0u - v : v;
}

} // namespace

int visca_hex_read(const char *text, int count, unsigned char *out, int out_size)
{
    if (count < 1 || count > out_size)
        return -1;
    const char *p = text ? text : "";
    for (int i = 0; i < count; i++) {
        // With "81,zz,04" and a count of 3, the cursor stays on the first z, so the bytes are 81,
        // 00, 00.
        out[i] = static_cast<unsigned char>(read_one(p) & 0xFF);
        if (*p == ',')
            p++;
    }
    return count;
}
