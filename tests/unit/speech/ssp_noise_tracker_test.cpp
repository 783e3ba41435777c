#include "ssp_noise_tracker.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

const int L = ssp_low_bin(SSP_FFT_SIZE, SSP_SAMPLE_RATE);
const int E = ssp_high_bin(SSP_FFT_SIZE, SSP_SAMPLE_RATE);

struct Rig {
    SSP_NoiseTracker t;
    SSP_SharedState s;
    std::vector<float> p = std::vector<float>(SSP_NUM_BINS, 0.0f);
    std::mt19937 rng{1};
    Rig()
    {
        EXPECT_TRUE(ssp_noise_tracker_init(t, L, E));
        EXPECT_TRUE(ssp_shared_init(s, SSP_NUM_BINS));
    }
    ~Rig()
    {
        ssp_noise_tracker_free(t);
        ssp_shared_free(s);
    }
    // One frame of noise whose power per bin is exponentially distributed with this mean.
    void noise(float mean)
    {
        std::exponential_distribution<float> d(1.0f / mean);
        for (auto& v : p)
            v = d(rng);
    }
    void frame()
    {
        ssp_noise_presence(t, s, p.data());
        ssp_noise_track(t, s, p.data());
    }
};

TEST(SspNoiseTracker, Sizes)
{
    EXPECT_EQ(L, 3);
    EXPECT_EQ(E, 499);
    Rig r;
    EXPECT_EQ(r.t.subMin.size(), 8u * 499u);
    EXPECT_EQ(r.t.subLength, 19);
    EXPECT_EQ(r.t.alphaC, 1.0f);
    SSP_NoiseTracker bad;
    EXPECT_FALSE(ssp_noise_tracker_init(bad, 10, 5));
}

TEST(SspNoiseTracker, BeforeTheFirstUpdateEveryBinWithPowerIsFlagged)
{
    Rig r;
    r.noise(1.0f);
    r.p[7] = 0.0f;
    ssp_noise_presence(r.t, r.s, r.p.data());
    for (int k = L; k < E; k++)
        EXPECT_EQ(r.s.aboveNoise[k], k == 7 ? 0 : 1) << k;
    // Bins outside [lowBin, highBin) are never written.
    EXPECT_EQ(r.s.aboveNoise[0], 0);
    EXPECT_EQ(r.s.aboveNoise[E], 0);
}

TEST(SspNoiseTracker, SilenceStaysInWarmUp)
{
    Rig r;
    // Powers at bins 10, 50, 100 not above 0.001 never count as signal.
    for (int f = 0; f < 600; f++) {
        std::fill(r.p.begin(), r.p.end(), 0.0005f);
        r.p[200] = f == 30 ? 5.0f : 0.0005f;
        r.frame();
    }
    EXPECT_EQ(r.t.signalFrames, 0);
    // Warm-up only raises the floor to the power of update frames; the spike came on frame 31,
    // which is not one (updates run on frames 3, 6, 9, ...).
    EXPECT_EQ(r.t.noiseMin[200], 0.0005f);
    EXPECT_EQ(r.t.noiseLong[200], 0.0f);
    EXPECT_EQ(r.t.noiseMin[100], 0.0005f);
    EXPECT_EQ(r.t.powerRatio[100], 1.0f);
    EXPECT_EQ(r.t.subIndex, 0);
}

TEST(SspNoiseTracker, WarmUpRaisesToTheLargestPowerOfAnUpdateFrame)
{
    Rig r;
    for (int f = 1; f <= 30; f++) {
        std::fill(r.p.begin(), r.p.end(), 0.0f);
        r.p[200] = (float)f;  // frames 3, 6, ..., 30 update
        r.frame();
    }
    EXPECT_EQ(r.t.noiseMin[200], 30.0f);
    EXPECT_EQ(r.t.smoothPower[200], 30.0f);
    for (int j = 0; j < 8; j++)
        EXPECT_EQ(r.t.subMin[(size_t)j * E + 200], 30.0f);
}

