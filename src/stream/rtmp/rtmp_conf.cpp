// A command-driven switch of the two push links (wanted enables) and the rewrite of their
// enable lines in /data/netport.conf. Offered for the command channels; nothing calls it yet.
#include "stream/rtmp/rtmp_link.h"

#include "krv_log.h"
#include "config/parse_config.h"
#include "config/send_web_sync_by_udp.h"
#include "video/krv_video.h"

#include <cstdio>

#define LOG_TAG LOG_TAG_RTMP

namespace
{
// Requested state by stream index, kept apart from the live enables in C until changeRtmpConnect
// compares the two; update_rtmp_conf writes these values to the file.
int32_t g_wanted_enable[2];
media_config_t &C = g_media_config;
} // namespace

void rtmp_init_wanted_enable(void)
{
    // Later calls return early, so a value set through rtmp_set_wanted_enable is not overwritten
    // by the configured one.
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int i = 0; i < 2; i++) {
        g_wanted_enable[i] = C.gConfig_rtmp_enable[i];
        C.gConfig_rtmp_enable_video[i] = C.gConfig_rtmp_enable[i];
        C.gConfig_rtmp_enable_audio[i] = get_audio_switch_flag();
    }
}

void rtmp_set_wanted_enable(int stream, int value)
{
    if (stream < 0 || stream > 1)
        return;
    // Only records the wish; the link changes when changeRtmpConnect runs.
    g_wanted_enable[stream] = value;
}

void changeRtmpConnect(void)
{
    for (int i = 0; i < 2; i++) {
        if (g_wanted_enable[i] == C.gConfig_rtmp_enable[i]) {
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp stream[%d] needn't change for visca cmd\n", i);
        } else if (g_wanted_enable[i]) {
            // Opening just sets the enables and leaves connecting to the link thread, woken after
            // the loop, whereas closing is done directly here.
            C.gConfig_rtmp_enable[i] = 1;
            C.gConfig_rtmp_enable_video[i] = 1;
            C.gConfig_rtmp_enable_audio[i] = get_audio_switch_flag();
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp stream[%d] open for visca cmd\n", i);
        } else {
            close_rtmp_link(i);
            C.gConfig_rtmp_enable[i] = 0;
            KRV_SYSLOG(LOG_INFO, LOG_TAG, "rtmp stream[%d] close for visca cmd\n", i);
        }
    }
    rtmp_links_wake();
    update_rtmp_conf();
}

int update_rtmp_conf(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "update_rtmp_conf\n");
    // All three lines of a link follow its one wanted enable: with {1, 0} the rtmp1 keys get "1"
    // and the rtmp2 keys "0".
    static const struct {
        const char *key;
        int stream;
    } kLines[] = {{"rtmp1_en", 0},       {"rtmp2_en", 1},       {"rtmp1_video_en", 0},
                  {"rtmp2_video_en", 1}, {"rtmp1_audio_en", 0}, {"rtmp2_audio_en", 1}};
    int ret = 0;
    for (const auto &l : kLines) {
        char line[96];
        snprintf(line, sizeof line, "%s = \"%d\"", l.key, g_wanted_enable[l.stream] ? 1 : 0);
        // A failed line does not stop the rest from being written; the result is -1 if at least
        // one failed.
        if (update_conf_2("/data/netport.conf", l.key, line) != 0)
            ret = -1;
    }
    return ret;
}
