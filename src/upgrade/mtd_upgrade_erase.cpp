// Erasing and the erase-write of the upgrade: compare each erase block with the new data,
// erase and write only the blocks that differ, read each written block back.
#include "krv_path.h"
#include "upgrade/krv_upgrade.h"
#include "mtd_dev.h"
#include "upgrade/mtd_upgrade.h"
#include "upgrade/mtd_upgrade_trace.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

const int kVerifyRetries = 3; // rewrites of a block that reads back wrong

bool is_nand(const mtd_info_user &info)
{
    return info.type == MTD_NANDFLASH;
}

// > 0 bad, 0 good, < 0 the query failed.
int block_is_bad(int32_t fd, uint64_t addr)
{
    loff_t off = (loff_t)addr;
    return mtd_dev_ioctl(fd, MEMGETBADBLOCK, &off);
}

std::unique_ptr<uint8_t[]> alloc_block(uint32_t size)
{
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

int32_t read_block(int32_t fd, uint32_t addr, uint8_t *dst, uint32_t size)
{
    if (mtd_dev_lseek(fd, addr, SEEK_SET) < 0) {
        MTD_TRACE("lseek error\n\n");
        return -1;
    }
    if (mtd_dev_read(fd, dst, size) != (ssize_t)size) {
        MTD_TRACE("read error\n\n");
        return -1;
    }
    return 0;
}

// Erases and writes one block, then reads it back, up to kVerifyRetries more times until
// it holds the data: 0 verified, 1 still different after the retries, -1 a failed request.
int32_t erase_write_block(int32_t fd, uint32_t addr, uint32_t size, const uint8_t *data, uint8_t *check)
{
    for (int retries = kVerifyRetries;; --retries) {
        erase_info_user erase{addr, size};
        if (mtd_memerase(fd, &erase) != 0) {
            MTD_TRACE("mtd: erase failure at 0x%08llx\n\n", (unsigned long long)addr);
            return -1;
        }
        if (mtd_dev_lseek(fd, addr, SEEK_SET) < 0) {
            MTD_TRACE("lseek error\n\n");
            return -1;
        }
        if (mtd_dev_write(fd, data, size) != (ssize_t)size) {
            MTD_TRACE("write error\n\n");
            return -1;
        }
        if (read_block(fd, addr, check, size) != 0)
            return -1;
        if (!mtd_buf_differ(check, data, size))
            return 0;
        if (retries == 0) {
            MTD_TRACE("error: read flash after write, but the data is not the same\n\n");
            return 1;
        }
    }
}

// Writes one block unless the flash already holds it. `flash` holds the block's current
// contents and is reused for the read-back.
int32_t update_block(int32_t fd, uint32_t addr, uint32_t size, const uint8_t *data, uint8_t *flash)
{
    if (!mtd_buf_differ(flash, data, size))
        return 0;
    return erase_write_block(fd, addr, size, data, flash);
}

// The common outcome of an erase-write: blocks that never read back right mean the image is
// not on the flash.
int32_t erase_write_result(uint32_t skipped, uint32_t unverified)
{
    if (skipped)
        MTD_TRACE("%u bad block(s) skipped, the data went on in the next good blocks\n\n", skipped);
    if (unverified)
        MTD_TRACE("error: %u block(s) differ from the data after writing\n\n", unverified);
    return unverified ? -1 : 0;
}

// A block at addr lies inside the partition; when it does not, the data left does not fit
// (the region was extended past bad blocks up to the partition's end).
bool block_fits(const mtd_info_user &info, uint64_t addr, uint32_t skipped)
{
    if (addr + info.erasesize <= info.size)
        return true;
    MTD_TRACE("error: the partition ends before the data, %u bad block(s) skipped\n\n", skipped);
    return false;
}

// What the bad-block query says for the block at addr: 1 skip it (bad on NAND), 0 write
// it, -1 the query failed.
int32_t check_bad_block(int32_t fd, const mtd_info_user &info, uint64_t addr)
{
    int bad = block_is_bad(fd, addr);
    if (bad < 0) {
        MTD_TRACE("MEMGETBADBLOCK error\n");
        return -1;
    }
    if (bad == 0)
        return 0;
    MTD_TRACE("mtd: not erasing bad block at 0x%08llx\n\n", (unsigned long long)addr);
    if (!is_nand(info))
        return 0;
    MTD_TRACE("continue\n\n");
    return 1;
}

void advance_progress(krv_upgrade_param_t *param, uint32_t erasesize)
{
    if (param)
        param->cur_offset += (int32_t)erasesize;
}

} // namespace

