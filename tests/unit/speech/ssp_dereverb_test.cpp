/*
 * Checks two dereverberation stages, one run on each channel by itself and one run on both
 * channels jointly. A fixture owns the stages, the flag record they share and the two-channel
 * buffers; a test fills the input spectra, sets flags, runs one or both stages per frame, and then
 * reads outputs and internal filter state. Synthetic spectra with a known echo from earlier frames
 * show what the predictors learn, and a final test puts synthesised speech through spectral
 * analysis and noise tracking first. Filters and histories carry over between frames, so frames
 * must be fed in order, with powers that match the spectra.
 */
#include "ssp_dereverb.h"
#include "ssp_dereverb2.h"
#include "ssp_fft.h"
#include "ssp_noise_tracker.h"
#include "speech_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

const int K = SSP_NUM_BINS;
const int N = SSP_FFT_SIZE;

// Owns both stages and the shared record from construction to destruction. Both stages read the
// same input, so their results for a frame can be compared directly.
struct Stages {
    SSP_Dereverb nlms;
    SSP_Dereverb2 rls;
    SSP_SharedState s;
    // Two-channel buffers, channel after channel.
    std::vector<ssp_cfloat> in = std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0});
    // The explicit constructor call matters: braces around the size and the zero would make a
    // two-element float list.
    std::vector<float> inPow = std::vector<float>(2 * K, 0.0f);
    std::vector<ssp_cfloat> nOut = std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0});
    std::vector<float> nPow = std::vector<float>(2 * K, 0.0f);
    std::vector<ssp_cfloat> rOut = std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0});
    std::vector<ssp_cfloat> rPred = std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0});
    std::vector<float> rPow = std::vector<float>(2 * K, 0.0f);
    // The settings are filled in before each init call, which judges them. A constructor cannot
    // use the ASSERT macros because they return, so a failed init is reported but the test body
    // still runs.
    Stages()
    {
        nlms.fftSize = N;
        nlms.numBins = K;
        nlms.hopSize = SSP_HOP_SIZE;
        nlms.sampleRate = SSP_SAMPLE_RATE;
        nlms.outChannels = 2;
        nlms.predChannels = 1;
        nlms.checkWord = SSP_CHECK_WORD;
        EXPECT_EQ(ssp_dereverb_init(&nlms), 1);
        rls.fftSize = N;
        rls.numBins = K;
        rls.hopSize = SSP_HOP_SIZE;
        rls.sampleRate = (float)SSP_SAMPLE_RATE;
        rls.outChannels = 2;
        rls.predChannels = 2;
        rls.groupCount = 4;
        rls.groupStep = 2;
        rls.checkWord = SSP_CHECK_WORD;
        EXPECT_EQ(ssp_dereverb2_init(&rls), 1);
        EXPECT_TRUE(ssp_shared_init(s, K));
    }
    ~Stages()
    {
        ssp_dereverb_free(&nlms);
        ssp_dereverb2_free(&rls);
        ssp_shared_free(s);
    }
    // Runs the per-channel stage twice for a frame, with c selecting the state. Each channel is
    // predicted from its own past only: the same half of the input serves as predictor source and
    // as signal.
    void runNlms()
    {
        for (int c = 0; c < 2; c++) {
            const ssp_cfloat* ins[1] = {&in[(size_t)c * K]};
            const float* pows[1] = {&inPow[(size_t)c * K]};
            ssp_dereverb_process(&nlms, &s, ins, pows, &in[(size_t)c * K], &nOut[(size_t)c * K],
                                 &nPow[(size_t)c * K], &inPow[(size_t)c * K], c);
        }
    }
    // One call handles both channels, each being predicted from the past of the two together. It
    // must run once per frame, since each call moves the history on by a frame.
    void runRls()
    {
        const ssp_cfloat* ins[2] = {&in[0], &in[K]};
        const float* pows[2] = {&inPow[0], &inPow[K]};
        ssp_cfloat* outs[2] = {&rOut[0], &rOut[K]};
        ssp_cfloat* preds[2] = {&rPred[0], &rPred[K]};
        float* opows[2] = {&rPow[0], &rPow[K]};
        ssp_dereverb2_process(&rls, &s, ins, pows, outs, preds, opows);
    }
    // Call this after changing the input by hand. The stages receive powers as a separate
    // argument, so stale values would not match the spectra.
    void setPowers()
    {
        for (int i = 0; i < 2 * K; i++)
            inPow[(size_t)i] = ssp_cnorm(in[(size_t)i]);
    }
    // Flags that let both stages adapt everywhere.
    void adaptEverywhere()
    {
        // The flags not set here (echoFlag, holdTracker, dereverbChoice) keep their values from
        // ssp_shared_init, so this expects a freshly initialised record.
        std::fill(s.aboveNoise.begin(), s.aboveNoise.end(), 1);
        std::fill(s.peakFlag.begin(), s.peakFlag.end(), 1);
        // Well above 0.05, the value with which the flag test stops both stages.
        std::fill(s.decayIndex.begin(), s.decayIndex.end(), 0.5f);
        s.voiceState = 1;
        // At 0.9 a frame counts as speech for the least-squares stage; at 0.6 it does not.
        s.speechProbFast = 0.9f;
    }
};

