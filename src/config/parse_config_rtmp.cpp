// Re-reading of the RTMP keys of /data/netport.conf after the web apply, with the change flags
// that tell the RTMP link setter to reset a link's audio time stamps.
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "config/send_web_sync_by_udp.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{

const conf_log_style kRtmpStyle = {
    "%s is NULL,set default %d", "%s is NULL", "%s is NULL,set default %s", "%s is invalid!", "%s %d", "%s %s",
};

media_config_t &C = g_media_config;

// Both flag arrays are indexed by link, 0 for the rtmp1 keys and 1 for the rtmp2 keys. They
// compare the latest read with the values before it: reading an unchanged file again turns a 1
// back into 0, so a change must be fetched before the next parse.
int32_t rtmp_url_changed_flag[2] = {0, 0};
int32_t rtmp_enable_changed_flag[2] = {0, 0};

// Only the first character counts: "0" and "01" give 0, while "1", "off" and an empty text give 1.
// A missing key gives 0.
const conf_rule kRtmpMediaRules[] = {
    CONF_SWITCH("rtmp1_video_en", &C.gConfig_rtmp_enable_video[0], 0, "rtmp1_video_en_str",
                "gConfig_rtmp_enable_video[0]"),
    CONF_SWITCH("rtmp1_audio_en", &C.gConfig_rtmp_enable_audio[0], 0, "rtmp1_audio_en_str",
                "gConfig_rtmp_enable_audio[0]"),
    CONF_SWITCH("rtmp2_video_en", &C.gConfig_rtmp_enable_video[1], 0, "rtmp2_video_en_str",
                "gConfig_rtmp_enable_video[1]"),
    CONF_SWITCH("rtmp2_audio_en", &C.gConfig_rtmp_enable_audio[1], 0, "rtmp2_audio_en_str",
                "gConfig_rtmp_enable_audio[1]"),
};

// A missing key clears the change flag but keeps the stored URL.
void read_rtmp_url(conf_reader &rd, int link, const char *key)
{
    const char *t = rd.text(key);
    if (!t) {
        rtmp_url_changed_flag[link] = 0;
        return;
    }
    // Cut to the same 1023 characters as the stored copy. Otherwise a URL of 1500 characters would
    // differ from its stored form and count as changed on every read.
    std::string url(t, strnlen(t, 1023));
    rtmp_url_changed_flag[link] = url != conf_text_or_empty(C.gConfig_rtmp_outurl[link]) ? 1 : 0;
    // Copies made by conf_text_set are never freed, so one is made only when the URL really
    // differs.
    if (rtmp_url_changed_flag[link])
        conf_text_set(&C.gConfig_rtmp_outurl[link], url.c_str(), 1023);
    // The URL carries the stream key: the log shows it masked.
    rd.log(LOG_INFO, "gConfig_rtmp_outurl[%d] %s", link,
           krv_log_mask_urls(conf_text_or_empty(C.gConfig_rtmp_outurl[link])).c_str());
}

void read_rtmp_enable(conf_reader &rd, int link, const char *key)
{
    const char *t = rd.text(key);
    int32_t &en = C.gConfig_rtmp_enable[link];
    if (!t) {
        en = 0; // the flag keeps its value
        rd.log(LOG_INFO, "%s_str is NULL", key);
    } else if (t[0] == '0') {
        // The flag must be worked out before the field is overwritten: with en at 1, the text "0"
        // gives flag 1 and then en 0.
        rtmp_enable_changed_flag[link] = en == 1 ? 1 : 0;
        en = 0;
    } else {
        rtmp_enable_changed_flag[link] = en == 0 ? 1 : 0;
        en = 1;
    }
    rd.log(LOG_INFO, "gConfig_rtmp_enable[%d] %d rtmp_enable_changed_flag[%d] %d", link, en, link,
           rtmp_enable_changed_flag[link]);
}

// Sends the three enable lines of one link to the settings-sync port.
void send_link_enable(int link, int32_t enable)
{
    // One value drives all three switches of a link: link 0 with enable 1 sends rtmp1_en,
    // rtmp1_video_en and rtmp1_audio_en, each as "1".
    static const char *const keys[] = {"_en", "_video_en", "_audio_en"};
    for (const char *k : keys) {
        char line[32] = {0};
        snprintf(line, sizeof line, "rtmp%d%s = \"%d\"", link + 1, k, enable);
        // The length passed is the whole 32-byte buffer, not the text length; the zero fill above
        // defines the bytes after the text.
        send_web_sync_by_udp(line, sizeof line);
    }
}

} // namespace

// On -1 the fields and both kinds of flags still hold the results of the earlier read.
int parse_netport_rtmp_config(const char *config_path)
{
    CONF_READER(rd, g_netport_conf_kind, kRtmpStyle);
    if (rd.parse(config_path, "rtmp_config_path:%s") < 0)
        return -1;
    read_rtmp_url(rd, 0, "rtmp1_mrl");
    read_rtmp_url(rd, 1, "rtmp2_mrl");
    rd.log(LOG_INFO, "rtmp_url_changed_flag[0] %d rtmp_url_changed_flag[1] %d", rtmp_url_changed_flag[0],
           rtmp_url_changed_flag[1]);
    read_rtmp_enable(rd, 0, "rtmp1_en");
    read_rtmp_enable(rd, 1, "rtmp2_en");
    rd.apply(kRtmpMediaRules);
    rd.log(LOG_INFO, "parse netport rtmp config end ok.");
    return 0;
}

int update_netport_rtmp_enable(int32_t enable1, int32_t enable2)
{
    // One differing link is enough to send both. A value other than 0 or 1 skips its link, so (-1,
    // 1) sends only the three lines of the second link.
    if (enable1 != C.gConfig_rtmp_enable[0] || enable2 != C.gConfig_rtmp_enable[1]) {
        if (enable1 == 0 || enable1 == 1)
            send_link_enable(0, enable1);
        if (enable2 == 0 || enable2 == 1)
            send_link_enable(1, enable2);
    }
    // Give the settings-sync receiver the time to rewrite the file.
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The new values reach the fields only through this read, which also sets the change flags;
    // storing them directly beforehand would hide the change. The parse takes the netport lock
    // itself, so the caller must not hold a reader of that kind.
    parse_netport_rtmp_config("/data/netport.conf");
    return 0;
}

// The index must be 0 or 1. Reading a flag doesn't clear it.
int get_rtmp_url_changed_flag(int index)
{
    return rtmp_url_changed_flag[index];
}

int get_rtmp_enable_changed_flag(int index)
{
    return rtmp_enable_changed_flag[index];
}

// Clears only the flags; the URLs and switches in the media configuration stay.
void parse_rtmp_state_reset(void)
{
    for (int i = 0; i < 2; i++)
        rtmp_url_changed_flag[i] = rtmp_enable_changed_flag[i] = 0;
}
