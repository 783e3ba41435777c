// G.711 by segment search: A-law works on the 13-bit sample (16-bit >> 3), mu-law on the
// 14-bit sample (16-bit >> 2) clipped at 8159 with the bias of 33 added before the search.
#include "video/krv_avi/krv_g711.h"

namespace {

// Inclusive upper ends of the eight magnitude ranges, on the sample after its shift. The A-law
// ends apply to the bare magnitude, the mu-law ends to the magnitude with the bias already added.
const int16_t kALawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
const int16_t kULawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
const int kULawBias = 0x84; // 33 in the 14-bit domain
const int kULawClip = 8159;

// The ends must ascend, because the first one not below the value wins; 8 reports a value above
// the last end. With the A-law ends, 100 passes 31 and 63 and stops at 127, giving 2.
int segment(int value, const int16_t (&end)[8])
{
    for (int i = 0; i < 8; i++)
        if (value <= end[i])
            return i;
    return 8;
}

// The code conversion tables of G.711 between A-law and mu-law (sign bit excluded).
const uint8_t kU2A[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
const uint8_t kA2U[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

} // namespace

uint8_t linear_to_alaw(int16_t pcm)
{
    int value = pcm >> 3;
    // 0xD5 is the sign bit 0x80, set for samples of zero or more, together with the 0x55 pattern
    // that inverts every other bit; negative samples use 0x55 alone.
    uint8_t mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        // The extra 1 folds -1 onto 0 and -4096 onto 4095, so the magnitude stays within the last
        // end.
        value = -value - 1;
    }
    int seg = segment(value, kALawSegEnd);
    if (seg >= 8)
        return (uint8_t)(0x7F ^ mask);
    uint8_t aval = (uint8_t)(seg << 4);
    // Segments 0 and 1 share a step of 2, hence the fixed shift. For pcm 1000 the value is 125,
    // segment 2, 125 >> 2 = 31, low bits 15: 0x2F ^ 0xD5 = 0xFA.
    aval |= seg < 2 ? (value >> 1) & 0xF : (value >> seg) & 0xF;
    return (uint8_t)(aval ^ mask);
}

int16_t alaw_to_linear(uint8_t a)
{
    // Undoing the bit inversion leaves sign, segment and step in place. The added 8 is half a
    // step, so the result lies mid-interval, and 0x100 restores the leading one dropped by the
    // encoder: 0xFA gives (240 + 264) << 1 = 1008.
    a ^= 0x55;
    int t = (a & 0xF) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (int16_t)((a & 0x80) ? t : -t);
}

uint8_t linear_to_ulaw(int16_t pcm)
{
    int value = pcm >> 2;
    uint8_t mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > kULawClip)
        value = kULawClip;
    value += kULawBias >> 2;
    int seg = segment(value, kULawSegEnd);
    // A clipped sample reaches 8159 + 33 = 8192, one past the last end, and gets the largest
    // magnitude code: 0x80 when positive, 0x00 when negative.
    if (seg >= 8)
        return (uint8_t)(0x7F ^ mask);
    // For pcm 1000 the biased value is 283, segment 3, and 283 >> 4 = 17 leaves 1, so 0x31 is
    // inverted to 0xCE.
    uint8_t uval = (uint8_t)((seg << 4) | ((value >> (seg + 1)) & 0xF));
    return (uint8_t)(uval ^ mask);
}

int16_t ulaw_to_linear(uint8_t u)
{
    // After the inversion a set top bit means negative. The bias goes in before the shift and
    // comes out after it: 0xCE becomes 0x31, 140 << 3 = 1120, less 132 is 988.
    u = (uint8_t)~u;
    int t = ((u & 0xF) << 3) + kULawBias;
    t <<= (u & 0x70) >> 4;
    return (int16_t)((u & 0x80) ? (kULawBias - t) : (t - kULawBias));
}

uint8_t alaw_to_ulaw(uint8_t a)
{
    a &= 0xFF;
    // The XOR strips the sign and the inversion to give an index of 0..127. 0xFA gives 47, entry
    // 49, and so 0xCE, the code linear_to_ulaw gives for the same sample.
    return (uint8_t)((a & 0x80) ? (0xFF ^ kA2U[a ^ 0xD5]) : (0x7F ^ kA2U[a ^ 0x55]));
}

uint8_t ulaw_to_alaw(uint8_t u)
{
    // Entries of kU2A count from 1, so 1 is taken off before the A-law pattern goes on: 0xCE gives
    // index 49, entry 48, then 47 ^ 0xD5 = 0xFA.
    return (uint8_t)((u & 0x80) ? (0xD5 ^ (kU2A[0xFF ^ u] - 1)) : (0x55 ^ (kU2A[0x7F ^ u] - 1)));
}

int krv_g711_encode(const int16_t *pcm, uint8_t *out, int pcm_bytes, int type)
{
    if (!pcm || !out || pcm_bytes <= 0)
        return -1;
    if (type != KRV_G711_ALAW && type != KRV_G711_ULAW)
        return 0;
    // An odd trailing byte is dropped, so a length of 1 writes nothing and returns 0, the same
    // result as an unknown type.
    int n = pcm_bytes / 2;
    for (int i = 0; i < n; i++)
        out[i] = type == KRV_G711_ALAW ? linear_to_alaw(pcm[i]) : linear_to_ulaw(pcm[i]);
    return n;
}

int krv_g711_decode(const uint8_t *g711, int16_t *out, int count, int type)
{
    if (!g711 || !out)
        return -1;
    if (type != KRV_G711_ALAW && type != KRV_G711_ULAW)
        return 0;
    for (int i = 0; i < count; i++)
        out[i] = type == KRV_G711_ALAW ? alaw_to_linear(g711[i]) : ulaw_to_linear(g711[i]);
    return 2 * count;
}
