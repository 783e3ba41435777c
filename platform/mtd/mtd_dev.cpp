/*
 * Sends each flash call either to the real system call or, in simulation, to a model that keeps
 * its data in a regular file. Opening loads the partition's description into a record stored under
 * the descriptor, and the simulated read, write, ioctl and close look it up there, so they need a
 * descriptor that came from mtd_dev_open. The file position stays in the kernel, which is why
 * seeking needs no model. One mutex guards the table and is held throughout each of those four
 * operations, logging included.
 */
#include "mtd_dev.h"

#include "krv_path.h"
#include "krv_sim_node.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One open simulated partition.
struct sim_part {
    std::string name; // "mtd0"
    uint8_t type = MTD_NANDFLASH;
    uint32_t erasesize = 0x20000;
    uint32_t writesize = 0x800;
    uint32_t oobsize = 64;
    uint32_t size = 0;
    std::set<uint32_t> bad;                 // bad erase blocks
    std::map<uint32_t, int> readfault;      // block -> wrong reads left once it was written
    std::set<uint32_t> written;             // blocks written through this descriptor
    std::vector<region_info_user> regions;
};

std::mutex g_sim_mutex;
std::map<int, sim_part> g_sim_parts;

uint32_t parse_u32(const std::string &s)
{
    // Base 0 takes the base from the prefix: 0x20000 is hexadecimal, 131072 decimal, and a leading
    // 0 means octal. Text without a number gives 0.
    return (uint32_t)strtoul(s.c_str(), nullptr, 0);
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, sep))
        if (!item.empty())
            out.push_back(item);
    return out;
}

void apply_desc_line(sim_part &p, const std::string &key, const std::string &value)
{
    if (key == "type") {
        p.type = (uint8_t)parse_u32(value);
    } else if (key == "erasesize") {
        p.erasesize = parse_u32(value);
    } else if (key == "writesize") {
        p.writesize = parse_u32(value);
    } else if (key == "oobsize") {
        p.oobsize = parse_u32(value);
    } else if (key == "bad") {
        for (const auto &b : split(value, ','))
            p.bad.insert(parse_u32(b));
    } else if (key == "readfault") {
        auto f = split(value, ':');
        if (f.size() == 2)
            p.readfault[parse_u32(f[0])] = (int)parse_u32(f[1]);
    } else if (key == "region") {
        auto f = split(value, ',');
        if (f.size() == 3) {
            region_info_user r{};
            r.offset = parse_u32(f[0]);
            r.erasesize = parse_u32(f[1]);
            r.numblocks = parse_u32(f[2]);
            // The index is the order of the region lines, which is also the position
            // MEMGETREGIONINFO looks up.
            r.regionindex = (uint32_t)p.regions.size();
            p.regions.push_back(r);
        }
    }
}

bool load_desc(sim_part &p)
{
    std::ifstream in(krv_sim_file("mtd/" + p.name + ".desc"));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        apply_desc_line(p, line.substr(0, eq), line.substr(eq + 1));
    }
    // A missing description leaves the defaults in force. The sizes are divisors later, so zero is
    // refused, and a block must hold whole pages: 0x20000 / 0x800 = 64.
    return p.erasesize > 0 && p.writesize > 0 && p.erasesize % p.writesize == 0;
}

void bump_counter(const sim_part &p, const char *what)
{
    std::string file = krv_sim_file("mtd/" + p.name + ".count");
    unsigned erases = 0, writes = 0;
    if (FILE *f = fopen(file.c_str(), "r")) {
        // A missing or malformed counter file restarts both counts at zero.
        if (fscanf(f, "erases=%u\nwrites=%u", &erases, &writes) != 2)
            erases = writes = 0;
        fclose(f);
    }
    if (strcmp(what, "erase") == 0)
        ++erases;
    else
        ++writes;
    if (FILE *f = fopen(file.c_str(), "w")) {
        fprintf(f, "erases=%u\nwrites=%u\n", erases, writes);
        fclose(f);
    }
}

void sim_record(const sim_part &p, const char *what, uint32_t offset, uint32_t len)
{
    if (FILE *f = fopen(krv_sim_file("mtd.log").c_str(), "a")) {
        fprintf(f, "%s %s 0x%08x 0x%x\n", p.name.c_str(), what, offset, len);
        fclose(f);
    }
    bump_counter(p, what);
}

