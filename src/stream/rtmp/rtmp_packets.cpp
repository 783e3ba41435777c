// The FLV tag writers of the RTMP links: stream metadata, the AVC and AAC sequence headers,
// one H.264 NAL unit or one audio frame per packet, all on chunk channel 4.
#include "audio/krv_audio.h"
#include "audio/krv_audio_start.h"
#include "stream/rtmp/rtmp_internal.h"

#include "krv_log.h"
#include "video/krv_video.h"
#include "video/mpp_hal_sub.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr int kChunkChannel = 4;

int sampling_index(int rate)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < (int)(sizeof kRates / sizeof kRates[0]); i++)
        if (kRates[i] == rate)
            return i;
    return 3; // 48 kHz, the camera's default rate
}

uint8_t *amf_put_name(uint8_t *p, const char *name)
{
    return amf_put_string_body(p, name);
}

uint8_t *amf_put_string(uint8_t *p, const char *s)
{
    return amf_put_string_body(amf_put_byte(p, 2), s);
}

} // namespace

uint8_t *amf_put_byte(uint8_t *p, uint8_t v)
{
    *p++ = v;
    return p;
}

uint8_t *amf_put_be16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

uint8_t *amf_put_be24(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 16);
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)v;
    return p + 3;
}

uint8_t *amf_put_be32(uint8_t *p, uint32_t v)
{
    p = amf_put_be16(p, (uint16_t)(v >> 16));
    return amf_put_be16(p, (uint16_t)v);
}

uint8_t *amf_put_be64(uint8_t *p, uint64_t v)
{
    p = amf_put_be32(p, (uint32_t)(v >> 32));
    return amf_put_be32(p, (uint32_t)v);
}

uint8_t *amf_put_string_body(uint8_t *p, const char *s)
{
    size_t n = strlen(s);
    p = amf_put_be16(p, (uint16_t)n);
    memcpy(p, s, n);
    return p + n;
}

uint8_t *amf_put_number(uint8_t *p, double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return amf_put_be64(amf_put_byte(p, 0), bits);
}

int rtmp_send_body(int type, const uint8_t *body, uint32_t len, uint32_t ms, rtmp_connection *connection, bool full)
{
    if (!connection || !connection->rtmp)
        return 0;
    RTMP *r = connection->rtmp;
    RTMPPacket packet;
    RTMPPacket_Reset(&packet);
    if (!RTMPPacket_Alloc(&packet, len))
        return 0;
    packet.m_headerType = full ? RTMP_PACKET_SIZE_LARGE : RTMP_PACKET_SIZE_MEDIUM;
    packet.m_packetType = (uint8_t)type;
    packet.m_nChannel = kChunkChannel;
    packet.m_hasAbsTimestamp = 0;
    packet.m_nTimeStamp = ms;
    packet.m_nInfoField2 = connection->queue ? 0 : r->m_stream_id; // a queued one gets it from the queue
    packet.m_nBodySize = len;
    memcpy(packet.m_body, body, len);
    // A connected link's writer sends it; the queue takes the body.
    if (connection->queue) {
        if (rtmp_link_queue_packet(connection, &packet))
            return 1;
        RTMPPacket_Free(&packet);
        return 0;
    }
    int rc = RTMP_SendPacket(r, &packet, FALSE);
    RTMPPacket_Free(&packet);
    return rc;
}

int rtmp_metadata_body(int stream, uint8_t *out, int size)
{
    if (size < 256 || stream < 0 || stream > 1)
        return -1;
    int w = 0, h = 0;
    get_stream_pic_size(stream, &w, &h);
    uint8_t *p = out;
    p = amf_put_string(p, "@setDataFrame");
    p = amf_put_string(p, "onMetaData");
    p = amf_put_byte(p, 3);
    p = amf_put_string(amf_put_name(p, "copyright"), "quillmar");
    p = amf_put_number(amf_put_name(p, "width"), w);
    p = amf_put_number(amf_put_name(p, "height"), h);
    p = amf_put_number(amf_put_name(p, "framerate"), get_framerate(stream));
    p = amf_put_number(amf_put_name(p, "videocodecid"), 7);
    p = amf_put_byte(amf_put_be16(p, 0), 9);
    return (int)(p - out);
}

