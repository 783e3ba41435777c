// The re-readers that the web apply runs: each re-reads its part of the configuration and
// restarts only the service whose settings changed.
#include "config/parse_config_apply.h"

#include "krv_cmd.h"
#include "krv_delay.h"
#include "krv_log.h"
#include "core/ntp_process.h"
#include "config/parse_config.h"
#include "config/parse_config_reader.h"
#include "image/image_service.h"
#include "image/krv_osd.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "stream/ndi/ndi_ptz.h"
#include "stream/ts_output.h"
#include "video/krv_video_start.h"
#include "config/send_web_sync_by_udp.h"
#include "core/main_app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#define LOG_TAG "SOC"

srt_applied_state_t srt_last_applied_state = {0, 0};

namespace
{

const char kNetportConf[] = "/data/netport.conf";
const char kNdiConf[] = "/data/ndi_config.conf";
const char kDevinfoConf[] = "/data/devinfo.conf";
const char kOverlayConf[] = "/data/overlay.conf";
const char kRecordConf[] = "/data/record.conf";

media_config_t &C = g_media_config;

constexpr uint8_t kSrtCaller = 1, kSrtRendezvous = 2;

// What differs between the SRT modes: the thread body to start and two log texts. stop_line is
// only logged; the stopping itself is done by the set_*_running calls.
struct srt_mode_row {
    const char *stop_line;
    void *(*body)(void *);
    const char *create_failed;
};

const srt_mode_row &srt_mode_of(uint8_t mode)
{
    // The mode number is the index, so the rows must stay in the order listener 0, caller 1,
    // rendezvous 2.
    static const srt_mode_row rows[] = {
        {"set_srtserver_running(0)", srtserver_main, "create srterver_main thread failed!"},
        {"set_srtclient_running(0)", srtclient_main, "create srtclient_main thread failed!"},
        {"set_srtrendezvous_running(0)", srt_rendezvous_main, "create srt_rendezvous_main thread failed!"},
    };
    // A mode above 2 takes the caller's row instead of indexing past the table: mode 7 gives
    // rows[1].
    return rows[mode <= kSrtRendezvous ? mode : kSrtCaller];
}

// Starts body with a null argument in a thread that nobody joins; being detached, it gives back
// its resources when it ends. The result tells only whether the thread was created, not whether
// its service came up.
bool start_detached(void *(*body)(void *))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

// A value as it may stand between the double quotes of a configuration line: the characters
// no line can hold as they are (double quotes, backslashes, line breaks and other control
// characters, the '$' of "${") are dropped, so that no text (an overlay text from a client, a
// URL announced on the network) can add lines or keys, and every reader (the web pages take
// no escapes) reads back what was written.
std::string conf_quoted_value(const char *text)
{
    std::string v;
    for (const char *p = conf_text_or_empty(text); *p; p++) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not count as negative and
        // fall under the 0x20 test. A '$' goes only before '{': "a${b}" becomes "a{b}", while "$5"
        // stays whole.
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || (c == '$' && p[1] == '{'))
            continue;
        v += (char)c;
    }
    return v;
}

// Rewrites the line of one key in `path` as key = "value".
void write_conf_text(const char *path, const char *pattern, const char *key, const char *value)
{
    std::string line = std::string(key) + " = \"" + conf_quoted_value(value) + "\"";
    update_conf_2(path, pattern, line.c_str());
}

// Numbers are stored as quoted text like every other value here: key text_show_en_1 with value 1
// gives the line text_show_en_1 = "1". The bare key also serves as the search pattern.
void write_conf_int(const char *path, const char *key, int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes are
    // enough.
    char num[16];
    snprintf(num, sizeof num, "%d", value);
    write_conf_text(path, key, key, num);
}

// The URL of the first discovered NDI source whose name begins with `name` replaces *url when
// one matches and fits; otherwise the URL read from the file stays.
void resolve_ndi_source(const char *name, const char **url)
{
    char found[50];
    // Cleared first so that the found[0] test below sees empty text when the finder reports
    // success without writing a URL.
    memset(found, 0, sizeof found);
    if (get_find_src_url_for_name(name, found, sizeof found) == 0 && found[0])
        conf_text_set(url, found, 1024);
}

} // namespace

