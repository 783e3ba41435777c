/*
 * Turns blocks of two-microphone audio plus a reference into enhanced 16-bit mono. Block
 * processing collects samples until an N-sample frame is full, takes the frame through the stages
 * in the frequency domain, then overlap-adds, crossfades, levels and clips the result. Stages pass
 * per-bin results on through the processor's own spectra and the shared state, so their order
 * within a frame matters. Initialisation has to succeed before audio, settings or queries are
 * passed in, and release ends that span.
 */
#include "ssp_processor.h"

#include <algorithm>
#include <cmath>

// Places bandCount points evenly between the lowest and highest bin frequency and gives each bin
// two weights, summing to 1, for the points on either side. With N = 2048 at 48 kHz the bins run
// from 3 to 498, the span is about 11602 Hz, and 58 points lie about 203.5 Hz apart.
void SSP_BandGrid::build(int fftSize, int numBins, int sampleRate)
{
    const float N = (float)fftSize, fs = (float)sampleRate;
    firstBin = (int)(80.0f * N / fs + 0.5f);
    lastBin = (int)(N * std::min((float)(sampleRate / 2), 11700.0f) / fs - 0.5f);
    const float fLow = fs * (float)firstBin / N, fHigh = fs * (float)lastBin / N;
    const float span = fHigh - fLow;
    // The minimum of 10 also keeps the divisor bandCount - 1 below from reaching zero.
    bandCount = std::max(10, (int)(span / 200.0f + 0.5f));
    const float s = span / (float)(bandCount - 1);
    const float q = span / (float)(lastBin - firstBin);
    lowerBand.assign((size_t)numBins, 0);
    upperBand.assign((size_t)numBins, 0);
    lowerWeight.assign((size_t)numBins, 0.0f);
    upperWeight.assign((size_t)numBins, 0.0f);
    bandSum.assign((size_t)bandCount, 0.0f);
    bandNorm.assign((size_t)bandCount, 0.0f);
    for (int k = firstBin; k < lastBin; k++) {
        const float x = (float)(k - firstBin) * q;
        if (x > span)
            break;
        // In the same example bin 10 lies 164 Hz above the start, so j is 0, the upper weight 0.81
        // and the lower weight 0.19.
        const int j = (int)(x / s);
        // Should rounding put j on the last point, falling back to the last pair keeps upperBand
        // below bandCount.
        if (j >= bandCount - 1) {
            lowerBand[(size_t)k] = (int16_t)(bandCount - 2);
            lowerWeight[(size_t)k] = 0.0f;
            upperWeight[(size_t)k] = 1.0f;
        } else {
            lowerBand[(size_t)k] = (int16_t)j;
            upperWeight[(size_t)k] = (x - s * (float)j) / s;
            lowerWeight[(size_t)k] = 1.0f - upperWeight[(size_t)k];
        }
        upperBand[(size_t)k] = (int16_t)(lowerBand[(size_t)k] + 1);
    }
}

// Spreads each bin over its two bands to form weighted averages, then reads each bin back as an
// interpolation between them. v is fully consumed before u is written, so both may be the same
// array. The band sums are working storage inside the grid, so calls on one grid must not overlap.
void SSP_BandGrid::smooth(const float* v, float* u)
{
    std::fill(bandSum.begin(), bandSum.end(), 0.0f);
    // The tiny start value keeps the division finite for a band that no bin touches; its average
    // becomes 0.
    std::fill(bandNorm.begin(), bandNorm.end(), 1e-7f);
    for (int k = firstBin; k < lastBin; k++) {
        const size_t i = (size_t)k;
        bandSum[(size_t)lowerBand[i]] += lowerWeight[i] * v[k];
        bandNorm[(size_t)lowerBand[i]] += lowerWeight[i];
        bandSum[(size_t)upperBand[i]] += upperWeight[i] * v[k];
        bandNorm[(size_t)upperBand[i]] += upperWeight[i];
    }
    for (int b = 0; b < bandCount; b++)
        bandSum[(size_t)b] /= bandNorm[(size_t)b];
    for (int k = firstBin; k < lastBin; k++) {
        const size_t i = (size_t)k;
        u[k] = bandSum[(size_t)lowerBand[i]] * lowerWeight[i] + bandSum[(size_t)upperBand[i]] * upperWeight[i];
    }
}

