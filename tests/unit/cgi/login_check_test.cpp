// The digest login of a change: read as the web server reads it, on a nonce of the camera's
// own, each nonce count once, each account's nonces kept apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "access.h"
#include "cgi_test_util.h"
#include "http.h"
#include "krv_test_root.h"
#include "krv_web_secret.h"
#include "login_check.h"

using cgitest::Env;

namespace {

struct LoginCheckTest : ::testing::Test {
    KrvTestRoot root;
    void SetUp() override { ASSERT_EQ(krv_web_secret_ensure(), 0); }
};

std::string fresh_nonce(time_t when = time(nullptr))
{
    std::string n;
    EXPECT_TRUE(web_nonce_make(&n, when));
    return n;
}

// Whether one request with this Authorization header is refused (the table under the root).
bool replayed(const char *method, const char *action, const char *authorization, const char *user = "admin")
{
    Env env;
    env.set("HTTP_AUTHORIZATION", authorization);
    env.set("REMOTE_USER", user);
    request *req = request_init();
    req->method = strcmp(method, "GET") == 0 ? METHOD_GET : METHOD_POST;
    req->path.ptr = strdup(action);
    req->path.used = static_cast<uint32_t>(strlen(action));
    bool r = cgi_login_replayed(req);
    request_free(req);
    return r;
}

std::string login(const std::string &nonce, const char *nc, const char *user = "admin")
{
    return std::string("Digest username=\"") + user + "\", realm=\"camera\", nonce=\"" + nonce +
           "\", uri=\"/cgi-bin/webcgi?x\", cnonce=\"ab\", nc=" + nc + ", qop=auth, response=\"0\"";
}

} // namespace

