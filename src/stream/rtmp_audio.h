// Audio adapters of the RTMP sinks: they stamp each audio frame in milliseconds on the RTMP
// video clock and hand it to the sink's link, unless the link's queue has no room for it.
// Also the 64-bit multiply-divide the NDI senders use.
#pragma once
#include "stream/myrtp.h"

#include <atomic>
#include <cstdint>

// 0 (also when the link's queue has no room and the frame is dropped), or -1 when the link is
// to be torn down (rtmp_link_room; the fan-out then tears it down).
int send_aac_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink);
int send_g711a_frame_rtmpclient(audio_frame_t *frame, rtmp_sink_t *sink);
// Stream s (0 main, 1 sub): v = 0 restarts its audio time base, taken afresh from the video
// clock once video flows (the stream's AAC frames are held back until then). Clears the
// video-started flag of both streams.
void set_g_rtmp_aac_timestamp_flag(int s, int v);
// a * b / c in 64-bit unsigned arithmetic (c sign-extended); 0 when c is 0.
uint64_t mul_div_u64(uint64_t a, uint64_t b, int32_t c);

// What a link may hold waiting for its server: its queue, or a writerless link's socket queue.
constexpr int RTMP_AUDIO_QUEUE_MAX = 1500000;

// Kept by the RTMP video sender: the monotonic clock in ms at the last H.264 frame sent to an
// RTMP sink, and whether one was sent since the last audio reset (one flag for both streams).
extern std::atomic<uint32_t> g_rtmp_video_clock;
extern std::atomic<int32_t> g_rtmp_video_started;
// 1 once stream s's audio time base was taken from the video clock.
extern std::atomic<int32_t> g_rtmp_aac_timestamp_flag[2];
