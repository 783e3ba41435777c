/*
 * Finds, mounts, unmounts, formats and measures the recording storage, a USB disk or an SD card,
 * mostly by running system tools through record_pipe. Mounting tries the matching devices in
 * sorted order at RECORD_STORAGE_DIR until the mount check succeeds. Formatting takes its device
 * from the mount table, so the storage must be mounted first. It runs on a detached thread, so a
 * return of 0 means started, not finished, and the thread does not mount the storage again.
 */
#include "record/krv_disk.h"

#include "record/record_cmd.h"
#include "record/record_space.h"

#include "krv_log.h"
#include "krv_path.h"
#include "storage_statfs.h"

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define LOG_TAG "SDK"

namespace
{

const size_t kMaxCandidates = 32;
const size_t kMaxCandidateLen = 31;

// The disk counts as found when the filtered fdisk output has a non-empty first line. The text
// pointer may be null; otherwise it must have room for DISK_TEXT_SIZE bytes, and it becomes an
// empty string when nothing is found.
int find_disk(const char *dev, const char *grep, char *text)
{
    std::string out;
    record_pipe({"fdisk", "-l", dev}, grep, &out, DISK_TEXT_SIZE - 1);
    std::string line = record_first_line(out);
    if (text)
        snprintf(text, DISK_TEXT_SIZE, "%s", line.c_str());
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", line.c_str());
    return line.empty() ? -1 : 0;
}

// The devices under /dev whose names begin with `stem`, in listing order (so the whole disk
// before its partitions), as device paths.
std::vector<std::string> candidates(const char *stem)
{
    std::vector<std::string> names;
    DIR *d = opendir(krv_path("/dev").c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        // The 5 is the length of "/dev/", so the limit of 31 applies to the full path and leaves
        // 26 characters for the name.
        if (!strncmp(e->d_name, stem, strlen(stem)) && strlen(e->d_name) + 5 <= kMaxCandidateLen)
            names.push_back(std::string("/dev/") + e->d_name);
    }
    closedir(d);
    // readdir promises no order; sorting puts sda before sda1. The cut to 32 comes afterwards, so
    // it drops the last names.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxCandidates)
        names.resize(kMaxCandidates);
    return names;
}

bool storage_mounted(void)
{
    return check_mount_nolog_mp4() == 0;
}

// Success is judged by the mount check, not by the exit status of mount. If sda itself holds no
// file system but sda1 does, the first attempt fails, the mount point is released and sda1 is
// tried next. A df thread that cannot start is only logged, and the result is still 0.
int mount_candidates(const char *stem, bool df_thread)
{
    std::vector<std::string> devs = candidates(stem);
    if (devs.empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "not found sd card dev\n");
        return -1;
    }
    for (const std::string &dev : devs) {
        {
            std::string out;
            record_pipe({"mount", "-t", "vfat", "-o", "rw,errors=continue", dev, RECORD_STORAGE_DIR}, nullptr, &out);
        }
        if (storage_mounted()) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "Mount Success\n");
            if (df_thread) {
                pthread_t t;
                if (pthread_create(&t, nullptr, shell_df_Proc_main, nullptr) != 0)
                    KRV_SYSLOG(LOG_ERR, LOG_TAG, "create shell_df_Proc_main thread failed!\n");
                else
                    pthread_detach(t);
            }
            return 0;
        }
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Mount Failed, Umount /mnt/usb\n");
        int status = 0;
        std::string out;
        if (record_pipe({"umount", RECORD_STORAGE_DIR}, nullptr, &out, 256, &status) != 0 || status != 0)
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "error: system:%s!!!\n", "umount /mnt/usb");
    }
    return -1;
}


