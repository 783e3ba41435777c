/*
 * Builds the five-byte lens-stopped frame, carrying the low byte of the value, and writes it to
 * the microcontroller's serial descriptor.
 */
#include "seams/lens.h"

#include "control/communication.h"
#include "krv_log.h"

#include <unistd.h>

#include <cstdint>

#define SEAM "seam"

void send_af_stop_signal_to_stm32(int value)
{
    const uint8_t frame[] = {0x81, 0x50, 0x00, (uint8_t)value, 0xFF};
    KRV_SYSLOG(LOG_INFO, SEAM, "Send af stop signal to stm32 :%d\n", value);
    int fd = get_stm32_fd();
    // A descriptor of 0 or below skips the write silently; a partial write is logged as a failure
    // and not retried.
    if (fd > 0 && write(fd, frame, sizeof frame) != (ssize_t)sizeof frame)
        KRV_SYSLOG(LOG_ERR, SEAM, "write to serial line fd %d failed\n", fd);
}
