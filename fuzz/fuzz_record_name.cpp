// File names found on the recording storage: the recording name rule with its date and time
// parse (for MP4 and TS), the file-name prefix rule, and the entry-to-sample conversion of the
// MP4 writer on arbitrary bytes.
#include "record/mp4_write.h"
#include "record/record_space.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str(); // a file name ends at its first NUL
    int date = 0, time = 0;
    for (const char *ext : {".mp4", ".ts"}) {
        if (recording_name_parse(name.c_str(), ext, &date, &time)) {
            if (date < 19700101 || date > 20999999 || time < 0 || time > 239999)
                abort();
        }
    }
    record_prefix_valid(name.c_str());
    std::vector<uint8_t> out(size + 16);
    int n = mp4_entry_to_sample(data, (int)size, out.data(), (int)out.size());
    if (n > (int)out.size())
        abort();
    uint8_t *entry = nullptr;
    int len = 0;
    mp4_video_entry(data, (int)size, &entry, &len);
    if (entry && (len < 5 || len > (int)size + 4))
        abort();
    free(entry);
    return 0;
}
