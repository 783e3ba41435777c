/*
 * Drives the echo canceller with zeros, noise and a simulated room and checks its output, its
 * masks and its filter state. The Aec fixture owns a canceller, the shared state and an FFT;
 * frame() analyses two microphone windows and one reference window, then feeds the spectra to the
 * canceller, channel 0 before channel 1. Adaptation carries over from frame to frame inside the
 * fixture, so each test builds its own. The learning tests go through runEcho, which convolves
 * noise with a decaying impulse response and gathers powers, flags and filter variances for the
 * assertions.
 */
#include "ssp_aec.h"
#include "ssp_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

const int K = SSP_NUM_BINS;
const int N = SSP_FFT_SIZE;

// Sizes and check word must be in place before the init calls: BandLayout shows ssp_aec_init
// returning 0 when checkWord is 0. The output vectors start at zero, which lets a test notice bins
// that were not written.
struct Aec {
    SSP_EchoCanceller a;
    SSP_SharedState s;
    SSP_FFT f;
    // Outputs per channel.
    std::vector<ssp_cfloat> canc = std::vector<ssp_cfloat>(2 * K), echo = std::vector<ssp_cfloat>(2 * K),
                            post = std::vector<ssp_cfloat>(2 * K), echoPost = std::vector<ssp_cfloat>(2 * K);
    std::vector<float> cancPow = std::vector<float>(2 * K), postPow = std::vector<float>(2 * K);
    Aec()
    {
        a.fftSize = N;
        a.numBins = K;
        a.sampleRate = SSP_SAMPLE_RATE;
        a.channelCount = 2;
        a.checkWord = SSP_CHECK_WORD;
        EXPECT_EQ(ssp_aec_init(&a), 1);
        EXPECT_TRUE(ssp_shared_init(s, K));
        f.fftSize = N;
        f.hopSize = SSP_HOP_SIZE;
        f.numBins = K;
        f.sampleRate = SSP_SAMPLE_RATE;
        f.checkWord = SSP_CHECK_WORD;
        EXPECT_EQ(ssp_fft_init(&f), 1);
    }
    ~Aec()
    {
        ssp_aec_free(&a);
        ssp_shared_free(s);
        ssp_fft_free(&f);
    }
    // Runs one channel and stores its results from c * K on, so bin k of channel 1 is read back at
    // index K + k. mic, micPow and ref each point at the first bin of a single spectrum.
    void channel(int c, const ssp_cfloat* mic, const float* micPow, const ssp_cfloat* ref)
    {
        size_t o = (size_t)c * K;
        ssp_aec_process(&a, &s, mic, micPow, ref, &canc[o], &echo[o], &cancPow[o], &post[o], &echoPost[o],
                        &postPow[o], c);
    }
    // Analyses the frames and runs both channels.
    void frame(const float* mics, const float* ref)
    {
        // mics holds N samples of channel 0 followed by N of channel 1. The analysed spectra and
        // powers are laid out the same way with K bins each, hence the + K below.
        ssp_fft_analyse(&f, mics, ref);
        channel(0, f.spectra.data(), f.powers.data(), f.refSpectrum.data());
        channel(1, f.spectra.data() + K, f.powers.data() + K, f.refSpectrum.data());
    }
};

