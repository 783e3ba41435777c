// Text checks of the network operations: addresses and host names from clients, checked whole
// before anything reaches a file or a discovery message.
#include "onvif_device_ops.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>

bool ipv4_text_check(const char *text)
{
    struct in_addr a;
    return text && inet_pton(AF_INET, text, &a) == 1;
}

namespace {
// Four groups of 1 to 3 digits joined by dots, nothing else; their values into v.
bool four_numbers(const char *t, int v[4])
{
    for (int g = 0; g < 4; ++g) {
        int n = 0, digits = 0;
        while (isdigit(static_cast<unsigned char>(*t))) {
            if (++digits > 3)
                return false;
            n = n * 10 + (*t++ - '0');
        }
        if (digits == 0)
            return false;
        v[g] = n;
        if (g < 3 && *t++ != '.')
            return false;
    }
    return *t == 0;
}
} // namespace

bool check_hostname(const char *name)
{
    if (!name)
        return false;
    const size_t len = strlen(name);
    if (len == 0 || len >= 256)
        return false;
    int v[4];
    if (four_numbers(name, v))
        return v[0] <= 223 && v[0] != 127 && v[1] <= 255 && v[2] <= 255 && v[3] <= 254;
    if (!isalnum(static_cast<unsigned char>(name[0])) || name[len - 1] == '-' || name[len - 1] == '.')
        return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(isascii(c) && (isalnum(c) || c == '-' || c == '.')))
            return false;
    }
    return true;
}

void GetNetworkNetmask(int prefix, char *out16)
{
    if (prefix < 0)
        prefix = 0;
    const uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : prefix == 0 ? 0u : ~((1u << (32 - prefix)) - 1u);
    snprintf(out16, 16, "%u.%u.%u.%u", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
}
