/*
 * Checks the two stages of gain control: limitBlock and gainBlock, which change samples in place,
 * and frameGain, which returns one gain and stores it in the shared state. The block tests pick
 * amplitudes on one side of a threshold, so that a single rule decides the result: unity, climb,
 * ramp or jump. The frame tests steer frameGain by setting speechProb and voiceState by hand.
 * Gains come from two tables, and the tests read the index as well as the samples to see which
 * entry was chosen.
 */
#include "ssp_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

const int N = SSP_FFT_SIZE;
const int H = SSP_HOP_SIZE;

struct Agc {
    SSP_AGC a;
    SSP_SharedState s;
    Agc()
    {
        // The rates, sizes, levels and check word are set before init() is called; a wrong check
        // word makes it fail, as ConstructionValues shows.
        a.sampleRate = (float)SSP_SAMPLE_RATE;
        a.frameSize = N;
        a.blockSize = H;
        a.checkWord = SSP_CHECK_WORD;
        a.levelHigh = 13500.0f;
        a.levelLow = 8000.0f;
        a.levelMid = 10750.0f;
        a.blockTarget = 16000.0f;
        EXPECT_TRUE(a.init());
        EXPECT_TRUE(ssp_shared_init(s, SSP_NUM_BINS));
    }
    ~Agc()
    {
        a.free();
        ssp_shared_free(s);
    }
};

TEST(SspAgc, ConstructionValues)
{
    Agc g;
    EXPECT_EQ(g.a.minGainIndex, 539);
    EXPECT_EQ(g.a.gainIndex, 600);
    EXPECT_EQ(g.a.peakStart, 100);
    EXPECT_EQ(g.a.peakEnd, 1948);
    EXPECT_EQ(g.a.lookAhead, 48);
    EXPECT_NEAR(g.a.attackCoef, 0.990887f, 1e-6f);
    EXPECT_NEAR(g.a.releaseCoef, 0.999542f, 1e-6f);
    // One index is about 0.1 dB: 539 is -6 dB, 600 lies just above unity and 689 is +9 dB.
    EXPECT_NEAR(g.a.gainTable[539], 0.4999f, 1e-4f);
    EXPECT_NEAR(g.a.gainTable[689], 2.818f, 1e-3f);
    EXPECT_NEAR(g.a.gainTable[600], 1.0099f, 1e-4f);
    // One step is 1 dB, from -20 dB at 0 up to unity at 20.
    EXPECT_NEAR(g.a.stepGain[0], 0.1f, 1e-7f);
    EXPECT_FLOAT_EQ(g.a.stepGain[20], 1.0f);
    SSP_AGC bad;
    bad.checkWord = 1;
    EXPECT_FALSE(bad.init());
    EXPECT_EQ(bad.ready, 0);
    std::vector<float> y(N, 0.0f);
    // After a failed init frameGain gives 0, not unity.
    EXPECT_EQ(bad.frameGain(g.s, y.data(), y.data()), 0.0f);
}

TEST(SspAgc, LevelModesSetPreGainLimitAndTarget)
{
    struct Row {
        int mode;
        // The limit is 15000 and the target 16000 times the pre-gain: 1.4 gives 21000 and 22400.
        // Mode 7, outside the three levels, behaves as mode 0.
        float pre, limit, target;
    } rows[] = {{0, 1.0f, 15000.0f, 16000.0f}, {1, 1.4f, 21000.0f, 22400.0f}, {2, 1.8f, 27000.0f, 28800.0f},
                {7, 1.0f, 15000.0f, 16000.0f}};
    for (const Row& r : rows) {
        Agc g;
        g.s.agcLevelMode = (int16_t)r.mode;
        std::vector<float> x(H), in(H);
        for (int i = 0; i < H; i++)
            in[(size_t)i] = x[(size_t)i] = 100.0f * std::sin(0.05f * (float)i);
        g.a.limitBlock(g.s, x.data(), H);
        for (int i = 0; i < H; i++)
            ASSERT_FLOAT_EQ(x[(size_t)i], in[(size_t)i] * r.pre) << "mode " << r.mode;
        EXPECT_FLOAT_EQ(g.a.limit, r.limit);
        g.a.gainBlock(g.s, x.data(), H);
        EXPECT_FLOAT_EQ(g.a.blockTarget, r.target);
    }
}

