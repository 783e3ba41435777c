// The OSD page walker on arbitrary page bytes (the PTZ controller's 55 AA pages): both text
// OSDs draw any text without reading outside the page or the fonts, or writing outside
// their page buffers; the first byte chooses the transparent background.
#include "fuzz_root.h"
#include "image/krv_osd.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz_make_root();
        return InitOSD(704, 480, 1) == 0 && InitOSD_bak(384, 336, 1) == 0;
    }();
    if (!ready || size == 0)
        return 0;
    // An exact copy, so a read past the page is seen.
    std::vector<char> page(data + 1, data + size);
    osd_show_text_page_len(page.data(), (int)page.size(), data[0] & 1);
    return 0;
}
