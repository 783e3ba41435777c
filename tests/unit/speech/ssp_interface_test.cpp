/*
 * Drives the speech processor through its ssp_ functions and, in one test, directly as an
 * SSP_Processor. The functions work on one processor and one set of buffers that outlive a test,
 * so the fixture resets both around each test. Audio goes in through ssp_process_block in blocks
 * of several lengths, is processed in hops of 480 samples, and comes out through a backlog that
 * the tests watch for size and loss. Settings and flags are checked in the processor's shared
 * state, which some tests also write directly.
 */
#include "ssp_interface.h"
#include "ssp_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

class SspInterface : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ssp_create keeps a processor that already exists, so it has to be destroyed first for
        // the test to get a new one. The buffers are cleared separately because the prefilter's
        // history does not depend on a processor.
        ssp_destroy();
        ssp_clear_buffers();
        ssp_create(nullptr);
        ASSERT_TRUE(ssp_exists());
        ASSERT_EQ(ssp_processor()->ready, 1);
    }
    void TearDown() override
    {
        ssp_destroy();
        ssp_clear_buffers();
    }
    // n samples of each microphone: a tone with channel 2 a few samples late.
    void block(int n, std::vector<int16_t>& mics, std::vector<int16_t>& ref)
    {
        // The channels lie one after the other, not interleaved: samples 0 to n - 1 are microphone
        // 1, n to 2n - 1 microphone 2. The reference stays silent.
        mics.assign((size_t)(2 * n), 0);
        ref.assign((size_t)n, 0);
        for (int i = 0; i < n; i++) {
            // Time runs on from the previous block, so the tone has no phase jump at block borders
            // whatever their lengths. At 48 kHz, 0.13 radians per sample is about 993 Hz.
            double t = (double)(pos + i);
            mics[(size_t)i] = (int16_t)(800.0 * std::sin(0.13 * t) + noise(rng));
            mics[(size_t)(n + i)] = (int16_t)(800.0 * std::sin(0.13 * (t - 3)) + noise(rng));
        }
        pos += n;
    }
    long pos = 0;
    std::mt19937 rng{7};
    std::normal_distribution<float> noise{0.0f, 200.0f};
};

TEST_F(SspInterface, VersionTagAndConstruction)
{
    EXPECT_STREQ(ssp_get_version_tag(), "SS_48000_QD318BA_20231206_v9");
    SSP_Processor* p = ssp_processor();
    EXPECT_EQ(p->fftSize, 2048);
    EXPECT_EQ(p->hopSize, 480);
    // 2048 - 480 = 1568, so one hop written here ends exactly at the end of the frame.
    EXPECT_EQ(p->writePos, 1568);
    // A bin is 48000 / 2048 = 23.4375 Hz wide, so bin 3 lies near 70 Hz. highBin is exclusive: the
    // output spectrum is zero from bin 499 on.
    EXPECT_EQ(p->lowBin, 3);
    EXPECT_EQ(p->highBin, 499);
    EXPECT_EQ(p->gridA.bandCount, 58);
    EXPECT_EQ(p->gridA.firstBin, 3);
    EXPECT_EQ(p->gridA.lastBin, 498);
    EXPECT_NEAR(20.0f * std::log10(p->eqCurve[3]), -4.17f, 0.01f);
    // Bin 21 (492 Hz) opens the third segment (its start b(500) is bin 21): 7.5 - 36.74 log10(492/500).
    EXPECT_NEAR(20.0f * std::log10(p->eqCurve[21]), 7.757f, 0.01f);
    // Bin 20 is at 468.75 Hz but the curve uses 468. The fraction would add about 0.017 dB, more
    // than the tolerance allows.
    EXPECT_NEAR(20.0f * std::log10(p->eqCurve[20]), 24.91446f * std::log10(468.0f / 250.0f), 0.01f);
    EXPECT_FLOAT_EQ(p->eqCurve[35], 1.0f);
    EXPECT_NEAR(20.0f * std::log10(p->eqCurve[498]), -14.2f, 0.05f);
    EXPECT_EQ(p->ns->bands, 26);
    EXPECT_FLOAT_EQ(p->fadeWindow[0], 0.0f);
    EXPECT_FLOAT_EQ(p->fadeWindow[450], 1.0f);
    EXPECT_NEAR(p->fadeWindow[480], 1.0f, 1e-6f);
    // A second create keeps the processor.
    ssp_create(nullptr);
    EXPECT_EQ(ssp_processor(), p);
}

