/*
 * Computes one gain per frequency bin from a frame's power spectrum and a residual power spectrum.
 * NsBank_ProcessBank drives the frame: the minimum tracker refreshes the noise floor,
 * bark_presence turns input, residual and noise into a speech level, frame_decision moves the
 * over-subtraction settings by that level, and sums over neighbouring bins give the gain. In
 * nsMode 1 with the core enabled, NsBank_ProcessBands then lowers the result. The steps lean on
 * values kept from the previous frame, so NsBank_InitBank must run first and their order matters.
 */
#include "ssp_ns_bank.h"

#include <algorithm>
#include <cmath>

float ssp_bark(float f)
{
    return 13.1f * std::atan(0.00074f * f) + 2.24f * std::atan(1.85e-8f * f * f) + 1e-4f * f;
}

namespace
{

// exp(E1(v)/2) at v = i/100, entry 0 at v = 0.01; E1(v) = -Ei(-v).
struct LTable {
    float v[300];
    LTable()
    {
        for (int i = 0; i < 300; i++) {
            // E1 grows without bound at 0, so entry 0 borrows the value at 0.01.
            double x = i == 0 ? 0.01 : i / 100.0;
            v[i] = (float)std::exp(-std::expint(-x) / 2.0);
        }
    }
};

} // namespace

float ssp_ns_lookup_L(float v, float above)
{
    static const LTable table;
    // The negated test also sends a NaN to `above`, so it never reaches the integer conversion.
    if (!(v < 3.0f))
        return above;
    int i = (int)(100.0f * v);
    if (i < 0)
        i = 0;
    return table.v[i];
}

// Places the band centres at equal Bark steps, measured from bin first, and splits each bin
// between the two centres around it. The two weights of a mapped bin add up to 1, so bandSum keeps
// the total and toBins interpolates.
void NsBandMap::build(int sampleRate, int fftSize, int binCount, int nBands, int first, int end)
{
    bands = nBands;
    firstBin = first;
    endBin = end;
    leftBand.assign((size_t)binCount, 0);
    rightBand.assign((size_t)binCount, 0);
    leftWeight.assign((size_t)binCount, 0.0f);
    rightWeight.assign((size_t)binCount, 0.0f);
    firstHz = (float)sampleRate * (float)first / (float)fftSize;
    endHz = (float)sampleRate * (float)end / (float)fftSize;
    if (nBands < 2 || end <= first)
        return;
    const float total = ssp_bark(endHz - firstHz);
    const float step = total / (float)(nBands - 1);
    const float hz = (endHz - firstHz) / (float)(end - first);
    for (int i = first; i < end; i++) {
        float d = ssp_bark((float)(i - first) * hz);
        if (d > total)
            break;
        int k = (int)std::floor(d / step);
        if (k < nBands - 1) {
            // With d at 2.25 steps, k is 2: band 2 gets weight 0.75 and band 3 gets 0.25.
            rightWeight[(size_t)i] = (d - (float)k * step) / step;
            leftWeight[(size_t)i] = 1.0f - rightWeight[(size_t)i];
            leftBand[(size_t)i] = (int16_t)k;
            rightBand[(size_t)i] = (int16_t)(k + 1);
        } else {
            leftBand[(size_t)i] = (int16_t)(nBands - 2);
            rightBand[(size_t)i] = (int16_t)(nBands - 1);
            leftWeight[(size_t)i] = 0.0f;
            rightWeight[(size_t)i] = 1.0f;
        }
    }
}

void NsBandMap::bandSum(const float* x, float* out) const
{
    for (int b = 0; b < bands; b++)
        out[b] = 0.0f;
    for (int i = firstBin; i < endBin; i++) {
        out[leftBand[(size_t)i]] += leftWeight[(size_t)i] * x[i];
        out[rightBand[(size_t)i]] += rightWeight[(size_t)i] * x[i];
    }
}

void NsBandMap::toBins(const float* z, float* y) const
{
    for (int i = firstBin; i < endBin; i++)
        y[i] = leftWeight[(size_t)i] * z[leftBand[(size_t)i]] + rightWeight[(size_t)i] * z[rightBand[(size_t)i]];
}

