/*
 * Measures how loud the speech is and turns that into gain, in two independent parts. frameGain
 * tracks a smoothed level and the peaks of recent speech, moves an index through a decibel table
 * with the help of classify, adjust and state_machine, and publishes the gain without applying it.
 * limitBlock and gainBlock scale their samples in place and carry their own envelope and peak
 * history from block to block. init must succeed first, because it sizes the tables from frameSize
 * and sampleRate and only frameGain checks ready.
 */
#include "ssp_agc.h"

#include <algorithm>
#include <cmath>

// checkWord, frameSize and sampleRate must be set beforehand. A wrong check word leaves every
// field, ready included, as it was.
bool SSP_AGC::init()
{
    if (checkWord != SSP_CHECK_WORD)
        return false;
    // The 700 entries span 70 dB, about 0.1001 dB apart. The lowest allowed index is 54 / 0.1001 =
    // 539, which is about -6 dB.
    const float step = 70.0f / 699.0f;
    minGainIndex = std::max(1, (int)(54.0f / step));
    levelState = 1;
    stateCount1 = stateCount2 = 0;
    ceiling = 27000.0f;
    level = 100.0f;
    levelFloor = 2529.822f;
    rampBuffer.assign((size_t)frameSize, 0.0f);
    slotCount = 5;
    slotIndex = 0;
    slotPeak.assign((size_t)slotCount, 0.0f);
    limit = 15000.0f;
    // 2.1972246 is ln 9, so the distance to a steady peak shrinks to one ninth in 5 ms when rising
    // and in 100 ms when falling.
    attackCoef = std::exp(-2.1972246f / (0.005f * sampleRate));
    releaseCoef = std::exp(-2.1972246f / (0.1f * sampleRate));
    envelope = 0.01f;
    lookAhead = std::max(1, (int)(0.001f * sampleRate));
    lookRing.assign((size_t)lookAhead, 0.0f);
    lookIndex = 0;
    matrixCols = 5;
    matrixRows = 30;
    rowIndex = 0;
    peakMatrix.assign((size_t)matrixRows * (size_t)matrixCols, 0.0f);
    rowSlot.assign((size_t)matrixRows, 0);
    speechState = 0;
    speechCount = 0;
    peakLevel = 0.0f;
    storeEvery = 3;
    storeCount = 0;
    stepCount = 20;
    stepGain.resize((size_t)stepCount + 1);
    for (int i = 0; i <= stepCount; i++)
        stepGain[(size_t)i] = std::pow(10.0f, (float)(i - 20) / 20.0f);
    stepIndex = stepCount;
    blockPeakCount = 25;
    blockPeakIndex = 0;
    blockPeaks.assign((size_t)blockPeakCount, 0.0f);
    stepsPerDb = 10;
    gainTableSize = 700;
    gainIndex = std::min(gainTableSize - 11, stepsPerDb * 60);
    gainTable.resize((size_t)gainTableSize);
    for (int i = 0; i < gainTableSize; i++)
        gainTable[(size_t)i] = std::pow(10.0f, ((float)i * step - 60.0f) / 20.0f);
    // Skips a tenth of the frame at each end, but at most 100 samples: a frame of 512 is searched
    // from 51 up to 461.
    peakStart = std::min(100, (int)((float)frameSize / 10.0f + 0.5f));
    peakEnd = std::max(frameSize - 100, (int)(9.0f * (float)frameSize / 10.0f + 0.5f));
    ready = 1;
    return true;
}

// Empties the tables and clears ready, so frameGain returns 0 until init has run again.
void SSP_AGC::free()
{
    rampBuffer = {};
    slotPeak = {};
    lookRing = {};
    peakMatrix = {};
    rowSlot = {};
    gainTable = {};
    stepGain = {};
    blockPeaks = {};
    ready = 0;
}