TEST(SspDereverb, Construction)
{
    Stages st;
    EXPECT_EQ(st.nlms.lowBin, 3);
    EXPECT_EQ(st.nlms.highBin, 499);
    EXPECT_EQ(st.nlms.endBin, 157);
    EXPECT_EQ(st.nlms.taps, 10);
    EXPECT_EQ(st.nlms.delay, 8);
    // Ten taps plus a delay of eight frames: 10 + 8 = 18 slots.
    EXPECT_EQ(st.nlms.historyLength, 18);
    EXPECT_EQ(st.nlms.stateVar[0], 1.0f);
    EXPECT_EQ(st.rls.startBin, 3);
    EXPECT_EQ(st.rls.endBin, 157);
    EXPECT_EQ(st.rls.delay, 6);
    EXPECT_EQ(st.rls.order, 4);
    // Counted in slots, two per frame. Four groups of order 4 give 16 taps, plus the delay of 6
    // slots (three frames): 16 + 6 = 22, or eleven frames.
    EXPECT_EQ(st.rls.historyLength, 22);
    EXPECT_EQ(st.rls.kernel, &ssp_cinv4);
    EXPECT_EQ(st.rls.toggle[0], 1);
    EXPECT_EQ(st.rls.toggle[1], 0);
    EXPECT_EQ(st.rls.inverse[0].re, 1.0f);
    EXPECT_EQ(st.rls.crossCorr[0].re, 1.0f);

    SSP_Dereverb bad;
    bad.fftSize = N;
    bad.sampleRate = SSP_SAMPLE_RATE;
    bad.outChannels = 2;
    bad.predChannels = 1;
    bad.checkWord = 1234;
    EXPECT_EQ(ssp_dereverb_init(&bad), 0);
    SSP_Dereverb2 bad2;
    bad2.fftSize = N;
    bad2.sampleRate = 48000.0f;
    bad2.outChannels = 2;
    bad2.predChannels = 2;
    bad2.groupCount = 4;
    bad2.groupStep = 2;
    bad2.checkWord = 0;
    EXPECT_EQ(ssp_dereverb2_init(&bad2), 0);
}

// Twenty frames take both rings past their wrap, at 18 and at 11 frames. No flags are needed,
// because the histories advance even when nothing adapts.
TEST(SspDereverb, TapListsPointBackEightAndThreeFrames)
{
    Stages st;
    for (int f = 1; f <= 20; f++) {
        st.runNlms();
        st.runRls();
        EXPECT_EQ(st.nlms.historyIndex, f % 18);
        // Adding 36 keeps the dividend positive, as % would otherwise give a negative result. For
        // f = 1, tap 0 is (1 - 8 + 36) % 18 = 11 and tap 9 is (1 - 17 + 36) % 18 = 2.
        for (int j = 0; j < 10; j++)
            EXPECT_EQ(st.nlms.tapList[j], ((f % 18) - 8 - j + 36) % 18) << f;
        const int hi = (2 * f) % 22;
        EXPECT_EQ(st.rls.historyIndex, hi);
        for (int g = 0; g < 4; g++)
            for (int m = 0; m < 4; m++)
                EXPECT_EQ(st.rls.tapLists[g * 4 + m], (hi - 5 - 4 * g - m + 44) % 22) << f;
    }
}

