// What the simulated video driver costs: a 1080p frame through the stand-in (test picture,
// encoder, bitstream buffer) per codec, its parts, and the frame fetch of the frame pump.
//
//   build/bench/iav_frame_bench [--benchmark_filter=...]
#include "iavsim.h"
#include "iavsim_bsb.h"
#include "iavsim_codec.h"
#include "iavsim_picture.h"
#include "video/krv_avi/krv_encode_ctl.h"
#include "video/krv_avi/krv_iav_dev.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

const iavsim::view_window kWhole{0, 0, IAVSIM_SCENE_WIDTH, IAVSIM_SCENE_HEIGHT};

iavsim::codec_params params(int type, int w, int h)
{
    iavsim::codec_params p;
    p.type = type;
    p.width = w;
    p.height = h;
    p.fps_num = 30;
    p.bitrate = 8000 * 1024;
    p.qp_min = 1;
    p.quality = 80;
    return p;
}

void BM_PictureRender(benchmark::State &state)
{
    iavsim::picture pic;
    iavsim::picture_alloc(pic, (int)state.range(0), (int)state.range(1));
    uint32_t n = 0;
    for (auto _ : state)
        iavsim::picture_render(pic, kWhole, n++, 0, false, false);
}
BENCHMARK(BM_PictureRender)->Args({1920, 1080})->Args({640, 360})->Unit(benchmark::kMillisecond);

// One frame of the stand-in: the picture drawn, encoded (a key frame every 30) and put into
// the bitstream buffer.
void BM_StandInFrame(benchmark::State &state)
{
    int type = (int)state.range(0);
    iavsim::sim_encoder enc;
    if (!enc.open(params(type, 1920, 1080))) {
        state.SkipWithError("encoder");
        return;
    }
    iavsim::picture pic;
    iavsim::picture_alloc(pic, 1920, 1080);
    std::vector<uint8_t> out;
    uint32_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        iavsim::picture_render(pic, kWhole, n, 0, false, false);
        bool key;
        enc.encode(pic, n % 30 == 0, out, key);
        iavsim::bsb_frame f{0, (uint32_t)type, 0, 0, n, 0, n * 3000ull, out.data(), out.size()};
        iavsim::bsb_push(f, nullptr);
        bytes += out.size();
        n++;
    }
    iavsim::bsb_reset();
    state.counters["bytes/frame"] = benchmark::Counter((double)bytes / (double)n);
}
BENCHMARK(BM_StandInFrame)
    ->Arg(IAV_STREAM_TYPE_H264)
    ->Arg(IAV_STREAM_TYPE_H265)
    ->Arg(IAV_STREAM_TYPE_MJPEG)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_AnnexbNormalise(benchmark::State &state)
{
    std::vector<uint8_t> in;
    for (int u = 0; u < 4; u++) {
        const uint8_t sc[] = {0, 0, 1, 0x65};
        in.insert(in.end(), sc, sc + 4);
        in.insert(in.end(), 50000, 0x5A);
    }
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        iavsim::annexb_normalise(in.data(), in.size(), IAV_STREAM_TYPE_H265, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_AnnexbNormalise);

// The frame pump's fetch: one frame queued, one descriptor fetched through the driver request.
void BM_FrameFetch(benchmark::State &state)
{
    std::vector<uint8_t> frame((size_t)state.range(0), 0x42);
    uint32_t n = 0;
    for (auto _ : state) {
        iavsim::bsb_frame f{0, IAV_STREAM_TYPE_H264, 0, 0, n, IAV_PIC_P, n * 3000ull, frame.data(), frame.size()};
        iavsim::bsb_push(f, nullptr);
        venc_frame_desc_t d{};
        if (krv_get_a_frame(&d) != 0)
            state.SkipWithError("no frame");
        n++;
    }
    iavsim::bsb_reset();
}
BENCHMARK(BM_FrameFetch)->Arg(30000)->Arg(300000);

// Asking when nothing is ready (no wait): what every idle pass of the pump costs.
void BM_FrameFetchNothingReady(benchmark::State &state)
{
    for (auto _ : state) {
        venc_frame_desc_t d{};
        benchmark::DoNotOptimize(krv_get_a_frame(&d));
    }
}
BENCHMARK(BM_FrameFetchNothingReady);

} // namespace

// A device root of its own for the simulated driver, removed at the end.
int main(int argc, char **argv)
{
    char dir[] = "/tmp/iav_bench.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::filesystem::path root = dir;
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "sim");
    std::ofstream(root / "dev" / "iav").close();
    setenv("KRV_ROOT", dir, 1);
    if (krv_open_iav() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    krv_close_iav();
    std::filesystem::remove_all(root);
    return 0;
}
