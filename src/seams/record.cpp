/*
 * Thread bodies that log one line and return null at once, so a thread started on one of them ends
 * immediately.
 */
#include "seams/record.h"

#include "krv_log.h"

void *sdkserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdkserver_main\n");
    return nullptr;
}

void *sdk_fileserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdk_fileserver_main\n");
    return nullptr;
}

void *sdk_recordserver_main(void *)
{
    KRV_SYSLOG(LOG_INFO, "seam", "sdk_recordserver_main\n");
    return nullptr;
}
