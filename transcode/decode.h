// zindrel's decode step: the clip size from the file's SPS, the driver's decoder fed every
// access unit of the file through the bitstream buffer, and the wait for the last picture.
#pragma once
#include <cstdint>

#define GOP_HEADER_SIZE_H264 22
#define GOP_HEADER_SIZE_H265 23

// run_decode's result when the decoder made fewer pictures than the clip holds (the clip is
// not one it decodes, e.g. 4:4:4 or 10-bit, or its pictures are damaged).
#define ZINDREL_DECODE_REFUSED (-20)

int run_decode();
uint8_t *ring_copy(uint8_t *wp, const uint8_t *src, uint32_t len, uint8_t *bsb_start, uint8_t *bsb_end);
void build_gop_header(int is_h264, uint8_t *header, uint32_t frame_rate_den, uint32_t time_scale, uint8_t gop_n,
                      uint8_t gop_m);
void update_gop_header_pts(int is_h264, uint8_t *header, uint32_t pts);
int check_decoded_frames();
// After a successful run_decode: true when the file ended inside its last access unit, whose
// picture the decoder could not make; frame_count then counts the pictures before it.
bool decode_truncated();
