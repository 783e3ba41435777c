// The video driver's requests for the on-screen display and the privacy mask: the overlay
// insert of the encoded streams, the overlay, mask and warp memory partitions, the channel
// information and memory layout the mask needs, and the privacy-mask video-proc item.
// Records at the driver's byte offsets (little-endian). Included by iav_api.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Memory partitions of IAV_IOC_QUERY_MEMBLOCK besides the bitstream buffer.
enum iav_osd_part_e : uint32_t {
    IAV_PART_OVERLAY = 4, // 16 palettes of 1024 bytes, then the pixel buffers of the streams
    IAV_PART_WARP = 6,
    IAV_PART_MASK = 9, // the privacy mask of the channels, one bit per cell
};

#define IAV_OVERLAY_CLUT_SIZE 1024
#define IAV_OVERLAY_CLUT_NUM 16
#define IAV_OVERLAY_DATA_OFFSET (IAV_OVERLAY_CLUT_SIZE * IAV_OVERLAY_CLUT_NUM) // 0x4000
#define IAV_OVERLAY_AREAS 16

// One area of an overlay insert: 32 bytes.
#define IAV_OVERLAY_AREA_ENABLE 0x1u
struct overlay_area_t {
    uint16_t flags; // bit 0: area enabled
    uint16_t start_x;
    uint16_t start_y;
    uint16_t width;
    uint16_t pitch; // bytes per row of the pixel buffer
    uint16_t height;
    uint32_t total_size; // pitch x height
    uint32_t clut_addr_offset;
    uint32_t reserved;
    uint64_t data_addr_offset;
};

// The overlay insert of one stream (IAV_IOC_SET_OVERLAY_INSERT): 520 bytes.
#define IAV_OVERLAY_INSERT_ENABLE 0x1u
#define IAV_OVERLAY_INSERT_TIME 0x2u // copy of the time area's enable
struct overlay_insert_t {
    uint32_t id;
    uint32_t flags;
    overlay_area_t area[IAV_OVERLAY_AREAS];
};

// IAV_IOC_QUERY_INFO query 4: the channel information, from record offset 8.
#define IAV_INFO_CHANNEL 4u
struct iav_chan_info {
    uint8_t chan_id;
    uint8_t mask_unit; // side of a privacy-mask cell, in main-buffer pixels
    uint8_t reserved[4];
    uint16_t mask_pitch; // bytes per privacy-mask row
};

// The privacy-mask video-proc item (IAV_IOC_GET/CFG_VIDEO_PROC, item 1), from offset 8.
#define IAV_VIDEO_PROC_PRIVACY_MASK 1u
struct iav_privacy_mask {
    uint8_t chan_id;
    uint8_t enable;
    uint8_t y;
    uint8_t u;
    uint8_t v;
    uint8_t reserved[3];
    uint64_t words[2]; // kept as the driver reports them
};
// Entry 1 of the apply record (IAV_IOC_APPLY_VIDEO_PROC) applies the privacy masks of the
// channels in its parameter: the words at 8 and 12.
#define IAV_APPLY_PRIVACY_MASK_WORD 0 // index into iav_apply_video_proc::reserved

// IAV_IOC_QUERY_MEM_LAYOUT_INFO: where each channel's privacy mask lies inside the mask
// partition.
struct iav_mem_layout_info {
    uint32_t reserved0[2];
    struct {
        uint32_t mask_offset;
        uint32_t mask_size;
    } chan[2];
    uint32_t reserved24[10];
};

// The warp information of a channel: 896 bytes, {0, channel} in; from offset 8 the channel's
// warp record, whose first byte is non-zero while warping is on.
#define IAV_WARP_INFO_SIZE 896
#define IAV_WARP_INFO_KEEP 72
struct iav_warp_info {
    uint32_t zero;
    uint32_t chan_id;
    uint8_t info[IAV_WARP_INFO_SIZE - 8];
};

// IAV_IOC_QUERY_ENC_MODE_CAP: 40 bytes; the mode asked about at 24 (0xFF the current one),
// where the driver also returns the current encode mode.
struct iav_enc_mode_cap {
    uint32_t max_streams_num;
    uint32_t max_encode_width;
    uint32_t max_encode_height;
    uint32_t min_encode_width;
    uint32_t min_encode_height;
    uint32_t max_enc_mbs;
    uint8_t encode_mode;
    uint8_t reserved25[3];
    uint32_t function_flags;
    uint32_t reserved32[2];
};

static_assert(sizeof(overlay_area_t) == 32 && offsetof(overlay_area_t, clut_addr_offset) == 16 &&
              offsetof(overlay_area_t, data_addr_offset) == 24);
static_assert(sizeof(overlay_insert_t) == 520);
static_assert(sizeof(iav_chan_info) == 8 && offsetof(iav_chan_info, mask_pitch) == 6);
static_assert(sizeof(iav_privacy_mask) == 24);
static_assert(sizeof(iav_mem_layout_info) == 64);
static_assert(sizeof(iav_warp_info) == IAV_WARP_INFO_SIZE);
static_assert(sizeof(iav_enc_mode_cap) == 40 && offsetof(iav_enc_mode_cap, encode_mode) == 24);
