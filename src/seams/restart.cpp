#include "seams/restart.h"

#include "krv_log.h"

#define SEAM "seam"

void restart_tracking(void) { KRV_SYSLOG(LOG_INFO, SEAM, "restart_tracking\n"); }