TEST(SspDereverb, ZeroFiltersPassTheInput)
{
    Stages st;
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.0f, 1e4f);
    // Adaptation held off (no bin above the noise): the filters stay zero.
    for (int f = 0; f < 30; f++) {
        for (auto& v : st.in)
            v = {g(rng), g(rng)};
        st.setPowers();
        st.runNlms();
        st.runRls();
        for (int c = 0; c < 2; c++)
            for (int k = 3; k < 499; k++) {
                size_t i = (size_t)c * K + k;
                // The relative part suits values around 1e4, and the absolute part keeps the limit
                // usable for values near zero.
                ASSERT_NEAR(st.nOut[i].re, st.in[i].re, 1e-3f * std::fabs(st.in[i].re) + 1e-3f);
                ASSERT_NEAR(st.nOut[i].im, st.in[i].im, 1e-3f * std::fabs(st.in[i].im) + 1e-3f);
                // Powers are compared exactly, unlike the spectra: with zero filters the input
                // power must come through bit for bit.
                ASSERT_EQ(st.nPow[i], st.inPow[i]);
                ASSERT_NEAR(st.rOut[i].re, st.in[i].re, 1e-3f * std::fabs(st.in[i].re) + 1e-3f);
                ASSERT_EQ(st.rPow[i], st.inPow[i]);
            }
    }
    for (const auto& w : st.nlms.weights)
        ASSERT_TRUE(w.re == 0.0f && w.im == 0.0f);
    for (const auto& w : st.rls.filters)
        ASSERT_TRUE(w.re == 0.0f && w.im == 0.0f);
}

// Per-bin reverberation model in the spectral domain: each channel's value is new excitation
// plus a decaying copy of both channels `lag` frames back. Gives the predictors something to
// find. Returns the last frame's values in st.in.
struct Reverb {
    // Holds 20 frames, so lag must lie in 1..20. A larger lag could make the index negative in the
    // first frames.
    std::vector<std::vector<ssp_cfloat>> past;  // ring of past frames, 2K each
    std::mt19937 rng{31};
    int t = 0;
    void next(Stages& st, int lag, float gain)
    {
        // Allocated once on the first call and never resized, so the references below stay valid.
        // The zeros make the first lag frames pure excitation.
        if (past.empty())
            past.assign(20, std::vector<ssp_cfloat>(2 * K, ssp_cfloat{0, 0}));
        std::normal_distribution<float> g(0.0f, 1e4f);
        // With lag 9, frame 0 reads slot 11, still zero, and frame 9 reads slot 0, the first frame
        // made.
        const std::vector<ssp_cfloat>& old = past[(size_t)((t - lag + 20) % 20)];
        std::vector<ssp_cfloat>& cur = past[(size_t)(t % 20)];
        for (int k = 0; k < K; k++) {
            ssp_cfloat mix = ssp_cadd(old[k], old[K + k]);
            // The channels use rot and its conjugate, so their sum feeds back with 2 * 0.6 * gain.
            // At gain 0.75 that is 0.9, which decays; from about 0.83 upwards the model would grow
            // without bound. At 0.75 each channel's power settles near 4.6 times its excitation,
            // which is where the -6.6 dB bound used below comes from.
            ssp_cfloat rot{0.6f * gain, 0.5f * gain};
            // Braces evaluate left to right, so the order of the random draws is fixed.
            cur[k] = ssp_cadd({g(rng), g(rng)}, ssp_cmul(rot, mix));
            cur[K + k] = ssp_cadd({g(rng), g(rng)}, ssp_cmul(ssp_cconj(rot), mix));
        }
        st.in = cur;
        st.setPowers();
        t++;
    }
};

// Sums both channels over bins lo to hi - 1. The double total keeps small powers from being lost
// beside large ones.
double bandPower(const std::vector<float>& p, int lo, int hi)
{
    double s = 0;
    for (int c = 0; c < 2; c++)
        for (int k = lo; k < hi; k++)
            s += p[(size_t)c * K + k];
    return s;
}

