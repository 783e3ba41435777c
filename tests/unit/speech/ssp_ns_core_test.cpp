/*
 * Tests the band-wise suppressor core: its start values, its policy table, the range of its prior
 * and gains, and the timing of its noise estimate. Core creates and initialises a state, and
 * frame() passes one set of band magnitudes through it and leaves the result in gains. The state
 * carries over from frame to frame, so tests that depend on timing count frames from a fresh Core.
 * The death tests build their own state, because they need one that is wrongly used or not
 * initialised.
 */
#include "ssp_ns_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct Core {
    NoiseSuppressionC_BANK* s = NsBank_Create();
    float gains[NS_CORE_BANDS] = {};
    float spectrum[NS_CORE_BANDS] = {};
    Core() { EXPECT_EQ(NsBank_Init(s), 0); }
    ~Core() { NsBank_Free(s); }
    void frame(const float* magn, float floorDb = -15.0f, float overdrive = 1.0f)
    {
        // The spectrum stays zero in these tests; what varies is the magnitudes, the floor and the
        // overdrive. The 1 is the number of bands that the death test below sets too high.
        NsBank_ProcessCore_freq(s, spectrum, magn, 1, gains, floorDb, overdrive);
    }
};

TEST(SspNsCore, InitialValues)
{
    Core c;
    EXPECT_EQ(c.s->initFlag, 1);
    EXPECT_EQ(c.s->bandCount, 30u);
    // The three estimators start a third of a 200-frame cycle apart, so that they wrap at
    // different times: 200 / 3 = 66, 400 / 3 = 133 and 200.
    EXPECT_EQ(c.s->quantileCounter[0], 66);
    EXPECT_EQ(c.s->quantileCounter[1], 133);
    EXPECT_EQ(c.s->quantileCounter[2], 200);
    EXPECT_FLOAT_EQ(c.s->logQuantile[0], 8.0f);
    // Index 89 is the last entry: 3 estimators of 30 bands each.
    EXPECT_FLOAT_EQ(c.s->quantileDensity[89], 0.3f);
    EXPECT_FLOAT_EQ(c.s->priorSpeechProb, 0.5f);
    EXPECT_EQ(c.s->aggrMode, 0);
    EXPECT_EQ(NsBank_Init(nullptr), -1);
}

TEST(SspNsCore, AllZeroInputGivesTheFloorFromTheFirstFrame)
{
    const float zero[NS_CORE_BANDS] = {};
    for (float floorDb : {-15.0f, -35.0f}) {
        Core c;
        for (int f = 0; f < 5; f++) {
            c.frame(zero, floorDb);
            // The floor is given in dB and reached as an amplitude factor, with no settling time:
            // -15 dB gives 0.17783 and -35 dB gives 0.017783.
            for (int k = 0; k < NS_CORE_BANDS; k++)
                ASSERT_NEAR(c.gains[k], std::pow(10.0f, floorDb / 20.0f), 1e-6f) << "frame " << f << " band " << k;
        }
    }
    Core c;
    c.frame(zero);
    EXPECT_NEAR(c.gains[0], 0.17783f, 1e-5f);
}