TEST(SspAec, BandLayout)
{
    Aec x;
    EXPECT_EQ(x.a.lowBin, 3);
    EXPECT_EQ(x.a.highBin, 499);
    EXPECT_EQ(x.a.ready, 1);
    // Half-open bin ranges. Neighbouring selections overlap: bins 32 and 33 lie in both of the
    // first two. The filters reach one bin past their selection, except in the last band, which
    // ends at highBin, 499.
    const int sel[4][2] = {{3, 34}, {32, 170}, {168, 320}, {317, 499}};
    const int filt[4][2] = {{3, 35}, {32, 171}, {168, 321}, {317, 499}};
    const int taps[4] = {21, 18, 15, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(x.a.bands[i].selLow, sel[i][0]) << i;
        EXPECT_EQ(x.a.bands[i].selHigh, sel[i][1]) << i;
        for (int c = 0; c < 2; c++) {
            const SSP_EchoBand& b = x.a.bands[i].filters[c];
            EXPECT_EQ(b.startBin, filt[i][0]) << i;
            EXPECT_EQ(b.endBin, filt[i][1]) << i;
            EXPECT_EQ(b.taps, taps[i]);
            EXPECT_EQ(b.masked, i == 0 ? 0 : 1);
            EXPECT_EQ(b.energyLowBin, 21);
            EXPECT_EQ(b.energyHighBin, 192);
            // The size counts from bin 0 and not from startBin: 35 * 21 = 735 for the first band.
            EXPECT_EQ(b.weights.size(), (size_t)filt[i][1] * taps[i]);
            EXPECT_EQ(b.weights[0].re, 0.01f);
            EXPECT_EQ(b.stateVar[5], 0.3f);
        }
    }
    SSP_EchoCanceller bad;
    bad.fftSize = N;
    bad.numBins = K;
    bad.sampleRate = SSP_SAMPLE_RATE;
    bad.channelCount = 2;
    bad.checkWord = 0;
    EXPECT_EQ(ssp_aec_init(&bad), 0);
}

TEST(SspAec, MasksAlternateFromFrameToFrame)
{
    Aec x;
    std::vector<ssp_cfloat> z(K, ssp_cfloat{0, 0});
    std::vector<float> zp(K, 0.0f);
    for (int frame = 1; frame <= 4; frame++) {
        x.channel(0, z.data(), zp.data(), z.data());
        int p1 = frame % 2;       // parities start at 0 and 1 and flip before use
        // Frame 1 gives p1 = 1, p2 = 0 and ph = 1, so the set bins are 4, 6, 8 up to 32, then 34,
        // 36 up to 144, then 146, 150 and so on. Bins below 3 stay 0.
        int p2 = 1 - p1;
        int ph = frame % 4;
        // Starts at 1 because the first band is not masked. The other three share one pattern.
        for (int i = 1; i < 4; i++) {
            const auto& m = x.a.bands[i].mask;
            for (int k = 0; k < 499; k++) {
                int want = 0;
                if (k >= 3 && k < 34)
                    want = (k - 3 - p1) >= 0 && (k - 3 - p1) % 2 == 0;
                else if (k >= 34 && k < 145)
                    want = (k - 34 - p2) >= 0 && (k - 34 - p2) % 2 == 0;
                else if (k >= 145)
                    want = (k - 145 - ph) >= 0 && (k - 145 - ph) % 4 == 0;
                ASSERT_EQ(m[k], want) << "frame " << frame << " band " << i << " bin " << k;
            }
        }
        // Tap lists: newest slot first.
        EXPECT_EQ(x.a.bands[0].tapList[0], frame);
        EXPECT_EQ(x.a.bands[0].tapList[1], frame - 1);
        // The slots form a ring of 80. Adding 80 keeps the dividend positive, since % of a
        // negative number is never positive in C++: frame 1 gives (1 - 20 + 80) % 80 = 61.
        EXPECT_EQ(x.a.bands[0].tapList[20], (frame - 20 + 80) % 80);
    }
}

TEST(SspAec, SilentReferenceLeavesTheInput)
{
    Aec x;
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 5000.0f);
    std::vector<float> mics(2 * N), ref(N, 0.0f);
    for (int fr = 0; fr < 50; fr++) {
        for (auto& v : mics)
            v = g(rng);
        x.frame(mics.data(), ref.data());
        for (int c = 0; c < 2; c++)
            for (int k = 3; k < 499; k++) {
                size_t i = (size_t)c * K + k;
                ASSERT_EQ(x.canc[i].re, x.f.spectra[i].re);
                ASSERT_EQ(x.canc[i].im, x.f.spectra[i].im);
                ASSERT_EQ(x.post[i].re, x.f.spectra[i].re);
                ASSERT_EQ(x.cancPow[i], x.f.powers[i]);
                ASSERT_EQ(x.postPow[i], x.f.powers[i]);
                ASSERT_EQ(x.echo[i].re, 0.0f);
                ASSERT_EQ(x.echoPost[i].im, 0.0f);
                ASSERT_EQ(x.s.echoFlag[k], 0);
            }
    }
    // No filter moved.
    for (const auto& e : x.a.bands)
        for (const auto& w : e.filters[0].weights)
            ASSERT_TRUE(w.re == 0.01f && w.im == 0.0f);
    // Bins outside [3, 499) are never written.
    EXPECT_EQ(x.canc[0].re, 0.0f);
    EXPECT_EQ(x.canc[500].re, 0.0f);
}

