// Request parsing: the action and parameter rules of the environment, parameter splitting
// and URL decoding, and the dispatch over a plugin table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cgi_test_util.h"
#include "http.h"
#include "plugin.h"
#include "utils.h"

using cgitest::Env;

namespace {

struct Parsed {
    int method;
    std::string action;
    bool action_zeroed;
    std::string params;
    int refused;
};

// Parses the environment with `body` on standard input.
Parsed parse_env(const char *method, const char *query, const char *uri, const char *script,
                 const char *ctype = nullptr, const char *clen = nullptr, const std::string &body = "")
{
    Env env;
    env.set("REQUEST_METHOD", method);
    env.set("QUERY_STRING", query);
    env.set("REQUEST_URI", uri);
    env.set("SCRIPT_NAME", script);
    env.set("CONTENT_TYPE", ctype);
    env.set("CONTENT_LENGTH", clen);
    FILE *in = fmemopen(const_cast<char *>(body.data()), body.size() + 1, "r");
    FILE *saved = stdin;
    stdin = in;
    if (body.empty())
        fgetc(in); // at end of input
    request *req = request_init();
    EXPECT_EQ(parseEnvironment(req), 1);
    stdin = saved;
    fclose(in);
    Parsed p;
    p.method = req->method;
    const char *a = static_cast<const char *>(req->path.ptr);
    p.action = a ? std::string(a) : "";
    p.action_zeroed = req->path.used > 0 && a && a[0] == '\0';
    const char *q = static_cast<const char *>(req->readqueue.ptr);
    p.params = q ? std::string(q) : "";
    p.refused = req->body_refused;
    request_free(req);
    return p;
}

} // namespace

TEST(Environment, ActionAndParameterRules)
{
    struct Case {
        const char *method, *query, *uri, *script;
        int want_method;
        const char *action, *params;
    } cases[] = {
        {"GET", "get_media_audio&x=1&y=2", "", "/cgi-bin/webcgi", METHOD_GET, "get_media_audio", "x=1&y=2"},
        {"GET", "get_media_audio", "", "/cgi-bin/webcgi", METHOD_GET, "get_media_audio", ""},
        {"GET", "", "/cgi-bin/webcgi?post_ptz&a=1", "/cgi-bin/webcgi", METHOD_GET, "post_ptz", ""},
        {"GET", "", "/cgi-bin/webcgi", "/cgi-bin/webcgi", METHOD_GET, "", ""},
        {"GET", "", "/cgi-bin/webcgi?", "/cgi-bin/webcgi", METHOD_GET, "", ""},
        {"GET", "a=1&b=2", "", "/x/booth.cgi", METHOD_GET, "get_booth", "a=1&b=2"},
        {"POST", "a=1&b=2", "", "/x/booth.cgi", METHOD_POST, "a=1", "b=2"},
        {"GET", "", "", "/snapshot.jpg", METHOD_GET, "get_snapshot_conf", ""},
        {"GET", "/snapshot.jpg", "", "/cgi-bin/webcgi", METHOD_GET, "get_snapshot_conf", ""},
        {"HEAD", "get_media_audio", "", "", METHOD_UNSET, "get_media_audio", ""},
        {"get", "get_media_audio", "", "", METHOD_UNSET, "get_media_audio", ""},
        {nullptr, nullptr, nullptr, nullptr, METHOD_UNSET, "", ""},
        {"GET", "act&p=1 tail", "", "", METHOD_GET, "act", "p=1"},
    };
    for (const auto &c : cases) {
        Parsed p = parse_env(c.method, c.query, c.uri, c.script);
        EXPECT_EQ(p.method, c.want_method) << (c.query ? c.query : "(null)");
        EXPECT_EQ(p.action, c.action) << (c.query ? c.query : "(null)");
        EXPECT_EQ(p.params, c.params) << (c.query ? c.query : "(null)");
    }
}

TEST(Environment, OverLongInputMatchesNothing)
{
    std::string action(600, 'a');
    Parsed p = parse_env("GET", (action + "&x=1").c_str(), "", "");
    EXPECT_EQ(p.action, action); // kept whole: no plugin's action is that long
    std::string params = "x=" + std::string(600, 'b');
    p = parse_env("GET", ("get_image_conf&" + params).c_str(), "", "");
    EXPECT_EQ(p.params, "");
}

TEST(Environment, PostBodies)
{
    Parsed p = parse_env("POST", "post_image_value", "", "", "application/x-www-form-urlencoded", "8", "bright=7");
    EXPECT_EQ(p.action, "post_image_value");
    EXPECT_EQ(p.params, "bright=7");
    // A body shorter than announced: what arrived.
    p = parse_env("POST", "post_image_value", "", "", nullptr, "100", "bright=7");
    EXPECT_EQ(p.params, "bright=7");
    // Upload bodies stay unread; the action is cleared.
    p = parse_env("POST", "post_anything", "", "", "multipart/form-data; boundary=X", "8", "bright=7");
    EXPECT_TRUE(p.action_zeroed);
    EXPECT_EQ(p.params, "");
    // Lengths that are not a usable number read nothing; above the cap the request is refused.
    const char *nothing[] = {"0", "-5", "abc", "", " ", "-99999999999999999999"};
    for (const char *len : nothing) {
        p = parse_env("POST", "post_image_value&k=v", "", "", nullptr, len, "bright=7");
        EXPECT_EQ(p.params, "k=v") << len;
        EXPECT_EQ(p.refused, 0) << len;
    }
    const char *huge[] = {"1048577", "99999999999999999999999999", "4294967296"};
    for (const char *len : huge) {
        p = parse_env("POST", "post_image_value", "", "", nullptr, len, "bright=7");
        EXPECT_EQ(p.refused, 1) << len;
    }
    p = parse_env("POST", "post_image_value", "", "", nullptr, "1048576", "bright=7");
    EXPECT_EQ(p.refused, 0);
    EXPECT_EQ(p.params, "bright=7");
}

