// Keys and detached signatures for the tftp tests, made with OpenSSL in the test.
#pragma once
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>

// A new key pair of the given kind ("ED25519", or "EC" on P-256).
inline EVP_PKEY *tftp_test_key(const char *kind)
{
    if (std::string(kind) == "EC")
        return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    return EVP_PKEY_Q_keygen(nullptr, nullptr, kind);
}

inline bool tftp_test_write_pubkey(EVP_PKEY *key, const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp)
        return false;
    bool ok = PEM_write_PUBKEY(fp, key) == 1;
    fclose(fp);
    return ok;
}

// The detached signature of data, as the camera checks it.
inline std::string tftp_test_sign(EVP_PKEY *key, const std::string &data)
{
    int id = EVP_PKEY_get_base_id(key);
    const EVP_MD *md = id == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t len = 0;
    std::string sig;
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, (const unsigned char *)data.data(), data.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, (unsigned char *)sig.data(), &len, (const unsigned char *)data.data(),
                           data.size()) == 1)
            sig.resize(len);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}
