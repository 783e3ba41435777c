/*
 * Estimates the direction of a sound from the phase between two microphones, steers a two-channel
 * beam there and cancels what the beam should not contain. Each frame, process copies both inputs
 * into interleaved spectra and forms their cross-spectra, which are matched against precomputed
 * phase templates. When the energy gate is open and both inputs agree, the frame goes to one of
 * two tracked directions, each with its own history and steering. The history of the steadier
 * direction periodically moves the beam weights, which the beam, the cancellation and the separate
 * beam functions all use. Init must succeed first, otherwise process returns without writing
 * output.
 */
#include "ssp_doa.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 345.0;  // m/s
// Very far compared with the 0.144 m microphone spacing, so the delay is practically that of a
// plane wave, spacing * sin(angle) / speed.
constexpr double kSourceDistance = 100.0; // m

// Band of the band-limited beam and of the output limit: 50..3700 Hz within the beam band.
void limitBand(const SSP_DOA& d, int& lo, int& hi)
{
    int a = (int)(50.0f * (float)d.fftSize / d.sampleRate);
    int b = (int)(3700.0f * (float)d.fftSize / d.sampleRate);
    lo = std::max(a, (int)d.beamLow);
    hi = std::min(b, (int)d.beamHigh);
}

// Steps 2 to 5 of the angle search on normCross (already normalised).
float templateSearch(const SSP_DOA& d)
{
    const int m = d.doaBins;
    // Squared distance between phase vectors: a matching bin adds 0 and an opposite one 4,
    // whatever its level was. The vector must therefore be normalised first.
    auto cost = [&](int i) {
        const ssp_cfloat* t = d.templates.data() + (size_t)i * (size_t)m;
        float c = 0.0f;
        for (int j = 0; j < m; j++)
            c += ssp_cnorm(ssp_csub(d.normCross[(size_t)j], t[j]));
        return c;
    };
    int i = ssp_doa_pick_template(d.templateCount, cost);
    // Truncated toward zero to one decimal.
    return std::trunc(10.0f * d.templateAngle[(size_t)i]) / 10.0f;
}

void normalise(SSP_DOA& d, const std::vector<ssp_cfloat>& cross)
{
    // Keeps only the phase. The small constant turns a silent bin into 0, which then costs the
    // same against every template and does not sway the search.
    for (int j = 0; j < d.doaBins; j++) {
        ssp_cfloat c = cross[(size_t)j];
        float s = 1.0f / (ssp_cmag(c) + 1e-7f);
        d.normCross[(size_t)j] = ssp_cscale(c, s);
    }
}

bool energyGate(const SSP_SharedState& s)
{
    return s.speechProbFast > 0.5f && s.voiceState != 0 && s.bandEnergy > 9.99999864832e11f &&
           s.bandEnergy > s.bandEnergyFloor && s.holdTracker == 0;
}

// Phase factor of bin k for a delay tau: exp(j 2 pi f_k tau).
ssp_cfloat steer(const SSP_DOA& d, int k, double tau)
{
    // The sign is opposite to the templates: if conj(a) * b matches a template, multiplying b by
    // this factor brings it into phase with a.
    float fk = (float)k * d.sampleRate / (float)d.fftSize;
    double phi = 2.0 * kPi * (double)fk * tau;
    return {(float)std::cos(phi), (float)std::sin(phi)};
}

} // namespace

// Positive when the source is nearer to the second microphone. At 30 degrees the path difference
// is about 0.072 m, a delay of about 0.21 ms.
double ssp_doa_delay(const SSP_DOA& d, double thetaDeg)
{
    float rad = (float)(thetaDeg * kPi / 180.0);
    double x = kSourceDistance * (double)std::sin(rad);
    double y = kSourceDistance * (double)std::cos(rad);
    double d1 = std::sqrt((x - d.micX1) * (x - d.micX1) + (y - d.micY1) * (y - d.micY1));
    double d2 = std::sqrt((x - d.micX2) * (x - d.micX2) + (y - d.micY2) * (y - d.micY2));
    return (d1 - d2) / kSpeedOfSound;
}

