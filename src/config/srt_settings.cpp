/*
 * Fills one SRT record from g_media_config under a mutex that writers of those fields also hold.
 */
#include "config/srt_settings.h"

#include "config/parse_config.h"

std::mutex &srt_settings_mutex()
{
    static std::mutex m;
    return m;
}

// Values are matched to srt_settings_t by position, so both lists must keep the same order.
srt_settings_t srt_settings()
{
    // Not recursive: a thread already holding this mutex must not call here.
    std::lock_guard<std::mutex> lock(srt_settings_mutex());
    const media_config_t &c = g_media_config;
    return srt_settings_t{c.gConfig_srt_en,          c.gConfig_srt_mode,       c.gConfig_srt_server,
                          c.gConfig_srtip,           c.gConfig_srtport,        c.gConfig_srtpassid,
                          c.gConfig_srtpassstr,      c.gConfig_srt_latency,    c.gConfig_srt_stream_id_en,
                          c.gConfig_srt_streamid_check, c.gConfig_srt_streamid, c.gConfig_srt_bw_precent,
                          c.gConfig_srt_fec_filter};
}
