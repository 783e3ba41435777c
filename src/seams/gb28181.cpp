/*
 * Counts the frames handed to the two media senders and logs most of the signalling calls, while
 * sending nothing. The senders raise their counters and still answer -1, so a caller sees a
 * failure for a frame that was counted. The counters and the last audio stamp are atomics shared
 * by the senders, the accessors and the reset, so they can be read without a lock while frames
 * arrive.
 */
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

int SendVideoMedia(int, uint64_t, const uint8_t *, int)
{
    g_video_frames++;
    return -1; // counted for the tests, but no media session sends it
}

int SendAudioMedia(int, uint32_t timestamp, const uint8_t *, int)
{
    g_audio_frames++;
    // The count goes up before the stamp is stored, so a reader polling the count can briefly see
    // the new count with the previous stamp.
    g_last_audio_ts = timestamp;
    return -1; // counted for the tests, but no media session sends it
}

int StopSendMedia(int session, int which)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "StopSendMedia %d %d\n", session, which);
    return -1;
}

void Gb28181_ClearMediaState(void) { KRV_SYSLOG(LOG_INFO, SEAM, "Gb28181_ClearMediaState\n"); }

int Gb28181_AudioReceiving(void) { return 0; }

int ResponseProc_INVITE(int, ServerParameter_t *, SipHead_t *, sockaddr_in *, int)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "ResponseProc_INVITE\n");
    return -3;
}

int ResponseProc_ACK(int, ServerParameter_t *, SipHead_t *, sockaddr_in *, int)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "ResponseProc_ACK\n");
    return -3;
}

int ResponseProc_BYE(int, ServerParameter_t *, SipHead_t *, sockaddr_in *, int)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "ResponseProc_BYE\n");
    return -3;
}

int Send_BYE(int, ServerParameter_t *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "Send_BYE\n");
    return -3;
}

int Send_INVITE(int, ServerParameter_t *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "Send_INVITE\n");
    return -3;
}

int ResponseProc_ResultForInvite(int, ServerParameter_t *, SipHead_t *, sockaddr_in *, int)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "ResponseProc_ResultForInvite\n");
    return -3;
}

int seam_gb28181_video_frames(void) { return g_video_frames.load(); }
int seam_gb28181_audio_frames(void) { return g_audio_frames.load(); }
uint32_t seam_gb28181_last_audio_ts(void) { return g_last_audio_ts.load(); }

void seam_gb28181_reset(void)
{
    // These are three separate stores, not one step: a sender running meanwhile can leave a count
    // of 1 or a fresh stamp behind, so a test needs its senders idle here.
    g_video_frames = 0;
    g_audio_frames = 0;
    g_last_audio_ts = 0;
}
