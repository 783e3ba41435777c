// Password transport against OpenSSL's own tools: a traditional 1024-bit key, values
// encrypted with the public key (PKCS#1 v1.5) and Base64-encoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "krv_test_root.h"
#include "krv_account.h"
#include "password.h"

namespace {

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct PasswordTest : ::testing::Test {
    KrvTestRoot root;
    std::string pub;
    void SetUp() override
    {
        if (system("command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openssl missing";
        std::string key = root.path("/data/rsa_private_key.pem");
        pub = root.path("/sim/pub.pem");
        ASSERT_EQ(system(("openssl genrsa -traditional -out " + key + " 1024 2>/dev/null").c_str()), 0);
        ASSERT_EQ(system(("openssl rsa -in " + key + " -pubout -out " + pub + " 2>/dev/null").c_str()), 0);
    }
    std::string encrypt(const std::string &plain, const std::string &padding = "pkcs1", const std::string &key = "")
    {
        std::string in = root.path("/sim/plain");
        krv_write_file(in, plain);
        return run("openssl pkeyutl -encrypt -pubin -inkey " + (key.empty() ? pub : key) + " -pkeyopt rsa_padding_mode:" +
                   padding + " -in " + in + " | base64 -w0");
    }
};

} // namespace

TEST_F(PasswordTest, DecryptsWhatThePageSends)
{
    for (std::string plain : {std::string("a"), std::string("S3cret pass!"), std::string(117, 'x')}) {
        std::string b64 = encrypt(plain);
        ASSERT_EQ(b64.size(), 172u);
        char out[1025] = {0};
        EXPECT_EQ(decrypted(b64.c_str(), b64.size(), out), 1);
        EXPECT_EQ(std::string(out), plain);
    }
}

TEST_F(PasswordTest, Failures)
{
    char out[1025] = {0};
    EXPECT_EQ(decrypted("", 0, out), -1);
    EXPECT_EQ(decrypted("!!!!", 4, out), -1);
    std::string b64 = encrypt("abc");
    EXPECT_EQ(decrypted(b64.c_str(), b64.size(), nullptr), -1);
    EXPECT_EQ(decrypted(b64.c_str(), b64.size() - 1, out), -1);
    std::string oaep = encrypt("abc", "oaep");
    EXPECT_EQ(decrypted(oaep.c_str(), oaep.size(), out), -1);
    // Another device's key.
    std::string other = root.path("/sim/other.pem"), other_pub = root.path("/sim/other_pub.pem");
    ASSERT_EQ(system(("openssl genrsa -traditional -out " + other + " 1024 2>/dev/null && openssl rsa -in " + other +
                      " -pubout -out " + other_pub + " 2>/dev/null").c_str()), 0);
    std::string foreign = encrypt("abc", "pkcs1", other_pub);
    EXPECT_EQ(decrypted(foreign.c_str(), foreign.size(), out), -1);
    EXPECT_STREQ(out, "");
    // No key at the configured place.
    krv_write_file(root.path("/data/webcfg.conf"), "rsa_private_key = \"/data/elsewhere.pem\"\n");
    EXPECT_STREQ(web_rsa_key_path(), "/data/elsewhere.pem");
    EXPECT_EQ(decrypted(b64.c_str(), b64.size(), out), -1);
}

// The shared account reader gives the plain password whichever way it was stored: encrypted
// by the web pages, or plain as the factory file holds it. RTSP and ONVIF use it.
TEST_F(PasswordTest, AccountReaderGivesThePlainPassword)
{
    std::string main_cipher = encrypt("n3w-Pass"), guest_cipher = encrypt("g2");
    struct account_case {
        std::string file;
        bool guest;
        const char *name, *passwd;
    } cases[] = {
        {"username = \"operator\"\nuserpasswd = \"" + main_cipher + "\"\n", false, "operator", "n3w-Pass"},
        {"guestname = \"visitor\"\nguestpasswd = \"" + guest_cipher + "\"\n", true, "visitor", "g2"},
        {"username = \"admin\"\nuserpasswd = \"admin\"\n", false, "admin", "admin"}, // factory value
        {"username=admin\nuserpasswd=QUJD\n", false, "admin", "QUJD"},              // Base64, no ciphertext
        {"username = \"a\"\nusername = \"b\"\n", false, "b", ""},
        {"guestname = \"g\"\n", false, "", ""},
        // The shared line parser: an end comment is no part of the value, a broken line is skipped.
        {"username = admin # main\nuserpasswd = \"admin\" // factory\n", false, "admin", "admin"},
        {"username = \"a\"\nusername = \"b\n", false, "a", ""},
    };
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/passwd.conf"), c.file);
        char name[64] = {0}, passwd[64] = {0};
        EXPECT_EQ(krv_account_read(c.guest, name, sizeof name, passwd, sizeof passwd), 0) << c.file;
        EXPECT_STREQ(name, c.name) << c.file;
        EXPECT_STREQ(passwd, c.passwd) << c.file;
    }
    // Cut to the caller's buffers, always terminated.
    krv_write_file(root.path("/data/passwd.conf"), "username = \"" + std::string(100, 'u') + "\"\nuserpasswd = \"" +
                                                       encrypt(std::string(90, 'p')) + "\"\n");
    char name[8], passwd[16];
    EXPECT_EQ(krv_account_read(false, name, sizeof name, passwd, sizeof passwd), 0);
    EXPECT_EQ(std::string(name), std::string(7, 'u'));
    EXPECT_EQ(std::string(passwd), std::string(15, 'p'));
    unlink(root.path("/data/passwd.conf").c_str());
    EXPECT_EQ(krv_account_read(false, name, sizeof name, passwd, sizeof passwd), -1);
    EXPECT_STREQ(passwd, "");
}

// A damaged account file or key is told at error level with the file's name, once per start
// (and again when the damage changes), and never opens an account with a factory password.
TEST_F(PasswordTest, DamagedAccountFileIsToldAndRefused)
{
    std::string random(4096, '\0');
    for (size_t i = 0; i < random.size(); i++)
        random[i] = (char)((i * 2654435761u) >> 13);
    struct damage_case {
        std::string file;
        const char *name; // the main account's name as read
        const char *why; // the damage as the log line names it
    } cases[] = {
        {"", "", "(it is empty)"},
        {random, "", "passwd.conf is damaged ("},
        {"username = \"admin\"\nuserpasswd = \"x\"\nusername = \"guest\"\n", "guest",
         "(username set twice to different values)"},
        {"username = \"admin\"\nuserpasswd = \"x\"\nuserpasswd = \"y\"\n", "admin",
         "(userpasswd set twice to different values)"},
        {"httpport = \"80\"\n", "", "(it names no account)"},
        {"username = \"admin\"\nuserpasswd = \"x\"\n\x01\xff\n", "admin", "(1 of its lines cannot be read)"},
    };
    std::string log = root.path("/sim/syslog.log");
    for (const auto &c : cases) {
        krv_write_file(root.path("/data/passwd.conf"), c.file);
        unlink(log.c_str());
        for (int login = 0; login < 3; login++) {
            char name[64] = {0}, passwd[64] = {0};
            EXPECT_EQ(krv_account_read(false, name, sizeof name, passwd, sizeof passwd), 0) << c.why;
            EXPECT_STREQ(name, c.name) << c.why;
            EXPECT_STRNE(passwd, "tulip") << c.why; // no factory password
        }
        std::string text = krv_file_exists(log) ? krv_read_file(log) : "";
        EXPECT_EQ(krv_count_of(text, "<3>: account file /data/passwd.conf is damaged"), 1u) << c.why << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
    }
    // A sound file is read without a word.
    krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"" + encrypt("n3w") + "\"\n");
    unlink(log.c_str());
    char name[64] = {0}, passwd[64] = {0};
    EXPECT_EQ(krv_account_read(false, name, sizeof name, passwd, sizeof passwd), 0);
    EXPECT_STREQ(passwd, "n3w");
    EXPECT_FALSE(krv_file_exists(log));
    // A damaged key: the encrypted password cannot be checked, and the log says which file.
    krv_write_file(root.path("/data/rsa_private_key.pem"), "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n");
    for (int login = 0; login < 3; login++) {
        EXPECT_EQ(krv_account_read(false, name, sizeof name, passwd, sizeof passwd), 0);
        EXPECT_STRNE(passwd, "n3w");
    }
    std::string text = krv_file_exists(log) ? krv_read_file(log) : "";
    EXPECT_EQ(krv_count_of(text, "<3>: private key /data/rsa_private_key.pem is damaged"), 1u) << text;
}
