/*
 * Removes the echo of a reference signal from two microphone channels, working on spectra bin by
 * bin. Four frequency bands each hold one adaptive multi-frame filter per channel. For every frame
 * ssp_aec_process() has to run for channel 0 first, because that call stores the reference
 * spectrum and moves the update masks that channel 1 then reuses. ssp_aec_band_update() leaves its
 * results in arrays shared by all bands, and ssp_aec_process() picks the best candidate for each
 * bin after each band.
 */
#include "ssp_aec.h"

#include <algorithm>

namespace {

// The filter edges say which bins a band computes, the selection edges in which bins its result
// may compete for the output.
struct BandPlan {
    int taps;
    int lowHz, highHz;   // filter band edges
    int selLowHz, selHighHz;
};

// Lower bands use more taps, so they model a longer echo. Neighbouring filters overlap by 50 Hz,
// for example 750 to 800, where both compete.
const BandPlan kPlans[SSP_AEC_BANDS] = {
    {21, 80, 800, 50, 800},
    {18, 750, 4000, 750, 4000},
    {15, 3950, 7500, 3950, 7500},
    {3, 7450, 11700, 7450, 20000},
};

} // namespace

// Needs the check word, taps, FFT size, sample rate and bin range set beforehand. Returns 0 if the
// range is empty once it is clamped to the usable bins.
int ssp_aec_band_init(SSP_EchoBand* b)
{
    if (b == nullptr || b->checkWord != SSP_CHECK_WORD || b->taps <= 0)
        return 0;
    b->startBin = std::max(b->startBin, ssp_low_bin(b->fftSize, b->sampleRate));
    b->endBin = std::min(b->endBin, ssp_high_bin(b->fftSize, b->sampleRate));
    if (b->endBin <= b->startBin)
        return 0;
    // Arrays are sized by endBin, not by the width of the band, so they can be indexed with the
    // absolute bin number. The taps of bin k start at k * taps.
    const size_t e = (size_t)b->endBin;
    const size_t t = (size_t)b->taps;
    b->errorPower.assign(e, 1.0f);
    b->weights.assign(e * t, ssp_cfloat{0.01f, 0.0f});
    b->weightNorm.assign(e, 1.0f);
    b->stateVar.assign(e * t, 0.3f);
    b->processVar.assign(e * t, 0.3f);
    // The energy detector uses 500 to 4500 Hz in every band, whatever range the band itself
    // filters.
    b->energyLowBin = ssp_bin_of(500, b->fftSize, b->sampleRate);
    b->energyHighBin = std::min(ssp_bin_of(4500, b->fftSize, b->sampleRate), ssp_high_bin(b->fftSize, b->sampleRate));
    b->energyIndex = 0;
    b->energyHistory.assign(t, 0.0f);
    b->ready = 1;
    return 1;
}

// Drops the arrays but keeps the settings such as taps and bin range.
static void band_free(SSP_EchoBand* b)
{
    b->errorPower = {};
    b->weights = {};
    b->weightNorm = {};
    b->stateVar = {};
    b->processVar = {};
    b->energyHistory = {};
    b->ready = 0;
}

