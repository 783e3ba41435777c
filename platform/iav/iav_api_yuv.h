// The driver's YUV capture interface: the descriptor of a source buffer's current picture
// (IAV_IOC_QUERY_DESC, query IAV_DESC_CANVAS with IAV_DESC_YUV_FLAG set), anonymous memory
// parts handed out as file descriptors, and the DMA engine (GDMA) that copies a picture from
// the driver's memory into such a part.
#pragma once
#include "iav_api.h"

#include <cstddef>
#include <cstdint>

// The word at offset 8 of the query: the source-buffer id in bits 1..8 (IAV_DESC_CANVAS_ID_*),
// bits 11..13 clear and bit 14 set. The descriptor comes back from offset 16 on.
#define IAV_DESC_YUV_FLAG (1u << 14)
#define IAV_DESC_YUV_CLEAR_MASK (7u << 11)

enum iav_yuv_format_e : uint32_t {
    IAV_YUV_FORMAT_YUV422 = 0, // 4:2:2, chroma pairs interleaved (one chroma row per luma row)
    IAV_YUV_FORMAT_YUV420 = 1, // 4:2:0, chroma pairs interleaved (one chroma row per two)
};

struct iav_yuv_desc {
    uint32_t width;
    uint32_t height;
    uint32_t pitch;  // bytes between the starts of two rows, luma and chroma alike
    uint32_t seq_num;
    uint32_t format; // iav_yuv_format_e
    uint32_t reserved20;
    uint64_t luma_offset;   // in the driver's memory
    uint64_t chroma_offset; // in the driver's memory
    uint64_t mono_pts;
};
static_assert(sizeof(iav_yuv_desc) == 48 && offsetof(iav_yuv_desc, format) == 16 &&
              offsetof(iav_yuv_desc, luma_offset) == 24);
// The descriptor inside a query record (offset 16 of the record, arg.words[2]).
inline iav_yuv_desc *iav_query_yuv_desc(iav_query_desc *q)
{
    return reinterpret_cast<iav_yuv_desc *>(&q->arg.words[2]);
}

// IAV_IOC_ALLOC_ANON_MEM_PART_FD: a new anonymous memory part of `length` bytes; with
// IAV_ANON_MEM_AS_FD in flags the part comes back as a file descriptor that the caller maps
// (mmap, MAP_SHARED) and closes. Its real length: lseek(fd, 0, SEEK_END).
#define IAV_ANON_MEM_AS_FD 0x1u
struct iav_alloc_mem_part_fd {
    uint32_t flags;
    uint32_t mem_part_id; // out
    uint64_t length;
    int32_t fd;           // out
    uint32_t reserved;
};
static_assert(sizeof(iav_alloc_mem_part_fd) == 24);

// IAV_IOC_GDMA_COPY: `height` rows of `width` bytes from the source to the destination,
// each side stepping by its own pitch.
#define IAV_GDMA_SRC_DRIVER_MEM 0x8u // the source offset lies in the driver's memory
#define IAV_GDMA_DST_BY_FD 0x10u     // the destination is the memory part dst_fd
struct iav_gdma_copy {
    uint64_t src_offset;
    uint64_t dst_offset;
    uint16_t src_pitch;
    uint16_t dst_pitch;
    uint32_t flags;
    uint16_t width;
    uint16_t reserved26;
    uint32_t height;
    int32_t dst_fd;
    uint32_t reserved36;
};
static_assert(sizeof(iav_gdma_copy) == 40 && offsetof(iav_gdma_copy, width) == 24 &&
              offsetof(iav_gdma_copy, dst_fd) == 32);

