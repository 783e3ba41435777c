/*
 * Computes one frame's suppression gain per frequency bin from the power spectrum, the
 * interference power and two leakage spectra. A noise tracker and a residual estimate feed band
 * sums to five band estimators, whose gains and frame levels then pass through hold machines, a
 * merge with the bank's gains, a fallback and a final level limit. Nearly all state persists
 * between frames, and early steps read stageSpeech, speechFlag, level4 and level5 as the previous
 * frame left them, so reordering calls changes which frame a value belongs to. Init must succeed
 * before Process does anything. The scratch arrays spread, gainCopy and e5.gain are refilled along
 * the way.
 */
#include "ssp_ns_stage.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float kLoudLevel = 999999872.0f;

// Tuning of one estimator. The eps term keeps divisions by the floor finite, gammaMin is the lower
// bound of the posterior, and s0 is the share of the old value kept in the smoothed prior. The
// sums a0 + a1 used here are 1, which keeps the weight alpha in est_snr from exceeding 1.
struct EstParams {
    float eps, gammaMin, a0, a1, s0;
};

void est_alloc(NsEstimator& e, size_t bands, float gainStart)
{
    for (auto* v : {&e.cleanPower, &e.smoothed, &e.prior, &e.post, &e.floor, &e.v, &e.wiener})
        v->assign(bands, 0.0f);
    e.gain.assign(bands, gainStart);
}

void est_free(NsEstimator& e)
{
    for (auto* v : {&e.cleanPower, &e.smoothed, &e.prior, &e.post, &e.gain, &e.floor, &e.v, &e.wiener})
        *v = {};
}

// Steps 1 and 2 of a band estimator: posterior and a-priori SNR.
void est_snr(NsEstimator& e, int b, float P, float F, const EstParams& p)
{
    // Stores P/F - 1, so est_gain adds the 1 back. With P = 8, F = 2 and A = 6, gamma is 3, w is
    // 0.75, and the set 0.2/0.8 gives alpha 0.65 and xi 3. With A = 0 alpha drops to 0.2 and xi to
    // 0.6, so an onset after silence is let in only partly.
    float gamma = std::clamp(P / (F + p.eps) - 1.0f, p.gammaMin, 100.0f);
    float A = e.cleanPower[(size_t)b];
    float w = A / (F + p.eps + A);
    float alpha = p.a0 + p.a1 * w * w;
    float xi = alpha * gamma + (1.0f - alpha) * A / (F + p.eps);
    // Written as a negated test so that a NaN prior also becomes 100, which a plain xi > 100 would
    // let through.
    if (!(xi < 100.0f))
        xi = 100.0f;
    e.post[(size_t)b] = gamma;
    e.prior[(size_t)b] = xi;
    e.floor[(size_t)b] = F;
}

// Steps 3 and 4: smoothed prior and the Wiener-type gain.
void est_gain(NsEstimator& e, int b, const EstParams& p)
{
    // Needs est_snr to have filled prior and post for this band, and must run before est_presence,
    // which reads v. For xi = 3 and post = 3, a is 0.75 and v is 3. The callers cap wiener at 1
    // before they use it as a gain.
    float xi = e.prior[(size_t)b];
    e.smoothed[(size_t)b] = p.s0 * e.smoothed[(size_t)b] + (1.0f - p.s0) * xi;
    float a = xi / (1.0f + xi);
    float v = (e.post[(size_t)b] + 1.0f) * a;
    e.v[(size_t)b] = v;
    e.wiener[(size_t)b] = a * ssp_ns_lookup_L(v, 1.01f);
}

// Step 5: presence probability from the absence probability q.
float est_presence(const NsEstimator& e, int b, float q)
{
    // The early return also keeps 1 - q away from zero in the division below. Callers test the
    // same 0.9 limit when they add their absence term, so the two must change together. Below it,
    // q = 0.5 with xi = 3 and v = 3 gives 1 / (1 + 4 * 0.0498), about 0.83.
    if (q >= 0.9f)
        return 0.001f;
    float xi = e.prior[(size_t)b];
    return 1.0f / (1.0f + q / (1.0f - q) * (1.0f + xi) * std::exp(-e.v[(size_t)b]));
}

float frame_level(const std::vector<float>& x, int from, int to, float cap)
{
    if (to <= from)
        return 0.1f;
    float s = 0.0f;
    for (int b = from; b < to; b++)
        s += std::min(x[(size_t)b], cap);
    s /= (float)(to - from);
    return 0.89f * s / (s + 0.3f) + 0.1f;
}

// Maps a frequency to a band on the Bark scale, first holding it 500 Hz below half the sample
// rate. Needs bands and map to be set already. The result may equal bands, so it serves as an
// exclusive loop end and is not always a valid index.
int band_of(const SSP_NoiseSuppressor* s, float hz)
{
    hz = std::min(hz, (float)(s->sampleRate / 2) - 500.0f);
    float step = ssp_bark(s->map.endHz - s->map.firstHz) / (float)(s->bands - 1);
    int b = (int)(ssp_bark(hz - s->map.firstHz) / step);
    return std::min(std::max(b, 0), s->bands);
}