TEST(SspDereverb, LeastSquaresWaitsForOneHundredSpeechFramesThenPredicts)
{
    Stages st;
    st.adaptEverywhere();
    Reverb rv;
    // Speech probability at 0.6 does not count: no refresh at all.
    st.s.speechProbFast = 0.6f;
    for (int f = 0; f < 150; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
    }
    EXPECT_EQ(st.rls.speechFrames, 0);
    for (const auto& w : st.rls.filters)
        ASSERT_TRUE(w.re == 0.0f && w.im == 0.0f);
    // Counting frames: still nothing before the 100th.
    st.s.speechProbFast = 0.9f;
    for (int f = 0; f < 99; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
    }
    EXPECT_EQ(st.rls.speechFrames, 99);
    for (const auto& w : st.rls.filters)
        ASSERT_TRUE(w.re == 0.0f && w.im == 0.0f);
    // From then on at most four bins refresh per frame.
    int refreshedBefore = 0;
    for (int f = 0; f < 200; f++) {
        // A copy, because the comparison below needs the counts from before this frame.
        std::vector<int16_t> counts = st.rls.updateCount;
        rv.next(st, 3, 0.75f);
        st.runRls();
        int refreshed = 0, updated = 0;
        for (int k = 3; k < 157; k++) {
            // A refresh shows as a count falling back to 0. A bin going from 37 to 0 adds to both
            // totals, one going from 37 to 38 only to updated, and one staying at 0 to neither.
            refreshed += (counts[k] > 0 && st.rls.updateCount[k] == 0) ? 1 : 0;
            updated += st.rls.updateCount[k] != counts[k] ? 1 : 0;
        }
        EXPECT_LE(refreshed, 4);
        EXPECT_LE(updated, 100);
        refreshedBefore += refreshed;
    }
    EXPECT_GT(refreshedBefore, 100);
    // The predictors have found the lag-3 structure (the best possible is -6.6 dB here) in the
    // bins that refresh. At most 100 bins update per frame, taken from the bottom, and the four
    // refreshes per frame go to the lowest bins that are due: with every bin eligible the lower
    // bins take the whole budget and the upper ones keep counting without a refresh.
    double in = 0, out = 0;
    for (int f = 0; f < 50; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
        in += bandPower(st.inPow, 3, 60);
        out += bandPower(st.rPow, 3, 60);
    }
    std::printf("least squares on lag-3 reverberation: %.1f dB\n", 10 * std::log10(out / in));
    // Within 1.6 dB of the best possible result. Bins 3 to 59 are measured because they lie where
    // refreshes are granted.
    EXPECT_LT(10 * std::log10(out / in), -5.0);
    // The budget of 100 updates is used up by bins 3 to 102, so counting never starts from bin 103
    // on.
    for (int k = 103; k < 157; k++)
        EXPECT_EQ(st.rls.updateCount[k], 0) << k;
    // Bin 90 is inside the update budget but too high to win a refresh, so its count keeps rising.
    EXPECT_GT(st.rls.updateCount[90], 200);
    EXPECT_EQ(st.rPow[130], st.inPow[130]);
    // Above 3700 Hz and below bin 3 the input passes.
    for (int k = 157; k < 499; k++)
        ASSERT_EQ(st.rPow[k], st.inPow[k]);
}

