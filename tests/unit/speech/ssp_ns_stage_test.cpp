/*
 * Tests the complete noise suppression stage, from its band layout to its ability to tell speech
 * from noise. Stage owns the suppressor and the shared state; a test fills power and interference,
 * calls frame() and reads gains, speech probabilities and flags from the shared state. The extreme
 * cases, silence and dominant interference, use simple powers. The last test synthesises a noisy
 * voice, runs it through the FFT, derives the peak flags and then feeds the stage, in that order
 * for each hop.
 */
#include "ssp_fft.h"
#include "ssp_ns_stage.h"
#include "ssp_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const int N = SSP_FFT_SIZE;
const int K = SSP_NUM_BINS;
const int H = SSP_HOP_SIZE;

struct Stage {
    SSP_NoiseSuppressor ns;
    SSP_SharedState s;
    std::vector<float> eq = std::vector<float>(K, 1.0f);
    std::vector<float> power = std::vector<float>(K, 0.0f);
    std::vector<float> interference = std::vector<float>(K, 0.0f);
    Stage()
    {
        // Init reads the sizes and the check word from the struct, so they come first; a wrong
        // check word makes it refuse, as a test below shows.
        ns.sampleRate = SSP_SAMPLE_RATE;
        ns.fftSize = N;
        ns.binCount = K;
        ns.magic = SSP_CHECK_WORD;
        ns.bands = 26;
        EXPECT_EQ(SSP_NoiseSuppressor_Init(&ns, eq.data()), 1);
        EXPECT_TRUE(ssp_shared_init(s, K));
    }
    ~Stage()
    {
        SSP_NoiseSuppressor_Free(&ns);
        ssp_shared_free(s);
    }
    // One buffer serves as three of the four spectra, so in these tests interference is the one
    // input that can differ from the microphone power.
    float frame() { return SSP_NoiseSuppressor_Process(&ns, &s, power.data(), interference.data(), power.data(), power.data()); }
    bool comfortNoiseZero() const
    {
        // Compared exactly: the tests demand that no comfort noise at all is added, not merely
        // little.
        for (const auto& c : s.comfortNoise)
            if (c.re != 0.0f || c.im != 0.0f)
                return false;
        return true;
    }
};

TEST(SspNsStage, BandIndicesAndRanges)
{
    Stage t;
    const SSP_NoiseSuppressor& n = t.ns;
    EXPECT_EQ(n.bands, 26);
    EXPECT_EQ(n.firstBin, 3);
    EXPECT_EQ(n.endBin, 499);
    // The indices count bands, not bins, and neighbouring frequencies may share a band, as the two
    // entries of 14 show.
    const int bands[] = {n.band150, n.band300, n.band1000, n.band1500, n.band2000, n.band2200, n.band4000, n.band5000, n.band8k};
    const int expected[] = {0, 2, 8, 11, 14, 14, 18, 20, 23};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(bands[i], expected[i]) << "index " << i;
    EXPECT_EQ(n.bin300, 13);
    EXPECT_EQ(n.bin8k, 342);
    EXPECT_EQ(n.bin1200, 50);
    EXPECT_EQ(n.smoothWindow, 8);
    // Bins are 23.4375 Hz apart: 3 * 23.4375 = 70.3125 and 498 * 23.4375 = 11671.875. The upper
    // limit thus belongs to the last bin used, not to endBin.
    EXPECT_NEAR(n.map.firstHz, 70.3125f, 1e-3f);
    EXPECT_NEAR(n.map.endHz, 11671.875f, 1e-3f);
    // The re-mapping curve: -6 dB and above is lifted (1.7 slope), -15 dB and below is held at -15 dB.
    EXPECT_FLOAT_EQ(ssp_ns_remap(&n, 1.0f), 1.0f);
    // 0.05 is -26 dB and is held at -15 dB, which is 10^(-0.75) = 0.178.
    EXPECT_NEAR(ssp_ns_remap(&n, 0.05f), std::pow(10.0f, -0.75f), 1e-6f);
    // 378 / 540 = 0.7, or -3.10 dB. That is 2.90 dB above -6 dB; 2.90 * 1.7 - 6 = -1.07 dB, a gain
    // of about 0.884. For 1.0 the same line would give +4.2 dB, so the result is limited to 1.
    EXPECT_NEAR(ssp_ns_remap(&n, 0.7f), std::pow(10.0f, (1.7f * (20.0f * std::log10(378.0f / 540.0f) + 6.0f) - 6.0f) / 20.0f), 1e-4f);
    const NsHoldMachine* m = n.machines;
    EXPECT_EQ(m[0].releaseLimit, 15);
    EXPECT_EQ(m[0].attackLimit, 5);
    EXPECT_EQ(m[2].releaseLimit, 25);
    EXPECT_EQ(m[2].attackLimit, 7);
}

