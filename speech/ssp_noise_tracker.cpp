/*
 * Estimates the noise power of each bin from a power spectrum by following minima of its smoothed
 * power. On every third frame ssp_noise_track smooths p0 over bins and time, keeps minima in a
 * ring of sub-windows, and moves noiseLong at a speed set by the ratio of smoothed power to
 * minimum. ssp_noise_presence compares p0 with noiseLong to flag bins for other users of the
 * shared state. ssp_noise_tracker_init must run first, as it sizes the vectors and sets the band.
 */
#include "ssp_noise_tracker.h"

#include <algorithm>

bool ssp_noise_tracker_init(SSP_NoiseTracker& t, int lowBin, int highBin)
{
    if (lowBin < 0 || highBin <= lowBin)
        return false;
    t = SSP_NoiseTracker{};
    const size_t e = (size_t)highBin;
    t.noiseMin.assign(e, 0.0f);
    t.smoothPower.assign(e, 0.0f);
    // Room for 8 sub-windows, stored as j * highBin + k, so subCount must not exceed 8.
    t.subMin.assign(8 * e, 0.0f);
    t.freqSmoothPower.assign(e, 0.0f);
    t.powerRatio.assign(e, 0.0f);
    t.noiseLong.assign(e, 0.0f);
    t.minUpdated.assign(e, 0);
    t.localMin.assign(e, 0);
    t.lowBin = lowBin;
    t.highBin = highBin;
    return true;
}

void ssp_noise_tracker_free(SSP_NoiseTracker& t)
{
    t.noiseMin = {};
    t.smoothPower = {};
    t.subMin = {};
    t.freqSmoothPower = {};
    t.powerRatio = {};
    t.noiseLong = {};
    t.minUpdated = {};
    t.localMin = {};
}

// A noiseLong of 4 puts the threshold at 3. Flags outside the band keep their old values.
void ssp_noise_presence(const SSP_NoiseTracker& t, SSP_SharedState& shared, const float* p0)
{
    for (int k = t.lowBin; k < t.highBin; k++)
        shared.aboveNoise[(size_t)k] = p0[k] > 0.75f * t.noiseLong[(size_t)k] ? 1 : 0;
}

