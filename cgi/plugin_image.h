// Image settings plugin (picture, exposure, colour, noise, focus, menu and tracking pages).
#pragma once
#include <cstddef>

#include "plugin.h"

void image_plugin_init(plugin_t *p);

// Reads a binary settings record whole (a shorter file leaves the rest as it was);
// 0, or -1 when the file cannot be opened.
int get_binary_value(const char *path, void *buffer, size_t size);

struct krv_tracking_t {
    char track[128], track_mode[128], debug_mode[128], composition[128], sensitivity[128], zoom_level[128],
        delay_switch[128], delay_time[128], start_pos[128], stop_pos[128], loss_timeout[128], loss_pos[128];
};
int get_tracking_value(const char *path, krv_tracking_t *record);
