// Direction of arrival and beamformer of the two microphones (0.144 m apart on the x axis).
// The record keeps 90 direction templates (-90..+88 degrees in steps of 2), two tracked test
// beams with 30-frame histories of cross-spectra, the delay-and-sum beam weights and two
// adaptive interference cancellers.
//
// The cross-spectrum is conj(X_a) * X_b and a template holds exp(-j 2 pi f tau), with the
// transform's standard sign exp(-j 2 pi k n / N): a source at +theta (microphone b's side)
// therefore matches the template of -theta. The angle reported is that mirrored angle; the
// re-steering below is coherent only with it, and the capture path negates it.
#pragma once

#include "ssp_shared_state.h"
#include "ssp_types.h"

#include <cstdint>
#include <vector>

struct SSP_DOA {
    int32_t fftSize = 0;        // set by the processor
    int32_t halfSize = 0;
    int32_t numBins = 0;        // stride between the channels of a two-channel spectrum
    float sampleRate = 0.0f;
    int32_t checkWord = 0;
    int32_t beamLow = 0;        // beam band [beamLow, beamHigh)
    int32_t beamHigh = 0;
    uint8_t enabled = 0;
    int32_t frameCount = 0;
    std::vector<ssp_cfloat> specA, specB;   // 2 per bin: channel a, channel b
    float stepSize = 0.0f;
    std::vector<ssp_cfloat> beamWeights;    // 2 per bin: w_a at 2k, w_b at 2k + 1
    float weightGain = 0.0f;
    int32_t steerUpdateCount = 0;
    float smoothA = 0.0f;
    std::vector<ssp_cfloat> adaptX1, adaptX2; // fast canceller: H and R, 2 per bin
    std::vector<float> adaptP1;
    float smoothB = 0.0f;
    std::vector<ssp_cfloat> adaptY1, adaptY2; // slow canceller
    std::vector<float> adaptP2;
    ssp_cfloat adaptPair[2] = {};
    int32_t templateCount = 0;
    int32_t doaLow = 0;         // direction band [doaLow, doaHigh)
    int32_t doaHigh = 0;
    int32_t doaBins = 0;
    double lastAngle = 0.0;     // angle of the last re-steering
    std::vector<ssp_cfloat> normCross;
    std::vector<ssp_cfloat> crossA, crossB;
    std::vector<ssp_cfloat> history;        // 2 sets x 30 frames x doaBins (+1)
    std::vector<ssp_cfloat> steering;       // 2 beams x doaBins x 2 channels
    int16_t bestSet = 0;
    int16_t otherSet = 0;
    int16_t setCounters[2] = {};
    int16_t historyFrame[2] = {};
    int16_t searchPhase[2] = {};
    std::vector<float> templateAngle;
    std::vector<ssp_cfloat> templates;      // templateCount x doaBins (+1)
    std::vector<float> angleHistory;        // 31 entries, 0..29 used
    int16_t angleIndex = 0;
    float micX1 = 0.0f, micX2 = 0.0f, micY1 = 0.0f, micY2 = 0.0f;
    float micSpacing = 0.0f;
    int16_t chanA = 0, chanB = 0;

    // Builds every field from the first five; false when the check word is wrong.
    bool init();
    void free();
    // out[k] = w_a * S[chanA*K + k] + w_b * S[chanB*K + k] over the beam band.
    void beamWeight(const ssp_cfloat* s, ssp_cfloat* out) const;
    // The same over [max(beamLow, bin of 50 Hz), min(beamHigh, bin of 3700 Hz)).
    void bandBeamWeight(const ssp_cfloat* s, ssp_cfloat* out) const;
    // Angle search over 30 history frames from `first` of set bestSet (selector 1) or
    // otherSet (any other selector); degrees.
    float doaAngle(int first, int selector);
};

constexpr int SSP_DOA_HISTORY_FRAMES = 30;

// The per-frame step: direction estimate, test-beam tracking, re-steering, beam output and
// adaptive cancellation, output limit. Writes only the beam band of out and outCopy.
void ssp_doa_process(SSP_DOA& d, const SSP_SharedState& shared, const ssp_cfloat* beamIn,
                     ssp_cfloat* out, const ssp_cfloat* beamIn2, ssp_cfloat* outCopy,
                     const float* refPower, const ssp_cfloat* limitIn);
// The direction query: a positive row is taken as 0; answered from the selected test beam.
float ssp_doa_angle(SSP_DOA& d, int row);
// Tracker step over the test beams (run by ssp_doa_process).
void ssp_doa_track(SSP_DOA& d, const SSP_SharedState& shared);
// Template search on crossB normalised to unit magnitude.
float ssp_doa_check_angle(SSP_DOA& d);

// Inter-microphone delay in seconds of a source at theta degrees (positive: b's side).
double ssp_doa_delay(const SSP_DOA& d, double thetaDeg);

// The template choice given a cost per template index 0..89: coarse search over every fifth
// index, then a fine search of +-5 around the coarse best; strictly smaller costs replace, so
// ties keep the lowest index.
template <class Cost>
int ssp_doa_pick_template(int templateCount, Cost cost)
{
    int best = 0;
    float bestCost = 1e20f;
    for (int i = 0; i < templateCount; i += 5) {
        float c = cost(i);
        if (c < bestCost) {
            bestCost = c;
            best = i;
        }
    }
    int lo = best - 5 < 0 ? 0 : best - 5;
    int hi = best + 5 < templateCount ? best + 5 : templateCount;
    int fine = lo;
    bestCost = 1e20f;
    for (int i = lo; i < hi; i++) {
        float c = cost(i);
        if (c < bestCost) {
            bestCost = c;
            fine = i;
        }
    }
    return fine;
}