int32_t erase_flash(int32_t fd, uint32_t start, uint32_t len)
{
    mtd_info_user info{};
    if (mtd_meminfo(fd, &info) != 0) {
        MTD_TRACE("get MEMGETINFO failed!\n\n");
        return 1;
    }
    const uint64_t end = (uint64_t)start + len;
    for (uint64_t addr = start; addr < end; addr += info.erasesize) {
        int32_t skip = check_bad_block(fd, info, addr);
        if (skip < 0)
            return 1;
        if (skip > 0)
            continue;
        erase_info_user erase{(uint32_t)addr, info.erasesize};
        if (mtd_memerase(fd, &erase) != 0) {
            MTD_TRACE("mtd: erase failure at 0x%08llx\n\n", (unsigned long long)addr);
            return 1;
        }
    }
    return 0;
}

// On NAND the data meant for a bad block goes to the next good block and the region grows by
// one block for each bad block skipped, as flash tools write; only when the partition ends
// before the data does the write fail.
int32_t file_to_flash_erase_write(krv_upgrade_param_t *param, int32_t fd, uint32_t start, int32_t len,
                                  const char *path, int32_t file_offset)
{
    if (!path || len == 0) {
        MTD_TRACE("filename error\n\n");
        return -1;
    }
    FILE *fp = fopen(krv_cpath(path), "rb");
    if (!fp) {
        perror("fopen()");
        return 1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file(fp, fclose);
    if (fseek(fp, file_offset, SEEK_SET) != 0) {
        perror("fseek()");
        return 1;
    }
    mtd_info_user info{};
    if (mtd_meminfo(fd, &info) != 0) {
        MTD_TRACE("get MEMGETINFO failed!\n\n");
        return 1;
    }
    const uint32_t es = info.erasesize;
    auto flash = alloc_block(es);
    auto data = alloc_block(es);
    if (!flash || !data) {
        MTD_TRACE("malloc error\n\n");
        return -1;
    }
    uint32_t skipped = 0, unverified = 0;
    uint64_t addr = start;
    for (uint64_t done = 0; done < (uint32_t)len; addr += es) {
        if (!block_fits(info, addr, skipped))
            return -1;
        int32_t skip = check_bad_block(fd, info, addr);
        if (skip < 0)
            return -1;
        if (skip > 0) {
            ++skipped;
            continue;
        }
        advance_progress(param, es);
        if (read_block(fd, (uint32_t)addr, flash.get(), es) != 0)
            return -1;
        if (fread(data.get(), 1, es, fp) != es) {
            MTD_TRACE("fread error\n\n");
            return -1;
        }
        int32_t r = update_block(fd, (uint32_t)addr, es, data.get(), flash.get());
        if (r < 0)
            return -1;
        unverified += (uint32_t)r;
        done += es;
    }
    return erase_write_result(skipped, unverified);
}

// Bad blocks on NAND are skipped as in the file variant: the data goes on in the next good
// block and the region grows up to the partition's end. A region that ends inside a block
// writes only the region's bytes; the rest of that block keeps its contents.
int32_t mem_to_flash_erase_write(krv_upgrade_param_t *param, int32_t fd, uint32_t start, uint32_t len,
                                 const uint8_t *buf, uint32_t buf_offset)
{
    if (!buf || len == 0) {
        MTD_TRACE("buf error\n\n");
        return -1;
    }
    mtd_info_user info{};
    if (mtd_meminfo(fd, &info) != 0) {
        MTD_TRACE("get MEMGETINFO failed!\n\n");
        return 1;
    }
    const uint32_t es = info.erasesize;
    auto flash = alloc_block(es);
    auto data = alloc_block(es); // the block as it must be: new data, old tail
    if (!flash || !data) {
        MTD_TRACE("malloc error\n\n");
        return -1;
    }
    uint32_t skipped = 0, unverified = 0;
    uint64_t addr = start;
    for (uint64_t done = 0; done < len; addr += es, done += es) {
        if (!block_fits(info, addr, skipped))
            return -1;
        int32_t skip;
        while ((skip = check_bad_block(fd, info, addr)) > 0) {
            ++skipped;
            addr += es;
            if (!block_fits(info, addr, skipped))
                return -1;
        }
        if (skip < 0)
            return -1;
        advance_progress(param, es);
        const uint8_t *src = buf + buf_offset + done;
        const uint32_t n = len - done < es ? (uint32_t)(len - done) : es;
        if (read_block(fd, (uint32_t)addr, flash.get(), es) != 0)
            return -1;
        memcpy(data.get(), flash.get(), es);
        memcpy(data.get(), src, n);
        int32_t r = update_block(fd, (uint32_t)addr, es, data.get(), flash.get());
        if (r < 0)
            return -1;
        unverified += (uint32_t)r;
    }
    return erase_write_result(skipped, unverified);
}
