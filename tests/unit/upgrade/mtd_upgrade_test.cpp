/*
 * Runs the flash copy, erase-write and front-end functions against simulated MTD partitions that
 * live below a test root. make_mtd builds a partition from a block count, a description (type=4
 * behaves as NAND, type=3 as NOR, with optional bad blocks, read faults and regions) and its first
 * contents. The functions then work on a descriptor from open_mtd or on a device name. Outcomes
 * are read from the partition's bytes, from the erase and write journal /sim/mtd.log and from the
 * trace log. The journal and param.cur_offset add up over calls, so a test that counts again in
 * the same root deletes the journal first.
 */
#include "core/dbgout.h"
#include "upgrade/krv_upgrade.h"
#include "mtd_dev.h"
#include "mtd_test_util.h"
#include "upgrade/mtd_upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The journal and trace texts below spell this size out as 0x1000, so block 1 starts at 0x00001000
// and block 2 at 0x00002000. Those literals have to change together with the constant.
const uint32_t kEs = kTestEraseSize;

// gtest builds a new fixture object for each test, so partitions, logs and param do not carry over
// from one test to the next.
class MtdUpgrade : public ::testing::Test {
protected:
    // root exists for both resets: members are built before SetUp and destroyed after TearDown,
    // and the trace log lies below root.
    void SetUp() override { traceout_reset(); }
    void TearDown() override { traceout_reset(); }
    int open_mtd(int n)
    {
        // mtd_dev_open gets the path already mapped below root, while the functions that take a
        // file or device name get the plain "/dev/..." form. EXPECT is used because a gtest ASSERT
        // cannot return from a function that has a value to return.
        int fd = mtd_dev_open(root.path("/dev/mtd" + std::to_string(n)).c_str(), O_RDWR | O_DSYNC);
        EXPECT_GE(fd, 0);
        return fd;
    }
    std::string part(int n) { return krv_read_file(root.path("/dev/mtd" + std::to_string(n))); }
    std::string trace() { return krv_read_file(root.path("/dev/krv.log")); }
    std::string image_file(const std::string &data)
    {
        // The file is written below root, but the returned name is the unmapped one that the
        // upgrade functions expect.
        krv_write_file(root.path("/dev/upgrade.img"), data);
        return "/dev/upgrade.img";
    }
    KrvTestRoot root;
    krv_upgrade_param_t param;
};

TEST_F(MtdUpgrade, DeviceCountStopsAtTheFirstMissingNumber)
{
    // Devices 0, 1, 2 and 4 get 2, 3, 4 and 6 blocks. Number 3 is left out, so the count ends at 3
    // and device 4 is not reached.
    for (int n : {0, 1, 2, 4})
        make_mtd(root, n, 2 + n);
    EXPECT_EQ(krv_get_mtd_num(), 3);
    EXPECT_EQ(krv_get_mtd_size("/dev/mtd2"), 4 * kEs);
    // The argument is a number of devices to add up, here 0 to 2 with 9 blocks together. Asking
    // for 4 includes the missing mtd3, and the whole sum becomes 0 instead of a partial total.
    EXPECT_EQ(krv_get_flash_size(3), (2 + 3 + 4) * kEs);
    EXPECT_EQ(krv_get_mtd_size("/dev/mtd3"), 0u);
    EXPECT_EQ(krv_get_flash_size(4), 0u);
    EXPECT_THAT(trace(), HasSubstr("krv_mtd, open /dev/mtd3 fail\n\n"));
    EXPECT_THAT(trace(), HasSubstr("get /dev/mtd3 size error!\n\n"));
    EXPECT_THAT(trace(), HasSubstr("src/mtd_upgrade +"));
}