namespace
{

// The output equaliser: a low-frequency lift around 500 Hz and a falling top above 7.5 kHz.
void build_eq(std::vector<float>& eq, int N, int K, int fs, int lowBin, int highBin)
{
    // Bins that no segment covers stay at 1, which is 0 dB, as between 800 and 1000 Hz.
    eq.assign((size_t)K, 1.0f);
    auto b = [&](float F) { return (int)(F * (float)N / (float)fs); };
    auto segment = [&](int from, int to, auto level) {
        // A segment whose start is not below its end does nothing, which happens when highBin lies
        // under its first bin.
        for (int k = std::max(from, 0); k < std::min(to, K); k++) {
            const float f = (float)((int64_t)k * fs / N);
            eq[(size_t)k] = std::pow(10.0f, level(f) / 20.0f);
        }
    };
    // These three segments join up: about -4.2 dB at 70 Hz climbs to 0 dB at 250 Hz and 7.5 dB at
    // 500 Hz, then returns to 0 dB at 800 Hz.
    segment(std::min(lowBin, b(100)), b(250), [](float f) { return 7.5388246f * std::log10(f / 100.0f) - 3.0f; });
    segment(b(250), b(500), [](float f) { return 24.91446f * std::log10(f / 250.0f); });
    segment(b(500), std::min(highBin, b(800)), [](float f) { return 7.5f - 36.74309f * std::log10(f / 500.0f); });
    // From here the level sinks to -1.5 dB at 2500 Hz, is back at 0 dB at 5000 Hz, then falls to
    // -2 dB at 7500 Hz and -10 dB at 10000 Hz, each segment starting where the last one ends.
    segment(b(1000), std::min(highBin, b(2500)), [](float f) { return -0.001f * (f - 1000.0f); });
    segment(b(2500), std::min(highBin, b(5000)), [](float f) { return 0.0006f * (f - 2500.0f) - 1.5f; });
    segment(b(5000), std::min(highBin, b(7500)), [](float f) { return -0.0008f * (f - 5000.0f); });
    segment(b(7500), std::min(highBin, b(10000)), [](float f) { return -0.0032f * (f - 7500.0f) - 2.0f; });
    segment(b(10000), std::min(highBin, b(16000)), [](float f) { return -0.0025f * (f - 10000.0f) - 10.0f; });
}

} // namespace

