/*
 * Keeps the freeze state in an atomic, initially 0, so threads can set and read it without a lock.
 */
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

