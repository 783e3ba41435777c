// The address checks of the network operations: an accepted address is a dotted IPv4 address
// and nothing else (no blank, line break or character a file line could carry further), and
// the netmask of any prefix length is one.
#include "onvif_device_ops.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (ipv4_text_check(text.c_str())) {
        for (const char *p = text.c_str(); *p; ++p)
            if (!((*p >= '0' && *p <= '9') || *p == '.'))
                abort();
        if (strlen(text.c_str()) > 15)
            abort();
    }
    int prefix = 0;
    if (size >= 4)
        memcpy(&prefix, data, 4);
    char mask[16];
    GetNetworkNetmask(prefix, mask);
    struct in_addr a;
    if (inet_pton(AF_INET, mask, &a) != 1)
        abort();
    return 0;
}