TEST_F(MtdUpgrade, EraseSkipsBadBlocksOnlyOnNand)
{
    // The same bad block 1 is described once on NAND (type=4), where it must keep its old bytes,
    // and once on NOR (type=3), where it is erased like its neighbours. The erase returns 0 in
    // both cases, so a skipped block is not an error.
    struct {
        const char *desc;
        bool bad_erased;
    } cases[] = {{"type=4\nbad=1\n", false}, {"type=3\nbad=1\n", true}};
    for (const auto &c : cases) {
        make_mtd(root, 0, 3, c.desc, std::string(3 * kEs, 'a'));
        int fd = open_mtd(0);
        EXPECT_EQ(erase_flash(fd, 0, 3 * kEs), 0);
        mtd_dev_close(fd);
        std::string mid = c.bad_erased ? std::string(kEs, '\xff') : std::string(kEs, 'a');
        EXPECT_EQ(part(0), std::string(kEs, '\xff') + mid + std::string(kEs, '\xff')) << c.desc;
    }
    EXPECT_THAT(trace(), HasSubstr("mtd: not erasing bad block at 0x00001000\n\n"));
}

TEST_F(MtdUpgrade, EraseWriteOfTheSameImageTouchesNothing)
{
    make_mtd(root, 0, 4);
    std::string img = make_image(4 * kEs);
    std::string file = image_file(img);
    int fd = open_mtd(0);
    ASSERT_EQ(file_to_flash_erase_write(&param, fd, 0, (int32_t)img.size(), file.c_str(), 0), 0);
    EXPECT_EQ(part(0), img);
    // Each of the four blocks differs from the image at first, which gives one erase and one write
    // per block.
    EXPECT_EQ(mtd_ops(root, "erase"), 4);
    EXPECT_EQ(mtd_ops(root, "write"), 4);
    EXPECT_EQ(param.cur_offset, (int32_t)(4 * kEs));

    // Deleting the journal sets the counts back to zero, so the checks below see only the two
    // repeated passes.
    unlink(root.path("/sim/mtd.log").c_str());
    ASSERT_EQ(file_to_flash_erase_write(&param, fd, 0, (int32_t)img.size(), file.c_str(), 0), 0);
    ASSERT_EQ(mem_to_flash_erase_write(&param, fd, 0, (uint32_t)img.size(), (const uint8_t *)img.data(), 0), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(mtd_ops(root, "erase"), 0);
    EXPECT_EQ(mtd_ops(root, "write"), 0);
    // cur_offset also advances over blocks that needed no write, and it is not reset between
    // calls: three passes of 4 blocks give 12.
    EXPECT_EQ(param.cur_offset, (int32_t)(12 * kEs));
}

TEST_F(MtdUpgrade, OnlyChangedBlocksAreRewritten)
{
    std::string img = make_image(4 * kEs);
    std::string old = img;
    // Flips one bit at 0x2011, inside block 2. The journal must then hold exactly one erase and
    // one write, both for the whole block at 0x2000.
    old[2 * kEs + 17] ^= 0x40;
    make_mtd(root, 0, 4, "type=4\n", old);
    int fd = open_mtd(0);
    EXPECT_EQ(mem_to_flash_erase_write(&param, fd, 0, (uint32_t)img.size(), (const uint8_t *)img.data(), 0), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(part(0), img);
    EXPECT_EQ(krv_read_file(root.path("/sim/mtd.log")), "mtd0 erase 0x00002000 0x1000\nmtd0 write 0x00002000 0x1000\n");
}

// A NAND bad block in the middle: the file's data moves on to the next good block and its
// last block no longer fits the region; the buffer's data of that block is dropped. Either
// way the image is not whole on the flash, which is a failure.
TEST_F(MtdUpgrade, NandBadBlockShiftsFileDataAndDropsBufferData)
{
    std::string img = make_image(4 * kEs);
    std::string file = image_file(img);

    make_mtd(root, 0, 4, "type=4\nbad=1\n", std::string(4 * kEs, 'o'));
    int fd = open_mtd(0);
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, (int32_t)img.size(), file.c_str(), 0), -1);
    mtd_dev_close(fd);
    EXPECT_EQ(part(0), block(img, 0) + std::string(kEs, 'o') + block(img, 1) + block(img, 2));
    // Progress counts the image data stored, not the flash passed over: blocks 0, 1 and 2 of the
    // image make 3, and neither the bad block nor the image's unplaced last block is added.
    EXPECT_EQ(param.cur_offset, (int32_t)(3 * kEs));

    make_mtd(root, 1, 4, "type=4\nbad=1\n", std::string(4 * kEs, 'o'));
    fd = open_mtd(1);
    EXPECT_EQ(mem_to_flash_erase_write(&param, fd, 0, (uint32_t)img.size(), (const uint8_t *)img.data(), 0), -1);
    mtd_dev_close(fd);
    // The memory variant shifts its data past the bad block the same way.
    EXPECT_EQ(part(1), block(img, 0) + std::string(kEs, 'o') + block(img, 1) + block(img, 2));
    EXPECT_THAT(trace(), HasSubstr("continue\n\n"));
    EXPECT_THAT(trace(), HasSubstr("error: the partition ends before the data, 1 bad block(s) skipped\n\n"));
}

