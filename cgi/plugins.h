// Initialisers of every row of the plugin tables of webcgi and aicgi.
#pragma once
#include "plugin.h"

// Every initialiser has the same shape, a name ending in _plugin_init and one plugin_t pointer,
// which is also what KRV_PENDING_PLUGIN in plugins_pending.cpp generates. A plugin that gets its
// own definition must lose its pending one, since two definitions of one function do not link.
void upload_plugin_init(plugin_t *p);
void audio_plugin_init(plugin_t *p);
void video_plugin_init(plugin_t *p);
void navbar_plugin_init(plugin_t *p);
void image_plugin_init(plugin_t *p);
void device_plugin_init(plugin_t *p);
void netport_plugin_init(plugin_t *p);
void network_plugin_init(plugin_t *p);
void system_plugin_init(plugin_t *p);
void ptz_plugin_init(plugin_t *p);
void zoomfocus_plugin_init(plugin_t *p);
void snapshot_plugin_init(plugin_t *p);
void resetreboot_plugin_init(plugin_t *p);
void preset_plugin_init(plugin_t *p);
void ndi_plugin_init(plugin_t *p);
void booth_plugin_init(plugin_t *p);
void streaming_plugin_init(plugin_t *p);
void isocket_plugin_init(plugin_t *p);
void view_plugin_init(plugin_t *p);
void path_plugin_init(plugin_t *p);
void json_plugin_init(plugin_t *p);
void random_plugin_init(plugin_t *p);
void overlay_plugin_init(plugin_t *p);
void wyv_plugin_init(plugin_t *p);
void log_plugin_init(plugin_t *p);
void profile_plugin_init(plugin_t *p);
void color_plugin_init(plugin_t *p);
void https_plugin_init(plugin_t *p);
void udisk_plugin_init(plugin_t *p);
void lurnsignal_plugin_init(plugin_t *p);
void track_plugin_init(plugin_t *p);
void ai_plugin_init(plugin_t *p);

// The plugin tables of the two programs.
extern const plugin_functions webcgi_functions[];
// The extern matters: a const array at namespace scope is private to its source file unless it is
// first declared extern, so the file that defines a table needs this declaration in view.
extern const plugin_functions aicgi_functions[];
