#!/usr/bin/python3
"""Stand-ins for the storage tools of the simulated camera: fdisk, mount, umount, mkfs.vfat
and df, chosen by the name the program is run under (storage_mount.sh answers the mount-table
listing itself and hands mounting over here).

The disk model lives under the device root ($KRV_ROOT):
- a block device is a file under $KRV_ROOT/dev (sda, sda1, mmcblk0, mmcblk0p1...) that a test
  creates to plug it and removes to pull it; its first line is "<fs type> <size in MiB>"
  ("vfat 64"), empty when the device holds no file system;
- $KRV_ROOT/sim/mounts lists what is mounted, one "<device> <mount point> <fs type>" line each;
  a mount whose device was pulled no longer shows;
- the recordings are real files in $KRV_ROOT/mnt/usb, the one storage folder of the model;
- $KRV_ROOT/sim/storage_busy present makes umount fail as with a busy mount point.
Arguments arrive mapped under the root (the camera maps device paths); output names device
paths as the camera sees them.
"""
import os
import sys

ROOT = os.environ.get("KRV_ROOT", "")
MOUNTS = os.path.join(ROOT, "sim", "mounts")


def dev_path(arg):
    """The device path of a mapped argument."""
    if ROOT and arg.startswith(ROOT + "/"):
        return arg[len(ROOT):]
    return arg


def host(path):
    return ROOT + path


def device_info(dev):
    """(fs type, size MiB) of a plugged device, None when it is not plugged."""
    try:
        with open(host(dev)) as f:
            words = f.readline().split()
    except OSError:
        return None
    fs = words[0] if words else ""
    size = int(words[1]) if len(words) > 1 and words[1].isdigit() else 64
    return fs, size


def read_mounts():
    try:
        with open(MOUNTS) as f:
            return [l.split() for l in f if len(l.split()) >= 3]
    except OSError:
        return []


def write_mounts(rows):
    os.makedirs(os.path.dirname(MOUNTS), exist_ok=True)
    with open(MOUNTS + ".tmp", "w") as f:
        for r in rows:
            f.write(" ".join(r[:3]) + "\n")
    os.replace(MOUNTS + ".tmp", MOUNTS)


def live_mounts():
    return [r for r in read_mounts() if device_info(r[0]) is not None]


def fdisk(args):
    devs = [dev_path(a) for a in args if not a.startswith("-")]
    if not devs:
        return 1
    dev = devs[0]
    info = device_info(dev)
    if info is None:
        sys.stderr.write("fdisk: cannot open %s: No such file or directory\n" % dev)
        return 1
    size = info[1]
    print("Disk %s: %d MiB, %d bytes, %d sectors" % (dev, size, size << 20, (size << 20) // 512))
    print("Units: sectors of 1 * 512 = 512 bytes")
    print()
    parts = sorted(n for n in os.listdir(os.path.dirname(host(dev)))
                   if n != os.path.basename(dev) and n.startswith(os.path.basename(dev)))
    if parts:
        print("Device     Boot Start      End  Sectors  Size Id Type")
        for p in parts:
            pinfo = device_info(os.path.dirname(dev) + "/" + p)
            psize = pinfo[1] if pinfo else size
            print("%s        2048 %8d %8d %4dM  c W95 FAT32 (LBA)" % (
                os.path.dirname(dev) + "/" + p, (psize << 11) + 2047, psize << 11, psize))
    return 0


def mount(args):
    if not args:
        for dev, mnt, fs in (r[:3] for r in live_mounts()):
            print("%s on %s type %s (rw,relatime)" % (dev, mnt, fs))
        return 0
    fstype, pos, i = None, [], 0
    while i < len(args):
        if args[i] == "-t" and i + 1 < len(args):
            fstype = args[i + 1]
            i += 2
        elif args[i] == "-o" and i + 1 < len(args):
            i += 2
        else:
            pos.append(args[i])
            i += 1
    if len(pos) != 2:
        sys.stderr.write("mount: bad usage\n")
        return 1
    dev, mnt = dev_path(pos[0]), dev_path(pos[1])
    info = device_info(dev)
    if info is None:
        sys.stderr.write("mount: %s: special device %s does not exist.\n" % (mnt, dev))
        return 32
    if not info[0] or (fstype and info[0] != fstype):
        sys.stderr.write("mount: %s: wrong fs type, bad option, bad superblock on %s.\n" % (mnt, dev))
        return 32
    if not os.path.isdir(host(mnt)):
        sys.stderr.write("mount: %s: mount point does not exist.\n" % mnt)
        return 32
    rows = read_mounts()
    rows.append([dev, mnt, info[0]])
    write_mounts(rows)
    return 0


def umount(args):
    targets = [dev_path(a) for a in args if not a.startswith("-")]
    if not targets:
        return 1
    target = targets[0]
    rows = read_mounts()
    hits = [i for i, r in enumerate(rows) if r[1] == target or r[0] == target]
    live = [i for i in hits if device_info(rows[i][0]) is not None]
    if not hits:
        sys.stderr.write("umount: %s: not mounted.\n" % target)
        return 32
    if live and os.path.exists(os.path.join(ROOT, "sim", "storage_busy")):
        sys.stderr.write("umount: %s: target is busy.\n" % target)
        return 32
    del rows[hits[-1]]
    write_mounts(rows)
    return 0


def mkfs_vfat(args):
    devs = [dev_path(a) for a in args if not a.startswith("-")]
    if not devs:
        return 1
    dev = devs[0]
    info = device_info(dev)
    if info is None:
        sys.stderr.write("mkfs.vfat: unable to open %s: No such file or directory\n" % dev)
        return 1
    if any(r[0] == dev for r in live_mounts()):
        sys.stderr.write("mkfs.vfat: %s contains a mounted filesystem.\n" % dev)
        return 1
    with open(host(dev), "w") as f:
        f.write("vfat %d\n" % info[1])
    # One storage folder in the model: a new file system holds no files.
    store = host("/mnt/usb")
    if os.path.isdir(store):
        for n in os.listdir(store):
            p = os.path.join(store, n)
            if os.path.isfile(p) or os.path.islink(p):
                os.remove(p)
    print("mkfs.fat 4.2 (2021-01-31)")
    return 0


def df(args):
    print("Filesystem     1K-blocks  Used Available Use% Mounted on")
    for dev, mnt, fs in (r[:3] for r in live_mounts()):
        info = device_info(dev)
        print("%-14s %9d %5d %9d   0%% %s" % (dev, info[1] * 1024, 0, info[1] * 1024, mnt))
    return 0


def main():
    name = os.environ.get("STORAGE_SIM_TOOL") or os.path.basename(sys.argv[0])
    tools = {"fdisk": fdisk, "mount": mount, "umount": umount, "mkfs.vfat": mkfs_vfat, "df": df}
    tool = tools.get(name)
    if tool is None:
        sys.stderr.write("storage_sim: run as one of %s\n" % ", ".join(sorted(tools)))
        return 2
    return tool(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