// Compares the power the gains let through with the power they remove, in two band ranges, and
// scales the whole gain set down when too little passes. The sums hold X and Y for each range and
// must persist between frames, with a separate set for each estimator.
void ratio_test(SSP_NoiseSuppressor* s, std::vector<float>& gains, float* sums, const int* lo, const int* hi)
{
    const std::vector<float>& P = s->bandPower;
    float f[2];
    for (int r = 0; r < 2; r++) {
        float S = 0.0f, T = 0.0f;
        for (int b = lo[r]; b < hi[r]; b++) {
            S += P[(size_t)b];
            T += P[(size_t)b] * gains[(size_t)b] * gains[(size_t)b];
        }
        float& X = sums[2 * r];
        float& Y = sums[2 * r + 1];
        X = 0.9f * X + 0.1f * S;
        Y = 0.9f * Y + 0.1f * T;
        // The second term lets the current frame count at 30 percent, so a sudden opening is
        // noticed before the slow averages move. With half the power passed the ratio is 1 and f
        // is 0.91; with 5 percent passed it is about 0.053 and f is 0.34.
        float ratio = std::max(Y / std::max(X - Y, 1e-7f), 0.3f * T / std::max(S - T, 1e-7f));
        f[r] = ratio / (ratio + 0.1f);
    }
    // When speech was likely, the better range decides, so one blocked range does not pull the
    // gains down; otherwise the worse one does. stageSpeech is still last frame's value here,
    // because run_estimators replaces it only at its end.
    float F = s->stageSpeech > 0.51f ? std::max(f[0], f[1]) : std::min(f[0], f[1]);
    if (F < 0.51f)
        for (auto& g : gains)
            g *= F;
}

// One hold-off machine; true when it acted (muted its gain set).
bool hold_machine(SSP_NoiseSuppressor* s, NsHoldMachine& m, std::vector<float>& gains, float threshold, int from,
                  int to)
{
    // A set flag protects the gains. In quiet frames, meaning a dominant reference with at most
    // two bands above the threshold, a clear flag mutes at once, while a set flag must first run
    // its counter past releaseLimit. The one counter serves both directions, so it is zeroed
    // whenever the flag changes.
    int open = 0;
    for (int b = from; b < to; b++)
        if (gains[(size_t)b] > threshold)
            open++;
    const bool quiet = s->referenceDominant && open <= 2;
    bool act = false;
    if (!quiet) {
        if (m.flag) {
            if (s->level1 < 0.4f)
                m.counter++;
            else
                m.counter = (int16_t)std::max(m.counter - 3, 0);
            if (m.counter > m.releaseLimit)
                m.flag = m.counter = 0;
        } else {
            if (s->level1 > 0.6f)
                m.counter++;
            else
                m.counter = (int16_t)std::max(m.counter - 3, 0);
            if (m.counter > m.attackLimit) {
                m.flag = 1;
                m.counter = 0;
            }
        }
    } else if (m.flag) {
        m.counter++;
        if (m.counter > m.releaseLimit) {
            m.flag = m.counter = 0;
            act = true;
        }
    } else {
        m.counter = (int16_t)std::max(m.counter - 3, 0);
        if (m.counter > m.attackLimit) {
            m.flag = 1;
            m.counter = 0;
        } else {
            act = true;
        }
    }
    if (act) {
        // Lowering stageSpeech here reaches speech_flag and merge_gains in this frame, and
        // ratio_test and residual_estimate in the next. A set speechFlag, still the previous
        // frame's at this point, blocks the lowering.
        std::fill(gains.begin(), gains.end(), 0.0f);
        if (!s->speechFlag)
            s->stageSpeech = std::min(s->stageSpeech, 0.1f);
    }
    return act;
}

void residual_estimate(SSP_NoiseSuppressor* s, const SSP_SharedState& shared, const float* power,
                       const float* interference, const float* leakOut, const float* leakIn)
{
    // Predicts the echo left in each bin as a learned leak ratio times an envelope of the
    // interference. In modes outside the tracked ones the envelope and the learning thresholds
    // keep their last values. lambda grows with last frame's stageSpeech, so refPeak follows the
    // interference faster during speech.
    const int m = shared.beamSwitch, t = shared.echoMode;
    const float lambda = 0.05f + 0.7f * s->stageSpeech;
    const int F = s->firstBin, E = s->endBin;
    const bool track = m == 1 || t == 0 || t == 1 || t == 2;
    if (track) {
        float beta = (t == 2 || m == 1) ? 0.85f : (t == 1 ? 0.75f : 0.5f);
        bool plain = m == 0 && ((t == 1 && s->level1 > 0.6f) || (t == 0 && s->level1 > 0.4f));
        for (int i = F; i < E; i++) {
            const size_t k = (size_t)i;
            s->refSmooth[k] = beta * s->refSmooth[k] + (1.0f - beta) * interference[i];
            s->refPeak[k] = (1.0f - lambda) * s->refPeak[k] + lambda * std::max(s->refSmooth[k], interference[i]);
            s->refEnvelope[k] = plain ? interference[i] : std::max(interference[i], s->refPeak[k]);
        }
        // These are the largest leakOut to leakIn ratios at which a bin may still learn. In each
        // mode the limit from bin1200 up is about 3.16 times the lower one.
        if (m == 1)
            s->leakLowThreshold = 1.0f, s->leakHighThreshold = 3.1622777f;
        else if (t == 2)
            s->leakLowThreshold = 0.1f, s->leakHighThreshold = 0.31622776f;
        else if (t == 1)
            s->leakLowThreshold = 0.01f, s->leakHighThreshold = 0.031622775f;
        else
            s->leakLowThreshold = 0.0031622776f, s->leakHighThreshold = 0.01f;
    }
    // Lower bounds for the learned ratio, doubled for the upper bins. Until 100 reference-dominant
    // frames have been counted, not necessarily in a row, the bound is 1, so a ratio learned early
    // assumes at least the full envelope as residual.
    float lowLimit = s->level1 < 0.3f ? 0.03f : 0.015f;
    if (m == 1)
        lowLimit = s->level1 < 0.3f ? 0.3f : 0.15f;
    float highLimit = 2.0f * lowLimit;
    if (s->dominantFrames < 100)
        lowLimit = highLimit = 1.0f;
    const float c = s->level1 > 0.7f ? 0.1f : 0.12f;
    for (int i = F; i < E; i++) {
        const size_t k = (size_t)i;
        const bool low = i < s->bin1200;
        const float thr = low ? s->leakLowThreshold : s->leakHighThreshold;
        const float limit = low ? lowLimit : highLimit;
        // Learning is limited to bins where little comes out for what goes in and noise is below a
        // quarter of the input; otherwise near-end sound or noise would be learned as leakage.
        // Other bins keep their ratioLimited, which is 0 after Init.
        if (leakOut[i] < leakIn[i] * thr && shared.binNoise[k] < 0.25f * leakIn[i]) {
            // The step shrinks as the prediction error grows. With leakOut = 1 and a prediction of
            // 0.5 the quotient is 0.2, so mu is 0.002; an error of a tenth of leakOut or less
            // gives the full 0.01.
            float mu = 0.1f * leakOut[i] / std::max(std::fabs(leakOut[i] - leakIn[i] * s->leakRatio[k]), 1e-7f);
            mu = mu < 1.0f ? 0.01f * mu : 0.01f;
            s->leakNum[k] = (1.0f - mu) * s->leakNum[k] + mu * leakOut[i];
            s->leakDen[k] = (1.0f - mu) * s->leakDen[k] + mu * leakIn[i];
            s->leakRatio[k] = s->leakNum[k] / (s->leakDen[k] + 1e-7f);
            s->ratioLimited[k] = std::clamp(s->leakRatio[k], limit, 2.0f);
        }
        const float kk = low ? 1.5f : 3.0f;
        const float bound = m == 1 ? leakOut[i] : power[i];
        // residual1 trusts the learned ratio even when it is 0 but may exceed the bin's power by
        // 1.5 or 3 times. The other two use a ratio of at least c and stay within the bound, so
        // they give an estimate before any learning.
        s->residual1[k] = std::min(s->ratioLimited[k] * s->refEnvelope[k], kk * power[i]);
        s->residual2[k] = s->residual3[k] = std::min(s->refEnvelope[k] * std::max(s->ratioLimited[k], c), bound);
    }
}

} // namespace

