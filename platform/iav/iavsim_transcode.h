// The requests of the driver's decode interface and of its encode-from-memory path, as the
// transcode tool sends them: request codes and byte offsets of their records
// (little-endian). The tool numbers several requests differently from the pipeline of
// camcored (iav_api.h); both numberings are served by the one simulated driver.
#pragma once
#include <cstdint>
#include <cstring>

namespace iavsim {

// Decoding ('D').
const unsigned long kDecEnterDecodeMode = 0xC0084400ul;
const unsigned long kDecLeaveDecodeMode = 0x4401ul;
const unsigned long kDecCreateDecoder = 0xC0084402ul;
const unsigned long kDecDestroyDecoder = 0x40014403ul;
const unsigned long kDecDecodeStart = 0x40014404ul;
const unsigned long kDecDecodeStop = 0x40084405ul;
const unsigned long kDecDecodeVideo = 0x40084406ul;
const unsigned long kDecWaitDecodeBsb = 0xC0084408ul;
const unsigned long kDecDecodeSpeed = 0x4008440Ful;
const unsigned long kDecWaitPlaybackEos = 0x40084410ul;
const unsigned long kDecQueryDesc = 0xC0085617ul;

// Encoding from memory ('V').
const unsigned long kTcGetIavState = 0x80045600ul;
const unsigned long kTcQueryInfo = 0xC0085606ul;
const unsigned long kTcEnterIdle = 0x40015610ul;
const unsigned long kTcEnablePreview = 0x40015611ul;
const unsigned long kTcStartEncode = 0x40045612ul;
const unsigned long kTcQueryMemblock = 0xC0085618ul;
const unsigned long kTcSetRawEncode = 0x4008561Aul;
const unsigned long kTcAllocAnonMemPart = 0xC0045623ul;
const unsigned long kTcGetStreamConfig = 0xC0085630ul;
const unsigned long kTcSetStreamConfig = 0x40085630ul;
const unsigned long kTcGetH264Config = 0xC0085631ul;
const unsigned long kTcSetH264Config = 0x40085631ul;
const unsigned long kTcGetH265Config = 0xC0085632ul;
const unsigned long kTcSetH265Config = 0x40085632ul;
const unsigned long kTcGetMjpegConfig = 0xC0085633ul;
const unsigned long kTcSetMjpegConfig = 0x40085633ul;

const size_t kTcStreamConfigSize = 536;
const size_t kTcCodecConfigSize = 48;
const size_t kTcMjpegConfigSize = 16;
const size_t kTcQueryInfoSize = 112;
const size_t kTcRawEncodeSize = 72;
const size_t kTcMemblockSize = 592;
const size_t kDecQueryDescSize = 64;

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

} // namespace iavsim
