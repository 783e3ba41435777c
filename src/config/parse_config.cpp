#include "config/parse_config.h"

#include "config/parse_config_reader.h"

#include <cstdio>

media_config_t g_media_config;

namespace
{

// The files under the configuration directory and their readers, in the order they load.
struct conf_load_step {
    const char *name;
    int (*reader)(const char *config_path);
};

const conf_load_step kLoadOrder[] = {
    {"audio.conf", parse_audio_config},     {"video.conf", parse_video_config},
    {"image.conf", parse_image_config},     {"netport.conf", parse_netport_config},
    {"record.conf", parse_record_config},   {"overlay.conf", parse_overlay_config},
    {"ndi_config.conf", parse_ndi_config},  {"gbdevice.conf", parse_gbdevice_config},
    {"devinfo.conf", parse_devinfo_config},
};

} // namespace

int load_all_config(const char *dir)
{
    for (const conf_load_step &s : kLoadOrder) {
        char path[64];
        snprintf(path, sizeof path, "%s/%s", dir, s.name); // a longer path is cut to 63 characters
        s.reader(path);                                    // a file that fails leaves its fields at their values
    }
    return 0;
}

void parse_config_reset(void)
{
    g_media_config = media_config_t{};
    conf_kinds_reset();
    parse_audio_state_reset();
    parse_rtmp_state_reset();
}
