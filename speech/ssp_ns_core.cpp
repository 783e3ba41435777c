/*
 * Turns the magnitudes of a fixed set of bands into one suppression gain per band, frame by frame.
 * NsBank_ProcessCore_freq tracks a low quantile of each band's log magnitude, derives a speech
 * probability from the excess over it, updates the noise estimate where speech is unlikely, and
 * computes a Wiener-type gain. The state carries the previous frame's magnitudes, noise and gains,
 * so frames must come in order, after NsBank_Create and NsBank_Init.
 */
#include "ssp_ns_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

// A broken caller contract is not a run-time condition: stop with the failed condition.
#define NS_CORE_CHECK(cond)                                                                         \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            fprintf(stderr, "noise_suppression_bank:%d: Assertion `%s' failed.\n", __LINE__, #cond); \
            abort();                                                                                \
        }                                                                                           \
    } while (0)

// Apart from initFlag the memory is uninitialised. The 0 makes processing abort until NsBank_Init
// has run. The caller releases the state with NsBank_Free.
NoiseSuppressionC_BANK* NsBank_Create(void)
{
    auto* s = static_cast<NoiseSuppressionC_BANK*>(malloc(sizeof(NoiseSuppressionC_BANK)));
    if (!s)
        return nullptr;
    s->initFlag = 0;
    return s;
}

int NsBank_Init(NoiseSuppressionC_BANK* self)
{
    if (!self)
        return -1;
    self->bandCount = NS_CORE_BANDS;
    self->invBandCount = 1.0f / NS_CORE_BANDS;
    self->aggrMode = 0;
    for (int i = 0; i < NS_CORE_ESTIMATORS * NS_CORE_BANDS; i++) {
        self->quantileDensity[i] = 0.3f;
        self->logQuantile[i] = 8.0f;
    }
    // Staggered starting counts make the estimators finish their cycles at different times, so the
    // published quantile is refreshed more than once per cycle.
    for (int s = 0; s < NS_CORE_ESTIMATORS; s++)
        self->quantileCounter[s] = NS_CORE_STARTUP * (s + 1) / NS_CORE_ESTIMATORS;
    self->startupUpdates = 0;
    for (int k = 0; k < NS_CORE_BANDS; k++) {
        self->noiseQuantile[k] = 0.0f;
        self->prevGain[k] = 1.0f;
        self->noiseEstimate[k] = 0.0f;
        self->prevNoise[k] = 0.0f;
        self->prevMagnAnalysis[k] = 0.0f;
        self->prevMagnProcess[k] = 0.0f;
        self->smoothedLogLrt[k] = 0.5f;
        self->bandSpeechProb[k] = 0.0f;
    }
    // Entries 0, 1 and 3 are thresholds, entry 2 is the sign of the flatness test, and 4 to 6 are
    // weights. With weights 1, 0, 0 the likelihood ratio alone drives the speech prior.
    const float prior[7] = {0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 7; i++)
        self->priorModel[i] = prior[i];
    self->priorSpeechProb = 0.5f;
    self->spectralFlatness = 0.5f;
    self->meanLogLrt = 0.5f;
    self->templateDifference = 0.5f;
    NsBank_set_policy(self, 0);
    self->initFlag = 1;
    return 0;
}

// A null state or a mode outside 0 to 3 returns -1 and changes nothing.
int NsBank_set_policy(NoiseSuppressionC_BANK* self, int mode)
{
    static const float overdrive[4] = {1.0f, 1.0f, 1.1f, 1.25f};
    static const int32_t gainMap[4] = {0, 1, 1, 1};
    if (!self || mode < 0 || mode > 3)
        return -1;
    self->policyOverdrive = overdrive[mode];
    self->policyGainMap = gainMap[mode];
    self->aggrMode = mode;
    return 0;
}

void NsBank_Free(NoiseSuppressionC_BANK* self)
{
    free(self);
}

