// Sizes, numeric conventions and complex helpers shared by every stage of the speech processor.
#pragma once

#include <cmath>
#include <cstdint>

// Every stage record carries this word; a stage's init refuses a record without it.
constexpr int32_t SSP_CHECK_WORD = 8359;

// The sizes the processor is created with.
constexpr int SSP_FFT_SIZE = 2048;
constexpr int SSP_NUM_BINS = SSP_FFT_SIZE / 2 + 1;
constexpr int SSP_HOP_SIZE = 480;
constexpr int SSP_SAMPLE_RATE = 48000;

// One complex value: real part then imaginary part, single precision.
struct ssp_cfloat {
    float re;
    float im;
};

inline ssp_cfloat ssp_cmul(ssp_cfloat a, ssp_cfloat b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline ssp_cfloat ssp_cadd(ssp_cfloat a, ssp_cfloat b) { return {a.re + b.re, a.im + b.im}; }
inline ssp_cfloat ssp_csub(ssp_cfloat a, ssp_cfloat b) { return {a.re - b.re, a.im - b.im}; }
inline ssp_cfloat ssp_cconj(ssp_cfloat a) { return {a.re, -a.im}; }
inline ssp_cfloat ssp_cscale(ssp_cfloat a, float s) { return {a.re * s, a.im * s}; }
inline float ssp_cnorm(ssp_cfloat a) { return a.re * a.re + a.im * a.im; }
inline float ssp_cmag(ssp_cfloat a) { return std::sqrt(a.re * a.re + a.im * a.im); }
// Zero when both parts compare equal to 0 (a NaN part is not zero).
inline bool ssp_cis_zero(ssp_cfloat a) { return a.re == 0.0f && a.im == 0.0f; }

// Bin of a frequency, integer arithmetic truncated.
inline int ssp_bin_of(int hz, int fftSize, int sampleRate)
{
    return (int)((int64_t)fftSize * hz / sampleRate);
}
// Lowest processed bin: max(1, bin of 80 Hz).
inline int ssp_low_bin(int fftSize, int sampleRate)
{
    int b = ssp_bin_of(80, fftSize, sampleRate);
    return b > 1 ? b : 1;
}
// End (exclusive) of the processed bins: bin of min(fs/2, 11700 Hz).
inline int ssp_high_bin(int fftSize, int sampleRate)
{
    int top = sampleRate / 2 < 11700 ? sampleRate / 2 : 11700;
    return ssp_bin_of(top, fftSize, sampleRate);
}
