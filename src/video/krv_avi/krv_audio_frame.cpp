// The audio PCM frame length, written by the audio start and read by the capture threads
// it creates afterwards.
#include "video/krv_avi/krv_avi_helpers.h"

#include <atomic>

namespace {
std::atomic<int> g_audio_frame_samples{0};
} // namespace

void set_audio_frame_samples(int samples)
{
    g_audio_frame_samples = samples;
}

int get_audio_frame_samples(void)
{
    return g_audio_frame_samples.load();
}
