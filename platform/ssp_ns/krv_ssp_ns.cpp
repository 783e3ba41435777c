#include "krv_ssp_ns.h"

#include <cmath>
#include <new>

namespace
{

// 2 s of 20 ms blocks: the noise floor is the quietest moment of the last two seconds, which
// speech (with its pauses between words) does not fill, while a room that grows louder is
// learnt within that time.
constexpr int kHistory = 100;
// The minimum of about a hundred noisy energies lies about 2 dB under their mean.
constexpr float kMinimumBias = 1.6f;

// One biquad section (direct form I).
struct Biquad {
    float b0, b1, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float run(float x)
    {
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Band-pass of the cookbook form (constant peak gain) at 16 kHz.
Biquad band_pass(float centre, float q)
{
    const float w = 2.0f * 3.14159265f * centre / 16000.0f;
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    return Biquad{alpha / a0, 0.0f, -alpha / a0, -2.0f * std::cos(w) / a0, (1.0f - alpha) / a0};
}

struct Detector {
    Biquad low = band_pass(700.0f, 0.7f);   // about 300..1.2 kHz: voicing
    Biquad high = band_pass(2200.0f, 0.9f); // about 1.2..3.4 kHz: formants
    float smoothed = -1.0f;                  // frame energy, lightly smoothed
    float history[kHistory] = {};            // smoothed energies of the last 2 s
    int count = 0, next = 0;
    float prob = 0.0f;
    int hangover = 0;
};

// Energies below this (an rms of about 8 in 16-bit samples) are silence, never speech.
constexpr float kSilence = 64.0f;

} // namespace

void *krv_ssp_ns_init_api(void)
{
    return new (std::nothrow) Detector();
}

void krv_ssp_ns_release(void *handle)
{
    delete static_cast<Detector *>(handle);
}

int krv_ssp_ns_process(const int16_t *in, int16_t *out, float *prob, int count, void *handle)
{
    if (!in || !out || !prob || !handle || count <= 0)
        return -1;
    Detector &d = *static_cast<Detector *>(handle);
    double e = 0.0;
    for (int i = 0; i < count; i++) {
        const float x = (float)in[i];
        const float a = d.low.run(x), b = d.high.run(x);
        e += (double)a * a + (double)b * b;
        out[i] = in[i];
    }
    const float energy = (float)(e / count);
    d.smoothed = d.smoothed < 0.0f ? energy : 0.6f * d.smoothed + 0.4f * energy;
    d.history[d.next] = d.smoothed;
    d.next = (d.next + 1) % kHistory;
    if (d.count < kHistory)
        d.count++;
    float floor = d.history[0];
    for (int i = 1; i < d.count; i++)
        floor = std::fmin(floor, d.history[i]);
    floor = std::fmax(floor * kMinimumBias, kSilence);
    const float snrDb = 10.0f * std::log10((energy + 1.0f) / (floor + 1.0f));
    float p = 1.0f / (1.0f + std::exp(-0.9f * (snrDb - 6.0f)));
    if (energy < kSilence)
        p = 0.0f;
    // A short hangover bridges the gaps between syllables.
    if (p > 0.5f)
        d.hangover = 4;
    else if (d.hangover > 0) {
        d.hangover--;
        p = std::fmax(p, 0.45f);
    }
    d.prob = 0.5f * d.prob + 0.5f * p;
    if (!(d.prob >= 0.0f))
        d.prob = 0.0f;
    if (d.prob > 1.0f)
        d.prob = 1.0f;
    *prob = d.prob;
    return 0;
}
