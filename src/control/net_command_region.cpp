// The factory region (video format and frame rates, anti-flicker, NTP time zone) and the
// default OSD language, chosen and reported over the network. A region is written into the
// running configuration files and into their factory copies, so that it survives a factory
// reset; it takes effect at the next apply or restart.
#include "control/net_command_device.h"

#include "config/send_web_sync_by_udp.h"
#include "control/net_command.h"
#include "control/net_command_handlers.h"
#include "control/net_command_lens.h"
#include "krv_log.h"
#include "krv_path.h"
#include "ptz/visca_system.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#define LOG_TAG "net_visca"
#define BUILD_DATE __DATE__

#define COUNTRY_FILE "/data/country.conf"
#define COUNTRY_KEY "default_country = "
#define LINE_MAX_TEXT 63

namespace {

struct region_t {
    const char *name;
    const char *zone;
    const char *format;
    const char *rate; // fps_1, fps_2, gop_1, gop_2
    const char *antiflicker;
};

const region_t kRegions[] = {
    {"US", "GMT5", "IMG_1080P59_94", "60", "2"},
    {"UA", "GMT0", "IMG_1080P50", "50", "1"},
    {"JAN", "GMT-9", "IMG_1080P59_94", "60", "2"},
};

void sleep_ms(unsigned ms) { usleep(ms * 1000); }

// The country file holds the one line, without a line break; written whole under a new name
// and renamed, so a reader never sees a part of it.
void write_country_file(const char *device_path, const char *name)
{
    std::string path = krv_path(device_path);
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open %s fail\n", device_path);
        return;
    }
    fprintf(f, COUNTRY_KEY "\"%s\"", name);
    bool ok = fflush(f) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "write %s fail\n", device_path);
        unlink(tmp.c_str());
    }
}

void set_line(const char *device_path, const char *key, const char *name, const char *value)
{
    char line[64];
    snprintf(line, sizeof line, "%s = \"%s\"", name, value);
    update_conf_2(device_path, key, line);
}

// The factory video copy over the running file, replaced whole in one rename.
void copy_video_conf(void)
{
    std::string to = krv_path("/data/video.conf");
    std::string tmp = to + ".tmp";
    std::error_code ec;
    std::filesystem::copy_file(krv_path("/home/conf_backup/video.conf"), tmp,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::rename(tmp, to, ec);
    if (ec) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "copy factory video.conf fail: %s\n", ec.message().c_str());
        std::filesystem::remove(tmp, ec);
    }
}

} // namespace

int apply_default_country(int code)
{
    if (code < 0 || code > 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "param error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    const region_t &r = kRegions[code];
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "%s\n", r.name);
    write_country_file(COUNTRY_FILE, r.name);
    write_country_file("/home/conf_backup/country.conf", r.name);
    for (const char *f : {"/data/netport.conf", "/home/conf_backup/netport.conf"})
        set_line(f, "ntp_time_zone ", "ntp_time_zone", r.zone);
    const char *video = "/home/conf_backup/video.conf";
    set_line(video, "vinorm ", "vinorm", r.format);
    for (const char *key : {"fps_1", "fps_2", "gop_1", "gop_2"})
        set_line(video, (std::string(key) + " ").c_str(), key, r.rate);
    sleep_ms(100);
    copy_video_conf();
    sleep_ms(100);
    for (const char *f : {"/data/image.conf", "/home/image_default.conf", "/home/conf_backup/image.conf"})
        set_line(f, "antiflicker", "antiflicker", r.antiflicker);
    sync();
    return 0;
}

int read_default_country_file(const char *device_path, char value[64])
{
    value[0] = '\0';
    if (!krv_exists(device_path))
        return -1;
    FILE *f = fopen(krv_cpath(device_path), "r");
    if (!f) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "open netport_file fail\n");
        return -2;
    }
    char line[LINE_MAX_TEXT + 1];
    while (fgets(line, sizeof line, f)) {
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "read_buf1 is %s\n", line);
        if (!strstr(line, COUNTRY_KEY))
            continue;
        // The value starts after the key's opening quote (the 20th character) and ends at the
        // closing quote; a line cut before its closing quote holds no value.
        if (strlen(line) > 19) {
            const char *v = line + 19;
            const char *end = strchr(v, '"');
            if (end) {
                memcpy(value, v, (size_t)(end - v));
                value[end - v] = '\0';
            }
        }
        break;
    }
    fclose(f);
    int code = NET_REGION_US;
    if (strncmp(value, "US", 2) == 0)
        code = NET_REGION_US;
    else if (strncmp(value, "UA", 2) == 0)
        code = NET_REGION_UA;
    else if (strncmp(value, "JAN", 3) == 0)
        code = NET_REGION_JAN;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "read_buf =%s,return_value = %d\n", value, code);
    return code;
}

int net_visca_set_default_country_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_set_default_country_func:%s\n", BUILD_DATE);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "val = %d \n", frame[4]);
    if (frame[4] > 2) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "param error\n");
        return VISCA_REPLY_NOT_EXECUTABLE;
    }
    apply_default_country(frame[4]);
    net_lens_write_mcu(frame, 6);
    return VISCA_REPLY_ACK_COMPLETION;
}

int net_visca_query_default_country_func(uint8_t *, net_reply_content_t *content)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: net_visca_query_default_country_func:%s\n", BUILD_DATE);
    char value[64];
    int code = read_default_country_file(COUNTRY_FILE, value);
    if (code == -1)
        return VISCA_REPLY_NOT_EXECUTABLE;
    if (code < 0)
        return VISCA_REPLY_NONE;
    net_value_reply(content, (uint8_t)code);
    return VISCA_REPLY_NONE;
}

int net_visca_set_default_en_language_func(uint8_t *frame, net_reply_content_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_set_default_en_language_func:%s\n", BUILD_DATE);
    save_default_language_conf(frame[4]);
    net_lens_write_mcu(frame, 6);
    sync();
    return VISCA_REPLY_ACK_COMPLETION;
}