TEST(SspAgc, LimiterHoldsALoudBlockNearTheLimit)
{
    Agc g;
    std::vector<float> x(H);
    float peak = 0.0f;
    for (int b = 0; b < 50; b++) {
        // The phase runs on across blocks (b * H + i), so the joints add no jumps. The first 11
        // blocks are left out of the peak while the limiter settles.
        for (int i = 0; i < H; i++)
            x[(size_t)i] = 30000.0f * std::sin(0.07f * (float)(b * H + i));
        g.a.limitBlock(g.s, x.data(), H);
        if (b > 10)
            for (float v : x)
                peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(peak, 15000.0f * 1.05f);
    EXPECT_GT(peak, 15000.0f * 0.9f);
}

TEST(SspAgc, BlockGainAtTheTopPassesAQuietBlockUnchanged)
{
    Agc g;
    std::vector<float> x(H, 0.0f), in;
    for (int i = 0; i < H; i++)
        x[(size_t)i] = 5000.0f * std::sin(0.1f * (float)i);
    in = x;
    g.a.gainBlock(g.s, x.data(), H);
    EXPECT_EQ(x, in);
    EXPECT_EQ(g.a.stepIndex, 20);
}

TEST(SspAgc, BlockGainAtTheBottomScalesByExactlyATenth)
{
    Agc g;
    g.a.stepIndex = 0;
    std::vector<float> x(H), in;
    for (int i = 0; i < H; i++)
        x[(size_t)i] = 200000.0f * std::sin(0.1f * (float)i); // 0.1 x the peak is above 16000
    in = x;
    g.a.gainBlock(g.s, x.data(), H);
    for (int i = 0; i < H; i++)
        ASSERT_EQ(x[(size_t)i], in[(size_t)i] * g.a.stepGain[0]);
    EXPECT_EQ(g.a.stepIndex, 0);
}

TEST(SspAgc, FirstSampleOverThirtyTwoThousandTakesTheNewGainAtOnce)
{
    Agc g;
    std::vector<float> x(H), in;
    for (int i = 0; i < H; i++)
        x[(size_t)i] = 40000.0f * std::cos(0.01f * (float)i);
    in = x;
    g.a.gainBlock(g.s, x.data(), H);
    // Largest t with 16000 > 40000 * stepGain[t]: -8 dB (0.398).
    EXPECT_EQ(g.a.stepIndex, 12);
    const float l = g.a.stepGain[12];
    for (int i = 0; i < H; i++)
        ASSERT_EQ(x[(size_t)i], in[(size_t)i] * l) << "sample " << i;
}

TEST(SspAgc, TooLoudBlockRampsDownOverAtLeastFiveMilliseconds)
{
    Agc g;
    std::vector<float> x(H, 0.0f), in;
    // Samples of 25000 exceed the target but stay under 32000, so the gain is ramped and not
    // switched at once. The largest step that fits is 16, as 25000 * 0.631 is about 15800.
    for (int i = 0; i < H; i++)
        x[(size_t)i] = (i % 2 ? 1.0f : -1.0f) * 25000.0f;
    in = x;
    g.a.gainBlock(g.s, x.data(), H);
    const int t = g.a.stepIndex;
    EXPECT_LT(t, 20);
    const float l = g.a.stepGain[(size_t)t];
    const int m = 240;
    // The ramp ends exactly on l: j = 239 gives 1 - 240 * (1 - l) / 240. At 48 kHz, 240 samples
    // are 5 ms.
    for (int j = 0; j < m; j++)
        ASSERT_NEAR(x[(size_t)j], in[(size_t)j] * (1.0f - (float)(j + 1) * (1.0f - l) / m), 0.05f);
    for (int j = m; j < H; j++)
        ASSERT_EQ(x[(size_t)j], in[(size_t)j] * l);
}

TEST(SspAgc, BlockGainClimbsOneDecibelPerBlock)
{
    Agc g;
    g.a.stepIndex = 10;
    // 100 is far below the target even at unity, yet the index moves just one step. The upward
    // ramp spans the whole block, so sample 0 is 1/H of the way and the last sample has the new
    // gain.
    std::vector<float> x(H, 100.0f);
    g.a.gainBlock(g.s, x.data(), H);
    EXPECT_EQ(g.a.stepIndex, 11);
    EXPECT_NEAR(x[(size_t)H - 1], 100.0f * g.a.stepGain[11], 1e-3f);
    EXPECT_NEAR(x[0], 100.0f * (g.a.stepGain[10] + (g.a.stepGain[11] - g.a.stepGain[10]) / H), 1e-3f);
}

TEST(SspAgc, FrameGainStaysBetweenIndex539And689)
{
    Agc g;
    std::vector<float> y(N), w(N, 1.0f);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    float first = g.a.frameGain(g.s, y.data(), w.data());
    EXPECT_NEAR(first, 1.0099f, 1e-4f); // before any adjustment: index 600
    int lowest = 1000, highest = 0;
    for (int f = 0; f < 6000; f++) {
        // Periods of speech at changing loudness and periods of quiet.
        int period = f / 200;
        // Periods last 200 frames and repeat after six: soft, loud, quiet, loud, soft, quiet.
        bool speech = period % 3 != 2;
        float amp = speech ? (period % 2 ? 60000.0f : 800.0f) : 50.0f;
        for (int i = 0; i < N; i++)
            y[(size_t)i] = amp * (2.0f * u(rng) - 1.0f);
        g.s.speechProb = g.s.speechProbFast = speech ? 0.9f : 0.1f;
        g.s.voiceState = speech ? 1 : 0;
        float gain = g.a.frameGain(g.s, y.data(), w.data());
        ASSERT_GE(g.a.gainIndex, 539);
        ASSERT_LE(g.a.gainIndex, 689);
        ASSERT_FLOAT_EQ(gain, g.a.gainTable[(size_t)g.a.gainIndex]);
        ASSERT_FLOAT_EQ(g.s.agcGain, gain);
        lowest = std::min(lowest, g.a.gainIndex);
        highest = std::max(highest, g.a.gainIndex);
    }
    EXPECT_EQ(lowest, 539);   // loud speech drives it to the floor
    EXPECT_GT(highest, 600);  // quiet speech raises it
}

TEST(SspAgc, SpeechStateNeedsMoreThanSevenFrames)
{
    Agc g;
    std::vector<float> y(N, 0.0f), w(N, 1.0f);
    g.s.speechProb = 0.9f;
    g.s.voiceState = 1;
    for (int f = 0; f < 8; f++) {
        g.a.frameGain(g.s, y.data(), w.data());
        // Frames 0 to 6 leave the state at 0; the eighth in a row switches it to 1.
        ASSERT_EQ(g.a.speechState, f < 7 ? 0 : 1) << "frame " << f;
    }
    // voiceState stays 1, so the lower speechProb alone ends the speech state. From state 2 the
    // next call goes back to 0 and moves on to the next of five slots, 4 wrapping to 0.
    g.s.speechProb = 0.1f;
    for (int f = 0; f < 8; f++)
        g.a.frameGain(g.s, y.data(), w.data());
    EXPECT_EQ(g.a.speechState, 2);
    int slot = g.a.slotIndex;
    g.a.frameGain(g.s, y.data(), w.data());
    EXPECT_EQ(g.a.speechState, 0);
    EXPECT_EQ(g.a.slotIndex, (slot + 1) % 5);
}

} // namespace