namespace
{

// Each estimator steps up by 0.25 and down by 0.75 parts, which balances where a quarter of the
// values lie below: the 25 percent quantile. Steps shrink as the count grows; with c = 9 and
// density 0.3 they are 1.0 up and 3.0 down.
void estimate_quantiles(NoiseSuppressionC_BANK* self, const float* lmagn, int bands)
{
    for (int s = 0; s < NS_CORE_ESTIMATORS; s++) {
        const int c = self->quantileCounter[s];
        const float inv = 1.0f / (float)(c + 1);
        float* density = self->quantileDensity + s * NS_CORE_BANDS;
        float* lq = self->logQuantile + s * NS_CORE_BANDS;
        for (int k = 0; k < bands; k++) {
            float delta = density[k] > 1.0f ? 40.0f / density[k] : 40.0f;
            if (lmagn[k] > lq[k])
                lq[k] += 0.25f * delta * inv;
            else
                lq[k] -= 0.75f * delta * inv;
            // A value within 0.01 of the quantile falls in a window 0.02 wide, so it adds 1 / 0.02
            // = 50 to the running density.
            if (std::fabs(lmagn[k] - lq[k]) < 0.01f)
                density[k] = ((float)c * density[k] + 50.0f) * inv;
        }
        int next = c;
        if (next >= NS_CORE_STARTUP) {
            next = 0;
            if (self->startupUpdates >= NS_CORE_STARTUP)
                for (int k = 0; k < bands; k++)
                    self->noiseQuantile[k] = std::exp(lq[k]);
        }
        self->quantileCounter[s] = next + 1;
    }
    // Until the start-up count is reached no finished cycle is published, so the third estimator
    // supplies the quantile on each frame.
    if (self->startupUpdates < NS_CORE_STARTUP) {
        const float* lq = self->logQuantile + 2 * NS_CORE_BANDS;
        for (int k = 0; k < bands; k++)
            self->noiseQuantile[k] = std::exp(lq[k]);
    }
}

// Must run before update_noise, which overwrites prevMagnAnalysis and needs the probabilities set
// here.
void speech_probability(NoiseSuppressionC_BANK* self, const float* magn, const float* q, int bands)
{
    float sum = 0.0f;
    for (int k = 0; k < bands; k++) {
        float prev = self->prevMagnAnalysis[k] * self->prevGain[k] / (self->prevNoise[k] + 1e-7f);
        float post = magn[k] > q[k] ? (magn[k] - q[k]) / (q[k] + 1e-7f) : 0.0f;
        float prior = 0.85f * prev + 0.15f * post;
        float x = 2.0f * prior;
        float lrt = (post + 1.0f) * x / (x + 1.0f + 1e-7f) - std::log(1.0f + x);
        self->smoothedLogLrt[k] += 0.5f * (lrt - self->smoothedLogLrt[k]);
        sum += self->smoothedLogLrt[k];
    }
    const float m = self->invBandCount * sum;
    self->meanLogLrt = m;
    const float* pm = self->priorModel;
    // Each indicator maps a feature to 0..1 with 0.5 at its threshold, and the doubled slope on
    // one side makes it fall off faster there.
    float w0 = m < pm[0] ? 8.0f : 4.0f;
    float ind0 = 0.5f * (std::tanh(w0 * (m - pm[0])) + 1.0f);
    const float f = self->spectralFlatness;
    const int sgn = (int)pm[2];
    float w1 = ((sgn == 1 && f > pm[1]) || (sgn == -1 && f < pm[1])) ? 8.0f : 4.0f;
    float ind1 = 0.5f * (std::tanh((float)sgn * w1 * (pm[1] - f)) + 1.0f);
    const float d = self->templateDifference;
    float w2 = d < pm[3] ? 8.0f : 4.0f;
    float ind2 = 0.5f * (std::tanh(w2 * (d - pm[3])) + 1.0f);
    float p = self->priorSpeechProb;
    // Moves the prior a tenth of the way to the weighted indicators: 0.5 with ind0 = 1 becomes
    // 0.55.
    p += 0.1f * (pm[4] * ind0 + pm[5] * ind1 + pm[6] * ind2 - p);
    float ratio;
    if (p > 1.0f) {
        p = 1.0f;
        ratio = 0.0f;
    } else if (p < 0.01f) {
        p = 0.01f;
        ratio = 98.999016f;
    } else {
        ratio = (1.0f - p) / (p + 1e-7f);
    }
    self->priorSpeechProb = p;
    for (int k = 0; k < bands; k++)
        self->bandSpeechProb[k] = 1.0f / (1.0f + ratio * std::exp(-self->smoothedLogLrt[k]));
}

void update_noise(NoiseSuppressionC_BANK* self, const float* magn, int bands)
{
    float g = 0.9f;
    for (int k = 0; k < bands; k++) {
        const float p = self->bandSpeechProb[k];
        const float n = self->prevNoise[k];
        const float u = (1.0f - p) * magn[k] + p * n;
        float est = g * n + (1.0f - g) * u;
        const float g2 = p > 0.2f ? 0.99f : 0.9f;
        // g still holds the previous band's factor, so the bands must be visited in order. When
        // the factors differ, the lower estimate wins: n = 1, magnitude 3 and p = 0.5 give 1.1
        // with 0.9 but 1.01 with 0.99, and 1.01 is kept.
        if (g2 != g)
            est = std::fmin(est, g2 * n + (1.0f - g2) * u);
        g = g2;
        self->noiseEstimate[k] = est;
        self->prevMagnAnalysis[k] = magn[k];
    }
}

} // namespace

