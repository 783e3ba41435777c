// Datagrams on onvifd's camera channel: the answer parser of the reply thread.
#include "onvif_server.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // The reply thread reads at most 256 bytes of a datagram.
    onvif_bridge_parse(data, size > 256 ? 256 : size);
    return 0;
}
