// The flash partitions /dev/mtdN and the MTD requests the firmware upgrade makes
// (MEMGETINFO, MEMERASE, MEMGETBADBLOCK, MEMGETREGIONCOUNT, MEMGETREGIONINFO, read, write).
//
// On the product these are open(), ioctl(), lseek(), read(), write() and close() on the
// device. In simulation (KRV_ROOT set) a partition is the regular file $KRV_ROOT/dev/mtdN,
// its size the file's size, described by the optional text file $KRV_ROOT/sim/mtd/mtdN.desc
// of "key=value" lines:
//
//   type=4              MTD type (4 NAND, 3 NOR...); default 4
//   erasesize=0x20000   erase-block size; default 128 KiB
//   writesize=0x800     page size; default 2048 (NAND writes must be whole pages)
//   oobsize=64          default 64
//   bad=3,7             erase blocks (by index) the bad-block query reports bad
//   readfault=5:2       the next 2 reads of block 5 after it was written return wrong data
//                       (counted per open descriptor)
//   region=0,0x10000,4  an erase region: offset, erase size, number of blocks (repeatable)
//
// The simulated flash behaves as flash does: an erase fills its blocks with 0xFF and must be
// block-aligned, a write can only clear bits (the stored byte becomes old & new), and on NAND
// erasing or writing a bad block fails with EIO. Every erase and write is appended to
// $KRV_ROOT/sim/mtd.log ("mtdN erase 0x%08x 0x%x", "mtdN write 0x%08x 0x%x") and counted in
// $KRV_ROOT/sim/mtd/mtdN.count ("erases=N" and "writes=N" lines).
#pragma once
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstddef>

// Opens a partition (a mapped device path): a descriptor, or -1 with errno.
int mtd_dev_open(const char *path, int flags);

// MEMGETINFO (struct mtd_info_user *), MEMERASE (struct erase_info_user *), MEMGETBADBLOCK
// (loff_t *: > 0 bad, 0 good), MEMGETREGIONCOUNT (int *), MEMGETREGIONINFO
// (struct region_info_user *, regionindex in). The request's result, or -1 with errno
// (ENOTTY for any other request).
int mtd_dev_ioctl(int fd, unsigned long request, void *arg);

off_t mtd_dev_lseek(int fd, off_t offset, int whence);
ssize_t mtd_dev_read(int fd, void *buf, size_t len);
ssize_t mtd_dev_write(int fd, const void *buf, size_t len);
int mtd_dev_close(int fd);