// Fills in the sizes of each stage record before calling that stage's init. A failure returns at
// once and leaves the stages built so far in place for release, which tests each pointer.
bool SSP_Processor::init()
{
    const int N = fftSize, K = numBins, H = hopSize, fs = sampleRate;
    if (N <= 0 || K != N / 2 + 1 || H <= 0 || H >= N || fs <= 0)
        return false;
    const size_t n = (size_t)N, k = (size_t)K;
    lowBin = std::max(1, 80 * N / fs);
    highBin = (int)((int64_t)N * std::min(fs / 2, 11700) / fs);
    blockOut.assign(n, 0.0f);
    // Filling starts one hop before the end, so the first frame is complete after H samples and
    // has N - H zeros in front.
    writePos = restartPos = N - H;
    blockAligned = 0;
    scratchMag.assign(k, 0.0f);
    bandMag.assign(k, 0.0f);
    outHop.assign(n, 0.0f);
    olaSignal.assign(2 * n, 0.0f);
    olaWeight.assign(2 * n, 0.0f);
    // The positions covered by these ones are divided by at least 1 until the ones have been
    // shifted out.
    std::fill(olaWeight.begin(), olaWeight.begin() + N, 1.0f);
    olaOut.assign(2 * n, 0.0f);
    inputFrames.assign(3 * n, 0.0f);
    frameOut.assign(n, 0.0f);

    fadeLength = 431;
    fadeOffset = 1056;
    // Rises over the first 431 samples and falls over the last 431, from index H on. The fall is 1
    // minus the rise, so the tail of one hop and the start of the next add up to a gain of 1; with
    // H = 480 the 49 samples between stay at 1.
    fadeWindow.assign((size_t)(H + fadeLength), 1.0f);
    const float pi = 3.14159265358979f;
    for (int i = 0; i < fadeLength; i++) {
        float w = 0.5f * (1.0f - std::cos(2.0f * pi * (float)i / (float)(2 * fadeLength - 1)));
        fadeWindow[(size_t)i] = w;
        if (H + i < (int)fadeWindow.size())
            fadeWindow[(size_t)(H + i)] = 1.0f - w;
    }
    // Has to come before the noise suppressor is built, because its init takes the curve.
    build_eq(eqCurve, N, K, fs, lowBin, highBin);

    shared = std::make_unique<SSP_SharedState>();
    if (!ssp_shared_init(*shared, K))
        return false;
    gridA.build(N, K, fs);

    if (!ssp_noise_tracker_init(tracker, lowBin, highBin))
        return false;
    fft = std::make_unique<SSP_FFT>();
    fft->fftSize = N;
    fft->hopSize = H;
    fft->numBins = K;
    fft->sampleRate = fs;
    fft->checkWord = SSP_CHECK_WORD;
    if (!ssp_fft_init(fft.get()))
        return false;

    echoCanceller = std::make_unique<SSP_EchoCanceller>();
    echoCanceller->fftSize = N;
    echoCanceller->numBins = K;
    echoCanceller->sampleRate = fs;
    echoCanceller->channelCount = 2;
    echoCanceller->checkWord = SSP_CHECK_WORD;
    if (!ssp_aec_init(echoCanceller.get()))
        return false;
    // Two-channel arrays hold channel 1 right behind channel 0, so bin k of channel c sits at c *
    // K + k.
    for (auto* v : {&echoResidualA, &echoEstimateA, &echoResidualB, &echoEstimateB, &chosenSpectrum, &nlmsSpectrum,
                    &rlsSpectrum, &rlsAux})
        v->assign(2 * k, ssp_cfloat{0.0f, 0.0f});
    for (auto* v : {&echoResidualPowerA, &echoResidualPowerB, &nlmsPower, &rlsPower})
        v->assign(2 * k, 0.0f);

    gridB.build(N, K, fs);
    dereverbRefs = 1;
    dereverb = std::make_unique<SSP_Dereverb>();
    dereverb->fftSize = N;
    dereverb->numBins = K;
    dereverb->hopSize = H;
    dereverb->sampleRate = fs;
    dereverb->outChannels = 2;
    dereverb->predChannels = 1;
    dereverb->checkWord = SSP_CHECK_WORD;
    if (!ssp_dereverb_init(dereverb.get()))
        return false;
    dereverb2 = std::make_unique<SSP_Dereverb2>();
    dereverb2->fftSize = N;
    dereverb2->numBins = K;
    dereverb2->hopSize = H;
    dereverb2->sampleRate = (float)fs;
    dereverb2->outChannels = 2;
    // The channel counts here and in the stage above must agree with the pointer arrays that
    // processFrame passes: two inputs here, one there.
    dereverb2->predChannels = 2;
    dereverb2->groupCount = 4;
    dereverb2->groupStep = 2;
    dereverb2->checkWord = SSP_CHECK_WORD;
    if (!ssp_dereverb2_init(dereverb2.get()))
        return false;
    doa = std::make_unique<SSP_DOA>();
    doa->fftSize = N;
    doa->halfSize = N / 2;
    doa->numBins = K;
    doa->sampleRate = (float)fs;
    doa->checkWord = SSP_CHECK_WORD;
    if (!doa->init())
        return false;
    for (auto* v : {&beamOut, &doaSpectrum, &doaAux, &beamBand, &outSpectrum})
        v->assign(k, ssp_cfloat{0.0f, 0.0f});

    nsResult = 0.9f;
    for (auto* v : {&outPower, &beamPowerA, &beamPowerMin, &beamPowerB})
        v->assign(k, 0.0f);
    ns = std::make_unique<SSP_NoiseSuppressor>();
    ns->sampleRate = fs;
    ns->fftSize = N;
    ns->binCount = K;
    ns->magic = SSP_CHECK_WORD;
    ns->bands = ssp_ns_bark_bands(fs);
    if (!SSP_NoiseSuppressor_Init(ns.get(), eqCurve.data()))
        return false;

    lastGain = 1.0f;
    agc = std::make_unique<SSP_AGC>();
    agc->sampleRate = (float)fs;
    agc->frameSize = N;
    agc->blockSize = H;
    agc->checkWord = SSP_CHECK_WORD;
    agc->levelHigh = 13500.0f;
    agc->levelLow = 8000.0f;
    agc->levelMid = 10750.0f;
    agc->blockTarget = 16000.0f;
    if (!agc->init())
        return false;
    ready = 1;
    return true;
}

