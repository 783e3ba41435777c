// The H.264 sender of the RTMP video sinks: the slices of each frame go to the link as NAL
// units stamped with the monotonic clock in milliseconds (each picture of a link later than
// the one before), which the audio senders follow. A link that connected without stored
// parameter sets starts at its first key frame, its AVC header sent just before it. A frame
// the link's queue has no room for is dropped (video resumes at the next key frame); a link
// that failed or whose server took nothing for the stall limit fails the frame: the fan-out
// then tears it down and the publisher connects it again.
#include "stream/rtmp/rtmp_link.h"

#include "krv_log.h"
#include "stream/myrtp_internal.h"
#include "stream/rtmp_audio.h"
#include "video/sei_h264.h"

#include <ctime>

int send_h264_pack_rtmpclient(venc_frame_desc_t *frame, rtmp_sink_t *sink)
{
    if (!frame || !sink)
        return 0;
    const uint8_t *data = frame_bytes(frame);
    int size = (int)frame->arg.frame.size;
    nalu_list_t list{};
    list.ctrl.mode = 0;
    h26x_split_nalu(data, size, &list);
    bool key = false;
    const uint8_t *sps = nullptr, *pps = nullptr;
    int sps_len = 0, pps_len = 0, slices = 0;
    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        int type = u.header & 0x1f;
        if (u.size <= 4)
            continue;
        if (type == 1 || type == 5)
            slices += u.size + 5; // the tag's video header in place of the start code
        if (type == 5)
            key = true;
        else if (type == 7 && !sps)
            sps = data + u.offset + 4, sps_len = u.size - 4;
        else if (type == 8 && !pps)
            pps = data + u.offset + 4, pps_len = u.size - 4;
    }
    // The pump never waits for the link: a frame its queue has no room for is dropped.
    int room = rtmp_link_room(sink->link, slices, true, key, __func__);
    if (room <= 0)
        return room;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint32_t ms = (uint32_t)((uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000);
    // A link without its AVC header yet waits for a key frame (the header goes out before it).
    if (!rtmp_link_video_admit(sink->link, sink->stream == 2 ? 1 : 0, key, sps, sps_len, pps, pps_len, ms))
        return 0;
    // Two frames sent within one millisecond (a late pump catching up) would share a time
    // stamp: each picture of a link is stamped later than the one before.
    ms = rtmp_link_video_stamp(sink->link, ms);
    g_rtmp_video_clock = ms;
    if (g_rtmp_video_started == 0)
        g_rtmp_video_started = 1;

    for (int k = 0; k < list.ctrl.count; k++) {
        const nalu_entry_t &u = list.nalu[k];
        int type = u.header & 0x1f;
        if ((type != 1 && type != 5) || u.size <= 4)
            continue;
        iovec unit{const_cast<uint8_t *>(data + u.offset + 4), (size_t)(u.size - 4)};
        rtmp_send_video_buffers(sink->link, ms, type, u.size - 4, &unit, 1);
    }
    return 0;
}
