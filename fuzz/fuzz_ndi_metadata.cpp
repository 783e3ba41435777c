// NDI metadata texts as receivers send them: any text goes through the PTZ handler, whose
// VISCA frames are only counted and checked for their shape (0x81 first, 0xFF last).
#include "fuzz_root.h"
#include "stream/ndi/ndi_ptz.h"

#include <cstdint>
#include <cstdlib>

namespace
{
int frame_sink(const uint8_t *frame, int len)
{
    if (len < 5 || len > 16 || frame[0] != 0x81 || frame[len - 1] != 0xFF)
        abort();
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    ndi_ptz_set_frame_sink(frame_sink);
    ndi_ptz_handle_metadata(reinterpret_cast<const char *>(data), size);
    return 0;
}