TEST_F(SspInterface, SevenTwentyGivesZerosFirstThenProcessedSamples)
{
    std::vector<int16_t> mics, ref, out(720, 1);
    block(720, mics, ref);
    ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 720), 720);
    for (int16_t v : out)
        ASSERT_EQ(v, 0);
    // The one hop processed gives 480 samples, too few for a block of 720, so the call returns
    // silence and keeps them. The other 240 input samples wait for the next call.
    EXPECT_EQ(ssp_output_backlog(), 480);
    int nonZero = 0;
    std::vector<int> backlogs;
    for (int call = 0; call < 40; call++) {
        block(720, mics, ref);
        ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 720), 720);
        backlogs.push_back(ssp_output_backlog());
        for (int16_t v : out)
            nonZero += v != 0;
    }
    EXPECT_GT(nonZero, 1000);
    // On even i the 240 waiting samples and 720 new ones make two hops: 480 + 960 - 720 = 720
    // left. On odd i only one hop is complete: 720 + 480 - 720 = 480 left, with 240 input samples
    // waiting again.
    for (size_t i = 0; i < backlogs.size(); i++)
        EXPECT_EQ(backlogs[i], i % 2 == 0 ? 720 : 480) << "call " << i;
}

TEST_F(SspInterface, AcceptedAndRefusedLengths)
{
    // The accepted lengths here are multiples of 240 up to 14400, and 1024. The rows share one
    // processor without clearing, so each accepted length also starts from the backlog of the one
    // before, and a refused length must leave the processor usable.
    struct Row {
        int n;
        int result;
    } rows[] = {{1024, 1024}, {1000, -1}, {0, -1}, {-240, -1}, {14401, -1}, {240, 240}, {960, 960}, {1440, 1440},
                {1200, 1200}, {14400, 14400}, {1680, 1680}};
    for (const Row& r : rows) {
        // block() converts its length to size_t, so a zero or negative row gets buffers for one
        // sample while r.n itself still goes to the call.
        int n = r.n > 0 ? r.n : 1;
        std::vector<int16_t> mics, ref, out((size_t)n + 64, 0x5555);
        block(n, mics, ref);
        EXPECT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), r.n), r.result) << "n " << r.n;
        EXPECT_LE(ssp_output_backlog(), 2048);
        // Nothing is written past the block.
        for (size_t i = (size_t)n; i < out.size(); i++)
            ASSERT_EQ(out[i], 0x5555) << "n " << r.n;
    }
    std::vector<int16_t> mics, ref, out(720);
    block(720, mics, ref);
    EXPECT_EQ(ssp_process_block(nullptr, ref.data(), out.data(), 720), -1);
    EXPECT_EQ(ssp_process_block(mics.data(), nullptr, out.data(), 720), -1);
    EXPECT_EQ(ssp_process_block(mics.data(), ref.data(), nullptr, 720), -1);
    ssp_destroy();
    EXPECT_FALSE(ssp_exists());
    EXPECT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 720), -1);
    EXPECT_EQ(ssp_get_doa(0), 0.0f);
    EXPECT_EQ(ssp_get_doa(1), 0.0f);
}

TEST_F(SspInterface, VoiceQueryComparesWithSixTenths)
{
    SSP_SharedState& s = *ssp_processor()->shared;
    // Written straight into the shared state, so no audio is needed to reach the limit. The
    // comparison is strict: 0.6 itself still counts as no voice.
    s.speechProb = 0.6f;
    EXPECT_EQ(ssp_get_doa(1), 0.0f);
    s.speechProb = 0.61f;
    EXPECT_EQ(ssp_get_doa(1), 1.0f);
    EXPECT_EQ(ssp_query(1, 0, 0.7f), 0.0f);
    EXPECT_EQ(ssp_get_doa(2), 0.0f);
    EXPECT_EQ(ssp_get_doa(-1), 0.0f);
}

