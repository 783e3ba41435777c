// The speech processor's block interface on arbitrary 16-bit blocks and lengths: no read or
// write outside its buffers, and the voice decision and direction stay finite. The first two
// bytes choose the length (mostly accepted ones), the rest are the samples, repeated as needed.
#include "ssp_interface.h"
#include "ssp_processor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        ssp_create(nullptr);
        return ssp_exists();
    }();
    if (!ready || size < 4)
        return 0;
    if (!ssp_exists()) // a refused frame discards the processor; start a new one
        ssp_create(nullptr);
    const unsigned sel = (unsigned)data[0] | ((unsigned)data[1] << 8);
    int n;
    if (sel % 8 < 6)
        n = 240 * (int)(1 + sel / 8 % 8);          // 240..1920
    else if (sel % 8 == 6)
        n = sel % 3 == 0 ? 1024 : 240 * (int)(1 + sel / 8 % 60); // up to 14400
    else
        n = (int)(sel / 8) - 100;                  // anything, mostly refused
    const size_t count = n > 0 ? (size_t)n : 1;
    std::vector<int16_t> mics(2 * count), ref(count), out(count);
    const uint8_t *s = data + 2;
    const size_t avail = (size - 2) / 2;
    for (size_t i = 0; i < 3 * count; i++) {
        size_t j = i % avail;
        int16_t v = (int16_t)((uint16_t)s[2 * j] | ((uint16_t)s[2 * j + 1] << 8));
        if (i < 2 * count)
            mics[i] = v;
        else
            ref[i - 2 * count] = v;
    }
    int r = ssp_process_block(mics.data(), ref.data(), out.data(), n);
    if (r != n && r != -1)
        abort();
    if (data[1] & 0x80)
        ssp_prefilter_block(ref.data(), (int)count);
    const float doa = ssp_get_doa(0), voice = ssp_get_doa(1);
    if (!std::isfinite(doa) || !(voice == 0.0f || voice == 1.0f))
        abort();
    if (SSP_Processor *p = ssp_processor(); p && p->ready) {
        if (!std::isfinite(p->lastGain) || !std::isfinite(p->shared->speechProb) ||
            !std::isfinite(p->shared->speechProbFast))
            abort();
    }
    return 0;
}
