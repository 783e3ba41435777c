// The numbers the page saves may store: for each numeric key of a settings file, the range its
// reader (camcored's configuration readers, the web server's port file) accepts.
#pragma once
#include <cstdint>
#include <string>

struct setting_range {
    const char *file; // device path of the settings file
    const char *key;
    int64_t lo, hi;
    int64_t also = -1; // one more value taken outside lo-hi, or -1
};

// The range row of `key` in `file`, or nullptr when the key is no number there.
const setting_range *setting_range_find(const char *file, const char *key);

// "" when `value` may be stored under `key` in `file` (not a numeric key there, or a decimal
// number, '-' allowed, inside its range); otherwise why not ("not a number", "not in 0-100",
// "not 554 or 1025-65535").
std::string setting_range_fault(const char *file, const char *key, const char *value);