// A startPhase of 2 makes the first step call an update, since (2 + 1) % 3 is 0.
void NsMinTracker::init(int first, int end, int nSub, int subLen, float gateFactor, float keep, int cap,
                        int startPhase)
{
    firstBin = first;
    endBin = end;
    subWindows = (int16_t)nSub;
    subWindowLength = (int16_t)subLen;
    gate = gateFactor;
    keepAbove = keep;
    warmupCap = cap;
    phase = startPhase;
    warmup = 0;
    alphaCorrection = 1.0f;
    subWindow = 0;
    subWindowFrames = 0;
    const size_t e = (size_t)end;
    noise.assign(e, 0.0f);
    minimum.assign(e, 0.0f);
    smoothed.assign(e, 0.0f);
    subMinima.assign((size_t)nSub * e, 0.0f);
    gated.assign(e, 0.0f);
    ratio.assign(e, 0.0f);
    newMinimum.assign(e, 0);
    localMinimum.assign(e, 0);
}

// endBin keeps its value, so step must not run again before init has sized the arrays.
void NsMinTracker::free()
{
    noise = {};
    minimum = {};
    smoothed = {};
    subMinima = {};
    gated = {};
    ratio = {};
    newMinimum = {};
    localMinimum = {};
}

// Smooths the gated power, keeps its minimum over a ring of sub-windows, and lets `noise` follow
// the smoothed power at a speed set by its ratio to that minimum. With 8 sub-windows of 19 updates
// and one update in three frames, the minimum looks back over roughly 456 frames.
void NsMinTracker::step(const SSP_SharedState& shared, const float* power)
{
    phase = (phase + 1) % 3;
    if (phase != 0 || shared.holdTracker != 0 || endBin <= 0)
        return;
    const int F = firstBin, E = endBin;
    const size_t e = (size_t)E;
    auto sub = [&](int j, int m) -> float& { return subMinima[(size_t)j * e + (size_t)m]; };
    // Near-silent updates don't count, so silence can't use up the warm-up. The test on E keeps
    // power[100] in range.
    if (warmup < warmupCap && E > 100 && power[10] > 1e-7f && power[50] > 1e-7f && power[100] > 1e-7f)
        warmup++;
    // During warm-up the floor takes the largest power seen, and the sub-window rows are raised
    // with it. Left at 0, no later power could get below them.
    if (warmup <= 4) {
        for (int m = F; m < E; m++) {
            ratio[(size_t)m] = 1.0f;
            smoothed[(size_t)m] = std::max(smoothed[(size_t)m], power[m]);
            minimum[(size_t)m] = std::max(minimum[(size_t)m], power[m]);
            noise[(size_t)m] = minimum[(size_t)m];
            for (int j = 0; j < subWindows; j++)
                sub(j, m) = std::max(sub(j, m), smoothed[(size_t)m]);
        }
        return;
    }
    // A bin that fails these tests keeps the power it last let through. With gate 0.5 and noise 4,
    // a power of 1.5 in a bin with echoFlag set is not taken, so the dip does not reach the floor.
    for (int m = F; m < E; m++) {
        if (shared.peakFlag[(size_t)m] != 1)
            continue;
        if (power[m] > gate * noise[(size_t)m] ||
            (shared.echoFlag[(size_t)m] == 0 && shared.echoPresence[(size_t)m] < 0.4f))
            gated[(size_t)m] = power[m];
    }
    float sp = 0.0f, sx = 0.0f;
    for (int m = 5; m < E; m++) {
        sp += smoothed[(size_t)m];
        sx += gated[(size_t)m];
    }
    // Compares the total smoothed power with its input. If it is twice as large, dev is 1 and c is
    // about 0.5, so the 0.21 term applies: a correction of 1.0 drops to 0.91 and smoothing speeds
    // up.
    float dev = sp / (sx + 1e-7f) - 1.0f;
    float c = 1.0f / (1.0f + dev * dev);
    alphaCorrection = 0.7f * alphaCorrection + (c > 0.7f ? 0.3f * c : 0.21f);
    for (int m = F; m < E; m++) {
        float r = ratio[(size_t)m] - 1.0f;
        // Smooths slowly near the minimum and fast away from it: ratio 1 gives 0.98 times the
        // correction, while ratio 3 gives about 0.2 and is held at 0.3. The ratio comes from the
        // previous update.
        float a = 0.98f * alphaCorrection / (1.0f + r * r);
        if (a <= 0.3f)
            a = 0.3f;
        smoothed[(size_t)m] = a * smoothed[(size_t)m] + (1.0f - a) * gated[(size_t)m];
        // The minimum of a fluctuating power lies below its mean; storing doubled values offsets
        // that.
        float twice = 2.0f * smoothed[(size_t)m];
        if (twice < sub(subWindow, m)) {
            sub(subWindow, m) = twice;
            newMinimum[(size_t)m] = 1;
        } else {
            newMinimum[(size_t)m] = 0;
        }
    }
    if (subWindowFrames >= subWindowLength) {
        for (int m = F; m < E; m++) {
            float lo = sub(0, m);
            for (int j = 1; j < subWindows; j++)
                lo = std::min(lo, sub(j, m));
            minimum[(size_t)m] = lo;
            float cur = sub(subWindow, m);
            // A dip from earlier in this sub-window that lies less than 20 percent above the
            // overall minimum replaces it, so rising noise is followed sooner: lo = 10 with cur =
            // 11.5 gives 11.5, while cur = 12.5 leaves 10.
            if (localMinimum[(size_t)m] && !newMinimum[(size_t)m] && lo < cur && cur < 1.2f * lo)
                minimum[(size_t)m] = cur;
            localMinimum[(size_t)m] = 0;
        }
        subWindowFrames = 1;
        subWindow = (int16_t)(subWindow + 1 >= subWindows ? 0 : subWindow + 1);
        for (int m = F; m < E; m++)
            sub(subWindow, m) = 1e32f;
    } else {
        // The first update after a restart undercuts the 1e32 filler whatever its power is, so it
        // must not count as a local minimum.
        if (subWindowFrames > 1) {
            for (int m = F; m < E; m++) {
                if (newMinimum[(size_t)m])
                    localMinimum[(size_t)m] = 1;
                minimum[(size_t)m] = std::min(minimum[(size_t)m], sub(subWindow, m));
            }
        }
        subWindowFrames++;
    }
    for (int m = F; m < E; m++) {
        minimum[(size_t)m] = std::min(minimum[(size_t)m], smoothed[(size_t)m]);
        float r = smoothed[(size_t)m] / (minimum[(size_t)m] + 1e-7f);
        ratio[(size_t)m] = r;
        float beta;
        // Near the minimum the noise follows quickly, far above it hardly at all. Between 0.8 and
        // 2.4 beta rises linearly from 0.85 to 1.0, so r = 1.6 gives 0.925; above keepAbove the
        // noise is frozen.
        if (r > keepAbove)
            beta = 1.0f;
        else if (r > 2.4f)
            beta = 0.99985003f;
        else if (r < 0.8f)
            beta = 0.85150003f;
        else
            beta = 0.85f + 0.15f * (0.625f * r - 0.5f);
        noise[(size_t)m] = beta * noise[(size_t)m] + (1.0f - beta) * smoothed[(size_t)m];
    }
}

