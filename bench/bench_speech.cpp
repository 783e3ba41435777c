// Time per 480-sample frame (10 ms of audio) of the speech processor's transforms and stages:
// the spectral analysis and synthesis (3 forward and 1 inverse 2048-point transforms), the
// noise-floor tracker, the echo canceller (both channels, reference active), both
// dereverberation stages and the direction-of-arrival step. Each also counts the heap
// allocations per frame, which must be 0.
//
//   build/bench/bench_speech [--benchmark_filter=...]
#include "alloc_count.h"

#include "ssp_aec.h"
#include "ssp_dereverb.h"
#include "ssp_dereverb2.h"
#include "ssp_doa.h"
#include "ssp_fft.h"
#include "ssp_noise_tracker.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

const int N = SSP_FFT_SIZE;
const int K = SSP_NUM_BINS;
// Number of prepared input windows, which analyse() replays in a circle.
const int kFrames = 32;

// Every stage built as the processor builds it, fed with white noise on all three inputs and
// the microphones carrying an echo of the reference.
struct Rig {
    SSP_FFT fft;
    SSP_SharedState shared;
    SSP_NoiseTracker tracker;
    SSP_EchoCanceller aec;
    SSP_Dereverb nlms;
    SSP_Dereverb2 rls;
    SSP_DOA doa;
    std::vector<float> signal;   // kFrames hops of 3 channels, interleaved by frame
    // Buffers with two channels hold channel c from index c * K; the direction step's own buffers
    // and band hold K bins.
    std::vector<ssp_cfloat> resA, estA, resB, estB, nlmsOut, rlsOut, rlsAux, doaOut, doaAux, band;
    std::vector<float> resPowA, resPowB, nlmsPow, rlsPow, beamPow;
    int next = 0;

