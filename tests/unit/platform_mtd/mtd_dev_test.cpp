/*
 * Runs the simulated MTD flash device against files in a temporary device root. Each test writes a
 * partition's contents and a description of its type, block sizes and faults, then opens it and
 * works through the mtd_dev calls. Results are checked in three places: the return value with
 * errno, the partition file itself, and the log and counters that the simulation keeps under /sim.
 */
#include "krv_test_root.h"
#include "mtd_dev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

const uint32_t kEs = 0x1000; // a small erase block keeps the files small
const uint32_t kWs = 0x200;

// The partition and its description must both be written by make() before open_dev() is called.
// The lines in `desc` come first and each needs its own newline, because the erase and write sizes
// are appended directly after them.
class MtdDev : public ::testing::Test {
protected:
    // A partition of `blocks` erase blocks holding `fill`, with extra description lines.
    void make(const std::string &name, uint32_t blocks, char fill, const std::string &desc = "type=4\n")
    {
        krv_write_file(root.path("/dev/" + name), std::string(blocks * kEs, fill));
        std::filesystem::create_directories(root.path("/sim/mtd"));
        krv_write_file(root.path("/sim/mtd/" + name + ".desc"),
                       desc + "erasesize=0x1000\nwritesize=0x200\n");
    }
    int open_dev(const std::string &name) { return mtd_dev_open(root.path("/dev/" + name).c_str(), O_RDWR | O_DSYNC); }
    std::string content(const std::string &name) { return krv_read_file(root.path("/dev/" + name)); }
    KrvTestRoot root;
};