// A lag of nine frames lies within the reach of the ten taps, which start eight frames back.
TEST(SspDereverb, AdaptivePredictionLearnsALongLag)
{
    Stages st;
    st.adaptEverywhere();
    Reverb rv;
    double in = 0, out = 0;
    for (int f = 0; f < 600; f++) {
        rv.next(st, 9, 0.75f);
        st.runNlms();
        // Only the last 100 frames are measured, after the filters have had 500 to settle.
        if (f >= 500) {
            in += bandPower(st.inPow, 21, 157);
            out += bandPower(st.nPow, 21, 157);
        }
        // Outside 21..156 the input passes untouched.
        for (int c = 0; c < 2; c++) {
            for (int k = 3; k < 21; k++)
                ASSERT_EQ(st.nPow[(size_t)c * K + k], st.inPow[(size_t)c * K + k]);
            for (int k = 157; k < 499; k++)
                ASSERT_EQ(st.nOut[(size_t)c * K + k].re, st.in[(size_t)c * K + k].re);
        }
    }
    std::printf("adaptive prediction on lag-9 reverberation: %.1f dB\n", 10 * std::log10(out / in));
    // About -1 dB, a much looser demand than for the joint stage: half of the echo mix comes from
    // the other channel, which this stage does not see.
    EXPECT_LT(out, in * 0.8);
    // P stays within [0.0001, 0.5] in the adapted band; Q has no ceiling but is finite.
    for (int c = 0; c < 2; c++)
        for (int k = 21; k < 157; k++)
            for (int j = 0; j < 10; j++) {
                // Stored by channel, then 157 bins, then 10 taps: channel 1, bin 21, tap 0 is at
                // (157 + 21) * 10 = 1780. The construction test finds the first element at 1,
                // above this ceiling, so the range also depends on the updates having run.
                float p = st.nlms.stateVar[((size_t)c * 157 + k) * 10 + j];
                ASSERT_TRUE(p >= 0.0001f && p <= 0.5f) << p;
            }
    for (float q : st.nlms.processVar)
        ASSERT_TRUE(std::isfinite(q));
}

// Each case starts from a fresh fixture in which both stages adapt, then changes one flag, so a
// difference can only come from that flag. A dereverbChoice of 1 or 2 stops just the stage that
// was not chosen.
TEST(SspDereverb, FlagsThatStopAdaptation)
{
    struct Case {
        const char* name;
        void (*set)(SSP_SharedState&, int k);
        bool nlmsAdapts, rlsUpdates;
    } cases[] = {
        {"dereverbChoice 2", [](SSP_SharedState& s, int k) { s.dereverbChoice[k] = 2; }, false, true},
        {"dereverbChoice 1", [](SSP_SharedState& s, int k) { s.dereverbChoice[k] = 1; }, true, false},
        {"echoFlag", [](SSP_SharedState& s, int k) { s.echoFlag[k] = 1; }, false, false},
        {"below noise", [](SSP_SharedState& s, int k) { s.aboveNoise[k] = 0; }, false, false},
        {"holdTracker", [](SSP_SharedState& s, int) { s.holdTracker = 1; }, false, false},
        {"no decay", [](SSP_SharedState& s, int k) { s.decayIndex[k] = 0.05f; }, false, false},
    };
    // Bin 60 is in the adapted band of both stages and among the lowest 100 bins, so the update
    // budget cannot hide the effect of a flag.
    const int k = 60;
    for (const Case& c : cases) {
        Stages st;
        st.adaptEverywhere();
        c.set(st.s, k);
        Reverb rv;
        for (int f = 0; f < 40; f++) {
            rv.next(st, 9, 0.75f);
            st.runNlms();
            st.runRls();
        }
        bool moved = false;
        for (int j = 0; j < 10; j++) {
            ssp_cfloat w = st.nlms.weights[(size_t)k * 10 + j];
            moved |= w.re != 0.0f || w.im != 0.0f;
        }
        EXPECT_EQ(moved, c.nlmsAdapts) << c.name;
        // The count is checked rather than the filters, which would still be zero after 40 frames:
        // refreshes need 100 speech frames. For the same reason no refresh can have reset the
        // count.
        EXPECT_EQ(st.rls.updateCount[k] > 0, c.rlsUpdates) << c.name;
    }
}

