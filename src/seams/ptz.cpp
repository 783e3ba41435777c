#include "seams/ptz.h"

#include "control/communication.h"
#include "krv_log.h"
#include "config/parse_config.h"

#include <unistd.h>

#include <atomic>

#define LOG_TAG "seam"

// ---- The command system's needs ----
#include "krv_path.h"
#include "ptz/ptz_return.h"
#include "seams/video.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>


// The network requesters that wait for the microcontroller's or the USB side's answers are
// kept by the network inquiry handlers, not built yet: the answer is logged and dropped.
int arm_send_osd_language_to_net_func(uint8_t language)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "arm_send_osd_language_to_net_func %d: no requester kept, not sent\n", language);
    return -1;
}

int usb_send_usb_version_to_net_func(const uint8_t *)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "usb_send_usb_version_to_net_func: no requester kept, not sent\n");
    return -1;
}
