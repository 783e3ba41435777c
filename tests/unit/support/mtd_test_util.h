// Simulated flash partitions for the flash access and upgrade tests: $KRV_ROOT/dev/mtdN
// files with their description, and the journal of erases and writes.
#pragma once
#include "krv_test_root.h"

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

const uint32_t kTestEraseSize = 0x1000;

// A partition of `blocks` erase blocks holding `content` (or random bytes when empty).
inline void make_mtd(const KrvTestRoot &root, int n, uint32_t blocks, const std::string &desc = "type=4\n",
                     const std::string &content = "")
{
    std::string name = "mtd" + std::to_string(n);
    std::string data = content;
    if (data.empty()) {
        std::mt19937 rng(1000 + n);
        data.resize(blocks * kTestEraseSize);
        for (auto &c : data)
            c = (char)(rng() & 0xFF);
    }
    krv_write_file(root.path("/dev/" + name), data);
    std::filesystem::create_directories(root.path("/sim/mtd"));
    krv_write_file(root.path("/sim/mtd/" + name + ".desc"), desc + "erasesize=0x1000\nwritesize=0x200\n");
}

// An image of `size` bytes different from every partition's start content.
inline std::string make_image(size_t size, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::string s(size, 0);
    for (auto &c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

inline std::string block(const std::string &data, uint32_t index)
{
    return data.substr(index * kTestEraseSize, kTestEraseSize);
}

// The number of journal lines with the word ("erase" or "write"), of one device or all.
inline int mtd_ops(const KrvTestRoot &root, const std::string &what, const std::string &dev = "")
{
    std::istringstream in(krv_read_file(root.path("/sim/mtd.log")));
    std::string d, w, rest;
    int n = 0;
    while (in >> d >> w && std::getline(in, rest))
        if (w == what && (dev.empty() || d == dev))
            ++n;
    return n;
}
