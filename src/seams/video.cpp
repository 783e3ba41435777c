#include "seams/video.h"

#include "parse_config.h"
#include "parse_config_apply.h"
#include "parse_config_reader.h"
#include "seams/stream.h"
#include <pthread.h>
#include <atomic>

#include "krv_log.h"
#include "led.h"
#include "ntp_process.h"
#include "wdt.h"

#define SEAM "seam"

int get_show_flag(void)
{
    return g_media_config.gConfig_show_flag;
}

int restart_rtmp_links(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "restart_rtmp_links: no RTMP links in this build\n");
    return 0;
}

void video_audio_exit(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "video_audio_exit!\n");
}

static std::atomic<int> g_ndi_restarts{0};

int ndi_main_restart(void)
{
    g_ndi_restarts++;
    KRV_SYSLOG(LOG_INFO, SEAM, "ndi_main_restart: device name %s\n",
               conf_text_or_empty(g_media_config.gConfig_devinfo_name));
    return 0;
}

int seam_ndi_restart_count(void) { return g_ndi_restarts.load(); }

void start_media_thread(void)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "start_media_thread\n");
    const media_config_t &c = g_media_config;
    if (c.gConfig_srt_en == 1) {
        void *(*body)(void *) = c.gConfig_srt_mode == 0 ? srtserver_main
                              : c.gConfig_srt_mode == 2 ? srt_rendezvous_main
                                                        : srtclient_main;
        pthread_t t;
        if (pthread_create(&t, nullptr, body, nullptr) == 0)
            pthread_detach(t);
    }
    srt_last_applied_state.srt_en = c.gConfig_srt_en;
    srt_last_applied_state.srt_mode = c.gConfig_srt_mode;
}

// No snapshot thread yet: a request is logged and at once counts as handled, without a picture.
void set_snap_request(int value)
{
    KRV_SYSLOG(LOG_INFO, "seam", "set_snap_request %d (no snapshot thread)\n", value);
}

int get_snap_request(void)
{
    return 0;
}

namespace
{
std::atomic<int> g_media_start_ran{0};
std::atomic<int> g_hdmi_sdi_sent{0};
} // namespace

int amb_media_Start(int video_format_code)
{
    if (g_media_start_ran.exchange(1)) {
        KRV_SYSLOG(LOG_INFO, SEAM, "already init amba media!\n");
        return -1;
    }
    KRV_SYSLOG(LOG_INFO, SEAM, "amb_media_Start format %d: audio, video and OSD not built\n", video_format_code);
    set_media_started(1);
    wdt_start();
    start_media_thread();
    ntp_process();
    tally_led_start();
    return 0;
}

void send_hdmi_sdi_to_arm(void)
{
    if (!g_hdmi_sdi_sent.exchange(1))
        KRV_SYSLOG(LOG_INFO, SEAM, "send_hdmi_sdi_to_arm\n");
}

void set_af_static(const uint8_t *)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "set_af_static\n");
}

void pause_VAencProc(void) { KRV_SYSLOG(LOG_INFO, SEAM, "pause_VAencProc\n"); }
void resume_VAencProc(void) { KRV_SYSLOG(LOG_INFO, SEAM, "resume_VAencProc\n"); }
int KRV_VIDEO_RESTART(int format)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "KRV_VIDEO_RESTART %d: no pipeline in this build\n", format);
    return 0;
}
