// Partition information and the command front-ends of the flash access module.
#include "upgrade/mtd_upgrade.h"

#include "krv_log.h"
#include "krv_path.h"
#include "mtd_dev.h"
#include "upgrade/mtd_upgrade_trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns command words and partition names into calls on the flash devices. The two front-ends look
// up the word first, then open the partition, pass its descriptor to the copy, erase or
// erase-write routine and close it again before returning that routine's result. The size queries
// open and close partitions on their own, so no descriptor or other state outlives a call.
// krv_get_flash_size adds up what krv_get_mtd_size reports and is meant to get the device count
// that krv_get_mtd_num finds by probing.
const int kMaxMtdDevices = 255;
// The size queries open with these flags too, so a partition that refuses opening for writing has
// no size and ends the device count.
const int kMtdOpenFlags = O_RDWR | O_DSYNC;

// Device numbers stay below 255, so the name fits the 12 bytes.
void mtd_dev_name(char (&name)[12], uint8_t n)
{
    // The longest name, "/dev/mtd254", takes 11 characters and the closing NUL.
    snprintf(name, sizeof name, "/dev/mtd%d", (int)n);
}

enum mtd_cmd_t { MTD_CMD_INFO, MTD_CMD_READ, MTD_CMD_WRITE, MTD_CMD_ERASE, MTD_CMD_ERASE_WRITE, MTD_CMD_NONE };

const struct {
    const char *word;
    mtd_cmd_t cmd;
} kMtdCommands[] = {
    {"info", MTD_CMD_INFO},   {"read", MTD_CMD_READ},
    {"write", MTD_CMD_WRITE}, {"erase", MTD_CMD_ERASE},
    {"erase_write", MTD_CMD_ERASE_WRITE},
};

mtd_cmd_t mtd_cmd_lookup(const char *word)
{
    // Whole words are compared, so "erase" cannot match "erase_write" whatever the table order; a
    // null word matches nothing.
    for (const auto &c : kMtdCommands)
        if (word && strcmp(word, c.word) == 0)
            return c.cmd;
    return MTD_CMD_NONE;
}

int32_t front_open(const char *path)
{
    int32_t fd = path ? mtd_dev_open(krv_cpath(path), kMtdOpenFlags) : -1;
    if (fd < 0)
        DBG_ERR("krv_mtd, open %s fail\n", path ? path : "(null)");
    return fd;
}

void front_close(int32_t fd, const char *path)
{
    if (mtd_dev_close(fd) != 0)
        DBG_ERR("close %s fail\n", path);
}

uint32_t text_number(const char *text)
{
    // Base 0 lets the prefix choose: "0x20000" gives 131072 and "010" gives 8. A text without a
    // leading number gives 0, just like a null one.
    return text ? (uint32_t)strtoul(text, nullptr, 0) : 0;
}

} // namespace

int mtd_meminfo(int32_t fd, struct mtd_info_user *info)
{
    return mtd_dev_ioctl(fd, MEMGETINFO, info);
}

int mtd_memerase(int32_t fd, struct erase_info_user *erase)
{
    return mtd_dev_ioctl(fd, MEMERASE, erase);
}

int32_t mtd_get_regions(int32_t fd, struct region_info_user *regions, int32_t *count)
{
    int r = mtd_dev_ioctl(fd, MEMGETREGIONCOUNT, count);
    if (r != 0)
        return r;
    for (int32_t i = 0; i < *count; ++i) {
        // The index is the input of the request: the driver reads it to know which region to
        // describe.
        regions[i].regionindex = (uint32_t)i;
        r = mtd_dev_ioctl(fd, MEMGETREGIONINFO, &regions[i]);
        if (r != 0)
            return r;
    }
    return 0;
}

int32_t mtd_get_file_size(const char *path)
{
    struct stat st{};
    // A failure looks the same as an empty file; upgrade_image refuses both, since its check
    // rejects size 0.
    if (!path || stat(krv_cpath(path), &st) != 0)
        return 0;
    return (int32_t)st.st_size;
}

int32_t mtd_buf_differ(const uint8_t *a, const uint8_t *b, uint32_t len)
{
    if (!a || !b || len == 0)
        return 0;
    return memcmp(a, b, len) != 0 ? 1 : 0;
}

uint32_t krv_get_mtd_size(const char *path)
{
    int32_t fd = path ? mtd_dev_open(krv_cpath(path), kMtdOpenFlags) : -1;
    if (fd < 0) {
        MTD_TRACE("krv_mtd, open %s fail\n\n", path ? path : "(null)");
        return 0;
    }
    mtd_info_user info{};
    if (mtd_meminfo(fd, &info) != 0) {
        perror("MEMGETINFO");
        mtd_dev_close(fd);
        return 0;
    }
    // A failed close is only traced, because the size has already been read. krv_get_mtd_num is
    // stricter and stops counting there.
    if (mtd_dev_close(fd) != 0)
        MTD_TRACE("close %s fail\n\n", path);
    return info.size;
}

