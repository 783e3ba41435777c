// First dereverberation stage: per bin of 500..3700 Hz a complex 10-tap predictor over the same
// bin 8 to 17 frames earlier, adapted with a normalised step whose size per tap follows a
// Kalman-type uncertainty, only where the frame analysis marks speech in a reverberant decay.
// The prediction is subtracted; a reduction below 20 % is undone.
#pragma once

#include "ssp_shared_state.h"
#include "ssp_types.h"

#include <cstdint>
#include <vector>

struct SSP_Dereverb {
    virtual ~SSP_Dereverb() = default;

    int32_t fftSize = 0;        // set by the processor
    int32_t numBins = 0;
    int32_t hopSize = 0;
    int32_t sampleRate = 0;
    int32_t outChannels = 0;    // channels processed
    int32_t predChannels = 0;   // channels per history frame, Nc
    int32_t checkWord = 0;
    uint8_t ready = 0;
    int32_t lowBin = 0;
    int32_t highBin = 0;
    int32_t endBin = 0;
    int16_t taps = 0;           // T = 10 Nc
    int16_t delay = 0;          // 8 Nc history entries
    int16_t historyLength = 0;  // L = 18 Nc
    int16_t historyIndex = 0;
    std::vector<int16_t> tapList;        // [T]
    std::vector<float> errorPower;       // [outChannels][endBin]
    std::vector<ssp_cfloat> history;     // [outChannels][endBin][L]
    std::vector<float> powerHistory;     // [outChannels][endBin][L]
    std::vector<ssp_cfloat> weights;     // [outChannels][endBin][T]
    std::vector<float> stateVar;         // P, [outChannels][endBin][T]
    std::vector<float> processVar;       // Q, [outChannels][endBin][T]
};

// Returns 0 on a wrong check word or unusable sizes, 1 when ready.
int ssp_dereverb_init(SSP_Dereverb* d);
void ssp_dereverb_free(SSP_Dereverb* d);
// One channel of one frame. in/inPower: Nc per-channel pointers (entry h holds channel
// (channel + h) mod 2); x/xPower: this channel's input; out/outPower: its output.
void ssp_dereverb_process(SSP_Dereverb* d, const SSP_SharedState* shared, const ssp_cfloat* const* in,
                          const float* const* inPower, const ssp_cfloat* x, ssp_cfloat* out,
                          float* outPower, const float* xPower, int channel);
