// Spectral analysis and synthesis of the speech processor: square-root Hann window, 2048-point
// real transforms (forward unscaled, inverse scaled by 1/N so that it undoes the forward one).
#pragma once

#include "ssp_types.h"

#include <cstdint>
#include <vector>

struct kiss_fftr_state;

struct SSP_FFT {
    int32_t fftSize = 0;     // set by the processor
    int32_t hopSize = 0;
    int32_t numBins = 0;
    int32_t sampleRate = 0;
    int32_t checkWord = 0;
    uint8_t ready = 0;
    kiss_fftr_state* forwardPlan = nullptr;
    std::vector<ssp_cfloat> bins;       // transform output (scratch)
    std::vector<float> frame;           // windowed time frame (scratch)
    kiss_fftr_state* inversePlan = nullptr;
    std::vector<ssp_cfloat> synthBins;  // copy of the spectrum to synthesise
    std::vector<float> synthFrame;      // inverse transform output
    std::vector<float> window;          // w
    std::vector<float> windowSq;        // w^2
    std::vector<float> invWindowSq;     // 1/w^2 where w^2 > 0.1, else 10
    std::vector<ssp_cfloat> spectra;    // channel 0 in 0..K-1, channel 1 in K..2K-1
    std::vector<float> powers;          // |spectra|^2
    std::vector<ssp_cfloat> refSpectrum;
};

// Returns 0 when the check word is wrong (or the sizes cannot be planned), 1 when ready.
int ssp_fft_init(SSP_FFT* f);
void ssp_fft_free(SSP_FFT* f);
// frames: the two microphone frames one after the other (2N floats); ref: N floats.
void ssp_fft_analyse(SSP_FFT* f, const float* frames, const float* ref);
// spectrum: K bins; out: N windowed samples.
void ssp_fft_synthesise(SSP_FFT* f, const ssp_cfloat* spectrum, float* out);
