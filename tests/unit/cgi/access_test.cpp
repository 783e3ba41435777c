// Who may run an action: the guest only reads (its own password aside), and a change asked
// from another site's page is refused for every account.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "access.h"
#include "plugins.h"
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
        // A port forward, and a reverse proxy that passes on the name and port its browsers use.
        {"http://198.18.0.5:8080", nullptr, "198.18.0.5:8080", nullptr, false},
        {"https://camera", nullptr, "Camera:443", nullptr, false}, // the device name
        {"https://camera", nullptr, "192.168.1.5", nullptr, true}, // the proxy's default Host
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
        // Refused for every account when it changes, naming the header that tells; a reading
        // action goes on.
        const std::string why = refusal("POST", "post_network_other_conf", "admin", "rtsp_auth_en=0");
        EXPECT_EQ(why.empty(), !c.foreign);
        if (c.foreign) {
            const bool fetch = c.fetch_site && strcmp(c.fetch_site, "same-origin") != 0;
            const char *header = fetch ? "Sec-Fetch-Site header" : c.origin ? "its Origin header" : "its Referer header";
            EXPECT_NE(why.find(header), std::string::npos) << why;
            // Where a proxy's Host is the likely cause, it says how to set one up.
            EXPECT_EQ(why.find("proxy_set_header Host $host:$server_port;") != std::string::npos, !fetch) << why;
        }
        EXPECT_EQ(refusal("GET", "get_image_conf", "guest"), "");
    }
}

