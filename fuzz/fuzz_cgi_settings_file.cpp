// Settings files as the CGI reads and rewrites them: any file text through the reader (all
// keys, a key filter, a single key) and the in-place rewrite with changed values.
#include <cstdint>
#include <fstream>
#include <string>

#include "conhelper.h"
#include "fuzz_root.h"
#include "krv_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (fuzz_make_root(), g_conf_write_pause_ms = 0, g_conf_write_sync = false, true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const char *path : {"/data/image.conf", "/data/net.conf"}) {
        {
            std::ofstream f(krv_path(path), std::ios::binary | std::ios::trunc);
            f << text;
        }
        configure *c = configure_init();
        configure_parse2web(c, nullptr, path);
        const config_keys keys[] = {{"bright", 6, 0}, {"a", 1, 0}, {nullptr, 0, 1}};
        configure_parse2web(c, keys, path);
        configure_parse2web_single(c, "bright", 6, path);
        // Change every value read, plus one with a line break, and write the file back.
        c->seek(c);
        for (entry_t *e = c->next(c); e; e = c->next(c))
            c->put(c, e->key, "1");
        c->put(c, "fdns", "1.2.3.4\nx");
        configure_parse2file(c, path);
        configure_free(c);
    }
    return 0;
}
