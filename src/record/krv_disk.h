// The removable recording storage: a USB disk (/dev/sda...) or an SD card (/dev/mmcblk0...),
// vfat, mounted on /mnt/usb. Device tests, mount, unmount, format and size.
#pragma once
#include <cstdint>

#define DISK_TEXT_SIZE 256

// 0 when a USB disk is present (the first line fdisk prints for it goes to `text`), else -1.
int find_disk_string(char *text);
// Always -1: the SD card is never reported present (its first fdisk line still goes to text).
int find_disk_string_sd_card(char *text);
// Mounts the first candidate device that mounts as vfat: 0 mounted, -1 none did.
int mount_disk(char *scratch);
int mount_disk_sd_card(char *scratch);
// Unmounts /mnt/usb: 0 when it is no longer mounted, -1 when umount could not be run or failed.
int umount_record_storage(void);
// Start the detached format thread of the mounted USB disk / SD card: 0 started; -1 when no
// such device is mounted (nothing to format) or the thread could not start.
int format_disk(void);
int format_disk_sd(void);
// Total and available MiB of /mnt/usb: 0, or -1 (not vfat, statfs failed).
int get_disk_size(uint32_t *total_mib, uint32_t *avail_mib);
void *shell_df_Proc_main(void *arg);