int rtmp_avc_header_of(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len, uint8_t *out, int size)
{
    // The header copies profile, compatibility and level from the SPS (its bytes 1 to 3).
    if (!sps || !pps || sps_len < 4 || pps_len < 1 || sps_len > VENC_PARAM_SET_MAX || pps_len > VENC_PARAM_SET_MAX ||
        size < 16 + sps_len + pps_len)
        return -1;
    uint8_t *p = out;
    const uint8_t head[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    memcpy(p, head, sizeof head);
    p += sizeof head;
    p = amf_put_be16(p, (uint16_t)sps_len);
    memcpy(p, sps, (size_t)sps_len);
    p += sps_len;
    p = amf_put_be16(amf_put_byte(p, 0x01), (uint16_t)pps_len);
    memcpy(p, pps, (size_t)pps_len);
    p += pps_len;
    return (int)(p - out);
}

int rtmp_avc_header_body(int stream, uint8_t *out, int size)
{
    if (stream < 0 || stream > 1)
        return -1;
    return rtmp_avc_header_of(venc_sps[stream], venc_sps_len[stream], venc_pps[stream], venc_pps_len[stream], out,
                              size);
}

int rtmp_send_video_headers(rtmp_connection *connection, int stream)
{
    uint8_t body[512];
    int n = rtmp_metadata_body(stream, body, sizeof body);
    if (n > 0)
        rtmp_send_body(RTMP_PKT_DATA, body, (uint32_t)n, 0, connection);
    // Without stored parameter sets (the frame pump cleared them on resuming) the AVC header
    // waits for the link's first key frame (rtmp_link_video_admit).
    n = rtmp_avc_header_body(stream, body, sizeof body);
    if (n > 0 && rtmp_send_body(RTMP_PKT_VIDEO, body, (uint32_t)n, 0, connection) && connection)
        connection->avc_header_sent = true;
    return 0;
}

int rtmp_send_h264_nalu(rtmp_connection *connection, const uint8_t *data, uint32_t len, int key, uint32_t ms)
{
    if (!data || len == 0)
        return 0;
    uint8_t *body = (uint8_t *)malloc((size_t)len + 9);
    if (!body)
        return 0;
    uint8_t *p = body;
    p = amf_put_byte(p, key ? 0x17 : 0x27);
    p = amf_put_byte(p, 0x01);
    p = amf_put_be24(p, 0);
    p = amf_put_be32(p, len);
    memcpy(p, data, len);
    int rc = rtmp_send_body(RTMP_PKT_VIDEO, body, len + 9, ms, connection);
    free(body);
    return rc;
}

// The audio header of a publish names what the audio frames carry: AAC gets its sequence
// header with the AudioSpecificConfig of the encoder's rate and channels; G.711 A-law needs
// none (its tags say it themselves).
int rtmp_send_aac_header(rtmp_connection *connection)
{
    int type = KRV_AUDIO_AAC, channels = 2;
    unsigned rate = 0;
    krv_audio_carried_form(&type, &rate, &channels);
    if (type != KRV_AUDIO_AAC)
        return 0;
    int index = sampling_index((int)rate);
    const uint8_t body[] = {0xAF, 0x00, (uint8_t)((2 << 3) | (index >> 1)),
                            (uint8_t)(((index << 7) | (channels << 3)) & 0xFF)};
    return rtmp_send_body(RTMP_PKT_AUDIO, body, sizeof body, 0, connection);
}

int rtmp_send_aac_data(rtmp_connection *connection, const uint8_t *data, uint32_t len, uint32_t ms)
{
    if (!data || len == 0)
        return 0;
    int type = KRV_AUDIO_AAC, channels = 2;
    krv_audio_carried_form(&type, nullptr, &channels);
    bool aac = type == KRV_AUDIO_AAC;
    std::vector<uint8_t> body(len + (aac ? 2 : 1));
    if (aac) {
        body[0] = 0xAF;
        body[1] = 0x01; // raw AAC frame
    } else {
        body[0] = (uint8_t)(0x72 | (channels > 1 ? 1 : 0)); // G.711 A-law, 16-bit, mono or stereo
    }
    memcpy(body.data() + (aac ? 2 : 1), data, len);
    return rtmp_send_body(RTMP_PKT_AUDIO, body.data(), (uint32_t)body.size(), ms, connection, false);
}
