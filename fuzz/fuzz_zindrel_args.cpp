// zindrel's argument parsers: ranges joined by '~' or '/', and resolutions by name or size.
#include "zindrel_options.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    int a = 0, b = 0;
    parse_range(text.c_str(), '~', &a, &b);
    parse_range(text.c_str(), '/', &a, &b);
    uint32_t w = 0, h = 0;
    parse_resolution(text.c_str(), &w, &h);
    return 0;
}