bool SSP_DOA::init()
{
    if (checkWord != SSP_CHECK_WORD)
        return false;
    if (fftSize <= 0 || numBins <= 0 || sampleRate <= 0.0f)
        return false;
    beamLow = std::max(1, (int)(80.0f * (float)fftSize / sampleRate));
    frameCount = 0;
    // The band ends at half the sample rate or 11700 Hz, whichever is lower. 1024 points at 48000
    // Hz give bin 249.
    beamHigh = (int)((float)(int)((float)fftSize * std::min(sampleRate / 2.0f, 11700.0f)) / sampleRate);
    const size_t bh = (size_t)beamHigh;
    specA.assign(2 * bh, ssp_cfloat{0, 0});
    specB.assign(2 * bh, ssp_cfloat{0, 0});
    stepSize = 2.0f;
    weightGain = 0.5f;
    steerUpdateCount = 0;
    lastAngle = 0.0;
    // Both weights at 0.5 average the channels, which is the beam for 0 degrees and so agrees with
    // lastAngle = 0.
    beamWeights.assign(2 * bh, ssp_cfloat{0.5f, 0.0f});
    smoothA = 0.95f;
    smoothB = 0.995f;
    adaptX1.assign(2 * bh, ssp_cfloat{0, 0});
    adaptX2.assign(2 * bh, ssp_cfloat{0, 0});
    adaptP1.assign(bh, 1e-10f);
    adaptY1.assign(2 * bh, ssp_cfloat{0, 0});
    adaptY2.assign(2 * bh, ssp_cfloat{0, 0});
    adaptP2.assign(bh, 1e-10f);
    adaptPair[0] = adaptPair[1] = ssp_cfloat{0, 0};

    micX1 = 0.0f;
    micY1 = 0.0f;
    micX2 = 0.144f;
    micY2 = 0.0f;
    micSpacing = std::sqrt((micX2 - micX1) * (micX2 - micX1) + (micY2 - micY1) * (micY2 - micY1));
    chanA = 0;
    chanB = 1;

    templateCount = 90;
    const int fsInt = (int)sampleRate;
    // 512 points at 16000 Hz give bins 16 to 95, so doaBins is 80.
    doaLow = fftSize * 500 / fsInt;
    doaHigh = fftSize * std::min(3000, (int)(sampleRate / 2.0f - 100.0f)) / fsInt;
    doaBins = doaHigh - doaLow;
    // The cross-spectra read specA and specB up to doaHigh, and these arrays end at beamHigh.
    if (doaBins <= 0 || doaHigh > beamHigh)
        return false;
    const size_t m = (size_t)doaBins;
    templateAngle.assign((size_t)templateCount, 0.0f);
    // Whole degrees from -90 to 88 in steps of 2, so the truncation in the search leaves them
    // unchanged.
    for (int i = 0; i < templateCount; i++)
        templateAngle[(size_t)i] = (float)(i * 180 / templateCount - 90);
    templates.assign((size_t)templateCount * m + 1, ssp_cfloat{0, 0});
    for (int i = 0; i < templateCount; i++) {
        double tau = ssp_doa_delay(*this, templateAngle[(size_t)i]);
        for (int j = 0; j < doaBins; j++) {
            double phi = -2.0 * kPi * (double)(doaLow + j) * (double)sampleRate / (double)fftSize * tau;
            templates[(size_t)i * m + (size_t)j] = {(float)std::cos(phi), (float)std::sin(phi)};
        }
    }
    history.assign(2 * SSP_DOA_HISTORY_FRAMES * m + 1, ssp_cfloat{0, 0});
    crossA.assign(m + 1, ssp_cfloat{0, 0});
    crossB.assign(m + 1, ssp_cfloat{0, 0});
    normCross.assign(m, ssp_cfloat{0, 0});
    angleHistory.assign(31, 0.0f);
    angleIndex = 0;
    // Both directions start at 0 degrees with equal power. The tie goes to set 0, and the sets
    // separate only once one of them is re-steered.
    steering.assign(2 * 2 * m, ssp_cfloat{1.0f, 0.0f});
    bestSet = otherSet = 0;
    setCounters[0] = setCounters[1] = 0;
    historyFrame[0] = historyFrame[1] = 0;
    searchPhase[0] = searchPhase[1] = 0;
    enabled = 1;
    return true;
}

void SSP_DOA::free()
{
    specA = {};
    specB = {};
    beamWeights = {};
    adaptX1 = {};
    adaptX2 = {};
    adaptP1 = {};
    adaptY1 = {};
    adaptY2 = {};
    adaptP2 = {};
    normCross = {};
    crossA = {};
    crossB = {};
    history = {};
    steering = {};
    templateAngle = {};
    templates = {};
    angleHistory = {};
    enabled = 0;
}

