// The H.265 RTP senders (single NAL unit packets and FU, sliced frames) and the MJPEG senders,
// which hand the image to the RTP/JPEG packetiser.
#include "stream/myrtp.h"
#include "stream/myrtp_internal.h"

#include "krv_log.h"
#include "stream/mjpeg/rtp-jpeg.h"
#include "core/ntp_process.h"
#include "video/sei_h264.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace
{

const int kFuPayload = 1400;
const int kSliceMode = 3, kNoSlices = -1;

int h265_unit(const rtp_out &o, int32_t *started, int mode, int pos, int type, int size, uint32_t ts,
              const uint8_t *nal)
{
    // A slow interleaved client must not hold up the pump for every other consumer.
    int gate = rtp_unit_gate(o, started, type, 32);
    if (gate <= 0)
        return gate;
    if (size < 2 || !nal)
        return 0;
    bool end = mode == kSliceMode ? pos == 2 : mode == kNoSlices;
    if (size - 2 <= kFuPayload) {
        bool marker = mode == kSliceMode ? pos == 2 : type == 1 || type == 19;
        if (rtp_out_packet(o, 96, marker, ts, 0, nal, (size_t)size) < 0) {
            rtp_perror_write_fail();
            rtp_log_write_fail(o, 0, (size_t)size);
            return -1;
        }
        return 0;
    }
    int rest = size - 2, count = (rest + kFuPayload - 1) / kFuPayload;
    o.scratch[0] = 0x62; // type 49, layer 0
    o.scratch[1] = 0x01; // temporal id 1
    for (int k = 0; k < count; k++) {
        int chunk = std::min(kFuPayload, rest - k * kFuPayload);
        bool first = k == 0, last = k == count - 1;
        o.scratch[2] = (uint8_t)((first ? 0x80 : 0) | (last ? 0x40 : 0) | (type & 0x3f));
        if (rtp_out_packet(o, 96, last && end, ts, 3, nal + 2 + k * kFuPayload, (size_t)chunk) < 0) {
            rtp_perror_write_fail();
            rtp_log_write_fail(o, k, (size_t)chunk + 15);
            return -1;
        }
    }
    return 0;
}

// Cuts the JPEG at the end of its scan header (the first 3F 00 pair) and hands both parts to
// the packetiser. An image without SOI or scan header sends nothing.
int mjpeg_frame(int slot, venc_frame_desc_t *frame, uint32_t ssrc, uint16_t *seq, int sock, int channel,
                int stream)
{
    uint32_t ts = rtp_mjpeg_timestamp(frame, stream);
    const uint8_t *data = frame_bytes(frame);
    int len = (int)frame->arg.frame.size;
    if (len < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    int hdr_len = 0;
    for (int i = 0; i + 1 < len; i++)
        if (data[i] == 0x3F && data[i + 1] == 0x00) {
            hdr_len = i + 2;
            break;
        }
    if (hdr_len == 0)
        return 0;
    jpeg_image_parts parts{data, hdr_len, data + hdr_len, len - hdr_len};
    if (new_rtp_media_jpeg_stream(slot, &parts, ts, ssrc, seq, sock, channel) == -1) {
        KRV_SYSLOG(LOG_ERR, SOC_TAG, "new_rtp_media_jpeg_stream ret == -1\n");
        return -1;
    }
    return 0;
}

} // namespace

int send_h265_pack_rtpudp(int slice_mode, int pos, int type, int size, uint32_t ts, const uint8_t *nal,
                          rtp_udpsink_t *sink)
{
    return h265_unit(rtp_out_of(sink), &sink->started, slice_mode, pos, type, size, ts, nal);
}

int send_h265_pack_rtptcp(int slice_mode, int pos, int type, int size, uint32_t ts, const uint8_t *nal,
                          rtp_tcpsink_t *sink)
{
    return h265_unit(rtp_out_of(sink), &sink->started, slice_mode, pos, type, size, ts, nal);
}

int send_h265_rtpudp(venc_frame_desc_t *frame, rtp_udpsink_t *sink)
{
    return rtp_send_video_udp(frame, sink, true);
}

int send_h265_rtptcp(venc_frame_desc_t *frame, rtp_tcpsink_t *sink)
{
    return rtp_send_video_tcp(frame, sink, true);
}

int send_mjpeg_pack_rtpudp(int slot, venc_frame_desc_t *frame, rtp_udpsink_t *sink)
{
    return mjpeg_frame(slot, frame, sink->ssrc, &sink->seq, sink->sock, -1, sink->stream);
}

int send_mjpeg_pack_rtptcp(int slot, venc_frame_desc_t *frame, rtp_tcpsink_t *sink)
{
    return mjpeg_frame(slot, frame, sink->ssrc, &sink->seq, sink->sock, sink->channel, sink->stream);
}