void *format_main(void *arg)
{
    const char *grep = (const char *)arg;
    std::string out;
    if (record_pipe({"/bin/mount"}, grep, &out) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen error\n");
        return nullptr;
    }
    std::string line = record_first_line(out);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "##### linebuffer: %s\n", line.c_str());
    // A line such as "/dev/sda1 on /mnt/usb type vfat" gives "/dev/sda1". Without a space the
    // whole line is taken.
    std::string dev = line.substr(0, line.find(' '));
    if (dev.empty())
        return nullptr;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "MOUNTING and then umount\n");
    // The unmount has to come first, since mkfs.vfat refuses a device that is mounted.
    record_pipe({"umount", RECORD_STORAGE_DIR}, nullptr, &out);
    if (record_pipe({"mkfs.vfat", dev}, nullptr, &out) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "fopen error\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return nullptr;
}

// The mount-table line of a mounted device named by `grep`; "" when none.
std::string mounted_line(const char *grep)
{
    std::string out;
    if (record_pipe({"/bin/mount"}, grep, &out) != 0)
        return "";
    return record_first_line(out);
}

int start_format(const char *grep, const char *fail_text)
{
    // Checked before the thread starts so that the caller learns at once that nothing is mounted;
    // format_main then looks the device up again for itself.
    if (mounted_line(grep).empty()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "nothing mounted to format (%s)\n", grep);
        return -1;
    }
    pthread_t t;
    // The thread keeps using this pointer after the function returns, so grep must outlive it;
    // both callers pass string literals.
    if (pthread_create(&t, nullptr, format_main, (void *)grep) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", fail_text);
        return -1;
    }
    pthread_detach(t);
    return 0;
}

} // namespace

int find_disk_string(char *text)
{
    int r = find_disk("/dev/sda", "/dev/sda", text);
    if (r != 0)
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "No disk\n");
    return r;
}

int find_disk_string_sd_card(char *text)
{
    // The text is filled in as for the USB disk, but the result is -1 even when a card was found.
    find_disk("/dev/mmcblk0", "mmcblk0", text);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "warning: RAZE USB not support mmcblk0, so return -1!!!\n");
    return -1;
}

int mount_disk(char *scratch)
{
    (void)scratch;
    return mount_candidates("sda", true);
}

int mount_disk_sd_card(char *scratch)
{
    (void)scratch;
    return mount_candidates("mmcblk0", false);
}

int umount_record_storage(void)
{
    int status = 0;
    std::string out;
    if (record_pipe({"umount", RECORD_STORAGE_DIR}, nullptr, &out, 256, &status) != 0)
        return -1;
    // A zero exit status alone is not enough: the mount check must also report that the storage is
    // gone.
    if (status != 0 || storage_mounted()) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "umount /mnt/usb failed, status %d\n", status);
        return -1;
    }
    return 0;
}

int format_disk(void)
{
    return start_format("/dev/sda", "create disk_format_Proc_main thread failed!");
}

int format_disk_sd(void)
{
    return start_format("/dev/mmcblk", "create disk_sd_format_Proc_main thread failed!");
}

int get_disk_size(uint32_t *total_mib, uint32_t *avail_mib)
{
    struct statfs s;
    if (storage_statfs(RECORD_STORAGE_DIR, &s) != 0)
        return -1;
    // With nothing mounted, statfs describes the file system that holds the empty directory, so
    // the type is tested before the sizes are used.
    if ((unsigned long)s.f_type != STORAGE_VFAT_MAGIC) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Umount\n");
        return -1;
    }
    // The product is formed in 64 bits before the shift to MiB: 2,000,000 blocks of 4096 bytes are
    // 8,192,000,000 bytes, too many for 32 bits, and give 7812.
    uint64_t total = (uint64_t)s.f_blocks * (uint64_t)s.f_bsize >> 20;
    uint64_t avail = (uint64_t)s.f_bavail * (uint64_t)s.f_bsize >> 20;
    if (total_mib)
        *total_mib = (uint32_t)total;
    if (avail_mib)
        *avail_mib = (uint32_t)avail;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "total:%uMB avail:%dMB\n", (unsigned)total, (int)avail);
    return 0;
}

void *shell_df_Proc_main(void *)
{
    // df once after a mount, its output discarded (run directly, no script and no shell).
    std::string out;
    record_pipe({"df"}, nullptr, &out);
    return nullptr;
}