namespace
{

// The classification table of the level state machine: true when it says "reset, adjust".
bool classify(SSP_AGC& a, float G)
{
    // G is the recent peak after gain. Each state has a home range: above 13500 for 2, between for
    // 1, below 8000 for 0. Outside it one of two counters goes up, and a value exactly on a limit
    // counts as home.
    const float hi = 13500.0f, lo = 8000.0f;
    const bool above = G > hi, between = G > lo && G < hi, edge = G == hi || G == lo, below = G < lo;
    switch (a.levelState) {
    case 1:
        if (above)
            a.stateCount1++;
        else if (below)
            a.stateCount2++;
        else
            return between || edge;
        return false;
    case 2:
        if (between)
            a.stateCount1++;
        else if (below)
            a.stateCount2++;
        else
            return above || edge;
        return false;
    default:
        if (above)
            a.stateCount1++;
        else if (between)
            a.stateCount2++;
        else
            return edge || below;
        return false;
    }
}

void adjust(SSP_AGC& a, float E, float G, float d)
{
    // X is the level above which the gain falls, Y the one below which it rises. States 2 and 0
    // move one of them to 10750, so correction starts earlier on the side that state stands for.
    float X, Y;
    switch (a.levelState) {
    case 2:
        X = 10750.0f, Y = 8000.0f;
        break;
    case 0:
        X = 13500.0f, Y = 10750.0f;
        break;
    default:
        X = 13500.0f, Y = 8000.0f;
        break;
    }
    const float* T = a.gainTable.data();
    const int ai = a.gainIndex;
    const int top = a.gainTableSize - 11;
    // Lower the gain only if the peak E would still exceed X one entry down, which keeps the index
    // from swinging around the limit.
    if (G > X && ai >= 2 && X < E * T[ai - 1]) {
        int target = X < E * T[ai - 2] ? ai - 2 : ai - 1;
        // Stop at the first entry that brings the current level d under X. When d is 0 this limits
        // the move to one entry.
        for (int i = ai - 1; i >= target; i--)
            if (X > d * T[i]) {
                target = i;
                break;
            }
        a.gainIndex = std::max(20, target);
    } else if (G < Y && ai + 4 < a.gainTableSize && Y > E * T[ai + 1] && a.peakLevel > 100.0f) {
        // Rise by up to four entries, as far as E stays below Y, and stop early where d would pass
        // Y. The ai + 4 test above keeps these reads inside the table.
        int step = Y > E * T[ai + 4] ? 4 : (Y > E * T[ai + 3] ? 3 : (Y > E * T[ai + 2] ? 2 : 1));
        int target = ai + step;
        for (int j = ai + 1; j <= ai + step; j++)
            if (Y < d * T[j]) {
                target = j;
                break;
            }
        a.gainIndex = std::min(target, top);
    }
    // Start a new peak, so the next decision rests on frames after this one.
    a.peakLevel = 0.0f;
}

void state_machine(SSP_AGC& a, float E, float G, float d)
{
    // A state change takes 11 frames on one counter. They need not be consecutive, since only a
    // home frame or a change clears the counters.
    if (!classify(a, G)) {
        if (a.stateCount1 > 10) {
            a.levelState = a.levelState == 2 ? 1 : 2;
            a.stateCount1 = a.stateCount2 = 0;
        } else if (a.stateCount2 > 10) {
            a.levelState = a.levelState == 0 ? 1 : 0;
            a.stateCount1 = a.stateCount2 = 0;
        }
    } else {
        a.stateCount1 = a.stateCount2 = 0;
    }
    // Runs whatever classify returned, with the thresholds of the state just chosen.
    adjust(a, E, G, d);
}

} // namespace

