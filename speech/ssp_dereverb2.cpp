/*
 * Predicts each bin from several groups of delayed taps, keeps the result with the least power,
 * and learns the predictors by solving normal equations. Process handles all channels of a frame
 * in one call: it stores the frame in a ring, then for each bin filters, updates the weighted
 * correlations of the tap groups, and for a few bins inverts them into new filters. Those filters
 * first act in the next frame, because the bin has already been filtered. Until a bin's first
 * refresh its filters are zero and it passes through.
 */
#include "ssp_dereverb2.h"

#include <algorithm>
#include <cmath>

int ssp_dereverb2_init(SSP_Dereverb2* d)
{
    if (d == nullptr || d->checkWord != SSP_CHECK_WORD)
        return 0;
    const int nc = (int16_t)d->predChannels;
    if (d->fftSize <= 0 || d->sampleRate <= 0.0f || d->outChannels <= 0 || d->outChannels > 2 || nc <= 0 ||
        nc > 2 || d->groupCount <= 0 || d->groupStep <= 0)
        return 0;
    const int n = d->fftSize;
    const int fs = (int)d->sampleRate;
    d->lowBin = ssp_low_bin(n, fs);
    d->highBin = ssp_high_bin(n, fs);
    d->startBin = std::max((int)(50.0f * (float)n / d->sampleRate), (int)d->lowBin);
    d->endBin = std::min((int)d->highBin, (int)(3700.0f * (float)n / d->sampleRate));
    d->speechFrames = 0;
    d->delay = (int16_t)(3 * nc);
    d->order = (int16_t)(2 * nc);
    // The oldest tap lies S (G - 1) + 4 frames back, plus one frame for the current input. With S
    // = 2, G = 4 and Nc = 2 this is 22 entries, 11 frames.
    d->historyLength = (int16_t)(nc * (d->groupStep * (d->groupCount - 1) + 5));
    d->historyIndex = 0;
    // The refresh needs the inverse of order M; refuse a configuration without one.
    d->kernel = ssp_cinv_for_order(d->order);
    if (d->kernel == nullptr || d->endBin <= d->startBin)
        return 0;
    const size_t G = (size_t)d->groupCount, M = (size_t)d->order, e = (size_t)d->endBin;
    const size_t ch = (size_t)d->outChannels;
    d->history.assign(e * (size_t)d->historyLength, ssp_cfloat{0, 0});
    d->tapLists.assign(G * M, 0);
    d->covariance.assign(G * e * M * M, ssp_cfloat{0, 0});
    d->inverse.assign(G * e * M * M, ssp_cfloat{1, 0});
    d->crossCorr.assign(G * ch * e * M, ssp_cfloat{1, 0});
    d->filters.assign(G * ch * e * M, ssp_cfloat{0, 0});
    d->toggle.assign(e, 0);
    // Neighbouring bins start in opposite phase, so the slow updates that depend on the toggle are
    // spread evenly over two frames.
    for (size_t k = 0; k < e; k++)
        d->toggle[k] = (int16_t)(k % 2 == 0 ? 1 : 0);
    d->updateCount.assign(e, 0);
    d->ready = 1;
    return 1;
}

void ssp_dereverb2_free(SSP_Dereverb2* d)
{
    if (d == nullptr)
        return;
    d->history = {};
    d->tapLists = {};
    d->covariance = {};
    d->inverse = {};
    d->crossCorr = {};
    d->filters = {};
    d->toggle = {};
    d->updateCount = {};
    d->ready = 0;
}

