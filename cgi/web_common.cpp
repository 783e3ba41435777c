/*
 * Reads numbers from request parameters, with a separate rule in each reader for absent or
 * malformed text, and packs integers into the byte frame handed to send_net_frame.
 */
#include <cstdlib>
#include <vector>

#include "isocket.h"
#include "utils.h"
#include "web_tables.h"

int web_send(std::initializer_list<int> bytes)
{
    std::vector<unsigned char> frame;
    for (int b : bytes)
        frame.push_back(static_cast<unsigned char>(b & 0xFF));
    send_net_frame(frame.data(), static_cast<int>(frame.size()));
    return 1;
}

int web_param_speed(configure *params, const char *name)
{
    entry_t *e = params ? params->getparameter(params, name) : nullptr;
    // An empty value passes the digit test and gives 0, not 5.
    if (e == nullptr || !cgi_all_digits(e->value))
        return 5;
    long long v = 0;
    for (const char *p = e->value; *p; p++) {
        v = v * 10 + (*p - '0');
        // Capping after each digit keeps the next multiplication within long long, and the result
        // within int, however long the text is.
        if (v > 0x7FFFFFFF)
            v = 0x7FFFFFFF;
    }
    return static_cast<int>(v);
}

unsigned web_param_hex(configure *params, const char *name)
{
    entry_t *e = params ? params->getparameter(params, name) : nullptr;
    if (e == nullptr || !cgi_all_hex(e->value))
        return 0;
    return static_cast<unsigned>(strtoull(e->value, nullptr, 16));
}

bool web_param_position(configure *params, const char *name, long long *out)
{
    entry_t *e = params ? params->getparameter(params, name) : nullptr;
    if (e == nullptr) {
        *out = 5;
        return true;
    }
    // Reading stops at the first character that is not a hexadecimal digit, so "12zz" gives 0x12
    // and a text without digits gives 0.
    long long v = strtoll(e->value, nullptr, 16);
    if (v < 0 || v > 0x7FFFFFFF)
        return false;
    *out = v;
    return true;
}
