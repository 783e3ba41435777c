#include "video/krv_avi/krv_chroma.h"

namespace {

template <typename T> T *ptr(uint64_t address)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

// The vector step: 16 interleaved bytes (8 pairs) split at once.
inline void split16(const uint8_t *s, uint8_t *d1, uint8_t *d2)
{
    for (int i = 0; i < 8; i++) {
        d1[i] = s[2 * i];
        d2[i] = s[2 * i + 1];
    }
}

} // namespace

// Per row: a vector step whenever more than 16 bytes remain, then always one pair; so a row
// of 16 goes entirely by pairs and an odd row length reads one byte past the row.
void chroma_deinterleave(const chroma_convert_param_t *p)
{
    const uint8_t *row = ptr<const uint8_t>(p->src);
    uint8_t *d1 = ptr<uint8_t>(p->dst1);
    uint8_t *d2 = ptr<uint8_t>(p->dst2);
    for (uint64_t r = 0; r < p->rows; r++) {
        const uint8_t *s = row;
        for (uint64_t pos = 0; pos < p->row_length;) {
            if (pos + 16 < p->row_length) {
                split16(s, d1, d2);
                s += 16, d1 += 8, d2 += 8, pos += 16;
            }
            *d1++ = s[0];
            *d2++ = s[1];
            s += 2, pos += 2;
        }
        row += p->pitch;
    }
}

void chroma_upsample_2x2(const chroma_convert_param_t *p)
{
    const uint8_t *row = ptr<const uint8_t>(p->src);
    uint8_t *d1 = ptr<uint8_t>(p->dst1);
    uint8_t *d2 = ptr<uint8_t>(p->dst2);
    const uint64_t width = p->row_length;
    for (uint64_t r = 0; r < p->rows; r++) {
        const uint8_t *s = row;
        for (uint64_t pos = 0; pos < width; pos += 2, s += 2) {
            d1[pos] = d1[pos + 1] = d1[width + pos] = d1[width + pos + 1] = s[0];
            d2[pos] = d2[pos + 1] = d2[width + pos] = d2[width + pos + 1] = s[1];
        }
        d1 += 2 * width; // the row below was filled as the lower half of the blocks
        d2 += 2 * width;
        row += p->pitch;
    }
}

void chroma_upsample_h(const chroma_convert_param_t *p)
{
    const uint8_t *row = ptr<const uint8_t>(p->src);
    uint8_t *d1 = ptr<uint8_t>(p->dst1);
    uint8_t *d2 = ptr<uint8_t>(p->dst2);
    for (uint64_t r = 0; r < p->rows; r++) {
        const uint8_t *s = row;
        for (uint64_t pos = 0; pos < p->row_length; pos += 2, s += 2) {
            *d1++ = s[0];
            *d1++ = s[0];
            *d2++ = s[1];
            *d2++ = s[1];
        }
        row += p->pitch;
    }
}