bool is_nand(const sim_part &p)
{
    return p.type == MTD_NANDFLASH || p.type == MTD_MLCNANDFLASH;
}

// NAND refuses to erase or program a block marked bad.
bool touches_bad_nand_block(const sim_part &p, uint64_t start, uint64_t len)
{
    // An empty range touches no block, and without this test start + len - 1 would wrap at start
    // 0.
    if (!is_nand(p) || len == 0)
        return false;
    // The last byte picks the last block, not the end offset: start 0x20000 with length 0x20000
    // ends at byte 0x3FFFF, so only block 1 is checked.
    for (uint64_t b = start / p.erasesize; b <= (start + len - 1) / p.erasesize; ++b)
        if (p.bad.count((uint32_t)b))
            return true;
    return false;
}

// The caller must hold g_sim_mutex for as long as it uses the returned pointer, because a close
// removes the entry.
sim_part *find_part(int fd)
{
    auto it = g_sim_parts.find(fd);
    if (it == g_sim_parts.end()) {
        errno = EBADF;
        return nullptr;
    }
    return &it->second;
}

// The device node of the simulation must be a regular file under the device root, so a
// test can never reach a real flash device.
int sim_open(const char *path, int flags)
{
    int fd = sim_node_open(path, flags);
    if (fd < 0)
        return -1;
    std::string p = path;
    struct stat st{};
    sim_part part;
    part.name = p.substr(p.rfind('/') + 1);
    if (fstat(fd, &st) != 0 || !load_desc(part)) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    part.size = (uint32_t)st.st_size;
    mkdir(krv_sim_file("mtd").c_str(), 0755); // for the counters; usually there already
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // Assignment replaces any record left under a descriptor number that the system has reused.
    g_sim_parts[fd] = part;
    return fd;
}

int sim_erase(int fd, sim_part &p, const erase_info_user *e)
{
    // The sum is made in 64 bits: 0xFFFE0000 + 0x20000 would wrap to 0 in 32 bits and pass the
    // size check.
    if (e->length == 0 || e->start % p.erasesize || e->length % p.erasesize ||
        (uint64_t)e->start + e->length > p.size) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> ff(p.erasesize, 0xFF);
    for (uint32_t addr = e->start; addr - e->start < e->length; addr += p.erasesize) {
        // Blocks are checked one by one, so those ahead of a bad block are already erased and
        // logged when the call fails.
        if (touches_bad_nand_block(p, addr, p.erasesize)) {
            errno = EIO;
            return -1;
        }
        if (pwrite(fd, ff.data(), ff.size(), addr) != (ssize_t)ff.size())
            return -1;
        sim_record(p, "erase", addr, p.erasesize);
    }
    return 0;
}

int sim_ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_part *p = find_part(fd);
    if (!p)
        return -1;
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case MEMGETINFO: {
        auto *info = static_cast<mtd_info_user *>(arg);
        memset(info, 0, sizeof *info);
        info->type = p->type;
        info->flags = is_nand(*p) ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
        info->size = p->size;
        info->erasesize = p->erasesize;
        info->writesize = p->writesize;
        info->oobsize = p->oobsize;
        return 0;
    }
    case MEMERASE:
        return sim_erase(fd, *p, static_cast<const erase_info_user *>(arg));
    case MEMGETBADBLOCK: {
        loff_t off = *static_cast<const loff_t *>(arg);
        if (off < 0 || off >= (loff_t)p->size) {
            errno = EINVAL;
            return -1;
        }
        // An offset anywhere inside a block answers for the whole block: 0x7FFFF / 0x20000 = 3.
        return p->bad.count((uint32_t)(off / p->erasesize)) ? 1 : 0;
    }
    case MEMGETREGIONCOUNT:
        *static_cast<int *>(arg) = (int)p->regions.size();
        return 0;
    case MEMGETREGIONINFO: {
        auto *r = static_cast<region_info_user *>(arg);
        if (r->regionindex >= p->regions.size()) {
            errno = EINVAL;
            return -1;
        }
        *r = p->regions[r->regionindex];
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

ssize_t sim_read(int fd, void *buf, size_t len)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_part *p = find_part(fd);
    if (!p)
        return -1;
    // The position must be taken before read() moves it, since it tells which blocks the data came
    // from.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    ssize_t n = read(fd, buf, len);
    if (n <= 0 || pos < 0)
        return n;
    uint8_t *bytes = static_cast<uint8_t *>(buf);
    uint64_t end = (uint64_t)pos + (uint64_t)n;
    for (uint64_t b = (uint64_t)pos / p->erasesize; b * p->erasesize < end; ++b) {
        auto f = p->readfault.find((uint32_t)b);
        // A fault stays dormant until its block has been written through this descriptor, so reads
        // before that return the stored data.
        if (f == p->readfault.end() || f->second <= 0 || !p->written.count((uint32_t)b))
            continue;
        // Only the first byte of the block within this read is flipped. A read of 0x1000 bytes at
        // 0x9F800 meets block 5 at 0xA0000, so index 0x800 changes. The file itself is untouched,
        // and reads are right again once the count runs out.
        uint64_t first = b * p->erasesize > (uint64_t)pos ? b * p->erasesize : (uint64_t)pos;
        bytes[first - (uint64_t)pos] ^= 0xFF;
        --f->second;
    }
    return n;
}

