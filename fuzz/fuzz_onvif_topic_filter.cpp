// The text of a CreatePullPointSubscription or Subscribe request as the textual filter check
// reads it from the receive buffer.
#include "onvif_event.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const int r = is_valid_filter(reinterpret_cast<const char *>(data), size);
    if (r != 0 && r != -1)
        abort();
    return 0;
}
