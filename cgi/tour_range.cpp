/*
 * Checks a comma-separated preset list token by token and rebuilds it from the tokens that are not
 * empty, so "1,,3-5," becomes "1,3-5". One bad token discards the whole list.
 */
#include "tour_range.h"

#include <cstring>

namespace {

// One side of a token: digits only, at least one, value 0-254.
bool preset_number(const std::string &s)
{
    if (s.empty() || s.size() > 16)
        return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so v cannot overflow.
        if (v > 254)
            return false;
    }
    return true;
}

bool token_ok(const std::string &t)
{
    size_t dash = t.find('-');
    if (dash == std::string::npos)
        return preset_number(t);
    // Splitting at the first dash refuses "3-5-7", because "5-7" is no number, and "-5", because
    // its left side is empty.
    return preset_number(t.substr(0, dash)) && preset_number(t.substr(dash + 1));
}

} // namespace

std::string parse_tour_range(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        std::string tok(p, comma ? static_cast<size_t>(comma - p) : strlen(p));
        if (!tok.empty()) {
            if (!token_ok(tok))
                return std::string();
            if (!out.empty())
                out += ',';
            out += tok;
        }
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return out;
}