// Each stage's own free must run before reset destroys its record. Clearing ready at the end makes
// processBlock refuse further blocks.
void SSP_Processor::release()
{
    if (shared)
        ssp_shared_free(*shared);
    shared.reset();
    ssp_noise_tracker_free(tracker);
    if (fft)
        ssp_fft_free(fft.get());
    fft.reset();
    if (echoCanceller)
        ssp_aec_free(echoCanceller.get());
    echoCanceller.reset();
    if (dereverb)
        ssp_dereverb_free(dereverb.get());
    dereverb.reset();
    if (dereverb2)
        ssp_dereverb2_free(dereverb2.get());
    dereverb2.reset();
    if (doa)
        doa->free();
    doa.reset();
    if (ns)
        SSP_NoiseSuppressor_Free(ns.get());
    ns.reset();
    if (agc)
        agc->free();
    agc.reset();
    for (auto* v : {&eqCurve, &scratchMag, &bandMag, &outHop, &olaSignal, &olaWeight, &fadeWindow, &olaOut,
                    &inputFrames, &frameOut, &echoResidualPowerA, &echoResidualPowerB, &nlmsPower, &rlsPower,
                    &outPower, &beamPowerA, &beamPowerMin, &beamPowerB, &blockOut})
        *v = {};
    for (auto* v : {&echoResidualA, &echoEstimateA, &echoResidualB, &echoEstimateB, &chosenSpectrum, &nlmsSpectrum,
                    &rlsSpectrum, &rlsAux, &beamOut, &doaSpectrum, &doaAux, &beamBand, &outSpectrum})
        *v = {};
    ready = 0;
}

