#include "krv_test_root.h"
#include "stream/rtspserver/parse_rtsp.h"
#include "test_md5.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char kUri[] = "rtsp://10.77.0.2/1";

// The response a client computes (RFC 2617 without qop) for a password as it uses it.
std::string client_response(const std::string &user, const std::string &realm, const std::string &password,
                            const std::string &nonce, const std::string &uri = kUri)
{
    std::string ha1 = test_md5_hex(user + ":" + realm + ":" + password);
    std::string ha2 = test_md5_hex("DESCRIBE:" + uri);
    return test_md5_hex(ha1 + ":" + nonce + ":" + ha2);
}

class Auth : public ::testing::Test {
protected:
    void SetUp() override
    {
        rtsp_nonce_reset();
        memset(&req, 0, sizeof req);
        // The user password is stored percent-encoded: "tu lip%" as "tu%20lip%25".
        krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"tu%20lip%25\"\n"
                                                       "guestname = \"guest\"\nguestpasswd = \"mango\"\n");
    }
    void TearDown() override { free(req.uri); }
    // A DESCRIBE with digest parameters, parsed as the worker does.
    void describe(const std::string &user, const std::string &realm, const std::string &nonce,
                  const std::string &response)
    {
        std::string t = std::string("DESCRIBE ") + kUri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"" +
                        user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + kUri +
                        "\", response=\"" + response + "\"\r\n\r\n";
        ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    }
    // Runs the check: "pass", or the 401 reply's text.
    std::string check()
    {
        rtsp_response_t *res = nullptr;
        int pass = rtsp_auth_check(&req, &res);
        if (pass) {
            EXPECT_EQ(res, nullptr);
            return "pass";
        }
        EXPECT_NE(res, nullptr);
        char buf[1024];
        int n = pack_rtsp_res(res, buf, sizeof buf, &req);
        free_rtsp_res(res);
        return std::string(buf, n);
    }
    std::string nonce()
    {
        char n[RTSP_NONCE_SIZE];
        get_nonce(n);
        return n;
    }
    KrvTestRoot root;
    rtsp_request_t req;
};

TEST_F(Auth, ChallengeThenUserPasses)
{
    memset(&req, 0, sizeof req);
    std::string t = std::string("DESCRIBE ") + kUri + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    EXPECT_EQ(nonce(), "");
    std::string reply = check();
    std::string n = nonce();
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(reply, "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nServer: HD Camera/V1.0\r\n"
                     "WWW-Authenticate: Digest realm=\"HD Camera/V1.0\", nonce=\"" +
                         n + "\"\r\n\r\n");
    describe("admin", "HD Camera/V1.0", n, client_response("admin", "HD Camera/V1.0", "tu lip%", n));
    EXPECT_EQ(check(), "pass");
    EXPECT_EQ(nonce(), n);
}

TEST_F(Auth, Candidates)
{
    char n[RTSP_NONCE_SIZE];
    make_nonce(n);
    const std::string realm = "HD Camera/V1.0";
    const struct {
        const char *what;
        std::string response;
        bool pass;
    } cases[] = {
        {"user plain", client_response("admin", realm, "tu lip%", n), true},
        {"user hashed", client_response("admin", realm, test_md5_hex("tu lip%"), n), true},
        {"guest plain", client_response("guest", realm, "mango", n), true},
        {"guest hashed", client_response("guest", realm, test_md5_hex("mango"), n), true},
        {"other realm, consistent", client_response("admin", "elsewhere", "tu lip%", n), true},
        {"wrong password", client_response("admin", realm, "tulip", n), false},
        {"encoded password", client_response("admin", realm, "tu%20lip%25", n), false},
        {"old nonce", client_response("admin", realm, "tu lip%", "0123456789abcdef0123456789abcdef"), false},
    };
    for (const auto &c : cases) {
        std::string used_realm = std::string(c.what).find("other realm") == 0 ? "elsewhere" : realm;
        describe("whoever", used_realm, n, c.response);
        std::string r = check();
        EXPECT_EQ(r == "pass", c.pass) << c.what;
        if (!c.pass) { // the nonce is not renewed
            EXPECT_THAT(r, HasSubstr(std::string("nonce=\"") + n + "\"")) << c.what;
        }
    }
    EXPECT_EQ(nonce(), n);
    // Upper-case hexadecimal digits fail.
    std::string upper = client_response("admin", realm, "tu lip%", n);
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    describe("admin", realm, n, upper);
    EXPECT_NE(check(), "pass");
}

