#include "video/krv_avi/krv_chroma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

chroma_convert_param_t params(const uint8_t *src, uint8_t *d1, uint8_t *d2, int rows, int len, int pitch)
{
    return chroma_convert_param_t{(uint64_t)(uintptr_t)src, (uint64_t)(uintptr_t)d1, (uint64_t)(uintptr_t)d2,
                                  (uint64_t)rows, (uint64_t)len, (uint64_t)pitch};
}

// Source byte of row r, byte b: distinct so every output byte can be traced back.
uint8_t src_byte(int r, int b)
{
    return (uint8_t)(r * 64 + b);
}

// Row lengths around the 16-byte vector step, with the pitch equal to and larger than the
// row: pairs land in order in dense planes, bytes between row and pitch are skipped.
TEST(Chroma, DeinterleaveRowsAroundTheVectorStep)
{
    for (int len : {2, 16, 18, 32, 34, 48}) {
        for (int pitch : {len, len + 6}) {
            const int rows = 3;
            std::vector<uint8_t> src((size_t)rows * pitch, 0xEE);
            for (int r = 0; r < rows; r++)
                for (int b = 0; b < len; b++)
                    src[(size_t)r * pitch + b] = src_byte(r, b);
            std::vector<uint8_t> u((size_t)rows * len / 2 + 1, 0xAA), v(u.size(), 0xAA);
            chroma_convert_param_t p = params(src.data(), u.data(), v.data(), rows, len, pitch);
            chroma_deinterleave(&p);
            for (int r = 0; r < rows; r++)
                for (int k = 0; k < len / 2; k++) {
                    ASSERT_EQ(u[(size_t)r * len / 2 + k], src_byte(r, 2 * k)) << len << "/" << pitch;
                    ASSERT_EQ(v[(size_t)r * len / 2 + k], src_byte(r, 2 * k + 1)) << len << "/" << pitch;
                }
            EXPECT_EQ(u.back(), 0xAA); // nothing written past the planes
        }
    }
}

TEST(Chroma, UpsampleToFullResolution)
{
    const int rows = 2, len = 4, pitch = 6;
    const uint8_t src[rows * pitch] = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0};
    uint8_t u[2 * rows * len], v[2 * rows * len];
    chroma_convert_param_t p = params(src, u, v, rows, len, pitch);
    chroma_upsample_2x2(&p);
    const uint8_t want_u[] = {1, 1, 3, 3, 1, 1, 3, 3, 5, 5, 7, 7, 5, 5, 7, 7};
    const uint8_t want_v[] = {2, 2, 4, 4, 2, 2, 4, 4, 6, 6, 8, 8, 6, 6, 8, 8};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(u[i], want_u[i]) << i;
        EXPECT_EQ(v[i], want_v[i]) << i;
    }
    uint8_t hu[rows * len], hv[rows * len];
    p = params(src, hu, hv, rows, len, pitch);
    chroma_upsample_h(&p);
    const uint8_t want_hu[] = {1, 1, 3, 3, 5, 5, 7, 7};
    const uint8_t want_hv[] = {2, 2, 4, 4, 6, 6, 8, 8};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(hu[i], want_hu[i]) << i;
        EXPECT_EQ(hv[i], want_hv[i]) << i;
    }
}

} // namespace