// The steps form a chain: echo residuals feed the dereverberation, its chosen spectrum feeds the
// beam, and the beam output feeds noise suppression and synthesis. scratchMag and beamOut are
// reused along the way, so each result has to be consumed before the next step overwrites it.
void SSP_Processor::processFrame(float* out)
{
    const int N = fftSize, K = numBins, H = hopSize, L = lowBin, E = highBin;
    SSP_SharedState& sh = *shared;
    // F1: spectra of both microphones and of the reference.
    ssp_fft_analyse(fft.get(), inputFrames.data(), inputFrames.data() + 2 * N);
    const ssp_cfloat* X = fft->spectra.data();
    const float* P = fft->powers.data();
    const ssp_cfloat* R = fft->refSpectrum.data();
    // F2, F3: presence flags and the noise floor of channel 0.
    ssp_noise_presence(tracker, sh, P);
    ssp_noise_track(tracker, sh, P);
    // F4: echo cancelling per channel.
    for (int c = 0; c < 2; c++) {
        const size_t o = (size_t)c * (size_t)K;
        ssp_aec_process(echoCanceller.get(), &sh, X + o, P + o, R, echoResidualA.data() + o, echoEstimateA.data() + o,
                        echoResidualPowerA.data() + o, echoResidualB.data() + o, echoEstimateB.data() + o,
                        echoResidualPowerB.data() + o, c);
    }
    // F5: peak tracker of the residual magnitude, and the echo flags as 0/1.
    const float decay = std::pow(10.0f, -0.045757502f * (float)H / ((float)sampleRate / 2.0f));
    // With 480-sample hops at 48 kHz decay is about 0.9979 per frame, a factor of 0.9 per half
    // second.
    for (int k = L; k < E; k++) {
        const size_t i = (size_t)k;
        float m = std::sqrt(echoResidualPowerB[i]) + std::sqrt(echoResidualPowerB[i + (size_t)K]);
        float& pt = sh.peakTrack[i];
        // The peak falls slowly but is capped at 5 times the present magnitude. With m = 1 and a
        // decayed peak of 9.98 it is cut to 5; m is then below 4.5, r is 0.22 and decayIndex
        // becomes 0.78. A bin with m = 0 gets a peak of 0, fails the test below and ends at 0.01.
        pt = std::min(std::max(m, decay * pt), 5.0f * m);
        if (m < 0.9f * pt) {
            float r = m / (0.9f * pt + 1e-7f);
            sh.decayIndex[i] = std::max(1.0f - r, 0.1f);
        } else {
            sh.decayIndex[i] = 0.01f;
        }
        scratchMag[i] = sh.echoFlag[i] ? 1.0f : 0.0f;
    }
    // F6.
    gridB.smooth(scratchMag.data(), sh.echoPresence.data());
    // F7: adaptive-prediction dereverberation per channel.
    for (int c = 0; c < 2; c++) {
        // (c + 0) % 2 is c, so each channel gets its own echo residual as its single prediction
        // input.
        const size_t o = (size_t)c * (size_t)K, other = (size_t)((c + 0) % 2) * (size_t)K;
        const ssp_cfloat* in[1] = {echoResidualB.data() + other};
        const float* inPow[1] = {echoResidualPowerB.data() + other};
        ssp_dereverb_process(dereverb.get(), &sh, in, inPow, echoResidualB.data() + o, nlmsSpectrum.data() + o,
                             nlmsPower.data() + o, echoResidualPowerB.data() + o, c);
    }
    // F8: least-squares dereverberation of both channels.
    {
        const ssp_cfloat* in[2] = {echoResidualB.data(), echoResidualB.data() + K};
        const float* inPow[2] = {echoResidualPowerB.data(), echoResidualPowerB.data() + K};
        ssp_cfloat* outS[2] = {rlsSpectrum.data(), rlsSpectrum.data() + K};
        ssp_cfloat* pred[2] = {rlsAux.data(), rlsAux.data() + K};
        float* outP[2] = {rlsPower.data(), rlsPower.data() + K};
        ssp_dereverb2_process(dereverb2.get(), &sh, in, inPow, outS, pred, outP);
    }
    // F9: the least-squares result below 3.7 kHz where it leaves less power.
    const int split = std::min(E, (int)((int64_t)N * 3700 / sampleRate));
    // The split is bin 157 for N = 2048 at 48 kHz; from there up both channels take the nlms
    // result.
    for (int c = 0; c < 2; c++)
        for (int k = split; k < E; k++)
            chosenSpectrum[(size_t)(c * K + k)] = nlmsSpectrum[(size_t)(c * K + k)];
    for (int k = L; k < split; k++) {
        for (int c = 0; c < 2; c++) {
            const size_t i = (size_t)(c * K + k);
            // Each channel picks for itself here, while dereverbChoice below is decided on the sum
            // of both channels.
            chosenSpectrum[i] = rlsPower[i] < nlmsPower[i] ? rlsSpectrum[i] : nlmsSpectrum[i];
        }
        const float l = rlsPower[(size_t)k] + 0.01f + rlsPower[(size_t)(K + k)];
        const float m = nlmsPower[(size_t)k] + 0.01f + nlmsPower[(size_t)(K + k)];
        // 2 means the least-squares sum is not the larger one, 1 that the nlms sum is less than
        // half of it, and 0 anything between: l = 3 with m = 2 gives 0, with m = 1 it gives 1.
        // Bins from split upwards are not written here.
        sh.dereverbChoice[(size_t)k] = (int16_t)(l < m + 1e-7f ? 2 : (m < 0.5f * l ? 1 : 0));
    }
    // F10: beam powers.
    doa->beamWeight(X, beamOut.data());
    // beamPowerA first holds the microphone beam power, which caps the echo estimate's power in
    // beamPowerMin. Only after that is it overwritten with the power of residual A that the noise
    // suppressor receives, so these steps cannot be swapped.
    for (int k = L; k < E; k++)
        beamPowerA[(size_t)k] = ssp_cnorm(beamOut[(size_t)k]);
    doa->beamWeight(echoEstimateA.data(), beamOut.data());
    for (int k = L; k < E; k++)
        beamPowerMin[(size_t)k] = std::min(beamPowerA[(size_t)k], ssp_cnorm(beamOut[(size_t)k]));
    doa->beamWeight(echoResidualA.data(), beamOut.data());
    for (int k = L; k < E; k++)
        beamPowerA[(size_t)k] = ssp_cnorm(beamOut[(size_t)k]);
    doa->beamWeight(echoEstimateB.data(), beamOut.data());
    for (int k = L; k < E; k++)
        beamPowerB[(size_t)k] = ssp_cnorm(beamOut[(size_t)k]);
    doa->bandBeamWeight(rlsAux.data(), beamBand.data());
    // F11: direction of arrival and the steered beam.
    ssp_doa_process(*doa, sh, chosenSpectrum.data(), doaSpectrum.data(), echoResidualB.data(), doaAux.data(),
                    beamPowerB.data(), beamBand.data());
    // F12: bins standing out of their band.
    for (int k = L; k < E; k++)
        scratchMag[(size_t)k] = ssp_cmag(doaSpectrum[(size_t)k]);
    // Dividing by the smoothed magnitude flattens the spectrum; the second smoothing gives the
    // local mean of that ratio, and only bins strictly above it are flagged.
    gridA.smooth(scratchMag.data(), bandMag.data());
    for (int k = L; k < E; k++)
        scratchMag[(size_t)k] /= bandMag[(size_t)k] + 1e-7f;
    gridA.smooth(scratchMag.data(), bandMag.data());
    for (int k = L; k < E; k++) {
        sh.peakFlag[(size_t)k] = bandMag[(size_t)k] < scratchMag[(size_t)k] ? 1 : 0;
        outPower[(size_t)k] = ssp_cnorm(doaSpectrum[(size_t)k]);
    }
    // F13, F14: noise suppression and the equaliser.
    nsResult = SSP_NoiseSuppressor_Process(ns.get(), &sh, outPower.data(), beamPowerB.data(), beamPowerA.data(),
                                           beamPowerMin.data());
    for (int k = L; k < E; k++) {
        const size_t i = (size_t)k;
        // The equaliser acts on the sum, so comfort noise is shaped along with the signal.
        outSpectrum[i] = ssp_cscale(ssp_cadd(sh.comfortNoise[i], ssp_cscale(doaSpectrum[i], sh.nsGain[i])), eqCurve[i]);
    }
    // F15 to F17: synthesis and the output gain ramp.
    ssp_fft_synthesise(fft.get(), outSpectrum.data(), out);
    const float g = agc->frameGain(sh, out, fft->invWindowSq.data());
    const float Q = lastGain;
    // A practically unchanged gain is applied flat. Otherwise a straight ramp starts from the
    // previous frame's gain Q and passes g at sample 2H.
    if (g <= Q + 1e-7f && g >= Q - 1e-7f) {
        for (int i = 0; i < N; i++)
            out[i] *= g;
    } else {
        const float r = (g - Q) / (float)(2 * H);
        for (int i = 0; i < N; i++)
            out[i] *= Q + r * (float)i;
    }
    lastGain = g;
}

