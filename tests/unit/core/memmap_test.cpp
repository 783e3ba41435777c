/*
 * Checks that memmap hands out pointers into shared, page-aligned mappings of /dev/mem, and that
 * mmapfile and mmapfile_r map ordinary files. The device tests call memmap, compare the process's
 * own map list with the expected file ranges, and read or write the backing file through a
 * separate descriptor to see that both views agree. Mappings are counted, so a test pairs each
 * successful memmap with one memunmap. That bookkeeping outlives a single test, which is why the
 * fixture resets it before and after.
 */
#include "krv_test_root.h"
#include "core/memmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

namespace {
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges; // file offset, length
}

// /dev/mem is a sparse 4 GiB file under the device root; its mappings are read back from
// /proc/self/maps.
class MemmapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memmap_devmem_reset();
        int fd = open(mem().c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The length equals the whole 32-bit address range, so even 0xFFFFFFF0 plus 0x10 bytes
        // lies inside the file. Touching a mapped page beyond the end of a file would raise
        // SIGBUS.
        ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);
        close(fd);
        // The maps list shows resolved paths and mappings() compares them exactly, so a symlink
        // anywhere in the root would otherwise hide every mapping.
        char *real = realpath(mem().c_str(), nullptr);
        ASSERT_TRUE(real);
        mem_real = real;
        free(real);
    }
    void TearDown() override { memmap_devmem_reset(); }
    std::string mem() { return root.path("/dev/mem"); }
    Ranges mappings()
    {
        Ranges r;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long long start, end, off;
            char path[4096] = "";
            // Permissions, device and inode are skipped. An anonymous mapping has no path,
            // converts only three fields and drops out; the width 4095 leaves room for the
            // terminator in path.
            if (sscanf(line.c_str(), "%llx-%llx %*s %llx %*s %*s %4095s", &start, &end, &off, path) == 4 &&
                mem_real == path)
                r.emplace_back(off, end - start);
        }
        return r;
    }
    // Reads through its own descriptor, so it shows what reached the file and not merely what the
    // mapping holds. A short read fails the expectation.
    std::string file_bytes(uint64_t off, size_t n)
    {
        std::string s(n, '\0');
        int fd = open(mem().c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, s.data(), n, (off_t)off), (ssize_t)n);
        close(fd);
        return s;
    }
    std::string syslog() { return krv_read_file(root.path("/sim/syslog.log")); }
    KrvTestRoot root;
    std::string mem_real;
};

TEST_F(MemmapTest, WritesThroughTheMappingReachTheDevice)
{
    auto *p = (char *)memmap(0x201D0000, 0x10000);
    ASSERT_TRUE(p);
    EXPECT_THAT(mappings(), ElementsAre(Pair(0x201D0000u, 0x10000u)));
    memcpy(p + 0x10, "\x12\x34\x56\x78", 4);
    // 0xFFFC plus 4 is 0x10000, so this fills the last four bytes of the request.
    memcpy(p + 0xFFFC, "tail", 4);
    EXPECT_EQ(file_bytes(0x201D0010, 4), "\x12\x34\x56\x78");
    EXPECT_EQ(file_bytes(0x201DFFFC, 4), "tail");
    // The other direction: a write to the file must show up through the existing pointer, which
    // needs a shared mapping.
    int fd = open(mem().c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "back", 4, 0x201D0100), 4);
    close(fd);
    EXPECT_EQ(std::string(p + 0x100, 4), "back");
    EXPECT_EQ(memunmap(p), 0);
    EXPECT_THAT(mappings(), IsEmpty());
}

