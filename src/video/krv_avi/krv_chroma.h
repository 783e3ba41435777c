// Chroma conversion of YUV captures: interleaved chroma pairs (NV12/NV16 order) into
// separate planes. Leaf routines: no allocation, no locking, no failure.
#pragma once
#include <cstdint>

// The parameter block, six 64-bit words in this order. The destination planes are written
// densely: each output row follows the previous one.
struct chroma_convert_param_t {
    uint64_t src;        // first byte of the interleaved chroma
    uint64_t dst1;       // plane of the first byte of each pair
    uint64_t dst2;       // plane of the second byte of each pair
    uint64_t rows;       // source rows
    uint64_t row_length; // bytes of interleaved chroma per source row (even)
    uint64_t pitch;      // distance between the starts of two source rows
};

// Pairs into two planes of row_length / 2 bytes per row.
void chroma_deinterleave(const chroma_convert_param_t *p);
// Each pair into a 2 x 2 block of each plane: planes of row_length bytes per row and
// 2 x rows rows (4:2:0 chroma to full resolution).
void chroma_upsample_2x2(const chroma_convert_param_t *p);
// Each pair into two horizontally adjacent samples of each plane, one row per source row.
void chroma_upsample_h(const chroma_convert_param_t *p);