TEST(SspNsStage, InitRefusesAWrongMagic)
{
    SSP_NoiseSuppressor ns;
    ns.sampleRate = SSP_SAMPLE_RATE;
    ns.fftSize = N;
    ns.binCount = K;
    ns.magic = 8358;
    EXPECT_EQ(SSP_NoiseSuppressor_Init(&ns, nullptr), 0);
    // A refused init leaves the stage not ready, and Process then answers 0 instead of working on
    // buffers that were not set up.
    EXPECT_EQ(ns.ready, 0);
    SSP_SharedState s;
    ASSERT_TRUE(ssp_shared_init(s, K));
    std::vector<float> p(K, 1.0f);
    EXPECT_EQ(SSP_NoiseSuppressor_Process(&ns, &s, p.data(), p.data(), p.data(), p.data()), 0.0f);
    ssp_shared_free(s);
}

TEST(SspNsStage, SilenceEndsWithGainsAtZero)
{
    Stage t;
    for (int f = 0; f < 100; f++) {
        t.frame();
        ASSERT_TRUE(t.comfortNoiseZero());
    }
    // Silence ends at exactly zero and not at a suppression floor.
    for (int i = 3; i < 499; i++)
        ASSERT_EQ(t.s.nsGain[(size_t)i], 0.0f) << "bin " << i;
    EXPECT_EQ(t.s.speechProb, 0.0f);
    EXPECT_LT(t.s.speechProbFast, 0.15f); // 0.1 plus what the SNR floor of 0.01 leaves
    EXPECT_EQ(t.s.voiceState, 0);
}

TEST(SspNsStage, DominantInterferenceMutesAndHoldsTheTrackers)
{
    Stage t;
    std::mt19937 rng(6);
    std::exponential_distribution<float> e(1.0f);
    for (int f = 0; f < 60; f++) {
        for (int i = 0; i < K; i++) {
            t.power[(size_t)i] = 1e3f * e(rng);
            // The interference is on average 1000 times, or 30 dB, above the power.
            t.interference[(size_t)i] = 1e6f * e(rng);
        }
        t.frame();
        ASSERT_TRUE(t.comfortNoiseZero());
    }
    EXPECT_EQ(t.ns.referenceDominant, 1);
    // The noise tracker skips its updates while this shared flag is set, so the interference is
    // not learnt as noise.
    EXPECT_EQ(t.s.holdTracker, 1);
    EXPECT_LE(t.s.speechProbFast, 0.1f + 1e-6f);
    for (int b = 0; b < t.ns.bands; b++)
        EXPECT_EQ(t.ns.e5.gain[(size_t)b], 0.0f) << "band " << b;
    for (int i = 3; i < 499; i++)
        ASSERT_EQ(t.s.nsGain[(size_t)i], 0.0f) << "bin " << i;
}

// A voiced sound (harmonics of 140 Hz, shaped like a vowel, with a syllable rhythm) in
// white noise at +5 dB, analysed as the processor does: 1 s of speech, 1 s of noise only.
struct Scene {
    std::vector<float> signal;
    std::vector<bool> voiced; // per sample
    Scene()
    {
        const int fs = SSP_SAMPLE_RATE, len = 8 * fs;
        std::mt19937 rng(11);
        std::normal_distribution<float> g(0.0f, 1.0f);
        std::vector<float> speech((size_t)len, 0.0f);
        voiced.assign((size_t)len, false);
        double phase = 0.0;
        for (int i = 0; i < len; i++) {
            double t = (double)i / fs;
            bool on = std::fmod(t, 2.0) < 1.0;
            voiced[(size_t)i] = on;
            if (!on)
                continue;
            // The pitch moves between 120 and 160 Hz. Summing the phase step by step keeps the
            // waveform continuous while it moves; sin(2 pi f0 t) with a changing f0 would not
            // follow the intended pitch.
            double f0 = 140.0 + 20.0 * std::sin(2.0 * M_PI * 1.5 * t);
            phase += 2.0 * M_PI * f0 / fs;
            double env = 0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t);
            double v = 0.0;
            // Harmonics 1 to 28 (28 * 140 = 3920). Their strength is taken at multiples of the
            // fixed 140 Hz, so the vowel shape does not move with the pitch.
            for (int h = 1; h * 140 < 4000; h++) {
                double f = 140.0 * h;
                double formant = std::exp(-std::pow((f - 700.0) / 400.0, 2)) + 0.5 * std::exp(-std::pow((f - 1800.0) / 500.0, 2)) + 0.05;
                v += formant * std::sin(h * phase);
            }
            speech[(size_t)i] = (float)(env * v);
        }
        double ps = 0.0;
        int count = 0;
        // The level is measured over the voiced samples alone; counting the pauses would make the
        // speech louder than the stated ratio to the noise.
        for (int i = 0; i < len; i++)
            if (voiced[(size_t)i]) {
                ps += speech[(size_t)i] * speech[(size_t)i];
                count++;
            }
        ps /= count;
        const double target = 3000.0; // speech rms
        const double scale = target / std::sqrt(ps);
        // 3000 / 10^(5/20) = 1687. The noise runs through the pauses as well.
        const double noiseRms = target / std::pow(10.0, 5.0 / 20.0);
        signal.resize((size_t)len);
        for (int i = 0; i < len; i++)
            signal[(size_t)i] = (float)(scale * speech[(size_t)i] + noiseRms * g(rng));
    }
};

