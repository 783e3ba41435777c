// The two serial lines: the USB-side controller's line (read by the receive thread) and the
// pan-tilt microcontroller's line (read by its own thread). Both are read one byte at a time
// and cut at 0xFF; 512 bytes without a terminator are lost.
#include "control/communication.h"
#include "control/communication_internal.h"

#include "krv_delay.h"
#include "krv_log.h"
#include "krv_log_throttle.h"
#include "krv_path.h"
#include "control/net_command_reset.h"
#include "control/net_query.h"
#include "ptz/freed/freed.h"
#include "ptz/lens_control.h"
#include "ptz/mcu_link.h"
#include "ptz/person_track/person_track.h"
#include "ptz/ptz_position.h"
#include "ptz/ptz_preset.h"
#include "ptz/ptz_return.h"
#include "ptz/visca_handlers.h"
#include "ptz/visca_picture.h"
#include "ptz/visca_ptz.h"
#include "ptz/visca_system.h"
#include "control/serial.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>

#define LOG_TAG "UART"

#define LINE_BUFFER 512
#define MCU_LINE "/dev/ttyS2"
// A lost microcontroller line is opened again every second (never faster than 5 a second).
#define MCU_REOPEN_PERIOD_MS 1000
#define MCU_REOPEN_MIN_MS 200

namespace {

struct line_reader_t {
    uint8_t buffer[LINE_BUFFER];
    int position;
};

line_reader_t g_usb_line;
line_reader_t g_mcu_line;

// Reads one byte; the frame length when it ended a frame, else 0; -1 on a read error.
int line_read_byte(int fd, line_reader_t &line)
{
    uint8_t byte;
    if (read(fd, &byte, 1) != 1)
        return -1;
    if (get_lens_calibration_flag())
        return 0;
    line.buffer[line.position] = byte;
    if (byte == 0xFF)
        return line.position + 1;
    if (++line.position >= LINE_BUFFER)
        line.position = 0;
    return 0;
}

void line_restart(line_reader_t &line)
{
    memset(line.buffer, 0, sizeof line.buffer);
    line.position = 0;
}

int nibbles(const uint8_t *p)
{
    return (p[0] & 0x0F) << 12 | (p[1] & 0x0F) << 8 | (p[2] & 0x0F) << 4 | (p[3] & 0x0F);
}

// 71 0p 0p 0p 0p 0t 0t 0t 0t FF: the head's position, signed 16-bit values.
void position_report(const uint8_t *frame)
{
    float pan = pt_position_to_angle((int16_t)nibbles(frame + 1));
    float tilt = pt_position_to_angle((int16_t)nibbles(frame + 5));
    set_pt_position_report(frame + 1, pan, tilt);
    send_ptz_position_from_freed();
}

// Opens the microcontroller's line anew in place of `fd` and watches it again: true when the
// device is back.
bool mcu_line_reopen(int fd, int ep)
{
    // A line that flaps is opened again and again: the set-up's lines are counted per window.
    krv_log_peer_scope scope(krv_log_cause{"the microcontroller's returns"});
    bool ok = serial_line_reopen(MCU_LINE, fd);
    if (!ok)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ok && epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

bool serial_line_reopen(const char *path, int fd)
{
    int probe = open(krv_cpath(path), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return false;
    close(probe);
    int fresh = uartinit(path, 2);
    if (fresh < 0)
        return false;
    bool ok = dup2(fresh, fd) == fd;
    close(fresh);
    if (ok)
        line_restart(fd == get_usb_uart_fd() ? g_usb_line : g_mcu_line);
    return ok;
}

int rx_from_usb_uart(int fd)
{
    int length = line_read_byte(fd, g_usb_line);
    if (length <= 0)
        return length;
    uint8_t *frame = g_usb_line.buffer;
    if (frame[0] == 0x88)
        frame[0] = 0x81;
    if (length <= USB_CMD_QUEUE_SLOT_SIZE) {
        static const uint8_t kStream2[] = {0x81, 0x0B, 0x01, 0x06};
        bool second = length >= 4 && memcmp(frame, kStream2, sizeof kStream2) == 0;
        usb_cmd_queue_t *q = communication_usb_queue(second ? 1 : 0);
        if (usb_queue_write(q, frame, (uint16_t)length, fd, 0, 0) == QUEUE_FULL)
            reply_message(VISCA_REPLY_BUFFER_FULL, 0);
    }
    line_restart(g_usb_line);
    return 0;
}

int rx_from_stm32_uart(int fd)
{
    int length = line_read_byte(fd, g_mcu_line);
    if (length <= 0)
        return length;
    uint8_t *frame = g_mcu_line.buffer;
    mcu_link_frame_received(frame, length);
    if (length == 10 && frame[0] == 0x71) {
        position_report(frame);
    } else {
        if (frame[0] == 0x88)
            frame[0] = 0x81;
        if (command_queue_write(communication_queue(CMD_QUEUE_MCU), frame, length, fd, nullptr, 0) == QUEUE_FULL)
            reply_message(VISCA_REPLY_BUFFER_FULL, 0);
    }
    line_restart(g_mcu_line);
    return 0;
}

void *command_receive_uart_main(void *)
{
    set_thread_name("command_uart_main");
    int fd = uartinit(MCU_LINE, 2);
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "stm32_fd:%d\n", fd);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "uartdev fail\n");
        return nullptr;
    }
    set_stm32_fd(fd);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "set epoll error!\n");
        if (ep >= 0)
            close(ep);
        return nullptr;
    }
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "set epoll ok!\n");
    // The stop writes the receive threads' eventfd: the wait sleeps until a byte or the stop.
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = command_receive_wake_fd();
    bool wake_watched = wake.data.fd >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, wake.data.fd, &wake) == 0;
    const int wait_ms = wake_watched ? 1000 : 25;
    unsigned retry_ms = krv_delay_scaled_ms(MCU_REOPEN_PERIOD_MS);
    retry_ms = retry_ms < MCU_REOPEN_MIN_MS ? MCU_REOPEN_MIN_MS : retry_ms;
    bool hung_up = false;
    long long next_try_us = 0;
    while (!command_receive_stopping()) {
        if (hung_up && monotonic_us() >= next_try_us) {
            if (mcu_line_reopen(fd, ep)) {
                hung_up = false;
                line_restart(g_mcu_line);
                ptz_return_mcu_line_back();
                mcu_link_reopened();
                KRV_SYSLOG(LOG_INFO, LOG_TAG, "stm32 line open again\n");
            } else {
                next_try_us = monotonic_us() + retry_ms * 1000LL;
            }
        }
        epoll_event ready{};
        if (epoll_wait(ep, &ready, 1, hung_up ? (wake_watched ? (int)retry_ms : 25) : wait_ms) != 1 ||
            ready.data.fd != fd)
            continue;
        if ((ready.events & EPOLLIN) && !(ready.events & (EPOLLERR | EPOLLHUP))) {
            rx_from_stm32_uart(fd);
            continue;
        }
        // The far end hung up: the line stays out of the wait (it would be reported ready at
        // once on every wait) and is opened again at a modest pace until the device is back.
        // The descriptor keeps its number meanwhile, so the writers never hold a stale one.
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "stm32 line hung up\n");
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ptz_return_mcu_line_lost();
        mcu_link_hung_up();
        hung_up = true;
        next_try_us = monotonic_us() + retry_ms * 1000LL;
    }
    close(ep);
    return nullptr;
}
