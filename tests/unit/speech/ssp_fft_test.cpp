/*
 * Checks the windowed transform of two microphone channels and a reference against results known
 * in closed form. Each test owns an Fft record, calls ssp_fft_init and requires 1 before going on.
 * Analysis then fills spectra, powers and refSpectrum from time frames, and synthesis turns one
 * spectrum back into a frame. Both channels share flat arrays: channel 0 takes the first
 * SSP_NUM_BINS entries of spectra and powers, channel 1 the next SSP_NUM_BINS.
 */
#include "ssp_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Fills in the fields but leaves ssp_fft_init to the test, so a test can change one first. The
// destructor also frees a record whose init was refused.
struct Fft {
    SSP_FFT f;
    Fft()
    {
        f.fftSize = SSP_FFT_SIZE;
        f.hopSize = SSP_HOP_SIZE;
        f.numBins = SSP_NUM_BINS;
        f.sampleRate = SSP_SAMPLE_RATE;
        f.checkWord = SSP_CHECK_WORD;
    }
    ~Fft() { ssp_fft_free(&f); }
};

TEST(SspFft, InitNeedsTheCheckWord)
{
    Fft a;
    // The other four fields stay as the constructor set them, so a refusal can only come from this
    // word.
    a.f.checkWord = 8358;
    EXPECT_EQ(ssp_fft_init(&a.f), 0);
    EXPECT_EQ(a.f.ready, 0);
    EXPECT_EQ(a.f.forwardPlan, nullptr);
    // Analysis of a record that is not ready does nothing.
    std::vector<float> frames(2 * SSP_FFT_SIZE, 1.0f), ref(SSP_FFT_SIZE, 1.0f);
    ssp_fft_analyse(&a.f, frames.data(), ref.data());
    EXPECT_TRUE(a.f.spectra.empty());

    Fft b;
    ASSERT_EQ(ssp_fft_init(&b.f), 1);
    EXPECT_EQ(b.f.ready, 1);
    EXPECT_EQ(b.f.spectra.size(), 2u * SSP_NUM_BINS);
    EXPECT_EQ(b.f.refSpectrum.size(), (size_t)SSP_NUM_BINS);
}

TEST(SspFft, WindowTables)
{
    Fft a;
    ASSERT_EQ(ssp_fft_init(&a.f), 1);
    const int n = SSP_FFT_SIZE;
    EXPECT_EQ(a.f.window[0], 0.0f);
    // Both end samples are exactly zero, so the window is symmetric about n/2 - 0.5 and the sample
    // at n/2 is only close to 1.
    EXPECT_EQ(a.f.window[n - 1], 0.0f);
    EXPECT_NEAR(a.f.window[n / 2], 1.0f, 1e-5);
    for (int i = 0; i < n / 2; i++)
        EXPECT_NEAR(a.f.window[i], a.f.window[n - 1 - i], 1e-5) << i;  // single-precision cosine
    // 10 near both ends where w^2 <= 0.1, 1/w^2 elsewhere, 1 at the centre.
    EXPECT_EQ(a.f.invWindowSq[0], 10.0f);
    EXPECT_EQ(a.f.invWindowSq[n - 1], 10.0f);
    EXPECT_NEAR(a.f.invWindowSq[n / 2], 1.0f, 1e-5);
    for (int i = 0; i < n; i++) {
        float w2 = a.f.windowSq[i];
        EXPECT_FLOAT_EQ(w2, a.f.window[i] * a.f.window[i]);
        // For example w = 0.5 gives w2 = 0.25 and an inverse of 4, while w = 0.3 gives 0.09 and
        // takes the fixed 10.
        if (w2 > 0.1f)
            EXPECT_FLOAT_EQ(a.f.invWindowSq[i], 1.0f / w2) << i;
        else
            EXPECT_EQ(a.f.invWindowSq[i], 10.0f) << i;
    }
}

