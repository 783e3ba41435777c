// What the MP4 recorder costs: per frame on the encoder pump's thread (the record sink's
// intake of a 30 KiB H.264 frame into the queue), and the writer's frames per second (entries
// turned into samples and written to an MP4 file through libavformat).
//
//   build/bench/bench_record [--benchmark_filter=...]
#include "record/mp4_file.h"
#include "record/mp4_write.h"


#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> frame(int type, size_t size)
{
    std::vector<uint8_t> f = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f, 0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80, 0, 0, 0, 1, 0x06,
                              0x01, 0x80, 0, 0, 0, 1, (uint8_t)(type == 5 ? 0x65 : 0x41)};
    while (f.size() < size)
        f.push_back((uint8_t)(0x20 + f.size() % 64));
    return f;
}

// The intake on the pump's thread: find the first slice, copy from there into the queue.
void BM_SinkIntake(benchmark::State &state)
{
    std::vector<uint8_t> f = frame(5, (size_t)state.range(0));
    for (auto _ : state) {
        uint8_t *entry = nullptr;
        int len = 0;
        mp4_video_entry(f.data(), (int)f.size(), &entry, &len);
        benchmark::DoNotOptimize(entry);
        free(entry);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.size());
}
BENCHMARK(BM_SinkIntake)->Arg(4 << 10)->Arg(30 << 10)->Arg(200 << 10);

// The writer: entry to sample and one sample written, in frames per second.
void BM_WriterFrames(benchmark::State &state)
{
    char path[] = "/tmp/bench_record_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    mp4_file *f = mp4_file_create(path, 90000);
    const uint8_t sps[] = {0x67, 0x64, 0, 0x1f, 0xac}, pps[] = {0x68, 0xee, 0x3c, 0x80};
    int track = f ? mp4_file_add_h264(f, 90000, 3000, 1920, 1080, sps, sizeof sps, pps, sizeof pps) : -1;
    std::vector<uint8_t> entry = frame(1, (size_t)state.range(0));
    entry.erase(entry.begin(), entry.begin() + 23); // from the slice on, as queued
    entry[0] = entry[1] = entry[2] = 0;
    entry[3] = 1;
    std::vector<uint8_t> sample(entry.size() + 64);
    for (auto _ : state) {
        int n = mp4_entry_to_sample(entry.data(), (int)entry.size(), sample.data(), (int)sample.size());
        if (track < 0 || mp4_file_write_sample(f, track, sample.data(), n, false) != 0)
            state.SkipWithError("write failed");
    }
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    mp4_file_close(f);
    unlink(path);
}
BENCHMARK(BM_WriterFrames)->Arg(30 << 10)->Arg(200 << 10);

} // namespace

BENCHMARK_MAIN();
