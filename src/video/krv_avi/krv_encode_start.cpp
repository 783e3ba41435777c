// Encode start, stop and abort: each stream of a mask is queried first, so a start never
// touches a stream that already encodes and a stop only stops streams that encode.
#include "video/krv_avi/krv_encode_start.h"

#include "video/krv_avi/krv_encode_cfg.h"

#include <cstdio>

uint32_t start_stream_mask = 0;
uint32_t stop_stream_mask = 0;

namespace {

// The streams of the mask whose state is one of the wanted ones, or -1.
int64_t streams_in_state(uint32_t mask, uint32_t want1, uint32_t want2)
{
    uint32_t found = 0;
    for (int i = 0; i < IAV_MAX_ENCODE_STREAMS; i++) {
        if (!(mask & (1u << i)))
            continue;
        uint32_t state;
        if (krv_query_stream_state(i, &state) < 0)
            return -1;
        if (state == want1 || state == want2)
            found |= 1u << i;
    }
    return found;
}

} // namespace

int start_encode_streams(uint32_t mask)
{
    int64_t encoding = streams_in_state(mask, IAV_STREAM_STATE_ENCODING, IAV_STREAM_STATE_ENCODING);
    if (encoding < 0)
        return -1;
    mask &= ~(uint32_t)encoding & ((1u << IAV_MAX_ENCODE_STREAMS) - 1);
    if (mask == 0) {
        printf("already in encoding, nothing to do \n");
        return 0;
    }
    if (IAV_REQUEST_VALUE(IAV_IOC_START_ENCODE, mask) < 0)
        return -1;
    printf("Start encoding for stream 0x%x successfully\n", mask);
    return 0;
}

int stop_encode_streams(uint32_t mask)
{
    int64_t stop = streams_in_state(mask, IAV_STREAM_STATE_ENCODING, IAV_STREAM_STATE_ENCODING);
    if (stop < 0)
        return -1;
    if (stop) {
        printf("Stop encoding for stream 0x%x \n", (uint32_t)stop);
        if (IAV_REQUEST_VALUE(IAV_IOC_STOP_ENCODE, (uint32_t)stop) < 0)
            return -1;
    }
    int64_t abort = streams_in_state(mask, IAV_STREAM_STATE_STARTING, IAV_STREAM_STATE_STOPPING);
    if (abort < 0)
        return -1;
    if (abort) {
        printf("Abort encoding for stream 0x%x \n", (uint32_t)abort);
        if (IAV_REQUEST_VALUE(IAV_IOC_ABORT_ENCODE, (uint32_t)abort) < 0)
            return -1;
    }
    return 0;
}

int abort_encode_streams(uint32_t mask)
{
    printf("abort encoding for stream 0x%x \n", mask);
    return IAV_REQUEST_VALUE(IAV_IOC_ABORT_ENCODE, mask);
}
