/*
 * Logs the settings line in place of sending it and answers 0.
 */
#include "seams/sync_c1b.h"

#include "krv_log.h"

#include <cstring>

#define LOG_TAG "SEAM"

// Logs the line instead of sending it.
int send_web_sync_by_udp(const void *data, int length)
{
    const char *text = static_cast<const char *>(data);
    // The text may fill all of length without a zero byte, so strnlen bounds the read; a length of
    // 0 or less logs no text.
    int n = length > 0 ? (int)strnlen(text, (size_t)length) : 0;
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "send_web_sync_by_udp(%d): %.*s\n", length, n, text);
    return 0;
}