// Bad blocks inside the data's region are skipped and the region grows into the partition's
// free blocks, from a file and from memory; the write succeeds while the partition has room.
TEST_F(MtdUpgrade, NandBadBlocksAreSkippedWhileThePartitionHasRoom)
{
    // A three-block image goes into a six-block partition. With bad=2,3,4 and start 1, image block
    // 0 lands in flash block 1, block 1 in flash block 5, and block 2 has no place left, hence -1.
    // With bad=5 and start 2 the data ends at block 4, so the bad block is never met.
    std::string img = make_image(3 * kEs);
    struct {
        const char *bad;         // the bad blocks of a 6-block partition
        uint32_t start_block;    // where the data begins
        std::string layout;      // 'o' an untouched block, '0'..'2' the image's blocks
        int32_t result;
    } const cases[] = {
        {"", 0, "012ooo", 0},
        {"bad=1\n", 0, "0o12oo", 0},
        {"bad=0,2\n", 0, "o0o12o", 0},
        {"bad=2,3,4\n", 1, "o0ooo1", -1}, // the partition ends after one more block
        {"bad=5\n", 2, "oo012o", 0},
    };
    for (bool from_file : {true, false}) {
        for (const auto &c : cases) {
            // Rebuilt for each case, as the blocks written by the case before would otherwise
            // spoil the 'o' pattern.
            make_mtd(root, 0, 6, std::string("type=4\n") + c.bad, std::string(6 * kEs, 'o'));
            int fd = open_mtd(0);
            uint32_t start = c.start_block * kEs;
            int32_t r = from_file ? file_to_flash_erase_write(&param, fd, start, (int32_t)img.size(),
                                                              image_file(img).c_str(), 0)
                                  : mem_to_flash_erase_write(&param, fd, start, (uint32_t)img.size(),
                                                             (const uint8_t *)img.data(), 0);
            mtd_dev_close(fd);
            EXPECT_EQ(r, c.result) << c.bad << (from_file ? " file" : " memory");
            std::string want;
            // Expands the layout to real bytes, one character per flash block: '1' minus '0' picks
            // image block 1, and 'o' gives a block of the old filling.
            for (char b : c.layout)
                want += b == 'o' ? std::string(kEs, 'o') : block(img, (uint32_t)(b - '0'));
            // Compared as a bool, so a mismatch prints the case label and not two strings of 24
            // KiB each.
            EXPECT_TRUE(part(0) == want) << c.bad << (from_file ? " file" : " memory");
        }
    }
}

TEST_F(MtdUpgrade, NorBlockReportedBadIsWrittenLikeAnyOther)
{
    std::string img = make_image(3 * kEs);
    make_mtd(root, 0, 3, "type=3\nbad=1\n");
    int fd = open_mtd(0);
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, (int32_t)img.size(), image_file(img).c_str(), 0), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(part(0), img);
    // "continue" is what the trace shows when a bad block is skipped, so its absence proves that
    // the bad mark was not acted on for NOR.
    EXPECT_THAT(trace(), Not(HasSubstr("continue")));
}

