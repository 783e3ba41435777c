// The simulated physical memory of the transcode requests (see iavsim_phys.h).
#include "iavsim_phys.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace iavsim {

namespace {

// Backs ranges of simulated physical addresses with shared memory files, so a pointer handed out
// here and a mapping given to the process reach the same bytes. Requests take the one lock around
// the shared table of ranges, bring the fixed ranges up to date, then look the address up. Ranges
// other than the anonymous ones are created on first use. A null map marks a range as absent, both
// before creation and after a failed one. The ring's file is the exception in ownership: it is
// mapped here but closed elsewhere.
struct range {
    uint64_t base = 0;
    uint64_t size = 0;
    int fd = -1;
    uint8_t *map = nullptr;
    // Set for anonymous parts only; the other ranges keep 0 and are found by their place in
    // memory.
    uint32_t id = 0;
    bool borrowed = false; // the memory file belongs to the bitstream ring
};

struct memory {
    std::mutex m;
    range part[3]; // the overlay, warp and mask partitions
    range bsb;
    range high;
    std::vector<range> anon;
    uint64_t next_anon = IAVSIM_ANON_BASE;
    uint32_t next_id = 2;
};

memory &M()
{
    // Never deleted, so the mutex and the mappings stay usable while static destructors run at
    // exit.
    static memory *m = new memory;
    return *m;
}

// A sparse memory file of `size` bytes, mapped for the driver.
bool make_range(range &r, uint64_t base, uint64_t size, const char *name)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // The new file is empty until it is given its size; touching a mapping beyond the end of the
    // file would raise SIGBUS. The added bytes read as zero.
    if (ftruncate(fd, (off_t)size) != 0) {
        close(fd);
        return false;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    // The range is filled in only after every step succeeded, so a failure leaves its map null and
    // a later call can try again.
    r.base = base;
    r.size = size;
    r.fd = fd;
    r.map = static_cast<uint8_t *>(p);
    return true;
}

// Also accepts an empty range: the null map and the fd of -1 skip both calls. Mappings the process
// got from phys_map() outlive this, as they hold the file themselves.
void drop_range(range &r)
{
    if (r.map)
        munmap(r.map, r.size);
    if (r.fd >= 0 && !r.borrowed)
        close(r.fd);
    r = range{};
}

// With the lock held: the driver's own view of the bitstream ring's memory, following the
// ring when it was made again with another size.
void sync_bsb(memory &m)
{
    int fd = -1;
    uint32_t size = 0;
    if (!bsb_memory(&fd, &size)) {
        drop_range(m.bsb);
        return;
    }
    if (m.bsb.map && m.bsb.fd == fd && m.bsb.size == size)
        return;
    drop_range(m.bsb);
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The range was emptied above, so a failed mapping makes lookups miss and phys_bsb_size()
    // return 0.
    if (p == MAP_FAILED)
        return;
    m.bsb.base = IAVSIM_BSB_BASE;
    m.bsb.size = size;
    m.bsb.fd = fd;
    m.bsb.map = static_cast<uint8_t *>(p);
    m.bsb.borrowed = true;
}

// With the lock held: the fixed ranges in place.
void ensure(memory &m)
{
    sync_bsb(m);
    if (!m.high.map)
        make_range(m.high, IAVSIM_HIGH_MEM_BASE, IAVSIM_HIGH_MEM_SIZE, "iav_high_mem");
}

// The fixed partitions: id, address and size.
struct fixed_part {
    uint32_t id;
    uint64_t base;
    uint64_t size;
    const char *name;
};
// The order matters: an index into this table is also the index into memory::part.
const fixed_part kParts[3] = {
    {4, IAVSIM_OVERLAY_BASE, IAVSIM_OVERLAY_SIZE, "iav_overlay"},
    {6, IAVSIM_WARP_BASE, IAVSIM_WARP_SIZE, "iav_warp"},
    {9, IAVSIM_MASK_BASE, IAVSIM_MASK_SIZE, "iav_mask"},
};

int part_index(uint32_t id)
{
    for (int i = 0; i < 3; i++)
        if (kParts[i].id == id)
            return i;
    return -1;
}

range *find(memory &m, uint64_t addr, uint64_t len)
{
    ensure(m);
    // Subtracting instead of adding addr + len avoids wrap-around. In the high memory, addr
    // 0xFFFFF000 has offset 0x1FFFF000: len 0x1000 just fits, 0x1001 does not.
    auto inside = [&](range &r) { return r.map && addr >= r.base && len <= r.size && addr - r.base <= r.size - len; };
    if (inside(m.bsb))
        return &m.bsb;
    if (inside(m.high))
        return &m.high;
    for (range &r : m.anon)
        if (inside(r))
            return &r;
    return nullptr;
}

} // namespace

