#include "record.h"

#include "krv_log.h"

int sdk_record_control_auto_run(void)
{
    return 0; // no storage and no recorder yet: nothing to start or stop
}

// No recorder yet: the calls are logged so the booth's series can be followed.
int video_start_record(const char *filename, int length)
{
    KRV_SYSLOG(LOG_INFO, "seam", "video_start_record %s %d\n", filename ? filename : "(null)", length);
    return 0;
}

void video_stop_record(void)
{
    KRV_SYSLOG(LOG_INFO, "seam", "video_stop_record\n");
}
