// The simulated physical memory: the bitstream buffer (memory part 1, which the encoder
// fills and the decoder reads; its memory is the ring of iavsim_bsb.cpp), the board's high
// memory that a user may name by address, and the anonymous memory parts the driver
// allocates. Each range is a memory file; the driver reads
// and writes it through its own mapping and iav_mmap() maps it for the process. An access
// that does not lie inside one range is refused (EINVAL), as the driver refuses addresses
// outside the memory it manages.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace iavsim {

#define IAVSIM_BSB_BASE 0x40000000ull // memory part 1
#define IAVSIM_HIGH_MEM_BASE 0xE0000000ull
#define IAVSIM_HIGH_MEM_SIZE 0x20000000ull // up to 4 GiB
#define IAVSIM_ANON_BASE 0x80000000ull
// The fixed partitions of the on-screen display: overlay (4), warp (6) and privacy mask (9).
#define IAVSIM_OVERLAY_BASE 0x20000000ull
#define IAVSIM_OVERLAY_SIZE (0x4000u + 2u * (1u << 20)) // palettes, then 1 MiB per stream
#define IAVSIM_WARP_BASE 0x21000000ull
#define IAVSIM_WARP_SIZE (256u << 10)
#define IAVSIM_MASK_BASE 0x22000000ull
#define IAVSIM_MASK_SIZE (64u << 10)

// The driver's pointer to [addr, addr + len) when it lies inside one range, else null.
uint8_t *phys_ptr(uint64_t addr, uint64_t len);
// The bitstream buffer: its address and size (0 when not allocated).
uint64_t phys_bsb_addr();
uint32_t phys_bsb_size();
// The bitstream buffer's memory file and size, made on first use (iavsim_bsb.cpp): false
// when it is not allocated.
bool bsb_memory(int *fd, uint32_t *size);
// Back to the buffer size of a freshly loaded driver.
void bsb_reset_size();
// A new anonymous memory part: 0, or an errno. Its id and base address come back.
int phys_alloc_anon(uint64_t size, uint32_t *id, uint64_t *base);
// The address and size of an anonymous part; false when there is none with that id.
bool phys_anon_part(uint32_t id, uint64_t *base, uint64_t *size);
// A fixed partition (4, 6, 9): its address and size; false for another id.
bool phys_fixed_part(uint32_t id, uint64_t *base, uint64_t *size);
// The driver's own mapping of a fixed partition (made on first use), null for another id.
uint8_t *phys_fixed_mem(uint32_t id);
// iav_mmap() of an address inside a range: the mapping, or MAP_FAILED with errno; `handled`
// tells whether the offset named such a range at all.
void *phys_map(size_t length, int prot, off_t offset, bool *handled);
// Back to a freshly loaded driver: no anonymous parts; memory contents are cleared.
void phys_reset();

} // namespace iavsim