void ssp_dereverb2_process(SSP_Dereverb2* d, SSP_SharedState* shared, const ssp_cfloat* const* in,
                           const float* const* inPower, ssp_cfloat* const* out, ssp_cfloat* const* pred,
                           float* const* outPower)
{
    if (d == nullptr || !d->ready)
        return;
    const int nc = (int16_t)d->predChannels;
    const int L = d->historyLength;
    const int G = d->groupCount, S = d->groupStep;
    const int M = d->order;
    const int C = d->outChannels;
    const size_t e = (size_t)d->endBin;

    d->historyIndex = (int16_t)((d->historyIndex + nc) % L);
    for (int k = d->startBin; k < d->endBin; k++)
        for (int c = 0; c < nc; c++)
            d->history[(size_t)k * (size_t)L + (size_t)(d->historyIndex + c)] = in[c][k];
    // With Nc = 2, S = 2, G = 4 and index 0, group 0 gets entries 17 to 14 (3 and 4 frames back)
    // and group 3 entries 5 to 2 (9 and 10 frames back).
    for (int g = 0; g < G; g++)
        for (int m = 0; m < M; m++)
            d->tapLists[(size_t)(g * M + m)] =
                (int16_t)((d->historyIndex + 2 * L + nc - d->delay - S * g * nc - m - 1) % L);

    if (shared->speechProbFast > 0.6f && d->speechFrames < 500)
        d->speechFrames++;
    // 104 fails the test budget <= 3 further down, so no filter is refreshed before 100 speech
    // frames are counted. Afterwards at most four bins are refreshed per frame.
    int budget = d->speechFrames < 100 ? 104 : 0;
    int updated = 0;

    auto R = [&](int g, int k) { return &d->covariance[((size_t)g * e + (size_t)k) * (size_t)(M * M)]; };
    auto Yinv = [&](int g, int k) { return &d->inverse[((size_t)g * e + (size_t)k) * (size_t)(M * M)]; };
    auto rvec = [&](int g, int c, int k) {
        return &d->crossCorr[(((size_t)g * (size_t)C + (size_t)c) * e + (size_t)k) * (size_t)M];
    };
    auto F = [&](int g, int c, int k) {
        return &d->filters[(((size_t)g * (size_t)C + (size_t)c) * e + (size_t)k) * (size_t)M];
    };

    ssp_cfloat x[30];
    for (int k = d->startBin; k < d->endBin; k++) {
        const ssp_cfloat* hist = &d->history[(size_t)k * (size_t)L];
        d->toggle[(size_t)k] = (int16_t)(1 - d->toggle[(size_t)k]);

        // Filtering: the candidate leaving the least power wins, per channel.
        int best = 0;
        // The unfiltered input is the first contender, so a predictor is used only if it strictly
        // lowers the power. Channels choose independently, but channel 0 alone sets best, which
        // stays 0 when no group wins there.
        for (int c = 0; c < C; c++) {
            out[c][k] = in[c][k];
            outPower[c][k] = inPower[c][k];
            pred[c][k] = ssp_cfloat{0, 0};
            for (int g = 0; g < G; g++) {
                const int16_t* taps = &d->tapLists[(size_t)(g * M)];
                const ssp_cfloat* f = F(g, c, k);
                ssp_cfloat y{0, 0};
                for (int m = 0; m < M; m++)
                    y = ssp_cadd(y, ssp_cmul(f[m], hist[taps[m]]));
                const ssp_cfloat err = ssp_csub(in[c][k], y);
                const float p = ssp_cnorm(err);
                if (p < outPower[c][k]) {
                    out[c][k] = err;
                    outPower[c][k] = p;
                    pred[c][k] = y;
                    if (c == 0)
                        best = g;
                }
            }
        }
        float sumIn = 0.0f, sumOut = 0.0f;
        for (int c = 0; c < C; c++) {
            sumIn += inPower[c][k];
            sumOut += outPower[c][k];
        }

        // Statistics update.
        if (shared->aboveNoise[(size_t)k] == 1 && updated < 100 && shared->voiceState != 0 &&
            (shared->dereverbChoice[(size_t)k] == 0 || shared->dereverbChoice[(size_t)k] == 2) &&
            (shared->peakFlag[(size_t)k] == 1 || sumOut < 0.5f * sumIn) && shared->holdTracker == 0 &&
            shared->echoFlag[(size_t)k] == 0 && shared->decayIndex[(size_t)k] > 0.09f) {
            updated++;
            d->updateCount[(size_t)k]++;
            // Dividing by the residual power gives frames with a large unexplained part less
            // weight in the statistics.
            const float nu = std::max(shared->binNoise[(size_t)k], sumOut);
            for (int g = 0; g < G; g++) {
                float lambda, w;
                // In both cases w is (1 - lambda) / nu. The winning group forgets over roughly 20
                // updates, the others over roughly 500, and those are updated only on frames where
                // the bin's toggle is 0.
                if (g == best) {
                    lambda = 0.95f;
                    w = 0.050000012f / nu;
                } else if (d->toggle[(size_t)k] == 0) {
                    lambda = 0.998f;
                    w = 0.0019999743f / nu;
                } else {
                    continue;
                }
                const int16_t* taps = &d->tapLists[(size_t)(g * M)];
                for (int m = 0; m < M; m++)
                    x[m] = hist[taps[m]];
                ssp_cfloat* r = R(g, k);
                // Only the lower triangle is computed and the upper one is its conjugate, so the
                // matrix stays Hermitian, which the refresh relies on. The 1e-7 keeps the diagonal
                // above zero even when a tap carries no signal.
                for (int m = 0; m < M; m++) {
                    ssp_cfloat& dm = r[m + M * m];
                    dm.re = lambda * dm.re + w * (ssp_cnorm(x[m]) + 1e-7f);
                    dm.im = lambda * dm.im;
                    for (int l = m + 1; l < M; l++) {
                        ssp_cfloat& lm = r[l + M * m];
                        lm = ssp_cadd(ssp_cscale(lm, lambda), ssp_cscale(ssp_cmul(x[m], ssp_cconj(x[l])), w));
                        r[m + M * l] = ssp_cconj(lm);
                    }
                }
                for (int c = 0; c < C; c++) {
                    ssp_cfloat* rv = rvec(g, c, k);
                    const ssp_cfloat dc = ssp_cconj(in[c][k]);
                    for (int m = 0; m < M; m++)
                        rv[m] = ssp_cadd(ssp_cscale(rv[m], lambda), ssp_cscale(ssp_cmul(x[m], dc), w));
                }
            }
        }

        // Refresh of the filters from the inverted statistics, a few bins per frame.
        if (budget <= 3 && d->updateCount[(size_t)k] > 14 && shared->holdTracker == 0) {
            // Leaving the loop body here loses nothing, since the level restoration below also
            // requires a clear echoFlag. The update count is kept, so the bin remains due.
            if (shared->echoFlag[(size_t)k] != 0)
                continue;
            d->updateCount[(size_t)k] = 0;
            budget++;
            for (int g = 0; g < G; g++) {
                ssp_cfloat* y = Yinv(g, k);
                // With Nc = 2 the order is 4 and the kernel works in the process-wide work area,
                // so two instances must not be processed at the same time.
                d->kernel(R(g, k), y);
                for (int c = 0; c < C; c++) {
                    const ssp_cfloat* rv = rvec(g, c, k);
                    ssp_cfloat* f = F(g, c, k);
                    // Solves for f = inverse * conj(rv). As the inverse is Hermitian, column l can
                    // be read instead of row l, with one conjugation of the finished sum.
                    for (int l = 0; l < M; l++) {
                        ssp_cfloat s{0, 0};
                        for (int m = 0; m < M; m++)
                            s = ssp_cadd(s, ssp_cmul(y[m + M * l], rv[m]));
                        f[l] = ssp_cconj(s);
                    }
                }
            }
        }

        // A reduction below 20 % is undone.
        if (sumOut > 0.8f * sumIn && shared->echoFlag[(size_t)k] == 0 && shared->echoPresence[(size_t)k] < 0.4f) {
            // The decision uses the power summed over the channels, but each channel returns to
            // its own input power. Input 2 and output 1.7 exceed the limit of 1.6, so both are
            // scaled; pred is left as it was.
            for (int c = 0; c < C; c++) {
                out[c][k] = ssp_cscale(out[c][k], std::sqrt(inPower[c][k] / (outPower[c][k] + 1e-7f)));
                outPower[c][k] = inPower[c][k];
            }
        }
    }
    for (int c = 0; c < C; c++) {
        for (int k = d->endBin; k < d->highBin; k++) {
            out[c][k] = in[c][k];
            outPower[c][k] = inPower[c][k];
        }
        for (int k = d->lowBin; k < d->startBin; k++) {
            out[c][k] = in[c][k];
            outPower[c][k] = inPower[c][k];
        }
    }
}