// Rounds to the nearest of the remapMax + 1 table entries, so 0.5 reads entry 270. Gains outside 0
// to 1 take the nearest end entry.
float ssp_ns_remap(const SSP_NoiseSuppressor* s, float g)
{
    int i = (int)(g * (float)s->remapMax + 0.5f);
    i = std::clamp(i, 0, s->remapMax);
    return s->remapTable[(size_t)i];
}

// Expects magic, sampleRate and fftSize to be set beforehand; with a wrong magic it returns 0 and
// changes nothing. eqCurve may be null, which means a flat curve, and otherwise must hold fftSize
// / 2 + 1 values.
int SSP_NoiseSuppressor_Init(SSP_NoiseSuppressor* s, const float* eqCurve)
{
    if (s->magic != SSP_CHECK_WORD)
        return 0;
    const int fs = s->sampleRate, N = s->fftSize;
    s->binCount = N / 2 + 1;
    const size_t K = (size_t)s->binCount;
    // Bin 0 is always left out, and endBin is exclusive. For fftSize 512 at 16000 Hz, firstBin is
    // 2 and endBin 256, out of 257 bins. Several arrays below have only endBin entries, so loops
    // over them must stop there.
    s->firstBin = std::max(1, N * 80 / fs);
    s->endBin = N * std::min(fs / 2, 11700) / fs;
    const size_t E = (size_t)s->endBin;
    s->eqSquared.assign(K, 1.0f);
    if (eqCurve)
        for (size_t k = 0; k < K; k++)
            s->eqSquared[k] = eqCurve[k] * eqCurve[k];
    s->remapMax = 540;
    s->remapStep = 1.0f / 540.0f;
    s->remapTable.assign(541, 1.0f);
    // Expands gains around a pivot at -6 dB, with slope 1.7 above it and 1.5 below. Inputs from
    // about 0.75 up become 1, and those at or below -12 dB, about 0.25, become 0.178, so the table
    // never yields zero. The 1e-7 keeps the logarithm finite for entry 0.
    for (int i = 0; i <= 540; i++) {
        float u = 20.0f * std::log10((float)i / 540.0f + 1e-7f);
        float d = u > -6.0f ? 1.7f * (u + 6.0f) - 6.0f : 1.5f * (u + 6.0f) - 6.0f;
        s->remapTable[(size_t)i] = d >= 0.0f ? 1.0f : (d <= -15.0f ? std::pow(10.0f, -0.75f) : std::pow(10.0f, d / 20.0f));
    }
    BarkFilterbank tmp;
    tmp.sampleRate = fs;
    tmp.fftSize = N;
    BarkFilterbank_Init(&tmp);
    s->bands = tmp.bands;
    s->map = tmp.map;
    const size_t B = (size_t)s->bands;
    s->band150 = band_of(s, 150.0f);
    // At least 1 because the main estimator starts at band 1, so its band 0 holds no estimate that
    // level1 could average.
    s->band300 = std::max(1, band_of(s, 300.0f));
    s->band1000 = band_of(s, 1000.0f);
    s->band1500 = band_of(s, 1500.0f);
    s->band2000 = band_of(s, 2000.0f);
    s->band2200 = band_of(s, 2200.0f);
    s->band4000 = band_of(s, 4000.0f);
    s->band5000 = band_of(s, 5000.0f);
    s->band8k = band_of(s, std::min(8000.0f, (float)(fs / 2) - 500.0f));
    s->bin300 = (int)((float)N * 300.0f / (float)fs + 0.5f);
    s->bin8k = N * std::min(std::min(fs / 2, 8000), fs / 2 - 500) / fs + 1;
    s->bin1200 = std::clamp((int)((float)N * 1200.0f / (float)fs - 0.5f), s->firstBin, s->endBin);
    s->smoothWindow = std::max(3, (int)((float)N * 200.0f / (float)fs));

    s->bankGain.assign(K, 0.0f);
    s->spread.assign(B, 0.0f);
    s->spreadBins.assign(K, 0.0f);
    s->gainCopy.assign(E, 0.0f);
    s->bank = NoiseSuppressionBank{};
    s->bank.sampleRate = fs;
    s->bank.fftSize = N;
    s->bank.binCount = (int)K;
    s->bank.magic = s->magic;
    s->bank.bandCount = NS_CORE_BANDS;
    NsBank_InitBank(&s->bank, 2, 1, 0, -15.0f, -3.0f, 0.5f, 0.7f, 0.85f, 3.0f, 500.0f);
    s->gateEnable = 1;
    s->gateFirst = s->firstBin;
    s->gateEnd = s->endBin;
    s->gateMask.assign(K, 1.0f);
    est_alloc(s->e1, B, 0.0f);
    est_alloc(s->e2, B, 1.0f);
    est_alloc(s->e3, B, 1.0f);
    est_alloc(s->e4, B, 0.0f);
    est_alloc(s->e5, B, 0.0f);
    s->hold5.assign(B, 0.0f);
    // The running minimum and its history start at 1. The ring keeps five values per band side by
    // side, at b * 5 + ringIndex, so ringSize must stay equal to the literal 5 used in
    // run_estimators.
    s->minSmoothed5.assign(B, 1.0f);
    s->ring5.assign(B * 5, 1.0f);
    s->ringIndex = 0;
    s->ringSize = 5;
    for (auto* v : {&s->bandPower, &s->bandNoise, &s->bandResidual, &s->bandFloor, &s->bandResidual2, &s->bandResidual3})
        v->assign(B, 0.0f);
    s->level1 = s->level4 = s->level5 = s->stageSpeech = s->floorWeight = 0.0f;
    s->referenceDominant = 0;
    s->speechFlag = s->speechCounter = 0;
    // The order matches the calls in Process: the first two entries work on e3.gain and the last
    // two on e2.gain, each pair first on the bands from band1000 up and then on those below
    // band4000.
    const NsHoldMachine m[4] = {{0, 15, 5, 0}, {0, 50, 10, 0}, {0, 25, 7, 0}, {0, 50, 10, 0}};
    for (int i = 0; i < 4; i++)
        s->machines[i] = m[i];
    s->speechAttack = 10;
    s->floorWeightDelay = 20;
    s->speechRelease = 300;
    std::fill(std::begin(s->ratioSums), std::end(s->ratioSums), 0.0f);
    for (auto* v : {&s->refSmooth, &s->refPeak, &s->refEnvelope, &s->leakNum, &s->leakDen, &s->leakRatio,
                    &s->ratioLimited, &s->residual1, &s->residual2, &s->residual3, &s->remapped, &s->sumP,
                    &s->sumOP, &s->scratch})
        v->assign(K, 0.0f);
    s->leakLowThreshold = 0.0031622776f;
    s->leakHighThreshold = 0.01f;
    s->dominantFrames = 0;
    s->trackerA.init(s->firstBin, s->endBin, 10, 15, 0.5f, 20.0f, 200, 0);
    s->trackerB.init(s->firstBin, s->endBin, 8, 56, 0.3f, 10.0f, 100, 1);
    s->levelReference.assign(E, 0.0f);
    s->levelHold = 1.0f;
    s->levelFrames = 0;
    s->lowSum = s->refSum = 0.0f;
    // Set last, since Process returns 0 without touching anything while this is clear.
    s->ready = 1;
    return 1;
}

