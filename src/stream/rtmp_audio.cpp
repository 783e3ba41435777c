#include "stream/rtmp_audio.h"

#include "stream/myrtp_internal.h"

#include "audio/krv_audio_start.h"
#include "krv_log.h"
#include "stream/rtmp/rtmp_link.h"
#include "video/krv_video.h"

#include <ctime>

std::atomic<uint32_t> g_rtmp_video_clock{0};
std::atomic<int32_t> g_rtmp_video_started{0};
std::atomic<int32_t> g_rtmp_aac_timestamp_flag[2];

namespace
{
constexpr int kAdtsHeader = 7;

// Per stream: the audio base (ms) and the number of the next AAC frame (from 1).
std::atomic<int32_t> g_audio_base[2];
std::atomic<int32_t> g_aac_frame_no[2] = {1, 1};

// The frame to the link when its queue has room (0 also when dropped), -1 when the link is to
// be torn down.
int send_audio(void *link, uint32_t ms, const uint8_t *data, size_t len, const char *who)
{
    int room = rtmp_link_room(link, (int)len + 2, false, false, who);
    if (room <= 0)
        return room;
    iovec buf{const_cast<uint8_t *>(data), len};
    return rtmp_send_audio_buffers(link, ms, &buf, 1) < 0 ? -1 : 0;
}
} // namespace

int send_aac_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink)
{
    if (!frame || !sink || frame->len < kAdtsHeader)
        return 0; // no AAC payload behind the header: nothing to send
    int s = sink->stream == 1 ? 0 : 1;
    if (g_rtmp_aac_timestamp_flag[s] == 0) {
        // A new publish: its audio starts with its video, on the video's clock. Frames before
        // that are not sent: stamped from the last session's base they would lie far behind
        // the video, and the next ones would jump ahead by the time the link was away. A link
        // without video starts its audio on the same clock at once.
        if (!rtmp_link_sends_video(sink->link)) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            g_audio_base[s] = (int32_t)((uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000);
        } else if (g_rtmp_video_started == 0 || g_rtmp_video_clock == 0 || !rtmp_link_video_begun(sink->link)) {
            // The video flag is shared by both streams: the other stream's pictures do not
            // start this link's audio while its own video still waits for a key frame.
            return 0;
        } else {
            g_audio_base[s] = (int32_t)g_rtmp_video_clock.load();
        }
        g_rtmp_aac_timestamp_flag[s] = 1;
    }
    unsigned carried = 0;
    krv_audio_carried_form(nullptr, &carried, nullptr);
    int rate = (int)carried;
    int64_t step = rate > 0 ? (int64_t)g_aac_frame_no[s] * 1024000 / rate : 0;
    uint32_t ms = (uint32_t)((int64_t)g_audio_base[s] + step);
    g_aac_frame_no[s]++;
    return send_audio(sink->link, ms, frame->data + kAdtsHeader, (size_t)(frame->len - kAdtsHeader), __func__);
}

int send_g711a_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink)
{
    if (!frame || !sink || frame->len <= 0)
        return 0;
    uint32_t ms = g_rtmp_video_clock;
    return send_audio(sink->link, ms, frame->data, (size_t)frame->len, __func__);
}

void set_g_rtmp_aac_timestamp_flag(int s, int v)
{
    if (s < 0 || s > 1)
        return;
    if (v == 0)
        g_aac_frame_no[s] = 1;
    g_rtmp_video_started = 0;
    g_rtmp_aac_timestamp_flag[s] = v;
}

uint64_t mul_div_u64(uint64_t a, uint64_t b, int32_t c)
{
    if (c == 0)
        return 0;
    return a * b / (uint64_t)(int64_t)c;
}