// 21.132853 is the Bark value of 8000 Hz, so a 16 kHz rate gives exactly 24 bands and lower rates
// proportionally fewer.
int ssp_ns_bark_bands(int sampleRate)
{
    float half = (float)(sampleRate / 2);
    if (half <= 11699.0f)
        return (int)std::lround(24.0f * ssp_bark(half) / 21.132853f);
    return 26;
}

void BarkFilterbank_Init(BarkFilterbank* fb)
{
    fb->binCount = fb->fftSize / 2 + 1;
    fb->bands = ssp_ns_bark_bands(fb->sampleRate);
    int first = (int)((float)fb->fftSize * 80.0f / (float)fb->sampleRate + 0.5f);
    int end = (int)(std::min((float)(fb->sampleRate / 2), 11700.0f) * (float)fb->fftSize / (float)fb->sampleRate - 0.5f);
    fb->map.build(fb->sampleRate, fb->fftSize, fb->binCount, fb->bands, first, end);
    const size_t b = (size_t)fb->bands;
    fb->cleanPower.assign(b, 0.0f);
    fb->smoothedPrior.assign(b, 0.0f);
    fb->priorSnr.assign(b, 0.0f);
    fb->postSnr.assign(b, 0.0f);
    fb->inputPower.assign(b, 0.0f);
    fb->noisePower.assign(b, 0.0f);
    fb->residualPower.assign(b, 0.0f);
    fb->noiseFloor.assign(b, 0.0f);
    // Read by the first frame before any frame wrote it.
    fb->level = 0.5f;
}