TEST(SspAec, WeakReferenceBelowTheDetectorNeverAdapts)
{
    Aec x;
    std::mt19937 rng(10);
    std::normal_distribution<float> g(0.0f, 20.0f);  // sum of its band powers stays below 1e10
    std::vector<float> mics(2 * N), ref(N);
    for (int fr = 0; fr < 40; fr++) {
        for (auto& v : ref)
            v = g(rng);
        // Both microphones hear the reference itself, an echo that would be easy to learn, so
        // unmoved weights point to the detector and not to a lack of echo.
        for (int i = 0; i < N; i++)
            mics[i] = mics[N + i] = ref[i];
        x.frame(mics.data(), ref.data());
    }
    for (const auto& e : x.a.bands) {
        // Confirms the premise before the weights are checked: the largest energy recorded stayed
        // under 1e10.
        EXPECT_LE(*std::max_element(e.filters[0].energyHistory.begin(), e.filters[0].energyHistory.end()), 9.999999e9f);
        for (const auto& w : e.filters[0].weights)
            ASSERT_TRUE(w.re == 0.01f && w.im == 0.0f);
    }
}

// White noise through a short decaying echo path: the canceller learns it.
struct EchoRun {
    double micDb = 0, prioriDb = 0, postDb = 0;
    int flagged = 0;
    float maxP = 0, minP = 1, maxQ = 0;
};

EchoRun runEcho(Aec& x, int seconds, float localNoise)
{
    std::mt19937 rng(12);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    // The distribution needs a positive deviation. The 1.0 is a placeholder, as ln is not drawn
    // from when localNoise is 0.
    std::normal_distribution<float> ln(0.0f, localNoise > 0 ? localNoise : 1.0f);
    // Impulse response: 40 samples of delay, then a decaying tail of 300 samples.
    std::vector<float> h(340, 0.0f);
    std::mt19937 hr(13);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 40; i < 340; i++)
        h[i] = 0.5f * std::exp(-(i - 40) / 60.0f) * u(hr);
    // The extra N samples leave room for the last window: frame fr reads N samples from fr *
    // SSP_HOP_SIZE on.
    const int total = seconds * SSP_SAMPLE_RATE + N;
    std::vector<float> ref(total), mic(total, 0.0f);
    for (auto& v : ref)
        v = g(rng);
    for (int t = 0; t < total; t++) {
        float acc = 0.0f;
        for (int i = 0; i < (int)h.size() && i <= t; i++)
            acc += h[i] * ref[t - i];
        mic[t] = acc + (localNoise > 0 ? ln(rng) : 0.0f);
    }
    EchoRun r;
    std::vector<float> mics(2 * N);
    double sm = 0, sa = 0, sp = 0;
    const int frames = (total - N) / SSP_HOP_SIZE;
    for (int fr = 0; fr < frames; fr++) {
        const float* m = &mic[(size_t)fr * SSP_HOP_SIZE];
        std::copy(m, m + N, mics.begin());
        std::copy(m, m + N, mics.begin() + N);
        x.frame(mics.data(), &ref[(size_t)fr * SSP_HOP_SIZE]);
        if (fr >= frames - 100) {  // the last second
            for (int k = 21; k < 171; k++) {  // 500..4000 Hz
                // Indices below K belong to channel 0, so the levels describe that channel alone.
                // They are sums, not averages, and are meant to be compared with each other.
                sm += x.f.powers[k];
                sa += x.cancPow[k];
                sp += x.postPow[k];
                r.flagged += x.s.echoFlag[k];
            }
        }
    }
    r.micDb = 10 * std::log10(sm);
    r.prioriDb = 10 * std::log10(sa);
    r.postDb = 10 * std::log10(sp);
    for (const auto& e : x.a.bands)
        for (int c = 0; c < 2; c++) {
            const SSP_EchoBand& b = e.filters[c];
            for (int k = b.startBin; k < b.endBin; k++)
                for (int t = 0; t < b.taps; t++) {
                    r.maxP = std::max(r.maxP, b.stateVar[(size_t)k * b.taps + t]);
                    r.minP = std::min(r.minP, b.stateVar[(size_t)k * b.taps + t]);
                    r.maxQ = std::max(r.maxQ, b.processVar[(size_t)k * b.taps + t]);
                }
        }
    return r;
}

