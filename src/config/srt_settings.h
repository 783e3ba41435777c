// The SRT settings as one record. The settings readers change them while the SRT threads
// run; the threads take a copy under the same lock instead of reading the live fields.
#pragma once

#include <cstdint>
#include <mutex>

struct srt_settings_t {
    int32_t gConfig_srt_en;
    int32_t gConfig_srt_mode;
    const char *gConfig_srt_server;
    const char *gConfig_srtip;
    int32_t gConfig_srtport;
    int32_t gConfig_srtpassid;
    const char *gConfig_srtpassstr;
    int32_t gConfig_srt_latency;
    int32_t gConfig_srt_stream_id_en;
    int32_t gConfig_srt_streamid_check;
    const char *gConfig_srt_streamid;
    int32_t gConfig_srt_bw_precent;
    int32_t gConfig_srt_fec_filter;
};

// Held by every writer of the SRT fields of g_media_config while it reads them in.
std::mutex &srt_settings_mutex();

// A consistent copy of the SRT fields. Texts point into the settings' text pool, which
// never frees a text, so the copy stays valid after a change.
srt_settings_t srt_settings();