void BarkFilterbank_Free(BarkFilterbank* fb)
{
    fb->map = NsBandMap{};
    fb->cleanPower = {};
    fb->smoothedPrior = {};
    fb->priorSnr = {};
    fb->postSnr = {};
    fb->inputPower = {};
    fb->noisePower = {};
    fb->residualPower = {};
    fb->noiseFloor = {};
}

// Slides the window by adding the bin that enters and dropping the one that leaves. With first = 2
// and hw = 2, out[5] adds x[7] and drops x[2]. If the range is not longer than hw, out is left
// untouched.
void ssp_ns_window_sums(const float* x, float* out, int first, int end, int hw)
{
    if (end - hw <= first)
        return;
    // Double precision keeps rounding errors from building up in the running sum.
    double sum = 0.0;
    for (int j = first; j <= first + hw && j < end; j++)
        sum += x[j];
    for (int i = first; i < end - hw; i++) {
        if (i > first) {
            if (i + hw < end)
                sum += x[i + hw];
            if (i - hw - 1 >= first)
                sum -= x[i - hw - 1];
        }
        out[i] = std::max((float)sum, 1e-7f);
    }
}

// The caller must have set sampleRate, fftSize and magic. The bank owns the core created here, so
// NsBank_FreeBank has to come before a second call.
int NsBank_InitBank(NoiseSuppressionBank* bank, int phase, int trackerEnabled, int coreEnabled, float floorDb,
                    float passDb, float p1, float p2, float p3, float p4, float p5)
{
    const int fs = bank->sampleRate, N = bank->fftSize;
    bank->binCount = N / 2 + 1;
    bank->firstBin = std::max(1, N * 80 / fs);
    bank->endBin = N * std::min(fs / 2, 11700) / fs;
    bank->bin800 = std::max(bank->firstBin, (int)((float)N * 800.0f / (float)fs));
    // The window reaches 500 Hz to each side but at least 2 bins; 512 points at 16 kHz give 16.
    int hw = (int)((float)N * 500.0f / (float)fs);
    bank->halfWindow = (float)hw < 2.1f ? 2 : hw;
    bank->gainFloorDb = floorDb;
    bank->passThreshold = std::pow(10.0f, passDb / 20.0f);
    bank->trackerEnabled = trackerEnabled;
    bank->coreEnabled = coreEnabled;
    bank->extra[0] = p1;
    bank->extra[1] = p2;
    bank->extra[2] = p3;
    bank->extra[3] = p4;
    bank->extra[4] = p5;
    const size_t e = (size_t)bank->endBin;
    if (trackerEnabled)
        bank->tracker.init(bank->firstBin, bank->endBin, 8, 19, 0.5f, 50.0f, 200, phase);
    else
        bank->tracker.phase = phase;
    bank->levelHysteresis = 0.7f;
    bank->factorHigh = bank->factorLow = bank->divisor = 1.0f;
    for (auto* v : {&bank->floorEstimate, &bank->prevTotal, &bank->prevNoisePart, &bank->prevBinGain,
                    &bank->speechPart, &bank->flaggedPower, &bank->windowSpeech, &bank->windowTotal, &bank->binGain})
        v->assign(e, 0.0f);
    bank->overdrive = 1.0f;
    if (coreEnabled) {
        bank->core = NsBank_Create();
        if (bank->core) {
            NsBank_Init(bank->core);
            NsBank_set_policy(bank->core, 2);
        }
        for (int b = 0; b < NS_CORE_BANDS; b++) {
            bank->bandMagnitude[b] = 1e-10f;
            bank->coreGains[b] = 0.0f;
            bank->coreBandEnergy[b] = 0.0f;
        }
        bank->binBandGain.assign((size_t)bank->binCount, 0.0f);
        int first = (int)((float)N * 80.0f / (float)fs + 0.5f);
        int end = (int)(std::min((float)(fs / 2), 11700.0f) * (float)N / (float)fs - 0.5f);
        bank->coreMap.build(fs, N, bank->binCount, NS_CORE_BANDS, first, end);
    }
    bank->bark.sampleRate = fs;
    bank->bark.fftSize = N;
    bank->bark.magic = bank->magic;
    BarkFilterbank_Init(&bank->bark);
    bank->speechLevel = 0.0f;
    bank->ready = 1;
    return 1;
}

