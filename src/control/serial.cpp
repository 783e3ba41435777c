/*
 * Opens a serial device and sets it up in two passes: the speed first, then the raw mode, each by
 * reading the line's settings, changing them and writing them back. The speed can be changed later
 * on the open descriptor without touching the other settings. The caller owns the descriptor and
 * ends it with uart_fd_close.
 */
#include "control/serial.h"

#include "krv_log.h"
#include "krv_path.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#define LOG_TAG "SOC"

namespace {

speed_t baud_of_level(int32_t level)
{
    static const speed_t kSpeeds[] = {B2400, B4800, B9600, B19200, B38400, B115200};
    if (level < 0 || level >= (int32_t)(sizeof kSpeeds / sizeof kSpeeds[0]))
        return B9600;
    return kSpeeds[level];
}

// Raw 8N1 without flow control or character translation; a read returns as soon as one
// byte is there. Flags not named here stay as the device had them.
void make_raw(struct termios *t)
{
    t->c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
    t->c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    t->c_oflag &= ~(OPOST | ONLCR | OCRNL);
    t->c_iflag &= ~(INLCR | ICRNL | IXON | IXOFF | IXANY);
    t->c_cc[VMIN] = 1;
    // With VMIN at 1 the first byte already satisfies a read, so this inter-byte timer has no
    // effect.
    t->c_cc[VTIME] = 255;
}

} // namespace

int32_t serial_set_baud(int32_t fd, int32_t level)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "baudrate_level = %d\n", level);
    struct termios t{};
    if (tcgetattr(fd, &t) != 0) {
        perror("tcgetattr error");
        return -1;
    }
    speed_t speed = baud_of_level(level);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        perror("tcsetattr error");
        return -1;
    }
    tcflush(fd, TCIFLUSH);
    return 0;
}

int32_t uartinit(const char *path, int32_t level)
{
    // O_NOCTTY keeps the line from becoming the process's controlling terminal.
    int fd = open(krv_cpath(path), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "%s\n", path);
        perror("open serial \n");
        return -1;
    }
    serial_set_baud(fd, level);
    // Read afresh so that the raw flags are added to settings that already hold the new speed.
    struct termios t{};
    if (tcgetattr(fd, &t) != 0) {
        perror("serial error");
        close(fd);
        return -1;
    }
    make_raw(&t);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        perror("serial error");
        close(fd);
        return -1;
    }
    return fd;
}

void uart_fd_close(int32_t fd)
{
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Enter\n");
    if (close(fd) != 0)
        KRV_SYSLOG(LOG_ERR, LOG_TAG, "Close Uart FD Error\n");
    KRV_SYSLOG(LOG_INFO, LOG_TAG, "Leave\n");
}
