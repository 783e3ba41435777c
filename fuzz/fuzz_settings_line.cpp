// Settings-sync texts as they arrive on UDP 6790: the dispatch, the key look-up, the hall
// parameter split and the line rewrite, on configuration files in a scratch device root.
#include "fuzz_root.h"
#include "krv_path.h"
#include "config/send_web_sync_by_udp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A device root whose four configuration files hold every key of the tables.
void make_root()
{
    fuzz_make_root();
    for (const auto &t : g_settings_sync_tables) {
        std::ofstream f(krv_path(t.path));
        for (size_t i = 0; i < t.count; ++i)
            f << t.keys[i] << " = \"1\"\n";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (make_root(), true);
    (void)ready;
    char text[SYNC_PARAM_BUFF_SIZE] = {0};
    memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    // The autofocus restart waits half a second per message: not worth fuzzing.
    if (strstr(text, "CMD_RESET_AF") || strstr(text, "GET_HALL_PARAM"))
        return 0;
    write_param(text);
    return 0;
}
