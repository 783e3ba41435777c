#include "base64.h"

static int b64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

size_t b64_get_decoded_buffer_size(size_t len)
{
    return len % 4 == 0 ? len / 4 * 3 : 0;
}

size_t b64_decode(const char *enc, size_t len, unsigned char *out)
{
    if (enc == nullptr || out == nullptr || len == 0 || len % 4 != 0)
        return 0;
    size_t pad = 0;
    while (pad < len && enc[len - 1 - pad] == '=')
        pad++;
    if (pad > 2)
        return 0;
    size_t data = len - pad;
    for (size_t i = 0; i < data; i++)
        if (b64_value(static_cast<unsigned char>(enc[i])) < 0)
            return 0;
    size_t n = 0;
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data; i++) {
        acc = (acc << 6) | static_cast<unsigned>(b64_value(static_cast<unsigned char>(enc[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
        }
    }
    return n;
}