float SSP_AGC::frameGain(SSP_SharedState& shared, const float* y, const float* w)
{
    if (!ready)
        return 0.0f;
    const int a = gainIndex;
    const float g = gainTable[(size_t)a];
    const float b = level;
    float d = 0.0f;
    // Outside fast speech the level is left alone once it lies within 8000 to 13500. d then stays
    // 0 for this frame.
    if (shared.speechProbFast > 0.5f || b > 13500.0f || b < 8000.0f) {
        float e = 0.0f;
        for (int i = peakStart; i < peakEnd; i++)
            e = std::max(e, std::fabs(y[i] * w[i]));
        // The weights depend on where the amplified level lies. With g = 1, b = 10000 and e =
        // 20000, f is above 13500 and e above b, so l = 8500 + 3000 = 11500.
        const float f = g * std::max(e, b);
        float l;
        if (f >= 8000.0f && f <= 13500.0f)
            l = 0.9f * b + 0.1f * e;
        else if (f > 13500.0f)
            l = e > b ? 0.85f * b + 0.15f * e : 0.98f * b + 0.02f * e;
        else
            l = e < b ? 0.85f * b + 0.15f * e : 0.98f * b + 0.02f * e;
        // The ceiling drifts by 100 per frame, so a single loud peak cannot pull the level up at
        // once.
        if (e > ceiling)
            ceiling += 100.0f;
        else if (l < 0.7f * ceiling)
            ceiling -= 100.0f;
        ceiling = std::clamp(ceiling, 16200.001f, 40500.0f);
        level = std::max(levelFloor, std::min(l, ceiling));
        d = std::max(0.98f * peakLevel, level);
    }
    rowIndex = (int16_t)((rowIndex + 1) % matrixRows);
    switch (speechState) {
    case 1: {
        peakLevel = std::max(peakLevel, d);
        float& slot = slotPeak[(size_t)slotIndex];
        slot = std::max(slot, peakLevel);
        // Every third speech frame stores a peak and decides. In unbroken speech the stores reach
        // ten of the 30 rows, so a value lasts 50 stores, or 150 frames.
        if (++storeCount >= storeEvery) {
            storeCount = 0;
            int16_t& rs = rowSlot[(size_t)rowIndex];
            rs = (int16_t)((rs + 1) % matrixCols);
            peakMatrix[(size_t)rowIndex * (size_t)matrixCols + (size_t)rs] = peakLevel;
            float E = *std::max_element(peakMatrix.begin(), peakMatrix.end());
            state_machine(*this, E, g * E, d);
        }
        if (shared.speechProb < 0.5f) {
            speechCount++;
            peakLevel = 0.0f;
            storeCount = 0;
            // Eight low-probability frames in a row end the speech period; one frame at 0.5 or
            // more restarts the count.
            if (speechCount > 7) {
                speechState = 2;
                speechCount = 0;
            }
        } else {
            speechCount = 0;
        }
        break;
    }
    case 2:
        // Move on and clear the oldest slot, so slotPeak holds one peak for each of the latest
        // speech periods.
        slotIndex = (slotIndex + 1) % slotCount;
        slotPeak[(size_t)slotIndex] = 0.0f;
        speechState = 0;
        speechCount = 0;
        break;
    case 0:
        peakLevel = std::max(peakLevel, d);
        if (shared.speechProb > 0.5f && shared.voiceState == 1) {
            speechCount++;
            if (speechCount > 7) {
                speechState = 1;
                speechCount = 0;
                storeCount = 0;
            }
        } else {
            speechCount = 0;
            peakLevel = 0.0f;
            // The second largest of the last speech peaks: one loud period does not decide.
            float slots[8];
            const int n = std::min(slotCount, 8);
            std::copy(slotPeak.begin(), slotPeak.begin() + n, slots);
            int first = 0;
            for (int i = 1; i < n; i++)
                if (slots[i] > slots[first])
                    first = i;
            float o = -1.0f;
            for (int i = 0; i < n; i++)
                if (i != first && slots[i] > o)
                    o = slots[i];
            if (a > 1) {
                int found = 20;
                // Search downwards from the current index, so waiting can lower the gain but not
                // raise it. With o = 20000 the gain must be below 0.675, so index 600 drops to
                // 565. While the slots are still 0 the index stays.
                for (int i = a; i >= 2; i--)
                    if (o * gainTable[(size_t)i] < 13500.0f) {
                        found = i;
                        break;
                    }
                gainIndex = found;
            }
        }
        break;
    default:
        speechState = 0;
        break;
    }
    // This bound overrides the lower limit of 20 used in the searches above.
    gainIndex = std::max(minGainIndex, gainIndex);
    shared.agcGain = gainTable[(size_t)gainIndex];
    return shared.agcGain;
}

