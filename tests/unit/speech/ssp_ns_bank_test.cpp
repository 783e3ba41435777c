/*
 * Drives the noise suppression bank with synthetic per-bin powers and checks the gains it writes;
 * its lookup table and its minimum tracker are also tested alone. A test fills the power and
 * residual buffers of Bank, calls frame() and reads the gains or the bank's own fields. The shared
 * state carries the mode, the peak flags and the speech probability into the bank, so a test sets
 * them before the frames they should affect. Random input comes from fixed seeds, which makes a
 * failure repeatable.
 */
#include "ssp_ns_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const int K = SSP_NUM_BINS;

struct Bank {
    NoiseSuppressionBank b;
    SSP_SharedState s;
    std::vector<float> power = std::vector<float>(K, 0.0f);
    std::vector<float> residual = std::vector<float>(K, 0.0f);
    // -1 is not a gain the bank produces, so a bin that still holds it after frame() was not
    // written.
    std::vector<float> gain = std::vector<float>(K, -1.0f);
    explicit Bank(int nsMode = 0, int core = 0)
    {
        // Init gets neither the sample rate nor the bin count as an argument, so the fields are
        // filled in before the call.
        b.sampleRate = SSP_SAMPLE_RATE;
        b.fftSize = SSP_FFT_SIZE;
        b.binCount = K;
        b.magic = SSP_CHECK_WORD;
        b.bandCount = 30;
        EXPECT_EQ(NsBank_InitBank(&b, 2, 1, core, -15.0f, -3.0f, 0.5f, 0.7f, 0.85f, 3.0f, 500.0f), 1);
        EXPECT_TRUE(ssp_shared_init(s, K));
        s.nsMode = (int16_t)nsMode;
        // No peak search runs in these tests; setting each flag leaves the outcome to the powers.
        std::fill(s.peakFlag.begin(), s.peakFlag.end(), 1);
    }
    ~Bank()
    {
        NsBank_FreeBank(&b);
        ssp_shared_free(s);
    }
    float frame() { return NsBank_ProcessBank(&b, &s, power.data(), residual.data(), gain.data()); }
};

TEST(SspNsBank, Ranges)
{
    Bank k;
    EXPECT_EQ(k.b.firstBin, 3);
    EXPECT_EQ(k.b.endBin, 499);
    EXPECT_EQ(k.b.bin800, 34);
    EXPECT_EQ(k.b.halfWindow, 21);
    // The -3 dB given to init is kept as an amplitude factor: 10^(-3/20) = 0.70794576.
    EXPECT_NEAR(k.b.passThreshold, 0.70794576f, 1e-6f);
    EXPECT_EQ(k.b.bark.bands, 26);
    EXPECT_EQ(k.b.bark.map.firstBin, 3);
    EXPECT_EQ(k.b.bark.map.endBin, 498);
    EXPECT_EQ(k.b.tracker.subWindows, 8);
    EXPECT_EQ(k.b.tracker.subWindowLength, 19);
    EXPECT_EQ(k.b.core, nullptr);
}

TEST(SspNsBank, LTableWithinTwoTenthsOfAPercentOfTheListedRows)
{
    struct Row {
        int i;
        float value;
    } rows[] = {{1, 7.5180888f}, {2, 5.3426270f}, {10, 2.4842019f}, {50, 1.3216420f},
                {100, 1.1152500f}, {200, 1.0245210f}, {299, 1.0065460f}};
    for (const Row& r : rows) {
        // Row i starts at the argument i / 100. The added 1e-6 keeps float rounding from landing
        // in row i - 1; row 10, for example, is looked up at 0.100001.
        float v = ssp_ns_lookup_L((float)r.i / 100.0f + 1e-6f, 1.001f);
        EXPECT_NEAR(v, r.value, r.value * 0.002f) << "row " << r.i;
    }
    EXPECT_NEAR(ssp_ns_lookup_L(0.0f, 1.001f), 7.5305252f, 7.5305252f * 0.002f);
    // At 3.0 and beyond the table has ended and the second argument comes back as the result.
    EXPECT_FLOAT_EQ(ssp_ns_lookup_L(3.0f, 1.001f), 1.001f);
    EXPECT_FLOAT_EQ(ssp_ns_lookup_L(50.0f, 1.01f), 1.01f);
}

