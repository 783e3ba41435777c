// Automatic gain control of the speech processor. Once per frame it picks a frame gain
// (-6..+9 dB in 0.1 dB steps) from the frame's peak level and the speech probabilities;
// once per output block it applies a pre-gain, a look-ahead peak limiter and a block gain
// that steps in 1 dB steps between -20 and 0 dB towards a target peak.
#pragma once

#include "ssp_shared_state.h"

#include <cstdint>
#include <vector>

struct SSP_AGC {
    virtual ~SSP_AGC() = default;
    float sampleRate = 0.0f;     // set by the processor
    int32_t frameSize = 0;
    int32_t blockSize = 0;
    int32_t checkWord = 0;
    uint8_t ready = 0;
    int32_t minGainIndex = 0;
    int16_t levelState = 1;      // 0 quiet, 1 normal, 2 loud
    int16_t stateCount1 = 0, stateCount2 = 0;
    float ceiling = 27000.0f;
    float levelHigh = 13500.0f, levelLow = 8000.0f, levelMid = 10750.0f; // set by the processor
    float blockTarget = 16000.0f;                                         // set by the processor
    float level = 100.0f;
    float levelFloor = 2529.822f;
    std::vector<float> rampBuffer;
    std::vector<float> slotPeak;
    int32_t slotCount = 5, slotIndex = 0;
    float limit = 15000.0f;
    float attackCoef = 0.0f, releaseCoef = 0.0f;
    float envelope = 0.01f;
    int32_t lookAhead = 0;
    std::vector<float> lookRing;
    int32_t lookIndex = 0;
    std::vector<float> peakMatrix;   // matrixRows x matrixCols
    int16_t matrixCols = 5;
    std::vector<int16_t> rowSlot;
    int16_t matrixRows = 30, rowIndex = 0;
    int16_t speechState = 0;         // 0 waiting, 1 in speech, 2 ended
    uint16_t speechCount = 0;
    float peakLevel = 0.0f;
    int16_t storeEvery = 3, storeCount = 0;
    int32_t stepCount = 20;
    std::vector<float> stepGain;
    int32_t stepIndex = 20;
    std::vector<float> blockPeaks;
    int32_t blockPeakIndex = 0, blockPeakCount = 25;
    int32_t stepsPerDb = 10;
    int32_t gainTableSize = 700;
    int32_t gainIndex = 600;
    std::vector<float> gainTable;
    int32_t peakStart = 0, peakEnd = 0;

    // false without the check word; otherwise sets every field and returns true.
    bool init();
    void free();
    // The frame gain for the frame output y (N samples) and inverse window table w.
    float frameGain(SSP_SharedState& shared, const float* y, const float* w);
    void limitBlock(const SSP_SharedState& shared, float* x, int n);
    void gainBlock(const SSP_SharedState& shared, float* x, int n);
};