// The caller fills in the check word, FFT size, sample rate, bin count and channel count first;
// 512 points need 257 bins. Returns 1 when ready and 0 otherwise.
int ssp_aec_init(SSP_EchoCanceller* a)
{
    if (a == nullptr || a->checkWord != SSP_CHECK_WORD)
        return 0;
    if (a->fftSize <= 0 || a->sampleRate <= 0 || a->numBins != a->fftSize / 2 + 1 || a->channelCount != 2)
        return 0;
    const int n = a->fftSize, fs = a->sampleRate;
    // Cleared before the arrays are rebuilt, so ssp_aec_process() ignores an instance whose setup
    // did not finish.
    a->ready = 0;
    a->lowBin = ssp_low_bin(n, fs);
    a->highBin = ssp_high_bin(n, fs);
    const size_t k = (size_t)a->numBins;
    a->prioriPower.assign(k, 0.0f);
    a->prioriError.assign(k, ssp_cfloat{0, 0});
    a->prioriEcho.assign(k, ssp_cfloat{0, 0});
    a->postError.assign(k, ssp_cfloat{0, 0});
    a->postEcho.assign(k, ssp_cfloat{0, 0});
    a->postPower.assign(k, 0.0f);
    a->historyIndex = 0;
    a->historyLength = SSP_AEC_HISTORY;
    // Each bin owns a row of SSP_AEC_HISTORY slots, so the frames a filter needs for one bin lie
    // close together.
    a->refHistory.assign((size_t)a->highBin * SSP_AEC_HISTORY, ssp_cfloat{0, 0});
    a->refPowerHistory.assign((size_t)a->highBin * SSP_AEC_HISTORY, 0.0f);
    a->echoPeak.assign(k, 0.0f);
    for (int i = 0; i < SSP_AEC_BANDS; i++) {
        const BandPlan& p = kPlans[i];
        SSP_EchoBandEntry& e = a->bands[i];
        e.selLow = std::max(ssp_bin_of(p.selLowHz, n, fs), (int)a->lowBin);
        e.selHigh = std::min((int)a->highBin, ssp_bin_of(p.selHighHz, n, fs));
        e.tapList.assign((size_t)p.taps, 0);
        e.mask.assign((size_t)a->highBin, 0);
        e.parity1 = 0;
        // Starts opposite to parity1, so the two mask ranges begin on different parities.
        e.parity2 = 1;
        e.phase = 0;
        for (int c = 0; c < 2; c++) {
            SSP_EchoBand& b = e.filters[c];
            b = SSP_EchoBand{};
            b.fftSize = n;
            b.numBins = a->numBins;
            b.sampleRate = fs;
            b.taps = p.taps;
            b.historyLength = SSP_AEC_HISTORY;
            b.stepScale = 0.01f;
            b.pFloor = 1e-5f;
            // The lowest band may adapt every bin in every frame; the others follow their masks.
            b.masked = i == 0 ? 0 : 1;
            b.checkWord = SSP_CHECK_WORD;
            b.startBin = ssp_bin_of(p.lowHz, n, fs);
            // The end bin is exclusive, and the 1 keeps the bin at the upper edge inside the band.
            b.endBin = ssp_bin_of(p.highHz, n, fs) + 1;
            if (!ssp_aec_band_init(&b)) {
                // One failing band releases everything, including the bands already set up.
                ssp_aec_free(a);
                return 0;
            }
        }
    }
    a->ready = 1;
    return 1;
}

// Accepts null and can be called again. The settings stay, so ssp_aec_init() can rebuild the
// instance.
void ssp_aec_free(SSP_EchoCanceller* a)
{
    if (a == nullptr)
        return;
    a->prioriPower = {};
    a->prioriError = {};
    a->prioriEcho = {};
    a->postError = {};
    a->postEcho = {};
    a->postPower = {};
    a->refHistory = {};
    a->refPowerHistory = {};
    a->echoPeak = {};
    for (auto& e : a->bands) {
        e.tapList = {};
        e.mask = {};
        band_free(&e.filters[0]);
        band_free(&e.filters[1]);
    }
    a->ready = 0;
}