ssize_t sim_write(int fd, const void *buf, size_t len)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    sim_part *p = find_part(fd);
    if (!p)
        return -1;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return -1;
    if (len == 0)
        return 0;
    // A write past the end is refused whole, never shortened.
    if ((uint64_t)pos + len > p->size) {
        errno = ENOSPC;
        return -1;
    }
    if (is_nand(*p) && ((uint64_t)pos % p->writesize || len % p->writesize)) {
        errno = EINVAL;
        return -1;
    }
    if (touches_bad_nand_block(*p, (uint64_t)pos, len)) {
        errno = EIO;
        return -1;
    }
    // Programming flash only clears bits: what is not erased first keeps its zeros.
    std::vector<uint8_t> cells(len);
    if (pread(fd, cells.data(), len, pos) != (ssize_t)len)
        return -1;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    // Old 0xF0 and new 0x3C leave 0x30, while an erased 0xFF takes the new byte unchanged.
    for (size_t i = 0; i < len; ++i)
        cells[i] &= in[i];
    // pwrite leaves the file position alone, so the seek advances it as a plain write would.
    if (pwrite(fd, cells.data(), len, pos) != (ssize_t)len || lseek(fd, pos + (off_t)len, SEEK_SET) < 0)
        return -1;
    // Marking follows a successful write and arms the read faults of each block touched.
    for (uint64_t b = (uint64_t)pos / p->erasesize; b * p->erasesize < (uint64_t)pos + len; ++b)
        p->written.insert((uint32_t)b);
    sim_record(*p, "write", (uint32_t)pos, (uint32_t)len);
    return (ssize_t)len;
}

int sim_close(int fd)
{
    std::lock_guard<std::mutex> lk(g_sim_mutex);
    // Dropping the record also forgets its fault counts and written blocks, so a reopened
    // partition starts afresh from its description.
    if (g_sim_parts.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return close(fd);
}

} // namespace

int mtd_dev_open(const char *path, int flags)
{
    if (krv_simulation())
        return sim_open(path, flags);
    // O_CLOEXEC keeps the flash descriptor from leaking into programs the process executes.
    return open(path, flags | O_CLOEXEC);
}

int mtd_dev_ioctl(int fd, unsigned long request, void *arg)
{
    if (krv_simulation())
        return sim_ioctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

off_t mtd_dev_lseek(int fd, off_t offset, int whence)
{
    return lseek(fd, offset, whence);
}

ssize_t mtd_dev_read(int fd, void *buf, size_t len)
{
    if (krv_simulation())
        return sim_read(fd, buf, len);
    return read(fd, buf, len);
}

ssize_t mtd_dev_write(int fd, const void *buf, size_t len)
{
    if (krv_simulation())
        return sim_write(fd, buf, len);
    return write(fd, buf, len);
}

int mtd_dev_close(int fd)
{
    if (krv_simulation())
        return sim_close(fd);
    return close(fd);
}
