// A client's TZ text of SetSystemDateAndTime: the zone-text classifiers, the normalised UTC
// text and the zone texts of the index found.
#include "onvif_ptz_ops.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int index = onvif_timezone_classify(text.c_str());
    if (index != ONVIF_TZ_REJECTED && (index < 0 || index > 49))
        abort();
    char out[32];
    TZ_Str_to_Utc(text.c_str(), out, sizeof out);
    onvif_timezone_text(index, out, sizeof out);
    onvif_timezone_ntp_arg(index, out, sizeof out);
    char server[128];
    onvif_ntp_server_from_line(text.c_str(), server, sizeof server);
    return 0;
}
