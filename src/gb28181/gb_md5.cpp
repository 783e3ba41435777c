/*
 * Computes MD5 over data fed in pieces and builds from it the hexadecimal answer to a digest
 * challenge. GbMd5_Update gathers 64-byte blocks in the caller's context and mixes each full one
 * into the four state words; GbMd5_Final pads, writes the digest and wipes the context, so every
 * new hash must begin with GbMd5_Init. GbDigest_Response checks its arguments, gets HA1 from the
 * credentials and hands its hex text to GbDigest_CalcResponse, which hashes it with the nonce and
 * the hash of method and URI. Nothing is kept between calls outside the caller's context.
 */
#include "gb28181/gb_md5.h"

#include <cstring>
#include <strings.h>

namespace
{
// The first byte is 0x80 and the other 63 are zero. GbMd5_Final uses between 1 and 64 of them.
const unsigned char kPadding[64] = {0x80};

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must stay between 1 and 31, as a shift by 32 is undefined; the amounts in kS run from 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Writes the low byte first whatever the host's byte order: 0x67452301 becomes 01 23 45 67. len
// counts bytes and must be a multiple of 4.
void GbMd5_Encode(unsigned char *out, const uint32_t *in, unsigned len)
{
    for (unsigned i = 0, j = 0; j < len; i++, j += 4) {
        out[j] = (unsigned char)(in[i] & 0xff);
        out[j + 1] = (unsigned char)((in[i] >> 8) & 0xff);
        out[j + 2] = (unsigned char)((in[i] >> 16) & 0xff);
        out[j + 3] = (unsigned char)((in[i] >> 24) & 0xff);
    }
}

void GbMd5_Decode(uint32_t *out, const unsigned char *in, unsigned len)
{
    for (unsigned i = 0, j = 0; j < len; i++, j += 4)
        out[i] = (uint32_t)in[j] | ((uint32_t)in[j + 1] << 8) | ((uint32_t)in[j + 2] << 16) |
                 ((uint32_t)in[j + 3] << 24);
}

void GbMd5_Memcpy(unsigned char *out, const unsigned char *in, unsigned len)
{
    // memcpy must not get a null pointer even for zero bytes, so an empty copy is skipped.
    if (len)
        memcpy(out, in, len);
}

void GbMd5_Memset(void *out, int value, unsigned len)
{
    // The volatile writes keep the compiler from dropping the wipe of a buffer that is not read
    // again, as it may do with a plain memset.
    volatile unsigned char *p = (volatile unsigned char *)out;
    while (len--)
        *p++ = (unsigned char)value;
}

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void GbMd5_Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    GbMd5_Decode(x, block, 64);
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int k;
        if (i < 16) {
            f = F(b, c, d);
            k = i;
        } else if (i < 32) {
            f = G(b, c, d);
            // Each round reads all 16 words once in its own order: step 16 takes word 1 and step
            // 17 word 6, step 32 word 5 and step 33 word 8, step 48 word 0 and step 49 word 7.
            k = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = H(b, c, d);
            k = (3 * i + 5) & 15;
        } else {
            f = I(b, c, d);
            k = (7 * i) & 15;
        }
        // The registers move round by one place each step. The old d is saved first, and a is
        // replaced last because the new b still needs its old value.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + x[k] + kT[i], kS[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The decoded block may hold part of a password, so it does not stay on the stack.
    GbMd5_Memset(x, 0, sizeof x);
}

// A null string adds nothing, just like an empty one, so optional digest fields need no test by
// the caller. The closing NUL is not hashed.
void Upd(GbMd5_ctx *ctx, const char *s)
{
    if (s)
        GbMd5_Update(ctx, (const unsigned char *)s, (uint32_t)strlen(s));
}
} // namespace

void GbMd5_Init(GbMd5_ctx *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void GbMd5_Update(GbMd5_ctx *ctx, const unsigned char *input, uint32_t len)
{
    unsigned index = (ctx->count[0] >> 3) & 0x3f;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The shift
    // by 3 also loses the top three bits of len, which the next statement adds to the high word.
    if ((ctx->count[0] += (len << 3)) < (len << 3))
        ctx->count[1]++;
    ctx->count[1] += (len >> 29);
    unsigned part = 64 - index;
    unsigned i = 0;
    // With 10 bytes waiting and 130 new ones, 54 complete the buffer, the next 64 are hashed
    // straight from the input, and the last 12 wait at the start of the buffer.
    if (len >= part) {
        GbMd5_Memcpy(&ctx->buffer[index], input, part);
        GbMd5_Transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64)
            GbMd5_Transform(ctx->state, &input[i]);
        index = 0;
    }
    GbMd5_Memcpy(&ctx->buffer[index], &input[i], len - i);
}