    Rig()
    {
        // Each stage's init receives only the stage itself here, so sizes, rate and check word
        // must be filled in before the call.
        fft.fftSize = N;
        fft.hopSize = SSP_HOP_SIZE;
        fft.numBins = K;
        fft.sampleRate = SSP_SAMPLE_RATE;
        fft.checkWord = SSP_CHECK_WORD;
        ssp_fft_init(&fft);
        ssp_shared_init(shared, K);
        ssp_noise_tracker_init(tracker, ssp_low_bin(N, SSP_SAMPLE_RATE), ssp_high_bin(N, SSP_SAMPLE_RATE));
        aec.fftSize = N;
        aec.numBins = K;
        aec.sampleRate = SSP_SAMPLE_RATE;
        aec.channelCount = 2;
        aec.checkWord = SSP_CHECK_WORD;
        ssp_aec_init(&aec);
        nlms.fftSize = N;
        nlms.numBins = K;
        nlms.hopSize = SSP_HOP_SIZE;
        nlms.sampleRate = SSP_SAMPLE_RATE;
        nlms.outChannels = 2;
        nlms.predChannels = 1;
        nlms.checkWord = SSP_CHECK_WORD;
        ssp_dereverb_init(&nlms);
        rls.fftSize = N;
        rls.numBins = K;
        rls.hopSize = SSP_HOP_SIZE;
        rls.sampleRate = (float)SSP_SAMPLE_RATE;
        rls.outChannels = 2;
        rls.predChannels = 2;
        rls.groupCount = 4;
        rls.groupStep = 2;
        rls.checkWord = SSP_CHECK_WORD;
        ssp_dereverb2_init(&rls);
        doa.fftSize = N;
        doa.halfSize = N / 2;
        doa.numBins = K;
        doa.sampleRate = (float)SSP_SAMPLE_RATE;
        doa.checkWord = SSP_CHECK_WORD;
        doa.init();
        // Sized once here, so that the stage methods can pass plain pointers and need no
        // allocation of their own per frame.
        for (auto* v : {&resA, &estA, &resB, &estB, &nlmsOut, &rlsOut, &rlsAux})
            v->assign(2 * K, ssp_cfloat{0, 0});
        for (auto* v : {&doaOut, &doaAux, &band})
            v->assign(K, ssp_cfloat{0, 0});
        for (auto* v : {&resPowA, &resPowB, &nlmsPow, &rlsPow})
            v->assign(2 * K, 0.0f);
        beamPow.assign(K, 0.0f);

        // Flags of a speaking, reverberant frame so that every stage does its full work.
        std::fill(shared.aboveNoise.begin(), shared.aboveNoise.end(), 1);
        std::fill(shared.peakFlag.begin(), shared.peakFlag.end(), 1);
        std::fill(shared.decayIndex.begin(), shared.decayIndex.end(), 0.5f);
        shared.speechProbFast = 0.9f;
        shared.speechProb = 0.9f;
        // Band energy at twice its floor, in keeping with the speech flags above.
        shared.bandEnergy = 2e12f;
        shared.bandEnergyFloor = 1e12f;

        // The fixed seed gives every run the same input. Reference and microphone noise draw from
        // one generator, so changing the order of the draws changes the signal.
        std::mt19937 rng(1);
        std::normal_distribution<float> g(0.0f, 3000.0f);
        // The last window starts at (kFrames - 1) * SSP_HOP_SIZE and needs N samples, so this
        // length covers it with one hop to spare.
        const size_t len = (size_t)(kFrames * SSP_HOP_SIZE + N);
        std::vector<float> ref(len), mic0(len), mic1(len);
        for (auto& v : ref)
            v = g(rng);
        for (size_t t = 0; t < len; t++) {
            // The echo is a direct part plus a copy delayed by 20 samples here and 23 in the
            // second microphone, so the two channels differ. The test on t keeps the unsigned
            // index from wrapping below zero. The independent noise has a deviation of 0.1 * 3000
            // = 300.
            mic0[t] = 0.5f * ref[t] + (t >= 20 ? 0.3f * ref[t - 20] : 0.0f) + 0.1f * g(rng);
            mic1[t] = 0.5f * ref[t] + (t >= 23 ? 0.3f * ref[t - 23] : 0.0f) + 0.1f * g(rng);
        }
        // Each window is stored whole, although neighbours overlap by N - SSP_HOP_SIZE samples, so
        // analyse() only has to pass pointers. Channel c of window f starts at (3 * f + c) * N.
        signal.resize((size_t)kFrames * 3 * N);
        for (int f = 0; f < kFrames; f++) {
            float* dst = &signal[(size_t)f * 3 * N];
            for (int i = 0; i < N; i++) {
                size_t t = (size_t)(f * SSP_HOP_SIZE + i);
                dst[i] = mic0[t];
                dst[N + i] = mic1[t];
                dst[2 * N + i] = ref[t];
            }
        }
        // Warm the stages up so that the filters are live.
        for (int f = 0; f < 300; f++) {
            // The order follows the data: the spectra feed the tracker and the echo canceller,
            // whose resB feeds both dereverberation stages, and their outputs feed the direction
            // step. 300 frames are 3 s of audio, or nine rounds of the 32 windows plus 12.
            analyse();
            track();
            cancelEcho();
            dereverb();
            dereverb2();
            direction();
        }
    }
    ~Rig()
    {
        ssp_fft_free(&fft);
        ssp_shared_free(shared);
        ssp_noise_tracker_free(tracker);
        ssp_aec_free(&aec);
        ssp_dereverb_free(&nlms);
        ssp_dereverb2_free(&rls);
        doa.free();
    }
    void analyse()
    {
        const float* f = &signal[(size_t)next * 3 * N];
        next = (next + 1) % kFrames;
        // The two microphones lie next to each other from f, and the reference follows at f + 2 *
        // N.
        ssp_fft_analyse(&fft, f, f + 2 * N);
    }
    // Takes the spectra just as analyse() left them and passes the start of the array, which is
    // the first channel.
    void synthesise(float* out) { ssp_fft_synthesise(&fft, fft.spectra.data(), out); }
    void track()
    {
        ssp_noise_presence(tracker, shared, fft.powers.data());
        ssp_noise_track(tracker, shared, fft.powers.data());
    }
    void cancelEcho()
    {
        for (int c = 0; c < 2; c++) {
            size_t o = (size_t)c * K;
            ssp_aec_process(&aec, &shared, &fft.spectra[o], &fft.powers[o], fft.refSpectrum.data(), &resA[o],
                            &estA[o], &resPowA[o], &resB[o], &estB[o], &resPowB[o], c);
        }
        // Let the later stages adapt as in a frame without echo.
        std::fill(shared.echoFlag.begin(), shared.echoFlag.end(), (int16_t)0);
    }
    // Works on resB and resPowB, which are passed both as the input and as further arguments of
    // the same call. cancelEcho() is the method that hands them over to be filled.
    void dereverb()
    {
        for (int c = 0; c < 2; c++) {
            size_t o = (size_t)c * K;
            const ssp_cfloat* in[1] = {&resB[o]};
            const float* pw[1] = {&resPowB[o]};
            ssp_dereverb_process(&nlms, &shared, in, pw, &resB[o], &nlmsOut[o], &nlmsPow[o], &resPowB[o], c);
        }
    }
    // Unlike the two methods before it, this one passes both channels in a single call, through
    // arrays of pointers to each channel's first bin.
    void dereverb2()
    {
        const ssp_cfloat* in[2] = {&resB[0], &resB[K]};
        const float* pw[2] = {&resPowB[0], &resPowB[K]};
        ssp_cfloat* out[2] = {&rlsOut[0], &rlsOut[K]};
        ssp_cfloat* aux[2] = {&rlsAux[0], &rlsAux[K]};
        float* op[2] = {&rlsPow[0], &rlsPow[K]};
        ssp_dereverb2_process(&rls, &shared, in, pw, out, aux, op);
    }
    void direction()
    {
        // Must come before the process call, which takes band as its last argument.
        doa.bandBeamWeight(rlsAux.data(), band.data());
        ssp_doa_process(doa, shared, nlmsOut.data(), doaOut.data(), resB.data(), doaAux.data(), beamPow.data(),
                        band.data());
    }
};

