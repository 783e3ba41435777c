/*
 * Subtracts from each bin a weighted sum of older frames of the same bin and adapts the weights
 * from the remaining error. Init derives the bin range and the ring geometry from the configured
 * sizes and clears all state. Process writes the new frame into the ring, filters with the weights
 * as they stand, and only then adapts them. The ring position and the tap list serve all channels
 * but move only when channel 0 is processed, so channel 0 must come first in every frame.
 */
#include "ssp_dereverb.h"

#include <algorithm>
#include <cmath>

int ssp_dereverb_init(SSP_Dereverb* d)
{
    if (d == nullptr || d->checkWord != SSP_CHECK_WORD)
        return 0;
    const int nc = (int16_t)d->predChannels;
    if (d->fftSize <= 0 || d->sampleRate <= 0 || d->outChannels <= 0 || nc <= 0)
        return 0;
    d->lowBin = ssp_low_bin(d->fftSize, d->sampleRate);
    d->highBin = ssp_high_bin(d->fftSize, d->sampleRate);
    d->endBin = std::min((int)d->highBin, ssp_bin_of(3700, d->fftSize, d->sampleRate));
    d->taps = (int16_t)(10 * nc);
    d->delay = (int16_t)(8 * nc);
    // Exactly what the taps reach: 8 frames of delay plus 10 frames of taps. Changing either
    // without this length would make taps wrap onto newer frames.
    d->historyLength = (int16_t)(18 * nc);
    d->historyIndex = 0;
    const size_t ch = (size_t)d->outChannels, e = (size_t)d->endBin;
    const size_t L = (size_t)d->historyLength, T = (size_t)d->taps;
    d->tapList.assign(T, 0);
    d->errorPower.assign(ch * e, 0.0f);
    d->history.assign(ch * e * L, ssp_cfloat{0, 0});
    d->powerHistory.assign(ch * e * L, 0.0f);
    d->weights.assign(ch * e * T, ssp_cfloat{0, 0});
    d->stateVar.assign(ch * e * T, 1.0f);
    d->processVar.assign(ch * e * T, 0.0f);
    d->ready = 1;
    return 1;
}

void ssp_dereverb_free(SSP_Dereverb* d)
{
    if (d == nullptr)
        return;
    d->tapList = {};
    d->errorPower = {};
    d->history = {};
    d->powerHistory = {};
    d->weights = {};
    d->stateVar = {};
    d->processVar = {};
    d->ready = 0;
}

void ssp_dereverb_process(SSP_Dereverb* d, const SSP_SharedState* shared, const ssp_cfloat* const* in,
                          const float* const* inPower, const ssp_cfloat* x, ssp_cfloat* out,
                          float* outPower, const float* xPower, int channel)
{
    if (d == nullptr || !d->ready || channel < 0 || channel >= d->outChannels)
        return;
    const int nc = (int16_t)d->predChannels;
    const int L = d->historyLength;
    const int T = d->taps;
    if (channel == 0) {
        d->historyIndex = (int16_t)((d->historyIndex + nc) % L);
        // Counts back from the last entry of the frame 8 frames ago. With Nc = 2, L = 36 and index
        // 0, j = 0 gives 57 % 36 = 21 and j = 19 gives 38 % 36 = 2.
        for (int j = 0; j < T; j++)
            d->tapList[(size_t)j] = (int16_t)((d->historyIndex + 2 * L + nc - d->delay - j - 1) % L);
    }
    const int lo = std::max(ssp_bin_of(500, d->fftSize, d->sampleRate), (int)d->lowBin);
    const int end = d->endBin;
    const size_t cb = (size_t)channel * (size_t)end;
    for (int k = lo; k < end; k++) {
        const size_t row = (cb + (size_t)k) * (size_t)L;
        // The index is a multiple of Nc and so is L, so a frame never straddles the ring's end.
        for (int h = 0; h < nc; h++) {
            d->history[row + (size_t)(d->historyIndex + h)] = in[h][k];
            d->powerHistory[row + (size_t)(d->historyIndex + h)] = inPower[h][k];
        }
    }
    for (int k = lo; k < end; k++) {
        const size_t row = (cb + (size_t)k) * (size_t)L;
        const size_t trow = (cb + (size_t)k) * (size_t)T;
        const ssp_cfloat* hist = &d->history[row];
        const float* phist = &d->powerHistory[row];
        ssp_cfloat* w = &d->weights[trow];
        float* P = &d->stateVar[trow];
        float* Q = &d->processVar[trow];
        ssp_cfloat y{0.0f, 0.0f};
        for (int j = 0; j < T; j++)
            y = ssp_cadd(y, ssp_cmul(w[j], hist[d->tapList[(size_t)j]]));
        const ssp_cfloat e = ssp_csub(x[k], y);
        const float ep = ssp_cnorm(e);
        out[k] = e;
        outPower[k] = ep;
        const bool adapt = shared->aboveNoise[(size_t)k] == 1 && shared->voiceState != 0 &&
                           (shared->peakFlag[(size_t)k] == 1 || ep < 0.8f * xPower[k]) &&
                           shared->dereverbChoice[(size_t)k] != 2 && shared->holdTracker == 0 &&
                           shared->echoFlag[(size_t)k] == 0 &&
                           (shared->decayIndex[(size_t)k] > 0.09f || ep < 0.3f * xPower[k]);
        if (adapt) {
            float& phi = d->errorPower[cb + (size_t)k];
            phi = 0.9f * phi + 0.1f * ep;
            // Taking the larger of smoothed and current error power shortens the step at once when
            // the error jumps, before the smoothing catches up.
            float D = std::max(phi, ep) + 1e-7f;
            for (int j = 0; j < T; j++)
                D += P[j] * phist[d->tapList[(size_t)j]];
            for (int j = 0; j < T; j++) {
                const ssp_cfloat xj = hist[d->tapList[(size_t)j]];
                const float x2 = phist[d->tapList[(size_t)j]];
                // P[j] * x2 is one of the terms of D, so mu * x2 stays below one and the shrinking
                // of P below cannot turn it negative.
                const float mu = P[j] / D;
                const ssp_cfloat dw = ssp_cscale(ssp_cmul(e, ssp_cconj(xj)), mu);
                w[j] = ssp_cadd(w[j], dw);
                float p = P[j] - mu * x2 * P[j] + Q[j];
                P[j] = std::min(std::max(p, 0.0001f), 0.5f);
                // Read at the next adaptation: a tap whose weight still moves raises its own P and
                // keeps a larger step.
                Q[j] = 0.9f * Q[j] + 0.1f * ssp_cnorm(dw);
            }
        }
        // A reduction below 20 % is undone: the output keeps the input's power.
        if (ep > 0.8f * xPower[k]) {
            // Input power 1 and error power 0.9 give a gain of about 1.05; error power 4 gives
            // 0.5, so a poor prediction cannot raise the level.
            out[k] = ssp_cscale(out[k], std::sqrt(xPower[k] / (ep + 1e-7f)));
            outPower[k] = xPower[k];
        }
    }
    for (int k = d->lowBin; k < lo; k++) {
        out[k] = x[k];
        outPower[k] = xPower[k];
    }
    for (int k = end; k < d->highBin; k++) {
        out[k] = x[k];
        outPower[k] = xPower[k];
    }
}