TEST_F(SspInterface, Setters)
{
    SSP_SharedState& s = *ssp_processor()->shared;
    // Each word is judged on its own: 3 leaves modeWord0 at 0 while the other two are taken. The
    // next call shows the reverse, with negative words leaving the earlier 1 and 2 in place.
    ssp_set_mode_words(3, 1, 2);
    EXPECT_EQ(ssp_processor()->modeWord0, 0);
    EXPECT_EQ(s.echoMode, 1);
    EXPECT_EQ(s.agcLevelMode, 2);
    ssp_set_mode_words(1, -1, -2);
    EXPECT_EQ(ssp_processor()->modeWord0, 1);
    EXPECT_EQ(s.echoMode, 1);
    EXPECT_EQ(s.agcLevelMode, 2);
    ssp_set_agc_level_mode(1);
    EXPECT_EQ(s.agcLevelMode, 1);
    ssp_set_agc_mode(-1);
    ssp_set_agc_level_mode(3);
    EXPECT_EQ(s.agcLevelMode, 1);
    ssp_set_ns_mode(1);
    EXPECT_EQ(s.nsMode, 1);
    ssp_set_ns_mode(2);
    EXPECT_EQ(s.nsMode, 1);
}

TEST_F(SspInterface, FarEndFlagHoldsForThirtyBlocks)
{
    std::vector<float> loud(480, 0.0f), quiet(480, 100.0f);
    // One sample is enough to raise the flag, and its magnitude counts, not its sign.
    loud[17] = -7501.0f;
    ssp_set_reference_block(loud.data());
    int16_t samples[8] = {};
    // Flag and hold are read only after the prefilter has run, so each new reference block is
    // followed by a prefilter call.
    ssp_prefilter_block(samples, 8);
    EXPECT_EQ(ssp_far_end_flag(), 1);
    EXPECT_EQ(ssp_far_end_hold(), 30);
    loud[17] = 7500.0f; // not above 7500
    ssp_set_reference_block(loud.data());
    ssp_prefilter_block(samples, 8);
    EXPECT_EQ(ssp_far_end_hold(), 30);
    EXPECT_EQ(ssp_far_end_flag(), 1); // the hold keeps it
    std::vector<int16_t> mics, ref, out(480);
    SSP_SharedState& s = *ssp_processor()->shared;
    // Each processed block decrements the hold; the flag drops once the hold is 1.
    for (int b = 0; b < 30; b++) {
        block(480, mics, ref);
        ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 480), 480);
        // The flag of the previous prefilter run, copied at the start of every call.
        EXPECT_EQ(s.beamSwitch, b == 0 || 30 - b > 1 ? 1 : 0) << "block " << b;
        ssp_set_reference_block(quiet.data());
        ssp_prefilter_block(samples, 8);
        // The shared beamSwitch trails the flag by one block. At b = 28 the hold falls to 1 and
        // the flag drops, but beamSwitch was copied before that and is still 1; it reads 0 from b
        // = 29.
        EXPECT_EQ(ssp_far_end_hold(), 29 - b);
        EXPECT_EQ(ssp_far_end_flag(), 29 - b > 1 ? 1 : 0) << "block " << b;
    }
    block(480, mics, ref);
    ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 480), 480);
    EXPECT_EQ(s.beamSwitch, 0);
}

TEST_F(SspInterface, PrefilterIsTheNineteenthOrderFilterInPlace)
{
    int16_t x[4] = {10000, 0, 0, 0};
    // The filter keeps its history between calls, so these values hold only from rest, as SetUp
    // leaves it. The results are truncated: 9506.67 becomes 9506 and 671.3 becomes 671.
    ssp_prefilter_block(x, 4);
    // y0 = b0 x; y1 = s1 = b1 x - a1 y0.
    EXPECT_EQ(x[0], (int16_t)(0.950667143f * 10000.0f));
    EXPECT_EQ(x[1], (int16_t)(-0.297607124f * 10000.0f + 0.383667111f * 0.950667143f * 10000.0f));
    int16_t big[2] = {32767, 32767};
    ssp_clear_buffers();
    ssp_prefilter_block(big, 2);
    EXPECT_LE(big[0], 32766);
    int16_t low[1] = {-32768};
    ssp_clear_buffers();
    ssp_prefilter_block(low, 1);
    EXPECT_GE(low[0], -32767);
    // Without a processor the filter still runs.
    ssp_destroy();
    int16_t y[1] = {1000};
    ssp_clear_buffers();
    ssp_prefilter_block(y, 1);
    EXPECT_EQ(y[0], 950);
}

