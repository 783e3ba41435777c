// Echo canceller of the speech processor: per bin a complex multi-tap filter over the recent
// reference spectra (the signal played to the loudspeaker), adapted with a Kalman-type step per
// tap. Four overlapping sub-bands with 21, 18, 15 and 3 taps; per bin the lowest-power result
// wins. On channel 0 it publishes echoFlag.
#pragma once

#include "ssp_shared_state.h"
#include "ssp_types.h"

#include <cstdint>
#include <vector>

// One band's filter for one channel; arrays are indexed by bin number and sized endBin.
struct SSP_EchoBand {
    int32_t fftSize = 0;
    int32_t numBins = 0;
    int32_t sampleRate = 0;
    int32_t taps = 0;
    int32_t historyLength = 0;
    float stepScale = 0.0f;   // scale of the floor of P
    float pFloor = 0.0f;      // absolute floor of P
    int16_t masked = 0;       // adapt only the bins of the frame mask
    int32_t checkWord = 0;
    int32_t startBin = 0;
    int32_t endBin = 0;
    int32_t ready = 0;
    std::vector<float> errorPower;      // smoothed error power
    std::vector<ssp_cfloat> weights;    // [endBin][taps]
    std::vector<float> weightNorm;      // smoothed filter energy
    std::vector<float> stateVar;        // P, [endBin][taps]
    std::vector<float> processVar;      // Q, [endBin][taps]
    int32_t energyLowBin = 0;
    int32_t energyHighBin = 0;
    int16_t energyIndex = 0;
    std::vector<float> energyHistory;   // [taps]
};

constexpr int SSP_AEC_BANDS = 4;
constexpr int SSP_AEC_HISTORY = 80;

struct SSP_EchoBandEntry {
    int32_t selLow = 0;   // selection band [selLow, selHigh)
    int32_t selHigh = 0;
    SSP_EchoBand filters[2];
    std::vector<int16_t> tapList;
    std::vector<int16_t> mask;
    int16_t parity1 = 0;
    int16_t parity2 = 1;
    int16_t phase = 0;
};

struct SSP_EchoCanceller {
    int32_t fftSize = 0;      // set by the processor
    int32_t numBins = 0;
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
    int32_t checkWord = 0;
    int32_t lowBin = 0;
    int32_t highBin = 0;
    int32_t ready = 0;
    std::vector<float> prioriPower;
    std::vector<ssp_cfloat> prioriError, prioriEcho;
    std::vector<ssp_cfloat> postError, postEcho;
    std::vector<float> postPower;
    int16_t historyIndex = 0;
    int16_t historyLength = 0;
    std::vector<ssp_cfloat> refHistory;   // [highBin][80]
    std::vector<float> refPowerHistory;   // [highBin][80]
    std::vector<float> echoPeak;
    SSP_EchoBandEntry bands[SSP_AEC_BANDS];
};

// Returns 1 when built, 0 on a wrong check word or a band that fails.
int ssp_aec_init(SSP_EchoCanceller* a);
void ssp_aec_free(SSP_EchoCanceller* a);
// One channel of one frame. Writes only bins [lowBin, highBin) of the six outputs.
void ssp_aec_process(SSP_EchoCanceller* a, SSP_SharedState* shared, const ssp_cfloat* mic,
                     const float* micPower, const ssp_cfloat* ref, ssp_cfloat* cancelled,
                     ssp_cfloat* echo, float* cancelledPower, ssp_cfloat* cancelledPost,
                     ssp_cfloat* echoPost, float* cancelledPostPower, int channel);

// Builds a band filter whose first eleven fields and startBin/endBin are set.
int ssp_aec_band_init(SSP_EchoBand* b);
void ssp_aec_band_update(SSP_EchoBand* b, const SSP_SharedState* shared, const ssp_cfloat* mic,
                         const float* micPower, const ssp_cfloat* refHistory,
                         const float* refPowerHistory, const int16_t* tapList,
                         SSP_EchoCanceller* a, const int16_t* mask);
