/*
 * Checks a detached signature over a file or a memory block with OpenSSL, using a public key whose
 * path can be changed at run time. Both entry points end in verify_bytes, which copies the current
 * key path, reads the signature, loads the key afresh and runs one verification. Because nothing
 * but the path is cached, a replaced key file counts from the next check on. The mutex guards the
 * path pool and the current-path pointer.
 */
#include "extern_libfuncUtil_interface_tftp_verify.h"

#include "util_function.h"

#include "krv_path.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#define UTIL_MODULE "extern_libfuncUtil_interface_visca_function_cfg"

namespace {

// Every key path ever set, kept for the life of the process: the getter hands out a pointer
// into this pool, which stays valid and unchanged after the lock is released even when
// another thread sets a new path. Equal paths share one copy, so the pool stays small.
std::mutex g_key_mutex;
std::set<std::string> g_key_paths;
// Must stay below g_key_paths: globals in one file are initialised in order of definition, and
// this one inserts into the set.
const std::string *g_key_path = &*g_key_paths.insert(SAMPLE_TFTP_VERIFY_KEY_DEFAULT).first;

bool read_whole(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Null when the file cannot be opened or holds no PEM public key. The caller owns the key and has
// to free it.
EVP_PKEY *load_key(const std::string &path)
{
    FILE *fp = fopen(krv_cpath(path.c_str()), "r");
    if (!fp)
        return nullptr;
    EVP_PKEY *key = PEM_read_PUBKEY(fp, nullptr, nullptr, nullptr);
    fclose(fp);
    return key;
}

// The Edwards-curve schemes hash the message themselves; every other key signs SHA-256.
const EVP_MD *digest_for(EVP_PKEY *key)
{
    int id = EVP_PKEY_get_base_id(key);
    // A null digest is required for the Edwards-curve keys; OpenSSL refuses to initialise them
    // with a separate hash.
    return (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
}

} // namespace

int32_t sample_tftp_set_verify_key_path(const char *path)
{
    // 255 characters pass, 256 do not. The file is not opened here, so a wrong path shows up only
    // at the next verification.
    if (!path || strlen(path) >= 256) {
        UTIL_SAMPLE_LOG("error: verify key path is NULL or too long\n");
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_key_mutex);
    g_key_path = &*g_key_paths.insert(path).first;
    return 0;
}

const char *sample_tftp_get_verify_key_path(void)
{
    std::lock_guard<std::mutex> lk(g_key_mutex);
    return g_key_path->c_str();
}

namespace {

int32_t verify_bytes(const std::string &data, const char *sig_path, const char *what)
{
    std::string key_path;
    {
        std::lock_guard<std::mutex> lk(g_key_mutex);
        // Copied under the lock, which is released before any file is read, so slow storage does
        // not hold up the path setter or getter.
        key_path = *g_key_path;
    }
    std::string sig;
    if (!sig_path || !read_whole(krv_path(sig_path), sig)) {
        UTIL_SAMPLE_LOG("error: %s or its signature cannot be read\n", what);
        return -1;
    }
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(load_key(key_path), EVP_PKEY_free);
    if (!key) {
        UTIL_SAMPLE_LOG("error: no trusted key in %s\n", key_path.c_str());
        return -1;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Compared with 1 because OpenSSL may also return negative values for errors, which would
    // count as true. The one-shot call is needed since Ed25519 and Ed448 do not support feeding
    // data in pieces.
    int ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, digest_for(key.get()), nullptr, key.get()) == 1 &&
             EVP_DigestVerify(ctx.get(), (const unsigned char *)sig.data(), sig.size(),
                              (const unsigned char *)data.data(), data.size()) == 1;
    if (!ok) {
        UTIL_SAMPLE_LOG("error: signature of %s does not verify\n", what);
        return -1;
    }
    return 0;
}

} // namespace

int32_t sample_tftp_verify_file(const char *path, const char *sig_path)
{
    std::string data;
    if (!path || !read_whole(krv_path(path), data)) {
        UTIL_SAMPLE_LOG("error: %s or its signature cannot be read\n", path ? path : "(null)");
        return -1;
    }
    return verify_bytes(data, sig_path, path);
}

int32_t sample_tftp_verify_data(const void *data, size_t len, const char *sig_path)
{
    // Null is accepted only with length 0, meaning empty contents, which still need a valid
    // signature.
    if (!data && len)
        return -1;
    // The explicit length keeps zero bytes inside the data from ending it early.
    return verify_bytes(std::string(static_cast<const char *>(data), len), sig_path, "data");
}
