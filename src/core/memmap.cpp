/*
 * Hands out virtual addresses for physical memory and maps ordinary files on request. memmap first
 * searches a process-wide list for a mapping that already holds the whole range and counts one
 * more use of it; otherwise it maps whole pages and appends a node. memunmap finds the node again
 * from the virtual address and unmaps it with the last use. File mappings stay outside that list
 * and carry no count.
 */
#include "core/memmap.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#define LOG_TAG "SOC"

namespace {

const char kDevMem[] = "/dev/mem";
const uint64_t kPage = 4096;

memmap_node_t *g_head = nullptr;
int g_devmem_fd = -1; // opened on the first mapping that needs it, kept for the process life

// The first mapping that holds [addr, addr + size); computed in 64 bits so a request near
// the top of the address space cannot wrap into a false match.
memmap_node_t *find_containing(uint32_t addr, uint32_t size)
{
    // Nodes are tried in the order they were appended, so the oldest mapping that holds the whole
    // range is the one shared.
    for (memmap_node_t *n = g_head; n; n = n->next)
        if (n->base <= addr && (uint64_t)addr + size <= (uint64_t)n->base + n->length)
            return n;
    return nullptr;
}

void append(memmap_node_t *node)
{
    // link points at the pointer to be changed, so an empty list needs no case of its own: the
    // first node lands in g_head itself.
    memmap_node_t **link = &g_head;
    while (*link)
        link = &(*link)->next;
    *link = node;
}

} // namespace

void *memmap(uint32_t phy_addr, uint32_t size)
{
    if (size == 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "memmap():size can't be zero!\n");
        return nullptr;
    }
    // With a mapping of 0x2000 bytes at 0x10000000, a request for 0x10 bytes at 0x10001010 returns
    // virt + 0x1010 and raises the count by one.
    if (memmap_node_t *n = find_containing(phy_addr, size)) {
        n->count++;
        return (char *)n->virt + (phy_addr - n->base);
    }
    if (g_devmem_fd < 0) {
        g_devmem_fd = open(krv_cpath(kDevMem), O_RDWR | O_SYNC | O_CLOEXEC);
        if (g_devmem_fd < 0) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "memmap():open %s error!\n", kDevMem);
            return nullptr;
        }
    }
    // mmap takes only page-aligned offsets, so the start is rounded down and the length grows by
    // what was cut off. For 0x20 bytes at 0x10000FF0, base is 0x10000000 and length is (0x100F
    // rounded down to 0x1000) + 0x1000 = 0x2000, two pages.
    uint32_t base = phy_addr & ~(uint32_t)(kPage - 1);
    uint64_t length = ((size + (uint64_t)(phy_addr - base) - 1) & ~(kPage - 1)) + kPage;
    void *virt = MAP_FAILED;
    // The node keeps its length in 32 bits; a longer one skips mmap and leaves through the same
    // error path.
    if (length <= UINT32_MAX)
        virt = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, g_devmem_fd, (off_t)base);
    if (virt == MAP_FAILED) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "memmap():mmap @ 0x%x error!\n", base);
        return nullptr;
    }
    auto *node = (memmap_node_t *)malloc(sizeof(memmap_node_t));
    if (!node) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "memmap():malloc new node failed!\n");
        // Without a node memunmap could not find this mapping later, so it is undone at once.
        munmap(virt, length);
        return nullptr;
    }
    *node = {base, virt, (uint32_t)length, 1, nullptr};
    append(node);
    return (char *)virt + (phy_addr - base);
}

int32_t memunmap(void *virt_addr)
{
    const char *p = (const char *)virt_addr;
    memmap_node_t **link = &g_head;
    // link ends at the pointer that leads to the matching node, which lets the unlink below work
    // without a predecessor.
    for (; *link; link = &(*link)->next) {
        const char *v = (const char *)(*link)->virt;
        if (v <= p && p <= v + (*link)->length)
            break;
    }
    memmap_node_t *node = *link;
    if (!node) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "memunmap(): address have not been mmaped!\n");
        return -1;
    }
    if (--node->count > 0)
        return 0;
    *link = node->next;
    if (munmap(node->virt, node->length) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "memunmap(): munmap failed!\n");
    free(node);
    return 0;
}

void memmap_devmem_reset(void)
{
    if (g_head || g_devmem_fd < 0)
        return;
    close(g_devmem_fd);
    g_devmem_fd = -1;
}

void *mmapfile(const char *path, uint32_t length)
{
    if (!path)
        return nullptr;
    int fd = open(krv_cpath(path), O_RDWR | O_CREAT | O_CLOEXEC, 0770);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Open file %s error: %i.\n", path, errno);
        return nullptr;
    }
    // A mapping past the end of a file faults on first touch: a new or short file is grown
    // to the mapped length first.
    struct stat st{};
    // Starting from MAP_FAILED sends a failed fstat or ftruncate through the same report as a
    // failed mmap. Only regular files are measured and grown.
    void *addr = MAP_FAILED;
    if (fstat(fd, &st) == 0 &&
        (!S_ISREG(st.st_mode) || st.st_size >= (off_t)length || ftruncate(fd, length) == 0))
        addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // A mapping outlives the descriptor it was made from, so closing here is right on success and
    // on failure.
    close(fd);
    if (addr == MAP_FAILED) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Memory Map Failure. Map File %s, length:0x%08x\n", path, length);
        return nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Memory Map OK. Map File: %s, length:%#X, addr:0x%08lx\n", path, length,
               (unsigned long)addr);
    return addr;
}

void *mmapfile_r(const char *path, uint32_t length)
{
    if (!path)
        return nullptr;
    // There is no O_CREAT and no growing here: a missing file gives null, and the caller must pass
    // a length that the file really covers.
    int fd = open(krv_cpath(path), O_RDONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Open file %s error: %d.\n", path, errno);
        return nullptr;
    }
    void *addr = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (addr == MAP_FAILED) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Memory Map Failure. Map File %s, length:0x%08x\n", path, length);
        return nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Memory Map OK. Map File: %s, length:%#X, addr:0x%08lX\n", path, length,
               (unsigned long)addr);
    return addr;
}
