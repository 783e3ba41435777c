#include "ssp_doa.h"
#include "ssp_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

const int K = SSP_NUM_BINS;

struct Doa {
    SSP_DOA d;
    SSP_SharedState s;
    std::vector<ssp_cfloat> in = std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0});
    std::vector<ssp_cfloat> out = std::vector<ssp_cfloat>(K, ssp_cfloat{0, 0});
    std::vector<ssp_cfloat> outCopy = std::vector<ssp_cfloat>(K, ssp_cfloat{0, 0});
    std::vector<ssp_cfloat> limit = std::vector<ssp_cfloat>(K, ssp_cfloat{0, 0});
    std::vector<float> refPower = std::vector<float>(K, 0.0f);
    std::mt19937 rng{2};
    Doa()
    {
        d.fftSize = SSP_FFT_SIZE;
        d.halfSize = SSP_FFT_SIZE / 2;
        d.numBins = K;
        d.sampleRate = (float)SSP_SAMPLE_RATE;
        d.checkWord = SSP_CHECK_WORD;
        EXPECT_TRUE(d.init());
        EXPECT_TRUE(ssp_shared_init(s, K));
    }
    ~Doa()
    {
        d.free();
        ssp_shared_free(s);
    }
    void openGate()
    {
        s.speechProbFast = 0.9f;
        s.speechProb = 0.9f;
        s.voiceState = 1;
        s.bandEnergy = 2e12f;
        s.bandEnergyFloor = 1e12f;
        s.holdTracker = 0;
    }
    // Two channels of a far source at theta degrees: X_b = X_a * exp(+j w tau), b hearing it
    // tau seconds earlier when theta > 0. X_a is random in every bin.
    void source(double theta)
    {
        double tau = ssp_doa_delay(d, theta);
        std::normal_distribution<float> g(0.0f, 1e4f);
        for (int k = 0; k < K; k++) {
            ssp_cfloat a{g(rng), g(rng)};
            double w = 2.0 * M_PI * k * SSP_SAMPLE_RATE / SSP_FFT_SIZE * tau;
            in[k] = a;
            in[K + k] = ssp_cmul(a, ssp_cfloat{(float)std::cos(w), (float)std::sin(w)});
        }
    }
    void step(const std::vector<ssp_cfloat>* second = nullptr)
    {
        ssp_doa_process(d, s, in.data(), out.data(), second ? second->data() : in.data(), outCopy.data(),
                        refPower.data(), limit.data());
    }
    float frameAngle() const { return d.angleHistory[d.angleIndex]; }
};

TEST(SspDoa, Construction)
{
    Doa a;
    EXPECT_EQ(a.d.beamLow, 3);
    EXPECT_EQ(a.d.beamHigh, 499);
    EXPECT_EQ(a.d.doaLow, 21);
    EXPECT_EQ(a.d.doaHigh, 128);
    EXPECT_EQ(a.d.doaBins, 107);
    EXPECT_EQ(a.d.templateCount, 90);
    EXPECT_EQ(a.d.enabled, 1);
    EXPECT_FLOAT_EQ(a.d.micSpacing, 0.144f);
    EXPECT_EQ(a.d.templateAngle[0], -90.0f);
    EXPECT_EQ(a.d.templateAngle[45], 0.0f);
    EXPECT_EQ(a.d.templateAngle[89], 88.0f);
    // Template i holds exp(-j 2 pi f tau(theta_i)); broadside is almost 1 + 0j (the source is
    // 100 m away, not at infinity).
    for (int i = 0; i < 90; i += 11) {
        double tau = ssp_doa_delay(a.d, a.d.templateAngle[i]);
        for (int j = 0; j < a.d.doaBins; j++) {
            double phi = -2.0 * M_PI * (21 + j) * 48000.0 / 2048.0 * tau;
            EXPECT_NEAR(a.d.templates[i * 107 + j].re, std::cos(phi), 1e-5);
            EXPECT_NEAR(a.d.templates[i * 107 + j].im, std::sin(phi), 1e-5);
        }
    }
    for (int j = 0; j < a.d.doaBins; j++)
        EXPECT_NEAR(a.d.templates[45 * 107 + j].re, 1.0f, 1e-4);
    // Positive angles lie on microphone b's side: b is nearer, the delay is positive.
    EXPECT_GT(ssp_doa_delay(a.d, 60.0), 0.0);
    EXPECT_NEAR(ssp_doa_delay(a.d, 90.0), 0.144 / 345.0, 1e-6);
    for (auto w : a.d.beamWeights)
        EXPECT_TRUE(w.re == 0.5f && w.im == 0.0f);

    SSP_DOA bad;
    bad.fftSize = SSP_FFT_SIZE;
    bad.numBins = K;
    bad.sampleRate = 48000.0f;
    bad.checkWord = 1;
    EXPECT_FALSE(bad.init());
    EXPECT_EQ(bad.enabled, 0);
    // A record that is not enabled does nothing.
    std::vector<ssp_cfloat> in(2 * K, ssp_cfloat{1, 1}), out(K, ssp_cfloat{7, 7}), oc(K, ssp_cfloat{7, 7});
    std::vector<float> rp(K, 0.0f);
    SSP_SharedState s;
    ssp_shared_init(s, K);
    ssp_doa_process(bad, s, in.data(), out.data(), in.data(), oc.data(), rp.data(), out.data());
    EXPECT_EQ(out[100].re, 7.0f);
}