// Clears ready so that a later Process call returns 0. The magic, sampleRate and fftSize stay as
// they are, so Init can be called again.
void SSP_NoiseSuppressor_Free(SSP_NoiseSuppressor* s)
{
    NsBank_FreeBank(&s->bank);
    for (auto* v : {&s->eqSquared, &s->remapTable, &s->bankGain, &s->spread, &s->spreadBins, &s->gainCopy,
                    &s->gateMask, &s->hold5, &s->minSmoothed5, &s->ring5, &s->bandPower, &s->bandNoise,
                    &s->bandResidual, &s->bandFloor, &s->bandResidual2, &s->bandResidual3, &s->refSmooth,
                    &s->refPeak, &s->refEnvelope, &s->leakNum, &s->leakDen, &s->leakRatio, &s->ratioLimited,
                    &s->residual1, &s->residual2, &s->residual3, &s->remapped, &s->levelReference, &s->sumP,
                    &s->sumOP, &s->scratch})
        *v = {};
    for (NsEstimator* e : {&s->e1, &s->e2, &s->e3, &s->e4, &s->e5})
        est_free(*e);
    s->trackerA.free();
    s->trackerB.free();
    s->map = NsBandMap{};
    s->ready = 0;
}

namespace
{

void run_estimators(SSP_NoiseSuppressor* s, const SSP_SharedState& shared)
{
    const int B = s->bands;
    const std::vector<float>& P = s->bandPower;
    // The lowest gain, -15 dB (0.178) in mode 0 and 20 dB lower for each further mode. Its square
    // root is kept because E4 and E5 blend gains in the square-root domain.
    const float floorGain = std::pow(10.0f, 0.05f * (-15.0f - 20.0f * (float)shared.nsMode));
    const float sqf = std::sqrt(floorGain);

    // E1: the main estimator, whose level is the frame's speech probability.
    const EstParams p1{1e-10f, 0.01f, 0.2f, 0.8f, 0.7f};
    const int K1 = std::min(std::max(s->band8k, s->band5000), B);
    for (int b = 1; b < K1; b++) {
        float F = std::min(P[(size_t)b], s->bandResidual[(size_t)b] + 4.0f * s->bandNoise[(size_t)b]);
        est_snr(s->e1, b, P[(size_t)b], F, p1);
        est_gain(s->e1, b, p1);
    }
    s->level1 = frame_level(s->e1.smoothed, s->band300, s->band8k, 1.5f);
    // A second pass is needed because q depends on level1, which averages the smoothed priors of
    // many bands from the first pass.
    for (int b = 1; b < K1; b++) {
        float S = s->e1.smoothed[(size_t)b];
        float q = 1.0f - s->level1 * (0.89f * S / (S + 0.5f) + 0.1f);
        float pr = est_presence(s->e1, b, q);
        float G = std::min(s->e1.wiener[(size_t)b], 1.0f);
        // When est_presence returned 0.001, 9.99e-5 is what (1 - 0.001) * 1e-4 comes to, so both
        // cases follow the same blend. The E2 and E3 line does the same with 1e-5.
        s->e1.gain[(size_t)b] = pr * G + (q >= 0.9f ? 9.99e-5f : (1.0f - pr) * 1e-4f);
        s->e1.cleanPower[(size_t)b] = 0.2f * s->e1.cleanPower[(size_t)b] + 0.8f * G * G * P[(size_t)b];
    }
    int open = 0;
    for (int b = 1; b < s->band5000; b++)
        if (s->e1.gain[(size_t)b] > 0.2f)
            open++;
    // Fewer than four open bands cancels the speech level for everything later in the frame,
    // including the value Process returns. E1's own gains are already computed and stay as they
    // are.
    if (s->band5000 < 2 || open < 4)
        s->level1 = 0.0f;

    // E2 and E3 on the residual echo floors, each with its frame ratio test.
    const int lo[2] = {s->band150, s->band2200};
    const int hi[2] = {s->band2000, s->band4000};
    const EstParams p2{1e-7f, 1e-7f, 0.01f, 0.99f, 0.15f};
    const EstParams p3{1e-7f, 1e-7f, 0.2f, 0.8f, 0.15f};
    struct {
        NsEstimator* e;
        const std::vector<float>* R;
        const EstParams* p;
        float* sums;
    } pair[2] = {{&s->e2, &s->bandResidual2, &p2, s->ratioSums}, {&s->e3, &s->bandResidual3, &p3, s->ratioSums + 4}};
    for (int n = 0; n < 2; n++) {
        NsEstimator& e = *pair[n].e;
        // A larger c makes absence more likely. For S = 0.3, c = 0.3 gives q = 0.5, but c = 3
        // gives q = 0.91, which est_presence turns into 0.001. So E2 stays nearly shut in weak
        // bands unless level1 is high and speech was flagged.
        const float c = n == 0 ? ((s->level1 >= 0.4f && s->speechFlag) ? 0.3f : 3.0f) : 0.3f;
        for (int b = 0; b < B; b++) {
            float F = std::min(P[(size_t)b], (*pair[n].R)[(size_t)b]);
            est_snr(e, b, P[(size_t)b], F, *pair[n].p);
            est_gain(e, b, *pair[n].p);
            float S = e.smoothed[(size_t)b];
            float q = 1.0f - S / (S + c);
            float pr = est_presence(e, b, q);
            float G = std::min(e.wiener[(size_t)b], 1.0f);
            e.gain[(size_t)b] = pr * G + (q >= 0.9f ? 9.99e-6f : (1.0f - pr) * 1e-5f);
            // Updated from G before ratio_test and the hold machines change the gains, so their
            // muting does not feed back into the next frame's prior.
            e.cleanPower[(size_t)b] = 0.05f * e.cleanPower[(size_t)b] + 0.95f * G * G * P[(size_t)b];
        }
        ratio_test(s, e.gain, pair[n].sums, lo, hi);
    }

    // E4: noise floor weighted by the speech state.
    const float w0 = s->level4 >= 0.8f ? 1.0f : 2.0f - s->level4 / 0.8f;
    const EstParams p4{1e-7f, 0.01f, 0.02f, 0.98f, 0.85f};
    // In the speech state speechCounter counts weak frames, so the noise weight rises as speech
    // seems to fade. With w0 = 1 it goes 1, 1.3, 1.6, 1.9 and then stays at 2. Before the delay is
    // reached, the loop below uses w0 itself, and without speech it uses 4.
    if (s->speechFlag && s->speechCounter >= s->floorWeightDelay)
        s->floorWeight = std::min(std::max(s->floorWeight + 0.3f, w0), 2.0f);
    else if (s->speechFlag)
        s->floorWeight = 0.0f;
    for (int b = 0; b < B; b++) {
        const float base = std::min(s->bandResidual[(size_t)b], P[(size_t)b]);
        const float noise = s->bandNoise[(size_t)b];
        float F;
        if (!s->speechFlag)
            F = base + 4.0f * noise;
        else if (s->speechCounter < s->floorWeightDelay)
            F = std::min(base + w0 * noise, P[(size_t)b]);
        else
            F = std::min(base + s->floorWeight * noise, P[(size_t)b]);
        s->bandFloor[(size_t)b] = F;
        est_snr(s->e4, b, P[(size_t)b], F, p4);
        est_gain(s->e4, b, p4);
    }
    const float cap = s->speechFlag == 1 ? 10.0f : 3.0f;
    s->level4 = frame_level(s->e4.smoothed, s->band300 + 2, s->band8k, cap);
    auto shaped = [&](const NsEstimator& e, int b, float q, bool expand) {
        float pr = est_presence(e, b, q);
        float G = std::min(e.wiener[(size_t)b], 1.0f);
        // With no presence the square gives back exactly floorGain. The optional expansion pushes
        // open bands further open: 0.6 becomes 0.9, and 0.625 or more becomes 1.
        float g = (1.0f - pr) * sqf + pr * std::sqrt(G);
        g *= g;
        if (expand && g > 0.5f)
            g = std::min(0.5f + 4.0f * (g - 0.5f), 1.0f);
        return std::max(floorGain, g);
    };
    for (int b = 0; b < B; b++) {
        float S = s->e4.smoothed[(size_t)b];
        float q = 1.0f - s->level4 * (0.89f * S / (S + 0.3f) + 0.1f);
        s->e4.gain[(size_t)b] = shaped(s->e4, b, q, false);
        float G = std::min(s->e4.wiener[(size_t)b], 1.0f);
        s->e4.cleanPower[(size_t)b] =
            std::max(0.2f * s->e4.cleanPower[(size_t)b] + 0.8f * G * G * P[(size_t)b], 0.008f * P[(size_t)b]);
    }

    // E5: E4's floor with a held prior that rides over short gaps in speech.
    const bool both = s->level5 > 0.5f && s->level4 > 0.5f;
    const EstParams p5{1e-7f, 0.01f, both ? 0.9f : 0.2f, both ? 0.1f : 0.8f, 0.85f};
    for (int b = 0; b < B; b++) {
        est_snr(s->e5, b, P[(size_t)b], s->bandFloor[(size_t)b], p5);
        float& xi = s->e5.prior[(size_t)b];
        float& H = s->hold5[(size_t)b];
        float& ms = s->minSmoothed5[(size_t)b];
        // The minimum drops with xi at once but recovers only 15 percent a frame. During speech,
        // xi is lifted to the highest of the last five minima, so a dip of a few frames keeps its
        // earlier prior, and H only rises. The lift must come before est_gain, which reads the
        // same prior entry.
        ms = std::min(0.85f * ms + 0.15f * xi, xi);
        s->ring5[(size_t)b * 5 + (size_t)s->ringIndex] = ms;
        if (both) {
            H = std::max(H, xi);
            for (int j = 0; j < 5; j++)
                xi = std::max(xi, s->ring5[(size_t)b * 5 + (size_t)j]);
        } else {
            H = 0.85f * H + 0.15f * xi;
        }
        est_gain(s->e5, b, p5);
    }
    s->ringIndex = (int16_t)((s->ringIndex + 1) % s->ringSize);
    s->level5 = frame_level(s->hold5, s->band300, s->band8k, cap);
    const float lambda = (s->speechFlag == 1 && s->level5 > 0.7f) ? 1.0f : s->level5;
    for (int b = 0; b < B; b++) {
        float H = s->hold5[(size_t)b];
        float q = 1.0f - lambda * (0.89f * H / (H + 0.3f) + 0.1f);
        s->e5.gain[(size_t)b] = shaped(s->e5, b, q, true);
        float G = std::min(s->e5.wiener[(size_t)b], 1.0f);
        s->e5.cleanPower[(size_t)b] =
            std::max(0.2f * s->e5.cleanPower[(size_t)b] + 0.8f * G * G * P[(size_t)b], 0.008f * P[(size_t)b]);
    }
    s->stageSpeech = s->level5;
    for (int b = 0; b < B; b++) {
        // E5 caps both echo estimators, so whichever set Process picks later can't be more open
        // than E5.
        s->e3.gain[(size_t)b] = std::min(s->e3.gain[(size_t)b], s->e5.gain[(size_t)b]);
        s->e2.gain[(size_t)b] = std::min(s->e2.gain[(size_t)b], s->e5.gain[(size_t)b]);
    }
}

void speech_flag(SSP_NoiseSuppressor* s)
{
    // The flag has hysteresis: values from 0.4 to 0.6 leave the counter alone. From a cleared
    // counter, 0.9 sets the flag after 5 frames and 0.7 after 10. Clearing it takes a count of 300
    // weak frames, and each strong frame takes 4 back.
    const float x = s->stageSpeech;
    if (s->speechFlag) {
        if (x < 0.4f)
            s->speechCounter++;
        else if (x > 0.6f)
            s->speechCounter = (int16_t)std::max(s->speechCounter - 4, 0);
        if (s->speechCounter >= s->speechRelease)
            s->speechFlag = s->speechCounter = 0;
    } else {
        if (x > 0.85f)
            s->speechCounter = (int16_t)(s->speechCounter + 2);
        else if (x > 0.6f)
            s->speechCounter++;
        else if (x < 0.4f)
            s->speechCounter = 0;
        if (s->speechCounter >= s->speechAttack) {
            s->speechFlag = 1;
            s->speechCounter = 0;
        }
    }
}

void merge_gains(SSP_NoiseSuppressor* s, SSP_SharedState& shared, const float* power, float floorGain)
{
    const int F = s->firstBin, E = s->endBin;
    float* O = shared.nsGain.data();
    if (shared.nsMode == 0) {
        // In mode 0 the bank's gain replaces only bins above about -16 dB, so bins the band
        // estimators shut stay shut.
        for (int i = F; i < E; i++)
            if (O[i] > 0.15848932f)
                O[i] = s->bankGain[(size_t)i];
    } else {
        const int B = s->bands;
        const bool spread = s->speechFlag == 1 && s->stageSpeech > 0.5f;
        for (int b = 0; b < B; b++) {
            float m = s->e5.gain[(size_t)b];
            if (spread) {
                m = 0.0f;
                for (int j = std::max(0, b - 2); j <= std::min(B - 1, b + 2); j++)
                    m = std::max(m, s->e5.gain[(size_t)j]);
            }
            s->spread[(size_t)b] = m;
        }
        s->map.toBins(s->spread.data(), s->spreadBins.data());
        // The threshold h falls from 0.355 to 0.178 as stageSpeech goes from 0.3 to 0.8; at 0.5 it
        // is about 0.27. Above it the larger of the two gains wins, below it the smaller, so
        // likelier speech keeps more bins open.
        float x = -0.45f;
        if (s->stageSpeech > 0.8f)
            x = -0.75f;
        else if (s->stageSpeech > 0.3f && s->stageSpeech < 0.8f)
            x = 0.05f * (-9.0f - 12.0f * (s->stageSpeech - 0.3f));
        const float h = std::pow(10.0f, x);
        for (int i = F; i < E; i++) {
            const size_t k = (size_t)i;
            O[i] = s->spreadBins[k] > h ? std::max(O[i], s->bankGain[k]) : std::min(O[i], s->bankGain[k]);
            if (s->stageSpeech > 0.7f && shared.peakFlag[k] == 1 && s->spreadBins[k] > 0.3f && O[i] > 0.7f)
                O[i] = 1.0f;
        }
    }
    // Smoothing across bins: no bin keeps more than its neighbourhood's energy gain.
    for (int i = F; i < E; i++)
        s->scratch[(size_t)i] = O[i] * O[i] * power[i];
    const int w = s->smoothWindow;
    ssp_ns_window_sums(power, s->sumP.data(), F, E, w);
    ssp_ns_window_sums(s->scratch.data(), s->sumOP.data(), F, E, w);
    for (int i = F; i < E - w; i++) {
        float g = std::sqrt(s->sumOP[(size_t)i] / s->sumP[(size_t)i]);
        g = std::clamp(g, floorGain, 1.0f);
        O[i] = std::min(O[i], g);
    }
}

void fallback(SSP_NoiseSuppressor* s, SSP_SharedState& shared)
{
    if (!s->referenceDominant) {
        shared.nsCounter = 0;
        return;
    }
    const int B = s->bands, F = s->firstBin, E = s->endBin;
    float* O = shared.nsGain.data();
    // This replaces the gains saved in gainCopy with a mask of bands whose residual is at most a
    // tenth of their power. level_limits therefore reads the mask when the reference dominates and
    // the saved gains otherwise.
    for (int b = 0; b < B; b++)
        s->spread[(size_t)b] = s->bandResidual[(size_t)b] <= 0.1f * s->bandPower[(size_t)b] ? 1.0f : 0.0f;
    s->map.toBins(s->spread.data(), s->gainCopy.data());
    int n = 0;
    for (int i = F; i < E; i++)
        if (std::min(O[i], s->gainCopy[(size_t)i]) > 0.51f)
            n++;
    if (n >= std::max(5, (int)((float)s->fftSize * 300.0f / (float)s->sampleRate))) {
        shared.nsCounter = 0;
        return;
    }
    if (shared.nsCounter < 32767)
        shared.nsCounter++;
    // Needs two frames in a row with too few open bins, fewer than 9 for fftSize 512 at 16000 Hz,
    // before the merged gains give way to the stricter of E2 and E3.
    if (shared.nsCounter >= 2) {
        for (int b = 0; b < B; b++)
            s->spread[(size_t)b] = std::min(s->e3.gain[(size_t)b], s->e2.gain[(size_t)b]);
        s->map.toBins(s->spread.data(), O);
    }
}

void level_limits(SSP_NoiseSuppressor* s, SSP_SharedState& shared)
{
    const int F = s->firstBin, E = s->endBin;
    float* O = shared.nsGain.data();
    if (shared.nsMode != 0) {
        shared.nsGainFactor = 1.0f;
        shared.divisorLow = 0.5f;
        shared.divisorHigh = 0.7f;
        return;
    }
    double sum = 0.0;
    for (int i = F; i < E; i++)
        sum += (double)s->levelReference[(size_t)i] * s->eqSquared[(size_t)i];
    const float level = std::max(shared.agcGain * shared.agcGain, 1.0f) * 0.031622775f * (float)sum;
    shared.nsLevel = level;
    // Levels between kLoudLevel and 1.4999997e9 match no branch, so the previous frame's factor
    // and divisors stay in force. A level of 4e9 gives a factor of about 0.5.
    if (level < kLoudLevel) {
        shared.nsGainFactor = 1.0f;
        shared.divisorLow = 0.5f;
        shared.divisorHigh = 0.7f;
    } else if (level > 1.4999997e9f && level < 2.9999995e9f) {
        shared.divisorLow = 0.6f;
        shared.divisorHigh = 0.95f;
        shared.nsGainFactor = std::sqrt(kLoudLevel / level);
    } else if (level > 2.9999995e9f) {
        shared.divisorLow = 0.7f;
        shared.divisorHigh = 1.2f;
        shared.nsGainFactor = std::sqrt(kLoudLevel / level);
    }
    // levelHold adds hysteresis: after a quiet frame the level must exceed 1.2 times kLoudLevel to
    // go on, and after a loud one it must fall to 0.6 times or less to stop.
    if (level <= s->levelHold * kLoudLevel) {
        s->levelHold = 1.2f;
        return;
    }
    s->levelHold = 0.6f;
    if (s->levelFrames < 1000)
        s->levelFrames++;
    const float m = std::min(s->level5, s->level4);
    // levelFrames counts loud frames since speech was last clear. After more than 15, if at most
    // two bands from band1500 up are open, all gains are capped at about -14 dB.
    if (m > 0.7f) {
        s->levelFrames = 0;
    } else if (!s->referenceDominant && s->levelFrames > 15) {
        int open = 0;
        for (int b = s->band1500; b < s->bands; b++)
            if (s->e5.gain[(size_t)b] > 0.6f)
                open++;
        if (open <= 2)
            for (int i = F; i < E; i++)
                O[i] = std::min(O[i], 0.19952624f);
    }
    const float factor = shared.nsGainFactor;
    for (int i = F; i < E; i++) {
        const size_t k = (size_t)i;
        shared.comfortNoise[k] = ssp_cscale(shared.comfortNoise[k], factor);
        if ((m > 0.3f && O[i] < 0.31622776f) ||
            (m <= 0.3f && std::min(O[i], s->gainCopy[k]) < 0.31622776f && O[i] < 0.6f))
            O[i] *= factor;
    }
}

} // namespace

