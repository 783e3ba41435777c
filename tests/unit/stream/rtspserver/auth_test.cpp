#include "krv_delay.h"
#include "krv_test_fds.h"
#include "krv_test_root.h"
#include "stream/rtspserver/parse_rtsp.h"
#include "test_md5.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
        memset(&req, 0, sizeof req);
        // The user password is stored percent-encoded: "tu lip%" as "tu%20lip%25".
        krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"tu%20lip%25\"\n"
                                                       "guestname = \"guest\"\nguestpasswd = \"mango\"\n");
    }
    void TearDown() override { free(req.uri); }
    // A DESCRIBE of request_uri with digest parameters, parsed as the worker does.
    void describe(const std::string &user, const std::string &realm, const std::string &nonce,
                  const std::string &response, const std::string &uri = kUri, const std::string &request_uri = kUri)
    {
        std::string t = "DESCRIBE " + request_uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"" +
                        user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
                        "\", response=\"" + response + "\"\r\n\r\n";
        ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    }
    void describe_bare()
    {
        std::string t = std::string("DESCRIBE ") + kUri + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
        ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    }
    // Runs the check on a connection's nonce: "pass", or the 401 reply's text. The account
    // a pass was for goes to login.
    std::string check(rtsp_nonce_t &n)
    {
        rtsp_response_t *res = nullptr;
        int pass = rtsp_auth_check(&n, &req, now, &res);
        login = pass;
        if (pass) {
            EXPECT_EQ(res, nullptr);
            return "pass";
        }
        EXPECT_NE(res, nullptr);
        char buf[1024];
        int len = pack_rtsp_res(res, buf, sizeof buf, &req);
        free_rtsp_res(res);
        return std::string(buf, len);
    }
    std::string check() { return check(conn); }
    // The connection's first challenge: its nonce.
    std::string challenge(rtsp_nonce_t &n)
    {
        describe_bare();
        EXPECT_THAT(check(n), HasSubstr("401 Unauthorized"));
        return n.value;
    }
    std::string nonce() { return conn.value; }
    KrvTestRoot root;
    rtsp_request_t req;
    rtsp_nonce_t conn{};
    int login = 0;
    long long now = 5000000;
    const long long lifetime = krv_delay_scaled_ms(RTSP_NONCE_LIFETIME_MS);
};

const std::string kRealm = RTSP_AUTH_REALM;

TEST_F(Auth, ChallengeThenUserPasses)
{
    describe_bare();
    EXPECT_EQ(nonce(), "");
    std::string reply = check();
    std::string n = nonce();
    ASSERT_EQ(n.size(), 32u);
    EXPECT_EQ(reply, "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nServer: HD Camera/V1.0\r\n"
                     "WWW-Authenticate: Digest realm=\"HD Camera/V1.0\", nonce=\"" +
                         n + "\"\r\n\r\n");
    describe("admin", kRealm, n, client_response("admin", kRealm, "tu lip%", n));
    EXPECT_EQ(check(), "pass");
    EXPECT_EQ(nonce(), n);
    // The fields carry over to a later DESCRIBE of the connection while the nonce lives.
    now += lifetime - 1;
    EXPECT_EQ(check(), "pass");
}

TEST_F(Auth, Candidates)
{
    std::string n = challenge(conn);
    const struct {
        const char *what;
        std::string response;
        bool pass;
        int login; // the account it passes for
    } cases[] = {
        {"user plain", client_response("admin", kRealm, "tu lip%", n), true, RTSP_LOGIN_MAIN},
        {"user hashed", client_response("admin", kRealm, test_md5_hex("tu lip%"), n), true, RTSP_LOGIN_MAIN},
        {"guest plain", client_response("guest", kRealm, "mango", n), true, RTSP_LOGIN_GUEST},
        {"guest hashed", client_response("guest", kRealm, test_md5_hex("mango"), n), true, RTSP_LOGIN_GUEST},
        {"wrong password", client_response("admin", kRealm, "tulip", n), false, 0},
        {"encoded password", client_response("admin", kRealm, "tu%20lip%25", n), false, 0},
        {"other nonce", client_response("admin", kRealm, "tu lip%", "0123456789abcdef0123456789abcdef"), false, 0},
    };
    for (const auto &c : cases) {
        describe("whoever", kRealm, n, c.response);
        std::string r = check();
        EXPECT_EQ(r == "pass", c.pass) << c.what;
        EXPECT_EQ(login, c.login) << c.what;
        if (!c.pass) { // the nonce is not renewed
            EXPECT_THAT(r, HasSubstr(std::string("nonce=\"") + n + "\"")) << c.what;
        }
    }
    EXPECT_EQ(nonce(), n);
    // Upper-case hexadecimal digits fail.
    std::string upper = client_response("admin", kRealm, "tu lip%", n);
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    describe("admin", kRealm, n, upper);
    EXPECT_NE(check(), "pass");
}

