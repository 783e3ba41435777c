// Minimum-statistics noise-floor tracker of microphone channel 0 and the per-bin presence
// flags derived from it. Its state is a group of the processor's fields; the processor runs
// ssp_noise_presence and then ssp_noise_track right after the spectral analysis.
#pragma once

#include "ssp_shared_state.h"

#include <cstdint>
#include <vector>

struct SSP_NoiseTracker {
    std::vector<float> noiseMin;        // tracked minimum of the smoothed power
    std::vector<float> smoothPower;     // recursively smoothed power
    std::vector<float> subMin;          // 8 sub-windows x E: minimum of the doubled smoothed power
    std::vector<float> freqSmoothPower; // power smoothed across frequency
    std::vector<float> powerRatio;      // smoothed power over noise floor
    std::vector<float> noiseLong;       // long-term noise level used for the presence flags
    std::vector<int16_t> minUpdated;    // current sub-window minimum lowered in this update
    std::vector<int16_t> localMin;      // a sub-window minimum lowered since the last change
    int32_t signalFrames = 0;           // updates that saw signal, counted up to 20
    float alphaC = 1.0f;
    int16_t subIndex = 0;
    int16_t subCount = 8;
    int16_t subFrame = 0;
    int16_t subLength = 19;
    int16_t frameMod3 = 0;
    // The processed bin range [lowBin, highBin) the arrays cover (highBin entries each).
    int32_t lowBin = 0;
    int32_t highBin = 0;
};

// Sizes the arrays for bins [0, highBin) and sets the construction values.
bool ssp_noise_tracker_init(SSP_NoiseTracker& t, int lowBin, int highBin);
void ssp_noise_tracker_free(SSP_NoiseTracker& t);
// aboveNoise[k] = P0[k] > 0.75 * noiseLong[k] over [lowBin, highBin).
void ssp_noise_presence(const SSP_NoiseTracker& t, SSP_SharedState& shared, const float* p0);
// Advances the frame counter and, on every third frame unless holdTracker is set, updates
// the floor from the channel-0 power spectrum p0.
void ssp_noise_track(SSP_NoiseTracker& t, const SSP_SharedState& shared, const float* p0);
