// The simulated driver's decode interface and its encode-from-memory path (the records of
// iav_api_decode.h): byte accessors of the records and the calls between the handlers.
#pragma once
#include "iav_api.h"

#include <cstdint>
#include <cstring>

namespace iavsim {

inline uint32_t rd32(const uint8_t *p, size_t off)
{
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}
inline uint16_t rd16(const uint8_t *p, size_t off)
{
    uint16_t v;
    memcpy(&v, p + off, 2);
    return v;
}
inline uint64_t rd64(const uint8_t *p, size_t off)
{
    uint64_t v;
    memcpy(&v, p + off, 8);
    return v;
}
inline void wr32(uint8_t *p, size_t off, uint32_t v)
{
    memcpy(p + off, &v, 4);
}
inline void wr64(uint8_t *p, size_t off, uint64_t v)
{
    memcpy(p + off, &v, 8);
}

// The decoded-picture geometry the raw encoder reads back: the last decoder's clip size.
void decode_clip_size(uint32_t *width, uint32_t *height);
void decode_reset();
void rawenc_reset();
void register_decode_requests();
void register_rawenc_requests();
// IAV_IOC_QUERY_DESC query 8, the decoder's last picture (with the driver lock held).
int decode_query_desc(iav_query_desc *q);
// Whether the encoder takes its pictures from memory (raw encode) instead of the input:
// the encode-from-memory switches of the system resource are set.
bool encode_from_memory();
// A stream starts or stops encoding from memory (with the driver lock held); the start
// fails (false) when the stream's format cannot be encoded.
bool rawenc_stream_start(uint32_t id);
void rawenc_stream_stop(uint32_t id);

} // namespace iavsim
