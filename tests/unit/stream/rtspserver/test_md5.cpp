/*
 * Hashes the text in one OpenSSL call and writes each digest byte as two hex digits; a failed
 * digest yields an empty string.
 */
#include "test_md5.h"

#include <openssl/evp.h>

#include <cstdio>

std::string test_md5_hex(const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr))
        return "";
    std::string hex;
    char byte[3];
    for (unsigned i = 0; i < n; i++) {
        snprintf(byte, sizeof byte, "%02x", md[i]);
        hex += byte;
    }
    return hex;
}