TEST(SspDoa, BeamWeightingAveragesTheBeamBandOnly)
{
    Doa a;
    for (int k = 0; k < K; k++) {
        a.in[k] = {(float)k, 1.0f};
        a.in[K + k] = {3.0f, (float)-k};
    }
    std::vector<ssp_cfloat> out(K, ssp_cfloat{-1, -1}), band(K, ssp_cfloat{-1, -1});
    a.d.beamWeight(a.in.data(), out.data());
    a.d.bandBeamWeight(a.in.data(), band.data());
    for (int k = 0; k < K; k++) {
        bool inBeam = k >= 3 && k < 499;
        bool inBand = k >= 3 && k < 157;
        ssp_cfloat avg{0.5f * ((float)k + 3.0f), 0.5f * (1.0f - (float)k)};
        EXPECT_EQ(out[k].re, inBeam ? avg.re : -1.0f) << k;
        EXPECT_EQ(out[k].im, inBeam ? avg.im : -1.0f) << k;
        EXPECT_EQ(band[k].re, inBand ? avg.re : -1.0f) << k;
    }
}

TEST(SspDoa, TemplateChoiceSearchesAroundTheCoarseBest)
{
    struct Case {
        int coarseMin;  // index whose cost is lowest among the coarse ones
        int fineMin;    // index with the lowest cost overall
        int lo, hi;     // the fine range that must be searched
        int want;
    } cases[] = {
        {0, 3, 0, 4, 3},
        {85, 89, 80, 89, 89},
        {40, 44, 35, 44, 44},
        {40, 46, 35, 44, 40},  // outside the fine range: not found
    };
    for (const Case& c : cases) {
        std::set<int> seen;
        auto cost = [&](int i) {
            seen.insert(i);
            if (i == c.fineMin)
                return 0.5f;
            if (i == c.coarseMin)
                return 1.0f;
            return 10.0f + (float)std::abs(i - c.coarseMin);
        };
        EXPECT_EQ(ssp_doa_pick_template(90, cost), c.want) << c.coarseMin;
        for (int i = c.lo; i <= c.hi; i++)
            EXPECT_TRUE(seen.count(i)) << c.coarseMin << " " << i;
        for (int i : seen)
            EXPECT_TRUE(i % 5 == 0 || (i >= c.lo && i <= c.hi)) << c.coarseMin << " " << i;
    }
    // Equal costs resolve to the lowest index in both searches.
    EXPECT_EQ(ssp_doa_pick_template(90, [](int) { return 1.0f; }), 0);
    EXPECT_EQ(ssp_doa_pick_template(90, [](int i) { return (i >= 20 && i <= 30) ? 0.0f : 1.0f; }), 20);
    EXPECT_EQ(ssp_doa_pick_template(90, [](int i) { return (i == 52 || i == 54) ? 0.0f : 1.0f + std::abs(i - 50); }), 52);
}

TEST(SspDoa, CrossSpectraGiveTheMirroredAngle)
{
    struct Case {
        double theta;
        float want;
    } cases[] = {{60, -60}, {0, 0}, {-60, 60}, {30, -30}, {-88, 88}, {-6, 6}};
    for (const Case& c : cases) {
        Doa a;
        a.openGate();
        for (int f = 0; f < 40; f++) {
            a.source(c.theta);
            a.step();
            EXPECT_EQ(a.frameAngle(), c.want) << c.theta;
        }
        EXPECT_EQ(ssp_doa_angle(a.d, 0), c.want) << c.theta;
        EXPECT_EQ(ssp_doa_angle(a.d, 5), c.want) << "a positive row is row 0";
        EXPECT_EQ(ssp_doa_angle(a.d, -3), c.want) << "a negative row reads nothing outside the history";
        EXPECT_EQ(a.d.doaAngle(47, 1), c.want) << "any start sums the same 30 frames";
    }
}

