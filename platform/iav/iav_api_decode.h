// The video driver's decode interface and its encode-from-memory requests: the records of
// the decoder (decode mode, decoder, bitstream hand-over, end of stream), of the anonymous
// memory parts and of raw encode, at the driver's byte offsets (little-endian). Fields the
// callers never set are kept as raw bytes of the right size. Included by iav_api.h.
#pragma once
#include <cstddef>
#include <cstdint>

// IAV_IOC_ENTER_DECODE_MODE: 232 bytes.
#define IAV_DECODE_MODE_SIZE 232
struct iav_decode_mode {
    uint8_t flags0;
    uint8_t raw1[2];
    uint8_t num_decoder; // 1
    uint8_t raw4[24];
    uint8_t decoder_type; // 28: 3 H.264, 4 H.265
    uint8_t raw29[15];
    uint32_t max_frm_width; // 44: the clip width rounded up to 64
    uint8_t raw48[28];
    uint32_t max_frm_height; // 76
    uint8_t raw80[32];
    uint32_t word112; // 0x00010000
    uint32_t reserved116;
    uint64_t frame_buffer_addr; // 120
    uint32_t frame_buffer_size; // 128
    uint8_t raw132[IAV_DECODE_MODE_SIZE - 132];
};

// IAV_IOC_CREATE_DECODER: 96 bytes.
struct iav_create_decoder {
    uint8_t decoder_id;
    uint8_t decoder_type;
    uint8_t raw2[2];
    uint32_t width;  // 4
    uint32_t height; // 8
    uint32_t bsb_size; // 12
    uint64_t bsb_start_offset; // 16
    uint8_t raw24[56];
    uint8_t byte80; // 1
    uint8_t raw81[15];
};

// IAV_IOC_DECODE_SPEED, IAV_IOC_WAIT_PLAYBACK_EOS and IAV_IOC_DECODE_STOP: 8 bytes, the
// decoder id first.
struct iav_decode_speed {
    uint8_t decoder_id;
    uint8_t raw1[3];
    uint32_t speed; // 0x01000000
};
struct iav_decode_eos {
    uint8_t decoder_id;
    uint8_t raw1[7];
};
struct iav_decode_stop {
    uint8_t decoder_id;
    uint8_t stop_flag; // 1
    uint8_t raw2[6];
};

// IAV_IOC_WAIT_DECODE_BSB: 24 bytes; where the next data starts and how much room it needs.
struct iav_decode_bsb_wait {
    uint8_t decoder_id;
    uint8_t raw1[7];
    uint64_t start_offset; // 8, from the bitstream buffer's base
    uint32_t room;         // 16
    uint32_t reserved20;
};

// IAV_IOC_DECODE_VIDEO: 24 bytes; one access unit between two offsets of the bitstream
// buffer (the end below the start when the unit wraps).
struct iav_decode_video {
    uint8_t decoder_id;
    uint8_t num_frames; // 1
    uint8_t raw2[6];
    uint64_t start_offset; // 8
    uint64_t end_offset;   // 16
};

// IAV_IOC_QUERY_DESC query 8 (the decoder's last picture): 0x40000 at 8 in, the picture's
// PTS at 36 out; the record is the 1648-byte iav_query_desc.
#define IAV_DESC_DECODE 8u
#define IAV_DESC_DECODE_WORD8 0x40000u
#define IAV_DESC_DECODE_PTS_OFFSET 36

// IAV_IOC_ALLOC_ANON_MEM_PART: 24 bytes.
struct iav_alloc_mem_part {
    uint32_t mem_part_id; // out
    uint32_t flags;       // 0
    uint64_t length;      // in
    uint64_t base_addr;   // out: the part's physical address
};

// IAV_IOC_SET_RAW_ENCODE: 72 bytes; one NV12 picture in memory for the started streams.
#define IAV_RAW_ENCODE_SIZE 72
struct iav_raw_encode {
    uint32_t reserved0;
    uint32_t pic_size; // 4: pitch x height x 3 / 2
    uint8_t raw8[8];
    uint16_t pitch; // 16
    uint8_t raw18[4];
    uint8_t byte22; // 1
    uint8_t byte23; // 1
    uint8_t raw24[8];
    uint64_t pic_offset; // 32: from the buffer's address
    uint8_t raw40[16];
    uint64_t buffer_addr; // 56
    uint8_t raw64[8];
};

static_assert(sizeof(iav_decode_mode) == IAV_DECODE_MODE_SIZE && offsetof(iav_decode_mode, num_decoder) == 3 &&
              offsetof(iav_decode_mode, decoder_type) == 28 && offsetof(iav_decode_mode, max_frm_width) == 44 &&
              offsetof(iav_decode_mode, max_frm_height) == 76 && offsetof(iav_decode_mode, word112) == 112 &&
              offsetof(iav_decode_mode, frame_buffer_addr) == 120 && offsetof(iav_decode_mode, frame_buffer_size) == 128);
static_assert(sizeof(iav_create_decoder) == 96 && offsetof(iav_create_decoder, width) == 4 &&
              offsetof(iav_create_decoder, bsb_size) == 12 && offsetof(iav_create_decoder, bsb_start_offset) == 16 &&
              offsetof(iav_create_decoder, byte80) == 80);
static_assert(sizeof(iav_decode_speed) == 8 && offsetof(iav_decode_speed, speed) == 4);
static_assert(sizeof(iav_decode_eos) == 8 && sizeof(iav_decode_stop) == 8);
static_assert(sizeof(iav_decode_bsb_wait) == 24 && offsetof(iav_decode_bsb_wait, start_offset) == 8 &&
              offsetof(iav_decode_bsb_wait, room) == 16);
static_assert(sizeof(iav_decode_video) == 24 && offsetof(iav_decode_video, start_offset) == 8 &&
              offsetof(iav_decode_video, end_offset) == 16);
static_assert(sizeof(iav_alloc_mem_part) == 24 && offsetof(iav_alloc_mem_part, flags) == 4 &&
              offsetof(iav_alloc_mem_part, length) == 8 && offsetof(iav_alloc_mem_part, base_addr) == 16);
static_assert(sizeof(iav_raw_encode) == IAV_RAW_ENCODE_SIZE && offsetof(iav_raw_encode, pic_size) == 4 &&
              offsetof(iav_raw_encode, pitch) == 16 && offsetof(iav_raw_encode, byte22) == 22 &&
              offsetof(iav_raw_encode, pic_offset) == 32 && offsetof(iav_raw_encode, buffer_addr) == 56);