TEST(SspNsStage, SpeechAtFiveDecibelsIsToldApartFromNoiseAfterTwoSeconds)
{
    Scene sc;
    Stage t;
    SSP_FFT fft;
    fft.fftSize = N;
    fft.hopSize = H;
    fft.numBins = K;
    fft.sampleRate = SSP_SAMPLE_RATE;
    fft.checkWord = SSP_CHECK_WORD;
    ASSERT_EQ(ssp_fft_init(&fft), 1);
    SSP_BandGrid grid;
    grid.build(N, K, SSP_SAMPLE_RATE);
    std::vector<float> frames(2 * N), ref(N, 0.0f), mag(K, 0.0f), band(K, 0.0f);
    int voicedHigh = 0, voicedAll = 0, noiseLow = 0, noiseAll = 0;
    for (size_t start = 0; start + N <= sc.signal.size(); start += H) {
        for (int i = 0; i < N; i++)
            frames[(size_t)i] = frames[(size_t)(N + i)] = sc.signal[start + (size_t)i];
        // Both halves of the input hold the same frame, and the reference is silent.
        ssp_fft_analyse(&fft, frames.data(), ref.data());
        // Peak flags as the processor derives them from its output spectrum.
        for (int k = 3; k < 499; k++)
            mag[(size_t)k] = std::sqrt(fft.powers[(size_t)k]);
        // The magnitudes are first divided by their smoothed envelope, then smoothed again; a bin
        // above this second average is a peak. The first step keeps a sloping spectrum from
        // deciding the flags, and 1e-7 avoids a division by zero in empty bands.
        grid.smooth(mag.data(), band.data());
        for (int k = 3; k < 499; k++)
            mag[(size_t)k] /= band[(size_t)k] + 1e-7f;
        grid.smooth(mag.data(), band.data());
        for (int k = 3; k < 499; k++) {
            t.s.peakFlag[(size_t)k] = band[(size_t)k] < mag[(size_t)k] ? 1 : 0;
            t.power[(size_t)k] = fft.powers[(size_t)k];
        }
        t.frame();
        // The frame's centre decides what it holds. The first 0.2 s of speech and the first
        // 0.5 s of noise (the estimators' hold bridges pauses in speech) count for neither.
        size_t centre = start + N / 2;
        double time = (double)centre / SSP_SAMPLE_RATE;
        if (time < 2.0)
            continue;
        // Segments last one second. A frame is 1 / 23.4375 s = 43 ms long, so a centre up to 0.95
        // s keeps its second half of 21 ms inside the segment.
        double inSegment = std::fmod(time, 1.0);
        if (inSegment > 0.95 || inSegment < (sc.voiced[centre] ? 0.2 : 0.5))
            continue;
        if (sc.voiced[centre]) {
            voicedAll++;
            voicedHigh += t.s.speechProbFast > 0.5f;
        } else {
            noiseAll++;
            noiseLow += t.s.speechProbFast < 0.5f;
        }
    }
    // Freed before the assertions, since a failing ASSERT leaves the test at once.
    ssp_fft_free(&fft);
    // From 2 s on there are three segments of each kind, giving about 2.25 s of speech and 1.35 s
    // of noise. These limits keep the shares below from resting on a handful of frames.
    ASSERT_GT(voicedAll, 200);
    ASSERT_GT(noiseAll, 100);
    EXPECT_GE(voicedHigh, voicedAll * 9 / 10) << voicedHigh << " of " << voicedAll;
    EXPECT_GE(noiseLow, noiseAll * 9 / 10) << noiseLow << " of " << noiseAll;
}

} // namespace
