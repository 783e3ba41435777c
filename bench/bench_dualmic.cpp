// Time per 720-sample frame (15 ms of two-channel audio at 48 kHz) of the whole dual-microphone
// analysis as the encoder pump runs it (split, voice detector at 16 kHz, the speech processor
// with its one or two 2048-point frames, the direction query), and of its parts: the
// processor's 480-sample block, the noise-suppression stage and the gain control. The pump
// must stay well below 15 ms per frame (part_of_15ms). Each counts heap allocations per call:
// the processor's parts make none; the analysis only those of its flag-file path lookups.
//
//   build/bench/bench_dualmic [--benchmark_filter=...]
#include "alloc_count.h"

#include "audio/krv_dualmic.h"
#include "ssp_interface.h"
#include "ssp_processor.h"
#include "stream/myrtp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kFrame = 720;
constexpr int kFrames = 64;

// A voiced talker (harmonics of 150 Hz, syllable rhythm) in room noise, the second channel
// ten samples late: kFrames interleaved two-channel frames.
std::vector<int16_t> talker()
{
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 300.0f);
    const int len = kFrames * kFrame + 10;
    std::vector<float> mono((size_t)len);
    for (int i = 0; i < len; i++) {
        double t = (double)i / 48000.0, v = 0.0;
        for (int h = 1; h < 20; h++)
            v += std::sin(2.0 * M_PI * 150.0 * h * t) / h;
        mono[(size_t)i] = (float)(4000.0 * (0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t)) * v);
    }
    std::vector<int16_t> out((size_t)(2 * kFrames * kFrame));
    for (int i = 0; i < kFrames * kFrame; i++) {
        out[(size_t)(2 * i)] = (int16_t)(mono[(size_t)(i + 10)] + g(rng));
        out[(size_t)(2 * i + 1)] = (int16_t)(mono[(size_t)i] + g(rng));
    }
    return out;
}

void BM_DualMicAnalysisPerFrame(benchmark::State& state)
{
    static audio_frame_t frame;
    const std::vector<int16_t> pcm = talker();
    int next = 0;
    // The first frame builds the processor; not timed.
    frame.len = kFrame * 4;
    std::copy(pcm.begin(), pcm.begin() + 2 * kFrame, reinterpret_cast<int16_t*>(frame.data));
    dual_mic_analysis(&frame, 2, 48000);
    long allocs = 0, calls = 0;
    for (auto _ : state) {
        std::copy(pcm.begin() + 2 * kFrame * next, pcm.begin() + 2 * kFrame * (next + 1),
                  reinterpret_cast<int16_t*>(frame.data));
        next = (next + 1) % kFrames;
        long before = bench_alloc_count();
        dual_mic_analysis(&frame, 2, 48000);
        allocs += bench_alloc_count() - before;
        calls++;
    }
    state.counters["allocs_per_frame"] = (double)allocs / (double)calls;
    state.counters["part_of_15ms"] =
        benchmark::Counter((double)calls * 0.015, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DualMicAnalysisPerFrame)->Unit(benchmark::kMillisecond);

struct Proc {
    SSP_Processor p;
    std::vector<float> mic = std::vector<float>(2 * 480), ref = std::vector<float>(480, 0.0f);
    std::vector<int16_t> out = std::vector<int16_t>(480);
    std::vector<int16_t> pcm = talker();
    int next = 0;
    Proc()
    {
        p.fftSize = SSP_FFT_SIZE;
        p.numBins = SSP_NUM_BINS;
        p.hopSize = SSP_HOP_SIZE;
        p.sampleRate = SSP_SAMPLE_RATE;
        p.init();
    }
    ~Proc() { p.release(); }
    void fill()
    {
        const int16_t* s = pcm.data() + 2 * 480 * next;
        for (int i = 0; i < 480; i++) {
            mic[(size_t)i] = 20.0f * s[2 * i];
            mic[(size_t)(480 + i)] = 20.0f * s[2 * i + 1];
        }
        next = (next + 1) % (kFrames * kFrame / 480 - 1);
    }
};

void BM_ProcessorBlock480(benchmark::State& state)
{
    Proc r;
    long allocs = 0, calls = 0;
    for (auto _ : state) {
        r.fill();
        long before = bench_alloc_count();
        r.p.processBlock(r.mic.data(), r.ref.data(), r.out.data(), 480);
        allocs += bench_alloc_count() - before;
        calls++;
    }
    state.counters["allocs_per_block"] = (double)allocs / (double)calls;
}
BENCHMARK(BM_ProcessorBlock480)->Unit(benchmark::kMicrosecond);

void BM_NoiseSuppressionStage(benchmark::State& state)
{
    Proc r;
    for (int i = 0; i < 40; i++) {
        r.fill();
        r.p.processBlock(r.mic.data(), r.ref.data(), r.out.data(), 480);
    }
    long allocs = 0, calls = 0;
    for (auto _ : state) {
        long before = bench_alloc_count();
        SSP_NoiseSuppressor_Process(r.p.ns.get(), r.p.shared.get(), r.p.outPower.data(), r.p.beamPowerB.data(),
                                    r.p.beamPowerA.data(), r.p.beamPowerMin.data());
        allocs += bench_alloc_count() - before;
        calls++;
    }
    state.counters["allocs_per_frame"] = (double)allocs / (double)calls;
}
BENCHMARK(BM_NoiseSuppressionStage)->Unit(benchmark::kMicrosecond);

void BM_GainControlFrameAndBlock(benchmark::State& state)
{
    Proc r;
    for (int i = 0; i < 40; i++) {
        r.fill();
        r.p.processBlock(r.mic.data(), r.ref.data(), r.out.data(), 480);
    }
    std::vector<float> block(480);
    long allocs = 0, calls = 0;
    for (auto _ : state) {
        for (int i = 0; i < 480; i++)
            block[(size_t)i] = r.p.frameOut[(size_t)(1000 + i)];
        long before = bench_alloc_count();
        r.p.agc->frameGain(*r.p.shared, r.p.frameOut.data(), r.p.fft->invWindowSq.data());
        r.p.agc->limitBlock(*r.p.shared, block.data(), 480);
        r.p.agc->gainBlock(*r.p.shared, block.data(), 480);
        allocs += bench_alloc_count() - before;
        calls++;
    }
    state.counters["allocs_per_frame"] = (double)allocs / (double)calls;
}
BENCHMARK(BM_GainControlFrameAndBlock)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
