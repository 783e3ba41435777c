// One HTTP request to onvifd's SOAP service, served from memory with authentication on: the
// HTTP and SOAP parsing of gSOAP, the generated dispatcher, the operation table and the
// UsernameToken check against a stored account.
#include "fuzz_root.h"
#include "krv_path.h"
#include "onvif_server.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Inputs as large as a request may be (and a little beyond, with its HTTP header), unless the
// command line sets -max_len itself.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; i++)
        if (strncmp((*argv)[i], "-max_len=", 9) == 0)
            return 0;
    static std::string flag = "-max_len=" + std::to_string(ONVIF_MAX_BODY + 8192);
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, flag.data());
    args.push_back(nullptr);
    *argv = args.data();
    *argc += 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz_make_root();
        std::ofstream(krv_path("/data/passwd.conf")) << "username = \"admin\"\nuserpasswd = \"pw\"\n";
        // Quiet the log: the standard output of traceout goes nowhere.
        if (!freopen("/dev/null", "w", stdout))
            return false;
        g_onvif_authentication = 1;
        g_onvif_offline = 1; // no event threads or pushes from what a request asks
        return true;
    }();
    (void)ready;
    std::string reply;
    onvif_serve_buffer(reinterpret_cast<const char *>(data), size, &reply);
    unlink(krv_cpath("/dev/krv_onvif.log"));
    return 0;
}
