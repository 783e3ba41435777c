// A consumer address as a client gives it in Subscribe: the address parser into its fixed
// host, port and path fields, and the raw notification built from what it found.
#include "onvif_event.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string addr(reinterpret_cast<const char *>(data), size);
    char host[EVENT_HOST_SIZE], path[EVENT_PATH_SIZE];
    uint16_t port = 0;
    memset(host, 0x55, sizeof host);
    memset(path, 0x55, sizeof path);
    if (ParseHttpAddr(addr.c_str(), host, &port, path) == 0) {
        if (!memchr(host, 0, sizeof host) || !memchr(path, 0, sizeof path))
            abort();
        const std::string r = event_raw_request(host, port, path, addr.c_str(), 0);
        if (r.find("<wsa:To SOAP-ENV:mustUnderstand=\"true\">") == std::string::npos)
            abort();
    }
    return 0;
}