TEST_F(Auth, MissingFieldsRenewTheNonce)
{
    char first[RTSP_NONCE_SIZE];
    make_nonce(first);
    describe("admin", "HD Camera/V1.0", first, "");
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    EXPECT_NE(nonce(), std::string(first));
    // Basic credentials leave the digest fields empty: 401 as well.
    memset(&req, 0, sizeof req);
    std::string t = std::string("DESCRIBE ") + kUri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic YTpi\r\n\r\n";
    ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
}

TEST_F(Auth, EmptyNonceBeforeAnyChallenge)
{
    describe("admin", "HD Camera/V1.0", "x", client_response("admin", "HD Camera/V1.0", "tu lip%", ""));
    EXPECT_EQ(check(), "pass");
}

TEST_F(Auth, NoAccountsNoPass)
{
    char n[RTSP_NONCE_SIZE];
    make_nonce(n);
    unlink(root.path("/data/passwd.conf").c_str());
    describe("admin", "HD Camera/V1.0", n, client_response("admin", "HD Camera/V1.0", "tu lip%", n));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    EXPECT_EQ(compute_response(&req), nullptr);
    // An account without a name is no account: empty credentials do not pass.
    krv_write_file(root.path("/data/passwd.conf"), "username = \"\"\nuserpasswd = \"\"\n");
    describe("", "HD Camera/V1.0", n, client_response("", "HD Camera/V1.0", "", n));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
}

TEST_F(Auth, NoncesAreRandomLowerHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        char n[RTSP_NONCE_SIZE];
        make_nonce(n);
        ASSERT_EQ(strlen(n), 32u);
        ASSERT_EQ(strspn(n, "0123456789abcdef"), 32u) << n;
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(Auth, PasswordsAndResponsesAreNotLogged)
{
    char n[RTSP_NONCE_SIZE];
    make_nonce(n);
    std::string good = client_response("admin", "HD Camera/V1.0", "tu lip%", n);
    std::string bad = client_response("admin", "HD Camera/V1.0", "nope", n);
    describe("admin", "HD Camera/V1.0", n, bad);
    check();
    describe("admin", "HD Camera/V1.0", n, good);
    EXPECT_EQ(check(), "pass");
    std::string log = krv_file_exists(root.path("/sim/syslog.log")) ? krv_read_file(root.path("/sim/syslog.log")) : "";
    for (const std::string &secret : {std::string("tu lip%"), std::string("tu%20lip%25"), std::string("mango"), good, bad})
        EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST(Md5, KnownDigests)
{
    // RFC 1321 test suite, through the product's helpers and the tests' own MD5.
    const struct {
        const char *in, *hex;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                 {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto &c : cases) {
        char out[RTSP_NONCE_SIZE];
        get_md5_of_string(c.in, out);
        EXPECT_STREQ(out, c.hex);
        EXPECT_EQ(test_md5_hex(c.in), c.hex);
        char *fresh = md5_string_hex(c.in, strlen(c.in), nullptr);
        EXPECT_STREQ(fresh, c.hex);
        free(fresh);
    }
}

TEST(Md5, FileInBlocks)
{
    KrvTestRoot root;
    std::string data(20000, 'k');
    krv_write_file(root.path("/dev/blob"), data);
    char out[RTSP_NONCE_SIZE];
    ASSERT_NE(md5_file_hex("/dev/blob", out), nullptr);
    EXPECT_EQ(std::string(out), test_md5_hex(data));
    EXPECT_EQ(md5_file_hex("/dev/missing", out), nullptr);
}

} // namespace
