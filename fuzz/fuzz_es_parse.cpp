// Elementary-stream files as zindrel reads them: the access-unit finders walked over the
// whole input as the decode run does, the parameter-set finders and both SPS parsers.
#include "es_parse.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The parsers print as they go; the fuzzer's own output stays readable.
void quiet_stdout()
{
    static bool done = false;
    if (!done && !freopen("/dev/null", "w", stdout))
        abort();
    done = true;
}

void walk_units(const uint8_t *data, size_t size, bool h264)
{
    const uint8_t *p = data, *end = data + size;
    while (p < end) {
        uint8_t t = 0, st = 0, more = 0;
        uint32_t len = h264 ? find_h264_frame(p, end, &t, &st, &more) : find_h265_frame(p, end, &t, &more);
        if (len == 0 || len > (size_t)(end - p))
            break;
        p += len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_stdout();
    // A copy of exactly the input's size, so reading past it is seen.
    std::vector<uint8_t> buf(data, data + size);
    const uint8_t *b = buf.data();
    walk_units(b, size, true);
    walk_units(b, size, false);
    uint32_t w = 0, h = 0;
    if (const uint8_t *sps = find_h264_sps(b, size))
        get_h264_reso_from_sps(sps, (size_t)(b + size - sps), &w, &h);
    get_h264_reso_from_sps(b, size, &w, &h);
    const uint8_t *vps, *sps, *pps;
    uint32_t vl, sl, pl;
    if (find_h265_param_sets(b, size, &vps, &vl, &sps, &sl, &pps, &pl) == 0) {
        size_t sc = sps[2] == 1 ? 3 : 4;
        const uint8_t *payload = sps + sc + 2;
        if (payload < pps)
            get_h265_reso_from_sps(payload, (size_t)(pps - payload), &w, &h);
    }
    get_h265_reso_from_sps(b, size, &w, &h);
    return 0;
}
