// File-system figures of the recording storage.
//
// On the product this is statfs(2). In simulation the storage is a disk model under the
// device root: a block device is a file under $KRV_ROOT/dev (sda, sda1, mmcblk0p1...) whose
// first line is "<fs type> <size in MiB>" ("vfat 64"; empty when it holds no file system),
// and $KRV_ROOT/sim/mounts lists what is mounted, one "<device> <mount point> <fs type>" line
// each, kept by the mount, umount and mkfs.vfat stand-ins of tools/sim. A mount point whose
// device is mounted and still plugged reports the device's type and size, with the space the
// files under the mount point take counted as used; any other path reports what the host says
// about the folder (never vfat).
#pragma once
#include <sys/vfs.h>

#define STORAGE_VFAT_MAGIC 0x4D44

// statfs of a device path (mapped): 0, or -1 with errno.
int storage_statfs(const char *device_path, struct statfs *st);