float SSP_NoiseSuppressor_Process(SSP_NoiseSuppressor* s, SSP_SharedState* shared, const float* power,
                                  const float* interferencePower, const float* leakageOutput,
                                  const float* leakageInput)
{
    if (!s->ready)
        return 0.0f;
    SSP_SharedState& sh = *shared;
    const int F = s->firstBin, E = s->endBin;
    const float floorDb = -15.0f - 20.0f * (float)sh.nsMode;
    const float floorGain = std::pow(10.0f, 0.05f * floorDb);

    // Must run first, since both the residual estimate and the band noise read the binNoise copied
    // from it.
    s->trackerA.step(sh, power);
    for (int i = F; i < E; i++)
        sh.binNoise[(size_t)i] = s->trackerA.noise[(size_t)i];

    float Sp = 0.0f, Si = 0.0f;
    for (int i = s->bin300; i < s->bin8k; i++) {
        Sp += power[i];
        Si += interferencePower[i];
    }
    s->refSum = 0.85f * s->refSum + 0.15f * Si;
    s->lowSum = 0.85f * s->lowSum + 0.15f * Sp;
    // The reference must win both in this frame and in the slow averages, so a single loud
    // interference frame is not enough.
    s->referenceDominant = (Sp < Si && s->lowSum < s->refSum) ? 1 : 0;
    if (s->referenceDominant && s->dominantFrames < 10000)
        s->dominantFrames++;

    residual_estimate(s, sh, power, interferencePower, leakageOutput, leakageInput);

    s->map.bandSum(power, s->bandPower.data());
    s->map.bandSum(sh.binNoise.data(), s->bandNoise.data());
    s->map.bandSum(s->residual1.data(), s->bandResidual.data());
    s->map.bandSum(s->residual2.data(), s->bandResidual2.data());
    s->map.bandSum(s->residual3.data(), s->bandResidual3.data());

    run_estimators(s, sh);

    const int B = s->bands;
    bool m1 = hold_machine(s, s->machines[0], s->e3.gain, 0.5f, s->band1000, B);
    bool m2 = hold_machine(s, s->machines[1], s->e3.gain, 0.5f, 0, s->band4000);
    bool m3 = hold_machine(s, s->machines[2], s->e2.gain, 0.3f, s->band1000, B);
    bool m4 = hold_machine(s, s->machines[3], s->e2.gain, 0.3f, 0, s->band4000);
    (void)m1;
    (void)m2;
    // If either E2 machine acted, e2.gain is all zeros and the whole frame is muted here. From now
    // on e5.gain holds the chosen set, which merge_gains and level_limits read, and no longer E5's
    // own gains.
    s->e5.gain = (m3 || m4) ? s->e2.gain : s->e3.gain;
    s->map.toBins(s->e5.gain.data(), sh.nsGain.data());
    for (int i = F; i < E; i++)
        s->gainCopy[(size_t)i] = sh.nsGain[(size_t)i];

    speech_flag(s);

    float e = 0.0f;
    for (int i = F; i < E; i++)
        e += power[i] * s->eqSquared[(size_t)i];
    sh.bandEnergy = e;
    // Rises slowly and falls fast: from 100, an energy of 200 moves it to 101, while 50 moves it
    // to 90.
    sh.bandEnergyFloor = e > sh.bandEnergyFloor ? 0.99f * sh.bandEnergyFloor + 0.01f * e
                                                : 0.8f * sh.bandEnergyFloor + 0.2f * e;

    NsBank_ProcessBank(&s->bank, &sh, power, s->residual2.data(), s->bankGain.data());

    // Shuts bank bins whose power is under five times the predicted leakage; with interference 10
    // and a leak ratio of 0.05 the limit is 2.5. It must precede merge_gains, and the tracker
    // input built from bankGain below also depends on it.
    if (s->gateEnable && (s->referenceDominant || s->level1 < 0.4f)) {
        for (int i = s->gateFirst; i < s->gateEnd; i++)
            s->gateMask[(size_t)i] = power[i] < 5.0f * interferencePower[i] * s->leakRatio[(size_t)i] ? 0.0f : 1.0f;
        for (int i = F; i < E; i++)
            s->bankGain[(size_t)i] = std::min(s->bankGain[(size_t)i], s->gateMask[(size_t)i]);
    }

    merge_gains(s, sh, power, floorGain);

    sh.voiceState = s->speechFlag;
    sh.holdTracker = s->referenceDominant;
    sh.speechProb = s->level1;
    sh.speechProbFast = s->stageSpeech;

    fallback(s, sh);

    float* O = sh.nsGain.data();
    for (int i = F; i < E; i++) {
        float t = ssp_ns_remap(s, s->bankGain[(size_t)i]);
        s->remapped[(size_t)i] = t * t * power[i];
    }
    if (s->level5 < 0.3f && !s->referenceDominant) {
        for (int i = F; i < E; i++) {
            const size_t k = (size_t)i;
            if (O[i] > 0.15848932f && O[i] < 0.4f && s->gainCopy[k] < 0.4f && sh.echoFlag[k] == 0 &&
                sh.echoPresence[k] < 0.4f)
                s->levelReference[k] = 0.99f * s->levelReference[k] + 0.01f * power[i];
        }
    }
    s->trackerB.step(sh, s->remapped.data());

    const float shapeAbove = std::pow(10.0f, 0.05f * (floorDb - 1.0f));
    // In mode 0, 0.15 lies under the 0.158 limit and passes unchanged, while 0.13 becomes 0. In
    // mode 1 the limit is 0.0158, so 0.02 is lifted to 0.178 and 0.01 becomes 0.
    for (int i = F; i < E; i++) {
        if (O[i] > shapeAbove)
            O[i] = ssp_ns_remap(s, O[i]);
        if (O[i] < 0.14125374f)
            O[i] = 0.0f;
    }
    for (auto& c : sh.comfortNoise)
        c = ssp_cfloat{0.0f, 0.0f};

    // Runs after the shaping so that its reductions are neither lifted by the table nor cut to
    // zero.
    level_limits(s, sh);
    return s->level1;
}