// For each bin it filters the stored reference, subtracts the result from the microphone and
// records that as the prior result. If the checks pass, it adapts the weights and filters once
// more for the post result. P and Q hold a variance per tap that controls the step size, in the
// manner of a Kalman filter.
void ssp_aec_band_update(SSP_EchoBand* b, const SSP_SharedState* shared, const ssp_cfloat* mic,
                         const float* micPower, const ssp_cfloat* refHistory,
                         const float* refPowerHistory, const int16_t* tapList,
                         SSP_EchoCanceller* a, const int16_t* mask)
{
    const int T = b->taps;
    const int H = b->historyLength;
    // Reference-energy detector over 500..4500 Hz of the newest frame, kept for T frames.
    float sum = 0.0f;
    for (int k = b->energyLowBin; k < b->energyHighBin; k++)
        sum += refPowerHistory[(size_t)k * (size_t)H + (size_t)tapList[0]];
    b->energyIndex = (int16_t)((b->energyIndex + 1) % T);
    b->energyHistory[(size_t)b->energyIndex] = 4.5511117f * sum;
    // Taking the maximum over T frames keeps adaptation running after the reference falls silent,
    // while the loud frames are still inside the filter's reach.
    float eMax = b->energyHistory[0];
    for (int t = 1; t < T; t++)
        eMax = std::max(eMax, b->energyHistory[(size_t)t]);
    const bool referenceActive = eMax > 9.999999e9f;

    // Bounds of P and Q from the modes and the voice decision.
    const int16_t echoMode = shared->echoMode;
    const int16_t voice = shared->voiceState;
    const bool fastSpeech = shared->speechProbFast >= 0.701f;
    // Set when the voice state is neither 0 nor 1; P is then pinned at its upper limit instead of
    // following the bounds.
    bool holdP = false;
    // Scales the lower bound of P, so speech slows adaptation. With stepScale 0.01 and echoMode
    // below 2, voice 1 gives 0.005 and voice 0 gives 0.03, both halved when fastSpeech is set.
    float c = 0.0f;
    if (echoMode < 2) {
        if (voice == 1)
            c = (fastSpeech ? 0.25f : 0.5f) * b->stepScale;
        else if (voice == 0)
            c = (fastSpeech ? 1.5f : 3.0f) * b->stepScale;
        else
            holdP = true;
    } else {
        c = voice == 1 ? b->stepScale : 3.0f * b->stepScale;
    }

    for (int k = b->startBin; k < b->endBin; k++) {
        ssp_cfloat* w = b->weights.data() + (size_t)k * (size_t)T;
        float* P = b->stateVar.data() + (size_t)k * (size_t)T;
        float* Q = b->processVar.data() + (size_t)k * (size_t)T;
        const ssp_cfloat* xh = refHistory + (size_t)k * (size_t)H;
        const float* xp = refPowerHistory + (size_t)k * (size_t)H;

        ssp_cfloat y{0.0f, 0.0f};
        for (int t = 0; t < T; t++)
            y = ssp_cadd(y, ssp_cmul(w[t], xh[tapList[t]]));
        const ssp_cfloat e = ssp_csub(mic[k], y);
        const float m = ssp_cnorm(e);
        const float o = m + 1e-7f;
        float& phi = b->errorPower[(size_t)k];
        // The smoothed error power rises slowly and falls faster: from 1.0, an error of 2 gives
        // 1.02 and an error near 0 gives 0.9. Short bursts therefore move it little.
        phi = phi < o ? 0.98f * phi + 0.02f * o : 0.9f * phi + 0.1f * o;
        // Post results start as copies of the prior ones, so bins that skip adaptation below still
        // hold valid values.
        a->prioriError[(size_t)k] = a->postError[(size_t)k] = e;
        a->prioriEcho[(size_t)k] = a->postEcho[(size_t)k] = y;
        a->prioriPower[(size_t)k] = a->postPower[(size_t)k] = m;

        if (!referenceActive)
            continue;
        if (b->masked && mask[k] != 1)
            continue;
        // Adapts only if the newest reference frame is strong against the microphone, or the
        // filter already removes more than half of the power. Otherwise the error is probably not
        // echo and would spoil the weights.
        if (!(xp[tapList[0]] > 0.01f * micPower[k] + 10.0f || o < 0.5f * micPower[k]))
            continue;

        float floorP, ceilQ;
        if (holdP) {
            floorP = 1.0f;
            ceilQ = 2.0f;
        } else {
            // Grows as cancellation improves: with no reduction v is about 0.1, and from a tenfold
            // reduction on it is capped at 1. With c = 0.03 the floor moves from 0.003 to 0.03.
            float v = 0.1f * micPower[k] / (o + 1e-7f);
            floorP = std::max(c * std::min(v, 1.0f), b->pFloor);
            ceilQ = 2.0f * floorP;
        }
        // The small starting values keep the divisions below away from zero.
        float D = 1e-7f, S = 1e-7f;
        for (int t = 0; t < T; t++) {
            D += P[t] * xp[tapList[t]];
            S += ssp_cnorm(w[t]);
        }
        float& om = b->weightNorm[(size_t)k];
        om = S < om ? 0.99f * om + 0.01f * S : 0.9f * om + 0.1f * S;
        const float Hs = 1.0f / (om + 1e-7f);
        // The step shrinks when the expected error power is large against the reference. Limiting
        // phi to twice the current error lets the step recover at once when the error drops.
        const float G = 1.0f / (D + Hs * std::min(phi, 2.0f * o));
        for (int t = 0; t < T; t++) {
            const ssp_cfloat x = xh[tapList[t]];
            const float x2 = xp[tapList[t]];
            const float mu = G * P[t];
            const ssp_cfloat dw = ssp_cscale(ssp_cmul(e, ssp_cconj(x)), mu);
            w[t] = ssp_cadd(w[t], dw);
            float p = P[t] - mu * x2 * P[t] + Q[t];
            // The upper limit is applied last, so a floor of 1.0 from holdP yields exactly 0.1.
            P[t] = std::min(std::max(p, floorP), 0.1f);
            // Uses the size of the weight change just made: taps that still move get more process
            // variance and stay quick to adapt.
            Q[t] = std::min(0.9f * Q[t] + 0.1f * Hs * ssp_cnorm(dw), ceilQ);
        }
        // Filters again with the new weights; the difference to the prior result shows what this
        // frame's adaptation gained.
        ssp_cfloat y2{0.0f, 0.0f};
        for (int t = 0; t < T; t++)
            y2 = ssp_cadd(y2, ssp_cmul(w[t], xh[tapList[t]]));
        const ssp_cfloat e2 = ssp_csub(mic[k], y2);
        a->postError[(size_t)k] = e2;
        a->postEcho[(size_t)k] = y2;
        a->postPower[(size_t)k] = ssp_cnorm(e2);
    }
}

