#include "password.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base64.h"
#include "krv_account.h"
#include "conhelper.h"
#include "krv_file.h"
#include "krv_path.h"

#include <unistd.h>

const char *web_rsa_key_path() { return krv_account_key_path(); }

int decrypted(const char *encrtypt_b64, size_t len, char *orignal)
{
    if (orignal == nullptr || encrtypt_b64 == nullptr)
        return -1;
    int fd = krv_file_open_read(web_rsa_key_path());
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (f == nullptr) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (key == nullptr)
        return -1;
    int result = -1;
    unsigned char cipher[1025] = {0};
    unsigned char plain[1025] = {0};
    size_t clen = 0;
    if (len <= 1364) // Base64 of at most 1023 bytes fits the working buffer
        clen = b64_decode(encrtypt_b64, len, cipher);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t plen = sizeof plain - 1;
    if (ctx != nullptr && clen > 0 && EVP_PKEY_decrypt_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        static_cast<size_t>(EVP_PKEY_get_size(key)) < sizeof plain &&
        EVP_PKEY_decrypt(ctx, plain, &plen, cipher, clen) > 0) {
        memcpy(orignal, plain, plen);
        result = 1;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return result;
}