TEST_F(MemmapTest, MappingCoversTheRequestInWholePages)
{
    // Bases round down and ends round up to 0x1000. For 0x200F0FFC and 8 bytes the end is
    // 0x200F1004, so the pages at 0x200F0000 and 0x200F1000 are both needed, 0x2000 in all.
    const struct {
        uint32_t addr, size;
        uint64_t base, length;
    } cases[] = {
        {0x201D0000, 0x10000, 0x201D0000, 0x10000},
        {0x200F0FFC, 8, 0x200F0000, 0x2000}, // crosses into the next page
        {0x00001000, 1, 0x1000, 0x1000},
        {0x00001FFF, 1, 0x1000, 0x1000},
        {0x00002000, 0x1001, 0x2000, 0x2000},
    };
    for (const auto &c : cases) {
        auto *p = (char *)memmap(c.addr, c.size);
        ASSERT_TRUE(p) << std::hex << c.addr;
        EXPECT_THAT(mappings(), ElementsAre(Pair(c.base, c.length))) << std::hex << c.addr;
        // Filling from the returned pointer proves that it keeps the offset within the page: a
        // pointer to the page base would put the bytes 0xFFC too low in the second case.
        memset(p, 0xA5, c.size);
        EXPECT_EQ(file_bytes(c.addr, c.size), std::string(c.size, '\xA5'));
        EXPECT_EQ(memunmap(p), 0);
    }
}

TEST_F(MemmapTest, RequestInsideAMappingSharesIt)
{
    auto *p = (char *)memmap(0x201D0000, 0x10000);
    ASSERT_TRUE(p);
    auto *q = (char *)memmap(0x201D0400, 4);
    EXPECT_EQ(q, p + 0x400);
    EXPECT_EQ(mappings().size(), 1u);
    EXPECT_EQ(memunmap(p), 0); // one use left: stays mapped
    EXPECT_EQ(mappings().size(), 1u);
    q[0] = 'x';
    EXPECT_EQ(memunmap(q), 0);
    EXPECT_THAT(mappings(), IsEmpty());
    // The last release dropped the mapping, so the same pointer is now unknown.
    EXPECT_EQ(memunmap(p), -1);
}

TEST_F(MemmapTest, OverlapThatLeavesTheMappingGetsItsOwn)
{
    auto *p = (char *)memmap(0x30000, 0x1000);
    // This request ends at 0x31800, past the first mapping's end at 0x31000, so it cannot be
    // shared. Rounded to pages it runs from 0x30000 to 0x32000, overlapping the first in the file
    // but not in memory.
    auto *q = (char *)memmap(0x30800, 0x1000);
    ASSERT_TRUE(p && q);
    EXPECT_THAT(mappings(), UnorderedElementsAre(Pair(0x30000u, 0x1000u), Pair(0x30000u, 0x2000u)));
    EXPECT_EQ(memunmap(q), 0);
    EXPECT_EQ(memunmap(p), 0);
}

TEST_F(MemmapTest, RemovingAnyNodeKeepsTheOthers)
{
    // Each pass releases a different one of the three first, so the first, middle and last entries
    // of the list are all unlinked once.
    for (int first = 0; first < 3; ++first) {
        char *p[3];
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(p[i] = (char *)memmap(0x10000 * (i + 1), 0x100));
        EXPECT_EQ(memunmap(p[first]), 0);
        size_t left = 2;
        EXPECT_EQ(mappings().size(), left);
        for (int i = 0; i < 3; ++i) {
            if (i == first)
                continue;
            // Still in the list: a request inside it is shared, not mapped again.
            EXPECT_EQ(memmap(0x10000 * (i + 1) + 0x10, 4), p[i] + 0x10);
            // The shared request adds no mapping, so the count is 2 at the first survivor and 1 at
            // the second. Each survivor then has two uses and needs two releases.
            EXPECT_EQ(mappings().size(), left--);
            EXPECT_EQ(memunmap(p[i]), 0);
            EXPECT_EQ(memunmap(p[i]), 0);
        }
        EXPECT_THAT(mappings(), IsEmpty()) << first;
    }
}

TEST_F(MemmapTest, PointerOnePastTheEndBelongsToTheMapping)
{
    auto *p = (char *)memmap(0x40000, 0x1000);
    ASSERT_TRUE(p);
    // The upper bound is inclusive: base plus 0x1000 is accepted here, while
    // UnknownPointerIsRefused shows that one byte further is not.
    EXPECT_EQ(memunmap(p + 0x1000), 0);
    EXPECT_THAT(mappings(), IsEmpty());
}

