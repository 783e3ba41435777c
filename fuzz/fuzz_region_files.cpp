// The country and parameter files as the region and web-language inquiries read them: the
// first byte picks the file, the rest is its content.
#include "control/net_command_device.h"
#include "fuzz_root.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    if (size < 1)
        return 0;
    bool country = data[0] & 1;
    std::string path = root + (country ? "/data/country.conf" : "/data/param.conf");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    if (country) {
        char value[64];
        read_default_country_file("/data/country.conf", value);
    } else {
        char name[65];
        read_default_language_file("/data/param.conf", name);
    }
    return 0;
}