TEST_F(LoginCheckTest, NoncesAreTheCamerasOwn)
{
    std::string n = fresh_nonce(0x6b31b0d7);
    time_t issued = 0;
    EXPECT_TRUE(web_nonce_valid(n, &issued));
    EXPECT_EQ(issued, 0x6b31b0d7);
    EXPECT_EQ(n.substr(0, 9), "6b31b0d7:"); // the web server's form: hex time, then a colon
    EXPECT_NE(fresh_nonce(0x6b31b0d7), n);
    std::string other = n;
    other[3] = other[3] == '1' ? '2' : '1'; // another time under the same signature
    const std::string forged[] = {other, n.substr(0, n.size() - 1) + (n.back() == '0' ? "1" : "0"),
                                  "6b31b0d7:0000000000000000", "6b31b0d7:" + std::string(81, '0'), "", n + "0"};
    for (const auto &f : forged)
        EXPECT_FALSE(web_nonce_valid(f, &issued)) << f;
    // A device with another secret takes none of them.
    std::string key;
    ASSERT_TRUE(krv_web_secret(&key));
    krv_write_file(root.path("/data/web_nonce.key"), std::string(64, 'a') + "\n");
    EXPECT_FALSE(web_nonce_valid(n, &issued));
    // The secret is kept: made once, 0600.
    krv_write_file(root.path("/data/web_nonce.key"), key + "\n");
    ASSERT_EQ(krv_web_secret_ensure(), 0);
    std::string again;
    ASSERT_TRUE(krv_web_secret(&again));
    EXPECT_EQ(again, key);
    unlink(root.path("/data/web_nonce.key").c_str());
    ASSERT_EQ(krv_web_secret_ensure(), 0);
    struct stat st {};
    ASSERT_EQ(stat(root.path("/data/web_nonce.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(krv_web_secret(&again));
    EXPECT_NE(again, key);
}

TEST_F(LoginCheckTest, OneReadingOfTheKey)
{
    const std::string hex(64, 'b'), file = root.path("/data/web_nonce.key"), fallback = root.path("/dev/web_nonce.key");
    krv_write_file(fallback, std::string(64, 'c') + "\n");
    struct {
        std::string text;
        bool good;
    } cases[] = {
        {hex + "\n", true}, {hex, true},          {hex + " ", false},        {hex + "\njunk\n", false},
        {hex + "\n\n", false}, {hex.substr(0, 1), false}, {"", false},  {std::string(64, 'B'), false},
        {hex + "b", false},  {"\n" + hex, false},     {hex.substr(0, 32) + "\n", false}, {hex + "\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        krv_write_file(file, c.text);
        std::string key;
        // A damaged key of /data is no key: the one of /dev stands in for it.
        ASSERT_TRUE(krv_web_secret(&key));
        EXPECT_EQ(key, c.good ? hex : std::string(64, 'c'));
        // camcored's pass replaces it with a good one, 0600.
        chmod(file.c_str(), 0644);
        ASSERT_EQ(krv_web_secret_ensure(), 0);
        ASSERT_TRUE(krv_web_secret(&key));
        EXPECT_EQ(key == hex, c.good);
        EXPECT_NE(key, std::string(64, 'c'));
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A symbolic link in its place is not followed: no key; the link goes, its target stays.
    const std::string target = root.path("/sim/elsewhere.key");
    krv_write_file(target, hex + "\n");
    unlink(file.c_str());
    unlink(fallback.c_str());
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    std::string key;
    EXPECT_FALSE(krv_web_secret(&key));
    ASSERT_EQ(krv_web_secret_ensure(), 0);
    ASSERT_TRUE(krv_web_secret(&key));
    EXPECT_NE(key, hex);
    EXPECT_EQ(krv_read_file(target), hex + "\n");
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A folder in its place: an empty one goes; one with files stays and /dev keeps the key.
    unlink(file.c_str());
    krv_write_file(fallback, std::string(64, 'c') + "\n");
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    EXPECT_TRUE(krv_web_secret(&key));
    EXPECT_EQ(key, std::string(64, 'c'));
    ASSERT_EQ(krv_web_secret_ensure(), 0);
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(file.c_str());
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    krv_write_file(file + "/x", "x");
    unlink(fallback.c_str());
    ASSERT_EQ(krv_web_secret_ensure(), 0);
    ASSERT_TRUE(krv_web_secret(&key));
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginCheckTest, HeaderReadInOneWayOnly)
{
    digest_login d;
    ASSERT_TRUE(digest_login_parse("username=\"admin\", realm=\"camera\", nonce=\"N\", uri=\"/x?nonce=1&nc=2\", "
                                   "cnonce=\"c\", nc=00000001, qop=auth, response=\"r\", algorithm=MD5",
                                   &d));
    EXPECT_EQ(d.nonce, "N");
    EXPECT_EQ(d.nc, "00000001");
    EXPECT_EQ(d.username, "admin");
    // The forms of the clients: python-requests, a browser, no qop.
    EXPECT_TRUE(digest_login_parse("username=\"a\", realm=\"camera\", nonce=\"N\", uri=\"/\", response=\"r\", "
                                   "algorithm=\"MD5\", qop=\"auth\", nc=00000001, cnonce=\"c\"",
                                   &d));
    EXPECT_TRUE(digest_login_parse("username=\"a\",realm=\"camera\",nonce=\"N\",uri=\"/\",response=\"r\"", &d));
    EXPECT_FALSE(d.has_nc);
    // Every header the web server could read otherwise than this parser.
    const char *forged[] = {
        "username=\"a\", xnonce=\"N\", NONCE=\"x1\", nc=00000001, response=\"r\"",
        "username=\"a\", nonce=\"N\", xnc=00000001, NC=00000002, response=\"r\"",
        "username=\"a\", nonce=\"N\", Nonce=\"M\", response=\"r\"",
        "username=\"a\", nonce=\"N\", nonce=\"M\", response=\"r\"",
        "username=\"a\", nonce=\"N\", nc=00000001, nc=00000002, response=\"r\"",
        "username=\"a\", nonce=\"N\", nc=00000001 , response=\"r\"",   // the server reads "00000001 "
        "username=\"a\", nonce=\"N\", nc=1nonce=M, response=\"r\"",    // a key inside a bare value
        "username=\"a\", nonce=\"N\\\", nonce=M\", response=\"r\"",    // a quote escaped
        "username=\"a\", nonce=\"N, response=\"r\"",                    // a quote left open
        "username=\"a\", nonce = \"N\", response=\"r\"",
        "username=\"a\" nonce=\"N\"",
        "username=\"a\", nonce=\"N\",",
        "username=\"a\", nonce=\"N\", x=\"nonce=M\"",
        "username=\"a\", nonce=\"N\", opaque=\"nc=00000002\"", // a key the server does not read
        "username*=UTF-8''a, nonce=\"N\"",
        "username=\"a\", nc=00000001",
        "username=\"a\", nonce=\"N\", nc=",
        "",
    };
    for (const char *f : forged)
        EXPECT_FALSE(digest_login_parse(f, &d)) << f;
}

TEST_F(LoginCheckTest, EachNonceCountMakesOneChange)
{
    // One nonce's counts in the order they arrive: each once; out of order within the last 64
    // (at 0x50, 0x11 is still inside, 0x10 no longer).
    struct {
        const char *nc;
        bool replay;
    } counts[] = {{"00000001", false}, {"00000001", true}, {"00000003", false}, {"00000002", false},
                  {"00000003", true},  {"00000050", false}, {"00000011", false}, {"00000010", true},
                  {"00000041", false}, {"00000051", false}, {"00000051", true}};
    std::string n1 = fresh_nonce(), n2 = fresh_nonce();
    for (const auto &c : counts)
        EXPECT_EQ(replayed("POST", "post_image_conf", login(n1, c.nc).c_str()), c.replay) << c.nc;
    // Another nonce has counts of its own; reads are never counted.
    EXPECT_FALSE(replayed("POST", "post_image_conf", login(n2, "00000001").c_str()));
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(replayed("GET", "get_image_conf", login(n2, "00000001").c_str()));
    // A header whose nonce or count is missing, given twice or unreadable is not trusted; one
    // without a count (no qop) makes one change; no digest login at all is not a replay.
    EXPECT_TRUE(replayed("POST", "post_image_conf", "Digest username=\"admin\", response=\"0\""));
    EXPECT_TRUE(replayed("POST", "post_image_conf", (login(fresh_nonce(), "00000009") + ", nc=00000001").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", (login(fresh_nonce(), "00000001") + ", nonce=\"n5\"").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(fresh_nonce(), "0x1z").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(fresh_nonce(), "1234567890abcdef0").c_str()));
    std::string n7 = "Digest username=\"admin\", nonce=\"" + fresh_nonce() + "\", response=\"0\"";
    EXPECT_FALSE(replayed("POST", "post_image_conf", n7.c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", n7.c_str()));
    EXPECT_FALSE(replayed("POST", "post_image_conf", nullptr));
    EXPECT_FALSE(replayed("POST", "post_image_conf", "Basic YWRtaW46dHVsaXA="));
    // A tab after the scheme is a blank to the web server: the login is counted all the same.
    std::string tabbed = login(fresh_nonce(), "00000001");
    tabbed[6] = '\t';
    EXPECT_FALSE(replayed("POST", "post_image_conf", tabbed.c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", tabbed.c_str()));
    // A nonce of the web server's form that the camera did not make.
    EXPECT_TRUE(replayed("POST", "post_image_conf", login("6b31b0d7:00000000", "00000001").c_str()));
}

TEST_F(LoginCheckTest, OneAccountCannotPushAnothersOut)
{
    const time_t now = time(nullptr);
    std::string admin = fresh_nonce(now - 100);
    EXPECT_FALSE(replayed("POST", "post_image_conf", login(admin, "00000001").c_str()));
    // The guest's own changes, each on a fresh nonce issued later, as many as it likes.
    for (int i = 0; i < 300; i++)
        ASSERT_FALSE(replayed("POST", "post_user_conf", login(fresh_nonce(now - 50 + i), "00000001", "guest").c_str(), "guest"));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(admin, "00000001").c_str()));
    EXPECT_FALSE(replayed("POST", "post_image_conf", login(admin, "00000002").c_str()));
    // The account's own nonces push its oldest out: a nonce issued at or before the last one
    // dropped is refused, even one never used (its client is asked to log in again).
    std::string unused_old = fresh_nonce(now - 90);
    for (int i = 0; i < 256; i++)
        ASSERT_FALSE(replayed("POST", "post_image_conf", login(fresh_nonce(now - 80 + i / 100), "00000001").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(admin, "00000001").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(admin, "00000003").c_str()));
    EXPECT_TRUE(replayed("POST", "post_image_conf", login(unused_old, "00000001").c_str()));
    EXPECT_FALSE(replayed("POST", "post_image_conf", login(fresh_nonce(now), "00000001").c_str()));
}

TEST_F(LoginCheckTest, RefusedLoginIsAskedToLogInAgain)
{
    testing::internal::CaptureStdout();
    cgi_print_login_again("{\"x\":1}");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << out;
    size_t at = out.find("WWW-Authenticate: Digest realm=\"camera\", ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string line = out.substr(at, out.find("\r\n", at) - at);
    EXPECT_NE(line.find("qop=\"auth\""), std::string::npos);
    EXPECT_NE(line.find("stale=true"), std::string::npos);
    size_t n = line.find("nonce=\"");
    ASSERT_NE(n, std::string::npos);
    std::string nonce = line.substr(n + 7, line.find('"', n + 7) - n - 7);
    time_t issued = 0;
    EXPECT_TRUE(web_nonce_valid(nonce, &issued));
    EXPECT_LE(issued, time(nullptr));
    EXPECT_GE(issued, time(nullptr) - 10);
}