// Time-domain rig: a signal on microphone a and the same signal delayed by whole samples on b,
// through the spectral analysis into the direction step with the gate open.
float settleOnDelayedCopy(const std::vector<float>& sig, int delay)
{
    SSP_FFT f;
    f.fftSize = SSP_FFT_SIZE;
    f.hopSize = SSP_HOP_SIZE;
    f.numBins = K;
    f.sampleRate = SSP_SAMPLE_RATE;
    f.checkWord = SSP_CHECK_WORD;
    EXPECT_EQ(ssp_fft_init(&f), 1);
    Doa a;
    a.openGate();
    const int n = SSP_FFT_SIZE;
    std::vector<float> frames(2 * n), ref(n, 0.0f);
    for (size_t start = (size_t)delay; start + (size_t)n <= sig.size(); start += SSP_HOP_SIZE) {
        for (int i = 0; i < n; i++) {
            frames[(size_t)i] = sig[start + (size_t)i];
            frames[(size_t)(n + i)] = sig[start + (size_t)i - (size_t)delay];
        }
        ssp_fft_analyse(&f, frames.data(), ref.data());
        ssp_doa_process(a.d, a.s, f.spectra.data(), a.out.data(), f.spectra.data(), a.outCopy.data(),
                        a.refPower.data(), a.limit.data());
    }
    ssp_fft_free(&f);
    return ssp_doa_angle(a.d, 0);
}

TEST(SspDoa, WhiteNoiseWithChannelTwoDelayedSettlesOnTheMirroredAngle)
{
    // 10 samples at 48 kHz = 208 us: a source at asin(208e-6 * 345 / 0.144) = 29.9 degrees on
    // microphone a's side (-29.9); the search reports the mirrored +30.
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    std::vector<float> sig(48000);
    for (auto& v : sig)
        v = g(rng);
    float angle = settleOnDelayedCopy(sig, 10);
    EXPECT_NEAR(angle, 30.0f, 2.0f);
    EXPECT_NEAR(settleOnDelayedCopy(sig, 0), 0.0f, 0.1f);
}

TEST(SspDoa, SteeringIsLimitedAndNeedsMoreThanFiveDegrees)
{
    Doa a;
    a.openGate();
    // Opportunities come every third frame, and only every second opportunity re-steers.
    auto run = [&](double theta, int frames) {
        for (int f = 0; f < frames; f++) {
            a.source(theta);
            a.step();
        }
    };
    auto weightPhaseMatches = [&](double angle) {
        double tau = ssp_doa_delay(a.d, angle);
        for (int k = a.d.beamLow; k < a.d.beamHigh; k += 37) {
            ssp_cfloat w = a.d.beamWeights[2 * k + 1];
            double phi = 2.0 * M_PI * (float)k * 48000.0f / 2048.0f * tau;
            if (std::fabs(w.re - 0.5 * std::cos(phi)) > 1e-4 || std::fabs(w.im - 0.5 * std::sin(phi)) > 1e-4)
                return false;
            if (a.d.beamWeights[2 * k].re != 0.5f || a.d.beamWeights[2 * k].im != 0.0f)
                return false;
        }
        return true;
    };
    run(-4, 60);  // estimate +4: |4 - 0| is not above 5
    EXPECT_EQ(a.d.lastAngle, 0.0);
    EXPECT_EQ(a.d.beamWeights[2 * 100 + 1].re, 0.5f);
    run(-6, 90);  // estimate +6 once the history has turned
    EXPECT_EQ(a.d.lastAngle, 6.0);
    EXPECT_TRUE(weightPhaseMatches(6.0));
    run(-70, 120);  // estimate +70, steered to the +45 limit
    EXPECT_EQ(a.d.lastAngle, 45.0);
    EXPECT_TRUE(weightPhaseMatches(45.0));
    run(-40, 120);  // estimate 40: a change of exactly 5 is not applied
    EXPECT_EQ(a.d.lastAngle, 45.0);
    run(-38, 120);  // 7 is
    EXPECT_EQ(a.d.lastAngle, 38.0);
    run(80, 150);  // estimate -80, limited to -45
    EXPECT_EQ(a.d.lastAngle, -45.0);
    EXPECT_TRUE(weightPhaseMatches(-45.0));
}

