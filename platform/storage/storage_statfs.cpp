/*
 * Answers a file-system query with the host's own figures and, in simulation, replaces the type
 * and block counts with those of a modelled disk. The host call runs first, so a missing folder
 * fails with the host's errno before the model is consulted. The mount table then decides whether
 * a plugged device covers the path, and the files below the host folder are summed as used space.
 * Nothing is cached between queries.
 */
#include "storage_statfs.h"

#include "krv_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

const long kBlock = 4096;

// Bytes the regular files below a folder take, in whole blocks.
unsigned long long used_blocks(const std::string &dir)
{
    unsigned long long blocks = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string p = dir + "/" + e->d_name;
        struct stat s;
        if (lstat(p.c_str(), &s) != 0)
            continue;
        // Sizes round up: 1 or 4096 bytes take one block, 4097 take two, an empty file none.
        // lstat() does not follow links, so a link cannot send the recursion in a circle.
        if (S_ISDIR(s.st_mode))
            blocks += 1 + used_blocks(p);
        else
            blocks += ((unsigned long long)s.st_size + kBlock - 1) / kBlock;
    }
    closedir(d);
    return blocks;
}

// The plugged device mounted last on the mount point, with its type and size; false when none.
bool mounted_device(const std::string &mount_point, std::string *fs, unsigned long long *size_mib)
{
    std::ifstream m(krv_sim_file("mounts"));
    std::string line, found_fs;
    unsigned long long found_size = 0;
    bool found = false;
    // Runs to the end of the table so that a later mount overrides an earlier one.
    while (std::getline(m, line)) {
        std::istringstream in(line);
        std::string dev, mnt, type;
        if (!(in >> dev >> mnt >> type) || mnt != mount_point)
            continue;
        std::ifstream d(krv_path(dev));
        if (!d)
            continue; // pulled
        std::string dev_fs;
        unsigned long long mib = 0;
        d >> dev_fs >> mib;
        found = true;
        found_fs = type;
        found_size = mib;
    }
    if (found) {
        *fs = found_fs;
        *size_mib = found_size;
    }
    return found;
}

} // namespace

int storage_statfs(const char *device_path, struct statfs *st)
{
    if (!device_path || !st) {
        errno = EINVAL;
        return -1;
    }
    std::string host = krv_path(device_path);
    if (statfs(host.c_str(), st) != 0)
        return -1;
    if (!krv_simulation())
        return 0;
    std::string fs;
    unsigned long long mib = 0;
    std::string mnt = device_path;
    // The table is compared as exact text: "/mnt/sd/" must become "/mnt/sd", while "/" itself
    // stays.
    while (mnt.size() > 1 && mnt.back() == '/')
        mnt.pop_back();
    if (!mounted_device(mnt, &fs, &mib))
        return 0; // the host's own file system: never vfat
    unsigned long long blocks = mib * 1024 * 1024 / kBlock;
    unsigned long long used = used_blocks(host);
    // The counts are unsigned, so an overfull folder has to give 0 here instead of wrapping to a
    // huge number.
    unsigned long long avail = used >= blocks ? 0 : blocks - used;
    st->f_type = fs == "vfat" ? STORAGE_VFAT_MAGIC : 0xEF53;
    st->f_bsize = kBlock;
    st->f_blocks = blocks;
    st->f_bfree = avail;
    st->f_bavail = avail;
    return 0;
}