TEST(SspDereverb, EchoFlaggedBinNeverUpdatesRefreshesNorRestores)
{
    Stages st;
    st.adaptEverywhere();
    Reverb rv;
    const int k = 10;  // a low bin, which gets refreshes when it is not flagged
    for (int f = 0; f < 300; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
    }
    // Converged: the bin's filters are set. Now flag it.
    std::vector<ssp_cfloat> filters(st.rls.filters.begin(), st.rls.filters.end());
    const int16_t count = st.rls.updateCount[k];
    st.s.echoFlag[k] = 1;
    int unrestored = 0;
    for (int f = 0; f < 100; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
        ASSERT_EQ(st.rls.updateCount[k], count);
        float sumIn = st.inPow[k] + st.inPow[K + k];
        float sumOut = st.rPow[k] + st.rPow[K + k];
        // This is the range where an unflagged bin is given its input power back. With an input of
        // 100, an output of 85 is restored to 100, while 75 is kept as a real reduction.
        if (sumOut > 0.8f * sumIn && sumOut < sumIn)
            unrestored++;  // a small reduction, left as it is
    }
    // Shows that the range is actually reached, without which the unflagged check below could pass
    // without testing anything.
    EXPECT_GT(unrestored, 0);
    for (int g = 0; g < 4; g++)
        for (int c = 0; c < 2; c++)
            for (int m = 0; m < 4; m++) {
                // Order is group, channel, bin, tap: group 1, channel 1, bin 10, tap 0 is at (3 *
                // 157 + 10) * 4 = 1924.
                size_t i = (((size_t)g * 2 + c) * 157 + k) * 4 + m;
                ASSERT_EQ(st.rls.filters[i].re, filters[i].re);
            }
    // Unflagged, the same situation is restored to the input's power.
    st.s.echoFlag[k] = 0;
    for (int f = 0; f < 100; f++) {
        rv.next(st, 3, 0.75f);
        st.runRls();
        float sumIn = st.inPow[k] + st.inPow[K + k];
        float sumOut = st.rPow[k] + st.rPow[K + k];
        ASSERT_FALSE(sumOut > 0.8f * sumIn && sumOut < sumIn);
    }
}

