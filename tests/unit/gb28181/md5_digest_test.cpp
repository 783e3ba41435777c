/*
 * Checks the MD5 routines, and the digest authentication answers built on them, against published
 * vectors, python's hashlib and digests put together by hand. A hash runs through one context in a
 * fixed order: init, one or more updates, final into 16 raw bytes, then conversion to hex text.
 * The authentication tests compare that hex text, first from the two-step calls and then from the
 * single call that writes into a caller's buffer of a given size.
 */
#include "gb28181/gb_md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// Hashes the string in one update. The hex buffer needs 33 bytes, 32 digits and the terminator,
// because the return value is built from it as a C string.
std::string Md5Hex(const std::string &s)
{
    GbMd5_ctx ctx;
    unsigned char d[16];
    char hex[33];
    GbMd5_Init(&ctx);
    GbMd5_Update(&ctx, (const unsigned char *)s.data(), (uint32_t)s.size());
    GbMd5_Final(d, &ctx);
    GbDigest_CvtHex(d, hex);
    return hex;
}

TEST(GbMd5, Rfc1321Suite)
{
    // The lengths run from 0 to 80 bytes. The 62-byte input fits one 64-byte block, but its
    // padding and length field do not, so they spill into a second; the 80-byte input fills a
    // block with data alone.
    struct {
        const char *in, *out;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto &c : cases)
        EXPECT_EQ(Md5Hex(c.in), c.out) << c.in;
}

TEST(GbMd5, PiecesGiveTheSameDigestAsOneUpdate)
{
    // 4106 is 4096 + 10: the first update ends exactly on a block boundary (64 x 64), and the
    // other 10 bytes wait in the context until the final call.
    std::vector<unsigned char> buf(4106);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = (unsigned char)(i * 7 + 3);
    GbMd5_ctx a, b;
    unsigned char da[16], db[16];
    GbMd5_Init(&a);
    GbMd5_Update(&a, buf.data(), 4096);
    GbMd5_Update(&a, buf.data() + 4096, 10);
    GbMd5_Final(da, &a);
    GbMd5_Init(&b);
    GbMd5_Update(&b, buf.data(), 4106);
    GbMd5_Final(db, &b);
    EXPECT_EQ(0, memcmp(da, db, 16));
    // The context is cleared after the digest is written.
    GbMd5_ctx zero;
    // memset also zeroes any padding, so the comparison can cover the whole struct.
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&a, &zero, sizeof zero));
}

// A large random file hashed in 4096-byte pieces, as the firmware check does, against python's
// hashlib.
TEST(GbMd5, LargeFileMatchesPythonHashlib)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    // mkstemp writes the real name over the X's, so this must be a writable array; the command and
    // unlink use the result.
    char path[] = "/tmp/gbmd5XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::mt19937 rng(42);
    // 3146962 bytes make 768 full pieces and a last one of 1234, which the min below cuts to size.
    std::vector<unsigned char> data(3 * 1024 * 1024 + 1234);
    for (auto &c : data)
        c = (unsigned char)rng();
    ASSERT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
    close(fd);
    GbMd5_ctx ctx;
    GbMd5_Init(&ctx);
    for (size_t off = 0; off < data.size(); off += 4096)
        GbMd5_Update(&ctx, data.data() + off, (uint32_t)std::min<size_t>(4096, data.size() - off));
    unsigned char d[16];
    char hex[33];
    GbMd5_Final(d, &ctx);
    GbDigest_CvtHex(d, hex);
    std::string cmd = std::string("/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())\" ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char out[64] = {0};
    ASSERT_NE(nullptr, fgets(out, sizeof out, p));
    pclose(p);
    unlink(path);
    // Taking 32 characters drops the newline that print adds.
    EXPECT_EQ(std::string(hex), std::string(out, 32));
}

TEST(GbDigest, Rfc2617Example)
{
    char ha1[33], resp[33];
    GbDigest_CalcHA1("Mufasa", "Circle Of Life", 0, "testrealm@host.com",
                     "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", ha1);
    // Here the count comes before the client nonce, while GbDigest_Response below takes the client
    // nonce first, and the realm before the password. All are strings, so the compiler won't catch
    // a swap.
    GbDigest_CalcResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth",
                          "GET", "/dir/index.html", nullptr, resp);
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", resp);
    char out[64];
    ASSERT_EQ(0, GbDigest_Response(out, sizeof out, 0, "Mufasa", "testrealm@host.com",
                                   "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                   "0a4f113b", "00000001", "auth", "GET", "/dir/index.html"));
    EXPECT_STREQ("6629fae49393a05397450978507c4ef1", out);
}

TEST(GbDigest, RegisterWithoutQop)
{
    char out[64];
    // Null client nonce, count and qop select the short form, MD5 of HA1:nonce:HA2, rebuilt below.
    ASSERT_EQ(0, GbDigest_Response(out, sizeof out, 0, "34020000001320000001", "3402000000",
                                   "12345678", "abc123", nullptr, nullptr, nullptr, "REGISTER",
                                   "sip:34020000002000000001@3402000000"));
    std::string ha1 = Md5Hex("34020000001320000001:3402000000:12345678");
    std::string ha2 = Md5Hex("REGISTER:sip:34020000002000000001@3402000000");
    EXPECT_EQ(Md5Hex(ha1 + ":abc123:" + ha2), out);
}

TEST(GbDigest, RefusedArgumentsAndCutOutput)
{
    char out[64];
    // Each refused call differs in one argument from the accepted form at the end of this test.
    EXPECT_EQ(-1, GbDigest_Response(nullptr, 64, 0, "u", "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 0, 0, "u", "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 0x10000, 0, "u", "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 64, 2, "u", "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 64, 0, nullptr, "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 64, 0, "u", "r", nullptr, "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(-1, GbDigest_Response(out, 64, 0, "u", "r", "p", "n", 0, 0, 0, "M", nullptr));
    char small[9];
    // A short buffer is no error: 9 bytes take the first 8 digits and the terminator, and the call
    // still returns 0.
    ASSERT_EQ(0, GbDigest_Response(small, sizeof small, 0, "u", "r", "p", "n", 0, 0, 0, "M", "u"));
    EXPECT_EQ(8u, strlen(small));
}
} // namespace
