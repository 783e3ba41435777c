// The per-bin gain computer of the noise-suppression stage: a minimum-statistics noise
// tracker over the bins, a Bark-band speech-presence estimator, and a windowed Wiener-type
// gain with adaptive over-subtraction; optionally the 30-band core, whose band gains can only
// lower the per-bin gains.
#pragma once

#include "ssp_ns_core.h"
#include "ssp_shared_state.h"

#include <cstdint>
#include <vector>

// Bark value of f Hz.
float ssp_bark(float f);
// exp(E1(v)/2) from a 300-entry table for v < 3, `above` from there on.
float ssp_ns_lookup_L(float v, float above);

// Two-band interpolation of the bins [firstBin, endBin) onto `bands` Bark-spaced bands.
struct NsBandMap {
    int32_t bands = 0;
    int32_t firstBin = 0;
    int32_t endBin = 0;
    float firstHz = 0.0f;
    float endHz = 0.0f;
    std::vector<int16_t> leftBand, rightBand;
    std::vector<float> leftWeight, rightWeight;

    void build(int sampleRate, int fftSize, int binCount, int nBands, int first, int end);
    // S[b] over the mapped bins.
    void bandSum(const float* x, float* out) const;
    // y[i] over the mapped bins.
    void toBins(const float* z, float* y) const;
};

// The minimum-statistics tracker run on every third frame; the bank and the stage use it
// with their own parameters.
struct NsMinTracker {
    int32_t firstBin = 0, endBin = 0;
    int16_t subWindows = 8, subWindowLength = 19;
    float gate = 0.5f, keepAbove = 50.0f;
    int32_t warmupCap = 200;
    int32_t phase = 2;
    int32_t warmup = 0;
    float alphaCorrection = 1.0f;
    int16_t subWindow = 0, subWindowFrames = 0;
    std::vector<float> noise, minimum, smoothed, subMinima, gated, ratio;
    std::vector<int16_t> newMinimum, localMinimum;

    void init(int first, int end, int nSub, int subLen, float gateFactor, float keep, int cap, int startPhase);
    void free();
    // Advances the phase; on phase 0 without holdTracker updates `noise` from `power`.
    void step(const SSP_SharedState& shared, const float* power);
};

struct BarkFilterbank {
    int32_t sampleRate = 0, fftSize = 0, binCount = 0, magic = 0;
    int32_t bands = 0;
    float level = 0.5f;
    std::vector<float> cleanPower, smoothedPrior, priorSnr, postSnr;
    NsBandMap map;
    std::vector<float> inputPower, noisePower, residualPower, noiseFloor;
};
// Bark bands of a stage or bank at fs: 26 at 48 kHz.
int ssp_ns_bark_bands(int sampleRate);
void BarkFilterbank_Init(BarkFilterbank* fb);
void BarkFilterbank_Free(BarkFilterbank* fb);

struct NoiseSuppressionBank {
    int32_t sampleRate = 0;
    int32_t fftSize = 0;
    int32_t binCount = 0;
    int32_t magic = 0;
    int32_t bandCount = 0;
    uint8_t ready = 0;
    int32_t firstBin = 0, endBin = 0;
    float gainFloorDb = -15.0f;
    float passThreshold = 1.0f;
    int32_t trackerEnabled = 0;
    int32_t coreEnabled = 0;
    NoiseSuppressionC_BANK* core = nullptr;
    float coreGains[NS_CORE_BANDS] = {};
    float bandMagnitude[NS_CORE_BANDS] = {};
    float coreBandEnergy[NS_CORE_BANDS] = {};
    std::vector<float> binBandGain;
    NsBandMap coreMap;
    NsMinTracker tracker;
    int32_t bin800 = 0;
    float levelHysteresis = 0.7f;
    int32_t halfWindow = 0;
    float factorHigh = 1.0f, factorLow = 1.0f;
    float divisor = 1.0f;
    std::vector<float> floorEstimate, prevTotal, prevNoisePart, prevBinGain, speechPart, flaggedPower;
    std::vector<float> windowSpeech, windowTotal, binGain;
    float overdrive = 1.0f;
    BarkFilterbank bark;
    float speechLevel = 0.0f;
    float extra[5] = {};
};

// Always 1. The stage passes (2, 1, 0, -15, -3, 0.5, 0.7, 0.85, 3, 500).
int NsBank_InitBank(NoiseSuppressionBank* bank, int phase, int trackerEnabled, int coreEnabled, float floorDb,
                    float passDb, float p1, float p2, float p3, float p4, float p5);
// 0 when not ready, else 1; writes gain[firstBin..endBin) (nsMode 0 and 1).
float NsBank_ProcessBank(NoiseSuppressionBank* bank, SSP_SharedState* shared, const float* power,
                         const float* residual, float* gain);
void NsBank_ProcessBands(NoiseSuppressionBank* bank, SSP_SharedState* shared, const float* power, float* gain);
void NsBank_FreeBank(NoiseSuppressionBank* bank);

// Sums of x over [i - hw, i + hw] for i in [first, end - hw), partial at the start, floored at
// 1e-7; the sums land in out[i].
void ssp_ns_window_sums(const float* x, float* out, int first, int end, int hw);