TEST(SspDoa, NoSteeringOrTrackingWithTheGateClosed)
{
    Doa a;
    a.s.speechProbFast = 0.9f;
    a.s.bandEnergy = 1e11f;  // below the gate's threshold
    for (int f = 0; f < 60; f++) {
        a.source(-60);
        a.step();
    }
    EXPECT_EQ(a.frameAngle(), 60.0f);  // the per-frame estimate still runs
    EXPECT_EQ(a.d.lastAngle, 0.0);
    EXPECT_EQ(a.d.setCounters[0] + a.d.setCounters[1], 0);
    EXPECT_EQ(a.d.historyFrame[0], 0);
}

TEST(SspDoa, TrackerSkipsFramesWhoseTwoEstimatesDisagree)
{
    Doa a;
    a.openGate();
    std::vector<ssp_cfloat> other(2 * K);
    for (int f = 0; f < 30; f++) {
        a.source(-10);  // estimate +10
        std::vector<ssp_cfloat> keep = a.in;
        a.source(-14);  // the echo-cancelled spectrum says +14: 4 degrees apart
        other = a.in;
        a.in = keep;
        a.step(&other);
    }
    EXPECT_EQ(a.frameAngle(), 10.0f);
    EXPECT_EQ(a.d.historyFrame[0] + a.d.historyFrame[1], 0);
    for (int f = 0; f < 3; f++) {
        a.source(-10);
        std::vector<ssp_cfloat> keep = a.in;
        a.source(-12);  // 2 degrees apart: tracked
        other = a.in;
        a.in = keep;
        a.step(&other);
    }
    EXPECT_EQ(a.d.historyFrame[0] + a.d.historyFrame[1], 3);
}

TEST(SspDoa, CancellersNeverDoWorseThanTheFixedBeam)
{
    Doa a;
    a.openGate();
    a.s.voiceState = 0;  // no output limit: what is seen is the canceller choice
    std::fill(a.s.echoFlag.begin(), a.s.echoFlag.end(), 1);
    // Interference from -50 degrees beside a source at +20: the cancellers may improve.
    int better = 0;
    for (int f = 0; f < 200; f++) {
        a.source(20);
        std::vector<ssp_cfloat> s1 = a.in;
        a.source(-50);
        for (int k = 0; k < 2 * K; k++)
            a.in[k] = ssp_cadd(s1[k], a.in[k]);
        a.step();
        for (int k = a.d.beamLow; k < a.d.beamHigh; k++) {
            ASSERT_LE(ssp_cnorm(a.out[k]), ssp_cnorm(a.outCopy[k])) << f << " " << k;
            better += ssp_cnorm(a.out[k]) < ssp_cnorm(a.outCopy[k]) ? 1 : 0;
        }
    }
    EXPECT_GT(better, 200 * 496 / 4);
    // Cancellers driven far off (huge correlations) both do worse: the bin keeps the fixed beam.
    for (int k = 0; k < a.d.beamHigh; k++) {
        a.d.adaptX2[2 * k] = a.d.adaptY2[2 * k] = {1e30f, 0};
        a.d.adaptX2[2 * k + 1] = a.d.adaptY2[2 * k + 1] = {-1e30f, 1e30f};
    }
    a.source(20);
    a.step();
    for (int k = a.d.beamLow; k < a.d.beamHigh; k++) {
        EXPECT_EQ(a.out[k].re, a.outCopy[k].re) << k;
        EXPECT_EQ(a.out[k].im, a.outCopy[k].im) << k;
    }
    // Bins outside the beam band are never written.
    EXPECT_EQ(a.out[2].re, 0.0f);
    EXPECT_EQ(a.out[499].re, 0.0f);
}

TEST(SspDoa, OutputLimitHoldsTheFixedBeamLevel)
{
    Doa a;
    a.openGate();
    std::fill(a.s.echoFlag.begin(), a.s.echoFlag.end(), 1);
    for (int f = 0; f < 50; f++) {
        a.source(20);
        a.step();
        for (int k = 3; k < 157; k++)
            ASSERT_LE(ssp_cnorm(a.out[k]), ssp_cnorm(a.outCopy[k]) * 1.0001f) << k;
    }
}

} // namespace

#include "speech_signals.h"

namespace {

TEST(SspDoa, SpeechWithChannelTwoDelayedSettlesOnTheMirroredAngle)
{
    std::vector<float> dry;
    if (!speech_test::make_speech(dry, nullptr, nullptr))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    EXPECT_NEAR(settleOnDelayedCopy(dry, 10), 30.0f, 2.0f);
    EXPECT_NEAR(settleOnDelayedCopy(dry, 0), 0.0f, 0.1f);
}

} // namespace