void GbMd5_Final(unsigned char digest[16], GbMd5_ctx *ctx)
{
    unsigned char bits[8];
    // The length is saved before padding, since GbMd5_Update counts the padding too.
    GbMd5_Encode(bits, ctx->count, 8);
    unsigned index = (ctx->count[0] >> 3) & 0x3f;
    // Padding ends 8 bytes short of a block, leaving room for the length: 3 waiting bytes get 53,
    // 55 get 1, and 56 get 64, which spills into another block.
    unsigned pad = index < 56 ? 56 - index : 120 - index;
    GbMd5_Update(ctx, kPadding, pad);
    GbMd5_Update(ctx, bits, 8);
    GbMd5_Encode(digest, ctx->state, 16);
    GbMd5_Memset(ctx, 0, sizeof *ctx);
}

void GbDigest_CvtHex(const unsigned char bin[16], char hex[33])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = digits[(bin[i] >> 4) & 0xf];
        hex[2 * i + 1] = digits[bin[i] & 0xf];
    }
    hex[32] = '\0';
}

void GbDigest_CalcHA1(const char *user, const char *password, int algorithm, const char *realm,
                      const char *nonce, const char *cnonce, char out[33])
{
    GbMd5_ctx ctx;
    unsigned char ha1[16];
    GbMd5_Init(&ctx);
    Upd(&ctx, user);
    Upd(&ctx, ":");
    Upd(&ctx, realm);
    Upd(&ctx, ":");
    Upd(&ctx, password);
    GbMd5_Final(ha1, &ctx);
    if (algorithm == 1) {
        GbMd5_Init(&ctx);
        // The session form hashes the 16 raw bytes of the first digest, not their hex text.
        GbMd5_Update(&ctx, ha1, 16);
        Upd(&ctx, ":");
        Upd(&ctx, nonce);
        Upd(&ctx, ":");
        Upd(&ctx, cnonce);
        GbMd5_Final(ha1, &ctx);
    }
    GbDigest_CvtHex(ha1, out);
    GbMd5_Memset(ha1, 0, sizeof ha1);
}

void GbDigest_CalcResponse(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                           const char *qop, const char *method, const char *uri,
                           const char *entity_hash, char out[33])
{
    GbMd5_ctx ctx;
    unsigned char d[16];
    char ha2[33];
    GbMd5_Init(&ctx);
    Upd(&ctx, method);
    Upd(&ctx, ":");
    Upd(&ctx, uri);
    if (qop && strcasecmp(qop, "auth-int") == 0) {
        Upd(&ctx, ":");
        Upd(&ctx, entity_hash);
    }
    GbMd5_Final(d, &ctx);
    GbDigest_CvtHex(d, ha2);

    GbMd5_Init(&ctx);
    Upd(&ctx, ha1);
    Upd(&ctx, ":");
    Upd(&ctx, nonce);
    Upd(&ctx, ":");
    // Without a qop the hash covers only HA1, nonce and HA2, so nc and cnonce are then left out.
    if (qop && *qop) {
        Upd(&ctx, nc);
        Upd(&ctx, ":");
        Upd(&ctx, cnonce);
        Upd(&ctx, ":");
        Upd(&ctx, qop);
        Upd(&ctx, ":");
    }
    Upd(&ctx, ha2);
    GbMd5_Final(d, &ctx);
    GbDigest_CvtHex(d, out);
}

int GbDigest_Response(char *out, int out_size, int algorithm, const char *user, const char *realm,
                      const char *password, const char *nonce, const char *cnonce, const char *nc,
                      const char *qop, const char *method, const char *uri)
{
    uint16_t size = (uint16_t)out_size;
    uint8_t alg = (uint8_t)algorithm;
    // cnonce, nc and qop may be null and are not checked here.
    if (!out || size == 0 || alg >= 2 || !user || !realm || !password || !nonce || !method || !uri)
        return -1;
    char ha1[33], response[33];
    GbDigest_CalcHA1(user, password, alg, realm, nonce, cnonce, ha1);
    GbDigest_CalcResponse(ha1, nonce, nc, cnonce, qop, method, uri, nullptr, response);
    // HA1 can stand in for the password within its realm, so it is wiped once used.
    GbMd5_Memset(ha1, 0, sizeof ha1);
    size_t n = strlen(response);
    // A size of 33 holds the whole answer; 16 gives the first 15 digits and still returns 0.
    if (n > (size_t)size - 1)
        n = size - 1;
    memcpy(out, response, n);
    out[n] = '\0';
    return 0;
}