// The response must be made for the server's realm and the requested resource: a header
// computed for /1 does not open /2, a realm of the client's choosing is refused.
TEST_F(Auth, RealmAndUriAreThoseOfTheRequest)
{
    std::string n = challenge(conn);
    const struct {
        const char *what, *realm, *uri, *request_uri;
        bool pass;
    } cases[] = {
        {"same uri", RTSP_AUTH_REALM, kUri, kUri, true},
        {"absolute path", RTSP_AUTH_REALM, "/1", kUri, true},
        {"same path, port written out", RTSP_AUTH_REALM, "rtsp://10.77.0.2:554/1", kUri, true},
        {"header for /1 opening /2", RTSP_AUTH_REALM, kUri, "rtsp://10.77.0.2/2", false},
        {"path /2 opening /1", RTSP_AUTH_REALM, "/2", kUri, false},
        {"longer path", RTSP_AUTH_REALM, "rtsp://10.77.0.2/11", kUri, false},
        {"client's own realm", "elsewhere", kUri, kUri, false},
        {"realm in other case", "hd camera/v1.0", kUri, kUri, false},
    };
    for (const auto &c : cases) {
        describe("admin", c.realm, n, client_response("admin", c.realm, "tu lip%", n, c.uri), c.uri, c.request_uri);
        EXPECT_EQ(check() == "pass", c.pass) << c.what;
    }
}

TEST_F(Auth, CapturedHeaderOpensNoOtherConnection)
{
    std::string n = challenge(conn);
    describe("admin", kRealm, n, client_response("admin", kRealm, "tu lip%", n));
    ASSERT_EQ(check(), "pass");
    // The same Authorization header on a new connection: a challenge with that connection's
    // own nonce.
    rtsp_nonce_t other{};
    std::string r = check(other);
    EXPECT_THAT(r, HasSubstr("401 Unauthorized"));
    EXPECT_EQ(strlen(other.value), 32u);
    EXPECT_NE(std::string(other.value), n);
    EXPECT_THAT(r, HasSubstr(std::string("nonce=\"") + other.value + "\""));
    // A second connection's challenge leaves the first one's nonce alone.
    EXPECT_EQ(nonce(), n);
    EXPECT_EQ(check(), "pass");
}

TEST_F(Auth, ExpiredNonceGetsStaleAndAFreshOne)
{
    std::string n = challenge(conn);
    describe("admin", kRealm, n, client_response("admin", kRealm, "tu lip%", n));
    now += lifetime;
    std::string r = check();
    EXPECT_THAT(r, HasSubstr("401 Unauthorized"));
    EXPECT_THAT(r, HasSubstr(", stale=true\r\n"));
    std::string fresh = nonce();
    ASSERT_EQ(fresh.size(), 32u);
    EXPECT_NE(fresh, n);
    EXPECT_THAT(r, HasSubstr("nonce=\"" + fresh + "\""));
    describe("admin", kRealm, fresh, client_response("admin", kRealm, "tu lip%", fresh));
    EXPECT_EQ(check(), "pass");
    // A wrong password on an expired nonce is no stale nonce: a plain challenge.
    now += lifetime;
    describe("admin", kRealm, fresh, client_response("admin", kRealm, "nope", fresh));
    r = check();
    EXPECT_THAT(r, HasSubstr("401 Unauthorized"));
    EXPECT_THAT(r, Not(HasSubstr("stale")));
}

TEST_F(Auth, MissingFieldsRenewTheNonce)
{
    std::string first = challenge(conn);
    describe("admin", kRealm, first, "");
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    EXPECT_NE(nonce(), first);
    // Basic credentials leave the digest fields empty: 401 as well.
    free(req.uri); // the record is cleared for a fresh request: its URI goes first
    memset(&req, 0, sizeof req);
    std::string t = std::string("DESCRIBE ") + kUri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Basic YTpi\r\n\r\n";
    ASSERT_EQ(unpack_rtsp_req(&req, t.data(), (int)t.size()), 1);
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
}

TEST_F(Auth, CredentialsBeforeAnyChallengeAreRefused)
{
    // The empty nonce of a connection that was never challenged opens nothing.
    describe("admin", kRealm, "", client_response("admin", kRealm, "tu lip%", ""));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    describe("admin", kRealm, "x", client_response("admin", kRealm, "tu lip%", ""));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    EXPECT_EQ(nonce().size(), 32u);
}

TEST_F(Auth, NoAccountsNoPass)
{
    std::string n = challenge(conn);
    unlink(root.path("/data/passwd.conf").c_str());
    describe("admin", kRealm, n, client_response("admin", kRealm, "tu lip%", n));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
    EXPECT_EQ(compute_response(&req), nullptr);
    // An account without a name is no account: empty credentials do not pass.
    krv_write_file(root.path("/data/passwd.conf"), "username = \"\"\nuserpasswd = \"\"\n");
    describe("", kRealm, n, client_response("", kRealm, "", n));
    EXPECT_THAT(check(), HasSubstr("401 Unauthorized"));
}

