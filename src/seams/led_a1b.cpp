/*
 * Keeps the last requested lamp mode in a file-local variable and logs it; no lamp is driven.
 */
#include "led_a1b.h"

#include "krv_log.h"

#define LOG_TAG "seam"

namespace {
int g_led_mode = 0;
}

void led_set_mode(int mode)
{
    g_led_mode = mode;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "seam: led_set_mode(%d) recorded (lamp module not built)\n", g_led_mode);
}