// Applies the weights as they stand, so a call after process uses the steering of that frame. Bins
// outside the beam band of out are not written.
void SSP_DOA::beamWeight(const ssp_cfloat* s, ssp_cfloat* out) const
{
    const ssp_cfloat* a = s + (size_t)chanA * (size_t)numBins;
    const ssp_cfloat* b = s + (size_t)chanB * (size_t)numBins;
    for (int k = beamLow; k < beamHigh; k++)
        out[k] = ssp_cadd(ssp_cmul(beamWeights[2 * (size_t)k], a[k]), ssp_cmul(beamWeights[2 * (size_t)k + 1], b[k]));
}

void SSP_DOA::bandBeamWeight(const ssp_cfloat* s, ssp_cfloat* out) const
{
    int lo, hi;
    limitBand(*this, lo, hi);
    const ssp_cfloat* a = s + (size_t)chanA * (size_t)numBins;
    const ssp_cfloat* b = s + (size_t)chanB * (size_t)numBins;
    for (int k = lo; k < hi; k++)
        out[k] = ssp_cadd(ssp_cmul(beamWeights[2 * (size_t)k], a[k]), ssp_cmul(beamWeights[2 * (size_t)k + 1], b[k]));
}

float SSP_DOA::doaAngle(int first, int selector)
{
    const size_t m = (size_t)doaBins;
    const int set = selector == 1 ? bestSet : otherSet;
    const ssp_cfloat* h = history.data() + (size_t)set * SSP_DOA_HISTORY_FRAMES * m;
    // The 30 frames from `first` on, taken around the ring so that no start reads outside the
    // set (callers start at 0, where this is the plain sum of the set).
    first %= SSP_DOA_HISTORY_FRAMES;
    if (first < 0)
        first += SSP_DOA_HISTORY_FRAMES;
    // The raw cross-spectra are summed before normalising, so loud frames count more than quiet
    // ones and slots not yet filled add nothing. normCross is overwritten.
    for (size_t j = 0; j < m; j++) {
        ssp_cfloat s{0.0f, 0.0f};
        for (int t = 0; t < SSP_DOA_HISTORY_FRAMES; t++)
            s = ssp_cadd(s, h[(size_t)((first + t) % SSP_DOA_HISTORY_FRAMES) * m + j]);
        normCross[j] = ssp_cscale(s, 1.0f / (ssp_cmag(s) + 1e-7f));
    }
    return templateSearch(*this);
}

float ssp_doa_check_angle(SSP_DOA& d)
{
    // Replaces normCross with the second input's phases, so the angle from crossA must be taken
    // before this call.
    normalise(d, d.crossB);
    return templateSearch(d);
}

float ssp_doa_angle(SSP_DOA& d, int row)
{
    // Only row 0 is meaningful: a positive row is taken as 0, and so is a negative one, which
    // would start before the history.
    if (row != 0)
        row = 0;
    return d.doaAngle(row, 0);
}

void ssp_doa_track(SSP_DOA& d, const SSP_SharedState& shared)
{
    const int m = d.doaBins;
    const size_t ms = (size_t)m;
    float s[2] = {0.0f, 0.0f};
    for (int t = 0; t < 2; t++) {
        const ssp_cfloat* w = d.steering.data() + (size_t)t * 2 * ms;
        for (int j = 0; j < m; j++) {
            int k = d.doaLow + j;
            ssp_cfloat y = ssp_cadd(ssp_cmul(w[2 * j], d.specA[2 * (size_t)k]),
                                    ssp_cmul(w[2 * j + 1], d.specA[2 * (size_t)k + 1]));
            s[t] += ssp_cnorm(y);
        }
    }
    d.bestSet = (s[1] > s[0] && s[1] > 0.0f) ? 1 : 0;
    if (d.bestSet == 0) {
        d.setCounters[0] = (int16_t)std::min(d.setCounters[0] + 1, 12);
        d.setCounters[1] = (int16_t)std::max(d.setCounters[1] - 1, 0);
    } else {
        d.setCounters[0] = (int16_t)std::max(d.setCounters[0] - 1, 0);
        d.setCounters[1] = (int16_t)std::min(d.setCounters[1] + 1, 12);
    }
    // Despite its name this is the set that has won more often lately, and it may equal bestSet.
    // From counters 12 and 0, set 1 needs seven wins in a row (5 against 7) to take over, so a
    // brief second source does not move the beam.
    d.otherSet = d.setCounters[0] < d.setCounters[1] ? 1 : 0;

    const int w = d.bestSet;
    // Only the winner's ring advances, so the other direction keeps its history however long it is
    // silent.
    d.historyFrame[w] = (int16_t)((d.historyFrame[w] + 1) % SSP_DOA_HISTORY_FRAMES);
    ssp_cfloat* slot = d.history.data() + ((size_t)w * SSP_DOA_HISTORY_FRAMES + (size_t)d.historyFrame[w]) * ms;
    for (int j = 0; j < m; j++) {
        ssp_cfloat c = d.crossA[(size_t)j];
        // Bins that are not spectral peaks count half.
        slot[j] = shared.peakFlag[(size_t)(d.doaLow + j)] == 1 ? c : ssp_cscale(c, 0.5f);
    }

    d.searchPhase[w] = (int16_t)((d.searchPhase[w] + 1) % 3);
    // Every third win the direction is estimated again from its own history. bestSet is already w
    // here, so selector 1 reads the ring just written.
    if (d.searchPhase[w] == 0) {
        float theta = d.doaAngle(0, 1);
        double tau = ssp_doa_delay(d, theta);
        ssp_cfloat* st = d.steering.data() + (size_t)w * 2 * ms;
        for (int j = 0; j < m; j++)
            st[2 * j + 1] = steer(d, d.doaLow + j, tau);
    }
}

