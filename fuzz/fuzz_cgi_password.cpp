// The password transport of the web pages: any text as the Base64 of an RSA block, and any
// short password encrypted with the device's public key the way the page does it, which must
// come back unchanged. The first byte chooses.
#include "fuzz_root.h"
#include "password.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

EVP_PKEY *g_key;

// A 1024-bit key pair for the device root, made once.
void make_key(const std::string &root)
{
    g_key = EVP_RSA_gen(1024);
    FILE *f = fopen((root + "/data/rsa_private_key.pem").c_str(), "w");
    if (!g_key || !f || PEM_write_PrivateKey(f, g_key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        abort();
    fclose(f);
}

std::string encrypt(const uint8_t *data, size_t size)
{
    unsigned char out[256];
    size_t n = sizeof out;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_key, nullptr);
    if (!ctx || EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx, out, &n, data, size) <= 0)
        abort();
    EVP_PKEY_CTX_free(ctx);
    unsigned char b64[512] = {0};
    EVP_EncodeBlock(b64, out, static_cast<int>(n));
    return reinterpret_cast<const char *>(b64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (make_key(fuzz_make_root()), true);
    (void)ready;
    if (size < 1)
        return 0;
    bool round_trip = data[0] & 1;
    data++;
    size--;
    char plain[1025] = {0};
    if (!round_trip) {
        std::string text(reinterpret_cast<const char *>(data), size);
        decrypted(text.c_str(), text.size(), plain);
        return 0;
    }
    if (size > 117) // the most a 1024-bit block carries with PKCS#1 v1.5 padding
        size = 117;
    std::string b64 = encrypt(data, size);
    if (decrypted(b64.c_str(), b64.size(), plain) != 1 || memcmp(plain, data, size) != 0)
        abort();
    return 0;
}
