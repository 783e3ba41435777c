#include "seams/restart.h"

#include "krv_log.h"

#include <atomic>

#define SEAM "seam"

namespace
{
std::atomic<int> g_freeze{0};
}

int get_freeze_state(void) { return g_freeze.load(); }
void set_freeze_state(int state)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "set_freeze_state %d\n", state);
    g_freeze.store(state);
}

#define SEAM_FAIL(name)                                                         \
    int name(void)                                                              \
    {                                                                           \
        KRV_SYSLOG(LOG_INFO, SEAM, #name ": not built yet\n");                  \
        return -1;                                                              \
    }
SEAM_FAIL(krv_reapply_awb_rgain_tuning)
SEAM_FAIL(krv_reapply_awb_bgain_tuning)
SEAM_FAIL(krv_reapply_drcstrength)
SEAM_FAIL(krv_reset_white_balance_mode)

int krv_get_white_balance_mode(void) { return 0; }

int krv_set_contrast(int value)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "krv_set_contrast %d: not built yet\n", value);
    return -1;
}

void restart_tracking(void) { KRV_SYSLOG(LOG_INFO, SEAM, "restart_tracking\n"); }

int set_track_algorithm_mode(int mode)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "set_track_algorithm_mode %d\n", mode);
    return -1; // nothing written
}
