// The noise-suppression library stand-in: a voice probability from 320 samples at 16 kHz.
#include "../speech/speech_signals.h"
#include "krv_ssp_ns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The 16 kHz blocks the camera hands over: every third 48 kHz sample, doubled with 16-bit wrap.
std::vector<int16_t> decimate(const std::vector<float>& x48)
{
    // Samples are skipped without a low-pass filter, so content above 8 kHz folds down into the
    // result.
    std::vector<int16_t> out;
    for (size_t i = 0; i < x48.size(); i += 3) {
        // Rounding is done after clamping to the 16-bit range, so a loud sample saturates here;
        // only the doubling below may wrap, for example 20000 to 40000, which reads as -25536.
        int16_t v = (int16_t)std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, x48[i])));
        out.push_back((int16_t)(uint16_t)((uint32_t)(uint16_t)v * 2u));
    }
    return out;
}

// Feeds whole blocks of 320 samples through one handle, so what the detector has learnt carries
// over from block to block and from one call to the next. A tail shorter than a block is dropped.
// The probability starts at -1, so a call that returns 0 without setting it fails the range check.
std::vector<float> run(void* h, const std::vector<int16_t>& x)
{
    std::vector<float> probs;
    int16_t out[320];
    for (size_t s = 0; s + 320 <= x.size(); s += 320) {
        float p = -1.0f;
        EXPECT_EQ(krv_ssp_ns_process(x.data() + s, out, &p, 320, h), 0);
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
        probs.push_back(p);
    }
    return probs;
}

TEST(SspNsStandIn, RefusesBadArguments)
{
    void* h = krv_ssp_ns_init_api();
    ASSERT_NE(h, nullptr);
    int16_t in[320] = {}, out[320];
    float p = 0.5f;
    EXPECT_EQ(krv_ssp_ns_process(in, out, &p, 0, h), -1);
    EXPECT_EQ(krv_ssp_ns_process(in, out, nullptr, 320, h), -1);
    EXPECT_EQ(krv_ssp_ns_process(in, out, &p, 320, nullptr), -1);
    // Refused calls must leave the caller's probability as it was.
    EXPECT_EQ(p, 0.5f);
    krv_ssp_ns_release(h);
}

TEST(SspNsStandIn, SilenceAndWhiteNoiseStayBelowTheThreshold)
{
    void* h = krv_ssp_ns_init_api();
    std::vector<int16_t> silence(16000 * 2, 0);
    for (float p : run(h, silence))
        ASSERT_LT(p, 0.4f);
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 2000.0f);
    std::vector<float> noise(48000 * 6);
    for (auto& v : noise)
        v = g(rng);
    std::vector<float> probs = run(h, decimate(noise));
    int high = 0;
    // Six seconds make 300 blocks; the first 100 are skipped, and at most 300 / 50 = 6 of the
    // other 200 may be high.
    for (size_t i = probs.size() / 3; i < probs.size(); i++) // after the floor has learnt the noise
        high += probs[i] >= 0.4f;
    EXPECT_LE(high, (int)probs.size() / 50);
    krv_ssp_ns_release(h);
}

TEST(SspNsStandIn, SpeechGoesAboveTheThresholdAndItsPausesBelow)
{
    std::vector<float> dry;
    if (!speech_test::make_speech(dry, nullptr, nullptr))
        GTEST_SKIP() << "espeak-ng and sox are needed for the speech signal";
    // A little room noise under the speech.
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 30.0f);
    std::vector<float> x(48000, 0.0f);
    x.insert(x.end(), dry.begin(), dry.end());
    for (auto& v : x)
        v += g(rng);
    void* h = krv_ssp_ns_init_api();
    std::vector<float> probs = run(h, decimate(x));
    // Per 20 ms block: loud speech, and the quiet between sentences.
    double loudest = 0.0;
    std::vector<double> level;
    for (size_t b = 0; b < probs.size(); b++) {
        // 960 samples at 48 kHz last as long as 320 at 16 kHz, so level[b] is the mean power of
        // the block that gave probs[b].
        double e = 0.0;
        for (size_t i = b * 960; i < (b + 1) * 960 && i < x.size(); i++)
            e += (double)x[i] * x[i];
        level.push_back(e / 960.0);
        loudest = std::max(loudest, e / 960.0);
    }
    int loud = 0, loudHigh = 0, quiet = 0, quietLow = 0;
    // The margin of ten blocks at both ends keeps b - 10 and b + 10 inside `level`. A pause needs
    // all 21 blocks around b (420 ms) at least 40 dB below the loudest; blocks neither loud nor in
    // a pause are not counted.
    for (size_t b = 10; b + 10 < probs.size(); b++) {
        bool pause = true;
        for (size_t j = b - 10; j <= b + 10; j++)
            pause = pause && level[j] < loudest * 1e-4;
        if (level[b] > loudest * 0.05) {
            loud++;
            loudHigh += probs[b] > 0.4f;
        } else if (pause) {
            quiet++;
            quietLow += probs[b] < 0.4f;
        }
    }
    // Without enough blocks of both kinds the 90 percent checks below could pass on almost
    // nothing.
    ASSERT_GT(loud, 50);
    ASSERT_GT(quiet, 20);
    EXPECT_GE(loudHigh, loud * 9 / 10) << loudHigh << " of " << loud;
    EXPECT_GE(quietLow, quiet * 9 / 10) << quietLow << " of " << quiet;
    krv_ssp_ns_release(h);
}

} // namespace