namespace
{

// Estimates speech presence from band signal-to-noise ratios. The level of the previous frame sets
// the noise weight and cleanPower still holds the previous speech estimate, so both are rewritten
// after their use.
void bark_presence(NoiseSuppressionBank* bank, const float* power, const float* residual)
{
    BarkFilterbank& fb = bank->bark;
    fb.map.bandSum(power, fb.inputPower.data());
    fb.map.bandSum(residual, fb.residualPower.data());
    fb.map.bandSum(bank->tracker.noise.data(), fb.noisePower.data());
    const float w = fb.level < 0.8f ? 4.5f - 3.0f * fb.level / 0.8f : 1.5f;
    for (int b = 0; b < fb.bands; b++) {
        float floor = std::min(fb.residualPower[(size_t)b] + w * fb.noisePower[(size_t)b], fb.inputPower[(size_t)b]);
        fb.noiseFloor[(size_t)b] = floor;
        float n = floor + 1e-7f;
        float gamma = std::clamp(fb.inputPower[(size_t)b] / n - 1.0f, 0.01f, 100.0f);
        float clean = fb.cleanPower[(size_t)b];
        float q = clean / (n + clean);
        // Leans on the current frame. With clean equal to n, q is 0.5 and alpha 0.925, so gamma =
        // 3 gives xi = 2.85.
        float alpha = 0.9f + 0.1f * q * q;
        float xi = alpha * gamma + (1.0f - alpha) * clean / n;
        if (xi >= 100.0f) {
            xi = 100.0f;
            fb.smoothedPrior[(size_t)b] = 0.7f * fb.smoothedPrior[(size_t)b] + 30.0f;
        } else {
            fb.smoothedPrior[(size_t)b] = 0.3f * xi + 0.7f * fb.smoothedPrior[(size_t)b];
        }
        fb.priorSnr[(size_t)b] = xi;
        fb.postSnr[(size_t)b] = gamma;
    }
    float s = 0.0f;
    // Leaves out two bands at each end, hence the divisor bands - 4, and limits each band to 5 so
    // that a few strong ones can't set the mean.
    for (int b = 2; b <= fb.bands - 3; b++)
        s += std::min(fb.smoothedPrior[(size_t)b], 5.0f);
    s /= (float)(fb.bands - 4);
    // Maps the mean into 0.1 to about 0.964; s = 0.15 gives 0.545.
    fb.level = 0.89f * s / (s + 0.15f) + 0.1f;
    for (int b = 0; b < fb.bands; b++) {
        float xi = fb.priorSnr[(size_t)b];
        float a = xi / (xi + 1.0f);
        float v = (fb.postSnr[(size_t)b] + 1.0f) * a;
        float g = a * ssp_ns_lookup_L(v, 1.001f);
        float& clean = fb.cleanPower[(size_t)b];
        float in = fb.inputPower[(size_t)b];
        clean = g > 1.0f ? 0.2f * clean + 0.8f * in : 0.2f * clean + 0.8f * g * g * in;
    }
}

void frame_decision(NoiseSuppressionBank* bank, const SSP_SharedState& shared)
{
    bank->speechLevel = std::min(shared.speechProbFast, bank->bark.level);
    float floorHigh, floorLow, capHigh, capLow;
    // The multiplier adds hysteresis: once nsLevel has passed about 1e9, it must fall to about 5e8
    // before the second set of limits returns. The first frame compares against 0.7e9.
    if (shared.nsLevel > bank->levelHysteresis * 999999872.0f) {
        floorHigh = 1.4f, floorLow = 7.7f, capHigh = 2.0f, capLow = 11.0f;
        bank->levelHysteresis = 0.5f;
    } else {
        floorHigh = 2.1f, floorLow = 3.5f, capHigh = 3.0f, capLow = 5.0f;
        bank->levelHysteresis = 1.0f;
    }
    const float p = bank->speechLevel, lo = shared.divisorLow, hi = shared.divisorHigh;
    // Speech steps the settings down to their lower limits, its absence steps them up to the caps,
    // and between 0.5 and 0.8 they hold. At 0.05 a frame, factorLow needs about 30 frames from 5.0
    // to 3.5.
    if (p > 0.8f) {
        bank->divisor = std::max(bank->divisor - 0.05f, lo);
        bank->factorHigh = std::max(bank->factorHigh - 0.05f, floorHigh);
        bank->factorLow = std::max(bank->factorLow - 0.05f, floorLow);
    } else if (p < 0.5f) {
        bank->divisor = std::min(bank->divisor + 0.03f, hi);
        bank->factorHigh = std::min(bank->factorHigh + 0.03f, capHigh);
        bank->factorLow = std::min(bank->factorLow + 0.03f, capLow);
    }
    // Clear absence of speech skips the ramp and goes straight to the upper values.
    if (p < 0.2f) {
        bank->divisor = std::max(bank->divisor, hi);
        bank->factorHigh = std::max(bank->factorHigh, capHigh);
        bank->factorLow = std::max(bank->factorLow, capLow);
    }
}

// The previous/current weights of the gain's decision-directed estimate.
void level_weights(const NoiseSuppressionBank* bank, float& prevW, float& curW)
{
    if (bank->levelHysteresis == 0.5f) {
        prevW = 0.98f;
        curW = 0.02f;
    } else {
        prevW = 0.85f;
        curW = 0.15f;
    }
}

} // namespace

