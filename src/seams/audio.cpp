/*
 * Counts the frames handed in and answers -1 without reading them.
 */
#include "seams/audio.h"

#include "krv_log.h"

#include <atomic>

#define SEAM "seam"

namespace
{
std::atomic<int> g_frames{0};
std::atomic<bool> g_logged{false};
} // namespace

int seam_dual_mic_analysis(const audio_frame_t *)
{
    g_frames++;
    // exchange returns the old value, so one caller logs even when several threads arrive
    // together.
    if (!g_logged.exchange(true))
        KRV_SYSLOG(LOG_INFO, SEAM, "dual-microphone analysis: not built, frames pass unanalysed\n");
    return -1;
}

void seam_dual_mic_close_dumps(void)
{
}

int seam_dual_mic_frames(void)
{
    return g_frames.load();
}
