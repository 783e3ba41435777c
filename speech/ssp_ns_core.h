// The 30-band core of the noise suppressor: quantile noise estimation with three staggered
// estimators, a likelihood-ratio speech probability, a speech-weighted noise update and a
// Wiener gain per band. It works on band magnitudes the caller has summed; no transform here.
#pragma once

#include <cstdint>

constexpr int NS_CORE_BANDS = 30;
constexpr int NS_CORE_ESTIMATORS = 3;
constexpr int NS_CORE_STARTUP = 200;
// Signal bands beyond the first the per-frame call accepts.
constexpr int NUM_HIGH_BANDS_MAX_BANK = 1;

struct NoiseSuppressionC_BANK {
    uint64_t bandCount;
    float invBandCount;
    int32_t aggrMode;
    int32_t initFlag;
    float quantileDensity[NS_CORE_ESTIMATORS * NS_CORE_BANDS];
    float logQuantile[NS_CORE_ESTIMATORS * NS_CORE_BANDS];
    float noiseQuantile[NS_CORE_BANDS];
    int32_t quantileCounter[NS_CORE_ESTIMATORS];
    int32_t startupUpdates;
    float prevGain[NS_CORE_BANDS];
    float policyOverdrive;
    int32_t policyGainMap;
    float priorModel[7];
    float noiseEstimate[NS_CORE_BANDS];
    float prevNoise[NS_CORE_BANDS];
    float prevMagnAnalysis[NS_CORE_BANDS];
    float prevMagnProcess[NS_CORE_BANDS];
    float smoothedLogLrt[NS_CORE_BANDS];
    float priorSpeechProb;
    float spectralFlatness;
    float meanLogLrt;
    float templateDifference;
    float bandSpeechProb[NS_CORE_BANDS];
};

// A record with initFlag 0, or null when memory is short.
NoiseSuppressionC_BANK* NsBank_Create(void);
// Resets every estimate; -1 for a null state, else 0.
int NsBank_Init(NoiseSuppressionC_BANK* self);
// Modes 0..3; any other mode: -1 and nothing changes.
int NsBank_set_policy(NoiseSuppressionC_BANK* self, int mode);
void NsBank_Free(NoiseSuppressionC_BANK* self);
// One frame: bandMagnitude[30] in, gainOut[30] out, gains in [10^(gainFloorDb/20), 1].
// A state not initialised or num_bands outside 1..2 stops the process (a programming error).
void NsBank_ProcessCore_freq(NoiseSuppressionC_BANK* self, const float* spectrum, const float* bandMagnitude,
                             int num_bands, float* gainOut, float gainFloorDb, float overdrive);
