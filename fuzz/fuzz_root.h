// A scratch device root for a fuzz target: a temporary folder with /data and /dev, made the
// process's KRV_ROOT and removed at exit. Returns its path.
#pragma once
#include "krv_path.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string &fuzz_root_path()
{
    static std::string root;
    return root;
}

inline void fuzz_remove_root()
{
    std::error_code ec;
    std::filesystem::remove_all(fuzz_root_path(), ec);
}

inline std::string fuzz_make_root()
{
    char tmpl[] = "/tmp/krvfuzz.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        abort();
    std::filesystem::create_directories(std::string(dir) + "/data");
    std::filesystem::create_directories(std::string(dir) + "/dev");
    fuzz_root_path() = dir;
    atexit(fuzz_remove_root);
    setenv("KRV_ROOT", dir, 1);
    krv_path_reset();
    return dir;
}

// The lens block the autofocus program keeps (zoom 100, focus 0x123 of 4860), for targets whose
// code reads the lens position.
inline void fuzz_write_lens_block(const std::string &root)
{
    const uint16_t block[8] = {100, 0x123, 4860, 0x3FFF, 0, 0, 0, 4860};
    FILE *f = fopen((root + "/dev/sm_af_zoom_focus_value").c_str(), "wb");
    if (!f || fwrite(block, sizeof block, 1, f) != 1)
        abort();
    fclose(f);
}