TEST(Parameters, SplitAndDecode)
{
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"a=1&b&=c&&d=x=y", {{"a", "1"}, {"b", ""}, {"", ""}, {"", ""}, {"d", "x=y"}}},
        {"v=a%20b+c", {{"v", "a b+c"}}},
        {"v=%41%4a", {{"v", "AJ"}}},
        {"k%41=1", {{"k%41", "1"}}},
        {"v=%4", {{"v", "%4"}}},
        {"v=%", {{"v", "%"}}},
        {"v=%0A%22", {{"v", "\n\""}}},
        {"v=a%00b", {{"v", "a\rb"}}},
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"", {{"", ""}}},
    };
    for (const auto &c : cases) {
        request *req = request_init();
        req->split(req, c.text);
        std::vector<std::pair<std::string, std::string>> got;
        req->seek(req);
        for (entry_t *e = req->next(req); e; e = req->next(req))
            got.emplace_back(e->key, e->value);
        EXPECT_EQ(got, c.want) << c.text;
        request_free(req);
    }
}

TEST(Parameters, LimitsAndLookup)
{
    request *req = request_init();
    std::string text = "k=" + std::string(400, 'v') + "&" + std::string(200, 'k') + "=1&x=" + std::string(600, 'z') +
                       "&d=1&d=2";
    req->split(req, text.c_str());
    EXPECT_EQ(req->list.used, 2u); // over-long key, value and token left out
    // and the first of them noted: a save then stores nothing
    EXPECT_STREQ(req->overlong, "k: longer than 383 characters");
    ASSERT_NE(req->getparameter(req, "d"), nullptr);
    EXPECT_STREQ(req->getparameter(req, "d")->value, "1");
    EXPECT_EQ(req->getparameter(req, "x"), nullptr);
    EXPECT_EQ(req->getparameter(req, "dd"), nullptr);
    request_free(req);
    // The decoded length counts: 383 characters pass however they are written, 384 do not.
    req = request_init();
    std::string enc;
    for (int i = 0; i < 383; i++)
        enc += "%41";
    text = "v=" + enc + "&w=" + std::string(384, 'w');
    req->split(req, text.c_str());
    ASSERT_NE(req->getparameter(req, "v"), nullptr);
    EXPECT_EQ(std::string(req->getparameter(req, "v")->value), std::string(383, 'A'));
    EXPECT_EQ(req->getparameter(req, "w"), nullptr);
    EXPECT_STREQ(req->overlong, "w: longer than 383 characters");
    request_free(req);
    EXPECT_EQ(hex2dec('f'), 15);
    EXPECT_EQ(hex2dec('G'), -1);
    EXPECT_EQ(dec2hex(11), 'B');
}

namespace {
int g_calls[3];
handler_t take_b(request *req, response *) { return cgi_action_is(req, METHOD_GET, "b"); }
void post_b(request *, response *resp, void *) { g_calls[0]++, response_set_content(resp, "abc"); }
void print_b(request *, response *resp, void *) { g_calls[1]++, response_print(resp); }
void clean(void *) { g_calls[2]++; }
void row_b(plugin_t *p)
{
    p->preHandle = take_b;
    p->postHandle = post_b;
    p->afterCompletion = print_b;
    p->cleanup = clean;
}
void row_empty(plugin_t *p) { p->cleanup = clean; }

std::string serve(const plugin_functions *table, const char *method, const char *query)
{
    Env env;
    env.set("REQUEST_METHOD", method);
    env.set("QUERY_STRING", query);
    char *out = nullptr;
    size_t outlen = 0;
    FILE *mem = open_memstream(&out, &outlen);
    FILE *saved = stdout;
    stdout = mem;
    server srv{};
    plugins_load(&srv, table);
    EXPECT_EQ(srv.plugins.used, 4u);
    EXPECT_EQ(srv.plugins.sized, 4u);
    plugins_call_init(&srv);
    plugins_doService(&srv);
    plugins_free(&srv);
    fflush(mem);
    stdout = saved;
    fclose(mem);
    std::string s(out, outlen);
    free(out);
    return s;
}
} // namespace

TEST(Dispatch, FirstTakerPrintsAndLaterRowsAreNotAsked)
{
    const plugin_functions table[] = {
        {"empty", row_empty}, {"b", row_b}, {"b2", row_b}, {"notfound", notfound_plugin_init}, {nullptr, nullptr}};
    memset(g_calls, 0, sizeof g_calls);
    std::string out = serve(table, "GET", "b&x=1");
    // A body that is not JSON is plain text.
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain;charset=utf-8\nX-Content-Type-Options: nosniff\r\n"
                   "Cache-Control: no-cache\r\nPragma: no-cache\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 1); // the taker; a row without preHandle is skipped whole
    memset(g_calls, 0, sizeof g_calls);
    out = serve(table, "HEAD", "get_media_audio");
    EXPECT_EQ(out, "HTTP/1.1 404 No Found\r\nContent-Type: text/html;charset=utf-8\nX-Content-Type-Options: nosniff\r\n"
                   "Cache-Control: no-cache\r\nPragma: no-cache\r\nContent-Length: 26\r\n\r\n<h1>404 Not Found</h1><hr>");
    EXPECT_EQ(g_calls[0], 0);
}
