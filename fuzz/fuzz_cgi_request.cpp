// The CGI request as the web server hands it over: the environment (method, query string,
// request URI, script name, content type and length) and the body on standard input, then
// the parameter split with its URL decoding and the reply framing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_make_root(), freopen("/dev/null", "w", stdout) != nullptr);
    (void)ready;
    // Fields separated by NUL: method, query, uri, script, content type, content length, body.
    std::vector<std::string> f(7);
    size_t field = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && field < 6)
            field++;
        else
            f[field].push_back(static_cast<char>(data[i]));
    }
    const char *names[] = {"REQUEST_METHOD", "QUERY_STRING", "REQUEST_URI", "SCRIPT_NAME", "CONTENT_TYPE",
                           "CONTENT_LENGTH"};
    for (int i = 0; i < 6; i++)
        setenv(names[i], f[static_cast<size_t>(i)].c_str(), 1);
    std::string body = f[6];
    FILE *in = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "r");
    FILE *saved = stdin;
    if (in)
        stdin = in;
    request *req = request_init();
    parseEnvironment(req);
    stdin = saved;
    if (in)
        fclose(in);
    req->split(req, static_cast<const char *>(req->readqueue.ptr));
    req->seek(req);
    while (entry_t *e = req->next(req))
        (void)req->getparameter(req, e->key);
    response *resp = response_init();
    response_set_content(resp, static_cast<const char *>(req->readqueue.ptr));
    response_print(resp, true);
    response_free(resp);
    request_free(req);
    return 0;
}
