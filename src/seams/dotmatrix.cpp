/*
 * Both calls log their arguments and report success without drawing; a null text is logged as an
 * empty string.
 */
#include "dotmatrix.h"

#include "krv_log.h"

int sample_dotmatrix_syslog_init(int level)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sample_dotmatrix_syslog_init %d\n", level);
    return 0;
}

int sample_dotmatrix_display_update_str(int item, const char *text, int type)
{
    (void)type;
    KRV_SYSLOG(LOG_DEBUG, "seam", "dotmatrix item %d: %s\n", item, text ? text : "");
    return 0;
}
