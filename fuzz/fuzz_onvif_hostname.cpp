// The host name check of SetHostname: whatever it accepts is a whole unicast IPv4 address or a
// name of letters, digits, "-" and "." only, so nothing else reaches the discovery scopes.
#include "onvif_device_ops.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (!check_hostname(text.c_str()))
        return 0;
    const std::string name = text.c_str();
    if (name.empty() || name.size() >= 256)
        abort();
    for (char c : name)
        if (!(isascii(static_cast<unsigned char>(c)) && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')))
            abort();
    return 0;
}
