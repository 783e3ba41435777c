// Seam: the lens-distortion correction thread is not built. The request to apply its settings
// again after a restart is logged and kept for tests.
#include "seams/video.h"

#include "krv_log.h"

#include <atomic>

namespace {
std::atomic<int> g_ldc_refresh_flag{0};
}

void set_ldc_refresh_flag(int flag)
{
    KRV_SYSLOG(LOG_INFO, "seam", "set_ldc_refresh_flag %d\n", flag);
    g_ldc_refresh_flag.store(flag);
}

int get_ldc_refresh_flag(void)
{
    return g_ldc_refresh_flag.load();
}