TEST(SspNsCore, SetPolicyTable)
{
    Core c;
    struct Row {
        int mode;
        int result;
        float overdrive;
        int gainMap;
    } rows[] = {{0, 0, 1.0f, 0}, {1, 0, 1.0f, 1}, {2, 0, 1.1f, 1}, {3, 0, 1.25f, 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(NsBank_set_policy(c.s, r.mode), r.result);
        EXPECT_EQ(c.s->aggrMode, r.mode);
        EXPECT_FLOAT_EQ(c.s->policyOverdrive, r.overdrive);
        EXPECT_EQ(c.s->policyGainMap, r.gainMap);
    }
    // A refused mode must leave the state as it was. The values expected here are those of mode 3,
    // the last row applied above, so the order of the rows matters.
    for (int bad : {4, -1, 100}) {
        EXPECT_EQ(NsBank_set_policy(c.s, bad), -1);
        EXPECT_EQ(c.s->aggrMode, 3);
        EXPECT_FLOAT_EQ(c.s->policyOverdrive, 1.25f);
    }
}

TEST(SspNsCore, PriorStaysInRangeAndGainsWithinFloorAndOne)
{
    Core c;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float magn[NS_CORE_BANDS];
    for (int f = 0; f < 600; f++) {
        // Alternating loud bursts and near silence drive the prior to both ends.
        bool loud = (f / 40) % 2 == 0;
        for (int k = 0; k < NS_CORE_BANDS; k++)
            magn[k] = loud ? 1e5f * u(rng) : 0.01f * u(rng);
        // Every seventh frame uses a tiny overdrive, which must not push a gain out of its range
        // either.
        float overdrive = (f % 7 == 0) ? 0.01f : 1.0f;
        c.frame(magn, -15.0f, overdrive);
        ASSERT_GE(c.s->priorSpeechProb, 0.01f);
        ASSERT_LE(c.s->priorSpeechProb, 1.0f);
        for (int k = 0; k < NS_CORE_BANDS; k++) {
            ASSERT_LE(c.gains[k], 1.0f);
            // Just below 10^(-15/20) = 0.177828, which leaves room for float rounding at the
            // floor.
            ASSERT_GE(c.gains[k], 0.17782f);
            ASSERT_TRUE(std::isfinite(c.gains[k]));
        }
    }
}

TEST(SspNsCore, NoiseFollowsTheThirdEstimatorUntilFrame199ThenOnlyAtWraps)
{
    Core c;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(10.0f, 1000.0f);
    float magn[NS_CORE_BANDS];
    float last[NS_CORE_BANDS] = {};
    for (int f = 1; f <= 420; f++) {
        for (int k = 0; k < NS_CORE_BANDS; k++)
            magn[k] = u(rng);
        c.frame(magn);
        // During start-up the noise is the exponential of the log quantile of estimator 2,
        // refreshed each frame. That estimator's values begin at index 2 * NS_CORE_BANDS.
        if (f <= 199) {
            for (int k = 0; k < NS_CORE_BANDS; k++)
                ASSERT_FLOAT_EQ(c.s->noiseQuantile[k], std::exp(c.s->logQuantile[2 * NS_CORE_BANDS + k]))
                    << "frame " << f;
        } else {
            // Estimator 2 wraps in frames 201 and 401, estimator 1 in 268, estimator 0 in 335.
            int wrapped = f == 201 || f == 401 ? 2 : (f == 268 ? 1 : (f == 335 ? 0 : -1));
            for (int k = 0; k < NS_CORE_BANDS; k++) {
                if (wrapped < 0)
                    ASSERT_EQ(c.s->noiseQuantile[k], last[k]) << "frame " << f;
                else
                    ASSERT_FLOAT_EQ(c.s->noiseQuantile[k],
                                    std::exp(c.s->logQuantile[wrapped * NS_CORE_BANDS + k]))
                        << "frame " << f;
            }
        }
        // Kept in each frame, start-up included, because frame 200 is already compared with the
        // estimate of frame 199.
        std::copy(c.s->noiseQuantile, c.s->noiseQuantile + NS_CORE_BANDS, last);
    }
}

TEST(SspNsCore, AStationaryNoiseIsSuppressedAndABurstPasses)
{
    Core c;
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 1.0f);
    float magn[NS_CORE_BANDS];
    // 300 frames go well past the start-up of 199 frames, so the noise estimate is one taken at a
    // wrap.
    for (int f = 0; f < 300; f++) {
        for (int k = 0; k < NS_CORE_BANDS; k++)
            magn[k] = 100.0f * (1.0f + 0.1f * g(rng));
        c.frame(magn);
    }
    float noiseGain = 0.0f;
    for (int k = 0; k < NS_CORE_BANDS; k++)
        noiseGain += c.gains[k] / NS_CORE_BANDS;
    // The burst is 30 times the noise magnitude and covers frames 301 to 305. No estimator wraps
    // between 268 and 335, so the noise estimate cannot follow the burst.
    for (int f = 0; f < 5; f++) {
        for (int k = 0; k < NS_CORE_BANDS; k++)
            magn[k] = 3000.0f;
        c.frame(magn);
    }
    float burstGain = 0.0f;
    for (int k = 0; k < NS_CORE_BANDS; k++)
        burstGain += c.gains[k] / NS_CORE_BANDS;
    EXPECT_LT(noiseGain, 0.4f);
    EXPECT_GT(burstGain, 0.9f);
}

TEST(SspNsCoreDeath, WrongBandCountOrUninitialisedStateStops)
{
    // The threadsafe style runs the statement in a freshly started copy of the test program. The
    // state is created inside the statement and so belongs to that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    float magn[NS_CORE_BANDS] = {}, gains[NS_CORE_BANDS];
    EXPECT_DEATH(
        {
            NoiseSuppressionC_BANK* s = NsBank_Create();
            NsBank_Init(s);
            NsBank_ProcessCore_freq(s, magn, magn, 3, gains, -15.0f, 1.0f);
        },
        "noise_suppression_bank:[0-9]+: Assertion `num_bands - 1 <= NUM_HIGH_BANDS_MAX_BANK' failed");
    // Here the band count is valid and the missing NsBank_Init alone has to stop the call.
    EXPECT_DEATH(
        {
            NoiseSuppressionC_BANK* s = NsBank_Create();
            NsBank_ProcessCore_freq(s, magn, magn, 1, gains, -15.0f, 1.0f);
        },
        "noise_suppression_bank");
}

} // namespace
