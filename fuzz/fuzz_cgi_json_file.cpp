// The JSON page under a temporary device root: the first byte picks the read or the write
// action, the rest is the request body. Only the web's own JSON file may change; the account
// file next to it never does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_root.h"
#include "http.h"
#include "plugins.h"

namespace {

void put(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string get(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = (fuzz_make_root());
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size == 0)
        return 0;
    const std::string secret = "username = \"operator\"\n";
    put(root + "/home/www/page.json", "{\"a\": 1, \"b\": {\"c\": [1, 2]}, \"d\": \"x\"}");
    put(root + "/data/passwd.conf", secret);
    put(root + "/data/passwd.json", secret);
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("QUERY_STRING", data[0] & 1 ? "write_json_path" : "get_json_path", 1);
    setenv("CONTENT_TYPE", "application/json", 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    FILE *in = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "r");
    FILE *saved = stdin;
    if (in)
        stdin = in;
    request *req = request_init();
    int ok = parseEnvironment(req);
    stdin = saved;
    if (in)
        fclose(in);
    response *resp = response_init();
    plugin_t p{};
    json_plugin_init(&p);
    if (ok && p.preHandle(req, resp)) {
        p.postHandle(req, resp, p.data);
        p.afterCompletion(req, resp, p.data);
    }
    response_free(resp);
    request_free(req);
    if (get(root + "/data/passwd.conf") != secret || get(root + "/data/passwd.json") != secret)
        __builtin_trap(); // a file outside the web's own JSON files changed
    return 0;
}