TEST(SspNoiseTracker, HoldSkipsTheUpdateWithoutPostponingIt)
{
    Rig r;
    r.noise(1.0f);
    r.frame();
    r.frame();
    EXPECT_EQ(r.t.frameMod3, 2);
    r.s.holdTracker = 1;
    r.frame();  // would have updated
    EXPECT_EQ(r.t.frameMod3, 0);
    EXPECT_EQ(r.t.signalFrames, 0);
    EXPECT_EQ(r.t.smoothPower[100], 0.0f);
    r.s.holdTracker = 0;
    r.frame();  // not postponed: this frame is not an update frame
    r.frame();
    EXPECT_EQ(r.t.signalFrames, 0);
    r.frame();
    EXPECT_EQ(r.t.signalFrames, 1);
}

TEST(SspNoiseTracker, FollowsStationaryNoiseAndFlagsATone)
{
    Rig r;
    int toneHits = 0, noiseHits = 0, noiseBins = 0;
    for (int f = 0; f < 1500; f++) {
        r.noise(1e4f);
        r.p[120] = 1e6f;  // a steady tone 20 dB above the noise in one bin
        r.frame();
        if (f >= 1000) {
            toneHits += r.s.aboveNoise[120];
            for (int k = 200; k < 300; k++, noiseBins++)
                noiseHits += r.s.aboveNoise[k];
        }
    }
    EXPECT_EQ(r.t.signalFrames, 20);
    EXPECT_EQ(toneHits, 500);
    EXPECT_LT(noiseHits, noiseBins * 7 / 10);
    EXPECT_GT(noiseHits, noiseBins / 20);
    for (int k = 200; k < 300; k++) {
        EXPECT_GT(r.t.noiseLong[k], 1e3f) << k;
        EXPECT_LT(r.t.noiseLong[k], 3e4f) << k;
    }
}

TEST(SspNoiseTracker, FloorFallsWithinTheWindowAfterTheNoiseDrops)
{
    Rig r;
    for (int f = 0; f < 900; f++) {
        r.noise(1e4f);
        r.frame();
    }
    float before = r.t.noiseMin[250];
    // 8 sub-windows of 19 updates, one update per 3 frames: 456 frames, plus a sub-window.
    for (int f = 0; f < 540; f++) {
        r.noise(1e2f);
        r.frame();
    }
    int low = 0;
    for (int k = 200; k < 300; k++)
        low += r.t.noiseMin[k] < 3e2f ? 1 : 0;  // fell by more than 15 dB
    EXPECT_GT(before, 1e3f);
    EXPECT_GT(low, 90);
    // noiseLong falls as well, but only by a part of the gap per update.
    EXPECT_LT(r.t.noiseLong[250], before);
}

} // namespace

namespace {

TEST(SspNoiseTracker, SubWindowChangeTakesOnlyACloseLocalMinimum)
{
    Rig r;
    // Tracking state right before the end of a sub-window.
    r.t.signalFrames = 20;
    r.t.frameMod3 = 2;
    r.t.subFrame = r.t.subLength;
    r.t.subIndex = 3;
    std::fill(r.t.smoothPower.begin(), r.t.smoothPower.end(), 1000.0f);
    std::fill(r.t.powerRatio.begin(), r.t.powerRatio.end(), 1.0f);
    std::fill(r.t.noiseMin.begin(), r.t.noiseMin.end(), 100.0f);
    std::fill(r.t.subMin.begin(), r.t.subMin.end(), 100.0f);
    std::fill(r.p.begin(), r.p.end(), 1000.0f);
    struct Case {
        int bin;
        float current;  // minimum of the sub-window that ends
        int16_t localMin;
        float want;
    } cases[] = {
        {100, 110.0f, 1, 110.0f},  // within 20 %, lowered during the sub-window: taken
        {101, 130.0f, 1, 100.0f},  // 30 % above the floor: not taken
        {102, 121.0f, 1, 100.0f},  // 21 % above: not taken
        {103, 110.0f, 0, 100.0f},  // not lowered during the sub-window: not taken
        {104, 90.0f, 0, 90.0f},    // lower than every other sub-window: the minimum itself
    };
    for (const Case& c : cases) {
        r.t.subMin[(size_t)3 * E + c.bin] = c.current;
        r.t.localMin[c.bin] = c.localMin;
    }
    r.frame();
    for (const Case& c : cases)
        EXPECT_EQ(r.t.noiseMin[c.bin], c.want) << c.bin;
    EXPECT_EQ(r.t.subIndex, 4);
    EXPECT_EQ(r.t.subFrame, 1);
    EXPECT_EQ(r.t.subMin[(size_t)4 * E + 100], 1e32f);
    EXPECT_EQ(r.t.localMin[100], 0);
}

} // namespace
