// MD5 (RFC 1321) and the HTTP digest (RFC 2617) answer to a SIP 401 challenge. The MD5 entry
// points are also used by the USB device's firmware check, so their names and the context
// layout stay fixed.
#pragma once
#include <cstdint>

struct GbMd5_ctx {
    uint32_t state[4]; // A, B, C, D
    uint32_t count[2]; // message bits modulo 2^64, low word first
    unsigned char buffer[64];
};

void GbMd5_Init(GbMd5_ctx *ctx);
void GbMd5_Update(GbMd5_ctx *ctx, const unsigned char *input, uint32_t len);
void GbMd5_Final(unsigned char digest[16], GbMd5_ctx *ctx);

// 16 digest bytes as 32 lower-case hexadecimal digits and a NUL.
void GbDigest_CvtHex(const unsigned char bin[16], char hex[33]);
// HA1; algorithm 1 is MD5-sess.
void GbDigest_CalcHA1(const char *user, const char *password, int algorithm, const char *realm,
                      const char *nonce, const char *cnonce, char out[33]);
// The request digest; qop null or empty means none.
void GbDigest_CalcResponse(const char *ha1, const char *nonce, const char *nc, const char *cnonce,
                           const char *qop, const char *method, const char *uri,
                           const char *entity_hash, char out[33]);
// The whole answer into out (cut to size - 1); 0, or -1 for a missing argument or an unknown
// algorithm.
int GbDigest_Response(char *out, int out_size, int algorithm, const char *user, const char *realm,
                      const char *password, const char *nonce, const char *cnonce, const char *nc,
                      const char *qop, const char *method, const char *uri);
