#include "seams/gb28181.h"

#include "krv_log.h"

#include <atomic>

#define SEAM "seam"

namespace
{
std::atomic<int> g_video_frames{0};
std::atomic<int> g_audio_frames{0};
std::atomic<uint32_t> g_last_audio_ts{0};
} // namespace

void start_gb28181(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "start_gb28181\n");
}

int SendVideoMedia(int, uint64_t, const uint8_t *, int)
{
    g_video_frames++;
    return 0;
}

int SendAudioMedia(int, uint32_t timestamp, const uint8_t *, int)
{
    g_audio_frames++;
    g_last_audio_ts = timestamp;
    return 0;
}

int seam_gb28181_video_frames(void) { return g_video_frames.load(); }
int seam_gb28181_audio_frames(void) { return g_audio_frames.load(); }
uint32_t seam_gb28181_last_audio_ts(void) { return g_last_audio_ts.load(); }

void seam_gb28181_reset(void)
{
    g_video_frames = 0;
    g_audio_frames = 0;
    g_last_audio_ts = 0;
}