// Noise with a large residual: nothing stands above the floor estimate. With the divisor of
// a loud room (upper bound 1.2, above the 0.85 weight of the previous gain) the gain then
// decays to its floor.
TEST(SspNsBank, GainFloorFollowsTheSuppressionMode)
{
    // Init receives -15 dB in both runs; the floor of -35 dB in mode 1 therefore comes from the
    // shared state's nsMode, which the bank reads while processing.
    for (int mode : {0, 1}) {
        Bank k(mode);
        k.s.divisorLow = 0.7f;
        k.s.divisorHigh = 1.2f;
        std::mt19937 rng(2);
        std::exponential_distribution<float> e(1.0f);
        for (int f = 0; f < 120; f++) {
            for (int i = 0; i < K; i++) {
                k.power[(size_t)i] = 1e4f * e(rng);
                k.residual[(size_t)i] = 1e6f;
            }
            ASSERT_EQ(k.frame(), 1.0f);
        }
        // The floors as amplitude factors: 10^(-15/20) = 0.17783 and 10^(-35/20) = 0.017783.
        const float floor = mode == 0 ? 0.17783f : 0.017783f;
        EXPECT_FLOAT_EQ(k.b.gainFloorDb, mode == 0 ? -15.0f : -35.0f);
        for (int i = 3; i < 499; i++)
            ASSERT_NEAR(k.gain[(size_t)i], floor, floor * 1e-4f) << "mode " << mode << " bin " << i;
        EXPECT_EQ(k.gain[2], -1.0f);   // below firstBin never written
        EXPECT_EQ(k.gain[499], -1.0f); // from endBin on never written
    }
}

// Loud frames after learnt noise: with a high speech level gains above -3 dB become 1.
TEST(SspNsBank, StrongSpeechPassesGainsAboveMinusThreeDecibels)
{
    // Both runs use the same seed and the same powers and differ in speechProbFast alone, so a
    // different result can come from nothing else.
    for (float fast : {1.0f, 0.0f}) {
        Bank k;
        std::mt19937 rng(5);
        std::exponential_distribution<float> e(1.0f);
        for (int f = 0; f < 150; f++) {
            for (int i = 0; i < K; i++)
                k.power[(size_t)i] = 100.0f * e(rng);
            k.frame();
        }
        // Set after the noise has been learnt, so that the 150 quiet frames run with the initial
        // speech state.
        k.s.speechProbFast = fast;
        k.s.nsGain.assign((size_t)K, 1.0f);
        for (int f = 0; f < 20; f++) {
            for (int i = 0; i < K; i++)
                k.power[(size_t)i] = 1e6f * (1.0f + 0.2f * e(rng));
            k.frame();
        }
        int ones = 0, passable = 0;
        for (int i = 3; i < 499; i++) {
            if (k.gain[(size_t)i] == 1.0f)
                ones++;
            // Near the upper edge the entry is capped at 499 - 22 = 477, so bins 478 to 498 are
            // judged by the gain of bin 477.
            if (k.b.prevBinGain[(size_t)std::min(i, 499 - 22)] > 0.70794576f)
                passable++;
        }
        // 499 - 3 = 496 bins. This is required in both runs: without speech the gains also exceed
        // the threshold, and still none is raised to 1.
        EXPECT_EQ(passable, 496);
        if (fast == 1.0f) {
            EXPECT_GT(k.b.speechLevel, 0.8f);
            EXPECT_EQ(ones, 496);
        } else {
            EXPECT_EQ(ones, 0); // the Wiener gain itself never reaches 1
        }
    }
}

