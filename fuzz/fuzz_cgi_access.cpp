// The request checks of the web CGI on the headers a browser or an attacker sends: Host,
// Origin, Referer, Accept, Upgrade-Insecure-Requests and the Sec-Fetch-* marks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "access.h"
#include "fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_make_root(), true);
    (void)ready;
    const char *names[] = {"HTTP_HOST",          "HTTP_ORIGIN",         "HTTP_REFERER",
                           "HTTP_ACCEPT",        "HTTP_UPGRADE_INSECURE_REQUESTS", "HTTP_SEC_FETCH_MODE",
                           "HTTP_SEC_FETCH_DEST", "HTTP_SEC_FETCH_SITE"};
    const size_t n = sizeof names / sizeof names[0];
    // Fields separated by NUL, in the order above; a missing one is an absent header.
    std::vector<std::string> f(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && f.size() < n)
            f.emplace_back();
        else
            f.back().push_back(static_cast<char>(data[i]));
    }
    for (size_t i = 0; i < n; i++) {
        if (i < f.size())
            setenv(names[i], f[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
    (void)cgi_request_foreign();
    (void)cgi_request_navigation();
    (void)cgi_request_host_foreign();
    return 0;
}