TEST_F(SspInterface, ARefusedFrameDiscardsTheProcessor)
{
    SSP_Processor* p = ssp_processor();
    // The length and pointers are valid, so the failure comes from the processor itself. Unlike a
    // refused length, this makes the interface drop the processor, and p must not be used after
    // the call.
    p->ready = 0; // as after a failed construction
    std::vector<int16_t> mics, ref, out(480);
    block(480, mics, ref);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), 480), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "process return -1 != 480\n");
    EXPECT_FALSE(ssp_exists());
    EXPECT_EQ(ssp_get_doa(0), 0.0f);
}

TEST(SspProcessor, OutputCarriesNothingOutsideTheProcessedBins)
{
    // This processor is separate from the one behind the interface, so the test needs no fixture.
    // The sizes must be set before init(), and release() is called even after an init() that
    // failed.
    SSP_Processor p;
    p.fftSize = SSP_FFT_SIZE;
    p.numBins = SSP_NUM_BINS;
    p.hopSize = SSP_HOP_SIZE;
    p.sampleRate = SSP_SAMPLE_RATE;
    ASSERT_TRUE(p.init());
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    std::vector<float> mic(2 * 480), ref(480, 0.0f);
    std::vector<int16_t> out(480);
    for (int b = 0; b < 20; b++) {
        for (auto& v : mic)
            v = g(rng);
        ASSERT_EQ(p.processBlock(mic.data(), ref.data(), out.data(), 480), 480);
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(p.outSpectrum[(size_t)k].re, 0.0f);
        for (int k = 499; k < SSP_NUM_BINS; k++)
            ASSERT_EQ(p.outSpectrum[(size_t)k].re, 0.0f);
    }
    // processBlock takes exactly one hop; gathering other lengths into hops is left to the
    // interface.
    EXPECT_EQ(p.processBlock(mic.data(), ref.data(), out.data(), 479), -1);
    EXPECT_EQ(p.bandMag[498], 0.0f); // outside gridA
    p.release();
    SSP_Processor broken;
    broken.fftSize = 1000;
    broken.numBins = 3;
    broken.hopSize = 480;
    broken.sampleRate = 48000;
    EXPECT_FALSE(broken.init());
    EXPECT_EQ(broken.processBlock(mic.data(), ref.data(), out.data(), 480), -1);
    broken.release();
}

} // namespace

namespace {

TEST_F(SspInterface, ARandomMixOfLengthsNeverOverrunsTheBuffers)
{
    // All of these lengths are accepted, so each call must return n. Nothing is cleared between
    // calls, which lets a long block meet whatever backlog a short one left.
    const int lengths[] = {240, 480, 720, 960, 1024, 1200, 1440, 1680, 2400, 4800, 14400};
    std::mt19937 pick(12);
    std::vector<int16_t> mics, ref, out;
    for (int call = 0; call < 200; call++) {
        int n = lengths[pick() % (sizeof lengths / sizeof lengths[0])];
        block(n, mics, ref);
        // The 16 extra samples hold a pattern that must survive the call, which shows that writing
        // stops at n.
        out.assign((size_t)n + 16, 0x5555);
        ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), n), n);
        ASSERT_LE(ssp_output_backlog(), 2048);
        for (size_t i = (size_t)n; i < out.size(); i++)
            ASSERT_EQ(out[i], 0x5555);
        ASSERT_TRUE(ssp_exists());
    }
}

TEST_F(SspInterface, SteadyStreamsOfEveryLengthLoseNoOutput)
{
    for (int n : {240, 480, 720, 960, 1024, 1200, 1440, 1680, 4800, 14400}) {
        // Gives each length the same empty start; otherwise the backlog of the previous length
        // would carry over into its count.
        ssp_clear_buffers();
        std::vector<int16_t> mics, ref, out((size_t)n);
        for (int call = 0; call < 12; call++) {
            block(n, mics, ref);
            ASSERT_EQ(ssp_process_block(mics.data(), ref.data(), out.data(), n), n);
        }
        // Stricter than the bound on the backlog: a backlog could stay under 2048 by discarding
        // samples, and this rules that out for a constant length.
        EXPECT_EQ(ssp_output_dropped(), 0) << "n " << n;
        EXPECT_LE(ssp_output_backlog(), 2048);
    }
}

} // namespace