TEST(SspFft, ZeroFrameGivesZeroSpectra)
{
    Fft a;
    ASSERT_EQ(ssp_fft_init(&a.f), 1);
    std::vector<float> frames(2 * SSP_FFT_SIZE, 0.0f), ref(SSP_FFT_SIZE, 0.0f);
    ssp_fft_analyse(&a.f, frames.data(), ref.data());
    for (int k = 0; k < 2 * SSP_NUM_BINS; k++) {
        EXPECT_EQ(a.f.spectra[k].re, 0.0f);
        EXPECT_EQ(a.f.spectra[k].im, 0.0f);
        EXPECT_EQ(a.f.powers[k], 0.0f);
    }
    for (auto c : a.f.refSpectrum)
        EXPECT_TRUE(c.re == 0.0f && c.im == 0.0f);
    std::vector<ssp_cfloat> zero(SSP_NUM_BINS, ssp_cfloat{0, 0});
    // Prefilled with 5 so that a sample the synthesis failed to write would show up.
    std::vector<float> out(SSP_FFT_SIZE, 5.0f);
    ssp_fft_synthesise(&a.f, zero.data(), out.data());
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(SspFft, ToneLandsInItsBinWithTheStandardSign)
{
    Fft a;
    ASSERT_EQ(ssp_fft_init(&a.f), 1);
    const int n = SSP_FFT_SIZE;
    // A cosine exactly on bin 100 in channel 0, a sine in channel 1, a cosine on bin 40 as reference.
    std::vector<float> frames(2 * n), ref(n);
    for (int i = 0; i < n; i++) {
        double ph = 2.0 * M_PI * 100.0 * i / n;
        frames[i] = (float)(1000.0 * std::cos(ph));
        frames[n + i] = (float)(1000.0 * std::sin(ph));
        ref[i] = (float)(1000.0 * std::cos(2.0 * M_PI * 40.0 * i / n));
    }
    ssp_fft_analyse(&a.f, frames.data(), ref.data());
    const int K = SSP_NUM_BINS;
    int peak0 = 0, peak1 = 0, peakR = 0;
    for (int k = 0; k < K; k++) {
        if (a.f.powers[k] > a.f.powers[peak0])
            peak0 = k;
        // peak1 is relative to the start of channel 1, hence the K added on both sides.
        if (a.f.powers[K + k] > a.f.powers[K + peak1])
            peak1 = k;
        if (ssp_cnorm(a.f.refSpectrum[k]) > ssp_cnorm(a.f.refSpectrum[peakR]))
            peakR = k;
    }
    EXPECT_EQ(peak0, 100);
    EXPECT_EQ(peak1, 100);
    EXPECT_EQ(peakR, 40);
    // Unscaled: a windowed cosine of amplitude A gives A/2 * sum(w), about 0.32 * A * N.
    ssp_cfloat c = a.f.spectra[100];
    ssp_cfloat s = a.f.spectra[K + 100];
    // The bound is 125 * n, well under the 320 * n of the formula above, so this checks sign and
    // rough size, not the exact gain.
    EXPECT_GT(c.re, 1000.0f * n / 4.0f * 0.5f);
    EXPECT_NEAR(c.im / c.re, 0.0f, 1e-3);
    // sin = (e^{jx} - e^{-jx}) / 2j: with e^{-j2πkn/N} the bin of a sine is negative imaginary.
    EXPECT_LT(s.im, -1000.0f * n / 4.0f * 0.5f);
    EXPECT_NEAR(s.re / s.im, 0.0f, 1e-3);
    EXPECT_NEAR(a.f.powers[100], ssp_cnorm(c), 1e-3 * ssp_cnorm(c));
}

TEST(SspFft, SynthesisOfAnalysisReturnsTheFrameTimesWindowSquared)
{
    Fft a;
    ASSERT_EQ(ssp_fft_init(&a.f), 1);
    const int n = SSP_FFT_SIZE;
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 3000.0f);
    std::vector<float> frames(2 * n), ref(n, 0.0f), out(n);
    float peak = 0.0f;
    for (int i = 0; i < 2 * n; i++) {
        frames[i] = g(rng);
        if (i < n)
            peak = std::max(peak, std::fabs(frames[i]));
    }
    for (int c = 0; c < 2; c++) {
        // Analysis applies the window once and synthesis once more, which leaves windowSq as the
        // only gain. Analysing anew for each channel keeps the second check independent of what
        // synthesis does to the spectra.
        ssp_fft_analyse(&a.f, frames.data(), ref.data());
        ssp_fft_synthesise(&a.f, a.f.spectra.data() + c * SSP_NUM_BINS, out.data());
        float pk = 0.0f;
        for (int i = 0; i < n; i++)
            pk = std::max(pk, std::fabs(frames[c * n + i]));
        // The tolerance follows the channel's own peak: a peak of 10000 allows an error of 0.1.
        for (int i = 0; i < n; i++)
            ASSERT_NEAR(out[i], frames[c * n + i] * a.f.windowSq[i], 1e-5f * pk) << c << " " << i;
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[n - 1], 0.0f);
    }
    (void)peak;
}

} // namespace