TEST_F(MtdUpgrade, PartialLastBlock)
{
    // The last block holds only 100 image bytes. The file variant fails on it after two good
    // blocks, while the memory variant keeps the other 3996 bytes of that flash block as they
    // were.
    std::string img = make_image(2 * kEs + 100);
    make_mtd(root, 0, 3, "type=4\n", std::string(3 * kEs, 'o'));
    int fd = open_mtd(0);
    // From a file: every whole block is written, then the short read fails.
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, (int32_t)img.size(), image_file(img).c_str(), 0), -1);
    EXPECT_THAT(trace(), HasSubstr("fread error\n\n"));
    EXPECT_EQ(part(0), img.substr(0, 2 * kEs) + std::string(kEs, 'o'));
    // From memory: only the region's bytes of the last block change.
    EXPECT_EQ(mem_to_flash_erase_write(&param, fd, 0, (uint32_t)img.size(), (const uint8_t *)img.data(), 0), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(part(0), img + std::string(kEs - 100, 'o'));
}

TEST_F(MtdUpgrade, ReadBackMismatchIsRetriedThenFails)
{
    // With 2 wrong reads, block 0 succeeds on its third try: 3 erases, plus 1 for block 1, give 4.
    // With 10 it gives up after the fourth try, which makes 5, and the call still returns -1
    // although block 1 went well.
    std::string img = make_image(2 * kEs);
    struct {
        int wrong_reads;
        int32_t result;
        int erases;
    } cases[] = {{2, 0, 4}, {10, -1, 5}};
    for (const auto &c : cases) {
        make_mtd(root, 0, 2, "type=4\nreadfault=0:" + std::to_string(c.wrong_reads) + "\n");
        unlink(root.path("/sim/mtd.log").c_str());
        int fd = open_mtd(0);
        EXPECT_EQ(mem_to_flash_erase_write(&param, fd, 0, (uint32_t)img.size(), (const uint8_t *)img.data(), 0),
                  c.result);
        mtd_dev_close(fd);
        EXPECT_EQ(mtd_ops(root, "erase"), c.erases) << c.wrong_reads; // block 0 up to 4 times, block 1 once
        EXPECT_EQ(block(part(0), 1), block(img, 1)) << "the next block is still written";
    }
    EXPECT_THAT(trace(), HasSubstr("error: read flash after write, but the data is not the same\n\n"));
}

TEST_F(MtdUpgrade, EraseWriteArgumentErrors)
{
    make_mtd(root, 0, 1);
    int fd = open_mtd(0);
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, 0, "/dev/upgrade.img", 0), -1);
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, 10, nullptr, 0), -1);
    // A file that cannot be opened gives 1, not -1, so a caller that tests only for negative
    // results would take this for success.
    EXPECT_EQ(file_to_flash_erase_write(&param, fd, 0, 10, "/dev/missing", 0), 1);
    EXPECT_EQ(mem_to_flash_erase_write(&param, fd, 0, 10, nullptr, 0), -1);
    mtd_dev_close(fd);
    EXPECT_THAT(trace(), HasSubstr("filename error\n\n"));
    EXPECT_THAT(trace(), HasSubstr("buf error\n\n"));
}

TEST_F(MtdUpgrade, PlainCopiesRoundTrip)
{
    make_mtd(root, 0, 4, "type=3\n", std::string(4 * kEs, '\xff'));
    // 0x1800 bytes are one and a half blocks, so these copies need no length in whole blocks. The
    // 8 bytes of 'h' are a header that the source offset 8 skips.
    std::string img = make_image(0x1800);
    image_file(std::string(8, 'h') + img);
    int fd = open_mtd(0);
    EXPECT_EQ(file_to_flash(fd, kEs, (int32_t)img.size(), "/dev/upgrade.img", 8), 0);
    EXPECT_EQ(flash_to_file(fd, kEs, img.size(), "/dev/back.img"), 0);
    EXPECT_EQ(krv_read_file(root.path("/dev/back.img")), img);
    // The image is read in 4 bytes past the buffer's start, and the same 4 is then passed to
    // mem_to_flash as the source offset.
    std::string mem(img.size() + 4, 0);
    EXPECT_EQ(flash_to_mem(fd, kEs, img.size(), (uint8_t *)mem.data() + 4), 0);
    EXPECT_EQ(mem.substr(4), img);
    EXPECT_EQ(erase_flash(fd, 0, 4 * kEs), 0);
    EXPECT_EQ(mem_to_flash(fd, 0, (uint32_t)img.size(), (const uint8_t *)mem.data(), 4), 0);
    EXPECT_EQ(mem_to_flash(fd, 0, 0, (const uint8_t *)mem.data(), 0), -1);
    // Only one of the two requested blocks exists behind block 3 of a 4-block partition. The short
    // read is reported as 1.
    EXPECT_EQ(flash_to_file(fd, 3 * kEs, 2 * kEs, "/dev/past_end.img"), 1); // a short read
    mtd_dev_close(fd);
    EXPECT_EQ(part(0).substr(0, img.size()), img);
}

