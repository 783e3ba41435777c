// The speech processor: from two microphone frames and a reference frame, every 10 ms, one
// enhanced mono frame, a direction-of-arrival estimate and a voice decision. The frame
// routine runs the stages in a fixed order; the block framing of the interface feeds it.
#pragma once

#include "ssp_aec.h"
#include "ssp_agc.h"
#include "ssp_dereverb.h"
#include "ssp_dereverb2.h"
#include "ssp_doa.h"
#include "ssp_fft.h"
#include "ssp_noise_tracker.h"
#include "ssp_ns_stage.h"
#include "ssp_shared_state.h"

#include <cstdint>
#include <memory>
#include <vector>

// A 200 Hz band grid for smoothing a per-bin array across frequency.
struct SSP_BandGrid {
    int32_t bandCount = 0;
    int32_t firstBin = 0, lastBin = 0;
    std::vector<int16_t> lowerBand, upperBand;
    std::vector<float> lowerWeight, upperWeight;
    std::vector<float> bandSum, bandNorm;

    void build(int fftSize, int numBins, int sampleRate);
    // u[k] for k in [firstBin, lastBin); the rest of u is left alone.
    void smooth(const float* v, float* u);
};

struct SSP_Processor {
    virtual ~SSP_Processor() = default;
    int32_t fftSize = 0;
    int32_t numBins = 0;
    int32_t hopSize = 0;
    int32_t sampleRate = 0;
    uint8_t ready = 0;
    int32_t writePos = 0;
    int32_t restartPos = 0;
    int32_t lowBin = 0, highBin = 0;
    int32_t blockAligned = 0;
    std::unique_ptr<SSP_SharedState> shared;
    std::vector<float> eqCurve, scratchMag, bandMag, outHop, olaSignal, olaWeight;
    int16_t fadeOffset = 1056;
    std::vector<float> fadeWindow, olaOut;
    int16_t fadeLength = 431;
    SSP_BandGrid gridA;
    std::vector<float> inputFrames, frameOut;
    SSP_NoiseTracker tracker;
    std::unique_ptr<SSP_FFT> fft;
    std::unique_ptr<SSP_EchoCanceller> echoCanceller;
    std::vector<ssp_cfloat> echoResidualA, echoEstimateA;
    std::vector<float> echoResidualPowerA;
    std::vector<ssp_cfloat> echoResidualB, echoEstimateB;
    std::vector<float> echoResidualPowerB;
    SSP_BandGrid gridB;
    std::vector<ssp_cfloat> chosenSpectrum, nlmsSpectrum;
    std::vector<float> nlmsPower;
    std::vector<ssp_cfloat> rlsSpectrum;
    std::vector<float> rlsPower;
    int32_t dereverbRefs = 1;
    std::unique_ptr<SSP_Dereverb> dereverb;
    std::unique_ptr<SSP_Dereverb2> dereverb2;
    std::vector<ssp_cfloat> rlsAux, beamOut, doaSpectrum, doaAux, beamBand;
    std::unique_ptr<SSP_DOA> doa;
    float nsResult = 0.9f;
    std::vector<float> outPower, beamPowerA, beamPowerMin, beamPowerB;
    std::unique_ptr<SSP_NoiseSuppressor> ns;
    std::vector<ssp_cfloat> outSpectrum;
    float lastGain = 1.0f;
    std::unique_ptr<SSP_AGC> agc;
    std::vector<float> blockOut;

    // Builds every buffer and stage; false as soon as a stage refuses (ready stays 0).
    bool init();
    // One analysis frame on inputFrames; N samples into out.
    void processFrame(float* out);
    // Frees every stage that was built; the processor may then be deleted.
    void release();
    // Block framing: 480 samples of each microphone (mic: 2 x n) and the reference in,
    // n int16 out; n or -1.
    int processBlock(const float* mic, const float* ref, int16_t* out, int n);

    void setAgcLevelMode(int v);
    void setModeWords(int a, int b, int c);
    void setNsMode(int v);
    void setBeamSwitch(int v);
    float query(int which, int row, float threshold);

    int16_t modeWord0 = 0;   // stored by setModeWords; no stage reads it
};