TEST_F(MemmapTest, UnknownPointerIsRefused)
{
    int local = 0;
    EXPECT_EQ(memunmap(&local), -1); // empty list
    auto *p = (char *)memmap(0x40000, 0x1000);
    ASSERT_TRUE(p);
    EXPECT_EQ(memunmap(&local), -1);
    EXPECT_EQ(memunmap(p + 0x1001), -1);
    EXPECT_THAT(syslog(), HasSubstr("memunmap(): address have not been mmaped!"));
    // The refused calls must not have used up the real mapping's count, so its own release still
    // succeeds.
    EXPECT_EQ(memunmap(p), 0);
}

TEST_F(MemmapTest, RequestAtTheTopOfTheAddressSpaceIsNotConfusedWithAnother)
{
    auto *p = (char *)memmap(0x201D0000, 0x10000);
    ASSERT_TRUE(p);
    // The end, 0xFFFFFFF0 plus 0x10, wraps to 0 in 32 bits. Compared that way, the request would
    // start above 0x201D0000 and end below 0x201E0000, and so seem to lie inside the first
    // mapping.
    auto *q = (char *)memmap(0xFFFFFFF0, 0x10);
    ASSERT_TRUE(q);
    EXPECT_THAT(mappings(), UnorderedElementsAre(Pair(0x201D0000u, 0x10000u), Pair(0xFFFFF000u, 0x1000u)));
    memcpy(q, "top!", 4);
    EXPECT_EQ(file_bytes(0xFFFFFFF0, 4), "top!");
    EXPECT_EQ(memunmap(q), 0);
    EXPECT_EQ(memunmap(p), 0);
}

TEST_F(MemmapTest, ZeroSizeAndMissingDevice)
{
    EXPECT_EQ(memmap(0x1000, 0), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("memmap():size can't be zero!"));
    unlink(mem().c_str());
    EXPECT_EQ(memmap(0x1000, 4), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("memmap():open /dev/mem error!"));
}

TEST_F(MemmapTest, MapFileCreatesAndGrowsIt)
{
    // Fixes the mask so the mode check below does not depend on the environment; 022 removes only
    // write permission for group and others.
    umask(022);
    auto *p = (char *)mmapfile("/data/lens_map", 16);
    ASSERT_TRUE(p);
    memcpy(p, "0123456789abcdef", 16);
    // File mappings are released with munmap and the mapped length, not with memunmap.
    ASSERT_EQ(munmap(p, 16), 0);
    EXPECT_EQ(krv_read_file(root.path("/data/lens_map")), "0123456789abcdef");
    struct stat st{};
    ASSERT_EQ(stat(root.path("/data/lens_map").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_THAT(syslog(), HasSubstr("Memory Map OK. Map File: /data/lens_map, length:0X10, addr:0x"));

    // A longer file keeps its length and content.
    krv_write_file(root.path("/data/long"), "abcdefghijklmnopqrstuvwxyz");
    // Only 4 of the 26 bytes are mapped; sizing the file to the request would cut off the rest.
    p = (char *)mmapfile("/data/long", 4);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p, 4), "abcd");
    munmap(p, 4);
    EXPECT_EQ(krv_read_file(root.path("/data/long")), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(MemmapTest, MapFileReadOnly)
{
    krv_write_file(root.path("/data/ro"), "read me");
    auto *p = (const char *)mmapfile_r("/data/ro", 7);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(p, 7), "read me");
    munmap((void *)p, 7);
    EXPECT_THAT(syslog(), HasSubstr("Memory Map OK. Map File: /data/ro, length:0X7, addr:0x"));
}

TEST_F(MemmapTest, MapFileFailures)
{
    EXPECT_EQ(mmapfile(nullptr, 16), nullptr);
    EXPECT_EQ(mmapfile_r(nullptr, 16), nullptr);
    // Error 2 is ENOENT. mmapfile creates a missing file but not its directory, whereas mmapfile_r
    // below does not create the file either.
    EXPECT_EQ(mmapfile("/nodir/x", 16), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("Open file /nodir/x error: 2."));
    EXPECT_EQ(mmapfile_r("/data/absent", 16), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("Open file /data/absent error: 2."));
    krv_write_file(root.path("/data/f"), "x");
    // The file exists, so opening succeeds and it is the mapping that fails: mmap rejects a length
    // of zero.
    EXPECT_EQ(mmapfile_r("/data/f", 0), nullptr);
    EXPECT_THAT(syslog(), HasSubstr("Memory Map Failure. Map File /data/f, length:0x00000000"));
}