void ssp_noise_track(SSP_NoiseTracker& t, const SSP_SharedState& shared, const float* p0)
{
    if (t.highBin <= 0)
        return;
    // The counter advances even while holdTracker is set, so a hold does not shift the three-frame
    // rhythm.
    t.frameMod3 = (int16_t)((t.frameMod3 + 1) % 3);
    if (t.frameMod3 != 0 || shared.holdTracker != 0)
        return;
    const int L = t.lowBin;
    const int E = t.highBin;
    const size_t e = (size_t)E;
    auto sub = [&](int j, int k) -> float& { return t.subMin[(size_t)j * e + (size_t)k]; };

    // Near-silent frames do not count towards the warm-up. p0 needs at least 101 entries here,
    // whatever highBin is.
    if (t.signalFrames <= 19 && p0[10] > 0.001f && p0[50] > 0.001f && p0[100] > 0.001f)
        t.signalFrames++;

    // Warm-up: only raise the values towards the observed power.
    if (t.signalFrames <= 9) {
        for (int k = 0; k < E; k++) {
            t.powerRatio[(size_t)k] = 1.0f;
            // The minima start at zero and would stay there, so they are first lifted to the
            // observed peaks. noiseLong remains untouched until the warm-up ends.
            t.smoothPower[(size_t)k] = std::max(t.smoothPower[(size_t)k], p0[k]);
            t.noiseMin[(size_t)k] = std::max(t.noiseMin[(size_t)k], p0[k]);
            for (int j = 0; j < t.subCount; j++)
                sub(j, k) = std::max(sub(j, k), t.smoothPower[(size_t)k]);
        }
        return;
    }

    // Smoothing across frequency.
    t.freqSmoothPower[(size_t)L] = p0[L];
    t.freqSmoothPower[(size_t)(E - 1)] = p0[E - 1];
    for (int k = L + 1; k < E - 1; k++)
        t.freqSmoothPower[(size_t)k] = 0.25f * p0[k - 1] + 0.5f * p0[k] + 0.25f * p0[k + 1];

    // Correction factor of the smoothing constant.
    float tc;
    if (E < 6) {
        tc = 0.21f;
    } else {
        float s = 0.0f, sum = 0.0f;
        for (int k = 5; k < E; k++) {
            s += t.smoothPower[(size_t)k];
            sum += t.freqSmoothPower[(size_t)k];
        }
        float rho = sum > 1e-10f ? s / sum : s / 1e-10f;
        // Compares the old smoothed power with the new one: equal sums give a = 1 and tc = 0.3,
        // which holds alphaC near 1, while a ratio of 2 gives a = 0.5 and tc = 0.21, pulling it
        // towards 0.7.
        float a = 1.0f / (1.0f + (rho - 1.0f) * (rho - 1.0f));
        tc = a > 0.7f ? 0.3f * a : 0.21f;
    }
    t.alphaC = 0.7f * t.alphaC + tc;

    for (int k = L; k < E; k++) {
        float r = t.powerRatio[(size_t)k] - 1.0f;
        // Bins far above their minimum follow new power faster: with alphaC = 1, a ratio of 1
        // gives 0.98, and a ratio of 3 gives 0.196, raised to 0.3.
        float alpha = 0.98f * t.alphaC / (1.0f + r * r);
        if (alpha < 0.3f)
            alpha = 0.3f;
        t.smoothPower[(size_t)k] = alpha * t.smoothPower[(size_t)k] + (1.0f - alpha) * t.freqSmoothPower[(size_t)k];
    }

    for (int k = L; k < E; k++) {
        t.minUpdated[(size_t)k] = 0;
        // Minima are kept at twice the smoothed power: a steady 1 stores 2, and the clamp in the
        // last loop brings noiseMin back to 1.
        float twice = 2.0f * t.smoothPower[(size_t)k];
        if (twice < sub(t.subIndex, k)) {
            sub(t.subIndex, k) = twice;
            t.minUpdated[(size_t)k] = 1;
        }
    }

    if (t.subFrame < t.subLength) {
        if (t.subFrame < 2) {
            t.subFrame++;
        } else {
            for (int k = L; k < E; k++) {
                if (t.minUpdated[(size_t)k] == 1)
                    t.localMin[(size_t)k] = 1;
                t.noiseMin[(size_t)k] = std::min(t.noiseMin[(size_t)k], sub(t.subIndex, k));
            }
            t.subFrame++;
        }
    } else {
        // The sub-window is complete: the floor is the minimum over all sub-windows.
        for (int k = L; k < E; k++) {
            if (t.minUpdated[(size_t)k] == 1)
                t.localMin[(size_t)k] = 0;
            float m = sub(0, k);
            for (int j = 1; j < t.subCount; j++)
                m = std::min(m, sub(j, k));
            t.noiseMin[(size_t)k] = m;
            float cur = sub(t.subIndex, k);
            // Lets the floor rise to a slightly higher recent minimum: with m = 1, a cur of 1.15
            // is taken and 1.3 is not.
            if (t.localMin[(size_t)k] != 0 && m < cur && cur < 1.2f * m)
                t.noiseMin[(size_t)k] = cur;
        }
        for (int k = L; k < E; k++)
            t.localMin[(size_t)k] = 0;
        t.subFrame = 1;
        // Reusing the oldest sub-window forgets its minimum, which lets the floor rise again; 1e32
        // makes the next power replace it.
        t.subIndex = (int16_t)((t.subIndex + 1) % t.subCount);
        for (int k = L; k < E; k++)
            sub(t.subIndex, k) = 1e32f;
    }

    for (int k = L; k < E; k++) {
        float sp = t.smoothPower[(size_t)k];
        float nm = std::min(t.noiseMin[(size_t)k], sp);
        t.noiseMin[(size_t)k] = nm;
        float rho = sp / std::max(nm, 1e-10f);
        t.powerRatio[(size_t)k] = rho;
        float tt, o;
        if (rho > 50.0f) {
            tt = 1.0f;
            o = 1.0f;
        } else if (rho > 2.4f) {
            tt = 0.99985f;
            o = 0.999f;
        } else if (rho < 0.8f) {
            tt = 0.8515f;
            o = 0.01f;
        } else {
            // Blends between the fixed cases: a ratio of 1.6 gives h = 0.5, o = 0.5 and tt =
            // 0.925.
            float h = (2.4f - rho) / 1.6f;
            if (h < 0.99f) {
                o = 1.0f - h;
                tt = 0.85f + 0.15f * o;
            } else {
                tt = 0.8515f;
                o = 0.01f;
            }
        }
        float& nl = t.noiseLong[(size_t)k];
        // Rising and falling use separate weights. Above a ratio of 50 both are about 1, so strong
        // signals barely move noiseLong.
        if (nl < sp) {
            float lambda = 0.95f + 0.05f * o;
            nl = lambda * nl + (1.0f - lambda) * sp;
        } else {
            nl = tt * nl + (1.0f - tt) * sp;
        }
    }
}