TEST_F(MtdDev, InfoDescribesThePartition)
{
    make("mtd0", 4, 'a', "type=3\noobsize=16\n");
    int fd = open_dev("mtd0");
    ASSERT_GE(fd, 0);
    mtd_info_user info{};
    ASSERT_EQ(mtd_dev_ioctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(info.size, 4 * kEs);
    EXPECT_EQ(info.erasesize, kEs);
    EXPECT_EQ(info.writesize, kWs);
    EXPECT_EQ(info.oobsize, 16u);
    // The capability flags follow from the type: type=3 is NOR in the Linux MTD interface, and
    // type=4, the default of make(), is NAND.
    EXPECT_EQ(info.flags, (uint32_t)MTD_CAP_NORFLASH);
    EXPECT_EQ(mtd_dev_ioctl(fd, MEMLOCK, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(mtd_dev_close(fd), 0);
}

TEST_F(MtdDev, OnlyFilesUnderTheRootOpen)
{
    EXPECT_EQ(mtd_dev_open("/dev/null", O_RDWR), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(open_dev("mtd9"), -1);
}

TEST_F(MtdDev, EraseFillsBlocksAndMustBeAligned)
{
    make("mtd0", 4, 'a');
    int fd = open_dev("mtd0");
    // The length is a whole block but the start is half a block in, so the start alone causes the
    // refusal.
    erase_info_user bad_align{kEs / 2, kEs};
    EXPECT_EQ(mtd_dev_ioctl(fd, MEMERASE, &bad_align), -1);
    EXPECT_EQ(errno, EINVAL);
    // Starting at block 3 of 4, two blocks would end at 0x5000, past the partition's 0x4000.
    erase_info_user past_end{3 * kEs, 2 * kEs};
    EXPECT_EQ(mtd_dev_ioctl(fd, MEMERASE, &past_end), -1);
    erase_info_user e{kEs, 2 * kEs};
    ASSERT_EQ(mtd_dev_ioctl(fd, MEMERASE, &e), 0);
    mtd_dev_close(fd);
    EXPECT_EQ(content("mtd0"), std::string(kEs, 'a') + std::string(2 * kEs, '\xff') + std::string(kEs, 'a'));
    // One request over two blocks is logged and counted as two erases, and the two refused
    // requests leave no entry.
    EXPECT_EQ(krv_read_file(root.path("/sim/mtd.log")), "mtd0 erase 0x00001000 0x1000\nmtd0 erase 0x00002000 0x1000\n");
    EXPECT_EQ(krv_read_file(root.path("/sim/mtd/mtd0.count")), "erases=2\nwrites=0\n");
}

// Programming flash can turn a 1 into a 0 but not back, so a second write is ANDed with what is
// stored: 0x0f & 0xf1 = 0x01.
TEST_F(MtdDev, WritesOnlyClearBitsAndNandNeedsWholePages)
{
    make("mtd0", 2, '\xff');
    int fd = open_dev("mtd0");
    std::string page(kWs, '\x0f');
    ASSERT_EQ(mtd_dev_write(fd, page.data(), page.size()), (ssize_t)kWs);
    EXPECT_EQ(mtd_dev_lseek(fd, 0, SEEK_CUR), (off_t)kWs);
    mtd_dev_lseek(fd, 0, SEEK_SET);
    std::string again(kWs, '\xf1');
    ASSERT_EQ(mtd_dev_write(fd, again.data(), again.size()), (ssize_t)kWs);
    // Ten bytes are not a multiple of the 0x200 write size, which NAND insists on.
    EXPECT_EQ(mtd_dev_write(fd, again.data(), 10), -1);
    EXPECT_EQ(errno, EINVAL);
    // Just one page is left from here, so the two-page write does not fit; the count of two writes
    // below shows that refused ones are not counted.
    mtd_dev_lseek(fd, 2 * kEs - kWs, SEEK_SET);
    std::string two(2 * kWs, 0);
    EXPECT_EQ(mtd_dev_write(fd, two.data(), two.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    mtd_dev_close(fd);
    EXPECT_EQ(content("mtd0").substr(0, kWs), std::string(kWs, '\x01'));
    EXPECT_EQ(krv_read_file(root.path("/sim/mtd/mtd0.count")), "erases=0\nwrites=2\n");
}

TEST_F(MtdDev, BadBlocksAreReportedAndRefusedOnNand)
{
    // `bad=2` names a block by index, so offsets 0x2000 to 0x2fff are bad, and an offset in the
    // middle of the block, such as 0x2005, is reported too.
    make("mtd0", 4, 'a', "type=4\nbad=2\n");
    make("mtd1", 4, 'a', "type=3\nbad=2\n");
    int nand = open_dev("mtd0");
    int nor = open_dev("mtd1");
    for (loff_t off : {(loff_t)0, (loff_t)(2 * kEs), (loff_t)(2 * kEs + 5)}) {
        int want = off >= (loff_t)(2 * kEs) ? 1 : 0;
        EXPECT_EQ(mtd_dev_ioctl(nand, MEMGETBADBLOCK, &off), want) << off;
        EXPECT_EQ(mtd_dev_ioctl(nor, MEMGETBADBLOCK, &off), want) << off;
    }
    loff_t beyond = 4 * kEs;
    EXPECT_EQ(mtd_dev_ioctl(nand, MEMGETBADBLOCK, &beyond), -1);
    erase_info_user e{2 * kEs, kEs};
    EXPECT_EQ(mtd_dev_ioctl(nand, MEMERASE, &e), -1);
    EXPECT_EQ(errno, EIO);
    // NOR reports the same block as bad yet still erases it; only the NAND device answers EIO.
    EXPECT_EQ(mtd_dev_ioctl(nor, MEMERASE, &e), 0);
    std::string page(kWs, 0);
    mtd_dev_lseek(nand, 2 * kEs, SEEK_SET);
    EXPECT_EQ(mtd_dev_write(nand, page.data(), page.size()), -1);
    EXPECT_EQ(errno, EIO);
    mtd_dev_close(nand);
    mtd_dev_close(nor);
}

// In `readfault=1:2` the first number is the block and the second how many reads of it return
// wrong data once it has been written.
TEST_F(MtdDev, ReadFaultHitsOnlyReadsAfterAWrite)
{
    make("mtd0", 2, '\xff', "type=4\nreadfault=1:2\n");
    int fd = open_dev("mtd0");
    // This read covers block 1 before any write, so it must come back right and must not use up
    // one of the two faults.
    std::string buf(2 * kEs, 0);
    ASSERT_EQ(mtd_dev_read(fd, buf.data(), buf.size()), (ssize_t)buf.size());
    EXPECT_EQ(buf, std::string(2 * kEs, '\xff')); // not written yet: reads right
    std::string page(kWs, 'x');
    mtd_dev_lseek(fd, kEs, SEEK_SET);
    mtd_dev_write(fd, page.data(), page.size());
    for (int i = 0; i < 3; ++i) {
        std::string b(kWs, 0);
        mtd_dev_lseek(fd, kEs, SEEK_SET);
        ASSERT_EQ(mtd_dev_read(fd, b.data(), b.size()), (ssize_t)kWs);
        // Reads 0 and 1 differ from the page and read 2 matches, so code that verifies and retries
        // can succeed on its third attempt.
        EXPECT_EQ(b == page, i == 2) << i;
    }
    mtd_dev_close(fd);
    EXPECT_EQ(content("mtd0").substr(kEs, kWs), page); // the stored data is right
}

TEST_F(MtdDev, RegionsComeFromTheDescription)
{
    // Each region is offset, erase size, block count: two blocks of 0x1000 and then one of 0x2000
    // fill the 0x4000 bytes exactly. Without such lines, as for mtd1, the count is 0.
    make("mtd0", 4, 'a', "type=3\nregion=0,0x1000,2\nregion=0x2000,0x2000,1\n");
    make("mtd1", 1, 'a');
    int fd = open_dev("mtd0");
    int count = -1;
    ASSERT_EQ(mtd_dev_ioctl(fd, MEMGETREGIONCOUNT, &count), 0);
    EXPECT_EQ(count, 2);
    region_info_user r{};
    r.regionindex = 1;
    ASSERT_EQ(mtd_dev_ioctl(fd, MEMGETREGIONINFO, &r), 0);
    EXPECT_EQ(r.offset, 0x2000u);
    EXPECT_EQ(r.erasesize, 0x2000u);
    EXPECT_EQ(r.numblocks, 1u);
    r.regionindex = 2;
    EXPECT_EQ(mtd_dev_ioctl(fd, MEMGETREGIONINFO, &r), -1);
    mtd_dev_close(fd);
    fd = open_dev("mtd1");
    ASSERT_EQ(mtd_dev_ioctl(fd, MEMGETREGIONCOUNT, &count), 0);
    EXPECT_EQ(count, 0);
    mtd_dev_close(fd);
}

} // namespace