// A login that cannot be checked (no descriptor left to open the account file, or the file
// cannot be read) is a server fault, answered 503 and logged once, never 401; once the file
// can be read the same credentials pass.
TEST_F(Auth, AccountFileThatCannotBeReadAnswers503)
{
    std::string n = challenge(conn);
    describe("admin", kRealm, n, client_response("admin", kRealm, "tu lip%", n));
    std::string file = root.path("/data/passwd.conf");
    std::string saved = krv_read_file(file);
    unlink(file.c_str());
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0); // there, but no file that can be read
    EXPECT_EQ(check(), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n");
    rmdir(file.c_str());
    krv_write_file(file, saved);
    EXPECT_EQ(check(), "pass");
    {
        KrvNoFreeDescriptors none;
        ASSERT_TRUE(none.active());
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(check(), "RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n");
    }
    EXPECT_EQ(check(), "pass");
    EXPECT_EQ(krv_count_of(krv_read_file(root.path("/sim/syslog.log")), "RTSP logins answered 503"), 1u)
        << "logged once";
}

TEST_F(Auth, ComputedResponsesUseTheRequestsNonce)
{
    std::string n = challenge(conn);
    describe("admin", kRealm, n, "x");
    char *r = compute_response(&req);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), client_response("admin", kRealm, "tu lip%", n));
    free(r);
    r = compute_response_guest_md5(&req);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), client_response("guest", kRealm, test_md5_hex("mango"), n));
    free(r);
}

TEST_F(Auth, NoncesAreRandomLowerHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        char n[RTSP_NONCE_SIZE];
        ASSERT_EQ(make_nonce(n), 0);
        ASSERT_EQ(strlen(n), 32u);
        ASSERT_EQ(strspn(n, "0123456789abcdef"), 32u) << n;
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(Auth, PasswordsAndResponsesAreNotLogged)
{
    std::string n = challenge(conn);
    std::string good = client_response("admin", kRealm, "tu lip%", n);
    std::string bad = client_response("admin", kRealm, "nope", n);
    describe("admin", kRealm, n, bad);
    check();
    describe("admin", kRealm, n, good);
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

// Wrong logins from one address: a few are checked at once, then each next try waits its
// turn, twice as long after every failure up to the cap, one try at a time; a right login
// clears the count; another address is never slowed.
TEST(LoginBackoff, WrongLoginsSlowTheirAddressOnly)
{
    rtsp_login_backoff_t b;
    const uint64_t a = 1, owner = 2;
    const long long first = krv_delay_scaled_ms(RTSP_LOGIN_FIRST_WAIT_MS);
    const long long cap = krv_delay_scaled_ms(RTSP_LOGIN_MAX_WAIT_MS);
    long long now = 1000000;
    for (int i = 0; i < RTSP_LOGIN_FREE_FAILURES; i++) {
        EXPECT_EQ(b.turn(a, now), 0) << i;
        b.failed(a, now);
    }
    // The waits double: 1, 2, 4 ... up to the cap.
    long long want = first;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(b.turn(a, now), want) << i;
        EXPECT_EQ(b.turn(owner, now), 0);
        now += want;
        EXPECT_EQ(b.turn(a, now), 0) << i; // this try is checked...
        EXPECT_GT(b.turn(a, now), 0) << i; // ...and a second one at the same moment waits
        b.failed(a, now);
        want = std::min(want * 2, cap);
    }
    EXPECT_EQ(want, cap);
    EXPECT_EQ(b.failures(a, now), RTSP_LOGIN_FREE_FAILURES + 10u);
    // A right login (after its wait) clears the count: the next wrong one is checked at once.
    now += cap;
    EXPECT_EQ(b.turn(a, now), 0);
    b.passed(a);
    EXPECT_EQ(b.turn(a, now), 0);
    b.failed(a, now);
    EXPECT_EQ(b.turn(a, now), 0);
    // A long quiet time forgets the address too.
    for (int i = 0; i < 5; i++)
        b.failed(a, now);
    EXPECT_GT(b.turn(a, now), 0);
    now += krv_delay_scaled_ms(RTSP_LOGIN_FORGET_MS);
    EXPECT_EQ(b.turn(a, now), 0);
    EXPECT_EQ(b.failures(a, now), 0u);
}

// The table stays within its capacity, forgetting the address whose last failure is oldest.
TEST(LoginBackoff, TheTableIsBounded)
{
    rtsp_login_backoff_t b(4);
    for (uint64_t addr = 1; addr <= 5; addr++)
        for (int i = 0; i < RTSP_LOGIN_FREE_FAILURES; i++)
            b.failed(addr, 1000 + (long long)addr);
    EXPECT_EQ(b.failures(1, 2000), 0u);
    for (uint64_t addr = 2; addr <= 5; addr++)
        EXPECT_EQ(b.failures(addr, 2000), (unsigned)RTSP_LOGIN_FREE_FAILURES) << addr;
}
