// A scratch device root for a fuzz target: a temporary folder with /data and /dev, made the
// process's KRV_ROOT and removed at exit. Returns its path.
#pragma once
#include "krv_path.h"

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