int krv_parse_valid_netport_srt_config(void)
{
    // Zero (nothing changed) and -1 (file not readable or a key missing) both end here, so a
    // failed read leaves a running SRT thread alone.
    if (parse_netport_srt_config(kNetportConf) <= 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "srt param not modified\n");
        return 0;
    }
    // Whether a thread has to be stopped is decided from the applied state, because the parser has
    // already put the new switch into the settings record.
    if (srt_last_applied_state.srt_en == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", srt_mode_of(C.gConfig_srt_mode).stop_line);
        // All three flags are cleared, so the stop does not depend on which mode was running
        // before the change.
        set_srtserver_running(0);
        set_srtrendezvous_running(0);
        set_srtclient_running(0);
        // The threads are detached and cannot be joined; this fixed wait gives the old one time to
        // leave before a new one starts.
        krv_delay_s(3);
    }
    if (C.gConfig_srt_en == 1) {
        const srt_mode_row &row = srt_mode_of(C.gConfig_srt_mode);
        if (!start_detached(row.body)) {
            KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", row.create_failed);
            return -1;
        }
    }
    // Recorded for the next apply: with srt_en 0 stored here, that apply skips the stop and its
    // three-second wait.
    srt_last_applied_state.srt_en = C.gConfig_srt_en;
    srt_last_applied_state.srt_mode = C.gConfig_srt_mode;
    return 0;
}

int krv_parse_valid_netport_multicast_config(void)
{
    if (parse_netport_multicast_config(kNetportConf) <= 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "multicast param not modified\n");
        return 0;
    }
    // Stopped on every change, even when multicast stays enabled, so that a new address or port
    // takes effect through a fresh start. With mcast_en 0 the stop is all that happens.
    stop_mcast();
    usleep(500 * 1000);
    if (C.gConfig_mcast_en == 1 && start_mcast(conf_text_or_empty(C.gConfig_mcastip), C.gConfig_mcastport) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "start_mcast fail!\n");
        return -1;
    }
    return 0;
}

int krv_parse_valid_netport_freed_config(void)
{
    if (parse_netport_freed_config(kNetportConf) <= 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "freed param not modified\n");
        return 0;
    }
    if (C.gConfig_freedoutput_en == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "freedoutput is start\n");
        // The main stream's frame rate is handed over as the report setting, for example 30 at 30
        // frames per second; the other branch passes 0 to end the reports.
        set_ptz_position_report(C.gConfig_frameRate[0]);
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "freedoutput is stop\n");
        set_ptz_position_report(0);
    }
    return 0;
}

int krv_parse_valid_netport_ntp_config(void)
{
    // The result is not used: it is 1 only when ntp_en changed, so a new server, zone or interval
    // would be missed if the refresh depended on it.
    parse_netport_ntp_config(kNetportConf);
    set_flag_ntp_client_refresh();
    return 0;
}

int krv_parse_valid_netport_onvif_config(void)
{
    if (parse_netport_onvif_config(kNetportConf) <= 0) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "onvif param not modified\n");
        return 0;
    }
    // Reached only when an ONVIF key changed. Enabling goes through a starter that leaves a
    // running daemon in place, so repeated applies do not add a second one.
    if (C.gConfig_onvif_en == 1) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "/home/onvifd 1 > /dev/null &\n");
        onvifd_start_unless_running();
    } else {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "killall onvifd\n");
        krv_cmd_run({"killall", "onvifd"});
    }
    return 0;
}

int krv_parse_valid_netport_gb28181_config(void)
{
    // Only refreshes the settings record: no service is restarted here, and the return value is 0
    // whatever the read gives.
    parse_netport_gb28181_config(kNetportConf);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "GB28181 param not modified\n");
    return 0;
}

