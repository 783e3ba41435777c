// Second dereverberation stage: multichannel linear prediction by recursive least squares.
// Per bin of 80..3700 Hz four candidate predictors (3-4, 5-6, 7-8 and 9-10 frames back, both
// channels) predict each channel's current value; the one leaving the least power wins. The
// predictors come from exponentially weighted correlation statistics whose matrices are
// inverted every so often.
#pragma once

#include "ssp_cinv.h"
#include "ssp_shared_state.h"
#include "ssp_types.h"

#include <cstdint>
#include <vector>

struct SSP_Dereverb2 {
    virtual ~SSP_Dereverb2() = default;

    int32_t fftSize = 0;        // set by the processor
    int32_t numBins = 0;
    int32_t hopSize = 0;
    float sampleRate = 0.0f;
    int32_t outChannels = 0;    // channels filtered
    int32_t predChannels = 0;   // channels per history frame, Nc
    int32_t groupCount = 0;     // candidate predictors G
    int32_t groupStep = 0;      // frames between the delays of successive predictors S
    int32_t checkWord = 0;
    uint8_t ready = 0;
    int32_t lowBin = 0, highBin = 0;
    int32_t startBin = 0, endBin = 0;
    int32_t speechFrames = 0;   // frames with speechProbFast > 0.6, up to 500
    int16_t delay = 0;          // 3 Nc history entries
    int16_t order = 0;          // M = 2 Nc taps per predictor
    int16_t historyLength = 0;  // L = Nc (S (G - 1) + 5)
    int16_t historyIndex = 0;
    std::vector<ssp_cfloat> history;     // [endBin][L]
    std::vector<int16_t> tapLists;       // [G][M]
    std::vector<ssp_cfloat> covariance;  // [G][endBin][M*M], column-major
    std::vector<ssp_cfloat> inverse;     // [G][endBin][M*M]
    std::vector<ssp_cfloat> crossCorr;   // [G][outChannels][endBin][M]
    std::vector<ssp_cfloat> filters;     // [G][outChannels][endBin][M]
    std::vector<int16_t> toggle;         // [endBin]: 1, 0, 1, 0, ...
    std::vector<int16_t> updateCount;    // [endBin]
    ssp_cinv_fn kernel = nullptr;        // M x M inverse
};

// Returns 0 on a wrong check word, unusable sizes or an order without an inverse, else 1.
int ssp_dereverb2_init(SSP_Dereverb2* d);
void ssp_dereverb2_free(SSP_Dereverb2* d);
// Both channels of one frame; each table holds the pointers of channel 0 and channel 1.
void ssp_dereverb2_process(SSP_Dereverb2* d, SSP_SharedState* shared, const ssp_cfloat* const* in,
                           const float* const* inPower, ssp_cfloat* const* out, ssp_cfloat* const* pred,
                           float* const* outPower);
