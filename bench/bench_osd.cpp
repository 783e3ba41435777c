// What the on-screen display costs: drawing a full page into both text OSDs (a menu page of
// the PTZ controller, 13 lines of ASCII and GBK text), and copying the pages into overlay
// areas of a stream turned by 90 degrees (the slowest copy) and of an unturned one.
//
//   build/bench/bench_osd [--benchmark_filter=...]
#include "config/parse_config.h"
#include "iavsim.h"
#include "image/krv_osd.h"
#include "krv_path.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string make_root()
{
    char tmpl[] = "/tmp/krvbench.XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/sim");
    std::ofstream(root + "/dev/iav").put('\0');
    setenv("KRV_ROOT", root.c_str(), 1);
    krv_path_reset();
    return root;
}

std::string menu_page()
{
    std::string page;
    for (int l = 0; l < 13; l++)
        page += (l % 2 ? std::string("  EXPOSURE  \xB2\xE2\xCA\xD4 ") : std::string("  WHITE BALANCE  AUTO  ")) + "\n";
    return page + "\xFF";
}

void BM_DrawBothPages(benchmark::State &state)
{
    std::string root = make_root();
    InitOSD(704, 480, 1);
    InitOSD_bak(384, 336, 1);
    std::string page = menu_page();
    for (auto _ : state)
        osd_show_text_page(page.c_str(), 0);
    osd_set_init_flag(0);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_DrawBothPages)->Unit(benchmark::kMicrosecond);

// Both pages into the menu areas of a 1920 x 1080 main stream and a 720 x 480 sub stream,
// turned (state.range(0) = 1) or not.
void BM_CopyPagesIntoAreas(benchmark::State &state)
{
    std::string root = make_root();
    iavsim_reset();
    iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
    iavsim_set_state(IAV_STATE_PREVIEW);
    g_media_config.gConfig_size[0] = 17;
    g_media_config.gConfig_size[1] = 4;
    const uint8_t flags = state.range(0) ? IAV_FORMAT_ROTATE : 0;
    const uint32_t sizes[2][2] = {{1920, 1080}, {720, 480}};
    for (int s = 0; s < 2; s++) {
        iav_stream_cfg cfg{};
        cfg.id = (uint32_t)s;
        cfg.item = IAV_ITEM_FORMAT;
        cfg.arg.format.type = IAV_STREAM_TYPE_H264;
        cfg.arg.format.width = sizes[s][0];
        cfg.arg.format.height = sizes[s][1];
        cfg.arg.format.flags = flags;
        iavsim_put_stream_item(s, IAV_ITEM_FORMAT, cfg);
        iavsim_set_stream_state(s, IAV_STREAM_STATE_ENCODING);
    }
    osd_area_layout_t l{};
    l.area[0][0] = osd_area_t{1, 704, 480, 80, 50};
    l.area[1][0] = osd_area_t{1, 384, 336, 40, 20};
    if (krv_osd_init(&l) != 0) {
        state.SkipWithError("overlay set-up failed");
        return;
    }
    std::vector<uint8_t> main_page(OSD_MAIN_PAGE_BYTES, 6), small_page(OSD_SMALL_PAGE_BYTES, 6);
    for (auto _ : state) {
        krv_osd_update(main_page.data());
        krv_osd_sub_update(small_page.data());
    }
    krv_osd_deinit();
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_CopyPagesIntoAreas)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