void ssp_doa_process(SSP_DOA& d, const SSP_SharedState& shared, const ssp_cfloat* beamIn,
                     ssp_cfloat* out, const ssp_cfloat* beamIn2, ssp_cfloat* outCopy,
                     const float* refPower, const ssp_cfloat* limitIn)
{
    if (d.checkWord != SSP_CHECK_WORD || d.enabled == 0)
        return;
    const size_t K = (size_t)d.numBins;
    const size_t ca = (size_t)d.chanA * K;
    const size_t cb = (size_t)d.chanB * K;
    for (int k = d.beamLow; k < d.beamHigh; k++) {
        d.specA[2 * (size_t)k] = beamIn[ca + (size_t)k];
        d.specA[2 * (size_t)k + 1] = beamIn[cb + (size_t)k];
        d.specB[2 * (size_t)k] = beamIn2[ca + (size_t)k];
        d.specB[2 * (size_t)k + 1] = beamIn2[cb + (size_t)k];
    }
    for (int k = d.doaLow; k < d.doaHigh; k++) {
        const size_t j = (size_t)(k - d.doaLow);
        // The phase of conj(a) * b is the phase difference between the microphones, which is what
        // the templates hold.
        d.crossA[j] = ssp_cmul(ssp_cconj(d.specA[2 * (size_t)k]), d.specA[2 * (size_t)k + 1]);
        d.crossB[j] = ssp_cmul(ssp_cconj(d.specB[2 * (size_t)k]), d.specB[2 * (size_t)k + 1]);
    }

    d.angleIndex = (int16_t)((d.angleIndex + 1) % SSP_DOA_HISTORY_FRAMES);
    normalise(d, d.crossA);
    const float angle = templateSearch(d);
    d.angleHistory[(size_t)d.angleIndex] = angle;

    const bool gate = energyGate(shared);
    if (gate) {
        float check = ssp_doa_check_angle(d);
        // Template angles are 2 degrees apart, so both inputs must pick the same or a neighbouring
        // template.
        if (std::fabs(check - angle) < 3.0f)
            ssp_doa_track(d, shared);
    }

    d.frameCount = (d.frameCount + 1) % 3;
    if (d.frameCount == 0 && gate) {
        float theta = d.doaAngle(0, 0);
        // The beam never leaves +/-45 degrees. The counter below lets only every second estimate
        // through, so the weights change at most once in six frames.
        theta = std::min(45.0f, std::max(-45.0f, theta));
        d.steerUpdateCount++;
        if (d.steerUpdateCount >= 2) {
            d.steerUpdateCount = 0;
            // Small changes are ignored to keep the beam steady: from 0 degrees an estimate of 4
            // does nothing, while 6 moves it.
            if (std::fabs((double)theta - d.lastAngle) > 5.0) {
                d.lastAngle = theta;
                double tau = ssp_doa_delay(d, theta);
                for (int k = d.beamLow; k < d.beamHigh; k++)
                    d.beamWeights[2 * (size_t)k + 1] = ssp_cscale(steer(d, k, tau), d.weightGain);
            }
        }
    }

    // Adaptive cancellation over the beam band.
    float f = 0.1f;
    // With holdTracker set, a bin is cancelled when refPower exceeds f times the beam power. These
    // cases lower that threshold from a tenth to a hundredth, so more bins qualify.
    if ((shared.beamSwitch == 1 && shared.voiceState == 0) ||
        (shared.beamSwitch == 1 && shared.voiceState != 0 && (shared.holdTracker != 0 || shared.speechProb < 0.5f)) ||
        (shared.beamSwitch == 0 && shared.voiceState == 0 && shared.holdTracker != 0 && shared.speechProbFast < 0.3f))
        f = 0.01f;
    // The blocking below needs g = 1 / (|wa|^2 + |wb|^2), which is 2 for weights of modulus 0.5;
    // changing weightGain alone would let the beam's signal leak into the blocked pair. With wa =
    // wb = 0.5, inputs 1 and 1 leave 0 and 0, while 1 and 0 leave 0.5 and -0.5.
    const float g = d.stepSize;
    for (int k = d.beamLow; k < d.beamHigh; k++) {
        const size_t i = 2 * (size_t)k;
        const ssp_cfloat xa = d.specA[i], xb = d.specA[i + 1];
        const ssp_cfloat wa = d.beamWeights[i], wb = d.beamWeights[i + 1];
        const ssp_cfloat y = ssp_cadd(ssp_cmul(wa, xa), ssp_cmul(wb, xb));
        out[k] = y;
        outCopy[k] = y;
        const float p = ssp_cnorm(y);
        if (!(shared.echoFlag[(size_t)k] == 1 || (shared.holdTracker != 0 && refPower[k] > f * p)))
            continue;
        // Blocked channels: what the beam does not explain.
        const ssp_cfloat ba = ssp_cconj(ssp_csub(xa, ssp_cscale(ssp_cmul(ssp_cconj(wa), y), g)));
        const ssp_cfloat bb = ssp_cconj(ssp_csub(xb, ssp_cscale(ssp_cmul(ssp_cconj(wb), y), g)));
        d.adaptPair[0] = ba;
        d.adaptPair[1] = bb;
        const ssp_cfloat z = ssp_cadd(ssp_cmul(ba, xa), ssp_cmul(bb, xb));
        const float z2 = ssp_cnorm(z) + 1e-7f;

        // One recursion: pw smooths the beam power, r the correlation of the beam with the blocked
        // pair, and h = r / pw is applied to the inputs. For a steady signal h[0] * xa + h[1] * xb
        // approaches y, so the part that stays coherent over frames is removed. A larger alpha
        // averages longer.
        auto cancel = [&](float alpha, float& pw, ssp_cfloat* h, ssp_cfloat* r) {
            pw = alpha * pw + (1.0f - alpha) * p;
            const ssp_cfloat v = ssp_cscale(ssp_cmul(ssp_cconj(z), y), (1.0f - alpha) * p / z2);
            const float inv = 1.0f / (pw + 1e-7f);
            r[0] = ssp_cadd(ssp_cscale(r[0], alpha), ssp_cmul(v, ba));
            r[1] = ssp_cadd(ssp_cscale(r[1], alpha), ssp_cmul(v, bb));
            h[0] = ssp_cscale(r[0], inv);
            h[1] = ssp_cscale(r[1], inv);
            return ssp_csub(ssp_csub(y, ssp_cmul(h[0], xa)), ssp_cmul(h[1], xb));
        };
        // Both recursions always run, so their states stay current whichever wins. The output with
        // the least power is kept, and the plain beam stays if neither improves on it.
        float best = p;
        const ssp_cfloat y1 = cancel(d.smoothA, d.adaptP1[(size_t)k], &d.adaptX1[i], &d.adaptX2[i]);
        if (ssp_cnorm(y1) < p) {
            out[k] = y1;
            best = ssp_cnorm(y1);
        }
        const ssp_cfloat y2 = cancel(d.smoothB, d.adaptP2[(size_t)k], &d.adaptY1[i], &d.adaptY2[i]);
        if (ssp_cnorm(y2) < best)
            out[k] = y2;
    }

    // Output limit to the fixed beam in 50..3700 Hz.
    if (shared.voiceState != 0 && shared.speechProbFast > 0.5f && shared.holdTracker == 0) {
        int lo, hi;
        limitBand(d, lo, hi);
        // outCopy is untouched by the cancellation, so u is the plain beam's own power and serves
        // as the reference.
        for (int k = lo; k < hi; k++) {
            float v = ssp_cnorm(out[k]);
            float u = ssp_cnorm(outCopy[k]);
            if (v > u || (v > ssp_cnorm(limitIn[k]) && v > 0.3f * u && shared.echoFlag[(size_t)k] == 0))
                out[k] = ssp_cscale(out[k], std::sqrt(u / (v + 1e-7f)));
        }
    }
}