TEST_F(AccessTest, ChangesOpenedAsAPageAreRefused)
{
    // What Chromium sends for a page it opens, and for the camera's own pages' requests.
    const char *page = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                       "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7";
    struct {
        const char *upgrade, *accept, *mode, *dest, *site, *referer, *origin;
        bool navigation;
    } cases[] = {
        {"1", page, nullptr, nullptr, nullptr, nullptr, nullptr, true}, // plain http: no Sec-Fetch-*
        {"1", page, "navigate", "document", "cross-site", nullptr, nullptr, true},
        {"1", page, "navigate", "document", "none", nullptr, nullptr, true}, // the address bar
        {"1", page, "navigate", "iframe", nullptr, nullptr, nullptr, true},
        {" 1 ", "TEXT/HTML", nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {"1", "application/xhtml+xml", nullptr, nullptr, nullptr, nullptr, nullptr, true},
        {nullptr, "*/*", "navigate", nullptr, nullptr, nullptr, nullptr, true},
        {nullptr, nullptr, nullptr, "document", nullptr, nullptr, nullptr, true},
        {"1", page, nullptr, nullptr, nullptr, "http://evil.example.com/", nullptr, true},
        {"1", page, nullptr, nullptr, nullptr, "http://192.168.1.5:81/", nullptr, true},
        // The camera's own page opens it.
        {"1", page, nullptr, nullptr, nullptr, "http://192.168.1.5/index.html", nullptr, false},
        {"1", page, "navigate", "document", "same-origin", nullptr, nullptr, false},
        {"1", page, nullptr, nullptr, nullptr, nullptr, "http://192.168.1.5", false},
        // Controllers and the pages' fetches.
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false}, // curl, python-requests
        {nullptr, "*/*", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {nullptr, page, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"1", "*/*", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"1", "text/html;q=0, */*", nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {"0", page, nullptr, nullptr, nullptr, nullptr, nullptr, false},
        {nullptr, "*/*", "cors", "empty", "same-origin", nullptr, nullptr, false},
        {nullptr, "image/avif,image/webp,*/*", "no-cors", "image", nullptr, nullptr, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.upgrade ? c.upgrade : "-") + " " + (c.accept ? c.accept : "-") + " " +
                     (c.mode ? c.mode : "-") + " " + (c.dest ? c.dest : "-") + " " + (c.referer ? c.referer : "-"));
        Env env;
        env.set("HTTP_HOST", "192.168.1.5");
        env.set("HTTP_UPGRADE_INSECURE_REQUESTS", c.upgrade);
        env.set("HTTP_ACCEPT", c.accept);
        env.set("HTTP_SEC_FETCH_MODE", c.mode);
        env.set("HTTP_SEC_FETCH_DEST", c.dest);
        env.set("HTTP_SEC_FETCH_SITE", c.site);
        env.set("HTTP_REFERER", c.referer);
        env.set("HTTP_ORIGIN", c.origin);
        EXPECT_EQ(cgi_request_navigation(), c.navigation);
        // A change is refused (by GET as by POST), a read goes on.
        bool own = c.referer == nullptr || strstr(c.referer, "192.168.1.5/") != nullptr;
        bool cross = c.site != nullptr && strcmp(c.site, "cross-site") == 0;
        if (own && !cross) {
            EXPECT_EQ(refusal("GET", "ptzcmd", "admin").empty(), !c.navigation);
            EXPECT_EQ(refusal("GET", "get_vesko_reset", "admin").empty(), !c.navigation);
        } else {
            EXPECT_NE(refusal("GET", "ptzcmd", "admin"), "");
        }
        EXPECT_EQ(refusal("GET", "get_netport_conf", "admin"), "");
    }
}

TEST_F(AccessTest, EachChangeByItsMethod)
{
    // The Allow text of a request refused for its method, "" when it is taken.
    struct {
        METHOD method;
        const char *action;
        const char *allow;
    } cases[] = {
        // Changes by POST only.
        {METHOD_GET, "post_image_conf", "POST"},
        {METHOD_GET, "post_reboot", "POST"},
        {METHOD_POST, "post_reboot", ""},
        {METHOD_UNSET, "post_user_conf", "POST"},
        // Changes whose parameters the query carries: by GET only.
        {METHOD_GET, "get_image_default_conf", ""},
        {METHOD_POST, "get_image_default_conf", "GET"},
        {METHOD_GET, "get_vesko_reset", ""},
        {METHOD_POST, "get_vesko_reset", "GET"},
        {METHOD_UNSET, "get_vesko_reset", "GET"},
        {METHOD_POST, "set_overlay", "GET"},
        {METHOD_POST, "default_language", "GET"},
        {METHOD_POST, "post_snapshot_conf", "GET"},
        {METHOD_POST, "set_ai_vip", "GET"},
        // Changes taken by GET and POST alike.
        {METHOD_GET, "post_streaming", ""},
        {METHOD_POST, "post_streaming", ""},
        {METHOD_GET, "post_ir_info", ""},
        {METHOD_UNSET, "post_ir_info", "GET, POST"},
        {METHOD_GET, "post_5g_reset", ""},
        {METHOD_GET, "query_fota_upgrade", ""},
        {METHOD_GET, "no_such_action", ""}, // no plugin takes it: the not-found answer
        // The commands controllers send by GET: by GET only.
        {METHOD_GET, "ptzcmd", ""},
        {METHOD_POST, "ptzcmd", "GET"},
        {METHOD_UNSET, "ptzcmd", "GET"},
        {METHOD_GET, "get_booth", ""},
        {METHOD_GET, "post_ndi_info", ""},
        {METHOD_POST, "post_ndi_info", "GET"},
        {METHOD_GET, "standby", ""},
        {METHOD_GET, "booth_umount", ""},
        // A live setting by GET, a saved one by POST.
        {METHOD_GET, "post_image_value", ""},
        {METHOD_POST, "post_image_value", ""},
        {METHOD_UNSET, "post_image_value", "GET, POST"},
        // Reads by any method.
        {METHOD_GET, "get_image_conf", ""},
        {METHOD_UNSET, "get_media_audio", ""},
        {METHOD_POST, "focus_range_query", ""},
    };
    for (const auto &c : cases) {
        request *req = request_init();
        req->method = c.method;
        req->path.ptr = strdup(c.action);
        req->path.used = static_cast<uint32_t>(strlen(c.action));
        const char *allow = cgi_request_wrong_method(req);
        EXPECT_STREQ(allow ? allow : "", c.allow) << c.action << " " << c.method;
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
        {"10.20.30.40.nip.io", true},  {"198.18.0.5.nip.io", true}, {"0x7f000001", true},
        // Any address literal: the camera's other addresses, a router's that forwards a port.
        {"10.20.30.41", false},        {"[fe80::99]", false},     {"198.18.0.5:8080", false},
        {"[2001:db8::5]:8443", false}, {"[::ffff:198.18.0.5]:8080", false},
        {"localhost.evil.example", true}, {"[::1", true},         {"", false},
        {"127.0.0.1:x", true},         {"evil.example@127.0.0.1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host ? c.host : "-");
        Env env;
        env.set("HTTP_HOST", c.host);
        env.set("SERVER_ADDR", "10.20.30.40");
        EXPECT_EQ(cgi_request_host_foreign(), c.foreign);
        const std::string why = refusal("POST", "post_network_other_conf", "admin", "rtsp_auth_en=0");
        EXPECT_EQ(why.empty(), !c.foreign);
        // It names the header, how to reach the camera by a name and how to set up a proxy.
        if (c.foreign) {
            for (const char *part : {"its Host header", "set that name as its device name",
                                     "proxy_set_header Host $host:$server_port;"}) {
                EXPECT_NE(why.find(part), std::string::npos) << why;
            }
        }
        // Reads go on whatever the Host.
        EXPECT_EQ(refusal("GET", "get_image_conf", "admin"), "");
    }
}

namespace {

// True when a plugin of the table (the not-found row aside) takes the action by the method.
bool taken(const plugin_functions *functions, const std::string &action, METHOD method)
{
    server srv{};
    plugins_load(&srv, functions);
    request *req = request_init();
    req->method = method;
    req->path.ptr = strdup(action.c_str());
    req->path.used = static_cast<uint32_t>(action.size());
    response *resp = response_init();
    bool yes = false;
    for (uint32_t i = 0; i + 1 < srv.plugins.used && !yes; i++)
        yes = srv.plugins.ptr[i]->preHandle != nullptr && srv.plugins.ptr[i]->preHandle(req, resp);
    response_free(resp);
    request_free(req);
    plugins_free(&srv);
    return yes;
}

bool taken_by_any(const std::string &action)
{
    for (const plugin_functions *f : {webcgi_functions, aicgi_functions})
        for (METHOD m : {METHOD_GET, METHOD_POST, METHOD_UNSET})
            if (taken(f, action, m))
                return true;
    return false;
}

} // namespace

TEST_F(AccessTest, EveryPluginActionIsListedOnce)
{
    // Every row names an action exactly as a plugin takes it, once.
    std::map<std::string, int> rows;
    for (const std::string &a : cgi_action_names())
        rows[a]++;
    for (const auto &[action, n] : rows) {
        EXPECT_EQ(n, 1) << "'" << action << "'";
        EXPECT_TRUE(taken_by_any(action)) << "'" << action << "' is taken by no plugin";
    }
    // Every text of the plugins' sources that a plugin takes as an action has its row: each
    // quoted text that could be an action is offered to every plugin by every method.
    Env env;
    env.set("CONTENT_TYPE", nullptr);
    std::set<std::string> offered;
    const std::regex literal("\"([A-Za-z0-9_ ]{1,31})\"");
    for (const auto &f : std::filesystem::directory_iterator(std::string(KRV_SOURCE_DIR) + "/cgi")) {
        if (f.path().extension() != ".cpp" || f.path().filename() == "access.cpp")
            continue;
        std::ifstream in(f.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string src = text.str();
        for (std::sregex_iterator it(src.begin(), src.end(), literal), end; it != end; ++it)
            offered.insert((*it)[1].str());
    }
    int actions = 0;
    for (const std::string &a : offered) {
        if (!taken_by_any(a))
            continue;
        actions++;
        EXPECT_EQ(rows.count(a), 1u) << "'" << a << "' is taken by a plugin but has no row";
    }
    EXPECT_GT(actions, 100);
    EXPECT_EQ(static_cast<size_t>(actions), rows.size());
}

TEST_F(AccessTest, EachChangeAnswersTheMethodsItsPluginTakes)
{
    // A change is answered by exactly the methods (of GET and POST) by which its plugin takes it:
    // one taken only by GET answers 405 to POST, one taken only by POST answers 405 to GET.
    Env env;
    env.set("CONTENT_TYPE", nullptr);
    // Whether a request of the action by the method passes the method check, and whether the
    // action is a change at all (its row's kind, whatever methods the row allows).
    auto ask = [](const std::string &action, METHOD method, bool *change) {
        request *req = request_init();
        req->method = method;
        req->path.ptr = strdup(action.c_str());
        req->path.used = static_cast<uint32_t>(action.size());
        if (change != nullptr)
            *change = cgi_request_kind(req) != CGI_READS;
        const bool yes = cgi_request_wrong_method(req) == nullptr;
        request_free(req);
        return yes;
    };
    auto allowed = [&ask](const std::string &action, METHOD method) { return ask(action, method, nullptr); };
    auto by = [](const std::string &action, METHOD method) {
        return taken(webcgi_functions, action, method) || taken(aicgi_functions, action, method);
    };
    int changes = 0;
    for (const std::string &action : cgi_action_names()) {
        bool change = false;
        ask(action, METHOD_POST, &change);
        if (!change)
            continue; // a read: any method may ask it
        changes++;
        EXPECT_EQ(allowed(action, METHOD_GET), by(action, METHOD_GET)) << "'" << action << "' by GET";
        EXPECT_EQ(allowed(action, METHOD_POST), by(action, METHOD_POST)) << "'" << action << "' by POST";
        EXPECT_FALSE(allowed(action, METHOD_UNSET)) << "'" << action << "' by another method";
    }
    EXPECT_GT(changes, 60);
}

TEST_F(AccessTest, GuestReadsNoSecret)
{
    struct {
        const char *reply, *guest_sees;
    } cases[] = {
        {"srt_passstr=\"s3cret-pass\"\nsrt_port=\"1225\"\n", "srt_passstr=\"********\"\nsrt_port=\"1225\"\n"},
        {"srt_passstr=\"\"\n", "srt_passstr=\"\"\n"}, // nothing set: nothing to hide
        {"sipdevice_ipc_pw=\"12345678\"\n", "sipdevice_ipc_pw=\"********\"\n"},
        {"rtmp1_mrl=\"rtmp://192.168.1.9:1935/live/KEY-abc\"\n", "rtmp1_mrl=\"rtmp://192.168.1.9:1935/live/***\"\n"},
        {"rtmp2_mrl=\"rtmp://user:pw@a.example/app/key?auth=t\"\n", "rtmp2_mrl=\"rtmp://***@a.example/app/***\"\n"},
        {"{api_token:\"abc\",\nname:\"x\",\n}", "{api_token:\"********\",\nname:\"x\",\n}"},
        {"wifi_psk = \"pw\"\n", "wifi_psk = \"********\"\n"},
        {"Password=\"a\"\nuserpasswd=\"b\"\n", "Password=\"********\"\nuserpasswd=\"********\"\n"},
        // Names that only look alike, and settings that are no secrets, stay.
        {"srt_passsid=\"1\"\nusername=\"admin\"\nkeyframe=\"1\"\n", "srt_passsid=\"1\"\nusername=\"admin\"\nkeyframe=\"1\"\n"},
        // The SRT stream id carries users and session tokens; its switch is no secret.
        {"srt_streamid_en=\"1\"\nsrt_streamid_str=\"#!::u=op,s=tok\"\n",
         "srt_streamid_en=\"1\"\nsrt_streamid_str=\"********\"\n"},
        {"{\"Response\":{\"Result\":\"Success\"}}", "{\"Response\":{\"Result\":\"Success\"}}"},
        // Members of a JSON reply, wherever they stand.
        {"{\"data\":{\"name\":\"a\",\"srt_passstr\" : \"p\\\"q\",\"apn_password\":\"\"}}",
         "{\"data\":{\"name\":\"a\",\"srt_passstr\" : \"********\",\"apn_password\":\"\"}}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cgi_masked_reply(c.reply), c.guest_sees) << c.reply;
}
