// The SDK text overlay set and rebuild on arbitrary GB2312 texts and positions: the stored
// text stays a terminated UTF-8 text of at most 63 bytes, positions stay within 0 to 100,
// and the rebuild lays the areas out and draws them into the simulated driver's overlay
// without failing the menu area.
#include "config/parse_config.h"
#include "fuzz_root.h"
#include "iavsim.h"
#include "image/krv_osd.h"
#include "extern_libdotmatrixUtil_interface.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void put_stream(int s, uint32_t w, uint32_t h)
{
    iav_stream_cfg cfg{};
    cfg.id = (uint32_t)s;
    cfg.item = IAV_ITEM_FORMAT;
    cfg.arg.format.type = IAV_STREAM_TYPE_H264;
    cfg.arg.format.width = w;
    cfg.arg.format.height = h;
    iavsim_put_stream_item(s, IAV_ITEM_FORMAT, cfg);
    iavsim_set_stream_state(s, IAV_STREAM_STATE_ENCODING);
}

bool init_once()
{
    std::string root = fuzz_make_root();
    std::ofstream(root + "/dev/iav").put('\0');
    std::ofstream(root + "/data/overlay.conf") << "text_show_en_1 = \"0\"\ntext_osd_str_1 = \"\"\n";
    iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
    iavsim_set_state(IAV_STATE_PREVIEW);
    g_media_config.gConfig_size[0] = 17; // 1920 x 1080
    g_media_config.gConfig_size[1] = 4;  // 720 x 480
    put_stream(0, 1920, 1080);
    put_stream(1, 720, 480);
    osd_dotmatrix_init();
    return InitOSD(704, 480, 1) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = init_once();
    if (!ready || size < 4)
        return 0;
    int stream = data[0] & 1;
    int enable = (data[0] >> 1) & 1;
    int x = (int8_t)data[1] * 2, y = (int8_t)data[2] * 2;
    std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    text = text.substr(0, strnlen(text.c_str(), 63));
    sdk_overlay_text_set_config(stream, enable, x, y, text.c_str());
    const char *stored = g_media_config.gConfig_overlay_text_osd_str[stream];
    if (strnlen(stored, 64) > 63)
        abort();
    int cx = g_media_config.gConfig_overlay_text_coord_x[stream], cy = g_media_config.gConfig_overlay_text_coord_y[stream];
    if (cx < 0 || cx > 100 || cy < 0 || cy > 100)
        abort();
    g_media_config.gConfig_overlay_date_show_en[stream] = data[0] >> 7;
    g_media_config.gConfig_overlay_date_coord_x[stream] = x;
    g_media_config.gConfig_overlay_date_coord_y[stream] = y;
    sdk_overlay_area_update_reinit();
    if (krv_osd_area_view(0, 0).enable != 1) // the menu area survives any text and position
        abort();
    return 0;
}
