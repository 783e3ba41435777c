// camcored's configuration readers on any file text, as the web pages and other programs may
// leave the files under /data: every file of the start-up load gets the text, followed by one
// known last line. Whatever comes before it, the readers must still take that line (a line
// they cannot read costs itself only), so a lost last key is a crash.
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "fuzz_root.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string root = fuzz_make_root();
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *name : {"audio.conf", "video.conf", "image.conf", "netport.conf", "record.conf", "overlay.conf",
                             "ndi_config.conf", "gbdevice.conf", "devinfo.conf"}) {
        std::ofstream f(root + "/data/" + name, std::ios::binary | std::ios::trunc);
        f << text << "\nprename = \"last\"\ndevname = \"last\"\n";
    }
    parse_config_reset();
    load_all_config("/data");
    if (strcmp(g_media_config.gConfig_record_prename, "last") != 0 ||
        strcmp(conf_text_or_empty(g_media_config.gConfig_devinfo_name), "last") != 0)
        abort();
    return 0;
}
