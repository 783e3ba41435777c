// Access to the flash partitions "/dev/mtd%d" for the firmware upgrade: partition sizes,
// erasing with NAND bad-block skipping, plain copies between flash and a file or memory,
// and the erase-write that rewrites only the erase blocks that differ and verifies each.
#pragma once
#include <mtd/mtd-user.h>

#include <cstddef>
#include <cstdint>

struct krv_upgrade_param_t;

// Partition information.
uint32_t krv_get_mtd_size(const char *path); // 0 when it cannot be read
int32_t krv_get_mtd_num(void);               // devices 0, 1, ... up to the first missing one
uint32_t krv_get_flash_size(int32_t n);      // size of devices 0 to n - 1; 0 on a failure
int mtd_meminfo(int32_t fd, struct mtd_info_user *info);
int mtd_memerase(int32_t fd, struct erase_info_user *erase);
// MEMGETREGIONCOUNT into *count, then the regions into `regions`, which must have room
// for every region of the device. 0, or the failing request's result.
int32_t mtd_get_regions(int32_t fd, struct region_info_user *regions, int32_t *count);
int32_t mtd_get_file_size(const char *path); // 0 when the file's status cannot be read
// 1 when any of the len bytes differ; 0 when equal, for a null buffer or for len 0.
int32_t mtd_buf_differ(const uint8_t *a, const uint8_t *b, uint32_t len);

// Plain operations on an open partition: 0 for success.
int32_t erase_flash(int32_t fd, uint32_t start, uint32_t len);                      // else 1
int32_t flash_to_file(int32_t fd, uint32_t offset, size_t len, const char *path);   // else 1
int32_t file_to_flash(int32_t fd, uint32_t offset, int32_t len, const char *path,
                      uint32_t file_offset);                                          // else 1
int32_t flash_to_mem(int32_t fd, uint32_t offset, size_t len, uint8_t *dst);        // else -1
int32_t mem_to_flash(int32_t fd, uint32_t offset, uint32_t len, const uint8_t *buf,
                     uint32_t buf_offset); // else -1 or the write's negative result

// Erase-write of len bytes of data from a file or a buffer, from flash offset start on: blocks
// that already hold the data are left alone; written blocks are read back and rewritten up to
// three more times. On NAND a bad block is skipped and its data goes to the next good block,
// so the region grows by one block per bad block. 0 when every byte of the data is on the
// flash and verified; 1 when the file or the device cannot be set up; -1 for any other
// failure, including a partition that ends before the data (too many bad blocks) and a block
// that still reads back wrong after its retries.
int32_t file_to_flash_erase_write(krv_upgrade_param_t *param, int32_t fd, uint32_t start, int32_t len,
                                  const char *path, int32_t file_offset);
int32_t mem_to_flash_erase_write(krv_upgrade_param_t *param, int32_t fd, uint32_t start, uint32_t len,
                                 const uint8_t *buf, uint32_t buf_offset);

// Front-ends: open the partition named by path, run "info", "read", "write", "erase" or
// "erase_write", close it. -1 for any other command word or a device that cannot be opened,
// else the command's result. krv_mtd reads its numbers from texts (decimal, 0x hex, 0 octal).
int32_t krv_mtd(krv_upgrade_param_t *param, const char *cmd, const char *path, const char *offset,
                const char *len, const char *file, const char *file_offset);
int32_t krv_mtd2(krv_upgrade_param_t *param, const char *cmd, const char *path, int32_t offset, uint32_t len,
                 const char *file, int32_t file_offset);
int32_t krv_mtd_mem(krv_upgrade_param_t *param, const char *cmd, const char *path, int32_t offset,
                    uint32_t len, const uint8_t *buf, uint32_t buf_offset);
