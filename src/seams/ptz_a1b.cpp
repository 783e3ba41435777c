/*
 * Logs the reboot and reconnect requests with the bytes of the frame each stands for. The
 * reconnect call still answers 0, so its success does not mean a frame went out.
 */
#include "ptz_a1b.h"

#include "krv_log.h"

#define LOG_TAG "seam"

void soc_send_arm_reboot_cmd_func(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm reboot...\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "seam: 81 01 04 00 04 FF not sent to /dev/ttyS2 (serial interpreter not built)\n");
}

int soc_send_usb_reconnection_cmd_func(void)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "get cmd: visca_usb_reconnection\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "seam: 81 0A 01 0A 11 FF not sent to /dev/ttyS3 (serial interpreter not built)\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "leave\n");
    return 0;
}
