// The restricted xs:duration reader and its writer.
#include "onvif_common.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    int s = duration_to_seconds(text.c_str());
    char out[32] = {0};
    seconds_to_duration(out, s);
    return 0;
}
