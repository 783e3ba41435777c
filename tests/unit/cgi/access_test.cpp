// Who may run an action: the guest only reads (its own password aside), and a change asked
// from another site's page is refused for every account.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "access.h"
#include "cgi_test_util.h"
#include "http.h"
#include "krv_test_root.h"

using cgitest::Env;

namespace {

struct AccessTest : ::testing::Test {
    KrvTestRoot root;
    void SetUp() override
    {
        krv_write_file(root.path("/data/passwd.conf"),
                       "username = \"admin\"\nuserpasswd = \"tulip\"\nguestname = \"guest\"\nguestpasswd = \"mango\"\n");
    }
};

// The refusal of one request, "" when it may go on.
std::string refusal(const char *method, const char *action, const char *user, const char *body = nullptr,
                    const char *ctype = nullptr)
{
    Env env;
    env.set("REMOTE_USER", user);
    env.set("CONTENT_TYPE", ctype);
    request *req = request_init();
    req->method = strcmp(method, "GET") == 0 ? METHOD_GET : METHOD_POST;
    req->path.ptr = strdup(action);
    req->path.used = static_cast<uint32_t>(strlen(action));
    if (body != nullptr) {
        req->readqueue.ptr = strdup(body);
        req->readqueue.used = static_cast<uint32_t>(strlen(body));
    }
    const char *why = cgi_request_refusal(req);
    request_free(req);
    return why ? why : "";
}

} // namespace

TEST_F(AccessTest, GuestOnlyReadsAndChangesItsOwnPassword)
{
    struct {
        const char *method, *action, *body, *ctype;
        bool guest_may;
    } cases[] = {
        {"GET", "get_image_conf", nullptr, nullptr, true},
        {"GET", "get_snapshot_conf", nullptr, nullptr, true},
        {"GET", "get_media_view", nullptr, nullptr, true},
        {"GET", "get_language_conf", nullptr, nullptr, true},
        {"POST", "get_path", "path=x", nullptr, true},
        // Changes whatever the name or method says.
        {"POST", "post_network_other_conf", "rtsp_auth_en=0", nullptr, false},
        {"GET", "get_vesko_reset", nullptr, nullptr, false},
        {"GET", "get_booth", nullptr, nullptr, false},
        {"GET", "standby", "power=off", nullptr, false},
        {"GET", "post_image_value", "luminance&5", nullptr, false},
        {"GET", "query_fota_upgrade", nullptr, nullptr, false},
        {"GET", "set_ai_vip", "vip=1", nullptr, false},
        // Every upload, whatever its action (the framework zeroes it).
        {"POST", "", nullptr, "multipart/form-data; boundary=X", false},
        {"POST", "get_image_conf", nullptr, "application/octet-stream", false},
        // An action no table row knows.
        {"GET", "get_something_new", nullptr, nullptr, false},
        // Its own password only.
        {"POST", "post_user_conf", "username=guest&passwd=x", nullptr, true},
        {"POST", "post_user_conf", "username=admin&passwd=x", nullptr, false},
        {"POST", "post_user_conf", "passwd=x", nullptr, false},
        {"POST", "post_user_conf", "username=guestx&passwd=x", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.action);
        EXPECT_EQ(refusal(c.method, c.action, "guest", c.body, c.ctype).empty(), c.guest_may);
        // The main account and a run outside the web server keep every action.
        EXPECT_EQ(refusal(c.method, c.action, "admin", c.body, c.ctype), "");
        EXPECT_EQ(refusal(c.method, c.action, nullptr, c.body, c.ctype), "");
    }
    // Any authenticated user other than the main account is restricted, also when the
    // account file names no main account.
    EXPECT_NE(refusal("GET", "get_vesko_reset", "Admin"), "");
    krv_write_file(root.path("/data/passwd.conf"), "guestname = \"guest\"\n");
    EXPECT_NE(refusal("GET", "get_vesko_reset", "admin"), "");
    EXPECT_EQ(refusal("GET", "get_image_conf", "admin"), "");
}

