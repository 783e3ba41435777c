// Module util_h26x_base_function: helpers for H.264 and H.265 access units as the encoder
// hands them over (Annex B, one access unit per buffer, 4-byte start codes): a bit reader,
// the access unit's NAL units in three list forms, and stream dumps up to a size limit.
#pragma once
#include <cstdint>
#include <cstdio>

enum { H26X_CODEC_H264 = 264, H26X_CODEC_H265 = 265 };

// One NAL unit of an access unit.
struct h26x_nalu_info_t {
    int64_t offset;  // position of its 4-byte start code in the buffer
    uint32_t header; // first byte after the start code
    int64_t size;    // bytes up to the next start code, or to the buffer's end for the last
};

// Fixed list: at most 7 units, then a terminator (offset = buffer size, size 0).
struct h26x_frame_buf_info_t {
    h26x_nalu_info_t nalu[8];
    int32_t count;
};

// Allocated list: count entries, no terminator. The caller sets frame_buf and frame_size.
struct h26x_frame_buf_info_list_t {
    h26x_nalu_info_t *pnalu; // owned
    int32_t count;
    const uint8_t *frame_buf;
    int32_t frame_size;
};

struct h26x_nalu_node_t {
    int64_t offset;
    uint32_t header;
    int64_t size;
    h26x_nalu_node_t *next;
};

// Linked list: count unit nodes plus a terminator node. The caller sets frame_buf and
// frame_size, and starts with a null head and a zero count.
struct h26x_frame_buf_info_link_t {
    h26x_nalu_node_t *head; // owned
    int32_t count;
    const uint8_t *frame_buf;
    int32_t frame_size;
};

// A stream dump. The caller sets path, limit and the flag paths (device paths), a closed
// handle (null stream, or a descriptor below 3) and zero bytes written.
struct h26x_stream_save_t {
    const char *path;
    uint64_t limit;
    union {
        FILE *fp;   // stdio and flag variants
        int32_t fd; // descriptor variant; below 3 counts as not open
    };
    uint64_t written;
    const char *stop_flag;  // existing: the flag variant ends the capture
    const char *start_flag; // existing: the flag variant captures
};

struct util_h26x_base_ops_t {
    int32_t (*Func_h26x_base_readBitsToU32)(const uint8_t *data, int32_t byteIdx, int8_t bitPos, int32_t endIdx,
                                            uint8_t count, uint32_t *out);
    int32_t (*Func_V1_get_h26x_frame_buf_info_function)(h26x_frame_buf_info_t *phfbi, const uint8_t *buf,
                                                        int32_t size, int32_t codec, int32_t all);
    int32_t (*Func_V2_init_list_h26x_frame_buf_info_function)(h26x_frame_buf_info_list_t *phfbiList, int32_t all);
    int32_t (*Func_V2_exit_list_h26x_frame_buf_info_function)(h26x_frame_buf_info_list_t *phfbiList);
    int32_t (*Func_V3_init_link_h26x_frame_buf_info_function)(h26x_frame_buf_info_link_t *phfbiLink, int32_t all);
    int32_t (*Func_V3_exit_link_h26x_frame_buf_info_function)(h26x_frame_buf_info_link_t *phfbiLink);
    void (*Func_h26x_base_fw_save_stream_bySize)(const uint8_t *data, int32_t len, h26x_stream_save_t *save);
    void (*Func_h26x_base_w_save_stream_bySize)(const uint8_t *data, int32_t len, h26x_stream_save_t *save);
    void (*Func_h26x_base_flag_save_stream_bySize)(const uint8_t *data, int32_t len, h26x_stream_save_t *save);
};

extern const util_h26x_base_ops_t util_h26x_base_ops;