uint8_t *phys_ptr(uint64_t addr, uint64_t len)
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    range *r = find(m, addr, len);
    // The pointer is used after the lock is released, so it holds only until phys_reset() or a
    // remade ring unmaps the range.
    return r ? r->map + (addr - r->base) : nullptr;
}

uint64_t phys_bsb_addr()
{
    return IAVSIM_BSB_BASE;
}

uint32_t phys_bsb_size()
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    ensure(m);
    return m.bsb.map ? (uint32_t)m.bsb.size : 0;
}

int phys_alloc_anon(uint64_t size, uint32_t *id, uint64_t *base)
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    if (size == 0 || size > (1ull << 32))
        return EINVAL;
    range r;
    if (!make_range(r, m.next_anon, size, "iav_anon_part"))
        return ENOMEM;
    r.id = m.next_id++;
    // Bases advance in whole MiB: a part of 0x180000 bytes moves the next base by 0x200000.
    m.next_anon += (size + 0xFFFFF) & ~0xFFFFFull;
    m.anon.push_back(r);
    *id = r.id;
    *base = r.base;
    return 0;
}

bool phys_anon_part(uint32_t id, uint64_t *base, uint64_t *size)
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    for (const range &r : m.anon) {
        if (r.id == id) {
            *base = r.base;
            *size = r.size;
            return true;
        }
    }
    return false;
}

bool phys_fixed_part(uint32_t id, uint64_t *base, uint64_t *size)
{
    int i = part_index(id);
    if (i < 0)
        return false;
    *base = kParts[i].base;
    *size = kParts[i].size;
    return true;
}

uint8_t *phys_fixed_mem(uint32_t id)
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    int i = part_index(id);
    if (i < 0)
        return nullptr;
    if (!m.part[i].map && !make_range(m.part[i], kParts[i].base, kParts[i].size, kParts[i].name))
        return nullptr;
    return m.part[i].map;
}

void *phys_map(size_t length, int prot, off_t offset, bool *handled)
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    uint64_t addr = (uint64_t)offset;
    ensure(m);
    *handled = false;
    // The bitstream buffer is mapped by map_bsb (twice in a row, as the encoder ring is).
    std::vector<range *> all = {&m.high};
    for (int i = 0; i < 3; i++) {
        if (!m.part[i].map && (uint64_t)offset >= kParts[i].base && (uint64_t)offset < kParts[i].base + kParts[i].size)
            make_range(m.part[i], kParts[i].base, kParts[i].size, kParts[i].name);
        all.push_back(&m.part[i]);
    }
    for (range &r : m.anon)
        all.push_back(&r);
    for (range *r : all) {
        if (!r->map || addr < r->base || addr >= r->base + r->size)
            continue;
        *handled = true;
        // The length may reach the end of the range at most, and the offset must be a multiple of
        // 4096 because mmap() takes page-aligned file offsets. In the warp partition, offset
        // 0x21001000 allows up to 0x3F000 bytes.
        if (length == 0 || length > r->size - (addr - r->base) || ((addr - r->base) & 4095)) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return mmap(nullptr, length, prot, MAP_SHARED, r->fd, (off_t)(addr - r->base));
    }
    return MAP_FAILED;
}

void phys_reset()
{
    memory &m = M();
    std::lock_guard<std::mutex> lk(m.m);
    // A range has no destructor, so clearing the vector alone would leak the mappings and
    // descriptors.
    for (range &r : m.anon)
        drop_range(r);
    m.anon.clear();
    m.next_anon = IAVSIM_ANON_BASE;
    m.next_id = 2;
    // Fresh contents: the memory files are made again at the next use.
    drop_range(m.bsb);
    drop_range(m.high);
    for (range &r : m.part)
        drop_range(r);
    bsb_reset_size();
}

} // namespace iavsim