int32_t krv_get_mtd_num(void)
{
    int32_t n = 0;
    // Counting stops at the first gap: with devices 0, 1 and 3 present the result is 2.
    for (; n < kMaxMtdDevices; ++n) {
        char name[12];
        mtd_dev_name(name, (uint8_t)n);
        int32_t fd = mtd_dev_open(krv_cpath(name), kMtdOpenFlags);
        if (fd < 0)
            break;
        if (mtd_dev_close(fd) != 0) {
            MTD_TRACE("close %s fail\n\n", name);
            break;
        }
    }
    return n;
}

uint32_t krv_get_flash_size(int32_t n)
{
    uint32_t total = 0;
    if (n > kMaxMtdDevices)
        n = kMaxMtdDevices; // no device beyond has a name
    for (int32_t i = 0; i < n; ++i) {
        char name[12];
        mtd_dev_name(name, (uint8_t)i);
        uint32_t size = krv_get_mtd_size(name);
        // One unreadable device voids the whole sum instead of giving a partial one, so the
        // upgrade's size check refuses any image that has bytes to write.
        if (size == 0) {
            MTD_TRACE("get %s size error!\n\n", name);
            return 0;
        }
        total += size;
    }
    return total;
}

int32_t krv_mtd(krv_upgrade_param_t *param, const char *cmd, const char *path, const char *offset,
                const char *len, const char *file, const char *file_offset)
{
    // An offset of 0x80000000 or more turns negative here, but krv_mtd2 casts it back to the same
    // unsigned value.
    return krv_mtd2(param, cmd, path, (int32_t)text_number(offset), text_number(len), file,
                    (int32_t)text_number(file_offset));
}

int32_t krv_mtd2(krv_upgrade_param_t *param, const char *cmd, const char *path, int32_t offset, uint32_t len,
                 const char *file, int32_t file_offset)
{
    mtd_cmd_t c = mtd_cmd_lookup(cmd);
    // Checked before the open, so an unknown word never touches the device.
    if (c == MTD_CMD_NONE)
        return -1;
    int32_t fd = front_open(path);
    if (fd < 0)
        return -1;
    int32_t r = 0;
    switch (c) {
    case MTD_CMD_READ:
        r = flash_to_file(fd, (uint32_t)offset, len, file);
        break;
    case MTD_CMD_WRITE:
        r = file_to_flash(fd, (uint32_t)offset, (int32_t)len, file, (uint32_t)file_offset);
        break;
    case MTD_CMD_ERASE:
        r = erase_flash(fd, (uint32_t)offset, len);
        break;
    case MTD_CMD_ERASE_WRITE:
        // Only this command receives param; the others ignore it.
        r = file_to_flash_erase_write(param, fd, (uint32_t)offset, (int32_t)len, file, file_offset);
        break;
    default:
        break;
    }
    // A failed close is logged but leaves the command's result unchanged.
    front_close(fd, path);
    return r;
}

int32_t krv_mtd_mem(krv_upgrade_param_t *param, const char *cmd, const char *path, int32_t offset,
                    uint32_t len, const uint8_t *buf, uint32_t buf_offset)
{
    mtd_cmd_t c = mtd_cmd_lookup(cmd);
    if (c == MTD_CMD_NONE)
        return -1;
    int32_t fd = front_open(path);
    if (fd < 0)
        return -1;
    int32_t r = 0;
    switch (c) {
    case MTD_CMD_READ:
        // A null buffer is passed on as null, not as null plus an offset, so that flash_to_mem can
        // still detect it. The cast drops const because this command fills the caller's buffer.
        r = flash_to_mem(fd, (uint32_t)offset, len, buf ? (uint8_t *)buf + buf_offset : nullptr);
        break;
    case MTD_CMD_WRITE:
        r = mem_to_flash(fd, (uint32_t)offset, len, buf, buf_offset);
        break;
    case MTD_CMD_ERASE:
        r = erase_flash(fd, (uint32_t)offset, len);
        break;
    case MTD_CMD_ERASE_WRITE:
        // Buffer and offset travel separately here, so the callee can test the buffer before
        // adding to it.
        r = mem_to_flash_erase_write(param, fd, (uint32_t)offset, len, buf, buf_offset);
        break;
    default:
        break;
    }
    front_close(fd, path);
    return r;
}
