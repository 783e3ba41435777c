// A configuration archive's member headers as a USB host may send them: the checks that keep
// absolute names, "..", links, devices and extended headers out of the unpacking.
#include "usb/ucam_tar.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t header[512] = {};
    memcpy(header, data, size < sizeof header ? size : sizeof header);
    char name[256];
    char kind = 0;
    uint64_t length = 0;
    if (ucam_tar_member(header, name, sizeof name, &kind, &length) == 0) {
        if (name[0] == '/' || (kind != 'f' && kind != 'd'))
            __builtin_trap();
        const char *p = name;
        while ((p = strstr(p, "..")) != nullptr) {
            const bool starts = p == name || p[-1] == '/';
            const bool ends = p[2] == 0 || p[2] == '/';
            if (starts && ends)
                __builtin_trap(); // a ".." component got through
            p += 2;
        }
    }
    return 0;
}
