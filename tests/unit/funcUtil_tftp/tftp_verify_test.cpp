/*
 * Checks the setting that holds the path of the public key, and the check of a file against a
 * detached signature with that key. The setting is shared by the whole process, so tests that
 * change it put the default back at the end; the signature test depends on this, because it writes
 * its keys to the default path.
 */
#include "extern_libfuncUtil_interface_tftp_verify.h"
#include "krv_test_root.h"
#include "tftp_sign_util.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <filesystem>

namespace {

TEST(TftpVerify, KeyPathIsASettingWithADefaultUnderHome)
{
    EXPECT_STREQ(sample_tftp_get_verify_key_path(), SAMPLE_TFTP_VERIFY_KEY_DEFAULT);
    EXPECT_EQ(sample_tftp_set_verify_key_path(nullptr), -1);
    // A path of 300 characters is too long and is refused like a null one; neither changes the
    // setting.
    EXPECT_EQ(sample_tftp_set_verify_key_path(std::string(300, 'a').c_str()), -1);
    EXPECT_EQ(sample_tftp_set_verify_key_path("/home/other.pem"), 0);
    EXPECT_STREQ(sample_tftp_get_verify_key_path(), "/home/other.pem");
    sample_tftp_set_verify_key_path(SAMPLE_TFTP_VERIFY_KEY_DEFAULT);
}

// The path handed out stays valid and unchanged after another thread sets a new one (it
// used to point into the setting's own storage, which the next set overwrote).
TEST(TftpVerify, KeyPathHandedOutSurvivesTheNextSet)
{
    const std::string a = "/home/modules/keys/key_aaaaaaaaaaaaaaaaaaaa.pem";
    const std::string b = "/home/modules/keys/key_bbbbbbbbbbbbbbbbbbbb.pem"; // same length
    ASSERT_EQ(sample_tftp_set_verify_key_path(a.c_str()), 0);
    const char *held = sample_tftp_get_verify_key_path();
    std::thread other([&] { sample_tftp_set_verify_key_path(b.c_str()); });
    // Waiting for the thread makes the order certain: the new path is set before the held one is
    // read again.
    other.join();
    EXPECT_EQ(std::string(held), a);
    EXPECT_EQ(std::string(sample_tftp_get_verify_key_path()), b);
    sample_tftp_set_verify_key_path(SAMPLE_TFTP_VERIFY_KEY_DEFAULT);
}

TEST(TftpVerify, SignaturesOfEachKeyKind)
{
    KrvTestRoot root;
    std::filesystem::create_directories(root.path("/home/modules/keys"));
    const std::string data = "#!/bin/sh\necho hello\n";
    krv_write_file(root.path("/dev/f"), data);
    for (const char *kind : {"ED25519", "EC"}) {
        EVP_PKEY *key = tftp_test_key(kind);
        // A second key of the same kind gives a well-formed signature that must still fail against
        // the stored key.
        EVP_PKEY *other = tftp_test_key(kind);
        ASSERT_TRUE(key && other);
        ASSERT_TRUE(tftp_test_write_pubkey(key, root.path(SAMPLE_TFTP_VERIFY_KEY_DEFAULT)));
        struct {
            const char *what;
            std::string sig;
            std::string file;
            int32_t want;
        } cases[] = {
            {"good", tftp_test_sign(key, data), data, 0},
            {"tampered file", tftp_test_sign(key, data), data + " ", -1},
            {"other key", tftp_test_sign(other, data), data, -1},
            {"garbage", "not a signature", data, -1},
            {"empty", "", data, -1},
        };
        for (const auto &c : cases) {
            krv_write_file(root.path("/dev/f"), c.file);
            krv_write_file(root.path("/dev/f.sig"), c.sig);
            EXPECT_EQ(sample_tftp_verify_file("/dev/f", "/dev/f.sig"), c.want) << kind << ": " << c.what;
        }
        // Puts a matching pair back, so that each failure below has just one cause: the missing
        // signature, the missing file, or the missing key.
        krv_write_file(root.path("/dev/f"), data);
        krv_write_file(root.path("/dev/f.sig"), tftp_test_sign(key, data));
        EXPECT_EQ(sample_tftp_verify_file("/dev/f", "/dev/missing.sig"), -1);
        EXPECT_EQ(sample_tftp_verify_file("/dev/missing", "/dev/f.sig"), -1);
        std::filesystem::remove(root.path(SAMPLE_TFTP_VERIFY_KEY_DEFAULT));
        EXPECT_EQ(sample_tftp_verify_file("/dev/f", "/dev/f.sig"), -1) << "no trusted key";
        EVP_PKEY_free(key);
        EVP_PKEY_free(other);
    }
}

} // namespace
