// Program-stream headers (ISO/IEC 13818-1) rebuilt from scratch for every frame: nothing is
// kept between calls and nothing is allocated, since they run on the encoder frame pump.
#include "gb28181/ps_pack.h"

#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "gb28181/gb_media.h"
#include "video/krv_video.h"

namespace
{
// The encoding the audio frames carry (the running encoder's), which only a restart changes.
bool AudioIsAac(void)
{
    // The preset makes AAC the answer whenever the call leaves type unwritten.
    int type = KRV_AUDIO_AAC;
    krv_audio_carried_form(&type, nullptr, nullptr);
    return type == KRV_AUDIO_AAC;
}

// SCR and PTS share one value: n frames of the media's tick, on 33 bits.
uint64_t Stamp(uint32_t n, int fps) { return ((uint64_t)n * PS_FrameTick(fps)) & 0x1FFFFFFFFull; }

// Every media index other than 1 takes the first media's rate.
int MediaFps(int media) { return media == 1 ? g_fps_second.load() : g_fps.load(); }

void Put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
}
} // namespace

// The division truncates: 25 fps gives 3600 and 7 fps gives 12857. A negative rate gives 0 too,
// and then every stamp made from it is 0.
uint32_t PS_FrameTick(int fps) { return fps > 0 ? 90000u / (uint32_t)fps : 0; }

uint32_t PS_Crc32(const uint8_t *data, int len)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < len; i++) {
        crc ^= (uint32_t)data[i] << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

int PS_MakePackHeader(uint8_t *buf, uint32_t n, int fps)
{
    uint64_t scr = Stamp(n, fps);
    uint32_t mux_rate = AudioIsAac() ? 40960 : 0;
    Put32(buf, 0x000001BA);
    // The 33 bits are split 3, 15 and 15, with a marker bit after each group. For n = 25 at 25 fps
    // the SCR is 90000 and bytes 4 to 8 become 44 00 16 FC 84.
    buf[4] = (uint8_t)(0x40 | ((scr >> 27) & 0x38) | 0x04 | ((scr >> 28) & 0x03));
    buf[5] = (uint8_t)(scr >> 20);
    buf[6] = (uint8_t)(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    buf[7] = (uint8_t)(scr >> 5);
    buf[8] = (uint8_t)(((scr << 3) & 0xF8) | 0x04); // bits 4..0 of SCR, marker, extension high
    buf[9] = 0x01;                                    // extension low bits 0, marker
    // The 22 bits fill three bytes, closed by two marker bits: 40960 gives 02 80 03 and 0 gives 00
    // 00 03.
    buf[10] = (uint8_t)(mux_rate >> 14);
    buf[11] = (uint8_t)(mux_rate >> 6);
    buf[12] = (uint8_t)(((mux_rate << 2) & 0xFC) | 0x03);
    // Reserved bits set and a stuffing length of 0, so the next header starts right at byte 14.
    buf[13] = 0xF8;
    return PS_PACK_HEADER_LEN;
}

int PS_MakeSystemHeader(uint8_t *buf)
{
    static const uint8_t aac[PS_SYSTEM_HEADER_LEN] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x81, 0x38, 0x81,
                                                      0x04, 0xE1, 0x7F, 0xE0, 0xE8, 0x00, 0xC0, 0xC0, 0x40};
    static const uint8_t g711[PS_SYSTEM_HEADER_LEN] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0xA0, 0x01,
                                                       0x04, 0x21, 0xFF, 0xE0, 0xE1, 0x90, 0xC0, 0xC0, 0x14};
    const uint8_t *src = AudioIsAac() ? aac : g711;
    for (int i = 0; i < PS_SYSTEM_HEADER_LEN; i++)
        buf[i] = src[i];
    return PS_SYSTEM_HEADER_LEN;
}

int PS_MakeStreamMap(uint8_t *buf, int media)
{
    bool aac = AudioIsAac();
    bool h265 = media == 1 ? g_stPsSender[1].nPsStreamType == 1 : g_stPsSender[0].nPsStreamType == 1;
    const uint8_t head[20] = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x12, (uint8_t)(aac ? 0xE1 : 0xE0), 0xFF, 0x00, 0x00,
                              0x00, 0x08, (uint8_t)(h265 ? 0x24 : 0x1B), 0xE0, 0x00, 0x00,
                              (uint8_t)(aac ? 0x0F : 0x90), 0xC0, 0x00, 0x00};
    for (int i = 0; i < 20; i++)
        buf[i] = head[i];
    // The CRC reads back from buf, so the 20 bytes must be in place first. Stored high byte first,
    // it brings a CRC over all 24 bytes to 0.
    Put32(buf + 20, PS_Crc32(buf, 20));
    return PS_STREAM_MAP_LEN;
}

int PS_MakePesHeader(uint8_t *buf, uint32_t n, int kind, int fps, int payload_len)
{
    return PS_MakePesHeaderPts(buf, Stamp(n, fps), kind, payload_len);
}

int PS_MakePesHeaderPts(uint8_t *buf, uint64_t pts, int kind, int payload_len)
{
    pts &= 0x1FFFFFFFFull;
    // The length counts what follows its own two bytes: 3 bytes of flags and header length, 5 of
    // PTS, then the payload, so 1000 gives 1008 (03 F0). The field has 16 bits, so payload_len
    // must not exceed 65527.
    uint32_t len = payload_len > 0 ? (uint32_t)payload_len + 8 : 0;
    buf[0] = 0x00, buf[1] = 0x00, buf[2] = 0x01;
    buf[3] = kind == 0 ? 0xE0 : 0xC0;
    buf[4] = (uint8_t)(len >> 8);
    buf[5] = (uint8_t)len;
    buf[6] = AudioIsAac() ? 0x80 : 0x84; // G.711 sets data_alignment_indicator
    buf[7] = 0x80;                       // PTS only
    buf[8] = 5;
    // The same 3, 15 and 15 split as the SCR, behind the 0010 prefix that goes with PTS only:
    // 90000 gives 21 00 05 BF 21.
    buf[9] = (uint8_t)(0x21 | ((pts >> 29) & 0x0E));
    buf[10] = (uint8_t)(pts >> 22);
    buf[11] = (uint8_t)(((pts >> 14) & 0xFE) | 0x01);
    buf[12] = (uint8_t)(pts >> 7);
    buf[13] = (uint8_t)(((pts << 1) & 0xFE) | 0x01);
    return PS_PES_HEADER_LEN;
}

int PS_PackKeyFrameHead(uint8_t *buf, uint32_t n, int payload_len, int media)
{
    // One read of the rate serves both headers, so SCR and PTS stay equal even if the rate changes
    // meanwhile.
    int fps = MediaFps(media);
    int k = PS_MakePackHeader(buf, n, fps);
    k += PS_MakeSystemHeader(buf + k);
    k += PS_MakeStreamMap(buf + k, media);
    k += PS_MakePesHeader(buf + k, n, 0, fps, payload_len);
    return k;
}

int PS_PackFrameHead(uint8_t *buf, uint32_t n, int payload_len, int media)
{
    int fps = MediaFps(media);
    int k = PS_MakePackHeader(buf, n, fps);
    k += PS_MakePesHeader(buf + k, n, 0, fps, payload_len);
    return k;
}

int PS_PackPesHead(uint8_t *buf, uint32_t n, int kind, int payload_len, int media)
{
    if (kind != 0 && kind != 1)
        return -1;
    return PS_MakePesHeader(buf, n, kind, MediaFps(media), payload_len);
}