TEST(SspNsBank, TrackerKeepsTheNoiseWhereTheRatioExceedsItsLimit)
{
    SSP_SharedState s;
    ASSERT_TRUE(ssp_shared_init(s, K));
    std::fill(s.peakFlag.begin(), s.peakFlag.end(), 1);
    NsMinTracker t;
    t.init(3, 499, 8, 19, 0.5f, 50.0f, 200, 2);
    std::vector<float> p((size_t)K, 1.0f);
    // 60 is a multiple of three, so the loop below starts in step with the tracker and its frames
    // 0, 3, 6, ... are the update frames.
    for (int f = 0; f < 60; f++)
        t.step(s, p.data());
    std::fill(p.begin(), p.end(), 1e5f);
    int kept = 0;
    for (int f = 0; f < 30; f++) {
        // Taken anew before each step, because the comparison is with the noise just before this
        // update and not with the start of the loud part.
        std::vector<float> before = t.noise;
        t.step(s, p.data());
        if (f % 3 != 0)
            continue; // the tracker runs on every third frame
        for (int m = 3; m < 499; m++) {
            if (t.ratio[(size_t)m] > 50.0f) {
                ASSERT_EQ(t.noise[(size_t)m], before[(size_t)m]);
                kept++;
            } else {
                ASSERT_NE(t.noise[(size_t)m], before[(size_t)m]);
            }
        }
    }
    // Without this the test would also pass if no ratio ever went over the limit of 50.
    EXPECT_GT(kept, 0);
    t.free();
    ssp_shared_free(s);
}

TEST(SspNsBank, WarmUpNeedsEnergyAtTheThreeTestBins)
{
    SSP_SharedState s;
    ASSERT_TRUE(ssp_shared_init(s, K));
    NsMinTracker t;
    t.init(3, 499, 8, 19, 0.5f, 50.0f, 200, 2);
    std::vector<float> p((size_t)K, 5.0f);
    p[50] = 0.0f; // never signal at bin 50
    for (int f = 0; f < 90; f++) {
        // The spike sits on frame 30, a multiple of three and so an update frame.
        p[200] = (f == 30) ? 400.0f : 5.0f;
        t.step(s, p.data());
    }
    // One test bin without power is enough to hold the warm-up counter at 0, although the other
    // bins carry power throughout.
    EXPECT_EQ(t.warmup, 0);
    EXPECT_FLOAT_EQ(t.noise[200], 400.0f); // the largest power seen
    EXPECT_FLOAT_EQ(t.noise[100], 5.0f);
    t.free();
    ssp_shared_free(s);
}

TEST(SspNsBank, OtherModesLeaveTheGainAlone)
{
    Bank k(2);
    for (int i = 0; i < K; i++)
        k.power[(size_t)i] = 10.0f;
    // Mode 2 still counts as a processed frame (result 1) but writes no gain; a bank that is not
    // ready returns 0.
    EXPECT_EQ(k.frame(), 1.0f);
    EXPECT_EQ(k.gain[100], -1.0f);
    k.b.ready = 0;
    EXPECT_EQ(k.frame(), 0.0f);
}

TEST(SspNsBank, CorePathOnlyLowersTheGains)
{
    // Two banks in mode 1, alike except for the core, get identical powers. Five of each 20 frames
    // are 50 times louder, so the comparison covers both noise and bursts.
    Bank with(1, 1), without(1, 0);
    ASSERT_NE(with.b.core, nullptr);
    EXPECT_EQ(with.b.core->aggrMode, 2);
    std::mt19937 rng(8);
    std::exponential_distribution<float> e(1.0f);
    for (int f = 0; f < 80; f++) {
        for (int i = 0; i < K; i++)
            with.power[(size_t)i] = without.power[(size_t)i] = 1000.0f * e(rng) * (f % 20 < 5 ? 50.0f : 1.0f);
        with.frame();
        without.frame();
        for (int i = 3; i < 499; i++)
            ASSERT_LE(with.gain[(size_t)i], without.gain[(size_t)i] + 1e-6f);
    }
}

} // namespace
