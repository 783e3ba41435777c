// Elementary-stream parsing for zindrel: a buffered file reader, the access-unit finders of
// H.264 and H.265 Annex B streams, the parameter-set finders and the SPS size parsers.
// None of them touches the driver.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define FILE_READER_DEFAULT_SIZE 16777216u

struct file_reader_t {
    FILE *file;
    uint64_t buffer_size;
    uint64_t file_size;
    uint64_t bytes_left; // of the file, not yet read into the buffer
    uint64_t bytes_held; // read, not yet consumed
    uint8_t *p_read_buffer_base;
    uint8_t *buffer_end;
    uint8_t *data_start;
    uint8_t *data_end;
    uint8_t owns_buffer;
};

int file_reader_init(file_reader_t *reader, FILE *file, uint64_t size, uint8_t *buffer);
void file_reader_deinit(file_reader_t *reader);
void file_reader_rewind(file_reader_t *reader);
// 1 when the rest of the file is in the buffer now, 0 when only part of it fitted.
int file_reader_fill(file_reader_t *reader);

// The access unit at `start`: its length, or 0 with need_more_data set when no complete unit
// lies between start and end.
uint32_t find_h264_frame(const uint8_t *start, const uint8_t *end, uint8_t *nal_type, uint8_t *slice_type,
                         uint8_t *need_more_data);
uint32_t find_h265_frame(const uint8_t *start, const uint8_t *end, uint8_t *nal_type, uint8_t *need_more_data);
// Reads first_mb_in_slice and slice_type from the slice header after the NAL header byte;
// `size` bytes are readable there (bits beyond them read as 0).
int get_h264_slice_type(const uint8_t *slice, size_t size, uint32_t *first_mb_in_slice);

// The first byte of the first SPS payload (after its NAL header), or null.
const uint8_t *find_h264_sps(const uint8_t *buffer, size_t length);
int find_h265_param_sets(const uint8_t *buffer, size_t length, const uint8_t **vps, uint32_t *vps_len,
                         const uint8_t **sps, uint32_t *sps_len, const uint8_t **pps, uint32_t *pps_len);
// Coded picture size from an SPS payload of `length` bytes; nothing is read beyond them.
int get_h264_reso_from_sps(const uint8_t *sps, size_t length, uint32_t *width, uint32_t *height);
int get_h265_reso_from_sps(const uint8_t *sps, size_t length, uint32_t *width, uint32_t *height);
// Chroma format (1 = 4:2:0) and luma bit depth from the same SPS payloads.
int get_h264_sps_format(const uint8_t *sps, size_t length, uint32_t *chroma_format_idc, uint32_t *bit_depth);
int get_h265_sps_format(const uint8_t *sps, size_t length, uint32_t *chroma_format_idc, uint32_t *bit_depth);

// MSB-first bit reader over a bounded buffer; bits past the end read as 0.
struct bit_reader_t {
    const uint8_t *data;
    size_t size;
    size_t pos; // in bits
};
void bit_reader_init(bit_reader_t *br, const uint8_t *data, size_t size);
uint32_t read_bits(bit_reader_t *br, int n);
uint32_t read_ue(bit_reader_t *br);
// ue(v) that knows 0 to 31 only: a larger value reads as 32.
uint32_t read_ue_short(bit_reader_t *br);
int32_t read_se(bit_reader_t *br);
void parse_scaling_list(bit_reader_t *br, uint8_t *list, int size, const uint8_t *default_list,
                        const uint8_t *fallback_list);