// bandMagnitude and gainOut need bandCount entries whatever num_bands says, since the loops run
// over the state's own count.
void NsBank_ProcessCore_freq(NoiseSuppressionC_BANK* self, const float* spectrum, const float* bandMagnitude,
                             int num_bands, float* gainOut, float gainFloorDb, float overdrive)
{
    (void)spectrum; // no output depends on the raw spectrum
    NS_CORE_CHECK(self->initFlag == 1);
    NS_CORE_CHECK(num_bands - 1 <= NUM_HIGH_BANDS_MAX_BANK);
    NS_CORE_CHECK(num_bands >= 1);
    const int bands = (int)self->bandCount;
    float lmagn[NS_CORE_BANDS];
    for (int k = 0; k < bands; k++)
        lmagn[k] = std::log(1.0f + bandMagnitude[k]);
    if (self->startupUpdates < NS_CORE_STARTUP)
        self->startupUpdates++;
    estimate_quantiles(self, lmagn, bands);
    speech_probability(self, bandMagnitude, self->noiseQuantile, bands);
    update_noise(self, bandMagnitude, bands);

    const float floor = std::pow(10.0f, 0.05f * gainFloorDb);
    for (int k = 0; k < bands; k++) {
        const float m = bandMagnitude[k];
        const float n = self->noiseEstimate[k];
        float r = self->prevMagnProcess[k] / (self->prevNoise[k] + 1e-7f);
        float prev = r * r * self->prevGain[k];
        // With m = 2, n = 1 and no history, prior is 0.45, and an overdrive of 1 gives a gain of
        // about 0.31.
        float prior = m > n ? 0.15f * (m * m / (n * n + 1e-7f) - 1.0f) + 0.85f * prev : 0.85f * prev;
        float g = prior / (overdrive + prior);
        if (!(g >= floor)) // also a NaN from a degenerate divisor
            g = floor;
        if (g > 1.0f)
            g = 1.0f;
        self->prevGain[k] = g;
        gainOut[k] = g;
    }
    // Saved last, because the probability, noise and gain steps above all read the previous
    // frame's noise.
    for (int k = 0; k < bands; k++) {
        self->prevMagnProcess[k] = bandMagnitude[k];
        self->prevNoise[k] = self->noiseEstimate[k];
    }
}