void ssp_aec_process(SSP_EchoCanceller* a, SSP_SharedState* shared, const ssp_cfloat* mic,
                     const float* micPower, const ssp_cfloat* ref, ssp_cfloat* cancelled,
                     ssp_cfloat* echo, float* cancelledPower, ssp_cfloat* cancelledPost,
                     ssp_cfloat* echoPost, float* cancelledPostPower, int channel)
{
    if (a == nullptr || a->checkWord != SSP_CHECK_WORD || a->ready != 1 || channel < 0 || channel > 1)
        return;
    const int lo = a->lowBin, hi = a->highBin;
    const int H = a->historyLength;
    // Both channels share the reference, so history, masks and tap lists advance once per frame,
    // on channel 0.
    if (channel == 0) {
        a->historyIndex = (int16_t)((a->historyIndex + 1) % H);
        for (int k = lo; k < hi; k++) {
            size_t i = (size_t)k * (size_t)H + (size_t)a->historyIndex;
            a->refHistory[i] = ref[k];
            a->refPowerHistory[i] = ssp_cnorm(ref[k]);
        }
        // Masks of the masked bands: alternate halves below 3400 Hz, quarters above.
        const int b800 = ssp_bin_of(800, a->fftSize, a->sampleRate);
        const int b3400 = ssp_bin_of(3400, a->fftSize, a->sampleRate);
        // Starts at 1 because band 0 ignores its mask.
        for (int i = 1; i < SSP_AEC_BANDS; i++) {
            SSP_EchoBandEntry& e = a->bands[i];
            std::fill(e.mask.begin(), e.mask.end(), (int16_t)0);
            // Flipping the parity makes a bin below 3400 Hz adapt every second frame; the phase
            // makes a bin above it adapt every fourth. This spreads the cost of adaptation over
            // frames.
            e.parity1 = (int16_t)(1 - e.parity1);
            e.parity2 = (int16_t)(1 - e.parity2);
            e.phase = (int16_t)((e.phase + 1) % 4);
            for (int k = lo + e.parity1; k < b800; k += 2)
                e.mask[(size_t)k] = 1;
            for (int k = b800 + e.parity2; k < b3400; k += 2)
                e.mask[(size_t)k] = 1;
            for (int k = b3400 + e.phase; k < hi; k += 4)
                e.mask[(size_t)k] = 1;
        }
        // Entry t is the history slot written t frames ago. Adding H keeps the value positive:
        // with 30 slots, slot 2 and t = 5 give 27.
        for (auto& e : a->bands)
            for (size_t t = 0; t < e.tapList.size(); t++)
                e.tapList[t] = (int16_t)(((int)a->historyIndex - (int)t + H) % H);
    }

    for (int k = lo; k < hi; k++) {
        cancelled[k] = mic[k];
        echo[k] = ssp_cfloat{0, 0};
        // The microphone itself is the starting candidate, with its power raised by half, so a
        // filter result slightly louder than the microphone can still win here.
        cancelledPower[k] = 1.5f * micPower[k];
        cancelledPost[k] = mic[k];
        echoPost[k] = ssp_cfloat{0, 0};
        cancelledPostPower[k] = 1.5f * micPower[k];
        a->echoPeak[(size_t)k] = 0.0f;
    }
    // Selection must follow each band directly, because the next band overwrites the shared
    // results where the two overlap.
    for (auto& e : a->bands) {
        ssp_aec_band_update(&e.filters[channel], shared, mic, micPower, a->refHistory.data(),
                            a->refPowerHistory.data(), e.tapList.data(), a, e.mask.data());
        for (int k = e.selLow; k < e.selHigh; k++) {
            if (a->prioriPower[(size_t)k] < cancelledPower[k]) {
                cancelledPower[k] = a->prioriPower[(size_t)k];
                cancelled[k] = a->prioriError[(size_t)k];
                echo[k] = a->prioriEcho[(size_t)k];
            }
            if (a->postPower[(size_t)k] < cancelledPostPower[k]) {
                cancelledPostPower[k] = a->postPower[(size_t)k];
                cancelledPost[k] = a->postError[(size_t)k];
            }
            float pe = ssp_cnorm(a->postEcho[(size_t)k]);
            // The post echo is the strongest estimate of all bands, chosen independently of which
            // band won the post signal.
            if (pe > a->echoPeak[(size_t)k]) {
                a->echoPeak[(size_t)k] = pe;
                echoPost[k] = a->postEcho[(size_t)k];
            }
        }
    }
    // Marks bins where less than 30% of the microphone power is left, so the bin was mostly echo.
    // Only channel 0 decides this.
    if (channel == 0)
        for (int k = lo; k < hi; k++)
            shared->echoFlag[(size_t)k] = cancelledPostPower[k] < 0.3f * micPower[k] ? 1 : 0;
    // Undoes the tolerance of 1.5 for the prior output: a winner louder than the microphone is
    // replaced by the microphone. The post output keeps its choice.
    for (int k = lo; k < hi; k++)
        if (cancelledPower[k] > micPower[k])
            cancelled[k] = mic[k];
}