// With n = H = 480 each call completes exactly one frame, because writePos restarts at N - H =
// 1568. A wrong length, or a processor that is not ready, returns -1 before any state changes.
int SSP_Processor::processBlock(const float* mic, const float* ref, int16_t* out, int n)
{
    if (!ready || n != (int)((float)sampleRate * 0.01f))
        return -1;
    const int N = fftSize, H = hopSize;
    float* work = blockOut.data();
    std::vector<float> temp;
    if (n > N) {
        temp.assign((size_t)n, 0.0f);
        work = temp.data();
    }
    // Once set the flag stays set; without it no hop is copied into the output block.
    if (n % H == 0)
        blockAligned = 1;
    int produced = 0;
    float* row0 = inputFrames.data();
    float* row1 = row0 + N;
    float* row2 = row1 + N;
    for (int j = 0; j < n; j++) {
        row0[writePos] = mic[j];
        row1[writePos] = mic[n + j];
        row2[writePos] = ref[j];
        writePos++;
        if (writePos < N)
            continue;
        writePos = restartPos;
        processFrame(frameOut.data());
        const float* w = fft->window.data();
        // Frames and squared windows accumulate side by side, so the division below evens out the
        // overlap.
        for (int k = 0; k < N; k++) {
            olaSignal[(size_t)k] += frameOut[(size_t)k];
            olaWeight[(size_t)k] += w[k] * w[k];
        }
        // Fades positions 1056 to 1966 of the accumulated signal. The first H samples complete
        // this hop; the other 431 wait in olaOut for the rising edge of the next frame. The small
        // constant prevents a division by zero.
        for (int k = 0; k < fadeLength + H; k++)
            olaOut[(size_t)k] += fadeWindow[(size_t)k] * olaSignal[(size_t)(k + fadeOffset)] /
                                 (olaWeight[(size_t)(k + fadeOffset)] + 0.00001f);
        // The finished hop must be saved before the shift below overwrites it.
        for (int k = 0; k < H; k++)
            outHop[(size_t)k] = olaOut[(size_t)k];
        // Nothing but zeros lies in the upper half of these 2N arrays, so each shift brings in
        // zeros for the next frame to add to.
        for (int k = 0; k < N; k++) {
            olaSignal[(size_t)k] = olaSignal[(size_t)(k + H)];
            olaWeight[(size_t)k] = olaWeight[(size_t)(k + H)];
            olaOut[(size_t)k] = olaOut[(size_t)(k + H)];
        }
        // Keeps the newest N - H samples as history; the ascending copy works in place because the
        // source lies ahead of the destination.
        for (int k = 0; k < restartPos; k++) {
            row0[k] = row0[k + H];
            row1[k] = row1[k + H];
            row2[k] = row2[k + H];
        }
        if (blockAligned && produced + H <= n) {
            std::copy(outHop.begin(), outHop.begin() + H, work + produced);
            produced += H;
        }
    }
    agc->limitBlock(*shared, work, n);
    agc->gainBlock(*shared, work, n);
    for (int j = 0; j < n; j++) {
        // Clips symmetrically at 32767 before the cast, which drops the fraction, so 1.9 becomes
        // 1. NaN fails every comparison, including v == v, and is written as 0.
        const float v = work[j];
        if (v >= 32767.0f)
            out[j] = 32767;
        else if (v <= -32767.0f)
            out[j] = -32767;
        else if (v == v)
            out[j] = (int16_t)v;
        else
            out[j] = 0;
    }
    return n;
}

