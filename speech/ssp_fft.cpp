/*
 * Windows time frames and turns them into half spectra with kiss_fftr, and turns a spectrum back
 * into a windowed frame. ssp_fft_init must succeed first: it makes both plans, sizes the vectors
 * and sets ready, without which the analysis and synthesis calls return at once and leave their
 * outputs alone. The window is applied on both sides, so an unchanged spectrum comes back as the
 * input times the squared window. Both directions work through scratch vectors held in the
 * SSP_FFT.
 */
#include "ssp_fft.h"

#include <kiss_fftr.h>

#include <cstring>

// The casts below pass ssp_cfloat arrays straight to the library, so both complex types must have
// the same size.
static_assert(sizeof(kiss_fft_cpx) == sizeof(ssp_cfloat), "complex layouts differ");
static_assert(sizeof(kiss_fft_scalar) == sizeof(float), "the transform must be single precision");

int ssp_fft_init(SSP_FFT* f)
{
    if (f == nullptr || f->checkWord != SSP_CHECK_WORD)
        return 0;
    const int n = f->fftSize;
    const int k = f->numBins;
    // The real transform works on even sizes and yields N/2 + 1 bins.
    if (n < 4 || (n & 1) != 0 || k != n / 2 + 1)
        return 0;
    // Releases the plans of an earlier init, which the next two assignments would otherwise leak.
    ssp_fft_free(f);
    f->forwardPlan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    f->inversePlan = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (f->forwardPlan == nullptr || f->inversePlan == nullptr) {
        ssp_fft_free(f);
        return 0;
    }
    f->bins.assign((size_t)k, ssp_cfloat{0.0f, 0.0f});
    f->frame.assign((size_t)n, 0.0f);
    f->synthBins.assign((size_t)k, ssp_cfloat{0.0f, 0.0f});
    f->synthFrame.assign((size_t)n, 0.0f);
    f->window.assign((size_t)n, 0.0f);
    f->windowSq.assign((size_t)n, 0.0f);
    f->invWindowSq.assign((size_t)n, 0.0f);
    f->spectra.assign((size_t)(2 * k), ssp_cfloat{0.0f, 0.0f});
    f->powers.assign((size_t)(2 * k), 0.0f);
    f->refSpectrum.assign((size_t)k, ssp_cfloat{0.0f, 0.0f});
    // Square root of a symmetric Hann window, in single precision.
    const float twoPi = 6.2831855f;
    const float denom = (float)(n - 1);
    for (int i = 0; i < n; i++) {
        float hann = (1.0f - std::cos(twoPi * (float)i / denom)) * 0.5f;
        if (hann < 0.0f)
            hann = 0.0f;
        float w = std::sqrt(hann);
        f->window[(size_t)i] = w;
        float w2 = w * w;
        f->windowSq[(size_t)i] = w2;
        // Caps the reciprocal where the window fades out: w2 = 0.5 gives 2, and w2 = 0 gives 10,
        // not a division by zero.
        f->invWindowSq[(size_t)i] = w2 > 0.1f ? 1.0f / w2 : 10.0f;
    }
    f->ready = 1;
    return 1;
}

void ssp_fft_free(SSP_FFT* f)
{
    if (f == nullptr)
        return;
    kiss_fftr_free(f->forwardPlan);
    kiss_fftr_free(f->inversePlan);
    f->forwardPlan = nullptr;
    f->inversePlan = nullptr;
    f->bins = {};
    f->frame = {};
    f->synthBins = {};
    f->synthFrame = {};
    f->window = {};
    f->windowSq = {};
    f->invWindowSq = {};
    f->spectra = {};
    f->powers = {};
    f->refSpectrum = {};
    f->ready = 0;
}

static void forward(SSP_FFT* f, const float* in)
{
    const int n = f->fftSize;
    const float* w = f->window.data();
    float* fr = f->frame.data();
    for (int i = 0; i < n; i++)
        fr[i] = in[i] * w[i];
    kiss_fftr(f->forwardPlan, fr, reinterpret_cast<kiss_fft_cpx*>(f->bins.data()));
}

void ssp_fft_analyse(SSP_FFT* f, const float* frames, const float* ref)
{
    if (f == nullptr || f->checkWord != SSP_CHECK_WORD || !f->ready)
        return;
    const int n = f->fftSize;
    const int k = f->numBins;
    // Each spectrum is copied out of bins before the next transform, because forward overwrites
    // that vector.
    for (int c = 0; c < 2; c++) {
        forward(f, frames + (size_t)c * (size_t)n);
        ssp_cfloat* dst = f->spectra.data() + (size_t)c * (size_t)k;
        float* pw = f->powers.data() + (size_t)c * (size_t)k;
        for (int b = 0; b < k; b++) {
            dst[b] = f->bins[(size_t)b];
            pw[b] = ssp_cnorm(dst[b]);
        }
    }
    forward(f, ref);
    std::memcpy(f->refSpectrum.data(), f->bins.data(), sizeof(ssp_cfloat) * (size_t)k);
}

void ssp_fft_synthesise(SSP_FFT* f, const ssp_cfloat* spectrum, float* out)
{
    if (f == nullptr || f->checkWord != SSP_CHECK_WORD || !f->ready)
        return;
    const int n = f->fftSize;
    const int k = f->numBins;
    std::memcpy(f->synthBins.data(), spectrum, sizeof(ssp_cfloat) * (size_t)k);
    // The inverse is unnormalised: scale by 1/N so that it undoes the forward transform.
    kiss_fftri(f->inversePlan, reinterpret_cast<const kiss_fft_cpx*>(f->synthBins.data()),
               f->synthFrame.data());
    // A forward and inverse pair multiplies by N: with N = 2048 a sample of 1 returns as 2048, and
    // this factor restores it.
    const float scale = 1.0f / (float)n;
    const float* w = f->window.data();
    for (int i = 0; i < n; i++)
        out[i] = f->synthFrame[(size_t)i] * scale * w[i];
}
