// The record through which the stages of the speech processor exchange their per-bin
// decisions and a few scalars. Owned by the processor; every stage gets a reference.
#pragma once

#include "ssp_types.h"

#include <cstdint>
#include <vector>

struct SSP_SharedState {
    std::vector<float> binNoise;        // noise-suppression stage: noise power per bin (1.0)
    std::vector<int16_t> aboveNoise;    // bin power above 0.75 x long-term noise level
    std::vector<int16_t> peakFlag;      // normalised output magnitude above its band average
    std::vector<int16_t> echoFlag;      // echo canceller, channel 0
    std::vector<float> echoPresence;    // band-smoothed echoFlag, 0..1
    std::vector<ssp_cfloat> comfortNoise;
    float speechProb = 0.0f;
    float speechProbFast = 0.0f;
    int16_t voiceState = 1;
    uint8_t holdTracker = 0;            // non-zero: the noise-floor tracker does not run
    int16_t nsCounter = 0;
    std::vector<float> nsGain;
    std::vector<float> peakTrack;
    std::vector<float> decayIndex;      // 0.01 at a peak, rising towards 1.0 in a decay
    float agcGain = 1.0f;
    int16_t echoMode = 0;               // 0..2
    int16_t echoModePad = 0;
    int16_t agcLevelMode = 0;           // 0..2
    int16_t agcLevelModePad = 0;
    int16_t nsMode = 0;                 // 0..1
    int16_t nsModePad = 0;
    float nsLevel = 0.0f;
    float divisorLow = 0.5f;
    float divisorHigh = 0.7f;
    float nsGainFactor = 1.0f;
    std::vector<int16_t> dereverbChoice; // 2, 1 or 0 per bin
    float bandEnergy = 0.0f;
    float bandEnergyFloor = 0.0f;
    int16_t beamSwitch = 0;
};

// Sizes every per-bin array to numBins and sets the construction values.
bool ssp_shared_init(SSP_SharedState& s, int numBins);
// Releases the arrays.
void ssp_shared_free(SSP_SharedState& s);
