// Rows of the plugin tables whose plugins this program does not contain yet: each takes no
// request, so its actions reach the not-found plugin. Replaced row by row as they land.
#include "plugins.h"

#define KRV_PENDING_PLUGIN(name) \
    void name##_plugin_init(plugin_t *p) { plugin_declines_all(p); }

