// What a snapshot costs: the capture of the sub stream's source buffer (the driver's YUV
// descriptor, two DMA copies into the capture slot) and the JPEG written at quality 60, at
// the default sub size 720x408 and at 1920x1080. The snapshot thread repeats it every 80 ms
// while both streams are H.265, so a capture and its JPEG must stay well within that cycle.
//
//   build/bench/bench_snapshot [--benchmark_filter=...]
#include "iav_test_plan.h"
#include "iavsim.h"
#include "video/krv_avi/krv_iav_dev.h"
#include "video/krv_avi/krv_yuv_cap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The pipeline in preview with the sub stream's buffer (Y) at the given size.
bool bring_up(int width, int height)
{
    iav_test_stream main, sub;
    sub.width = (uint32_t)width;
    sub.height = (uint32_t)height;
    video_para_t plan = iav_test_plan(6, 1, main, sub, 30);
    return krv_int_avi(&plan) == 0;
}

cap_info request(int width, int height)
{
    cap_info c{};
    c.format = KRV_YUV420_PLANAR_UV;
    c.buf_id = 1;
    snprintf(c.path, sizeof c.path, "/dev/jpeg/snapshot_tmp");
    c.jpeg = 1;
    c.quality = 60;
    c.width = width;
    c.height = height;
    return c;
}

// One snapshot as the snapshot thread takes it: capture, JPEG, rename.
void BM_Snapshot(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1);
    if (!bring_up(w, h) || krv_cap_pre_operation(0) < 0) {
        state.SkipWithError("bring-up");
        return;
    }
    cap_info req = request(w, h);
    for (auto _ : state) {
        int status = -1;
        krv_cap_yuv_data(&req, 1, &status);
        if (status != 0) {
            state.SkipWithError("capture");
            break;
        }
    }
}
BENCHMARK(BM_Snapshot)->Args({720, 408})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The capture alone (descriptor and DMA copies, no file).
void BM_Capture(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1);
    if (!bring_up(w, h) || krv_cap_pre_operation(0) < 0) {
        state.SkipWithError("bring-up");
        return;
    }
    cap_info req = request(w, h);
    for (auto _ : state) {
        int status = -1;
        krv_cap_yuv_data(&req, 0, &status);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_Capture)->Args({720, 408})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The JPEG alone, from a captured picture in memory.
void BM_Jpeg(benchmark::State &state)
{
    int w = (int)state.range(0), h = (int)state.range(1);
    if (!bring_up(w, h)) {
        state.SkipWithError("bring-up");
        return;
    }
    int size[2] = {w, h};
    if (krv_cap_one_yuv(1, size) < 0) {
        state.SkipWithError("capture");
        return;
    }
    const uint8_t *pic = get_cap_yuv_addr(0);
    for (auto _ : state)
        krv_nv12_to_jpeg("/dev/jpeg/bench.jpg", pic, w, h, 60, false, false);
}
BENCHMARK(BM_Jpeg)->Args({720, 408})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/bench_snapshot.XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::filesystem::path root = dir;
    std::filesystem::create_directories(root / "dev" / "jpeg");
    std::filesystem::create_directories(root / "sim");
    std::ofstream(root / "dev" / "iav").close();
    setenv("KRV_ROOT", dir, 1);
    iavsim_set_encode_mode(IAVSIM_ENCODE_OFF);
    if (krv_open_iav() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    krv_cap_unint_operation();
    krv_close_iav();
    std::filesystem::remove_all(root);
    return 0;
}