TEST_F(AccessTest, ChangesFromAnotherSiteAreRefused)
{
    krv_write_file(root.path("/data/devinfo.conf"), "devname = \"Camera\"\n");
    struct {
        const char *origin, *referer, *host, *https;
        bool foreign;
        const char *fetch_site = nullptr;
    } cases[] = {
        {nullptr, nullptr, "192.168.1.5", nullptr, false}, // no browser page named: a tool
        {"http://192.168.1.5", nullptr, "192.168.1.5", nullptr, false},
        {"http://192.168.1.5:80", nullptr, "192.168.1.5", nullptr, false},
        {"HTTP://Camera.Local", nullptr, "camera.local:80", nullptr, false},
        {"https://192.168.1.5", nullptr, "192.168.1.5", "on", false},
        {"http://[fe80::1]:8080", nullptr, "[fe80::1]:8080", nullptr, false},
        {nullptr, "http://192.168.1.5/index.html?x", "192.168.1.5", nullptr, false},
        {"http://evil.example", nullptr, "192.168.1.5", nullptr, true},
        {"http://192.168.1.5:8080", nullptr, "192.168.1.5", nullptr, true},
        {"https://192.168.1.5", nullptr, "192.168.1.5", nullptr, true}, // another scheme's port
        {"http://192.168.1.5.evil.example", nullptr, "192.168.1.5", nullptr, true},
        {"http://evil.example@192.168.1.5", nullptr, "192.168.1.5", nullptr, true},
        {"null", nullptr, "192.168.1.5", nullptr, true},
        {"http://192.168.1.5", nullptr, nullptr, nullptr, true}, // no Host to compare with
        {nullptr, "http://evil.example/page", "192.168.1.5", nullptr, true},
        // The Origin decides when both are there.
        {"http://evil.example", "http://192.168.1.5/", "192.168.1.5", nullptr, true},
        {"http://192.168.1.5", "http://evil.example/", "192.168.1.5", nullptr, false},
        // What the browser says of a request that names no page (an image of another site).
        {nullptr, nullptr, "192.168.1.5", nullptr, true, "cross-site"},
        {nullptr, nullptr, "192.168.1.5", nullptr, true, "same-site"},
        {nullptr, nullptr, "192.168.1.5", nullptr, false, "same-origin"},
        {nullptr, nullptr, "192.168.1.5", nullptr, false, "none"}, // typed into the address bar
        {"http://evil.example", nullptr, "192.168.1.5", nullptr, true, "same-origin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.origin ? c.origin : "-") + " " + (c.referer ? c.referer : "-"));
        Env env;
        env.set("HTTP_ORIGIN", c.origin);
        env.set("HTTP_REFERER", c.referer);
        env.set("HTTP_HOST", c.host);
        // The camera's own address and name, for the Host check.
        env.set("SERVER_ADDR", c.host != nullptr && c.host[0] == '[' ? "fe80::1" : "192.168.1.5");
        env.set("HTTPS", c.https);
        env.set("HTTP_SEC_FETCH_SITE", c.fetch_site);
        EXPECT_EQ(cgi_request_foreign(), c.foreign);
        // Refused for every account when it changes; a reading action goes on.
        EXPECT_EQ(refusal("POST", "post_network_other_conf", "admin", "rtsp_auth_en=0").empty(), !c.foreign);
        EXPECT_EQ(refusal("GET", "get_image_conf", "guest"), "");
    }
}

TEST_F(AccessTest, ChangesOnlyByPost)
{
    struct {
        METHOD method;
        const char *action;
        bool refused;
    } cases[] = {{METHOD_GET, "post_ndi_info", true},     {METHOD_GET, "ptzcmd", true},
                 {METHOD_UNSET, "post_ir_info", true},    {METHOD_GET, "get_image_default_conf", true},
                 {METHOD_POST, "post_ndi_info", false},   {METHOD_GET, "get_image_conf", false},
                 {METHOD_UNSET, "get_media_audio", false}, {METHOD_GET, "no_such_action", false}};
    for (const auto &c : cases) {
        request *req = request_init();
        req->method = c.method;
        req->path.ptr = strdup(c.action);
        req->path.used = static_cast<uint32_t>(strlen(c.action));
        EXPECT_EQ(cgi_request_needs_post(req), c.refused) << c.action;
        request_free(req);
    }
}

TEST_F(AccessTest, ChangesSentToAnotherHostNameAreRefused)
{
    krv_write_file(root.path("/data/devinfo.conf"), "devname = \"Studio-Cam\"\n");
    char hostname[256] = "";
    ASSERT_EQ(gethostname(hostname, sizeof hostname - 1), 0);
    const std::string own_name = hostname, mdns = own_name + ".local:80";
    struct {
        const char *host;
        bool foreign;
    } cases[] = {
        {"10.20.30.40", false},        // the address the request came in on
        {"10.20.30.40:8080", false},   {"127.0.0.1", false}, {"127.0.0.1:80", false},
        {"localhost", false},          {"LOCALHOST:80", false}, {"[::1]", false}, {"[::1]:80", false},
        {"[::ffff:127.0.0.1]", false}, {"studio-cam", false},   {"Studio-Cam.local", false},
        {"studio-cam.local.:80", false}, {own_name.c_str(), false}, {mdns.c_str(), false},
        {nullptr, false},              // no Host: no browser sent it
        {"evil.example", true},        {"evil.example:80", true}, {"studio-cam.evil.example", true},
        {"10.20.30.41", true},         {"[fe80::99]", true},      {"10.20.30.40.nip.io", true},
        {"localhost.evil.example", true}, {"[::1", true},         {"", false},
        {"127.0.0.1:x", true},         {"evil.example@127.0.0.1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host ? c.host : "-");
        Env env;
        env.set("HTTP_HOST", c.host);
        env.set("SERVER_ADDR", "10.20.30.40");
        EXPECT_EQ(cgi_request_host_foreign(), c.foreign);
        EXPECT_EQ(refusal("POST", "post_network_other_conf", "admin", "rtsp_auth_en=0").empty(), !c.foreign);
        // Reads go on whatever the Host.
        EXPECT_EQ(refusal("GET", "get_image_conf", "admin"), "");
    }
}