void SSP_AGC::limitBlock(const SSP_SharedState& shared, float* x, int n)
{
    float pre;
    // limit / pre is 15000 in all modes, so limiting starts at the same input level and only the
    // output gets louder.
    switch (shared.agcLevelMode) {
    case 1:
        limit = 21000.0f;
        pre = 1.4f;
        break;
    case 2:
        limit = 27000.0f;
        pre = 1.8f;
        break;
    default:
        limit = 15000.0f;
        pre = 1.0f;
        break;
    }
    for (int i = 0; i < n; i++)
        x[i] *= pre;
    const int L = lookAhead;
    if (n < L)
        return;
    // The ring is refilled from this block, so only envelope carries over from the previous one.
    for (int i = 0; i < L; i++)
        lookRing[(size_t)i] = std::fabs(x[i]);
    int k = L - 1;
    for (int i = 0; i < n - L; i++) {
        // Overwrites the entry of x[i] with that of x[i + L]. The maximum therefore covers the L
        // samples after x[i], which are still unscaled.
        k = (k + 1) % L;
        lookRing[(size_t)k] = std::fabs(x[i + L]);
        float h = *std::max_element(lookRing.begin(), lookRing.end());
        float c = h > envelope ? attackCoef : releaseCoef;
        envelope = c * envelope + (1.0f - c) * h;
        if (envelope > limit)
            x[i] *= limit / envelope;
    }
    lookIndex = k;
    // The last L samples have nothing left to look ahead to and share the final envelope.
    if (limit < envelope)
        for (int i = n - L; i < n; i++)
            x[i] *= limit / envelope;
}

void SSP_AGC::gainBlock(const SSP_SharedState& shared, float* x, int n)
{
    blockTarget = shared.agcLevelMode == 1 ? 22400.0f : (shared.agcLevelMode == 2 ? 28800.0f : 16000.0f);
    if (n <= 0)
        return;
    float c = -1.0f;
    int p = 0;
    for (int i = 0; i < n; i++)
        if (std::fabs(x[i]) > c) {
            c = std::fabs(x[i]);
            p = i;
        }
    blockPeakIndex = (blockPeakIndex + 1) % blockPeakCount;
    blockPeaks[(size_t)blockPeakIndex] = c;
    const float D = *std::max_element(blockPeaks.begin(), blockPeaks.end());
    const int s = stepIndex;
    const float f = stepGain[(size_t)s];
    // Rise by one step per block at most, ramped linearly so that the last sample reaches the new
    // gain. At the top step the gain is 1, so the block can stay untouched.
    if (blockTarget > f * D) {
        if (s == stepCount)
            return;
        const int s2 = s + 1;
        stepIndex = s2;
        const float delta = (stepGain[(size_t)s2] - f) / (float)n;
        for (int j = 0; j < n; j++)
            x[j] *= f + (float)(j + 1) * delta;
        return;
    }
    if (!(blockTarget < f * D))
        return;
    if (s == 0) {
        for (int j = 0; j < n; j++)
            x[j] *= f;
        return;
    }
    // Take the largest step that keeps the recent peak D under the target. With D = 20000 and a
    // target of 16000 the gain must be below 0.8, which gives entry 18 (-2 dB).
    int t = 0;
    for (int i = s; i >= 0; i--)
        if (blockTarget > D * stepGain[(size_t)i]) {
            t = i;
            break;
        }
    const float l = stepGain[(size_t)t];
    // The ramp down lasts at least 5 ms, block length permitting, or up to the block's peak if
    // that comes later, so that a late peak already gets the full reduction.
    int m = std::max(std::min(n, (int)(0.005f * sampleRate)), p);
    m = std::min(m, (int)rampBuffer.size());
    // Try the ramp in a buffer first; x must stay unscaled in case the ramp has to be shortened.
    for (int j = 0; j < m; j++)
        rampBuffer[(size_t)j] = x[j] * (f - (float)(j + 1) * (f - l) / (float)m);
    if (m > 0 && std::fabs(rampBuffer[0]) > 32000.0f) {
        m = 0;
    } else {
        int cut = -1;
        for (int j = 1; j < m; j++)
            if (std::fabs(rampBuffer[(size_t)j]) > 32000.0f) {
                cut = j;
                break;
            }
        // A sample above 32000 shortens the ramp to end just before it, so that sample gets the
        // full reduction. The steeper ramp only lowers the gain of the samples before it.
        if (cut > 0) {
            for (int i = 0; i < cut; i++)
                x[i] *= f - (float)(i + 1) * (f - l) / (float)cut;
            m = cut;
        } else {
            for (int j = 0; j < m; j++)
                x[j] = rampBuffer[(size_t)j];
        }
    }
    stepIndex = t;
    for (int j = m; j < n; j++)
        x[j] *= l;
}
