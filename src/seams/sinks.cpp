#include "seams/sinks.h"

#include "krv_log.h"

#include <atomic>

#define SEAM "seam"

// Logs the first call of the function it stands in; each answers -1: nothing was sent.
#define SEAM_ONCE()                                                    \
    do {                                                               \
        static std::atomic_flag logged = ATOMIC_FLAG_INIT;             \
        if (!logged.test_and_set())                                    \
            KRV_SYSLOG(LOG_INFO, SEAM, "%s: not built yet\n", __func__); \
    } while (0)

int send_pack2usb(int, venc_frame_desc_t *) { SEAM_ONCE(); return -1; }
