// Base64 texts of the password transport: any text decodes within its output bound, and
// what it decodes to survives an encode and a second decode (unused low bits of the last
// character are accepted, so the text itself need not come back).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base64.h"

static std::string encode(const unsigned char *p, size_t n)
{
    static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += A[v >> 18 & 63];
        out += A[v >> 12 & 63];
        out += i + 1 < n ? A[v >> 6 & 63] : '=';
        out += i + 2 < n ? A[v & 63] : '=';
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<unsigned char> out(size / 4 * 3 + 1);
    size_t n = b64_decode(text.c_str(), text.size(), out.data());
    if (n > b64_get_decoded_buffer_size(size))
        abort();
    if (n > 0) {
        std::string again = encode(out.data(), n);
        std::vector<unsigned char> back(again.size() / 4 * 3 + 1);
        size_t m = b64_decode(again.c_str(), again.size(), back.data());
        if (m != n || !std::equal(out.begin(), out.begin() + static_cast<long>(n), back.begin()))
            abort();
    }
    return 0;
}