int krv_parse_valid_ndisdk_config(int32_t flag)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, flag;%d\n", flag);
    // Parsing comes first because it supplies the source names looked up next. The URLs are then
    // resolved and written back to the file before any restart; flag 0 skips only the restart, not
    // the lookup or the writing.
    parse_ndi_config(kNdiConf);
    resolve_ndi_source(C.gConfig_ndi_failver_name, &C.gConfig_ndi_failver_url);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_ndi_failver_url: %s\n", conf_text_or_empty(C.gConfig_ndi_failver_url));
    resolve_ndi_source(C.gConfig_ndi_genlock_srcName, &C.gConfig_ndi_genlock_srcUrl);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "gConfig_ndi_genlock_srcUrl: %s\n",
               conf_text_or_empty(C.gConfig_ndi_genlock_srcUrl));

    // A URL that neither the file nor the source finder supplies is written as empty text.
    write_conf_text(kNdiConf, "failover_src_url = ", "failover_src_url", C.gConfig_ndi_failver_url);
    usleep(20 * 1000);
    write_conf_text(kNdiConf, "genlock_src_url = ", "genlock_src_url", C.gConfig_ndi_genlock_srcUrl);
    if (flag != 0)
        ndi_main_restart();
    return 0;
}

int krv_parse_valid_devinfo_config(int32_t flag)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "enter, flag;%d\n", flag);
    if (flag == 0)
        return 0;
    parse_devinfo_config(kDevinfoConf);
    // One byte less than the buffer is offered and the buffer starts as zeros, so the name stays
    // terminated even if gethostname cuts it without a terminator.
    char host[128] = {0};
    if (gethostname(host, sizeof host - 1) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "warning: gethostanme failed\n");
        return 0;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get hostname: cmdBuf=%s\n", host);
    // Without a device name there is nothing to compare with or to make the host name.
    if (!C.gConfig_devinfo_name) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "no device name\n");
        return 0;
    }
    // The comparison is with the system's host name, not with the previously read setting, so NDI
    // restarts whenever the two differ and is left alone when they match.
    if (strcmp(host, C.gConfig_devinfo_name) != 0)
        ndi_main_restart();
    return 0;
}

void reload_overlay_config(void)
{
    // The record must be refreshed before the overlay areas are set up again, or they would be
    // rebuilt from the old settings.
    parse_overlay_config(kOverlayConf);
    sdk_overlay_area_update_reinit();
}

void reload_record_config(void)
{
    parse_record_config(kRecordConf);
}

int krv_update_overlay_config(int32_t text, int32_t time)
{
    struct overlay_key {
        const char *name;
        // Points at the record's two-element array, so the values are fetched at the moment of
        // writing, not copied into the table.
        const int32_t *field; // main stream, sub stream
    };
    const overlay_key text_keys[] = {{"text_show_en", C.gConfig_overlay_text_show_en},
                                     {"text_coord_x", C.gConfig_overlay_text_coord_x},
                                     {"text_coord_y", C.gConfig_overlay_text_coord_y}};
    // The file calls these keys time_*, while the record calls the same settings date_*; the table
    // is where the two namings meet.
    const overlay_key time_keys[] = {{"time_show_en", C.gConfig_overlay_date_show_en},
                                     {"time_coord_x", C.gConfig_overlay_date_coord_x},
                                     {"time_coord_y", C.gConfig_overlay_date_coord_y},
                                     {"time_show_mode", C.gConfig_overlay_date_show_mode}};
    // Stream index 0 becomes suffix _1 and index 1 becomes _2, so text_coord_x for the sub stream
    // is text_coord_x_2.
    auto key = [](const char *name, int i) { return std::string(name) + (i == 0 ? "_1" : "_2"); };
    // Text takes precedence: with both arguments 1 only the text keys are written, and with
    // neither 1 the file is not touched.
    if (text == 1) {
        for (const overlay_key &k : text_keys)
            for (int i = 0; i < 2; i++)
                write_conf_int(kOverlayConf, key(k.name, i).c_str(), k.field[i]);
        for (int i = 0; i < 2; i++) {
            std::string k = key("text_osd_str", i);
            write_conf_text(kOverlayConf, k.c_str(), k.c_str(), C.gConfig_overlay_text_osd_str[i]);
        }
    } else if (time == 1) {
        for (const overlay_key &k : time_keys)
            for (int i = 0; i < 2; i++)
                write_conf_int(kOverlayConf, key(k.name, i).c_str(), k.field[i]);
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "recovery overlay config end ok.\n");
    return 0;
}

void parse_config_apply_reset(void)
{
    srt_last_applied_state = {0, 0};
}