float NsBank_ProcessBank(NoiseSuppressionBank* bank, SSP_SharedState* shared, const float* power,
                         const float* residual, float* gain)
{
    if (!bank->ready)
        return 0.0f;
    // Replaces the floor passed at init on every frame: -15 dB in nsMode 0, -35 dB in nsMode 1.
    bank->gainFloorDb = -15.0f - 20.0f * (float)shared->nsMode;
    // Runs before the mode test, so the noise floor keeps adapting in modes that return without
    // writing a gain.
    if (bank->trackerEnabled)
        bank->tracker.step(*shared, power);
    if (shared->nsMode != 0 && shared->nsMode != 1)
        return 1.0f;
    bark_presence(bank, power, residual);
    frame_decision(bank, *shared);

    const int F = bank->firstBin, E = bank->endBin, hw = bank->halfWindow;
    const float* noise = bank->tracker.noise.data();
    for (int i = F; i < E; i++) {
        float flagged = shared->peakFlag[(size_t)i] == 1 ? power[i] : 0.0f;
        bank->flaggedPower[(size_t)i] = flagged;
        float factor = i < bank->bin800 ? bank->factorLow : bank->factorHigh;
        float floor = residual[i] + factor * (bank->trackerEnabled ? noise[i] : 0.0f);
        bank->floorEstimate[(size_t)i] = floor;
        bank->speechPart[(size_t)i] = flagged > floor ? flagged - floor : 0.0f;
    }
    ssp_ns_window_sums(bank->speechPart.data(), bank->windowSpeech.data(), F, E, hw);
    ssp_ns_window_sums(bank->flaggedPower.data(), bank->windowTotal.data(), F, E, hw);

    float prevW, curW;
    level_weights(bank, prevW, curW);
    const float floorGain = std::pow(10.0f, 0.05f * bank->gainFloorDb);
    const float hi = shared->divisorHigh;
    for (int i = F; i < E - hw; i++) {
        const size_t k = (size_t)i;
        // Must be read before the next two lines overwrite both fields; rho belongs to the
        // previous frame.
        float rho = bank->prevTotal[k] / (bank->prevNoisePart[k] + 1e-7f);
        bank->prevTotal[k] = bank->windowTotal[k];
        bank->prevNoisePart[k] = bank->windowTotal[k] - bank->windowSpeech[k];
        float sigma = bank->windowSpeech[k] / (bank->prevNoisePart[k] + 1e-7f);
        float xi = prevW * bank->prevBinGain[k] * std::sqrt(std::max(rho, 0.0f)) + curW * std::sqrt(std::max(sigma, 0.0f));
        float d = bank->divisor;
        float last = shared->nsGain[k];
        // A bin whose nsGain is below 0.5 is suppressed harder: at 0.25 the divisor moves halfway
        // to hi, at 0 all the way.
        if (shared->nsMode == 0 && last < 0.5f)
            d = d + 2.0f * (hi - d) * (0.5f - last);
        float g = xi / (xi + d);
        if (!(g >= floorGain))
            g = floorGain;
        // Stored before the jump to 1.0 below, so that jump does not feed the next frame's
        // estimate.
        bank->prevBinGain[k] = g;
        bank->binGain[k] = (bank->speechLevel > 0.8f && g > bank->passThreshold) ? 1.0f : g;
    }
    // The window sums stop hw bins short of the end, so the last bins repeat the last computed
    // gain.
    if (E - hw - 1 >= F)
        for (int i = E - hw; i < E; i++)
            bank->binGain[(size_t)i] = bank->binGain[(size_t)(E - hw - 1)];
    for (int i = F; i < E; i++)
        gain[i] = bank->binGain[(size_t)i];
    if (shared->nsMode == 1 && bank->coreEnabled)
        NsBank_ProcessBands(bank, shared, power, gain);
    return 1.0f;
}

