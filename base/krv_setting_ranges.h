// The one table of the numbers the settings files may store: for each numeric key of a settings
// file, the range its reader (camcored's configuration readers, the web server's port file)
// accepts. Every writer checks a value against it before anything is written: the web CGI's
// saves, the profile import and camcored's settings-sync receiver (through which onvifd's
// updates and camcored's own handlers persist).
#pragma once
#include <cstdint>
#include <string>

struct setting_range {
    static constexpr int64_t NO_OTHER = INT64_MIN;
    const char *file; // device path of the settings file
    const char *key;
    int64_t lo, hi;
    int64_t also = NO_OTHER; // one more value taken outside lo-hi (554 for the RTSP port), or none
};

// The range row of `key` in `file`, or nullptr when the key is no number there.
const setting_range *setting_range_find(const char *file, const char *key);

// "" when `value` may be stored under `key` in `file` (not a numeric key there, or a decimal
// number, '-' allowed, inside its range); otherwise why not ("not a number", "not in 0-100",
// "not 554 or 1025-65535").
std::string setting_range_fault(const char *file, const char *key, const char *value);