// The tail after word ends in sox-reverberated speech: both stages in the processor's order,
// with the flags the frame routine would give them (noise tracker, decay index, choice).
TEST(SspDereverb, ReverberantSpeechTailDropsOnceConverged)
{
    std::vector<float> dry, wet0, wet1;
    if (!speech_test::make_speech(dry, &wet0, &wet1))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    Stages st;
    SSP_FFT fft;
    fft.fftSize = N;
    fft.hopSize = SSP_HOP_SIZE;
    fft.numBins = K;
    fft.sampleRate = SSP_SAMPLE_RATE;
    fft.checkWord = SSP_CHECK_WORD;
    ASSERT_EQ(ssp_fft_init(&fft), 1);
    SSP_NoiseTracker tr;
    ASSERT_TRUE(ssp_noise_tracker_init(tr, 3, 499));

    // Loop the recording a few times so that the filters converge.
    const size_t len = std::min({dry.size(), wet0.size(), wet1.size()});
    const int loops = 4;
    std::vector<float> frames(2 * N), ref(N, 0.0f), dryFrame(N);
    std::mt19937 rng(5);
    std::normal_distribution<float> floorNoise(0.0f, 2.0f);  // a little room noise
    // Makes the peak fall by a factor of about 0.9 per half second, whatever the hop size.
    const float decay = std::pow(10.0f, -0.045757502f * SSP_HOP_SIZE / (SSP_SAMPLE_RATE / 2.0f));
    double tailIn[2] = {0, 0}, tailOut[2] = {0, 0}, speechIn[2] = {0, 0}, speechOut[2] = {0, 0};
    float dryMax = 0;
    for (size_t i = 0; i < len; i++)
        dryMax = std::max(dryMax, std::fabs(dry[i]));
    // The stages and the noise tracker are not reset between passes, so the last pass runs with
    // filters trained on the earlier ones.
    for (int loop = 0; loop < loops; loop++) {
        for (size_t start = 0; start + N <= len; start += SSP_HOP_SIZE) {
            for (int i = 0; i < N; i++) {
                frames[(size_t)i] = wet0[start + (size_t)i] + floorNoise(rng);
                frames[(size_t)(N + i)] = wet1[start + (size_t)i] + floorNoise(rng);
            }
            ssp_fft_analyse(&fft, frames.data(), ref.data());
            st.in = fft.spectra;
            st.inPow = fft.powers;
            ssp_noise_presence(tr, st.s, fft.powers.data());
            ssp_noise_track(tr, st.s, fft.powers.data());
            // Decay index from the peak tracker of the two channels' magnitudes.
            for (int k = 3; k < 499; k++) {
                float m = std::sqrt(st.inPow[k]) + std::sqrt(st.inPow[K + k]);
                float& pk = st.s.peakTrack[k];
                // The peak rises at once, falls slowly and is capped at 5 * m. If m drops to 10
                // from a peak of 100, the peak becomes 50 and the index 1 - 10 / 45 = 0.78, its
                // upper limit.
                pk = std::min(std::max(m, decay * pk), 5.0f * m);
                if (m < 0.9f * pk)
                    st.s.decayIndex[k] = std::max(1.0f - m / (0.9f * pk + 1e-7f), 0.1f);
                else
                    st.s.decayIndex[k] = 0.01f;
            }
            // Voice while the frame carries energy; every bin counts as a peak.
            double e = 0;
            for (int k = 21; k < 157; k++)
                e += st.inPow[k];
            // Decides whether the least-squares stage counts the frame as speech.
            st.s.speechProbFast = e > 1e9 ? 0.9f : 0.1f;
            std::fill(st.s.peakFlag.begin(), st.s.peakFlag.end(), 1);
            // The flags above must be set before the stages run. The choice is made from their
            // outputs, so it takes effect only in the next frame.
            st.runNlms();
            st.runRls();
            // The choice between the two results, as the frame routine makes it.
            std::vector<float> chosen(2 * K, 0.0f);
            for (int k = 3; k < 157; k++) {
                for (int c = 0; c < 2; c++) {
                    size_t i = (size_t)c * K + k;
                    chosen[i] = st.rPow[i] < st.nPow[i] ? st.rPow[i] : st.nPow[i];
                }
                float l = st.rPow[k] + 0.01f + st.rPow[K + k];
                float m = st.nPow[k] + 0.01f + st.nPow[K + k];
                // Uses the power of both channels together, so they share one choice. With l =
                // 100, m = 120 gives 2, m = 40 gives 1 and m = 70 gives 0, which leaves both
                // stages free to adapt.
                st.s.dereverbChoice[k] = l < m + 1e-7f ? 2 : (m < 0.5f * l ? 1 : 0);
            }
            // Classify the frame by the dry speech at the hop just analysed (window centre).
            float dryPeak = 0;
            for (int i = N / 2 - 480; i < N / 2 + 480; i++)
                dryPeak = std::max(dryPeak, std::fabs(dry[start + (size_t)i]));
            // The first pass goes to entry 0 and the last to entry 1; those between only train the
            // filters.
            int half = loop == 0 ? 0 : (loop == loops - 1 ? 1 : -1);
            if (half < 0)
                continue;
            double in = bandPower(st.inPow, 21, 157), out = 0;
            for (int c = 0; c < 2; c++)
                for (int k = 21; k < 157; k++)
                    out += chosen[(size_t)c * K + k];
            // A tail frame has dry speech below 1% of its peak while the microphones still carry
            // energy. Frames between 1% and 30% count as neither tail nor speech.
            if (dryPeak < 0.01f * dryMax && in > 1e9) {
                tailIn[half] += in;
                tailOut[half] += out;
            } else if (dryPeak > 0.3f * dryMax) {
                speechIn[half] += in;
                speechOut[half] += out;
            }
        }
    }
    ssp_fft_free(&fft);
    ssp_noise_tracker_free(tr);
    // A ratio of summed powers, so loud frames weigh more than quiet ones.
    double tailFirst = 10 * std::log10(tailOut[0] / tailIn[0]);
    double tailLast = 10 * std::log10(tailOut[1] / tailIn[1]);
    double speechLast = 10 * std::log10(speechOut[1] / speechIn[1]);
    std::printf("reverberant tail: %.1f dB on the first pass, %.1f dB once converged; speech %.1f dB\n",
                tailFirst, tailLast, speechLast);
    // Without tail frames the ratio would be 0 / 0, so the limits below would mean nothing.
    ASSERT_GT(tailIn[1], 0.0);
    EXPECT_LT(tailLast, -3.0);
    // Allows the converged pass to be at most 0.5 dB worse than the first, since the filters
    // already adapt during that one.
    EXPECT_LT(tailLast, tailFirst + 0.5);
    // Speech itself loses much less than its tail.
    EXPECT_GT(speechLast, tailLast + 2.0);
}

} // namespace