// Needs gain already filled and this frame's speechLevel. If the core could not be allocated, gain
// stays as it is.
void NsBank_ProcessBands(NoiseSuppressionBank* bank, SSP_SharedState* shared, const float* power, float* gain)
{
    (void)shared;
    if (!bank->core)
        return;
    const float p = bank->speechLevel;
    // Eases suppression quickly in speech and restores it slowly, except that a level below 0.2
    // restores it at once.
    if (p > 0.8f)
        bank->overdrive = std::max(bank->overdrive - 0.05f, 0.5f);
    else if (p < 0.5f)
        bank->overdrive = std::min(bank->overdrive + 0.01f, 1.0f);
    if (p < 0.2f)
        bank->overdrive = std::max(bank->overdrive, 1.0f);
    bank->coreMap.bandSum(power, bank->coreBandEnergy);
    for (int b = 0; b < NS_CORE_BANDS; b++)
        bank->bandMagnitude[b] = std::sqrt(std::max(bank->coreBandEnergy[b], 0.0f));
    // The core loops over its own band count; the 1 passed here just has to meet its argument
    // checks.
    NsBank_ProcessCore_freq(bank->core, power, bank->bandMagnitude, 1, bank->coreGains, bank->gainFloorDb,
                            bank->overdrive);
    // The maximum must be taken from unchanged values: in place, a raised gain would spread on to
    // all higher bands. With the copy, one high band lifts at most two neighbours on each side.
    float copy[NS_CORE_BANDS];
    std::copy(bank->coreGains, bank->coreGains + NS_CORE_BANDS, copy);
    for (int b = 0; b < NS_CORE_BANDS; b++) {
        float m = 0.0f;
        for (int j = std::max(0, b - 2); j <= std::min(NS_CORE_BANDS - 1, b + 2); j++)
            m = std::max(m, copy[j]);
        bank->coreGains[b] = m;
        if (bank->speechLevel > 0.7f && bank->coreGains[b] > 0.70794576f)
            bank->coreGains[b] = 1.0f;
    }
    bank->coreMap.toBins(bank->coreGains, bank->binBandGain.data());
    for (int i = bank->coreMap.firstBin; i < bank->coreMap.endBin; i++)
        gain[i] = std::min(gain[i], bank->binBandGain[(size_t)i]);
}

// trackerEnabled and coreEnabled must still hold their init values, as they decide what is
// released. Clearing ready makes NsBank_ProcessBank return 0 until the next init.
void NsBank_FreeBank(NoiseSuppressionBank* bank)
{
    if (bank->coreEnabled) {
        NsBank_Free(bank->core);
        bank->core = nullptr;
        bank->binBandGain = {};
        bank->coreMap = NsBandMap{};
    }
    if (bank->trackerEnabled)
        bank->tracker.free();
    for (auto* v : {&bank->floorEstimate, &bank->prevTotal, &bank->prevNoisePart, &bank->prevBinGain,
                    &bank->speechPart, &bank->flaggedPower, &bank->windowSpeech, &bank->windowTotal, &bank->binGain})
        *v = {};
    BarkFilterbank_Free(&bank->bark);
    bank->ready = 0;
}
