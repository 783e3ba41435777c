// Physical-memory mapping through /dev/mem, with overlapping requests sharing one
// reference-counted mapping, and mapping of whole files.
#pragma once
#include <cstdint>

// One mapping of /dev/mem; the list is process-wide, appended at the tail.
typedef struct memmap_node {
    uint32_t base;   // page-aligned physical address of the mapping
    void *virt;      // where base is mapped
    uint32_t length; // mapped bytes, whole pages
    uint32_t count;  // memmap() results sharing the mapping
    struct memmap_node *next;
} memmap_node_t;

// The virtual address of `size` bytes of physical memory at `phy_addr`, or null. A request
// that lies inside an existing mapping shares it.
void *memmap(uint32_t phy_addr, uint32_t size);

// Drops one use of the mapping that holds `virt_addr` (up to one past its end) and unmaps
// it after its last use: 0, or -1 when the address lies in no mapping.
int32_t memunmap(void *virt_addr);

// Maps the first `length` bytes of a file read-write and shared, creating the file (0770)
// when missing and growing it to `length` when shorter; null on failure.
void *mmapfile(const char *path, uint32_t length);

// Maps the first `length` bytes of a file read-only and shared; null on failure.
void *mmapfile_r(const char *path, uint32_t length);

// Test hook: closes the kept /dev/mem descriptor when nothing is mapped, so the next
// mapping opens the device again (tests change the device root between cases).
void memmap_devmem_reset(void);
