// The tail of an installed upgrade package: the version between its last "<" and ">", from
// /home/upgrade.pkg and from a buffer of exactly the input's bytes.
#include "fuzz_root.h"
#include "ptz/visca_system.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_make_root(), std::filesystem::create_directories(krv_path("/home")), true);
    (void)ready;
    std::unique_ptr<char[]> tail(new char[size ? size : 1]);
    memcpy(tail.get(), data, size);
    int major = 0, minor = 0;
    parse_package_version(tail.get(), (int)size, &major, &minor);
    FILE *f = fopen(krv_path("/home/upgrade.pkg").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    read_package_version(&major, &minor);
    return 0;
}