Rig& rig()
{
    // Built and warmed up on first use, then shared by all benchmarks in this program. Filter
    // state and buffers therefore carry over from one benchmark to the next.
    static Rig r;
    return r;
}

template <class Fn>
void runFrames(benchmark::State& state, Fn fn)
{
    // Fetching the rig before reading the counter keeps its construction and warm-up out of the
    // per-frame figure.
    Rig& r = rig();
    long before = bench_alloc_count();
    long frames = 0;
    for (auto _ : state) {
        fn(r);
        frames++;
    }
    // The lower limit of 1 avoids a division by zero when no frame ran.
    state.counters["allocs_per_frame"] = (double)(bench_alloc_count() - before) / (double)std::max(1L, frames);
    state.counters["allocs_at_start"] = (double)before;  // shows that the count works
}

void BM_Transforms(benchmark::State& state)
{
    // Allocated before runFrames() reads the counter, so it does not count as a per-frame
    // allocation.
    std::vector<float> out(N);
    runFrames(state, [&](Rig& r) {
        r.analyse();
        r.synthesise(out.data());
        benchmark::DoNotOptimize(out.data());
    });
}
void BM_NoiseTracker(benchmark::State& state)
{
    // No analyse() runs in this loop, so each frame sees the powers left by the last one, while
    // the tracker's own state moves on. The stage benchmarks below reuse their inputs in the same
    // way.
    runFrames(state, [](Rig& r) { r.track(); });
}
void BM_EchoCanceller(benchmark::State& state)
{
    runFrames(state, [](Rig& r) { r.cancelEcho(); });
}
void BM_DereverbPrediction(benchmark::State& state)
{
    runFrames(state, [](Rig& r) { r.dereverb(); });
}
void BM_DereverbLeastSquares(benchmark::State& state)
{
    runFrames(state, [](Rig& r) { r.dereverb2(); });
}
void BM_Direction(benchmark::State& state)
{
    runFrames(state, [](Rig& r) { r.direction(); });
}

} // namespace

// A frame lasts 10 ms, so 100 microseconds in a stage means 1 % of one core in real time.
BENCHMARK(BM_Transforms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NoiseTracker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoCanceller)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DereverbPrediction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DereverbLeastSquares)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direction)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
