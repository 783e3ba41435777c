// The serial interpreter's dispatch, its answers on the microcontroller's line and the two
// write paths of the serial lines.
#include "ptz/visca.h"

#include "config/send_web_sync_by_udp.h"
#include "control/communication.h"
#include "krv_log.h"
#include "krv_log_throttle.h"

#include <termios.h>
#include <unistd.h>

#define LOG_TAG "VISCA"

namespace {

// Answer templates. Each keeps the socket nibble last set into it; every use sets it again
// before writing, so the kept value never reaches the line. The syntax-error and
// buffer-full answers are never written, so they have no template.
uint8_t g_ack[3] = {0x90, 0x40, 0xFF};
uint8_t g_completion[3] = {0x90, 0x50, 0xFF};
uint8_t g_not_executable[4] = {0x90, 0x60, 0x41, 0xFF};
const uint8_t kInitStart[3] = {0x90, 0x40, 0xFF};
const uint8_t kInitComplete[3] = {0x90, 0x50, 0xFF};

uint8_t socket_nibble(int index)
{
    return (index % 2) ? 2 : 1;
}

} // namespace

int visca_pattern_compare(const uint8_t *frame, const uint8_t *pattern, int n)
{
    for (int i = 0; i < n; ++i)
        if (pattern[i] != 0xFF && frame[i] != pattern[i])
            return frame[i] - pattern[i];
    return 0;
}

int visca_serial_dispatch(uint8_t *frame, int length, uint32_t gap, int index)
{
    const visca_serial_cmd_entry_t *table = get_visca_cmd_table();
    int rows = get_visca_cmd_table_size();
    for (int i = 0; i < rows; ++i) {
        const visca_serial_cmd_entry_t &row = table[i];
        if ((int)row.length == length && visca_pattern_compare(frame, row.pattern, length) == 0) {
            settings_sync_clear_failure();
            int code = row.handler(frame, gap, index);
            reply_message(settings_sync_reply_code(code), index);
            return i;
        }
    }
    return -1;
}

void reply_message(int code, int index)
{
    uint8_t y = socket_nibble(index);
    switch (code) {
    case 1:
        g_ack[1] = (uint8_t)(0x40 | y);
        PRODUCT_write(PRODUCT_TARGET_STM32, g_ack, sizeof g_ack);
        break;
    case 2:
        g_completion[1] = (uint8_t)(0x50 | y);
        PRODUCT_write(PRODUCT_TARGET_STM32, g_completion, sizeof g_completion);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Preset Finish\n");
        break;
    case 3:
        g_ack[1] = (uint8_t)(0x40 | y);
        g_completion[1] = (uint8_t)(0x50 | y);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Exec complete\n");
        break;
    case 4:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Sync error\n");
        break;
    case 5:
        g_not_executable[1] = (uint8_t)(0x60 | y);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Can not exec\n");
        break;
    case 6:
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Buffer full\n");
        break;
    case 7:
        PRODUCT_write_drained(kInitStart, sizeof kInitStart);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Init Start\n");
        break;
    case 8:
        PRODUCT_write_drained(kInitComplete, sizeof kInitComplete);
        KRV_SYSLOG(LOG_INFO, LOG_TAG, "Init Complete\n");
        break;
    default:
        break;
    }
}

int PRODUCT_write(int target, const uint8_t *bytes, int length)
{
    int fd;
    const char *done;
    if (target == PRODUCT_TARGET_STM32) {
        fd = get_stm32_fd();
        done = "send command to stm32";
    } else if (target == PRODUCT_TARGET_USB) {
        fd = get_usb_uart_fd();
        done = "send command to usb";
    } else {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "the error ,must be stm_or_usb_flag \n");
        return -1;
    }
    // A line that is not open yet has descriptor 0, which is not the line.
    if (fd <= 0 || length <= 0)
        return -1;
    ssize_t n = write(fd, bytes, (size_t)length);
    if (n < 0)
        return -1;
    {
        // Every command to a line passes here, as often as controllers send them: a few
        // lines per window with a count.
        krv_log_peer_scope log_scope(krv_log_cause{"the commands to the serial lines"});
        KRV_SYSLOG(LOG_DEBUG, LOG_TAG, "%s\n", done);
    }
    return (int)n;
}

int PRODUCT_write_drained(const uint8_t *bytes, int length)
{
    int n = PRODUCT_write(PRODUCT_TARGET_STM32, bytes, length);
    if (n > 0)
        tcdrain(get_stm32_fd());
    return n;
}
