// The plugin tables of webcgi and aicgi, in dispatch order.
#include "plugins.h"

const plugin_functions webcgi_functions[] = {
    {"upload", upload_plugin_init},
    {"audio", audio_plugin_init},
    {"video", video_plugin_init},
    {"navbar", navbar_plugin_init},
    {"image", image_plugin_init},
    {"device", device_plugin_init},
    {"netport", netport_plugin_init},
    {"network", network_plugin_init},
    {"system", system_plugin_init},
    {"ptz", ptz_plugin_init},
    {"zoomfocus", zoomfocus_plugin_init},
    {"snapshot", snapshot_plugin_init},
    {"resetreboot", resetreboot_plugin_init},
    {"preset", preset_plugin_init},
    {"ndi", ndi_plugin_init},
    {"booth", booth_plugin_init},
    {"streaming", streaming_plugin_init},
    {"isocket", isocket_plugin_init},
    {"view", view_plugin_init},
    {"path", path_plugin_init},
    {"json", json_plugin_init},
    {"random", random_plugin_init},
    {"overlay", overlay_plugin_init},
    {"wyv", wyv_plugin_init},
    {"log", log_plugin_init},
    {"profile", profile_plugin_init},
    {"color", color_plugin_init},
    {"https", https_plugin_init},
    {"udisk", udisk_plugin_init},
    {"lurnsignal", lurnsignal_plugin_init},
    {"track", track_plugin_init},
    {"notfound", notfound_plugin_init},
    {nullptr, nullptr},
};

const plugin_functions aicgi_functions[] = {
    {"ai", ai_plugin_init},
    {"notfound", notfound_plugin_init},
    {nullptr, nullptr},
};
