#include "seams/lens.h"

#include "control/communication.h"
#include "krv_log.h"

#include <unistd.h>

#include <cstdint>

#define SEAM "seam"

void set_hdmi_dvi_mode(int mode) { KRV_SYSLOG(LOG_INFO, SEAM, "set_hdmi_dvi_mode %d\n", mode); }

int mpp_set_sdi_levelA_or_levelB_func(int value, int format)
{
    KRV_SYSLOG(LOG_INFO, SEAM, "mpp_set_sdi_levelA_or_levelB_func %d, format %d\n", value, format);
    return 0;
}