TEST(SspAec, LearnsAShortEchoPathWithinThreeSeconds)
{
    Aec x;
    EchoRun r = runEcho(x, 3, 3.0f);
    // The a-priori residual of the last second in 500..4000 Hz lies well below the microphone.
    std::printf("echo path: mic %.1f dB, a-priori residual %.1f dB, a-posteriori %.1f dB\n", r.micDb, r.prioriDb, r.postDb);
    // 15 dB means the residual keeps less than about 1/32 of the microphone's power.
    EXPECT_LT(r.prioriDb, r.micDb - 15.0) << r.micDb << " " << r.prioriDb << " " << r.postDb;
    EXPECT_LE(r.postDb, r.prioriDb + 0.5);
    // Nearly every bin is flagged as echo on channel 0.
    EXPECT_GT(r.flagged, 100 * 150 * 9 / 10);
    // P stays within [floor, 0.1]; Q under twice the largest floor (0.005 with voiceState 1 and
    // speechProbFast 0), after every tap has adapted.
    EXPECT_LE(r.maxP, 0.1f);
    EXPECT_GE(r.minP, 1e-5f);
    EXPECT_LE(r.maxQ, 0.01f);
}

TEST(SspAec, EchoFlagComesFromChannelZeroOnly)
{
    Aec x;
    runEcho(x, 2, 0.0f);
    std::vector<int16_t> flags = x.s.echoFlag;
    // Channel 1 alone, with a spectrum that is nothing like the echo: the flags stay.
    std::vector<ssp_cfloat> loud(K, ssp_cfloat{1e6f, 0});
    std::vector<float> loudP(K, 1e12f);
    // The reference is the one left from runEcho's last frame, so channel 1 runs against a live
    // reference and the unchanged flags are not due to silence.
    x.channel(1, loud.data(), loudP.data(), x.f.refSpectrum.data());
    EXPECT_EQ(flags, x.s.echoFlag);
    // The a-priori output never has more power than the microphone: it is the microphone then.
    for (int k = 3; k < 499; k++)
        if (x.cancPow[K + k] > loudP[k]) {
            EXPECT_EQ(x.canc[K + k].re, 1e6f);
            EXPECT_EQ(x.canc[K + k].im, 0.0f);
        }
}

TEST(SspAec, HeldVoiceStateHoldsP)
{
    Aec x;
    x.s.voiceState = 2;  // neither 0 nor 1 with echoMode < 2: P is held at 0.1
    EchoRun r = runEcho(x, 1, 0.0f);
    // runEcho scans the taps of both channels in each band from startBin to endBin, so a single
    // one left at 0.3 would fail this.
    EXPECT_EQ(r.maxP, 0.1f);
    // Taps of adapted bins are exactly 0.1; the untouched initial 0.3 only where nothing adapted.
    const SSP_EchoBand& b = x.a.bands[0].filters[0];
    // Bin 10, tap 3 of 21: index 10 * 21 + 3 = 213.
    EXPECT_EQ(b.stateVar[(size_t)10 * b.taps + 3], 0.1f);
}

} // namespace