// The settings are tested as unsigned 16-bit numbers, so negative values are refused.
void SSP_Processor::setAgcLevelMode(int v)
{
    // Only the low 16 bits are tested and stored: -1 becomes 65535 and is ignored, 65537 is stored
    // as 1.
    if ((uint16_t)v <= 2)
        shared->agcLevelMode = (int16_t)(uint16_t)v;
}

// Each word is checked on its own, so one out of range keeps its old value while the others are
// stored. The third shares its target with setAgcLevelMode, and the later call wins.
void SSP_Processor::setModeWords(int a, int b, int c)
{
    if ((uint16_t)a <= 2)
        modeWord0 = (int16_t)(uint16_t)a;
    if ((uint16_t)b <= 2)
        shared->echoMode = (int16_t)(uint16_t)b;
    if ((uint16_t)c <= 2)
        shared->agcLevelMode = (int16_t)(uint16_t)c;
}

void SSP_Processor::setNsMode(int v)
{
    if ((uint16_t)v <= 1)
        shared->nsMode = (int16_t)(uint16_t)v;
}

void SSP_Processor::setBeamSwitch(int v)
{
    if ((uint16_t)v <= 1)
        shared->beamSwitch = (int16_t)(uint16_t)v;
}

// For which = 1, compares the latest speech probability with threshold, equality counting as 0;
// for which = 0, returns the angle for row and ignores threshold. Any other selector gives 0.
float SSP_Processor::query(int which, int row, float threshold)
{
    if (which == 1)
        return shared->speechProb > threshold ? 1.0f : 0.0f;
    if (which == 0)
        return ssp_doa_angle(*doa, row);
    return 0.0f;
}
