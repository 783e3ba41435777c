// The noise-suppression stage: the post-filter that turns a frame's power spectra into the
// final per-bin gain, the frame speech probabilities and the frame flags. It works on its own
// 26 Bark bands with five band estimators, four hold-off machines that mute echo-only
// frames, two noise trackers, a leakage (residual echo) model and the bank's per-bin gain.
#pragma once

#include "ssp_ns_bank.h"
#include "ssp_shared_state.h"

#include <cstdint>
#include <vector>

// One band estimator's per-band arrays.
struct NsEstimator {
    std::vector<float> cleanPower, smoothed, prior, post, gain, floor, v, wiener;
};

struct NsHoldMachine {
    int16_t flag = 0;
    int16_t releaseLimit = 0;
    int16_t attackLimit = 0;
    int16_t counter = 0;
};

struct SSP_NoiseSuppressor {
    int32_t sampleRate = 0;
    int32_t fftSize = 0;
    int32_t binCount = 0;
    int32_t magic = 0;
    int32_t bands = 0;
    uint8_t ready = 0;
    int32_t firstBin = 0, endBin = 0;
    std::vector<float> eqSquared;
    int32_t remapMax = 540;
    float remapStep = 1.0f / 540.0f;
    std::vector<float> remapTable;
    std::vector<float> bankGain, spread, spreadBins, gainCopy;
    NoiseSuppressionBank bank;
    int32_t gateEnable = 1, gateFirst = 0, gateEnd = 0;
    std::vector<float> gateMask;
    NsBandMap map;
    NsEstimator e1, e2, e3, e4, e5;
    std::vector<float> hold5, minSmoothed5, ring5;
    int16_t ringIndex = 0, ringSize = 5;
    std::vector<float> bandPower, bandNoise, bandResidual, bandFloor, bandResidual2, bandResidual3;
    float level1 = 0.0f, level4 = 0.0f, level5 = 0.0f, stageSpeech = 0.0f, floorWeight = 0.0f;
    uint8_t referenceDominant = 0;
    int16_t speechFlag = 0, speechCounter = 0;
    int16_t speechAttack = 10, floorWeightDelay = 20, speechRelease = 300;
    NsHoldMachine machines[4];
    float ratioSums[8] = {};
    std::vector<float> refSmooth, refPeak, refEnvelope, leakNum, leakDen, leakRatio, ratioLimited;
    std::vector<float> residual1, residual2, residual3;
    float leakLowThreshold = 0.0031622776f, leakHighThreshold = 0.01f;
    int16_t dominantFrames = 0;
    NsMinTracker trackerA, trackerB;
    std::vector<float> remapped;
    std::vector<float> levelReference;
    float levelHold = 1.0f;
    int32_t levelFrames = 0;
    float lowSum = 0.0f, refSum = 0.0f;
    // Band indices.
    int32_t band150 = 0, band300 = 0, band1000 = 0, band1500 = 0, band2000 = 0, band2200 = 0, band4000 = 0,
            band5000 = 0, band8k = 0;
    int32_t bin300 = 0, bin8k = 0, bin1200 = 0, smoothWindow = 0;
    std::vector<float> sumP, sumOP, scratch;
};

// 1 when built, 0 when the magic is not 8359.
int SSP_NoiseSuppressor_Init(SSP_NoiseSuppressor* s, const float* eqCurve);
// One frame; returns level1 (0 when not ready).
float SSP_NoiseSuppressor_Process(SSP_NoiseSuppressor* s, SSP_SharedState* shared, const float* power,
                                  const float* interferencePower, const float* leakageOutput,
                                  const float* leakageInput);
void SSP_NoiseSuppressor_Free(SSP_NoiseSuppressor* s);
// The gain re-mapping curve T(g).
float ssp_ns_remap(const SSP_NoiseSuppressor* s, float g);
