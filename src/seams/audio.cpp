#include "audio.h"

#include "krv_log.h"

void krv_acc_uninit(void) { KRV_SYSLOG(LOG_INFO, "seam", "krv_acc_uninit\n"); }