TEST_F(MtdUpgrade, FrontEnds)
{
    make_mtd(root, 0, 2, "type=3\n", std::string(2 * kEs, '\xff'));
    std::string img = make_image(kEs);
    image_file(img);
    testing::internal::CaptureStderr();
    EXPECT_EQ(krv_mtd(&param, "dump", "/dev/mtd0", "0", "0", nullptr, "0"), -1);
    EXPECT_EQ(krv_mtd2(&param, "info", "/dev/mtd9", 0, 0, nullptr, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("/dev/mtd0")));
    EXPECT_THAT(err, HasSubstr("krv_mtd, open /dev/mtd9 fail\n"));
    EXPECT_EQ(krv_mtd(&param, "info", "/dev/mtd0", "0", "0", nullptr, "0"), 0);
    // The numbers arrive as text and the prefix decides the base: 0x1000, 4096 and, below, 010000
    // all mean one block.
    EXPECT_EQ(krv_mtd(&param, "write", "/dev/mtd0", "0x1000", "4096", "/dev/upgrade.img", "0"), 0);
    EXPECT_EQ(part(0).substr(kEs), img);
    EXPECT_EQ(krv_mtd(&param, "read", "/dev/mtd0", "0x1000", "010000", "/dev/back.img", "0"), 0);
    EXPECT_EQ(krv_read_file(root.path("/dev/back.img")), img); // 010000 octal is 4096
    EXPECT_EQ(krv_mtd2(&param, "erase", "/dev/mtd0", 0, 2 * kEs, nullptr, 0), 0);
    EXPECT_EQ(krv_mtd_mem(&param, "erase_write", "/dev/mtd0", (int32_t)kEs, kEs, (const uint8_t *)img.data(), 0), 0);
    std::string back(kEs, 0);
    // The buffer parameter is const, yet "read" stores the flash contents through it, so the
    // memory passed must be writable, as back is.
    EXPECT_EQ(krv_mtd_mem(&param, "read", "/dev/mtd0", (int32_t)kEs, kEs, (const uint8_t *)back.data(), 0), 0);
    EXPECT_EQ(back, img);
    // A failed erase-write is not reported as done.
    EXPECT_EQ(krv_mtd(&param, "erase_write", "/dev/mtd0", "0", "100", "/dev/upgrade.img", "4000"), -1);
}

TEST_F(MtdUpgrade, RegionsAndSmallHelpers)
{
    make_mtd(root, 0, 4, "type=3\nregion=0,0x1000,2\nregion=0x2000,0x1000,2\n");
    int fd = open_mtd(0);
    // The call has no argument for the array's capacity and count only comes back as a result, so
    // the array must have room for each region of the device, two here.
    region_info_user regions[2]{};
    int32_t count = 0;
    EXPECT_EQ(mtd_get_regions(fd, regions, &count), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(regions[1].offset, 0x2000u);
    EXPECT_EQ(regions[1].regionindex, 1u);
    const uint8_t a[] = {1, 2}, b[] = {1, 3};
    EXPECT_EQ(mtd_buf_differ(a, b, 2), 1);
    EXPECT_EQ(mtd_buf_differ(a, b, 1), 0);
    // A null buffer or a zero length counts as "no difference". Callers that need to tell a
    // missing buffer from an equal one must check for it themselves.
    EXPECT_EQ(mtd_buf_differ(a, nullptr, 2), 0);
    EXPECT_EQ(mtd_buf_differ(a, b, 0), 0);
    EXPECT_EQ(mtd_get_file_size("/dev/mtd0"), (int32_t)(4 * kEs));
    EXPECT_EQ(mtd_get_file_size("/dev/none"), 0);
}

} // namespace
